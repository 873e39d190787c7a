// --header-rows and --source-column: what each block keeps and where it lands.
#include <string>

#include "cli_run.h"

namespace tessaro::cli::test {
namespace {

constexpr const char* kBom = "\xEF\xBB\xBF";

TEST_F(Cli, HeaderRowsAndSourceColumn) {
    write("h1.csv", "id,v\r\n1,a\r\n2,b\r\n");
    write("h2.csv", "id,v\r\n3,c\r\n");
    write("h3.csv", "id,v\r\n");  // a block no longer than the header: nothing of it stays
    struct Case {
        const char* options;
        const char* rows;
    } const cases[] = {
        {"", "id,v\r\n1,a\r\n2,b\r\nid,v\r\n3,c\r\nid,v\r\n"},
        {"--header-rows 0", "id,v\r\n1,a\r\n2,b\r\nid,v\r\n3,c\r\nid,v\r\n"},
        {"--header-rows 1", "id,v\r\n1,a\r\n2,b\r\n3,c\r\n"},
        {"--header-rows=2", "id,v\r\n1,a\r\n2,b\r\n"},
        {"--header-rows 5", "id,v\r\n1,a\r\n2,b\r\n"},
        {"--source-column",
         "h1.csv / h1,id,v\r\nh1.csv / h1,1,a\r\nh1.csv / h1,2,b\r\n"
         "h2.csv / h2,id,v\r\nh2.csv / h2,3,c\r\nh3.csv / h3,id,v\r\n"},
        {"--source-column --header-rows 1",
         "source,id,v\r\nh1.csv / h1,1,a\r\nh1.csv / h1,2,b\r\nh2.csv / h2,3,c\r\n"},
        {"--source-column=from --header-rows 1",
         "from,id,v\r\nh1.csv / h1,1,a\r\nh1.csv / h1,2,b\r\nh2.csv / h2,3,c\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Outcome r =
            run(std::string("-q -f -o out.csv ") + c.options + " h1.csv h2.csv h3.csv");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(read("out.csv"), std::string(kBom) + c.rows);
    }
}

// The label column moves an xlsx block one column right as a paste there
// would: formulas follow, and each sheet is named in its label.
TEST_F(Cli, SourceColumnOnWorkbooks) {
    copyFixture("cli/formulas.xlsx", "in/formulas.xlsx");
    copyFixture("merge/sheets.xlsx", "in/sheets.xlsx");
    const Outcome r = run("--source-column --header-rows 1 -o out.xlsx in");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Merged 2 files (3 sheets, 7 rows)")) << r.err;
    if (!havePython())
        GTEST_SKIP() << "no python3 to read the result";
    EXPECT_EQ(python("import openpyxl\n"
                     "ws = openpyxl.load_workbook('out.xlsx').worksheets[0]\n"
                     "for row in ws.iter_rows(values_only=True):\n"
                     "    print(row)\n"),
              "('source', 'qty', 'price', 'total', None)\n"
              "('formulas.xlsx / Calc', 3, 1.5, '=B2*C2', None)\n"
              "('formulas.xlsx / Calc', 4, 2, '=B3*C3', None)\n"
              "('sheets.xlsx / Data', '사과', 3, 1200.5, datetime.datetime(2026, 3, 1, 0, 0))\n"
              "('sheets.xlsx / Data', '배', 10, 800, datetime.datetime(2026, 3, 2, 0, 0))\n"
              "('sheets.xlsx / More', None, 'offset block', None, None)\n"
              "('sheets.xlsx / More', None, None, 42, None)\n");
}

// Same-named files of different folders stay apart: the path is relative to
// the folder named, or as given for a file. A value needs "=": the input
// after the option is never taken for its header.
TEST_F(Cli, SourceColumnNamesThePathBelowTheFolderGiven) {
    write("in/2024-01/report.csv", "1\n");
    write("in/2024-02/report.csv", "2\n");
    write("extra/report.csv", "3\n");
    const Outcome r = run("-q --source-column -o - in/ extra/report.csv");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "extra/report.csv / report,3\n"
              "2024-01/report.csv / report,1\n"
              "2024-02/report.csv / report,2\n");
}

TEST_F(Cli, SourceColumnOnAFullWidthBlockIsAnError) {
    write("wide.csv", std::string(16383, ',') + "z\r\n");
    const Outcome r = run("--source-column -o out.csv wide.csv");
    EXPECT_EQ(r.code, 4);
    EXPECT_TRUE(contains(r.err, "16,384 columns")) << r.err;
    EXPECT_TRUE(contains(r.err, "wide.csv")) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.csv"));
    // Without the column it fits.
    EXPECT_EQ(run("-q -o out.csv wide.csv").code, 0);
}

}  // namespace
}  // namespace tessaro::cli::test
