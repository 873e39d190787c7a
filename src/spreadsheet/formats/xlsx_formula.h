// Moving an A1-style formula: used to expand the shared formulas of an xlsx
// sheet, whose followers store no text of their own but mean the master's
// formula with its relative references moved by the follower's offset.
#pragma once

#include <string>
#include <string_view>

namespace tessaro::sheet::formats {

// `formula` (no leading '=') with every relative row moved by `dRow` and
// every relative column by `dCol`; '$' parts stay. Cell, column (A:C) and row
// (1:3) references are moved; text in quotes, quoted sheet names, structured
// references in brackets and function names are not. A reference moved off
// the sheet becomes #REF!.
std::string shiftFormula(std::string_view formula, int dRow, int dCol);

}  // namespace tessaro::sheet::formats
