// UTF-8 well-formedness, the one check the text decoders share. Internal to
// the formats folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessaro::sheet::formats {

// UTF-8 well-formedness (RFC 3629: no overlong forms, no surrogates, at most
// U+10FFFF), carried across blocks.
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

}  // namespace tessaro::sheet::formats
