// The three A1 parsers held to one table: the engine's parseA1, the xlsx
// reader's parseCellRef and the formula shifter's (seen through a move by
// one row and one column). Where they differ, each for its own input, the
// table says so.
#include <gtest/gtest.h>

#include "spreadsheet/cellref.h"
#include "spreadsheet/formats/ooxml/xlsx_cell_ref.h"
#include "spreadsheet/formula_shift.h"

namespace tessaro::sheet {
namespace {

using formats::RefParse;

struct Ref {
    const char* text;
    const char* a1;      // parseA1, as toA1 gives it back; null: none
    RefParse cellRef;    // parseCellRef
    const char* cellA1;  // its cell when Ok
    const char* moved;   // the formula "text" moved down and right by one
};

TEST(A1Parsers, OneTableThroughAllThree) {
    const Ref cases[] = {
        {"A1", "A1", RefParse::Ok, "A1", "B2"},
        {"b7", "B7", RefParse::Ok, "B7", "C8"},
        {"XFD1048576", "XFD1048576", RefParse::Ok, "XFD1048576", "#REF!"},
        {"$B$3", "B3", RefParse::Malformed, nullptr, "$B$3"},
        {"B$3", "B3", RefParse::Malformed, nullptr, "C$3"},
        {"XFE1", "XFE1", RefParse::OffSheet, nullptr, "XFE1"},
        // A pasted formula's row past the sheet is a reference that fell off.
        {"A1048577", "A1048577", RefParse::OffSheet, nullptr, "#REF!"},
        {"A0", nullptr, RefParse::OffSheet, nullptr, "A0"},
        {"1A", nullptr, RefParse::Malformed, nullptr, "1A"},
        {"A1B", nullptr, RefParse::Malformed, nullptr, "A1B"},
        {"", nullptr, RefParse::Malformed, nullptr, ""},
    };
    for (const Ref& c : cases) {
        SCOPED_TRACE(c.text);
        const auto ref = parseA1(c.text);
        EXPECT_EQ(ref ? toA1(*ref) : std::string("none"), c.a1 ? c.a1 : "none");
        int row = -1, col = -1;
        const RefParse verdict = formats::parseCellRef(c.text, row, col);
        EXPECT_EQ(verdict, c.cellRef);
        if (c.cellA1 && verdict == RefParse::Ok) {
            EXPECT_EQ(toA1(CellRef{row, col}), c.cellA1);
        }
        const auto moved = shiftFormula(c.text, 1, 1);
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved->text, c.moved);
    }
}

}  // namespace
}  // namespace tessaro::sheet
