/*
 * Automation-style range and worksheet calls over a Worksheet held in an Application. Each Range
 * keeps the application, the sheet and a 0-based RangeRect, and every call reads or changes those
 * through the sheet or the application (selection, clipboard snapshot, system clipboard). End
 * walks cells with filled() the way Ctrl+arrow moves, GetRange turns A1 texts into rectangles
 * through parseAddress, and SaveAs writes the workbook and then renames it. Errors come back as
 * SpreadsheetError with a message naming the bad input.
 */
#include <algorithm>

#include "spreadsheet/application.h"
#include "spreadsheet/clipboard.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/range.h"

namespace tessaro::sheet {
namespace {

// A cell that Ctrl+arrow stops at: it holds a value or a formula.
bool filled(const Worksheet& sheet, int row, int col) {
    // A missing cell is empty; a cell with a formula counts even when its value is Empty.
    const Cell* c = sheet.find(row, col);
    return c && (c->type != CellType::Empty || c->hasFormula());
}

// Accepts what parseRange does, a cell or a block; only the last column is checked against
// kMaxColsXlsx.
RangeRect parseAddress(std::string_view text) {
    auto rect = parseRange(text);
    if (!rect)
        throw SpreadsheetError("\"" + std::string(text) + "\" is not a cell address");
    if (rect->last.col >= kMaxColsXlsx)
        throw SpreadsheetError("\"" + std::string(text) +
                               "\" is past the last column of a sheet (16,384, XFD)");
    return *rect;
}

}  // namespace

Range::Range(Application& app, Worksheet& sheet, RangeRect rect)
    : Range(app, sheet, rect, Counting::Cells) {}

Range::Range(Application& app, Worksheet& sheet, RangeRect rect, Counting counting)
    : app_(&app), sheet_(&sheet), rect_(rect), counting_(counting) {}

// Same rectangle, so only Count changes: for B2:D5, Rows().Count() is 4 and Columns().Count() is
// 3.
Range Range::Rows() const {
    return Range(*app_, *sheet_, rect_, Counting::Rows);
}
Range Range::Columns() const {
    return Range(*app_, *sheet_, rect_, Counting::Columns);
}

long long Range::Count() const {
    switch (counting_) {
        case Counting::Rows:
            return rect_.rows();
        case Counting::Columns:
            return rect_.cols();
        case Counting::Cells:
            break;
    }
    // The product is taken in long long because it can pass the int range: 200,000 rows by 16,384
    // columns is 3,276,800,000.
    return static_cast<long long>(rect_.rows()) * rect_.cols();
}

Range Range::End(int direction) const {
    int dr = 0, dc = 0;
    switch (direction) {
        case xlUp:
            dr = -1;
            break;
        case xlDown:
            dr = 1;
            break;
        case xlToLeft:
            dc = -1;
            break;
        case xlToRight:
            dc = 1;
            break;
        default:
            throw SpreadsheetError("End: unknown direction " + std::to_string(direction));
    }
    const Worksheet& s = *sheet_;
    // A sheet in memory may hold more rows than a file format allows.
    const int lastRow = std::max(kMaxRowsXlsx, s.rowSlots()) - 1;
    auto inside = [&](int r, int c) {
        return r >= 0 && r <= lastRow && c >= 0 && c < kMaxColsXlsx;
    };
    // Only the top-left cell matters, whatever the range's size.
    int r = rect_.first.row, c = rect_.first.col;
    // When the first step would leave the sheet, the starting cell comes back unchanged.
    if (inside(r + dr, c + dc)) {
        // For example, going down from A1 with A1 to A5 filled ends at A5; from an empty A1 with
        // A10 filled it ends at A10; with nothing below it ends on lastRow.
        if (filled(s, r, c) && filled(s, r + dr, c + dc)) {
            // Inside a run of data: to its last cell.
            do {
                r += dr;
                c += dc;
            } while (inside(r + dr, c + dc) && filled(s, r + dr, c + dc));
        } else {
            // Over empty cells: to the next cell with data, or the sheet's edge.
            do {
                r += dr;
                c += dc;
                // Rows past the last row slot are empty: skip them at once.
                if (dr < 0 && r > s.rowSlots())
                    r = s.rowSlots();
                // Going down past the slots nothing more can be filled, so the walk jumps straight
                // to the sheet's edge.
                if (dr > 0 && r >= s.rowSlots())
                    r = lastRow;
            } while (inside(r + dr, c + dc) && !filled(s, r, c));
        }
    }
    // Always a single cell, counted by cells.
    return Range(*app_, *sheet_, RangeRect{{r, c}, {r, c}});
}

int Range::Row() const {
    // RangeRect is 0-based, so row 0 is reported as 1.
    return rect_.first.row + 1;
}
int Range::Column() const {
    return rect_.first.col + 1;
}

void Range::Select() {
    app_->setSelection(*this);
}

void Range::Copy() {
    auto snap = ClipboardSnapshot::take(*sheet_, rect_);
    // The snapshot is stored before the protection check, so pasting inside the application works
    // for a protected workbook too.
    app_->setClipboardSnapshot(snap);
    // Any program can read the system clipboard: a protected workbook's
    // cells stay in the snapshot, which is what the paste takes.
    if (sheet_->workbook().passwordProtected()) {
        app_->systemClipboard().setText(kProtectedClipboardText);
        return;
    }
    // The clipboard text is made only when the callback runs; holding just a weak reference, it
    // yields an empty string once the snapshot is gone.
    std::weak_ptr<ClipboardSnapshot> weak = snap;
    app_->systemClipboard().offerText([weak] {
        auto live = weak.lock();
        return live ? live->text() : std::string();
    });
}

void Range::PasteSpecial(int pasteType, int operation) {
    if (operation != xlPasteSpecialOperationNone)
        throw SpreadsheetError("PasteSpecial: only a plain paste (no operation) is supported");
    const auto& snap = app_->sharedClipboardSnapshot();
    if (!snap)
        throw SpreadsheetError("PasteSpecial: nothing has been copied");
    switch (pasteType) {
        case xlPasteAll: {
            pasteAll(*snap, *sheet_, rect_.first);
            // The pasted block is selected: a 3-row, 2-column snapshot pasted at B2 selects B2:C4.
            app_->setSelection(Range(*app_, *sheet_,
                                     RangeRect{rect_.first,
                                               {rect_.first.row + snap->rows() - 1,
                                                rect_.first.col + snap->cols() - 1}}));
            break;
        }
        case xlPasteColumnWidths:
            pasteColumnWidths(*snap, *sheet_, rect_.first);
            break;
        default:
            throw SpreadsheetError("PasteSpecial: paste type " + std::to_string(pasteType) +
                                   " is not supported");
    }
}

Range UsedRange(Application& app, Worksheet& sheet) {
    return Range(app, sheet, sheet.usedRange());
}

Range GetRange(Application& app, Worksheet& sheet, std::string_view cell1, std::string_view cell2) {
    RangeRect rect = parseAddress(cell1);
    if (!cell2.empty()) {
        const RangeRect b = parseAddress(cell2);
        // The smallest rectangle holding both: ("C3", "A1") gives A1:C3.
        rect = {{std::min(rect.first.row, b.first.row), std::min(rect.first.col, b.first.col)},
                {std::max(rect.last.row, b.last.row), std::max(rect.last.col, b.last.col)}};
    }
    return Range(app, sheet, rect);
}

int GetVisible(const Worksheet& sheet) {
    return static_cast<int>(sheet.visibility());
}

int SheetsCount(const Workbook& book) {
    return book.sheetCount();
}

Worksheet& SheetsItem(Workbook& book, int index1) {
    // index1 is 1-based and is mapped to 0-based only after this bound check.
    if (index1 < 1 || index1 > book.sheetCount())
        throw SpreadsheetError("there is no sheet " + std::to_string(index1) + " in " +
                               (book.name().empty() ? "the workbook" : book.name()) + " (it has " +
                               std::to_string(book.sheetCount()) + ")");
    Sheet& s = book.sheet(index1 - 1);
    if (s.kind() != SheetKind::Worksheet)
        throw SpreadsheetError("sheet " + std::to_string(index1) + " (" + s.name() +
                               ") is a chart sheet, not a worksheet");
    // Only worksheets reach the cast, by the kind check above.
    return static_cast<Worksheet&>(s);
}

int ChartsCount(const Workbook& book) {
    return book.chartCount();
}
void ChartsDelete(Workbook& book) {
    book.deleteCharts();
}

void SaveAs(Application& app, Worksheet& sheet, const std::filesystem::path& file,
            formats::IfExists ifExists, const formats::SaveProtection& protection) {
    Workbook& book = sheet.workbook();
    // With DisplayAlerts on, an existing file is never replaced, whatever ifExists says.
    formats::write(book, file, app.DisplayAlerts ? formats::IfExists::Refuse : ifExists,
                   protection);
    // Path and name change only after write returns, so a write that throws leaves them as they
    // were.
    book.setPath(file);
    book.setName(file.filename().string());
}

}  // namespace tessaro::sheet
