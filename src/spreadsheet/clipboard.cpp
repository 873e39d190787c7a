/*
 * Captures a copied block and pastes it. A snapshot records column widths, merges clipped to the
 * block, and array ranges anchored in it at once. Its cells and formulas, though, are read from
 * the live source sheet through row and formula until materialize copies them into the snapshot's
 * own storage. Pasting rebuilds each target row from three parts: the old cells left of the block,
 * the copied cells shifted and remapped into the target workbook, and the old cells right of it.
 * It then restores formulas, array ranges and merges. Column widths paste separately, and text
 * renders the block as tab-separated lines ending in CRLF.
 */
#include "spreadsheet/clipboard.h"

#include <algorithm>
#include <climits>

#include "spreadsheet/errors.h"
#include "spreadsheet/formula_shift.h"
#include "spreadsheet/huge_heap.h"
#include "spreadsheet/number_format.h"
#include "spreadsheet/serial_date.h"

namespace tessaro::sheet {
namespace {

// Cells of `cells` whose columns lie in [first, last].
std::pair<const Cell*, const Cell*> columnSpan(const std::vector<Cell>& cells, int first,
                                               int last) {
    // Most often the whole row: the block is a sheet's used range.
    if (!cells.empty() && cells.front().col >= first && cells.back().col <= last)
        return {cells.data(), cells.data() + cells.size()};
    // Relies on the row's cells being ordered by column. The two binary searches give the
    // half-open span of cells whose column lies in [first, last], which may be empty.
    auto lo = std::lower_bound(cells.begin(), cells.end(), first,
                               [](const Cell& c, int k) { return c.col < k; });
    auto hi =
        std::upper_bound(lo, cells.end(), last, [](int k, const Cell& c) { return k < c.col; });
    const Cell* base = cells.data();
    return {base + (lo - cells.begin()), base + (hi - cells.begin())};
}

// The block ends at firstCol + cols (0-based, exclusive), summed in long long so that a huge width
// can't wrap. At firstCol 16380, a block of 5 columns reaches 16385 and is refused.
void checkColumns(int firstCol, int cols) {
    if (static_cast<long long>(firstCol) + cols > kMaxColsXlsx)
        throw LimitError("a block of " + std::to_string(cols) + " columns pasted at column " +
                             columnLetters(firstCol + 1) +
                             " would pass the last column of a sheet (16,384, XFD)",
                         Limit{Limit::Unit::Columns, 16384});
}

}  // namespace

std::shared_ptr<ClipboardSnapshot> ClipboardSnapshot::take(const Worksheet& sheet,
                                                           const RangeRect& rect) {
    auto snap = std::make_shared<ClipboardSnapshot>();
    // Holds the workbook alive for the snapshot's lifetime when a shared_ptr owns it. Otherwise
    // lock yields null, and only the raw pointer below remains.
    snap->keep_ = sheet.workbook().weak_from_this().lock();
    snap->book_ = &sheet.workbook();
    snap->sheet_ = &sheet;
    snap->rect_ = rect;
    snap->widths.reserve(static_cast<size_t>(rect.cols()));
    for (int c = rect.first.col; c <= rect.last.col; ++c)
        snap->widths.push_back(sheet.columnWidth(c));
    // Each merge is cut to the block and stored relative to the block's top-left cell. A merge
    // that misses the block, or shrinks to a single cell, is dropped.
    for (const RangeRect& m : sheet.merges()) {
        RangeRect clip{
            {std::max(m.first.row, rect.first.row), std::max(m.first.col, rect.first.col)},
            {std::min(m.last.row, rect.last.row), std::min(m.last.col, rect.last.col)}};
        if (clip.first.row > clip.last.row || clip.first.col > clip.last.col)
            continue;
        if (clip.first == clip.last)
            continue;
        snap->merges.push_back({{clip.first.row - rect.first.row, clip.first.col - rect.first.col},
                                {clip.last.row - rect.first.row, clip.last.col - rect.first.col}});
    }
    // An array range is kept only when its anchor cell lies in the block, trimmed at the block's
    // bottom and right edges.
    for (const RangeRect& a : sheet.arrayRanges())
        if (rect.contains(a.first))
            snap->arrays.push_back({{a.first.row - rect.first.row, a.first.col - rect.first.col},
                                    {std::min(a.last.row, rect.last.row) - rect.first.row,
                                     std::min(a.last.col, rect.last.col) - rect.first.col}});
    // take receives a const sheet, so the cast is needed to register the snapshot with it.
    const_cast<Worksheet&>(sheet).watchNextChange(snap);
    return snap;
}

ClipboardSnapshot::RowView ClipboardSnapshot::row(int r) const {
    // Once owned, rowStart_ holds n + 1 offsets, so row r is cells_[rowStart_[r], rowStart_[r+1]).
    // Its columns are already block-relative, hence colBase 0.
    if (owned_) {
        const Cell* base = cells_.data();
        return {base + rowStart_[static_cast<size_t>(r)],
                base + rowStart_[static_cast<size_t>(r) + 1], 0};
    }
    const Row* src = sheet_->row(rect_.first.row + r);
    // A row the source sheet lacks yields an empty view.
    if (!src)
        return {nullptr, nullptr, rect_.first.col};
    auto [lo, hi] = columnSpan(src->cells, rect_.first.col, rect_.last.col);
    return {lo, hi, rect_.first.col};
}

std::string_view ClipboardSnapshot::formula(int r, const Cell& cell) const {
    if (!cell.hasFormula())
        return {};
    if (!owned_)
        return sheet_->formula(rect_.first.row + r, cell.col);
    const auto index = static_cast<size_t>(&cell - cells_.data());
    // formulas_ is in increasing cell-index order, as materialize appends it, so a binary search
    // finds the cell by its position in cells_.
    auto it = std::lower_bound(formulas_.begin(), formulas_.end(), index,
                               [](const auto& f, size_t k) { return f.first < k; });
    return it != formulas_.end() && it->first == index ? it->second : std::string_view{};
}

void ClipboardSnapshot::materialize() {
    if (owned_)
        return;
    // Cells are counted first, so the cell vector is allocated once at its full size.
    const int n = rows();
    size_t total = 0;
    for (int r = 0; r < n; ++r) {
        const RowView v = row(r);
        total += static_cast<size_t>(v.end - v.begin);
    }
    std::vector<Cell> cells;
    cells.reserve(total);
    std::vector<size_t> starts;
    starts.reserve(static_cast<size_t>(n) + 1);
    std::vector<std::pair<size_t, std::string_view>> formulas;
    for (int r = 0; r < n; ++r) {
        starts.push_back(cells.size());
        const RowView v = row(r);
        for (const Cell* c = v.begin; c != v.end; ++c) {
            if (c->hasFormula())
                formulas.emplace_back(cells.size(), formula(r, *c));
            Cell copy = *c;
            // Rebased to the block's first column: a cell in source column D, in a block starting
            // at column B, gets column 2.
            copy.col = static_cast<uint16_t>(c->col - v.colBase);
            cells.push_back(copy);
        }
    }
    starts.push_back(cells.size());
    cells_ = std::move(cells);
    rowStart_ = std::move(starts);
    formulas_ = std::move(formulas);
    owned_ = true;
}

std::string ClipboardSnapshot::text() const {
    std::string out;
    CellDisplay display(*book_);
    std::string cell;
    const int ncols = cols();
    for (int r = 0; r < rows(); ++r) {
        const RowView v = row(r);
        const Cell* p = v.begin;
        for (int c = 0; c < ncols; ++c) {
            if (c > 0)
                out += '\t';
            // Cells come in column order, so p advances only when a cell lands on column c; an
            // empty cell leaves nothing between its tabs.
            if (p == v.end || p->col - v.colBase != c)
                continue;
            cell.clear();
            display.append(*p++, cell);
            if (cell.find_first_of("\t\r\n\"") == std::string::npos) {
                out += cell;
                continue;
            }
            // A cell holding a tab, CR, LF or quote is wrapped in quotes, with inner quotes
            // doubled: a"b becomes "a""b".
            out += '"';
            for (char ch : cell) {
                if (ch == '"')
                    out += '"';
                out += ch;
            }
            out += '"';
        }
        out += "\r\n";
    }
    return out;
}

namespace {

// Styles and texts of cells pasted from another workbook, interned there once
// each; numbers under a date format move between date systems by their
// distance, so that they keep their date.
class CellRemap {
  public:
    CellRemap(const Workbook& src, Workbook& dst)
        : src_(src),
          dst_(dst),
          same_(&src == &dst),
          otherDates_(src.date1904() != dst.date1904()) {}

    void apply(Cell& c) {
        // The source style is saved first because showsDate looks it up in the source style table,
        // not in the mapped one.
        const uint32_t style = c.style;
        c.style = mapStyle(style);
        if (c.type == CellType::Text)
            c.v.text = mapText(c.v.text);
        else if (otherDates_ && c.type == CellType::Number && showsDate(style))
            changeDateSystem(c.v.number, src_.date1904(), dst_.date1904());
    }

  private:
    static constexpr uint32_t kUnset = UINT32_MAX;

    uint32_t mapStyle(uint32_t s) {
        // Within one workbook ids need no mapping, and style 0 passes through unchanged in either
        // case.
        if (same_ || s == 0)
            return s;
        // Built on first use, with one slot per source style. kUnset marks styles not yet interned
        // in the destination, and an id past the source table maps to 0.
        if (styleMap_.empty())
            styleMap_.assign(src_.styles().size(), kUnset);
        if (s >= styleMap_.size())
            return 0u;
        uint32_t& m = styleMap_[s];
        if (m == kUnset)
            m = dst_.styles().intern(src_.styles().get(s));
        return m;
    }

    uint32_t mapText(uint32_t id) {
        if (same_)
            return id;
        // Same scheme as for styles: each source text is interned in the destination once, and an
        // id past the source pool maps to 0.
        if (textMap_.empty())
            textMap_.assign(src_.strings().size(), kUnset);
        if (id >= textMap_.size())
            return 0u;
        uint32_t& m = textMap_[id];
        if (m == kUnset)
            m = dst_.strings().intern(src_.strings().get(id));
        return m;
    }

    // Decided once per source style.
    bool showsDate(uint32_t s) {
        if (dated_.empty())
            dated_.assign(src_.styles().size(), 0);
        if (s >= dated_.size())
            return false;
        if (dated_[s] == 0)
            dated_[s] = NumberFormat(src_.styles().get(s).numberFormat).showsDate() ? 1 : -1;
        return dated_[s] > 0;
    }

    const Workbook& src_;
    Workbook& dst_;
    const bool same_;
    const bool otherDates_;
    std::vector<uint32_t> styleMap_;
    std::vector<uint32_t> textMap_;
    std::vector<int8_t> dated_;  // 0 not decided yet, 1 shows a date, -1 not
};

}  // namespace

void pasteAll(ClipboardSnapshot& snap, Worksheet& target, CellRef at) {
    const int rows = snap.rows();
    const int cols = snap.cols();
    // Both edges are checked before anything is written, so a refused paste leaves the target
    // untouched.
    checkColumns(at.col, cols);
    if (static_cast<long long>(at.row) + rows > INT_MAX)
        throw LimitError("a block of " + std::to_string(rows) + " rows pasted at row " +
                             std::to_string(at.row + 1) + " would pass the rows a sheet can hold",
                         Limit{Limit::Unit::Rows, INT_MAX});
    // Pasting onto the sheet the block came from would overwrite cells that the views still point
    // into, so the block is first copied into the snapshot.
    if (&target == &snap.sourceSheet())
        snap.materialize();

    const Workbook& src = snap.book();
    Workbook& dst = target.workbook();
    CellRemap remap(src, dst);

    const RangeRect& from = snap.sourceRect();
    // The distance from the block's source to its destination, by which each formula's references
    // are moved.
    const int dRow = at.row - from.first.row;
    const int dCol = at.col - from.first.col;
    const int lastCol = at.col + cols - 1;
    // A sheet in memory may reach past the row limit of the file formats;
    // its edge is then its own last row.
    const int rowLimit = std::max({kMaxRowsXlsx, target.rowSlots(), at.row + rows});
    target.reserveRows(at.row + rows);
    // The size of the block, from a sample of its rows.
    const int step = std::max(1, rows / 64);
    size_t cellsAbout = 0;
    for (int r = 0; r < rows; r += step) {
        const ClipboardSnapshot::RowView v = snap.row(r);
        cellsAbout += static_cast<size_t>(v.end - v.begin) * static_cast<size_t>(step);
    }
    HugeHeap heap(cellsAbout * sizeof(Cell));

    // setRow drops the array ranges of the cells it replaces, those beside the block too.
    std::vector<RangeRect> keptArrays;
    // Collects ranges anchored in the pasted rows but left or right of the block's columns, so
    // they can be set again afterwards.
    for (const RangeRect& a : target.arrayRanges())
        if (a.first.row >= at.row && a.first.row - at.row < rows &&
            (a.first.col < at.col || a.first.col > lastCol))
            keptArrays.push_back(a);

    std::vector<std::pair<int, std::string>> newFormulas;
    std::vector<std::pair<int, std::string_view>> keptFormulas;
    for (int r = 0; r < rows; ++r) {
        const int tr = at.row + r;
        if ((r & 1023) == 0)
            heap.poll();
        const ClipboardSnapshot::RowView v = snap.row(r);
        const Row* old = target.row(tr);
        const Cell* oldBegin = old ? old->cells.data() : nullptr;
        const Cell* oldEnd = old ? oldBegin + old->cells.size() : nullptr;
        const Cell* cutLo = oldBegin;
        const Cell* cutHi = oldBegin;
        if (old) {
            auto span = columnSpan(old->cells, at.col, lastCol);
            cutLo = span.first;
            cutHi = span.second;
        }
        // With nothing to paste and nothing to overwrite, the row stays as it is.
        if (v.begin == v.end && cutLo == cutHi)
            continue;

        keptFormulas.clear();
        newFormulas.clear();
        std::vector<Cell> cells;
        cells.reserve(
            static_cast<size_t>((cutLo - oldBegin) + (oldEnd - cutHi) + (v.end - v.begin)));
        // Copies old cells kept beside the block; their formulas are read now, before setRow
        // replaces the row.
        auto keep = [&](const Cell* a, const Cell* b) {
            for (const Cell* c = a; c != b; ++c) {
                if (c->hasFormula())
                    keptFormulas.emplace_back(c->col, target.formula(tr, c->col));
                cells.push_back(*c);
            }
        };
        // Old cells left of the block, then the pasted cells, then old cells right of it, so the
        // new row stays in column order.
        keep(oldBegin, cutLo);
        // Copied whole, then changed in place: cheaper than building each cell apart.
        const size_t first = cells.size();
        cells.insert(cells.end(), v.begin, v.end);
        for (size_t k = first; k < cells.size(); ++k) {
            const Cell* p = v.begin + (k - first);
            Cell& c = cells[k];
            c.col = static_cast<uint16_t>(p->col - v.colBase + at.col);
            remap.apply(c);
            if (c.hasFormula()) {
                // The flag is cleared here; a formula comes back only through setFormula, and only
                // when it could be moved.
                c.flags &= static_cast<uint8_t>(~Cell::kHasFormula);
                const std::string_view f = snap.formula(r, *p);
                // A formula that can't be resolved here keeps its cached value.
                if (auto moved = f.empty() ? std::nullopt
                                           : shiftFormula(f, dRow, dCol, {.rowLimit = rowLimit})) {
                    if (moved->refError) {
                        c.type = CellType::Error;
                        // Zeroing the double first clears all eight value bytes before the
                        // one-byte error code is written.
                        c.v.number = 0;
                        c.v.error = ErrorCode::Ref;
                    }
                    newFormulas.emplace_back(c.col, std::move(moved->text));
                }
            }
        }
        keep(cutHi, oldEnd);
        // setRow drops the old row's formulas, so the kept ones are set again
        // (their texts stay valid: a string pool never moves what it holds).
        target.setRow(tr, std::move(cells));
        for (const auto& [col, f] : keptFormulas)
            target.setFormula(tr, col, f);
        for (const auto& [col, f] : newFormulas)
            target.setFormula(tr, col, f);
    }

    // Restored only after every row is set, since each setRow call may drop ranges in its row.
    for (const RangeRect& a : keptArrays)
        target.setArrayRange(a);
    // An array formula moves with its cell (one that could not be moved is a value now).
    for (const RangeRect& a : snap.arrays)
        target.setArrayRange({{a.first.row + at.row, a.first.col + at.col},
                              {a.last.row + at.row, a.last.col + at.col}});

    const RangeRect area{at, {at.row + rows - 1, lastCol}};
    // Any merge overlapping the pasted area is removed whole, then the block's merges are added at
    // the offset.
    target.removeMergesTouching(area);
    for (const RangeRect& m : snap.merges)
        target.addMerge({{m.first.row + at.row, m.first.col + at.col},
                         {m.last.row + at.row, m.last.col + at.col}});
}

void pasteColumnWidths(const ClipboardSnapshot& snap, Worksheet& target, CellRef at) {
    checkColumns(at.col, snap.cols());
    for (size_t i = 0; i < snap.widths.size(); ++i) {
        const int col = at.col + static_cast<int>(i);
        const double w = snap.widths[i];
        // A width is written where the target column already has one, or where the copied width
        // differs from the default; columns at the default stay without a set width.
        if (target.hasColumnWidth(col) || w != target.defaultColumnWidth())
            target.setColumnWidth(col, w);
    }
}

}  // namespace tessaro::sheet
