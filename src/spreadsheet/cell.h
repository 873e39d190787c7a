// One cell of the sparse store: 16 bytes. Texts are ids into the workbook's
// StringPool; formulas live beside the cells (Worksheet::formula).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaro::sheet {

enum class CellType : uint8_t { Empty, Number, Text, Boolean, Error };

// Error values, with the codes BIFF uses for them.
enum class ErrorCode : uint8_t {
    Null = 0x00,
    Div0 = 0x07,
    Value = 0x0F,
    Ref = 0x17,
    Name = 0x1D,
    Num = 0x24,
    NA = 0x2A,
};

std::string_view errorText(ErrorCode code);                      // "#DIV/0!"
std::optional<ErrorCode> parseErrorText(std::string_view text);  // "#N/A" -> NA

struct Cell {
    static constexpr uint8_t kHasFormula = 1;
    // A reader's own mark while it fills a sheet, cleared before it hands the
    // sheet on.
    static constexpr uint8_t kReaderMark = 0x80;

    uint16_t col = 0;  // 0-based column
    CellType type = CellType::Empty;
    uint8_t flags = 0;
    uint32_t style = 0;  // index into the workbook's StyleTable
    union {
        double number;
        uint32_t text;  // StringPool id
        bool boolean;
        ErrorCode error;
    } v{0.0};

    bool hasFormula() const { return flags & kHasFormula; }
};
static_assert(sizeof(Cell) == 16, "a cell should stay 16 bytes");

}  // namespace tessaro::sheet
