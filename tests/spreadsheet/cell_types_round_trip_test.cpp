// One sheet holding every kind of cell the engine keeps, saved in each
// format from both date systems and read back: by our reader, by openpyxl
// (formulas and cached values), by xlrd, and as CSV text.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"
#include "xlsx_test_util.h"

namespace tessaro::sheet {
namespace {

using xlsx_test::ScratchDir;
using xlsx_test::slurp;

// Every control character, the two non-characters, and an escape look-alike.
std::string hostileText() {
    // Starts with a so that the first of the 32 control characters, including NUL, does not open
    // the string.
    std::string s = "a";
    for (char c = 0; c < 0x20; ++c)
        s += c;
    // After the two named non-characters comes literal _x0041_ text, which looks like an escape
    // but must stay as written, followed by XML-special characters and quotes.
    s += "\xEF\xBF\xBE\xEF\xBF\xBF_x0041_ & <b> \"q\" z";
    return s;
}

// Column A names the case, column B holds it. The date shows 2024-03-15 in
// either date system.
std::unique_ptr<Workbook> everyKind(bool date1904) {
    auto book = std::make_unique<Workbook>();
    book->setDate1904(date1904);
    Worksheet& ws = book->addWorksheet("Kinds");
    Style date;
    date.numberFormat = "yyyy-mm-dd";
    const uint32_t dateStyle = book->styles().intern(date);
    int r = 0;
    auto label = [&](const char* name) { ws.setText(r, 0, name); };
    // The comma operator runs label at row r first; the setter then writes column B of the same
    // row and advances r.
    label("number"), ws.setNumber(r++, 1, 1234.5);
    label("negative"), ws.setNumber(r++, 1, -0.125);
    label("controls"), ws.setText(r++, 1, hostileText());
    label("nul"), ws.setText(r++, 1, std::string(1, '\0'));
    label("spaced"), ws.setText(r++, 1, "  two  ");
    label("true"), ws.setBool(r++, 1, true);
    label("false"), ws.setBool(r++, 1, false);
    // Seven error codes give seven rows, all labelled error, at rows 8 to 14.
    for (ErrorCode e : {ErrorCode::Null, ErrorCode::Div0, ErrorCode::Value, ErrorCode::Ref,
                        ErrorCode::Name, ErrorCode::Num, ErrorCode::NA})
        label("error"), ws.setError(r++, 1, e);
    // The two serials differ by 1462 days, the offset between the date systems, so the yyyy-mm-dd
    // style shows the same day in both.
    label("date"), ws.setNumber(r++, 1, date1904 ? 43904 : 45366, dateStyle);
    // Each formula row stores its cached result first. Here B1 holds 1234.5, so B1*2 gives 2469.
    label("=number"), ws.setNumber(r, 1, 2469), ws.setFormula(r++, 1, "B1*2");
    label("=text"), ws.setText(r, 1, "x\ay"), ws.setFormula(r++, 1, "\"x\"&CHAR(7)&\"y\"");
    // B6 is the true row, so the cached value is TRUE.
    label("=bool"), ws.setBool(r, 1, true), ws.setFormula(r++, 1, "B6");
    label("=error"), ws.setError(r, 1, ErrorCode::Div0), ws.setFormula(r++, 1, "1/0");
    // The array covers rows 20 and 21 of column B. The top cell caches 1234.5*2, and the next row
    // holds -0.125*2 = -0.25 as the rest of the array.
    label("=array"), ws.setNumber(r, 1, 2469), ws.setFormula(r, 1, "B1:B2*2");
    ws.setArrayRange({{r, 1}, {r + 1, 1}});
    ++r;
    label("array rest"), ws.setNumber(r++, 1, -0.25);
    return book;
}

// Each line the script prints, as a set.
std::set<std::string> linesOf(const std::string& text) {
    // A set drops order, so the checks below test only that each expected line is present, not in
    // which row it appears.
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    return lines;
}

// Runs a Python script on `file`; what it printed.
std::string runPython(const ScratchDir& dir, const char* script,
                      const std::filesystem::path& file) {
    { std::ofstream(dir / "script.py") << script; }
    const auto out = dir / "script.txt";
    // Standard error goes into the same file, so a failing script shows its traceback in the
    // message from the next line.
    const int rc = xlsx_test::run("/usr/bin/python3 '" + (dir / "script.py").string() + "' '" +
                                  file.string() + "' > '" + out.string() + "' 2>&1");
    EXPECT_EQ(rc, 0) << slurp(out);
    return slurp(out);
}

void expectLines(const std::set<std::string>& got, const std::vector<std::string>& want,
                 const std::string& all) {
    // Only presence is checked; extra lines in the output do not fail the test.
    for (const std::string& line : want)
        EXPECT_TRUE(got.count(line)) << "missing: " << line << "\n" << all;
}

// Per row: label, the formula (or value) as openpyxl reads it, and the
// cached value it reads with data_only.
constexpr const char* kOpenpyxl = R"PY(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
cached = openpyxl.load_workbook(sys.argv[1], data_only=True)
print("epoch", wb.epoch.year)
ws, cs = wb.active, cached.active
for r in range(1, ws.max_row + 1):
    f, v = ws.cell(r, 2), cs.cell(r, 2)
    print(ws.cell(r, 1).value, repr(f.value), f.data_type, repr(v.value), v.data_type)
for k, a in sorted(ws.formula_attributes.items()):
    print("array", k, a.get("t"), a.get("ref"))
)PY";

TEST(CellKinds, XlsxKeepsEveryKindFromBothDateSystems) {
    // openpyxl leaves OOXML's _xHHHH_ escapes as they are written (only the
    // escaped underscore is undone), so it shows them.
    std::string controls = "'a";
    // Builds the repr openpyxl prints. Tab, newline and carriage return show as Python escapes;
    // every other control character stays in its _xHHHH_ form.
    for (int c = 0; c < 0x20; ++c) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "_x%04X_", c);
        controls += c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : buf;
    }
    controls += "_xFFFE__xFFFF__x0041_ & <b> \"q\" z'";
    // Each line gives the label, the repr of the value read with formulas, its data type, and the
    // repr and type of the cached value.
    const std::vector<std::string> expected = {
        "number 1234.5 n 1234.5 n",
        "negative -0.125 n -0.125 n",
        "controls " + controls + " s " + controls + " s",
        "nul '_x0000_' s '_x0000_' s",
        "spaced '  two  ' s '  two  ' s",
        "true True b True b",
        "false False b False b",
        "error '#NULL!' e '#NULL!' e",
        "error '#DIV/0!' e '#DIV/0!' e",
        "error '#NAME?' e '#NAME?' e",
        "error '#N/A' e '#N/A' e",
        "date datetime.datetime(2024, 3, 15, 0, 0) d datetime.datetime(2024, 3, 15, 0, 0) d",
        "=number '=B1*2' f 2469 n",
        "=text '=\"x\"&CHAR(7)&\"y\"' f 'x_x0007_y' s",
        "=bool '=B6' f True b",
        "=error '=1/0' f '#DIV/0!' e",
        "=array '=B1:B2*2' f 2469 n",
        "array rest -0.25 n -0.25 n",
        "array B20 array B20:B21",
    };
    // Each date system writes into its own scratch directory, so the runs share no files.
    for (bool date1904 : {false, true}) {
        SCOPED_TRACE(date1904 ? "1904" : "1900");
        ScratchDir dir;
        const auto file = dir / "kinds.xlsx";
        const auto book = everyKind(date1904);
        formats::write(*book, file);

        // Our own reader must give back the same date system and the same sheets before the
        // external readers are tried.
        const auto back = formats::read(file);
        EXPECT_EQ(back->date1904(), date1904);
        xlsx_test::expectSameSheets(*book, *back);

        const std::string out = runPython(dir, kOpenpyxl, file);
        const auto lines = linesOf(out);
        // openpyxl reports the 1900 system with an epoch year of 1899.
        EXPECT_TRUE(lines.count(date1904 ? "epoch 1904" : "epoch 1899")) << out;
        expectLines(lines, expected, out);
    }
}

// Per row: label, xlrd's cell type and value.
constexpr const char* kXlrd = R"PY(
import sys, xlrd
b = xlrd.open_workbook(sys.argv[1])
s = b.sheet_by_index(0)
print("datemode", b.datemode)
for r in range(s.nrows):
    print(s.cell(r, 0).value, s.cell(r, 1).ctype, repr(s.cell(r, 1).value))
)PY";

TEST(CellKinds, XlsKeepsTypesAndCachedValues) {
    // xlrd's types: 1 text, 2 number, 3 date, 4 boolean, 5 error (its BIFF code).
    const std::vector<std::string> expected = {
        "number 2 1234.5",
        "controls 1 'a\\x00\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\t\\n\\x0b\\x0c\\r\\x0e"
        "\\x0f\\x10\\x11\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1a\\x1b\\x1c\\x1d\\x1e\\x1f"
        "\\ufffe\\uffff_x0041_ & <b> \"q\" z'",
        "nul 1 '\\x00'",
        "true 4 1",
        "false 4 0",
        "error 5 0",
        "error 5 42",
        "=number 2 2469.0",
        "=text 1 'x\\x07y'",
        "=bool 4 1",
        "=error 5 7",
        "=array 2 2469.0",
        "array rest 2 -0.25",
    };
    for (bool date1904 : {false, true}) {
        SCOPED_TRACE(date1904 ? "1904" : "1900");
        ScratchDir dir;
        const auto file = dir / "kinds.xls";
        formats::write(*everyKind(date1904), file);
        const std::string out = runPython(dir, kXlrd, file);
        // Only the date row and datemode depend on the system: 1904 gives datemode 1 and the raw
        // serial 43904.0.
        auto want = expected;
        want.push_back(date1904 ? "datemode 1" : "datemode 0");
        want.push_back(date1904 ? "date 3 43904.0" : "date 3 45366.0");
        expectLines(linesOf(out), want, out);
    }
}

TEST(CellKinds, CsvKeepsTheDisplayedText) {
    std::string controls;
    for (char c = 0; c < 0x20; ++c)
        controls += c;
    // Lines end in CRLF. The controls field is quoted and its inner quotes are doubled, and NUL
    // and the bell character pass through unquoted. The date shows as 2024-03-15, so one string
    // serves both systems.
    const std::string expected =
        "\xEF\xBB\xBFnumber,1234.5\r\nnegative,-0.125\r\ncontrols,\"a" + controls +
        "\xEF\xBF\xBE\xEF\xBF\xBF_x0041_ & <b> \"\"q\"\" z\"\r\nnul," + std::string(1, '\0') +
        "\r\nspaced,  two  \r\ntrue,TRUE\r\nfalse,FALSE\r\nerror,#NULL!\r\nerror,#DIV/0!\r\n"
        "error,#VALUE!\r\nerror,#REF!\r\nerror,#NAME?\r\nerror,#NUM!\r\nerror,#N/A\r\n"
        "date,2024-03-15\r\n=number,2469\r\n=text,x\ay\r\n=bool,TRUE\r\n=error,#DIV/0!\r\n"
        "=array,2469\r\narray rest,-0.25\r\n";
    for (bool date1904 : {false, true}) {
        ScratchDir dir;
        formats::write(*everyKind(date1904), dir / "kinds.csv");
        EXPECT_EQ(slurp(dir / "kinds.csv"), expected) << (date1904 ? "1904" : "1900");
        // Control characters and NUL in cells don't make it look binary.
        EXPECT_EQ(formats::read(dir / "kinds.csv")->sheetCount(), 1);
    }
}

TEST(CellKinds, ArrayFormulaComesBackFromLibreOfficesXls) {
    if (!xlsx_test::haveSoffice())
        GTEST_SKIP() << "soffice is not installed";
    ScratchDir dir;
    Workbook book;
    Worksheet& ws = book.addWorksheet("A");
    ws.setNumber(0, 0, 1);
    ws.setNumber(1, 0, 2);
    ws.setNumber(0, 1, 2);
    ws.setFormula(0, 1, "A1:A2*2");
    ws.setArrayRange(*parseRange("B1:B2"));
    // B2 holds only the cached 2*2 = 4 from the array, with no formula of its own.
    ws.setNumber(1, 1, 4);
    formats::write(book, dir / "array.xlsx");
    const std::string log = (dir / "soffice.log").string();
    ASSERT_EQ(
        xlsx_test::run("cd '" + dir.path().string() + "' && soffice -env:UserInstallation=file://" +
                       dir.path().string() + "/profile --headless --convert-to xls array.xlsx > '" +
                       log + "' 2>&1"),
        0)
        << slurp(log);
    // LibreOffice keeps it as an array formula (an ARRAY record), and we read it so.
    const auto back = formats::read(dir / "array.xls");
    const Worksheet& sheet = xlsx_test::worksheet(*back, 0);
    EXPECT_EQ(sheet.formula(0, 1), "A1:A2*2");
    EXPECT_EQ(sheet.arrayRanges(), std::vector<RangeRect>{*parseRange("B1:B2")});
    // The formula belongs to the top cell of the array alone; B2 keeps just its cached number.
    EXPECT_EQ(sheet.formula(1, 1), "");
    EXPECT_EQ(sheet.find(1, 1)->v.number, 4);
}

}  // namespace
}  // namespace tessaro::sheet
