// UTF-8, the one rule every layer shares: well-formed means RFC 3629 (no
// overlong forms, no surrogates, at most U+10FFFF). Cell text never carries
// anything else: what is not well-formed becomes U+FFFD on the way in and on
// the way out. File names are bytes: they are compared through the decoder
// but never rewritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tessaro::sheet {

constexpr char32_t kReplacementChar = 0xFFFD;

// The state of one sequence, carried across blocks.
struct Utf8State {
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;

    // Starts a sequence with lead byte b; false for a byte that can't lead.
    bool start(unsigned char b) {
        lo = 0x80;
        hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0)
                lo = 0xA0;
            if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        return true;
    }
    // A continuation byte; false when it doesn't fit.
    bool next(unsigned char b) {
        if (b < lo || b > hi)
            return false;
        --need;
        lo = 0x80;
        hi = 0xBF;
        return true;
    }
};

// Checks text that arrives in blocks; a sequence may span two of them.
class Utf8Validator {
  public:
    // False once the bytes so far are not well-formed.
    bool feed(const unsigned char* p, size_t n) {
        size_t i = 0;
        while (i < n) {
            if (state_.need == 0) {
                // ASCII runs, eight bytes at a time.
                while (i + 8 <= n) {
                    uint64_t w;
                    std::memcpy(&w, p + i, 8);
                    if (w & 0x8080808080808080ull)
                        break;
                    i += 8;
                }
                if (i == n)
                    break;
                const unsigned char b = p[i++];
                if (b >= 0x80 && !state_.start(b))
                    return false;
            } else if (!state_.next(p[i++])) {
                return false;
            }
        }
        return true;
    }

    // True when no sequence is left open at the end.
    bool complete() const { return state_.need == 0; }

  private:
    Utf8State state_;
};

inline bool validUtf8(const unsigned char* s, size_t n) {
    Utf8Validator v;
    return v.feed(s, n) && v.complete();
}

// One step of decoding: the character and the bytes it took.
struct Utf8Char {
    char32_t cp = kReplacementChar;
    uint8_t len = 1;
    bool ok = false;  // false: `len` bytes that are no character, as U+FFFD
};

// The character at s[i] (i < s.size()). Bytes that are no well-formed
// character give U+FFFD for the longest start of one there (at least one
// byte), as the Unicode standard advises: "\xE2\x82(" is U+FFFD then "(".
inline Utf8Char decodeUtf8(std::string_view s, size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return {b0, 1, true};
    Utf8State state;
    if (!state.start(b0))
        return {};
    char32_t cp = b0 & (0x7Fu >> (state.need + 1));
    uint8_t len = 1;
    while (state.need > 0) {
        if (i + len >= s.size())
            return {kReplacementChar, len, false};
        const auto b = static_cast<unsigned char>(s[i + len]);
        if (!state.next(b))
            return {kReplacementChar, len, false};
        cp = cp << 6 | (b & 0x3Fu);
        ++len;
    }
    return {cp, len, true};
}

// The character at s[i], moving i past it (see decodeUtf8).
inline char32_t nextUtf8(std::string_view s, size_t& i) {
    const Utf8Char c = decodeUtf8(s, i);
    i += c.len;
    return c.cp;
}

// Writes `cp` as UTF-8 at `out` and moves `out` past it: one to four bytes.
// A surrogate or a value past U+10FFFF is written as U+FFFD.
inline void putUtf8(char32_t cp, char*& out) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
        return;
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = kReplacementChar;
    if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
}

inline void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
        return;
    }
    char bytes[4];
    char* end = bytes;
    putUtf8(cp, end);
    out.append(bytes, end);
}

// Number of characters a spreadsheet counts in UTF-8 `text` (UTF-16 units).
inline size_t utf16Length(std::string_view text) {
    size_t n = 0;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) != 0x80)
            n += c >= 0xF0 ? 2 : 1;  // a four-byte sequence is a surrogate pair
    }
    return n;
}

}  // namespace tessaro::sheet
