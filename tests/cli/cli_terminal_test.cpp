// The progress line, as it shows on a terminal (a pseudo-terminal here).
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "cli_run.h"

namespace tessaro::cli::test {
namespace {

// Runs tessaro-merge in `cwd` with its standard error (and output) on a
// pseudo-terminal; returns what the terminal received and the exit code.
std::string onTerminal(const fs::path& cwd, const std::vector<std::string>& args, int& code) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        code = -2;  // no pseudo-terminal to be had here
        return {};
    }
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(127);
        std::vector<char*> argv;
        std::string program = TESSARO_BIN_DIR "/tessaro-merge";
        argv.push_back(program.data());
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::unsetenv("LANG");
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0)
            break;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            break;  // EIO once the child has closed the terminal
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return got;
}

TEST_F(Cli, ProgressLineRedrawsInPlaceOnATerminal) {
    std::vector<std::string> args = {"-o", "out.csv"};
    for (int i = 0; i < 3; ++i) {
        const std::string name = "f" + std::to_string(i) + ".csv";
        write(name, "1\r\n2\r\n");
        args.push_back(name);
    }
    int code = -1;
    const std::string shown = onTerminal(dir, args, code);
    if (code == -2)
        GTEST_SKIP() << "no pseudo-terminal";
    ASSERT_EQ(code, 0) << shown;
    // Drawn from the line's start and cleared to its end; the last draw counts every file.
    EXPECT_TRUE(contains(shown, "\rfiles 0/3  rows 0  elapsed 0:00\033[K")) << shown;
    EXPECT_TRUE(contains(shown, "\rfiles 3/3  rows 6  elapsed ")) << shown;
    // Taken away before the summary, which stands on a line of its own.
    const size_t summary = shown.find("Merged 3 files (3 sheets, 6 rows) into out.csv");
    ASSERT_NE(summary, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(summary - 4, 4), "\r\033[K") << shown;
    EXPECT_EQ(shown.find('\n'), shown.find("\r\n", summary) + 1)
        << "no line ends before the summary";

    // -q draws nothing at all; -v names the files above the line.
    EXPECT_EQ(onTerminal(dir, {"-q", "-f", "-o", "out.csv", "f0.csv"}, code), "");
    const std::string verbose =
        onTerminal(dir, {"-v", "-f", "-o", "out.csv", "f0.csv", "f1.csv"}, code);
    EXPECT_TRUE(contains(verbose, "1/2 f0.csv\r\n")) << verbose;
    EXPECT_TRUE(contains(verbose, "2/2 f1.csv\r\n")) << verbose;
}

}  // namespace
}  // namespace tessaro::cli::test
