#include "spreadsheet/formats/common/parallel_deflate.h"

#include <zlib.h>
#ifdef TESSARO_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>

#include "spreadsheet/formats/common/cores.h"

namespace tessaro::sheet::formats {
namespace {

constexpr size_t kWindow = 32 * 1024;

// Runs `step`, which deflates into the room it is given and returns the room
// it left, with more room each time until some is left over: then all the
// input, the flush too, is out. `room` is a worker's own, kept for its next
// piece; what came out is copied from it at its size.
template <class Step>
std::string drain(std::string& room, size_t bound, Step step) {
    if (room.size() < bound)
        room.assign(bound, '\0');
    size_t used = 0;
    for (;;) {
        const size_t left =
            step(reinterpret_cast<uint8_t*>(room.data() + used), room.size() - used);
        used = room.size() - left;
        if (left != 0)
            break;
        room.append(room.size(), '\0');
    }
    return std::string(room.data(), used);
}

#ifdef TESSARO_ISAL
// ISA-L at its level 2: several times as fast as zlib's level 1, and on
// sheet XML as fast as ISA-L's level 1 for 0.1-0.2% less.
class Deflater {
  public:
    Deflater() : levelBuf_(new uint8_t[ISAL_DEF_LVL2_DEFAULT]) {
        isal_deflate_init(&z_);
        z_.level = 2;
        z_.level_buf = levelBuf_.get();
        z_.level_buf_size = ISAL_DEF_LVL2_DEFAULT;
        z_.flush = SYNC_FLUSH;
    }

    // Ready for a new piece, keeping the level and its buffer.
    void reset() { isal_deflate_reset(&z_); }

    void prime(const std::string& before) {
        const size_t n = std::min(before.size(), kWindow);
        if (n == 0)
            return;
        auto* dict =
            reinterpret_cast<uint8_t*>(const_cast<char*>(before.data())) + before.size() - n;
        if (isal_deflate_set_dict(&z_, dict, static_cast<uint32_t>(n)) != COMP_OK)
            throw std::runtime_error("deflate failed");
    }

    // Deflate blocks ending in a sync flush, never the stream's last block.
    std::string run(const std::string& in, std::string& room) {
        z_.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uint32_t>(in.size());
        return drain(room, in.size() + in.size() / 8 + 1024, [&](uint8_t* out, size_t left) {
            z_.next_out = out;
            z_.avail_out = static_cast<uint32_t>(left);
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

    void reset() { deflateReset(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void prime(const std::string& before) {
        const size_t n = std::min(before.size(), kWindow);
        if (n == 0)
            return;
        deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(before.data() + before.size() - n),
                             static_cast<uInt>(n));
    }

    // Deflate blocks ending in a sync flush, never the stream's last block.
    std::string run(const std::string& in, std::string& room) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        return drain(room, deflateBound(&z_, in.size()) + 64, [&](uint8_t* out, size_t left) {
            z_.next_out = out;
            z_.avail_out = static_cast<uInt>(left);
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

std::atomic<size_t> configuredWorkers{0};

// One for each core this process may run on, at most 8, unless a test set
// a number.
size_t workerCount() {
    if (const size_t n = configuredWorkers)
        return n;
    return std::clamp<size_t>(usableCores(), 1, 8);
}

}  // namespace

void setDeflateWorkers(size_t workers) {
    configuredWorkers = workers;
}

ParallelDeflate::ParallelDeflate(size_t count, Make make)
    : count_(count),
      make_(std::move(make)),
      window_(workerCount() + 2),
      blocks_(window_),
      tails_(window_) {
    // One piece is made in line, on the thread that asks for it.
    const size_t threads = count_ > 1 ? std::min(window_ - 2, count_) : 0;
    try {
        for (size_t i = 0; i < threads; ++i)
            workers_.emplace_back(&ParallelDeflate::work, this);
    } catch (...) {
        stopWorkers();
        throw;
    }
}

ParallelDeflate::~ParallelDeflate() {
    stopWorkers();
}

void ParallelDeflate::stopWorkers() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (auto& t : workers_)
        t.join();
    workers_.clear();
}

void ParallelDeflate::fail(std::exception_ptr e) {
    {
        std::lock_guard lock(mutex_);
        if (!failure_)
            failure_ = std::move(e);
    }
    changed_.notify_all();
}

void ParallelDeflate::work() {
    Deflater d;
    std::string piece, room;
    for (;;) {
        size_t i = 0;
        {
            std::unique_lock lock(mutex_);
            // Piece i may use the slots of piece i - window_ once the piece
            // after that one, which reads its tail, is handed out too.
            changed_.wait(lock, [&] {
                return stop_ || failure_ || taken_ >= count_ || taken_ + 1 < handed_ + window_;
            });
            if (stop_ || failure_ || taken_ >= count_)
                return;
            i = taken_++;
        }
        try {
            piece.clear();
            make_(i, piece);
            const size_t slot = i % window_;
            if (i + 1 < count_) {
                const size_t n = std::min(piece.size(), kWindow);
                std::string bytes(piece, piece.size() - n);
                {
                    std::lock_guard lock(mutex_);
                    tails_[slot].bytes = std::move(bytes);
                    tails_[slot].piece = i;
                }
                changed_.notify_all();
            }
            d.reset();
            if (i > 0) {
                const Tail& before = tails_[(i - 1) % window_];
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [&] { return stop_ || failure_ || before.piece == i - 1; });
                    if (stop_ || failure_)
                        return;
                }
                d.prime(before.bytes);  // left alone until this piece is handed out
            }
            Block b;
            b.data = d.run(piece, room);
            b.crc = Deflater::crc(piece);
            b.size = piece.size();
            b.piece = i;
            {
                std::lock_guard lock(mutex_);
                blocks_[slot] = std::move(b);
            }
            changed_.notify_all();
        } catch (...) {
            fail(std::current_exception());
            return;
        }
    }
}

bool ParallelDeflate::next(std::string& out) {
    if (handed_ < count_) {
        Block b;
        if (workers_.empty()) {
            std::string piece, room;
            make_(handed_, piece);
            Deflater d;
            b.data = d.run(piece, room);
            b.crc = Deflater::crc(piece);
            b.size = piece.size();
        } else {
            std::unique_lock lock(mutex_);
            Block& slot = blocks_[handed_ % window_];
            changed_.wait(lock, [&] { return failure_ || slot.piece == handed_; });
            if (failure_)
                std::rethrow_exception(failure_);
            b = std::move(slot);
            slot = Block{};
        }
        {
            std::lock_guard lock(mutex_);
            ++handed_;
        }
        changed_.notify_all();
        crc_ = static_cast<uint32_t>(crc32_combine(crc_, b.crc, static_cast<z_off_t>(b.size)));
        size_ += b.size;
        out = std::move(b.data);
        return true;
    }
    if (closed_)
        return false;
    // The stream's last block: final, fixed codes, nothing but its end code
    // (what zlib and ISA-L alike write for it).
    out.assign("\x03\x00", 2);
    closed_ = true;
    return true;
}

}  // namespace tessaro::sheet::formats
