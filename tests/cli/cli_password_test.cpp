// Protected inputs on the command line: passwords from a file or standard
// input, tried in order; asked on the terminal; never taken as an argument.
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "cli_run.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/worksheet.h"

namespace tessaro::cli::test {
namespace {

// Copies the protected fixtures (password "tessaro-1234") beside a plain CSV.
struct CliPassword : Cli {
    void SetUp() override {
        Cli::SetUp();
        copyFixture("crypto/agile_aes256_sha512.xlsx", "in/a.xlsx");
        copyFixture("crypto/rc4_cryptoapi_128.xls", "in/b.xls");
        write("in/c.csv", "plain\r\n");
    }
    void passwordFile(const std::string& content, mode_t mode) {
        write("pw.txt", content);
        ::chmod((dir / "pw.txt").c_str(), mode);
    }
    // Rows of the merged output.
    int mergedRows(const std::string& name) {
        const auto book = sheet::formats::read(dir / name);
        return book->worksheets().at(0)->usedRange().rows();
    }
};

TEST_F(CliPassword, PasswordsFromAFileAreTriedInOrder) {
    passwordFile("wrong\r\ntessaro-1234\n\n", 0600);
    const Outcome r = run("-q -o out.xlsx --password-file pw.txt in");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(mergedRows("out.xlsx"), 121 + 121 + 1);

    // The same from standard input, and a file others can read is warned about.
    passwordFile("tessaro-1234\n", 0644);
    const std::string piped = "cd '" + dir.string() +
                              "' && '" TESSARO_BIN_DIR
                              "/tessaro-merge' -q -f -o out.xlsx --password-file - in < pw.txt";
    EXPECT_EQ(std::system(piped.c_str()), 0);
    const Outcome shared = run("-q -f -o out.xlsx --password-file pw.txt in");
    EXPECT_EQ(shared.code, 0) << shared.err;
    EXPECT_TRUE(contains(shared.err, "warning: pw.txt can be read by other users")) << shared.err;
}

TEST_F(CliPassword, AFileNoPasswordOpensIsThePasswordError) {
    passwordFile("wrong\n", 0600);
    const Outcome r = run("-q -o out.xlsx --password-file pw.txt in");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "in/a.xlsx: the file is password-protected and can't be opened."))
        << r.err;
    EXPECT_FALSE(contains(r.err, "wrong")) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.xlsx"));

    const Outcome skipped = run("-q --keep-going -o out.xlsx in");
    EXPECT_EQ(skipped.code, 3) << skipped.err;
    EXPECT_EQ(mergedRows("out.xlsx"), 1);

    const Outcome missing = run("-q -f -o out.xlsx --password-file nowhere.txt in");
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(contains(missing.err, "nowhere.txt: the password file can't be read"))
        << missing.err;
    // A password is no option of its own (nor an abbreviation of --password-file).
    const Outcome given = run("-q -f -o out.xlsx --password tessaro-1234 in");
    EXPECT_EQ(given.code, 2);
    EXPECT_TRUE(contains(given.err, "a password is not taken on the command line")) << given.err;
    EXPECT_FALSE(contains(given.err, "tessaro-1234")) << given.err;
}

// --ask-password on a pseudo-terminal: a wrong password, then the right one,
// which then opens the second file without asking; nothing typed is echoed.
TEST_F(CliPassword, AskPasswordAsksOnTheTerminalWithoutEcho) {
    fs::remove(dir / "in/b.xls");
    copyFixture("crypto/standard_aes128.xlsx", "in/b.xlsx");
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(127);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::unsetenv("LANG");
        ::execl(TESSARO_BIN_DIR "/tessaro-merge", "tessaro-merge", "-q", "-o", "out.xlsx",
                "--ask-password", "in", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string got;
    auto waitFor = [&](const std::string& text) {
        char buf[4096];
        while (!contains(got, text)) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0)
                return false;
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                return false;
            got.append(buf, static_cast<size_t>(n));
        }
        return true;
    };
    const std::string prompt = "in/a.xlsx: the file is password-protected. Enter its password: ";
    ASSERT_TRUE(waitFor(prompt)) << got;
    ASSERT_EQ(::write(master, "guess\n", 6), 6);
    ASSERT_TRUE(waitFor("the password is not correct.")) << got;
    got.erase(0, got.find("the password is not correct."));
    ASSERT_TRUE(waitFor(prompt)) << got;
    ASSERT_EQ(::write(master, "tessaro-1234\n", 13), 13);
    waitFor("\x04");  // to the end of the output
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;
    EXPECT_FALSE(contains(got, "in/b.xlsx: the file")) << got;
    EXPECT_FALSE(contains(got, "guess")) << got;
    EXPECT_FALSE(contains(got, "tessaro-1234")) << got;
    EXPECT_EQ(mergedRows("out.xlsx"), 121 + 121 + 1);
}

}  // namespace
}  // namespace tessaro::cli::test
