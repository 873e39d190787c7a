#include "spreadsheet/formats/common/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace tessaro::sheet::formats {
namespace {

constexpr size_t kWindow = 32 * 1024;

class Deflater {
  public:
    explicit Deflater(int level) {
        // Raw deflate (negative window bits): the zip entry is the container.
        if (deflateInit2(&z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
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

    std::string run(const std::string& in, int flush) {
        std::string out(deflateBound(&z_, in.size()) + 64, '\0');
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        size_t used = 0;
        for (;;) {
            z_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
            z_.avail_out = static_cast<uInt>(out.size() - used);
            const int rc = deflate(&z_, flush);
            used = out.size() - z_.avail_out;
            if (rc == Z_STREAM_ERROR)
                throw std::runtime_error("deflate failed");
            if (z_.avail_out != 0 || rc == Z_STREAM_END)
                break;
            out.resize(out.size() * 2);
        }
        out.resize(used);
        return out;
    }

  private:
    z_stream z_{};
};

}  // namespace

ParallelDeflate::Block ParallelDeflate::compress(std::shared_ptr<const std::string> piece,
                                                 std::shared_ptr<const std::string> before,
                                                 int level) {
    Deflater d(level);
    if (before)
        d.prime(*before);
    Block b;
    b.data = d.run(*piece, Z_SYNC_FLUSH);
    b.crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(piece->data()), static_cast<uInt>(piece->size())));
    b.size = piece->size();
    return b;
}

void ParallelDeflate::push(std::string piece) {
    auto shared = std::make_shared<const std::string>(std::move(piece));
    queue_.push_back(
        std::async(std::launch::async, &ParallelDeflate::compress, shared, last_, level_));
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
    // The final block, empty, made by zlib like the rest.
    Deflater d(level_);
    out = d.run(std::string(), Z_FINISH);
    closed_ = true;
    last_.reset();
    return true;
}

}  // namespace tessaro::sheet::formats
