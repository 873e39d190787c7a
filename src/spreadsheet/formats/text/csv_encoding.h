// Text encodings of CSV files, decoded to UTF-8 block by block, so that a
// large file is never held whole in memory.
#pragma once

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
    // end of the file. Throws WrongEncoding, or FileError when the file
    // can't be read.
    virtual size_t read(char* dst, size_t cap) = 0;
};

// Decodes `src` from byte `start` on; the source stays the caller's.
std::unique_ptr<Decoder> makeDecoder(const ByteSource& src, uint64_t start, Encoding encoding);
// Decodes with iconv from the encoding named `iconvName` (any name iconv
// knows); a leading byte-order mark is dropped. Throws std::system_error when
// iconv does not know the name.
std::unique_ptr<Decoder> makeNamedDecoder(const ByteSource& src, uint64_t start,
                                          const std::string& iconvName);

}  // namespace tessaro::sheet::formats::csv
