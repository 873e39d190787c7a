#include "spreadsheet/formula_shift.h"

#include <gtest/gtest.h>

namespace tessaro::sheet {
namespace {

struct Move {
    const char* formula;
    int rows;
    int cols;
    const char* expected;  // null: pasted as its value
    bool refError = false;
    int rowLimit = kMaxRowsXlsx;
};

class FormulaShiftTest : public ::testing::TestWithParam<Move> {};

TEST_P(FormulaShiftTest, MovesLikeASpreadsheet) {
    const Move& m = GetParam();
    auto moved = shiftFormula(m.formula, m.rows, m.cols, m.rowLimit);
    if (!m.expected) {
        EXPECT_FALSE(moved) << m.formula << " -> " << moved->text;
        return;
    }
    ASSERT_TRUE(moved) << m.formula;
    EXPECT_EQ(moved->text, m.expected);
    EXPECT_EQ(moved->refError, m.refError) << m.formula;
}

INSTANTIATE_TEST_SUITE_P(
    References, FormulaShiftTest,
    ::testing::Values(Move{"A1+B2", 100, 0, "A101+B102"},
                      Move{"$A$1+A$1+$A1+A1", 100, 2, "$A$1+C$1+$A101+C101"},
                      Move{"a1*b2", 1, 1, "B2*C3"}, Move{"SUM(A1:B2)", 100, 0, "SUM(A101:B102)"},
                      Move{"SUM($A$1:B2)", 3, 0, "SUM($A$1:B5)"},
                      Move{"SUM(A:A)+SUM($B:C)", 5, 1, "SUM(B:B)+SUM($B:D)"},
                      Move{"SUM(1:1)+SUM($2:3)", 100, 3, "SUM(101:101)+SUM($2:103)"},
                      Move{"A1#+@B1", 1, 0, "A2#+@B2"}, Move{"XFD1048576", 0, 0, "XFD1048576"}));

INSTANTIATE_TEST_SUITE_P(
    NotReferences, FormulaShiftTest,
    ::testing::Values(Move{"LOG10(A1)+ATAN2(B1,C1)", 1, 0, "LOG10(A2)+ATAN2(B2,C2)"},
                      Move{"\"A1\"&A1", 1, 0, "\"A1\"&A2"},
                      Move{"\"say \"\"B2\"\"\"&B2", 1, 0, "\"say \"\"B2\"\"\"&B3"},
                      Move{"A1*1E+5+1.5E-3+2e5", 1, 0, "A2*1E+5+1.5E-3+2e5"},
                      Move{"IF(TRUE,MyName,A1)", 1, 0, "IF(TRUE,MyName,A2)"},
                      Move{"_xlfn.STDEV.S(A1:A3)", 1, 0, "_xlfn.STDEV.S(A2:A4)"},
                      Move{"IFERROR(#N/A,A1)&#REF!", 1, 0, "IFERROR(#N/A,A2)&#REF!"},
                      Move{"XFE1+ABCD1", 1, 0, "XFE1+ABCD1"}, Move{"A1 + 3", 2, 0, "A3 + 3"}));

INSTANTIATE_TEST_SUITE_P(
    OffTheSheet, FormulaShiftTest,
    ::testing::Values(Move{"A1", -1, 0, "#REF!", true}, Move{"XFD1+A1", 0, 1, "#REF!+B1", true},
                      Move{"SUM(A1:B2)", -1, 0, "SUM(#REF!)", true},
                      Move{"A1048576", 1, 0, "#REF!", true}, Move{"$A$1+A2", -1, 0, "$A$1+A1"},
                      // A merge target in memory may be longer than a file allows.
                      Move{"A1+A1048576", 1, 0, "A2+A1048577", false, 1100000},
                      Move{"SUM(A1099999:A1100000)", 1, 0, "SUM(#REF!)", true, 1100000}));

INSTANTIATE_TEST_SUITE_P(OtherSheetsAndBooks, FormulaShiftTest,
                         ::testing::Values(Move{"Sheet2!A1", 1, 0, nullptr},
                                           Move{"A1+'My sheet'!A1", 1, 0, nullptr},
                                           Move{"[1]Sheet1!A1", 1, 0, nullptr},
                                           Move{"SUM(시트!A1:A3)", 1, 0, nullptr},
                                           Move{"SUM(Table1[Amount])", 1, 0, nullptr},
                                           Move{"\"Sheet2!A1\"&A1", 1, 0, "\"Sheet2!A1\"&A2"}));

}  // namespace
}  // namespace tessaro::sheet
