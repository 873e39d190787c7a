// Half of bench/compare's floor: inflates the raw deflate streams listed in
// a file, on worker threads, with zlib or ISA-L, and checks each one's
// CRC-32 and size, as any reader of the entries must. Nothing is kept: the
// output of each stream goes through one buffer per thread.
//
// Usage: inflate_floor zlib|isal LIST [THREADS]
// LIST: one stream a line, "offset length crc size path" (the raw bytes of
// a zip entry: where they start in the file, how many, and the CRC-32 and
// size of what they inflate to). THREADS: 2 unless given.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>
#ifdef TESSARO_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Stream {
    uint64_t offset = 0, length = 0, size = 0;
    uint32_t crc = 0;
    std::string path;
};

constexpr size_t kOut = 256 * 1024;

// The stream's inflated size and CRC-32, or false when it is damaged.
bool inflateZlib(const std::string& in, std::vector<unsigned char>& out, uint64_t& size,
                 uint32_t& crc) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    uLong c = crc32(0, nullptr, 0);
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        c = crc32(c, out.data(), static_cast<uInt>(out.size() - z.avail_out));
    }
    size = z.total_out;
    crc = static_cast<uint32_t>(c);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

#ifdef TESSARO_ISAL
bool inflateIsal(const std::string& in, std::vector<unsigned char>& out, uint64_t& size,
                 uint32_t& crc) {
    static thread_local inflate_state s;
    isal_inflate_init(&s);
    s.crc_flag = ISAL_GZIP_NO_HDR;
    s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uint32_t>(in.size());
    size = 0;
    while (s.block_state != ISAL_BLOCK_FINISH) {
        s.next_out = out.data();
        s.avail_out = static_cast<uint32_t>(out.size());
        if (isal_inflate(&s) != ISAL_DECOMP_OK)
            return false;
        const size_t got = out.size() - s.avail_out;
        size += got;
        if (got == 0 && s.avail_in == 0 && s.block_state != ISAL_BLOCK_FINISH)
            return false;  // cut short
    }
    crc = s.crc;
    return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s zlib|isal LIST [THREADS]\n", argv[0]);
        return 2;
    }
    const std::string lib = argv[1];
    auto* inflateOne = &inflateZlib;
#ifdef TESSARO_ISAL
    if (lib == "isal")
        inflateOne = &inflateIsal;
#endif
    if (lib != "zlib" && inflateOne == &inflateZlib) {
        std::fprintf(stderr, "%s: built without ISA-L, or no such library: %s\n", argv[0],
                     lib.c_str());
        return 2;
    }
    std::vector<Stream> streams;
    std::ifstream list(argv[2]);
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        Stream s;
        if (fields >> s.offset >> s.length >> s.crc >> s.size &&
            std::getline(fields >> std::ws, s.path))
            streams.push_back(std::move(s));
    }
    const int threads = argc > 3 ? std::atoi(argv[3]) : 2;

    std::atomic<size_t> next{0};
    std::atomic<uint64_t> inBytes{0}, outBytes{0};
    std::atomic<bool> bad{false};
    auto work = [&] {
        std::vector<unsigned char> out(kOut);
        std::string in;
        for (size_t i; (i = next++) < streams.size();) {
            const Stream& s = streams[i];
            in.resize(s.length);
            const int fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
            const bool read =
                fd >= 0 && ::pread(fd, in.data(), in.size(), static_cast<off_t>(s.offset)) ==
                               static_cast<ssize_t>(in.size());
            if (fd >= 0)
                ::close(fd);
            uint64_t size = 0;
            uint32_t crc = 0;
            if (!read || !inflateOne(in, out, size, crc) || size != s.size || crc != s.crc) {
                std::fprintf(stderr, "%s at %llu: damaged, or not read\n", s.path.c_str(),
                             static_cast<unsigned long long>(s.offset));
                bad = true;
            }
            inBytes += s.length;
            outBytes += size;
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (auto& t : pool)
        t.join();
    std::printf("%zu streams, %.1f MB into %.1f MB\n", streams.size(), inBytes / 1e6,
                outBytes / 1e6);
    return bad ? 1 : 0;
}
