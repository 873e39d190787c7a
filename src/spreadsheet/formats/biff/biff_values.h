// Cell values BIFF8 (xls) and BIFF12 (xlsb) store alike. Internal to the
// formats folder.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "spreadsheet/cell.h"
#include "spreadsheet/styles.h"

namespace tessaro::sheet::formats::biff {

// The error value of a BErr byte (2.5.8); nullopt for a code that is none.
inline std::optional<ErrorCode> errorFromCode(uint8_t code) {
    switch (code) {
        case 0x00:
        case 0x07:
        case 0x0F:
        case 0x17:
        case 0x1D:
        case 0x24:
        case 0x2A:
            return static_cast<ErrorCode>(code);  // the engine's codes are BIFF's
        default:
            return std::nullopt;
    }
}

// The underline byte of a FONT record (2.4.122): single, double and their
// accounting forms; None for any other code.
inline uint8_t underlineFromCode(uint8_t code) {
    switch (code) {
        case 0x01:
            return Underline::Single;
        case 0x02:
            return Underline::Double;
        case 0x21:
            return Underline::SingleAccounting;
        case 0x22:
            return Underline::DoubleAccounting;
        default:
            return Underline::None;
    }
}

inline uint8_t underlineCode(uint8_t underline) {
    switch (underline) {
        case Underline::Single:
            return 0x01;
        case Underline::Double:
            return 0x02;
        case Underline::SingleAccounting:
            return 0x21;
        case Underline::DoubleAccounting:
            return 0x22;
        default:
            return 0x00;
    }
}

// RkNumber (2.5.217): a 30-bit integer or the top 30 bits of a double,
// either possibly divided by 100.
inline double rkValue(uint32_t rk) {
    double v;
    if (rk & 0x02) {
        v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    } else {
        const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 0x01) ? v / 100 : v;
}

}  // namespace tessaro::sheet::formats::biff
