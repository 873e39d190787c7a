// Formula tokens of BIFF12 (the Rgce of a BrtFmla* record) turned back into
// A1 formula text. The common tokens are read: references and areas on the
// same sheet, constants, operators and the built-in functions the BIFF8
// reader knows. Anything else (other sheets, names, arrays, shared formulas)
// gives no text, and the cell keeps only its cached value. Internal to the
// formats folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tessaro::sheet::formats::xlsb {

// The formula text of `size` token bytes, without the leading '='; nullopt
// for tokens not read here or damaged ones.
std::optional<std::string> formulaText(const uint8_t* tokens, size_t size);

}  // namespace tessaro::sheet::formats::xlsb
