// The xlsx reader's A1 parser for the r attribute of every cell: a C string,
// no '$', and a verdict that tells a malformed reference from one past the
// sheet's edges. It stays apart from the engine's parseA1 (cellref.cpp, for
// any text) and the formula shifter's parsePart (formula_shift.cpp, for
// references inside formulas) because it runs once a cell; one test table
// (a1_parsers_test.cpp) runs through all three. Internal to the formats
// folder.
#pragma once

#include <string_view>

#include "spreadsheet/cellref.h"

namespace tessaro::sheet::formats {

enum class RefParse { Ok, Malformed, OffSheet };

// "AB12" -> 0-based row and column.
inline RefParse parseCellRef(std::string_view text, int& row, int& col) {
    const char* s = text.data();
    const char* const end = s + text.size();
    long c = 0;
    int letters = 0;
    for (; s != end && ((*s >= 'A' && *s <= 'Z') || (*s >= 'a' && *s <= 'z')); ++s) {
        if (++letters <= 4)
            c = c * 26 + ((*s | 0x20) - 'a' + 1);
    }
    if (letters == 0 || s == end || *s < '0' || *s > '9')
        return RefParse::Malformed;
    long r = 0;
    int digits = 0;
    for (; s != end && *s >= '0' && *s <= '9'; ++s)
        if (++digits <= 8)
            r = r * 10 + (*s - '0');
    if (s != end)
        return RefParse::Malformed;
    if (letters > 3 || c > kMaxColsXlsx || digits > 7 || r > kMaxRowsXlsx || r < 1)
        return RefParse::OffSheet;
    row = static_cast<int>(r - 1);
    col = static_cast<int>(c - 1);
    return RefParse::Ok;
}

}  // namespace tessaro::sheet::formats
