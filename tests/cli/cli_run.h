// Runs tessaro-merge as a user would, in a folder of its own per test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/scratch.h"

namespace tessaro::cli::test {

namespace fs = std::filesystem;

struct Outcome {
    int code;
    std::string out;
    std::string err;
};

// Each test gets a fresh scratch folder in SetUp, and `dir` points at it; write, read, run and
// python all resolve paths against `dir`, so they need SetUp to have run first.
struct Cli : ::testing::Test {
    std::unique_ptr<tessaro::test::ScratchDir> scratch;
    fs::path dir;
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        // Parameterised test names contain '/', which would turn the folder prefix into a nested
        // path whose parent doesn't exist.
        for (char& c : name)
            if (c == '/')
                c = '_';
        scratch = std::make_unique<tessaro::test::ScratchDir>("tessaro-cli-" + name);
        dir = scratch->path();
    }
    // Dropping the ScratchDir removes the folder and everything the test wrote.
    void TearDown() override { scratch.reset(); }

    void write(const fs::path& rel, const std::string& content) {
        fs::create_directories((dir / rel).parent_path());
        // Binary mode keeps the bytes as given, so "\r\n" stays "\r\n".
        std::ofstream(dir / rel, std::ios::binary) << content;
    }
    void copyFixture(const std::string& fixture, const fs::path& rel) {
        fs::create_directories((dir / rel).parent_path());
        fs::copy_file(tessaro::test::fixturePath(fixture), dir / rel,
                      fs::copy_options::overwrite_existing);
    }
    std::string read(const fs::path& rel) {
        std::ifstream in(dir / rel, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // `env` is put before the command ("LANG=ko_KR.UTF-8"); the locale
    // variables are cleared first so the machine's own don't leak in.
    Outcome run(const std::string& args, const std::string& env = "") {
        // `args` goes in unquoted, so the shell splits it into words. Standard input comes from
        // /dev/null and both outputs go to files, so the program never sees a terminal.
        const std::string cmd =
            "cd '" + dir.string() + "' && env -u LC_ALL -u LC_MESSAGES -u LANG -u LANGUAGE " + env +
            " '" + TESSARO_BIN_DIR "/tessaro-merge' " + args + " >.stdout 2>.stderr </dev/null";
        const int status = std::system(cmd.c_str());
        // A run killed by a signal has no exit status and gets code -1.
        Outcome r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(".stdout"), read(".stderr")};
        // The capture files are removed so the folder holds only what the test made.
        fs::remove(dir / ".stdout");
        fs::remove(dir / ".stderr");
        return r;
    }
    // Runs a Python script with Debian's openpyxl in the test's folder; its output.
    std::string python(const std::string& script) {
        write(".script.py", script);
        const std::string cmd =
            "cd '" + dir.string() + "' && /usr/bin/python3 .script.py > .py.txt 2>&1";
        // A nonzero exit fails the test and shows the script's output, which is still returned.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << read(".py.txt");
        return read(".py.txt");
    }
    static bool havePython() { return fs::exists("/usr/bin/python3"); }
};

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace tessaro::cli::test
