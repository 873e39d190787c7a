/*
 * Turns raw X11 title bytes into UTF-8 text capped at kMaxTitleChars code points. Each decoder
 * feeds code points into a TitleBuilder and checks full() so it stops reading once the cap is
 * reached. The COMPOUND_TEXT decoder keeps the character sets now in GL and GR, switches them as
 * escape sequences arrive, and looks each printable byte up in one of them. ASCII and Latin-1 map
 * straight to code points, while the other sets go one character at a time through iconv
 * descriptors cached in a Converters for that one title.
 */
#include "platform/window_title.h"

#include <iconv.h>

#include <array>
#include <cstdint>

#include "spreadsheet/utf8.h"

namespace tessaro::platform {

namespace {

// Collects code points as UTF-8 and refuses more than the title may hold.
class TitleBuilder {
  public:
    // The cap counts code points, not bytes: 511 Hangul syllables give 1533 bytes of UTF-8.
    bool full() const { return count_ >= kMaxTitleChars; }
    void put(char32_t cp) {
        // Code points past the cap are dropped silently, so a caller may keep feeding without
        // checking.
        if (full()) {
            return;
        }
        ++count_;
        sheet::appendUtf8(out_, cp);
    }
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
    std::size_t count_ = 0;
};

void PutUtf8(std::string_view bytes, TitleBuilder& out) {
    std::size_t i = 0;
    // Decoding ends at the end of the bytes, at a full builder, or at the first NUL.
    while (i < bytes.size() && !out.full() && bytes[i] != '\0') {
        // A byte that starts no character is one U+FFFD of its own.
        const sheet::Utf8Char c = sheet::decodeUtf8(bytes, i);
        // A bad byte advances the scan by one, so decoding picks up again at the very next byte.
        i += c.ok ? c.len : 1;
        out.put(c.cp);
    }
}

// One graphic character set of ISO 2022 as COMPOUND_TEXT designates it.
struct CharSet {
    enum Kind { kAscii, kLatin1, kIconv, kUnknown } kind = kAscii;
    int width = 1;                  // bytes per character
    const char* charset = nullptr;  // iconv name when kind is kIconv
};

// ninetySix picks the 96-character sets designated with ESC -; the 94-character sets come from ESC
// ( or ESC ).
CharSet SingleByteSet(bool ninetySix, char final) {
    if (!ninetySix) {
        // JIS X 0201 Roman differs from ASCII in two glyphs only.
        return (final == 'B' || final == 'J') ? CharSet{CharSet::kAscii}
                                              : CharSet{CharSet::kUnknown};
    }
    struct Entry {
        char final;
        const char* charset;
    };
    static constexpr std::array<Entry, 8> kSets = {{{'B', "ISO-8859-2"},
                                                    {'C', "ISO-8859-3"},
                                                    {'D', "ISO-8859-4"},
                                                    {'F', "ISO-8859-7"},
                                                    {'G', "ISO-8859-6"},
                                                    {'H', "ISO-8859-8"},
                                                    {'L', "ISO-8859-5"},
                                                    {'M', "ISO-8859-9"}}};
    // The right half of Latin-1 already equals its code points, so it needs no iconv.
    if (final == 'A') {
        return {CharSet::kLatin1};
    }
    for (const auto& e : kSets) {
        if (e.final == final) {
            return {CharSet::kIconv, 1, e.charset};
        }
    }
    return {CharSet::kUnknown};
}

CharSet DoubleByteSet(char final) {
    switch (final) {
        case 'A':
            return {CharSet::kIconv, 2, "EUC-CN"};  // GB 2312
        case 'B':
            return {CharSet::kIconv, 2, "EUC-JP"};  // JIS X 0208
        case 'C':
            return {CharSet::kIconv, 2, "EUC-KR"};  // KS C 5601
        default:
            // An unknown set keeps width 2, so the main loop skips both bytes and puts one U+FFFD
            // per character, not per byte.
            return {CharSet::kUnknown, 2};
    }
}

// Converts single characters through iconv, one descriptor per charset
// for the length of one title.
class Converters {
  public:
    ~Converters() {
        for (auto& slot : slots_) {
            if (slot.cd != reinterpret_cast<iconv_t>(-1)) {
                iconv_close(slot.cd);
            }
        }
    }

    // Bytes are given with their high bit set: the sets sit in GR of EUC.
    char32_t convert(const char* charset, const unsigned char* in, std::size_t n) {
        iconv_t cd = descriptor(charset);
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            return sheet::kReplacementChar;
        }
        // Resets the shift state so nothing left from the previous character carries over.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char src[2] = {static_cast<char>(in[0]), n > 1 ? static_cast<char>(in[1]) : '\0'};
        unsigned char dst[4] = {};
        char* srcp = src;
        char* dstp = reinterpret_cast<char*>(dst);
        std::size_t srcLeft = n, dstLeft = sizeof dst;
        // One character must fill all four output bytes; anything less, or a failed call, gives
        // U+FFFD.
        if (iconv(cd, &srcp, &srcLeft, &dstp, &dstLeft) == static_cast<std::size_t>(-1) ||
            dstLeft != 0) {
            return sheet::kReplacementChar;
        }
        // Little-endian to match UTF-32LE: bytes 00 AC 00 00 give U+AC00.
        return static_cast<char32_t>(dst[0] | dst[1] << 8 | dst[2] << 16 | dst[3] << 24);
    }

  private:
    struct Slot {
        const char* charset = nullptr;
        iconv_t cd = reinterpret_cast<iconv_t>(-1);
    };

    iconv_t descriptor(const char* charset) {
        for (auto& slot : slots_) {
            // Charset names are compared as pointers, which holds because each one comes from a
            // string literal in this file.
            if (slot.charset == charset) {
                return slot.cd;
            }
        }
        for (auto& slot : slots_) {
            if (slot.charset == nullptr) {
                slot.charset = charset;
                // A failed iconv_open stays cached as -1, so that charset is not retried and keeps
                // giving U+FFFD.
                slot.cd = iconv_open("UTF-32LE", charset);
                return slot.cd;
            }
        }
        // With all four slots taken, any further charset gives U+FFFD.
        return reinterpret_cast<iconv_t>(-1);
    }

    std::array<Slot, 4> slots_;
};

}  // namespace

std::string TitleFromUtf8(std::string_view bytes) {
    TitleBuilder out;
    PutUtf8(bytes, out);
    return out.take();
}

std::string TitleFromLatin1(std::string_view bytes) {
    TitleBuilder out;
    for (std::size_t i = 0; i < bytes.size() && !out.full() && bytes[i] != '\0'; ++i) {
        // The cast through unsigned char keeps 0xE9 as U+00E9 instead of a negative value.
        out.put(static_cast<unsigned char>(bytes[i]));
    }
    return out.take();
}

std::string TitleFromCompoundText(std::string_view bytes) {
    constexpr char kEsc = 0x1B;
    constexpr unsigned char kCsi = 0x9B;
    TitleBuilder out;
    Converters converters;
    // Compound text starts with ASCII in GL and the right half of Latin-1 in GR.
    CharSet gl{CharSet::kAscii};
    CharSet gr{CharSet::kLatin1};
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };

    std::size_t i = 0;
    while (i < bytes.size() && !out.full()) {
        const unsigned char b = at(i);
        if (b == 0) {
            break;
        }
        if (b == kEsc) {
            // ESC, intermediates 0x20-0x2F, one final byte.
            std::size_t j = i + 1;
            while (j < bytes.size() && at(j) >= 0x20 && at(j) <= 0x2F) {
                ++j;
            }
            // An escape cut off at the end of the bytes ends the title.
            if (j >= bytes.size()) {
                break;
            }
            const std::string_view inter = bytes.substr(i + 1, j - i - 1);
            const char final = bytes[j];
            i = j + 1;
            if (inter == "(") {
                gl = SingleByteSet(false, final);
            } else if (inter == ")") {
                gr = SingleByteSet(false, final);
            } else if (inter == "-") {
                gr = SingleByteSet(true, final);
            } else if (inter == "$(" || inter == "$") {
                gl = DoubleByteSet(final);
            } else if (inter == "$)") {
                gr = DoubleByteSet(final);
            } else if (inter == "%" && final == 'G') {
                // UTF-8 until ESC % @.
                const std::size_t end = bytes.find("\x1b%@", i);
                const std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
                PutUtf8(bytes.substr(i, stop - i), out);
                // A UTF-8 segment with no ESC % @ after it uses up the rest of the bytes.
                i = end == std::string_view::npos ? bytes.size() : end + 3;
            } else if (inter == "%/" && i + 2 <= bytes.size()) {
                // Extended segment: two length bytes, then a name and data we
                // do not decode.
                const std::size_t len = (at(i) & 0x7F) * 128u + (at(i + 1) & 0x7F);
                i += 2 + len;
                out.put(sheet::kReplacementChar);
            }
            // Any other escape is dropped and leaves the sets as they were.
            continue;
        }
        if (b == kCsi) {
            // Direction changes: parameters, intermediates, final 0x40-0x7E.
            ++i;
            while (i < bytes.size() && !(at(i) >= 0x40 && at(i) <= 0x7E)) {
                ++i;
            }
            // Steps past the final byte, or past the end when none came.
            ++i;
            continue;
        }
        if (b == '\t' || b == '\n' || b == ' ') {
            out.put(b);
            ++i;
            continue;
        }
        // Covers the remaining C0 controls, DEL and the C1 range.
        if (b < 0x20 || (b >= 0x7F && b < 0xA0)) {
            ++i;  // other controls carry nothing visible
            continue;
        }
        const bool inGr = b >= 0xA0;
        const CharSet& set = inGr ? gr : gl;
        // A double-byte character cut off at the end ends the title.
        if (i + set.width > bytes.size()) {
            break;
        }
        // Setting the high bits gives the EUC form iconv expects: GL bytes 0x30 0x21 become 0xB0
        // 0xA1.
        unsigned char code[2] = {static_cast<unsigned char>(b | 0x80),
                                 static_cast<unsigned char>(set.width > 1 ? at(i + 1) | 0x80 : 0)};
        switch (set.kind) {
            case CharSet::kAscii:
                // An ASCII set in GR maps 0xC1 down to 'A'.
                out.put(b & 0x7F);
                break;
            case CharSet::kLatin1:
                // Latin-1 in GL reads as ASCII; in GR the byte is its own code point.
                out.put(inGr ? b : b & 0x7F);
                break;
            case CharSet::kIconv:
                out.put(converters.convert(set.charset, code, set.width));
                break;
            case CharSet::kUnknown:
                out.put(sheet::kReplacementChar);
                break;
        }
        i += set.width;
    }
    return out.take();
}

}  // namespace tessaro::platform
