// The writers: a sheet built from the input is saved as xlsx, xls and CSV
// and read back. xlsx and xls must give back every cell with its type, its
// value and its displayed text; CSV keeps only what a cell shows, so there
// each cell must show what a CSV reader makes of the text it showed.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/formats/text/typed_text.h"
#include "spreadsheet/number_format.h"
#include "spreadsheet/workbook.h"
#include "spreadsheet/worksheet.h"

namespace fs = std::filesystem;
using namespace tessaro::sheet;

namespace {

// Hands out the fuzzer's bytes in order; once they run out every read gives 0, so the builders
// below never check lengths and short inputs just yield zeros.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    bool empty() const { return n_ == 0; }
    uint8_t byte() {
        if (n_ == 0)
            return 0;
        --n_;
        return *p_++;
    }
    uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
    // Puts eight bytes, lowest first, into a double's bit pattern, so NaN, infinities and
    // subnormals can all come out; sheetFrom replaces the non-finite ones.
    double f64() {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= uint64_t{byte()} << (8 * i);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

  private:
    const uint8_t* p_;
    size_t n_;
};

// Pieces of text that writers must escape or encode: markup, quotes, the
// separators of CSV, controls, the _xHHHH_ escape, Hangul, a non-BMP
// character. `plain` leaves the digits out of CSV texts: "1" written as
// text comes back a number.
constexpr const char* kPieces[] = {
    "a",  "Z", " ", "<",   "&amp;", "\"", ",",   "\r\n", "\n", "\t", "_x0041_", "\x01",
    "가", "é", "😀", "]]>", "=",     "'",  "sep", ";",    "%",  "-",  "1",       ".5",
};
// This is 21 of the 24 pieces, indices 0 to 20, so plain texts also never get "-" (index 21), "1"
// or ".5".
constexpr size_t kPlainPieces = 21;  // the pieces before the digits

// Joins 0 to 23 pieces, each picked by the next byte; with plain the index is byte % 21, so byte
// 22 gives index 1, "Z".
std::string text(Input& in, bool plain) {
    std::string s;
    const int pieces = in.byte() % 24;
    for (int i = 0; i < pieces; ++i)
        s += kPieces[in.byte() % (plain ? kPlainPieces : std::size(kPieces))];
    return s.empty() ? "a" : s;  // an empty text is no cell
}

// Nine formats; sheetFrom picks one by (op >> 4) % 9.
constexpr const char* kFormats[] = {
    "General", "0.00", "#,##0", "0%", "yyyy-mm-dd", "hh:mm:ss", "@", "0.00E+00", "\"x\"0",
};

// One sheet of at most a few hundred cells.
std::unique_ptr<Workbook> sheetFrom(Input& in, bool forCsv) {
    auto book = std::make_unique<Workbook>();
    // The first byte's low bit picks the 1904 date system, so the date and time formats are
    // written and read back under both systems.
    book->setDate1904(in.byte() & 1);
    Worksheet& ws = book->addWorksheet("Sheet1");
    // At most 400 operations, fewer when the bytes run out; with only 100 rows and 30 columns,
    // later operations often overwrite or erase earlier cells.
    for (int n = 0; n < 400 && !in.empty(); ++n) {
        const uint8_t op = in.byte();
        const int row = in.byte() % 100;
        const int col = in.byte() % 30;
        Style style;
        style.numberFormat = kFormats[(op >> 4) % std::size(kFormats)];
        // A style is interned only when op has bit 0x80 set; for example op 0xA2 interns "0.00"
        // ((0xA2 >> 4) % 9 is 1) and, as op & 7 is 2, sets a text.
        const uint32_t styleIndex = (op & 0x80) ? book->styles().intern(style) : 0;
        switch (op & 7) {
            case 0: {
                double d = in.f64();
                // A non-finite pattern becomes the next byte, 0 to 255, so every stored number is
                // finite.
                if (!std::isfinite(d))
                    d = in.byte();
                ws.setNumber(row, col, d, styleIndex);
                break;
            }
            case 1:
                // A whole number from -32768 to 32767.
                ws.setNumber(row, col, static_cast<int16_t>(in.u16()), styleIndex);
                break;
            case 2:
            case 3:
                // In the CSV sheet texts carry no style and no digit pieces, so each shows exactly
                // its own text.
                ws.setText(row, col, text(in, forCsv), forCsv ? 0 : styleIndex);
                break;
            case 4:
                ws.setBool(row, col, in.byte() & 1, styleIndex);
                break;
            case 5: {
                constexpr ErrorCode kErrors[] = {ErrorCode::Null, ErrorCode::Div0, ErrorCode::Value,
                                                 ErrorCode::Ref,  ErrorCode::Name, ErrorCode::Num,
                                                 ErrorCode::NA};
                // byte % 7 picks one of the seven codes.
                ws.setError(row, col, kErrors[in.byte() % 7], styleIndex);
                break;
            }
            case 6:
                // Changes only a column's width, 1 to 100, and adds no cell.
                ws.setColumnWidth(col, 1 + in.byte() % 100);
                break;
            default:
                // op & 7 == 7 erases the place, whether or not a cell was set there.
                ws.erase(row, col);
                break;
        }
    }
    return book;
}

// Each cell by place, with what it shows.
std::map<std::pair<int, int>, std::string> shown(const Workbook& book) {
    // Keys are (row, column), read from the first sheet only; empty cells are left out, so an
    // erased place counts as no cell.
    std::map<std::pair<int, int>, std::string> cells;
    CellDisplay display(book);
    const Worksheet& ws = *book.worksheets().front();
    for (int r = 0; r < ws.rowSlots(); ++r)
        if (const Row* row = ws.row(r))
            for (const Cell& c : row->cells)
                if (c.type != CellType::Empty)
                    cells[{r, c.col}] = display.text(c);
    return cells;
}

// Type first, then value: numbers with ==, texts through each sheet's own text lookup rather than
// by comparing the cells' stored values.
bool sameValue(const Worksheet& a, const Cell& x, const Worksheet& b, const Cell& y) {
    if (x.type != y.type)
        return false;
    switch (x.type) {
        case CellType::Number:
            return x.v.number == y.v.number;
        case CellType::Text:
            return a.text(x) == b.text(y);
        case CellType::Boolean:
            return x.v.boolean == y.v.boolean;
        case CellType::Error:
            return x.v.error == y.v.error;
        case CellType::Empty:
            return true;
    }
    return false;
}

// Row and column -1 mark a fault of the sheet as a whole.
[[noreturn]] void mismatch(const char* format, int row, int col, const std::string& what) {
    std::fprintf(stderr, "%s round trip: cell (%d, %d): %s\n", format, row, col, what.c_str());
    std::abort();
}

// What a CSV reader makes of the text a cell showed: typed text comes back
// under its own format ("257.00" is 257 under General, "-0" is 0).
std::map<std::pair<int, int>, std::string> shownAfterTyping(
    const std::map<std::pair<int, int>, std::string>& cells) {
    // Each typed field goes into cell (0, 0) of this scratch sheet, replacing the one before, and
    // is shown under the format the typing found.
    Workbook book;
    Worksheet& ws = book.addWorksheet("Typed");
    formats::TypedField typed;
    std::map<std::pair<int, int>, std::string> out;
    for (const auto& [at, text] : cells) {
        // A field that does not type as a number is expected back unchanged.
        if (!formats::typeTextField(text, typed)) {
            out[at] = text;
            continue;
        }
        Style style;
        if (!typed.numberFormat.empty())
            style.numberFormat = typed.numberFormat;
        ws.setNumber(0, 0, typed.number, book.styles().intern(style));
        out[at] = CellDisplay(book).text(*ws.find(0, 0));
    }
    return out;
}

void compareShown(const char* format, const std::map<std::pair<int, int>, std::string>& a,
                  const Workbook& read) {
    const auto b = shown(read);
    // Every expected cell must be present and show the same text; since every expected key was
    // found, a larger read map can only mean added cells.
    for (const auto& [at, text] : a) {
        const auto it = b.find(at);
        if (it == b.end())
            mismatch(format, at.first, at.second, "\"" + text + "\" is missing");
        if (it->second != text)
            mismatch(format, at.first, at.second,
                     "shows \"" + it->second + "\", not \"" + text + "\"");
    }
    if (a.size() != b.size())
        mismatch(format, -1, -1, "cells were added");
}

// Walks the written sheet's rows; a cell missing from the read sheet or differing in type or value
// aborts with both types and texts, then compareShown checks display and added cells.
void compareExactly(const char* format, const Workbook& wrote, const Workbook& read) {
    const Worksheet& a = *wrote.worksheets().front();
    const Worksheet& b = *read.worksheets().front();
    for (int r = 0; r < a.rowSlots(); ++r) {
        const Row* row = a.row(r);
        if (!row)
            continue;
        for (const Cell& x : row->cells) {
            if (x.type == CellType::Empty)
                continue;
            const Cell* y = b.find(r, x.col);
            if (!y || !sameValue(a, x, b, *y))
                mismatch(format, r, x.col,
                         "value differs (type " + std::to_string(static_cast<int>(x.type)) + " " +
                             std::string(a.text(x)) + " / " +
                             (y ? std::to_string(static_cast<int>(y->type)) + " " +
                                      std::string(b.text(*y))
                                : std::string("none")) +
                             ")");
        }
    }
    compareShown(format, shown(wrote), read);
}

const fs::path& scratch() {
    // One temporary folder per process, made on first use; the exit handler calls scratch() again,
    // which returns this already built path and removes the folder.
    static const fs::path dir = [] {
        char pattern[] = "/tmp/tessaro-fuzz-XXXXXX";
        if (!::mkdtemp(pattern))
            std::abort();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratch(), ec);
        });
        return fs::path(pattern);
    }();
    return dir;
}

std::unique_ptr<Workbook> saveAndRead(const Workbook& book, const char* name) {
    const fs::path file = scratch() / name;
    std::error_code ec;
    // Removes the file the previous input left, so the read sees only what this write made.
    fs::remove(file, ec);
    // The three calls differ only in the name's extension.
    formats::write(book, file);
    return formats::read(file);
}

}  // namespace

// Both passes build from the same bytes: the first keeps styled texts with digits and checks xlsx
// and xls exactly, the second uses plain unstyled texts and checks only what CSV shows.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        Input in(data, size);
        const auto book = sheetFrom(in, false);
        // An input that leaves no cell, only widths or erases, is skipped, and the CSV pass does
        // not run either.
        if (book->worksheets().front()->cellCount() == 0)
            return 0;
        compareExactly("xlsx", *book, *saveAndRead(*book, "r.xlsx"));
        compareExactly("xls", *book, *saveAndRead(*book, "r.xls"));
    }
    {
        Input in(data, size);
        const auto book = sheetFrom(in, true);
        // The expectation comes from the built book before saving, so it does not depend on the
        // CSV writer.
        compareShown("csv", shownAfterTyping(shown(*book)), *saveAndRead(*book, "r.csv"));
    }
    return 0;
}
