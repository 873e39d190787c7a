/*
 * Writes one worksheet's XML as pieces that can be made apart. The constructor walks the rows once
 * to fix where each piece starts, and piece() writes any one of them, the first opening with
 * head() and the last closing with tail(). Rows go through appendRow, and each used cell goes
 * through appendCell, which gathers short markup in a local CellText before appending. Nothing
 * changes after construction, so piece() calls need no particular order.
 */
#include "spreadsheet/formats/ooxml/xlsx_sheet_part.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "spreadsheet/formats/common/style_rules.h"
#include "spreadsheet/formats/ooxml/xlsx_write_xml.h"
#include "spreadsheet/workbook.h"

namespace tessaro::sheet::formats {

// The range spans the used rows, clipped to the row slots; an empty sheet gets 0..0, so no row is
// weighed and the single piece holds only head and tail.
SheetPart::SheetPart(const Worksheet& ws, const SheetPartInput& input)
    : ws_(ws),
      in_(input),
      cuts_(in_.empty ? 0 : static_cast<size_t>(in_.used.first.row),
            in_.empty ? 0 : static_cast<size_t>(std::min(ws_.rowSlots(), in_.used.last.row + 1))) {
    // Only a sheet with formulas has texts written in its cells to weigh.
    const bool weigh = ws_.hasFormulas();
    const StringPool& strings = ws_.workbook().strings();
    const int end = static_cast<int>(cuts_.end(0));
    // Stops before the last row because PieceCuts never lets its last entry end a piece; that row
    // simply joins the final piece.
    for (int r = static_cast<int>(cuts_.first(0)); r + 1 < end; ++r) {
        size_t cells = 0, bytes = 0;
        if (const Row* row = ws_.row(r)) {
            cells = row->cells.size();
            if (weigh)
                for (const Cell& c : row->cells)
                    if (c.hasFormula()) {
                        // A formula and its text result are written inside the cell (t="str"), so
                        // both add weight; plain texts go to the shared strings part and cost the
                        // piece only an index.
                        bytes += ws_.formula(r, c.col).size();
                        if (c.type == CellType::Text)
                            bytes += strings.get(c.v.text).size();
                    }
        }
        cuts_.add(static_cast<size_t>(r), cells, bytes);
    }
}

void SheetPart::piece(size_t i, std::string& out) const {
    if (i == 0)
        head(out);
    for (size_t r = cuts_.first(i); r < cuts_.end(i); ++r)
        appendRow(out, static_cast<int>(r));
    if (cuts_.last(i))
        tail(out);
}

void SheetPart::appendRow(std::string& out, int r) const {
    const Row* row = ws_.row(r);
    if (!row || row->cells.empty())
        return;
    char name[12];
    const auto res = std::to_chars(name, name + sizeof name, r + 1);
    // Formatted once and reused in every cell reference: row index 4 gives "5", so the cells are
    // "A5", "B5" and so on.
    const std::string_view rowName(name, static_cast<size_t>(res.ptr - name));
    const size_t start = out.size();
    out += "<row r=\"";
    out += rowName;
    out += "\">";
    const size_t open = out.size();
    for (const Cell& c : row->cells)
        appendCell(out, r, rowName, c);
    // Every cell was skipped by isUsedCell, so the open tag is cut back off.
    if (out.size() == open)
        out.resize(start);  // only empty cells: no row
    else
        out += "</row>";
}

void SheetPart::head(std::string& out) const {
    out +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<dimension ref=\"";
    out += in_.empty ? "A1" : toA1(in_.used);
    out += "\"/><sheetViews><sheetView ";
    if (in_.selected)
        out += "tabSelected=\"1\" ";
    out += "workbookViewId=\"0\"/></sheetViews><sheetFormatPr ";
    if (ws_.defaultColumnWidth() != Worksheet::kDefaultColumnWidth) {
        out += "defaultColWidth=\"";
        appendNumber(out, fileColumnWidth(ws_.defaultColumnWidth()));
        out += "\" ";
    }
    out += "defaultRowHeight=\"15\"/>";

    // Runs of equal widths become one <col> range.
    const auto& widths = ws_.columnWidths();
    bool any = false;
    // A run grows while the next column is adjacent and has exactly the same width: {2: 10, 3: 10,
    // 4: 12} gives min 3 max 4 and min 5 max 5, since the file counts columns from 1.
    for (auto it = widths.begin(); it != widths.end();) {
        const int first = it->first;
        const double w = it->second;
        int last = first;
        auto next = std::next(it);
        while (next != widths.end() && next->first == last + 1 && next->second == w) {
            last = next->first;
            ++next;
        }
        it = next;
        // The iterator is already past the run, so skipping cannot stall the loop; a run starting
        // outside the limit is dropped, and one running past it is clipped below.
        if (first < 0 || first >= kMaxColsXlsx)
            continue;
        if (!any)
            out += "<cols>";
        any = true;
        out += "<col min=\"" + std::to_string(first + 1) + "\" max=\"" +
               std::to_string(std::min(last, kMaxColsXlsx - 1) + 1) + "\" width=\"";
        appendNumber(out, fileColumnWidth(w));
        // A width of zero or less writes a hidden column.
        out += w > 0 ? "\" customWidth=\"1\"/>" : "\" hidden=\"1\" customWidth=\"1\"/>";
    }
    if (any)
        out += "</cols>";
    out += "<sheetData>";
}

void SheetPart::tail(std::string& out) const {
    out += "</sheetData>";
    // Merges are gathered first because their count attribute comes before them.
    std::string merges;
    size_t count = 0;
    for (const RangeRect& m : ws_.merges()) {
        // Single cells and merges reaching past the format's limits are left out.
        if (m.rows() * static_cast<long long>(m.cols()) < 2 || m.first.row < 0 || m.first.col < 0 ||
            m.last.row >= kMaxRowsXlsx || m.last.col >= kMaxColsXlsx)
            continue;
        merges += "<mergeCell ref=\"" + toA1(m) + "\"/>";
        ++count;
    }
    if (count)
        out += "<mergeCells count=\"" + std::to_string(count) + "\">" + merges + "</mergeCells>";
    out +=
        "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
        "footer=\"0.3\"/></worksheet>";
}

namespace {

// Writes a cell's markup and short values into a buffer of its own, so that
// a cell costs the piece's string one append or a few, not one per token.
class CellText {
  public:
    // The most a cell puts here: its tags, reference, style, type and a number.
    static constexpr size_t kRoom = 96;

    template <size_t N>
    void put(const char (&text)[N]) {
        std::memcpy(at_, text, N - 1);
        at_ += N - 1;
    }
    void put(std::string_view text) {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    void put(char c) { *at_++ = c; }
    void put(uint32_t value) { at_ = std::to_chars(at_, at_ + 10, value).ptr; }
    void putNumber(double value) { at_ = formats::putNumber(at_, value); }

    // Appends what was put to `out` and starts over.
    void flush(std::string& out) {
        out.append(buf_, at_);
        at_ = buf_;
    }

  private:
    // Nothing checks the room left; each fill between flushes must stay within kRoom.
    char buf_[kRoom];
    char* at_ = buf_;
};

}  // namespace

void SheetPart::appendCell(std::string& out, int row, std::string_view rowName,
                           const Cell& c) const {
    if (!isUsedCell(c))
        return;
    const bool formula = c.hasFormula();
    CellText t;
    t.put("<c r=\"");
    t.put(columnName(c.col));
    t.put(rowName);
    t.put('"');
    // Style 0 needs no attribute, and an id at or past the styles part's count falls back to it by
    // being left out.
    if (c.style != 0 && c.style < in_.styleCount) {
        t.put(" s=\"");
        t.put(c.style);
        t.put('"');
    }
    // A NaN or infinite number has no value form, so it is written as an error cell holding #NUM!.
    const bool finite = c.type != CellType::Number || std::isfinite(c.v.number);
    switch (c.type) {
        case CellType::Number:
            if (!finite)
                t.put(" t=\"e\"");
            break;
        case CellType::Text:
            if (formula)
                t.put(" t=\"str\"");
            else
                t.put(" t=\"s\"");
            break;
        case CellType::Boolean:
            t.put(" t=\"b\"");
            break;
        case CellType::Error:
            t.put(" t=\"e\"");
            break;
        case CellType::Empty:
            // Without a formula, an empty cell keeps only its reference and style.
            if (!formula) {
                t.put("/>");
                t.flush(out);
                return;
            }
            break;
    }
    t.put('>');
    if (formula) {
        // Flushed first because the formula's text is unbounded and goes straight to out; the same
        // CellText then takes the value afterwards.
        t.flush(out);
        const auto array = ws_.arrayRange(row, c.col);
        if (array) {
            out += "<f t=\"array\" ref=\"";
            out += toA1(*array);
            out += "\">";
        } else {
            out += "<f>";
        }
        appendXmlText(out, ws_.formula(row, c.col));
        out += "</f>";
    }
    switch (c.type) {
        case CellType::Number:
            t.put("<v>");
            if (finite)
                t.putNumber(c.v.number);
            else
                t.put("#NUM!");
            t.put("</v>");
            break;
        case CellType::Text:
            if (formula) {
                out += "<v>";
                appendXmlText(out, ws_.workbook().strings().get(c.v.text));
                out += "</v>";
            } else {
                t.put("<v>");
                // sharedIndex must be set and must cover the text id of every plain text cell.
                t.put((*in_.sharedIndex)[c.v.text]);
                t.put("</v>");
            }
            break;
        case CellType::Boolean:
            if (c.v.boolean)
                t.put("<v>1</v>");
            else
                t.put("<v>0</v>");
            break;
        case CellType::Error:
            t.put("<v>");
            t.put(errorText(c.v.error));
            t.put("</v>");
            break;
        case CellType::Empty:
            break;
    }
    t.put("</c>");
    t.flush(out);
}

}  // namespace tessaro::sheet::formats
