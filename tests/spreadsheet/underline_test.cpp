// Every kind of underline, the accounting ones included, through the xlsx and
// xls readers and writers: ours, and openpyxl and xlrd beside them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine_test_util.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/styles.h"
#include "spreadsheet/workbook.h"

namespace tessaro::sheet {
namespace {

using engine_test::Scratch;
using engine_test::slurp;

// The order is the contract: column i of row 0 carries kKinds[i], and both the writer and every
// reader check compare by that index.
constexpr uint8_t kKinds[] = {Underline::None, Underline::Single, Underline::Double,
                              Underline::SingleAccounting, Underline::DoubleAccounting};

// Builds one sheet "U" whose row 0 holds texts u0 to u4 in columns 0 to 4, each with a style
// interned with that column's underline kind.
std::unique_ptr<Workbook> underlinedBook() {
    auto book = std::make_unique<Workbook>();
    Worksheet& ws = book->addWorksheet("U");
    for (int i = 0; i < 5; ++i) {
        Style s;
        s.font.underline = kKinds[i];
        ws.setText(0, i, "u" + std::to_string(i), book->styles().intern(s));
    }
    return book;
}

// Reads the file by whatever reader formats::read picks for it and checks that each of the five
// cells kept its column's kind; a missing cell stops the check at that column.
void expectKinds(const std::filesystem::path& file) {
    SCOPED_TRACE(file.filename().string());
    auto book = formats::read(file);
    const Worksheet& ws = engine_test::firstSheet(*book);
    for (int i = 0; i < 5; ++i) {
        const Cell* c = ws.find(0, i);
        ASSERT_NE(c, nullptr) << i;
        EXPECT_EQ(book->styles().get(c->style).font.underline, kKinds[i]) << i;
    }
}

// Runs the script with stdout and stderr both sent to out.txt and returns that text, so a Python
// error shows up as a mismatch against the expected output.
std::string python(const std::string& script) {
    Scratch dir;
    engine_test::spit(dir / "s.py", script);
    const std::string cmd = "/usr/bin/python3 '" + (dir / "s.py").string() + "' > '" +
                            (dir / "out.txt").string() + "' 2>&1";
    [[maybe_unused]] const int rc = std::system(cmd.c_str());  // the output tells
    return slurp(dir / "out.txt");
}

// True only when the import exits with status 0; otherwise the checks that need the module are
// skipped without a failure.
bool havePython(const char* module) {
    const std::string cmd = std::string("/usr/bin/python3 -c 'import ") + module + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

TEST(Underlines, AccountingUnderlinesAreKeptThroughXlsxAndXls) {
    Scratch dir;
    const auto book = underlinedBook();
    // The same book goes through both writers, so the xlsx and xls paths are held to one
    // expectation.
    for (const char* name : {"out.xlsx", "out.xls"}) {
        formats::write(*book, dir / name);
        expectKinds(dir / name);
    }
    if (havePython("openpyxl")) {
        EXPECT_EQ(python("import openpyxl\n"
                         "ws = openpyxl.load_workbook('" +
                         (dir / "out.xlsx").string() +
                         "').active\n"
                         "print([ws.cell(1, c).font.u for c in range(1, 6)])\n"),
                  "[None, 'single', 'double', 'singleAccounting', 'doubleAccounting']\n");
        // Written by openpyxl, read by us.
        python(
            "import openpyxl\n"
            "from openpyxl.styles import Font\n"
            "wb = openpyxl.Workbook()\n"
            "for c, u in enumerate([None, 'single', 'double', 'singleAccounting', "
            "'doubleAccounting'], 1):\n"
            "    wb.active.cell(1, c, 'u').font = Font(underline=u)\n"
            "wb.save('" +
            (dir / "openpyxl.xlsx").string() + "')\n");
        // openpyxl fills columns 1 to 5, which are our columns 0 to 4.
        expectKinds(dir / "openpyxl.xlsx");
    }
    // xlrd must report the accounting kinds as their own codes, not folded into single and double.
    if (havePython("xlrd")) {
        EXPECT_EQ(python("import xlrd\n"
                         "b = xlrd.open_workbook('" +
                         (dir / "out.xls").string() +
                         "', formatting_info=True)\n"
                         "s = b.sheet_by_index(0)\n"
                         "print([b.font_list[b.xf_list[s.cell_xf_index(0, c)].font_index]"
                         ".underline_type for c in range(5)])\n"),
                  "[0, 1, 2, 33, 34]\n");
    }
}

}  // namespace
}  // namespace tessaro::sheet
