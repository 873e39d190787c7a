// Content detection, and the readers of the text-based kinds a spreadsheet
// application opens under a spreadsheet's name: HTML tables, XML Spreadsheet
// 2003 and tab-separated text.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "spreadsheet/cellref.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/workbook.h"

namespace tessaro::sheet {
namespace {

namespace fs = std::filesystem;
using engine_test::describe;
using engine_test::Scratch;
using engine_test::spit;
using formats::FileKind;

fs::path fixture(const std::string& rel) {
    return test::fixturePath(rel);
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// ---- detection ---------------------------------------------------------------

struct DetectCase {
    const char* name;
    const char* file;   // a name in the scratch folder, or "@fixture/path"
    std::string bytes;  // written to `file` unless it is a fixture
    std::optional<FileKind> kind;
    ErrorKind error = ErrorKind::Internal;  // when no kind
};

class Detect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(Detect, KindFromTheBytes) {
    const DetectCase& c = GetParam();
    Scratch dir;
    fs::path path;
    if (std::string(c.file).starts_with("@")) {
        path = fixture(std::string(c.file).substr(1));
    } else {
        path = dir / c.file;
        spit(path, c.bytes);
    }
    // The same bytes in memory, under the same name, are told apart alike.
    const std::string bytes = engine_test::slurp(path);
    if (c.kind) {
        EXPECT_EQ(formats::detect(path), *c.kind);
        EXPECT_EQ(formats::detectBytes(bytes, path), *c.kind);
        return;
    }
    for (const bool inMemory : {false, true}) {
        try {
            inMemory ? formats::detectBytes(bytes, path) : formats::detect(path);
            FAIL() << "detected as a spreadsheet";
        } catch (const FileError& e) {
            EXPECT_EQ(e.kind(), c.error) << e.what();
            EXPECT_EQ(e.file(), path);
        }
    }
}

const std::string kBiff2Bof("\x09\x00\x04\x00\x02\x00\x10\x00", 8);
const std::string kBiff4Bof("\x09\x04\x06\x00\x00\x04\x10\x00\x00\x00", 10);
const std::string kBiff5Bof("\x09\x08\x08\x00\x00\x05\x05\x00\x00\x00\x00\x00", 12);
const std::string kBiff8Bof("\x09\x08\x10\x00\x00\x06\x05\x00", 8);
const std::string kXml2003 =
    "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n"
    "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"/>";

std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Detect,
    ::testing::Values(
        DetectCase{"Xlsx", "@xlsx/openpyxl_mixed.xlsx", "", FileKind::Xlsx},
        DetectCase{"Xlsb", "@xlsx/hostile/binary_workbook.xlsb", "", FileKind::Xlsb},
        DetectCase{"XlsxWorkbookElsewhere", "@xlsx/workbook_in_other_folder.xlsx", "",
                   FileKind::Xlsx},
        DetectCase{"Compound", "@xls/libreoffice_mixed.xls", "", FileKind::Compound},
        DetectCase{"Biff2", "old.xls", kBiff2Bof + std::string(20, '\0'), FileKind::BiffStream},
        DetectCase{"Biff4", "old.xls", kBiff4Bof + std::string(20, '\0'), FileKind::BiffStream},
        DetectCase{"BareBiff5", "old.xls", kBiff5Bof + std::string(20, '\0'), FileKind::BiffStream},
        DetectCase{"Html", "web.xls",
                   "<!DOCTYPE html>\n<html><body><TABLE><tr><td>1</td></tr></TABLE></body></html>",
                   FileKind::Html},
        DetectCase{"HtmlFragment", "web.xls", "\r\n<table><tr><td>1</td></tr></table>",
                   FileKind::Html},
        DetectCase{"HtmlTableFarDown", "web.xls",
                   "<html><body>" + repeat("<p>text</p>\n", 200000) + "<table></table>",
                   FileKind::Html},
        DetectCase{"Utf16Html", "web.xls", utf16le("<html><table><tr><td>1</td></tr></table>"),
                   FileKind::Html},
        DetectCase{"Xml2003", "book.xml", kXml2003, FileKind::Xml2003},
        DetectCase{"OtherXmlIsText", "data.xls", "<?xml version=\"1.0\"?><root/>", FileKind::Csv},
        DetectCase{"Csv", "a.csv", "a,b\r\n1,2\r\n", FileKind::Csv},
        DetectCase{"TabsInACsvKeepTheComma", "a.CSV", "a\tb\r\n1\t2\r\n", FileKind::Csv},
        DetectCase{"TabsNamedXls", "a.xls", "a\tb\r\n1\t2\r\n", FileKind::Tsv},
        DetectCase{"TabOnlyPastTheFirstLine", "a.xls", "a,b\r\nc\td\r\n", FileKind::Csv},
        DetectCase{"Utf16TabText", "a.txt", utf16le("a\tb\r\n1\t2\r\n"), FileKind::Tsv},
        DetectCase{"Empty", "a.xls", "", FileKind::Empty},
        // As the CSV writer saves cells holding control characters.
        DetectCase{"ControlCharactersAfterABom", "data.csv",
                   "\xEF\xBB\xBF" + repeat(std::string("\x01\x02\x00 x\x04\x05\x06,", 8), 50),
                   FileKind::Csv},
        // Near misses.
        DetectCase{"ZipWithoutWorkbook", "@xlsx/hostile/missing_workbook.xlsx", "", std::nullopt,
                   ErrorKind::NotSpreadsheet},
        DetectCase{"OpenDocument", "@textkinds/opendocument.ods", "", std::nullopt,
                   ErrorKind::Unsupported},
        DetectCase{"WordDocument", "@textkinds/word_document.docx", "", std::nullopt,
                   ErrorKind::NotSpreadsheet},
        DetectCase{"HtmlWithoutTable", "page.xls",
                   "<html><head><title>x</title></head><body><p>table</p></body></html>",
                   std::nullopt, ErrorKind::NotSpreadsheet},
        DetectCase{"Png", "picture.xls", "\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR", std::nullopt,
                   ErrorKind::NotSpreadsheet},
        DetectCase{"Pdf", "doc.xls", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj", std::nullopt,
                   ErrorKind::NotSpreadsheet},
        DetectCase{"NulBytes", "data.csv", std::string("a,b\r\n\x00\x01,c\r\n", 11), std::nullopt,
                   ErrorKind::NotSpreadsheet},
        DetectCase{"ControlCharacters", "data.csv", repeat("\x01\x02\x03 x\x04\x05\x06", 50),
                   std::nullopt, ErrorKind::NotSpreadsheet},
        DetectCase{"Biff8WithoutCompoundFile", "a.xls", kBiff8Bof + std::string(20, '\0'),
                   std::nullopt, ErrorKind::NotSpreadsheet},
        DetectCase{"Utf16WithNul", "a.txt", utf16le(std::string("a\0b", 3)), std::nullopt,
                   ErrorKind::NotSpreadsheet}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Detect, FolderAndMissingFileHaveTheirKinds) {
    Scratch dir;
    fs::create_directory(dir / "folder.xls");
    const struct {
        fs::path path;
        ErrorKind kind;
    } cases[] = {{dir / "folder.xls", ErrorKind::NotSpreadsheet},
                 {dir / "missing.xls", ErrorKind::FileMissing}};
    for (const auto& c : cases) {
        try {
            formats::read(c.path);
            ADD_FAILURE() << c.path << " was read";
        } catch (const FileError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
        }
    }
    spit(dir / "empty.xls", "");
    try {
        formats::read(dir / "empty.xls");
        ADD_FAILURE() << "an empty .xls was read";
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::NotSpreadsheet);
    }
}

// ---- against LibreOffice ---------------------------------------------------------

// "sheet\tA1\tvalue" lines, as make_fixtures.py wrote what LibreOffice read.
std::vector<std::array<std::string, 3>> libreOfficeValues(const fs::path& file) {
    std::ifstream in(file.string() + ".libreoffice.tsv");
    std::vector<std::array<std::string, 3>> out;
    std::string line;
    while (std::getline(in, line)) {
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        std::string value;
        for (size_t i = b + 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[i + 1] == 'n' ? '\n' : line[i + 1];
                ++i;
            } else {
                value += line[i];
            }
        }
        out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), value});
    }
    return out;
}

class SameAsLibreOffice : public ::testing::TestWithParam<const char*> {};

TEST_P(SameAsLibreOffice, EveryVisibleCell) {
    const fs::path file = fixture(std::string("textkinds/") + GetParam());
    const auto expected = libreOfficeValues(file);
    ASSERT_FALSE(expected.empty());
    auto book = formats::read(file);
    std::set<std::string> seen;
    for (const auto& [sheetName, ref, value] : expected) {
        const Worksheet* ws = nullptr;
        for (const Worksheet* w : book->worksheets())
            if (w->name() == sheetName)
                ws = w;
        ASSERT_NE(ws, nullptr) << "no sheet " << sheetName;
        const auto cell = parseA1(ref);
        ASSERT_TRUE(cell);
        const std::string ours = describe(*ws, cell->row, cell->col);
        if (value.starts_with("n:") && ours.starts_with("n:"))
            EXPECT_NEAR(std::stod(ours.substr(2)), std::stod(value.substr(2)),
                        1e-9 * std::max(1.0, std::abs(std::stod(value.substr(2)))))
                << sheetName << "!" << ref;
        else
            EXPECT_EQ(ours, value) << sheetName << "!" << ref;
        seen.insert(ws->name() + "!" + ref);
    }
    // Nothing more than LibreOffice reads, and hidden sheets stay hidden.
    for (const Worksheet* ws : book->worksheets()) {
        if (ws->visibility() != Visibility::Visible)
            continue;
        for (int r = 0; r < ws->rowSlots(); ++r) {
            const Row* row = ws->row(r);
            for (const Cell& c : row ? row->cells : std::vector<Cell>{}) {
                const std::string ref = ws->name() + "!" + toA1(CellRef{r, c.col});
                if (c.type != CellType::Empty) {
                    EXPECT_TRUE(seen.count(ref))
                        << "extra cell " << ref << " " << describe(*ws, r, c.col);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SameAsLibreOffice,
                         ::testing::Values("export_utf8.xls", "export_cp949.xls",
                                           "tab_separated.xls", "libreoffice_2003.xml"),
                         [](const auto& info) {
                             std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

// ---- HTML ----------------------------------------------------------------------

using Rows = std::vector<std::vector<std::string>>;

Rows cellsOf(const Worksheet& ws) {
    Rows rows;
    const RangeRect used = ws.usedRange();
    for (int r = 0; r <= used.last.row; ++r) {
        std::vector<std::string> row;
        for (int c = 0; c <= used.last.col; ++c)
            row.push_back(describe(ws, r, c));
        while (!row.empty() && row.back().empty())
            row.pop_back();
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> mergesOf(const Worksheet& ws) {
    std::vector<std::string> out;
    for (const RangeRect& m : ws.merges())
        out.push_back(toA1(m));
    std::sort(out.begin(), out.end());
    return out;
}

struct HtmlCase {
    const char* name;
    std::string html;
    Rows rows;
    std::vector<std::string> merges;
};

class HtmlLayout : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(HtmlLayout, AsASpreadsheetApplicationImportsIt) {
    Scratch dir;
    spit(dir / "web.xls",
         "<html><head><meta charset=\"utf-8\"></head><body>" + GetParam().html + "</body></html>");
    auto book = formats::read(dir / "web.xls");
    ASSERT_EQ(book->sheetCount(), 1);
    const Worksheet& ws = *book->worksheets().at(0);
    EXPECT_EQ(cellsOf(ws), GetParam().rows);
    EXPECT_EQ(mergesOf(ws), GetParam().merges);
}

// The layouts LibreOffice gives these documents, except where noted.
INSTANTIATE_TEST_SUITE_P(
    Documents, HtmlLayout,
    ::testing::Values(
        HtmlCase{"TablesBackToBack",
                 "<table><tr><td>a1</td></tr></table><table><tr><td>b1</td></tr></table>",
                 {{"t:a1"}, {"t:b1"}},
                 {}},
        HtmlCase{"ParagraphsKeepABlankRowAround",
                 "<h1>T</h1><table><tr><td>a1</td></tr></table><p>mid</p>"
                 "<table><tr><td>b1</td></tr></table>",
                 {{"t:T"}, {}, {"t:a1"}, {}, {"t:mid"}, {}, {"t:b1"}},
                 {}},
        HtmlCase{"TextAroundATable",
                 "plain text<table><tr><td>1</td></tr></table><div>d1</div><div>d2</div>",
                 {{"t:plain text"}, {"n:1"}, {"t:d1d2"}},
                 {}},
        HtmlCase{"SpansAsMergedCells",
                 "<table><tr><td rowspan=2>r</td><td colspan=2>c</td></tr>"
                 "<tr><td>1</td><td>2</td></tr><tr><td>3</td><td>4</td><td>5</td></tr></table>",
                 {{"t:r", "t:c"}, {"", "n:1", "n:2"}, {"n:3", "n:4", "n:5"}},
                 {"A1:A2", "B1:C1"}},
        HtmlCase{"RowspanPastTheTableIsCut",
                 "<table><tr><td rowspan=9>r</td><td>1</td></tr><tr><td>2</td></tr></table>"
                 "<table><tr><td>next</td></tr></table>",
                 {{"t:r", "n:1"}, {"", "n:2"}, {"t:next"}},
                 {"A1:A2"}},
        HtmlCase{
            "NestedTableInsideItsCell",
            "<table><tr><td>outer<table><tr><td>n1</td><td>n2</td></tr>"
            "<tr><td>n3</td><td>n4</td></tr></table></td><td>after</td></tr>"
            "<tr><td>x</td><td>y</td></tr></table>",
            {{"t:outer", "", "t:after"}, {"t:n1", "t:n2"}, {"t:n3", "t:n4"}, {"t:x", "", "t:y"}},
            {"A4:B4", "C1:C3"}},
        // LibreOffice splits a cell at <br> into rows; a line break in the
        // cell keeps the row whole.
        HtmlCase{"BreaksAndEntities",
                 "<table><tr><td>x &amp; y<br>line&nbsp;2</td><td>&nbsp;</td>"
                 "<td>\n  a \n  b  </td><td>&#xD55C;&lt;&gt;&quot;</td></tr></table>",
                 {{"t:x & y\nline\xC2\xA0"
                   "2",
                   "", "t:a b", "t:한<>\""}},
                 {}},
        // LibreOffice keeps only a class rule; the style attribute and x:str
        // are honoured too, as the program that writes them means.
        HtmlCase{"TextFormatKeepsLeadingZeros",
                 "<style>.t{mso-number-format:\"\\@\";} td.n { mso-number-format:'0\\.00' }</style>"
                 "<table><tr><td class=\"x t\">007</td><td style='mso-number-format:\"\\@\"'>0012"
                 "</td><td x:str>77</td><td class=n>5</td><td>0042</td></tr></table>",
                 {{"t:007", "t:0012", "t:77", "n:5", "t:0042"}},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Html, NumberFormatsBecomeStyles) {
    Scratch dir;
    spit(dir / "web.xls",
         "<style>.t{mso-number-format:\"\\@\";}.n{mso-number-format:\"\\#\\,\\#\\#0\\.00\";}"
         ".d{mso-number-format:\"Short Date\"}</style>"
         "<table><tr><td class=t>007</td><td class=n>1234.5</td><td class=d>45000</td>"
         "<td>9</td></tr></table>");
    auto book = formats::read(dir / "web.xls");
    const Worksheet& ws = *book->worksheets().at(0);
    auto format = [&](int col) { return book->styles().get(ws.find(0, col)->style).numberFormat; };
    EXPECT_EQ(format(0), "@");
    EXPECT_EQ(format(1), "#,##0.00");
    EXPECT_EQ(format(2), "m/d/yyyy");
    EXPECT_EQ(format(3), "General");
}

TEST(Html, CharsetFromTheDocumentElseGuessed) {
    Scratch dir;
    const std::string table = "<table><tr><td>\xB0\xA1\xB3\xAA</td></tr></table>";  // 가나 in CP949
    const struct {
        const char* name;
        std::string bytes;
        const char* text;
    } cases[] = {
        {"meta.xls", "<meta charset=\"euc-kr\">" + table, "t:가나"},
        {"http-equiv.xls",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
         "charset=ks_c_5601-1987\"></head><body>" +
             table,
         "t:가나"},
        {"guessed.xls", "<html><body>" + table, "t:가나"},
        {"utf8.xls", "<html><body><table><tr><td>가나</td></tr></table>", "t:가나"},
        {"latin.xls", "<meta charset=windows-1252><table><tr><td>caf\xE9</td></tr></table>",
         "t:caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        spit(dir / c.name, c.bytes);
        auto book = formats::read(dir / c.name);
        EXPECT_EQ(describe(*book->worksheets().at(0), 0, 0), c.text) << c.name;
    }
}

// ---- XML Spreadsheet 2003 ------------------------------------------------------------

TEST(Xml2003, LibreOfficeFileKeepsSheetsStylesAndMerges) {
    auto book = formats::read(fixture("textkinds/libreoffice_2003.xml"));
    ASSERT_EQ(book->sheetCount(), 3);
    EXPECT_EQ(book->sheet(1).name(), "숨김");
    EXPECT_EQ(book->sheet(1).visibility(), Visibility::Hidden);
    EXPECT_EQ(book->sheet(2).visibility(), Visibility::Visible);
    const Worksheet& ws = *book->worksheets().at(0);
    EXPECT_EQ(mergesOf(ws), std::vector<std::string>{"A6:C7"});
    // 1.5 inches: 108 points, 144 pixels, 19.86 characters of 7 pixels.
    EXPECT_NEAR(ws.columnWidth(0), 19.86, 0.01);
    const StyleTable& styles = book->styles();
    EXPECT_TRUE(showsDateOrTime(styles.get(ws.find(1, 4)->style).numberFormat));
    // LibreOffice writes its grouped format under the name "Fixed", and
    // leaves fonts and fills out.
    EXPECT_EQ(styles.get(ws.find(3, 2)->style).numberFormat, "0.00");
}

// ss:Formula in R1C1 notation, turned to A1 relative to its cell as
// LibreOffice shows it (handmade_formulas_2003.xml.libreoffice.formulas.tsv);
// column D (CALL, another workbook, a reference off the sheet, a DDE link)
// keeps its cached value 5 and no formula.
TEST(Xml2003, FormulasInA1AsLibreOfficeShowsThem) {
    const fs::path file = fixture("textkinds/handmade_formulas_2003.xml");
    auto book = formats::read(file);
    const Worksheet& ws = *book->worksheets().at(0);
    std::ifstream judged(file.string() + ".libreoffice.formulas.tsv");
    std::string sheet, cell, formula;
    int checked = 0;
    while (std::getline(judged, sheet, '\t') && std::getline(judged, cell, '\t') &&
           std::getline(judged, formula)) {
        SCOPED_TRACE(cell + " " + formula);
        const auto ref = parseA1(cell);
        ASSERT_TRUE(ref);
        if (ref->col == 3) {
            EXPECT_EQ(ws.formula(ref->row, ref->col), "");
            EXPECT_EQ(describe(ws, ref->row, ref->col), "n:5");
        } else {
            EXPECT_EQ(ws.formula(ref->row, ref->col), formula);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);  // the judge's file is there
    EXPECT_EQ(ws.arrayRange(10, 1), (RangeRect{{10, 1}, {11, 1}}));
}

std::string xml2003(const std::string& workbookOptions, const std::string& tables) {
    return "<?xml version=\"1.0\"?>\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:"
           "spreadsheet\" xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\" "
           "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
           "<ExcelWorkbook xmlns=\"urn:schemas-microsoft-com:office:excel\">" +
           workbookOptions + "</ExcelWorkbook>" + tables + "</Workbook>";
}

TEST(Xml2003, CellsIndexesAndTypes) {
    Scratch dir;
    spit(dir / "b.xml",
         xml2003("",
                 "<Styles><Style ss:ID=\"p\"><Font ss:Italic=\"1\"/></Style>"
                 "<Style ss:ID=\"c\" ss:Parent=\"p\"><NumberFormat ss:Format=\"Percent\"/>"
                 "<Font ss:Bold=\"1\" ss:Color=\"#FF0000\"/><Interior ss:Color=\"#FFFF00\" "
                 "ss:Pattern=\"Solid\"/></Style>"
                 "</Styles><Worksheet ss:Name=\"S\"><Table>"
                 "<Row><Cell ss:MergeAcross=\"1\"><Data ss:Type=\"String\">wide</Data></Cell>"
                 "<Cell><Data ss:Type=\"Number\">1.5</Data></Cell>"
                 "<Cell ss:Index=\"6\" ss:StyleID=\"c\"><Data ss:Type=\"Number\">0.25</Data>"
                 "<Comment><Data>not a value</Data></Comment></Cell></Row>"
                 "<Row ss:Index=\"4\" ss:Span=\"1\"><Cell><Data ss:Type=\"Boolean\">1</Data></Cell>"
                 "<Cell><Data ss:Type=\"Error\">#N/A</Data></Cell>"
                 "<Cell ss:Formula=\"=1+1\"><Data ss:Type=\"Number\">2</Data></Cell>"
                 "<Cell><ss:Data ss:Type=\"String\" xmlns=\"http://www.w3.org/TR/REC-html40\">"
                 "<B>rich</B> text</ss:Data></Cell></Row>"
                 "<Row><Cell><Data ss:Type=\"DateTime\">1899-12-31T10:30:00.000</Data></Cell>"
                 "<Cell><Data ss:Type=\"DateTime\">1900-03-01T00:00:00.000</Data></Cell>"
                 "<Cell><Data ss:Type=\"DateTime\">2024-01-05T12:00:00</Data></Cell></Row>"
                 "</Table></Worksheet>"));
    auto book = formats::read(dir / "b.xml");
    const Worksheet& ws = *book->worksheets().at(0);
    EXPECT_EQ(cellsOf(ws), (Rows{{"t:wide", "", "n:1.5", "", "", "n:0.25"},
                                 {},
                                 {},
                                 {"b:1", "e:#N/A", "n:2", "t:rich text"},
                                 {},
                                 {"n:0.4375", "n:61", "n:45296.5"}}));
    EXPECT_EQ(mergesOf(ws), std::vector<std::string>{"A1:B1"});
    const Style& pct = book->styles().get(ws.find(0, 5)->style);
    EXPECT_EQ(pct.numberFormat, "0.00%");
    EXPECT_TRUE(pct.font.italic);  // from the parent style
    EXPECT_TRUE(pct.font.bold);
    EXPECT_EQ(pct.font.color, 0xFFFF0000u);
    EXPECT_EQ(pct.fill.pattern, "solid");
    EXPECT_EQ(pct.fill.fgColor, 0xFFFFFF00u);
    EXPECT_TRUE(showsDateOrTime(book->styles().get(ws.find(5, 2)->style).numberFormat));
}

TEST(Xml2003, Date1904AndVeryHidden) {
    Scratch dir;
    spit(dir / "b.xml",
         xml2003("<Date1904/>",
                 "<Worksheet ss:Name=\"A\"><Table><Row><Cell><Data ss:Type=\"DateTime\">"
                 "1904-01-02T00:00:00.000</Data></Cell></Row></Table>"
                 "<WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\">"
                 "<Visible>SheetVeryHidden</Visible></WorksheetOptions></Worksheet>"));
    auto book = formats::read(dir / "b.xml");
    EXPECT_TRUE(book->date1904());
    EXPECT_EQ(book->sheet(0).visibility(), Visibility::VeryHidden);
    EXPECT_EQ(describe(*book->worksheets().at(0), 0, 0), "n:1");
}

// ---- tab-separated text ------------------------------------------------------------------

TEST(TabSeparated, QuotesStillHoldAndCommasAreText) {
    Scratch dir;
    spit(dir / "t.xls", "a\t\"b\tc\"\t1,5\r\n2\t\t007\r\n");
    auto book = formats::read(dir / "t.xls");
    EXPECT_EQ(cellsOf(*book->worksheets().at(0)),
              (Rows{{"t:a", "t:b\tc", "t:1,5"}, {"n:2", "", "t:007"}}));
}

// ---- hostile files ---------------------------------------------------------------------------

struct HostileCase {
    const char* name;
    const char* file;
    std::string bytes;
    // Refused with this kind, or (Internal) read with a bounded result.
    ErrorKind kind;
    const char* reason = "";
};

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, ClearErrorOrBoundedResult) {
    const HostileCase& c = GetParam();
    Scratch dir;
    spit(dir / c.file, c.bytes);
    const auto start = std::chrono::steady_clock::now();
    try {
        auto book = formats::read(dir / c.file);
        EXPECT_EQ(c.kind, ErrorKind::Internal) << "read without complaint";
        for (const Worksheet* ws : book->worksheets())
            EXPECT_LT(ws->cellCount(), 100000u);
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), c.kind) << e.what();
        EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

INSTANTIATE_TEST_SUITE_P(
    Files, Hostile,
    ::testing::Values(
        HostileCase{"HugeColspanIsCapped", "h.xls",
                    "<table><tr><td colspan=100000>a</td><td>b</td></tr></table>",
                    ErrorKind::Internal},
        HostileCase{"HugeRowspanIsCut", "h.xls",
                    "<table><tr><td rowspan=99999999>a</td></tr></table>", ErrorKind::Internal},
        HostileCase{"ManyWideRowspans", "h.xls",
                    "<table><tr>" + repeat("<td colspan=1000 rowspan=65534>x</td>", 16) + "</tr>" +
                        repeat("<tr>", 100000) + "</table>",
                    ErrorKind::Internal},
        HostileCase{"WiderThanASheet", "h.xls",
                    "<table><tr>" + repeat("<td colspan=1000>x</td>", 17) + "</tr></table>",
                    ErrorKind::TooLarge, "16,384 columns"},
        HostileCase{"TruncatedHtml", "h.xls", "<html><table><tr><td>1</td><td>tw",
                    ErrorKind::Internal},
        HostileCase{"DeeplyNestedElements", "h.xls", "<table><tr><td>" + repeat("<div>", 200000),
                    ErrorKind::Damaged, "nested more than 5,000 deep"},
        // End tags that close nothing, and self-closing tags, close nothing.
        HostileCase{"EndTagsThatCloseNothing", "h.xls",
                    "<table><tr><td>" + repeat("<div></span>", 200000), ErrorKind::Damaged,
                    "nested more than 5,000 deep"},
        HostileCase{"SelfClosingDivs", "h.xls", "<table><tr><td>" + repeat("<div/>", 20000),
                    ErrorKind::Damaged, "nested more than 5,000 deep"},
        HostileCase{"EndTagsStoppedBySpecialElements", "h.xls",
                    "<table><tr><td>" + repeat("<span><div></span>", 20000), ErrorKind::Damaged,
                    "nested more than 5,000 deep"},
        HostileCase{"DeeplyNestedTables", "h.xls", repeat("<table><tr><td>", 150),
                    ErrorKind::Damaged, "tables are nested more than 100 deep"},
        HostileCase{"UnclosedFormattingInCells", "h.xls",
                    "<table>" + repeat("<tr><td><font><b>1</td></tr>", 20000) + "</table>",
                    ErrorKind::Internal},
        HostileCase{"XmlIndexPastTheSheet", "h.xml",
                    xml2003("",
                            "<Worksheet><Table><Row><Cell ss:Index=\"20000\"/></Row>"
                            "</Table></Worksheet>"),
                    ErrorKind::Damaged, "past the last column"},
        HostileCase{"XmlRowPastTheSheet", "h.xml",
                    xml2003("",
                            "<Worksheet><Table><Row ss:Index=\"2000000\"><Cell><Data "
                            "ss:Type=\"Number\">1</Data></Cell></Row></Table></Worksheet>"),
                    ErrorKind::Damaged, "past the last row"},
        HostileCase{"XmlHugeMerge", "h.xml",
                    xml2003("",
                            "<Worksheet><Table><Row><Cell ss:MergeDown=\"99999999\"/></Row>"
                            "</Table></Worksheet>"),
                    ErrorKind::Damaged, "reaches past the edge"},
        HostileCase{"XmlRowsBackwards", "h.xml",
                    xml2003("",
                            "<Worksheet><Table><Row ss:Index=\"5\"/><Row ss:Index=\"2\"/>"
                            "</Table></Worksheet>"),
                    ErrorKind::Damaged, "not after the rows before it"},
        HostileCase{"XmlHugeColumnSpan", "h.xml",
                    xml2003("", "<Worksheet><Table>" +
                                    repeat("<Column ss:Index=\"1\" ss:Span=\"99999999\" "
                                           "ss:Width=\"10\"/>",
                                           10) +
                                    "</Table></Worksheet>"),
                    ErrorKind::Damaged, "far more columns"},
        HostileCase{"XmlEntityBomb", "h.xml",
                    "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaa\">"
                    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><Workbook xmlns=\"urn:schemas-"
                    "microsoft-com:office:spreadsheet\">&b;</Workbook>",
                    ErrorKind::Damaged, "DOCTYPE"},
        HostileCase{
            "XmlTruncated", "h.xml",
            xml2003("", "<Worksheet><Table><Row><Cell><Data ss:Type=\"Number\">1").substr(0, 300),
            ErrorKind::Damaged, "not well-formed"},
        HostileCase{"XmlNotANumber", "h.xml",
                    xml2003("",
                            "<Worksheet><Table><Row><Cell><Data ss:Type=\"Number\">1e999"
                            "</Data></Cell></Row></Table></Worksheet>"),
                    ErrorKind::Damaged, "not a number"},
        HostileCase{"XmlEndlessCell", "h.xml",
                    xml2003("", "<Worksheet><Table><Row><Cell><Data ss:Type=\"String\">" +
                                    repeat("x", 200000) +
                                    "</Data></Cell></Row></Table>"
                                    "</Worksheet>"),
                    ErrorKind::Damaged, "32,767 characters"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaro::sheet
