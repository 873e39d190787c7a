// Formula tokens of BIFF12 (the Rgce of a BrtFmla* or BrtShrFmla record)
// turned back into A1 formula text. The common tokens are read: references
// and areas on the same sheet (relative ones of shared formulas too),
// constants, operators, the built-in functions of BIFF12's table and the
// functions the workbook names (_xlfn. and user functions). Anything else
// (other sheets, defined names, array constants) gives no text, and the
// cell keeps only its cached value. Internal to the formats folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaro::sheet::formats::xlsb {

// The formula text of `size` token bytes, without the leading '='; nullopt
// for tokens not read here or damaged ones. Relative references of a shared
// formula (ptgRefN, ptgAreaN) are taken from the cell at 0-based `row`, `col`.
// `functionNames` holds the workbook's BrtName records in order: a
// function's name, or empty for a defined name.
std::optional<std::string> formulaText(const uint8_t* tokens, size_t size, int row = 0, int col = 0,
                                       const std::vector<std::string>& functionNames = {});

// The first cell, as (row, column), of the shared formula a ptgExp formula
// (a cell of a shared formula's range) points at: the row in the tokens,
// the column in the `extra` data after them; nullopt for any other tokens.
std::optional<std::pair<uint32_t, uint32_t>> sharedFormulaHost(const uint8_t* tokens, size_t size,
                                                               const uint8_t* extra,
                                                               size_t extraSize);

}  // namespace tessaro::sheet::formats::xlsb
