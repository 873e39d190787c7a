/*
 * Helpers the xlsx writer uses for text and values. appendXmlText escapes text for an element or
 * an attribute, using the _xHHHH_ form for characters XML cannot carry. putNumber and appendNumber
 * write doubles as short as to_chars would, with a fast path for short decimals. columnName reads
 * a column's letters from a table built once, and argbHex formats colours.
 */
#include "spreadsheet/formats/ooxml/xlsx_write_xml.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "spreadsheet/cellref.h"
#include "spreadsheet/utf8.h"

namespace tessaro::sheet::formats {
namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes that appendXmlText copies as they are (the rest need a look).
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t{};
    // Every byte from 0x20 to 0x7F starts plain; the loop below then removes the markup characters
    // and the underscore, which may begin an escape.
    for (int c = 0x20; c < 0x80; ++c)
        t[static_cast<size_t>(c)] = true;
    for (char c : {'&', '<', '>', '"', '_'})
        t[static_cast<unsigned char>(c)] = false;
    return t;
}();

void appendEscape(std::string& out, uint32_t cp) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "_x";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(cp >> shift) & 0xF];
    out += '_';
}

}  // namespace

// Plain bytes are copied a run at a time; each special byte flushes the run, writes its
// replacement, and the run restarts after it.
void appendXmlText(std::string& out, std::string_view text, bool attribute) {
    size_t run = 0;  // start of the bytes not yet copied
    size_t i = 0;
    auto flush = [&] { out.append(text.data() + run, i - run); };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (kPlain[c]) {
            ++i;
            continue;
        }
        flush();
        size_t used = 1;
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += attribute ? "&quot;" : "\"";
                break;
            case '_':
                // An underscore that begins an _xHHHH_ pattern would be read back as an escape, so
                // it is written as the escape of '_' itself: "_x0041_" becomes "_x005F_x0041_".
                if (i + 6 < text.size() && text[i + 1] == 'x' && isHex(text[i + 2]) &&
                    isHex(text[i + 3]) && isHex(text[i + 4]) && isHex(text[i + 5]) &&
                    text[i + 6] == '_')
                    out += "_x005F";
                out += '_';
                break;
            case '\t':
                // Tabs and newlines are kept as they are in element text; in an attribute, XML
                // parsers would turn them into spaces.
                out += attribute ? "&#9;" : "\t";
                break;
            case '\n':
                out += attribute ? "&#10;" : "\n";
                break;
            case '\r':
                // Always a character reference, since XML parsers turn a literal carriage return
                // into a newline.
                out += "&#13;";
                break;
            default:
                if (c < 0x20) {
                    appendEscape(out, c);
                    break;
                }
                // Bytes from 0x80 are decoded as UTF-8 and skipped by the sequence length. An
                // invalid sequence becomes the replacement character, and U+FFFE and U+FFFF, which
                // XML forbids, are escaped.
                const Utf8Char ch = decodeUtf8(text, i);
                used = ch.len;
                if (!ch.ok)
                    appendUtf8(out, kReplacementChar);
                else if (ch.cp == 0xFFFE || ch.cp == 0xFFFF)
                    appendEscape(out, ch.cp);
                else
                    out.append(text.data() + i, used);
                break;
        }
        i += used;
        run = i;
    }
    flush();
}

bool needsSpacePreserved(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return !text.empty() && (space(text.front()) || space(text.back()));
}

namespace {

constexpr double kPow10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};

// Most cells hold whole numbers or a few decimal places: those are written
// from their digits, giving the text to_chars gives (its shortest digits,
// fixed rather than scientific where fixed is no longer); null leaves the
// rest to it.
char* putShortNumber(char* at, double value) {
    const double mag = std::fabs(value);
    // Zero, anything below 0.1 or from 1e15 up, NaN and infinities leave the fast path, except
    // positive zero, which is written as "0".
    if (!(mag >= 0.1 && mag < 1e15)) {
        if (value != 0 || std::signbit(value))
            return nullptr;
        *at = '0';
        return at + 1;
    }
    // The fewest places that read back exactly; with 15 digits at most, no
    // two texts of as many places read as the same number.
    int places = 0;
    uint64_t m = 0;
    // Tries 0 to 6 places and keeps the first whose rounded digits divide back to exactly the
    // value. For 12.5, nearbyint gives 12 under the default ties-to-even rounding, so 0 places
    // fails, and 1 place gives 125 / 10 == 12.5.
    for (;; ++places) {
        if (places == 7)
            return nullptr;
        const double scaled = std::nearbyint(mag * kPow10[places]);
        if (scaled >= 1e15)
            return nullptr;
        if (scaled / kPow10[places] == mag) {
            m = static_cast<uint64_t>(scaled);
            break;
        }
    }
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, m);
    const auto n = static_cast<int>(res.ptr - digits);
    // 1000000 has six trailing zeros, above the limit of four, so to_chars writes it as 1e+06.
    // 10000 stays fixed, as does 1200000, whose two significant digits raise the limit to five.
    if (places == 0) {
        // Trailing zeros make the scientific form (1e+06) the shorter one.
        int zeros = 0;
        while (zeros < n - 1 && digits[n - 1 - zeros] == '0')
            ++zeros;
        const int significant = n - zeros;
        if (zeros > 4 + (significant > 1 ? 1 : 0))
            return nullptr;
    }
    if (value < 0)
        *at++ = '-';
    auto put = [&at](const char* from, int count) {
        std::memcpy(at, from, static_cast<size_t>(count));
        at += count;
    };
    // For example, 125 with 1 place gives "12.5", and 25 with 2 places gives "0.25".
    if (places == 0) {
        put(digits, n);
    } else if (n > places) {
        put(digits, n - places);
        *at++ = '.';
        put(digits + n - places, places);
    } else {  // 0.1 <= mag < 1: as many digits as places
        put("0.", 2);
        put(digits, n);
    }
    return at;
}

}  // namespace

char* putNumber(char* at, double value) {
    if (char* end = putShortNumber(at, value))
        return end;
    return std::to_chars(at, at + kNumberChars, value).ptr;
}

void appendNumber(std::string& out, double value) {
    char buf[kNumberChars];
    out.append(buf, putNumber(buf, value));
}

// col indexes the table directly, so it must lie in 0..kMaxColsXlsx-1. The static is built on
// first use, and only once even under concurrent calls.
std::string_view columnName(int col) {
    struct Names {
        std::array<std::array<char, 4>, kMaxColsXlsx> text{};
        std::array<uint8_t, kMaxColsXlsx> size{};
    };
    static const Names names = [] {
        Names n;
        for (int c = 0; c < kMaxColsXlsx; ++c) {
            const std::string letters = columnLetters(c + 1);
            for (size_t k = 0; k < letters.size(); ++k)
                n.text[static_cast<size_t>(c)][k] = letters[k];
            n.size[static_cast<size_t>(c)] = static_cast<uint8_t>(letters.size());
        }
        return n;
    }();
    const auto i = static_cast<size_t>(col);
    return {names.text[i].data(), names.size[i]};
}

// A colour with zero alpha is written as opaque, with digits filled from the lowest nibble:
// 0x123456 gives "FF123456".
std::string argbHex(Argb color) {
    if ((color >> 24) == 0)
        color |= 0xFF000000u;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(8, '0');
    for (int k = 7; k >= 0; --k, color >>= 4)
        out[static_cast<size_t>(k)] = kHex[color & 0xF];
    return out;
}

}  // namespace tessaro::sheet::formats
