// The xlsb reader on packages built by hand from the published BIFF12 record
// layout (no Debian program writes xlsb; see tests/fixtures/xlsb/make_fixtures.py)
// and on hostile ones, each named for its defect.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"
#include "xlsx_test_util.h"

namespace tessaro::sheet {
namespace {

using formats::readXlsb;
using xlsx_test::run;
using xlsx_test::slurp;
using xlsx_test::worksheet;

// Resolves a name relative to the xlsb fixture directory, for example hostile/no_sheets.xlsb.
std::filesystem::path fixture(const std::string& name) {
    return test::fixturePath("xlsb/" + name);
}

// Takes a cell's style, or style 0 where no cell is stored, so a missing cell compares like a
// default one.
const Style& styleAt(const Workbook& book, const Worksheet& ws, int row, int col) {
    const Cell* c = ws.find(row, col);
    return book.styles().get(c ? c->style : 0);
}

TEST(XlsbReader, SheetsKindsAndVisibility) {
    auto book = readXlsb(fixture("handmade_cells.xlsb"));
    // sheetCount includes the chart sheet, which keeps its place as sheet 3; chartCount counts it
    // alone.
    ASSERT_EQ(book->sheetCount(), 4);
    EXPECT_EQ(book->chartCount(), 1);
    EXPECT_FALSE(book->date1904());
    struct {
        const char* name;
        SheetKind kind;
        Visibility vis;
    } expected[] = {{"Data", SheetKind::Worksheet, Visibility::Visible},
                    {"Hidden", SheetKind::Worksheet, Visibility::Hidden},
                    {"Secret", SheetKind::Worksheet, Visibility::VeryHidden},
                    {"Chart1", SheetKind::Chart, Visibility::Visible}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(book->sheet(i).name(), expected[i].name);
        EXPECT_EQ(book->sheet(i).kind(), expected[i].kind);
        EXPECT_EQ(book->sheet(i).visibility(), expected[i].vis);
    }
    // The very hidden sheet is still read in full: its A1 holds text.
    const Worksheet& secret = worksheet(*book, 2);
    ASSERT_NE(secret.find(0, 0), nullptr);
    EXPECT_EQ(secret.text(*secret.find(0, 0)), "very hidden");
}

TEST(XlsbReader, CellsOfEveryRecordType) {
    auto book = readXlsb(fixture("handmade_cells.xlsb"));
    const Worksheet& ws = worksheet(*book, 0);
    // number also serves as the expected boolean, where nonzero means true. error stays Null for
    // other types, where it is not checked.
    struct Expected {
        const char* where;
        CellType type;
        double number = 0;
        const char* text = "";
        ErrorCode error = ErrorCode::Null;
    };
    const Expected cases[] = {
        {"A1", CellType::Empty},  // BrtCellBlank, kept for its style
        {"B1", CellType::Number, 42},
        {"C1", CellType::Number, 12.34},  // RK integer / 100
        {"D1", CellType::Number, 1.5},    // RK double
        {"E1", CellType::Number, 0.25},   // RK double / 100
        {"F1", CellType::Number, -7},
        {"A2", CellType::Number, 3.14159},
        {"B2", CellType::Text, 0, "안녕 \xF0\x9F\x98\x80"},  // a surrogate pair
        {"C2", CellType::Text, 0, "공유 문자열"},
        {"D2", CellType::Text, 0, "굵게 and plain"},  // rich shared string
        {"E2", CellType::Text, 0, "rich cell"},       // BrtCellRString
        {"F2", CellType::Boolean, 1},
        {"G2", CellType::Boolean, 0},
        {"H2", CellType::Error, 0, "", ErrorCode::Div0},
        {"I2", CellType::Error, 0, "", ErrorCode::NA},
        // Formulas keep their cached results.
        {"A3", CellType::Number, 3},
        {"B3", CellType::Text, 0, "ab"},
        {"C3", CellType::Boolean, 1},
        {"D3", CellType::Error, 0, "", ErrorCode::Ref},
        {"E3", CellType::Number, 49.09},
        {"F3", CellType::Number, 87.14159},
        {"G3", CellType::Text, 0, "x,y"},
        {"H3", CellType::Number, 7},
        {"A5", CellType::Number, 45306.5},
        // Given out of column order.
        {"A7", CellType::Number, 1},
        {"C7", CellType::Number, 3},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.where);
        // parseA1 gives a zero-based row and column, so A7 is row 6 and I2 is column 8.
        const CellRef ref = *parseA1(e.where);
        const Cell* c = ws.find(ref.row, ref.col);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->type, e.type);
        switch (e.type) {
            case CellType::Number:
                EXPECT_DOUBLE_EQ(c->v.number, e.number);
                break;
            case CellType::Text:
                EXPECT_EQ(ws.text(*c), e.text);
                break;
            case CellType::Boolean:
                EXPECT_EQ(c->v.boolean, e.number != 0);
                break;
            case CellType::Error:
                EXPECT_EQ(c->v.error, e.error);
                break;
            case CellType::Empty:
                break;
        }
    }
    // B7 stays empty, and row 6 holds just the two cells given, with nothing doubled by their
    // order.
    EXPECT_EQ(ws.find(6, 1), nullptr);
    EXPECT_EQ(ws.row(6)->cells.size(), 2u);
}

TEST(XlsbReader, FormulaTokensBecomeText) {
    auto book = readXlsb(fixture("handmade_cells.xlsb"));
    const Worksheet& ws = worksheet(*book, 0);
    const struct {
        const char* where;
        const char* formula;
    } cases[] = {
        {"A3", "1+2"},        {"B3", "\"ab\""},    {"C3", "TRUE"},
        {"D3", ""},  // a deleted reference: the cached value stays
        {"E3", "SUM(B1:F1)"}, {"F3", "$B$1*2+A2"}, {"G3", "IF(TRUE,\"x,y\",\"z\")"},
        {"H3", ""},  // a defined name: not read, the value stays
        {"A2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const CellRef ref = *parseA1(c.where);
        EXPECT_EQ(ws.formula(ref.row, ref.col), c.formula);
        // An empty expected formula means the cell has no formula at all, and hasFormula must
        // agree: D3 and H3 keep only their values, and A2 is a plain number.
        EXPECT_EQ(ws.find(ref.row, ref.col)->hasFormula(), *c.formula != 0);
    }
}

// Shared formulas: each cell of the range gets the text with its relative
// references moved; functions past BIFF8's table are read by their BIFF12
// numbers, and those the workbook names by their names (C7 calls a defined
// name, D7 CALL: both keep their values). An array formula lives in the
// first cell of the range its results fill.
TEST(XlsbReader, SharedFormulasAndLaterFunctions) {
    auto book = readXlsb(fixture("handmade_formulas.xlsb"));
    const Worksheet& ws = worksheet(*book, 0);
    // Worked: A2's shared A1+$C$1 becomes A2+$C$1 one row down, with the absolute $C$1 unmoved.
    // B2's A1*2 becomes C1*2 two columns right in D2, and A2*2 one row down in B3.
    const struct {
        const char* where;
        const char* formula;
        double cached;
    } cases[] = {
        {"A2", "A1+$C$1", 4},
        {"A3", "A2+$C$1", 7},
        {"B2", "A1*2", 2},
        {"D2", "C1*2", 6},
        {"B3", "A2*2", 4},
        {"D3", "C2*2", 12},
        {"A5", "IFERROR(1/0,2)", 2},
        {"B5", "SUMIFS(A1:C1,A1:C1,\">1\")", 5},
        {"B7", "MyFunc()", 0},
        {"C7", "", 9},
        {"D7", "", 1},
        {"A9", "A1:B1*2", 2},
        {"B9", "", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const CellRef ref = *parseA1(c.where);
        EXPECT_EQ(ws.formula(ref.row, ref.col), c.formula);
        ASSERT_NE(ws.find(ref.row, ref.col), nullptr);
        // Read for every case, including B9, the second cell the array formula fills, which holds
        // its result but no formula.
        EXPECT_EQ(ws.find(ref.row, ref.col)->v.number, c.cached);
    }
    // A7's CONCAT is a later function; its text keeps the _xlfn. prefix.
    EXPECT_EQ(ws.formula(6, 0), "_xlfn.CONCAT(\"a\",\"b\")");
    // A9:B9 is the only array range, and only its first cell, A9, holds the formula.
    EXPECT_EQ(ws.arrayRanges(), std::vector<RangeRect>{*parseRange("A9:B9")});
}

TEST(XlsbReader, NumberFormatsFontsFillsBordersAlignment) {
    auto book = readXlsb(fixture("handmade_cells.xlsb"));
    const Worksheet& ws = worksheet(*book, 0);
    // A blank cell still carries its number format. D5 uses built-in format 14, resolved through
    // builtinNumberFormat, and A2 has the default Style.
    EXPECT_EQ(styleAt(*book, ws, 0, 0).numberFormat, "#,##0.000");  // on a blank cell
    EXPECT_EQ(styleAt(*book, ws, 4, 0).numberFormat, "yyyy-mm-dd hh:mm");
    EXPECT_EQ(styleAt(*book, ws, 4, 1).numberFormat, "0.00%");
    EXPECT_EQ(styleAt(*book, ws, 4, 2).numberFormat, "#,##0.000");
    EXPECT_EQ(styleAt(*book, ws, 4, 3).numberFormat, builtinNumberFormat(14));
    EXPECT_EQ(styleAt(*book, ws, 1, 0), Style());

    const Style& s = styleAt(*book, ws, 4, 4);
    EXPECT_EQ(s.font.name, "Arial");
    EXPECT_EQ(s.font.size, 14);
    EXPECT_TRUE(s.font.bold && s.font.italic && s.font.strike);
    EXPECT_EQ(s.font.underline, 1);
    EXPECT_EQ(s.font.color, 0xFFC00000u);
    EXPECT_EQ(s.fill.pattern, "solid");
    EXPECT_EQ(s.fill.fgColor, 0xFFFFFF00u);
    EXPECT_EQ(s.borders.top.style, "thin");
    EXPECT_EQ(s.borders.bottom.style, "medium");
    EXPECT_EQ(s.borders.left.color, 0xFFFF0000u);  // indexed colour 10
    EXPECT_EQ(s.alignment.horizontal, "center");
    EXPECT_EQ(s.alignment.vertical, "center");
    EXPECT_TRUE(s.alignment.wrap);
}

TEST(XlsbReader, WidthsAndMerges) {
    auto book = readXlsb(fixture("handmade_cells.xlsb"));
    const Worksheet& ws = worksheet(*book, 0);
    // Stored widths carry the padding a spreadsheet adds: 20 shows as 19.29.
    EXPECT_DOUBLE_EQ(ws.columnWidth(0), 19.29);
    // Column B has no stored width and falls back to the default; columns C to E each have 11.86.
    EXPECT_FALSE(ws.hasColumnWidth(1));
    for (int c = 2; c <= 4; ++c)
        EXPECT_DOUBLE_EQ(ws.columnWidth(c), 11.86);
    EXPECT_DOUBLE_EQ(ws.defaultColumnWidth(), 9.29);
    // The single-cell "merge" is no merge.
    ASSERT_EQ(ws.merges().size(), 1u);
    EXPECT_EQ(ws.merges()[0], *parseRange("A10:C11"));
}

TEST(XlsbReader, Dates1904StaySerialsOfTheirSystem) {
    // The 1904 serial 43844.5 is kept as stored, with date1904 set, rather than shifted into the
    // 1900 system.
    auto book = readXlsb(fixture("handmade_1904.xlsb"));
    EXPECT_TRUE(book->date1904());
    const Worksheet& ws = worksheet(*book, 0);
    ASSERT_NE(ws.find(0, 0), nullptr);
    EXPECT_DOUBLE_EQ(ws.find(0, 0)->v.number, 43844.5);
    EXPECT_EQ(styleAt(*book, ws, 0, 0).numberFormat, "yyyy-mm-dd hh:mm");
}

TEST(XlsbReader, MergesAndCommentsCountTowardTheUsedRange) {
    auto book = readXlsb(fixture("used_range.xlsb"));
    // The expected ranges include each sheet's merges and comments as well as its cells.
    EXPECT_EQ(toA1(worksheet(*book, 0).usedRange()), "A5:C6");
    EXPECT_EQ(toA1(worksheet(*book, 1).usedRange()), "A1:N34");
}

TEST(XlsbReader, CellsBeforeTheFirstRowHeaderAreInRowOne) {
    // Cells given before any row record land in row index 0, together with that row's own cells;
    // the file holds three cells in all.
    auto book = readXlsb(fixture("cells_before_first_row.xlsb"));
    const Worksheet& ws = worksheet(*book, 0);
    const struct {
        int row, col;
        const char* text;
    } cells[] = {{0, 0, "before"}, {0, 1, "same row"}, {2, 0, "third"}};
    for (const auto& c : cells) {
        SCOPED_TRACE(c.text);
        ASSERT_NE(ws.find(c.row, c.col), nullptr);
        EXPECT_EQ(ws.text(*ws.find(c.row, c.col)), c.text);
    }
    EXPECT_EQ(ws.cellCount(), 3u);
}

// The fields of one CSV line as LibreOffice writes it: comma-separated,
// quoted where needed, quotes doubled.
std::vector<std::string> csvFields(const std::string& line) {
    // Starts with one empty field, so an empty line gives one empty field and a trailing comma an
    // empty last one. Worked: a,"b,""c""" gives a and b,"c"; the comma inside quotes stays, and
    // each doubled quote becomes one.
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (quoted && ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            out.back() += '"';
            ++i;
        } else if (ch == '"') {
            quoted = !quoted;
        } else if (ch == ',' && !quoted) {
            out.emplace_back();
        } else {
            out.back() += ch;
        }
    }
    return out;
}

// A cell as LibreOffice's CSV filter writes it with raw values and
// formulas: numbers in full; booleans and errors, which LibreOffice keeps as
// formulas, as "=TRUE()" and "=#N/A"; formulas with a leading '='.
bool sameAsLibreOffice(const Worksheet& ws, int row, int col, std::string field) {
    const Cell* c = ws.find(row, col);
    if (!c || c->type == CellType::Empty)
        return field.empty();
    // Worked: {=A1:B1*2} becomes =A1:B1*2 before the = is dropped.
    if (field.starts_with("{=") && field.ends_with("}"))  // an array formula
        field = field.substr(1, field.size() - 2);
    if (field.starts_with("=")) {
        field.erase(0, 1);
        // Worked: =IF(TRUE(),"x,y","z") becomes IF(TRUE,"x,y","z"), the form ws.formula gives. A
        // plain boolean's =TRUE() likewise becomes TRUE for the switch below.
        for (const char* constant : {"TRUE", "FALSE"})
            for (size_t at; (at = field.find(std::string(constant) + "()")) != std::string::npos;)
                field.erase(at + std::strlen(constant), 2);
        // Braces are stripped from LibreOffice's text only; our formula text is compared as it is.
        std::erase(field, '{');
        std::erase(field, '}');
        if (c->hasFormula()) {
            // LibreOffice shows the functions of later versions without _xlfn.
            std::string ours(ws.formula(row, col));
            for (size_t at; (at = ours.find("_xlfn.")) != std::string::npos;)
                ours.erase(at, 6);
            return ours == field;
        }
        // A number whose formula is not read here keeps its cached value.
        if (c->type == CellType::Number)
            return true;
    }
    switch (c->type) {
        case CellType::Number: {
            char buf[32];
            // to_chars gives the shortest text that reads back as the same double, so 12.34
            // compares as 12.34 rather than a longer expansion.
            auto r = std::to_chars(buf, buf + sizeof buf, c->v.number);
            return std::string(buf, r.ptr) == field;
        }
        case CellType::Text:
            return ws.text(*c) == field;
        case CellType::Boolean:
            return field == (c->v.boolean ? "TRUE" : "FALSE");
        case CellType::Error:
            // An error's = was dropped above, so =#N/A compares as #N/A with errorText.
            return errorText(c->v.error) == field;
        case CellType::Empty:
            break;
    }
    // Empty cells returned at the top; reaching here means the field did not match.
    return false;
}

TEST(XlsbReader, LibreOfficeReadsTheSameValuesAndFormulas) {
    if (!xlsx_test::haveSoffice())
        GTEST_SKIP() << "soffice is not installed";
    const char* names[] = {"handmade_cells", "handmade_1904", "handmade_formulas"};
    xlsx_test::ScratchDir dir;
    const std::string log = (dir / "soffice.log").string();
    std::string files;
    // Each fixture path is quoted for the shell, and all three fixtures go to a single soffice
    // run.
    for (const char* name : names)
        files += " '" + fixture(std::string(name) + ".xlsb").string() + "'";
    // All sheets, raw values rather than as shown, formulas as formulas.
    const int rc = run("cd '" + dir.path().string() + "' && soffice -env:UserInstallation=file://" +
                       dir.path().string() +
                       "/profile --headless --convert-to 'csv:Text - txt - csv (StarCalc)"
                       ":44,34,76,1,,0,false,true,false,true,false,-1'" +
                       files + " > '" + log + "' 2>&1");
    ASSERT_EQ(rc, 0) << slurp(log);
    int formulas = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        auto book = readXlsb(fixture(std::string(name) + ".xlsb"));
        for (const Worksheet* ws : book->worksheets()) {
            SCOPED_TRACE(ws->name());
            // soffice names each sheet's CSV after the file and the sheet, for example
            // handmade_cells-Data.csv.
            const std::string csv = slurp(dir / (std::string(name) + "-" + ws->name() + ".csv"));
            // An empty or missing CSV means soffice wrote nothing for that sheet; its log goes
            // with the failure.
            ASSERT_FALSE(csv.empty()) << slurp(log);
            std::istringstream lines(csv);
            int row = 0;
            // row counts lines, so line n of the CSV is checked against row n, one field per
            // column up to the last LibreOffice writes.
            for (std::string line; std::getline(lines, line); ++row) {
                const std::vector<std::string> fields = csvFields(line);
                for (size_t col = 0; col < fields.size(); ++col) {
                    const int c = static_cast<int>(col);
                    EXPECT_TRUE(sameAsLibreOffice(*ws, row, c, fields[col]))
                        << toA1(CellRef{row, c}) << ": LibreOffice reads \"" << fields[col] << "\"";
                    // Counted per field visited, so only formulas inside LibreOffice's output add
                    // to the 19 checked below.
                    formulas += !ws->formula(row, c).empty();
                }
            }
            // Every row with cells; LibreOffice's text leaves out the rows
            // that only a merge reaches.
            EXPECT_GE(row, ws->rowSlots());
        }
    }
    EXPECT_EQ(formulas, 19);  // every formula the fixtures hold in tokens read here
}

TEST(XlsbReader, ClaimedCountsAreNotTrusted) {
    // The file claims counts far beyond what it holds; reading still ends with its single cell, A1
    // holding "only".
    auto book = readXlsb(fixture("hostile/huge_claimed_counts.xlsb"));
    const Worksheet& ws = worksheet(*book, 0);
    ASSERT_NE(ws.find(0, 0), nullptr);
    EXPECT_EQ(ws.text(*ws.find(0, 0)), "only");
}

TEST(XlsbReader, HostileFilesAreDamagedWithAReason) {
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"truncated_record.xlsb", "ends inside the record"},
        {"huge_record_size.xlsb", "ends inside the record"},
        {"header_too_long.xlsb", "a type longer than two bytes"},
        {"string_longer_than_record.xlsb", "holds a text longer than the record"},
        {"cell_past_last_row.xlsb", "row 1,048,577 is past the last row"},
        {"cell_past_last_column.xlsb", "past column XFD"},
        {"cell_after_sheet_data.xlsb", "after the end of the sheet's cells"},
        {"shared_string_out_of_range.xlsb", "refers to shared string 5, but the file has 1"},
        {"merge_off_sheet.xlsb", "merged range"},
        {"unknown_error_code.xlsb", "error code 0x99"},
        {"overlapping_columns.xlsb", "cover far more columns"},
        {"row_given_again_and_again.xlsb", "gives the same rows again and again"},
        {"sheets_share_a_part.xlsb", "are both stored in xl/worksheets/sheet1.bin"},
        {"missing_sheet_part.xlsb", "which is missing"},
        {"no_sheets.xlsb", "lists no sheets"},
    };
    // Each file must fail as Damaged, name the path it came from, and give a reason containing the
    // expected text. For example, row 1,048,577 is one past the 1,048,576 rows a sheet holds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = fixture(std::string("hostile/") + c.file);
        try {
            readXlsb(path);
            ADD_FAILURE() << "read without an error";
        } catch (const FileError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Damaged);
            EXPECT_EQ(e.file(), path);
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
        }
    }
}

// The zip layer names the format it was asked for, opened directly or found
// by what the file holds.
TEST(XlsbReader, ADamagedArchiveIsNamedAnXlsb) {
    xlsx_test::ScratchDir dir;
    const std::string whole = slurp(fixture("handmade_cells.xlsb"));
    const auto cut = dir / "cut.xlsb";
    // Only the first half of a valid package is written, which cuts the zip archive short.
    std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
    for (int byContent = 0; byContent < 2; ++byContent) {
        try {
            // When byContent is 0, readXlsb is called directly; when it is 1, formats::read must
            // still name the format xlsb from what the file holds.
            byContent ? formats::read(cut) : readXlsb(cut);
            ADD_FAILURE() << "read without an error";
        } catch (const FileError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Damaged);
            // rfind at position 0 checks that the reason begins with this text.
            EXPECT_EQ(e.reason().rfind("not a valid xlsb file: the zip archive is damaged", 0), 0u)
                << e.what();
        }
    }
}

}  // namespace
}  // namespace tessaro::sheet
