// Test helpers: a private Xvfb display, and child processes whose output a
// test waits on. Header-only so that other test folders can include it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tessaro::testing {

// The first executable called `name` on PATH, or empty.
inline std::string FindOnPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// A child process, ended with SIGTERM (then SIGKILL) when dropped.
class Process {
  public:
    // Starts `argv[0]` with the current environment plus `setEnv`
    // ("NAME=value" entries replace variables of the same name). Standard
    // output comes back through a pipe when `captureOutput`; otherwise it and
    // standard error go to /dev/null. Descriptors without close-on-exec are
    // inherited.
    static std::unique_ptr<Process> Spawn(const std::vector<std::string>& argv,
                                          const std::vector<std::string>& setEnv = {},
                                          bool captureOutput = true) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry = *e;
            bool replaced = false;
            for (const auto& s : setEnv) {
                const auto eq = s.find('=');
                replaced = replaced || entry.substr(0, entry.find('=')) == s.substr(0, eq);
            }
            if (!replaced) {
                env.emplace_back(entry);
            }
        }
        env.insert(env.end(), setEnv.begin(), setEnv.end());
        std::vector<char*> envp, args;
        for (auto& s : env) {
            envp.push_back(s.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> argCopy = argv;
        for (auto& s : argCopy) {
            args.push_back(s.data());
        }
        args.push_back(nullptr);

        int out[2] = {-1, -1};
        if (captureOutput && ::pipe2(out, O_CLOEXEC) != 0) {
            return nullptr;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (captureOutput) {
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (captureOutput) {
            ::close(out[1]);
        }
        if (rc != 0) {
            if (captureOutput) {
                ::close(out[0]);
            }
            return nullptr;
        }
        return std::unique_ptr<Process>(new Process(pid, out[0]));
    }

    ~Process() {
        stop();
        if (out_ >= 0) {
            ::close(out_);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // Reads standard output until a line equal to `line`; false on end of
    // output or when `timeout` passes first.
    bool waitForLine(std::string_view line, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
                const std::string got = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (got == line) {
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (out_ < 0 || left.count() <= 0) {
                return false;
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char chunk[256];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                return false;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The exit status once it has ended, or nothing while it runs.
    std::optional<int> poll() {
        if (pid_ <= 0) {
            return status_;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = status;
        }
        return status_;
    }

    // Waits up to `timeout` for it to end by itself.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!poll() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return poll();
    }

    void stop() {
        if (poll()) {
            return;
        }
        ::kill(pid_, SIGTERM);
        if (!wait(std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    Process(pid_t pid, int out) : pid_(pid), out_(out) {}

    pid_t pid_;
    int out_;
    std::string buffer_;
    std::optional<int> status_;
};

// An X server of our own. Xvfb picks a free display number itself, checking
// the lock files, and writes it to a pipe once it accepts connections.
class Xvfb {
  public:
    // Null with `why` set when no Xvfb is installed (`missing`) or it did not
    // come up.
    static std::unique_ptr<Xvfb> Start(std::string* why, bool* missing = nullptr) {
        const std::string exe = FindOnPath("Xvfb");
        if (missing != nullptr) {
            *missing = exe.empty();
        }
        if (exe.empty()) {
            *why = "Xvfb is not installed";
            return nullptr;
        }
        // Only the write end goes to the server.
        int fds[2];
        if (::pipe(fds) != 0 || ::fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0) {
            *why = "pipe failed";
            return nullptr;
        }
        auto server = Process::Spawn({exe, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                      "-noreset", "-screen", "0", "800x600x24"},
                                     {}, false);
        ::close(fds[1]);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (server && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) {
                continue;
            }
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number += c;
        }
        ::close(fds[0]);
        if (!server || number.empty()) {
            *why = "Xvfb did not start";
            return nullptr;
        }
        return std::unique_ptr<Xvfb>(new Xvfb(std::move(server), ":" + number));
    }

    const std::string& display() const { return display_; }
    void stop() { server_->stop(); }

  private:
    Xvfb(std::unique_ptr<Process> server, std::string display)
        : server_(std::move(server)), display_(std::move(display)) {}

    std::unique_ptr<Process> server_;
    std::string display_;
};

}  // namespace tessaro::testing
