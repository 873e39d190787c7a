// Small text helpers shared by the format readers and writers for their
// messages. Internal to the formats folder.
#pragma once

#include <string>

namespace tessaro::sheet::formats {

// 1234567 -> "1,234,567".
inline std::string withThousands(long long v) {
    const std::string digits = std::to_string(v);
    std::string out;
    const size_t lead = digits.size() % 3;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (i - lead) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// A name as it is shown in a message: "Sheet1".
inline std::string inQuotes(const std::string& s) {
    return "\"" + s + "\"";
}

}  // namespace tessaro::sheet::formats
