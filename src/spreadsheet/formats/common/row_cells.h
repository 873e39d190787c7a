// Building a worksheet row from cells a reader met in file order. Internal to
// the formats folder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "spreadsheet/cell.h"

namespace tessaro::sheet::formats {

// Keeps the last of cells given twice in a column-sorted row.
inline void dropDuplicateCells(std::vector<Cell>& cells) {
    size_t out = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (out > 0 && cells[out - 1].col == cells[i].col)
            cells[out - 1] = cells[i];
        else
            cells[out++] = cells[i];
    }
    cells.resize(out);
}

// Puts cells given in any column order into column order; of cells given
// twice the later one wins. Rows already in order are left as they are.
inline void sortRowCells(std::vector<Cell>& cells) {
    const auto byCol = [](const Cell& a, const Cell& b) { return a.col < b.col; };
    if (std::adjacent_find(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
            return a.col >= b.col;
        }) == cells.end())
        return;
    std::stable_sort(cells.begin(), cells.end(), byCol);
    dropDuplicateCells(cells);
}

}  // namespace tessaro::sheet::formats
