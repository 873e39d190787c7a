#include "spreadsheet/formats/text/typed_text.h"

#include <charconv>
#include <cstdint>

#include "spreadsheet/serial_date.h"

namespace tessaro::sheet::formats {

namespace {

// A spreadsheet keeps 15 significant digits: a field with more would not
// show back as written.
constexpr size_t kMaxDigits = 15;
// Accumulating digits stops here, so that a long field can't overflow;
// its value is then not used.
constexpr long long kMaxDigitsValue = 1'000'000'000'000'000;

// Every power of ten up to 1e22 is an exact double.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The digits of s[from, to) as one integer, skipping separators; at most 15.
long long digitsValue(std::string_view s, size_t from, size_t to) {
    long long n = 0;
    for (size_t k = from; k < to; ++k)
        if (isDigit(s[k]))
            n = n * 10 + (s[k] - '0');
    return n;
}

// n / 10^places, n and the power both exact, so one division rounds
// correctly.
double decimalValue(long long n, size_t places, bool negative) {
    const double v = static_cast<double>(n) / kPow10[places];
    return negative ? -v : v;
}

// `count` digits at s[pos].
bool fixedDigits(std::string_view s, size_t pos, size_t count, int& out) {
    out = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (!isDigit(s[i]))
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// "0.00" style tail of a format: the point and one zero per decimal written.
void appendDecimals(size_t places, std::string& format) {
    if (places > 0) {
        format += '.';
        format.append(places, '0');
    }
}

// An optional '-', digits without a leading zero (007 stays text, 0 and 0.5
// are numbers), an optional fraction, and nothing else.
struct Decimal {
    bool negative = false;
    size_t intStart = 0;
    size_t intLen = 0;
    size_t fracLen = 0;
    long long digits = 0;  // all of them, when there are at most 15
};

// Appends the digits from s[i] on to d.digits; where they end. Every
// numeric field passes here, so it keeps its sum in a register.
size_t scanDigits(std::string_view s, size_t i, Decimal& d) {
    long long n = d.digits;
    for (; i < s.size(); ++i) {
        const unsigned digit = static_cast<unsigned char>(s[i]) - unsigned{'0'};
        if (digit > 9)
            break;
        if (n < kMaxDigitsValue)
            n = n * 10 + digit;
    }
    d.digits = n;
    return i;
}

bool scanDecimal(std::string_view s, Decimal& d) {
    size_t i = 0;
    d.negative = !s.empty() && s[0] == '-';
    if (d.negative)
        ++i;
    d.intStart = i;
    i = scanDigits(s, i, d);
    d.intLen = i - d.intStart;
    if (d.intLen == 0 || (d.intLen > 1 && s[d.intStart] == '0'))
        return false;
    if (i < s.size() && s[i] == '.') {
        const size_t fracStart = ++i;
        i = scanDigits(s, i, d);
        d.fracLen = i - fracStart;
        if (d.fracLen == 0)
            return false;
    }
    return i == s.size();
}

// A plain decimal number, shown through General. At most 15 digits before
// the point, so that no digit of an ID or account number is lost.
[[gnu::noinline]] bool parsePlainNumber(std::string_view s, double& value) {
    Decimal d;
    if (!scanDecimal(s, d) || d.intLen > kMaxDigits)
        return false;
    if (d.fracLen == 0)
        value = static_cast<double>(d.digits);  // exact, as n / 1e0 is
    else if (d.intLen + d.fracLen <= kMaxDigits)
        value = decimalValue(d.digits, d.fracLen, false);
    else
        std::from_chars(s.data() + d.intStart, s.data() + s.size(), value);
    if (d.negative && value != 0)
        value = -value;
    return true;
}

// The parsers below append their format to out.numberFormat, which
// typeTextField has emptied, and touch `out` only when they succeed. Their
// formatKey: the kind above, the decimals written (at most 15) or the date's
// separator and the time's length below.
constexpr unsigned kPercentKey = 1u << 8;
constexpr unsigned kGroupedKey = 2u << 8;
constexpr unsigned kDateTimeKey = 3u << 8;
constexpr unsigned kFixedKey = 4u << 8;

// "1.50", "3.0": General would drop the trailing zeros, so a plain decimal
// that ends in one gets "0.00" with the decimals written. Only for the short
// decimals quickPlainNumber reads (at most 15 digits), which show back exact.
void keepTrailingZeros(std::string_view s, TypedField& out) {
    if (s.back() != '0')
        return;
    const size_t point = s.find('.');
    if (point == std::string_view::npos)
        return;
    const size_t places = s.size() - point - 1;
    out.formatKey = kFixedKey | static_cast<unsigned>(places);
    out.numberFormat += '0';
    appendDecimals(places, out.numberFormat);
}

// "12%", "-12.5%": the number over 100, under "0%" with the decimals written.
bool parsePercent(std::string_view s, TypedField& out) {
    if (s.size() < 2 || s.back() != '%')
        return false;
    s.remove_suffix(1);
    Decimal d;
    if (!scanDecimal(s, d) || d.intLen + d.fracLen > kMaxDigits)
        return false;
    const long long n = d.digits;
    if (n == 0 && d.negative)
        return false;  // "-0%" would show as "0%"
    out.number = decimalValue(n, d.fracLen + 2, d.negative);
    out.formatKey = kPercentKey | static_cast<unsigned>(d.fracLen);
    out.numberFormat += '0';
    appendDecimals(d.fracLen, out.numberFormat);
    out.numberFormat += '%';
    return true;
}

// "1,234,567", "-1,234.50": a first group of one to three digits without a
// leading zero, then groups of three, under "#,##0" with the decimals written.
bool parseGrouped(std::string_view s, TypedField& out) {
    size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (negative)
        ++i;
    const size_t start = i;
    while (i < s.size() && isDigit(s[i]) && i - start < 3)
        ++i;
    if (i == start || s[start] == '0')
        return false;
    size_t groups = 0;
    while (i + 3 < s.size() && s[i] == ',' && isDigit(s[i + 1]) && isDigit(s[i + 2]) &&
           isDigit(s[i + 3])) {
        i += 4;
        ++groups;
    }
    if (groups == 0)
        return false;
    const size_t intDigits = i - start - groups;
    size_t fracLen = 0;
    if (i < s.size() && s[i] == '.') {
        const size_t fracStart = ++i;
        while (i < s.size() && isDigit(s[i]))
            ++i;
        fracLen = i - fracStart;
        if (fracLen == 0)
            return false;
    }
    if (i != s.size() || intDigits + fracLen > kMaxDigits)
        return false;
    out.number = decimalValue(digitsValue(s, start, s.size()), fracLen, negative);
    out.formatKey = kGroupedKey | static_cast<unsigned>(fracLen);
    out.numberFormat += "#,##0";
    appendDecimals(fracLen, out.numberFormat);
    return true;
}

// "2024-01-05", "2024/01/05", either followed by " 13:45" or " 13:45:30",
// and "13:45", "13:45:30" alone: zero-padded, a real date from 1900 on.
bool parseDateTime(std::string_view s, TypedField& out) {
    double days = 0;
    size_t pos = 0;
    const char* dateFormat = nullptr;
    unsigned dateKey = 0;
    if (s.size() >= 10 && (s[4] == '-' || s[4] == '/')) {
        int y, m, d;
        if (s[7] != s[4] || !fixedDigits(s, 0, 4, y) || !fixedDigits(s, 5, 2, m) ||
            !fixedDigits(s, 8, 2, d) || y < 1900 || !isValidDate(y, m, d))
            return false;
        days = static_cast<double>(serialFromDate(y, m, d, false));
        dateFormat = s[4] == '-' ? "yyyy-mm-dd" : "yyyy/mm/dd";
        dateKey = s[4] == '-' ? 0x10u : 0x20u;
        if (s.size() == 10) {
            out.number = days;
            out.formatKey = kDateTimeKey | dateKey;
            out.numberFormat += dateFormat;
            return true;
        }
        if (s[10] != ' ')
            return false;
        pos = 11;
    }
    const std::string_view t = s.substr(pos);
    if (t.size() != 5 && t.size() != 8)
        return false;
    int h, mi, sec = 0;
    if (!fixedDigits(t, 0, 2, h) || t[2] != ':' || !fixedDigits(t, 3, 2, mi) || h > 23 || mi > 59)
        return false;
    if (t.size() == 8 && (t[5] != ':' || !fixedDigits(t, 6, 2, sec) || sec > 59))
        return false;
    out.number = days + serialFromTime(h, mi, sec);
    out.formatKey = kDateTimeKey | dateKey | (t.size() == 5 ? 1u : 2u);
    if (dateFormat) {
        out.numberFormat += dateFormat;
        out.numberFormat += ' ';
    }
    out.numberFormat += t.size() == 5 ? "hh:mm" : "hh:mm:ss";
    return true;
}

// The forms other than plain decimals. Out of line, so that the short path
// of typeTextField saves and restores few registers.
[[gnu::noinline]] bool parseOther(std::string_view s, TypedField& out) {
    return parseDateTime(s, out) || parseGrouped(s, out) || parsePercent(s, out);
}

enum class Plain { Number, NotPlain, Unsure };

// The common fields in one pass: a short plain decimal with at most 15
// digits, or a field that is certainly no plain decimal (what follows its
// leading digits is neither a point nor the end). Unsure otherwise; the
// general parsers then decide.
Plain quickPlainNumber(std::string_view s, double& value) {
    // 17 bytes hold at most 16 digits, whose sum fits 64 bits.
    if (s.size() > 17)
        return Plain::Unsure;
    const char* p = s.data();
    const char* const end = p + s.size();
    const bool negative = *p == '-';
    p += negative;
    const char* const intStart = p;
    uint64_t n = 0;
    unsigned digit;
    while (p != end && (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9) {
        n = n * 10 + digit;
        ++p;
    }
    const auto intLen = static_cast<size_t>(p - intStart);
    size_t fracLen = 0;
    if (p != end) {
        if (*p != '.')
            return Plain::NotPlain;
        const char* const fracStart = ++p;
        while (p != end && (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9) {
            n = n * 10 + digit;
            ++p;
        }
        fracLen = static_cast<size_t>(p - fracStart);
        if (p != end || fracLen == 0)
            return Plain::Unsure;
    }
    if (intLen == 0 || (intLen > 1 && *intStart == '0') || intLen + fracLen > kMaxDigits)
        return Plain::Unsure;
    // As parsePlainNumber computes it: n / 10^fracLen, exact without decimals.
    value = fracLen == 0 ? static_cast<double>(n) : static_cast<double>(n) / kPow10[fracLen];
    if (negative && value != 0)
        value = -value;
    return Plain::Number;
}

}  // namespace

bool typeTextField(std::string_view text, TypedField& out) {
    out.number = 0;
    out.numberFormat.clear();
    out.formatKey = 0;
    // Every form starts with a digit or a minus: most text is out at once.
    if (text.empty() || !(isDigit(text[0]) || text[0] == '-'))
        return false;
    switch (quickPlainNumber(text, out.number)) {
        case Plain::Number:
            keepTrailingZeros(text, out);
            return true;
        case Plain::NotPlain:
            return parseOther(text, out);
        case Plain::Unsure:
            break;
    }
    return parsePlainNumber(text, out.number) || parseOther(text, out);
}

}  // namespace tessaro::sheet::formats
