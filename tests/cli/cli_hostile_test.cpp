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

// For a CSV output, a block of the whole sheet that holds two cells would be
// 17 GB of commas: refused, naming the file and the sheet. An xlsx output
// holds it as it is. A file whose empty cells carry only the normal style adds
// just its cells.
TEST_F(Cli, ABlockFarLargerThanItsCellsIsRefusedForCsvOutput) {
    copyFixture("xlsx/hostile/styled_last_cell.xlsx", "in/styled.xlsx");
    // Plain, and with the options whose blocks are planned apart.
    for (const char* options : {"", "--header-rows 1 ", "--source-column "}) {
        SCOPED_TRACE(options);
        const Outcome csv = run(std::string("-q ") + options + "-o out.csv in/");
        EXPECT_EQ(csv.code, 4) << csv.err;
        EXPECT_TRUE(
            contains(csv.err, "in/styled.xlsx: too large for this format. (100,000,000 cells)"))
            << csv.err;
        EXPECT_TRUE(contains(csv.err,
                             "styled.xlsx / Sheet1: the block A1:XFD1048576 is "
                             "17,179,869,184 cells for 2 cells stored"))
            << csv.err;
        EXPECT_FALSE(fs::exists(dir / "out.csv"));
    }
    EXPECT_EQ(run("-q -o out.xlsx in/").code, 0);

    copyFixture("xlsx/hostile/normal_style_to_the_last_cell.xlsx", "normal/n.xlsx");
    const Outcome normal = run("-q -o normal.csv normal/");
    EXPECT_EQ(normal.code, 0) << normal.err;
    EXPECT_EQ(read("normal.csv"),
              "\xEF\xBB\xBF"
              "1,\r\n,\r\n");
}

// An xls output stops at the file that takes the merged sheet past 65,536
// rows, with the save's words; the third file, which is no spreadsheet, is
// never read.
TEST_F(Cli, AnXlsOutputStopsAtTheFileThatPassesItsRows) {
    std::string rows;
    for (int r = 0; r < 40000; ++r)
        rows += std::to_string(r) + "\r\n";
    write("in/a.csv", rows);
    write("in/b.csv", rows);
    copyFixture("csv/binary_garbage.csv", "in/c.csv");
    const Outcome r = run("-o out.xls in/");
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_TRUE(contains(r.err, "out.xls: too large for this format. (65,536 rows)")) << r.err;
    EXPECT_TRUE(contains(r.err, "has 80,000 rows after in/b.csv")) << r.err;
    EXPECT_FALSE(contains(r.err, "c.csv")) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.xls"));

    // One file past the rows stops while it is read, with the same words.
    write("one/big.csv", rows + rows);
    const Outcome one = run("-o one.xls one/");
    EXPECT_EQ(one.code, 4) << one.err;
    EXPECT_TRUE(contains(one.err, "one.xls: too large for this format. (65,536 rows)")) << one.err;
    EXPECT_TRUE(contains(one.err, "one/big.csv has more than 65,536 rows")) << one.err;
    EXPECT_FALSE(fs::exists(dir / "one.xls"));
}

// The reader learns the output's limit: for an xlsx or xls output a text
// over 32,767 characters stops the merge at its file, before the files after
// it are read; a CSV output keeps it.
TEST_F(Cli, ATextAnXlsxOutputCannotHoldStopsTheMergeAtItsFile) {
    write("in/a.csv", "1\r\n" + std::string(40000, 'x') + "\r\n");
    copyFixture("csv/binary_garbage.csv", "in/b.csv");
    for (const char* output : {"out.xlsx", "out.xls"}) {
        SCOPED_TRACE(output);
        const Outcome r = run(std::string("-o ") + output + " in/");
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "in/a.csv: the file exceeds the limit of 32,767 characters."))
            << r.err;
        EXPECT_TRUE(contains(r.err, "row 2, field 1 holds a text of more than 32,767 characters"))
            << r.err;
        EXPECT_FALSE(contains(r.err, "b.csv")) << r.err;
        EXPECT_FALSE(fs::exists(dir / output));
    }
    fs::remove(dir / "in/b.csv");
    const Outcome csv = run("-q -o out.csv in/");
    EXPECT_EQ(csv.code, 0) << csv.err;
    EXPECT_EQ(read("out.csv").size(), 3 + 3 + 40000 + 2u);
}

// Hidden sheets are not merged, so their cells are not read: a hidden sheet
// that is damaged, or holds a text or a row an xls output can't, leaves its
// file merged; the same sheet visible stops it. The visible sheets are
// merged as from the intact file.
TEST_F(Cli, AHiddenSheetsFaultsDoNotStopItsFile) {
    if (!havePython())
        GTEST_SKIP() << "no python3 to make the files";
    copyFixture("xlsb/handmade_cells.xlsb", "intact.xlsb");
    copyFixture("xls/libreoffice_mixed.xls", "intact.xls");
    copyFixture("xls/hostile/sheets_share_a_start.xls", "shared_start-hidden.xls");
    // Sheet "X" of each xlsx has one fault; in the xlsb, sheet 2 (hidden) or
    // sheet 1 (visible) is cut.
    python(R"(import zipfile
NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
P = "http://schemas.openxmlformats.org/package/2006/relationships"
def rels(items):
    return '<Relationships xmlns="%s">%s</Relationships>' % (P, "".join(
        '<Relationship Id="%s" Type="%s/%s" Target="%s"/>' % (i, R, t, x) for i, t, x in items))
def sheet(rows):
    return '<worksheet %s><sheetData>%s</sheetData></worksheet>' % (NS, rows)
def text(ref, t):
    return '<c r="%s" t="inlineStr"><is><t>%s</t></is></c>' % (ref, t)
faults = {
    "broken": sheet('<row r="1">' + text("A1", "x")),
    "long": sheet('<row r="1">' + text("A1", "x" * 40000) + '</row>'),
    "deep": sheet('<row r="70000"><c r="A70000"><v>1</v></c></row>'),
    "gone": None,
}
for fault, part in faults.items():
    for state in ("hidden", "visible"):
        with zipfile.ZipFile("%s-%s.xlsx" % (fault, state), "w") as z:
            z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "xl/workbook.xml")]))
            z.writestr("xl/workbook.xml",
                       '<workbook %s xmlns:r="%s"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/>'
                       '<sheet name="X" sheetId="2" state="%s" r:id="rId2"/></sheets></workbook>'
                       % (NS, R, state))
            z.writestr("xl/_rels/workbook.xml.rels", rels([("rId1", "worksheet", "worksheets/sheet1.xml"),
                                                           ("rId2", "worksheet", "worksheets/sheet2.xml")]))
            z.writestr("xl/worksheets/sheet1.xml", sheet('<row r="1">' + text("A1", "kept") + '</row>'))
            if part is not None:
                z.writestr("xl/worksheets/sheet2.xml", part)
for state, cut in (("hidden", "sheet2.bin"), ("visible", "sheet1.bin")):
    with zipfile.ZipFile("intact.xlsb") as src, zipfile.ZipFile("cut-%s.xlsb" % state, "w") as z:
        for item in src.infolist():
            data = src.read(item)
            z.writestr(item, data[:len(data) // 2] if item.filename.endswith(cut) else data)
)");
    struct Case {
        const char* file;
        const char* intact;  // merged alike; null: the xlsx's visible sheet
    } const cases[] = {
        {"broken", nullptr},
        {"long", nullptr},
        {"deep", nullptr},
        {"gone", nullptr},
        {"cut-%s.xlsb", "intact.xlsb"},
        {"shared_start-%s.xls", "intact.xls"},
    };
    for (const Case& c : cases) {
        std::string name = c.file;
        if (name.find('%') == std::string::npos)
            name += "-%s.xlsx";
        const std::string hidden = name.replace(name.find("%s"), 2, "hidden");
        SCOPED_TRACE(hidden);
        const Outcome xls = run("-q -f -o out.xls " + hidden);
        EXPECT_EQ(xls.code, 0) << xls.err;
        const Outcome merged = run("-q -o - " + hidden);
        const std::string want = c.intact ? run("-q -o - " + std::string(c.intact)).out : "kept\n";
        EXPECT_EQ(merged.code, 0) << merged.err;
        EXPECT_TRUE(merged.out == want) << merged.out.substr(0, 200);
        if (const std::string visible = name.replace(name.find("hidden"), 6, "visible");
            fs::exists(dir / visible)) {
            const Outcome stopped = run("-q -f -o out.xls " + visible);
            EXPECT_NE(stopped.code, 0) << visible;
            EXPECT_TRUE(contains(stopped.err, visible)) << stopped.err;
        }
    }
}

}  // namespace
}  // namespace tessaro::cli::test
