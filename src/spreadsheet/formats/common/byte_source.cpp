/*
 * Gives the format readers one way to fetch bytes, either through a read-only descriptor opened
 * from a path or from a caller-owned string_view under a name. The path constructor stats the path
 * and refuses anything but a regular file before opening it. It then checks the open descriptor
 * again with fstat, so a path swapped between the two checks is still refused. readAt copies from
 * memory or loops over pread, and readAll is built on readAt, growing its buffer until a short
 * read. The destructor closes the descriptor.
 */
#include "spreadsheet/formats/common/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "spreadsheet/errors.h"

namespace tessaro::sheet::formats {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void cantOpen(const fs::path& file) {
    // errno is taken before the message is built, since building strings may change it.
    const int err = errno;
    throw FileError(file, kindFromErrno(err, false),
                    std::string("can't be opened: ") + std::strerror(err));
}

void refuseNonRegular(const fs::path& file, const struct stat& st) {
    if (S_ISREG(st.st_mode))
        return;
    // stat follows links, so anything past folder, pipe and socket here is a character or block
    // device.
    const char* what = S_ISDIR(st.st_mode)    ? "is a folder, not a spreadsheet file"
                       : S_ISFIFO(st.st_mode) ? "is a named pipe, not a spreadsheet file"
                       : S_ISSOCK(st.st_mode) ? "is a socket, not a spreadsheet file"
                                              : "is a device, not a spreadsheet file";
    throw FileError(file, ErrorKind::NotSpreadsheet, what);
}

}  // namespace

ByteSource::ByteSource(const fs::path& file) : name_(file) {
    // A path listed as a file may have become a folder, a named pipe or a
    // device since: a pipe would block the open, a device might never end.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        cantOpen(file);
    refuseNonRegular(file, st);
    // O_NONBLOCK keeps the open from waiting on a pipe that appeared after the stat; O_CLOEXEC
    // keeps the descriptor out of child processes.
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0)
        cantOpen(file);
    if (::fstat(fd_, &st) != 0) {
        // errno is saved across close so cantOpen reports the fstat failure, not the close.
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        errno = err;
        cantOpen(file);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        refuseNonRegular(file, st);
    }
    // A zero or negative size leaves size_ at 0; readAll then starts from 64 KiB.
    if (st.st_size > 0)
        size_ = static_cast<uint64_t>(st.st_size);
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

ByteSource::ByteSource(std::string_view bytes, const fs::path& name)
    : name_(name), bytes_(bytes), size_(bytes.size()) {}

ByteSource::~ByteSource() {
    if (fd_ >= 0)
        ::close(fd_);
}

size_t ByteSource::readAt(char* dst, size_t n, uint64_t offset) const {
    if (fd_ < 0) {
        if (offset >= bytes_.size())
            return 0;
        // E.g. 10 bytes in memory, offset 8, n 5: take is 2.
        const size_t take = std::min<uint64_t>(n, bytes_.size() - offset);
        std::memcpy(dst, bytes_.data() + offset, take);
        return take;
    }
    size_t got = 0;
    // pread may return fewer bytes than asked, so it loops until n bytes arrive or a read returns
    // 0 at end of file; EINTR is retried.
    while (got < n) {
        const ssize_t r = ::pread(fd_, dst + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            throw FileError(name_, kindFromErrno(err, false),
                            std::string("can't be read: ") + std::strerror(err));
        }
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return got;
}

std::string ByteSource::readAll() const {
    if (fd_ < 0)
        return std::string(bytes_);
    std::string out;
    // Grown as read: the size from fstat is only a hint.
    out.resize(std::max<uint64_t>(size_, 1 << 16));
    size_t got = 0;
    for (;;) {
        // E.g. a file stated as 100000 bytes: the first read fills all 100000, so the buffer
        // doubles to 200000, the next read returns 0, and the result is trimmed back to 100000.
        if (got == out.size())
            out.resize(out.size() * 2);
        const size_t n = readAt(out.data() + got, out.size() - got, got);
        got += n;
        // A short read means the end was reached, so no further pass is needed.
        if (n == 0 || got < out.size())
            break;
    }
    out.resize(got);
    return out;
}

}  // namespace tessaro::sheet::formats
