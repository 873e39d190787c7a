/*
 * Reads and writes BIFF8 record streams. RecordStream::next takes one record, checks its header
 * against the stream and the 8,224-byte limit, and merges any CONTINUE records that follow into
 * one body, noting where each began. A Cursor reads little-endian fields from such a body, throws
 * Corrupt naming the record's type and offset when content runs short, and uses those break
 * offsets to find where a string's characters restart with a fresh flags byte. RecordWriter
 * appends records to a byte vector: begin writes a header with a zero length that end then
 * patches, and strings are stored 8-bit when every unit fits Latin-1, else 16-bit.
 */
#include "spreadsheet/formats/biff/biff_stream.h"

#include <cstdio>
#include <cstring>

#include "spreadsheet/formats/biff/biff_records.h"
#include "spreadsheet/formats/common/little_endian.h"
#include "spreadsheet/formats/common/text_util.h"
#include "spreadsheet/text_rules.h"
#include "spreadsheet/utf8.h"

namespace tessaro::sheet::formats::biff {

// Gives the type as four hex digits, so 0x0006 becomes "0x0006", for error messages.
std::string recordName(uint16_t type) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", type);
    return buf;
}

void Cursor::fail(const std::string& what) const {
    throw Corrupt("the record " + recordName(type_) + " at byte " +
                  withThousands(static_cast<long long>(offset_)) + " " + what);
}

// Compares against the bytes left rather than pos_ + n, so a huge n cannot wrap around and pass.
void Cursor::need(size_t n) const {
    if (n > size_ - pos_)
        fail("is shorter than its content");
}

uint8_t Cursor::u8() {
    need(1);
    return data_[pos_++];
}

uint16_t Cursor::u16() {
    need(2);
    const uint16_t v = le16(data_ + pos_);
    pos_ += 2;
    return v;
}

uint32_t Cursor::u32() {
    need(4);
    const uint32_t v = le32(data_ + pos_);
    pos_ += 4;
    return v;
}

double Cursor::f64() {
    need(8);
    const uint64_t bits = le64(data_ + pos_);
    pos_ += 8;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void Cursor::skip(size_t n) {
    need(n);
    pos_ += n;
}

// Returns the offset of the first CONTINUE start at or after pos_, or size_ when none is left;
// with breaks {8224, 16448} and pos_ 9000 it gives 16448.
size_t Cursor::nextBreak() const {
    // A big SST has hundreds of CONTINUEs: binary search keeps it linear.
    size_t lo = 0, hi = breakCount_;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (breaks_[mid] < pos_)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < breakCount_ ? breaks_[lo] : size_;
}

// Reads count characters after the flags byte, whose bit 0 marks 16-bit units, bit 3 a rich-text
// run count and bit 2 an extension size, then skips the four bytes of each run and the extension
// that follow the characters.
void Cursor::stringBody(size_t count, std::string& out) {
    const uint8_t flags = u8();
    bool wide = flags & 0x01;
    const uint16_t runs = (flags & 0x08) ? u16() : 0;
    const uint32_t extSize = (flags & 0x04) ? u32() : 0;
    out.reserve(out.size() + count * (wide ? 3 : 2));
    uint16_t pendingHigh = 0;  // a high surrogate waiting for its pair
    while (count > 0) {
        size_t end = nextBreak();
        // Sitting exactly on a break means the previous record ended between characters.
        if (end == pos_ && pos_ < size_) {
            // Characters go on in a CONTINUE record, which starts with a new
            // flags byte saying whether they are 8- or 16-bit.
            wide = u8() & 0x01;
            end = nextBreak();
        }
        const size_t unit = wide ? 2 : 1;
        size_t avail = (end - pos_) / unit;
        // Zero means the body ended, or a break falls inside a 16-bit unit.
        if (avail == 0)
            fail("ends inside a string");
        if (avail > count)
            avail = count;
        const uint8_t* p = data_ + pos_;
        for (size_t i = 0; i < avail; ++i) {
            char32_t cp = wide ? le16(p + 2 * i) : p[i];
            // pendingHigh carries over between chunks, so a pair split by a CONTINUE still joins:
            // D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            if (pendingHigh) {
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    cp = 0x10000 + ((pendingHigh - 0xD800u) << 10) + (cp - 0xDC00);
                    pendingHigh = 0;
                } else {
                    appendUtf8(out, kReplacementChar);
                    pendingHigh = 0;
                }
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                pendingHigh = static_cast<uint16_t>(cp);
                continue;
            }
            appendUtf8(out, cp);  // a lone low surrogate becomes U+FFFD
        }
        pos_ += avail * unit;
        count -= avail;
    }
    if (pendingHigh)
        appendUtf8(out, kReplacementChar);
    skip(size_t{runs} * 4 + extSize);
}

// Returns false only at the exact end of the stream; a partial header, an oversized length or a
// body past the end throws instead.
bool RecordStream::next() {
    if (pos_ >= data_.size())
        return false;
    if (data_.size() - pos_ < 4)
        throw Corrupt("the stream ends inside a record header at byte " +
                      withThousands(static_cast<long long>(pos_)));
    offset_ = pos_;
    type_ = le16(&data_[pos_]);
    size_t len = le16(&data_[pos_ + 2]);
    if (len > kMaxRecordData)
        throw Corrupt("the record " + recordName(type_) + " at byte " +
                      withThousands(static_cast<long long>(pos_)) + " claims " +
                      withThousands(static_cast<long long>(len)) + " bytes, more than the " +
                      withThousands(kMaxRecordData) + " a record holds");
    // The header check above guarantees pos_ + 4 fits, so this subtraction cannot underflow.
    if (data_.size() - pos_ - 4 < len)
        throw Corrupt("the record " + recordName(type_) + " at byte " +
                      withThousands(static_cast<long long>(pos_)) +
                      " runs past the end of the stream");
    body_ = &data_[pos_ + 4];
    size_ = len;
    pos_ += 4 + len;
    breaks_.clear();
    bool joined = false;
    // Without CONTINUEs body_ points straight into data_; with them it points into joined_, which
    // the next call reuses, so a body lasts only until then.
    while (data_.size() - pos_ >= 4 && le16(&data_[pos_]) == kContinue) {
        const size_t more = le16(&data_[pos_ + 2]);
        if (data_.size() - pos_ - 4 < more)
            throw Corrupt("a CONTINUE record at byte " +
                          withThousands(static_cast<long long>(pos_)) +
                          " runs past the end of the stream");
        if (!joined) {
            joined_.assign(body_, body_ + size_);
            joined = true;
        }
        // Breaks are offsets within the joined body: a 100-byte record followed by a 50-byte
        // CONTINUE gives breaks {100} and size_ 150.
        breaks_.push_back(static_cast<uint32_t>(joined_.size()));
        joined_.insert(joined_.end(), &data_[pos_ + 4], &data_[pos_ + 4] + more);
        pos_ += 4 + more;
    }
    if (joined) {
        body_ = joined_.data();
        size_ = joined_.size();
    }
    return true;
}

void RecordStream::seek(size_t offset) {
    if (offset >= data_.size())
        throw Corrupt("a sheet starts at byte " + withThousands(static_cast<long long>(offset)) +
                      ", past the end of the " +
                      withThousands(static_cast<long long>(data_.size())) + "-byte stream");
    pos_ = offset;
}

}  // namespace tessaro::sheet::formats::biff

namespace tessaro::sheet::formats::biff {

// start_ holds a single position, so each begin must be closed by end before the next begins.
void RecordWriter::begin(uint16_t type) {
    start_ = bytes_.size();
    u16(type);
    u16(0);
}

// Bodies are never split into CONTINUE records here, so a body over the limit throws logic_error.
void RecordWriter::end() {
    const size_t len = bodySize();
    if (len > kMaxRecordData)
        throw std::logic_error("BIFF record body of " + std::to_string(len) + " bytes");
    bytes_[start_ + 2] = static_cast<uint8_t>(len);
    bytes_[start_ + 3] = static_cast<uint8_t>(len >> 8);
}

void RecordWriter::u16(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
}

void RecordWriter::u32(uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void RecordWriter::f64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i)
        bytes_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

void RecordWriter::patchU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

bool fitsLatin1(const std::u16string& s) {
    for (char16_t c : s)
        if (c > 0xFF)
            return false;
    return true;
}

// One flags byte sets the width for the whole string: 0x00 for 8-bit, 0x01 for 16-bit.
void RecordWriter::stringBody(const std::u16string& s) {
    const bool narrow = fitsLatin1(s);
    u8(narrow ? 0x00 : 0x01);
    for (char16_t c : s) {
        if (narrow)
            u8(static_cast<uint8_t>(c));
        else
            u16(c);
    }
}

void RecordWriter::unicodeString(const std::u16string& s) {
    // The count is in UTF-16 units, so a surrogate pair counts as two.
    u16(static_cast<uint16_t>(s.size()));
    stringBody(s);
}

void RecordWriter::shortUnicodeString(const std::u16string& s) {
    u8(static_cast<uint8_t>(s.size()));
    stringBody(s);
}

// Code points above U+FFFF become surrogate pairs, so U+1F600 becomes D83D DE00.
std::u16string toUtf16(std::string_view in) {
    std::u16string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const char32_t cp = nextUtf8(in, i);
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

}  // namespace tessaro::sheet::formats::biff
