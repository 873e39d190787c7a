#include "spreadsheet/formats/common/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <system_error>

#include "spreadsheet/errors.h"

namespace tessaro::sheet::formats {
namespace fs = std::filesystem;

namespace {

// Temporary files of saves in progress, readable from a signal handler: a
// slot is claimed with `used`, its path written, then `ready` set.
struct PendingSlot {
    std::atomic<bool> used{false};
    std::atomic<bool> ready{false};
    char path[PATH_MAX] = {};
};
PendingSlot g_pending[8];

class PendingTemp {
  public:
    PendingTemp() = default;
    ~PendingTemp() { release(); }
    PendingTemp(const PendingTemp&) = delete;
    PendingTemp& operator=(const PendingTemp&) = delete;

    void claim(const fs::path& temp) {
        release();
        const std::string& text = temp.native();
        if (text.size() >= PATH_MAX)
            return;
        for (PendingSlot& slot : g_pending) {
            bool expected = false;
            if (slot.used.compare_exchange_strong(expected, true)) {
                std::memcpy(slot.path, text.c_str(), text.size() + 1);
                slot.ready.store(true);
                slot_ = &slot;
                return;
            }
        }
    }
    void release() {
        if (!slot_)
            return;
        slot_->ready.store(false);
        slot_->used.store(false);
        slot_ = nullptr;
    }

  private:
    PendingSlot* slot_ = nullptr;
};

}  // namespace

void removePendingTemporaryFiles() noexcept {
    for (PendingSlot& slot : g_pending)
        if (slot.ready.load())
            ::unlink(slot.path);
}

namespace {

// Reserves a fresh temporary name beside `target` with O_EXCL, so two writers
// never share it, and returns the file's descriptor, open for writing. The
// name is registered before the file exists, so that a signal in between
// can't leave it behind.
int createTemporary(const fs::path& target, PendingTemp& pending, fs::path& temp) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw FileError(target, ErrorKind::FolderMissing,
                        "the folder " + folder.string() + " does not exist");
    if (fs::is_directory(target, ec))
        throw FileError(target, ErrorKind::FolderReadOnly, "a folder of that name exists");

    std::random_device rd;
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        // Appended piece by piece: GCC 12 warns falsely on "." + std::string at -O3.
        std::string name = ".~";
        name += target.filename().string();
        name += ".tmp";
        name += std::to_string(rd() % 1000000);
        temp = folder / name;
        pending.claim(temp);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            const int err = errno;
            pending.release();
            if (err != EEXIST)
                throw FileError(target, kindFromErrno(err, true),
                                std::string("the folder can't be written: ") + std::strerror(err));
        }
    }
    if (fd < 0)
        throw FileError(target, ErrorKind::FolderReadOnly,
                        "no temporary file could be made beside it");
    return fd;
}

// A write the disk could not keep shows only here on some file systems; the
// old file must not be replaced by a short one then.
void syncOrThrow(int fd, const fs::path& target) {
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    if (err != 0 && err != EINVAL)  // EINVAL: a file system without sync
        throw FileError(target, kindFromErrno(err, true),
                        std::string("could not be saved: ") + std::strerror(err));
}

// Runs `finish` (which writes and syncs `temp`), then renames `temp` over
// `target`; removes `temp` when anything fails.
template <class Finish>
void replaceTarget(const fs::path& target, const fs::path& temp, Finish&& finish) {
    std::error_code ec;
    try {
        finish();
        fs::rename(temp, target);
    } catch (const fs::filesystem_error& e) {
        fs::remove(temp, ec);
        throw FileError(target, kindFromErrno(e.code().value(), true),
                        std::string("could not be saved: ") + e.code().message());
    } catch (...) {
        fs::remove(temp, ec);
        throw;
    }
}

}  // namespace

void writeAtomically(const fs::path& target,
                     const std::function<void(const fs::path& temp)>& writeTo) {
    PendingTemp pending;
    fs::path temp;
    ::close(createTemporary(target, pending, temp));
    replaceTarget(target, temp, [&] {
        writeTo(temp);
        const int sync = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        if (sync >= 0) {
            try {
                syncOrThrow(sync, target);
            } catch (...) {
                ::close(sync);
                throw;
            }
            ::close(sync);
        }
    });
}

void writeAtomicallyThrough(const fs::path& target, const std::function<void(int fd)>& writeTo) {
    PendingTemp pending;
    fs::path temp;
    const int fd = createTemporary(target, pending, temp);
    replaceTarget(target, temp, [&] {
        try {
            writeTo(fd);
            syncOrThrow(fd, target);
        } catch (...) {
            ::close(fd);
            throw;
        }
        const int err = ::close(fd) == 0 ? 0 : errno;
        if (err != 0 && err != EINTR)  // after EINTR the descriptor is closed all the same
            throw FileError(target, kindFromErrno(err, true),
                            std::string("could not be written: ") + std::strerror(err));
    });
}

}  // namespace tessaro::sheet::formats
