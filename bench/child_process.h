// Running a benchmark's measured job in a child process, so that its peak
// memory and CPU time are its own.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "measure.h"

extern char** environ;

namespace tessaro::bench {

struct Usage {
    long maxrssKiB = 0;
    double cpuSeconds = 0;   // user + system
    double wallSeconds = 0;  // from start to exit
};

// The child's side: runs `job`, exiting 0, or 1 with its error printed.
template <class Job>
int runJob(Job job) {
    try {
        job();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

// This program, to run again as the measured job.
inline std::string selfExe() {
    return std::filesystem::canonical("/proc/self/exe").string();
}

// Runs argv, returning its standard output; what it used into `used`.
inline std::string runChild(const std::vector<std::string>& args, Usage& used, int& status) {
    const auto start = Clock::now();
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("could not start " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    used.wallSeconds = secondsSince(start);
    used.maxrssKiB = usage.ru_maxrss;
    used.cpuSeconds = cpuSeconds(usage);
    return out;
}

}  // namespace tessaro::bench
