#include "platform/memory_trim.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21
#endif

namespace tessaro::platform {

namespace {

// Batches stay below the kernel's cap on one call's total length, so a short
// count always means a range that failed, never a silent cut.
constexpr std::size_t kBatchBytes = std::size_t{1} << 30;
// Ranges that may fail one by one (locked, unmapped since read) before the
// rest is given up.
constexpr int kMaxFailedRanges = 16;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The writable private mappings of a process, split to fit one batch each.
std::vector<iovec> WritablePrivateRanges(int64_t pid) {
    std::vector<iovec> out;
    const std::string path = "/proc/" + std::to_string(pid) + "/maps";
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) {
        return out;
    }
    char* line = nullptr;
    std::size_t cap = 0;
    while (::getline(&line, &cap, f) > 0) {
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        int nameAt = 0;
        if (std::sscanf(line, "%lx-%lx %4s %*s %*s %*s %n", &start, &end, perms, &nameAt) < 3 ||
            end <= start) {
            continue;
        }
        std::string_view name(line + nameAt);
        // Kernel-provided areas refuse advice and would end a whole batch.
        if (name.starts_with("[vvar") || name.starts_with("[vdso") ||
            name.starts_with("[vsyscall")) {
            continue;
        }
        if (perms[1] != 'w' || perms[3] != 'p') {
            continue;
        }
        for (unsigned long at = start; at < end;) {
            const unsigned long len = std::min<unsigned long>(end - at, kBatchBytes);
            out.push_back({reinterpret_cast<void*>(at), len});
            at += len;
        }
    }
    std::free(line);
    std::fclose(f);
    return out;
}

void PageOut(int pidfd, const std::vector<iovec>& ranges) {
    int failures = 0;
    std::size_t next = 0;
    while (next < ranges.size()) {
        std::size_t count = 0, bytes = 0;
        while (next + count < ranges.size() && count < IOV_MAX &&
               bytes + ranges[next + count].iov_len <= kBatchBytes) {
            bytes += ranges[next + count].iov_len;
            ++count;
        }
        const long done =
            ::syscall(SYS_process_madvise, pidfd, &ranges[next], count, MADV_PAGEOUT, 0u);
        if (done < 0) {
            // A range that cannot take the advice fails the call alone;
            // anything else (EPERM, ESRCH, ENOSYS) holds for every range.
            if ((errno != EINVAL && errno != ENOMEM) || ++failures > kMaxFailedRanges) {
                return;
            }
            ++next;
            continue;
        }
        // Advice stops at the first range that fails: skip past it.
        std::size_t left = static_cast<std::size_t>(done);
        std::size_t k = next;
        while (k < next + count && left >= ranges[k].iov_len) {
            left -= ranges[k].iov_len;
            ++k;
        }
        if (k < next + count) {
            if (++failures > kMaxFailedRanges) {
                return;
            }
            ++k;
        }
        next = k;
    }
}

}  // namespace

void LinuxMemoryTrim::trimSelf() {
    ::malloc_trim(0);
}

void LinuxMemoryTrim::trimProcess(int64_t pid) {
    // Our own pages go through malloc_trim; a pidfd on ourselves would only
    // push out pages we are about to touch again.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == ::getpid()) {
        return;
    }
    // A pidfd asks for no rights of its own; process_madvise then checks the
    // caller may read the target, as ptrace would.
    const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u)));
    if (pidfd.get() < 0) {
        return;
    }
    const auto ranges = WritablePrivateRanges(pid);
    PageOut(pidfd.get(), ranges);
}

}  // namespace tessaro::platform
