// Saving as xls: BIFF8 records of our own in the "Workbook" stream of an
// OLE2 compound file that libgsf writes. Formulas are saved with their
// cached values (biff_formula_write.h); one that xls can't express, and an
// array formula, is saved as its value. Chart sheets are left out.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/biff/biff_formula_write.h"
#include "spreadsheet/formats/biff/biff_records.h"
#include "spreadsheet/formats/biff/biff_stream.h"
#include "spreadsheet/formats/biff/biff_values.h"
#include "spreadsheet/formats/common/atomic_file.h"
#include "spreadsheet/formats/common/ole2.h"
#include "spreadsheet/formats/common/style_rules.h"
#include "spreadsheet/formats/common/style_tables.h"
#include "spreadsheet/formats/common/text_util.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/text_rules.h"

namespace tessaro::sheet::formats {

namespace fs = std::filesystem;
using namespace biff;

namespace {

// Style XFs every BIFF8 workbook starts with; cell XFs follow them.
constexpr int kStyleXfs = 15;
// Excel refuses workbooks with more XFs than this.
constexpr size_t kMaxXfs = 4000;
constexpr size_t kMaxTextLength = 32767;
constexpr size_t kMergesPerRecord = 1026;
constexpr uint16_t kFirstCustomFormat = 164;

template <size_t N>
int indexOf(const char* const (&names)[N], const std::string& name, int fallback) {
    for (size_t i = 0; i < N; ++i)
        if (name == names[i])
            return static_cast<int>(i);
    return fallback;
}

// COLINFO's width, in 1/256 of a digit, of a column shown `chars` wide.
uint16_t fileWidth(double chars) {
    return static_cast<uint16_t>(std::min(65535.0, fileColumnWidth(chars) * 256));
}

// Colours of the palette the file will carry: the default one, with
// colours it lacks put in place of entries no style uses.
class Palette {
  public:
    void want(Argb c) {
        if (c)
            wanted_.push_back(c & 0xFFFFFF);
    }

    void settle() {
        std::vector<bool> used(colours_.size(), false);
        std::vector<uint32_t> missing;
        for (uint32_t c : wanted_) {
            auto it = std::find(colours_.begin(), colours_.end(), c);
            if (it != colours_.end())
                used[static_cast<size_t>(it - colours_.begin())] = true;
            else if (std::find(missing.begin(), missing.end(), c) == missing.end())
                missing.push_back(c);
        }
        // Replaced from the end, where the default palette repeats itself least usefully.
        size_t slot = colours_.size();
        for (uint32_t c : missing) {
            while (slot > 0 && used[slot - 1])
                --slot;
            if (slot == 0)
                break;  // more colours than the palette holds: nearest ones are used
            colours_[--slot] = c;
            used[slot] = true;
        }
        changed_ = colours_ != kDefaultPalette;
    }

    // Palette index of a colour, or `automatic` for colour 0.
    uint16_t index(Argb c, uint16_t automatic) const {
        if (!c)
            return automatic;
        const uint32_t rgb = c & 0xFFFFFF;
        size_t best = 0;
        long bestDistance = -1;
        for (size_t i = 0; i < colours_.size(); ++i) {
            const long dr = static_cast<long>((colours_[i] >> 16) & 0xFF) - ((rgb >> 16) & 0xFF);
            const long dg = static_cast<long>((colours_[i] >> 8) & 0xFF) - ((rgb >> 8) & 0xFF);
            const long db = static_cast<long>(colours_[i] & 0xFF) - (rgb & 0xFF);
            const long d = dr * dr + dg * dg + db * db;
            if (bestDistance < 0 || d < bestDistance) {
                best = i;
                bestDistance = d;
                if (d == 0)
                    break;
            }
        }
        return static_cast<uint16_t>(best + 8);
    }

    bool changed() const { return changed_; }
    const std::array<uint32_t, 56>& colours() const { return colours_; }

  private:
    std::array<uint32_t, 56> colours_ = kDefaultPalette;
    std::vector<uint32_t> wanted_;
    bool changed_ = false;
};

class XlsWriter {
  public:
    XlsWriter(const Workbook& book, const fs::path& file) : book_(book), file_(file) {}

    std::vector<uint8_t> build() {
        for (Worksheet* ws : book_.worksheets())
            checkLimits(*ws);
        if (sheets_.empty())
            throw FileError(file_, ErrorKind::Unsupported,
                            "the workbook has no worksheet to save as xls");
        // Excel opens no workbook whose sheets are all hidden.
        anyVisible_ = std::any_of(sheets_.begin(), sheets_.end(), [](const Worksheet* ws) {
            return ws->visibility() == Visibility::Visible;
        });
        collectStyles();
        collectFormulaNames();
        writeGlobals();
        for (size_t i = 0; i < sheets_.size(); ++i) {
            out_.patchU32(sheetOffsetAt_[i], static_cast<uint32_t>(out_.size()));
            writeSheet(*sheets_[i], i == 0);
        }
        return std::move(out_.bytes());
    }

  private:
    // The functions formulas call by name, and whether any formula is kept,
    // before the globals that list them are written.
    void collectFormulaNames() {
        // EXTERNSHEET lists every sheet in one record, so 3-D references
        // are written only while the sheets fit it.
        if (sheets_.size() < (kMaxRecordData - 2) / 6)
            for (const Worksheet* ws : sheets_)
                formulaNames_.sheetNames.push_back(ws->name());
        for (const Worksheet* ws : sheets_)
            for (int r = 0; r < ws->rowSlots(); ++r)
                if (const Row* row = ws->row(r))
                    for (const Cell& c : row->cells)
                        if (c.hasFormula() && formulaOf(*ws, r, c))
                            anyFormula_ = true;
    }

    // The tokens of a cell's formula, when xls can hold them.
    std::optional<FormulaTokens> formulaOf(const Worksheet& ws, int row, const Cell& c) {
        if (ws.arrayRange(row, c.col))
            return std::nullopt;
        auto t = formulaTokens(ws.formula(row, c.col), formulaNames_);
        if (t && 22 + t->tokens.size() + t->extra.size() > kMaxRecordData)
            return std::nullopt;
        return t;
    }

    // This workbook and the add-in functions as SUPBOOKs, the EXTERNNAME of
    // each add-in function, an EXTERNSHEET entry per sheet and one for the
    // add-ins, and a hidden NAME per _xlfn. function (2.4.271, 2.4.105,
    // 2.4.106, 2.4.150), as the application writes them.
    void writeFormulaLinks() {
        if (!anyFormula_)
            return;
        out_.begin(kSupBook);
        out_.u16(static_cast<uint16_t>(sheets_.size()));
        out_.u16(0x0401);
        out_.end();
        out_.begin(kSupBook);  // the add-in functions
        out_.u16(1);
        out_.u16(0x3A01);
        out_.end();
        for (const std::string& name : formulaNames_.addIns) {
            std::u16string text = toUtf16(name);
            text.resize(std::min<size_t>(text.size(), 255));
            out_.begin(kExternName);
            out_.u16(0);
            out_.u32(0);
            out_.shortUnicodeString(text);
            out_.u16(2);  // its formula: #REF!
            out_.u8(0x1C);
            out_.u8(0x17);
            out_.end();
        }
        out_.begin(kExternSheet);
        out_.u16(static_cast<uint16_t>(formulaNames_.sheetNames.size() + 1));
        for (size_t i = 0; i < formulaNames_.sheetNames.size(); ++i) {
            out_.u16(0);
            out_.u16(static_cast<uint16_t>(i));
            out_.u16(static_cast<uint16_t>(i));
        }
        out_.u16(1);
        out_.u16(0xFFFE);
        out_.u16(0xFFFE);
        out_.end();
        for (const std::string& name : formulaNames_.functions) {
            std::u16string text = toUtf16(name);
            text.resize(std::min<size_t>(text.size(), 255));
            out_.begin(kName);
            out_.u16(0x000B);  // hidden, a function, a macro's
            out_.u8(0);
            out_.u8(static_cast<uint8_t>(text.size()));
            out_.u16(2);  // its formula: #NAME?
            out_.zeros(8);
            out_.stringBody(text);
            out_.u8(0x1C);
            out_.u8(0x1D);
            out_.end();
        }
    }

    void checkLimits(const Worksheet& ws) {
        const RangeRect used = ws.usedRange();
        if (used.last.row + 1 > kMaxRows)
            throw LimitError("the sheet " + inQuotes(ws.name()) + " has " +
                                 withThousands(used.last.row + 1) +
                                 " rows; an xls sheet holds at most 65,536 rows. Save as xlsx or "
                                 "CSV instead.",
                             Limit{Limit::Unit::Rows, 65536});
        if (used.last.col + 1 > kMaxCols)
            throw LimitError(
                "the sheet " + inQuotes(ws.name()) + " has " + withThousands(used.last.col + 1) +
                    " columns; an xls sheet holds at most 256 columns. Save as xlsx or "
                    "CSV instead.",
                Limit{Limit::Unit::Columns, 256});
        sheets_.push_back(&ws);
    }

    // The styles the cells use, each given a cell XF in order; more than the
    // XFs a workbook holds is refused, as nothing may quietly lose its format.
    void collectStyles() {
        const StyleTable& styles = book_.styles();
        std::vector<bool> used(styles.size());
        used[0] = true;
        for (const Worksheet* ws : sheets_)
            for (int r = 0; r < ws->rowSlots(); ++r)
                if (const Row* row = ws->row(r))
                    for (const Cell& c : row->cells)
                        if (c.style < used.size())
                            used[c.style] = true;
        xfIndex_.assign(styles.size(), 0);
        for (size_t i = 0; i < styles.size(); ++i)
            if (used[i]) {
                xfIndex_[i] = static_cast<uint16_t>(xfStyles_.size());
                xfStyles_.push_back(static_cast<uint32_t>(i));
            }
        if (xfStyles_.size() > kMaxXfs - kStyleXfs)
            throw LimitError(
                "the workbook's cells use " +
                    withThousands(static_cast<long long>(xfStyles_.size())) +
                    " different cell styles; an xls workbook holds at most " +
                    withThousands(static_cast<long long>(kMaxXfs - kStyleXfs)) +
                    ". Save as xlsx or CSV instead.",
                Limit{Limit::Unit::CellStyles, static_cast<long long>(kMaxXfs - kStyleXfs)});
        const size_t count = xfStyles_.size();
        fontIndex_.resize(count);
        formatIndex_.resize(count);
        fonts_.push_back(styles.get(0).font);
        for (size_t i = 0; i < count; ++i) {
            const Style& s = styles.get(xfStyles_[i]);
            auto it = std::find(fonts_.begin(), fonts_.end(), s.font);
            fontIndex_[i] = static_cast<uint16_t>(it - fonts_.begin());
            if (it == fonts_.end())
                fonts_.push_back(s.font);
            int id = builtinNumberFormatId(s.numberFormat);
            if (id < 0) {
                auto f = std::find(customFormats_.begin(), customFormats_.end(), s.numberFormat);
                id = kFirstCustomFormat + static_cast<int>(f - customFormats_.begin());
                if (f == customFormats_.end())
                    customFormats_.push_back(s.numberFormat);
            }
            formatIndex_[i] = static_cast<uint16_t>(id);
            palette_.want(s.font.color);
            palette_.want(s.fill.fgColor);
            palette_.want(s.fill.bgColor);
            for (const BorderLine* b :
                 {&s.borders.left, &s.borders.right, &s.borders.top, &s.borders.bottom})
                palette_.want(b->color);
        }
        palette_.settle();
    }

    // Cell XF of an engine style.
    uint16_t xfOf(uint32_t style) const {
        return static_cast<uint16_t>(kStyleXfs + (style < xfIndex_.size() ? xfIndex_[style] : 0));
    }

    void writeBof(uint16_t kind) {
        out_.begin(kBof);
        out_.u16(kBiff8Version);
        out_.u16(kind);
        out_.u16(0x0DBB);      // build
        out_.u16(0x07CC);      // year
        out_.u32(0x000100C1);  // file history flags
        out_.u32(0x00000406);  // lowest BIFF version that can read it
        out_.end();
    }

    void writeFont(const Font& f) {
        out_.begin(kFont);
        out_.u16(static_cast<uint16_t>(std::clamp(std::lround(f.size * 20), 20L, 8191L)));
        out_.u16(static_cast<uint16_t>((f.italic ? 0x0002 : 0) | (f.strike ? 0x0008 : 0)));
        out_.u16(palette_.index(f.color, kIcvFontAuto));
        out_.u16(f.bold ? 700 : 400);
        out_.u16(0);
        out_.u8(biff::underlineCode(f.underline));
        out_.u8(0);  // family
        out_.u8(1);  // character set: default
        out_.u8(0);
        std::u16string name = toUtf16(f.name.empty() ? "Arial" : f.name);
        name.resize(std::min<size_t>(name.size(), 255));
        out_.shortUnicodeString(name);
        out_.end();
    }

    void writeXf(uint16_t font, uint16_t format, bool styleXf, const Style& s) {
        out_.begin(kXf);
        out_.u16(font);
        out_.u16(format);
        out_.u16(styleXf ? 0xFFF5 : 0x0001);  // style XF with no parent / locked cell of style 0
        const int h = indexOf(kHorizontal, s.alignment.horizontal, 0);
        const int v =
            s.alignment.vertical.empty() ? 2 : indexOf(kVertical, s.alignment.vertical, 2);
        out_.u8(static_cast<uint8_t>(h | (s.alignment.wrap ? 0x08 : 0) | v << 4));
        out_.u8(0);                      // rotation
        out_.u8(0);                      // indent
        out_.u8(styleXf ? 0x00 : 0xFC);  // attributes of its own, not the parent's
        auto line = [](const BorderLine& b) {
            return b.style.empty() ? 0u : static_cast<uint32_t>(indexOf(kBorderStyles, b.style, 1));
        };
        auto icv = [&](const BorderLine& b) -> uint32_t {
            return b.style.empty() ? 0 : palette_.index(b.color, kIcvSystemText);
        };
        const Borders& b = s.borders;
        out_.u32(line(b.left) | line(b.right) << 4 | line(b.top) << 8 | line(b.bottom) << 12 |
                 icv(b.left) << 16 | icv(b.right) << 23);
        const uint32_t pattern = static_cast<uint32_t>(indexOf(kFillPatterns, s.fill.pattern, 0));
        out_.u32(icv(b.top) | icv(b.bottom) << 7 | pattern << 26);
        const uint16_t fg =
            pattern ? palette_.index(s.fill.fgColor, kIcvSystemText) : kIcvSystemText;
        const uint16_t bg =
            pattern ? palette_.index(s.fill.bgColor, kIcvSystemWindow) : kIcvSystemWindow;
        out_.u16(static_cast<uint16_t>(fg | bg << 7));
        out_.end();
    }

    void writeGlobals() {
        writeBof(kBofGlobals);
        out_.begin(kCodePage);
        out_.u16(1200);  // UTF-16
        out_.end();
        out_.begin(kWindow1);
        out_.u16(0);
        out_.u16(0);
        out_.u16(0x4000);
        out_.u16(0x2000);
        out_.u16(0x0038);
        out_.u16(0);  // active sheet
        out_.u16(0);  // first visible tab
        out_.u16(1);  // selected tabs
        out_.u16(0x0258);
        out_.end();
        out_.begin(kDateMode);
        out_.u16(book_.date1904() ? 1 : 0);
        out_.end();

        // Font index 4 does not exist, so the default font fills 0..3.
        for (int i = 0; i < 4; ++i)
            writeFont(fonts_[0]);
        for (size_t i = 1; i < fonts_.size(); ++i)
            writeFont(fonts_[i]);
        for (size_t i = 0; i < customFormats_.size(); ++i) {
            out_.begin(kFormat);
            out_.u16(static_cast<uint16_t>(kFirstCustomFormat + i));
            std::u16string text = toUtf16(customFormats_[i]);
            text.resize(std::min<size_t>(text.size(), 255));
            out_.unicodeString(text);
            out_.end();
        }
        const Style& base = book_.styles().get(0);
        for (int i = 0; i < kStyleXfs; ++i)
            writeXf(0, formatIndex_[0], true, base);
        for (size_t i = 0; i < fontIndex_.size(); ++i) {
            const uint16_t f = fontIndex_[i] == 0 ? 0 : static_cast<uint16_t>(fontIndex_[i] + 4);
            writeXf(f, formatIndex_[i], false, book_.styles().get(xfStyles_[i]));
        }
        out_.begin(kStyle);
        out_.u16(0x8000);  // built-in style on XF 0
        out_.u8(0);        // "Normal"
        out_.u8(0xFF);
        out_.end();
        if (palette_.changed()) {
            out_.begin(kPalette);
            out_.u16(56);
            for (uint32_t c : palette_.colours()) {
                out_.u8(static_cast<uint8_t>(c >> 16));
                out_.u8(static_cast<uint8_t>(c >> 8));
                out_.u8(static_cast<uint8_t>(c));
                out_.u8(0);
            }
            out_.end();
        }
        for (const Worksheet* ws : sheets_) {
            out_.begin(kBoundSheet);
            sheetOffsetAt_.push_back(out_.size());
            out_.u32(0);  // patched when the sheet is written
            const Visibility v =
                !anyVisible_ && ws == sheets_.front() ? Visibility::Visible : ws->visibility();
            out_.u8(v == Visibility::Hidden ? 1 : v == Visibility::VeryHidden ? 2 : 0);
            out_.u8(kSheetWorksheet);
            std::u16string name = toUtf16(ws->name());
            name.resize(std::min<size_t>(name.size(), 255));
            out_.shortUnicodeString(name);
            out_.end();
        }
        writeFormulaLinks();
        writeSst();
        out_.record(kEof);
    }

    // The shared strings, split into CONTINUE records where a record fills:
    // a string's count and flags stay together, and characters going on in a
    // CONTINUE get a flags byte of their own there.
    void writeSst() {
        std::vector<uint32_t> ids;  // pool id of each SST entry
        uint32_t total = 0;
        for (const Worksheet* ws : sheets_)
            for (int r = 0; r < ws->rowSlots(); ++r)
                if (const Row* row = ws->row(r))
                    for (const Cell& c : row->cells)
                        if (c.type == CellType::Text) {
                            auto [it, added] =
                                sstIndex_.try_emplace(c.v.text, static_cast<uint32_t>(ids.size()));
                            if (added)
                                ids.push_back(c.v.text);
                            ++total;
                        }
        out_.begin(kSst);
        out_.u32(total);
        out_.u32(static_cast<uint32_t>(ids.size()));
        for (uint32_t id : ids) {
            std::u16string s = toUtf16(book_.strings().get(id));
            if (s.size() > kMaxTextLength)
                throw LimitError("a cell has a text of " +
                                     withThousands(static_cast<long long>(s.size())) +
                                     " characters; an xls or xlsx cell holds at most 32,767. Save "
                                     "as CSV instead.",
                                 Limit{Limit::Unit::Characters, 32767});
            const bool narrow = fitsLatin1(s);
            const size_t unit = narrow ? 1 : 2;
            if (out_.bodySize() + 3 + unit > kMaxRecordData) {
                out_.end();
                out_.begin(kContinue);
            }
            out_.u16(static_cast<uint16_t>(s.size()));
            out_.u8(narrow ? 0 : 1);
            size_t done = 0;
            while (done < s.size()) {
                size_t room = (kMaxRecordData - out_.bodySize()) / unit;
                if (room == 0) {
                    out_.end();
                    out_.begin(kContinue);
                    out_.u8(narrow ? 0 : 1);
                    room = (kMaxRecordData - 1) / unit;
                }
                const size_t n = std::min(room, s.size() - done);
                for (size_t k = 0; k < n; ++k) {
                    if (narrow)
                        out_.u8(static_cast<uint8_t>(s[done + k]));
                    else
                        out_.u16(s[done + k]);
                }
                done += n;
            }
        }
        out_.end();
    }

    void writeSheet(const Worksheet& ws, bool first) {
        writeBof(kBofWorksheet);
        out_.begin(kDefColWidth);
        out_.u16(8);
        out_.end();
        const auto& widths = ws.columnWidths();
        for (auto it = widths.begin(); it != widths.end();) {
            const int col = it->first;
            const uint16_t w = fileWidth(it->second);
            int last = col;
            auto next = std::next(it);
            while (next != widths.end() && next->first == last + 1 &&
                   fileWidth(next->second) == w) {
                last = next->first;
                ++next;
            }
            it = next;
            if (col < 0 || col >= kMaxCols)
                continue;
            out_.begin(kColInfo);
            out_.u16(static_cast<uint16_t>(col));
            out_.u16(static_cast<uint16_t>(std::min(last, kMaxCols - 1)));
            out_.u16(w);
            out_.u16(kStyleXfs);
            out_.u16(w == 0 ? 0x0003 : 0x0002);  // hidden when 0 wide; set by the user
            out_.u16(0);
            out_.end();
        }
        const RangeRect used = ws.usedRange();
        const bool empty = ws.cellCount() == 0;
        out_.begin(kDimensions);
        out_.u32(0);
        out_.u32(empty ? 0 : static_cast<uint32_t>(used.last.row + 1));
        out_.u16(0);
        out_.u16(empty ? 0 : static_cast<uint16_t>(used.last.col + 1));
        out_.u16(0);
        out_.end();
        for (int r = 0; r < ws.rowSlots(); ++r) {
            const Row* row = ws.row(r);
            if (!row)
                continue;
            for (const Cell& c : row->cells)
                if (!c.hasFormula() || !writeFormula(ws, r, c))
                    writeCell(static_cast<uint16_t>(r), c);
        }
        out_.begin(kWindow2);
        out_.u16(first ? 0x06B6 : 0x00B6);  // grid, headers, zeros; the first sheet selected
        out_.u16(0);
        out_.u16(0);
        out_.u32(64);  // header colour: automatic
        out_.u16(0);
        out_.u16(0);
        out_.u32(0);
        out_.end();
        std::vector<RangeRect> merges;
        for (const RangeRect& m : ws.merges())
            if (m.first.row >= 0 && m.first.col >= 0 && m.last.row < kMaxRows &&
                m.last.col < kMaxCols && (m.rows() > 1 || m.cols() > 1))
                merges.push_back(m);
        for (size_t i = 0; i < merges.size(); i += kMergesPerRecord) {
            const size_t n = std::min(kMergesPerRecord, merges.size() - i);
            out_.begin(kMergeCells);
            out_.u16(static_cast<uint16_t>(n));
            for (size_t k = i; k < i + n; ++k) {
                out_.u16(static_cast<uint16_t>(merges[k].first.row));
                out_.u16(static_cast<uint16_t>(merges[k].last.row));
                out_.u16(static_cast<uint16_t>(merges[k].first.col));
                out_.u16(static_cast<uint16_t>(merges[k].last.col));
            }
            out_.end();
        }
        out_.record(kEof);
    }

    // FORMULA (2.4.127) with the cached result, and a text result in the
    // STRING record after it; false when the cell is to be written as its
    // value.
    bool writeFormula(const Worksheet& ws, int row, const Cell& c) {
        std::u16string text;
        if (c.type == CellType::Text) {
            text = toUtf16(book_.strings().get(c.v.text));
            if (text.size() * 2 + 3 > kMaxRecordData)
                return false;  // a STRING record holds it without CONTINUE
        }
        const auto t = formulaOf(ws, row, c);
        if (!t)
            return false;
        out_.begin(kFormula);
        out_.u16(static_cast<uint16_t>(row));
        out_.u16(c.col);
        out_.u16(xfOf(c.style));
        auto marked = [&](uint8_t kind, uint8_t value) {
            const uint8_t b[8] = {kind, 0, value, 0, 0, 0, 0xFF, 0xFF};
            for (uint8_t x : b)
                out_.u8(x);
        };
        switch (c.type) {
            case CellType::Number:
                out_.f64(c.v.number);
                break;
            case CellType::Text:
                marked(text.empty() ? 3 : 0, 0);
                break;
            case CellType::Boolean:
                marked(1, c.v.boolean ? 1 : 0);
                break;
            case CellType::Error:
                marked(2, static_cast<uint8_t>(c.v.error));
                break;
            case CellType::Empty:
                marked(3, 0);
                break;
        }
        out_.u16(0);  // flags
        out_.u32(0);
        out_.u16(static_cast<uint16_t>(t->tokens.size()));
        for (uint8_t b : t->tokens)
            out_.u8(b);
        for (uint8_t b : t->extra)
            out_.u8(b);
        out_.end();
        if (c.type == CellType::Text && !text.empty()) {
            out_.begin(kString);
            out_.unicodeString(text);
            out_.end();
        }
        return true;
    }

    void writeCell(uint16_t row, const Cell& c) {
        const uint16_t xf = xfOf(c.style);
        auto head = [&](uint16_t type) {
            out_.begin(type);
            out_.u16(row);
            out_.u16(c.col);
            out_.u16(xf);
        };
        switch (c.type) {
            case CellType::Empty:
                head(kBlank);
                break;
            case CellType::Number:
                head(kNumber);
                out_.f64(c.v.number);
                break;
            case CellType::Text:
                head(kLabelSst);
                out_.u32(sstIndex_.at(c.v.text));
                break;
            case CellType::Boolean:
                head(kBoolErr);
                out_.u8(c.v.boolean ? 1 : 0);
                out_.u8(0);
                break;
            case CellType::Error:
                head(kBoolErr);
                out_.u8(static_cast<uint8_t>(c.v.error));
                out_.u8(1);
                break;
        }
        out_.end();
    }

    const Workbook& book_;
    fs::path file_;
    RecordWriter out_;
    std::vector<const Worksheet*> sheets_;
    std::vector<size_t> sheetOffsetAt_;
    bool anyVisible_ = true;
    std::vector<Font> fonts_;
    std::vector<uint16_t> xfIndex_;      // per engine style: its cell XF, from 0
    std::vector<uint32_t> xfStyles_;     // per cell XF: its engine style
    std::vector<uint16_t> fontIndex_;    // per cell XF: index in fonts_
    std::vector<uint16_t> formatIndex_;  // per cell XF: number format id
    std::vector<std::string> customFormats_;
    Palette palette_;
    std::unordered_map<uint32_t, uint32_t> sstIndex_;  // pool id -> SST index
    FormulaNames formulaNames_;
    bool anyFormula_ = false;
};

// Excel expects the Workbook stream in the compound file's regular sectors,
// which hold streams of 4,096 bytes and more; a smaller one is padded after
// its last EOF record, where readers stop.
constexpr size_t kMinWorkbookStream = 4096;

void writeCompoundFile(const std::vector<uint8_t>& records, const fs::path& temp,
                       const fs::path& file) {
    std::vector<uint8_t> padded;
    if (records.size() < kMinWorkbookStream) {
        padded = records;
        padded.resize(kMinWorkbookStream, 0);
    }
    const std::vector<uint8_t>& stream = padded.empty() ? records : padded;
    ole2::writeCompoundFile(temp, file, {{"Workbook", &stream}});
}

}  // namespace

void writeXls(const Workbook& book, const fs::path& file, IfExists ifExists,
              const SaveProtection& protection) {
    refuseProtection(protection, file);
    // Everything is built before the file is touched, so a limit passed
    // leaves no file behind.
    const std::vector<uint8_t> stream = XlsWriter(book, file).build();
    writeAtomically(
        file, [&](const fs::path& temp) { writeCompoundFile(stream, temp, file); }, ifExists,
        &protection.ownerOnly);
}

}  // namespace tessaro::sheet::formats
