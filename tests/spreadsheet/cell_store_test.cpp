/*
 * Tests a worksheet's cell store: which cells count toward the used range, how that range stays
 * current across edits, the order of cells in a row, text interning across the sheets of one
 * workbook, and the column and row limits. The parameterized test builds each sheet from a list of
 * A1 references, each with one action, and compares the A1 text of usedRange with the expected
 * string. The step test applies changes in turn to a single sheet and asks for the range twice
 * after each change.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine_test_util.h"
#include "spreadsheet/cellref.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/workbook.h"

namespace tessaro::sheet {
namespace {

// Each value is one way of touching a cell; the cases show that values, styles, formulas, merges
// and comments widen the used range, while a cell only fetched with at() or written then erased
// does not.
enum class Put { Number, StyledBlank, FormulaOnly, BareBlank, ErasedNumber, Merge, Comment };

// The name becomes the gtest parameter name through the lambda below. The cells are applied in
// list order, and expected is either one cell or a first:last range.
struct UsedCase {
    const char* name;
    std::vector<std::pair<const char*, Put>> cells;
    const char* expected;
};

class UsedRangeTest : public ::testing::TestWithParam<UsedCase> {};

TEST_P(UsedRangeTest, SmallestRectangleOfCellsThatCount) {
    Workbook book;
    Worksheet& s = book.addWorksheet("S");
    Style bold;
    bold.font.bold = true;
    // A non-default style index is what lets an otherwise empty cell count in StyledBlankCounts.
    const uint32_t styled = book.styles().intern(bold);
    for (const auto& [a1, put] : GetParam().cells) {
        // Merges are given as range text such as A5:C6, so they go through parseRange and must
        // skip the single-cell parseA1 below.
        if (put == Put::Merge) {
            s.addMerge(*parseRange(a1));
            continue;
        }
        const CellRef ref = *parseA1(a1);
        switch (put) {
            case Put::Number:
                s.setNumber(ref.row, ref.col, 1);
                break;
            case Put::StyledBlank:
                s.setStyle(ref.row, ref.col, styled);
                break;
            case Put::FormulaOnly:
                s.setFormula(ref.row, ref.col, "1+1");
                break;
            case Put::BareBlank:
                // The returned cell is discarded and left blank; BareBlankDoesNot expects it to
                // add nothing to the range.
                s.at(ref.row, ref.col);
                break;
            case Put::ErasedNumber:
                // The cell is written and then erased, so Z99 must not stay in the range once its
                // value is gone.
                s.setNumber(ref.row, ref.col, 1);
                s.erase(ref.row, ref.col);
                break;
            case Put::Comment:
                s.addCommentedCell(ref);
                break;
            // Already handled before the switch; listed so that the switch names every enumerator.
            case Put::Merge:
                break;
        }
    }
    // With no cells at all (the Empty case) the range still reads as A1.
    EXPECT_EQ(toA1(s.usedRange()), GetParam().expected);
}

// Corners can come from different cells: E2, B7 and C4 give rows 2 to 7 and columns B to E, so
// B2:E7. A merge widens the range the same way, so D4 with B2:C3 gives B2:D4. The last case
// expects a row of 1100000 to be stored and reported as it is.
INSTANTIATE_TEST_SUITE_P(
    Sparse, UsedRangeTest,
    ::testing::Values(
        UsedCase{"Empty", {}, "A1"}, UsedCase{"OneCellAwayFromA1", {{"C3", Put::Number}}, "C3"},
        UsedCase{"TwoCorners", {{"D10", Put::Number}, {"B2", Put::Number}}, "B2:D10"},
        UsedCase{"ColumnsFromDifferentRows",
                 {{"E2", Put::Number}, {"B7", Put::Number}, {"C4", Put::Number}},
                 "B2:E7"},
        UsedCase{"StyledBlankCounts", {{"A1", Put::Number}, {"F20", Put::StyledBlank}}, "A1:F20"},
        UsedCase{"FormulaCounts", {{"B2", Put::FormulaOnly}}, "B2"},
        UsedCase{"BareBlankDoesNot", {{"B2", Put::Number}, {"Z99", Put::BareBlank}}, "B2"},
        UsedCase{"ErasedDoesNot", {{"B2", Put::Number}, {"Z99", Put::ErasedNumber}}, "B2"},
        // A merge and a comment count, as in the application.
        UsedCase{"MergeReachesPastTheCells", {{"A5", Put::Number}, {"A5:C6", Put::Merge}}, "A5:C6"},
        UsedCase{"MergeBeforeTheCells", {{"D4", Put::Number}, {"B2:C3", Put::Merge}}, "B2:D4"},
        UsedCase{"CommentBelowTheCells", {{"A1", Put::Number}, {"N34", Put::Comment}}, "A1:N34"},
        UsedCase{"CommentAlone", {{"C3", Put::Comment}}, "C3"},
        UsedCase{"PastTheFileRowLimit",
                 {{"A1", Put::Number}, {"C1100000", Put::Number}},
                 "A1:C1100000"}),
    [](const auto& info) { return std::string(info.param.name); });

// The used range is kept between changes: each change must still show.
TEST(CellStore, UsedRangeFollowsEveryChangeAfterItIsKnown) {
    Workbook book;
    Worksheet& s = book.addWorksheet("S");
    Style bold;
    bold.font.bold = true;
    const uint32_t styled = book.styles().intern(bold);
    // Builds cells with only a column and a number type set; the row comes from the setRow call
    // that takes them.
    auto numbers = [](std::initializer_list<int> cols) {
        std::vector<Cell> cells;
        for (int c : cols) {
            Cell cell;
            cell.col = static_cast<uint16_t>(c);
            cell.type = CellType::Number;
            cells.push_back(cell);
        }
        return cells;
    };
    // Kept across steps: the last step writes a type through this reference and not through a
    // sheet setter, and the range is still expected to grow to B2:L12.
    Cell* handedOut = nullptr;
    const struct Step {
        const char* what;
        std::function<void()> change;
        const char* expected;
    } steps[] = {
        {"number", [&] { s.setNumber(1, 1, 1); }, "B2"},
        {"row below",
         [&] {
             // Row index 4 is sheet row 5; cells in columns A and D, together with B2, give A2:D5.
             s.setRow(4, numbers({0, 3}));
         },
         "A2:D5"},
        {"row replaced", [&] { s.setRow(4, numbers({2})); }, "B2:C5"},
        {"erased", [&] { s.erase(4, 2); }, "B2"},
        {"styled blank", [&] { s.setStyle(6, 5, styled); }, "B2:F7"},
        {"formula set and cleared",
         [&] {
             // The formula is set and then cleared on an otherwise empty J10, and the range stays
             // B2:F7, so a cell left with neither value nor formula does not count.
             s.setFormula(9, 9, "1+1");
             s.clearFormula(9, 9);
         },
         "B2:F7"},
        {"blank cell handed out", [&] { handedOut = &s.at(11, 11); }, "B2:F7"},
        {"value written through it", [&] { handedOut->type = CellType::Number; }, "B2:L12"},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(toA1(s.usedRange()), step.expected) << step.what;
        // The second call checks that a result computed by the first call is returned unchanged.
        EXPECT_EQ(toA1(s.usedRange()), step.expected) << step.what << ", asked again";
    }
}

TEST(CellStore, CellsStaySortedAndFormulasFollowTheirCells) {
    Workbook book;
    Worksheet& s = book.addWorksheet("S");
    // Columns are set out of order (5, 1, 3) but the row is expected to hold them as 1, 3, 5.
    s.setNumber(0, 5, 5);
    s.setText(0, 1, "b");
    s.setNumber(0, 3, 3);
    // The formula is added to a cell that already holds a number, which remains its value.
    s.setFormula(0, 3, "B1*2");
    const Row* row = s.row(0);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->cells.size(), 3u);
    EXPECT_EQ(row->cells[0].col, 1);
    EXPECT_EQ(row->cells[1].col, 3);
    EXPECT_EQ(row->cells[2].col, 5);
    EXPECT_EQ(s.formula(0, 3), "B1*2");

    // Replacing a row drops the formulas of the cells it had.
    Cell c;
    c.col = 3;
    c.type = CellType::Number;
    c.v.number = 9;
    // The new row keeps a cell in column D, yet that cell's formula is gone, and the cells in
    // columns B and F are gone too.
    s.setRow(0, {c});
    EXPECT_EQ(s.formula(0, 3), "");
    EXPECT_EQ(s.cellCount(), 1u);

    s.erase(0, 3);
    EXPECT_EQ(s.find(0, 3), nullptr);
}

TEST(CellStore, TextsAreInternedOncePerWorkbook) {
    Workbook book;
    Worksheet& a = book.addWorksheet("A");
    Worksheet& b = book.addWorksheet("B");
    const size_t before = book.strings().size();
    a.setText(0, 0, "같은 글");
    // The same text set on a second sheet adds one entry to the shared table, and both cells refer
    // to the same entry.
    b.setText(5, 5, "같은 글");
    EXPECT_EQ(book.strings().size(), before + 1);
    EXPECT_EQ(a.find(0, 0)->v.text, b.find(5, 5)->v.text);
    // A long text takes a block of its own and stays readable.
    const std::string big(600000, 'x');
    // A 600000-byte text is followed by a short one; all three texts are expected to read back
    // unchanged.
    a.setText(1, 0, big);
    a.setText(2, 0, "after");
    EXPECT_EQ(a.text(*a.find(1, 0)), big);
    EXPECT_EQ(a.text(*a.find(2, 0)), "after");
    EXPECT_EQ(a.text(*a.find(0, 0)), "같은 글");
}

TEST(CellStore, ColumnsPastTheLastOneAreRefused) {
    Workbook book;
    Worksheet& s = book.addWorksheet("S");
    // kMaxColsXlsx - 1 is the last accepted zero-based column. One column further, or a negative
    // row, throws LimitError.
    EXPECT_NO_THROW(s.setNumber(0, kMaxColsXlsx - 1, 1));
    EXPECT_THROW(s.setNumber(0, kMaxColsXlsx, 1), LimitError);
    EXPECT_THROW(s.setNumber(-1, 0, 1), LimitError);
}

}  // namespace
}  // namespace tessaro::sheet
