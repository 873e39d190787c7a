/*
 * Checks how CSV bytes become a workbook through formats::read: how the encoding is found (UTF-8
 * with or without a BOM, CP949, UTF-16 in both byte orders, and Windows-1252 when a file is
 * neither UTF-8 nor CP949), which fields become numbers under a format that shows them back,
 * quoting and the sep= line, and the limits on columns, text length and sheet names. Most tests
 * write bytes into a Scratch directory with spit, read the file and compare cellsOf rows, whose
 * entries are describe() texts: "t:" before a text, "n:" before a number, and "" where there is no
 * cell. Larger tests push records across the reader's block edges, and one checks the CP949
 * decoder against iconv.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <vector>

#include "engine_test_util.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/byte_source.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/formats/text/csv_encoding.h"
#include "spreadsheet/number_format.h"

namespace tessaro::sheet {
namespace {
using engine_test::describe;
using engine_test::firstSheet;
using engine_test::Scratch;
using engine_test::spit;

using Rows = std::vector<std::vector<std::string>>;

// Every row up to the last slot, each up to its last cell, as describe() texts.
Rows cellsOf(const Worksheet& s) {
    // Rows come out as describe() strings, so one EXPECT_EQ on a nested vector compares the type
    // and value of every cell.
    Rows rows;
    for (int r = 0; r < s.rowSlots(); ++r) {
        std::vector<std::string> row;
        // A row slot with no Row, or a Row with no cells, adds an empty vector, so blank lines
        // still hold their place. A row's width is the column of its last cell, and missing cells
        // before it show as "".
        if (const Row* cells = s.row(r); cells && !cells->cells.empty())
            for (int c = 0; c <= cells->cells.back().col; ++c)
                row.push_back(describe(s, r, c));
        rows.push_back(row);
    }
    return rows;
}

// Goes through a real file named t.csv and the general read entry point, so these tests use the
// same encoding and format detection that callers get.
Rows readBytes(const std::string& bytes) {
    Scratch dir;
    spit(dir / "t.csv", bytes);
    auto book = formats::read(dir / "t.csv");
    return cellsOf(firstSheet(*book));
}

class Encodings : public ::testing::TestWithParam<const char*> {};

// Every fixture holds the same three-row table in a different encoding. Matching one expectation
// shows that each encoding decodes to the same text and types, including the quoted "쉼표, 포함" and
// the leading-zero "007" that stays text.
TEST_P(Encodings, KoreanTableReadsTheSame) {
    auto book = formats::read(engine_test::csvFixture(GetParam()));
    EXPECT_EQ(cellsOf(firstSheet(*book)), (Rows{{"t:이름", "t:도시", "t:금액", "t:비고"},
                                                {"t:김민수", "t:서울", "n:1500", "t:쉼표, 포함"},
                                                {"t:이영희", "t:부산", "n:-3", "t:007"}}));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Encodings,
                         ::testing::Values("utf8.csv", "utf8_bom.csv", "cp949.csv", "utf16le.csv",
                                           "utf16be.csv"),
                         [](const auto& info) {
                             // The test name is the fixture name cut at its first dot, so
                             // "utf8_bom.csv" runs as utf8_bom.
                             std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

TEST(CsvRead, NeitherUtf8NorCp949IsWindows1252) {
    auto book = formats::read(engine_test::csvFixture("windows1252.csv"));
    EXPECT_EQ(cellsOf(firstSheet(*book)), (Rows{{"t:café", "t:naïve", "t:€ 5"}}));
}

TEST(CsvRead, Utf8MarkedByItsBomKeepsGoingPastABadByte) {
    // The BOM marks the file as UTF-8, so the lead byte \xC3 followed by '(' does not push the
    // read to another encoding. Only that one byte is replaced, by U+FFFD (\xEF\xBF\xBD), and the
    // '(' after it is kept.
    EXPECT_EQ(readBytes("\xEF\xBB\xBFok,\xC3(\r\n"), (Rows{{"t:ok", "t:\xEF\xBF\xBD("}}));
}

struct Field {
    const char* raw;
    const char* expected;
};

class NumberOrText : public ::testing::TestWithParam<Field> {};

TEST_P(NumberOrText, PlainDecimalsBecomeNumbers) {
    // Putting "x," first makes the field under test the second cell, and the two size checks show
    // that the raw field was not split or dropped.
    const Rows rows = readBytes(std::string("x,") + GetParam().raw + "\r\n");
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 2u) << GetParam().raw;
    EXPECT_EQ(rows[0][1], GetParam().expected) << GetParam().raw;
}

// From the cases: an optional minus, digits without a leading zero, and an optional fraction with
// digits on both sides of the point become numbers. Up to 15 digits count ("123456789012345" is a
// number, "1234567890123456" stays text). Quoted fields are typed as well ("\"1,234\"" becomes
// 1234), and "-0" and "-0.0" read as 0.
INSTANTIATE_TEST_SUITE_P(
    Fields, NumberOrText,
    ::testing::Values(Field{"007", "t:007"}, Field{"0.5", "n:0.5"}, Field{"1e5", "t:1e5"},
                      Field{"12345678901234567", "t:12345678901234567"},
                      Field{"123456789012345", "n:123456789012345"},
                      Field{"1234567890123456", "t:1234567890123456"},
                      Field{"0.000000000000001", "n:1.0000000000000001e-15"}, Field{"-3", "n:-3"},
                      Field{"\"1,234\"", "n:1234"}, Field{"\"42\"", "n:42"}, Field{"0", "n:0"},
                      Field{"-0", "n:0"}, Field{"1.50", "n:1.5"}, Field{"-007", "t:-007"},
                      Field{"00", "t:00"}, Field{"1.", "t:1."}, Field{".5", "t:.5"},
                      Field{"+3", "t:+3"}, Field{" 5", "t: 5"}, Field{"5 ", "t:5 "},
                      Field{"1 234", "t:1 234"}, Field{"TRUE", "t:TRUE"}, Field{"#N/A", "t:#N/A"},
                      // Around the one-pass reading of short numbers.
                      Field{"-0.0", "n:0"}, Field{"-", "t:-"}, Field{"-.5", "t:-.5"},
                      Field{"1.5x", "t:1.5x"}, Field{"99999999999999.9", "n:99999999999999.906"},
                      Field{"-12345678901234.5", "n:-12345678901234.5"},
                      Field{"-1234567890123456", "t:-1234567890123456"},
                      Field{"1234567890123456.5", "t:1234567890123456.5"}));

// A field as written, and the cell it becomes: a number (format non-null)
// under a format that shows it back as written, or the text itself.
struct Typed {
    // A null format means that the field must stay text under style 0.
    const char* field;
    double number = 0;
    const char* format = nullptr;
};

class TypedFields : public ::testing::TestWithParam<Typed> {};

TEST_P(TypedFields, ShowBackAsWritten) {
    const Typed& t = GetParam();
    const std::string field = t.field;
    Scratch dir;
    // A field holding a comma is quoted so that it stays one field. The typing rules then see its
    // content without the quotes.
    spit(dir / "t.csv",
         (field.find(',') == std::string::npos ? field : '"' + field + '"') + "\r\n");
    auto book = formats::read(dir / "t.csv");
    const Worksheet& s = firstSheet(*book);
    const Cell* c = s.find(0, 0);
    ASSERT_NE(c, nullptr);
    if (!t.format) {
        EXPECT_EQ(describe(s, 0, 0), "t:" + field);
        EXPECT_EQ(c->style, 0u);
        return;
    }
    ASSERT_EQ(c->type, CellType::Number) << describe(s, 0, 0);
    EXPECT_EQ(c->v.number, t.number);
    EXPECT_EQ(book->styles().get(c->style).numberFormat, t.format);
    // CellDisplay has to give back the exact field, which makes the stored format as important as
    // the stored value.
    EXPECT_EQ(CellDisplay(*book).text(*c), field);
}

// Times are day fractions. For example, 13:45 is 13*3600 + 45*60 = 49500 seconds, and 49500 /
// 86400 of a day.
constexpr double kDay = 86400;

// Dates are serial days where 1900-01-01 is 1. 1900-03-01 is 61 and not 60, so a day is counted
// for 1900-02-29, even though "1900-02-29" itself stays text further down. The format follows how
// the field is written: "/" or "-" between date parts, seconds or no seconds, comma groups with as
// many decimals as written, and a percent with as many decimals as written.
INSTANTIATE_TEST_SUITE_P(
    Fields, TypedFields,
    ::testing::Values(
        Typed{"42", 42, "General"}, Typed{"2024-01-05", 45296, "yyyy-mm-dd"},
        Typed{"2024/01/05", 45296, "yyyy/mm/dd"}, Typed{"1900-01-01", 1, "yyyy-mm-dd"},
        Typed{"1900-03-01", 61, "yyyy-mm-dd"}, Typed{"2024-02-29", 45351, "yyyy-mm-dd"},
        Typed{"9999-12-31", 2958465, "yyyy-mm-dd"},
        Typed{"2024-01-05 13:45", 45296 + 49500 / kDay, "yyyy-mm-dd hh:mm"},
        Typed{"2024-01-05 13:45:30", 45296 + 49530 / kDay, "yyyy-mm-dd hh:mm:ss"},
        Typed{"2024/12/31 23:59:59", 45657 + 86399 / kDay, "yyyy/mm/dd hh:mm:ss"},
        Typed{"13:45", 49500 / kDay, "hh:mm"}, Typed{"09:05:07", 32707 / kDay, "hh:mm:ss"},
        Typed{"00:00", 0, "hh:mm"}, Typed{"1,234,567", 1234567, "#,##0"},
        Typed{"-1,234.50", -1234.5, "#,##0.00"}, Typed{"1,000.125", 1000.125, "#,##0.000"},
        Typed{"999,999,999,999,999", 999999999999999, "#,##0"}, Typed{"12%", 0.12, "0%"},
        Typed{"12.5%", 0.125, "0.0%"}, Typed{"-0.25%", -0.0025, "0.00%"}, Typed{"0%", 0, "0%"},
        Typed{"250%", 2.5, "0%"}, Typed{"1.50", 1.5, "0.00"}, Typed{"0.0", 0, "0.0"},
        Typed{"3.0", 3, "0.0"}, Typed{"-2.500", -2.5, "0.000"}, Typed{"0.25", 0.25, "General"},
        Typed{"100", 100, "General"}, Typed{"12345678901.0", 12345678901, "0.0"},
        // Near misses stay text.
        Typed{"2024-13-01"}, Typed{"2024-02-30"}, Typed{"2023-02-29"}, Typed{"1900-02-29"},
        Typed{"1899-12-31"}, Typed{"2024-1-5"}, Typed{"05-01-2024"}, Typed{"1/5"},
        Typed{"2024-01/05"}, Typed{"2024-01-05T13:45"}, Typed{"2024-01-05  13:45"},
        Typed{"2024-01-05 13:45 "}, Typed{"2024-01-05 1:45"}, Typed{"9:05"}, Typed{"24:00"},
        Typed{"13:60"}, Typed{"13:45:60"}, Typed{"13:45:30.5"}, Typed{"1,23"}, Typed{"12,34,567"},
        Typed{"1234,567"}, Typed{"0,123"}, Typed{"-,123"}, Typed{"1,234."}, Typed{"1,234,"},
        Typed{"1,234,567,890,123,456"}, Typed{"%5"}, Typed{"5%%"}, Typed{"-0%"}, Typed{"05%"},
        Typed{"1,234%"}, Typed{"12 %"}, Typed{"1e5%"}, Typed{"007"}, Typed{" 12%"}));

struct Parse {
    const char* name;
    std::string bytes;
    Rows expected;
};

class Quoting : public ::testing::TestWithParam<Parse> {};

// The whole file's rows are compared, so an extra or missing record fails as well as a wrong
// field.
TEST_P(Quoting, RecordsAndFields) {
    EXPECT_EQ(readBytes(GetParam().bytes), GetParam().expected);
}

// Lenient cases: a lone CR ends a record. A quote inside an unquoted field is kept as it is. Text
// after a closing quote joins the field. An unclosed quote takes the rest of the file, line breaks
// included. A first line that is exactly "sep=" and one character sets the separator and makes no
// row, even after a BOM. With more after it, that line is ordinary data.
INSTANTIATE_TEST_SUITE_P(
    Rfc4180AndLenient, Quoting,
    ::testing::Values(
        Parse{"Crlf", "a,b\r\nc,d\r\n", {{"t:a", "t:b"}, {"t:c", "t:d"}}},
        Parse{"LfNoFinalBreak", "a,b\nc,d", {{"t:a", "t:b"}, {"t:c", "t:d"}}},
        Parse{"Cr", "a,b\rc,d\r", {{"t:a", "t:b"}, {"t:c", "t:d"}}},
        Parse{"QuotedCommaAndQuotes",
              "\"x,y\",\"he said \"\"hi\"\"\"\n",
              {{"t:x,y", "t:he said \"hi\""}}},
        Parse{"QuotedLineBreaks", "\"one\r\ntwo\nthree\",z\n", {{"t:one\r\ntwo\nthree", "t:z"}}},
        Parse{"EmptyFieldsMakeNoCell", ",,c\n\"\",x,\n", {{"", "", "t:c"}, {"", "t:x"}}},
        Parse{"BlankLinesKeepTheirRows", "\n\nx\n", {{}, {}, {"t:x"}}},
        Parse{"SpacesKept", "  a  , b\n", {{"t:  a  ", "t: b"}}},
        Parse{"QuoteInsideUnquoted", "ab\"c,d\n", {{"t:ab\"c", "t:d"}}},
        Parse{"TextAfterClosingQuote", "\"ab\"c,d\n", {{"t:abc", "t:d"}}},
        Parse{
            "UnterminatedQuoteTakesTheRest", "a,\"open\r\nb,c\r\n", {{"t:a", "t:open\r\nb,c\r\n"}}},
        Parse{"SepLine",
              "sep=;\r\na;b,c;\"d;e\"\r\n1;2,5\r\n",
              {{"t:a", "t:b,c", "t:d;e"}, {"n:1", "t:2,5"}}},
        Parse{"SepLineAlone", "sep=\t", {}},
        Parse{"SepLineWithMoreIsData", "sep=;x\r\n", {{"t:sep=;x"}}},
        Parse{"SepAfterBom", "\xEF\xBB\xBFsep=|\na|1\n", {{"t:a", "n:1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Unquoted fields of 0 to 17 bytes, so that separators and line breaks fall
// on every byte of the reader's eight-byte scan, beside bytes that are a
// separator or a line break plus 0x80 (the second bytes of ¬, č and Ċ).
TEST(CsvRead, SeparatorsAtEveryOffset) {
    // Each of the non-ASCII entries is two bytes in UTF-8, so a field can end up one byte past its
    // target length, and the offsets of separators shift from row to row.
    static const char* const kChars[] = {"x", "¬", "č", "Ċ"};
    std::string bytes;
    Rows expected;
    for (int r = 0; r < 18 * 4; ++r) {
        std::vector<std::string> row;
        for (int f = 0; f < 3; ++f) {
            // The three fields start at different lengths. For example, row 0 gives 0, 5 and 10
            // bytes, and row 17 gives 17, 4 and 9. Over 72 rows, every length from 0 to 17 appears
            // in every field position.
            const size_t len = static_cast<size_t>(r + f * 5) % 18;
            std::string field;
            for (size_t i = 0; field.size() < len; ++i)
                field += kChars[(static_cast<size_t>(r) + i) % 4];
            bytes += (f ? "," : "") + field;
            // Empty fields make no cell, so they are expected as "".
            row.push_back(field.empty() ? "" : "t:" + field);
        }
        // Line feed and CRLF endings alternate, so CR bytes also land on every offset.
        bytes += r % 2 ? "\r\n" : "\n";
        // cellsOf stops at the last cell, so trailing empty fields are not expected at all.
        while (!row.empty() && row.back().empty())
            row.pop_back();
        expected.push_back(row);
    }
    EXPECT_EQ(readBytes(bytes), expected);
}

TEST(CsvRead, FixturesFromOtherTools) {
    auto sep = formats::read(engine_test::csvFixture("sep_semicolon.csv"));
    // The fixture's sep line sets ';', so "b,c" and "2,5" are single text fields.
    EXPECT_EQ(cellsOf(firstSheet(*sep)),
              (Rows{{"t:a", "t:b,c", "t:d;e"}, {"n:1", "t:2,5", "n:3"}}));
    auto open = formats::read(engine_test::csvFixture("unterminated_quote.csv"));
    EXPECT_EQ(cellsOf(firstSheet(*open)), (Rows{{"t:a", "t:never closed\r\nb,c\r\n"}}));
    // Binary data is no text, whatever its name says.
    try {
        formats::read(engine_test::csvFixture("binary_garbage.csv"));
        ADD_FAILURE() << "binary data was read as cells";
    } catch (const FileError& e) {
        // A file with a .csv name whose bytes are not text must be refused as NotSpreadsheet, not
        // read as cells.
        EXPECT_EQ(e.kind(), ErrorKind::NotSpreadsheet) << e.what();
    }
}

TEST(CsvRead, OneSheetNamedAfterTheFile) {
    Scratch dir;
    // Names are cut to 31 characters, not bytes: the Korean name has 32 syllables and keeps 31.
    // The brackets in "odd[1]name" each become '_'.
    struct Case {
        const char* file;
        const char* sheet;
    } cases[] = {
        {"매출 보고서.csv", "매출 보고서"},
        {"a_file_name_that_is_much_longer_than_31.csv", "a_file_name_that_is_much_longer"},
        {"가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다라.csv",
         "가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다"},
        {"odd[1]name.csv", "odd_1_name"},
    };
    for (const Case& c : cases) {
        spit(dir / c.file, "1\n");
        auto book = formats::read(dir / c.file);
        ASSERT_EQ(book->sheetCount(), 1);
        EXPECT_EQ(book->sheet(0).name(), c.sheet);
        EXPECT_EQ(book->sheet(0).visibility(), Visibility::Visible);
    }
    // An empty file still gives a first sheet, and that sheet has no cells.
    spit(dir / "empty.csv", "");
    auto empty = formats::read(dir / "empty.csv");
    EXPECT_EQ(firstSheet(*empty).cellCount(), 0u);
}

TEST(CsvRead, TooManyColumnsIsAnErrorNamingTheFile) {
    Scratch dir;
    std::string wide;
    // The loop writes kMaxColsXlsx + 1 "1," pairs, and the trailing comma adds one more empty
    // field, so the second line has more fields than the limit.
    for (int i = 0; i <= kMaxColsXlsx; ++i)
        wide += "1,";
    spit(dir / "wide.csv", "a\n" + wide + "\n");
    try {
        formats::read(dir / "wide.csv");
        FAIL() << "read a row of 16,385 fields";
    } catch (const FileError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("wide.csv"), std::string::npos) << what;
        // Rows in the message count from 1. The first line "a" is row 1, so the wide line is "row
        // 2".
        EXPECT_NE(what.find("row 2"), std::string::npos) << what;
    }
}

// A field is bounded as it is read: past 64 MB, or past 32,767 characters
// (UTF-16 units) when the merge writes xlsx or xls, the read stops with the
// limit, quoted or not, closed or not.
TEST(CsvRead, AFieldIsBoundedAsItIsRead) {
    // 64 MB plus one byte, one byte past the hard limit that applies even when maxTextChars is 0.
    const std::string past64MB((size_t{64} << 20) + 1, 'x');
    std::string emoji;
    for (int i = 0; i < 16384; ++i)
        emoji += "😀";  // two units each
    std::string korean;
    for (int i = 0; i < 32767; ++i)
        korean += "가";  // one unit in three bytes
    struct Case {
        const char* name;
        std::string field;
        size_t maxChars;
        const char* refused;  // the reason's start, or null when read
    } cases[] = {
        {"at the limit", std::string(32767, 'x'), 32767, nullptr},
        {"one past it", std::string(32768, 'x'), 32767,
         "row 2, field 2 holds a text of more than 32,767"},
        {"doubled quotes are one character", "\"" + std::string(40000, '"') + "\"", 32767, nullptr},
        {"Korean at the limit", korean, 32767, nullptr},
        {"past it in surrogate pairs", emoji, 32767,
         "row 2, field 2 holds a text of more than 32,767"},
        {"the window keeps more", std::string(32768, 'x'), 0, nullptr},
        {"past 64 MB", past64MB, 0, "row 2, field 2 holds a text of more than 64 MB"},
        {"past 64 MB quoted", "\"" + past64MB + "\"", 0,
         "row 2, field 2 holds a text of more than 64 MB"},
        {"past 64 MB, the quote never closed", "\"" + past64MB, 0,
         "row 2, field 2 holds a text of more than 64 MB"},
    };
    Scratch dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The field under test is the second field of the second line. That is why every expected
        // reason starts "row 2, field 2", and why a full read has 3 row slots.
        spit(dir / "t.csv", "a,b\n1," + c.field + "\n2,3\n");
        try {
            auto book = formats::read(dir / "t.csv", {}, nullptr, {.maxTextChars = c.maxChars});
            EXPECT_EQ(c.refused, nullptr) << "read whole";
            EXPECT_EQ(firstSheet(*book).rowSlots(), 3);
        } catch (const FileError& e) {
            ASSERT_NE(c.refused, nullptr) << e.what();
            EXPECT_EQ(e.kind(), ErrorKind::TooLarge);
            // rfind with position 0 checks that the reason starts with the expected text, and lets
            // the rest vary.
            EXPECT_EQ(e.reason().rfind(c.refused, 0), 0u) << e.reason();
        }
    }
}

// Files larger than the reader's blocks: records, quoted line breaks, CRLF
// pairs and UTF-8 characters fall across block edges at many offsets.
TEST(CsvRead, LargeFileAcrossBlockEdges) {
    Scratch dir;
    std::string bytes;
    const int rows = 300000;
    for (int i = 0; i < rows; ++i) {
        // Each record holds a doubled quote, from 0 to 6 x's, a CRLF and a Hangul syllable inside
        // quotes, then a Hangul syllable and a number. Record lengths vary, so their edges fall at
        // changing offsets against the blocks.
        bytes += std::to_string(i) + ",\"q\"\"" + std::string(static_cast<size_t>(i % 7), 'x') +
                 "\r\n한\",끝" + std::to_string(i % 13) + "\r\n";
    }
    // One field longer than a whole block.
    bytes += "\"" + std::string(9 << 20, 'y') + "\"\r\n";
    spit(dir / "big.csv", bytes);
    auto book = formats::read(dir / "big.csv");
    const Worksheet& s = firstSheet(*book);
    ASSERT_EQ(s.rowSlots(), rows + 1);
    // Every 997th row is checked. That step shares no factor with the cycles of 7 and 13, so the
    // checked rows cover every combination of the two varying parts.
    for (int i = 0; i < rows; i += 997) {
        ASSERT_EQ(describe(s, i, 0), "n:" + std::to_string(i));
        ASSERT_EQ(describe(s, i, 1),
                  "t:q\"" + std::string(static_cast<size_t>(i % 7), 'x') + "\r\n한");
        ASSERT_EQ(describe(s, i, 2), "t:끝" + std::to_string(i % 13));
    }
    // The final 9 MB field is counted as text, which shows that it survived whole across blocks.
    EXPECT_EQ(s.text(*s.find(rows, 0)).size(), size_t{9} << 20);
}

TEST(CsvRead, ABadByteLateInALargeFileRereadsItWhole) {
    Scratch dir;
    std::string bytes;
    for (int i = 0; i < 400000; ++i)
        bytes += "row" + std::to_string(i) + ",1.5\n";
    // The last line holds a byte that is neither UTF-8 nor CP949, so the file is only known to be
    // in neither encoding after 400000 rows have been read.
    bytes += "caf\xE9,end\n";  // not UTF-8, not CP949
    spit(dir / "late.csv", bytes);
    auto book = formats::read(dir / "late.csv");
    const Worksheet& s = firstSheet(*book);
    ASSERT_EQ(s.rowSlots(), 400001);
    EXPECT_EQ(describe(s, 399999, 0), "t:row399999");
    // "café" shows that the late byte was decoded as Windows-1252, and the earlier rows were kept
    // as well.
    EXPECT_EQ(describe(s, 400000, 0), "t:café");
}

// The CP949 decoder against iconv on the same bytes: the same UTF-8, or both
// refuse. Mostly Korean text with ASCII between, some bytes that are no
// character, and blocks small enough to cut characters in two.
TEST(CsvRead, Cp949DecoderAgreesWithIconv) {
    std::mt19937 rng(949);
    const iconv_t cd = ::iconv_open("UTF-8", "CP949");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        const int len = static_cast<int>(rng() % 400);
        // Two rounds in three are clean, with only ASCII and Hangul pairs. The third round also
        // draws single high bytes, which may form no character.
        const bool clean = round % 3 != 0;
        for (int i = 0; i < len; ++i) {
            const unsigned kind = rng() % 4;
            if (kind == 0)
                bytes += static_cast<char>(0x20 + rng() % 0x5F);
            else if (kind == 1 || clean)  // a Hangul syllable of KS X 1001
                bytes += {static_cast<char>(0xB0 + rng() % 0x17),
                          static_cast<char>(0xA1 + rng() % 0x5E)};
            else
                bytes += static_cast<char>(0x80 + rng() % 0x80);
        }
        std::string expected(bytes.size() * 3 + 8, '\0');
        char* in = bytes.data();
        char* out = expected.data();
        size_t inLeft = bytes.size(), outLeft = expected.size();
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const bool iconvOk = ::iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1);
        // The output is cut to what iconv wrote, even when it failed. That text is only compared
        // when both sides succeed.
        expected.resize(static_cast<size_t>(out - expected.data()));

        // Small blocks, so that characters are cut in two between them.
        const formats::ByteSource source(bytes, "t.csv");
        // Decodes from offset 0 with CP949 forced, so the test checks only the decoder and not
        // encoding detection.
        auto decoder = formats::csv::makeDecoder(source, 0, formats::csv::Encoding::Cp949);
        std::string got;
        bool ok = true;
        try {
            char block[64];
            // The 64-byte buffer makes read return many times, and a two-byte character can be
            // split between two calls. The loop ends when read returns 0.
            while (const size_t n = decoder->read(block, sizeof block))
                got.append(block, n);
        } catch (const formats::csv::WrongEncoding&) {
            ok = false;
        }
        // Both must refuse, or both must succeed with the same UTF-8.
        ASSERT_EQ(ok, iconvOk) << "round " << round;
        if (ok) {
            ASSERT_EQ(got, expected) << "round " << round;
        }
        refused += !ok;
    }
    ::iconv_close(cd);
    // Makes sure the random data really produced some invalid bytes, so the refusal path was
    // tested.
    EXPECT_GT(refused, 0);  // the unclean rounds did reach the refusal
}

}  // namespace
}  // namespace tessaro::sheet
