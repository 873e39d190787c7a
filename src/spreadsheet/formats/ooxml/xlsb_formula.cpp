#include "spreadsheet/formats/ooxml/xlsb_formula.h"

#include <vector>

#include "spreadsheet/cellref.h"
#include "spreadsheet/formats/biff/biff_formula.h"
#include "spreadsheet/formats/ooxml/xlsb_records.h"

namespace tessaro::sheet::formats::xlsb {

namespace {

// A spreadsheet's own limits on a formula's tokens and text; past them the
// tokens are not a formula any application wrote, and building ever longer
// strings would only cost time.
constexpr size_t kMaxTokens = 16384;
constexpr size_t kMaxText = 8192;

class Decoder {
  public:
    Decoder(const uint8_t* p, size_t n, int row, int col, const std::vector<std::string>& names)
        : f_(p, n), row_(row), col_(col), names_(names) {}

    std::optional<std::string> run() {
        while (f_.left() > 0)
            if (!step() || (!stack_.empty() && stack_.back().size() > kMaxText))
                return std::nullopt;
        if (stack_.size() != 1 || stack_.back().find(biff::kFunctionNameMark) != std::string::npos)
            return std::nullopt;
        return std::move(stack_.back());
    }

  private:
    // RgceLoc with a 32-bit row; nullopt past the last row.
    static std::optional<std::string> cellText(uint32_t row, uint16_t colField) {
        if (row >= static_cast<uint32_t>(kMaxRowsXlsx))
            return std::nullopt;
        return biff::cellText(row, colField);
    }

    bool step() {
        const uint8_t ptg = f_.u8();
        if (const auto done = biff::commonToken(ptg, f_, stack_, 12))
            return *done;
        if (ptg == 0x17) {  // ptgStr: 16-bit count of UTF-16 units
            std::string s;
            f_.utf16(f_.u16(), s);
            stack_.push_back(biff::quotedText(s));
            return true;
        }
        if (ptg < 0x20 || ptg >= 0x80)
            return false;  // ptgExp (shared formulas), ptgTbl, ptgExtend, ...
        switch ((ptg & 0x1F) | 0x20) {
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
            case 0x23: {  // ptgName: a function the workbook names, for a ptgFuncVar 255
                const uint32_t index = f_.u32();
                if (index == 0 || index > names_.size() || names_[index - 1].empty())
                    return false;  // a defined name
                const auto callable = biff::callableName(names_[index - 1]);
                if (!callable)
                    return false;
                stack_.push_back(biff::kFunctionNameMark + *callable);
                return true;
            }
            case 0x2A:  // ptgRefErr
                f_.skip(6);
                stack_.emplace_back("#REF!");
                return true;
            case 0x2B:  // ptgAreaErr
                f_.skip(12);
                stack_.emplace_back("#REF!");
                return true;
            case 0x2C: {  // ptgRefN
                const uint32_t row = f_.u32();
                auto ref = relativeCell(row, f_.u16());
                if (!ref)
                    return false;
                stack_.push_back(std::move(*ref));
                return true;
            }
            case 0x2D: {  // ptgAreaN
                const uint32_t r1 = f_.u32(), r2 = f_.u32();
                const uint16_t c1 = f_.u16(), c2 = f_.u16();
                auto first = relativeCell(r1, c1), last = relativeCell(r2, c2);
                if (!first || !last)
                    return false;
                stack_.push_back(*first + ":" + *last);
                return true;
            }
            default:
                return false;  // names, arrays, other sheets
        }
    }

    // A reference of a shared formula (RgceLocRel): a relative row is an
    // offset from the cell's row, a relative column one from its column;
    // both wrap at the sheet's edges, as the rows and columns of xlsx do.
    std::optional<std::string> relativeCell(uint32_t row, uint16_t colField) const {
        uint32_t r = row;
        uint32_t c = colField & 0x3FFF;
        if (colField & 0x8000)
            r = (static_cast<uint32_t>(row_) + row) % kMaxRowsXlsx;
        if (colField & 0x4000)
            c = (static_cast<uint32_t>(col_) + c) % kMaxColsXlsx;
        return cellText(r, static_cast<uint16_t>(c | (colField & 0xC000)));
    }

    Fields f_;
    int row_, col_;
    const std::vector<std::string>& names_;
    std::vector<std::string> stack_;
};

}  // namespace

std::optional<std::string> formulaText(const uint8_t* tokens, size_t size, int row, int col,
                                       const std::vector<std::string>& functionNames) {
    if (size > kMaxTokens)
        return std::nullopt;
    try {
        return Decoder(tokens, size, row, col, functionNames).run();
    } catch (const Short&) {
        return std::nullopt;  // damaged tokens: the cached value still stands
    }
}

std::optional<std::pair<uint32_t, uint32_t>> sharedFormulaHost(const uint8_t* tokens, size_t size,
                                                               const uint8_t* extra,
                                                               size_t extraSize) {
    // ptgExp: the first cell's row in the tokens, its column in the extra data.
    if (size != 5 || tokens[0] != 0x01 || extraSize < 4)
        return std::nullopt;
    return std::make_pair(le32(tokens + 1), le32(extra));
}

}  // namespace tessaro::sheet::formats::xlsb
