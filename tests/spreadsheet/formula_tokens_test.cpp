// Formula tokens of BIFF8 (xls) and BIFF12 (xlsb) turned into text, token
// by token. Most tokens are laid out alike in both, and both decoders must
// read them alike; references and strings differ in width.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "spreadsheet/formats/biff/biff_formula.h"
#include "spreadsheet/formats/ooxml/xlsb_formula.h"

namespace tessaro::sheet::formats {
namespace {

using Bytes = std::vector<uint8_t>;

std::optional<std::string> fromXls(const Bytes& t) {
    return biff::formulaText(t.data(), t.size(), biff::FormulaContext{});
}

std::optional<std::string> fromXlsb(const Bytes& t) {
    return xlsb::formulaText(t.data(), t.size());
}

struct Case {
    const char* what;
    Bytes tokens;
    std::optional<std::string> text;  // nullopt: no text, the cached value stands
};

// ptgInt n
Bytes integer(uint8_t n) {
    return {0x1E, n, 0x00};
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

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

TEST(FormulaTokens, ReferencesAndStringsInTheirOwnWidths) {
    const Case xls[] = {
        {"relative reference", Bytes{0x44, 0x01, 0x00, 0x02, 0xC0}, "C2"},
        {"absolute area", Bytes{0x25, 0x00, 0x00, 0x09, 0x00, 0x01, 0x00, 0x01, 0x00},
         "$B$1:$B$10"},
        {"string", Bytes{0x17, 0x02, 0x00, 'a', '"'}, "\"a\"\"\""},
        {"deleted reference", Bytes{0x2A, 0, 0, 0, 0}, "#REF!"},
    };
    for (const Case& c : xls) {
        SCOPED_TRACE(std::string("xls: ") + c.what);
        EXPECT_EQ(fromXls(c.tokens), c.text);
    }
    const Case xlsb[] = {
        {"relative reference", Bytes{0x44, 0x01, 0x00, 0x00, 0x00, 0x02, 0xC0}, "C2"},
        {"last row", Bytes{0x24, 0xFF, 0xFF, 0x0F, 0x00, 0x00, 0x00}, "$A$1048576"},
        {"row past the last", Bytes{0x24, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00}, std::nullopt},
        {"string", Bytes{0x17, 0x02, 0x00, 'a', 0x00, '"', 0x00}, "\"a\"\"\""},
        {"deleted reference", Bytes{0x2A, 0, 0, 0, 0, 0, 0}, "#REF!"},
    };
    for (const Case& c : xlsb) {
        SCOPED_TRACE(std::string("xlsb: ") + c.what);
        EXPECT_EQ(fromXlsb(c.tokens), c.text);
    }
}

}  // namespace
}  // namespace tessaro::sheet::formats
