// tessaro-merge when files misbehave: inputs that are no files, an output on
// a read-only or full disk, and a save cut short by a signal. Each ends with
// a sentence naming the file, and no old file is damaged or half-written one
// left under the output's name.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "../merge/scratch_mount.h"
#include "../platform/x11_session.h"
#include "cli_run.h"

namespace tessaro::cli::test {
namespace {

using namespace std::chrono_literals;
using tessaro::testing::namesIn;

// A temporary file of a save ('.~' and more) holds some bytes already.
bool beingWritten(const fs::path& folder) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().rfind(".~", 0) == 0 && it->file_size(ec) > 0 && !ec)
            return true;
    return false;
}

// Every line of standard error is ours: a "tessaro-merge: " sentence or the
// indented detail below it, never a library's own diagnostic.
void expectOnlyOurLines(const std::string& err) {
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.rfind("tessaro-merge: ", 0) == 0 || line.rfind("  ", 0) == 0) << line;
}

// Rows of numbers that don't compress away: a save of some MB in every
// format, long enough to be caught in the middle.
const std::string& bigCsv() {
    static const std::string text = [] {
        std::string rows;
        for (int r = 0; r < 60000; ++r) {
            for (int c = 0; c < 8; ++c)
                rows += std::to_string((r * 7919LL + c * 104729LL) % 1000003 * 1.0 / 7) + ",";
            rows += "\r\n";
        }
        return rows;
    }();
    return text;
}

TEST_F(Cli, NamedInputsThatAreNoFilesAreRefusedByName) {
    write("a.csv", "1\r\n");
    ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0644), 0);
    struct Case {
        const char* input;
        const char* detail;
    } const cases[] = {
        {"pipe.csv", "is a named pipe"},
        {"/dev/null", "is a device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const Outcome alone = run(std::string("-o out.csv ") + c.input);
        EXPECT_EQ(alone.code, 1);
        EXPECT_TRUE(contains(alone.err, std::string(c.input) + ": not a spreadsheet file."))
            << alone.err;
        EXPECT_TRUE(contains(alone.err, c.detail)) << alone.err;
        EXPECT_FALSE(fs::exists(dir / "out.csv"));
        const Outcome skipped = run(std::string("--keep-going -o out.csv a.csv ") + c.input);
        EXPECT_EQ(skipped.code, 3) << skipped.err;
        EXPECT_EQ(read("out.csv"),
                  "\xEF\xBB\xBF"
                  "1\r\n");
        fs::remove(dir / "out.csv");
    }
}

// A folder scan enters linked folders, and a folder it can't open is an
// input error naming it (skipped with --keep-going), never a silent gap. As
// root, permission bits stop nothing: a folder too long to name stands in.
TEST_F(Cli, AFolderScanFollowsLinksAndSaysWhatItCantRead) {
    write("data/b.csv", "2\r\n");
    write("top/a.csv", "1\r\n");
    fs::create_directory_symlink("../data", dir / "top/linked");
    fs::create_directory_symlink(".", dir / "top/self");  // a loop, not entered again
    EXPECT_EQ(run("--list top").out, "top/a.csv\ntop/linked/b.csv\n");

    const std::string top = (dir / "top").string();
    const std::string deep = tessaro::test::deepFolder(top + "/long");
    const Outcome stopped = run("-o out.csv " + top);
    EXPECT_FALSE(fs::exists(dir / "out.csv"));
    const Outcome skipped = run("--keep-going -o out.csv " + top);
    tessaro::test::removeDeep(top + "/long");
    EXPECT_EQ(stopped.code, 1);
    EXPECT_TRUE(contains(stopped.err, deep + ": the folder can't be read.")) << stopped.err;
    EXPECT_EQ(skipped.code, 3) << skipped.err;
    EXPECT_EQ(read("out.csv"),
              "\xEF\xBB\xBF"
              "1\r\n2\r\n");

    if (::geteuid() == 0)
        return;
    fs::remove(dir / "out.csv");
    write("top/locked/c.csv", "3\r\n");
    ::chmod((dir / "top/locked").c_str(), 0);
    const Outcome locked = run("-v -o out.csv top");
    const Outcome named = run("-o out.csv top/locked");
    ::chmod((dir / "top/locked").c_str(), 0700);
    EXPECT_EQ(locked.code, 1);
    EXPECT_TRUE(contains(locked.err, "top/locked: no permission to read the folder."))
        << locked.err;
    EXPECT_FALSE(contains(locked.err, "Merged")) << locked.err;
    EXPECT_TRUE(contains(named.err, "top/locked: no permission to read the folder.")) << named.err;
}

// Each failure says what really stopped it, and advises only what works.
TEST_F(Cli, MessagesSayWhatWentWrong) {
    copyFixture("xlsx/libreoffice_resaved.xlsx", "b.xlsx");
    write("other.csv", "\xFF\xFE\xFF\r\n");
    copyFixture("crypto/agile_aes256_sha512.xlsx", "enc.xlsx");
    // Tables longer than a sheet: the reader's own bound, not the output's.
    std::string rows = "<html><body><table>";
    for (int r = 0; r <= 1048576; ++r)
        rows += "<tr><td>1</td></tr>";
    write("long.html", rows + "</table></body></html>");
    write("small.csv", "1\r\n");
    struct Case {
        const char* args;
        const char* env;
        int code;
        const char* says;
        const char* never;
    } const cases[] = {
        {"-f -o b.xlsx b.xlsx", "", 1,
         "b.xlsx is the output file and was left out of the inputs; no other", "no .xls, .xlsx"},
        {"--ask-password -o out.csv enc.xlsx", "setsid -w", 1,
         "--ask-password: there is no terminal to ask for passwords on", "Enter its password"},
        {"--encoding CP949 -o out.csv other.csv", "LANG=ko_KR.UTF-8", 1,
         "other.csv: 파일이 지정한 인코딩(CP949)으로 되어 있지 않습니다.", "손상"},
        {"--keep-going -o out.csv long.html small.csv", "", 3,
         "the tables take more rows than a sheet has (1,048,576)", "at most 0 rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(c.args, c.env);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
        EXPECT_FALSE(contains(r.err, c.never)) << r.err;
    }

    if (::geteuid() == 0)
        return;  // root searches any folder
    write("closed/in.csv", "1\r\n");
    ::chmod((dir / "closed").c_str(), 0600);
    const Outcome hidden = run("-o out.csv closed/in.csv");
    ::chmod((dir / "closed").c_str(), 0700);
    EXPECT_EQ(hidden.code, 1);
    EXPECT_TRUE(contains(hidden.err, "closed/in.csv: no permission to read the file."))
        << hidden.err;
}

// CI runs as root, whom permission bits don't stop: the read-only folder is
// a read-only mount.
TEST_F(Cli, AnOutputOnAReadOnlyOrFullDiskIsNotWritten) {
    write("rows.csv", bigCsv());
    std::string why;
    const auto full = tessaro::testing::ScratchMount::Tmpfs(dir / "full", "256k", &why);
    if (!full)
        GTEST_SKIP() << why;
    const auto readOnly = tessaro::testing::ScratchMount::Tmpfs(dir / "ro", "256k", &why);
    ASSERT_TRUE(readOnly) << why;
    for (const char* folder : {"full", "ro"})
        for (const char* ext : {".xlsx", ".xls", ".csv"})
            write(fs::path(folder) / (std::string("old") + ext), "old");
    ASSERT_TRUE(readOnly->makeReadOnly(&why)) << why;

    struct Case {
        const char* folder;
        const char* english;  // after the path named
        const char* korean;
        bool namesFolder;
    } const cases[] = {
        {"ro", ": the folder is read-only.", ": 폴더에 쓸 수 없습니다.", true},
        {"full", ": the disk is full; the file was not saved.",
         ": 디스크 공간이 부족하여 저장하지 못했습니다.", false},
    };
    for (const Case& c : cases) {
        for (const char* ext : {".xlsx", ".xls", ".csv"}) {
            const std::string output = std::string(c.folder) + "/old" + ext;
            SCOPED_TRACE(output);
            const std::string named = c.namesFolder ? c.folder : output;
            const Outcome en = run("-q -f -o " + output + " rows.csv");
            EXPECT_EQ(en.code, 4);
            EXPECT_TRUE(contains(en.err, "tessaro-merge: " + named + c.english)) << en.err;
            expectOnlyOurLines(en.err);
            const Outcome ko = run("-q -f -o " + output + " rows.csv", "LANG=ko_KR.UTF-8");
            EXPECT_EQ(ko.code, 4);
            EXPECT_TRUE(contains(ko.err, "tessaro-merge: " + named + c.korean)) << ko.err;
            EXPECT_EQ(read(output), "old");
            EXPECT_EQ(namesIn(dir / c.folder),
                      (std::vector<std::string>{"old.csv", "old.xls", "old.xlsx"}));
        }
    }
}

// A save stopped midway: SIGINT, SIGTERM, SIGHUP end the program as those
// signals do and take the temporary file with them; SIGKILL can't be caught,
// so its temporary file stays, but under a name the next run never takes as
// input. Nothing is left in the temporary folder either.
TEST_F(Cli, ASaveCutShortKeepsTheOldOutput) {
    write("in/rows.csv", bigCsv());
    struct Case {
        int sig;
        const char* ext;
    } const cases[] = {
        {SIGTERM, ".xlsx"}, {SIGTERM, ".xls"},  {SIGTERM, ".csv"}, {SIGINT, ".xlsx"},
        {SIGHUP, ".csv"},   {SIGKILL, ".xlsx"}, {SIGKILL, ".xls"},
    };
    for (const Case& c : cases) {
        const std::string name = std::string("merged") + c.ext;
        SCOPED_TRACE(name + " " + strsignal(c.sig));
        fs::remove_all(dir / "out");
        fs::remove_all(dir / "tmp");
        fs::create_directories(dir / "tmp");
        write("out/" + name, "the old output");
        auto program =
            tessaro::testing::Process::Spawn({TESSARO_BIN_DIR "/tessaro-merge", "-q", "-f", "-o",
                                              (dir / "out" / name).string(), (dir / "in").string()},
                                             {"TMPDIR=" + (dir / "tmp").string()}, false);
        ASSERT_TRUE(program);
        // Caught once bytes reach a temporary file of the save.
        bool caught = false;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!(caught = beingWritten(dir / "out")) && !program->poll() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(caught) << "the save was not seen";
        ::kill(program->pid(), c.sig);
        const auto status = program->wait(30s);
        ASSERT_TRUE(status) << "it did not end";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.sig) << *status;

        EXPECT_EQ(read("out/" + name), "the old output");
        for (const std::string& file : namesIn(dir / "out")) {
            if (file == name)
                continue;
            EXPECT_EQ(c.sig, SIGKILL) << file << " was left behind";
            EXPECT_EQ(file.rfind(".~" + name + ".tmp", 0), 0u) << file;
        }
        if (c.sig != SIGKILL) {
            EXPECT_EQ(namesIn(dir / "tmp"), std::vector<std::string>{});
        }
        const Outcome list = run("--list out/");
        EXPECT_EQ(list.code, 0);
        EXPECT_EQ(list.out, "out/" + name + "\n");
    }
}

// Two runs on one output without -f: the one whose output appears first
// keeps it. The second is held (SIGSTOP) once its save has begun, the file
// made, and the run let go: it refuses to replace what it did not check.
TEST_F(Cli, AnOutputThatAppearsDuringTheMergeIsNotReplacedWithoutForce) {
    write("in/rows.csv", bigCsv());
    for (const char* ext : {".csv", ".xlsx", ".xls"}) {
        const std::string name = std::string("merged") + ext;
        SCOPED_TRACE(name);
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        auto program =
            tessaro::testing::Process::Spawn({TESSARO_BIN_DIR "/tessaro-merge", "-q", "-o",
                                              (dir / "out" / name).string(), (dir / "in").string()},
                                             {}, false);
        ASSERT_TRUE(program);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!beingWritten(dir / "out") && !program->poll() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ::kill(program->pid(), SIGSTOP);
        const int fd = ::open((dir / "out" / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ::kill(program->pid(), SIGCONT);
        const auto status = program->wait(60s);
        ASSERT_TRUE(status) << "it did not end";
        if (fd < 0) {
            ADD_FAILURE() << "the save ended before the other output was made";
            continue;
        }
        ASSERT_EQ(::write(fd, "theirs", 6), 6);
        ::close(fd);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 4) << *status;
        EXPECT_EQ(read("out/" + name), "theirs");
        EXPECT_EQ(namesIn(dir / "out"), std::vector<std::string>{name});
    }
    // Said as for a file there from the start.
    const Outcome again = run("-q -o out/merged.xls in/");
    EXPECT_EQ(again.code, 4);
    EXPECT_TRUE(contains(again.err, "out/merged.xls already exists; use -f")) << again.err;
}

// Overwritten with -f, an output of mode 0600 stays 0600; a new one gets the
// umask's mode. A name of 244 to 255 bytes saves and leaves nothing else.
TEST_F(Cli, TheOutputKeepsItsModeAndItsLongName) {
    write("in/a.csv", "1,2\r\n");
    for (const char* ext : {".csv", ".xlsx", ".xls"}) {
        const std::string name = std::string("private") + ext;
        SCOPED_TRACE(name);
        write(name, "old");
        ASSERT_EQ(::chmod((dir / name).c_str(), 0600), 0);
        EXPECT_EQ(run("-q -f -o " + name + " in/").code, 0);
        struct stat st {};
        ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_NE(read(name), "old");

        const std::string fresh = std::string("fresh") + ext;
        EXPECT_EQ(std::system(("cd '" + dir.string() +
                               "' && umask 027 && '" TESSARO_BIN_DIR "/tessaro-merge' -q -o " +
                               fresh + " in/")
                                  .c_str()),
                  0);
        ASSERT_EQ(::stat((dir / fresh).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    for (const size_t length : {244, 250, 255}) {
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        const std::string name = std::string(length - 5, 'n') + ".xlsx";
        const Outcome r = run("-q -o out/" + name + " in/");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(namesIn(dir / "out"), std::vector<std::string>{name});
    }
}

// Standard output is written as the files are merged, through no temporary
// folder: a TMPDIR that is missing or a file is no obstacle.
TEST_F(Cli, StandardOutputNeedsNoTemporaryFolder) {
    write("in/a.csv", "1\r\n");
    write("a-file", "x");
    for (const std::string tmpdir : {"no-such-folder", "a-file"}) {
        SCOPED_TRACE(tmpdir);
        const Outcome r = run("-q -o - in/", "TMPDIR=" + tmpdir);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "1\n");
    }
}

// A reader that stops early ("| head") ends the copy to standard output with
// SIGPIPE: the temporary folder it was copied from goes too.
TEST_F(Cli, AClosedPipeLeavesNoTemporaryFolder) {
    write("in/rows.csv", bigCsv());
    fs::create_directories(dir / "tmp");
    const std::string cmd = "cd '" + dir.string() + "' && TMPDIR='" + (dir / "tmp").string() +
                            "' '" TESSARO_BIN_DIR
                            "/tessaro-merge' -q -o - in/ | head -c 1 >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(namesIn(dir / "tmp"), std::vector<std::string>{});
}

// Standard output closed or full: a sentence naming it and exit 4, in
// either language, for the list as for the merge.
TEST_F(Cli, StandardOutputThatCantBeWritten) {
    write("a.csv", "1\r\n");
    struct Case {
        const char* args;
        const char* redirect;
        const char* env;
        const char* says;
    } const cases[] = {
        {"--list a.csv", ">&-", "", "standard output could not be written: Bad file descriptor"},
        {"--list a.csv", ">/dev/full", "",
         "standard output could not be written: No space left on device"},
        {"-q -o - a.csv", ">&-", "", "standard output could not be written: "},
        {"-q -o - a.csv", ">/dev/full", "LANG=ko_KR.UTF-8", "표준 출력에 쓰지 못했습니다: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args) + " " + c.redirect);
        const std::string cmd =
            "cd '" + dir.string() + "' && env -u LC_ALL -u LC_MESSAGES -u LANG " + "-u LANGUAGE " +
            c.env + " '" TESSARO_BIN_DIR "/tessaro-merge' " + c.args + " 2>.stderr " + c.redirect;
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 4);
        const std::string err = read(".stderr");
        EXPECT_TRUE(contains(err, std::string("tessaro-merge: ") + c.says)) << err;
        expectOnlyOurLines(err);
    }
}

}  // namespace
}  // namespace tessaro::cli::test
