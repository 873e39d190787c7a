#include "spreadsheet/formats/typed_text.h"

#include <charconv>

namespace tessaro::sheet::formats {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A plain decimal number: an optional '-', digits without a leading zero
// (007 stays text, 0 and 0.5 are numbers), an optional fraction, no
// exponent, no separators, no spaces, and at most 15 digits before the
// point, so that no digit of an ID or account number is lost.
bool parsePlainNumber(std::string_view s, double& value) {
    size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (negative)
        ++i;
    const size_t intStart = i;
    while (i < s.size() && isDigit(s[i]))
        ++i;
    const size_t intLen = i - intStart;
    if (intLen == 0 || (intLen > 1 && s[intStart] == '0'))
        return false;
    size_t fracLen = 0;
    if (i < s.size() && s[i] == '.') {
        const size_t fracStart = ++i;
        while (i < s.size() && isDigit(s[i]))
            ++i;
        fracLen = i - fracStart;
        if (fracLen == 0)
            return false;
    }
    if (i != s.size() || intLen > 15)
        return false;
    if (intLen + fracLen <= 15) {
        // The digits and the power of ten are both exact doubles, so one
        // division rounds correctly.
        static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        long long n = 0;
        for (size_t k = intStart; k < s.size(); ++k)
            if (s[k] != '.')
                n = n * 10 + (s[k] - '0');
        value = static_cast<double>(n);
        if (fracLen > 0)
            value /= kPow10[fracLen];
    } else {
        std::from_chars(s.data() + intStart, s.data() + s.size(), value);
    }
    if (negative && value != 0)
        value = -value;
    return true;
}

}  // namespace

bool typeTextField(std::string_view text, TypedField& out) {
    out = TypedField{};
    return parsePlainNumber(text, out.number);
}

}  // namespace tessaro::sheet::formats
