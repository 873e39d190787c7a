// tessaro-merge in pipelines: CSV streamed as it merges, standard input as
// data or as the list of inputs, the merge orders, and named files taken
// whatever their name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "../platform/x11_session.h"
#include "cli_run.h"

namespace tessaro::cli::test {
namespace {

using namespace std::chrono_literals;

// Runs a shell command line in the test's folder, `tessaro-merge` standing
// for the program.
Outcome shell(Cli& cli, const std::string& line) {
    std::string cmd = line;
    for (size_t at; (at = cmd.find("tessaro-merge ")) != std::string::npos;)
        cmd.replace(at, 13, "'" TESSARO_BIN_DIR "/tessaro''-merge'");
    const int status = std::system(("cd '" + cli.dir.string() +
                                    "' && unset LC_ALL LC_MESSAGES LANG LANGUAGE && (" + cmd +
                                    ") >.stdout 2>.stderr")
                                       .c_str());
    Outcome r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, cli.read(".stdout"),
              cli.read(".stderr")};
    return r;
}

TEST_F(Cli, StandardInputAsDataOrAsTheListOfInputs) {
    write("a.csv", "a,1\n");
    write("b.csv", "b,2\n");
    write("list.txt", "b.csv\r\na.csv\r\n");
    struct Case {
        const char* line;
        const char* out;
    } const cases[] = {
        {"printf '1,x\\n2,y\\n' | tessaro-merge -q -o - -", "1,x\n2,y\n"},
        {"printf '0\\n' | tessaro-merge -q -o - b.csv - a.csv", "0\na,1\nb,2\n"},
        {"printf 'b.csv\\na.csv\\n' | tessaro-merge -q --files-from - -o -", "a,1\nb,2\n"},
        {"printf 'b.csv\\na.csv\\n' | tessaro-merge -q --order given --files-from - -o -",
         "b,2\na,1\n"},
        {"printf 'b.csv\\0a.csv\\0' | tessaro-merge -q -0 --order=given --files-from - -o -",
         "b,2\na,1\n"},
        {"tessaro-merge -q --order given --files-from list.txt -o -", "b,2\na,1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Outcome r = shell(*this, c.line);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    const Outcome nul = shell(*this, "tessaro-merge --list -0 --order given b.csv a.csv");
    EXPECT_EQ(nul.out, std::string("b.csv\0a.csv\0", 12));

    // Standard input has one reader.
    for (const char* args : {"-o - - -", "--files-from - -o - -"}) {
        SCOPED_TRACE(args);
        const Outcome r = run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(contains(r.err, "would both read standard input")) << r.err;
    }
}

// The first file's rows reach the pipe while the list of inputs is still
// open: the merge neither waits for the whole list nor holds the result.
TEST_F(Cli, RowsReachThePipeBeforeTheLastInputIsNamed) {
    write("a.csv", "first\n");
    write("b.csv", "second\n");
    ASSERT_EQ(::mkfifo((dir / "names").c_str(), 0644), 0);
    auto program = tessaro::testing::Process::Spawn(
        {"/bin/sh", "-c",
         "exec '" TESSARO_BIN_DIR "/tessaro-merge' -q --order given --files-from - -o - < '" +
             (dir / "names").string() + "'"});
    ASSERT_TRUE(program);
    const int names = ::open((dir / "names").c_str(), O_WRONLY);
    ASSERT_GE(names, 0);
    const std::string first = (dir / "a.csv").string() + "\n";
    ASSERT_EQ(::write(names, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    EXPECT_TRUE(program->waitForLine("first", 20s));
    const std::string second = (dir / "b.csv").string() + "\n";
    ASSERT_EQ(::write(names, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    ::close(names);
    EXPECT_TRUE(program->waitForLine("second", 20s));
    const auto status = program->wait(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// A file named is the user's choice and is read by its content; only folder
// scans go by the name.
TEST_F(Cli, NamedFilesAreReadWhateverTheirName) {
    write("export.txt", "x,1\r\n");
    write("Book.Csv", "y,2\r\n");
    write("in/skipped.txt", "never\r\n");
    write("in/kept.csv", "z,3\r\n");
    write("picture.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    const Outcome r = run("-q -o - --order given export.txt Book.Csv in");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "x,1\ny,2\nz,3\n");
    const Outcome png = run("-o out.csv export.txt picture.png");
    EXPECT_EQ(png.code, 1);
    EXPECT_TRUE(contains(png.err, "picture.png: not a spreadsheet file.")) << png.err;
    EXPECT_FALSE(fs::exists(dir / "out.csv"));
}

// Blocks of one width stream to the bytes of the whole sheet saved at once:
// each old option's CSV equals the CSV of its merged workbook saved again.
TEST_F(Cli, StreamedCsvIsTheWholeSheetWhenBlocksShareAWidth) {
    write("in/a.csv", "id,name,when\r\n1,\"x, y\",2024-01-05\r\n");
    write("in/b.csv", "id,name,when\r\n2,,13:45\r\n\r\n3,z,\"1,234\"\r\n");
    write("in/c.csv", "\"sep=;\",b,c\r\n");
    for (const char* options : {"", "--header-rows 1", "--source-column",
                                "--source-column --header-rows 2", "--keep-going"}) {
        SCOPED_TRACE(options);
        const std::string o = options;
        ASSERT_EQ(run("-q -f -o streamed.csv " + o + " in").code, 0);
        ASSERT_EQ(run("-q -f -o whole.xlsx " + o + " in").code, 0);
        ASSERT_EQ(run("-q -f -o whole.csv whole.xlsx").code, 0);
        EXPECT_EQ(read("streamed.csv"), read("whole.csv"));
    }
}

TEST_F(Cli, TheThreeOrders) {
    for (const char* name : {"10월.csv", "2월.csv", "1월.csv", "file10.csv", "file2.csv"})
        write(std::string("in/") + name, "1\n");
    write("z.csv", "1\n");
    struct Case {
        const char* args;
        const char* list;
    } const cases[] = {
        {"z.csv in", "in/10월.csv\nin/1월.csv\nin/2월.csv\nin/file10.csv\nin/file2.csv\nz.csv\n"},
        {"--order list z.csv in",
         "in/10월.csv\nin/1월.csv\nin/2월.csv\nin/file10.csv\nin/file2.csv\nz.csv\n"},
        {"--order given z.csv in",
         "z.csv\nin/10월.csv\nin/1월.csv\nin/2월.csv\nin/file10.csv\nin/file2.csv\n"},
        {"--order natural z.csv in",
         "in/1월.csv\nin/2월.csv\nin/10월.csv\nin/file2.csv\nin/file10.csv\nz.csv\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(std::string("--list ") + c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, c.list);
    }
    const Outcome bad = run("--order random --list in");
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(contains(bad.err, "--order takes list, given or natural")) << bad.err;
}

}  // namespace
}  // namespace tessaro::cli::test
