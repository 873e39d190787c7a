// The small rules every layer shares, each through every place that uses
// it: UTF-8 in and out of cell text, ASCII case, thousands grouping, and
// which number formats show dates.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "engine_test_util.h"
#include "spreadsheet/formats/biff/biff_stream.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/formats/ooxml/xlsx_write_xml.h"
#include "spreadsheet/number_format.h"
#include "spreadsheet/styles.h"
#include "spreadsheet/text_rules.h"
#include "spreadsheet/utf8.h"

namespace tessaro::sheet {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::string decodedAgain(std::string_view bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size();)
        appendUtf8(out, nextUtf8(bytes, i));
    return out;
}

std::string fromUtf16(const std::u16string& units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size())
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        appendUtf8(out, cp);
    }
    return out;
}

// Cell text is well-formed whichever way it comes in or goes out: the
// decoder, the xlsx and xls writers and the CSV reader agree on each case.
TEST(Utf8Rule, EveryPathReplacesWhatIsNotWellFormedAlike) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"well-formed", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        {"stray byte",
         "a\xFF"
         "b",
         "a" + kFffd + "b"},
        {"stray continuation", "a\x80", "a" + kFffd},
        {"overlong slash", "\xC0\xAF", kFffd + kFffd},
        {"overlong three bytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
        {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        {"past U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        {"cut by another character", "\xE2\x82(", kFffd + "("},
        {"cut at the end", "a\xEA\xB0", "a" + kFffd},
    };
    engine_test::Scratch dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decodedAgain(c.bytes), c.expected);
        std::string xml;
        formats::appendXmlText(xml, c.bytes);
        EXPECT_EQ(xml, c.expected);
        EXPECT_EQ(fromUtf16(formats::biff::toUtf16(c.bytes)), c.expected);
        engine_test::spit(dir / "t.csv", "\xEF\xBB\xBF" + c.bytes);
        auto book = formats::read(dir / "t.csv");
        EXPECT_EQ(engine_test::describe(engine_test::firstSheet(*book), 0, 0), "t:" + c.expected);
    }
}

TEST(Utf8Rule, EncoderWritesOnlyScalarValues) {
    const std::pair<char32_t, std::string> cases[] = {
        {U'A', "A"},
        {0xE9, "\xC3\xA9"},
        {0x20AC, "\xE2\x82\xAC"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0xD800, kFffd},
        {0xDFFF, kFffd},
        {0x110000, kFffd},
    };
    for (const auto& [cp, bytes] : cases) {
        std::string out;
        appendUtf8(out, cp);
        EXPECT_EQ(out, bytes) << static_cast<uint32_t>(cp);
    }
}

TEST(AsciiCase, FoldsOnlyLettersAToZ) {
    EXPECT_EQ(asciiLowered("Sheet1.XLSX \xC3\x89\xC3\xA9 [A-Z]"),
              "sheet1.xlsx \xC3\x89\xC3\xA9 [a-z]");
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"UTF-8", "utf-8", true},
        {"Sep=", "sep=", true},
        {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII
        {"@", "`", false},
        {"[", "{", false},
        {"abc", "abcd", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equalsNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(startsWithNoCase(std::string(c.a) + "tail", c.b), c.equal) << c.a;
    }
}

TEST(Thousands, GroupsEveryThreeDigitsFromTheRight) {
    const std::pair<long long, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {-123, "-123"},
        {-1234, "-1,234"},
        {1048576, "1,048,576"},
        {LLONG_MIN, "-9,223,372,036,854,775,808"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(withThousands(value), text);
}

// A 1904 date moves when pasted; a time of day does not, yet both are
// serial dates to a reader that types a DateTime cell.
TEST(DateFormats, DatesAloneOrDatesAndTimes) {
    struct Case {
        const char* format;
        bool dateOrTime;
        bool date;
    };
    const Case cases[] = {
        {"yyyy-mm-dd", true, true},
        {"yyyy-mm-dd hh:mm", true, true},
        {"d-mmm", true, true},
        {"h:mm", true, false},
        {"hh:mm:ss AM/PM", true, false},
        {"[h]:mm", true, false},  // elapsed
        {"0.00", false, false},
        {"#,##0 \"days\"", false, false},
        {"[Red]0", false, false},
        {"[Magenta]0", false, false},  // a colour, not elapsed minutes
        {"0;[h]:mm", false, false},    // the first section decides
        {"General", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(showsDateOrTime(c.format), c.dateOrTime) << c.format;
        EXPECT_EQ(NumberFormat(c.format).showsDate(), c.date) << c.format;
    }
}

}  // namespace
}  // namespace tessaro::sheet
