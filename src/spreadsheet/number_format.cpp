#include "spreadsheet/number_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "spreadsheet/format_settings.h"
#include "spreadsheet/serial_date.h"
#include "spreadsheet/styles.h"
#include "spreadsheet/text_rules.h"
#include "spreadsheet/workbook.h"

namespace tessaro::sheet {
namespace {

enum class Tok : uint8_t {
    Literal,
    // ph '0' '#' '?'; n: 0 integer part, 1 fraction, 2 exponent, 3 numerator,
    // 4 denominator of a fraction
    Digit,
    Slash,  // of a fraction; n is its fixed denominator, 0 for placeholders
    Point,
    Exponent,  // ph '+' or '-', text "E" or "e"
    Comma,     // resolved after parsing into grouping, scaling or a literal
    Text,
    General,
    Year,     // n 2 or 4
    Month,    // n 1..5
    Day,      // n 1..4
    Hour,     // n 1..2
    Minute,   // n 1..2
    Second,   // n 1..2
    FracSec,  // n digits, without the point
    AmPm,     // text "AM/PM", "am/pm", "A/P", ...
    ElapsedHours,
    ElapsedMinutes,
    ElapsedSeconds,
};

struct Token {
    Tok kind = Tok::Literal;
    char ph = 0;
    int n = 0;
    std::string text;
};

bool isDateTok(Tok k) {
    return k >= Tok::Year && k <= Tok::ElapsedSeconds;
}

// Bytes of the UTF-8 character at s[i] (1 past the end counts as 0).
size_t charLen(std::string_view s, size_t i) {
    if (i >= s.size())
        return 0;
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return std::min(n, s.size() - i);
}

const std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
const std::array<const char*, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
const std::array<const char*, 7> kKoreanDays = {"일", "월", "화", "수", "목", "금", "토"};

// The language of a section's day names and AM/PM: from its locale tag
// ([$-412], [$-ko-KR]); without one, English, but for aaa and aaaa, which
// are the Korean day names.
enum class Lang : uint8_t { Untagged, Other, Korean };

// The language of the part after '-' of a [$...-...] tag: an LCID in hex
// (its low 16 bits name the language, 0x412 Korean) or a language tag.
Lang tagLanguage(std::string_view id) {
    if (id.empty())
        return Lang::Untagged;
    unsigned lcid = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), lcid, 16);
    if (ec == std::errc() && end == id.data() + id.size())
        return (lcid & 0xFFFF) == 0x412 ? Lang::Korean : Lang::Other;
    const bool korean = id.size() >= 2 && asciiLower(id[0]) == 'k' && asciiLower(id[1]) == 'o' &&
                        (id.size() == 2 || id[2] == '-' || id[2] == '_');
    return korean ? Lang::Korean : Lang::Other;
}

void appendPadded(long long v, int width, std::string& out) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    for (long long len = r.ptr - buf; len < width; ++len)
        out += '0';
    out.append(buf, r.ptr);
}

// A non-negative value as decimal digits: 0.d[0]d[1]..d[n-1] x 10^point, at
// most 15 significant digits (what a spreadsheet keeps), no trailing zeros.
struct Decimal {
    char d[24] = {};
    int n = 0;
    int point = 0;

    static Decimal of(double a) {
        Decimal r;
        if (!(a > 0) || !std::isfinite(a))
            return r;
        char buf[48];
        auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 14);
        std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
        const size_t e = s.find('e');
        r.d[r.n++] = s[0];
        for (size_t i = 2; i < e; ++i)
            r.d[r.n++] = s[i];
        int exp = 0;
        std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
        r.point = exp + 1;
        r.trim();
        return r;
    }
    void trim() {
        while (n > 0 && d[n - 1] == '0')
            --n;
        if (n == 0)
            point = 0;
    }
    // Rounds half away from zero to `frac` digits after the point.
    void roundFrac(int frac) {
        const int keep = point + frac;
        if (keep >= n)
            return;
        if (keep < 0) {
            n = 0;
            point = 0;
            return;
        }
        const bool up = d[keep] >= '5';
        n = keep;
        if (up) {
            int i = keep - 1;
            while (i >= 0 && d[i] == '9')
                --i;
            if (i < 0) {
                d[0] = '1';
                n = 1;
                ++point;
            } else {
                ++d[i];
                n = i + 1;
            }
        }
        trim();
    }
    std::string intDigits() const {
        std::string s;
        for (int i = 0; i < point; ++i)
            s += i < n ? d[i] : '0';
        return s;
    }
    char fracDigit(int j) const {
        const int pos = point + j;
        return pos >= 0 && pos < n ? d[pos] : '0';
    }
};

}  // namespace

// The condition of a section ("[>=100]"), tested before the sign's rule.
enum class Cond : uint8_t { None, Lt, Le, Gt, Ge, Eq, Ne };

struct NumberFormat::Section {
    std::vector<Token> tokens;
    Cond cond = Cond::None;
    double condValue = 0;
    bool fraction = false;
    bool date = false;
    bool text = false;
    bool general = false;
    bool grouping = false;
    bool exponent = false;
    bool hasPoint = false;
    bool hasAmPm = false;
    Lang lang = Lang::Untagged;
    int intPh = 0;
    int fracPh = 0;
    int expPh = 0;
    int percent = 0;
    int scale = 0;
    int fracSecDigits = 0;

    void literal(std::string_view t) {
        if (!tokens.empty() && tokens.back().kind == Tok::Literal)
            tokens.back().text += t;
        else
            tokens.push_back({Tok::Literal, 0, 0, std::string(t)});
    }
    void push(Tok k, int n = 0, char ph = 0, std::string text = {}) {
        tokens.push_back({k, ph, n, std::move(text)});
        if (isDateTok(k))
            date = true;
        if (k == Tok::AmPm)
            hasAmPm = true;
        if (k == Tok::FracSec)
            fracSecDigits = std::max(fracSecDigits, n);
    }
    void finish();
};

namespace {

using Section = NumberFormat::Section;

const Token* neighbour(const std::vector<Token>& t, size_t i, int step, bool skipCommas) {
    for (long long k = static_cast<long long>(i) + step;
         k >= 0 && k < static_cast<long long>(t.size()); k += step) {
        const Token& tok = t[static_cast<size_t>(k)];
        if (tok.kind == Tok::Literal || (skipCommas && tok.kind == Tok::Comma))
            continue;
        return &tok;
    }
    return nullptr;
}

// A bracketed part from `[` at `i`: a currency or elapsed-time tag, or a
// condition; colours and locale tags change nothing in the text. The index
// after it.
size_t readBracket(Section& sec, std::string_view s, size_t i) {
    size_t j = s.find(']', i);
    if (j == std::string_view::npos)
        j = s.size();
    const std::string_view in = s.substr(i + 1, j - i - 1);
    if (!in.empty() && (in[0] == '<' || in[0] == '>' || in[0] == '=')) {
        const bool two = in.size() > 1 && (in[1] == '=' || in[1] == '>');
        const std::string_view op = in.substr(0, two ? 2 : 1);
        std::string_view num = in.substr(op.size());
        while (!num.empty() && num[0] == ' ')
            num.remove_prefix(1);
        if (!num.empty() && num[0] == '+')
            num.remove_prefix(1);
        double v = 0;
        const auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
        if (ec == std::errc()) {
            sec.condValue = v;
            sec.cond = op == "<"    ? Cond::Lt
                       : op == "<=" ? Cond::Le
                       : op == ">"  ? Cond::Gt
                       : op == ">=" ? Cond::Ge
                       : op == "="  ? Cond::Eq
                       : op == "<>" ? Cond::Ne
                                    : Cond::None;
        }
    } else if (!in.empty() && in[0] == '$') {
        const size_t dash = in.find('-');
        sec.literal(
            in.substr(1, dash == std::string_view::npos ? std::string_view::npos : dash - 1));
        if (dash != std::string_view::npos)
            sec.lang = tagLanguage(in.substr(dash + 1));
    } else if (!in.empty() && std::all_of(in.begin(), in.end(), [&](char ch) {
                   return asciiLower(ch) == asciiLower(in[0]);
               })) {
        const char k = asciiLower(in[0]);
        const int n = static_cast<int>(in.size());
        if (k == 'h')
            sec.push(Tok::ElapsedHours, n);
        if (k == 'm')
            sec.push(Tok::ElapsedMinutes, n);
        if (k == 's')
            sec.push(Tok::ElapsedSeconds, n);
    }
    return j + 1;
}

// A run of one date or time letter from `i`; the index after it.
size_t readDateRun(Section& sec, std::string_view s, size_t i) {
    const char l = asciiLower(s[i]);
    size_t j = i;
    while (j < s.size() && asciiLower(s[j]) == l)
        ++j;
    const int n = static_cast<int>(j - i);
    switch (l) {
        case 'y':
            sec.push(Tok::Year, n <= 2 ? 2 : 4);
            break;
        case 'm':
            sec.push(Tok::Month, std::min(n, 5));
            break;
        case 'd':
            sec.push(Tok::Day, std::min(n, 4));
            break;
        case 'h':
            sec.push(Tok::Hour, std::min(n, 2));
            break;
        default:
            sec.push(Tok::Second, std::min(n, 2));
            break;
    }
    return j;
}

Section parseSection(std::string_view s) {
    Section sec;
    int part = 0;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        const char l = asciiLower(c);
        if (c == '"') {
            size_t j = s.find('"', i + 1);
            if (j == std::string_view::npos)
                j = s.size();
            sec.literal(s.substr(i + 1, j - i - 1));
            i = j + 1;
        } else if (c == '\\') {
            const size_t n = charLen(s, i + 1);
            sec.literal(s.substr(i + 1, n));
            i += 1 + n;
        } else if (c == '_') {
            sec.literal(" ");
            i += 1 + charLen(s, i + 1);
        } else if (c == '*') {
            i += 1 + charLen(s, i + 1);
        } else if (c == '[') {
            i = readBracket(sec, s, i);
        } else if (c == '@') {
            sec.push(Tok::Text);
            sec.text = true;
            ++i;
        } else if (startsWithNoCase(s.substr(i), "general")) {
            sec.push(Tok::General);
            sec.general = true;
            i += 7;
        } else if (startsWithNoCase(s.substr(i), "am/pm")) {
            sec.push(Tok::AmPm, 0, 0, std::string(s.substr(i, 5)));
            i += 5;
        } else if (startsWithNoCase(s.substr(i), "a/p")) {
            sec.push(Tok::AmPm, 0, 0, std::string(s.substr(i, 3)));
            i += 3;
        } else if (startsWithNoCase(s.substr(i), "aaa")) {
            // The day name of Korean and Japanese spreadsheets: aaa short,
            // aaaa (or more) long.
            size_t j = i;
            while (j < s.size() && asciiLower(s[j]) == 'a')
                ++j;
            sec.push(Tok::Day, j - i >= 4 ? 4 : 3, 'a');
            i = j;
        } else if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') {
            i = readDateRun(sec, s, i);
        } else if (c == '.' && sec.date && i + 1 < s.size() && s[i + 1] == '0') {
            size_t j = i + 1;
            while (j < s.size() && s[j] == '0')
                ++j;
            sec.literal(".");
            sec.push(Tok::FracSec, static_cast<int>(std::min<size_t>(j - i - 1, 3)));
            i = j;
        } else if (c == '0' || c == '#' || c == '?') {
            sec.push(Tok::Digit, part, c);
            (part == 0 ? sec.intPh : part == 1 ? sec.fracPh : sec.expPh)++;
            ++i;
        } else if (c == '.' && part == 0) {
            sec.push(Tok::Point);
            sec.hasPoint = true;
            part = 1;
            ++i;
        } else if ((c == 'E' || c == 'e') && part < 2 && i + 1 < s.size() &&
                   (s[i + 1] == '+' || s[i + 1] == '-') && sec.intPh + sec.fracPh > 0) {
            sec.push(Tok::Exponent, 0, s[i + 1], std::string(1, c));
            sec.exponent = true;
            part = 2;
            i += 2;
        } else if (c == ',') {
            sec.push(Tok::Comma, 0, 0, ",");
            ++i;
        } else if (c == '%') {
            ++sec.percent;
            sec.literal("%");
            ++i;
        } else if (c == '/' && part == 0 && sec.intPh > 0 && !sec.date && !sec.fraction) {
            // A fraction: the placeholders right before the slash are the
            // numerator, a run of placeholders or a number after it the
            // denominator.
            size_t j = i + 1;
            int fixed = 0;
            while (j < s.size() && s[j] >= '0' && s[j] <= '9' && fixed < 100000000)
                fixed = fixed * 10 + (s[j++] - '0');
            if (j == i + 1 || fixed == 0) {
                j = i + 1;
                fixed = 0;
            }
            sec.push(Tok::Slash, fixed);
            sec.fraction = true;
            for (; fixed == 0 && j < s.size() && (s[j] == '?' || s[j] == '#' || s[j] == '0'); ++j)
                sec.push(Tok::Digit, 4, s[j]);
            i = j;
        } else {
            const size_t n = charLen(s, i);
            sec.literal(s.substr(i, n));
            i += n;
        }
    }
    sec.finish();
    return sec;
}

// The date and time patterns of FormatSettings: y, m, d, h, n (minutes), s,
// z (milliseconds), am/pm, with '/' and ':' standing for the separators.
Section parseSettingsPattern(std::string_view p, const FormatSettings& fs) {
    Section sec;
    size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        const char l = asciiLower(c);
        if (c == '"' || c == '\'') {
            size_t j = p.find(c, i + 1);
            if (j == std::string_view::npos)
                j = p.size();
            sec.literal(p.substr(i + 1, j - i - 1));
            i = j + 1;
        } else if (c == '/') {
            sec.literal(std::string(1, fs.dateSeparator));
            ++i;
        } else if (c == ':') {
            sec.literal(std::string(1, fs.timeSeparator));
            ++i;
        } else if (startsWithNoCase(p.substr(i), "am/pm") ||
                   startsWithNoCase(p.substr(i), "ampm")) {
            const bool slash = p[i + 2] == '/';
            sec.push(Tok::AmPm, 0, 0, slash ? std::string(p.substr(i, 5)) : "AM/PM");
            i += slash ? 5 : 4;
        } else if (startsWithNoCase(p.substr(i), "a/p")) {
            sec.push(Tok::AmPm, 0, 0, std::string(p.substr(i, 3)));
            i += 3;
        } else if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 'n' || l == 's' ||
                   l == 'z') {
            size_t j = i;
            while (j < p.size() && asciiLower(p[j]) == l)
                ++j;
            const int n = static_cast<int>(j - i);
            if (l == 'y')
                sec.push(Tok::Year, n <= 2 ? 2 : 4);
            if (l == 'm')
                sec.push(Tok::Month, std::min(n, 4));
            if (l == 'd')
                sec.push(Tok::Day, std::min(n, 4));
            if (l == 'h')
                sec.push(Tok::Hour, std::min(n, 2));
            if (l == 'n')
                sec.push(Tok::Minute, std::min(n, 2));
            if (l == 's')
                sec.push(Tok::Second, std::min(n, 2));
            if (l == 'z')
                sec.push(Tok::FracSec, 3);
            i = j;
        } else {
            const size_t n = charLen(p, i);
            sec.literal(p.substr(i, n));
            i += n;
        }
    }
    sec.date = true;
    sec.finish();
    return sec;
}

void splitSections(std::string_view code, std::vector<std::string_view>& out) {
    size_t start = 0;
    bool quoted = false;
    bool bracket = false;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (quoted) {
            quoted = c != '"';
        } else if (c == '"') {
            quoted = true;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            bracket = true;
        } else if (c == ']') {
            bracket = false;
        } else if (c == ';' && !bracket) {
            out.push_back(code.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(code.substr(start));
}

void renderDate(const Section& sec, double serial, bool date1904, std::string& out) {
    static constexpr long long kPow10[] = {1, 10, 100, 1000};
    const SerialParts time = splitSerial(serial, sec.fracSecDigits);
    const int hour = time.hour;
    const CivilDate date = dateFromSerial(time.days, date1904);
    const int weekday = weekdayOfSerial(time.days, date1904);
    const long long elapsedMinutes = (time.days * 24 + hour) * 60 + time.minute;
    for (const Token& t : sec.tokens) {
        switch (t.kind) {
            case Tok::Year:
                appendPadded(t.n == 2 ? date.year % 100 : date.year, t.n, out);
                break;
            case Tok::Month:
                if (t.n <= 2)
                    appendPadded(date.month, t.n, out);
                else if (t.n == 3)
                    out.append(kMonths[static_cast<size_t>(date.month - 1)], 3);
                else if (t.n == 4)
                    out += kMonths[static_cast<size_t>(date.month - 1)];
                else
                    out += kMonths[static_cast<size_t>(date.month - 1)][0];
                break;
            case Tok::Day:
                if (t.n <= 2) {
                    appendPadded(date.day, t.n, out);
                } else if (sec.lang == Lang::Korean ||
                           (t.ph == 'a' && sec.lang == Lang::Untagged)) {
                    out += kKoreanDays[static_cast<size_t>(weekday)];
                    if (t.n == 4)
                        out += "요일";
                } else if (t.n == 3) {
                    out.append(kDays[static_cast<size_t>(weekday)], 3);
                } else {
                    out += kDays[static_cast<size_t>(weekday)];
                }
                break;
            case Tok::Hour: {
                const int h = sec.hasAmPm ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
                appendPadded(h, t.n, out);
                break;
            }
            case Tok::Minute:
                appendPadded(time.minute, t.n, out);
                break;
            case Tok::Second:
                appendPadded(time.second, t.n, out);
                break;
            case Tok::FracSec:
                appendPadded(
                    time.fraction / kPow10[sec.fracSecDigits - std::min(t.n, sec.fracSecDigits)],
                    t.n, out);
                break;
            case Tok::AmPm: {
                const bool pm = hour >= 12;
                if (t.text.size() == 3) {  // A/P keeps the case of the letter shown
                    out += pm ? t.text[2] : t.text[0];
                } else if (sec.lang == Lang::Korean) {
                    out += pm ? "오후" : "오전";
                } else {
                    const bool low = t.text[0] == 'a' || t.text[0] == 'p';
                    out += pm ? (low ? "pm" : "PM") : (low ? "am" : "AM");
                }
                break;
            }
            case Tok::ElapsedHours:
                appendPadded(time.days * 24 + hour, t.n, out);
                break;
            case Tok::ElapsedMinutes:
                appendPadded(elapsedMinutes, t.n, out);
                break;
            case Tok::ElapsedSeconds:
                appendPadded(elapsedMinutes * 60 + time.second, t.n, out);
                break;
            case Tok::Digit:
                out += t.ph;
                break;
            case Tok::Point:
                out += '.';
                break;
            case Tok::Literal:
                out += t.text;
                break;
            default:
                break;
        }
    }
}

// The integer part of `digits` spread over the section's integer placeholders.
void appendIntegerPart(const Section& sec, const std::string& digits, size_t& tok,
                       std::string& out) {
    const int len = static_cast<int>(digits.size());
    int seen = 0;
    auto emitDigit = [&](int fromRight) {
        out += digits[static_cast<size_t>(len - 1 - fromRight)];
        if (sec.grouping && fromRight > 0 && fromRight % 3 == 0)
            out += ',';
    };
    for (; tok < sec.tokens.size(); ++tok) {
        const Token& t = sec.tokens[tok];
        if (t.kind == Tok::Literal) {
            out += t.text;
            continue;
        }
        if (t.kind != Tok::Digit || t.n != 0)
            return;
        const int fromRight = sec.intPh - 1 - seen;
        if (seen == 0)
            for (int k = len - 1; k > fromRight; --k)
                emitDigit(k);
        if (fromRight < len) {
            emitDigit(fromRight);
        } else if (t.ph == '0') {
            out += '0';
            if (sec.grouping && fromRight > 0 && fromRight % 3 == 0)
                out += ',';
        } else if (t.ph == '?') {
            out += ' ';
        }
        ++seen;
    }
}

void renderNumber(const Section& sec, double a, bool minus, std::string& out) {
    double x = a;
    for (int k = 0; k < sec.percent; ++k)
        x *= 100;
    for (int k = 0; k < sec.scale; ++k)
        x /= 1000;
    Decimal d = Decimal::of(x);
    int exp10 = 0;
    if (sec.exponent && d.n > 0) {
        const bool engineering =
            sec.intPh > 1 && std::find_if(sec.tokens.begin(), sec.tokens.end(), [](const Token& t) {
                                 return t.kind == Tok::Digit;
                             })->ph == '#';
        const int width = std::max(sec.intPh, 1);
        const int sci = d.point - 1;
        exp10 = engineering ? (sci >= 0 ? sci / width : -((-sci + width - 1) / width)) * width
                            : sci - (width - 1);
        Decimal m = d;
        m.point -= exp10;
        m.roundFrac(sec.fracPh);
        if (m.point > width) {
            exp10 += engineering ? width : 1;
            m = d;
            m.point -= exp10;
            m.roundFrac(sec.fracPh);
        }
        d = m;
    } else {
        d.roundFrac(sec.fracPh);
    }
    const std::string intDigits = d.intDigits();
    int lastSig = -1;
    for (int j = 0; j < sec.fracPh; ++j)
        if (d.fracDigit(j) != '0')
            lastSig = j;

    if (minus)
        out += '-';
    int fracSeen = 0;
    bool expDone = false;
    for (size_t tok = 0; tok < sec.tokens.size(); ++tok) {
        const Token& t = sec.tokens[tok];
        switch (t.kind) {
            case Tok::Literal:
                out += t.text;
                break;
            case Tok::General:
                appendGeneralNumber(x, out);
                break;
            case Tok::Point:
                if (sec.intPh == 0)
                    out += intDigits;
                out += '.';
                break;
            case Tok::Digit:
                if (t.n == 0) {
                    appendIntegerPart(sec, intDigits, tok, out);
                    --tok;
                } else if (t.n == 1) {
                    if (fracSeen <= lastSig)
                        out += d.fracDigit(fracSeen);
                    else if (t.ph == '0')
                        out += '0';
                    else if (t.ph == '?')
                        out += ' ';
                    ++fracSeen;
                } else if (!expDone) {
                    int zeros = 0;
                    for (size_t k = tok; k < sec.tokens.size(); ++k)
                        if (sec.tokens[k].kind == Tok::Digit && sec.tokens[k].ph == '0')
                            ++zeros;
                    appendPadded(std::abs(exp10), zeros, out);
                    expDone = true;
                }
                break;
            case Tok::Exponent:
                out += t.text;
                if (exp10 < 0)
                    out += '-';
                else if (t.ph == '+')
                    out += '+';
                break;
            default:
                break;
        }
    }
}

// The digits of `v` over placeholders of `kind` (3 numerator, right-aligned;
// 4 denominator, left-aligned): '0' pads with zeros, '?' with spaces. With
// `blank`, every placeholder is a space (a fraction of 0 shows none).
void appendFractionPart(const Section& sec, int kind, long long v, bool blank, std::string& out) {
    int width = 0;
    for (const Token& t : sec.tokens)
        width += t.kind == Tok::Digit && t.n == kind;
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    const int len = static_cast<int>(r.ptr - buf);
    // Where the digits go, all at once: the first placeholder of a
    // denominator, the one that leaves room for them in a numerator.
    const int at = kind == 3 ? std::max(width - len, 0) : 0;
    int seen = 0;
    for (const Token& t : sec.tokens) {
        if (t.kind != Tok::Digit || t.n != kind)
            continue;
        if (blank)
            out += ' ';
        else if (seen == at)
            out.append(buf, r.ptr);
        else if ((kind == 3 ? seen < at : seen >= len) && t.ph != '#')
            out += t.ph == '0' ? '0' : ' ';
        ++seen;
    }
}

// The closest fraction n/d to `x` (0 <= x) with d up to `maxDen`; the
// smallest such d on a tie, so the fraction is in lowest terms.
void closestFraction(double x, long long maxDen, long long& num, long long& den) {
    num = std::llround(x);
    den = 1;
    double best = std::fabs(x - static_cast<double>(num));
    for (long long d = 2; d <= maxDen && best > 0; ++d) {
        const long long n = std::llround(x * static_cast<double>(d));
        const double err = std::fabs(x - static_cast<double>(n) / static_cast<double>(d));
        if (err < best) {
            best = err;
            num = n;
            den = d;
        }
    }
}

// A fraction section such as "# ?/?", "??/??" or "# ?/4": the whole part
// (when the section has one) and the rest as the closest fraction.
void renderFraction(const Section& sec, double a, bool minus, std::string& out) {
    int fixed = 0;
    int denPh = 0;
    for (const Token& t : sec.tokens) {
        if (t.kind == Tok::Slash)
            fixed = t.n;
        denPh += t.kind == Tok::Digit && t.n == 4;
    }
    const bool hasWhole = sec.intPh > 0;
    double whole = hasWhole ? std::floor(a) : 0;
    const double rest = a - whole;
    long long num = 0;
    long long den = fixed;
    if (fixed > 0) {
        num = std::llround(rest * fixed);
    } else {
        long long maxDen = 1;
        for (int k = 0; k < std::min(denPh, 4); ++k)
            maxDen *= 10;
        closestFraction(rest, std::max<long long>(maxDen - 1, 1), num, den);
    }
    if (hasWhole && num == den) {
        whole += 1;
        num = 0;
    }
    if (minus && (whole > 0 || num > 0))
        out += '-';
    const bool blank = hasWhole && num == 0;
    // "0" when nothing else would show; made whole, since assigning "0" later
    // draws a false -Wrestrict from GCC 12 at -O3.
    std::string wholeDigits =
        whole > 0 ? Decimal::of(whole).intDigits() : std::string(blank ? 1 : 0, '0');
    for (size_t tok = 0; tok < sec.tokens.size(); ++tok) {
        const Token& t = sec.tokens[tok];
        if (t.kind == Tok::Digit && t.n == 0) {
            appendIntegerPart(sec, wholeDigits, tok, out);
            --tok;
        } else if (t.kind == Tok::Digit && (t.n == 3 || t.n == 4)) {
            // The numerator's (3) or denominator's (4) placeholders, written once.
            appendFractionPart(sec, t.n, t.n == 3 ? num : den, blank, out);
            while (tok + 1 < sec.tokens.size() && sec.tokens[tok + 1].kind == Tok::Digit &&
                   sec.tokens[tok + 1].n == t.n)
                ++tok;
        } else if (t.kind == Tok::Slash) {
            out += blank ? ' ' : '/';
            if (t.n > 0 && !blank)
                out += std::to_string(t.n);
        } else if (t.kind == Tok::Literal) {
            out += t.text;
        } else if (t.kind == Tok::General) {
            appendGeneralNumber(a, out);
        }
    }
}

bool meets(const Section& sec, double v) {
    switch (sec.cond) {
        case Cond::Lt:
            return v < sec.condValue;
        case Cond::Le:
            return v <= sec.condValue;
        case Cond::Gt:
            return v > sec.condValue;
        case Cond::Ge:
            return v >= sec.condValue;
        case Cond::Eq:
            return v == sec.condValue;
        case Cond::Ne:
            return v != sec.condValue;
        case Cond::None:
            break;
    }
    return true;
}

}  // namespace

void NumberFormat::Section::finish() {
    // A comma between integer placeholders groups thousands; commas right
    // after the last placeholder divide by 1000 each; others are text.
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != Tok::Comma)
            continue;
        const Token* left = neighbour(tokens, i, -1, true);
        const Token* right = neighbour(tokens, i, +1, true);
        const bool leftDigit = left && left->kind == Tok::Digit;
        if (leftDigit && left->n == 0 && right && right->kind == Tok::Digit && right->n == 0) {
            grouping = true;
        } else if (leftDigit && !(right && right->kind == Tok::Digit)) {
            ++scale;
        } else {
            tokens[i].kind = Tok::Literal;  // its text is ","
        }
    }
    std::erase_if(tokens, [](const Token& t) { return t.kind == Tok::Comma; });
    if (fraction) {
        // The placeholders right before the slash are the numerator.
        auto slash = std::find_if(tokens.begin(), tokens.end(),
                                  [](const Token& t) { return t.kind == Tok::Slash; });
        for (auto it = slash; it != tokens.begin() && (it - 1)->kind == Tok::Digit; --it) {
            (it - 1)->n = 3;
            --intPh;
        }
    }
    // m and mm right after hours or right before seconds are minutes.
    for (size_t i = 0; i < tokens.size(); ++i) {
        Token& t = tokens[i];
        if (t.kind != Tok::Month || t.n > 2)
            continue;
        const Token* before = neighbour(tokens, i, -1, false);
        const Token* after = neighbour(tokens, i, +1, false);
        if ((before && (before->kind == Tok::Hour || before->kind == Tok::ElapsedHours)) ||
            (after && (after->kind == Tok::Second || after->kind == Tok::ElapsedSeconds)))
            t.kind = Tok::Minute;
    }
}

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal digits of `v`, which is below 10^16.
char* writeDigits(uint64_t v, char* out) {
    int n = 1;
    for (uint64_t p = 10; n < 16 && v >= p; p *= 10)
        ++n;
    char* p = out + n;
    while (v >= 100) {
        const uint64_t q = v / 100;
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * (v - 100 * q), 2);
        v = q;
    }
    if (v >= 10) {
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * v, 2);
    } else {
        *--p = static_cast<char>('0' + v);
    }
    return out + n;
}

// A value of at most 6 decimals, such as 2.5 or 19.99, as that decimal, or
// null when it is none. It is the shortest text that reads back as the value:
// scaled below 2^49, decimals of that many places lie more than 4 doubles
// apart, so no other one of as few places reads back as the same double.
char* writeShortDecimal(double value, char* out) {
    static constexpr double kPow10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
    for (int k = 1; k <= 6; ++k) {
        const double m = value * kPow10[k];
        if (!(std::fabs(m) < 562949953421312.0))  // 2^49
            return nullptr;
        const long long whole = static_cast<long long>(m);
        // m / 10^k is rounded once, as reading the decimal back would be.
        if (static_cast<double>(whole) != m || m / kPow10[k] != value)
            continue;
        char digits[24];
        const int len = static_cast<int>(
            writeDigits(static_cast<uint64_t>(whole < 0 ? -whole : whole), digits) - digits);
        int places = k;
        while (places > 0 && digits[len - k + places - 1] == '0')
            --places;
        if (places == 0)
            return nullptr;
        if (value < 0)
            *out++ = '-';
        if (len > k) {
            std::memcpy(out, digits, static_cast<size_t>(len - k));
            out += len - k;
        } else {
            *out++ = '0';
        }
        *out++ = '.';
        for (int i = len - k; i < len - k + places; ++i)
            *out++ = i < 0 ? '0' : digits[i];
        return out;
    }
    return nullptr;
}

}  // namespace

char* writeGeneralNumber(double value, char* out) {
    if (value == 0) {
        *out = '0';
        return out + 1;
    }
    char* const end = out + kGeneralNumberRoom;
    const double a = std::fabs(value);
    if (a < 9007199254740992.0) {  // 2^53; false for NaN
        // Every whole number below 2^53 is a double of its own, so its
        // shortest text is its digits.
        const long long whole = static_cast<long long>(value);
        if (static_cast<double>(whole) == value) {
            if (whole < 0)
                *out++ = '-';
            return writeDigits(static_cast<uint64_t>(whole < 0 ? -whole : whole), out);
        }
        if (a >= 1e-9)
            if (char* r = writeShortDecimal(value, out))
                return r;
    }
    if (!std::isfinite(value)) {
        std::memcpy(out, "#NUM!", 5);
        return out + 5;
    }
    if (a >= 1e-9 && a < 1e16)
        return std::to_chars(out, end, value, std::chars_format::fixed).ptr;
    char* const r = std::to_chars(out, end, value, std::chars_format::scientific).ptr;
    for (char* p = out; p != r; ++p)
        if (*p == 'e')
            *p = 'E';
    return r;
}

void appendGeneralNumber(double value, std::string& out) {
    char buf[kGeneralNumberRoom];
    out.append(buf, writeGeneralNumber(value, buf));
}

NumberFormat::NumberFormat(std::string_view code) {
    if (code.empty() || (code.size() == 7 && startsWithNoCase(code, "general"))) {
        general_ = true;
        return;
    }
    // The short date (14) and the date and time (22) follow the system's
    // settings, as in a spreadsheet application; 15-21 ("d-mmm-yy",
    // "h:mm AM/PM", ...) show their own codes.
    const int id = builtinNumberFormatId(std::string(code));
    if (id == 14 || id == 22) {
        builtinDate_ = id;
        const FormatSettings& fs = formatSettings();
        const std::string pattern =
            id == 14 ? fs.shortDateFormat : fs.shortDateFormat + " " + fs.longTimeFormat;
        builtinSection_ = std::make_unique<Section>(parseSettingsPattern(pattern, fs));
    }
    std::vector<std::string_view> parts;
    splitSections(code, parts);
    for (std::string_view p : parts)
        sections_.push_back(parseSection(p));
    if (sections_.size() >= 4) {
        textSection_ = 3;
    } else {
        for (size_t i = 0; i < sections_.size(); ++i)
            if (sections_[i].text)
                textSection_ = static_cast<int>(i);
    }
}

NumberFormat::~NumberFormat() = default;
NumberFormat::NumberFormat(NumberFormat&&) noexcept = default;
NumberFormat& NumberFormat::operator=(NumberFormat&&) noexcept = default;

void NumberFormat::appendNumber(double value, bool date1904, std::string& out) const {
    if (general_ || !std::isfinite(value)) {
        appendGeneralNumber(value, out);
        return;
    }
    if (builtinDate_ >= 0) {
        if (value < 0 || value >= serialLimit(date1904)) {
            appendGeneralNumber(value, out);
            return;
        }
        renderDate(*builtinSection_, value, date1904, out);
        return;
    }
    std::array<const Section*, 3> nums{};
    size_t count = 0;
    for (size_t i = 0; i < sections_.size() && count < 3; ++i)
        if (static_cast<int>(i) != textSection_)
            nums[count++] = &sections_[i];
    if (count == 0) {
        appendGeneralNumber(value, out);
        return;
    }
    const Section* sec = nums[0];
    bool minus = false;
    if (nums[0]->cond != Cond::None || (count > 1 && nums[1]->cond != Cond::None)) {
        // Conditions pick the first section that meets its own, else the
        // last; the middle one of three without a condition is for
        // negatives. A section other than the first shows no sign, nor does
        // a first one for negatives ("[<0]") when only one other follows.
        auto fits = [&](size_t k) {
            if (k == 1 && count == 3 && nums[1]->cond == Cond::None)
                return value < 0;
            return meets(*nums[k], value);
        };
        size_t pick = 0;
        while (pick + 1 < count && !fits(pick))
            ++pick;
        if (!fits(pick) && nums[pick]->cond != Cond::None && count > 1) {
            appendGeneralNumber(value, out);
            return;
        }
        sec = nums[pick];
        const bool forNegatives =
            (sec->cond == Cond::Lt || sec->cond == Cond::Le) && sec->condValue == 0;
        minus = value < 0 && pick == 0 && meets(*sec, value) && !(forNegatives && count <= 2);
    } else if (count == 1) {
        minus = value < 0;
    } else if (count == 2) {
        sec = value < 0 ? nums[1] : nums[0];
    } else {
        sec = value > 0 ? nums[0] : value < 0 ? nums[1] : nums[2];
    }
    if (sec->tokens.size() == 1 && sec->general) {
        if (!minus && value < 0)
            value = -value;
        appendGeneralNumber(value, out);
        return;
    }
    if (sec->fraction) {
        renderFraction(*sec, std::fabs(value), minus, out);
        return;
    }
    if (sec->date) {
        if (value < 0 || value >= serialLimit(date1904))
            appendGeneralNumber(value, out);
        else
            renderDate(*sec, value, date1904, out);
        return;
    }
    renderNumber(*sec, std::fabs(value), minus, out);
}

bool showsDateOrTime(const std::string& format) {
    std::vector<std::string_view> parts;
    splitSections(format, parts);
    const Section first = parseSection(parts.front());
    return std::any_of(first.tokens.begin(), first.tokens.end(),
                       [](const Token& t) { return isDateTok(t.kind); });
}

bool NumberFormat::showsDate() const {
    for (size_t i = 0; i < sections_.size(); ++i) {
        if (static_cast<int>(i) == textSection_)
            continue;
        for (const Token& t : sections_[i].tokens)
            if (t.kind == Tok::Year || t.kind == Tok::Month || t.kind == Tok::Day)
                return true;
    }
    return false;
}

void NumberFormat::appendText(std::string_view text, std::string& out) const {
    if (textSection_ < 0) {
        out += text;
        return;
    }
    for (const Token& t : sections_[static_cast<size_t>(textSection_)].tokens) {
        if (t.kind == Tok::Literal)
            out += t.text;
        if (t.kind == Tok::Text)
            out += text;
    }
}

// The text of one formatted number, by its format and exact value.
struct CellDisplay::Shown {
    uint64_t bits = 0;
    const NumberFormat* format = nullptr;
    bool date1904 = false;
    uint8_t size = 0;
    char text[22] = {};
};

namespace {
constexpr int kShownBits = 9;
}

CellDisplay::CellDisplay(const Workbook& book) : book_(&book) {}
CellDisplay::~CellDisplay() = default;

std::string_view CellDisplay::numberText(const NumberFormat& format, double value,
                                         std::string& scratch) {
    if (!shown_)
        shown_ = std::make_unique<Shown[]>(size_t{1} << kShownBits);
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool date1904 = book_->date1904();
    const uint64_t key = bits ^ reinterpret_cast<uintptr_t>(&format);
    Shown& slot = shown_[(key * 0x9E3779B97F4A7C15ULL) >> (64 - kShownBits)];
    if (slot.format == &format && slot.bits == bits && slot.date1904 == date1904)
        return {slot.text, slot.size};
    scratch.clear();
    format.appendNumber(value, date1904, scratch);
    if (scratch.size() <= sizeof slot.text) {
        slot.bits = bits;
        slot.format = &format;
        slot.date1904 = date1904;
        slot.size = static_cast<uint8_t>(scratch.size());
        std::memcpy(slot.text, scratch.data(), scratch.size());
    }
    return scratch;
}

const NumberFormat* CellDisplay::parseFormatOf(uint32_t style) {
    if (style >= byStyle_.size())
        byStyle_.resize(book_->styles().size() + 1, nullptr);
    if (style < byStyle_.size() && byStyle_[style])
        return byStyle_[style];
    const std::string& code = book_->styles().get(style).numberFormat;
    auto& slot = byCode_[code];
    if (!slot)
        slot = std::make_unique<NumberFormat>(code);
    const NumberFormat* f = slot.get();
    if (style < byStyle_.size())
        byStyle_[style] = f;
    return f;
}

void CellDisplay::append(const Cell& cell, std::string& out) {
    switch (cell.type) {
        case CellType::Empty:
            break;
        case CellType::Number: {
            const NumberFormat* f = formatOf(cell.style);
            if (!f || f->isGeneral())
                appendGeneralNumber(cell.v.number, out);
            else
                out += numberText(*f, cell.v.number, scratch_);
            break;
        }
        case CellType::Text: {
            const std::string_view s = book_->strings().get(cell.v.text);
            const NumberFormat* f = formatOf(cell.style);
            if (f)
                f->appendText(s, out);
            else
                out += s;
            break;
        }
        case CellType::Boolean:
            out += cell.v.boolean ? "TRUE" : "FALSE";
            break;
        case CellType::Error:
            out += errorText(cell.v.error);
            break;
    }
}

std::string CellDisplay::text(const Cell& cell) {
    std::string s;
    append(cell, s);
    return s;
}

}  // namespace tessaro::sheet
