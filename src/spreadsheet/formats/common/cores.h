// How many cores this process may run on (its affinity, as taskset sets
// it), for the readers and writers that share work among threads. Internal
// to the formats folder.
#pragma once

#include <sched.h>

#include <algorithm>
#include <thread>

namespace tessaro::sheet::formats {

inline unsigned usableCores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace tessaro::sheet::formats
