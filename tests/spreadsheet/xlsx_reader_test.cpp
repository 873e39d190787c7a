// The xlsx reader on files made by other writers (openpyxl, LibreOffice, and
// hand-made packages for what those never write) and on hostile files.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"
#include "xlsx_test_util.h"

namespace tessaro::sheet {
namespace {

using formats::readXlsx;
using xlsx_test::fixture;
using xlsx_test::worksheet;

std::string textAt(const Worksheet& ws, int row, int col) {
    const Cell* c = ws.find(row, col);
    return c ? std::string(ws.text(*c)) : std::string("<no cell>");
}

double numberAt(const Worksheet& ws, int row, int col) {
    const Cell* c = ws.find(row, col);
    return c && c->type == CellType::Number ? c->v.number : NAN;
}

const Style& styleAt(const Workbook& book, const Worksheet& ws, int row, int col) {
    const Cell* c = ws.find(row, col);
    return book.styles().get(c ? c->style : 0);
}

TEST(XlsxReader, OpenpyxlWorkbookSheetsKindsAndVisibility) {
    auto book = formats::read(fixture("openpyxl_mixed.xlsx"));
    ASSERT_EQ(book->sheetCount(), 4);
    EXPECT_EQ(book->chartCount(), 1);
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
    EXPECT_EQ(book->name(), "openpyxl_mixed.xlsx");
}

TEST(XlsxReader, OpenpyxlCellsFormulasAndStyles) {
    auto book = readXlsx(fixture("openpyxl_mixed.xlsx"));
    const Worksheet& ws = worksheet(*book, 0);
    EXPECT_EQ(textAt(ws, 0, 0), "이름");
    EXPECT_EQ(numberAt(ws, 1, 1), 3);
    EXPECT_EQ(numberAt(ws, 1, 2), 1.5);
    EXPECT_EQ(ws.formula(1, 3), "B2*C2");
    ASSERT_NE(ws.find(1, 4), nullptr);
    EXPECT_EQ(ws.find(1, 4)->type, CellType::Boolean);
    EXPECT_TRUE(ws.find(1, 4)->v.boolean);
    ASSERT_NE(ws.find(4, 0), nullptr);
    EXPECT_EQ(ws.find(4, 0)->type, CellType::Error);
    EXPECT_EQ(ws.find(4, 0)->v.error, ErrorCode::NA);
    EXPECT_DOUBLE_EQ(numberAt(ws, 5, 0), 45306.5);  // 2024-01-15 12:00

    EXPECT_EQ(styleAt(*book, ws, 5, 0).numberFormat, "yyyy-mm-dd hh:mm");
    EXPECT_EQ(styleAt(*book, ws, 5, 1).numberFormat, "0.00%");
    EXPECT_EQ(styleAt(*book, ws, 5, 2).numberFormat, "#,##0.000");
    const Font& f = styleAt(*book, ws, 0, 0).font;
    EXPECT_EQ(f.name, "Arial");
    EXPECT_EQ(f.size, 14);
    EXPECT_TRUE(f.bold && f.italic && f.strike);
    EXPECT_EQ(f.underline, 1);
    EXPECT_EQ(f.color, 0xFFC00000u);
    const Fill& fill = styleAt(*book, ws, 0, 1).fill;
    EXPECT_EQ(fill.pattern, "solid");
    EXPECT_EQ(fill.fgColor, 0xFFFFFF00u);
    const Borders& b = styleAt(*book, ws, 0, 2).borders;
    EXPECT_EQ(b.left.style, "thin");
    EXPECT_EQ(b.left.color, 0xFF0000FFu);
    EXPECT_EQ(b.bottom.style, "double");
    EXPECT_EQ(b.top.style, "");
    const Alignment& a = styleAt(*book, ws, 0, 3).alignment;
    EXPECT_EQ(a.horizontal, "center");
    EXPECT_EQ(a.vertical, "top");
    EXPECT_TRUE(a.wrap);
    // A plain cell of an openpyxl file has the default style.
    EXPECT_EQ(ws.find(0, 4)->style, 0u);

    // Widths are in characters: the file's 25 is 24.29 characters plus padding.
    EXPECT_NEAR(ws.columnWidth(0), 24.29, 0.01);
    EXPECT_NEAR(ws.columnWidth(2), 11.86, 0.01);
    EXPECT_FALSE(ws.hasColumnWidth(1));
    ASSERT_EQ(ws.merges().size(), 1u);
    EXPECT_EQ(toA1(ws.merges()[0]), "A10:C11");
    EXPECT_EQ(toA1(ws.usedRange()), "A1:E11");  // the merge takes in row 11, as openpyxl counts
}

TEST(XlsxReader, DateSystems) {
    // The second adds what current versions of the application write: an
    // x15:workbookPr in the extension list, which must not reset the system.
    for (const char* name : {"openpyxl_1904.xlsx", "extended_1904.xlsx"}) {
        SCOPED_TRACE(name);
        auto book = readXlsx(fixture(name));
        EXPECT_TRUE(book->date1904());
        // 2024-01-15 counted from 1904-01-01, as LibreOffice shows it.
        EXPECT_EQ(numberAt(worksheet(*book, 0), 0, 0), 43844);
    }
    EXPECT_FALSE(readXlsx(fixture("openpyxl_mixed.xlsx"))->date1904());
}

TEST(XlsxReader, TheWorkbookPartIsWhereThePackageSaysItIs) {
    // openpyxl_mixed.xlsx with its workbook part moved (LibreOffice and
    // openpyxl open both).
    auto expected = readXlsx(fixture("openpyxl_mixed.xlsx"));
    for (const char* name : {"workbook_in_other_folder.xlsx", "workbook_renamed.xlsx"}) {
        SCOPED_TRACE(name);
        auto book = formats::read(fixture(name));
        xlsx_test::expectSameSheets(*expected, *book);
        EXPECT_EQ(book->sheetCount(), 4);
    }
}

TEST(XlsxReader, MergesAndCommentsCountTowardTheUsedRange) {
    // openpyxl gives these dimensions; the cell under the comment is a bare one.
    auto book = readXlsx(fixture("openpyxl_used_range.xlsx"));
    EXPECT_EQ(toA1(worksheet(*book, 0).usedRange()), "A5:C6");
    EXPECT_EQ(toA1(worksheet(*book, 1).usedRange()), "A1:N34");
}

TEST(XlsxReader, HandmadePackageEveryCellKind) {
    auto book = readXlsx(fixture("handmade_features.xlsx"));
    ASSERT_EQ(book->sheetCount(), 2);
    const Worksheet& ws = worksheet(*book, 0);
    // Shared formula: the master's text, and a follower moved by its offset.
    EXPECT_EQ(ws.formula(0, 2), "A1+$A$1+B1");
    EXPECT_EQ(ws.formula(2, 2), "A3+$A$1+B3");
    EXPECT_EQ(numberAt(ws, 2, 2), 10);  // cached value kept
    // A row and cells without r follow the ones before them.
    EXPECT_EQ(numberAt(ws, 2, 0), 3);
    EXPECT_EQ(numberAt(ws, 2, 1), 6);
    EXPECT_EQ(textAt(ws, 4, 0), "plain");
    EXPECT_EQ(textAt(ws, 4, 1), "rich");  // runs joined, phonetic text left out
    EXPECT_EQ(textAt(ws, 4, 2), "line\rbreak_x0041_");
    EXPECT_EQ(textAt(ws, 5, 0), "인라인");
    EXPECT_TRUE(ws.find(5, 1)->v.boolean);
    EXPECT_EQ(ws.find(5, 2)->v.error, ErrorCode::Div0);
    EXPECT_EQ(textAt(ws, 5, 3), "ab");
    EXPECT_EQ(ws.formula(5, 3), "\"a\"&\"b\"");
    EXPECT_DOUBLE_EQ(numberAt(ws, 5, 4), 45306.5);  // t="d" ISO text
    // Array formula: its text on the top-left cell only.
    EXPECT_EQ(ws.formula(6, 0), "A1:B1*2");
    EXPECT_EQ(ws.formula(6, 1), "");
    EXPECT_EQ(numberAt(ws, 6, 1), 4);
    // Prefixed XML, reached through a relative target with "..".
    EXPECT_EQ(book->sheet(1).name(), "Prefixed");
    EXPECT_EQ(numberAt(worksheet(*book, 1), 1, 1), 7.5);
}

// A formula that would run code or reach outside the workbook once merged
// keeps only its cached value, as the xls and XML 2003 readers do; texts
// that merely hold such words or characters stay formulas.
TEST(XlsxReader, CallsThatRunCodeOrReachOutsideKeepTheirValues) {
    auto book = readXlsx(fixture("handmade_outside_calls.xlsx"));
    const Worksheet& ws = worksheet(*book, 0);
    const struct {
        const char* cell;
        double value;
    } values[] = {
        {"A1", 33},  // CALL
        {"A2", 1},   // REGISTER, lower case, a space before its '('
        {"B2", 0},   // a DDE link
        {"A3", 7},   // another workbook, by its link number
        {"B3", 8},   // another workbook, by its path in a quoted name
        {"A4", 1},   // a shared formula's master...
        {"A5", 2},   // ...and its follower
        {"A6", 3},   // an array formula of an add-in's REGISTER.ID
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.cell);
        const CellRef at = *parseA1(v.cell);
        EXPECT_EQ(ws.formula(at.row, at.col), "");
        EXPECT_EQ(numberAt(ws, at.row, at.col), v.value);
    }
    EXPECT_EQ(ws.formula(0, 1), "");  // WEBSERVICE
    EXPECT_EQ(textAt(ws, 0, 1), "page");
    EXPECT_TRUE(ws.arrayRanges().empty());
    EXPECT_EQ(ws.formula(6, 0), "SUM(A1:A3)");
    EXPECT_EQ(ws.formula(6, 1), "\"CALL(1)|[x]\"&'a|b'!A1");
    EXPECT_EQ(ws.formula(6, 2), "Table1[[#This Row],[Amount]]*2");
    EXPECT_EQ(ws.formula(6, 3), "ERROR.TYPE(#N/A)+RECALL(1)");
}

TEST(XlsxReader, LessCommonXmlForms) {
    auto book = readXlsx(fixture("handmade_xml_forms.xlsx"));
    const Worksheet& ws = worksheet(*book, 0);
    EXPECT_EQ(textAt(ws, 0, 0), "<not a tag> & co");  // CDATA
    EXPECT_EQ(textAt(ws, 0, 1), "&<가가\"");
    EXPECT_EQ(textAt(ws, 0, 2), "one\ntwo");  // CRLF read as LF, as XML wants
    std::string longText;
    for (int i = 0; i < 30000; ++i)
        longText += "가나다라";
    EXPECT_EQ(textAt(ws, 1, 0), longText);  // longer than one read of the part
    EXPECT_EQ(textAt(worksheet(*book, 1), 0, 0), "utf-16 한글");
}

TEST(XlsxReader, MacroWorkbookReadsLikeAnyOther) {
    auto book = formats::read(fixture("handmade_macros.xlsm"));
    ASSERT_EQ(book->sheetCount(), 1);
    EXPECT_EQ(textAt(worksheet(*book, 0), 0, 0), "매크로");
}

TEST(XlsxReader, LibreOfficeFiles) {
    auto csv = readXlsx(fixture("libreoffice_from_csv.xlsx"));
    const Worksheet& a = worksheet(*csv, 0);
    EXPECT_EQ(textAt(a, 0, 0), "제목");
    EXPECT_EQ(textAt(a, 1, 0), "가나다");
    EXPECT_EQ(numberAt(a, 2, 1), 2.5);
    EXPECT_EQ(toA1(a.usedRange()), "A1:B4");

    auto resaved = readXlsx(fixture("libreoffice_resaved.xlsx"));
    const Worksheet& b = worksheet(*resaved, 0);
    EXPECT_EQ(textAt(b, 1, 0), "사과");
    EXPECT_EQ(b.formula(1, 3), "B2*C2");
    EXPECT_DOUBLE_EQ(numberAt(b, 1, 3), 4.5);  // LibreOffice stores the result
    EXPECT_EQ(toA1(b.merges().at(0)), "A10:C11");
    EXPECT_NEAR(b.columnWidth(0), 24.29, 0.01);
    EXPECT_EQ(styleAt(*resaved, b, 0, 1).fill.fgColor, 0xFFFFFF00u);
    EXPECT_EQ(resaved->sheet(1).visibility(), Visibility::Hidden);
}

// Each hostile file gives a FileError naming the file, saying what is wrong.
struct HostileCase {
    const char* file;
    const char* reason;
};

class XlsxHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(XlsxHostile, RefusedWithAClearReason) {
    const auto path = fixture(std::string("hostile/") + GetParam().file);
    const auto start = std::chrono::steady_clock::now();
    try {
        formats::read(path);
        FAIL() << "read without complaint";
    } catch (const FileError& e) {
        EXPECT_EQ(e.file(), path);
        EXPECT_NE(e.reason().find(GetParam().reason), std::string::npos) << e.reason();
        EXPECT_NE(std::string(e.what()).find(path.filename().string()), std::string::npos);
    }
    // Refused on the spot, not after inflating everything.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

INSTANTIATE_TEST_SUITE_P(
    Files, XlsxHostile,
    ::testing::Values(
        HostileCase{"zip_bomb.xlsx", "inflates to more than 100 times its compressed size"},
        HostileCase{"size_mismatch.xlsx", "more data than its zip header says"},
        HostileCase{"bad_crc.xlsx", "sheet1.xml fails its checksum (the file is damaged)"},
        HostileCase{"stored_bad_crc.xlsx", "sheet1.xml fails its checksum"},
        HostileCase{"truncated_deflate.xlsx", "sheet1.xml fails its checksum"},
        HostileCase{"bad_block_type.xlsx", "sheet1.xml can't be read: Zlib error: data error"},
        HostileCase{"unknown_method.xlsx", "uses a compression method that is not supported"},
        HostileCase{"billion_laughs.xlsx", "xl/sharedStrings.xml declares a DOCTYPE"},
        HostileCase{"cell_past_last_column.xlsx", "cell XFE1 is outside the sheet"},
        HostileCase{"cell_past_last_row.xlsx", "row 1,048,577 is past the last row"},
        HostileCase{"shared_string_out_of_range.xlsx", "refers to shared string 7"},
        HostileCase{"not_well_formed.xlsx", "sheet1.xml is not well-formed XML"},
        HostileCase{"undefined_entity.xlsx", "the undefined entity &nbsp;"},
        HostileCase{"not_utf8.xlsx", "bytes that are not UTF-8"},
        HostileCase{"broken_relationship.xlsx", "points to relationship \"rId9\""},
        HostileCase{"missing_sheet_part.xlsx", "xl/worksheets/sheet1.xml, which is missing"},
        HostileCase{"missing_workbook.xlsx", "xl/workbook.xml is missing"},
        HostileCase{"sheets_share_a_part.xlsx", "\"One\" and \"Two\" are both stored in"},
        HostileCase{"overlapping_columns.xlsx", "column definitions cover far more columns"},
        HostileCase{"binary_workbook.xlsb", "xlsb"},
        HostileCase{"truncated.xlsx", "damaged or truncated"},
        HostileCase{"shared_formula_bomb.xlsx", "shared formulas expand to more than 256 MB"}),
    [](const auto& info) {
        std::string n = info.param.file;
        return n.substr(0, n.find('.'));
    });

TEST(XlsxReader, EmptyFileAndFolderAreRefused) {
    xlsx_test::ScratchDir dir;
    std::ofstream(dir / "empty.xlsx").close();
    std::filesystem::create_directory(dir / "folder.xlsx");
    EXPECT_THROW(
        {
            try {
                formats::read(dir / "empty.xlsx");
            } catch (const FileError& e) {
                EXPECT_NE(e.reason().find("empty"), std::string::npos);
                throw;
            }
        },
        FileError);
    EXPECT_THROW(formats::read(dir / "folder.xlsx"), FileError);
}

// Empty cells of xf 0 (and of xf 1, equal to it) out to XFD1048576 add
// nothing; the bold empty cell at B2 does.
TEST(XlsxReader, EmptyCellsOfTheNormalStyleAreNotUsed) {
    auto book = readXlsx(fixture("hostile/normal_style_to_the_last_cell.xlsx"));
    EXPECT_EQ(toA1(worksheet(*book, 0).usedRange()), "A1:B2");
}

TEST(XlsxReader, StoredEntriesAndAnOverstatedSizeRead) {
    // Stored parts are libzip's to read, deflated ones ours; a header that
    // claims more than its entry holds costs nothing once the checksum agrees.
    for (const char* name : {"stored_parts.xlsx", "hostile/short_of_its_size.xlsx"}) {
        SCOPED_TRACE(name);
        auto book = readXlsx(fixture(name));
        const Worksheet& ws = worksheet(*book, 0);
        EXPECT_EQ(ws.cellCount(), 3000u);
        EXPECT_EQ(numberAt(ws, 2999, 0), 3000 * 7 % 1009);
    }
}

// A package made by large_hostile.py (too large to keep as a fixture): its path.
std::filesystem::path generated(const xlsx_test::ScratchDir& dir, const std::string& args) {
    const std::filesystem::path out = dir / "generated.xlsx";
    std::filesystem::remove(out);
    const std::string cmd = "/usr/bin/python3 '" + fixture("large_hostile.py").string() + "' " +
                            args.substr(0, args.find(' ')) + " '" + out.string() + "'" +
                            args.substr(args.find(' '));
    EXPECT_EQ(xlsx_test::run(cmd), 0) << cmd;
    return out;
}

// A text is bounded while it is read: past 64 MB, or past 32,767 characters
// (UTF-16 units) when the merge writes xlsx or xls, the read stops there with
// the limit; a shared string no cell uses is never kept, so it can't pass it.
TEST(XlsxReader, TextsAreBoundedAsTheyAreRead) {
    if (xlsx_test::run("test -x /usr/bin/python3") != 0)
        GTEST_SKIP() << "no /usr/bin/python3";
    xlsx_test::ScratchDir dir;
    const std::string past64MB = std::to_string((size_t{64} << 20) + 1);
    struct Case {
        std::string args;  // large_hostile.py's kind and what it repeats
        size_t maxChars;
        const char* refused;  // the reason's start, or null when read
        Limit limit;
    } cases[] = {
        {"inline_string 32767", 32767, nullptr, {}},
        {"inline_string 32768",
         32767,
         "sheet \"Sheet1\": cell A1 holds a text of more than 32,767",
         {Limit::Unit::Characters, 32767}},
        {"inline_string 32767 가", 32767, nullptr, {}},  // 3 bytes, one character each
        {"shared_string 16384 😀",
         32767,
         "shared string 0 holds a text of more than 32,767",
         {Limit::Unit::Characters, 32767}},  // two units each
        {"inline_string 32768", 0, nullptr, {}},
        {"inline_string " + past64MB,
         0,
         "sheet \"Sheet1\": cell A1 holds a text of more than 64 MB",
         {Limit::Unit::Megabytes, 64}},
        {"shared_string " + past64MB,
         0,
         "shared string 0 holds a text of more than 64 MB",
         {Limit::Unit::Megabytes, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args + ", at most " + std::to_string(c.maxChars) + " characters");
        const auto path = generated(dir, c.args);
        try {
            formats::read(path, {}, nullptr, {.maxTextChars = c.maxChars});
            EXPECT_EQ(c.refused, nullptr) << "read whole";
        } catch (const FileError& e) {
            ASSERT_NE(c.refused, nullptr) << e.what();
            EXPECT_EQ(e.kind(), ErrorKind::TooLarge);
            EXPECT_EQ(e.reason().rfind(c.refused, 0), 0u) << e.reason();
            EXPECT_EQ(e.limit(), c.limit);
        }
    }
}

// The sheets are read before the shared strings, so that only the strings
// some cell uses are kept: 1,000 strings of 1 kB of which two are used cost
// two.
TEST(XlsxReader, OnlyTheSharedStringsCellsUseAreKept) {
    if (xlsx_test::run("test -x /usr/bin/python3") != 0)
        GTEST_SKIP() << "no /usr/bin/python3";
    xlsx_test::ScratchDir dir;
    auto book = formats::read(generated(dir, "unused_shared_strings 1000 1024"));
    const Worksheet& ws = worksheet(*book, 0);
    EXPECT_EQ(textAt(ws, 0, 0), "999:" + std::string(1020, 'x'));
    EXPECT_EQ(textAt(ws, 1, 0), "0:" + std::string(1022, 'x'));
    EXPECT_EQ(book->strings().size(), 3u);  // the empty text and the two

    // Cells of a row given twice wait for their strings in either part.
    auto twice = readXlsx(fixture("hostile/row_given_twice.xlsx"));
    const Worksheet& t = worksheet(*twice, 0);
    EXPECT_EQ(textAt(t, 0, 0), "second");
    EXPECT_EQ(textAt(t, 0, 1), "first");
    EXPECT_EQ(t.formula(0, 2), "1+1");
}

// A big part deflated at level 0 is all stored blocks: the inflater takes
// in the last input while output it had no room for is still to come, and
// every byte of it must be asked for before the checksum is judged.
TEST(XlsxReader, APartOfStoredDeflateBlocksReadsToTheEnd) {
    if (xlsx_test::run("test -x /usr/bin/python3") != 0)
        GTEST_SKIP() << "no /usr/bin/python3";
    xlsx_test::ScratchDir dir;
    auto book = formats::read(generated(dir, "stored_blocks 20000"));
    const Worksheet& ws = worksheet(*book, 0);
    EXPECT_EQ(ws.cellCount(), 40000u);
    EXPECT_EQ(numberAt(ws, 19999, 0), 20000 * 7);
    EXPECT_EQ(textAt(ws, 19999, 1), "row 20000");
}

// A merge into xls passes its 65,536 rows: a sheet with a used cell below
// them stops its read there; empty cells of the normal style do not count.
TEST(XlsxReader, ACellBelowTheOutputsRowsStopsTheRead) {
    const formats::ReadOptions xls{.maxRows = kMaxRowsXls};
    EXPECT_NO_THROW(
        formats::read(fixture("hostile/normal_style_to_the_last_cell.xlsx"), {}, nullptr, xls));
    try {
        formats::read(fixture("hostile/styled_last_cell.xlsx"), {}, nullptr, xls);
        FAIL() << "read a cell at row 1,048,576";
    } catch (const FileError& e) {
        EXPECT_EQ(e.limit(), (Limit{Limit::Unit::Rows, kMaxRowsXls}));
        EXPECT_EQ(e.reason().rfind("sheet \"Sheet1\" has more than 65,536 rows", 0), 0u)
            << e.reason();
    }
}

// A read told to stop (the window closed) ends with ReadCancelled, whatever
// the file; the xlsx and CSV readers look at the flag as they go.
TEST(XlsxReader, AReadToldToStopIsCancelled) {
    const std::atomic<bool> stop{true};
    for (const auto& file : {fixture("openpyxl_mixed.xlsx"), test::fixturePath("csv/utf8.csv")}) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_THROW(formats::read(file, {}, nullptr, {.cancel = &stop}), formats::ReadCancelled);
    }
}

TEST(XlsxReader, DimensionIsNotTrusted) {
    auto book = readXlsx(fixture("hostile/dimension_lies.xlsx"));
    const Worksheet& ws = worksheet(*book, 0);
    EXPECT_EQ(toA1(ws.usedRange()), "A1");
    EXPECT_EQ(ws.rowSlots(), 1);
    EXPECT_EQ(ws.cellCount(), 1u);
}

}  // namespace
}  // namespace tessaro::sheet
