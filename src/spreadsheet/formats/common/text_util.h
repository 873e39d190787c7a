// Small text helpers shared by the format readers and writers. Internal to
// the formats folder.
#pragma once

#include <string>

namespace tessaro::sheet::formats {

// 1234567 -> "1,234,567".
inline std::string withThousands(long long v) {
    const std::string digits = std::to_string(v);
    std::string out;
    const size_t lead = digits.size() % 3;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (i + 3 - lead) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// A name as it is shown in a message: "Sheet1".
inline std::string inQuotes(const std::string& s) {
    return "\"" + s + "\"";
}

// Writes code point `cp` (at most U+10FFFF) as UTF-8 at `out` and moves
// `out` past it: one to four bytes.
inline void putUtf8(char32_t cp, char*& out) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace tessaro::sheet::formats
