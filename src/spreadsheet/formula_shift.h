// Moving a formula the way a spreadsheet application moves it when a cell
// is copied and pasted elsewhere, or when an xlsx shared formula is expanded
// into its followers. Formulas are A1-style text without the leading '='.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "spreadsheet/cellref.h"

namespace tessaro::sheet {

struct ShiftedFormula {
    std::string text;
    bool refError = false;  // some reference fell off the sheet and became #REF!
};

enum class ShiftMode {
    // Pasting into another sheet: a reference to another sheet or workbook
    // (Sheet2!A1, 'My sheet'!A1, [1]Sheet1!A1) or a structured reference
    // (Table1[Col]) can't be resolved where the formula lands, so the
    // formula is not moved at all (nullopt).
    Paste,
    // Expanding a shared formula within its own workbook: references on
    // other sheets and workbooks move like any other, structured references
    // and quoted sheet names stay as written. Never gives nullopt. A row past
    // `rowLimit` can't have been written as a reference, so it stays as text.
    SharedFormula,
};

struct ShiftOptions {
    ShiftMode mode = ShiftMode::Paste;
    int rowLimit = kMaxRowsXlsx;  // rows of the sheet the formula lands in
};

// Relative parts of cell, range, whole-column and whole-row references move
// by (rows, cols); parts marked with '$' stay. String literals, function
// names (LOG10, ATAN2), defined names and error literals are left as they
// are. A reference moved past the sheet's edges (row `rowLimit`, 16,384
// columns) becomes #REF!; a range with either end off the sheet becomes one
// #REF!.
// The end of the quoted run (a string, or a sheet name in single quotes)
// that starts at formula[i], a doubled quote standing for itself: just past
// the closing quote, or the end of an unclosed one.
size_t formulaQuotedEnd(std::string_view formula, size_t i);

std::optional<ShiftedFormula> shiftFormula(std::string_view formula, int rows, int cols,
                                           ShiftOptions options = {});

}  // namespace tessaro::sheet
