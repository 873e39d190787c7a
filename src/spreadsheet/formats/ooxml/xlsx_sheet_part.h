// The XML of one worksheet part of an xlsx package, made a piece at a time so
// that a sheet of any size costs the writer one piece of memory. Every piece
// but the first and the last is whole rows, so pieces can be compressed
// apart (as blocks of one deflate stream) and joined. Internal to the
// formats folder.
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
    // About the size of one piece, in bytes of XML.
    static constexpr size_t kPieceBytes = 256 * 1024;

    SheetPart(const Worksheet& ws, const SheetPartInput& input) : ws_(ws), in_(input) {}

    // Puts the next piece in `out` (replacing what it held); false, with
    // `out` empty, once the part is complete. Starts over after that.
    bool next(std::string& out);

  private:
    void head(std::string& out) const;
    void tail(std::string& out) const;
    void appendCell(std::string& out, int row, std::string_view rowName, const Cell& c) const;

    enum class Stage { Head, Rows, Tail, Done };

    const Worksheet& ws_;
    SheetPartInput in_;
    Stage stage_ = Stage::Head;
    int row_ = 0;
};

}  // namespace tessaro::sheet::formats
