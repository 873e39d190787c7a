// Formula tokens of BIFF8 (xls) and BIFF12 (xlsb) turned into text, token
// by token. Most tokens are laid out alike in both, and both decoders must
// read them alike; references and strings differ in width.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "spreadsheet/formats/biff/biff_formula.h"
#include "spreadsheet/formats/common/formula_rules.h"
#include "spreadsheet/formats/ooxml/xlsb_formula.h"

namespace tessaro::sheet::formats {
namespace {

using Bytes = std::vector<uint8_t>;

// Decodes as xls with an empty FormulaContext: no sheets, links or names, so any token that needs
// one has nothing to resolve against.
std::optional<std::string> fromXls(const Bytes& t) {
    return biff::formulaText(t.data(), t.size(), biff::FormulaContext{});
}

// Decodes as xlsb; this decoder takes no context.
std::optional<std::string> fromXlsb(const Bytes& t) {
    return xlsb::formulaText(t.data(), t.size());
}

struct Case {
    // A label for SCOPED_TRACE, so a failure names its case.
    const char* what;
    Bytes tokens;
    std::optional<std::string> text;  // nullopt: no text, the cached value stands
};

// ptgInt n
Bytes integer(uint8_t n) {
    // n is followed by a zero byte, so only values 0 to 255 can be built; every case here stays
    // that small.
    return {0x1E, n, 0x00};
}

// Takes a by value and appends b, so chained + builds one token stream left to right without
// touching the named operands.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The same bytes go to both decoders, and each must give the same text, or nullopt on the same
// inputs. Tokens come in postfix order and are rebuilt into infix text. So nullopt comes from too
// few operands for an operator or call, more than one value left at the end, or no tokens at all.
// It also comes from a cut-short number, an unknown error or function, and a shared formula's
// follower token. Memory tokens are passed over, leaving just 7.
TEST(FormulaTokens, SharedTokensReadAlikeInXlsAndXlsb) {
    const Case cases[] = {
        {"operators", integer(1) + integer(2) + Bytes{0x03} + integer(3) + Bytes{0x05, 0x15},
         "(1+2*3)"},
        {"unary minus and percent", integer(4) + Bytes{0x13, 0x14}, "-4%"},
        {"number", Bytes{0x1F, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, "1.5"},
        {"number with exponent", Bytes{0x1F, 0x40, 0x8C, 0xB5, 0x78, 0x1D, 0xAF, 0x25, 0x44},
         "2E+20"},
        {"boolean", Bytes{0x1D, 0x01}, "TRUE"},
        {"error", Bytes{0x1C, 0x2A}, "#N/A"},
        {"no such error", Bytes{0x1C, 0x01}, std::nullopt},
        {"ptgFunc, value class", integer(4) + Bytes{0x41, 24, 0x00}, "ABS(4)"},
        {"ptgFunc of a function that takes any count", integer(4) + Bytes{0x21, 4, 0x00},
         std::nullopt},
        {"ptgFuncVar with a missing argument", integer(1) + Bytes{0x16, 0x42, 0x02, 0x01, 0x00},
         "IF(1,)"},
        {"ptgFuncVar of a macro command", integer(1) + Bytes{0x22, 0x01, 0x04, 0x80}, std::nullopt},
        {"unknown function", integer(1) + Bytes{0x22, 0x01, 0xFF, 0x01}, std::nullopt},
        {"tAttrSum", integer(3) + Bytes{0x19, 0x10, 0x00, 0x00}, "SUM(3)"},
        {"CHOOSE with its jump table and gotos",
         integer(1) + Bytes{0x19, 0x04, 0x01, 0x00, 0x09, 0x00, 0x0D, 0x00} + integer(5) +
             Bytes{0x19, 0x08, 0x07, 0x00} + integer(6) + Bytes{0x19, 0x08, 0x03, 0x00} +
             Bytes{0x22, 0x03, 100, 0x00},
         "CHOOSE(1,5,6)"},
        {"jump table cut short", integer(1) + Bytes{0x19, 0x04, 0x05, 0x00, 0x00}, std::nullopt},
        {"ptgMemFunc before its tokens", Bytes{0x29, 0x03, 0x00} + integer(7), "7"},
        {"ptgMemErr skips its six bytes", Bytes{0x47, 0, 0, 0, 0, 0x03, 0x00} + integer(7), "7"},
        {"too few operands", integer(1) + Bytes{0x03}, std::nullopt},
        {"too few arguments", integer(1) + Bytes{0x22, 0x02, 0x04, 0x00}, std::nullopt},
        {"two values left", integer(1) + integer(2), std::nullopt},
        {"no tokens", Bytes{}, std::nullopt},
        {"cut short", Bytes{0x1F, 0, 0, 0, 0}, std::nullopt},
        {"ptgExp (a shared formula's follower)", Bytes{0x01, 0, 0, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fromXls(c.tokens), c.text);
        EXPECT_EQ(fromXlsb(c.tokens), c.text);
    }
}

// Here the decoders part ways: references and strings take different byte counts in each format,
// so each has its own table. The same function-number bytes fail in xls, past BIFF8's table, yet
// give IFERROR in xlsb. xlsb also rejects a row past 1048576, and its shared formula offsets wrap
// at the edges to XFD1048576.
TEST(FormulaTokens, ReferencesAndStringsInTheirOwnWidths) {
    const Case xls[] = {
        {"relative reference", Bytes{0x44, 0x01, 0x00, 0x02, 0xC0}, "C2"},
        {"absolute area", Bytes{0x25, 0x00, 0x00, 0x09, 0x00, 0x01, 0x00, 0x01, 0x00},
         "$B$1:$B$10"},
        {"string", Bytes{0x17, 0x02, 0x00, 'a', '"'}, "\"a\"\"\""},
        {"deleted reference", Bytes{0x2A, 0, 0, 0, 0}, "#REF!"},
        {"a function number past BIFF8's table", integer(1) + integer(2) + Bytes{0x41, 0xE0, 0x01},
         std::nullopt},
    };
    for (const Case& c : xls) {
        SCOPED_TRACE(std::string("xls: ") + c.what);
        EXPECT_EQ(fromXls(c.tokens), c.text);
    }
    const Case xlsb[] = {
        {"relative reference", Bytes{0x44, 0x01, 0x00, 0x00, 0x00, 0x02, 0xC0}, "C2"},
        {"last row", Bytes{0x24, 0xFF, 0xFF, 0x0F, 0x00, 0x00, 0x00}, "$A$1048576"},
        {"row past the last", Bytes{0x24, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00}, std::nullopt},
        {"IFERROR by its BIFF12 number", integer(1) + integer(2) + Bytes{0x41, 0xE0, 0x01},
         "IFERROR(1,2)"},
        {"shared formula's offsets wrap at the edges",
         Bytes{0x2C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "XFD1048576"},
        {"string", Bytes{0x17, 0x02, 0x00, 'a', 0x00, '"', 0x00}, "\"a\"\"\""},
        {"deleted reference", Bytes{0x2A, 0, 0, 0, 0, 0, 0}, "#REF!"},
    };
    for (const Case& c : xlsb) {
        SCOPED_TRACE(std::string("xlsb: ") + c.what);
        EXPECT_EQ(fromXlsb(c.tokens), c.text);
    }
}

// Names a BIFF8 workbook gives its functions: NAME records (user and _xlfn.
// functions) and EXTERNNAMEs of the add-in SUPBOOK. Calls that run code or
// reach outside the workbook give no text, whichever way they are named.
TEST(FormulaTokens, NamedFunctionsAndCallsThatStayValues) {
    // The context stands for one workbook: its sheet names, the kind of each link, the names each
    // link exposes, the externSheets entries, and the NAME records used as function names.
    biff::FormulaContext ctx;
    ctx.sheetNames = {"Data", "Other"};
    ctx.links = {biff::LinkKind::Self, biff::LinkKind::AddIn, biff::LinkKind::Other};
    ctx.externNames = {{}, {"NETWORKDAYS", "REGISTER", ""}, {"A0"}};
    ctx.externSheets = {{0, 1, 1}, {1, -2, -2}, {2, 0, 0}};
    // Entries count from 1 in the cases below: name(1) gives _xlfn.STDEV.S and name(3) gives
    // MyFunc. name(4) points at the empty entry and, as the defined name case, gives nullopt.
    ctx.functionNames = {"_xlfn.STDEV.S", "_xlfn.IFERROR", "MyFunc", "", "_xlfn.WEBSERVICE"};
    auto name = [](uint8_t index) { return Bytes{0x23, index, 0, 0, 0}; };
    auto nameX = [](uint8_t ixti, uint8_t index) { return Bytes{0x39, ixti, 0, index, 0, 0, 0}; };
    // call(n) calls a function named by a token pushed before its arguments, and n counts that
    // name. So name(1)+integer(1)+call(2) prints _xlfn.STDEV.S(1), and name(3)+call(1) prints
    // MyFunc(). With no name pushed there is nothing to call, and the result is nullopt.
    auto call = [](uint8_t args) { return Bytes{0x42, args, 0xFF, 0x00}; };
    const Bytes str = {0x17, 0x01, 0x00, 'x'};
    // _xlfn.IFERROR loses its prefix while STDEV.S keeps it. Calls that run code or reach outside
    // give nullopt, whether they come by table index (CALL, REGISTER.ID, RTD, EXEC), by NAME
    // (WEBSERVICE) or by add-in name (REGISTER).
    const Case cases[] = {
        {"_xlfn. function", name(1) + integer(1) + call(2), "_xlfn.STDEV.S(1)"},
        {"_xlfn. of Excel 2007, plain in xlsx", name(2) + integer(1) + integer(2) + call(3),
         "IFERROR(1,2)"},
        {"user function", name(3) + call(1), "MyFunc()"},
        {"add-in function", nameX(1, 1) + integer(1) + integer(9) + call(3), "NETWORKDAYS(1,9)"},
        {"sheet of this workbook", Bytes{0x3A, 0, 0, 0, 0, 0, 0xC0}, "Other!A1"},
        {"ERROR.TYPE and TRUE()", Bytes{0x1C, 0x07, 0x41, 0x05, 0x01, 0x41, 34, 0, 0x03},
         "ERROR.TYPE(#DIV/0!)+TRUE()"},
        {"defined name", name(4) + integer(2) + Bytes{0x05}, std::nullopt},
        {"function name outside a call", name(1), std::nullopt},
        {"user call without a name", integer(1) + call(1), std::nullopt},
        {"CALL", str + Bytes{0x42, 0x01, 150, 0x00}, std::nullopt},
        {"REGISTER.ID", str + str + Bytes{0x42, 0x02, 0x0B, 0x01}, std::nullopt},
        {"RTD", str + str + Bytes{0x42, 0x02, 0x7B, 0x01}, std::nullopt},
        {"EXEC, a macro-sheet function", str + Bytes{0x42, 0x01, 110, 0x00}, std::nullopt},
        {"REGISTER named by an add-in", nameX(1, 2) + str + call(2), std::nullopt},
        {"WEBSERVICE", name(5) + str + call(2), std::nullopt},
        {"DDE link", nameX(2, 1), std::nullopt},
        {"an add-in name that is none", nameX(1, 3) + call(1), std::nullopt},
        {"another workbook", Bytes{0x3A, 2, 0, 0, 0, 0, 0xC0}, std::nullopt},
    };
    // Uses the filled context rather than fromXls, so names, links and sheets resolve.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(biff::formulaText(c.tokens.data(), c.tokens.size(), ctx), c.text);
    }
}

// The function table names no function the shared rule keeps as a value, so
// that a call by index stays a value as a call by name does.
TEST(FormulaTokens, TheFunctionTableHoldsNoRefusedFunction) {
    // Walks every index from 0 to 0x7FFF for BIFF8 and BIFF12 alike. Each name functionName
    // returns must fail refusedFunction, the same check that keeps named calls as values. args is
    // its out parameter and goes unused here.
    for (int biff : {8, 12})
        for (int index = 0; index < 0x8000; ++index) {
            int args = 0;
            if (const char* name = biff::functionName(static_cast<uint16_t>(index), args, biff)) {
                EXPECT_FALSE(refusedFunction(name)) << name;
            }
        }
}

}  // namespace
}  // namespace tessaro::sheet::formats
