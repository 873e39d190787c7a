// How deep an HTML parser's tree of a document grows, worked out before it is
// parsed: the parser's time grows with the square of the depth it builds.
#pragma once

#include <string_view>

namespace tessaro::sheet::formats::html {

// The depth of the element tree an HTML5 parser builds of `text`, or more,
// found by keeping the stack of open elements as the parser does: an end tag
// that closes nothing leaves it as it was, tags the parser closes by itself
// (p, li, table cells) close here too, and formatting elements it opens again
// after text are opened again. Where it does not follow the parser (a select
// inside a table is reparsed) it is at least half the depth. Linear in the
// length of `text`.
int nestingDepth(std::string_view text);

}  // namespace tessaro::sheet::formats::html
