// Style rules shared by the readers of every format: the locale's built-in
// number formats, colour tints and column widths in characters.
#pragma once

#include <string>

#include "spreadsheet/styles.h"

namespace tessaro::sheet::formats {

// Format text of a built-in number format id that builtinNumberFormat leaves
// to the locale, in the form a Korean installation shows; "General" for any
// other id.
std::string localeNumberFormat(int id);

// `rgb` lightened (tint > 0) or darkened (tint < 0) as cell formats tint
// theme and palette colours; tint runs from -1 to 1.
Argb applyTint(Argb rgb, double tint);

// Width in characters (as a spreadsheet shows it) of a column whose <col>
// width is `fileWidth`, for the default font's 7-pixel digits.
double columnWidthFromFile(double fileWidth);

}  // namespace tessaro::sheet::formats
