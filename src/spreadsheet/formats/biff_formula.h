// Formula tokens of BIFF8 (the parsed, reverse-Polish form in FORMULA
// records) turned back into A1 formula text. Only the common tokens are
// read: references and areas (on this or another sheet of the workbook),
// constants, operators and the usual built-in functions. Anything else
// (names, arrays, shared and add-in formulas) gives no text, and the cell
// keeps only its cached value. Internal to the formats folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaro::sheet::formats::biff {

// One entry of EXTERNSHEET (2.4.106): which SUPBOOK and which of its sheets.
struct ExternSheet {
    uint16_t supBook;
    int16_t firstSheet;
    int16_t lastSheet;
};

// What 3-D references need: the workbook's sheet names in BOUNDSHEET order,
// the EXTERNSHEET entries, and for each SUPBOOK whether it is this workbook.
struct FormulaContext {
    std::vector<std::string> sheetNames;
    std::vector<ExternSheet> externSheets;
    std::vector<bool> supBookIsSelf;
};

// The formula text of `size` token bytes (2.5.198 Rgce), without the
// leading '='; nullopt for tokens not read here or damaged ones. Relative
// references of a shared formula (ptgRefN, ptgAreaN) are taken from the
// cell at 0-based `row`, `col`.
std::optional<std::string> formulaText(const uint8_t* tokens, size_t size,
                                       const FormulaContext& context, int row = 0, int col = 0);

// The cell a ptgExp formula (a follower of a shared formula) points at,
// as (row, col); nullopt when the tokens are anything else.
std::optional<std::pair<uint16_t, uint16_t>> sharedFormulaHost(const uint8_t* tokens, size_t size);

// The operator tokens BIFF8 and BIFF12 share (ptgAdd through ptgMissArg,
// 0x03 to 0x16) applied to a stack of operand texts: nullopt when `ptg` is
// none of them, false when the stack holds too few operands.
std::optional<bool> operatorToken(uint8_t ptg, std::vector<std::string>& stack);

// Replaces the `args` topmost operands by a call of `name` on them; false
// when there are fewer.
bool callFunction(std::vector<std::string>& stack, const char* name, size_t args);

// Pushes the text of error constant `code` (a BErr byte); false for a
// code that is no error value.
bool errorConstant(uint8_t code, std::vector<std::string>& stack);

// `s` as a string constant in a formula: in double quotes, inner ones doubled.
std::string quotedText(const std::string& s);

// Name of built-in function `index` (2.5.198.17 Ftab) and, in `fixedArgs`,
// the number of arguments ptgFunc implies (-1: only called through
// ptgFuncVar); nullptr for a function not known here.
const char* functionName(uint16_t index, int& fixedArgs);

}  // namespace tessaro::sheet::formats::biff
