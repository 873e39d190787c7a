// Moving a formula the way a spreadsheet application moves it when a cell
// is copied and pasted elsewhere. Formulas are A1-style text without the
// leading '='.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "spreadsheet/cellref.h"

namespace tessaro::sheet {

struct ShiftedFormula {
    std::string text;
    bool refError = false;  // some reference fell off the sheet and became #REF!
};

// Relative parts of cell, range, whole-column and whole-row references move
// by (rows, cols); parts marked with '$' stay. String literals, function
// names (LOG10, ATAN2), defined names and error literals are left as they
// are. A reference moved past the sheet's edges (row `rowLimit`, 16,384
// columns) becomes #REF!. Returns nullopt when the formula refers to another
// sheet or workbook (Sheet2!A1, 'My sheet'!A1, [1]Sheet1!A1) or uses a
// structured reference: those can't be resolved where the formula is pasted.
std::optional<ShiftedFormula> shiftFormula(std::string_view formula, int rows, int cols,
                                           int rowLimit = kMaxRowsXlsx);

}  // namespace tessaro::sheet
