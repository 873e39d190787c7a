// What the benchmarks measure and print alike: wall and CPU seconds, peak
// memory, a goal's verdict, and the options of the file benchmarks.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaro::bench {

using Clock = std::chrono::steady_clock;

// The middle of several timings (0 for none).
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// User plus system time: unlike the wall clock, not stretched when other
// programs share the cores.
inline double cpuSeconds(const rusage& u) {
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

inline rusage selfUsage() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u;
}

// This process so far.
inline double cpuSeconds() {
    return cpuSeconds(selfUsage());
}
inline double peakMiB() {
    return static_cast<double>(selfUsage().ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

inline const char* verdict(bool met) {
    return met ? "met" : "NOT met";
}

// The options the file benchmarks share: --rows N, --cols N (only where
// `cols` starts non-zero), --dir FOLDER and --no-<peer>, where the peer is
// the program compared with.
struct FileOptions {
    int rows = 0;
    int cols = 0;
    std::filesystem::path dir = std::filesystem::temp_directory_path();
    bool peer = true;
};

// Reads argv into `o`; on anything else prints `usage` and returns false.
inline bool parseOptions(int argc, char** argv, const std::string& peer, const char* usage,
                         FileOptions& o) {
    const bool takesCols = o.cols != 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--rows" && hasValue) {
            o.rows = std::atoi(argv[++i]);
        } else if (a == "--cols" && takesCols && hasValue) {
            o.cols = std::atoi(argv[++i]);
        } else if (a == "--dir" && hasValue) {
            o.dir = argv[++i];
        } else if (a == "--no-" + peer) {
            o.peer = false;
        } else {
            std::fprintf(stderr, "usage: %s\n", usage);
            return false;
        }
    }
    return true;
}

}  // namespace tessaro::bench
