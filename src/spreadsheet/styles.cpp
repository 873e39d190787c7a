/*
 * Holds the built-in number format table and removes duplicate cell styles within a workbook.
 * StyleTable::intern hashes a Style over every field its equality compares and looks the hash up
 * in a multimap. It then compares each candidate in full, so equal styles share one index and
 * distinct styles whose hashes collide stay apart. Indexes are positions in a vector that is only
 * appended to, so an index once returned always names the same style.
 */
#include "spreadsheet/styles.h"

#include <array>
#include <functional>

namespace tessaro::sheet {
namespace {

const std::array<const char*, 50> kBuiltin = {
    "General",
    "0",
    "0.00",
    "#,##0",
    "#,##0.00",
    "",
    "",
    "",
    "",
    "0%",
    "0.00%",
    "0.00E+00",
    "# ?/?",
    "# ?"
    "?/??",
    "mm-dd-yy",
    "d-mmm-yy",
    "d-mmm",
    "mmm-yy",
    "h:mm AM/PM",
    "h:mm:ss AM/PM",
    "h:mm",
    "h:mm:ss",
    "m/d/yy h:mm",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "#,##0 ;(#,##0)",
    "#,##0 ;[Red](#,##0)",
    "#,##0.00;(#,##0.00)",
    "#,##0.00;[Red](#,##0.00)",
    "",
    "",
    "",
    "",
    "mm:ss",
    "[h]:mm:ss",
    "mmss.0",
    "##0.0E+0",
    "@",
};

size_t hashStyle(const Style& s) {
    std::hash<std::string> hs;
    size_t h = hs(s.numberFormat);
    // Each value is folded into the running hash together with shifts of the hash so far, so the
    // same values in another order give another hash.
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(hs(s.font.name));
    mix(std::hash<double>{}(s.font.size));
    // The three flags take bits 0 to 2 and the underline value sits from bit 3 up, so no two of
    // them overlap.
    mix(s.font.bold | s.font.italic << 1 | s.font.strike << 2 | s.font.underline << 3);
    mix(s.font.color);
    mix(hs(s.fill.pattern));
    mix(s.fill.fgColor);
    mix(s.fill.bgColor);
    for (const BorderLine* b :
         {&s.borders.left, &s.borders.right, &s.borders.top, &s.borders.bottom}) {
        mix(hs(b->style));
        mix(b->color);
    }
    mix(hs(s.alignment.horizontal));
    mix(hs(s.alignment.vertical));
    mix(s.alignment.wrap);
    return h;
}

}  // namespace

std::string builtinNumberFormat(int id) {
    // A negative or too-large id gives empty text instead of reading outside the table.
    if (id < 0 || id >= static_cast<int>(kBuiltin.size()))
        return {};
    return kBuiltin[static_cast<size_t>(id)];
}

int builtinNumberFormatId(const std::string& format) {
    for (size_t i = 0; i < kBuiltin.size(); ++i)
        if (*kBuiltin[i] && format == kBuiltin[i])
            return static_cast<int>(i);
    return -1;
}

StyleTable::StyleTable() {
    // Index 0 is the default Style, which gives get() an entry to fall back to.
    intern(Style{});
}

uint32_t StyleTable::intern(const Style& style) {
    const size_t h = hashStyle(style);
    // Only entries with the same hash are compared in full.
    auto [lo, hi] = index_.equal_range(h);
    for (auto it = lo; it != hi; ++it)
        if (styles_[it->second] == style)
            return it->second;
    const auto id = static_cast<uint32_t>(styles_.size());
    styles_.push_back(style);
    index_.emplace(h, id);
    return id;
}

const Style& StyleTable::get(uint32_t index) const {
    // An index past the end gives the default style rather than throwing.
    return index < styles_.size() ? styles_[index] : styles_[0];
}

}  // namespace tessaro::sheet
