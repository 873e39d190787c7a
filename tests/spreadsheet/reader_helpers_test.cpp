// The small helpers every reader shares: the UTF-8 check, little-endian
// integers, column widths, building a row from cells met out of order, and
// the short ways of reading and writing numbers.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "spreadsheet/formats/common/decimal_text.h"
#include "spreadsheet/formats/common/little_endian.h"
#include "spreadsheet/formats/common/row_cells.h"
#include "spreadsheet/formats/common/style_rules.h"
#include "spreadsheet/formats/ooxml/xlsx_write_xml.h"
#include "spreadsheet/utf8.h"

namespace tessaro::sheet::formats {
namespace {

TEST(Utf8Check, AcceptsWellFormedAndRejectsTheRest) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // Two of the cases place their multibyte content after eight ASCII bytes: one valid, one cut
    // short at the end.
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

// The euro sign E2 82 AC starts at byte 8, so feeding 9 bytes splits it after E2. feed still
// reports no error, but complete() is false while the sequence is pending and becomes true once
// the last two bytes arrive.
TEST(Utf8Check, SequenceMaySpanBlocks) {
    const std::string text = "12345678\xE2\x82\xAC";
    Utf8Validator v;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    EXPECT_TRUE(v.feed(p, 9));
    EXPECT_FALSE(v.complete());
    EXPECT_TRUE(v.feed(p + 9, text.size() - 9));
    EXPECT_TRUE(v.complete());
}

// The 0xF8 in the top byte has its high bit set, so a sign-extending read would show in le16(bytes
// + 6), le32(bytes + 4) and le64.
TEST(LittleEndian, LowByteFirstWhateverTheMachine) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8};
    EXPECT_EQ(le16(bytes), 0x0201u);
    EXPECT_EQ(le16(bytes + 6), 0xF807u);
    EXPECT_EQ(le32(bytes), 0x04030201u);
    EXPECT_EQ(le32(bytes + 4), 0xF8070605u);
    EXPECT_EQ(le64(bytes), 0xF807060504030201ull);
}

// Widths go between the characters shown and the files' digit widths with
// padding; every reader and writer uses these, so a round trip is exact.
TEST(ColumnWidths, CharactersPixelsAndFileWidths) {
    // Each case ties one width in three units. For example, 8.43 characters is 64 pixels and
    // 2340/256 = 9.140625 digit widths in the file.
    struct Case {
        double chars;
        double pixels;
        double file;  // in 1/256 of a digit
    };
    const Case cases[] = {
        {8.43, 64, 2340},  // the default column
        {1, 12, 438},      // the narrowest with padding
        {0.5, 6, 219},     // narrower: 12 pixels a character, no padding
        {10, 75, 2742},   {255, 1790, 65462},
    };
    // All four conversions are checked in both directions from the same row, which is what makes a
    // character width survive a write and a read unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chars);
        EXPECT_EQ(columnPixels(c.chars), c.pixels);
        EXPECT_EQ(columnChars(c.pixels), c.chars);
        EXPECT_EQ(fileColumnWidth(c.chars) * 256, c.file);
        EXPECT_EQ(columnWidthFromFile(c.file / 256), c.chars);
    }
    // Zero and negative widths map to 0 rather than to a padded width.
    EXPECT_EQ(fileColumnWidth(0), 0);
    EXPECT_EQ(fileColumnWidth(-1), 0);
    EXPECT_EQ(columnWidthFromFile(0), 0);
    // Base widths round up to whole 8-pixel steps.
    EXPECT_EQ(defaultColumnWidth(8), 8.43);    // 61 pixels -> 64
    EXPECT_EQ(defaultColumnWidth(10), 10.71);  // 75 -> 80
    EXPECT_EQ(defaultColumnWidth(1), 1.57);    // 12 -> 16
}

// Builds a Number cell at a column. The value tells which of two cells in the same column
// survived.
Cell numberAt(uint16_t col, double v) {
    Cell c;
    c.col = col;
    c.type = CellType::Number;
    c.v.number = v;
    return c;
}

// The columns come in as 5, 2, 5, 0, 2 with values 1 to 5. Three cells remain: column 0 holds 4,
// column 2 holds 5 (not 2), and column 5 holds 3 (not 1). Of two cells in one column, the one met
// later in input order is kept.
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

// The input is already in order, with the duplicate at the very end. It must still be cut to two
// cells, keeping value 3.
TEST(RowCells, SortedRowWithARepeatedLastCellKeepsTheLater) {
    std::vector<Cell> cells = {numberAt(0, 1), numberAt(1, 2), numberAt(1, 3)};
    sortRowCells(cells);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[1].v.number, 3);
}

// The short paths must give exactly what the library's general ones give:
// the same double read, the same text written.
TEST(ShortNumbers, ReadAndWrittenAsTheLibraryDoes) {
    // The doubles are compared by their bits, so -0 and 0 count as different even though == treats
    // them as equal.
    const auto sameBits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // The texts include forms from_chars reads differently or not at all: "+1", "1,5", "1e5",
    // "1.2.3", "-", "" and 16 digits. parseShortDecimal may decline any text, but whatever it
    // accepts must be a whole number text for from_chars and give the same bits.
    for (const char* text : {"0",
                             "-0",
                             "7",
                             "007",
                             "123.45",
                             "-0.1",
                             "0.3",
                             "2.675",
                             "999999999999999",
                             "0.000000000000001",
                             "123456789.012345",
                             "1.7976931348623157",
                             "44927",
                             "1.",
                             ".5",
                             "-",
                             "",
                             "1e5",
                             "1.2.3",
                             "1234567890123456",
                             "+1",
                             "1,5"}) {
        SCOPED_TRACE(text);
        double quick = 0, full = 0;
        const std::string_view s(text);
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), full);
        if (parseShortDecimal(s, quick)) {
            ASSERT_TRUE(ec == std::errc() && end == s.data() + s.size());
            EXPECT_TRUE(sameBits(quick, full)) << quick << " " << full;
        }
    }
    // The fixed seed makes the same 40,000 random values appear on every run.
    std::mt19937_64 rng(22);
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.1,
                                  0.5,
                                  1,
                                  10,
                                  100,
                                  1e6,
                                  1e14,
                                  1e15,
                                  123e10,
                                  1200000,
                                  120000,
                                  0.0999,
                                  0.125,
                                  -2.5,
                                  1e-7,
                                  5e-5,
                                  0.30000000000000004,
                                  44927,
                                  1e300,
                                  -1e-300};
    // Each pass adds two values. The first is a decimal of up to seven places drawn from an
    // integer below 1e11, or on every third pass a random bit pattern. The second is a rounded
    // integer scaled by up to 1e8.
    for (int i = 0; i < 20000; ++i) {
        const int places = static_cast<int>(rng() % 8);
        const double whole = static_cast<double>(rng() % 100000000000ull) / std::pow(10, places);
        values.push_back(i % 3 ? whole : std::bit_cast<double>(rng()));
        values.push_back(std::round(whole) * std::pow(10, static_cast<int>(rng() % 9)));
    }
    for (double v : values) {
        // Random bit patterns can be NaN or infinity; these are skipped.
        if (!std::isfinite(v))
            continue;
        char buf[32];
        // to_chars with no format gives the shortest text that reads back to the same double.
        // appendNumber must produce exactly that text.
        const auto res = std::to_chars(buf, buf + sizeof buf, v);
        std::string ours;
        appendNumber(ours, v);
        ASSERT_EQ(ours, std::string(buf, res.ptr)) << v;
        double back = 0;
        // Where the short parser accepts appendNumber's text, reading it back must restore the
        // original bits, closing the round trip.
        if (parseShortDecimal(ours, back)) {
            ASSERT_TRUE(sameBits(back, v)) << ours;
        }
    }
}

}  // namespace
}  // namespace tessaro::sheet::formats
