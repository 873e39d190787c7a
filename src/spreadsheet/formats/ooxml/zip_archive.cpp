/*
 * Opens a zip archive through libzip, from a path or from bytes in memory, with consistency
 * checking on, and indexes every named entry twice: by its exact raw name and by a folded form.
 * ZipEntryReader streams one entry by index. When ISA-L is built in and the entry is plain,
 * unencrypted deflate with a known CRC, the reader takes the compressed bytes from libzip,
 * inflates them itself and checks the CRC-32; otherwise libzip decodes the entry. Each read()
 * counts the bytes produced against the header's size and the compression ratio. The reader holds
 * a reference to its archive and uses its handle, so the archive must outlive it.
 */
#include "spreadsheet/formats/ooxml/zip_archive.h"

#include <utility>

#include <cerrno>

#include <zip.h>
#include <zlib.h>
#ifdef TESSARO_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cctype>
#include <climits>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/byte_source.h"
#include "spreadsheet/text_rules.h"

namespace tessaro::sheet::formats {
namespace {

// Backslashes become slashes and ASCII letters lowercase, so "XL\Workbook.xml" and
// "xl/workbook.xml" share one key.
std::string foldName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '\\')
            c = '/';
        c = asciiLower(c);
    }
    return out;
}

// Open, read and seek failures take their kind from errno; any code not listed here counts as a
// damaged archive.
ErrorKind openErrorKind(int code) {
    switch (code) {
        case ZIP_ER_NOENT:
            return ErrorKind::FileMissing;
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
            return kindFromErrno(errno, false);
        case ZIP_ER_MEMORY:
            return ErrorKind::Internal;
        default:
            return ErrorKind::Damaged;
    }
}

// Only problems with the archive's content carry the notValid() prefix; memory and input/output
// messages stand alone. Unlisted codes use libzip's own wording.
std::string openErrorReason(int code, const std::string& notValid) {
    switch (code) {
        case ZIP_ER_NOZIP:
            return notValid +
                   "the zip archive is damaged or truncated (no central directory found)";
        case ZIP_ER_INCONS:
            return notValid + "the zip archive is damaged (its directories disagree)";
        case ZIP_ER_MEMORY:
            return "not enough memory to open the zip archive";
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
            return "can't be read (input/output error)";
        case ZIP_ER_OPEN:
            return "can't be opened";
        default: {
            zip_error_t err;
            zip_error_init_with_code(&err, code);
            std::string text = notValid + zip_error_strerror(&err);
            zip_error_fini(&err);
            return text;
        }
    }
}

}  // namespace

#ifdef TESSARO_ISAL
// A constant rather than an #ifdef in the constructor: when it is false, `raw` is never true, so
// inflate_ is never set and the inflateRaw stub never runs.
constexpr bool kIsal = true;

// A raw deflate stream's state; its CRC-32 is ISA-L's, kept as it inflates.
struct ZipEntryReader::Inflate {
    // `crc` keeps the expected value; ISA-L's running CRC-32 of the output is state.crc, compared
    // at the end.
    explicit Inflate(uint32_t expected) : crc(expected) {
        isal_inflate_init(&state);
        state.crc_flag = ISAL_GZIP_NO_HDR;
    }
    inflate_state state;
    uint32_t crc;  // the central directory's
    bool inputEnded = false;
    uint8_t in[64 * 1024];
};
#else
constexpr bool kIsal = false;
struct ZipEntryReader::Inflate {
    explicit Inflate(uint32_t) {}
};
#endif

ZipArchive::ZipArchive(const ByteSource& src, std::string format)
    : file_(src.name()), format_(std::move(format)) {
    if (!src.inMemory()) {
        int code = 0;
        // ZIP_CHECKCONS makes libzip compare the central directory with the local headers, which
        // is where ZIP_ER_INCONS comes from.
        zip_ = zip_open(file_.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
        if (!zip_)
            throw FileError(file_, openErrorKind(code), openErrorReason(code, notValid()));
    } else {
        zip_error_t err;
        zip_error_init(&err);
        const std::string_view bytes = src.memory();
        // libzip refuses a null buffer even when it is empty.
        static const char kNothing = 0;
        zip_source_t* source = zip_source_buffer_create(bytes.empty() ? &kNothing : bytes.data(),
                                                        bytes.size(), 0, &err);
        if (source)
            zip_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &err);
        if (!zip_) {
            // On failure the source still belongs to the caller and must be freed here; on success
            // the archive owns it.
            if (source)
                zip_source_free(source);
            const int code = zip_error_code_zip(&err);
            zip_error_fini(&err);
            throw FileError(file_, openErrorKind(code), openErrorReason(code, notValid()));
        }
        zip_error_fini(&err);
    }
    indexEntries();
}

// emplace keeps the first index for a repeated key, so names that collide, exactly or once folded,
// resolve to the lowest index. Entries without a name are skipped.
void ZipArchive::indexEntries() {
    const zip_int64_t n = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name)
            continue;
        exact_.emplace(name, i);
        folded_.emplace(foldName(name), i);
    }
}

ZipArchive::~ZipArchive() {
    if (zip_)
        zip_discard(zip_);
}

int64_t ZipArchive::find(std::string_view name) const {
    // The exact map is tried first, so "A.xml" and "a.xml" in one archive each find their own
    // entry; the folded map is used only on a miss.
    if (auto it = exact_.find(std::string(name)); it != exact_.end())
        return it->second;
    if (auto it = folded_.find(foldName(name)); it != folded_.end())
        return it->second;
    return -1;
}

std::string ZipArchive::name(int64_t index) const {
    const char* n = zip_get_name(zip_, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
    // Empty when the index has no name.
    return n ? n : "";
}

ZipEntryReader::ZipEntryReader(ZipArchive& archive, int64_t index) : archive_(archive) {
    const auto idx = static_cast<zip_uint64_t>(index);
    const char* name = zip_get_name(archive.zip_, idx, ZIP_FL_ENC_RAW);
    name_ = name ? name : "?";
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.zip_, idx, 0, &st) != 0)
        throw FileError(archive.file(), archive.notValid() + name_ + " can't be read");
    // An unknown size counts as 0, so read() throws as soon as the entry yields a single byte.
    claimed_ = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    compressed_ = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    // Stored, encrypted and otherwise compressed entries go through libzip.
    const bool raw = kIsal && (st.valid & ZIP_STAT_COMP_METHOD) &&
                     st.comp_method == ZIP_CM_DEFLATE && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
                     st.encryption_method == ZIP_EM_NONE && (st.valid & ZIP_STAT_CRC);
    // ZIP_FL_COMPRESSED hands over the stored deflate bytes untouched; the inflater is only
    // created once the open has succeeded.
    file_ = zip_fopen_index(archive.zip_, idx, raw ? ZIP_FL_COMPRESSED : 0);
    if (file_ && raw)
        inflate_ = std::make_unique<Inflate>(st.crc);
    if (!file_) {
        const int code = zip_error_code_zip(zip_get_error(archive.zip_));
        std::string why;
        if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD)
            why = name_ + " is encrypted";
        else if (code == ZIP_ER_COMPNOTSUPP)
            why = name_ + " uses a compression method that is not supported";
        else
            why = name_ + " can't be read (" + zip_strerror(archive.zip_) + ")";
        throw FileError(archive.file(), archive.notValid() + why);
    }
}

ZipEntryReader::~ZipEntryReader() {
    if (file_)
        zip_fclose(file_);
}

// A CRC mismatch gets a fixed "damaged" wording; any other code carries libzip's detail text.
void ZipEntryReader::failRead(int code, const std::string& detail) {
    const std::string why = code == ZIP_ER_CRC ? "fails its checksum (the file is damaged)"
                                               : "can't be read: " + detail;
    throw FileError(archive_.file(), archive_.notValid() + name_ + " " + why);
}

#ifdef TESSARO_ISAL
size_t ZipEntryReader::inflateRaw(char* buf, size_t cap) {
    Inflate& z = *inflate_;
    inflate_state& s = z.state;
    s.next_out = reinterpret_cast<uint8_t*>(buf);
    // avail_out is 32-bit, so a larger cap is clipped and the caller simply receives fewer bytes.
    s.avail_out = static_cast<uint32_t>(std::min<size_t>(cap, UINT32_MAX));
    const uint32_t room = s.avail_out;
    while (s.avail_out > 0 && s.block_state != ISAL_BLOCK_FINISH) {
        // The 64 KiB input buffer is refilled only once ISA-L has used all of it; a zero-byte read
        // marks the input as ended.
        if (s.avail_in == 0 && !z.inputEnded) {
            const zip_int64_t n = zip_fread(file_, z.in, sizeof z.in);
            if (n < 0)
                failRead(zip_error_code_zip(zip_file_get_error(file_)), zip_file_strerror(file_));
            if (n == 0)
                z.inputEnded = true;
            s.next_in = z.in;
            s.avail_in = static_cast<uint32_t>(n);
        }
        // With all the input taken, ISA-L may still hold output it had no
        // room for: it is asked until it gives no more.
        const uint32_t roomBefore = s.avail_out;
        if (isal_inflate(&s) < 0) {
            // Worded as libzip words zlib's complaint, so both builds say the same.
            zip_error_t e;
            zip_error_init(&e);
            zip_error_set(&e, ZIP_ER_ZLIB, Z_DATA_ERROR);
            const std::string text = zip_error_strerror(&e);
            zip_error_fini(&e);
            failRead(ZIP_ER_ZLIB, text);
        }
        // With the input ended, a call that adds no output means the stream was cut short.
        // Breaking here avoids an endless loop.
        if (z.inputEnded && s.avail_out == roomBefore)
            break;  // cut short: the checksum tells, as libzip's does
    }
    const size_t got = room - s.avail_out;
    // Checked with the last bytes, so a reader that stops there is covered.
    const bool done = s.block_state == ISAL_BLOCK_FINISH || (z.inputEnded && got == 0);
    if (done && s.crc != z.crc)
        failRead(ZIP_ER_CRC, "");
    return got;
}
#else
size_t ZipEntryReader::inflateRaw(char*, size_t) {
    return 0;  // never called: without ISA-L, libzip inflates every entry
}
#endif

size_t ZipEntryReader::read(char* buf, size_t cap) {
    size_t got = 0;
    if (inflate_) {
        got = inflateRaw(buf, cap);
    } else {
        const zip_int64_t n = zip_fread(file_, buf, cap);
        if (n < 0)
            failRead(zip_error_code_zip(zip_file_get_error(file_)), zip_file_strerror(file_));
        got = static_cast<size_t>(n);
    }
    // produced_ runs across all calls, so both limits apply to the entry's total output, not to
    // one buffer.
    produced_ += got;
    // libzip checks the size only at the end; stop the moment it is passed.
    if (produced_ > claimed_)
        throw FileError(archive_.file(), archive_.notValid() + name_ +
                                             " holds more data than its zip header says "
                                             "(damaged or hostile file)");
    // Example: with 1 MiB compressed (1,048,576 bytes), the entry is refused once produced_
    // reaches 104,857,700, the first total past the 100 MiB floor whose quotient by 100 exceeds
    // 1,048,576. An unknown compressed size of 0 refuses any output past the floor.
    if (produced_ > kRatioFloor && produced_ / kMaxRatio > compressed_)
        throw FileError(archive_.file(), "refused: " + name_ + " inflates to more than " +
                                             std::to_string(kMaxRatio) +
                                             " times its compressed size (a zip bomb?)");
    return got;
}

// The limit is checked before each append, so the string never grows past `limit`. The loop ends
// when read() returns 0.
std::string readSmallEntry(ZipArchive& archive, int64_t index, size_t limit) {
    ZipEntryReader in(archive, index);
    std::string out;
    char buf[65536];
    while (size_t n = in.read(buf, sizeof buf)) {
        if (out.size() + n > limit)
            throw FileError(archive.file(),
                            archive.notValid() + in.name() + " is larger than such a part can be");
        out.append(buf, n);
    }
    return out;
}

}  // namespace tessaro::sheet::formats
