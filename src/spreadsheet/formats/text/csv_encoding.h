// Text encodings of CSV files, decoded to UTF-8 block by block, so that a
// large file is never held whole in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tessaro::sheet::formats {
class ByteSource;
}

namespace tessaro::sheet::formats::csv {

enum class Encoding {
    Utf8,         // strict: invalid bytes raise WrongEncoding
    Utf8Lenient,  // invalid bytes become U+FFFD (a file marked UTF-8 by its BOM)
    Utf16LE,
    Utf16BE,
    Cp949,  // strict: bytes that are not CP949 raise WrongEncoding
    Windows1252,
};

// The bytes do not fit the encoding tried; the reader tries the next one.
struct WrongEncoding {};

class Decoder {
  public:
    virtual ~Decoder() = default;
    // Writes up to `cap` bytes of UTF-8 to `dst` (cap >= 64); 0 only at the
    // end of the file (or of the range setEnd gave). Throws WrongEncoding,
    // or FileError when the file can't be read.
    virtual size_t read(char* dst, size_t cap) = 0;

    // Ends the text at byte `end` of the source, which must start a
    // character (a piece of a file parsed apart); read() returns 0 there
    // until a later call moves the end on.
    void setEnd(uint64_t end) {
        end_ = end;
        eof_ = false;
    }

  protected:
    // How many of `want` bytes from `off` come before the end.
    size_t beforeEnd(size_t want, uint64_t off) const {
        return off >= end_ ? 0 : static_cast<size_t>(std::min<uint64_t>(want, end_ - off));
    }

    bool eof_ = false;  // read() has returned its last text
    uint64_t end_ = UINT64_MAX;
};

// Decodes `src` from byte `start` on; the source stays the caller's.
std::unique_ptr<Decoder> makeDecoder(const ByteSource& src, uint64_t start, Encoding encoding);
// Decodes with iconv from the encoding named `iconvName` (any name iconv
// knows); a leading byte-order mark is dropped. Throws std::system_error when
// iconv does not know the name.
std::unique_ptr<Decoder> makeNamedDecoder(const ByteSource& src, uint64_t start,
                                          const std::string& iconvName);

}  // namespace tessaro::sheet::formats::csv
