// The xls reader on workbooks LibreOffice converted to BIFF8 and on hostile
// files made by patching bytes of one (see fixtures/xls/make_fixtures.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "spreadsheet/cellref.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"

namespace tessaro::sheet {
namespace {

namespace fs = std::filesystem;
using engine_test::describe;

fs::path fixture(const std::string& name) {
    return test::fixturePath("xls/" + name);
}

// An xls fixture read by the reader of its kind: BIFF2-4 files are bare
// record streams, later ones compound files.
std::unique_ptr<Workbook> readLegacy(const std::string& name) {
    const fs::path file = fixture(name);
    if (name.rfind("biff2", 0) == 0 || name.rfind("biff3", 0) == 0 || name.rfind("biff4", 0) == 0)
        return formats::readBiffStream(file);
    return formats::readXls(file);
}

const Worksheet& worksheetNamed(const Workbook& book, const std::string& name) {
    for (Worksheet* ws : book.worksheets())
        if (ws->name() == name)
            return *ws;
    throw std::runtime_error("no sheet " + name);
}

const Style& styleAt(const Workbook& book, const Worksheet& ws, int row, int col) {
    const Cell* c = ws.find(row, col);
    return book.styles().get(c ? c->style : 0);
}

class XlsReader : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        book_ = formats::read(fixture("libreoffice_mixed.xls")).release();
    }
    static void TearDownTestSuite() {
        delete book_;
        book_ = nullptr;
    }
    static Workbook* book_;
};
Workbook* XlsReader::book_ = nullptr;

TEST_F(XlsReader, SheetsKindsAndVisibility) {
    ASSERT_EQ(book_->sheetCount(), 5);
    struct {
        const char* name;
        SheetKind kind;
        Visibility vis;
    } expected[] = {{"Data", SheetKind::Worksheet, Visibility::Visible},
                    {"Hidden", SheetKind::Worksheet, Visibility::Hidden},
                    // LibreOffice keeps "very hidden" only as hidden.
                    {"Secret", SheetKind::Worksheet, Visibility::Hidden},
                    {"Strings", SheetKind::Worksheet, Visibility::Visible},
                    // and turns a chart sheet into a worksheet holding the chart.
                    {"Chart1", SheetKind::Worksheet, Visibility::Visible}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(book_->sheet(i).name(), expected[i].name);
        EXPECT_EQ(book_->sheet(i).kind(), expected[i].kind);
        EXPECT_EQ(book_->sheet(i).visibility(), expected[i].vis);
    }
    EXPECT_EQ(book_->name(), "libreoffice_mixed.xls");
    EXPECT_FALSE(book_->date1904());
}

TEST_F(XlsReader, ValuesAndCachedFormulaResults) {
    const Worksheet& ws = worksheetNamed(*book_, "Data");
    struct {
        int row, col;
        const char* want;
    } cases[] = {
        {0, 0, "t:이름"},
        {1, 0, "t:사과"},
        {1, 1, "n:3"},
        {1, 2, "n:1.5"},
        {3, 1, "n:-7"},
        {3, 2, "n:123456789"},
        {1, 4, "b:1"},
        {2, 4, "b:0"},
        {4, 0, "e:#N/A"},
        {11, 0, "n:0.10000000000000001"},
        {11, 1, "n:1e+100"},
        {11, 2, "n:100000"},
        // Formulas keep their cached results: number, text, error, boolean.
        {1, 3, "n:4.5"},
        {3, 3, "n:6"},
        {3, 4, "t:사과!"},
        {4, 1, "e:#DIV/0!"},
        {4, 2, "b:1"},
        {5, 0, "n:45306"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
        EXPECT_EQ(describe(ws, c.row, c.col), c.want);
    }
}

// Formula tokens come back as text: references (relative, absolute, on
// another sheet), constants, operators, parentheses and functions, and the
// followers of a shared formula moved to their own cells.
TEST_F(XlsReader, FormulaText) {
    const Worksheet& ws = worksheetNamed(*book_, "Data");
    struct {
        int row, col;
        const char* want;
    } cases[] = {
        {1, 3, "B2*C2"},
        {2, 3, "B3*C3"},
        {3, 3, "SUM(B2:B4)"},
        {3, 4, "A2&\"!\""},
        {4, 1, "1/0"},
        {13, 0, "IF(B2>1,\"yes\",\"no\")"},
        {13, 1, "ROUND(C2*100,1)"},
        {13, 2, "-B3+50%"},
        {13, 3, "SUM($B$2:B3)"},
        {13, 4, "Hidden!A1&\"x\""},
        {13, 5, "AVERAGE(B2:B3,10)"},
        {13, 6, "LEN(\"a\"\"b\")"},
        {13, 7, "(B2+C2)*2"},
        {13, 8, "MAX(B2:C3)-MIN(B$2:$C3)"},
        {13, 9, "NOT(ISBLANK(A2))"},
        {1, 1, ""},  // a plain value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
        EXPECT_EQ(ws.formula(c.row, c.col), c.want);
    }
    EXPECT_EQ(describe(ws, 13, 0), "t:yes");
    EXPECT_EQ(describe(ws, 13, 4), "t:숨김x");
}

// Formulas of every BIFF version as LibreOffice shows them (it wrote
// libreoffice_formulas/, see make_fixtures.py): column B of each fixture
// holds formulas of the function table, add-in, _xlfn. and user functions,
// 3-D references, strings in the code page and array constants; column C
// calls of CALL and EXEC, a reference to another workbook and a defined
// name, which keep only their cached value 5.
TEST(XlsFormulas, EveryVersionGivesTheTextLibreOfficeShows) {
    for (const char* name : {"biff2_formulas", "biff3_formulas", "biff4_formulas", "biff5_formulas",
                             "libreoffice_formulas"}) {
        SCOPED_TRACE(name);
        const auto book = readLegacy(std::string(name) + ".xls");
        std::ifstream judged(fixture("libreoffice_formulas") / (std::string(name) + ".txt"));
        std::string line;
        int checked = 0, values = 0;
        while (std::getline(judged, line)) {
            const size_t bang = line.find('!'), tab = line.find('\t');
            ASSERT_NE(tab, std::string::npos) << line;
            const auto ref = parseA1(line.substr(bang + 1, tab - bang - 1));
            ASSERT_TRUE(ref) << line;
            const Worksheet& ws = worksheetNamed(*book, line.substr(0, bang));
            SCOPED_TRACE(line);
            if (ref->col == 2) {
                EXPECT_EQ(ws.formula(ref->row, ref->col), "");
                EXPECT_EQ(describe(ws, ref->row, ref->col), "n:5");
                ++values;
                continue;
            }
            // LibreOffice writes the constants #N/A and FALSE to xlsx as the
            // calls NA() and FALSE().
            std::string want = line.substr(tab + 1);
            for (auto [from, to] :
                 {std::pair<std::string, std::string>{"NA()", "#N/A"}, {"FALSE()", "FALSE"}})
                for (size_t at; (at = want.find(from)) != std::string::npos;)
                    want.replace(at, from.size(), to);
            EXPECT_EQ(ws.formula(ref->row, ref->col), want);
            ++checked;
        }
        EXPECT_GT(checked, 0);  // the judge's file is there
        EXPECT_EQ(values > 0, std::string(name) != "libreoffice_formulas");
    }
}

// Tokens a program wrote wrong (a deleted cell whose cached value is
// #VALUE!, a deleted area, an unknown token) keep the value the file
// caches: carried as formulas, they would show #REF! once recalculated.
TEST(XlsFormulas, BrokenTokensKeepTheCachedValue) {
    const auto book = readLegacy("invalid_formula.xls");
    const Worksheet& ws = *book->worksheets().at(0);
    const std::pair<int, const char*> cells[] = {{0, "e:#VALUE!"}, {1, "n:5"}, {2, "n:5"}};
    for (const auto& [row, value] : cells) {
        SCOPED_TRACE(row);
        EXPECT_EQ(ws.formula(row, 0), "");
        EXPECT_EQ(describe(ws, row, 0), value);
    }
}

TEST_F(XlsReader, StylesFontsFillsBordersAlignment) {
    const Worksheet& ws = worksheetNamed(*book_, "Data");
    EXPECT_TRUE(showsDateOrTime(styleAt(*book_, ws, 5, 0).numberFormat));
    EXPECT_EQ(styleAt(*book_, ws, 5, 1).numberFormat, "0.00%");
    EXPECT_EQ(styleAt(*book_, ws, 5, 2).numberFormat, "#,##0.000");

    const Font& f = styleAt(*book_, ws, 6, 0).font;
    EXPECT_FALSE(f.name.empty());  // LibreOffice puts in a font it has
    EXPECT_EQ(f.size, 14);
    EXPECT_TRUE(f.bold);
    EXPECT_TRUE(f.italic);
    EXPECT_TRUE(f.strike);
    EXPECT_EQ(f.underline, 1);
    EXPECT_EQ(f.color, 0xFFFF0000u);
    EXPECT_FALSE(styleAt(*book_, ws, 1, 1).font.bold);

    const Fill& fill = styleAt(*book_, ws, 6, 1).fill;
    EXPECT_EQ(fill.pattern, "solid");
    EXPECT_EQ(fill.fgColor, 0xFFFFFF00u);

    const Borders& b = styleAt(*book_, ws, 6, 2).borders;
    EXPECT_EQ(b.left.style, "thin");
    EXPECT_EQ(b.right.style, "thin");
    EXPECT_EQ(b.top.style, "thin");
    EXPECT_EQ(b.bottom.style, "double");
    EXPECT_EQ(b.left.color, 0xFF000000u);

    const Alignment& a = styleAt(*book_, ws, 6, 3).alignment;
    EXPECT_EQ(a.horizontal, "center");
    EXPECT_EQ(a.vertical, "top");
    EXPECT_TRUE(a.wrap);

    // A blank cell keeps its style and has no value.
    EXPECT_EQ(describe(ws, 6, 4), "empty");
    EXPECT_EQ(styleAt(*book_, ws, 6, 4).fill.fgColor, 0xFF00FF00u);
}

TEST_F(XlsReader, WidthsAndMerges) {
    const Worksheet& ws = worksheetNamed(*book_, "Data");
    // Widths as openpyxl set them (padding included), shown as characters.
    EXPECT_DOUBLE_EQ(ws.columnWidth(0), 19.29);
    EXPECT_DOUBLE_EQ(ws.columnWidth(2), 4.29);
    EXPECT_FALSE(ws.hasColumnWidth(1));
    EXPECT_FALSE(ws.hasColumnWidth(5));
    EXPECT_DOUBLE_EQ(ws.defaultColumnWidth(), 8.43);
    ASSERT_EQ(ws.merges().size(), 1u);
    EXPECT_EQ(ws.merges()[0], (RangeRect{{8, 0}, {9, 2}}));
    EXPECT_EQ(describe(ws, 8, 0), "t:병합");
}

TEST_F(XlsReader, SharedStringsAcrossContinueRecords) {
    const Worksheet& ws = worksheetNamed(*book_, "Strings");
    for (int i : {0, 1, 517, 999}) {
        SCOPED_TRACE(i);
        char head[16];
        std::snprintf(head, sizeof head, "text %05d ", i);
        EXPECT_EQ(describe(ws, i, 0), "t:" + std::string(head) + std::string(i % 40, 'x'));
        EXPECT_EQ(describe(ws, i, 1), "t:한글 " + std::to_string(i));
    }
    std::string longText;
    for (int i = 0; i < 20000; ++i)
        longText += static_cast<char>('a' + i % 26);
    EXPECT_EQ(describe(ws, 0, 2), "t:" + longText);
    EXPECT_EQ(ws.usedRange(), (RangeRect{{0, 0}, {999, 2}}));
}

TEST(XlsReaderFile, ChartSheetCountsAmongTheSheets) {
    auto book = formats::read(fixture("patched_chart_sheet.xls"));
    ASSERT_EQ(book->sheetCount(), 5);
    EXPECT_EQ(book->sheet(4).kind(), SheetKind::Chart);
    EXPECT_EQ(book->sheet(4).name(), "Chart1");
    EXPECT_EQ(book->chartCount(), 1);
    EXPECT_EQ(book->worksheets().size(), 4u);
}

TEST(XlsReaderFile, DateSystem1904) {
    auto book = formats::read(fixture("libreoffice_1904.xls"));
    EXPECT_TRUE(book->date1904());
    // 2024-01-15 counted from 1904-01-01.
    EXPECT_EQ(describe(*book->worksheets().at(0), 0, 0), "n:43844");
}

// Each hostile file gives a FileError naming it, with a reason.
TEST(XlsReaderFile, HostileFilesGiveClearErrors) {
    engine_test::Scratch dir;
    const std::string good = engine_test::slurp(fixture("libreoffice_mixed.xls"));
    engine_test::spit(dir / "truncated.xls", good.substr(0, good.size() / 2));
    engine_test::spit(dir / "garbage_ole2.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) +
                                                    std::string(3000, '\x5A'));
    struct {
        fs::path file;
        const char* reason;
        ErrorKind kind;
    } cases[] = {
        // A FILEPASS record that is not one, and an encryption descriptor
        // whose values are too short for their cipher.
        {fixture("hostile/encrypted_filepass.xls"), "its FILEPASS record names encryption type",
         ErrorKind::Damaged},
        {fixture("encrypted_xlsx.xlsx"), "encryptedVerifierHashInput is 3 bytes",
         ErrorKind::Damaged},
        {fixture("hostile/no_workbook_stream.xls"), "without a Workbook stream",
         ErrorKind::NotSpreadsheet},
        {fixture("hostile/record_too_long.xls"), "claims 65,535 bytes, more than the 8,224",
         ErrorKind::Damaged},
        {fixture("hostile/sheets_share_a_start.xls"), "two sheets start at the same byte",
         ErrorKind::Damaged},
        {dir / "truncated.xls", "", ErrorKind::Damaged},
        {dir / "garbage_ole2.xls", "compound-file structure is damaged", ErrorKind::Damaged},
        {fixture("hostile/stream_size_huge.xls"), "", ErrorKind::Damaged},
        {fixture("hostile/chain_loops_truncated.xls"), "", ErrorKind::Damaged},

        {fixture("hostile/biff5_sheet_past_end.xls"), "past the end", ErrorKind::Damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        // The error is the only report: libgsf's own warnings stay off stderr.
        ::testing::internal::CaptureStderr();
        try {
            formats::read(c.file);
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_EQ(e.file(), c.file);
            EXPECT_EQ(e.kind(), c.kind) << kindName(e.kind());
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

// The reader keeps each sheet's visibility as the file gives it, even when
// no worksheet is visible; only a writer may have to show one.
TEST(XlsReaderFile, SheetVisibilityAsStored) {
    const auto V = Visibility::Visible, H = Visibility::Hidden, VH = Visibility::VeryHidden;
    const auto W = SheetKind::Worksheet, C = SheetKind::Chart;
    struct Sheet {
        const char* name;
        SheetKind kind;
        Visibility vis;
    };
    struct {
        const char* file;
        std::vector<Sheet> sheets;
    } cases[] = {
        {"visibility_all_hidden.xls", {{"One", W, H}, {"Two", W, H}}},
        {"visibility_first_very_hidden_second_hidden.xls", {{"One", W, VH}, {"Two", W, H}}},
        {"visibility_chart_sheet_only.xls", {{"Data", C, V}, {"Chart1", C, V}}},
        {"visibility_worksheet_and_chart_sheet.xls", {{"Data", W, V}, {"Chart1", C, V}}},
        {"biff5_handmade.xls", {{"Data", W, V}, {"Hidden", W, H}, {"Very hidden", W, VH}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto book = formats::read(fixture(c.file));
        ASSERT_EQ(book->sheetCount(), static_cast<int>(c.sheets.size()));
        for (int i = 0; i < book->sheetCount(); ++i) {
            EXPECT_EQ(book->sheet(i).name(), c.sheets[i].name);
            EXPECT_EQ(book->sheet(i).kind(), c.sheets[i].kind);
            EXPECT_EQ(book->sheet(i).visibility(), c.sheets[i].vis);
        }
    }
}

// Fields of one CSV line as LibreOffice writes them (comma, double quotes).
std::vector<std::string> csvFields(const std::string& line) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (quoted && ch == '"' && i + 1 < line.size() && line[i + 1] == '"')
            out.back() += '"', ++i;
        else if (ch == '"')
            quoted = !quoted;
        else if (ch == ',' && !quoted)
            out.emplace_back();
        else
            out.back() += ch;
    }
    return out;
}

// The 1900-system serial of a date after February 1900.
long serialOf(int y, int m, int d) {
    // Days from 1899-12-30 by the civil-from-days count.
    y -= m <= 2;
    const long era = y / 400, yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 693899;
}

// Excel 95 and older files, built by hand from the record layouts, give the
// values LibreOffice reads from them (fixtures/xls/libreoffice_values, one
// CSV of raw values per sheet), for every visible sheet.
TEST(XlsReaderFile, OlderVersionsReadAsLibreOfficeReadsThem) {
    for (const char* name : {"biff2_handmade", "biff3_handmade", "biff4_handmade", "biff5_handmade",
                             "biff5_korean_cp949", "damaged_fat_chain"}) {
        SCOPED_TRACE(name);
        auto book = readLegacy(std::string(name) + ".xls");
        int compared = 0;
        for (Worksheet* ws : book->worksheets()) {
            if (ws->visibility() != Visibility::Visible)
                continue;
            const fs::path csv =
                fixture("libreoffice_values/" + std::string(name) + "-" + ws->name() + ".csv");
            ASSERT_TRUE(fs::exists(csv)) << csv;
            std::istringstream lines(engine_test::slurp(csv));
            std::string line;
            for (int r = 0; std::getline(lines, line); ++r) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                const auto fields = csvFields(line);
                for (int col = 0; col < static_cast<int>(fields.size()); ++col) {
                    SCOPED_TRACE(ws->name() + " row " + std::to_string(r + 1) + " col " +
                                 std::to_string(col + 1));
                    const std::string& want = fields[col];
                    const std::string got = describe(*ws, r, col);
                    char* end = nullptr;
                    const double n = std::strtod(want.c_str(), &end);
                    int y, m, d;
                    if (want.empty())
                        EXPECT_TRUE(got.empty() || got == "empty" || got == "t:") << got;
                    else if (want[0] == '#')
                        EXPECT_EQ(got, "e:" + want);
                    else if (got.substr(0, 2) == "b:")  // LibreOffice shows 1 and 0
                        EXPECT_EQ(got, "b:" + want);
                    else if (std::sscanf(want.c_str(), "%d-%d-%d", &y, &m, &d) == 3 ||
                             std::sscanf(want.c_str(), "%d/%d/%d", &m, &d, &y) == 3)
                        EXPECT_EQ(got, "n:" + std::to_string(serialOf(y, m, d)));
                    else if (end && *end == '\0') {
                        ASSERT_EQ(got.substr(0, 2), "n:");
                        EXPECT_DOUBLE_EQ(std::stod(got.substr(2)), n);
                    } else
                        EXPECT_EQ(got, "t:" + want);
                    ++compared;
                }
            }
        }
        EXPECT_GT(compared, 5);
    }
}

// BIFF2-4 keep their formats among the cells: an XF may follow cells that
// already used an earlier one.
TEST(XlsReaderFile, Biff4FormatsAddedBetweenCells) {
    auto rec = [](uint16_t type, std::string body) {
        std::string r{static_cast<char>(type & 0xFF), static_cast<char>(type >> 8),
                      static_cast<char>(body.size() & 0xFF), static_cast<char>(body.size() >> 8)};
        return r + body;
    };
    const std::string xf(12, '\0');  // font 0, format 0
    auto number = [&](char row, char xfIndex) {
        return rec(0x0203, std::string{row, 0, 0, 0, xfIndex, 0} + std::string(8, '\0'));
    };
    engine_test::Scratch dir;
    engine_test::spit(dir / "b.xls", rec(0x0409, std::string("\0\x04\x10\0\0\0", 6)) +
                                         rec(0x041E, std::string("\0\0\x04"
                                                                 "0.00",
                                                                 7)) +
                                         rec(0x0443, xf) + number(0, 0) + rec(0x0443, xf) +
                                         number(1, 1) + number(2, 0) + rec(0x000A, ""));
    auto book = formats::readBiffStream(dir / "b.xls");
    const Worksheet& ws = *book->worksheets().at(0);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(styleAt(*book, ws, r, 0).numberFormat, "0.00") << r;
}

// Number formats, fonts and widths in the older XF, FONT and FORMAT layouts.
TEST(XlsReaderFile, OlderVersionsKeepFormatsFontsAndWidths) {
    struct {
        const char* file;
        int row, col;
        const char* format;
        bool bold;
    } cases[] = {
        {"biff5_handmade.xls", 1, 2, "0.000", true},
        {"biff5_handmade.xls", 5, 0, "mm-dd-yy", false},
        {"biff2_handmade.xls", 1, 1, "0.00", true},
        {"biff2_handmade.xls", 6, 1, "yyyy-mm-dd", false},
        {"biff3_handmade.xls", 6, 1, "yyyy-mm-dd", false},
        {"biff4_handmade.xls", 1, 1, "0.00", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " row " + std::to_string(c.row));
        auto book = readLegacy(c.file);
        const Worksheet& ws = *book->worksheets().at(0);
        const Style& st = styleAt(*book, ws, c.row, c.col);
        EXPECT_EQ(st.numberFormat, c.format);
        EXPECT_EQ(st.font.bold, c.bold);
        EXPECT_EQ(st.font.name, "Arial");
        EXPECT_NEAR(ws.columnWidth(0), 20, 1);
    }
}

}  // namespace
}  // namespace tessaro::sheet
