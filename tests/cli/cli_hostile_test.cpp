// Every hostile fixture, merged by tessaro-merge in 512 MiB of address space:
// each run ends by itself, with the merged output or with a sentence naming
// the file, never with a crash or a fault of ours (running out of memory is
// one). The times are printed for docs/reliability.md, not checked.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "cli_run.h"
#include "merge/intake.h"

namespace tessaro::cli::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The hostile folders, and the other fixtures made to be refused.
std::vector<fs::path> hostileFixtures() {
    const fs::path root = TESSARO_FIXTURES;
    std::vector<fs::path> files;
    for (const char* folder : {"xls/hostile", "xlsx/hostile", "xlsb/hostile", "crypto/hostile"})
        for (const auto& entry : fs::directory_iterator(root / folder))
            files.push_back(entry.path());
    for (const char* file :
         {"xls/damaged_fat_chain.xls", "xls/encrypted_xlsx.xlsx", "csv/binary_garbage.csv",
          "csv/unterminated_quote.csv", "textkinds/opendocument.ods", "cli/chart_only.xlsx"})
        files.push_back(root / file);
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(Cli, HostileInputsEndWithAResultOrAClearErrorInBoundedMemory) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer's shadow memory needs more than 512 MiB of address space";
    if (std::system("prlimit --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "prlimit is not installed";
    std::printf("%-40s %6s %8s\n", "file", "exit", "seconds");
    for (const fs::path& fixture : hostileFixtures()) {
        // Under a name the input filter takes (an .ods is not listed).
        std::string name = fixture.filename().string();
        if (!merge::PassesInputFilter(name))
            name += ".xlsx";
        SCOPED_TRACE(name);
        fs::copy_file(fixture, dir / name, fs::copy_options::overwrite_existing);
        fs::remove(dir / "out.xlsx");

        const std::string cmd = "cd '" + dir.string() +
                                "' && env -u LC_ALL -u LC_MESSAGES -u LANG "
                                "timeout -s KILL 120 prlimit --as=536870912 '" TESSARO_BIN_DIR
                                "/tessaro-merge' -q -o out.xlsx '" +
                                name + "' >.stdout 2>.stderr </dev/null";
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(cmd.c_str());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string err = read(".stderr");
        ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << status;
        const int code = WEXITSTATUS(status);
        std::printf("%-40s %6d %8.2f\n", name.c_str(), code, seconds);
        ASSERT_NE(code, 137) << "killed after 120 s: it hangs";
        if (code == 0) {
            EXPECT_TRUE(fs::exists(dir / "out.xlsx"));
        } else {
            EXPECT_EQ(code, 1) << err;
            EXPECT_EQ(err.rfind("tessaro-merge: " + name + ": ", 0), 0u) << err;
            EXPECT_FALSE(contains(err, "Internal error")) << err;
            EXPECT_FALSE(fs::exists(dir / "out.xlsx"));
        }
        fs::remove(dir / name);
    }
}

}  // namespace
}  // namespace tessaro::cli::test
