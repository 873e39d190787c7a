// The bytes a reader reads: a file opened by path, or bytes already in
// memory under a name. Every reader takes one, so a file on disk and the
// same bytes in memory go through the same code. Internal to the formats
// folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaro::sheet::formats {

class ByteSource {
  public:
    // Opens `file` for reading. Throws FileError: NotSpreadsheet for a
    // folder, else the errno's kind.
    explicit ByteSource(const std::filesystem::path& file);
    // `bytes` must outlive the source; `name` is what errors show.
    ByteSource(std::string_view bytes, const std::filesystem::path& name);
    ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    const std::filesystem::path& name() const { return name_; }
    // True when the bytes are in memory (then `memory()` holds them all).
    bool inMemory() const { return fd_ < 0; }
    std::string_view memory() const { return bytes_; }
    // The size when opened; a file that grows meanwhile is read to its end.
    uint64_t size() const { return size_; }

    // Up to `n` bytes from `offset`; fewer only at the end. Throws
    // FileError (the errno's kind) when the file can't be read.
    size_t readAt(char* dst, size_t n, uint64_t offset) const;
    // The whole content; throws FileError (the errno's kind) when the file
    // can't be read.
    std::string readAll() const;

  private:
    std::filesystem::path name_;
    int fd_ = -1;
    std::string_view bytes_;
    uint64_t size_ = 0;
};

}  // namespace tessaro::sheet::formats
