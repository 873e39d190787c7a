// Eight bytes at a time: the scans of CSV text and the string pool's
// comparisons read a word and test all of its bytes at once.
#pragma once

#include <cstdint>
#include <cstring>

namespace tessaro::sheet {

inline uint64_t load8(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The high bit of every byte of `w` that equals `c`. A byte above the first
// such one may be flagged falsely (by a borrow); the lowest flag is exact.
constexpr uint64_t bytesEqual(uint64_t w, unsigned char c) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    const uint64_t x = w ^ (kOnes * c);
    return (x - kOnes) & ~x & (kOnes << 7);
}

}  // namespace tessaro::sheet
