// Reading the plain decimals most cells hold without the general parser.
// Internal to the formats folder.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessaro::sheet::formats {

// "-123.45": an optional minus, up to 15 digits, at most one point with
// digits on both sides. The digits and the power of ten are exact doubles,
// so the one division rounds as from_chars does. False for any other form
// (exponents, more digits, spaces), which the caller reads the long way.
inline bool parseShortDecimal(std::string_view s, double& out) {
    if (s.empty())
        return false;
    size_t i = s[0] == '-' ? 1 : 0;
    uint64_t m = 0;
    int digits = 0, places = -1;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            m = m * 10 + static_cast<uint64_t>(c - '0');
            ++digits;
            if (places >= 0)
                ++places;
        } else if (c == '.' && places < 0 && digits > 0) {
            places = 0;
        } else {
            return false;
        }
    }
    if (digits == 0 || digits > 15 || places == 0)
        return false;
    static constexpr double kPow10[] = {1,   1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double v = static_cast<double>(m) / kPow10[places < 0 ? 0 : places];
    out = s[0] == '-' ? -v : v;
    return true;
}

}  // namespace tessaro::sheet::formats
