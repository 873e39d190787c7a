// Helpers shared by the xlsx tests: fixture paths, a scratch folder, and
// running the independent readers (openpyxl, LibreOffice) on our output, and
// comparing two workbooks cell by cell.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/scratch.h"
#include "spreadsheet/workbook.h"

namespace tessaro::sheet::xlsx_test {

inline std::filesystem::path fixture(const std::string& name) {
    return test::fixturePath("xlsx/" + name);
}

using test::ScratchDir;

// Writes a zip of `parts` (name, bytes), deflated as libzip does by default.
inline void writeZip(const std::filesystem::path& path,
                     const std::vector<std::pair<std::string, std::string>>& parts) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, text] : parts) {
        zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
        EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
    }
    EXPECT_EQ(zip_close(z), 0);  // reads the buffers, which live until here
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a shell command; its exit status.
inline int run(const std::string& command) {
    return std::system(command.c_str());
}

inline bool haveSoffice() {
    return run("command -v soffice >/dev/null 2>&1") == 0;
}

inline Worksheet& worksheet(Workbook& book, int index) {
    return static_cast<Worksheet&>(book.sheet(index));
}

// Cells (their types and values), formulas with their array ranges, styles,
// widths and merges of `a` and `b` agree.
inline void expectSameSheets(const Workbook& a, const Workbook& b) {
    const auto wa = a.worksheets(), wb = b.worksheets();
    ASSERT_EQ(wa.size(), wb.size());
    for (size_t i = 0; i < wa.size(); ++i) {
        const Worksheet &x = *wa[i], &y = *wb[i];
        SCOPED_TRACE(x.name());
        EXPECT_EQ(x.name(), y.name());
        EXPECT_EQ(x.visibility(), y.visibility());
        EXPECT_EQ(x.merges(), y.merges());
        EXPECT_EQ(x.arrayRanges(), y.arrayRanges());
        ASSERT_EQ(x.columnWidths().size(), y.columnWidths().size());
        for (const auto& [col, w] : x.columnWidths())
            EXPECT_NEAR(y.columnWidth(col), w, 0.01);
        EXPECT_EQ(x.cellCount(), y.cellCount());
        for (int r = 0; r < x.rowSlots(); ++r) {
            const Row* row = x.row(r);
            if (!row)
                continue;
            for (const Cell& c : row->cells) {
                SCOPED_TRACE(toA1(CellRef{r, c.col}));
                const Cell* d = y.find(r, c.col);
                ASSERT_NE(d, nullptr);
                EXPECT_EQ(x.formula(r, c.col), y.formula(r, c.col));
                EXPECT_EQ(a.styles().get(c.style), b.styles().get(d->style));
                ASSERT_EQ(d->type, c.type);
                switch (c.type) {
                    case CellType::Error:
                        EXPECT_EQ(d->v.error, c.v.error);
                        break;
                    case CellType::Boolean:
                        EXPECT_EQ(d->v.boolean, c.v.boolean);
                        break;
                    case CellType::Number:
                        EXPECT_EQ(d->v.number, c.v.number);
                        break;
                    case CellType::Text:
                        EXPECT_EQ(y.text(*d), x.text(c));
                        break;
                    case CellType::Empty:
                        break;
                }
            }
        }
    }
}

}  // namespace tessaro::sheet::xlsx_test
