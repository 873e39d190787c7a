// The XML of one worksheet part of an xlsx package, made a piece at a time so
// that a sheet of any size costs the writer a few pieces of memory. The
// pieces are cut at rows before any is made, so they can be made and
// compressed apart, on several threads (as blocks of one deflate stream),
// and joined. Internal to the formats folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spreadsheet/cellref.h"
#include "spreadsheet/worksheet.h"

namespace tessaro::sheet::formats {

// What the parts of the package agree on, found before anything is written.
struct SheetPartInput {
    // StringPool id -> index in the shared strings part, for the texts of
    // cells without a formula (formula results are written in the cell).
    const std::vector<uint32_t>* sharedIndex = nullptr;
    size_t styleCount = 1;  // cell formats in the styles part; others fall back to 0
    bool selected = false;  // the tab shown when the workbook opens
    RangeRect used{};       // the cells written; only meaningful when !empty
    bool empty = true;      // no cell to write
};

// Where the pieces of a part begin, found before any is made: a piece ends
// after the entry (a row, a shared string) that brings its items (cells,
// strings) or the bytes of its texts written as they stand to a limit, so
// that the cuts, and the bytes made of them, depend on the content alone.
// The last entry never ends a piece: the last piece holds the part's tail.
class PieceCuts {
  public:
    // About 1.1 MB of XML of plain numbers and texts; long texts cut sooner.
    static constexpr size_t kItems = 32768;
    static constexpr size_t kBytes = 1 << 20;

    // Entries first .. end - 1.
    PieceCuts(size_t first, size_t end) : end_(end) { starts_.push_back(first); }
    // Entry k, of `items` items and `bytes` bytes; k < end - 1, in order.
    void add(size_t k, size_t items, size_t bytes) {
        items_ += items;
        bytes_ += bytes;
        if (items_ >= kItems || bytes_ >= kBytes) {
            starts_.push_back(k + 1);
            items_ = bytes_ = 0;
        }
    }

    size_t pieces() const { return starts_.size(); }
    size_t first(size_t i) const { return starts_[i]; }
    size_t end(size_t i) const { return i + 1 < starts_.size() ? starts_[i + 1] : end_; }
    bool last(size_t i) const { return i + 1 == starts_.size(); }

  private:
    std::vector<size_t> starts_;  // each piece's first entry
    size_t end_;
    size_t items_ = 0, bytes_ = 0;
};

class SheetPart {
  public:
    // Cuts the rows into pieces by their cells, and by the bytes of their
    // formulas and text results, which are written in the cell. A row is
    // never cut, so a row of more cells is a piece of its own.
    SheetPart(const Worksheet& ws, const SheetPartInput& input);

    size_t pieces() const { return cuts_.pieces(); }
    // Appends piece `i` of the part's XML to `out`: the first holds the
    // part's head, the last its tail. Several pieces may be made at once on
    // different threads.
    void piece(size_t i, std::string& out) const;

  private:
    void head(std::string& out) const;
    void tail(std::string& out) const;
    void appendRow(std::string& out, int r) const;
    void appendCell(std::string& out, int row, std::string_view rowName, const Cell& c) const;

    const Worksheet& ws_;
    SheetPartInput in_;
    PieceCuts cuts_;  // of the rows written
};

}  // namespace tessaro::sheet::formats
