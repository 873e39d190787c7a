// Small text helpers shared by the format readers and writers. Internal to
// the formats folder.
#pragma once

#include <string>

namespace tessaro::sheet::formats {

// A name as it is shown in a message: "Sheet1".
inline std::string inQuotes(const std::string& s) {
    return "\"" + s + "\"";
}

}  // namespace tessaro::sheet::formats
