// The xlsx writer, judged by readers nobody here wrote: openpyxl for values,
// formulas, formats, fonts, fills, borders, merges and widths, LibreOffice
// for whether the file opens and shows the expected cells; and our own
// reader for round trips.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <set>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/parallel_deflate.h"
#include "spreadsheet/formats/formats.h"
#include "xlsx_test_util.h"

namespace tessaro::sheet {
namespace {

using xlsx_test::ScratchDir;
using xlsx_test::worksheet;

// Python run by openpyxlLines: the workbook is loaded twice, once with formulas as they are
// written and once with data_only so each formula cell also shows its stored result. Each printed
// line starts with sheet title and coordinate, so lines can be looked up one by one. Cells with
// neither value nor style are skipped, and rgb() gives None for colours that are not plain ARGB,
// so a missing colour prints as None.
constexpr const char* kOpenpyxlDump = R"PY(
import sys, openpyxl
def rgb(c):
    return c.rgb if c is not None and c.type == "rgb" else None
wb = openpyxl.load_workbook(sys.argv[1])
cached = openpyxl.load_workbook(sys.argv[1], data_only=True)
print("epoch", wb.epoch.year)
print("sheets", "|".join("%s:%s" % (ws.title, ws.sheet_state) for ws in wb.worksheets))
print("active", wb.active.title)
for ws in wb.worksheets:
    t = ws.title
    for m in sorted(str(m) for m in ws.merged_cells.ranges):
        print(t, "merge", m)
    for k, d in sorted(ws.column_dimensions.items()):
        if d.width:
            print(t, "width", k, d.width)
    for row in ws.iter_rows():
        for c in row:
            if c.value is None and not c.has_style:
                continue
            p = "%s %s" % (t, c.coordinate)
            print(p, "value", type(c.value).__name__, c.value)
            print(p, "cached", cached[t][c.coordinate].value)
            if not c.has_style:
                continue
            f, b, a = c.font, c.border, c.alignment
            print(p, "format", c.number_format)
            print(p, "font", f.name, f.sz, bool(f.b), bool(f.i), f.u, bool(f.strike), rgb(f.color))
            print(p, "fill", c.fill.patternType, rgb(c.fill.fgColor))
            print(p, "border", *["%s/%s" % (s.style, rgb(s.color))
                                 for s in (b.left, b.right, b.top, b.bottom)])
            print(p, "align", a.horizontal, a.vertical, bool(a.wrap_text))
)PY";

// Runs the openpyxl dump on `file`; one entry per line printed.
std::set<std::string> openpyxlLines(const ScratchDir& dir, const std::filesystem::path& file) {
    // The script is written into the scratch folder on every call, so each test run uses the text
    // above as it stands.
    const auto script = dir / "dump.py";
    const auto out = dir / "dump.txt";
    { std::ofstream(script) << kOpenpyxlDump; }
    // stderr goes to the same file as stdout, so a Python traceback lands among the lines and in
    // the failure message below.
    const int rc = xlsx_test::run("/usr/bin/python3 '" + script.string() + "' '" + file.string() +
                                  "' > '" + out.string() + "' 2>&1");
    // A set drops order and duplicates; callers only ask whether a given line is present.
    std::set<std::string> lines;
    std::istringstream in(xlsx_test::slurp(out));
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    // Checked after reading so the failure shows the script's output; a failing exit does not stop
    // the test, the missing lines then fail it too.
    EXPECT_EQ(rc, 0) << xlsx_test::slurp(out);
    return lines;
}

// Finds the first line that starts with `prefix` (rfind at position 0 is a starts-with test) and
// parses the rest as a number, e.g. "Data width A 25.71" with prefix "Data width A " gives 25.71.
double widthFrom(const std::set<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0)
            return std::stod(l.substr(prefix.size()));
    // NaN when no line matches, so any EXPECT_NEAR against it fails instead of passing on a
    // default.
    return NAN;
}

// A workbook with every value type, the styles we write, widths, merges,
// hidden and very hidden sheets and a chart sheet.
std::unique_ptr<Workbook> sampleBook() {
    // Sheet indexes follow the order of adding: Data 0, Hidden 1, Chart 2, Secret 3.
    auto book = std::make_unique<Workbook>();
    Worksheet& ws = book->addWorksheet("Data");
    StyleTable& styles = book->styles();

    Style title;
    // openpyxl must read this back as Arial 14, bold, italic, single underline, struck, colour
    // FFFF0000 (see the A1 font line below).
    title.font = Font{"Arial", 14, true, true, true, 1, 0xFFFF0000};
    Style money;
    money.numberFormat = "#,##0.00";
    Style when;
    when.numberFormat = "yyyy-mm-dd hh:mm";
    Style boxed;
    boxed.fill = Fill{"solid", 0xFFFFFF00, 0};
    boxed.borders.left = BorderLine{"thin", 0xFF0000FF};
    // A border colour of 0 comes back from openpyxl as no colour: the expected line reads
    // double/None.
    boxed.borders.bottom = BorderLine{"double", 0};
    boxed.alignment = Alignment{"center", "top", true};

    // Non-ASCII text checks that strings reach the reader as intact UTF-8.
    ws.setText(0, 0, "한글 제목", styles.intern(title));
    ws.setNumber(0, 1, 1234.5, styles.intern(money));
    // Serial 45306.5 in the 1900 date system is 2024-01-15 at noon, the .5 being half a day.
    ws.setNumber(0, 2, 45306.5, styles.intern(when));
    ws.setBool(0, 3, true);
    ws.setError(0, 4, ErrorCode::Div0);
    ws.setNumber(1, 0, 2);
    ws.setNumber(1, 1, 4);
    // The number set first stays as the formula's stored result: openpyxl's data_only load shows 4
    // for B2.
    ws.setFormula(1, 1, "A2*2");
    ws.setText(1, 2, "xy");
    ws.setFormula(1, 2, "\"x\"&\"y\"");
    // A style on a cell with no value still makes a cell that openpyxl lists, because has_style is
    // true.
    ws.setStyle(2, 0, styles.intern(boxed));
    ws.setText(4, 0, "merged");
    // The text sits at row 4, column 0, that is A5, the top-left cell of the merge.
    ws.addMerge(*parseRange("A5:C6"));
    // Widths are in characters; openpyxl reports them with padding added, 25 as 25.71 and 12 as
    // 12.71.
    ws.setColumnWidth(0, 25);
    ws.setColumnWidth(2, 12);

    // addWorksheet returns the new sheet, so its visibility is set in the same statement; sheet(1)
    // below is that sheet.
    book->addWorksheet("Hidden").setVisibility(Visibility::Hidden);
    static_cast<Worksheet&>(book->sheet(1)).setText(0, 0, "h");
    // openpyxl's worksheets leaves chart sheets out, which is why the expected sheet list has no
    // Chart.
    book->addChartSheet("Chart");
    Worksheet& secret = book->addWorksheet("Secret");
    secret.setVisibility(Visibility::VeryHidden);
    secret.setNumber(1, 1, 42);
    return book;
}

// Compares only the lines listed; openpyxl may print more, and those are not checked.
TEST(XlsxWriter, OpenpyxlReadsWhatWeWrite) {
    ScratchDir dir;
    const auto file = dir / "out.xlsx";
    formats::write(*sampleBook(), file);
    const auto lines = openpyxlLines(dir, file);

    // openpyxl reports an error cell as the string "#DIV/0!" and a formula as a string starting
    // with "=".
    const char* expected[] = {
        "epoch 1899",
        "sheets Data:visible|Hidden:hidden|Secret:veryHidden",  // chart sheet left out
        "active Data",
        "Data merge A5:C6",
        "Data A1 value str 한글 제목",
        "Data A1 font Arial 14.0 True True single True FFFF0000",
        "Data B1 value float 1234.5",
        "Data B1 format #,##0.00",
        "Data C1 value datetime 2024-01-15 12:00:00",
        "Data C1 format yyyy-mm-dd hh:mm",
        "Data D1 value bool True",
        "Data E1 value str #DIV/0!",
        "Data B2 value str =A2*2",
        "Data B2 cached 4",
        "Data C2 value str =\"x\"&\"y\"",
        "Data C2 cached xy",
        "Data A3 fill solid FFFFFF00",
        "Data A3 border thin/FF0000FF None/None None/None double/None",
        "Data A3 align center top True",
        "Data A5 value str merged",
        "Secret B2 value int 42",
    };
    // Each expected line is looked up in the set, so order and extra lines do not matter.
    for (const char* line : expected)
        EXPECT_TRUE(lines.count(line)) << "missing: " << line;
    // 25 characters are stored with Excel's padding.
    EXPECT_NEAR(widthFrom(lines, "Data width A "), 25.71, 0.01);
    EXPECT_NEAR(widthFrom(lines, "Data width C "), 12.71, 0.01);
}

// Two writes of one book must give identical bytes, so nothing in the package may vary between
// runs.
TEST(XlsxWriter, DateSystemAndSameBytesEachTime) {
    ScratchDir dir;
    auto book = sampleBook();
    // Set before both writes so each file carries the 1904 flag, which openpyxl and our own reader
    // must then both see.
    book->setDate1904(true);
    formats::write(*book, dir / "a.xlsx");
    formats::write(*book, dir / "b.xlsx");
    EXPECT_EQ(xlsx_test::slurp(dir / "a.xlsx"), xlsx_test::slurp(dir / "b.xlsx"));

    const auto lines = openpyxlLines(dir, dir / "a.xlsx");
    EXPECT_TRUE(lines.count("epoch 1904"));
    EXPECT_TRUE(lines.count("sheets Data:visible|Hidden:hidden|Secret:veryHidden"));
    EXPECT_TRUE(formats::read(dir / "a.xlsx")->date1904());
}

// LibreOffice converts the file to CSV, which shows each cell as its number format displays it.
TEST(XlsxWriter, LibreOfficeOpensItAndShowsTheCells) {
    // Skipped rather than failed where LibreOffice is not installed.
    if (!xlsx_test::haveSoffice())
        GTEST_SKIP() << "soffice is not installed";
    ScratchDir dir;
    const auto file = dir / "out.xlsx";
    formats::write(*sampleBook(), file);
    const std::string log = (dir / "soffice.log").string();
    // The profile lives in the scratch folder, so the run leaves the user's LibreOffice settings
    // alone. The cd is needed because the CSV is written to the current folder, named after the
    // input.
    const int rc =
        xlsx_test::run("cd '" + dir.path().string() + "' && soffice -env:UserInstallation=file://" +
                       dir.path().string() +
                       "/profile --headless --convert-to 'csv:Text - txt - csv (StarCalc)"
                       ":44,34,76' out.xlsx > '" +
                       log + "' 2>&1");
    ASSERT_EQ(rc, 0) << xlsx_test::slurp(log);
    // An empty CSV with a zero exit status still means LibreOffice did not convert the file, so
    // the log is shown.
    const std::string csv = xlsx_test::slurp(dir / "out.csv");
    ASSERT_FALSE(csv.empty()) << xlsx_test::slurp(log);
    std::istringstream in(csv);
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);)
        rows.push_back(line);
    // At least five lines are needed because rows[4] is read below.
    ASSERT_GE(rows.size(), 5u) << csv;
    // "1,234.50" is quoted because the formatted number holds a comma; the row has five fields
    // because the used range runs from A to E.
    EXPECT_EQ(rows[0], "한글 제목,\"1,234.50\",2024-01-15 12:00,TRUE,#DIV/0!");
    EXPECT_EQ(rows[1], "2,4,xy,,");
    // Only the top-left cell of a merge holds text; the other merged cells come out empty.
    EXPECT_EQ(rows[4], "merged,,,,");
}

// Formulas pasted lower keep their cached results, which no longer hold
// (=ROW(), a sum over the column): a workbook with formulas asks to be
// recalculated on opening (calcPr after sheets, as the schema orders
// them); one without keeps its workbook part as it was. (LibreOffice keeps
// the cached results of an xlsx file unless set to recalculate on load.)
TEST(XlsxWriter, AWorkbookWithFormulasIsRecalculatedOnOpening) {
    ScratchDir dir;
    Workbook book;
    Worksheet& ws = book.addWorksheet("S");
    ws.setNumber(0, 0, 1);
    ws.setNumber(1, 0, 2);
    // A stored 1 is wrong for =ROW() in row 3, and 99 is wrong for SUM(A1:A2), which is 3; only a
    // recalculation on opening can show the right results.
    ws.setNumber(2, 0, 1);  // the cached result of =ROW() one block higher
    ws.setFormula(2, 0, "ROW()");
    ws.setNumber(3, 0, 99);
    ws.setFormula(3, 0, "SUM(A1:A2)");
    formats::write(book, dir / "formulas.xlsx");
    Workbook plain;
    plain.addWorksheet("S").setNumber(0, 0, 1);
    formats::write(plain, dir / "plain.xlsx");

    const auto probe = dir / "probe.txt";
    // Each file must load in openpyxl, and then everything in xl/workbook.xml from the closing
    // sheets tag to the end is printed, one line per file in argument order.
    ASSERT_EQ(xlsx_test::run("/usr/bin/python3 -c \"import sys, zipfile, openpyxl\n"
                             "for f in sys.argv[1:]:\n"
                             "    openpyxl.load_workbook(f)\n"
                             "    w = zipfile.ZipFile(f).read('xl/workbook.xml').decode()\n"
                             "    print(w[w.index('</sheets>'):])\" '" +
                             (dir / "formulas.xlsx").string() + "' '" +
                             (dir / "plain.xlsx").string() + "' > '" + probe.string() + "' 2>&1"),
              0)
        << xlsx_test::slurp(probe);
    // The file with formulas gets calcPr right after the sheets; the plain one ends straight after
    // them.
    EXPECT_EQ(xlsx_test::slurp(probe),
              "</sheets><calcPr fullCalcOnLoad=\"1\"/></workbook>\n</sheets></workbook>\n");
}

// Workbooks of one feature each; the lines LibreOffice's CSV conversion of
// our file shows (its first sheet, cells as displayed), and its sheets with
// their states and the shown one as openpyxl reads them.
struct ShownCase {
    const char* name;
    // Fills an empty workbook with this case's feature.
    std::function<void(Workbook&)> build;
    // The lines expected in LibreOffice's CSV of the first sheet.
    std::vector<std::string> rows;
    // The line openpyxl prints for the file: title:state pairs joined by "|", then "active" and
    // the active sheet's title.
    const char* sheets;
};

std::vector<ShownCase> shownCases() {
    // Builds a Style through `set` and interns it in the book's table, giving the id that the set*
    // calls take.
    auto style = [](Workbook& b, auto&& set) {
        Style s;
        set(s);
        return b.styles().intern(s);
    };
    return {
        {"styles",
         [&](Workbook& b) {
             Worksheet& ws = b.addWorksheet("S");
             ws.setNumber(0, 0, 1234.5, style(b, [](Style& s) {
                              s.numberFormat = "#,##0.00";
                              s.font = Font{"Arial", 14, true, true, true, 1, 0xFFFF0000};
                          }));
             // 0.125 with format 0.0% shows as 12.5%.
             ws.setNumber(0, 1, 0.125, style(b, [](Style& s) { s.numberFormat = "0.0%"; }));
             // Serial 45366 in the 1900 system is 2024-03-15; the fill has both a foreground and a
             // background colour.
             ws.setNumber(0, 2, 45366, style(b, [](Style& s) {
                              s.numberFormat = "yyyy-mm-dd";
                              s.fill = Fill{"darkGrid", 0xFF00FF00, 0xFF0000FF};
                              s.borders.top = BorderLine{"mediumDashDot", 0xFF123456};
                          }));
             ws.setNumber(0, 3, 1.5, style(b, [](Style& s) {
                              // Quoted text in a number format is shown as it stands: 1.5 becomes
                              // "1.5 kg".
                              s.numberFormat = "0.0\" kg\"";
                              s.alignment = Alignment{"right", "center", true};
                          }));
             ws.setText(0, 4, "double", style(b, [](Style& s) { s.font.underline = 2; }));
             // 0.5 of a day with format h:mm shows 12:00.
             ws.setNumber(0, 5, 0.5, style(b, [](Style& s) { s.numberFormat = "h:mm"; }));
         },
         {"\"1,234.50\",12.5%,2024-03-15,1.5 kg,double,12:00"},
         "S:visible active S"},
        {"merges and widths",
         [](Workbook& b) {
             Worksheet& ws = b.addWorksheet("M");
             ws.setText(0, 0, "merged");
             ws.addMerge(*parseRange("A1:C2"));
             ws.setNumber(0, 3, 9);
             ws.setColumnWidth(0, 30);
             // Column D is made very narrow, yet the CSV still holds its value 9, since the export
             // shows values and not the layout.
             ws.setColumnWidth(3, 0.5);
             ws.setDefaultColumnWidth(12);
         },
         {"merged,,,9"},
         "M:visible active M"},
        {"hidden first",
         [](Workbook& b) {
             // The first sheet is hidden: the CSV still comes from it, but openpyxl must report
             // the visible Shown sheet as active.
             b.addWorksheet("Gone").setVisibility(Visibility::Hidden);
             static_cast<Worksheet&>(b.sheet(0)).setText(0, 0, "gone");
             b.addWorksheet("Shown").setText(0, 0, "shown");
         },
         {"gone"},
         "Gone:hidden|Shown:visible active Shown"},
        {"all hidden",
         [](Workbook& b) {
             // With every sheet hidden, the expected line shows the first sheet written as visible
             // and active while B keeps its hidden state.
             Worksheet& a = b.addWorksheet("A");
             a.setVisibility(Visibility::VeryHidden);
             a.setText(0, 0, "first");
             b.addWorksheet("B").setVisibility(Visibility::Hidden);
         },
         {"first"},
         "A:visible|B:hidden active A"},
        {"1904",
         [&](Workbook& b) {
             // 43904 in the 1904 system is the same day as 45366 in the 1900 system, 2024-03-15;
             // the two serials differ by 1462 days.
             b.setDate1904(true);
             b.addWorksheet("D").setNumber(
                 0, 0, 43904, style(b, [](Style& s) { s.numberFormat = "yyyy-mm-dd"; }));
         },
         {"2024-03-15"},
         "D:visible active D"},
        {"kinds",
         [](Workbook& b) {
             Worksheet& ws = b.addWorksheet("K");
             ws.setBool(0, 0, true);
             ws.setError(0, 1, ErrorCode::NA);
             ws.setBool(0, 2, true);
             // The stored result set before each formula must be shown with its own type: a
             // boolean, an error or a text.
             ws.setFormula(0, 2, "1=1");
             ws.setError(0, 3, ErrorCode::Div0);
             ws.setFormula(0, 3, "1/0");
             ws.setText(0, 4, "ab");
             ws.setFormula(0, 4, "\"a\"&\"b\"");
             ws.setNumber(0, 5, 1);
             ws.setFormula(0, 5, "ROW(A1:A2)");
             // ROW(A1:A2) as an array formula over F1:F2 gives 1 and 2, so the second CSV line
             // holds only F2.
             ws.setArrayRange(*parseRange("F1:F2"));
             ws.setNumber(1, 5, 2);
         },
         {"TRUE,#N/A,TRUE,#DIV/0!,ab,1", ",,,,,2"},
         "K:visible active K"},
    };
}

// Every case is converted in one LibreOffice run, which gives caseN.csv for each caseN.xlsx.
TEST(XlsxWriter, LibreOfficeAndOpenpyxlOpenEachKindOfSheet) {
    if (!xlsx_test::haveSoffice())
        GTEST_SKIP() << "soffice is not installed";
    ScratchDir dir;
    const auto cases = shownCases();
    std::string files;
    for (size_t i = 0; i < cases.size(); ++i) {
        Workbook book;
        cases[i].build(book);
        const std::string name = "case" + std::to_string(i) + ".xlsx";
        formats::write(book, dir / name);
        files += " " + name;
    }
    const std::string log = (dir / "soffice.log").string();
    const int rc = xlsx_test::run(
        "cd '" + dir.path().string() + "' && soffice -env:UserInstallation=file://" +
        dir.path().string() +
        "/profile --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76'" + files +
        " > '" + log + "' 2>&1");
    ASSERT_EQ(rc, 0) << xlsx_test::slurp(log);
    const auto sheets = dir / "sheets.txt";
    // One openpyxl line is printed per file in the order given, so line i of sheets.txt belongs to
    // case i.
    const int py = xlsx_test::run(
        "cd '" + dir.path().string() +
        "' && /usr/bin/python3 -c 'import sys, openpyxl\nfor f in sys.argv[1:]:\n"
        "    b = openpyxl.load_workbook(f)\n"
        "    print(\"|\".join(\"%s:%s\" % (s.title, s.sheet_state) for s in b.worksheets), "
        "\"active\", b.active.title)'" +
        files + " > '" + sheets.string() + "' 2>&1");
    ASSERT_EQ(py, 0) << xlsx_test::slurp(sheets);
    std::istringstream states(xlsx_test::slurp(sheets));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::istringstream in(xlsx_test::slurp(dir / ("case" + std::to_string(i) + ".csv")));
        std::vector<std::string> rows;
        for (std::string line; std::getline(in, line);)
            rows.push_back(line);
        EXPECT_EQ(rows, cases[i].rows);
        std::string line;
        std::getline(states, line);
        EXPECT_EQ(line, cases[i].sheets);
    }
}

// Each fixture is read, written and read again; the second reading must match the first, the date
// system included.
TEST(XlsxWriter, RoundTripKeepsCellsStylesWidthsAndMerges) {
    for (const char* name :
         {"openpyxl_mixed.xlsx", "handmade_features.xlsx", "libreoffice_resaved.xlsx",
          "libreoffice_from_csv.xlsx", "openpyxl_1904.xlsx"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        auto first = formats::read(xlsx_test::fixture(name));
        formats::write(*first, dir / "again.xlsx");
        auto second = formats::read(dir / "again.xlsx");
        EXPECT_EQ(second->date1904(), first->date1904());
        xlsx_test::expectSameSheets(*first, *second);
    }
}

TEST(XlsxWriter, SheetsOfManyPiecesComeBackWholeAndTheSameOnAnyThreads) {
    // Each part is cut into pieces that worker threads make and deflate, and
    // the pieces are joined: here the cuts meet an empty sheet, one row, the
    // widest rows, rows far apart, formulas and their texts, more shared
    // strings than one piece holds, and texts long enough to cut the shared
    // strings and the sheet by their bytes.
    ScratchDir dir;
    Workbook book;
    book.addWorksheet("Empty");
    book.addWorksheet("One").setText(0, 0, "alone");
    Worksheet& wide = book.addWorksheet("Wide");
    // Columns 0 to 16383 are the full width of an xlsx sheet, up to column XFD.
    for (int r : {0, 1, 5})
        for (int c = 0; c < 16384; ++c)
            wide.setNumber(r, c, r * 100000.0 + c);
    wide.setText(2, 0, "between");
    Worksheet& sparse = book.addWorksheet("Sparse");
    // Row 1048575 at column 16383 is the last cell of a sheet, XFD1048576.
    for (int r : {0, 500000, 1048575})
        sparse.setText(r, 16383, "far " + std::to_string(r));
    for (int r = 1000; r < 5000; ++r)
        for (int c = 0; c < 10; ++c)
            sparse.setNumber(r, c, r + c / 10.0);
    Worksheet& big = book.addWorksheet("Big");
    for (int r = 0; r < 60000; ++r) {
        big.setNumber(r, 0, r * 0.5);
        // r % 40009 repeats texts, so the shared strings hold 40009 entries, each of them used
        // more than once.
        big.setText(r, 1, "row " + std::to_string(r % 40009));
        big.setBool(r, 2, r % 3 == 0);
        if (r % 7 == 0) {
            // Characters that XML cannot hold as they stand, including the control character, must
            // come back unchanged.
            big.setText(r, 3, "<&>\x01 " + std::to_string(r));
            // Rows count from 0 and A1 references from 1, so row 7 gets ="<&>"&A8.
            big.setFormula(r, 3, "\"<&>\"&A" + std::to_string(r + 1));
        }
    }
    Worksheet& longTexts = book.addWorksheet("Long");
    for (int r = 0; r < 100; ++r) {
        // Each text runs to 30000 or more characters, below the cell limit of 32767 that
        // BadContentLeavesNoFileBehind checks.
        longTexts.setText(r, 0, std::to_string(r) + std::string(30000 + r, "x<&"[r % 3]));
        // Written in the cell, so they cut the sheet by their bytes.
        longTexts.setText(r, 1, std::string(20000 + r, "y>'"[r % 3]));
        // The formula is set after the text, so the long text becomes the formula cell's stored
        // result.
        longTexts.setFormula(r, 1, "REPT(\"y\"," + std::to_string(20000 + r) + ")");
    }

    // Puts the worker setting back to 0 when the test leaves by any path, a failed assertion
    // included, so later tests are unaffected.
    struct Workers {
        ~Workers() { formats::setDeflateWorkers(0); }
    } reset;
    std::string bytes;
    // The file written with one worker gives the reference bytes; each later worker count must
    // give the same bytes.
    for (size_t workers : {1, 4, 0}) {
        SCOPED_TRACE(workers);
        formats::setDeflateWorkers(workers);
        const auto file = dir / ("w" + std::to_string(workers) + ".xlsx");
        formats::write(book, file);
        if (bytes.empty())
            bytes = xlsx_test::slurp(file);
        else
            EXPECT_TRUE(xlsx_test::slurp(file) == bytes) << "the bytes depend on the threads";
    }
    const auto file = dir / "w1.xlsx";
    // testzip returns the name of the first entry whose CRC does not match, or None, so the exit
    // status is 1 for a bad entry and 0 otherwise.
    const int rc = xlsx_test::run(
        "/usr/bin/python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() "
        "is not None)' '" +
        file.string() + "'");
    EXPECT_EQ(rc, 0) << "a CRC does not match";
    // Reading the file back and comparing it with the book in memory shows that the joined pieces
    // lose no cell.
    auto back = formats::read(file);
    xlsx_test::expectSameSheets(book, *back);
}

TEST(XlsxWriter, AWorkbookKeepsOneVisibleSheet) {
    // Spreadsheet programs refuse a workbook whose sheets are all hidden.
    ScratchDir dir;
    Workbook book;
    book.addWorksheet("A").setVisibility(Visibility::Hidden);
    book.addWorksheet("B").setVisibility(Visibility::VeryHidden);
    formats::write(book, dir / "hidden.xlsx");
    auto back = formats::read(dir / "hidden.xlsx");
    // The first sheet is made visible on writing, while the second keeps its very hidden state.
    EXPECT_EQ(back->sheet(0).visibility(), Visibility::Visible);
    EXPECT_EQ(back->sheet(1).visibility(), Visibility::VeryHidden);
}

TEST(XlsxWriter, TooManyRowsIsRefusedBeforeWriting) {
    ScratchDir dir;
    const auto file = dir / "big.xlsx";
    // The file already there must still hold these bytes after the refused write.
    std::ofstream(file) << "keep me";
    Workbook book;
    // Row index 1,099,999 is row 1,100,000, past the limit of 1,048,576 rows.
    book.addWorksheet("Merged").setNumber(1'099'999, 0, 1);
    try {
        formats::write(book, file);
        FAIL() << "no error";
    } catch (const LimitError& e) {
        EXPECT_STREQ(e.what(),
                     "the sheet \"Merged\" has 1,100,000 rows; an xlsx sheet holds at most "
                     "1,048,576 rows. Save as CSV instead.");
        EXPECT_EQ(e.limit(), (sheet::Limit{sheet::Limit::Unit::Rows, 1048576}));
    }
    EXPECT_EQ(xlsx_test::slurp(file), "keep me");
    // The last row that fits is written.
    Workbook fits;
    // The last row and the last column that fit give the cell XFD1048576.
    fits.addWorksheet("Full").setNumber(kMaxRowsXlsx - 1, kMaxColsXlsx - 1, 7);
    formats::write(fits, dir / "fits.xlsx");
    auto back = formats::read(dir / "fits.xlsx");
    EXPECT_EQ(toA1(worksheet(*back, 0).usedRange()), "XFD1048576");
}

TEST(XlsxWriter, AWriteThatFailsMidwayIsAnErrorAndLeavesNoFile) {
    // The package's bytes reach the file in large writes gathered from
    // libzip's small ones: a write refused late (here past a file size
    // limit, as on a full disk) must still fail the save.
    ScratchDir dir;
    Workbook book;
    Worksheet& ws = book.addWorksheet("S");
    for (int r = 0; r < 40000; ++r)
        for (int c = 0; c < 4; ++c)
            ws.setNumber(r, c, r * 7919.0 + c * 0.37);
    const auto file = dir / "limited.xlsx";
    // The file size limit is set in a child process, so only that process is limited; the test
    // itself and later writes are not.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 256 KiB is 262144 bytes, both the soft and the hard limit.
        const rlimit limit{256 << 10, 256 << 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            formats::write(book, file);
        } catch (const FileError& e) {
            // The exit codes tell the parent which case happened, as the message at the check
            // below spells out.
            _exit(std::string(e.what()).find("File too large") != std::string::npos ? 0 : 2);
        } catch (...) {
            _exit(3);
        }
        _exit(1);  // reported as saved
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: saved; 2: another message; 3: another error";
    // A failed save must leave neither the target nor any file used during the write.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // Without the limit the same book writes more than 256 KiB, which shows that the child really
    // ran into the limit.
    formats::write(book, file);  // over 256 KiB
    EXPECT_GT(std::filesystem::file_size(file), 256u << 10);
}

TEST(XlsxWriter, BadContentLeavesNoFileBehind) {
    ScratchDir dir;
    Workbook longText;
    // 40000 characters is above the cell limit of 32767; row 2, column 1 is B3, which the message
    // must name.
    longText.addWorksheet("S").setText(2, 1, std::string(40000, 'x'));
    EXPECT_THROW(
        {
            try {
                formats::write(longText, dir / "a.xlsx");
            } catch (const LimitError& e) {
                EXPECT_NE(std::string(e.what()).find("cell B3 of sheet \"S\""), std::string::npos)
                    << e.what();
                EXPECT_EQ(e.limit(), (sheet::Limit{sheet::Limit::Unit::Characters, 32767}));
                // Rethrown so that EXPECT_THROW sees the LimitError after the message has been
                // checked.
                throw;
            }
        },
        LimitError);

    Workbook badName;
    // Square brackets are not allowed in an xlsx sheet name.
    badName.addWorksheet("a[b]");
    EXPECT_THROW(formats::write(badName, dir / "b.xlsx"), FileError);
    Workbook twins;  // sheet names differ only in case
    twins.addWorksheet("Data");
    // Sheet names are compared without regard to case, so these two count as the same name.
    twins.addWorksheet("dATA");
    try {
        formats::write(twins, dir / "c.xlsx");
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Unsupported) << e.what();
    }
    // None of the three refused writes may leave a file behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace tessaro::sheet
