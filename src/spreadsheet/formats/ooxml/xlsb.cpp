// The xlsb reader: an Open Packaging zip like xlsx, whose workbook, styles,
// shared strings and sheets are BIFF12 records (see xlsb_records.h) instead
// of XML. Relationships and the theme stay XML. Records are streamed; a
// sheet's rows are built in a scratch vector and handed to the sheet whole,
// as the xlsx reader does.
//
// A formula cell keeps its cached result (number, text, boolean or error);
// its formula text comes along where xlsb_formula.h reads the tokens.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/biff/biff_values.h"
#include "spreadsheet/formats/common/formula_rules.h"
#include "spreadsheet/formats/common/readers.h"
#include "spreadsheet/formats/common/row_cells.h"
#include "spreadsheet/formats/common/style_rules.h"
#include "spreadsheet/formats/common/style_tables.h"
#include "spreadsheet/formats/common/text_util.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/formats/ooxml/package_rels.h"
#include "spreadsheet/formats/ooxml/xlsb_formula.h"
#include "spreadsheet/formats/ooxml/xlsb_records.h"
#include "spreadsheet/formats/ooxml/xlsx_styles.h"
#include "spreadsheet/formats/ooxml/zip_archive.h"
#include "spreadsheet/text_rules.h"

namespace tessaro::sheet::formats {
namespace fs = std::filesystem;

namespace {

using xlsb::Color;
using xlsb::Fields;
using xlsb::RecordReader;

[[noreturn]] void damaged(const fs::path& file, const std::string& what) {
    throw FileError(file, ErrorKind::Damaged, "not a valid xlsb file: " + what);
}

// Calls `onRecord` for every record of part `index`; a record too short for
// its fields becomes a FileError naming the part and the record.
template <class F>
void eachRecord(ZipArchive& zip, int64_t index, F&& onRecord) {
    RecordReader r(zip, index);
    while (r.next()) {
        try {
            onRecord(r);
        } catch (const xlsb::Short& e) {
            r.fail(e.what());
        }
    }
}

// ---- workbook.bin ----------------------------------------------------------

struct SheetEntry {
    std::string name;
    std::string rid;
    bool hasPart = true;
    Visibility visibility = Visibility::Visible;
};

struct WorkbookInfo {
    std::vector<SheetEntry> sheets;
    bool date1904 = false;
    // BrtName in order, as formulas call them: a function's name (fFunc),
    // empty for a defined name or a damaged record.
    std::vector<std::string> functionNames;
};

WorkbookInfo readWorkbook(ZipArchive& zip, int64_t index) {
    WorkbookInfo wb;
    eachRecord(zip, index, [&](RecordReader& r) {
        if (r.type() == xlsb::kWbProp) {
            wb.date1904 = r.fields().u32() & 0x1;
        } else if (r.type() == xlsb::kBundleSh) {
            Fields f = r.fields();
            SheetEntry e;
            const uint32_t state = f.u32();
            e.visibility = state == 1   ? Visibility::Hidden
                           : state == 2 ? Visibility::VeryHidden
                                        : Visibility::Visible;
            f.u32();  // iTabID
            e.hasPart = f.nullableWideString(e.rid);
            f.wideString(e.name);
            wb.sheets.push_back(std::move(e));
        } else if (r.type() == xlsb::kName) {
            std::string name;
            try {
                Fields f = r.fields();
                const uint32_t flags = f.u32();
                f.u8();   // keyboard shortcut
                f.u32();  // sheet
                f.wideString(name);
                if (!(flags & 0x0002))  // fFunc: a function or command
                    name.clear();
            } catch (const xlsb::Short&) {
                name.clear();  // only the formulas that call it stay values
            }
            wb.functionNames.push_back(std::move(name));
        }
    });
    return wb;
}

// ---- styles.bin ------------------------------------------------------------

struct RawFont {
    Font font;
    Color color;
};
struct RawFill {
    Fill fill;
    Color fg, bg;
};
struct RawBorder {
    Borders borders;
    Color colors[4];  // left, right, top, bottom
};
struct RawXf {
    uint16_t numFmt = 0, font = 0, fill = 0, border = 0;
    Alignment alignment;
};

// The records of styles.bin, gathered as they stand: formats by id, then
// fonts, fills, borders and cell formats in their order.
class StyleRecords {
  public:
    std::unordered_map<int, std::string> numFmts;
    std::vector<RawFont> fonts;
    std::vector<RawFill> fills;
    std::vector<RawBorder> borders;
    std::vector<RawXf> xfs;

    void record(RecordReader& r) {
        switch (r.type()) {
            case xlsb::kFmt:
                numFmt(r.fields());
                break;
            case xlsb::kFont:
                font(r.fields());
                break;
            case xlsb::kFill:
                fill(r.fields());
                break;
            case xlsb::kBorder:
                border(r.fields());
                break;
            case xlsb::kBeginCellXfs:
                inCellXfs_ = true;
                break;
            case xlsb::kEndCellXfs:
                inCellXfs_ = false;
                break;
            case xlsb::kXf:
                if (inCellXfs_)  // else a cell style's format: cells don't point at these
                    xf(r.fields());
                break;
            default:
                break;
        }
    }

  private:
    void numFmt(Fields f) {
        const uint16_t id = f.u16();
        std::string code;
        f.wideString(code);
        numFmts[id] = std::move(code);
    }

    void font(Fields f) {
        RawFont raw;
        Font& font = raw.font;
        font.size = f.u16() / 20.0;
        const uint16_t flags = f.u16();
        font.italic = flags & 0x02;
        font.strike = flags & 0x08;
        font.bold = f.u16() >= 700;
        f.u16();  // superscript, subscript
        const uint8_t underline = f.u8();
        // The codes of BIFF8's FONT; another non-zero one as single.
        const uint8_t kind = biff::underlineFromCode(underline);
        font.underline = underline != 0 && kind == Underline::None ? Underline::Single : kind;
        f.skip(3);  // family, character set, unused
        raw.color = f.color();
        f.u8();  // font scheme
        font.name.clear();
        f.wideString(font.name);
        fonts.push_back(std::move(raw));
    }

    void fill(Fields f) {
        RawFill raw;
        const uint32_t pattern = f.u32();
        // Gradients (0x28) have no pattern the engine keeps.
        raw.fill.pattern =
            pattern < std::size(biff::kFillPatterns) ? biff::kFillPatterns[pattern] : "none";
        raw.fg = f.color();
        raw.bg = f.color();
        fills.push_back(std::move(raw));
    }

    void border(Fields f) {
        f.u8();  // diagonal flags
        RawBorder raw;
        BorderLine* lines[4] = {&raw.borders.top, &raw.borders.bottom, &raw.borders.left,
                                &raw.borders.right};
        static constexpr int kColorSlot[4] = {2, 3, 0, 1};
        for (int i = 0; i < 4; ++i) {
            const uint8_t style = f.u8();
            f.u8();
            lines[i]->style =
                style < std::size(biff::kBorderStyles) ? biff::kBorderStyles[style] : "";
            raw.colors[kColorSlot[i]] = f.color();
        }
        borders.push_back(std::move(raw));
    }

    void xf(Fields f) {
        RawXf x;
        f.u16();  // parent style
        x.numFmt = f.u16();
        x.font = f.u16();
        x.fill = f.u16();
        x.border = f.u16();
        f.skip(2);  // rotation, indent
        const uint16_t align = f.u16();
        const unsigned h = align & 0x7, v = (align >> 3) & 0x7;
        x.alignment.horizontal = h < std::size(biff::kHorizontal) ? biff::kHorizontal[h] : "";
        // Bottom is where cells sit when nothing says otherwise.
        x.alignment.vertical = v < std::size(biff::kVertical) && v != 2 ? biff::kVertical[v] : "";
        x.alignment.wrap = align & 0x40;
        xfs.push_back(std::move(x));
    }

    bool inCellXfs_ = false;
};

std::vector<uint32_t> readXlsbStyles(ZipArchive& zip, int64_t index, const std::vector<Argb>& theme,
                                     StyleTable& table) {
    if (index < 0)
        return {0};
    StyleRecords records;
    eachRecord(zip, index, [&](RecordReader& r) { records.record(r); });
    const auto& fonts = records.fonts;
    const auto& fills = records.fills;
    const auto& borders = records.borders;

    auto resolve = [&](const Color& c, bool isFont) -> Argb {
        switch (c.kind) {
            case Color::Auto:
                return 0;
            case Color::Rgb:
                return applyTint(c.rgb, c.tint) | 0xFF000000u;
            case Color::Indexed:
                if (c.index >= 64)
                    return 0;  // the system's own colours: automatic
                return applyTint(biff::kIndexedColours[c.index], c.tint) | 0xFF000000u;
            case Color::Theme:
                // Text in the theme's first dark colour is the ordinary automatic text.
                if ((isFont && c.index == 1 && c.tint == 0) || c.index >= theme.size())
                    return 0;
                return applyTint(theme[c.index], c.tint) | 0xFF000000u;
        }
        return 0;
    };

    std::vector<uint32_t> ids;
    ids.reserve(records.xfs.size());
    for (const RawXf& x : records.xfs) {
        Style s;
        if (auto it = records.numFmts.find(x.numFmt); it != records.numFmts.end())
            s.numberFormat = it->second;
        else if (std::string b = builtinNumberFormat(x.numFmt); !b.empty())
            s.numberFormat = b;
        else
            s.numberFormat = localeNumberFormat(x.numFmt);
        if (x.font < fonts.size()) {
            s.font = fonts[x.font].font;
            s.font.color = resolve(fonts[x.font].color, true);
        }
        if (x.fill < fills.size()) {
            const RawFill& f = fills[x.fill];
            s.fill = f.fill;
            if (s.fill.pattern != "none") {
                s.fill.fgColor = resolve(f.fg, false);
                s.fill.bgColor = resolve(f.bg, false);
            }
        }
        if (x.border < borders.size()) {
            const RawBorder& b = borders[x.border];
            s.borders = b.borders;
            BorderLine* lines[4] = {&s.borders.left, &s.borders.right, &s.borders.top,
                                    &s.borders.bottom};
            for (size_t i = 0; i < 4; ++i)
                lines[i]->color = lines[i]->style.empty() ? 0 : resolve(b.colors[i], false);
        }
        s.alignment = x.alignment;
        ids.push_back(table.intern(s));
    }
    if (ids.empty())
        ids.push_back(0);
    return ids;
}

// ---- sharedStrings.bin -----------------------------------------------------

std::vector<uint32_t> readSharedStrings(ZipArchive& zip, int64_t index, StringPool& pool) {
    std::vector<uint32_t> ids;
    std::string text;
    eachRecord(zip, index, [&](RecordReader& r) {
        if (r.type() != xlsb::kSstItem)
            return;
        // RichStr: flags, the text, then formatting runs and phonetic
        // reading aids, which are not part of the text.
        Fields f = r.fields();
        f.u8();
        text.clear();
        f.wideString(text);
        ids.push_back(pool.intern(text));
    });
    return ids;
}

// ---- worksheets ------------------------------------------------------------

class SheetReader {
  public:
    SheetReader(Worksheet& ws, const std::vector<uint32_t>& sst, const std::vector<uint32_t>& xfs,
                const std::vector<std::string>& functionNames, const fs::path& file)
        : ws_(ws),
          pool_(ws.workbook().strings()),
          sst_(sst),
          xfs_(xfs),
          functionNames_(functionNames),
          file_(file) {}

    void record(RecordReader& r) {
        const uint16_t type = r.type();
        if (type <= xlsb::kFmlaError || type == xlsb::kCellRString) {
            if (type == xlsb::kRowHdr)
                startRow(r.fields().u32());
            else
                readCell(type, r.fields());
            return;
        }
        switch (type) {
            case xlsb::kEndSheetData:
                flushRow();
                inRow_ = false;
                break;
            case xlsb::kColInfo:
                readColInfo(r.fields());
                break;
            case xlsb::kWsFmtInfo:
                readFormatInfo(r.fields());
                break;
            case xlsb::kMergeCell:
                readMerge(r.fields());
                break;
            case xlsb::kShrFmla:
                readShared(r.fields(), false);
                break;
            case xlsb::kArrFmla:
                readShared(r.fields(), true);
                break;
            default:
                break;
        }
    }

    void finish() {
        flushRow();
        placeShared();
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        damaged(file_, "sheet " + inQuotes(ws_.name()) + ": " + what);
    }

    void startRow(uint32_t rw) {
        flushRow();
        if (rw >= static_cast<uint32_t>(kMaxRowsXlsx))
            fail("row " + withThousands(static_cast<long long>(rw) + 1) +
                 " is past the last row of a sheet (1,048,576)");
        row_ = static_cast<int>(rw);
        inRow_ = true;
    }

    void readCell(uint16_t type, Fields f) {
        if (!inRow_)
            fail("a cell comes after the end of the sheet's cells");
        const uint32_t col = f.u32();
        const uint32_t styleRef = f.u32() & 0xFFFFFF;
        if (col >= static_cast<uint32_t>(kMaxColsXlsx))
            fail("a cell in row " + withThousands(row_ + 1LL) +
                 " lies past column XFD, the last column of a sheet");
        Cell c;
        c.col = static_cast<uint16_t>(col);
        c.style = styleRef < xfs_.size() ? xfs_[styleRef] : xfs_[0];
        switch (type) {
            case xlsb::kCellBlank:
                break;
            case xlsb::kCellRk:
                setNumber(c, biff::rkValue(f.u32()));
                break;
            case xlsb::kCellReal:
            case xlsb::kFmlaNum:
                setNumber(c, f.f64());
                break;
            case xlsb::kCellError:
            case xlsb::kFmlaError:
                setError(c, f.u8());
                break;
            case xlsb::kCellBool:
            case xlsb::kFmlaBool:
                c.type = CellType::Boolean;
                c.v.number = 0;
                c.v.boolean = f.u8() != 0;
                break;
            case xlsb::kCellRString:
                f.u8();  // RichStr flags; runs and phonetics follow the text
                [[fallthrough]];
            case xlsb::kCellSt:
            case xlsb::kFmlaString:
                text_.clear();
                f.wideString(text_);
                c.type = CellType::Text;
                c.v.text = pool_.intern(text_);
                break;
            case xlsb::kCellIsst: {
                const uint32_t idx = f.u32();
                if (idx >= sst_.size())
                    fail("cell " + toA1(CellRef{row_, c.col}) + " refers to shared string " +
                         std::to_string(idx) + ", but the file has " + std::to_string(sst_.size()));
                c.type = CellType::Text;
                c.v.text = sst_[idx];
                break;
            }
            default:
                return;
        }
        if (type >= xlsb::kFmlaString && type <= xlsb::kFmlaError)
            readFormula(c, f);
        if (!cells_.empty() && cells_.back().col >= c.col)
            sorted_ = false;
        cells_.push_back(c);
    }

    // After a formula's cached value: flags, then CellParsedFormula (the
    // token count and tokens, then extra data for some tokens).
    void readFormula(Cell& c, Fields& f) {
        f.u16();
        const uint32_t size = f.u32();
        if (size > f.left())
            throw xlsb::Short("has formula tokens longer than the record");
        if (size == 5) {  // perhaps a ptgExp: its column is in the extra data
            Fields rest = f;
            rest.skip(size);
            const uint32_t extra = rest.left() >= 4 ? rest.u32() : 0;
            if (auto host = xlsb::sharedFormulaHost(f.here(), size, rest.here(),
                                                    std::min<size_t>(extra, rest.left()))) {
                followers_.push_back(
                    {static_cast<uint32_t>(row_), c.col, host->first, host->second});
                return;
            }
        }
        if (auto text = xlsb::formulaText(f.here(), size, row_, c.col, functionNames_);
            text && carriedFormula(*text)) {
            c.flags = Cell::kHasFormula;  // marks the scratch cell; setFormula sets it for good
            formulas_.emplace_back(c.col, std::move(*text));
        }
    }

    static void setNumber(Cell& c, double v) {
        if (std::isfinite(v)) {
            c.type = CellType::Number;
            c.v.number = v;
        } else {  // no spreadsheet holds these; it shows them as #NUM!
            c.type = CellType::Error;
            c.v.number = 0;
            c.v.error = ErrorCode::Num;
        }
    }

    void setError(Cell& c, uint8_t code) {
        if (auto e = biff::errorFromCode(code)) {
            c.type = CellType::Error;
            c.v.number = 0;
            c.v.error = *e;
        } else if (code == 0x2B) {  // newer than the engine's errors: its text stays
            c.type = CellType::Text;
            c.v.text = pool_.intern("#GETTING_DATA");
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", code);
            fail("cell " + toA1(CellRef{row_, c.col}) + " holds error code " + hex +
                 ", which is no error value");
        }
    }

    void flushRow() {
        if (!inRow_ || cells_.empty())
            return;
        if (!sorted_) {
            sortRowCells(cells_);
            // The formula of a cell given twice is its last one's.
            std::vector<bool> seen(kMaxColsXlsx);
            std::vector<std::pair<uint16_t, std::string>> last;
            for (auto it = formulas_.rbegin(); it != formulas_.rend(); ++it)
                if (!seen[it->first]) {
                    seen[it->first] = true;
                    last.push_back(std::move(*it));
                }
            formulas_ = std::move(last);
            sorted_ = true;
        }
        // Formulas go on the cells that still carry the scratch mark.
        std::vector<std::pair<uint16_t, std::string>> formulas;
        for (auto& [col, text] : formulas_) {
            auto it = std::lower_bound(cells_.begin(), cells_.end(), col,
                                       [](const Cell& c, uint16_t v) { return c.col < v; });
            if (it != cells_.end() && it->col == col && it->hasFormula())
                formulas.emplace_back(col, std::move(text));
        }
        for (Cell& c : cells_)
            c.flags = 0;
        const size_t size = cells_.size();
        if (const Row* old = ws_.row(row_); old && !old->cells.empty()) {
            // A row given a second time: its cells join the ones read before.
            // Rows given again and again would cost time without end.
            rejoined_ += old->cells.size();
            if (rejoined_ > kMaxRejoined)
                fail("it gives the same rows again and again");
            const auto byCol = [](const Cell& a, const Cell& b) { return a.col < b.col; };
            for (const Cell& c : old->cells)
                if (c.hasFormula() && !std::binary_search(cells_.begin(), cells_.end(), c, byCol))
                    formulas.emplace_back(c.col, std::string(ws_.formula(row_, c.col)));
            // Both are sorted; of equal columns the old cell comes first.
            std::vector<Cell> joined(old->cells.size() + cells_.size());
            std::merge(old->cells.begin(), old->cells.end(), cells_.begin(), cells_.end(),
                       joined.begin(), byCol);
            dropDuplicateCells(joined);
            for (Cell& c : joined)
                c.flags = 0;
            ws_.setRow(row_, std::move(joined));
        } else {
            ws_.setRow(row_, std::move(cells_));
        }
        for (const auto& [col, text] : formulas)
            ws_.setFormula(row_, col, text);
        formulas_.clear();
        cells_.clear();
        cells_.reserve(size);
    }

    // BrtShrFmla or BrtArrFmla, after the first cell of its range: the
    // range, then the tokens every cell of it shares, or those of the array
    // formula whose results fill it.
    void readShared(Fields f, bool array) {
        const uint32_t r1 = f.u32(), r2 = f.u32(), c1 = f.u32(), c2 = f.u32();
        if (array)
            f.u8();  // fAlwaysCalc
        const uint32_t size = f.u32();
        if (size > f.left())
            throw xlsb::Short("has formula tokens longer than the record");
        if (r1 > r2 || c1 > c2 || r2 >= static_cast<uint32_t>(kMaxRowsXlsx) ||
            c2 >= static_cast<uint32_t>(kMaxColsXlsx))
            return;  // a range off the sheet: its cells keep their values
        shared_[cellKey(r1, c1)] = {r2, c2, array, std::vector<uint8_t>(f.here(), f.here() + size)};
    }

    // Each cell of a shared formula's range gets its text, its relative
    // references moved to the cell.
    void placeShared() {
        SharedFormulaBudget expanded(file_, ws_.name());
        for (const Follower& f : followers_) {
            const auto it = shared_.find(cellKey(f.hostRow, f.hostCol));
            if (it == shared_.end() || f.row < f.hostRow || f.row > it->second.lastRow ||
                f.col < f.hostCol || f.col > it->second.lastCol)
                continue;
            // An array formula lives in its first cell; the others hold its results.
            const bool array = it->second.array;
            if (array && (f.row != f.hostRow || f.col != f.hostCol))
                continue;
            const std::vector<uint8_t>& tokens = it->second.tokens;
            auto text = xlsb::formulaText(tokens.data(), tokens.size(), static_cast<int>(f.row),
                                          f.col, functionNames_);
            if (!text || !carriedFormula(*text))
                continue;
            expanded.spend(text->size());
            ws_.setFormula(static_cast<int>(f.row), f.col, *text);
            if (array)
                ws_.setArrayRange(
                    {{static_cast<int>(f.hostRow), static_cast<int>(f.hostCol)},
                     {static_cast<int>(it->second.lastRow), static_cast<int>(it->second.lastCol)}});
        }
    }

    static uint64_t cellKey(uint32_t row, uint32_t col) { return uint64_t{row} << 32 | col; }

    void readColInfo(Fields f) {
        const uint32_t first = f.u32();
        const uint32_t last = std::min<uint32_t>(f.u32(), kMaxColsXlsx - 1);
        const uint32_t width = f.u32();  // in 1/256 of a character
        if (first > last)
            return;
        // Ranges that overlap over and over would cost time without end.
        widthsSet_ += last - first + 1;
        if (widthsSet_ > 4 * static_cast<uint64_t>(kMaxColsXlsx))
            fail("its column definitions cover far more columns than a sheet has");
        const double chars = columnWidthFromFile(width / 256.0);
        for (uint32_t c = first; c <= last; ++c)
            ws_.setColumnWidth(static_cast<int>(c), chars);
    }

    void readFormatInfo(Fields f) {
        const uint32_t dxGCol = f.u32();  // 1/256 of a character; all ones when unset
        const uint16_t base = f.u16();
        if (dxGCol != 0xFFFFFFFFu && dxGCol > 0) {
            ws_.setDefaultColumnWidth(columnWidthFromFile(dxGCol / 256.0));
        } else if (base > 0) {
            ws_.setDefaultColumnWidth(defaultColumnWidth(base));
        }
    }

    void readMerge(Fields f) {
        const uint32_t r1 = f.u32(), r2 = f.u32(), c1 = f.u32(), c2 = f.u32();
        if (r1 > r2 || c1 > c2 || r2 >= static_cast<uint32_t>(kMaxRowsXlsx) ||
            c2 >= static_cast<uint32_t>(kMaxColsXlsx))
            fail("a merged range (rows " + withThousands(r1 + 1ll) + " to " +
                 withThousands(r2 + 1ll) + ", columns " + withThousands(c1 + 1ll) + " to " +
                 withThousands(c2 + 1ll) + ") is not on the sheet");
        const RangeRect rect{{static_cast<int>(r1), static_cast<int>(c1)},
                             {static_cast<int>(r2), static_cast<int>(c2)}};
        if (rect.rows() > 1 || rect.cols() > 1)
            ws_.addMerge(rect);
    }

    Worksheet& ws_;
    StringPool& pool_;
    const std::vector<uint32_t>& sst_;
    const std::vector<uint32_t>& xfs_;
    const std::vector<std::string>& functionNames_;
    const fs::path& file_;

    // Some writers put cells before the first row header: they belong to
    // row 1, as in the application.
    bool inRow_ = true, sorted_ = true;
    int row_ = 0;
    uint64_t widthsSet_ = 0;
    uint64_t rejoined_ = 0;
    static constexpr uint64_t kMaxRejoined = 1u << 20;
    std::string text_;
    std::vector<Cell> cells_;
    std::vector<std::pair<uint16_t, std::string>> formulas_;  // this row's, in record order

    // Cells of shared formulas (ptgExp), and the shared formulas by their
    // first cells.
    struct Follower {
        uint32_t row;
        uint16_t col;
        uint32_t hostRow, hostCol;
    };
    struct Shared {
        uint32_t lastRow, lastCol;
        bool array;
        std::vector<uint8_t> tokens;
    };
    std::vector<Follower> followers_;
    std::unordered_map<uint64_t, Shared> shared_;
};

// Only where a sheet's comments are: they count toward the used range.
void readCommentedCells(ZipArchive& zip, int64_t sheetIndex, Worksheet& ws) {
    const Rels rels = readRels(zip, zip.name(sheetIndex));
    for (const auto& [id, rel] : rels) {
        if (rel.external || !relTypeIs(rel.type, "/comments"))
            continue;
        const int64_t idx = zip.find(rel.target);
        if (idx < 0)
            continue;
        eachRecord(zip, idx, [&](RecordReader& r) {
            if (r.type() != xlsb::kBeginComment)
                return;
            Fields f = r.fields();
            f.u32();  // author
            const uint32_t row = f.u32();
            f.u32();
            const uint32_t col = f.u32();
            if (row < static_cast<uint32_t>(kMaxRowsXlsx) &&
                col < static_cast<uint32_t>(kMaxColsXlsx))
                ws.addCommentedCell(CellRef{static_cast<int>(row), static_cast<int>(col)});
        });
    }
}

}  // namespace

std::unique_ptr<Workbook> readXlsb(const fs::path& file) {
    return readXlsb(ByteSource(file));
}

std::unique_ptr<Workbook> readXlsb(const ByteSource& src, const ReadOptions& options) {
    const fs::path& file = src.name();
    ZipArchive zip(src, "xlsb");

    const WorkbookPart found = findWorkbookPart(zip);
    if (found.kind != WorkbookPart::Binary)
        damaged(file, "xl/workbook.bin is missing");
    const std::string& workbookPart = found.name;
    const int64_t workbookIndex = found.index;

    const WorkbookInfo wb = readWorkbook(zip, workbookIndex);
    if (wb.sheets.empty())
        damaged(file, "the workbook lists no sheets");

    const Rels rels = readRels(zip, workbookPart);
    auto partIndex = [&](std::string_view type, const std::string& fallback) {
        return relatedPart(zip, rels, workbookPart, type, fallback);
    };

    auto book = std::make_unique<Workbook>();
    book->setDate1904(wb.date1904);

    const std::vector<Argb> theme = readThemeColors(zip, partIndex("/theme", "theme/theme1.xml"));
    const std::vector<uint32_t> xfs =
        readXlsbStyles(zip, partIndex("/styles", "styles.bin"), theme, book->styles());
    std::vector<uint32_t> sst;
    if (const int64_t s = partIndex("/sharedStrings", "sharedStrings.bin"); s >= 0)
        sst = readSharedStrings(zip, s, book->strings());

    SheetParts parts(zip, rels, workbookPart, "xlsb");
    for (const SheetEntry& e : wb.sheets) {
        const std::string* rid = e.hasPart ? &e.rid : nullptr;
        if (skipsSheet(options, e.visibility)) {
            // Neither its part nor its comments are read.
            Sheet& sheet = parts.isChart(rid) ? static_cast<Sheet&>(book->addChartSheet(e.name))
                                              : book->addWorksheet(e.name);
            sheet.setVisibility(e.visibility);
            continue;
        }
        const int64_t idx = parts.find(e.name, rid);
        if (idx < 0) {
            book->addChartSheet(e.name).setVisibility(e.visibility);
            continue;
        }
        Worksheet& ws = book->addWorksheet(e.name);
        ws.setVisibility(e.visibility);
        SheetReader reader(ws, sst, xfs, wb.functionNames, file);
        eachRecord(zip, idx, [&](RecordReader& r) { reader.record(r); });
        reader.finish();
        readCommentedCells(zip, idx, ws);
    }
    return book;
}

}  // namespace tessaro::sheet::formats
