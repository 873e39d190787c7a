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

class SheetPart {
  public:
    // Cells in a piece: about 1.1 MB of XML for plain numbers and texts. A
    // row is never cut, so a row of more cells is a piece of its own.
    static constexpr size_t kPieceCells = 32768;
    // Bytes of formulas and their text results that also end a piece.
    static constexpr size_t kPieceBytes = 1 << 20;

    // Cuts the rows into pieces, by their cells, so that the pieces (and
    // the bytes made of them) are the same however they are made.
    SheetPart(const Worksheet& ws, const SheetPartInput& input);

    size_t pieces() const { return starts_.size(); }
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
    std::vector<int> starts_;  // each piece's first row
    int end_ = 0;              // past the last row written
};

}  // namespace tessaro::sheet::formats
