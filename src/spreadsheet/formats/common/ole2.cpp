/*
 * Opens compound files through libgsf, falls back on its own parser, Fallback, when libgsf refuses
 * a file or a stream, and writes such files. CompoundFile keeps the names of the root's top-level
 * entries in names_, filled either from libgsf's children or from Fallback's topLevel in the same
 * order, so a position in names_ is also the index either backend reads by. read finds a name
 * without regard to case and reads through the active backend. When libgsf stops short, read
 * retries with a fresh Fallback. initGsf runs before each use of libgsf, and writeCompoundFile
 * maps write failures to FileError kinds.
 */
#include "spreadsheet/formats/common/ole2.h"

#include <gsf/gsf-infile-impl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/little_endian.h"
#include "spreadsheet/formats/common/text_util.h"
#include "spreadsheet/text_rules.h"

namespace tessaro::sheet::formats::ole2 {

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

void ignoreLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// libgsf reports a damaged file both as an error we turn into a FileError
// and as g_warning/g_critical lines; only the first reaches the user.
void initGsf() {
    // call_once makes gsf_init and the handler setup happen once, even when several threads open
    // files at the same time.
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        // Every level but G_LOG_LEVEL_ERROR is silenced for the two libgsf domains.
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK & ~G_LOG_LEVEL_ERROR);
        for (const char* domain : {"libgsf", "libgsf:msole"})
            g_log_set_handler(domain, levels, ignoreLog, nullptr);
    });
}

std::string takeMessage(GError* err, const char* fallback) {
    // Frees the GError so callers need not; a null error or message gives the fallback text.
    std::string m = err && err->message ? err->message : fallback;
    if (err)
        g_error_free(err);
    return m;
}

// ASCII folding of a directory name, for lookups that ignore case.
bool sameName(std::string_view a, std::string_view b) {
    return equalsNoCase(a, b);
}

// Used only when Fallback needs the whole content of a file opened by path. The vector is trimmed
// to gcount, so a file that shrinks after tellg yields what was read, and a failed tellg gives an
// empty vector.
std::vector<uint8_t> readWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        const int err = errno;
        throw FileError(file, kindFromErrno(err, false),
                        std::string("it can't be opened: ") + std::strerror(err));
    }
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::streamoff>(in.tellg());
    in.seekg(0);
    std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

}  // namespace

bool hasSignature(const uint8_t* head, size_t size) {
    return size >= 8 && std::memcmp(head, kSignature, 8) == 0;
}

// Our own reading of the compound-file layout ([MS-CFB]), for files libgsf
// refuses. Every chain is bounded by the sectors the file has and stops at a
// sector seen before; a link that leads nowhere is taken as running on to
// the next sector, since writers lay streams out contiguously and this is
// how damaged allocation tables are usually survived.
struct CompoundFile::Fallback {
    static constexpr uint32_t kEndOfChain = 0xFFFFFFFE;

    struct Entry {
        std::string name;
        uint8_t type;
        uint32_t left, right, child, start;
        uint64_t size;
    };

    const fs::path& file;
    std::vector<uint8_t> bytes;
    size_t sectorSize = 512;
    size_t miniSectorSize = 64;
    uint32_t miniCutoff = 4096;
    size_t sectorCount = 0;
    std::vector<uint32_t> fat;
    std::vector<uint32_t> miniFat;
    std::vector<uint8_t> miniStream;
    std::vector<Entry> entries;
    std::vector<uint32_t> topLevel;  // entry indexes under the root

    // The order matters: header fields first, then the FAT, since the directory, mini stream and
    // mini FAT chains all walk fat.
    Fallback(const fs::path& f, std::vector<uint8_t> b) : file(f), bytes(std::move(b)) {
        if (bytes.size() < 512 || !hasSignature(bytes.data(), bytes.size()))
            damaged("the compound-file header is missing");
        const uint16_t shift = le16(&bytes[0x1E]);
        const uint16_t miniShift = le16(&bytes[0x20]);
        // Shift 9 gives 512-byte sectors and 12 gives 4096; the mini shift must be 6, matching
        // miniSectorSize, which is never read from the header.
        if ((shift != 9 && shift != 12) || miniShift != 6)
            damaged("the compound-file header gives an impossible sector size");
        sectorSize = size_t{1} << shift;
        miniCutoff = le32(&bytes[0x38]);
        // The header takes one sector's size at the front and a trailing partial sector is not
        // counted; e.g. 5120 bytes with 512-byte sectors gives 9 sectors.
        sectorCount = bytes.size() > sectorSize ? (bytes.size() - sectorSize) / sectorSize : 0;
        readFat();
        // The directory is read unsized to the end of its chain; each 128-byte slice is one entry,
        // and a shorter tail is dropped.
        std::vector<uint8_t> dir = chain(le32(&bytes[0x30]), SIZE_MAX, false);
        for (size_t at = 0; at + 128 <= dir.size(); at += 128)
            entries.push_back(entry(&dir[at]));
        // Type 5 marks the root entry, whose start and size describe the mini stream.
        if (entries.empty() || entries[0].type != 5)
            damaged("its directory has no root entry");
        // Only small streams live in the mini stream: a root that lies about
        // its size must not cost the streams that don't.
        miniStream =
            chain(entries[0].start, std::min<uint64_t>(entries[0].size, bytes.size()), false);
        // The mini FAT is read to the end of its chain as 4-byte links, one per mini sector.
        std::vector<uint8_t> mf = chain(le32(&bytes[0x3C]), SIZE_MAX, false);
        for (size_t at = 0; at + 4 <= mf.size(); at += 4)
            miniFat.push_back(le32(&mf[at]));
        collectTopLevel();
    }

    [[noreturn]] void damaged(const std::string& what) const {
        throw FileError(file, ErrorKind::Damaged, "it is damaged: " + what);
    }

    const uint8_t* sector(uint32_t id) const {
        // Sector ids count from after the header, hence id + 1; callers keep id below sectorCount
        // so the pointer stays inside bytes.
        return &bytes[(static_cast<size_t>(id) + 1) * sectorSize];
    }

    // The first 109 FAT sector ids sit in the header at 0x4C. More come from DIFAT sectors chained
    // from 0x44, each holding sectorSize/4 - 1 ids (127 for 512-byte sectors) and, in its last
    // slot, the next DIFAT sector. The walk stops at an id outside the file or one seen before.
    void readFat() {
        std::vector<uint32_t> fatSectors;
        for (size_t i = 0; i < 109; ++i)
            fatSectors.push_back(le32(&bytes[0x4C + 4 * i]));
        uint32_t difat = le32(&bytes[0x44]);
        std::vector<bool> seen(sectorCount);
        const size_t perSector = sectorSize / 4 - 1;
        while (difat < sectorCount && !seen[difat]) {
            seen[difat] = true;
            const uint8_t* p = sector(difat);
            for (size_t i = 0; i < perSector; ++i)
                fatSectors.push_back(le32(p + 4 * i));
            difat = le32(p + 4 * perSector);
        }
        fat.reserve(sectorCount);
        for (uint32_t s : fatSectors) {
            if (fat.size() >= sectorCount)
                break;
            if (s >= sectorCount)
                continue;  // a free slot, or one that points outside the file
            const uint8_t* p = sector(s);
            for (size_t i = 0; i < sectorSize / 4 && fat.size() < sectorCount; ++i)
                fat.push_back(le32(p + 4 * i));
        }
        // fat ends up exactly sectorCount long, with missing links as end-of-chain, so fat[s] is
        // valid for every s that chain visits.
        fat.resize(sectorCount, kEndOfChain);
    }

    // Bytes of the chain from `start`, at most `size` (SIZE_MAX: to its end).
    // When `exact`, running out before `size` is damage.
    std::vector<uint8_t> chain(uint32_t start, uint64_t size, bool exact) const {
        std::vector<uint8_t> out;
        std::vector<bool> seen(sectorCount);
        const bool sized = size != SIZE_MAX;
        uint32_t s = start;
        // The walk ends at an id outside the file (which covers end-of-chain and free markers), at
        // a sector seen before, or once size bytes are in.
        while (s < sectorCount && !seen[s] && (!sized || out.size() < size)) {
            seen[s] = true;
            const size_t take =
                sized ? std::min<uint64_t>(sectorSize, size - out.size()) : sectorSize;
            out.insert(out.end(), sector(s), sector(s) + take);
            uint32_t next = fat[s];
            // Only sized reads are redirected; the unsized directory and mini FAT reads simply end
            // at a broken link. E.g. a 1500-byte stream in 512-byte sectors starting at 3, with
            // fat[3] pointing past the file, goes on at sector 4.
            if (sized && out.size() < size && (next >= sectorCount || seen[next]))
                next = s + 1;  // a broken link: assume the stream goes on
            s = next;
        }
        // Without exact, a short chain returns what it got, so a root that lies about its size
        // only shrinks the mini stream.
        if (exact && out.size() < size)
            damaged("a stream runs past the end of the file");
        return out;
    }

    // Same rules over 64-byte mini sectors inside miniStream; a link beyond miniFat counts as
    // end-of-chain and is redirected to the next mini sector while bytes are missing. Always
    // exact.
    std::vector<uint8_t> miniChain(uint32_t start, uint64_t size) const {
        std::vector<uint8_t> out;
        const size_t count = miniStream.size() / miniSectorSize;
        std::vector<bool> seen(count);
        uint32_t s = start;
        while (s < count && !seen[s] && out.size() < size) {
            seen[s] = true;
            const size_t take = std::min<uint64_t>(miniSectorSize, size - out.size());
            const uint8_t* p = &miniStream[s * miniSectorSize];
            out.insert(out.end(), p, p + take);
            uint32_t next = s < miniFat.size() ? miniFat[s] : kEndOfChain;
            if (out.size() < size && (next >= count || seen[next]))
                next = s + 1;
            s = next;
        }
        if (out.size() < size)
            damaged("a stream runs past the end of the file");
        return out;
    }

    Entry entry(const uint8_t* p) const {
        Entry e;
        // The length at 0x40 is in bytes including the terminator; it is halved to UTF-16 units
        // and capped at 32. Units of 0x80 and above become '?', so only ASCII names compare
        // exactly.
        const size_t units = std::min<size_t>(le16(p + 0x40) / 2, 32);
        for (size_t i = 0; i < units; ++i) {
            const uint16_t c = le16(p + 2 * i);
            if (c == 0)
                break;
            e.name += c < 0x80 ? static_cast<char>(c) : '?';
        }
        e.type = p[0x42];
        e.left = le32(p + 0x44);
        e.right = le32(p + 0x48);
        e.child = le32(p + 0x4C);
        e.start = le32(p + 0x74);
        e.size = le32(p + 0x78);
        // Only files with 4096-byte sectors take the size's high 32 bits; with 512-byte sectors
        // that field is ignored.
        if (sectorSize == 4096)
            e.size |= static_cast<uint64_t>(le32(p + 0x7C)) << 32;
        return e;
    }

    // The root's children: its child and everything reached from it through
    // left and right links, each entry visited once.
    void collectTopLevel() {
        // Index 0 (the root) and ids out of range, which include the no-sibling marker, are
        // skipped, and seen stops cycles. Right is pushed before left, so each left subtree is
        // listed before its right one.
        std::vector<bool> seen(entries.size());
        std::vector<uint32_t> todo{entries[0].child};
        while (!todo.empty()) {
            const uint32_t i = todo.back();
            todo.pop_back();
            if (i >= entries.size() || seen[i] || i == 0)
                continue;
            seen[i] = true;
            topLevel.push_back(i);
            todo.push_back(entries[i].right);
            todo.push_back(entries[i].left);
        }
    }

    std::vector<uint8_t> read(uint32_t index) const {
        const Entry& e = entries[index];
        if (e.type != 2)
            damaged("the entry " + inQuotes(e.name) + " is not a stream");
        // The size is checked against the file before anything is allocated for it.
        if (e.size > bytes.size())
            damaged("the stream " + inQuotes(e.name) + " claims " +
                    withThousands(static_cast<long long>(e.size)) + " bytes, more than the file");
        // With the usual cutoff of 4096, a 4000-byte stream comes from mini sectors and a
        // 5000-byte one from regular sectors.
        if (e.size < miniCutoff)
            return miniChain(e.start, e.size);
        return chain(e.start, e.size, true);
    }
};

CompoundFile::CompoundFile(const fs::path& file) : file_(file) {
    initGsf();
    GError* err = nullptr;
    // libgsf reads the file itself here; bytes_ stays empty, so any Fallback later reads the whole
    // file from disk again.
    GsfInput* input = gsf_input_stdio_new(file.c_str(), &err);
    if (!input) {
        const int code = err ? err->code : 0;
        std::string why = takeMessage(err, "unknown error");
        // GIO reports the errno of open() in its own codes; ask the system.
        std::error_code ec;
        // GIO's codes don't carry the errno, so a path that doesn't exist gives FileMissing,
        // G_FILE_ERROR_ACCES gives NoPermission, and anything else gives Damaged.
        if (!fs::exists(file, ec))
            throw FileError(file, ErrorKind::FileMissing, "it can't be opened: " + why);
        throw FileError(file,
                        code == G_FILE_ERROR_ACCES ? ErrorKind::NoPermission : ErrorKind::Damaged,
                        "it can't be opened: " + why);
    }
    openWithGsf(input);
    g_object_unref(input);
}

CompoundFile::CompoundFile(const fs::path& file, std::vector<uint8_t> bytes)
    : file_(file), bytes_(std::move(bytes)) {
    initGsf();
    GsfInput* input =
        gsf_input_memory_new(bytes_.data(), static_cast<gsf_off_t>(bytes_.size()), FALSE);
    openWithGsf(input);
    g_object_unref(input);
}

void CompoundFile::openWithGsf(const void* in) {
    auto* input = static_cast<GsfInput*>(const_cast<void*>(in));
    GError* err = nullptr;
    // On success the names come from libgsf's children in its index order. On failure Fallback
    // parses the bytes, and a FileError from it is replaced by one naming libgsf's reason; other
    // exceptions pass through.
    GsfInfile* ole = gsf_infile_msole_new(input, &err);
    if (ole) {
        infile_ = ole;
        const int n = gsf_infile_num_children(ole);
        for (int i = 0; i < n; ++i) {
            const char* name = gsf_infile_name_by_index(ole, i);
            // A null name is stored as empty so positions in names_ stay equal to child indexes.
            names_.push_back(name ? name : "");
        }
        return;
    }
    const std::string why = takeMessage(err, "unreadable");
    try {
        fallback_ =
            std::make_unique<Fallback>(file_, bytes_.empty() ? readWholeFile(file_) : bytes_);
    } catch (const FileError&) {
        throw FileError(file_, ErrorKind::Damaged,
                        "its compound-file structure is damaged (" + why + ")");
    }
    for (uint32_t i : fallback_->topLevel)
        names_.push_back(fallback_->entries[i].name);
}

// Returns false when Fallback is already in use or can't parse the file. Otherwise names_ is
// replaced by Fallback's listing and read goes through Fallback from then on.
bool CompoundFile::useOwnDirectory() {
    if (fallback_)
        return false;
    try {
        fallback_ =
            std::make_unique<Fallback>(file_, bytes_.empty() ? readWholeFile(file_) : bytes_);
    } catch (const FileError&) {
        return false;
    }
    names_.clear();
    for (uint32_t i : fallback_->topLevel)
        names_.push_back(fallback_->entries[i].name);
    return true;
}

CompoundFile::~CompoundFile() {
    if (infile_)
        g_object_unref(static_cast<GsfInfile*>(infile_));
}

int CompoundFile::indexOf(std::string_view name) const {
    // Linear search; with two names differing only in case, the earlier wins.
    for (size_t i = 0; i < names_.size(); ++i)
        if (sameName(names_[i], name))
            return static_cast<int>(i);
    return -1;
}

bool CompoundFile::has(std::string_view name) const {
    return indexOf(name) >= 0;
}

std::vector<uint8_t> CompoundFile::read(std::string_view name) const {
    const int index = indexOf(name);
    if (index < 0)
        throw FileError(file_, ErrorKind::Damaged,
                        "it has no " + inQuotes(std::string(name)) + " stream");
    if (fallback_)
        return fallback_->read(fallback_->topLevel[static_cast<size_t>(index)]);
    auto* ole = static_cast<GsfInfile*>(infile_);
    // The class's own call: gsf_infile_child_by_index would print a warning
    // of no log domain for a broken entry, which our handler can't single out.
    GError* err = nullptr;
    GsfInput* stream = GSF_INFILE_CLASS(G_OBJECT_GET_CLASS(ole))->child_by_index(ole, index, &err);
    // The error is only freed; a null stream is then handled as a failed read.
    if (err)
        g_error_free(err);
    const gsf_off_t size = stream ? gsf_input_size(stream) : 0;
    std::vector<uint8_t> data;
    // Grown as read, so a size field that lies costs nothing up front.
    constexpr size_t kChunk = 1 << 20;
    gsf_off_t done = 0;
    bool ok = stream != nullptr;
    // E.g. a 2.5 MiB stream is read as 1, 1 and 0.5 MiB; after a failed chunk, done counts only
    // the complete chunks, which the final message reports.
    while (done < size && ok) {
        const size_t n = static_cast<size_t>(std::min<gsf_off_t>(size - done, kChunk));
        const size_t at = data.size();
        data.resize(at + n);
        ok = gsf_input_read(stream, n, data.data() + at) != nullptr;
        if (ok)
            done += static_cast<gsf_off_t>(n);
    }
    if (stream)
        g_object_unref(stream);
    if (ok)
        return data;
    // libgsf stops at a broken chain; our own walk may still get the stream.
    try {
        // A fresh parse just for this read, matched by name, since libgsf's indexes need not match
        // topLevel; its FileError is swallowed so the error below names the byte reached.
        Fallback own(file_, bytes_.empty() ? readWholeFile(file_) : bytes_);
        for (uint32_t i : own.topLevel)
            if (sameName(own.entries[i].name, name))
                return own.read(i);
    } catch (const FileError&) {
    }
    throw FileError(file_, ErrorKind::Damaged,
                    "it is truncated or damaged: the " + inQuotes(std::string(name)) +
                        " stream can't be read past byte " +
                        withThousands(static_cast<long long>(done)));
}

// path is where the bytes go; file is the name shown in errors.
void writeCompoundFile(const fs::path& path, const fs::path& file,
                       const std::vector<StreamContent>& streams) {
    initGsf();
    // Straight into the file given: libgsf's named output would write a
    // temporary file of its own beside it, which a signal could leave behind.
    std::FILE* out = std::fopen(path.c_str(), "wbe");
    if (!out) {
        const int err = errno;
        throw FileError(file, kindFromErrno(err, true),
                        std::string("it can't be written: ") + std::strerror(err));
    }
    // FALSE lets the sink close out when it is closed, which is why out is closed by hand only
    // when no sink was made.
    GsfOutput* sink = gsf_output_stdio_new_FILE(path.c_str(), out, FALSE);
    if (!sink) {
        std::fclose(out);
        throw FileError(file, ErrorKind::Internal, "it can't be written: no output stream");
    }
    GsfOutfile* ole = gsf_outfile_msole_new(sink);
    bool ok = ole != nullptr;
    // Once ok is false, the remaining streams are skipped, but the outfile and sink are still
    // closed and released.
    for (const StreamContent& s : streams) {
        if (!ok)
            break;
        GsfOutput* child = gsf_outfile_new_child(ole, s.name.c_str(), FALSE);
        ok = child && gsf_output_write(child, s.data->size(), s.data->data());
        if (child) {
            // Each child is closed even after a failed write, and a failed close counts as
            // failure.
            ok = gsf_output_close(child) && ok;
            g_object_unref(child);
        }
    }
    if (ole) {
        ok = gsf_output_close(GSF_OUTPUT(ole)) && ok;
        g_object_unref(ole);
    }
    // libgsf's stdio output keeps the errno of a failed write as its code.
    const GError* sinkErr = gsf_output_error(sink);
    const int code = sinkErr ? sinkErr->code : 0;
    if (!gsf_output_is_closed(sink))
        ok = gsf_output_close(sink) && ok;
    g_object_unref(sink);
    if (!ok) {
        // A failure without an errno code is reported as a full disk.
        const ErrorKind kind = code > 0 ? kindFromErrno(code, true) : ErrorKind::DiskFull;
        throw FileError(file, kind,
                        code > 0 ? std::string("it can't be written: ") + std::strerror(code)
                                 : "it can't be written: the disk may be full");
    }
}

}  // namespace tessaro::sheet::formats::ole2
