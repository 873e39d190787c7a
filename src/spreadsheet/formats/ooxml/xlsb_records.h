// The record layer of BIFF12, the binary parts of an xlsb package: records
// streamed out of one zip entry, and a cursor over one record's body that
// reads the format's fields. Internal to the formats folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "spreadsheet/formats/common/little_endian.h"
#include "spreadsheet/formats/ooxml/zip_archive.h"

namespace tessaro::sheet::formats::xlsb {

// Record types used here, by their names in the format reference
// ([MS-XLSB] 2.4).
enum Rt : uint16_t {
    kRowHdr = 0x0000,          // BrtRowHdr
    kCellBlank = 0x0001,       // BrtCellBlank
    kCellRk = 0x0002,          // BrtCellRk
    kCellError = 0x0003,       // BrtCellError
    kCellBool = 0x0004,        // BrtCellBool
    kCellReal = 0x0005,        // BrtCellReal
    kCellSt = 0x0006,          // BrtCellSt
    kCellIsst = 0x0007,        // BrtCellIsst
    kFmlaString = 0x0008,      // BrtFmlaString
    kFmlaNum = 0x0009,         // BrtFmlaNum
    kFmlaBool = 0x000A,        // BrtFmlaBool
    kFmlaError = 0x000B,       // BrtFmlaError
    kSstItem = 0x0013,         // BrtSSTItem
    kName = 0x0027,            // BrtName
    kFont = 0x002B,            // BrtFont
    kFmt = 0x002C,             // BrtFmt
    kFill = 0x002D,            // BrtFill
    kBorder = 0x002E,          // BrtBorder
    kXf = 0x002F,              // BrtXF
    kColInfo = 0x003C,         // BrtColInfo
    kCellRString = 0x003E,     // BrtCellRString
    kWbProp = 0x0099,          // BrtWbProp
    kBundleSh = 0x009C,        // BrtBundleSh
    kMergeCell = 0x00B0,       // BrtMergeCell
    kBeginSheetData = 0x0091,  // BrtBeginSheetData
    kEndSheetData = 0x0092,    // BrtEndSheetData
    kArrFmla = 0x01AA,         // BrtArrFmla
    kShrFmla = 0x01AB,         // BrtShrFmla
    kWsFmtInfo = 0x01E5,       // BrtWsFmtInfo
    kBeginCellXfs = 0x0269,    // BrtBeginCellXFs
    kEndCellXfs = 0x026A,      // BrtEndCellXFs
    kBeginComment = 0x027B,    // BrtBeginComment
};

// Damaged content inside one record: a field past its end, a string longer
// than the record. The reader turns it into a FileError naming the file.
class Short : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// BrtColor, not yet resolved against a theme or palette.
struct Color {
    enum Kind : uint8_t { Auto = 0, Indexed = 1, Rgb = 2, Theme = 3 } kind = Auto;
    uint8_t index = 0;
    double tint = 0;
    uint32_t rgb = 0;
};

// Reads the fields of one record body in order, little-endian; every read
// past the end throws Short.
class Fields {
  public:
    Fields(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    size_t left() const { return n_ - pos_; }
    uint8_t u8() {
        need(1);
        return p_[pos_++];
    }
    uint16_t u16() {
        need(2);
        const uint16_t v = le16(p_ + pos_);
        pos_ += 2;
        return v;
    }
    uint32_t u32() {
        need(4);
        const uint32_t v = le32(p_ + pos_);
        pos_ += 4;
        return v;
    }
    double f64();
    void skip(size_t n) {
        need(n);
        pos_ += n;
    }
    // XLWideString: a 32-bit count of UTF-16 units, then the units;
    // appends the text as UTF-8 to `out`.
    void wideString(std::string& out) { utf16(u32(), out); }
    // `count` UTF-16 units, appended to `out` as UTF-8.
    void utf16(size_t count, std::string& out);
    const uint8_t* here() const { return p_ + pos_; }
    // XLNullableWideString: false (and nothing read into `out`)
    // for the null string.
    bool nullableWideString(std::string& out);
    Color color();

  private:
    void need(size_t n) const {
        if (n > n_ - pos_)
            throw Short("is shorter than its fields");
    }
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

// The records of one part, streamed out of its zip entry: only the current
// record's body is held. Truncated or malformed headers throw FileError.
class RecordReader {
  public:
    // Bodies larger than this are skipped unread (body() is null); no record
    // read here is ever that large.
    static constexpr size_t kMaxKept = 4u << 20;

    RecordReader(ZipArchive& archive, int64_t index);

    // Moves to the next record; false at the end of the part.
    bool next();
    uint16_t type() const { return type_; }
    size_t size() const { return size_; }
    const uint8_t* body() const { return body_; }
    uint64_t offset() const { return offset_; }  // of the record header in the part
    const std::string& part() const { return in_.name(); }
    // A cursor over the body; throws FileError when the body was too large
    // to keep.
    Fields fields() const;

    // "not a valid xlsb file: PART: the record of type 0x0007 at byte 1,234 " + what
    [[noreturn]] void fail(const std::string& what) const;

  private:
    bool fill(size_t want);  // at least `want` bytes buffered; false at the end
    [[noreturn]] void truncated() const;
    [[noreturn]] void badHeader(const char* what) const;

    ZipArchive& archive_;
    ZipEntryReader in_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
    uint64_t consumed_ = 0;  // part bytes before buf_[pos_]
    uint16_t type_ = 0;
    size_t size_ = 0;
    const uint8_t* body_ = nullptr;
    uint64_t offset_ = 0;
};

}  // namespace tessaro::sheet::formats::xlsb
