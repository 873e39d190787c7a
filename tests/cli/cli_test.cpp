// tessaro-merge end to end: the merged bytes, the exit codes and the messages.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int code;
    std::string err;
};

struct Cli : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tessaro-cli-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    void write(const fs::path& rel, const std::string& content) {
        fs::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary) << content;
    }
    std::string read(const fs::path& rel) {
        std::ifstream in(dir / rel, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    Outcome run(const std::string& args) {
        const std::string err = (dir / "stderr.txt").string();
        const std::string cmd = "cd '" + dir.string() +
                                "' && '" TESSARO_BIN_DIR "/tessaro-merge' " + args + " 2>'" + err +
                                "' >/dev/null";
        const int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read("stderr.txt")};
    }
};

TEST_F(Cli, StacksCsvFilesInSortedPathOrder) {
    write("b.csv", "b1,\"x, y\"\r\n");
    write("dir/A.csv", "a1,1.5\na2,007\n");
    write("dir/sub/c.CSV", "c1\r\n");
    write("dir/~$lock.csv", "never\r\n");
    write("dir/notes.txt", "never\r\n");
    const Outcome r = run("-o out.csv b.csv dir/");
    ASSERT_EQ(r.code, 0) << r.err;
    // Sorted ignoring case: b.csv, dir/A.csv, dir/sub/c.CSV; the lock file and .txt are left out.
    EXPECT_EQ(read("out.csv"),
              "\xEF\xBB\xBF"
              "b1,\"x, y\"\r\n"
              "a1,1.5\r\n"
              "a2,007\r\n"
              "c1,\r\n");  // rows are as wide as the sheet
}

TEST_F(Cli, ReadsAndWritesXlsx) {
    fs::copy_file(fs::path(TESSARO_FIXTURES) / "merge/sheets.xlsx", dir / "sheets.xlsx");
    write("more.csv", "끝,1\r\n");
    const Outcome r = run("-o out.xlsx sheets.xlsx more.csv");
    ASSERT_EQ(r.code, 0) << r.err;
    if (!fs::exists("/usr/bin/python3"))
        GTEST_SKIP() << "no python3 to read the result";
    write("read.py",
          "import openpyxl\n"
          "ws = openpyxl.load_workbook('out.xlsx').worksheets[0]\n"
          "print(ws.max_row, ws.max_column, ws['A1'].value, ws['A2'].value, ws['C7'].value)\n");
    ASSERT_EQ(
        std::system(("cd '" + dir.string() + "' && /usr/bin/python3 read.py > py.txt").c_str()), 0);
    EXPECT_EQ(read("py.txt"), "7 4 끝 품목 42\n");
}

TEST_F(Cli, ExitCodesAndMessages) {
    write("a.csv", "1\r\n");
    write("broken.xlsx", std::string("PK\x03\x04junk", 8));
    write("exists.csv", "old\r\n");
    struct Case {
        const char* args;
        int code;
        const char* says;
    } const cases[] = {
        {"", 2, "usage"},
        {"a.csv", 2, "-o"},
        {"-o out.csv", 2, "no input"},
        {"-x -o out.csv a.csv", 2, "unknown option"},
        {"-o out.csv missing.csv", 1, "missing.csv"},
        {"-o out.csv a.csv broken.xlsx", 1, "broken.xlsx"},
        {"-o out.csv notes/", 1, "notes/"},
        {"-o exists.csv a.csv", 1, "already exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(read("exists.csv"), "old\r\n");
    EXPECT_FALSE(fs::exists(dir / "out.csv"));
    EXPECT_EQ(run("-f -o exists.csv a.csv").code, 0);
    EXPECT_EQ(read("exists.csv"),
              "\xEF\xBB\xBF"
              "1\r\n");
}

}  // namespace
