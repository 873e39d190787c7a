/*
 * Checks shiftFormula against a table. Each Move gives a formula, a row and column offset, and the
 * text expected when it is pasted and when it is expanded as a shared formula. The one
 * parameterized test runs both modes on every case, so a case that pastes as a value must still
 * name a shared result. The suites cover references that move, texts that only look like
 * references, moves off the sheet, and references to other sheets, books and tables.
 */
#include "spreadsheet/formula_shift.h"

#include <gtest/gtest.h>

namespace tessaro::sheet {
namespace {

// One formula moved both ways: pasted, and expanded as a shared formula.
struct Move {
    const char* formula;
    int rows;
    int cols;
    const char* pasted;       // null: pasted as its value
    const char* shared = {};  // null: the same as pasted
    bool refError = false;    // of the pasted result
    // The highest row shiftFormula may produce. Two OffTheSheet cases raise it to 1100000, so
    // there A1048576 moved one row becomes A1048577 instead of #REF!.
    int rowLimit = kMaxRowsXlsx;
};

class FormulaShiftTest : public ::testing::TestWithParam<Move> {};

TEST_P(FormulaShiftTest, MovesLikeASpreadsheet) {
    const Move& m = GetParam();
    auto pasted = shiftFormula(m.formula, m.rows, m.cols, {.rowLimit = m.rowLimit});
    if (!m.pasted) {
        // The message reads pasted->text, but it is only built when the expectation fails, which
        // is exactly when pasted holds a value.
        EXPECT_FALSE(pasted) << m.formula << " -> " << pasted->text;
    } else {
        ASSERT_TRUE(pasted) << m.formula;
        EXPECT_EQ(pasted->text, m.pasted);
        EXPECT_EQ(pasted->refError, m.refError) << m.formula;
    }

    // Falls back to the pasted text, so a case that pastes and shares alike names it once: A1+B2
    // moved 100 rows is A101+B102 both ways.
    const char* expected = m.shared ? m.shared : m.pasted;
    ASSERT_TRUE(expected) << "a shared formula always moves: " << m.formula;
    auto shared = shiftFormula(m.formula, m.rows, m.cols,
                               {.mode = ShiftMode::SharedFormula, .rowLimit = m.rowLimit});
    ASSERT_TRUE(shared) << m.formula;
    EXPECT_EQ(shared->text, expected) << "as a shared formula";
}

// A $ pins the column or row it precedes, so $A$1+A$1+$A1+A1 moved 100 rows and 2 columns gives
// $A$1+C$1+$A101+C101. Letters carry over: Z is column 26, and 26+700=726 is AAX, so Z9 becomes
// AAX9. Whole-column and whole-row ranges move on their own axis only.
INSTANTIATE_TEST_SUITE_P(
    References, FormulaShiftTest,
    ::testing::Values(Move{"A1+B2", 100, 0, "A101+B102"},
                      Move{"$A$1+A$1+$A1+A1", 100, 2, "$A$1+C$1+$A101+C101"},
                      Move{"A1+$A$1+B$2+$C3", 2, 1, "B3+$A$1+C$2+$C5"},
                      Move{"a1*b2", 1, 1, "B2*C3"}, Move{"SUM(A1:B2)", 100, 0, "SUM(A101:B102)"},
                      Move{"SUM($A$1:B2)", 3, 0, "SUM($A$1:B5)"},
                      Move{"SUM(A:A)+SUM($B:C)", 5, 1, "SUM(B:B)+SUM($B:D)"},
                      Move{"SUM(1:1)+SUM($2:3)", 100, 3, "SUM(101:101)+SUM($2:103)"},
                      Move{"SUM(A:A)+SUM(1:2)+SUM($B:$B)", 3, 1, "SUM(B:B)+SUM(4:5)+SUM($B:$B)"},
                      Move{"A1#+@B1", 1, 0, "A2#+@B2"}, Move{"XFD1048576", 0, 0, "XFD1048576"},
                      Move{"Z9+AA10", 0, 700, "AAX9+AAY10"}));

// Names followed by a parenthesis, such as LOG10 and ATAN2, are functions, so they stay unchanged.
// Quoted text, exponents like 1E+5, TRUE, defined names and error literals also stay. XFE1 and
// ABCD1 lie past column XFD, so they are left as written.
INSTANTIATE_TEST_SUITE_P(
    NotReferences, FormulaShiftTest,
    ::testing::Values(Move{"LOG10(A1)+ATAN2(B1,C1)", 1, 0, "LOG10(A2)+ATAN2(B2,C2)"},
                      Move{"SUM(A1:B2)*LOG10(C1)", 1, 0, "SUM(A2:B3)*LOG10(C2)"},
                      Move{"\"A1\"&A1", 1, 0, "\"A1\"&A2"},
                      Move{"\"say \"\"B2\"\"\"&B2", 1, 0, "\"say \"\"B2\"\"\"&B3"},
                      Move{"A1*1E+5+1.5E-3+2e5", 1, 0, "A2*1E+5+1.5E-3+2e5"},
                      Move{"A1*1E+5+TRUE", 1, 0, "A2*1E+5+TRUE"},
                      Move{"IF(TRUE,MyName,A1)", 1, 0, "IF(TRUE,MyName,A2)"},
                      Move{"_xlfn.STDEV.S(A1:A3)", 1, 0, "_xlfn.STDEV.S(A2:A4)"},
                      Move{"IFERROR(#N/A,A1)&#REF!", 1, 0, "IFERROR(#N/A,A2)&#REF!"},
                      Move{"XFE1+ABCD1", 1, 0, "XFE1+ABCD1"}, Move{"A1 + 3", 2, 0, "A3 + 3"}));

// A reference moved before row 1 or column A, or past the row limit or column XFD, becomes #REF!
// and sets refError. A range with either end off the sheet becomes one #REF!. Absolute parts never
// move, so $A$1 survives a move up.
INSTANTIATE_TEST_SUITE_P(
    OffTheSheet, FormulaShiftTest,
    ::testing::Values(Move{"A1", -1, 0, "#REF!", {}, true},
                      Move{"A1-1", -1, 0, "#REF!-1", {}, true},
                      Move{"XFD1+A1", 0, 1, "#REF!+B1", {}, true},
                      Move{"XFD1+ABCD1", 0, 1, "#REF!+ABCD1", {}, true},
                      Move{"SUM(A1:B2)", -1, 0, "SUM(#REF!)", {}, true},
                      Move{"SUM(A:B)", 0, 16383, "SUM(#REF!)", {}, true},
                      Move{"A1048576", 1, 0, "#REF!", {}, true}, Move{"$A$1+A2", -1, 0, "$A$1+A1"},
                      // A row no file can hold is a reference only to paste.
                      Move{"A1048577", 0, 0, "#REF!", "A1048577", true},
                      // A merge target in memory may be longer than a file allows.
                      Move{"A1+A1048576", 1, 0, "A2+A1048577", {}, false, 1100000},
                      Move{"SUM(A1099999:A1100000)", 1, 0, "SUM(#REF!)", {}, true, 1100000}));

// A sheet, quoted sheet, sheet range, external book or table reference makes the pasted formula
// fall back to its value, while the shared form still moves the cell parts. Table column names
// such as [A1] are kept. A prefix inside a string literal is only text, so that last case pastes
// normally.
INSTANTIATE_TEST_SUITE_P(
    OtherSheetsAndBooks, FormulaShiftTest,
    ::testing::Values(Move{"Sheet2!A1", 1, 0, nullptr, "Sheet2!A2"},
                      Move{"Sheet2!A1+'My Sheet'!B2", 1, 1, nullptr, "Sheet2!B2+'My Sheet'!C3"},
                      Move{"'It''s A1'!A1+A1", 1, 0, nullptr, "'It''s A1'!A2+A2"},
                      Move{"[1]Sheet1!A1", 1, 0, nullptr, "[1]Sheet1!A2"},
                      Move{"SUM(시트!A1:A3)", 1, 0, nullptr, "SUM(시트!A2:A4)"},
                      Move{"SUM(Sheet1:Sheet3!B1)", 1, 0, nullptr, "SUM(Sheet1:Sheet3!B2)"},
                      Move{"A1!B1", 1, 0, nullptr, "A1!B2"},  // a sheet named like a cell
                      Move{"Table1[Col1]+A1", 1, 0, nullptr, "Table1[Col1]+A2"},
                      Move{"Table1[[#This Row],[A1]]*A1", 1, 0, nullptr,
                           "Table1[[#This Row],[A1]]*A2"},
                      Move{"\"Sheet2!A1\"&A1", 1, 0, "\"Sheet2!A1\"&A2"}));

}  // namespace
}  // namespace tessaro::sheet
