// Copy and paste through the application clipboard, as the merge uses them:
// a block of one workbook pasted into another at row 101.
#include <gtest/gtest.h>

#include "engine_test_util.h"
#include "spreadsheet/application.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/number_format.h"
#include "spreadsheet/range.h"

namespace tessaro::sheet {
namespace {
using engine_test::describe;

CellRef at(const char* a1) {
    return *parseA1(a1);
}

class CopyPaste : public ::testing::Test {
  protected:
    CopyPaste()
        : app(clipboard), source(app.GetWorkbooks().Add()), target(app.GetWorkbooks().Add()) {}

    // Source block A1:C4 of every kind the paste has to carry.
    void fillSource() {
        Worksheet& s = src();
        Style bold;
        bold.font.bold = true;
        bold.fill = {"solid", 0xFFFFFF00, 0};
        Style twoPlaces;
        twoPlaces.numberFormat = "0.00";
        s.setText(0, 0, "Name", source.styles().intern(bold));
        s.setNumber(0, 1, 1.5, source.styles().intern(twoPlaces));
        s.setNumber(0, 2, 10);
        s.setFormula(0, 2, "A2*2");  // relative
        s.setNumber(1, 0, 5);
        s.setText(1, 1, "Name1.5");
        s.setFormula(1, 1, "$A$1&B$1");  // absolute and mixed
        s.setNumber(1, 2, 7);
        s.setFormula(1, 2, "Sheet2!A1");  // another sheet: pasted as its value
        s.setNumber(2, 0, 15);
        s.setFormula(2, 0, "SUM(A1:A2)");
        s.setText(2, 1, "tab\there");
        s.setText(3, 1, "merged");
        s.addMerge({at("B4"), at("C4")});
        s.addMerge({at("C10"), at("D11")});  // outside the block
        s.setColumnWidth(0, 20);
        s.setColumnWidth(2, 5.5);
    }
    Worksheet& src() { return engine_test::firstSheet(source); }
    Worksheet& dst() { return engine_test::firstSheet(target); }

    platform::MemoryClipboard clipboard;
    Application app;
    Workbook& source;
    Workbook& target;
};

TEST_F(CopyPaste, BlockIntoAnotherWorkbookAtRow101) {
    fillSource();
    // Cells already in the target: one inside the block, one beside it.
    dst().setNumber(102, 2, 99);  // C103: the block has no cell there
    dst().setNumber(100, 3, 1);   // D101, right of the block, with a formula
    dst().setFormula(100, 3, "A101+1");
    dst().addMerge({at("A102"), at("B102")});

    GetRange(app, src(), "A1", "C4").Copy();
    Range place = GetRange(app, dst(), "A101");
    place.PasteSpecial(xlPasteAll);

    struct Expect {
        const char* cell;
        const char* value;
        const char* formula;
    } expected[] = {
        {"A101", "t:Name", ""},
        {"B101", "n:1.5", ""},
        {"C101", "n:10", "A102*2"},
        {"A102", "n:5", ""},
        {"B102", "t:Name1.5", "$A$1&B$1"},
        {"C102", "n:7", ""},
        {"A103", "n:15", "SUM(A101:A102)"},
        {"B103", "t:tab\there", ""},
        {"C103", "", ""},
        {"B104", "t:merged", ""},
        {"D101", "n:1", "A101+1"},
    };
    for (const Expect& e : expected) {
        const CellRef r = at(e.cell);
        EXPECT_EQ(describe(dst(), r.row, r.col), e.value) << e.cell;
        EXPECT_EQ(dst().formula(r.row, r.col), e.formula) << e.cell;
    }
    // Styles are re-interned into the target's own table.
    const Style& nameStyle = target.styles().get(dst().find(100, 0)->style);
    EXPECT_TRUE(nameStyle.font.bold);
    EXPECT_EQ(nameStyle.fill.fgColor, 0xFFFFFF00u);
    EXPECT_EQ(target.styles().get(dst().find(100, 1)->style).numberFormat, "0.00");
    // The block's merge moved with it; the one it covered went.
    EXPECT_EQ(dst().merges(), (std::vector<RangeRect>{{at("B104"), at("C104")}}));

    // Widths come only with the second paste.
    EXPECT_FALSE(dst().hasColumnWidth(0));
    place.PasteSpecial(xlPasteColumnWidths);
    EXPECT_EQ(dst().columnWidth(0), 20);
    EXPECT_EQ(dst().columnWidth(1), Worksheet::kDefaultColumnWidth);
    EXPECT_EQ(dst().columnWidth(2), 5.5);
    EXPECT_FALSE(dst().hasColumnWidth(1));

    // The system clipboard got the cells as displayed.
    EXPECT_EQ(clipboard.text(),
              "Name\t1.50\t10\r\n5\tName1.5\t7\r\n15\t\"tab\there\"\t\r\n\tmerged\t\r\n");
}

TEST_F(CopyPaste, ArrayFormulasMoveWithTheirCells) {
    src().setNumber(0, 1, 2);
    src().setFormula(0, 1, "A1:A2*2");
    src().setArrayRange({at("B1"), at("B2")});
    src().setNumber(1, 1, 4);
    src().setNumber(0, 3, 1);
    src().setFormula(0, 3, "ROW(A1:A3)");
    src().setArrayRange({at("D1"), at("D3")});  // reaches below the block
    // In the target: an array formula beside the block's rows, and one the
    // block covers.
    dst().setNumber(100, 5, 1);
    dst().setFormula(100, 5, "{1;2}");
    dst().setArrayRange({at("F101"), at("F102")});
    dst().setNumber(101, 2, 0);
    dst().setFormula(101, 2, "{0}");
    dst().setArrayRange({at("C102"), at("C102")});

    GetRange(app, src(), "A1", "D2").Copy();
    GetRange(app, dst(), "A101").PasteSpecial(xlPasteAll);
    EXPECT_EQ(dst().formula(100, 1), "A101:A102*2");
    EXPECT_EQ(dst().arrayRanges(),
              (std::vector<RangeRect>{
                  {at("B101"), at("B102")}, {at("D101"), at("D102")}, {at("F101"), at("F102")}}));
}

TEST_F(CopyPaste, ReferenceFallingOffTheSheetBecomesRefError) {
    src().setNumber(100, 0, 1);
    src().setNumber(101, 0, 2);
    src().setFormula(101, 0, "A1+A101");
    GetRange(app, src(), "A101:A102").Copy();
    GetRange(app, dst(), "A1").PasteSpecial(xlPasteAll);
    EXPECT_EQ(dst().formula(1, 0), "#REF!+A1");
    EXPECT_EQ(describe(dst(), 1, 0), "e:#REF!");
}

TEST_F(CopyPaste, CopyKeepsTheBlockAsItWasWhenTheSourceChanges) {
    src().setNumber(0, 0, 1);
    src().setNumber(1, 0, 2);
    src().setFormula(1, 0, "A1*2");
    GetRange(app, src(), "A1:A2").Copy();
    src().setNumber(0, 0, 100);
    src().clearFormula(1, 0);
    GetRange(app, dst(), "B5").PasteSpecial(xlPasteAll);
    EXPECT_EQ(describe(dst(), 4, 1), "n:1");
    EXPECT_EQ(dst().formula(5, 1), "B5*2");
    EXPECT_EQ(clipboard.text(), "1\r\n2\r\n");
}

TEST_F(CopyPaste, OntoItsOwnSheetOverlapping) {
    for (int r = 0; r < 3; ++r)
        src().setNumber(r, 0, r + 1);
    GetRange(app, src(), "A1:A3").Copy();
    GetRange(app, src(), "A2").PasteSpecial(xlPasteAll);
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(describe(src(), r, 0), r == 0 ? "n:1" : "n:" + std::to_string(r));
}

TEST_F(CopyPaste, AFileReadFromCsvPastesIntoANewWorkbook) {
    engine_test::Scratch dir;
    engine_test::spit(dir / "in.csv", "a,1\r\nb,2\r\n");
    Workbook& opened = app.GetWorkbooks().Open(dir / "in.csv");
    Worksheet& sheet = engine_test::firstSheet(opened);
    UsedRange(app, sheet).Copy();
    GetRange(app, dst(), "A3").PasteSpecial(xlPasteAll);
    EXPECT_EQ(describe(dst(), 3, 0), "t:b");
    EXPECT_EQ(describe(dst(), 3, 1), "n:2");
}

// Any program can read the system clipboard: a block of a workbook opened
// with the user's password offers a marker there, and the paste takes the
// cells from the engine's own snapshot. The built-in key is no secret.
TEST_F(CopyPaste, AProtectedWorkbookOffersAMarkerNotItsCells) {
    formats::Passwords passwords;
    passwords.add(formats::Secret("tessaro-1234"));
    app.Passwords = &passwords;
    Workbook& opened =
        app.GetWorkbooks().Open(test::fixturePath("crypto/agile_aes256_sha512.xlsx"));
    GetRange(app, engine_test::firstSheet(opened), "A1", "C3").Copy();
    EXPECT_TRUE(clipboard.hasText());
    EXPECT_EQ(clipboard.text(), kProtectedClipboardText);
    GetRange(app, dst(), "A1").PasteSpecial(xlPasteAll);
    EXPECT_EQ(describe(dst(), 1, 0), "t:사원001");
    EXPECT_EQ(describe(dst(), 2, 1), "n:3");

    Workbook& velvet =
        app.GetWorkbooks().Open(test::fixturePath("crypto/agile_velvet_sweatshop.xlsx"));
    GetRange(app, engine_test::firstSheet(velvet), "A1", "C2").Copy();
    EXPECT_EQ(clipboard.text().substr(0, 6), "이름");
}

// Number formats, and whether a number under one shows a date (and so
// moves between date systems) rather than only a time or a plain number.
constexpr struct {
    const char* format;
    bool date;
} kDateFormats[] = {
    {"yyyy-mm-dd", true},  {"d-mmm", true},
    {"mmm", true},         {"dddd", true},
    {"mm-dd-yy", true},  // built in, shown through FormatSettings
    {"m/d/yy h:mm", true}, {"[$-409]mmmm d, yyyy;@", true},
    {"[Red]yy;0", true},   {"General", false},
    {"0.00", false},       {"#,##0;[Red]-#,##0", false},
    {"h:mm", false},       {"hh:mm:ss AM/PM", false},
    {"[h]:mm", false},     {"mm:ss", false},
    {"[mm]:ss", false},    {"h \"h\" m \"min\"", false},
    {"0 \"days\"", false}, {"\\d\\m0", false},
    {"[>100]0;0", false},  {"@", false},
};

// Column A of row r holds `value` under kDateFormats[r]; column B the same
// as a formula's cached result. Pastes A1:B<n> to A1 of the target.
void pasteUnderEveryFormat(Application& app, Workbook& from, Workbook& to, double value) {
    Worksheet& s = engine_test::firstSheet(from);
    int r = 0;
    for (const auto& f : kDateFormats) {
        Style st;
        st.numberFormat = f.format;
        const uint32_t style = from.styles().intern(st);
        s.setNumber(r, 0, value, style);
        s.setNumber(r, 1, value, style);
        s.setFormula(r, 1, "DATE(2024,3,15)+0.25");
        ++r;
    }
    GetRange(app, s, "A1", "B" + std::to_string(r)).Copy();
    GetRange(app, engine_test::firstSheet(to), "A1").PasteSpecial(xlPasteAll);
}

void expectShiftedUnderDateFormats(Workbook& from, Workbook& to, double value, double shifted) {
    CellDisplay shownFrom(from), shownTo(to);
    const Worksheet& s = engine_test::firstSheet(from);
    const Worksheet& t = engine_test::firstSheet(to);
    int r = 0;
    for (const auto& f : kDateFormats) {
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE(std::string(f.format) + (c ? " (formula)" : ""));
            const Cell* cell = t.find(r, c);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->v.number, f.date ? shifted : value);
            EXPECT_EQ(shownTo.text(*cell), shownFrom.text(*s.find(r, c)));
        }
        EXPECT_EQ(t.formula(r, 1), "DATE(2024,3,15)+0.25");
        ++r;
    }
}

TEST_F(CopyPaste, DatesFromA1904WorkbookKeepTheirDays) {
    source.setDate1904(true);
    pasteUnderEveryFormat(app, source, target, 43904.25);  // 2024-03-15 06:00
    expectShiftedUnderDateFormats(source, target, 43904.25, 45366.25);
}

TEST_F(CopyPaste, DatesIntoA1904TargetKeepTheirDays) {
    target.setDate1904(true);
    pasteUnderEveryFormat(app, source, target, 45366.25);
    expectShiftedUnderDateFormats(source, target, 45366.25, 43904.25);

    // Days before 1904 have no serial there: the number stays as it is.
    Style day;
    day.numberFormat = "yyyy-mm-dd";
    src().setNumber(0, 0, 1000, source.styles().intern(day));
    src().setNumber(0, 1, -1, source.styles().intern(day));
    GetRange(app, src(), "A1:B1").Copy();
    GetRange(app, dst(), "A1").PasteSpecial(xlPasteAll);
    EXPECT_EQ(describe(dst(), 0, 0), "n:1000");
    EXPECT_EQ(describe(dst(), 0, 1), "n:-1");
}

// A file made with the 1904 system (by openpyxl), merged as the merge does
// and saved in each format, read by readers nobody here wrote.
TEST_F(CopyPaste, DatesOfA1904FileSurviveEveryOutputFormat) {
    if (std::system("/usr/bin/python3 -c 'import openpyxl, xlrd' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "openpyxl or xlrd is not installed";
    engine_test::Scratch dir;
    Workbook& mac = app.GetWorkbooks().Open(std::filesystem::path(TESSARO_FIXTURES) /
                                            "xlsx/openpyxl_1904.xlsx");
    ASSERT_TRUE(mac.date1904());
    UsedRange(app, engine_test::firstSheet(mac)).Copy();
    GetRange(app, dst(), "A1").PasteSpecial(xlPasteAll);
    for (const char* name : {"m.xlsx", "m.xls", "m.csv"})
        formats::write(target, dir / name);
    EXPECT_EQ(engine_test::slurp(dir / "m.csv"),
              "\xEF\xBB\xBF"
              "2024-01-15\r\n");
    engine_test::spit(
        dir / "read.py",
        "import sys, openpyxl, xlrd\n"
        "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
        "print(ws.parent.epoch.year, ws['A1'].value.date())\n"
        "b = xlrd.open_workbook(sys.argv[2])\n"
        "print(b.datemode, xlrd.xldate_as_tuple(b.sheet_by_index(0).cell_value(0, 0), "
        "b.datemode))\n");
    const std::string out = (dir / "out.txt").string();
    ASSERT_EQ(std::system(("/usr/bin/python3 " + (dir / "read.py").string() + " " +
                           (dir / "m.xlsx").string() + " " + (dir / "m.xls").string() + " > " +
                           out + " 2>&1")
                              .c_str()),
              0)
        << engine_test::slurp(out);
    EXPECT_EQ(engine_test::slurp(out), "1899 2024-01-15\n0 (2024, 1, 15, 0, 0, 0)\n");
}

TEST_F(CopyPaste, RefusedPastes) {
    src().setNumber(0, 0, 1);
    EXPECT_THROW(GetRange(app, dst(), "A1").PasteSpecial(xlPasteAll), SpreadsheetError);
    GetRange(app, src(), "A1:C1").Copy();
    // Three columns from XFC would need XFE: nothing is pasted.
    Range edge = GetRange(app, dst(), "XFC1");
    EXPECT_THROW(edge.PasteSpecial(xlPasteAll), LimitError);
    EXPECT_THROW(edge.PasteSpecial(xlPasteColumnWidths), LimitError);
    EXPECT_EQ(dst().cellCount(), 0u);
    EXPECT_NO_THROW(GetRange(app, dst(), "XFB1").PasteSpecial(xlPasteAll));
    EXPECT_THROW(GetRange(app, dst(), "A1").PasteSpecial(-4163), SpreadsheetError);
}

TEST_F(CopyPaste, EndMovesLikeCtrlArrow) {
    for (int row1 : {1, 2, 3, 10, 11})
        src().setNumber(row1 - 1, 0, row1);
    src().at(50, 0);  // a bare cell is not data
    struct Case {
        const char* from;
        int direction;
        const char* to;
    } cases[] = {
        {"A65536", xlUp, "A11"},     {"A11", xlUp, "A10"},      {"A10", xlUp, "A3"},
        {"A5", xlUp, "A3"},          {"A3", xlUp, "A1"},        {"A1", xlUp, "A1"},
        {"B65536", xlUp, "B1"},      {"A1", xlDown, "A3"},      {"A3", xlDown, "A10"},
        {"A11", xlDown, "A1048576"}, {"A1", xlToRight, "XFD1"},
    };
    for (const Case& c : cases) {
        const Range end = GetRange(app, src(), c.from).End(c.direction);
        EXPECT_EQ(toA1(end.rect()), c.to) << c.from;
    }
    EXPECT_EQ(GetRange(app, src(), "C65536").End(xlUp).Row(), 1);
}

TEST_F(CopyPaste, CountsOfRowsColumnsAndCells) {
    src().setNumber(2, 1, 1);
    src().setNumber(9, 4, 1);
    Range used = UsedRange(app, src());
    EXPECT_EQ(toA1(used.rect()), "B3:E10");
    EXPECT_EQ(used.Rows().Count(), 8);
    EXPECT_EQ(used.Columns().Count(), 4);
    EXPECT_EQ(used.Count(), 32);
    EXPECT_EQ(used.Row(), 3);
    EXPECT_EQ(toA1(GetRange(app, src(), "D8", "A1").rect()), "A1:D8");
    EXPECT_EQ(GetRange(app, src(), "A1048577").Row(), 1048577);  // a merge target grows past it
    for (const char* bad : {"", "A0", "1A", "XFE1", "A1:"})
        EXPECT_THROW(GetRange(app, src(), bad), SpreadsheetError) << bad;
}

}  // namespace
}  // namespace tessaro::sheet
