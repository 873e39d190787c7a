#include "spreadsheet/formats/common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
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

constexpr size_t kNameMax = 255;  // bytes in one name on every Linux file system

std::string numberSuffix(unsigned number) {
    return ".tmp" + std::to_string(number % 1000000);
}

// The mode bits the process's umask leaves of 0666, as a new file gets them.
// Read from /proc: umask() itself can only be read by changing it, which
// another thread could see.
mode_t newFileMode() {
    mode_t mask = 022;
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "Umask:", 6) == 0) {
                mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8)) & 0777;
                break;
            }
        std::fclose(f);
    }
    return 0666 & ~mask;
}

// Gives the temporary file (open as `fd`) the mode it ends with: that of the
// regular file it replaces, whose group it takes where allowed (and whose
// group rights it drops where not, so that no other group gains them); for a
// new file the umask's. Left 0600 where even that fails, or when `ownerOnly`
// says the content is for its owner alone.
void giveFinalMode(int fd, const fs::path& target, const bool* ownerOnly) {
    if (ownerOnly && *ownerOnly) {
        (void)::fchmod(fd, 0600);
        return;
    }
    struct stat old {};
    mode_t mode;
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 0777;
        struct stat mine {};
        if (::fstat(fd, &mine) == 0 && mine.st_gid != old.st_gid &&
            ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
            mode &= ~static_cast<mode_t>(S_IRWXG);
    } else {
        mode = newFileMode();
    }
    (void)::fchmod(fd, mode);
}

[[noreturn]] void throwExists(const fs::path& target) {
    std::error_code ec;
    if (fs::is_directory(target, ec))
        throw FileError(target, ErrorKind::IsFolder, "a folder of that name exists");
    throw FileError(target, ErrorKind::FileExists,
                    "a file of that name already exists and was not replaced");
}

// Renames `temp` to `target` unless something is there, in one step:
// renameat2's RENAME_NOREPLACE, else a hard link (both refuse an existing
// name). A file system with neither (vfat, exFAT) gets a look and a rename.
// Returns 0 or the errno.
int renameNoReplace(const fs::path& temp, const fs::path& target) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
        return err;
    if (::link(temp.c_str(), target.c_str()) == 0) {
        ::unlink(temp.c_str());
        return 0;
    }
    err = errno;
    if (err != EPERM && err != ENOTSUP && err != ENOSYS)
        return err;
    struct stat there {};
    if (::lstat(target.c_str(), &there) == 0)
        return EEXIST;
    return ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// Reserves a fresh temporary name beside `target` with O_EXCL, so two writers
// never share it, and returns the file's descriptor, open for writing. The
// name is registered before the file exists, so that a signal in between
// can't leave it behind.
int createTemporary(const fs::path& target, IfExists ifExists, PendingTemp& pending,
                    fs::path& temp) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw FileError(target, ErrorKind::FolderMissing,
                        "the folder " + folder.string() + " does not exist");
    if (fs::is_directory(target, ec))
        throw FileError(target, ErrorKind::IsFolder, "a folder of that name exists");
    if (ifExists == IfExists::Refuse && fs::exists(fs::symlink_status(target, ec)))
        throwExists(target);

    std::random_device rd;
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        temp = folder / temporaryName(target.filename().string(), rd());
        pending.claim(temp);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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

// Runs `finish` (which writes, syncs and gives `temp` its mode), then renames
// `temp` to `target`; removes `temp` when anything fails.
template <class Finish>
void replaceTarget(const fs::path& target, const fs::path& temp, IfExists ifExists,
                   Finish&& finish) {
    std::error_code ec;
    try {
        finish();
        const int err = ifExists == IfExists::Refuse
                            ? renameNoReplace(temp, target)
                            : (::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno);
        if (err == EEXIST || err == ENOTEMPTY || err == EISDIR)
            throwExists(target);
        if (err != 0)
            throw FileError(target, kindFromErrno(err, true),
                            std::string("could not be saved: ") + std::strerror(err));
    } catch (...) {
        fs::remove(temp, ec);
        throw;
    }
}

}  // namespace

void refuseProtection(const SaveProtection& protection, const fs::path& file) {
    if (protection.password)
        throw FileError(file, ErrorKind::Unsupported,
                        "only an xlsx file can be protected with a password");
}

std::string temporaryName(const std::string& filename, unsigned number) {
    const std::string tail = numberSuffix(number);
    size_t keep = filename.size();
    if (2 + keep + tail.size() > kNameMax) {
        keep = kNameMax - 2 - tail.size();
        while (keep > 0 && (static_cast<unsigned char>(filename[keep]) & 0xC0) == 0x80)
            --keep;
    }
    // Appended piece by piece: GCC 12 warns falsely on "." + std::string at -O3.
    std::string name = ".~";
    name.append(filename, 0, keep);
    name += tail;
    return name;
}

void writeAtomically(const fs::path& target,
                     const std::function<void(const fs::path& temp)>& writeTo, IfExists ifExists,
                     const bool* ownerOnly) {
    PendingTemp pending;
    fs::path temp;
    ::close(createTemporary(target, ifExists, pending, temp));
    replaceTarget(target, temp, ifExists, [&] {
        writeTo(temp);
        const int sync = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        if (sync >= 0) {
            try {
                syncOrThrow(sync, target);
            } catch (...) {
                ::close(sync);
                throw;
            }
            giveFinalMode(sync, target, ownerOnly);
            ::close(sync);
        }
    });
}

void writeAtomicallyThrough(const fs::path& target, const std::function<void(int fd)>& writeTo,
                            IfExists ifExists, const bool* ownerOnly) {
    PendingTemp pending;
    fs::path temp;
    const int fd = createTemporary(target, ifExists, pending, temp);
    replaceTarget(target, temp, ifExists, [&] {
        try {
            writeTo(fd);
            syncOrThrow(fd, target);
        } catch (...) {
            ::close(fd);
            throw;
        }
        giveFinalMode(fd, target, ownerOnly);
        const int err = ::close(fd) == 0 ? 0 : errno;
        if (err != 0 && err != EINTR)  // after EINTR the descriptor is closed all the same
            throw FileError(target, kindFromErrno(err, true),
                            std::string("could not be written: ") + std::strerror(err));
    });
}

}  // namespace tessaro::sheet::formats
