#include "spreadsheet/huge_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tessaro::sheet {
namespace {

constexpr int kStep = 64 << 20;
constexpr int kDefaultTopPad = 128 * 1024;  // glibc's default M_TOP_PAD
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

}  // namespace

HugeHeap::HugeHeap(size_t expectedBytes, size_t worthIt) : on_(expectedBytes >= worthIt) {
    if (!on_)
        return;
    // The heap must grow ahead of the allocations, so that the advice comes
    // before the pages are first touched.
    ::mallopt(M_TOP_PAD, kStep);
    end_ = static_cast<char*>(::sbrk(0));
}

HugeHeap::~HugeHeap() {
    if (on_)
        ::mallopt(M_TOP_PAD, kDefaultTopPad);
}

void HugeHeap::poll() {
    if (!on_)
        return;
    auto* brk = static_cast<char*>(::sbrk(0));
    if (brk <= end_)
        return;
    const uintptr_t lo = (reinterpret_cast<uintptr_t>(end_) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t hi = reinterpret_cast<uintptr_t>(brk) & ~(kHugePage - 1);
    if (hi > lo)
        ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
    end_ = brk;
}

}  // namespace tessaro::sheet
