// Which formulas of a file from someone else are carried into the merged
// workbook as formulas. A call that runs code or reaches outside the
// workbook (CALL, REGISTER, EXEC and the other macro-sheet commands, DDE,
// RTD, WEBSERVICE), a DDE link (app|topic!item) and a reference to another
// workbook ([1]Sheet1!A1) would become live in the result; a formula whose
// reference was deleted (#REF!) would give #REF! once recalculated, whatever
// the file shows. Such a cell keeps only its cached value. Every reader asks
// here, whatever its formula form. Internal to the formats folder.
#pragma once

#include <string_view>

namespace tessaro::sheet::formats {

// True for a function that runs code or reaches outside the workbook, named
// in any letter case, with or without the _xlfn., _xll. and _xlws. prefixes.
bool refusedFunction(std::string_view name);

// True when A1 formula text (without the leading '=') may be kept as a
// formula: it calls no refused function, holds no DDE link, names no other
// workbook and no deleted reference. String constants are not looked into.
bool carriedFormula(std::string_view text);

}  // namespace tessaro::sheet::formats
