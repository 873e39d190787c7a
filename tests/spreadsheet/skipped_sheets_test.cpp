// A read for a merge (ReadOptions::skipHiddenSheets) leaves out the cells of
// hidden and very hidden sheets: the workbook lists the same sheets, and its
// visible ones hold what a whole read gives them.
#include <gtest/gtest.h>

#include <string>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"
#include "xlsx_test_util.h"

namespace tessaro::sheet {
namespace {

const formats::ReadOptions kMerge{.skipHiddenSheets = true};

// Each cell of `b` is the cell of `a`: type, value, style and formula.
void expectSameCells(const Worksheet& a, const Worksheet& b) {
    EXPECT_EQ(b.cellCount(), a.cellCount());
    EXPECT_EQ(b.usedRange(), a.usedRange());
    for (int r = 0; r < a.rowSlots(); ++r) {
        const Row* row = a.row(r);
        for (const Cell& c : row ? row->cells : std::vector<Cell>()) {
            SCOPED_TRACE(toA1(CellRef{r, c.col}));
            const Cell* d = b.find(r, c.col);
            ASSERT_NE(d, nullptr);
            ASSERT_EQ(d->type, c.type);
            if (c.type == CellType::Text) {
                EXPECT_EQ(b.text(*d), a.text(c));
            } else if (c.type == CellType::Number) {
                EXPECT_EQ(d->v.number, c.v.number);
            }
            EXPECT_EQ(b.workbook().styles().get(d->style), a.workbook().styles().get(c.style));
            EXPECT_EQ(b.formula(r, c.col), a.formula(r, c.col));
        }
    }
}

bool holdsText(const Workbook& book, std::string_view text) {
    for (uint32_t i = 0; i < book.strings().size(); ++i)
        if (book.strings().get(i) == text)
            return true;
    return false;
}

TEST(SkippedSheets, HiddenSheetsHoldNothingAndVisibleOnesAreReadWhole) {
    struct Case {
        const char* file;
        // A text only a hidden sheet holds, no longer kept (xlsx keeps only
        // the strings its read cells use); null where all are kept.
        const char* hiddenText;
    } cases[] = {
        {"xlsx/openpyxl_mixed.xlsx", "hidden text"},       // inline strings, a chart sheet
        {"xlsx/libreoffice_resaved.xlsx", "hidden text"},  // shared strings
        {"xlsb/handmade_cells.xlsb", nullptr},
        {"xls/libreoffice_mixed.xls", nullptr},  // BIFF8
        {"xls/biff5_handmade.xls", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto whole = formats::read(test::fixturePath(c.file));
        const auto merged = formats::read(test::fixturePath(c.file), {}, nullptr, kMerge);
        ASSERT_EQ(merged->sheetCount(), whole->sheetCount());
        int hidden = 0;
        for (int i = 0; i < whole->sheetCount(); ++i) {
            const Sheet &a = whole->sheet(i), &b = merged->sheet(i);
            SCOPED_TRACE(a.name());
            EXPECT_EQ(b.name(), a.name());
            EXPECT_EQ(b.kind(), a.kind());
            EXPECT_EQ(b.visibility(), a.visibility());
            if (a.kind() != SheetKind::Worksheet)
                continue;
            const auto &x = static_cast<const Worksheet&>(a), &y = static_cast<const Worksheet&>(b);
            if (a.visibility() == Visibility::Visible) {
                expectSameCells(x, y);
            } else {
                ++hidden;
                EXPECT_GT(x.cellCount(), 0u);  // read whole without the option
                EXPECT_EQ(y.cellCount(), 0u);
                EXPECT_EQ(y.rowSlots(), 0);
            }
        }
        EXPECT_EQ(hidden, 2);
        if (c.hiddenText) {
            EXPECT_TRUE(holdsText(*whole, c.hiddenText));
            EXPECT_FALSE(holdsText(*merged, c.hiddenText));
        }
    }
}

// A hidden sheet that claims to start where a visible one does is damage a
// whole read refuses; passed over, it is none.
TEST(SkippedSheets, ADamagedHiddenSheetIsPassedOver) {
    const auto file = test::fixturePath("xls/hostile/sheets_share_a_start.xls");
    EXPECT_THROW(formats::read(file), FileError);
    const auto book = formats::read(file, {}, nullptr, kMerge);
    const auto intact = formats::read(test::fixturePath("xls/libreoffice_mixed.xls"));
    ASSERT_EQ(book->sheetCount(), intact->sheetCount());
    EXPECT_EQ(book->sheet(1).visibility(), Visibility::Hidden);
    expectSameCells(static_cast<const Worksheet&>(intact->sheet(0)),
                    static_cast<const Worksheet&>(book->sheet(0)));
}

}  // namespace
}  // namespace tessaro::sheet
