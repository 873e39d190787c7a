// The table the xlsx and xls benchmarks generate, so that both read the
// same kind of cells.
#pragma once

#include <string>
#include <vector>

#include "spreadsheet/workbook.h"

namespace tessaro::bench {

// A sheet "Data" of `rows` rows by `cols` columns: the row number in A, a
// date in D, texts in the columns `isText` picks (Korean city names in B,
// a few thousand distinct item names elsewhere), numbers in the rest.
inline void fillSample(sheet::Workbook& book, int rows, int cols, bool (*isText)(int col)) {
    using namespace tessaro::sheet;
    Worksheet& ws = book.addWorksheet("Data");
    Style date;
    date.numberFormat = "yyyy-mm-dd";
    const uint32_t dateStyle = book.styles().intern(date);
    const char* const cities[] = {"서울", "부산", "인천", "대구", "대전", "광주", "울산", "수원"};
    std::vector<Cell> cells(static_cast<size_t>(cols));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            Cell& cell = cells[static_cast<size_t>(c)];
            cell = Cell{};
            cell.col = static_cast<uint16_t>(c);
            if (isText(c)) {
                cell.type = CellType::Text;
                cell.v.text = book.strings().intern(c == 1 ? cities[r % 8]
                                                           : "item-" + std::to_string(r % 5000));
            } else if (c == 3) {
                cell.type = CellType::Number;
                cell.v.number = 40000 + r % 9000;
                cell.style = dateStyle;
            } else {
                cell.type = CellType::Number;
                cell.v.number = c == 0 ? r + 1 : (r % 1000) * 0.25 + c;
            }
        }
        ws.setRow(r, std::vector<Cell>(cells));
    }
}

}  // namespace tessaro::bench
