#include "spreadsheet/formats/xlsb_formula.h"

#include <charconv>
#include <vector>

#include "spreadsheet/cell.h"
#include "spreadsheet/cellref.h"
#include "spreadsheet/formats/biff_formula.h"
#include "spreadsheet/formats/xlsb_records.h"

namespace tessaro::sheet::formats::xlsb {

namespace {

// A spreadsheet's own limits on a formula's tokens and text; past them the
// tokens are not a formula any application wrote, and building ever longer
// strings would only cost time.
constexpr size_t kMaxTokens = 16384;
constexpr size_t kMaxText = 8192;

class Decoder {
  public:
    Decoder(const uint8_t* p, size_t n) : f_(p, n) {}

    std::optional<std::string> run() {
        while (f_.left() > 0)
            if (!step() || (!stack_.empty() && stack_.back().size() > kMaxText))
                return std::nullopt;
        if (stack_.size() != 1)
            return std::nullopt;
        return std::move(stack_.back());
    }

  private:
    bool call(const char* name, size_t args) { return biff::callFunction(stack_, name, args); }

    // RgceLoc: a 32-bit row, then the column in 14 bits with "column is
    // relative" and "row is relative" above it.
    static std::optional<std::string> cellText(uint32_t row, uint16_t colField) {
        if (row >= static_cast<uint32_t>(kMaxRowsXlsx))
            return std::nullopt;
        std::string s;
        if (!(colField & 0x4000))
            s += '$';
        s += columnLetters((colField & 0x3FFF) + 1);
        if (!(colField & 0x8000))
            s += '$';
        s += std::to_string(row + 1);
        return s;
    }

    bool step() {
        const uint8_t ptg = f_.u8();
        if (const auto done = biff::operatorToken(ptg, stack_))
            return *done;
        switch (ptg) {
            case 0x17: {  // ptgStr: 16-bit count of UTF-16 units
                std::string s;
                f_.utf16(f_.u16(), s);
                stack_.push_back(biff::quotedText(s));
                return true;
            }
            case 0x19: {  // ptgAttr
                const uint8_t kind = f_.u8();
                const uint16_t data = f_.u16();
                if (kind & 0x04)  // tAttrChoose: a jump table follows
                    f_.skip((size_t{data} + 1) * 2);
                if (kind & 0x10)  // tAttrSum: SUM of one argument
                    return call("SUM", 1);
                return true;  // spaces, IF and CHOOSE jumps, volatility
            }
            case 0x1C:  // ptgErr
                return biff::errorConstant(f_.u8(), stack_);
            case 0x1D:  // ptgBool
                stack_.emplace_back(f_.u8() ? "TRUE" : "FALSE");
                return true;
            case 0x1E:  // ptgInt
                stack_.push_back(std::to_string(f_.u16()));
                return true;
            case 0x1F: {  // ptgNum
                char buf[32];
                auto r = std::to_chars(buf, buf + sizeof buf, f_.f64());
                std::string s(buf, r.ptr);
                for (char& c : s)
                    if (c == 'e')
                        c = 'E';
                stack_.push_back(std::move(s));
                return true;
            }
            default:
                break;
        }
        if (ptg < 0x20 || ptg >= 0x80)
            return false;  // ptgExp (shared formulas), ptgTbl, ptgExtend, ...
        // Tokens with a class: reference, value or array.
        switch ((ptg & 0x1F) | 0x20) {
            case 0x21: {  // ptgFunc
                int args = 0;
                const char* name = biff::functionName(f_.u16(), args);
                return name && args >= 0 && call(name, static_cast<size_t>(args));
            }
            case 0x22: {  // ptgFuncVar
                const uint8_t args = f_.u8() & 0x7F;
                const uint16_t tab = f_.u16();
                if (tab & 0x8000)
                    return false;  // a macro command, not a function
                int fixed = 0;
                const char* name = biff::functionName(tab, fixed);
                return name && call(name, args);
            }
            case 0x24: {  // ptgRef
                const uint32_t row = f_.u32();
                auto ref = cellText(row, f_.u16());
                if (!ref)
                    return false;
                stack_.push_back(std::move(*ref));
                return true;
            }
            case 0x25: {  // ptgArea
                const uint32_t r1 = f_.u32(), r2 = f_.u32();
                const uint16_t c1 = f_.u16(), c2 = f_.u16();
                auto first = cellText(r1, c1), last = cellText(r2, c2);
                if (!first || !last)
                    return false;
                stack_.push_back(*first + ":" + *last);
                return true;
            }
            case 0x26:  // ptgMemArea: the tokens after it give the area
            case 0x27:  // ptgMemErr
                f_.skip(6);
                return true;
            case 0x29:  // ptgMemFunc
                f_.skip(2);
                return true;
            case 0x2A:  // ptgRefErr
                f_.skip(6);
                stack_.emplace_back("#REF!");
                return true;
            case 0x2B:  // ptgAreaErr
                f_.skip(12);
                stack_.emplace_back("#REF!");
                return true;
            default:
                return false;  // names, arrays, other sheets, relative (shared) references
        }
    }

    Fields f_;
    std::vector<std::string> stack_;
};

}  // namespace

std::optional<std::string> formulaText(const uint8_t* tokens, size_t size) {
    if (size > kMaxTokens)
        return std::nullopt;
    try {
        return Decoder(tokens, size).run();
    } catch (const Short&) {
        return std::nullopt;  // damaged tokens: the cached value still stands
    }
}

}  // namespace tessaro::sheet::formats::xlsb
