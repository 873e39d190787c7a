// Formula tokens of BIFF2 to BIFF8 (the parsed, reverse-Polish form in
// FORMULA records) turned back into A1 formula text: references and areas
// (on this or another sheet of the workbook), constants and arrays,
// operators, every worksheet function of the function table, and the
// functions a workbook names (add-in functions, the _xlfn. functions of
// later versions, user functions). What cannot be written in this workbook
// (a reference to another workbook, a defined name), and calls that run
// code or reach outside the workbook (CALL, REGISTER, macro commands, DDE
// links, RTD), give no text: the cell keeps only its cached value.
// Internal to the formats folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "spreadsheet/formats/biff/biff_codepage.h"

namespace tessaro::sheet::formats::biff {

// One entry of EXTERNSHEET (2.4.106): which SUPBOOK and which of its sheets.
struct ExternSheet {
    uint16_t supBook;
    int16_t firstSheet;
    int16_t lastSheet;
};

// What a SUPBOOK links to.
enum class LinkKind : uint8_t { Self, AddIn, Other };

// What references and names need beyond the tokens: the BIFF version, the
// code page of BIFF2-7 strings, the sheet names in BOUNDSHEET order, the
// EXTERNSHEET entries of BIFF8, the links, and the names.
struct FormulaContext {
    int biff = 8;
    CodePage* codePage = nullptr;  // for BIFF2-7 strings; none: they give no text
    std::vector<std::string> sheetNames;
    std::vector<ExternSheet> externSheets;
    // One per SUPBOOK (BIFF8).
    std::vector<LinkKind> links;
    // The EXTERNNAME records after each link, in order: a function's name,
    // or empty for a name that is none (a DDE or OLE link, a defined name).
    std::vector<std::vector<std::string>> externNames;
    // The NAME records in order: the name of a function (a user function,
    // an _xlfn. one), or empty for a defined name.
    std::vector<std::string> functionNames;
};

// The formula text of `size` token bytes (2.5.198 Rgce), without the
// leading '='; nullopt for tokens not read here or damaged ones. Relative
// references of a shared formula (ptgRefN, ptgAreaN) are taken from the
// cell at 0-based `row`, `col`. `extra` holds the bytes after the tokens
// (2.5.198.103 RgbExtra: the values of array constants).
std::optional<std::string> formulaText(const uint8_t* tokens, size_t size,
                                       const FormulaContext& context, int row = 0, int col = 0,
                                       const uint8_t* extra = nullptr, size_t extraSize = 0);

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

// A ptgFuncVar of index 255: the first of its `args` operands names the
// function (marked with kFunctionNameMark), the others are its arguments.
bool userCall(std::vector<std::string>& stack, size_t args);

// Pushes the text of error constant `code` (a BErr byte); false for a
// code that is no error value.
bool errorConstant(uint8_t code, std::vector<std::string>& stack);

// `s` as a string constant in a formula: in double quotes, inner ones doubled.
std::string quotedText(const std::string& s);

// A number constant as a formula shows it: the shortest text that reads
// back as `v`, with a capital E.
std::string numberText(double v);

// A reference to the cell at 0-based `row` and the column of `colField`
// (2.5.198.88 RgceLoc: the column in the low 14 bits, then "column is
// relative" and "row is relative"), such as "$B3". The caller checks `row`
// against its format's limit.
std::string cellText(uint32_t row, uint16_t colField);

// Name of built-in function `index` (2.5.198.17 Ftab) and, in `fixedArgs`,
// the number of arguments ptgFunc implies (-1: only called through
// ptgFuncVar); nullptr for a function not known here and for the ones that
// run code or reach outside the workbook (CALL, REGISTER.ID, RTD, the
// macro-sheet functions). `biff` 12 adds the functions xlsb numbers past
// BIFF8's table (IFERROR is 480).
const char* functionName(uint16_t index, int& fixedArgs, int biff = 8);

// The index and fixed argument count (as functionName gives them) of the
// built-in function called `name` in any letter case; false for one that
// is not in the table or is left out of it.
bool functionIndex(std::string_view name, uint16_t& index, int& fixedArgs);

// The name a workbook gives a function (an add-in's, an _xlfn. one, a user
// function) as a formula calls it: _xlfn. dropped where xlsx has the
// function without it (IFERROR, SUMIFS), nullopt for a name that runs
// code or reaches outside the workbook, or is no function name.
std::optional<std::string> callableName(const std::string& name);

// The name a NAME record gives function `name`, which is not in the table:
// _xlfn. put back before the Excel 2007 functions xlsx writes plain.
std::string storedFunctionName(const std::string& name);

// Marks an operand as the name of the function a ptgFuncVar of index 255
// (a user-defined call) calls; a marked operand anywhere else is no formula.
inline constexpr char kFunctionNameMark = '\x01';

// The tokens BIFF8 and BIFF12 lay out alike, read from `c` (a biff::Cursor
// or an xlsb::Fields, which throw when the tokens end too soon) onto the
// stack of operand texts: operators, ptgAttr, the constants ptgErr, ptgBool,
// ptgInt and ptgNum, the calls ptgFunc and ptgFuncVar, and ptgMemArea,
// ptgMemErr and ptgMemFunc. nullopt when `ptg` is none of them; false for a
// token that gives no text (an unknown function, too few operands).
// `biff` gives the widths BIFF2-4 have narrower (BIFF12, 12, lays these out
// as BIFF8, with a longer function table).
template <class Tokens>
std::optional<bool> commonToken(uint8_t ptg, Tokens& c, std::vector<std::string>& stack,
                                int biff = 8) {
    if (const auto done = operatorToken(ptg, stack))
        return done;
    switch (ptg) {
        case 0x19: {  // ptgAttr (2.5.198.30 and after)
            const uint8_t kind = c.u8();
            const uint16_t data = biff == 2 ? c.u8() : c.u16();
            if (kind & 0x04)  // tAttrChoose: a jump table follows
                c.skip((size_t{data} + 1) * (biff == 2 ? 1 : 2));
            if (kind & 0x10)  // tAttrSum: SUM of one argument
                return callFunction(stack, "SUM", 1);
            return true;  // spaces, IF and CHOOSE jumps, volatility
        }
        case 0x1C:  // ptgErr
            return errorConstant(c.u8(), stack);
        case 0x1D:  // ptgBool
            stack.emplace_back(c.u8() ? "TRUE" : "FALSE");
            return true;
        case 0x1E:  // ptgInt
            stack.push_back(std::to_string(c.u16()));
            return true;
        case 0x1F:  // ptgNum
            stack.push_back(numberText(c.f64()));
            return true;
        default:
            break;
    }
    if (ptg < 0x20 || ptg >= 0x80)
        return std::nullopt;
    // Tokens with a class: reference, value or array (2.5.198.2).
    switch ((ptg & 0x1F) | 0x20) {
        case 0x21: {  // ptgFunc
            int args = 0;
            const char* name = functionName(biff <= 3 ? c.u8() : c.u16(), args, biff);
            return name && args >= 0 && callFunction(stack, name, static_cast<size_t>(args));
        }
        case 0x22: {  // ptgFuncVar
            const uint8_t count = c.u8();
            const uint16_t tab = biff <= 3 ? c.u8() : c.u16();
            if ((count & 0x80) || (biff >= 4 && (tab & 0x8000)))
                return false;  // a macro command (Cetab), not a function
            const size_t args = count & 0x7F;
            if (tab == 0xFF)
                return userCall(stack, args);
            int fixed = 0;
            const char* name = functionName(tab, fixed, biff);
            return name && callFunction(stack, name, args);
        }
        case 0x26:  // ptgMemArea: the tokens after it give the area
        case 0x27:  // ptgMemErr
        case 0x28:  // ptgMemNoMem
            c.skip(biff == 2 ? 5 : 6);
            return true;
        case 0x29:  // ptgMemFunc
        case 0x2E:  // ptgMemAreaN
        case 0x2F:  // ptgMemNoMemN
            c.skip(biff == 2 ? 1 : 2);
            return true;
        default:
            return std::nullopt;
    }
}

}  // namespace tessaro::sheet::formats::biff
