// Protected inputs on the command line: passwords from a file or standard
// input, tried in order; asked on the terminal; never taken as an argument.
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "cli_run.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/worksheet.h"

namespace tessaro::cli::test {
namespace {

// Copies the protected fixtures (password "tessaro-1234") beside a plain CSV.
struct CliPassword : Cli {
    // The base fixture's setup runs first, because every copy and write below lands in the test
    // folder it prepares.
    void SetUp() override {
        Cli::SetUp();
        copyFixture("crypto/agile_aes256_sha512.xlsx", "in/a.xlsx");
        copyFixture("crypto/rc4_cryptoapi_128.xls", "in/b.xls");
        // The plain CSV contributes the single row counted as the "+ 1" in the row totals of these
        // tests.
        write("in/c.csv", "plain\r\n");
    }
    // Writes the password file, then sets its mode. The tests can then cover both an owner-only
    // file (0600) and one that others can read (0644), which draws a warning.
    void passwordFile(const std::string& content, mode_t mode) {
        write("pw.txt", content);
        ::chmod((dir / "pw.txt").c_str(), mode);
    }
    // Rows of the merged output.
    int mergedRows(const std::string& name) {
        // Reads the output back with no passwords, so it only serves for unprotected outputs.
        // `at(0)` throws if the workbook has no sheet.
        const auto book = sheet::formats::read(dir / name);
        return book->worksheets().at(0)->usedRange().rows();
    }
};

TEST_F(CliPassword, PasswordsFromAFileAreTriedInOrder) {
    // The first line fails and the second opens both protected inputs. The CR ending the first
    // line and the empty last line do not stop the run.
    passwordFile("wrong\r\ntessaro-1234\n\n", 0600);
    const Outcome r = run("-q -o out.xlsx --password-file pw.txt in");
    EXPECT_EQ(r.code, 0) << r.err;
    // Under -q, this warning is the only thing written to standard error: decrypted content went
    // into an output saved without a password.
    EXPECT_EQ(r.err,
              "tessaro-merge: warning: out.xlsx holds the contents of password-protected files but "
              "is saved without a password; only its owner can read it (--encrypt-password-file "
              "protects it)\n");
    // Each protected fixture gives 121 rows and the CSV gives 1, so 243 in all.
    EXPECT_EQ(mergedRows("out.xlsx"), 121 + 121 + 1);

    // The same from standard input, and a file others can read is warned about.
    passwordFile("tessaro-1234\n", 0644);
    // Goes through the shell so that standard input can be redirected from pw.txt. Here "-" names
    // standard input as the password file, and -f is needed because out.xlsx exists from the first
    // run.
    const std::string piped = "cd '" + dir.string() +
                              "' && '" TESSARO_BIN_DIR
                              "/tessaro-merge' -q -f -o out.xlsx --password-file - in < pw.txt";
    EXPECT_EQ(std::system(piped.c_str()), 0);
    // The same file, now mode 0644, named on the command line draws the warning about other
    // readers.
    const Outcome shared = run("-q -f -o out.xlsx --password-file pw.txt in");
    EXPECT_EQ(shared.code, 0) << shared.err;
    EXPECT_TRUE(contains(shared.err, "warning: pw.txt can be read by other users")) << shared.err;
}

TEST_F(CliPassword, AFileNoPasswordOpensIsThePasswordError) {
    passwordFile("wrong\n", 0600);
    // A single wrong password fails the whole run with code 1 and leaves no output file.
    const Outcome r = run("-q -o out.xlsx --password-file pw.txt in");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "in/a.xlsx: the file is password-protected and can't be opened."))
        << r.err;
    // The error names the file but never echoes the password that was tried.
    EXPECT_FALSE(contains(r.err, "wrong")) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.xlsx"));

    // With no passwords, --keep-going skips both protected inputs. It exits with 3, and only the
    // CSV's one row is merged.
    const Outcome skipped = run("-q --keep-going -o out.xlsx in");
    EXPECT_EQ(skipped.code, 3) << skipped.err;
    EXPECT_EQ(mergedRows("out.xlsx"), 1);

    // -f is needed because the --keep-going run left out.xlsx behind.
    const Outcome missing = run("-q -f -o out.xlsx --password-file nowhere.txt in");
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(contains(missing.err, "nowhere.txt: the password file can't be read"))
        << missing.err;
    // A password is no option of its own (nor an abbreviation of --password-file).
    const Outcome given = run("-q -f -o out.xlsx --password tessaro-1234 in");
    // --password is a usage error (code 2), and the message does not repeat the value given.
    EXPECT_EQ(given.code, 2);
    EXPECT_TRUE(contains(given.err, "a password is not taken on the command line")) << given.err;
    EXPECT_FALSE(contains(given.err, "tessaro-1234")) << given.err;
}

// --ask-password on a pseudo-terminal: a wrong password, then the right one,
// which then opens the second file without asking; nothing typed is echoed.
TEST_F(CliPassword, AskPasswordAsksOnTheTerminalWithoutEcho) {
    fs::remove(dir / "in/b.xls");
    // With the .xls replaced, both protected inputs are xlsx files. The second opens with the
    // password already accepted for the first, so no second prompt appears.
    copyFixture("crypto/standard_aes128.xlsx", "in/b.xlsx");
    int master = -1;
    // forkpty gives the child a pseudo-terminal for its standard streams, so --ask-password finds
    // a terminal. `master` is the parent's end, used to read prompts and type answers.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // In the child, _exit rather than a return keeps the parent's test code from running in
        // the forked process. Changing to the test folder makes "in" and "out.xlsx" resolve there.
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
    // Appends everything read from the terminal to `got` until `text` appears. It returns false
    // after 30 seconds with no output, or when read returns 0 or less once the child's side is
    // gone.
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
    // Sends the wrong answer; the 6 counts "guess" plus its newline.
    ASSERT_EQ(::write(master, "guess\n", 6), 6);
    ASSERT_TRUE(waitFor("the password is not correct.")) << got;
    // Drops the first prompt from `got`, so the next wait only succeeds on a fresh prompt after
    // the error.
    got.erase(0, got.find("the password is not correct."));
    ASSERT_TRUE(waitFor(prompt)) << got;
    // 13 bytes: the 12-character password and a newline.
    ASSERT_EQ(::write(master, "tessaro-1234\n", 13), 13);
    // Its result is ignored. The loop simply keeps reading until the output stops, so `got` holds
    // everything the program printed.
    waitFor("\x04");  // to the end of the output
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Reaping the child gives its exit status, and 0 means the merge succeeded with the password
    // typed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;
    EXPECT_FALSE(contains(got, "in/b.xlsx: the file")) << got;
    // Terminal echo is off while the password is read, so neither answer appears in the captured
    // output.
    EXPECT_FALSE(contains(got, "guess")) << got;
    EXPECT_FALSE(contains(got, "tessaro-1234")) << got;
    EXPECT_EQ(mergedRows("out.xlsx"), 121 + 121 + 1);
}

// --encrypt-password-file: the result is Agile-encrypted xlsx that we, and
// two programs nobody here wrote, open with its password to the cells of the
// same merge saved without one.
TEST_F(CliPassword, EncryptedOutputOpensElsewhereWithItsPassword) {
    passwordFile("tessaro-1234\n", 0600);
    // Only the first line is the encryption password. Its CRLF ending is not part of it, and its
    // non-ASCII characters are.
    write("enc.txt", "Secret 9 금고\r\nnot this line\n");
    ::chmod((dir / "enc.txt").c_str(), 0600);
    const Outcome r =
        run("-q -o out.xlsx --password-file pw.txt --encrypt-password-file enc.txt in");
    ASSERT_EQ(r.code, 0) << r.err;
    // An encrypted output draws no warning at all.
    EXPECT_EQ(r.err, "");
    // plain.xlsx is the unencrypted reference that the judge script compares against.
    ASSERT_EQ(run("-q -o plain.xlsx --password-file pw.txt in").code, 0);
    EXPECT_EQ(read("out.xlsx").substr(0, 4), "\xD0\xCF\x11\xE0");  // a compound file, not a zip

    // Reading without a password must throw a PasswordProtected error; reaching ADD_FAILURE means
    // the file opened.
    try {
        sheet::formats::read(dir / "out.xlsx");
        ADD_FAILURE() << "opened without its password";
    } catch (const sheet::FileError& e) {
        EXPECT_EQ(e.kind(), sheet::ErrorKind::PasswordProtected);
    }
    sheet::formats::Passwords wrongLine;
    wrongLine.add(sheet::formats::Secret("not this line"));
    // The second line of enc.txt does not open the file, which shows that only the first line is
    // used.
    EXPECT_THROW(sheet::formats::read(dir / "out.xlsx", {}, &wrongLine), sheet::FileError);
    sheet::formats::Passwords right;
    right.add(sheet::formats::Secret("Secret 9 금고"));
    const auto back = sheet::formats::read(dir / "out.xlsx", {}, &right);
    EXPECT_EQ(back->worksheets().at(0)->usedRange().rows(), 121 + 121 + 1);

    // The skip comes after the library's own checks, so those still count when Python tools are
    // missing.
    if (!havePython() ||
        std::system("/usr/bin/python3 -c 'import msoffcrypto, openpyxl' 2>/dev/null") != 0)
        GTEST_SKIP() << "msoffcrypto-tool or openpyxl is not installed";
    const std::string judge = tessaro::test::fixturePath("crypto/judge_encrypted.py").string();
    const std::string cmd = "cd '" + dir.string() + "' && /usr/bin/python3 '" + judge +
                            "' out.xlsx 'Secret 9 금고' plain.xlsx > judged.txt 2> judge.err";
    const int status = std::system(cmd.c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Exit code 3 is accepted here and turned into a LibreOffice skip below. Any other non-zero
    // code fails and shows the script's standard error.
    ASSERT_TRUE(code == 0 || code == 3) << read("judge.err");
    const std::string judged = read("judged.txt");
    // Returns the text after a "== name" header line, up to the next "== " or the end. For
    // "plain", `from` is `at` + 5 + 4, counting "== " and the newline. A header that is absent
    // yields "(missing)".
    auto part = [&](const std::string& name) {
        const size_t at = judged.find("== " + name + "\n");
        if (at == std::string::npos)
            return std::string("(missing)");
        const size_t from = at + name.size() + 4;
        return judged.substr(from, judged.find("== ", from) - from);
    };
    const std::string plain = part("plain");
    // A known row must be present, so the comparisons below cannot pass on two empty sections.
    EXPECT_TRUE(contains(plain, "사원001\t1.5\tmemo 7")) << plain;
    EXPECT_EQ(part("msoffcrypto"), plain);
    if (code == 3)
        GTEST_SKIP() << "LibreOffice (soffice with python3-uno) is not installed";
    EXPECT_EQ(part("libreoffice"), plain);
}

// Only xlsx carries a password. Decrypted cells saved without one are warned
// about and kept to their owner; other runs are as they were.
TEST_F(CliPassword, OutputsThatCantBeProtected) {
    passwordFile("tessaro-1234\n", 0600);
    write("enc.txt", "Secret-9\n");
    ::chmod((dir / "enc.txt").c_str(), 0600);
    // Every output that is not xlsx, including standard output and "out.XLS", is refused with code
    // 2. Nothing is written to stdout, and no file is created.
    for (const char* output : {"out.csv", "out.xls", "-", "out.XLS"}) {
        SCOPED_TRACE(output);
        const Outcome r = run(std::string("-q --encrypt-password-file enc.txt -o ") + output +
                              " --password-file pw.txt in");
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(contains(r.err, "only an .xlsx output can be protected")) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(dir / output));
    }

    copyFixture("crypto/agile_velvet_sweatshop.xlsx", "velvet/v.xlsx");
    write("plain/c.csv", "plain\r\n");
    // old.csv exists beforehand at 0644, to show that replacing it with -f narrows it to 0600.
    write("old.csv", "old\r\n");
    ::chmod((dir / "old.csv").c_str(), 0644);
    // A umask of 022 would leave new files at 0644. The 0600 expected below therefore comes from
    // the program itself. The old mask is restored after the loop.
    const mode_t savedMask = ::umask(022);
    struct Case {
        const char* args;
        bool warned;
        mode_t mode;
    } cases[] = {
        {"-o out.csv in", true, 0600},
        {"-o out.xls in", true, 0600},
        {"-f -o old.csv in", true, 0600},  // a file replaced narrows to its owner
        {"-o out.xlsx in", true, 0600},    // xlsx could have had a password
        {"-o plain.csv plain", false, 0644},
        {"-o velvet.csv velvet", false, 0644},  // the built-in key is no one's secret
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(std::string("-q --password-file pw.txt ") + c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        // Takes the text after "-o ": "-o out.csv in" gives "out.csv in", and the stat below cuts
        // it at the space to "out.csv".
        const std::string out = std::string(c.args).substr(std::string(c.args).find("-o ") + 3);
        // Which warning wording is expected depends on whether the output is xlsx. For the cases
        // where `warned` is false, neither wording may appear.
        const bool xlsx = out.find(".xlsx") != std::string::npos;
        EXPECT_EQ(contains(r.err, "is saved without a password (only .xlsx can be protected)"),
                  c.warned && !xlsx)
            << r.err;
        EXPECT_EQ(contains(r.err,
                           "is saved without a password; only its owner can read it "
                           "(--encrypt-password-file protects it)"),
                  c.warned && xlsx)
            << r.err;
        struct stat st {};
        ASSERT_EQ(::stat((dir / out.substr(0, out.find(' '))).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode);
    }
    ::umask(savedMask);
    // Standard output has no file mode to narrow, so it gets a warning of its own.
    const Outcome piped = run("-q --password-file pw.txt -o - in");
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_TRUE(contains(piped.err, "written to standard output without a password")) << piped.err;

    // The encryption password's file: its first line, others warned off, and
    // an empty first line refused before anything is read.
    write("enc.txt", "\nSecret-9\n");
    // There is no --password-file here, and the empty first line still fails the run with code 1
    // and no e.xlsx.
    const Outcome empty = run("-q --encrypt-password-file enc.txt -o e.xlsx in");
    EXPECT_EQ(empty.code, 1);
    EXPECT_TRUE(contains(empty.err,
                         "enc.txt: the first line, the password to protect the output "
                         "with, is empty"))
        << empty.err;
    EXPECT_FALSE(fs::exists(dir / "e.xlsx"));
    write("enc.txt", "Secret-9\n");
    ::chmod((dir / "enc.txt").c_str(), 0640);
    const Outcome shared =
        run("-q --password-file pw.txt --encrypt-password-file enc.txt -o e.xlsx in");
    EXPECT_EQ(shared.code, 0) << shared.err;
    EXPECT_TRUE(contains(shared.err, "warning: enc.txt can be read by other users")) << shared.err;
    EXPECT_FALSE(contains(shared.err, "Secret-9")) << shared.err;
}

}  // namespace
}  // namespace tessaro::cli::test
