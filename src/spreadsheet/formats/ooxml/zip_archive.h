// Read access to the entries of a zip archive (libzip underneath), guarded
// against hostile archives: entries are only ever streamed, and the bytes an
// entry inflates to are counted against its header and its compressed size.
// Where built with ISA-L, deflated entries are read raw through libzip and
// inflated by ISA-L (several times zlib's speed), their CRC-32 checked
// against the central directory; every other entry is libzip's to decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

struct zip;
struct zip_file;

namespace tessaro::sheet::formats {

class ByteSource;

class ZipArchive {
  public:
    // Throws FileError when the bytes are not a readable zip archive. A file
    // is opened by its path; bytes in memory are read in place. `format`
    // ("xlsx", "xlsb") names the kind of file in errors.
    ZipArchive(const ByteSource& src, std::string format);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    const std::filesystem::path& file() const { return file_; }
    // "not a valid xlsx file: ", the start of every error about the archive.
    std::string notValid() const { return "not a valid " + format_ + " file: "; }
    // Index of the entry `name` (exact match first, then ignoring case and
    // treating '\' as '/'); -1 when absent.
    int64_t find(std::string_view name) const;
    bool has(std::string_view name) const { return find(name) >= 0; }
    // The name entry `index` has in the zip.
    std::string name(int64_t index) const;

  private:
    friend class ZipEntryReader;
    void indexEntries();
    std::filesystem::path file_;
    std::string format_;
    zip* zip_ = nullptr;
    std::unordered_map<std::string, int64_t> exact_;
    std::unordered_map<std::string, int64_t> folded_;
};

// Streams one entry. read() throws FileError when the data is damaged, is
// larger than the entry's header says, or inflates like a zip bomb.
class ZipEntryReader {
  public:
    // Past this much output, an entry may inflate to at most kMaxRatio times
    // its compressed size.
    static constexpr uint64_t kRatioFloor = 100ull << 20;
    static constexpr uint64_t kMaxRatio = 100;

    ZipEntryReader(ZipArchive& archive, int64_t index);
    ~ZipEntryReader();
    ZipEntryReader(const ZipEntryReader&) = delete;
    ZipEntryReader& operator=(const ZipEntryReader&) = delete;

    const std::string& name() const { return name_; }
    const ZipArchive& archive() const { return archive_; }
    // Up to `cap` bytes into `buf`; 0 at the end of the entry.
    size_t read(char* buf, size_t cap);

  private:
    struct Inflate;
    size_t inflateRaw(char* buf, size_t cap);
    [[noreturn]] void failRead(int code, const std::string& detail);

    ZipArchive& archive_;
    zip_file* file_ = nullptr;
    std::unique_ptr<Inflate> inflate_;  // set when ISA-L inflates the raw bytes
    std::string name_;
    uint64_t claimed_ = 0;
    uint64_t compressed_ = 0;
    uint64_t produced_ = 0;
};

// The whole entry as a string; for small parts only. Throws FileError past
// `limit` bytes.
std::string readSmallEntry(ZipArchive& archive, int64_t index, size_t limit);

}  // namespace tessaro::sheet::formats
