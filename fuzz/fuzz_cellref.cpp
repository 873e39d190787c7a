// The A1 parsers: whatever they accept must print back to text that parses
// to the same reference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "spreadsheet/cellref.h"

using namespace tessaro::sheet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto n = columnNumber(text)) {
        if (*n < 1 || columnNumber(columnLetters(*n)) != n)
            std::abort();
    }
    if (const auto ref = parseA1(text)) {
        if (ref->row < 0 || ref->col < 0 || parseA1(toA1(*ref)) != ref)
            std::abort();
    }
    if (const auto range = parseRange(text)) {
        if (range->first.row < 0 || range->first.col < 0 || parseRange(toA1(*range)) != range)
            std::abort();
    }
    return 0;
}
