// Giving memory back: the program's own free heap, and another process's
// pages. Every failure is ignored; nothing here is needed for correctness.
#pragma once

#include <cstdint>

namespace tessaro::platform {

class MemoryTrim {
  public:
    virtual ~MemoryTrim() = default;
    virtual void trimSelf() = 0;
    virtual void trimProcess(int64_t pid) = 0;
};

// malloc_trim for the program; process_madvise(MADV_PAGEOUT) through a pidfd
// opened with the least rights for another process.
class LinuxMemoryTrim : public MemoryTrim {
  public:
    void trimSelf() override;
    void trimProcess(int64_t pid) override;
};

// For a run with no other program to wait for: nothing to trim.
class NoMemoryTrim : public MemoryTrim {
  public:
    void trimSelf() override {}
    void trimProcess(int64_t) override {}
};

}  // namespace tessaro::platform
