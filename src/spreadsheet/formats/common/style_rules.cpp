/*
 * Maps built-in number format ids to locale format text, tints RGB colours through HSL lightness,
 * and converts column widths between characters, pixels and file units. The width functions share
 * one set of constants. columnWidthFromFile, fileColumnWidth and defaultColumnWidth all pass
 * through columnPixels or columnChars. No state is kept between calls.
 */
#include "spreadsheet/formats/common/style_rules.h"

#include <algorithm>
#include <cmath>

namespace tessaro::sheet::formats {

std::string localeNumberFormat(int id) {
    switch (id) {
        case 5:
            return "\"$\"#,##0_);(\"$\"#,##0)";
        case 6:
            return "\"$\"#,##0_);[Red](\"$\"#,##0)";
        case 7:
            return "\"$\"#,##0.00_);(\"$\"#,##0.00)";
        case 8:
            return "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)";
        case 27:
        case 31:
        case 36:
        case 50:
        case 57:
            return "yyyy\"년\" m\"월\" d\"일\"";
        case 28:
        case 29:
        case 51:
        case 54:
        case 58:
            return "mm\"-\"dd";
        case 30:
            return "mm\"-\"dd\"-\"yy";
        case 32:
            return "h\"시\" mm\"분\"";
        case 33:
            return "h\"시\" mm\"분\" ss\"초\"";
        case 34:
        case 35:
        case 52:
        case 53:
        case 55:
        case 56:
            return "yyyy\"-\"mm\"-\"dd";
        default:
            return "General";
    }
}

Argb applyTint(Argb rgb, double tint) {
    if (tint == 0)
        return rgb;
    // Only the low 24 bits are read, and the result is rebuilt from three bytes, so any alpha bits
    // are dropped.
    double r = ((rgb >> 16) & 0xFF) / 255.0, g = ((rgb >> 8) & 0xFF) / 255.0,
           b = (rgb & 0xFF) / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    double h = 0, s = 0, l = (mx + mn) / 2;
    if (mx != mn) {
        const double d = mx - mn;
        s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
        if (mx == r)
            h = (g - b) / d + (g < b ? 6 : 0);
        else if (mx == g)
            h = (b - r) / d + 2;
        else
            h = (r - g) / d + 4;
        h /= 6;
    }
    // Hue and saturation are kept and only lightness moves. For l 0.5, tint 0.4 gives 0.7 (toward
    // white) and tint -0.25 gives 0.375 (toward black).
    l = tint < 0 ? l * (1 + tint) : l * (1 - tint) + tint;
    auto hue = [](double p, double q, double t) {
        if (t < 0)
            t += 1;
        if (t > 1)
            t -= 1;
        if (t < 1.0 / 6)
            return p + (q - p) * 6 * t;
        if (t < 0.5)
            return q;
        if (t < 2.0 / 3)
            return p + (q - p) * (2.0 / 3 - t) * 6;
        return p;
    };
    // A grey has no hue, so every channel takes the new lightness.
    if (s == 0) {
        r = g = b = l;
    } else {
        const double q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
        r = hue(p, q, h + 1.0 / 3);
        g = hue(p, q, h);
        b = hue(p, q, h - 1.0 / 3);
    }
    auto byte = [](double v) {
        return static_cast<Argb>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    return byte(r) << 16 | byte(g) << 8 | byte(b);
}

namespace {
constexpr double kDigitPixels = 7;
constexpr double kPaddingPixels = 5;
constexpr double kNarrowPixels = 12;  // a character of a column under one wide
}  // namespace

double columnPixels(double chars) {
    // For 8.43 chars this is floor(59.01 + 0.5) + 5 = 64 pixels. For 0.5 chars it is 6 pixels,
    // with no padding.
    return chars < 1 ? std::floor(chars * kNarrowPixels + 0.5)
                     : std::floor(chars * kDigitPixels + 0.5) + kPaddingPixels;
}

double columnChars(double pixels) {
    // For 64 pixels this is (64 - 5) / 7 = 8.428..., rounded to 8.43.
    const double chars =
        pixels >= kNarrowPixels ? (pixels - kPaddingPixels) / kDigitPixels : pixels / kNarrowPixels;
    return std::round(chars * 100) / 100;
}

double columnWidthFromFile(double fileWidth) {
    // The negated test also sends NaN to 0.
    if (!(fileWidth > 0))
        return 0;
    return columnChars(std::floor(fileWidth * kDigitPixels + 0.5));
}

double fileColumnWidth(double chars) {
    if (!(chars > 0))
        return 0;
    // For 8.43 chars, 64 / 7 * 256 = 2340.57, cut to 2340 / 256 = 9.140625.
    return std::floor(columnPixels(chars) / kDigitPixels * 256) / 256;
}

double defaultColumnWidth(double digits) {
    const double pixels = std::floor(digits * kDigitPixels + 0.5) + kPaddingPixels;
    // For 8 digits, 56 + 5 = 61 pixels rounds up to 64, giving 8.43.
    return columnChars(std::ceil(pixels / 8) * 8);
}

}  // namespace tessaro::sheet::formats
