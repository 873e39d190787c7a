// Sheets of a workbook. A Worksheet holds its cells in rows of column-sorted
// cells, so an empty row costs one vector header and an empty cell nothing.
// All coordinates here are 0-based.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "spreadsheet/cell.h"
#include "spreadsheet/cellref.h"

namespace tessaro::sheet {

class StringPool;
class Workbook;
class Worksheet;

// Something that must know before a worksheet changes (see watchNextChange).
class SheetWatcher {
  public:
    virtual ~SheetWatcher() = default;
    virtual void beforeChange(const Worksheet& sheet) = 0;
};

// Whether a stored cell counts toward the used range and is written out: it
// has a value, a formula or a style other than `normalStyle`. The used range
// passes the workbook's normal one (StyleTable::normal: an empty cell a file
// gives its normal xf adds nothing, however far out it lies); the writers
// pass none and keep such cells. The one rule the sheet and the writers share.
inline bool isUsedCell(const Cell& c, uint32_t normalStyle = 0) {
    return c.type != CellType::Empty || (c.style != 0 && c.style != normalStyle) || c.hasFormula();
}

enum class SheetKind { Worksheet, Chart };

// Values of XlSheetVisibility.
enum class Visibility : int { Visible = -1, Hidden = 0, VeryHidden = 2 };

class Sheet {
  public:
    Sheet(Workbook& book, SheetKind kind, std::string name)
        : book_(&book), kind_(kind), name_(std::move(name)) {}
    virtual ~Sheet() = default;
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;

    SheetKind kind() const { return kind_; }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    Visibility visibility() const { return visibility_; }
    void setVisibility(Visibility v) { visibility_ = v; }
    Workbook& workbook() const { return *book_; }

  private:
    Workbook* book_;
    SheetKind kind_;
    std::string name_;
    Visibility visibility_ = Visibility::Visible;
};

// A chart sheet: kept only so that it counts among the sheets; its drawing
// is not read.
class ChartSheet : public Sheet {
  public:
    ChartSheet(Workbook& book, std::string name) : Sheet(book, SheetKind::Chart, std::move(name)) {}
};

struct Row {
    std::vector<Cell> cells;  // sorted by col, no duplicates
};

class Worksheet : public Sheet {
  public:
    static constexpr double kDefaultColumnWidth = 8.43;

    // Texts and formulas are interned in `strings`, the workbook's pool.
    Worksheet(Workbook& book, StringPool& strings, std::string name)
        : Sheet(book, SheetKind::Worksheet, std::move(name)), strings_(&strings) {}

    // Number of row slots: one past the last row that was ever touched.
    int rowSlots() const { return static_cast<int>(rows_.size()); }
    const Row* row(int row) const;
    const Cell* find(int row, int col) const;
    Cell* find(int row, int col);
    // The cell at row, col, created empty (style 0) when missing.
    Cell& at(int row, int col);
    void erase(int row, int col);

    void setNumber(int row, int col, double value, uint32_t style = 0);
    void setText(int row, int col, std::string_view value, uint32_t style = 0);
    void setBool(int row, int col, bool value, uint32_t style = 0);
    void setError(int row, int col, ErrorCode value, uint32_t style = 0);
    void setStyle(int row, int col, uint32_t style);  // keeps the value
    std::string_view text(const Cell& cell) const;    // the cell's text, or ""

    // Formula text without the leading '=' (A1 style, as OOXML stores it).
    void setFormula(int row, int col, std::string_view formula);
    std::string_view formula(int row, int col) const;
    void clearFormula(int row, int col);
    bool hasFormulas() const { return !formulas_.empty(); }

    // Array formulas: the formula of the range's first cell fills the whole
    // range with its results (the other cells hold only those values). Set
    // after the formula; ignored where the first cell has none. Setting,
    // clearing or erasing that cell's formula, or setRow over its row, drops it.
    void setArrayRange(const RangeRect& range);
    // The range of the array formula at row, col; nullopt for none.
    std::optional<RangeRect> arrayRange(int row, int col) const;
    // Every array formula's range, by first cell (row, then column).
    std::vector<RangeRect> arrayRanges() const;

    // Fast path for readers: replaces row `row` with cells already sorted by
    // column. Passing a row below rowSlots() that already has cells replaces them.
    void setRow(int row, std::vector<Cell>&& sortedCells);
    // For readers that settle cells once the sheet is read: the cells of
    // `row` (none past rowSlots()), to change in place but not reorder; a
    // formula stays with its cell.
    std::span<Cell> rowCells(int row);

    // Makes room for `rows` row slots, so a writer that appends many rows
    // does not regrow the row index again and again.
    void reserveRows(int rows);

    // Column widths in character units; columns without one are default.
    double columnWidth(int col) const;
    bool hasColumnWidth(int col) const { return widths_.count(col) != 0; }
    void setColumnWidth(int col, double width) {
        changing();
        widths_[col] = width;
    }
    const std::map<int, double>& columnWidths() const { return widths_; }
    double defaultColumnWidth() const { return defaultWidth_; }
    void setDefaultColumnWidth(double w) {
        changing();
        defaultWidth_ = w;
    }

    const std::vector<RangeRect>& merges() const { return merges_; }
    void addMerge(const RangeRect& rect) {
        changing();
        merges_.push_back(rect);
    }
    // Removes every merged range that shares a cell with `rect`.
    void removeMergesTouching(const RangeRect& rect);

    // Cells that carry a comment (its text is not kept).
    const std::vector<CellRef>& commentedCells() const { return commented_; }
    void addCommentedCell(CellRef cell) {
        changing();
        commented_.push_back(cell);
    }

    // Told once, just before the next change to cells, formulas, widths or
    // merges (a non-const find() counts as a change), then forgotten. The
    // clipboard uses it to take its own copy of a block it only points at.
    void watchNextChange(std::weak_ptr<SheetWatcher> watcher);

    // The smallest rectangle holding every cell with a value, a formula or a
    // non-default style, every merged range and every commented cell, as the
    // application's; A1 alone for an empty sheet. Kept until the next
    // change, so it may be worked out ahead on the thread that filled the
    // sheet; not for two threads at once.
    RangeRect usedRange() const;

    // Number of stored cells (for memory checks).
    size_t cellCount() const;

  private:
    void changing() {
        usedKnown_ = false;
        if (!watchers_.empty())
            notifyWatchers();
    }
    Cell& cellAt(int row, int col);          // at(), for the setters
    Cell* changeableCell(int row, int col);  // find(), for clearFormula
    RangeRect scanUsedRange() const;
    void notifyWatchers();
    void dropFormula(int row, int col);

    StringPool* strings_;
    std::vector<Row> rows_;
    std::unordered_map<uint64_t, uint32_t> formulas_;  // (row << 16 | col) -> StringPool id
    std::unordered_map<uint64_t, RangeRect> arrays_;   // same keys, array formulas only
    std::map<int, double> widths_;
    double defaultWidth_ = kDefaultColumnWidth;
    std::vector<RangeRect> merges_;
    std::vector<CellRef> commented_;
    std::vector<std::weak_ptr<SheetWatcher>> watchers_;
    mutable RangeRect used_;
    mutable bool usedKnown_ = false;
    bool refsHandedOut_ = false;  // at() or find() gave out a changeable cell
};

}  // namespace tessaro::sheet
