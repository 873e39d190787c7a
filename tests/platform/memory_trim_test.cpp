/*
 * Runs LinuxMemoryTrim against real processes. The first test trims itself and a range of pids
 * that are zero, negative, out of range, already reaped or its own, then checks its data is
 * unchanged. The second forks a child that fills a heap buffer and reads every page of a private
 * file mapping. The two sides take turns over two pipes: the child reports its pages resident, and
 * the parent reads RssFile from /proc around trimProcess. The parent then releases the child,
 * which rechecks both buffers and reports any loss through its exit code.
 */
#include "platform/memory_trim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace tessaro::platform {
namespace {

// 1 << 20 = 1,048,576 bytes, which fits in int before widening to size_t.
constexpr std::size_t kMiB = 1 << 20;

// RssFile of a process in KiB, or -1.
long FileResidentKiB(pid_t pid) {
    // /proc/<pid>/status holds one "Key: value" pair per line. A missing file leaves the stream
    // failed, so the loop never runs and -1 comes back.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "RssFile:") {
            long kib = -1;
            status >> kib;
            return kib;
        }
        // Skips the rest of a line whose key did not match, so the next >> reads the next line's
        // key.
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return -1;
}

TEST(MemoryTrim, IgnoresTargetsItCannotOrMustNotTrim) {
    // The child exits at once. After waitpid below its pid names no process, giving trimProcess a
    // pid that existed and is gone.
    const pid_t reaped = ::fork();
    if (reaped == 0) {
        ::_exit(0);
    }
    ASSERT_GT(reaped, 0);
    ::waitpid(reaped, nullptr, 0);

    // 4 MiB / 8 = 524,288 uint64 values, each set from its index so any lost or zeroed page shows
    // up in the check after the trims.
    std::vector<uint64_t> mine(4 * kMiB / 8);
    for (std::size_t i = 0; i < mine.size(); ++i) {
        mine[i] = i * 2654435761u;
    }
    LinuxMemoryTrim trim;
    trim.trimSelf();
    // The test needs no call to fail or crash and the caller's data to survive. 1 << 40 lies
    // beyond any pid a 32-bit pid_t can hold.
    for (int64_t pid : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<int64_t>::max(), int64_t{1} << 40, int64_t{reaped},
                        int64_t{::getpid()}}) {
        trim.trimProcess(pid);
    }
    for (std::size_t i = 0; i < mine.size(); ++i) {
        ASSERT_EQ(mine[i], i * 2654435761u);
    }
}

// A child with data of its own and a private file mapping: the trim drops
// the file's pages where the kernel lets us, and never the child's data.
TEST(MemoryTrim, PagesOutAnotherProcessWithoutLosingItsData) {
    // mkstemp fills in the XXXXXX. Unlinking right away leaves the file reachable only through fd,
    // and it vanishes once fd closes.
    char path[] = TESSARO_BIN_DIR "/memory-trim-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    const std::vector<char> page(4096, 'm');
    // 8 MiB written as 2048 pages of 4096 'm' bytes.
    constexpr std::size_t kFileBytes = 8 * kMiB;
    for (std::size_t at = 0; at < kFileBytes; at += page.size()) {
        ASSERT_EQ(::write(fd, page.data(), page.size()), static_cast<ssize_t>(page.size()));
    }
    ::fsync(fd);  // clean pages can go without writeback
    // The file system type is kept for the check after the trim, which is skipped on tmpfs.
    struct statfs fs {};
    ::fstatfs(fd, &fs);

    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child's own data: 16 MiB / 4 = 4,194,304 values, each checked again after the
        // parent's trim.
        std::vector<uint32_t> data(16 * kMiB / 4);
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint32_t>(i ^ 0x5A5A5A5A);
        }
        // Mapped private but only read, so its pages stay shared file pages counted in RssFile.
        // volatile keeps each read from being optimised away.
        auto* file = static_cast<volatile char*>(
            ::mmap(nullptr, kFileBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
        if (file == MAP_FAILED) {
            ::_exit(3);
        }
        // Reading one byte of each page makes all 2048 pages resident. The sum is checked at exit
        // against 'm' × 2048.
        long sum = 0;
        for (std::size_t at = 0; at < kFileBytes; at += 4096) {
            sum += file[at];
        }
        // One byte to the parent says the pages are resident, then the read blocks until the
        // parent has trimmed and measured.
        char c = 'r';
        (void)!::write(toParent[1], &c, 1);
        (void)!::read(toChild[0], &c, 1);
        // Exit codes tell the parent what went wrong: 1 means heap data changed, 2 means file
        // contents changed, 3 means mmap failed and 4 means the sum was wrong.
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (data[i] != static_cast<uint32_t>(i ^ 0x5A5A5A5A)) {
                ::_exit(1);
            }
        }
        for (std::size_t at = 0; at < kFileBytes; at += 4096) {
            if (file[at] != 'm') {
                ::_exit(2);
            }
        }
        ::_exit(sum == 'm' * static_cast<long>(kFileBytes / 4096) ? 0 : 4);
    }
    ASSERT_GT(child, 0);
    char c = 0;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);

    const long before = FileResidentKiB(child);
    LinuxMemoryTrim().trimProcess(child);
    const long after = FileResidentKiB(child);
    // Only root may page out another process here (and tmpfs pages stay).
    if (::geteuid() == 0 && fs.f_type != TMPFS_MAGIC) {
        // A drop of more than 4096 KiB means over half of the 8 MiB mapping left memory.
        EXPECT_LT(after, before - 4 * 1024) << "before " << before << " KiB";
    }

    // Releases the child. `c` still holds the 'r' it sent.
    ASSERT_EQ(::write(toChild[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int p : {toParent[0], toParent[1], toChild[0], toChild[1], fd}) {
        ::close(p);
    }
}

}  // namespace
}  // namespace tessaro::platform
