// Deflate of a stream made in pieces, on a few worker threads (as parallel
// gzip tools do it): each worker makes a piece, then deflates it into blocks
// that end on a byte boundary (a sync flush), primed with the last 32 KiB of
// the piece before it, so the joined output is one raw deflate stream about
// as small as one deflater makes, and its CRC-32 is joined from the pieces'
// own. The bytes depend on the pieces alone, never on the threads' timing
// or number. It deflates with ISA-L at its level 2 where built with it, else
// with zlib at its level 1. Internal to the formats folder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaro::sheet::formats {

class ParallelDeflate {
  public:
    // Appends piece `index` (0 <= index < count) of the stream to `out`;
    // called on the worker threads, for several pieces at once.
    using Make = std::function<void(size_t index, std::string& out)>;

    // Starts the workers: one for each core this process may run on (at
    // most 8). A few pieces at most are in memory.
    ParallelDeflate(size_t count, Make make);
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    // Puts the compressed bytes of the next piece in `out`, waiting for
    // them; after the last piece, the stream's closing block. False when
    // nothing is left. Throws what making a piece threw.
    bool next(std::string& out);

    // CRC-32 and length of the uncompressed bytes handed out so far.
    uint32_t crc() const { return crc_; }
    uint64_t size() const { return size_; }
    bool closed() const { return closed_; }

  private:
    struct Block {
        std::string data;
        uint32_t crc = 0;
        size_t size = 0;
        size_t piece = SIZE_MAX;  // which piece it holds, if any
    };
    struct Tail {
        std::string bytes;
        size_t piece = SIZE_MAX;
    };
    void work();
    void stopWorkers();
    void fail(std::exception_ptr e);

    const size_t count_;
    const Make make_;
    const size_t window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Piece i's compressed bytes wait in blocks_[i % window_], and its last
    // 32 KiB for the next piece's dictionary in tails_[i % window_].
    std::vector<Block> blocks_;
    std::vector<Tail> tails_;
    size_t taken_ = 0;   // pieces a worker has started
    size_t handed_ = 0;  // pieces next() has handed out
    bool stop_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> workers_;

    uint32_t crc_ = 0;
    uint64_t size_ = 0;
    bool closed_ = false;
};

// The workers each ParallelDeflate starts; 0 gives the default again. For
// tests that compare the bytes made on one thread and on several.
void setDeflateWorkers(size_t workers);

}  // namespace tessaro::sheet::formats
