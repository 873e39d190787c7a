// Advice to the allocator and the kernel while a few hundred MB of cells
// are being allocated (a large file read, a large block pasted): the heap
// grows by large steps and is backed by transparent huge pages. On a machine
// where first touches of fresh 4 KiB pages are expensive (virtual machines
// above all), that costs more than the work itself. Advice only: any part
// that fails changes nothing but speed. Only the main heap is advised.
#pragma once

#include <cstddef>

namespace tessaro::sheet {

class HugeHeap {
  public:
    static constexpr size_t kWorthIt = size_t{64} << 20;

    // Active when `expectedBytes` reaches `worthIt`.
    explicit HugeHeap(size_t expectedBytes, size_t worthIt = kWorthIt);
    ~HugeHeap();
    HugeHeap(const HugeHeap&) = delete;
    HugeHeap& operator=(const HugeHeap&) = delete;

    // Advises the heap grown since the last call; cheap, call it often.
    void poll();

  private:
    bool on_ = false;
    char* end_ = nullptr;
};

}  // namespace tessaro::sheet
