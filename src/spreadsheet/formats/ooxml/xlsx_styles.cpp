/*
 * Reads the styles part into interned Styles in two stages. StylesHandler, driven by the XML
 * parser's start and end callbacks, collects number formats, fonts, fills, borders, cell formats
 * and the file's palette as raw records whose colours stay unresolved ColorRefs. readStyles then
 * resolves each colour against the theme and palette and builds one Style per cellXfs entry. The
 * theme list that readStyles takes comes from readThemeColors.
 */
#include "spreadsheet/formats/ooxml/xlsx_styles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/style_rules.h"
#include "spreadsheet/formats/common/style_tables.h"
#include "spreadsheet/formats/ooxml/xlsx_xml.h"

namespace tessaro::sheet::formats {
namespace {

// Office's default theme, in the order cell formats number theme colours.
constexpr std::array<Argb, 12> kDefaultTheme = {
    0xFFFFFF, 0x000000, 0xEEECE1, 0x1F497D, 0x4F81BD, 0xC0504D,
    0x9BBB59, 0x8064A2, 0x4BACC6, 0xF79646, 0x0000FF, 0x800080,
};

}  // namespace

namespace {

// A colour as the file names it, resolved only once the theme and palette are known; None means no
// colour was given.
struct ColorRef {
    enum Kind : uint8_t { None, Rgb, Indexed, Theme } kind = None;
    uint32_t value = 0;
    double tint = 0;
};

// rgb wins over theme, and theme wins over indexed; tint is read for any kind.
ColorRef readColor(const char** atts) {
    ColorRef c;
    if (const char* rgb = xmlAttr(atts, "rgb")) {
        c.kind = ColorRef::Rgb;
        c.value = static_cast<uint32_t>(std::strtoul(rgb, nullptr, 16));
        // Six digits or fewer carry no alpha, so the colour is made opaque; eight digits keep
        // their own.
        if (std::strlen(rgb) <= 6)
            c.value |= 0xFF000000u;
    } else if (const char* th = xmlAttr(atts, "theme")) {
        c.kind = ColorRef::Theme;
        c.value = static_cast<uint32_t>(std::atoi(th));
    } else if (const char* ix = xmlAttr(atts, "indexed")) {
        c.kind = ColorRef::Indexed;
        c.value = static_cast<uint32_t>(std::atoi(ix));
    }
    if (const char* t = xmlAttr(atts, "tint"))
        c.tint = std::strtod(t, nullptr);
    return c;
}

}  // namespace

namespace {

struct RawFont {
    Font font;
    ColorRef color;
};
struct RawFill {
    Fill fill;
    ColorRef fg, bg;
};
struct RawBorder {
    Borders borders;
    std::array<ColorRef, 4> colors;  // left, right, top, bottom
};
struct RawXf {
    int numFmt = 0, font = 0, fill = 0, border = 0;
    Alignment alignment;
};

// An element such as <b/> with no val is on; only "0" or "false" turns it off.
bool flagOn(const char** atts) {
    const char* v = xmlAttr(atts, "val");
    return !v || !(std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0);
}

class StylesHandler : public XmlHandler {
  public:
    StylesHandler() : XmlHandler(XmlNs::Spreadsheet) {}
    std::map<int, std::string> numFmts;
    std::vector<RawFont> fonts;
    std::vector<RawFill> fills;
    std::vector<RawBorder> borders;
    std::vector<RawXf> xfs;
    std::vector<Argb> palette;

    // depth_ counts open elements; a child of the root (depth 2) names the section, and the
    // section picks which code reads the elements under it.
    void start(std::string_view n, const char** atts) override {
        ++depth_;
        if (depth_ == 2) {
            section_ = n;
            return;
        }
        if (section_ == "numFmts" && n == "numFmt") {
            const char* id = xmlAttr(atts, "numFmtId");
            const char* code = xmlAttr(atts, "formatCode");
            if (id && code)
                numFmts[std::atoi(id)] = code;
        } else if (section_ == "fonts") {
            fontElement(n, atts);
        } else if (section_ == "fills") {
            fillElement(n, atts);
        } else if (section_ == "borders") {
            borderElement(n, atts);
        } else if (section_ == "cellXfs") {
            // Only an xf directly inside cellXfs starts a cell format; an alignment element
            // applies to the latest one.
            if (n == "xf" && depth_ == 3) {
                RawXf x;
                auto num = [&](const char* name) {
                    const char* v = xmlAttr(atts, name);
                    return v ? std::atoi(v) : 0;
                };
                x.numFmt = num("numFmtId");
                x.font = num("fontId");
                x.fill = num("fillId");
                x.border = num("borderId");
                xfs.push_back(x);
            } else if (n == "alignment" && !xfs.empty()) {
                Alignment& a = xfs.back().alignment;
                if (const char* h = xmlAttr(atts, "horizontal"))
                    a.horizontal = h;
                if (const char* v = xmlAttr(atts, "vertical"))
                    a.vertical = v;
                if (const char* w = xmlAttr(atts, "wrapText"))
                    a.wrap = std::strcmp(w, "1") == 0 || std::strcmp(w, "true") == 0;
                // "general" is what an unset horizontal alignment already means, so clearing it,
                // as with bottom below, lets such formats intern to the same Style as unset ones.
                if (a.horizontal == "general")
                    a.horizontal.clear();
                // Bottom is where cells sit when nothing says otherwise.
                if (a.vertical == "bottom")
                    a.vertical.clear();
            }
        } else if (section_ == "colors" && n == "rgbColor") {
            if (const char* rgb = xmlAttr(atts, "rgb"))
                palette.push_back(static_cast<Argb>(std::strtoul(rgb, nullptr, 16)) & 0xFFFFFF);
        }
    }

    // depth_ is still the ending element's depth here: leaving a depth-3 record ends any border
    // side, and leaving a section clears it.
    void end(std::string_view) override {
        if (depth_ == 3)
            side_ = -1;
        if (depth_ == 2)
            section_ = {};
        --depth_;
    }

  private:
    void fontElement(std::string_view n, const char** atts) {
        // A font at depth 3 opens a record that its child elements then fill; children seen before
        // any font are ignored.
        if (n == "font" && depth_ == 3) {
            fonts.emplace_back();
            return;
        }
        if (fonts.empty())
            return;
        Font& f = fonts.back().font;
        if (n == "name") {
            if (const char* v = xmlAttr(atts, "val"))
                f.name = v;
        } else if (n == "sz") {
            if (const char* v = xmlAttr(atts, "val"))
                f.size = std::strtod(v, nullptr);
        } else if (n == "b") {
            f.bold = flagOn(atts);
        } else if (n == "i") {
            f.italic = flagOn(atts);
        } else if (n == "strike") {
            f.strike = flagOn(atts);
        } else if (n == "u") {
            const char* v = xmlAttr(atts, "val");
            // A u without val means single, and any value not listed also reads as single.
            const std::string_view u = v ? v : "single";
            f.underline = u == "none"               ? Underline::None
                          : u == "double"           ? Underline::Double
                          : u == "singleAccounting" ? Underline::SingleAccounting
                          : u == "doubleAccounting" ? Underline::DoubleAccounting
                                                    : Underline::Single;
        } else if (n == "color") {
            fonts.back().color = readColor(atts);
        }
    }

    void fillElement(std::string_view n, const char** atts) {
        if (n == "fill" && depth_ == 3) {
            fills.emplace_back();
            return;
        }
        if (fills.empty())
            return;
        if (n == "patternFill") {
            const char* p = xmlAttr(atts, "patternType");
            // A missing patternType counts as "none", which readStyles later strips of colour.
            fills.back().fill.pattern = p ? p : "none";
        } else if (n == "fgColor") {
            fills.back().fg = readColor(atts);
        } else if (n == "bgColor") {
            fills.back().bg = readColor(atts);
        }
    }

    void borderElement(std::string_view n, const char** atts) {
        if (n == "border" && depth_ == 3) {
            borders.emplace_back();
            return;
        }
        if (borders.empty())
            return;
        if (depth_ == 4) {
            // Side elements sit at depth 4; start and end are read as left and right, and any
            // other child gets -1 so that its colour is ignored.
            side_ = n == "left" || n == "start"  ? 0
                    : n == "right" || n == "end" ? 1
                    : n == "top"                 ? 2
                    : n == "bottom"              ? 3
                                                 : -1;
            if (side_ >= 0) {
                const char* st = xmlAttr(atts, "style");
                // A missing style or "none" leaves the side with no line.
                line(side_).style = st && std::strcmp(st, "none") != 0 ? st : "";
            }
        } else if (depth_ == 5 && n == "color" && side_ >= 0) {
            borders.back().colors[static_cast<size_t>(side_)] = readColor(atts);
        }
    }

    BorderLine& line(int side) {
        Borders& b = borders.back().borders;
        return side == 0 ? b.left : side == 1 ? b.right : side == 2 ? b.top : b.bottom;
    }

    int depth_ = 0;
    std::string_view section_;
    int side_ = -1;
};

// Collects the colour scheme in document order. Inside clrScheme, the first srgbClr or sysClr
// after each other element is taken. taken_ clears whenever a non-colour element, such as the next
// slot, opens, so each slot gives at most one colour.
class ThemeHandler : public XmlHandler {
  public:
    ThemeHandler() : XmlHandler(XmlNs::Drawing) {}
    std::vector<Argb> scheme;  // document order: dk1, lt1, dk2, lt2, accents, links
    void start(std::string_view n, const char** atts) override {
        if (n == "clrScheme") {
            inScheme_ = true;
        } else if (inScheme_ && (n == "srgbClr" || n == "sysClr") && !taken_) {
            // A system colour is taken at its lastClr value; a missing value stores 0.
            const char* v = xmlAttr(atts, n == "srgbClr" ? "val" : "lastClr");
            scheme.push_back(v ? static_cast<Argb>(std::strtoul(v, nullptr, 16)) & 0xFFFFFF : 0);
            taken_ = true;
        } else if (inScheme_) {
            taken_ = false;
        }
    }
    void end(std::string_view n) override {
        if (n == "clrScheme")
            inScheme_ = false;
    }

  private:
    bool inScheme_ = false;
    bool taken_ = false;
};

}  // namespace

std::vector<Argb> readThemeColors(ZipArchive& archive, int64_t themeIndex) {
    // Starts from the defaults, so a missing theme or a scheme shorter than twelve still gives a
    // full list.
    std::vector<Argb> out(kDefaultTheme.begin(), kDefaultTheme.end());
    if (themeIndex < 0)
        return out;
    ThemeHandler h;
    parseXmlEntry(archive, themeIndex, h);
    // The theme lists dark before light; cell formats number light first.
    static constexpr int kOrder[12] = {1, 0, 3, 2, 4, 5, 6, 7, 8, 9, 10, 11};
    for (size_t i = 0; i < 12; ++i) {
        const size_t from = static_cast<size_t>(kOrder[i]);
        if (from < h.scheme.size())
            out[i] = h.scheme[from];
    }
    return out;
}

std::vector<uint32_t> readStyles(ZipArchive& archive, int64_t index, const std::vector<Argb>& theme,
                                 StyleTable& table) {
    // Without a styles part, the returned list holds only the default style's id, 0.
    if (index < 0)
        return {0};
    StylesHandler h;
    parseXmlEntry(archive, index, h);

    // 0 stands for automatic; every real colour is returned with full alpha, so it is never 0.
    auto resolve = [&](const ColorRef& c, bool isFont) -> Argb {
        switch (c.kind) {
            case ColorRef::None:
                return 0;
            case ColorRef::Rgb:
                return applyTint(c.value & 0xFFFFFF, c.tint) | 0xFF000000u;
            case ColorRef::Indexed: {
                if (c.value >= 64)
                    return 0;  // the system's own colours: automatic
                // The file's palette replaces the built-in indexed colours entry by entry; past
                // its length the built-in table applies.
                const Argb rgb = c.value < h.palette.size() ? h.palette[c.value]
                                                            : biff::kIndexedColours[c.value];
                return applyTint(rgb, c.tint) | 0xFF000000u;
            }
            case ColorRef::Theme:
                // Text in the theme's first dark colour is the ordinary automatic text.
                if (isFont && c.value == 1 && c.tint == 0)
                    return 0;
                // A theme index past the list is automatic.
                if (c.value >= theme.size())
                    return 0;
                return applyTint(theme[c.value], c.tint) | 0xFF000000u;
        }
        return 0;
    };

    std::vector<Font> fonts;
    for (auto& f : h.fonts) {
        Font font = f.font;
        font.color = resolve(f.color, true);
        fonts.push_back(std::move(font));
    }
    std::vector<Fill> fills;
    for (auto& f : h.fills) {
        Fill fill = f.fill;
        fill.fgColor = resolve(f.fg, false);
        fill.bgColor = resolve(f.bg, false);
        // A fill with no pattern shows nothing, so any colours it names are dropped.
        if (fill.pattern == "none")
            fill.fgColor = fill.bgColor = 0;
        fills.push_back(std::move(fill));
    }
    std::vector<Borders> borders;
    for (auto& b : h.borders) {
        Borders out = b.borders;
        BorderLine* lines[4] = {&out.left, &out.right, &out.top, &out.bottom};
        for (size_t i = 0; i < 4; ++i)
            lines[i]->color = lines[i]->style.empty() ? 0 : resolve(b.colors[i], false);
        borders.push_back(std::move(out));
    }

    std::vector<uint32_t> ids;
    ids.reserve(h.xfs.size());
    for (const RawXf& x : h.xfs) {
        Style s;
        // A custom format with this id wins over a built-in one; other ids go to
        // localeNumberFormat.
        if (auto it = h.numFmts.find(x.numFmt); it != h.numFmts.end())
            s.numberFormat = it->second;
        else if (std::string b = builtinNumberFormat(x.numFmt); !b.empty())
            s.numberFormat = b;
        else
            s.numberFormat = localeNumberFormat(x.numFmt);
        // A negative index, or one past the parsed list, leaves the Style's default font, fill or
        // borders.
        if (x.font >= 0 && static_cast<size_t>(x.font) < fonts.size())
            s.font = fonts[static_cast<size_t>(x.font)];
        if (x.fill >= 0 && static_cast<size_t>(x.fill) < fills.size())
            s.fill = fills[static_cast<size_t>(x.fill)];
        if (x.border >= 0 && static_cast<size_t>(x.border) < borders.size())
            s.borders = borders[static_cast<size_t>(x.border)];
        s.alignment = x.alignment;
        // Equal Styles get the same id.
        ids.push_back(table.intern(s));
    }
    // With no cell formats, index 0 still maps to the default style.
    if (ids.empty())
        ids.push_back(0);
    return ids;
}

}  // namespace tessaro::sheet::formats
