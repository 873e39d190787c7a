// OLE2 compound files (the container of xls workbooks and of encrypted
// OOXML packages), over libgsf. The only place that talks to libgsf: its
// init, and a log handler that keeps its warnings off stderr. When libgsf
// refuses a damaged file, the top-level streams are read by our own bounded
// walk of the directory and the allocation table, as tolerant readers do.
// Internal to the formats folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::sheet::formats::ole2 {

// True when `head` starts with the compound-file signature.
bool hasSignature(const uint8_t* head, size_t size);

// A compound file opened for reading. Every failure is a FileError naming
// the file (Damaged, or the kind of the system error).
class CompoundFile {
  public:
    explicit CompoundFile(const std::filesystem::path& file);
    // The file's bytes already in memory; `file` names it in errors.
    CompoundFile(const std::filesystem::path& file, std::vector<uint8_t> bytes);
    ~CompoundFile();
    CompoundFile(const CompoundFile&) = delete;
    CompoundFile& operator=(const CompoundFile&) = delete;

    // Names of the entries directly under the root, in directory order.
    const std::vector<std::string>& names() const { return names_; }
    // True when a top-level entry has `name`, ASCII case ignored.
    bool has(std::string_view name) const;
    // The whole content of the top-level stream `name` (case ignored).
    std::vector<uint8_t> read(std::string_view name) const;
    // Lists the entries as our own walk of the directory finds them, for a
    // file whose entries libgsf left out as broken; false when that fails.
    bool useOwnDirectory();
    // True when our own walk read the directory (libgsf refused the file).
    bool repaired() const { return fallback_ != nullptr; }

    struct Fallback;

  private:
    void openWithGsf(const void* input);
    int indexOf(std::string_view name) const;

    std::filesystem::path file_;
    std::vector<uint8_t> bytes_;  // only when opened from memory
    void* infile_ = nullptr;      // GsfInfile*
    std::unique_ptr<Fallback> fallback_;
    std::vector<std::string> names_;
};

// Writes a compound file holding the given top-level streams to `path`;
// `file` names the target in errors (DiskFull, FolderReadOnly, ...).
struct StreamContent {
    std::string name;
    const std::vector<uint8_t>* data;
};
void writeCompoundFile(const std::filesystem::path& path, const std::filesystem::path& file,
                       const std::vector<StreamContent>& streams);

}  // namespace tessaro::sheet::formats::ole2
