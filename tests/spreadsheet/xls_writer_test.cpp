// The xls writer, judged by our own reader, by xlrd and by LibreOffice, and
// its limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine_test_util.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"

namespace tessaro::sheet {
namespace {

namespace fs = std::filesystem;
using engine_test::describe;
using engine_test::Scratch;
using engine_test::slurp;

int run(const std::string& command) {
    return std::system(command.c_str());
}

// A workbook with what an xls file keeps: values of every kind, a formula,
// styles, widths, merges, hidden sheets, and enough long and wide strings
// that the shared string table needs CONTINUE records, split mid-string.
std::unique_ptr<Workbook> sampleBook() {
    auto book = std::make_unique<Workbook>();
    Worksheet& ws = book->addWorksheet("데이터");
    StyleTable& st = book->styles();
    Style bold;
    bold.font.bold = true;
    bold.font.name = "Arial";
    bold.font.size = 14;
    bold.font.color = 0xFFFF0000;
    Style date;
    date.numberFormat = "yyyy-mm-dd";
    Style custom;
    custom.numberFormat = "0.000\" kg\"";
    custom.fill.pattern = "solid";
    custom.fill.fgColor = 0xFF123456;  // not in the default palette
    custom.borders.bottom = {"double", 0xFF000000};
    custom.alignment = {"center", "top", true};
    // Row 0 holds one cell of each value kind, in the columns the xlrd and LibreOffice tests below
    // expect: text, number, a serial under a date format, boolean and error.
    ws.setText(0, 0, "한글 제목", st.intern(bold));
    ws.setNumber(0, 1, 1234.5);
    ws.setNumber(0, 2, 45306, st.intern(date));
    ws.setBool(0, 3, true);
    ws.setError(0, 4, ErrorCode::Div0);
    ws.setNumber(1, 0, -0.125, st.intern(custom));
    // B2 is given its number before its formula, so the value 2 stands as the result stored with
    // 1+1; xlrd later reads it as number 2.0.
    ws.setNumber(1, 1, 2);
    ws.setFormula(1, 1, "1+1");
    ws.setStyle(1, 2, st.intern(bold));  // a styled blank
    ws.setText(3, 0, "merged");
    // The merge spans rows 3 to 4 and columns 0 to 2. Row 4 exists only through it, which is why
    // xlrd counts 5 rows on this sheet.
    ws.addMerge(RangeRect{{3, 0}, {4, 2}});
    // Widths are in characters. Worked: 4.29 plus 0.71 of padding is 5 characters, which xlrd
    // reports as 1280 in units of 1/256 character; 20 plus 0.71 gives about 5302.
    ws.setColumnWidth(0, 20);
    ws.setColumnWidth(1, 4.29);
    ws.setColumnWidth(2, 4.29);
    Worksheet& strings = book->addWorksheet("Strings");
    // Each text carries its row number, so all 1,500 are distinct and each needs its own entry in
    // the shared string table.
    for (int i = 0; i < 1500; ++i)
        strings.setText(i, 0,
                        "줄 " + std::to_string(i) + std::string(static_cast<size_t>(i % 50), 'x'));
    std::string longWide;
    // The text alternates a and 가, so characters without a one-byte form sit at every other
    // position, wherever a split falls.
    for (int i = 0; i < 9000; ++i)
        longWide += i % 2 ? "가" : "a";
    strings.setText(0, 1, longWide);
    // A second long text, all z, that xlrd must read back at its full 20,000 length.
    strings.setText(1, 1, std::string(20000, 'z'));
    // Hidden and very hidden are separate states; xlrd reports them as 1 and 2.
    book->addWorksheet("Hidden").setVisibility(Visibility::Hidden);
    book->addWorksheet("Secret").setVisibility(Visibility::VeryHidden);
    return book;
}

// Takes a cell's style, or style 0 where no cell is stored, so empty positions compare by the
// default style instead of failing.
const Style& styleAt(const Workbook& book, const Worksheet& ws, int row, int col) {
    const Cell* c = ws.find(row, col);
    return book.styles().get(c ? c->style : 0);
}

TEST(XlsWriter, ReadsBackWithOurReader) {
    Scratch dir;
    auto book = sampleBook();
    // The 1904 date system is switched on only here, so the flag must survive the round trip; the
    // xlrd test leaves it off and expects datemode 0.
    book->setDate1904(true);
    formats::write(*book, dir / "out.xls");
    auto back = formats::read(dir / "out.xls");
    // The two hidden sheets are still written and counted.
    ASSERT_EQ(back->sheetCount(), 4);
    EXPECT_TRUE(back->date1904());
    EXPECT_EQ(back->sheet(2).visibility(), Visibility::Hidden);
    EXPECT_EQ(back->sheet(3).visibility(), Visibility::VeryHidden);
    const Worksheet& a = *book->worksheets()[0];
    const Worksheet& b = *back->worksheets()[0];
    EXPECT_EQ(b.name(), "데이터");
    // Rows and columns 0 to 4 cover every cell sampleBook sets on the first sheet, including the
    // blanks inside the merge.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
            EXPECT_EQ(describe(b, r, c), describe(a, r, c));
            EXPECT_EQ(styleAt(*back, b, r, c).numberFormat, styleAt(*book, a, r, c).numberFormat);
        }
    EXPECT_EQ(b.formula(1, 1), "1+1");  // the formula is kept beside its value
    const Style& bold = styleAt(*back, b, 0, 0);
    EXPECT_TRUE(bold.font.bold);
    EXPECT_EQ(bold.font.name, "Arial");
    EXPECT_EQ(bold.font.size, 14);
    EXPECT_EQ(bold.font.color, 0xFFFF0000u);
    // The styled blank at C2 must come back with the same style as A1, not lose it for having no
    // value.
    EXPECT_EQ(styleAt(*back, b, 1, 2), bold);
    const Style& custom = styleAt(*back, b, 1, 0);
    EXPECT_EQ(custom.fill.pattern, "solid");
    EXPECT_EQ(custom.fill.fgColor, 0xFF123456u);
    EXPECT_EQ(custom.borders.bottom.style, "double");
    EXPECT_EQ(custom.alignment, (Alignment{"center", "top", true}));
    EXPECT_EQ(b.columnWidths(), a.columnWidths());
    EXPECT_EQ(b.merges(), a.merges());

    const Worksheet& s1 = *book->worksheets()[1];
    const Worksheet& s2 = *back->worksheets()[1];
    // Rows 0 and 1 carry the long texts in column 1, and rows 777 and 1499 lie deep in the shared
    // string table.
    for (int r : {0, 1, 777, 1499})
        for (int c : {0, 1})
            EXPECT_EQ(describe(s2, r, c), describe(s1, r, c)) << r << "," << c;
}

// What our reader takes from a LibreOffice workbook comes back the same
// from our own file: values, every part of each style, widths, merges.
TEST(XlsWriter, LibreOfficeWorkbookComesBackTheSame) {
    Scratch dir;
    auto book = formats::read(fs::path(TESSARO_FIXTURES) / "xls" / "libreoffice_mixed.xls");
    formats::write(*book, dir / "again.xls");
    auto back = formats::read(dir / "again.xls");
    ASSERT_EQ(back->sheetCount(), book->sheetCount());
    for (int i = 0; i < book->sheetCount(); ++i) {
        const auto& a = static_cast<const Worksheet&>(book->sheet(i));
        const auto& b = static_cast<const Worksheet&>(back->sheet(i));
        SCOPED_TRACE(a.name());
        EXPECT_EQ(b.name(), a.name());
        EXPECT_EQ(b.visibility(), a.visibility());
        EXPECT_EQ(b.usedRange(), a.usedRange());
        const RangeRect used = a.usedRange();
        // The loops start at row and column 0, not at the used range's first cell, so positions
        // before it must stay empty too; ASSERT ends the test at the first mismatch.
        for (int r = 0; r <= used.last.row; ++r)
            for (int c = 0; c <= used.last.col; ++c) {
                SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
                ASSERT_EQ(describe(b, r, c), describe(a, r, c));
                ASSERT_EQ(styleAt(*back, b, r, c), styleAt(*book, a, r, c));
            }
        EXPECT_EQ(b.columnWidths(), a.columnWidths());
        EXPECT_EQ(b.defaultColumnWidth(), a.defaultColumnWidth());
        EXPECT_EQ(b.merges(), a.merges());
    }
}

// Writing the same workbook twice must give identical bytes, so the output may depend on nothing
// outside the workbook.
TEST(XlsWriter, SameWorkbookGivesSameBytes) {
    Scratch dir;
    auto book = sampleBook();
    formats::write(*book, dir / "a.xls");
    formats::write(*book, dir / "b.xls");
    EXPECT_EQ(slurp(dir / "a.xls"), slurp(dir / "b.xls"));
}

// Prints one line per fact through xlrd, which reads the file apart from our reader.
// formatting_info=True makes xlrd keep XF records, styled blanks and column info, which the
// format, width and blank-cell lines need.
constexpr const char* kXlrdDump = R"PY(
import sys, xlrd
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
print("datemode", b.datemode)
for s in b.sheets():
    print("sheet", s.name, s.visibility, s.nrows, s.ncols)
s = b.sheet_by_index(0)
for r in range(s.nrows):
    print("row", r, [(c.ctype, c.value) for c in s.row(r)])
print("merged", s.merged_cells)
print("widths", sorted((k, v.width) for k, v in s.colinfo_map.items()))
xf = b.xf_list[s.cell_xf_index(0, 2)]
print("format", b.format_map[xf.format_key].format_str)
xf = b.xf_list[s.cell_xf_index(1, 0)]
print("format", b.format_map[xf.format_key].format_str)
t = b.sheet_by_index(1)
print("long", len(t.cell_value(0, 1)), len(t.cell_value(1, 1)), t.cell_value(1499, 0))
)PY";

TEST(XlsWriter, XlrdReadsValuesSheetsMergesWidthsAndFormats) {
    // Without xlrd for python3, the test is skipped rather than failed.
    if (run("/usr/bin/python3 -c 'import xlrd' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xlrd is not installed";
    Scratch dir;
    formats::write(*sampleBook(), dir / "out.xls");
    { std::ofstream(dir / "dump.py") << kXlrdDump; }
    // The script is written inside its own braces, so the stream is closed and flushed before
    // python runs it. Output and errors both go to dump.txt, so a failing run shows its traceback.
    const int rc =
        run("/usr/bin/python3 '" + (dir / "dump.py").string() + "' '" + (dir / "out.xls").string() +
            "' > '" + (dir / "dump.txt").string() + "' 2>&1");
    const std::string out = slurp(dir / "dump.txt");
    ASSERT_EQ(rc, 0) << out;
    // For ctype, 1 is text, 2 number, 3 date (a serial under a date format), 4 boolean, 6 a blank
    // kept for its style and 0 empty. 5 is an error, and 7 is xlrd's code for #DIV/0!. merged
    // (3,5,0,3) is xlrd's half-open form: rows 3 to 4, columns 0 to 2.
    const std::string expected[] = {
        "datemode 0",
        "sheet 데이터 0 5 5",
        "sheet Strings 0 1500 2",
        "sheet Hidden 1 0 0",
        "sheet Secret 2 0 0",
        "row 0 [(1, '한글 제목'), (2, 1234.5), (3, 45306.0), (4, 1), (5, 7)]",
        "row 1 [(2, -0.125), (2, 2.0), (6, ''), (0, ''), (0, '')]",
        "merged [(3, 5, 0, 3)]",
        "widths [(0, 5302), (1, 1280), (2, 1280)]",
        "format yyyy-mm-dd",
        "format 0.000\" kg\"",
        "long 9000 20000 줄 1499" + std::string(1499 % 50, 'x'),
    };
    // The added newline makes each expected text end where a printed line ends, so a longer line
    // with the same start does not pass.
    for (const std::string& line : expected)
        EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
}

TEST(XlsWriter, LibreOfficeOpensItAndShowsTheCells) {
    // command -v looks for soffice on the PATH; if it is missing, the test is skipped.
    if (run("command -v soffice >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "soffice is not installed";
    Scratch dir;
    formats::write(*sampleBook(), dir / "out.xls");
    const std::string log = (dir / "soffice.log").string();
    // The cd is needed because --convert-to writes out.csv into the current directory. A profile
    // inside the scratch directory keeps soffice away from the user's own profile. In the filter
    // options, 44 and 34 are the character codes of the comma and the double quote.
    const int rc = run("cd '" + dir.path().string() + "' && soffice -env:UserInstallation=file://" +
                       dir.path().string() +
                       "/profile --headless --convert-to 'csv:Text - txt - csv (StarCalc)"
                       ":44,34,76' out.xls > '" +
                       log + "' 2>&1");
    ASSERT_EQ(rc, 0) << slurp(log);
    // Row 2 of the sheet is blank; its line is read but not checked.
    std::istringstream in(slurp(dir / "out.csv"));
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);)
        rows.push_back(line);
    ASSERT_GE(rows.size(), 4u) << slurp(log);
    // LibreOffice shows an xls boolean as 1, as it does in xls files of its own.
    EXPECT_EQ(rows[0], "한글 제목,1234.5,2024-01-15,1,#DIV/0!");
    // Worked: the serial 45306 under yyyy-mm-dd shows as 2024-01-15 in row 0. The custom format
    // turns -0.125 into -0.125 kg, and B2 shows its stored value 2.
    EXPECT_EQ(rows[1], "-0.125 kg,2,,,");
    // Row 3 holds the merge's text in its first cell; the other merged cells come out empty.
    EXPECT_EQ(rows[3], "merged,,,,");
}

// Formulas, with what each caches; an empty text: it must be saved as its
// value (a defined name, CALL, a row past the 65,536 of xls, another workbook).
struct SavedFormula {
    const char* text;
    double number;
    const char* kept;  // as LibreOffice shows it, when it differs from text
};

// A null kept means the text comes back unchanged, and a different text is how LibreOffice writes
// it. Worked: with A1=1 and A2=2, -A1^2+A2% is (-1)^2+0.02 = 1.02, because negation binds before
// ^.
constexpr SavedFormula kSavedFormulas[] = {
    {"ROUND(A1,0)", 1, nullptr},
    {"SUM(A1:A3,5)", 11, nullptr},
    {"IF(A1>1,7,8)", 8, nullptr},
    {"_xlfn.STDEV.S(A1:A3)", 1, nullptr},
    {"IFERROR(1/0,2)", 2, nullptr},
    {"Other!A1+1", 11, nullptr},
    {"'My sheet'!$A$1*2", 40, nullptr},
    {"COUNTIFS(A1:A3,\">1\")", 2, nullptr},
    {"SUM({1,2;3,4})", 10, nullptr},
    {"-A1^2+A2%", 1.02, nullptr},
    {"ERROR.TYPE(#N/A)", 7, "ERROR.TYPE(NA())"},
    {"SUM(A:A)", 6, nullptr},
    {"LEN($A$1&\"xé\")", 3, nullptr},
    {"NETWORKDAYS(1,10)", 7, nullptr},
    {"Total*2", 5, ""},
    {"CALL(\"kernel32\",\"GetTickCount\",\"J\")", 5, ""},
    {"SUM(A1:A70000)", 5, ""},
    {"[1]Sheet1!A1", 5, ""},
};

std::unique_ptr<Workbook> formulaBook() {
    auto book = std::make_unique<Workbook>();
    Worksheet& ws = book->addWorksheet("Data");
    for (int r = 0; r < 3; ++r)
        ws.setNumber(r, 0, r + 1);
    // Row r of column B gets the r-th formula over its number, which becomes its stored value;
    // column A's 1, 2, 3 are what A1:A3 refer to.
    int r = 0;
    for (const SavedFormula& f : kSavedFormulas) {
        ws.setNumber(r, 1, f.number);
        ws.setFormula(r++, 1, f.text);
    }
    // Other and My sheet exist so the cross-sheet references resolve, giving 11 and 40; they are
    // added after Data, which stays sheet 0.
    book->addWorksheet("Other").setNumber(0, 0, 10);
    book->addWorksheet("My sheet").setNumber(0, 0, 20);
    return book;
}

// Each formula xls can hold comes back from our file as it was written, and
// LibreOffice shows it with the same value; the others are values.
TEST(XlsWriter, FormulasAreKeptAndLibreOfficeShowsThem) {
    Scratch dir;
    formats::write(*formulaBook(), dir / "out.xls");
    auto back = formats::read(dir / "out.xls");
    const Worksheet& ws = *back->worksheets().at(0);
    for (size_t r = 0; r < std::size(kSavedFormulas); ++r) {
        const SavedFormula& f = kSavedFormulas[r];
        SCOPED_TRACE(f.text);
        // A null or non-empty kept means the file holds the formula text as written; an empty kept
        // means only the value is stored, so the formula reads back empty.
        const bool kept = !f.kept || *f.kept;
        EXPECT_EQ(ws.formula(static_cast<int>(r), 1), kept ? f.text : "");
        // Either way the value must match a freshly built formulaBook, since every cell keeps its
        // number.
        EXPECT_EQ(describe(ws, static_cast<int>(r), 1),
                  describe(*formulaBook()->worksheets()[0], static_cast<int>(r), 1));
    }
    // The checks above need only our reader; the LibreOffice half is skipped when soffice is
    // missing.
    if (run("command -v soffice >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "soffice is not installed";
    const std::string log = (dir / "soffice.log").string();
    // LibreOffice converts our xls to xlsx, which openpyxl then reads for both the formula text
    // and the stored value.
    ASSERT_EQ(run("cd '" + dir.path().string() + "' && soffice -env:UserInstallation=file://" +
                  dir.path().string() + "/profile --headless --convert-to xlsx out.xls > '" + log +
                  "' 2>&1"),
              0)
        << slurp(log);
    {
        // For each row of column B, prints the formula without its leading = (or nothing for a
        // plain value), a tab, and the repr of the value from the data_only load.
        std::ofstream(dir / "dump.py") << R"PY(
import sys, openpyxl
f = openpyxl.load_workbook(sys.argv[1])["Data"]
v = openpyxl.load_workbook(sys.argv[1], data_only=True)["Data"]
for r in range(1, f.max_row + 1):
    x = f.cell(r, 2).value
    print("%s\t%r" % (x[1:] if isinstance(x, str) and x.startswith("=") else "", v.cell(r, 2).value))
)PY";
    }
    ASSERT_EQ(run("/usr/bin/python3 '" + (dir / "dump.py").string() + "' '" +
                  (dir / "out.xlsx").string() + "' > '" + (dir / "dump.txt").string() + "' 2>&1"),
              0)
        << slurp(dir / "dump.txt");
    std::istringstream in(slurp(dir / "dump.txt"));
    std::string line;
    for (const SavedFormula& f : kSavedFormulas) {
        SCOPED_TRACE(f.text);
        ASSERT_TRUE(std::getline(in, line));
        // Compared with kept where it is given: an empty kept expects no formula, and
        // ERROR.TYPE(#N/A) expects ERROR.TYPE(NA()).
        const std::string shown = f.kept ? f.kept : f.text;
        EXPECT_EQ(line.substr(0, line.find('\t')), shown) << line;
        // The number after the tab is parsed and compared within 1e-9, which absorbs float error
        // in values such as 1.02.
        EXPECT_NEAR(std::strtod(line.c_str() + line.find('\t') + 1, nullptr), f.number, 1e-9)
            << line;
    }
}

// Too many rows or columns, or too long a text: a LimitError naming the
// limit and advising only a format that holds it, and neither a new file nor
// a change to an existing one.
TEST(XlsWriter, SheetsPastTheLimitsAreRefused) {
    // A zero textLength puts the number 1 at row, col; a nonzero one puts that many x's there
    // instead.
    struct {
        int row, col;
        const char* message;
        size_t textLength = 0;
    } cases[] = {
        {69999, 0,
         "the sheet \"Big\" has 70,000 rows; an xls sheet holds at most 65,536 rows. Save as "
         "xlsx or CSV instead."},
        {0, 299,
         "the sheet \"Big\" has 300 columns; an xls sheet holds at most 256 columns. Save as "
         "xlsx or CSV instead."},
        {0, 0,
         "a cell has a text of 40,000 characters; an xls or xlsx cell holds at most 32,767. "
         "Save as CSV instead.",
         40000},
    };
    // Each message counts from one: row index 69,999 is the 70,000th row, and column index 299 is
    // the 300th column.
    for (const auto& c : cases) {
        Scratch dir;
        Workbook book;
        if (c.textLength)
            book.addWorksheet("Big").setText(c.row, c.col, std::string(c.textLength, 'x'));
        else
            book.addWorksheet("Big").setNumber(c.row, c.col, 1);
        // The target already exists with known bytes, so a refused write can be seen to leave it
        // untouched.
        engine_test::spit(dir / "old.xls", "old content");
        try {
            formats::write(book, dir / "old.xls");
            ADD_FAILURE() << "no error";
        } catch (const LimitError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(slurp(dir / "old.xls"), "old content");
        // The directory must hold old.xls alone, with no temporary or partial file left behind by
        // the refusal.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
    // A workbook of chart sheets alone has nothing an xls file could show.
    {
        Scratch dir;
        Workbook charts;
        charts.addChartSheet("Chart1");
        // A workbook of chart sheets alone fails with FileError, not LimitError, and leaves no
        // file.
        EXPECT_THROW(formats::write(charts, dir / "c.xls"), FileError);
        EXPECT_FALSE(fs::exists(dir / "c.xls"));
    }
    // The largest sheet that fits is written.
    Scratch dir;
    Workbook book;
    // Row 65,535 and column 255 are the last of the 65,536 rows and 256 columns an xls sheet
    // holds.
    book.addWorksheet("Edge").setNumber(65535, 255, 7);
    formats::write(book, dir / "edge.xls");
    EXPECT_EQ(describe(*formats::read(dir / "edge.xls")->worksheets()[0], 65535, 255), "n:7");
}

// An xls workbook holds a few thousand cell formats (XF records): the styles
// the cells use are written, each once, and the ones no cell uses left out;
// more than fit is refused instead of cells quietly losing their formats.
TEST(XlsWriter, CellStylesPastTheLimitAreRefused) {
    // Interns unused + used styles, each with a distinct number format. The first unused ones are
    // never put on a cell, and style i goes on the number in row i - unused.
    auto bookOf = [](int used, int unused) {
        auto book = std::make_unique<Workbook>();
        Worksheet& ws = book->addWorksheet("Styles");
        for (int i = 0; i < unused + used; ++i) {
            Style st;
            st.numberFormat = "0\" n" + std::to_string(i) + "\"";
            const uint32_t style = book->styles().intern(st);
            if (i >= unused)
                ws.setNumber(i - unused, 0, i, style);
        }
        return book;
    };
    Scratch dir;
    // Style 0 takes one of the 3,985: 3,984 others fit, with 3,000 unused ahead of them.
    formats::write(*bookOf(3984, 3000), dir / "fits.xls");
    // Row r must read back with the format numbered 3000 + r, so the unused styles were dropped
    // without shifting the used ones.
    auto back = formats::read(dir / "fits.xls");
    const Worksheet& ws = *back->worksheets()[0];
    for (int r : {0, 1234, 3983})
        EXPECT_EQ(back->styles().get(ws.find(r, 0)->style).numberFormat,
                  "0\" n" + std::to_string(3000 + r) + "\"")
            << r;
    try {
        // Worked: 3,985 used styles plus style 0 make 3,986, one more than fits.
        formats::write(*bookOf(3985, 0), dir / "over.xls");
        ADD_FAILURE() << "no error";
    } catch (const LimitError& e) {
        // The error also carries the limit as data: its unit and the largest count allowed.
        EXPECT_EQ(e.limit(), (std::optional<Limit>{{Limit::Unit::CellStyles, 3985}}));
        EXPECT_STREQ(e.what(),
                     "the workbook's cells use 3,986 different cell styles; an xls workbook holds "
                     "at most 3,985. Save as xlsx or CSV instead.");
    }
    EXPECT_FALSE(fs::exists(dir / "over.xls"));
}

// Excel opens no workbook whose sheets are all hidden: the first is shown
// (asked of xlrd, as our reader would show it anyway).
TEST(XlsWriter, AllHiddenSheetsKeepTheFirstVisible) {
    if (run("/usr/bin/python3 -c 'import xlrd' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xlrd is not installed";
    Scratch dir;
    Workbook book;
    // Every sheet is hidden, and the second is very hidden.
    book.addWorksheet("A").setVisibility(Visibility::Hidden);
    book.addWorksheet("B").setVisibility(Visibility::VeryHidden);
    formats::write(book, dir / "h.xls");
    const int rc =
        run("/usr/bin/python3 -c \"import sys, xlrd; print([s.visibility for s in "
            "xlrd.open_workbook(sys.argv[1]).sheets()])\" '" +
            (dir / "h.xls").string() + "' > '" + (dir / "v.txt").string() + "' 2>&1");
    ASSERT_EQ(rc, 0) << slurp(dir / "v.txt");
    // xlrd lists A as 0 and B still as 2: only the first sheet is made visible, and the very
    // hidden one keeps its state.
    EXPECT_EQ(slurp(dir / "v.txt"), "[0, 2]\n");
}

}  // namespace
}  // namespace tessaro::sheet
