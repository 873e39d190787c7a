// Cell styles and the per-workbook style table. Index 0 of every table is the
// default style (General, Calibri 11, no fill, no borders).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessaro::sheet {

// Colours are ARGB; 0 means "automatic" (not set).
using Argb = uint32_t;

// Font::underline. The accounting ones run the width of the cell; the
// formats keep them apart from the plain ones.
namespace Underline {
inline constexpr uint8_t None = 0;
inline constexpr uint8_t Single = 1;
inline constexpr uint8_t Double = 2;
inline constexpr uint8_t SingleAccounting = 3;
inline constexpr uint8_t DoubleAccounting = 4;
}  // namespace Underline

struct Font {
    std::string name = "Calibri";
    double size = 11;
    bool bold = false;
    bool italic = false;
    bool strike = false;
    uint8_t underline = 0;  // one of the Underline values
    Argb color = 0;
    bool operator==(const Font&) const = default;
};

struct Fill {
    // Pattern names as in OOXML ("none", "solid", "gray125", ...).
    std::string pattern = "none";
    Argb fgColor = 0;
    Argb bgColor = 0;
    bool operator==(const Fill&) const = default;
};

struct BorderLine {
    // OOXML names: "" (none), "thin", "medium", "thick", "dashed", "dotted", "double", ...
    std::string style;
    Argb color = 0;
    bool operator==(const BorderLine&) const = default;
};

struct Borders {
    BorderLine left, right, top, bottom;
    bool operator==(const Borders&) const = default;
};

struct Alignment {
    // OOXML names; "" means general / default.
    std::string horizontal;
    std::string vertical;
    bool wrap = false;
    bool operator==(const Alignment&) const = default;
};

struct Style {
    std::string numberFormat = "General";
    Font font;
    Fill fill;
    Borders borders;
    Alignment alignment;
    bool operator==(const Style&) const = default;
};

// Format text of a built-in number format id (0..49 as the OOXML and BIFF
// formats define them); empty for an id with no built-in text.
std::string builtinNumberFormat(int id);

// The built-in id of a format text, or -1.
int builtinNumberFormatId(const std::string& format);

// True when the first section of a number format shows a date, a time of
// day or an elapsed time (quoted text and colours aside): a number under it
// is a serial date. NumberFormat::showsDate asks the narrower question of
// whether a year, month or day shows.
bool showsDateOrTime(const std::string& format);

class StyleTable {
  public:
    StyleTable();
    // Index of an equal style, added when new.
    uint32_t intern(const Style& style);
    const Style& get(uint32_t index) const;
    size_t size() const { return styles_.size(); }
    // The style the file gave the cells it did not format (an xlsx file's
    // xf 0), which may differ from index 0; 0 unless a reader set it.
    uint32_t normal() const { return normal_; }
    void setNormal(uint32_t index) { normal_ = index; }

  private:
    std::vector<Style> styles_;
    uint32_t normal_ = 0;
    std::unordered_multimap<size_t, uint32_t> index_;
};

}  // namespace tessaro::sheet
