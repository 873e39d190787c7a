// tessaro-merge end to end: the merged bytes, the exit codes and the messages.
#include <string>
#include <vector>

#include "cli_run.h"
#include "merge/intake.h"

namespace tessaro::cli::test {
namespace {

constexpr const char* kBom = "\xEF\xBB\xBF";

TEST_F(Cli, StacksCsvFilesInSortedPathOrder) {
    write("b.csv", "b1,\"x, y\"\r\n");
    write("dir/A.csv", "a1,1.5\na2,007\n");
    write("dir/sub/c.CSV", "c1\r\n");
    write("dir/~$lock.csv", "never\r\n");
    write("dir/notes.txt", "never\r\n");
    const Outcome r = run("-o out.csv b.csv dir/");
    ASSERT_EQ(r.code, 0) << r.err;
    // Sorted ignoring case: b.csv, dir/A.csv, dir/sub/c.CSV; the lock file and .txt are left out.
    EXPECT_EQ(read("out.csv"), std::string(kBom) +
                                   "b1,\"x, y\"\r\n"
                                   "a1,1.5\r\n"
                                   "a2,007\r\n"
                                   "c1\r\n");  // each row as wide as its own block
}

TEST_F(Cli, ReadsAndWritesXlsx) {
    copyFixture("merge/sheets.xlsx", "sheets.xlsx");
    write("more.csv", "끝,1\r\n");
    const Outcome r = run("-o out.xlsx sheets.xlsx more.csv");
    ASSERT_EQ(r.code, 0) << r.err;
    if (!havePython())
        GTEST_SKIP() << "no python3 to read the result";
    EXPECT_EQ(python("import openpyxl\n"
                     "ws = openpyxl.load_workbook('out.xlsx').worksheets[0]\n"
                     "print(ws.max_row, ws.max_column, ws['A1'].value, ws['A2'].value, "
                     "ws['C7'].value)\n"),
              "7 4 끝 품목 42\n");
}

TEST_F(Cli, ExitCodesAndMessages) {
    write("a.csv", "1\r\n");
    write("broken.xlsx", std::string("PK\x03\x04junk", 8));
    write("exists.csv", "old\r\n");
    write("txt/notes.txt", "not a spreadsheet name\r\n");
    struct Case {
        const char* args;
        int code;
        const char* says;
    } const cases[] = {
        {"", 2, "no output"},
        {"a.csv", 2, "-o"},
        {"-o out.csv", 2, "no input"},
        {"-x -o out.csv a.csv", 2, "unknown option -x"},
        {"--nope -o out.csv a.csv", 2, "unknown option --nope"},
        {"-fx -o out.csv a.csv", 2, "unknown option -x"},
        {"--ver -o out.csv a.csv", 2, "unknown option --ver"},  // --verbose or --version
        {"--force=yes -o out.csv a.csv", 2, "unknown option --force=yes"},
        {"-o", 2, "-o needs a value"},
        {"a.csv --out", 2, "--out needs a value"},
        {"-o out.txt a.csv", 2, "out.txt: the output must end in .xlsx, .xls or .csv"},
        {"-o out a.csv", 2, "must end in"},
        {"-v -q -o out.csv a.csv", 2, "can't be used together"},
        {"--header-rows -1 -o out.csv a.csv", 2, "--header-rows"},
        {"--header-rows x -o out.csv a.csv", 2, "--header-rows"},
        {"--encoding NO-SUCH-CODE -o out.csv a.csv", 2, "NO-SUCH-CODE"},
        {"-o out.csv missing.csv", 1, "missing.csv: the file was not found."},
        {"-o out.csv a.csv broken.xlsx", 1, "broken.xlsx: the file is damaged"},
        {"-o out.csv notes/", 1, "notes/"},
        {"-o out.csv txt", 1, "no .xls, .xlsx or .csv files"},
        {"-o exists.csv a.csv", 4, "exists.csv already exists; use -f"},
        {"-o nowhere/out.csv a.csv", 4, "nowhere: the folder does not exist."},
        {"-o . a.csv", 2, "must end in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    }
    EXPECT_EQ(read("exists.csv"), "old\r\n");
    EXPECT_FALSE(fs::exists(dir / "out.csv"));
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_EQ(run("-f -o exists.csv a.csv").code, 0);
    EXPECT_EQ(read("exists.csv"), std::string(kBom) + "1\r\n");
    // Long names may be cut short while they are unambiguous; options may
    // follow the inputs, unless POSIXLY_CORRECT asks for them first.
    EXPECT_EQ(run("a.csv --out abbreviated.csv --forc --header=0").code, 0);
    EXPECT_TRUE(fs::exists(dir / "abbreviated.csv"));
    const Outcome posix = run("a.csv -o posix.csv", "POSIXLY_CORRECT=1");
    EXPECT_EQ(posix.code, 2);
    EXPECT_TRUE(contains(posix.err, "no output")) << posix.err;
    // Any letter case of a known extension is fine, and picks that format.
    EXPECT_EQ(run("-o UP.XLSX a.csv").code, 0);
    EXPECT_EQ(read("UP.XLSX").substr(0, 2), "PK");
}

TEST_F(Cli, OutputThatCantBeWritten) {
    write("a.csv", "1\r\n");
    fs::create_directories(dir / "taken.csv");
    const Outcome folder = run("-f -o taken.csv a.csv");
    EXPECT_EQ(folder.code, 4);
    EXPECT_TRUE(contains(folder.err, "taken.csv is a folder")) << folder.err;

    // More rows than an xls sheet holds: nothing is left behind.
    std::string rows;
    for (int i = 0; i < 65537; ++i)
        rows += "1\r\n";
    write("long.csv", rows);
    const Outcome tooLong = run("-o long.xls long.csv");
    EXPECT_EQ(tooLong.code, 4);
    EXPECT_TRUE(contains(tooLong.err, "long.xls: too large for this format.")) << tooLong.err;
    EXPECT_TRUE(contains(tooLong.err, "65,536 rows")) << tooLong.err;
    EXPECT_FALSE(fs::exists(dir / "long.xls"));
    // In Korean the limit is Korean too; the detail below stays English.
    const Outcome korean = run("-o long.xls long.csv", "LANG=ko_KR.UTF-8");
    EXPECT_EQ(korean.code, 4);
    EXPECT_TRUE(contains(korean.err, "long.xls: 이 형식에 담을 수 없는 크기입니다. (65,536행)\n  "))
        << korean.err;

    // A line of more fields than a sheet has columns names the limit.
    write("wide.csv", std::string(16385, ',') + "x\r\n");
    const Outcome wide = run("-o wide.csv.xlsx wide.csv", "LANG=ko_KR.UTF-8");
    EXPECT_EQ(wide.code, 1);
    EXPECT_TRUE(contains(wide.err, "wide.csv: 파일이 한도(16,384열)를 넘습니다.\n  row 1 has more"))
        << wide.err;
}

TEST_F(Cli, HelpAndVersion) {
    const Outcome help = run("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("Usage: tessaro-merge [OPTIONS] PATH...\n", 0), 0u) << help.out;
    for (const char* line : {"--keep-going", "--header-rows N", "--source-column", "--encoding",
                             "Exit codes:", "  3  merged and saved, but some files were skipped",
                             "  4  the output could not be written"})
        EXPECT_TRUE(contains(help.out, line)) << line;
    // In Korean every paragraph is translated; the options keep their names.
    const Outcome korean = run("--help", "LANG=ko_KR.UTF-8");
    EXPECT_EQ(korean.out.rfind("사용법: tessaro-merge [옵션] 경로...\n", 0), 0u) << korean.out;
    for (const char* line : {"  -o, --output OUTPUT  저장할 파일", "--header-rows N",
                             "종료 코드:", "  3  합쳐서 저장했지만 건너뛴 파일이 있습니다"})
        EXPECT_TRUE(contains(korean.out, line)) << line;
    EXPECT_FALSE(contains(korean.out, "Exit codes")) << korean.out;
    EXPECT_EQ(run("-h").out, help.out);
    const Outcome version = run("--version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("tessaro-merge ", 0), 0u) << version.out;
}

// --list prints what the window would list for the same drop, in its order,
// and needs no output file.
TEST_F(Cli, ListIsTheIntakeOrder) {
    for (const char* name : {"b.csv", "A.csv", "a-c.xlsx", "ab.xlsx", "_x.csv", "1.csv",
                             "sub/Z.csv", "sub/deep/y.xls", "한글.csv", "~$lock.xlsx", "t.txt"})
        write(fs::path("in") / name, "1\r\n");
    write("extra.CSV", "1\r\n");
    const Outcome r = run("--list in/ extra.CSV");
    ASSERT_EQ(r.code, 0) << r.err;

    std::vector<std::string> expected;
    const std::string cwd = fs::current_path().string();
    fs::current_path(dir);
    merge::CollectPath("in", expected);
    merge::CollectPath("extra.CSV", expected);
    fs::current_path(cwd);
    merge::SortFileList(expected);
    std::string lines;
    for (const std::string& file : expected)
        lines += file + "\n";
    EXPECT_EQ(r.out, lines);
    EXPECT_EQ(expected.size(), 10u);
    EXPECT_TRUE(r.err.empty()) << r.err;
}

// The previous output in the scanned folder is not merged into the new one,
// however the output is spelled.
TEST_F(Cli, OutputInsideTheScannedFolderIsNotAnInput) {
    write("reports/a.csv", "a\r\n");
    write("reports/merged.csv", "old output\r\n");
    for (const char* output : {"reports/merged.csv", "./reports/../reports/merged.csv"}) {
        SCOPED_TRACE(output);
        const Outcome r = run(std::string("-v -f -o ") + output + " reports/");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(read("reports/merged.csv"), std::string(kBom) + "a\r\n");
        EXPECT_TRUE(contains(r.err, "reports/merged.csv is the output file; it is not merged"))
            << r.err;
    }
    EXPECT_EQ(run("--list -o reports/merged.csv reports").out, "reports/a.csv\n");
}

TEST_F(Cli, CsvOnStandardOutput) {
    write("a.csv", "1,x\r\n");
    write("b.csv", "2\r\n");
    // For pipes: no byte-order mark, LF; either can be asked for.
    const Outcome r = run("-o - a.csv b.csv");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "1,x\n2\n");
    EXPECT_EQ(run("-q --bom --crlf -o - a.csv").out, std::string(kBom) + "1,x\r\n");
    EXPECT_EQ(run("-q --no-bom --lf -f -o out.csv a.csv").code, 0);
    EXPECT_EQ(read("out.csv"), "1,x\n");
    EXPECT_TRUE(contains(r.err, "into standard output")) << r.err;
    EXPECT_EQ(run("-o - a.csv b.csv -q").err, "");
}

TEST_F(Cli, KeepGoingSkipsUnreadableFiles) {
    write("1-broken.xlsx", std::string("PK\x03\x04junk", 8));
    write("2.csv", "two\r\n");
    write("3-short.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    write("4.csv", "four\r\n");
    const Outcome r = run("--keep-going -o out.csv 1-broken.xlsx 2.csv 3-short.xls 4.csv gone.csv");
    EXPECT_EQ(r.code, 3) << r.err;
    // The first file failing still leaves the next one to start the result.
    EXPECT_EQ(read("out.csv"), std::string(kBom) + "two\r\nfour\r\n");
    for (const char* part : {"gone.csv: the file was not found.", "1-broken.xlsx: the file is",
                             "skipped 1-broken.xlsx", "skipped 3-short.xls",
                             "Merged 2 files (2 sheets, 2 rows) into out.csv", "Skipped 3 files."})
        EXPECT_TRUE(contains(r.err, part)) << part << "\n" << r.err;

    write("only-broken.xlsx", std::string("PK\x03\x04junk", 8));
    const Outcome none = run("--keep-going -o none.csv only-broken.xlsx");
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(contains(none.err, "nothing was written")) << none.err;
    EXPECT_FALSE(fs::exists(dir / "none.csv"));
}

// Off a terminal: no progress line; the summary unless -q; -v names each file.
TEST_F(Cli, SummaryAndVerboseOffATerminal) {
    write("a.csv", "1\r\n2\r\n");
    copyFixture("merge/sheets.xlsx", "b.xlsx");  // two visible sheets
    const Outcome plain = run("-o out.csv a.csv b.xlsx");
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_TRUE(contains(plain.err, "Merged 2 files (3 sheets, 8 rows) into out.csv in "))
        << plain.err;
    EXPECT_FALSE(contains(plain.err, "\r"));
    EXPECT_EQ(std::count(plain.err.begin(), plain.err.end(), '\n'), 1) << plain.err;

    const Outcome verbose = run("-v -f -o out.csv a.csv b.xlsx");
    EXPECT_TRUE(contains(verbose.err, "1/2 a.csv\n2/2 b.xlsx\n")) << verbose.err;
    EXPECT_EQ(run("-q -f -o out.csv a.csv b.xlsx").err, "");
}

TEST_F(Cli, KoreanMessagesUnderAKoreanLocale) {
    write("a.csv", "1\r\n");
    write("broken.xlsx", std::string("PK\x03\x04junk", 8));
    struct Case {
        const char* env;
        const char* args;
        const char* says;
    } const cases[] = {
        {"LANG=ko_KR.UTF-8", "-o out.csv missing.csv", "missing.csv: 파일을 찾을 수 없습니다."},
        {"LANG=ko_KR.UTF-8", "-o out.csv broken.xlsx",
         "broken.xlsx: 파일이 손상되어 열 수 없습니다."},
        {"LANG=ko_KR.UTF-8", "-o out.txt a.csv", "확장자는 .xlsx, .xls, .csv"},
        {"LC_MESSAGES=ko_KR.UTF-8 LANG=en_US.UTF-8", "-o nowhere/x.csv a.csv",
         "nowhere: 폴더가 없습니다."},
        {"LC_ALL=ko_KR.UTF-8 LANG=C", "-o out.csv a.csv",
         "파일 1개(시트 1개, 1행)를 out.csv에 합쳤습니다."},
        // The first one set decides.
        {"LC_ALL=C LANG=ko_KR.UTF-8", "-f -o out.csv missing.csv",
         "missing.csv: the file was not found."},
        {"LC_ALL= LANG=ko", "-f -o out.csv missing.csv", "파일을 찾을 수 없습니다."},
        // LANGUAGE as GNU programs read it; no Korean locale needs to be generated.
        {"LANGUAGE=de:ko LANG=en_US.UTF-8", "-f -o out.csv a.csv",
         "파일 1개(시트 1개, 1행)를 out.csv에 합쳤습니다."},
        {"LANGUAGE=ko LANG=C", "-f -o out.csv a.csv",
         "Merged 1 file (1 sheet, 1 row) into out.csv in "},
        {"LANGUAGE=en LANG=ko_KR.UTF-8", "-f -o out.csv a.csv", "Merged 1 file (1 sheet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env) + " " + c.args);
        EXPECT_TRUE(contains(run(c.args, c.env).err, c.says));
    }
}

TEST_F(Cli, ForcedEncoding) {
    // Windows-1252 text whose bytes are valid CP949 too: detection takes it as Korean.
    write("latin.csv", "caf\xE9\xE9,na\xEF\xEF\r\n");
    const Outcome detected = run("-q -o detected.csv latin.csv");
    ASSERT_EQ(detected.code, 0) << detected.err;
    EXPECT_FALSE(contains(read("detected.csv"), "café")) << read("detected.csv");

    const Outcome forced = run("-q --encoding WINDOWS-1252 -o forced.csv latin.csv");
    ASSERT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(read("forced.csv"), std::string(kBom) + "caféé,naïï\r\n");

    // A byte-order mark of the forced encoding is not text.
    write("bom.csv", std::string(kBom) + "x\r\n");
    ASSERT_EQ(run("-q --encoding=UTF-8 -o bom-out.csv bom.csv").code, 0);
    EXPECT_EQ(read("bom-out.csv"), std::string(kBom) + "x\r\n");

    // Bytes that the forced encoding can't hold are an error naming the file
    // and the encoding; the file is not called damaged.
    const Outcome wrong = run("-q --encoding UTF-8 -o wrong.csv latin.csv");
    EXPECT_EQ(wrong.code, 1);
    EXPECT_EQ(wrong.err,
              "tessaro-merge: latin.csv: the file is not in the encoding given (UTF-8).\n");
}

// A workbook of chart sheets only adds nothing and the run goes on.
TEST_F(Cli, ChartOnlyWorkbookAddsNothing) {
    write("a.csv", "a\r\n");
    copyFixture("cli/chart_only.xlsx", "b.xlsx");
    write("c.csv", "c\r\n");
    const Outcome r = run("-v -o out.csv a.csv b.xlsx c.csv");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read("out.csv"), std::string(kBom) + "a\r\nc\r\n");
    EXPECT_TRUE(contains(r.err, "b.xlsx: the workbook has no worksheet")) << r.err;
    // As the first file it still starts the result.
    ASSERT_EQ(run("-f -o out.csv b.xlsx c.csv").code, 0);
    EXPECT_EQ(read("out.csv"), std::string(kBom) + "c\r\n");
}

// Nothing here calculates formulas: a formula without a stored result (as
// scripts write them, openpyxl's ws.append([99, '=A2+1'])) comes out empty in
// CSV, and the run says so, naming the file; the xlsx output keeps the
// formula for the application to calculate and says nothing.
TEST_F(Cli, FormulasWithoutResultsAreNamedInCsvOutput) {
    copyFixture("cli/formulas_without_results.xlsx", "script.xlsx");
    write("a.csv", "7\r\n");
    const Outcome csv = run("-o out.csv a.csv script.xlsx");
    ASSERT_EQ(csv.code, 0) << csv.err;
    EXPECT_EQ(read("out.csv"), std::string(kBom) + "7\r\nn,next\r\n99,\r\n5,\r\n");
    EXPECT_TRUE(contains(csv.err,
                         "tessaro-merge: warning: script.xlsx: 2 formula cells have no "
                         "stored result and are written empty"))
        << csv.err;
    EXPECT_FALSE(contains(csv.err, "a.csv:")) << csv.err;
    const Outcome korean = run("-f -o out.csv script.xlsx", "LANG=ko_KR.UTF-8");
    EXPECT_TRUE(contains(korean.err, "script.xlsx: 저장된 결과가 없는 수식 셀 2개는 빈칸으로"))
        << korean.err;
    const Outcome xlsx = run("-o out.xlsx script.xlsx");
    ASSERT_EQ(xlsx.code, 0) << xlsx.err;
    EXPECT_FALSE(contains(xlsx.err, "formula")) << xlsx.err;
}

}  // namespace
}  // namespace tessaro::cli::test
