// Pieces of XML text for the parts the xlsx writer makes. Internal to the
// formats folder.
#pragma once

#include <string>
#include <string_view>

#include "spreadsheet/styles.h"

namespace tessaro::sheet::formats {

// Appends `text` as XML character data, or as an attribute value when
// `attribute`: markup characters as entities; the characters XML 1.0 can't
// hold (controls other than tab, LF and CR, U+FFFE, U+FFFF) as OOXML's
// _xHHHH_, and a literal _xHHHH_ with its underscore escaped (_x005F_), so
// readers decode both back; CR (and in attributes tab and LF) as character
// references, which line-end normalisation leaves alone; a byte that is not
// part of valid UTF-8 as U+FFFD.
void appendXmlText(std::string& out, std::string_view text, bool attribute = false);

// True when XML would drop white space at either end of `text` unless it is
// marked xml:space="preserve".
bool needsSpacePreserved(std::string_view text);

// A number as OOXML writes it: the shortest text that reads back the same.
void appendNumber(std::string& out, double value);
// The same at `at`, kNumberChars at most; returns the end.
constexpr size_t kNumberChars = 32;
char* putNumber(char* at, double value);

// "A".."XFD" for 0-based column `col` (0 <= col < 16,384).
std::string_view columnName(int col);

// A colour as eight hex digits of ARGB, opaque when no alpha is given.
std::string argbHex(Argb color);

}  // namespace tessaro::sheet::formats
