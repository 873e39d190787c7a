// The record layer of BIFF8: a stream of records read from memory, each with
// its CONTINUE records joined on, and a cursor over one record's body that
// reads the format's fields and strings (including strings whose characters
// run on into a CONTINUE record). Internal to the formats folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::sheet::formats::biff {

// Damaged content: a record too short for its fields, a record running past
// the stream. The reader turns it into a FileError naming the file.
class Corrupt : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads the fields of one record body in order, little-endian.
class Cursor {
  public:
    Cursor(const uint8_t* data, size_t size, const uint32_t* breaks, size_t breakCount,
           uint16_t type, size_t offset)
        : data_(data),
          size_(size),
          breaks_(breaks),
          breakCount_(breakCount),
          type_(type),
          offset_(offset) {}

    size_t left() const { return size_ - pos_; }
    size_t pos() const { return pos_; }
    const uint8_t* here() const { return data_ + pos_; }
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    double f64();
    void skip(size_t n);

    // XLUnicodeString (2.5.294): 16-bit count, flags, characters, and the
    // rich-text runs and phonetic data skipped. Appends UTF-8 to `out`.
    void unicodeString(std::string& out) { stringBody(u16(), out); }
    // ShortXLUnicodeString (2.5.240): the same with an 8-bit count.
    void shortUnicodeString(std::string& out) { stringBody(u8(), out); }
    // Flags and characters of a string of `count` characters.
    void stringBody(size_t count, std::string& out);

    // Thrown as Corrupt: "the SST record at byte 1,234 is ..." + `what`.
    [[noreturn]] void fail(const std::string& what) const;

  private:
    void need(size_t n) const;
    size_t nextBreak() const;  // body offset of the first CONTINUE at or after pos_, or size_

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    const uint32_t* breaks_;
    size_t breakCount_;
    uint16_t type_;
    size_t offset_;
};

// The records of a BIFF stream held in memory.
class RecordStream {
  public:
    explicit RecordStream(std::vector<uint8_t> data) : data_(std::move(data)) {}

    // Moves to the next record; false at the end of the stream. A record
    // whose header or body runs past the end throws Corrupt.
    bool next();
    uint16_t type() const { return type_; }
    size_t offset() const { return offset_; }  // stream offset of the header
    size_t size() const { return size_; }      // body bytes, CONTINUEs included
    Cursor cursor() const {
        return Cursor(body_, size_, breaks_.data(), breaks_.size(), type_, offset_);
    }
    // The next record read is the one at stream offset `offset`.
    void seek(size_t offset);
    size_t streamSize() const { return data_.size(); }

  private:
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
    size_t offset_ = 0;
    uint16_t type_ = 0;
    const uint8_t* body_ = nullptr;
    size_t size_ = 0;
    std::vector<uint8_t> joined_;   // body of a record with CONTINUEs
    std::vector<uint32_t> breaks_;  // offsets in the body where a CONTINUE starts
};

// Builds a BIFF stream in memory: a record is begun, its fields appended,
// and its length filled in when it ends.
class RecordWriter {
  public:
    void begin(uint16_t type);
    void end();  // the body must fit one record (kMaxRecordData)
    void record(uint16_t type) {
        begin(type);
        end();
    }
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void f64(double v);
    void zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
    // Flags byte and characters of a string; 8-bit when every unit fits.
    void stringBody(const std::u16string& s);
    void unicodeString(const std::u16string& s);       // XLUnicodeString
    void shortUnicodeString(const std::u16string& s);  // ShortXLUnicodeString
    size_t bodySize() const { return bytes_.size() - start_ - 4; }
    size_t size() const { return bytes_.size(); }
    void patchU32(size_t at, uint32_t v);
    std::vector<uint8_t>& bytes() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    size_t start_ = 0;
};

// True when every code unit of `s` fits in 8 bits.
bool fitsLatin1(const std::u16string& s);

// UTF-16 code units of UTF-8 text; invalid bytes become U+FFFD.
std::u16string toUtf16(std::string_view utf8);

// "0x00FC" for record type 0x00FC.
std::string recordName(uint16_t type);

}  // namespace tessaro::sheet::formats::biff
