// The formula shifter: the first bytes give the move and the mode, the rest
// is the formula. A move that keeps every reference on the sheet must be
// undone by the opposite move.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "spreadsheet/formula_shift.h"

using namespace tessaro::sheet;

namespace {

// Bytes below 0x20 as \xHH, so that a NUL does not end the report.
std::string shown(std::string_view s) {
    std::string out;
    for (const char c : s) {
        if (static_cast<unsigned char>(c) < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5)
        return 0;
    int16_t rows16 = 0, cols16 = 0;
    std::memcpy(&rows16, data, 2);
    std::memcpy(&cols16, data + 2, 2);
    const uint8_t flags = data[4];
    // Small moves most of the time, up to past the sheet's edges now and then.
    const int rows = (flags & 2) ? rows16 * 64 : rows16 % 64;
    const int cols = (flags & 4) ? cols16 : cols16 % 64;
    ShiftOptions options;
    options.mode = (flags & 1) ? ShiftMode::SharedFormula : ShiftMode::Paste;
    if (flags & 8)
        options.rowLimit = kMaxRowsXls;
    const std::string_view formula(reinterpret_cast<const char*>(data + 5), size - 5);

    const auto moved = shiftFormula(formula, rows, cols, options);
    if (options.mode == ShiftMode::SharedFormula && !moved)
        std::abort();  // a shared formula always expands
    // The way back is checked on plain formulas only: in garbage a moved
    // reference can join its neighbour into another token ("#N/" + "A2" is
    // the error #N/A followed by 2).
    const bool plain = std::all_of(formula.begin(), formula.end(),
                                   [](char c) { return c >= 0x20 && c < 0x7F && c != '#'; });
    // Moving by nothing writes references in capitals, as a move does.
    const auto same = shiftFormula(formula, 0, 0, options);
    if (plain && moved && !moved->refError && same && !same->refError) {
        const auto back = shiftFormula(moved->text, -rows, -cols, options);
        if (!back || back->refError || back->text != same->text) {
            std::fprintf(stderr, "moved by (%d, %d) and back:\n%s\n%s\n%s\n%s\n", rows, cols,
                         shown(formula).c_str(), shown(same->text).c_str(),
                         shown(moved->text).c_str(), back ? shown(back->text).c_str() : "(none)");
            if (back && back->refError)
                std::fprintf(stderr, "moving back gave #REF!\n");
            std::abort();
        }
    }
    return 0;
}
