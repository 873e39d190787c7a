/*
 * Checks how NumberFormat turns a number or a text into the text a spreadsheet shows. Each table
 * case builds a NumberFormat from a code and appends one value, across General, digit codes,
 * conditional sections, fractions, dates and Korean names. ShortestTextThatReadsBack compares
 * appendGeneralNumber with std::to_chars over many doubles and their neighbours. The last tests
 * change the shared formatSettings and restore them, put text through format sections, and check
 * CellDisplay on a Workbook, including its kept texts for repeated numbers.
 */
#include "spreadsheet/number_format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>

#include "spreadsheet/format_settings.h"
#include "spreadsheet/workbook.h"

namespace tessaro::sheet {
namespace {

// One case: the code, the value and the text it must give. date1904 switches the serial base, so
// day 0 is 1904-01-01 instead of 1900-01-00.
struct Shown {
    const char* code;
    double value;
    const char* expected;
    bool date1904 = false;
};

// A fresh NumberFormat and an empty string per case, so nothing carries over between cases.
std::string show(const Shown& c) {
    std::string out;
    NumberFormat(c.code).appendNumber(c.value, c.date1904, out);
    return out;
}

class NumberFormatTest : public ::testing::TestWithParam<Shown> {};

TEST_P(NumberFormatTest, ShowsTheValueAsTheSheetDoes) {
    EXPECT_EQ(show(GetParam()), GetParam().expected)
        << GetParam().code << " with " << GetParam().value;
}

// Negative zero shows as 0. Whole numbers stay fixed through 1e15 and switch to E notation at
// 1e16, and 1.5e-10 uses it too. 0.1+0.2 keeps every digit the double needs, and 9007199254740992
// is 2^53, where whole doubles stop being consecutive.
INSTANTIATE_TEST_SUITE_P(
    General, NumberFormatTest,
    ::testing::Values(Shown{"General", 0, "0"}, Shown{"General", -0.0, "0"},
                      Shown{"General", 0.1, "0.1"}, Shown{"General", 1e6, "1000000"},
                      Shown{"General", 0.1 + 0.2, "0.30000000000000004"},
                      Shown{"General", 123456789012345, "123456789012345"},
                      Shown{"General", -2.5, "-2.5"}, Shown{"General", 1e20, "1E+20"},
                      Shown{"General", 1.5e-10, "1.5E-10"}, Shown{"@", 5, "5"},
                      // Whole numbers up to 2^53 are written as integers, the rest as doubles.
                      Shown{"General", 9007199254740991, "9007199254740991"},
                      Shown{"General", -9007199254740991, "-9007199254740991"},
                      Shown{"General", 9007199254740992, "9007199254740992"},
                      Shown{"General", 9007199254740994, "9007199254740994"},
                      Shown{"General", 4503599627370495.5, "4503599627370495.5"},
                      Shown{"General", 1e15, "1000000000000000"}, Shown{"General", 1e16, "1E+16"},
                      Shown{"General", -7, "-7"}));

// Halves round away from zero: 2.5 gives 3, -2.5 gives -3, and -0.4 keeps its sign as -0. The
// double nearest 2.675 lies just below it, yet 0.00 shows 2.68. Each trailing comma divides by a
// thousand, so 0.0,, shows 1234567 as 1.2. An underscore leaves a space as wide as the next
// character, and #.## keeps a bare point for 1.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberFormatTest,
    ::testing::Values(Shown{"0", 2.5, "3"}, Shown{"0", -2.5, "-3"}, Shown{"0", -0.4, "-0"},
                      Shown{"0.00", 2.675, "2.68"}, Shown{"0.00", 1234.5, "1234.50"},
                      Shown{"#,##0", 1234567.4, "1,234,567"}, Shown{"#,##0", 0, "0"},
                      Shown{"#,##0", -1234, "-1,234"}, Shown{"#,##0", 999.5, "1,000"},
                      Shown{"#,##0.00", 1234.567, "1,234.57"}, Shown{"0%", 0.256, "26%"},
                      Shown{"0.00%", 0.12345, "12.35%"}, Shown{"0.00E+00", 12345, "1.23E+04"},
                      Shown{"0.00E+00", 0.00012, "1.20E-04"}, Shown{"0.00E+00", 99999, "1.00E+05"},
                      Shown{"0.00E+00", 0, "0.00E+00"}, Shown{"##0.0E+0", 12345, "12.3E+3"},
                      Shown{"#,##0.00;[Red](#,##0.00)", -1234.5, "(1,234.50)"},
                      Shown{"#,##0.00;[Red](#,##0.00)", 1234.5, "1,234.50"},
                      Shown{"0;-0;\"zero\"", 0, "zero"}, Shown{"0.0,,\"M\"", 1234567, "1.2M"},
                      Shown{"\"$\"#,##0.00", -5, "-$5.00"}, Shown{"[$€-407]#,##0.00", 3.5, "€3.50"},
                      Shown{"000-0000", 1234567, "123-4567"}, Shown{"#.##", 1, "1."},
                      Shown{"#.##", 0.5, ".5"}, Shown{"0.0#", 1.5, "1.5"},
                      Shown{"0.0#", 1.256, "1.26"}, Shown{"_(* #,##0_)", 1234, " 1,234 "},
                      Shown{"0 \"kg\"", 12, "12 kg"}));

// Conditional sections and fractions, as LibreOffice shows the same cells
// (tests/fixtures/number_formats/judge_sections.py). A condition picks the
// first section that meets it, else the last (the middle one of three
// without a condition takes negatives); no section but a first one that is
// not "[<0]" shows the minus sign.
INSTANTIATE_TEST_SUITE_P(
    Conditions, NumberFormatTest,
    ::testing::Values(
        Shown{"[<0]\"neg\";\"pos\"", -5, "neg"}, Shown{"[<0]\"neg\";\"pos\"", 0, "pos"},
        Shown{"[>=100]0.0;0", 150, "150.0"}, Shown{"[>=100]0.0;0", 100, "100.0"},
        Shown{"[>=100]0.0;0", -50, "50"}, Shown{"[=0]\"zero\";0", 0, "zero"},
        Shown{"[=0]\"zero\";0", -3, "3"}, Shown{"[<>0]0;\"z\"", -5, "-5"},
        Shown{"[Red][<0]0.0;[Blue]0", -2, "2.0"}, Shown{"[<0][Red]0.0;0", -2, "2.0"},
        Shown{"[Blue][>0]0;[Red][<0]-0;0", -4, "-4"}, Shown{"[<0]0;0", -5, "5"},
        Shown{"[<=0]0;0", -5, "5"}, Shown{"[<=-1]0;0", -5, "-5"}, Shown{"[<0.5]0;0", -5, "-5"},
        Shown{"[<0]0;[>5]0;0", -3, "-3"}, Shown{"[>100]\"big\";[<-100]\"small\";0", 150, "big"},
        Shown{"[>100]\"big\";[<-100]\"small\";0", -150, "small"},
        Shown{"[>100]\"big\";[<-100]\"small\";0", -5, "5"},
        Shown{"[>=1000000]0.0,,\"M\";[>=1000]0.0,\"K\";0", 1234567, "1.2M"},
        Shown{"[>=1000000]0.0,,\"M\";[>=1000]0.0,\"K\";0", 4567, "4.6K"},
        Shown{"[>5]\"a\";\"b\";\"c\"", -3, "b"}, Shown{"[>5]\"a\";\"b\";\"c\"", 0, "c"},
        Shown{"[<0]\"neg\";\"pos\";\"zero\"", 5, "zero"}, Shown{"[>5]\"a\";[>2]\"b\"", 3, "b"},
        Shown{"[>5]\"a\";[>2]\"b\"", 1, "1"}, Shown{"[>5]\"a\";[>2]\"b\";\"c\";@", 1, "c"},
        Shown{"[>5]0", -3, "3"}));

INSTANTIATE_TEST_SUITE_P(
    Fractions, NumberFormatTest,
    ::testing::Values(
        Shown{"# ?/?", 0.75, " 3/4"}, Shown{"# ?/?", 1.5, "1 1/2"}, Shown{"# ?/?", -1.5, "-1 1/2"},
        Shown{"# ?/?", 3, "3    "}, Shown{"# ?/?", 0, "0    "}, Shown{"# ?/?", 0.01, "0    "},
        Shown{"# ?/?", 2.999, "3    "}, Shown{"# ?/?", 0.3333, " 1/3"},
        Shown{"# ?\?/??", 3.14159, "3 14/99"}, Shown{"# ?\?/??", 0.5, "  1/2 "},
        Shown{"# ??\?/???", 3.14159, "3  16/113"}, Shown{"?\?/??", 3.14159, "311/99"},
        Shown{"?/?", 1.5, "3/2"}, Shown{"0 ?/?", 0.25, "0 1/4"}, Shown{"# ?/4", 3.25, "3 1/4"},
        Shown{"# ?/4", 0.5, " 2/4"}, Shown{"# ?/4", 3.1, "3   "}, Shown{"# ?/10", 0.37, " 4/10"},
        Shown{"# ?\?/100", 0.37, " 37/100"}, Shown{"0/100", 0.37, "37/100"},
        Shown{"#,##0 ?/?", 1234.5, "1,234 1/2"}, Shown{"# ?/?;(# ?/?)", -1.5, "(1 1/2)"}));

// 45000 is 2023-03-15, a Wednesday.
INSTANTIATE_TEST_SUITE_P(
    Dates, NumberFormatTest,
    ::testing::Values(
        Shown{"yyyy-mm-dd", 45000, "2023-03-15"},
        Shown{"yyyy/mm/dd hh:mm", 45000.75, "2023/03/15 18:00"},
        Shown{"mmmm d, yyyy", 45000, "March 15, 2023"},
        Shown{"ddd dd-mmm-yy", 45000, "Wed 15-Mar-23"}, Shown{"dddd", 45000, "Wednesday"},
        Shown{"hh:mm AM/PM", 45000.75, "06:00 PM"}, Shown{"h:mm a/p", 0.25, "6:00 a"},
        Shown{"[h]:mm:ss", 1.5, "36:00:00"}, Shown{"mm:ss.0", 1.5 / 86400, "00:01.5"},
        Shown{"hh:mm:ss", 0.999999999, "00:00:00"}, Shown{"yyyy-mm-dd", 59, "1900-02-28"},
        Shown{"yyyy-mm-dd", 60, "1900-02-29"}, Shown{"yyyy-mm-dd", 61, "1900-03-01"},
        Shown{"yyyy-mm-dd", 0, "1900-01-00"}, Shown{"yyyy-mm-dd", 0, "1904-01-01", true},
        Shown{"yyyy-mm-dd", 45000 - 1462, "2023-03-15", true}, Shown{"yyyy-mm-dd", -1, "-1"},
        // The built-in short date (14) and date and time (22) go through
        // FormatSettings; the other built-ins (15-21) show their own codes,
        // as LibreOffice does (judge_sections.py).
        Shown{"mm-dd-yy", 45000, "2023-03-15"},
        Shown{"m/d/yy h:mm", 45000.75, "2023-03-15 18:00:00"},
        Shown{"d-mmm-yy", 45296.75, "5-Jan-24"}, Shown{"d-mmm", 45296.75, "5-Jan"},
        Shown{"mmm-yy", 45296.75, "Jan-24"}, Shown{"h:mm AM/PM", 45296.75, "6:00 PM"},
        Shown{"h:mm AM/PM", 45296.25, "6:00 AM"}, Shown{"h:mm:ss AM/PM", 45296.75, "6:00:00 PM"},
        Shown{"h:mm", 45296.75, "18:00"}, Shown{"h:mm:ss", 0.5 + 1.0 / 86400, "12:00:01"}));

// Korean day and AM/PM names. 45356.6041666667 is Tuesday 2024-03-05 14:30,
// 45361.3784722222 Sunday 2024-03-10 09:05. The texts are what LibreOffice
// shows for the same cells under a Korean locale
// (tests/fixtures/number_formats/judge_korean.py), but for aaa and aaaa
// without a tag, where it shows the hanja 火 and 火曜日 and a Korean
// spreadsheet application 화 and 화요일; for [$-ko-KR] and [$-ko], tags it
// does not read; and for ddd, dddd and AM/PM without a tag, which it shows
// in the machine's language and a spreadsheet application in English.
constexpr double kTuesday = 45356.6041666667, kSunday = 45361.3784722222;
// aaa and aaaa give Korean with no tag, while ddd and dddd give Korean only under the Korean tags
// used here. [$-409] or no tag keeps English, and months stay English even under [$-412]. AM/PM
// under the tag becomes 오전 or 오후 in place.
INSTANTIATE_TEST_SUITE_P(
    KoreanNames, NumberFormatTest,
    ::testing::Values(Shown{"yyyy-mm-dd (aaa)", kTuesday, "2024-03-05 (화)"},
                      Shown{"yyyy-mm-dd (aaaa)", kSunday, "2024-03-10 (일요일)"},
                      Shown{"AAAA", kTuesday, "화요일"},
                      Shown{"[$-412]yyyy-mm-dd dddd", kTuesday, "2024-03-05 화요일"},
                      Shown{"[$-412]ddd", kSunday, "일"}, Shown{"[$-10412]dddd", kSunday, "일요일"},
                      Shown{"[$-ko-KR]dddd", kTuesday, "화요일"},
                      Shown{"[$-ko]ddd", kTuesday, "화"},
                      Shown{"[$-412]AM/PM h:mm", kTuesday, "오후 2:30"},
                      Shown{"[$-412]h:mm AM/PM", kSunday, "9:05 오전"},
                      Shown{"[$-412]am/pm h", kTuesday, "오후 2"},
                      // Months keep their English names, as LibreOffice shows them.
                      Shown{"[$-412]mmm mmmm", kTuesday, "Mar March"},
                      // Another language's tag, or none: English, as before.
                      Shown{"[$-409]aaa", kTuesday, "Tue"}, Shown{"[$-409]dddd", kSunday, "Sunday"},
                      Shown{"ddd", kTuesday, "Tue"}, Shown{"dddd", kSunday, "Sunday"},
                      Shown{"hh:mm AM/PM", kTuesday, "02:30 PM"}));

// General shows the shortest fixed text that reads back as the double; whole
// numbers and short decimals take ways of their own, which must agree with it
// everywhere, next to the decimals too, where a double is no short decimal.
TEST(GeneralNumber, ShortestTextThatReadsBack) {
    // Values whose double and short decimal differ, among them 2.675, 0.1+0.2 and large numbers
    // with cents.
    std::vector<double> values = {0.1 + 0.2,         2.675,           1.0000005,
                                  0.000001,          0.0000015,       123456789.123456,
                                  112589990684.2624, 562949953421.31, 5629499534213.12,
                                  56294995342.13119, 1.5e-9,          4503599627370495.5};
    // Each power of ten from 1 to 1e15, its neighbours one away and its negative: here the
    // whole-number path must meet the decimal one.
    for (double p = 1; p < 1e16; p *= 10)
        for (double v : {p - 1, p, p + 1, -p})
            values.push_back(v);
    // Step grids for i from -3000 to 3000: exact eighths, short decimals and repeating sevenths.
    for (int i = -3000; i <= 3000; ++i)
        for (double v : {i / 100.0, i / 8.0, i * 0.001, i / 7.0, i * 1.1, i * 0.000123})
            values.push_back(v);
    uint64_t seed = 12345;
    // A 64-bit linear congruential generator with a fixed seed, so the values match in every run;
    // the unsigned arithmetic wraps modulo 2^64 by definition.
    auto next = [&] { return seed = seed * 6364136223846793005ULL + 1442695040888963407ULL; };
    static constexpr double kPow10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7};
    for (int i = 0; i < 20000; ++i) {
        // The top 53 bits, cut below 1e14, give a whole number a double holds exactly. Dividing by
        // 10^0 to 10^7, and by 1000 more for every even i, gives up to ten decimal places.
        const double n = static_cast<double>((next() >> 11) % 100000000000000ULL);
        values.push_back(n / kPow10[next() % 8] / (i % 2 ? 1 : 1000));
    }
    // count is fixed first, so only the original values get neighbours and the growing vector does
    // not extend the loop.
    const size_t count = values.size();
    for (size_t i = 0; i < count; ++i) {
        // The doubles one step above and below are no short decimal, yet they must still print as
        // the shortest text that reads back.
        values.push_back(std::nextafter(values[i], 1e300));
        values.push_back(std::nextafter(values[i], -1e300));
    }
    for (double v : values) {
        // Skips the ranges where General uses E notation, below 1e-9 and from 1e16, since to_chars
        // is asked for fixed form.
        if (std::fabs(v) < 1e-9 || std::fabs(v) >= 1e16)
            continue;
        char buf[64];
        // Fixed form with no precision gives the shortest digits that read back as v.
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        std::string shown;
        appendGeneralNumber(v, shown);
        // hexfloat prints the exact value of v, and ASSERT stops at the first mismatch among the
        // many values.
        ASSERT_EQ(shown, std::string(buf, r.ptr)) << std::hexfloat << v;
    }
}

// formatSettings() is shared state. It is copied first and restored before any expectation, so
// later tests see it unchanged even when these fail.
TEST(NumberFormat, BuiltinDatesFollowChangedSettings) {
    FormatSettings saved = formatSettings();
    formatSettings().shortDateFormat = "DD/MM/YYYY";
    formatSettings().dateSeparator = '.';
    formatSettings().longTimeFormat = "hh:nn";
    std::string date, dateTime, time;
    // The built-in short date and date-and-time codes read the changed settings: DD/MM/YYYY with
    // '.' gives 15.03.2023, and hh:nn as the long time gives 18:00.
    NumberFormat("mm-dd-yy").appendNumber(45000, false, date);
    NumberFormat("m/d/yy h:mm").appendNumber(45000.75, false, dateTime);
    NumberFormat("h:mm:ss").appendNumber(45000.75, false, time);
    formatSettings() = saved;
    EXPECT_EQ(date, "15.03.2023");
    EXPECT_EQ(dateTime, "15.03.2023 18:00");
    EXPECT_EQ(time, "18:00:00");  // its own code, whatever the settings
}

// A numeric code leaves text unchanged. A fourth section, or a code made only of a text section,
// places the text at @.
TEST(NumberFormat, TextSections) {
    struct Case {
        const char* code;
        const char* text;
        const char* expected;
    } cases[] = {
        {"General", "abc", "abc"},
        {"@", "abc", "abc"},
        {"0.00", "abc", "abc"},
        {"0;-0;0;\"<\"@\">\"", "x", "<x>"},
        {"\"Name: \"@", "Kim", "Name: Kim"},
    };
    for (const Case& c : cases) {
        std::string out;
        NumberFormat(c.code).appendText(c.text, out);
        EXPECT_EQ(out, c.expected) << c.code;
    }
}

// Cells of every type go in row 0, columns 0 to 5. CellDisplay reads each through its style, so
// 0.125 under 0.0% shows 12.5%.
TEST(CellDisplay, EveryKindOfCell) {
    Workbook book;
    Worksheet& s = book.addWorksheet("S");
    Style pct;
    pct.numberFormat = "0.0%";
    const uint32_t pctStyle = book.styles().intern(pct);
    s.setNumber(0, 0, 0.125, pctStyle);
    s.setText(0, 1, "글자");
    s.setBool(0, 2, true);
    s.setBool(0, 3, false);
    s.setError(0, 4, ErrorCode::Div0);
    s.setNumber(0, 5, 7);
    // Sets a formula on the cell already holding 7. The expected list still ends in 7 and counts
    // six cells, so the number is what shows.
    s.setFormula(0, 5, "3+4");
    CellDisplay display(book);
    std::vector<std::string> shown;
    for (const Cell& c : s.row(0)->cells)
        shown.push_back(display.text(c));
    EXPECT_EQ(shown, (std::vector<std::string>{"12.5%", "글자", "TRUE", "FALSE", "#DIV/0!", "7"}));
}

// Texts of formatted numbers are kept for repeats: a repeat must show what
// the format shows, whatever came in between.
TEST(CellDisplay, RepeatedNumbersShowAsTheirFormatDoes) {
    Workbook book;
    Worksheet& s = book.addWorksheet("S");
    const char* codes[] = {"yyyy-mm-dd", "dddd, mmmm d, yyyy hh:mm:ss", "0.00", "m/d/yy h:mm"};
    const double values[] = {45000, 45000.5, 45000, 45001, -45000, 45000.5};
    int col = 0;
    for (const char* code : codes) {
        Style st;
        st.numberFormat = code;
        const uint32_t style = book.styles().intern(st);
        for (double v : values)
            s.setNumber(0, col++, v, style);
    }
    CellDisplay display(book);
    // The date base goes false, true, then false again, so a text kept under one base must not
    // show under the other. The second pass reads numbers already seen.
    for (bool date1904 : {false, true, false}) {
        book.setDate1904(date1904);
        for (int pass = 0; pass < 2; ++pass) {
            for (const Cell& c : s.row(0)->cells) {
                std::string expected;
                // The expected text is formatted afresh each time with the current base, as the
                // reference the display must match.
                NumberFormat(book.styles().get(c.style).numberFormat)
                    .appendNumber(c.v.number, date1904, expected);
                EXPECT_EQ(display.text(c), expected) << c.col << " in pass " << pass;
            }
        }
    }
}

}  // namespace
}  // namespace tessaro::sheet
