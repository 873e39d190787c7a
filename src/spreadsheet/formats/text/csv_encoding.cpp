#include "spreadsheet/formats/text/csv_encoding.h"

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "spreadsheet/formats/common/byte_source.h"
#include "spreadsheet/formats/common/text_util.h"
#include "spreadsheet/utf8.h"

namespace tessaro::sheet::formats::csv {
namespace {

constexpr char32_t kReplacement = kReplacementChar;

class Utf8Strict : public Decoder {
  public:
    Utf8Strict(const ByteSource& src, uint64_t start) : src_(src), off_(start) {}

    size_t read(char* dst, size_t cap) override {
        // The first read is short: a file in another encoding mostly shows it
        // in its first line, and is then read again from the start.
        const size_t want = first_ ? std::min(cap, kFirstRead) : cap;
        first_ = false;
        const size_t n = src_.readAt(dst, beforeEnd(want, off_), off_);
        off_ += n;
        if (n == 0 && !check_.complete())
            throw WrongEncoding{};
        if (!check_.feed(reinterpret_cast<const unsigned char*>(dst), n))
            throw WrongEncoding{};
        return n;
    }

  private:
    static constexpr size_t kFirstRead = 16 * 1024;

    const ByteSource& src_;
    uint64_t off_;
    bool first_ = true;
    Utf8Validator check_;
};

// Base of the decoders that read raw bytes into a buffer of their own.
class Buffered : public Decoder {
  public:
    Buffered(const ByteSource& src, uint64_t start) : src_(src), off_(start) {}

  protected:
    // Appends raw bytes after the `keep` bytes left at the front; false at the end.
    bool fill(size_t want, size_t keep) {
        if (keep + want > cap_) {
            auto bigger = std::make_unique_for_overwrite<char[]>(keep + want);
            if (keep)
                std::memcpy(bigger.get(), store_.get(), keep);
            store_ = std::move(bigger);
            cap_ = keep + want;
        }
        const size_t n = src_.readAt(store_.get() + keep, beforeEnd(want, off_), off_);
        off_ += n;
        raw_ = std::string_view(store_.get(), keep + n);
        return n > 0;
    }
    // Moves the bytes from `used_` on to the front; their count.
    size_t keepTail() {
        const size_t keep = raw_.size() - used_;
        if (keep)
            std::memmove(store_.get(), store_.get() + used_, keep);
        raw_ = std::string_view(store_.get(), keep);
        used_ = 0;
        return keep;
    }

    const ByteSource& src_;
    uint64_t off_;
    std::string_view raw_;  // the bytes of the last fill, in store_
    size_t used_ = 0;       // the bytes of raw_ decoded

  private:
    // Not zeroed: fill only hands out what it read.
    std::unique_ptr<char[]> store_;
    size_t cap_ = 0;
};

class Utf8Lenient : public Buffered {
  public:
    using Buffered::Buffered;

    size_t read(char* dst, size_t cap) override {
        char* out = dst;
        while (out == dst && !eof_) {
            if (!fill((cap - 16) / 3, 0)) {
                eof_ = true;
                if (npend_)
                    putUtf8(kReplacement, out);
                break;
            }
            for (char ch : raw_) {
                const auto b = static_cast<unsigned char>(ch);
                if (state_.need > 0) {
                    if (state_.next(b)) {
                        pend_[npend_++] = ch;
                        if (state_.need == 0) {
                            std::memcpy(out, pend_, npend_);
                            out += npend_;
                            npend_ = 0;
                        }
                        continue;
                    }
                    putUtf8(kReplacement, out);
                    npend_ = 0;
                    state_.need = 0;
                }
                if (b < 0x80) {
                    *out++ = ch;
                } else if (state_.start(b)) {
                    pend_[npend_++] = ch;
                } else {
                    putUtf8(kReplacement, out);
                }
            }
        }
        return static_cast<size_t>(out - dst);
    }

  private:
    Utf8State state_;
    char pend_[4] = {};
    size_t npend_ = 0;
};

class Utf16 : public Buffered {
  public:
    Utf16(const ByteSource& src, uint64_t start, bool bigEndian)
        : Buffered(src, start), big_(bigEndian) {}

    size_t read(char* dst, size_t cap) override {
        char* out = dst;
        while (out == dst && !eof_) {
            const size_t keep = keepTail();  // an odd byte from the last block
            if (!fill((cap - 16) / 3 * 2, keep)) {
                eof_ = true;
                if (high_ || keep)
                    putUtf8(kReplacement, out);
                break;
            }
            const auto* p = reinterpret_cast<const unsigned char*>(raw_.data());
            const size_t n = raw_.size() & ~size_t{1};
            for (size_t i = 0; i < n; i += 2) {
                const char16_t u = big_ ? static_cast<char16_t>(p[i] << 8 | p[i + 1])
                                        : static_cast<char16_t>(p[i + 1] << 8 | p[i]);
                if (high_) {
                    if (u >= 0xDC00 && u <= 0xDFFF) {
                        putUtf8(0x10000 + ((high_ - 0xD800) << 10) + (u - 0xDC00), out);
                        high_ = 0;
                        continue;
                    }
                    putUtf8(kReplacement, out);
                    high_ = 0;
                }
                if (u >= 0xD800 && u <= 0xDBFF)
                    high_ = u;
                else if (u >= 0xDC00 && u <= 0xDFFF)
                    putUtf8(kReplacement, out);
                else
                    putUtf8(u, out);
            }
            used_ = n;
        }
        return static_cast<size_t>(out - dst);
    }

  private:
    bool big_;
    char32_t high_ = 0;  // a high surrogate waiting for its pair
};

// CP949, or any encoding iconv knows by name (a forced one). A forced
// encoding may carry its own byte-order mark: U+FEFF at the start is dropped.
// Input is taken in blocks small enough that their UTF-8 fits `cap`: CP949
// makes at most 3 bytes of 2, any other at most 3 of 1 (4 of 4 in UTF-32).
class Iconv : public Buffered {
  public:
    Iconv(const ByteSource& src, uint64_t start, const char* from, bool forced)
        : Buffered(src, start), forced_(forced), dropBom_(forced) {
        cd_ = ::iconv_open("UTF-8", from);
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::system_error(errno, std::generic_category(),
                                    std::string(from) + " conversion");
    }
    ~Iconv() override { ::iconv_close(cd_); }

    size_t read(char* dst, size_t cap) override {
        char* out = dst;
        while (out == dst && !eof_) {
            const size_t keep = keepTail();  // a character cut at the block's end
            if (!fill(forced_ ? (cap - 16) / 3 : (cap - 16) / 3 * 2, keep)) {
                eof_ = true;
                if (keep)
                    throw WrongEncoding{};
                break;
            }
            char* in = const_cast<char*>(raw_.data());
            size_t inLeft = raw_.size();
            size_t outLeft = cap;
            // EINVAL (a character cut at the block's end) and E2BIG leave the
            // rest for the next call; only EILSEQ says the bytes are not in the encoding.
            if (::iconv(cd_, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) &&
                errno == EILSEQ)
                throw WrongEncoding{};
            used_ = raw_.size() - inLeft;
            if (dropBom_ && out != dst) {
                dropBom_ = false;
                if (out - dst >= 3 && std::memcmp(dst, "\xEF\xBB\xBF", 3) == 0) {
                    std::memmove(dst, dst + 3, static_cast<size_t>(out - dst - 3));
                    out -= 3;
                }
            }
        }
        return static_cast<size_t>(out - dst);
    }

  private:
    iconv_t cd_;
    bool forced_;
    bool dropBom_;
};

// CP949 through a table of every two-byte character, filled once from
// iconv's own conversion so that both agree on what is valid; iconv called
// per block spent most of its time on the ASCII between the Korean text.
class Cp949 : public Buffered {
  public:
    using Buffered::Buffered;

    size_t read(char* dst, size_t cap) override {
        Table& table = Table::get();
        char* out = dst;
        while (out == dst && !eof_) {
            const size_t keep = keepTail();  // a lead byte cut at the block's end
            if (!fill((cap - 16) / 3 * 2, keep)) {
                eof_ = true;
                if (keep)
                    throw WrongEncoding{};
                break;
            }
            const auto* p = reinterpret_cast<const unsigned char*>(raw_.data());
            const size_t n = raw_.size();
            size_t i = 0;
            while (i < n) {
                if (std::endian::native == std::endian::little && i + 8 <= n) {
                    // ASCII eight bytes at a time: most of a line is digits and
                    // commas. All eight are stored, the ASCII before a lead byte
                    // counted; the spare bytes of `cap` leave room.
                    uint64_t w;
                    std::memcpy(&w, p + i, 8);
                    std::memcpy(out, &w, 8);
                    const uint64_t high = w & 0x8080808080808080ull;
                    if (!high) {
                        out += 8;
                        i += 8;
                        continue;
                    }
                    const auto ascii = static_cast<size_t>(std::countr_zero(high) >> 3);
                    out += ascii;
                    i += ascii;
                } else if (p[i] < 0x80) {
                    *out++ = static_cast<char>(p[i++]);
                    continue;
                }
                const unsigned char b = p[i];
                if (i + 1 == n)
                    break;
                uint32_t e = table.pair(b, p[i + 1]);
                if (Table::size(e) - 1 >= 3) {  // no character, or a row not filled yet
                    if (Table::size(e) == 0 || Table::size(e = table.fill(b, p[i + 1])) == 0)
                        throw WrongEncoding{};
                }
                // All four bytes: the 16 spare bytes of `cap` leave room for the size byte.
                if constexpr (std::endian::native == std::endian::little) {
                    std::memcpy(out, &e, 4);
                } else {
                    out[0] = static_cast<char>(e);
                    out[1] = static_cast<char>(e >> 8);
                    out[2] = static_cast<char>(e >> 16);
                }
                out += Table::size(e);
                i += 2;
            }
            used_ = i;
        }
        return static_cast<size_t>(out - dst);
    }

  private:
    // Rows of lead bytes are filled when first met: a Korean text uses a
    // few of the 128, and iconv takes milliseconds for all of them. An entry
    // is one word, so that a decoder on another thread reads it whole.
    class Table {
      public:
        static Table& get() {
            static Table table;
            return table;
        }
        ~Table() {
            if (cd_ != kNoConversion)
                ::iconv_close(cd_);
        }
        // The UTF-8 of a pair in the low three bytes, its length on top: 0
        // for no CP949 character, kUnfilled while its row is not filled.
        static unsigned size(uint32_t entry) { return entry >> 24; }
        uint32_t pair(unsigned char lead, unsigned char trail) const {
            return entries_[index(lead, trail)].load(std::memory_order_relaxed);
        }
        // Fills the pair's row if no one has; its entry then. Throws
        // std::system_error when iconv can't convert from CP949. Kept out
        // of line, so that the decoding loop keeps its registers.
        [[gnu::noinline]] uint32_t fill(unsigned char lead, unsigned char trail) {
            const std::lock_guard lock(mutex_);
            if (!filled_[lead - 0x80u])
                fillRow(lead);
            return pair(lead, trail);
        }

      private:
        static constexpr uint32_t kUnfilled = 0xFF;
        static inline const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);

        static size_t index(unsigned char lead, unsigned char trail) {
            return static_cast<size_t>(lead - 0x80u) * 256 + trail;
        }

        Table() : entries_(std::make_unique<std::atomic<uint32_t>[]>(128 * 256)) {
            for (size_t i = 0; i < 128 * 256; ++i)
                entries_[i].store(kUnfilled << 24, std::memory_order_relaxed);
        }

        void fillRow(unsigned char lead) {
            if (cd_ == kNoConversion) {
                cd_ = ::iconv_open("UTF-8", "CP949");
                if (cd_ == kNoConversion)
                    throw std::system_error(errno, std::generic_category(), "CP949 conversion");
            }
            for (unsigned trail = 0; trail <= 0xFF; ++trail) {
                char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                unsigned char utf8[8];
                char* ip = in;
                char* op = reinterpret_cast<char*>(utf8);
                size_t inLeft = 2, outLeft = sizeof utf8;
                ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
                uint32_t e = 0;
                if (::iconv(cd_, &ip, &inLeft, &op, &outLeft) != static_cast<size_t>(-1)) {
                    const auto n = static_cast<uint32_t>(op - reinterpret_cast<char*>(utf8));
                    if (n <= 3) {
                        e = n << 24;
                        for (uint32_t k = 0; k < n; ++k)
                            e |= uint32_t{utf8[k]} << (8 * k);
                    }
                }
                entries_[index(lead, static_cast<unsigned char>(trail))].store(
                    e, std::memory_order_relaxed);
            }
            filled_[lead - 0x80u] = true;
        }

        std::unique_ptr<std::atomic<uint32_t>[]> entries_;
        std::mutex mutex_;                // held while a row is filled
        std::array<bool, 128> filled_{};  // under mutex_
        iconv_t cd_ = kNoConversion;
    };
};

// Windows-1252 for 0x80..0x9F; the five unassigned bytes map to the C1
// controls of the same value, as Windows does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

class Windows1252 : public Buffered {
  public:
    using Buffered::Buffered;

    size_t read(char* dst, size_t cap) override {
        char* out = dst;
        while (out == dst && !eof_) {
            if (!fill((cap - 16) / 3, 0)) {
                eof_ = true;
                break;
            }
            for (char ch : raw_) {
                const auto b = static_cast<unsigned char>(ch);
                if (b < 0x80)
                    *out++ = ch;
                else
                    putUtf8(b < 0xA0 ? kCp1252High[b - 0x80] : char32_t{b}, out);
            }
        }
        return static_cast<size_t>(out - dst);
    }
};

}  // namespace

std::unique_ptr<Decoder> makeDecoder(const ByteSource& src, uint64_t start, Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf8:
            return std::make_unique<Utf8Strict>(src, start);
        case Encoding::Utf8Lenient:
            return std::make_unique<Utf8Lenient>(src, start);
        case Encoding::Utf16LE:
            return std::make_unique<Utf16>(src, start, false);
        case Encoding::Utf16BE:
            return std::make_unique<Utf16>(src, start, true);
        case Encoding::Cp949:
            return std::make_unique<Cp949>(src, start);
        case Encoding::Windows1252:
            break;
    }
    return std::make_unique<Windows1252>(src, start);
}

std::unique_ptr<Decoder> makeNamedDecoder(const ByteSource& src, uint64_t start,
                                          const std::string& iconvName) {
    return std::make_unique<Iconv>(src, start, iconvName.c_str(), true);
}

}  // namespace tessaro::sheet::formats::csv
