// A1 formula text turned into BIFF8 tokens for the xls writer: references
// and areas (on this or another sheet), constants and arrays, operators,
// the functions of the function table, and any other function by name
// (the _xlfn. functions as NAME records, add-in and user functions as an
// add-in's EXTERNNAMEs, as LibreOffice reads them). Text
// it cannot write (defined names, other workbooks, ranges over several
// sheets, intersections and unions, references past the 65,536 rows and
// 256 columns of xls, calls that run code) gives nullopt, and the cell is
// saved as its value. Internal to the formats folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::sheet::formats::biff {

// What the tokens point into, shared by a workbook's formulas.
struct FormulaNames {
    // The workbook's sheets; a 3-D reference to sheet i uses EXTERNSHEET
    // entry i.
    std::vector<std::string> sheetNames;
    // The _xlfn. functions, each a NAME record (1-based in this order), and
    // the others called by name, each an EXTERNNAME of the add-in SUPBOOK,
    // whose EXTERNSHEET entry follows the sheets'; the compiler adds the
    // ones it meets.
    std::vector<std::string> functions;
    std::vector<std::string> addIns;
};

struct FormulaTokens {
    std::vector<uint8_t> tokens;  // the Rgce
    std::vector<uint8_t> extra;   // the RgbExtra after it: array constants' values
};

// The BIFF8 tokens of `text` (A1 notation, without the leading '=').
std::optional<FormulaTokens> formulaTokens(std::string_view text, FormulaNames& names);

}  // namespace tessaro::sheet::formats::biff
