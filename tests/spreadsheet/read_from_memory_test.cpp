// Opening bytes held in memory: the same workbook as opening the file, and
// the same refusal, naming the name given.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine_test_util.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/workbook.h"
#include "spreadsheet/worksheet.h"

namespace tessaro::sheet {
namespace {

namespace fs = std::filesystem;

fs::path fixture(const std::string& rel) {
    return test::fixturePath(rel);
}

// Every sheet's name and kind, and every cell's value, style and formula.
std::string dump(const Workbook& book) {
    // The header line carries the workbook name and " 1904" when the 1904 date system is set, so a
    // difference in either shows up when two dumps are compared.
    std::string out = book.name() + (book.date1904() ? " 1904\n" : "\n");
    for (int i = 0; i < book.sheetCount(); ++i) {
        const Sheet& sheet = book.sheet(i);
        out += "[" + sheet.name() + "]\n";
        // Sheets that are not worksheets add only their bracketed name; the static_cast below is
        // reached only after this kind check.
        if (sheet.kind() != SheetKind::Worksheet)
            continue;
        const auto& ws = static_cast<const Worksheet&>(sheet);
        // Row slots can be empty: row(r) then gives null and the slot is skipped, so only rows
        // that hold cells appear.
        for (int r = 0; r < ws.rowSlots(); ++r)
            if (const Row* row = ws.row(r))
                for (const Cell& c : row->cells)
                    out += std::to_string(r) + "," + std::to_string(c.col) + " " +
                           engine_test::describe(ws, r, c.col) + " s" + std::to_string(c.style) +
                           " " + std::string(ws.formula(r, c.col)) + "\n";
    }
    return out;
}

class ReadFromMemory : public ::testing::TestWithParam<const char*> {};

// The fixture is read once by path and once from its bytes, with the path passed as the name. The
// in-memory workbook must report that path and dump exactly like the file read.
TEST_P(ReadFromMemory, SameWorkbookAsTheFile) {
    const fs::path path = fixture(GetParam());
    const std::string bytes = engine_test::slurp(path);
    // An empty byte string would compare nothing useful, so the test stops here rather than go on.
    ASSERT_FALSE(bytes.empty());
    const auto fromFile = formats::read(path);
    const auto fromMemory = formats::readBytes(bytes, path);
    EXPECT_EQ(fromMemory->path(), path);
    EXPECT_EQ(dump(*fromMemory), dump(*fromFile));
}

// The inputs cover xlsx, xlsb, BIFF8, BIFF5 and BIFF2 xls, a damaged FAT chain that must still
// read, text exports named .xls and .xml, and a UTF-16LE CSV.
INSTANTIATE_TEST_SUITE_P(EveryKind, ReadFromMemory,
                         ::testing::Values("xlsx/handmade_features.xlsx",
                                           "xlsb/handmade_cells.xlsb", "xls/libreoffice_mixed.xls",
                                           "xls/biff5_korean_cp949.xls",
                                           "xls/damaged_fat_chain.xls", "xls/biff2_handmade.xls",
                                           "textkinds/export_cp949.xls",
                                           "textkinds/libreoffice_2003.xml",
                                           "textkinds/tab_separated.xls", "csv/utf16le.csv"));

// Each file must be refused both ways. The in-memory refusal must name the path given and repeat
// the file's message word for word.
TEST(ReadFromMemory, RefusedAsTheFileIs) {
    for (const char* rel : {"xlsx/hostile/truncated.xlsx", "xls/hostile/record_too_long.xls",
                            "xlsb/hostile/truncated_record.xlsb", "textkinds/opendocument.ods"}) {
        const fs::path path = fixture(rel);
        std::string fromFile;
        try {
            formats::read(path);
            // ADD_FAILURE keeps the loop going, so fromFile stays empty and the remaining files
            // are still tried.
            ADD_FAILURE() << rel << " was read";
        } catch (const FileError& e) {
            fromFile = e.what();
        }
        try {
            formats::readBytes(engine_test::slurp(path), path);
            ADD_FAILURE() << rel << " was read from memory";
        } catch (const FileError& e) {
            EXPECT_EQ(e.file(), path);
            EXPECT_EQ(e.what(), fromFile);
        }
    }
}

// The same bytes read as tab-separated text under .xls, giving the number 2 at row 1, column 1.
// Under .csv they read as comma-separated, leaving "a\tb" as one text cell. Empty bytes are
// refused as .xls but give a one-sheet workbook as .csv.
TEST(ReadFromMemory, TheNameTellsTabTextFromCsv) {
    const std::string text = "a\tb\r\n1\t2\r\n";
    const auto tabs = formats::readBytes(text, "export.xls");
    const auto csv = formats::readBytes(text, "export.csv");
    const auto& t = static_cast<const Worksheet&>(tabs->sheet(0));
    const auto& c = static_cast<const Worksheet&>(csv->sheet(0));
    EXPECT_EQ(engine_test::describe(t, 1, 1), "n:2");
    EXPECT_EQ(engine_test::describe(c, 0, 0), "t:a\tb");
    EXPECT_EQ(tabs->name(), "export.xls");
    EXPECT_THROW(formats::readBytes(std::string_view(), "empty.xls"), FileError);
    EXPECT_EQ(formats::readBytes(std::string_view(), "empty.csv")->sheetCount(), 1);
}

}  // namespace
}  // namespace tessaro::sheet
