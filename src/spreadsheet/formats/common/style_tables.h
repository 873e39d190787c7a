// Fixed style tables of the Excel formats, shared by the xls and xlsx readers
// and writers: the indexed colours and the numbering of border, fill and
// alignment kinds (BIFF8's, which xlsx indexed colours follow too), in the
// engine's (OOXML) names. Internal to the formats folder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessaro::sheet::formats::biff {

// Indexed colours 0..63: eight fixed colours, then the 56 of the default
// palette (2.5.161).
inline constexpr std::array<uint32_t, 64> kIndexedColours = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};

// The default palette alone: the colours of indexes 8..63, which a PALETTE
// record replaces.
inline constexpr std::array<uint32_t, 56> kDefaultPalette = [] {
    std::array<uint32_t, 56> palette{};
    for (size_t i = 0; i < palette.size(); ++i)
        palette[i] = kIndexedColours[i + 8];
    return palette;
}();

// Border line styles by their BIFF number (2.5.11), in OOXML names.
inline constexpr const char* kBorderStyles[] = {"",
                                                "thin",
                                                "medium",
                                                "dashed",
                                                "dotted",
                                                "thick",
                                                "double",
                                                "hair",
                                                "mediumDashed",
                                                "dashDot",
                                                "mediumDashDot",
                                                "dashDotDot",
                                                "mediumDashDotDot",
                                                "slantDashDot"};

// Fill patterns by their BIFF number (2.5.12), in OOXML names.
inline constexpr const char* kFillPatterns[] = {
    "none",           "solid",           "mediumGray",    "darkGray",  "lightGray",
    "darkHorizontal", "darkVertical",    "darkDown",      "darkUp",    "darkGrid",
    "darkTrellis",    "lightHorizontal", "lightVertical", "lightDown", "lightUp",
    "lightGrid",      "lightTrellis",    "gray125",       "gray0625"};

inline constexpr const char* kHorizontal[] = {"",     "left",    "center",           "right",
                                              "fill", "justify", "centerContinuous", "distributed"};
inline constexpr const char* kVertical[] = {"top", "center", "bottom", "justify", "distributed"};

}  // namespace tessaro::sheet::formats::biff
