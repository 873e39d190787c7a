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

// Column widths between the characters a spreadsheet shows and pixels, for
// the default font's 7-pixel digits: a column of one character or more has
// 5 pixels of padding, a narrower one none and 12 pixels a character.
double columnPixels(double chars);  // whole pixels
double columnChars(double pixels);  // characters, to 1/100

// Files store widths in digits with the padding counted in (<col>, COLINFO
// and BrtColInfo in 1/256 of a digit). The characters of a file width; 0 for
// none.
double columnWidthFromFile(double fileWidth);
// The file width of a column `chars` wide, cut off at 1/256.
double fileColumnWidth(double chars);

// The default width of a sheet whose base width is `digits` characters: the
// digits and the padding, rounded up to a multiple of 8 pixels.
double defaultColumnWidth(double digits);

}  // namespace tessaro::sheet::formats
