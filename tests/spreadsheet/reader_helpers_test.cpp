// The small helpers every reader shares: the UTF-8 check and building a row
// from cells met out of order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spreadsheet/formats/common/row_cells.h"
#include "spreadsheet/formats/common/utf8.h"

namespace tessaro::sheet::formats {
namespace {

TEST(Utf8Check, AcceptsWellFormedAndRejectsTheRest) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ASCII longer than eight bytes", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"abcdefgh\xE2\x82", false},  // cut short at the end
        {"\x80", false},              // stray continuation
    };
    for (const Case& c : cases)
        EXPECT_EQ(validUtf8(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()),
                  c.valid)
            << c.bytes;
}

TEST(Utf8Check, SequenceMaySpanBlocks) {
    const std::string text = "12345678\xE2\x82\xAC";
    Utf8Validator v;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    EXPECT_TRUE(v.feed(p, 9));
    EXPECT_FALSE(v.complete());
    EXPECT_TRUE(v.feed(p + 9, text.size() - 9));
    EXPECT_TRUE(v.complete());
}

Cell numberAt(uint16_t col, double v) {
    Cell c;
    c.col = col;
    c.type = CellType::Number;
    c.v.number = v;
    return c;
}

TEST(RowCells, SortsByColumnAndTheLaterOfTwoWins) {
    std::vector<Cell> cells = {numberAt(5, 1), numberAt(2, 2), numberAt(5, 3), numberAt(0, 4),
                               numberAt(2, 5)};
    sortRowCells(cells);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0].col, 0);
    EXPECT_EQ(cells[0].v.number, 4);
    EXPECT_EQ(cells[1].col, 2);
    EXPECT_EQ(cells[1].v.number, 5);
    EXPECT_EQ(cells[2].col, 5);
    EXPECT_EQ(cells[2].v.number, 3);
}

TEST(RowCells, SortedRowWithARepeatedLastCellKeepsTheLater) {
    std::vector<Cell> cells = {numberAt(0, 1), numberAt(1, 2), numberAt(1, 3)};
    sortRowCells(cells);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[1].v.number, 3);
}

}  // namespace
}  // namespace tessaro::sheet::formats
