// Cell and rectangle coordinates. Both are 0-based (row 0, column 0 is A1);
// only the A1 texts are 1-based.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::sheet {

inline constexpr int kMaxRowsXlsx = 1048576;
inline constexpr int kMaxColsXlsx = 16384;
inline constexpr int kMaxRowsXls = 65536;
inline constexpr int kMaxColsXls = 256;

struct CellRef {
    int row = 0;  // 0-based
    int col = 0;  // 0-based
    bool operator==(const CellRef&) const = default;
};

// Inclusive rectangle, 0-based.
struct RangeRect {
    CellRef first;
    CellRef last;
    int rows() const { return last.row - first.row + 1; }
    int cols() const { return last.col - first.col + 1; }
    bool contains(CellRef c) const {
        return c.row >= first.row && c.row <= last.row && c.col >= first.col && c.col <= last.col;
    }
    bool operator==(const RangeRect&) const = default;
};

// Letters of a 1-based column number in bijective base 26 (1 -> A, 27 -> AA);
// empty for 0 or below.
std::string columnLetters(int column1);

// 1-based column number of letters such as "AA"; nullopt when not letters or
// past the largest int.
std::optional<int> columnNumber(std::string_view letters);

// "A1" -> {0,0}. Accepts an optional '$' before the letters and the digits.
// nullopt when the text is not a cell reference. Two faster parsers stand
// apart for their own inputs: the xlsx reader's parseCellRef
// (formats/ooxml/xlsx_cell_ref.h) and the formula shifter's parsePart
// (formula_shift.cpp); tests/spreadsheet/a1_parsers_test.cpp holds all three
// to one table.
std::optional<CellRef> parseA1(std::string_view text);

// {0,0} -> "A1".
std::string toA1(CellRef ref);

// "A1:C3" or a single cell; nullopt when malformed.
std::optional<RangeRect> parseRange(std::string_view text);

std::string toA1(const RangeRect& rect);

}  // namespace tessaro::sheet
