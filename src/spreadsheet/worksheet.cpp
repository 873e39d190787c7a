/*
 * Stores a worksheet's cells row by row: rows_ is indexed by row, and each row's cells vector
 * stays sorted by column, so lookups are binary searches and inserts keep the order. Cell text and
 * formula text go through the workbook's StringPool and are held as ids. Formulas and array ranges
 * live in maps keyed by formulaKey(row, col), and the cell's kHasFormula flag marks which cells
 * have one. Paths that mutate the sheet call changing() before they alter it. The used range is
 * cached, unless at() or the non-const find() has handed out a cell the caller may change unseen.
 */
#include "spreadsheet/worksheet.h"

#include <algorithm>
#include <climits>

#include "spreadsheet/errors.h"
#include "spreadsheet/strings.h"
#include "spreadsheet/workbook.h"

namespace tessaro::sheet {
namespace {

// The row goes in the high bits and the column in the low 16 bits, which fit because Cell::col is
// a uint16_t, so distinct cells give distinct keys. Example: row 2, column 3 gives 0x20003.
uint64_t formulaKey(int row, int col) {
    return static_cast<uint64_t>(static_cast<uint32_t>(row)) << 16 | static_cast<uint32_t>(col);
}

// Only negative rows are rejected; rows are bounded by int alone. The messages are 1-based, so row
// -1 is reported as row 0.
void checkCoords(int row, int col) {
    if (row < 0)
        throw LimitError("row " + std::to_string(row + 1) + " is outside the sheet",
                         Limit{Limit::Unit::Rows, INT_MAX});
    if (col < 0 || col >= kMaxColsXlsx)
        throw LimitError("column " + std::to_string(col + 1) +
                             " is past the last column of a sheet (16,384, XFD)",
                         Limit{Limit::Unit::Columns, 16384});
}

auto lowerCol(std::vector<Cell>& cells, int col) {
    return std::lower_bound(cells.begin(), cells.end(), col,
                            [](const Cell& c, int k) { return c.col < k; });
}

}  // namespace

// Gives null for a row never allocated; an allocated row may still hold no cells.
const Row* Worksheet::row(int row) const {
    if (row < 0 || row >= rowSlots())
        return nullptr;
    return &rows_[static_cast<size_t>(row)];
}

// A column past every stored one simply misses in the binary search.
const Cell* Worksheet::find(int row, int col) const {
    if (row < 0 || row >= rowSlots() || col < 0)
        return nullptr;
    const auto& cells = rows_[static_cast<size_t>(row)].cells;
    auto it = std::lower_bound(cells.begin(), cells.end(), col,
                               [](const Cell& c, int k) { return c.col < k; });
    return it != cells.end() && it->col == col ? &*it : nullptr;
}

Cell* Worksheet::find(int row, int col) {
    // A mutable pointer may be changed without the sheet seeing it, so usedRange() stops caching
    // from here on.
    refsHandedOut_ = true;
    return changeableCell(row, col);
}

Cell* Worksheet::changeableCell(int row, int col) {
    // Reuses the const lookup; changing() runs only when a cell exists, so a miss changes nothing.
    // The const_cast is valid because this object is not const.
    const Cell* c = static_cast<const Worksheet*>(this)->find(row, col);
    if (c)
        changing();
    return const_cast<Cell*>(c);
}

Cell& Worksheet::at(int row, int col) {
    refsHandedOut_ = true;
    return cellAt(row, col);
}

Cell& Worksheet::cellAt(int row, int col) {
    checkCoords(row, col);
    // changing() runs before rows_ can grow, so it sees the sheet as it was. A new cell goes in at
    // the lower_bound position: with columns 1 and 5 stored, a request for column 3 lands between
    // them.
    changing();
    if (row >= rowSlots())
        rows_.resize(static_cast<size_t>(row) + 1);
    auto& cells = rows_[static_cast<size_t>(row)].cells;
    auto it = lowerCol(cells, col);
    if (it != cells.end() && it->col == col)
        return *it;
    Cell c;
    c.col = static_cast<uint16_t>(col);
    return *cells.insert(it, c);
}

// Erasing an absent cell does nothing and skips changing(). An erased cell's formula entries go
// with it, so no stale formula is left for a later cell at that spot.
void Worksheet::erase(int row, int col) {
    if (row < 0 || row >= rowSlots())
        return;
    auto& cells = rows_[static_cast<size_t>(row)].cells;
    auto it = lowerCol(cells, col);
    if (it != cells.end() && it->col == col) {
        changing();
        if (it->hasFormula())
            dropFormula(row, col);
        cells.erase(it);
    }
}

void Worksheet::setNumber(int row, int col, double value, uint32_t style) {
    Cell& c = cellAt(row, col);
    c.type = CellType::Number;
    c.v.number = value;
    c.style = style;
}

void Worksheet::setText(int row, int col, std::string_view value, uint32_t style) {
    // Equal texts share one pool id. The pool never releases text, so overwriting this cell leaves
    // the old text in the pool.
    const uint32_t id = strings_->intern(value);
    Cell& c = cellAt(row, col);
    c.type = CellType::Text;
    c.v.text = id;
    c.style = style;
}

void Worksheet::setBool(int row, int col, bool value, uint32_t style) {
    Cell& c = cellAt(row, col);
    c.type = CellType::Boolean;
    c.v.number = 0;
    c.v.boolean = value;
    c.style = style;
}

void Worksheet::setError(int row, int col, ErrorCode value, uint32_t style) {
    Cell& c = cellAt(row, col);
    c.type = CellType::Error;
    c.v.number = 0;
    c.v.error = value;
    c.style = style;
}

void Worksheet::setStyle(int row, int col, uint32_t style) {
    // Creates a cell here if none exists, so a styled but empty position counts in cellCount().
    cellAt(row, col).style = style;
}

std::string_view Worksheet::text(const Cell& cell) const {
    // Cells that are not text give an empty view.
    return cell.type == CellType::Text ? strings_->get(cell.v.text) : std::string_view{};
}

void Worksheet::setFormula(int row, int col, std::string_view formula) {
    // Only the flag and the formula text change; the cell's current value stays. Any array range
    // anchored here is dropped, so setArrayRange must follow setFormula.
    Cell& c = cellAt(row, col);
    c.flags |= Cell::kHasFormula;
    formulas_[formulaKey(row, col)] = strings_->intern(formula);
    if (!arrays_.empty())
        arrays_.erase(formulaKey(row, col));
}

std::string_view Worksheet::formula(int row, int col) const {
    const Cell* c = find(row, col);
    if (!c || !c->hasFormula())
        return {};
    auto it = formulas_.find(formulaKey(row, col));
    return it == formulas_.end() ? std::string_view{} : strings_->get(it->second);
}

void Worksheet::clearFormula(int row, int col) {
    // An absent cell makes this a no-op.
    if (Cell* c = changeableCell(row, col)) {
        c->flags &= static_cast<uint8_t>(~Cell::kHasFormula);
        dropFormula(row, col);
    }
}

void Worksheet::dropFormula(int row, int col) {
    formulas_.erase(formulaKey(row, col));
    if (!arrays_.empty())
        arrays_.erase(formulaKey(row, col));
}

void Worksheet::setArrayRange(const RangeRect& range) {
    // The anchor must be an existing formula cell and the range must not be inverted; otherwise
    // nothing is stored.
    const Cell* c = find(range.first.row, range.first.col);
    if (!c || !c->hasFormula() || range.last.row < range.first.row ||
        range.last.col < range.first.col)
        return;
    arrays_[formulaKey(range.first.row, range.first.col)] = range;
}

std::optional<RangeRect> Worksheet::arrayRange(int row, int col) const {
    // Only the anchor cell finds its range; other cells inside it give nullopt.
    if (arrays_.empty() || row < 0 || col < 0)
        return std::nullopt;
    auto it = arrays_.find(formulaKey(row, col));
    return it == arrays_.end() ? std::nullopt : std::optional<RangeRect>(it->second);
}

std::vector<RangeRect> Worksheet::arrayRanges() const {
    std::vector<RangeRect> out;
    out.reserve(arrays_.size());
    for (const auto& [key, range] : arrays_)
        out.push_back(range);
    // Ranges are sorted by anchor row, then column, so callers get a fixed order whatever order
    // the map iterates in.
    std::sort(out.begin(), out.end(), [](const RangeRect& a, const RangeRect& b) {
        return a.first.row != b.first.row ? a.first.row < b.first.row : a.first.col < b.first.col;
    });
    return out;
}

void Worksheet::setRow(int row, std::vector<Cell>&& sortedCells) {
    // Only the row is checked. The caller must pass cells sorted by column, since find() binary
    // searches them. The formulas of the replaced cells are dropped, so a new cell carrying the
    // flag shows no formula until setFormula is called.
    checkCoords(row, 0);
    changing();
    if (row == rowSlots())
        rows_.emplace_back();  // the common case of readers, cheaper than resize
    else if (row > rowSlots())
        rows_.resize(static_cast<size_t>(row) + 1);
    auto& cells = rows_[static_cast<size_t>(row)].cells;
    for (const Cell& c : cells)
        if (c.hasFormula())
            dropFormula(row, c.col);
    cells = std::move(sortedCells);
}

std::span<Cell> Worksheet::rowCells(int row) {
    if (row < 0 || row >= rowSlots())
        return {};
    // Writes through the span are not seen one by one; changing() runs once, before the span is
    // handed out.
    changing();
    return rows_[static_cast<size_t>(row)].cells;
}

void Worksheet::watchNextChange(std::weak_ptr<SheetWatcher> watcher) {
    // Expired watchers are pruned first, so the list does not fill with dead entries.
    std::erase_if(watchers_, [](const auto& w) { return w.expired(); });
    watchers_.push_back(std::move(watcher));
}

void Worksheet::notifyWatchers() {
    // The list is moved out before any call, so each registration fires once. A watcher that
    // registers again from beforeChange waits for the next change.
    auto watchers = std::move(watchers_);
    watchers_.clear();
    for (const auto& w : watchers)
        if (auto live = w.lock())
            live->beforeChange(*this);
}

void Worksheet::reserveRows(int rows) {
    // A negative count reserves nothing. Example: with capacity 1000, asking for 1001 reserves
    // 1500, and asking for 2000 reserves 2000.
    const auto want = static_cast<size_t>(std::max(rows, 0));
    // Grow by half at least, so that many small reservations stay linear.
    if (want > rows_.capacity())
        rows_.reserve(std::max(want, rows_.capacity() * 3 / 2));
}

void Worksheet::removeMergesTouching(const RangeRect& rect) {
    // A merge counts when it overlaps the rectangle in both directions, even if only partly
    // inside. changing() runs only when at least one merge is removed.
    auto touches = [&rect](const RangeRect& m) {
        return m.first.row <= rect.last.row && m.last.row >= rect.first.row &&
               m.first.col <= rect.last.col && m.last.col >= rect.first.col;
    };
    if (std::none_of(merges_.begin(), merges_.end(), touches))
        return;
    changing();
    std::erase_if(merges_, touches);
}

double Worksheet::columnWidth(int col) const {
    auto it = widths_.find(col);
    // Columns with no width of their own use defaultWidth_.
    return it == widths_.end() ? defaultWidth_ : it->second;
}

RangeRect Worksheet::usedRange() const {
    if (usedKnown_)
        return used_;
    const RangeRect r = scanUsedRange();
    // A cell handed out by at() or find() may change after this without
    // the sheet seeing it: such a sheet is scanned every time.
    if (!refsHandedOut_) {
        used_ = r;
        usedKnown_ = true;
    }
    return r;
}

RangeRect Worksheet::scanUsedRange() const {
    // A cell counts only when isUsedCell accepts it against the file's normal style. Merges and
    // commented cells widen the range too. Example: a used cell at (2,4) and a merge from (0,1) to
    // (1,2) give (0,1) to (2,4). With nothing used, a default RangeRect is returned.
    int top = -1, bottom = -1, left = kMaxColsXlsx, right = -1;
    const uint32_t normal = workbook().styles().normal();
    auto used = [normal](const Cell& c) { return isUsedCell(c, normal); };
    for (int r = 0; r < rowSlots(); ++r) {
        const auto& cells = rows_[static_cast<size_t>(r)].cells;
        auto first = std::find_if(cells.begin(), cells.end(), used);
        if (first == cells.end())
            continue;
        // Searching from the back finds the rightmost used cell without walking the whole row.
        auto last = std::find_if(cells.rbegin(), cells.rend(), used);
        if (top < 0)
            top = r;
        bottom = r;
        left = std::min(left, static_cast<int>(first->col));
        right = std::max(right, static_cast<int>(last->col));
    }
    auto takeIn = [&](CellRef from, CellRef to) {
        // A negative top means nothing has been found yet. left starts at kMaxColsXlsx and right
        // at -1, so they fold in without that check.
        top = top < 0 ? from.row : std::min(top, from.row);
        bottom = std::max(bottom, to.row);
        left = std::min(left, from.col);
        right = std::max(right, to.col);
    };
    for (const RangeRect& m : merges_)
        takeIn(m.first, m.last);
    for (const CellRef& c : commented_)
        takeIn(c, c);
    if (top < 0)
        return RangeRect{};
    return RangeRect{{top, left}, {bottom, right}};
}

size_t Worksheet::cellCount() const {
    // Counts every stored cell, including those holding only a style.
    size_t n = 0;
    for (const Row& r : rows_)
        n += r.cells.size();
    return n;
}

}  // namespace tessaro::sheet
