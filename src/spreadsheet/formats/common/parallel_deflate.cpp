#include "spreadsheet/formats/common/parallel_deflate.h"

#include <zlib.h>
#ifdef TESSARO_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

namespace tessaro::sheet::formats {
namespace {

constexpr size_t kWindow = 32 * 1024;

// Runs `step`, which deflates into the room it is given and returns the room
// it left, with more room each time until some is left over: then all the
// input, the flush too, is out.
template <class Step>
std::string drain(size_t bound, Step step) {
    std::string out(bound, '\0');
    size_t used = 0;
    for (;;) {
        const size_t left = step(reinterpret_cast<uint8_t*>(out.data() + used), out.size() - used);
        used = out.size() - left;
        if (left != 0)
            break;
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
}

#ifdef TESSARO_ISAL
// ISA-L at its level 1: about three times as fast as zlib's level 1, for much
// the same size.
class Deflater {
  public:
    Deflater() : levelBuf_(new uint8_t[ISAL_DEF_LVL1_DEFAULT]) {
        isal_deflate_init(&z_);
        z_.level = 1;
        z_.level_buf = levelBuf_.get();
        z_.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
        z_.flush = SYNC_FLUSH;
    }

    void prime(const std::string& before) {
        const size_t n = std::min(before.size(), kWindow);
        auto* dict =
            reinterpret_cast<uint8_t*>(const_cast<char*>(before.data())) + before.size() - n;
        if (isal_deflate_set_dict(&z_, dict, static_cast<uint32_t>(n)) != COMP_OK)
            throw std::runtime_error("deflate failed");
    }

    // Deflate blocks ending in a sync flush, never the stream's last block.
    std::string run(const std::string& in) {
        z_.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uint32_t>(in.size());
        return drain(in.size() + in.size() / 8 + 1024, [&](uint8_t* out, size_t room) {
            z_.next_out = out;
            z_.avail_out = static_cast<uint32_t>(room);
            if (isal_deflate(&z_) != COMP_OK)
                throw std::runtime_error("deflate failed");
            return size_t{z_.avail_out};
        });
    }

    static uint32_t crc(const std::string& in) {
        return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(in.data()), in.size());
    }

  private:
    std::unique_ptr<uint8_t[]> levelBuf_;
    isal_zstream z_{};
};
#else
// zlib at its fastest level.
class Deflater {
  public:
    Deflater() {
        // Raw deflate (negative window bits): the zip entry is the container.
        if (deflateInit2(&z_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void prime(const std::string& before) {
        const size_t n = std::min(before.size(), kWindow);
        deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(before.data() + before.size() - n),
                             static_cast<uInt>(n));
    }

    // Deflate blocks ending in a sync flush, never the stream's last block.
    std::string run(const std::string& in) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        return drain(deflateBound(&z_, in.size()) + 64, [&](uint8_t* out, size_t room) {
            z_.next_out = out;
            z_.avail_out = static_cast<uInt>(room);
            if (deflate(&z_, Z_SYNC_FLUSH) == Z_STREAM_ERROR)
                throw std::runtime_error("deflate failed");
            return size_t{z_.avail_out};
        });
    }

    static uint32_t crc(const std::string& in) {
        return static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(in.size())));
    }

  private:
    z_stream z_{};
};
#endif

}  // namespace

ParallelDeflate::Block ParallelDeflate::compress(std::shared_ptr<const std::string> piece,
                                                 std::shared_ptr<const std::string> before) {
    Deflater d;
    if (before)
        d.prime(*before);
    Block b;
    b.data = d.run(*piece);
    b.crc = Deflater::crc(*piece);
    b.size = piece->size();
    return b;
}

void ParallelDeflate::push(std::string piece) {
    auto shared = std::make_shared<const std::string>(std::move(piece));
    queue_.push_back(std::async(std::launch::async, &ParallelDeflate::compress, shared, last_));
    last_ = std::move(shared);
}

bool ParallelDeflate::pop(std::string& out, bool last) {
    if (!queue_.empty()) {
        Block b = queue_.front().get();
        queue_.pop_front();
        crc_ = static_cast<uint32_t>(crc32_combine(crc_, b.crc, static_cast<z_off_t>(b.size)));
        size_ += b.size;
        out = std::move(b.data);
        return true;
    }
    if (!last || closed_)
        return false;
    // The stream's last block: final, fixed codes, nothing but its end code
    // (what zlib and ISA-L alike write for it).
    out.assign("\x03\x00", 2);
    closed_ = true;
    last_.reset();
    return true;
}

}  // namespace tessaro::sheet::formats
