// Window titles as X11 stores them, turned into the UTF-8 text the window
// guard compares. Each decoder stops at the first NUL, replaces what it cannot
// decode with U+FFFD and keeps at most kMaxTitleChars code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaro::platform {

// The guard reads at most this many characters of a title.
inline constexpr std::size_t kMaxTitleChars = 511;

// UTF8_STRING: invalid bytes become U+FFFD, one each.
std::string TitleFromUtf8(std::string_view bytes);
// STRING: ISO 8859-1.
std::string TitleFromLatin1(std::string_view bytes);
// COMPOUND_TEXT, best effort: ASCII, Latin-1, UTF-8 segments and the GB 2312,
// JIS X 0208 and KS C 5601 double-byte sets; other sets give U+FFFD.
std::string TitleFromCompoundText(std::string_view bytes);

}  // namespace tessaro::platform
