// Deflate of a stream handed over in pieces, on worker threads (as parallel
// gzip tools do it): each piece becomes deflate blocks that end on a byte
// boundary (a sync flush), primed with the last 32 KiB of the piece before
// it, so the joined output is one raw deflate stream about as small as one
// deflater makes, and its CRC-32 is joined from the pieces' own. It deflates
// at the fastest level: ISA-L's where built with it, else zlib's. Internal
// to the formats folder.
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <string>

namespace tessaro::sheet::formats {

class ParallelDeflate {
  public:
    // `inFlight` pieces at most are being compressed at once.
    explicit ParallelDeflate(size_t inFlight) : inFlight_(inFlight) {}

    bool wantsMore() const { return queue_.size() < inFlight_; }
    // Starts compressing the next piece.
    void push(std::string piece);
    // Puts the compressed bytes of the oldest piece in `out`, waiting for
    // them; after the last piece (with `last`), the stream's closing block.
    // False when nothing is left.
    bool pop(std::string& out, bool last);

    // CRC-32 and length of the uncompressed bytes popped so far.
    uint32_t crc() const { return crc_; }
    uint64_t size() const { return size_; }
    bool closed() const { return closed_; }

  private:
    struct Block {
        std::string data;
        uint32_t crc = 0;
        size_t size = 0;
    };
    static Block compress(std::shared_ptr<const std::string> piece,
                          std::shared_ptr<const std::string> before);

    size_t inFlight_;
    std::deque<std::future<Block>> queue_;
    std::shared_ptr<const std::string> last_;
    uint32_t crc_ = 0;
    uint64_t size_ = 0;
    bool closed_ = false;
};

}  // namespace tessaro::sheet::formats
