/*
 * Reads the record layer of an xlsb part. RecordReader pulls a zip entry's bytes into a sliding
 * buffer and decodes each record's variable-length type and size. It then either exposes the body
 * in place or streams past it when the body exceeds kMaxKept. Fields walks one kept body field by
 * field and throws Short on any overrun, while the reader's own faults become FileError naming the
 * part and the header's byte offset. A body pointer from body() or fields() stays valid only until
 * the next call to next(), because fill() moves and may resize the buffer.
 */
#include "spreadsheet/formats/ooxml/xlsb_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/text_util.h"
#include "spreadsheet/text_rules.h"
#include "spreadsheet/utf8.h"

namespace tessaro::sheet::formats::xlsb {

// memcpy rather than a pointer cast, because the body bytes sit at any offset and need not be
// aligned for a double.
double Fields::f64() {
    need(8);
    double v;
    std::memcpy(&v, p_ + pos_, 8);  // little-endian, as every machine we build for
    pos_ += 8;
    return v;
}

void Fields::utf16(size_t count, std::string& out) {
    // Comparing count with left()/2, rather than count*2 with left(), keeps a huge 32-bit count
    // from overflowing the product; on the throw pos_ has not moved.
    if (count > left() / 2)
        throw Short("holds a text longer than the record");
    const uint8_t* s = p_ + pos_;
    pos_ += count * 2;
    const size_t start = out.size();
    // Sized for the worst case and trimmed below: a surrogate pair is 2 units, so 6 bytes are
    // reserved, and it encodes into 4.
    out.resize(start + count * 3);  // a UTF-16 unit never takes more than 3 bytes
    char* o = out.data() + start;
    for (size_t i = 0; i < count; ++i) {
        // Each unit is two bytes, low byte first.
        char32_t u = static_cast<char32_t>(s[2 * i] | s[2 * i + 1] << 8);
        if (u < 0x80) {
            *o++ = static_cast<char>(u);
            continue;
        }
        // A high surrogate followed by a low one makes one code point, e.g. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both units are consumed.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
            const char32_t lo = static_cast<char32_t>(s[2 * i + 2] | s[2 * i + 3] << 8);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        // Any surrogate left here had no partner, which includes a high one as the last unit, and
        // it cannot be written as UTF-8.
        if (u >= 0xD800 && u <= 0xDFFF)
            u = 0xFFFD;  // a lone surrogate
        putUtf8(u, o);
    }
    out.resize(static_cast<size_t>(o - out.data()));
}

bool Fields::nullableWideString(std::string& out) {
    need(4);
    // Four 0xFF bytes (a count of 0xFFFFFFFF) stand for the null string; they are consumed and
    // `out` is left as it was.
    if (p_[pos_] == 0xFF && p_[pos_ + 1] == 0xFF && p_[pos_ + 2] == 0xFF && p_[pos_ + 3] == 0xFF) {
        pos_ += 4;
        return false;
    }
    wideString(out);
    return true;
}

Color Fields::color() {
    Color c;
    const uint8_t kind = u8();
    // The kind sits in bits 1 to 7 of the first byte, with bit 0 ignored; kinds above Theme are
    // read as Auto.
    c.kind = static_cast<Color::Kind>((kind >> 1) & 0x7F);
    if (c.kind > Color::Theme)
        c.kind = Color::Auto;
    c.index = u8();
    // A signed 16-bit tint scaled to about -1..1, e.g. 32767 gives 1.0 and -16384 gives about
    // -0.5.
    c.tint = static_cast<int16_t>(u16()) / 32767.0;
    const uint32_t r = u8(), g = u8(), b = u8();
    u8();  // alpha: cells have none
    // Packed as 0xRRGGBB.
    c.rgb = r << 16 | g << 8 | b;
    return c;
}

// The buffer starts at 256 KiB and grows only when one kept record needs more.
RecordReader::RecordReader(ZipArchive& archive, int64_t index)
    : archive_(archive), in_(archive, index), buf_(256u << 10) {}

// Compacts first: unread bytes move to the front and consumed_ takes what was dropped, so offsets
// within the part stay right; this is why body_ must not outlive a fill.
bool RecordReader::fill(size_t want) {
    if (end_ - pos_ >= want)
        return true;
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        consumed_ += pos_;
        pos_ = 0;
    }
    if (want > buf_.size())
        buf_.resize(want);
    // A zero-byte read sets eof_, so later calls stop asking the entry for more.
    while (end_ < want && !eof_) {
        const size_t n = in_.read(reinterpret_cast<char*>(buf_.data() + end_), buf_.size() - end_);
        if (n == 0)
            eof_ = true;
        end_ += n;
    }
    return end_ >= want;
}

bool RecordReader::next() {
    // The previous body stays in the buffer until the next header is read.
    body_ = nullptr;
    if (!fill(1))
        return false;
    // Kept for error messages: the header's position in the whole part, not in the buffer.
    offset_ = consumed_ + pos_;
    // Type: one or two bytes of 7 bits, the high bit saying another follows.
    // Size: one to four such bytes.
    auto byteAt = [&](size_t k) {
        if (!fill(k + 1))
            truncated();
        return buf_[pos_ + k];
    };
    size_t k = 0;
    // Example: type bytes 0x81 0x01 give 0x01 | 0x01 << 7 = 0x81.
    uint32_t type = byteAt(k) & 0x7F;
    if (byteAt(k++) & 0x80) {
        type |= static_cast<uint32_t>(byteAt(k) & 0x7F) << 7;
        if (byteAt(k++) & 0x80)
            badHeader("a type longer than two bytes");
    }
    uint32_t size = 0;
    // Example: size bytes 0x80 0x01 give 0 | 1 << 7 = 128; a fourth byte that still has its high
    // bit set (shift 21) is rejected, so sizes stay within 28 bits.
    for (int shift = 0;; shift += 7) {
        const uint8_t b = byteAt(k++);
        size |= static_cast<uint32_t>(b & 0x7F) << shift;
        if (!(b & 0x80))
            break;
        if (shift == 21)
            badHeader("a size longer than four bytes");
    }
    type_ = static_cast<uint16_t>(type);
    size_ = size;
    const size_t header = k;
    // Header and body are buffered together, so body_ points straight into buf_ and no copy is
    // made.
    if (size_ <= kMaxKept) {
        if (!fill(header + size_))
            truncated();
        body_ = buf_.data() + pos_ + header;
        pos_ += header + size_;
        return true;
    }
    // Too large to be one we read: stream past it.
    pos_ += header;
    size_t skip = size_;
    while (skip > 0) {
        if (!fill(1))
            truncated();
        const size_t n = std::min(skip, end_ - pos_);
        pos_ += n;
        skip -= n;
    }
    return true;
}

Fields RecordReader::fields() const {
    // body_ is null after a skipped body, and also before the first record.
    if (!body_)
        fail("is larger than such a record can be (" +
             withThousands(static_cast<long long>(size_)) + " bytes)");
    return Fields(body_, size_);
}

void RecordReader::fail(const std::string& what) const {
    char type[8];
    // "0x%04X" of a 16-bit type takes at most 6 characters plus the NUL, within the 8 bytes.
    std::snprintf(type, sizeof type, "0x%04X", type_);
    throw FileError(archive_.file(),
                    "not a valid xlsb file: " + in_.name() + ": the record of type " + type +
                        " at byte " + withThousands(static_cast<long long>(offset_)) + " " + what);
}

void RecordReader::badHeader(const char* what) const {
    throw FileError(archive_.file(),
                    "not a valid xlsb file: " + in_.name() + ": the record header at byte " +
                        withThousands(static_cast<long long>(offset_)) + " has " + what);
}

void RecordReader::truncated() const {
    throw FileError(archive_.file(), "not a valid xlsb file: " + in_.name() +
                                         " ends inside the record at byte " +
                                         withThousands(static_cast<long long>(offset_)));
}

}  // namespace tessaro::sheet::formats::xlsb
