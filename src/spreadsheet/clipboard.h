// The application clipboard: the block a Range::Copy took, and pasting it.
//
// A copy does not duplicate the cells at once. It points at the source block
// and watches the source sheet; only when that sheet is about to change (or
// the block is pasted onto its own sheet) are the cells copied out. So a copy
// of a million rows followed by a paste moves each cell once. Widths and
// merges are taken at once, as they are small.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "spreadsheet/workbook.h"

namespace tessaro::sheet {

struct ClipboardSnapshot : SheetWatcher {
    // The block `rect` of `sheet`. Keeps the sheet's workbook alive when it
    // is shared-owned, so its strings and styles stay readable.
    static std::shared_ptr<ClipboardSnapshot> take(const Worksheet& sheet, const RangeRect& rect);

    int rows() const { return rect_.rows(); }
    int cols() const { return rect_.cols(); }
    const Workbook& book() const { return *book_; }
    const Worksheet& sourceSheet() const { return *sheet_; }
    const RangeRect& sourceRect() const { return rect_; }
    bool ownsCells() const { return owned_; }

    // Cells of block row r (0-based); a cell's block column is col - colBase.
    struct RowView {
        const Cell* begin = nullptr;
        const Cell* end = nullptr;
        int colBase = 0;
    };
    RowView row(int r) const;
    // The formula of a cell of RowView r, or "".
    std::string_view formula(int r, const Cell& cell) const;

    // Copies the cells out of the source sheet (done once).
    void materialize();
    void beforeChange(const Worksheet&) override { materialize(); }

    // The block as text: cells as displayed, tab between cells, CRLF after
    // each row; a cell holding a tab, line break or quote is quoted.
    std::string text() const;

    std::vector<double> widths;     // one per block column
    std::vector<RangeRect> merges;  // relative to the block's top-left cell
    std::vector<RangeRect> arrays;  // array formulas starting in the block, clipped, relative

  private:
    std::shared_ptr<const Workbook> keep_;
    const Workbook* book_ = nullptr;
    const Worksheet* sheet_ = nullptr;
    RangeRect rect_;
    bool owned_ = false;
    std::vector<Cell> cells_;                                    // block columns, when owned
    std::vector<size_t> rowStart_;                               // rows() + 1 offsets into cells_
    std::vector<std::pair<size_t, std::string_view>> formulas_;  // cell index -> text
};

// Pastes everything (values, formulas moved by the paste offset, styles
// re-interned into the target's workbook, merged ranges) with the block's
// top-left cell at `at`. The target block is replaced, empty cells included.
// Throws LimitError when the block would pass the last column.
void pasteAll(ClipboardSnapshot& snap, Worksheet& target, CellRef at);

// Gives the target's columns from at.col on the widths of the block's columns.
void pasteColumnWidths(const ClipboardSnapshot& snap, Worksheet& target, CellRef at);

}  // namespace tessaro::sheet
