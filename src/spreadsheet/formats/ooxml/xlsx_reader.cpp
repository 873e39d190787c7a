// The xlsx and xlsm reader. Every part is streamed through expat from libzip
// (see xlsx_xml.h); worksheet rows are built in a scratch vector and handed
// to the sheet whole. Macros of an xlsm are neither read nor kept.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/decimal_text.h"
#include "spreadsheet/formats/common/formula_rules.h"
#include "spreadsheet/formats/common/readers.h"
#include "spreadsheet/formats/common/row_cells.h"
#include "spreadsheet/formats/common/style_rules.h"
#include "spreadsheet/formats/common/text_util.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/formats/ooxml/package_rels.h"
#include "spreadsheet/formats/ooxml/xlsx_cell_ref.h"
#include "spreadsheet/formats/ooxml/xlsx_styles.h"
#include "spreadsheet/formats/ooxml/xlsx_xml.h"
#include "spreadsheet/formats/ooxml/zip_archive.h"
#include "spreadsheet/formula_shift.h"
#include "spreadsheet/serial_date.h"
#include "spreadsheet/text_rules.h"

namespace tessaro::sheet::formats {
namespace fs = std::filesystem;

namespace {

// ---- workbook.xml ----------------------------------------------------------

struct SheetEntry {
    // The sheet's name as the workbook lists it.
    std::string name;
    // The relationship id that leads to the sheet's part.
    std::string rid;
    Visibility visibility = Visibility::Visible;
};

// Collects the workbook's sheets in document order, with their visibility, and the date1904 flag.
class WorkbookHandler : public XmlHandler {
  public:
    WorkbookHandler() : XmlHandler(XmlNs::Spreadsheet) {}
    std::vector<SheetEntry> sheets;
    bool date1904 = false;
    void start(std::string_view n, const char** atts) override {
        if (n == "sheet") {
            SheetEntry e;
            // The relationship id comes from the prefixed r:id; xmlAttr is asked for it by its
            // local name.
            if (const char* name = xmlAttr(atts, "name"))
                e.name = name;
            if (const char* rid = xmlAttr(atts, "id"))
                e.rid = rid;
            // Any state other than hidden or veryHidden leaves the sheet visible.
            if (const char* state = xmlAttr(atts, "state")) {
                if (std::strcmp(state, "hidden") == 0)
                    e.visibility = Visibility::Hidden;
                if (std::strcmp(state, "veryHidden") == 0)
                    e.visibility = Visibility::VeryHidden;
            }
            sheets.push_back(std::move(e));
        } else if (n == "workbookPr") {
            const char* v = xmlAttr(atts, "date1904");
            // Only "1" or "true" turns the 1904 date system on.
            date1904 = v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0);
        }
    }
    void end(std::string_view) override {}
};

// ---- sharedStrings.xml -----------------------------------------------------

// The shared strings the sheets use. The sheets are read first: a cell that
// uses a shared string holds its index, marked (Cell::kReaderMark), and its
// row is listed; the strings part is read once after them, keeping only the
// strings some cell uses, and the marked cells are then given theirs. So a
// table of long strings of which the sheets use a few costs those few.
class SharedStringUse {
  public:
    // Example: on an empty table want(5) sizes the bits to max(6, 0) = 6, then want(6) sizes them
    // to max(7, 12) = 12, so the vector at least doubles.
    void want(uint32_t index) {
        if (index < kDense) {
            if (index >= dense_.size())
                dense_.resize(std::max<size_t>(index + 1, dense_.size() * 2));
            dense_[index] = true;
        } else {
            sparse_.insert(index);
        }
        // last_ bounds the table SharedStringsHandler builds: no id is recorded past it.
        last_ = std::max<int64_t>(last_, index);
    }
    // An index between dense_.size() and kDense has no bit and is below the sparse range, so it is
    // not wanted.
    bool wanted(uint64_t index) const {
        if (index < dense_.size())
            return dense_[index];
        return index >= kDense && sparse_.count(static_cast<uint32_t>(index)) != 0;
    }
    // The highest index wanted; -1 for none.
    int64_t last() const { return last_; }
    // Wants what `other` wants too.
    void take(const SharedStringUse& other) {
        // Merges a piece's wants: bits ORed, sparse indices joined, the highest index kept.
        if (other.dense_.size() > dense_.size())
            dense_.resize(other.dense_.size());
        for (size_t i = 0; i < other.dense_.size(); ++i)
            if (other.dense_[i])
                dense_[i] = true;
        sparse_.insert(other.sparse_.begin(), other.sparse_.end());
        last_ = std::max(last_, other.last_);
    }

  private:
    // Up to here a bit each; past it (a sheet's hostile index) a set.
    static constexpr uint32_t kDense = uint32_t{1} << 24;
    std::vector<bool> dense_;
    std::unordered_set<uint32_t> sparse_;
    int64_t last_ = -1;
};

// Marks a string no cell uses; finishCell also refuses it as an index.
constexpr uint32_t kNoString = UINT32_MAX;

class SharedStringsHandler : public XmlHandler {
  public:
    SharedStringsHandler(StringPool& pool, const SharedStringUse& use, const TextBound& bound,
                         const ReadOptions& options)
        : XmlHandler(XmlNs::Spreadsheet),
          pool_(pool),
          use_(use),
          bound_(bound),
          options_(options) {}
    // Index -> StringPool id of each string up to the last one wanted;
    // kNoString for those no cell uses.
    std::vector<uint32_t> ids;
    // Strings in the part.
    uint64_t count = 0;

    // Each si is one string; rPh holds phonetic text that must not join it.
    void start(std::string_view n, const char**) override {
        if (n == "si") {
            startSi();
        } else if (n == "rPh") {
            inPhonetic_ = true;  // reading aids, not part of the text
        } else if (n == "t" && inSi_ && !inPhonetic_) {
            inT_ = true;
        }
    }
    void end(std::string_view n) override {
        if (n == "t") {
            inT_ = false;
        } else if (n == "rPh") {
            inPhonetic_ = false;
        } else if (n == "si") {
            endSi();
        }
    }
    void text(const char* s, int len) override {
        // Text of a string no cell wants is never stored, so unused long strings cost no memory;
        // the bound is checked as the text grows.
        if (inT_ && take_) {
            buf_.append(s, static_cast<size_t>(len));
            if (bound_.surelyPast(buf_.size()))
                tooLong();
        }
    }

    // Plain strings, <si><t>...</t></si>, straight from the bytes.
    std::string_view bodyContainer() const override { return "sst"; }
    // Fast path for plain si elements: stops at the first si it cannot take whole, returning its
    // start so the XML parser reads it instead.
    BodyRead readBody(const char* p, const char* end, bool) override {
        using plain::Got;
        // Only entered between si elements; partial state belongs to the general parser.
        if (inSi_ || inT_ || inPhonetic_)
            return {p, false, false};
        plain::StartTag& tag = tags_[0];
        for (;;) {
            p = plain::skipSpace(p, end);
            if (p == end)
                return {p, false, false};
            Got got = plain::startTag(p, end, "si", tag);
            if (got != Got::Yes)
                return {p, false, got == Got::Short};
            std::string_view text;
            const char* q = tag.next;
            while (!tag.selfClosing) {
                q = plain::skipSpace(q, end);
                const char* next = nullptr;
                got = plain::endTag(q, end, "si", next);
                if (got == Got::Yes) {
                    q = next;
                    break;
                }
                if (got == Got::No) {
                    plain::StartTag& t = tags_[1];
                    got = plain::startTag(q, end, "t", t);
                    if (got == Got::Yes) {
                        // A self-closing t carries no text and ends where its tag ends.
                        got = t.selfClosing
                                  ? Got::Yes
                                  : plain::textThenEnd(t.next, end, "t", text_, text, next);
                        if (t.selfClosing)
                            next = t.next;
                    }
                }
                // Anything other than t or the closing si (rPh, rich-text runs) hands this si back
                // untouched, since p still points at its start.
                if (got != Got::Yes)
                    return {p, false, got == Got::Short};
                q = next;
            }
            // The same startSi and endSi as the slow path, so count, the wanted check and ids stay
            // in step with it.
            startSi();
            if (take_ && !text.empty()) {
                buf_.assign(text);
                if (bound_.surelyPast(buf_.size()))
                    tooLong();
            }
            endSi();
            p = q;
        }
    }

  private:
    // Whether this string is kept is decided by its position, count, in the part.
    void startSi() {
        buf_.clear();
        inSi_ = true;
        take_ = use_.wanted(count);
    }

    void endSi() {
        // ids stops at the highest wanted index: with last() 2 it has 3 entries, and strings 3
        // onward are counted but not recorded.
        if (static_cast<int64_t>(count) <= use_.last()) {
            uint32_t id = kNoString;
            if (take_) {
                // Escapes are decoded only for kept strings, and the bound is checked on the
                // decoded text.
                decodeXmlEscapes(buf_);
                if (bound_.past(buf_))
                    tooLong();
                id = pool_.intern(buf_);
            }
            ids.push_back(id);
        }
        // Cancellation is checked once per 4096 strings.
        if ((++count & 4095) == 0)
            checkCancelled(options_);
        inSi_ = take_ = false;
    }

    [[noreturn]] void tooLong() const {
        bound_.fail("shared string " + withThousands(static_cast<long long>(count)));
    }

    StringPool& pool_;
    const SharedStringUse& use_;
    const TextBound& bound_;
    const ReadOptions& options_;
    std::string buf_, text_;  // text_: a plain string's text when it needed decoding
    plain::StartTag tags_[2];
    bool inSi_ = false, inT_ = false, inPhonetic_ = false, take_ = false;
};

// ---- worksheets ------------------------------------------------------------

bool parseUint(std::string_view s, uint64_t& out) {
    // The whole text must be digits: no sign, space or trailing byte.
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, out);
    return ec == std::errc() && p == end;
}

bool parseDouble(std::string_view s, double& out) {
    // Leading spaces and '+' and trailing spaces are dropped, so " +1.5 " reads as 1.5.
    while (!s.empty() && (s.front() == ' ' || s.front() == '+'))
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    if (s.empty())
        return false;
    // parseShortDecimal is tried first; from_chars is the fallback, and anything it parses that is
    // infinite or NaN is refused.
    if (parseShortDecimal(s, out))
        return true;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(out);
}

// Thrown out of a piece parsed apart that depends on what came before it.
struct NotApart {};

// Reads one worksheet part. Cells of the current row gather in cells_, formulas in formulas_ and
// array ranges in arrays_, and flushRow hands them to the sheet at the row's end. Cells reach
// finishCell either through start, text and end or through readBody's fast path for plain cells.
// The part may be parsed in pieces: pieceHandler gives each piece a handler with a sheet of its
// own, and adopt joins it in. A piece throws NotApart where its content depends on earlier rows.
class SheetHandler : public SplitHandler {
  public:
    // `sst` is null when the file has no shared strings; `sstRows` gets the
    // rows whose cells wait for theirs.
    SheetHandler(Worksheet& ws, SharedStringUse* sst, std::vector<int>& sstRows,
                 const std::vector<uint32_t>& xfs, bool date1904, const TextBound& bound,
                 const ReadOptions& options, const fs::path& file)
        : SplitHandler(XmlNs::Spreadsheet),
          ws_(ws),
          pool_(ws.workbook().strings()),
          sst_(sst),
          sstRows_(sstRows),
          xfs_(xfs),
          date1904_(date1904),
          bound_(bound),
          options_(options),
          file_(file) {}

    // Inside a cell, capture_ selects which buffer text() fills: v_, f_ or is_.
    void start(std::string_view n, const char** atts) override {
        if (inCell_) {
            if (n == "v") {
                capture_ = &v_;
            } else if (n == "f") {
                startFormula(atts);
                capture_ = &f_;
            } else if (n == "is") {
                inIs_ = true;
            } else if (n == "rPh") {
                inPhonetic_ = true;
            } else if (n == "t" && inIs_ && !inPhonetic_) {
                capture_ = &is_;
            }
            return;
        }
        // A c outside a row is ignored.
        if (n == "c") {
            if (inRow_)
                startCell(atts);
        } else if (n == "row") {
            startRow(atts);
        } else if (n == "col" || n == "mergeCell" || n == "sheetFormatPr") {
            if (inPiece())
                throw NotApart{};  // they belong to the sheet, not to its rows
            if (n == "col")
                readCol(atts);
            else if (n == "mergeCell")
                readMerge(atts);
            else
                readFormatPr(atts);
        }
    }

    // Closing a v, f or t stops capturing; closing c builds the cell.
    void end(std::string_view n) override {
        if (inCell_) {
            if (n == "c") {
                endCell();
            } else if (n == "v" || n == "f" || n == "t") {
                capture_ = nullptr;
            } else if (n == "rPh") {
                inPhonetic_ = false;
            } else if (n == "is") {
                inIs_ = false;
            }
            return;
        }
        if (n == "row")
            flushRow();
    }

    void text(const char* s, int len) override {
        if (!capture_)
            return;
        // Text arrives in chunks, so a value is appended and its length checked as it grows.
        capture_->append(s, static_cast<size_t>(len));
        // A formula is bounded by the bytes a text may take, whatever the output.
        if (capture_ == &f_ ? capture_->size() > kMaxTextBytes
                            : bound_.surelyPast(capture_->size()))
            tooLong(capture_ == &f_);
    }

    // Rows of plain cells straight from the bytes (see readCell).
    std::string_view bodyContainer() const override { return "sheetData"; }
    std::string_view bodyItem() const override { return "row"; }
    // rowOpen says whether a row is open at p; the returned state lets the general parser resume
    // exactly where the fast path stopped.
    BodyRead readBody(const char* p, const char* end, bool rowOpen) override {
        using plain::Got;
        // Falls back inside a cell, or when the handler's row state differs from what the caller
        // reports.
        if (inCell_ || inRow_ != rowOpen)
            return {p, rowOpen, false};
        plain::StartTag& tag = tags_[0];
        for (;;) {
            p = plain::skipSpace(p, end);
            if (p == end)
                return {p, rowOpen, false};
            Got got;
            const char* next = nullptr;
            if (!rowOpen) {
                if ((got = plain::startTag(p, end, "row", tag)) != Got::Yes)
                    return {p, false, got == Got::Short};
                // xmlAttr("r"): the first r, whatever its prefix.
                std::optional<std::string_view> r;
                for (int i = 0; i < tag.count; ++i) {
                    const plain::Attr& a = tag.atts[i];
                    if (a.local() != "r")
                        continue;
                    if (a.name.size() != 1)
                        return {p, false, false};  // its prefix decides
                    if (!r)
                        r = a.value;
                }
                startRow(r);
                // A self-closing row has no cells and is flushed at once.
                rowOpen = !tag.selfClosing;
                if (!rowOpen)
                    flushRow();
                p = tag.next;
                continue;
            }
            if ((got = plain::endTag(p, end, "row", next)) == Got::Yes) {
                flushRow();
                rowOpen = false;
            } else if (got == Got::Short || (got = readCell(p, end, next)) != Got::Yes) {
                return {p, true, got == Got::Short};
            }
            p = next;
        }
    }

    // A piece's handler fills a sheet of its own, row 0 being the piece's
    // first row, with its texts in a pool of its own (marked kPieceText).
    std::unique_ptr<XmlHandler> pieceHandler() override {
        // The piece's own workbook and pool keep its texts and rows apart until adopt joins them.
        auto own = std::make_unique<PieceOwn>();
        Worksheet& ws = own->book.addWorksheet(ws_.name());
        // The piece gets null for shared strings when the file has none, as the main handler does.
        auto h = std::make_unique<SheetHandler>(ws, sst_ ? &own->use : nullptr, own->sstRows, xfs_,
                                                date1904_, bound_, options_, file_);
        // Setting scratch_ is what makes inPiece() true for the new handler.
        h->scratch_ = std::move(own);
        return h;
    }

    // Returns false when the piece cannot be joined to what was read.
    bool adopt(XmlHandler& parsed) override {
        auto& piece = static_cast<SheetHandler&>(parsed);
        if (!piece.based_)
            return true;  // no row in it
        // Its rows must all come after the ones read, and what its shared
        // formulas expand to must fit what is left.
        if (piece.rowBase_ <= lastRow_ ||
            expanded_.spent() + piece.expanded_.spent() > kMaxSharedFormulaText)
            return false;
        // The piece's texts in the order it met them: the ids come out as
        // they would have in line.
        const StringPool& texts = piece.pool_;
        // Piece pool index to main pool id, interned in the piece's order so the ids match those
        // of reading in line.
        std::vector<uint32_t> ids(texts.size());
        for (uint32_t i = 0; i < texts.size(); ++i)
            ids[i] = pool_.intern(texts.get(i));
        const Worksheet& from = piece.ws_;
        std::vector<Cell> cells;
        for (int slot = 0; slot < from.rowSlots(); ++slot) {
            const Row* row = from.row(slot);
            if (!row || row->cells.empty())
                continue;
            const int r = slot + piece.rowBase_;
            // Copied, because row->cells is read again below for the formulas.
            cells = row->cells;
            for (Cell& c : cells)  // shared strings' cells hold an index, marked, until the end
                if (c.type == CellType::Text && !(c.flags & Cell::kReaderMark) &&
                    (c.v.text & kPieceText))
                    c.v.text = ids[c.v.text & ~kPieceText];
            // Formulas are set after the row, into the main sheet at the shifted row.
            ws_.setRow(r, std::move(cells));
            for (const Cell& c : row->cells)
                if (c.hasFormula())
                    ws_.setFormula(r, c.col, from.formula(slot, c.col));
        }
        // The piece stored array ranges by slot; its base turns them back into sheet rows.
        for (RangeRect a : from.arrayRanges()) {
            a.first.row += piece.rowBase_;
            a.last.row += piece.rowBase_;
            ws_.setArrayRange(a);
        }
        // A master given in the piece replaces one of the same index read earlier, as a later
        // master does in line.
        for (auto& [index, master] : piece.shared_)
            shared_[index] = std::move(master);
        if (sst_)
            sst_->take(piece.scratch_->use);
        sstRows_.insert(sstRows_.end(), piece.sstRows_.begin(), piece.sstRows_.end());
        expanded_.spend(piece.expanded_.spent());
        lastRow_ = std::max(lastRow_, piece.lastRow_);
        return true;
    }

  private:
    [[noreturn]] void tooLong(bool formula = false) const {
        bound_.fail("sheet " + inQuotes(ws_.name()) + ": " + (formula ? "the formula of " : "") +
                    "cell " + toA1(CellRef{row_, col_}));
    }

    // A text of the cell, checked against the limit.
    uint32_t cellText(std::string_view text) {
        if (bound_.past(text))
            tooLong();
        return intern(text);
    }

    // High bit of a text id from a piece's own pool; adopt strips it and maps the rest through the
    // piece's ids. Shared-string indices are never marked this way, since they carry kReaderMark.
    static constexpr uint32_t kPieceText = 0x80000000u;

    bool inPiece() const { return scratch_ != nullptr; }
    // The row's slot in ws_.
    int slot(int row) const { return row - rowBase_; }

    uint32_t intern(std::string_view text) {
        const uint32_t id = pool_.intern(text);
        return inPiece() ? id | kPieceText : id;
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw FileError(file_,
                        "not a valid xlsx file: sheet " + inQuotes(ws_.name()) + ": " + what);
    }

    void startRow(const char** atts) {
        const char* r = xmlAttr(atts, "r");
        startRow(r ? std::optional<std::string_view>(r) : std::nullopt);
    }

    // Flushes any row still open, since a row may start without the previous one having closed.
    void startRow(std::optional<std::string_view> r) {
        flushRow();
        inRow_ = true;
        nextCol_ = 0;
        uint64_t n = 0;
        // r is 1-based and must lie in 1..1048576; "5" gives row_ 4.
        if (r) {
            if (!parseUint(*r, n) || n < 1)
                fail("row number \"" + std::string(*r) + "\" is not valid");
            if (n > static_cast<uint64_t>(kMaxRowsXlsx))
                fail("row " + withThousands(static_cast<long long>(n)) +
                     " is past the last row of a sheet (1,048,576)");
            row_ = static_cast<int>(n - 1);
        } else {
            // With no r the row follows the last one; lastRow_ starts at -1, so the first such row
            // is 0.
            row_ = lastRow_ + 1;
            if (row_ >= kMaxRowsXlsx)
                fail("more than 1,048,576 rows");
        }
        if (inPiece()) {
            // Rows are numbered from the first, which must say its number.
            if (!based_) {
                if (!r)
                    throw NotApart{};
                rowBase_ = row_;
                based_ = true;
            } else if (row_ < rowBase_) {
                // A row before the piece's first would fall at a negative slot.
                throw NotApart{};
            }
        }
    }

    // Attributes are taken in order, so a repeated r, t or s overrides the one before it.
    void startCell(const char** atts) {
        openCell();
        // A cell without r goes right after the previous cell of the row.
        int col = nextCol_;
        for (const char** a = atts; *a; a += 2) {
            const char* name = a[0];
            const char* val = a[1];
            if (name[0] == 'r' && name[1] == 0)
                cellRef(val, col);
            else if (name[0] == 't' && name[1] == 0)
                cellType(val);
            else if (name[0] == 's' && name[1] == 0)
                cellStyle(val);
        }
        placeCell(col);
    }

    void openCell() {
        inCell_ = true;
        type_ = 'n';
        // xfs_[0] is the style readXlsx makes the workbook's normal one.
        style_ = xfs_[0];
        formulaKind_ = FormulaKind::None;
        sharedIndex_ = -1;
        v_.clear();
        f_.clear();
        is_.clear();
    }

    // The row in r is parsed but dropped; the cell's row comes from its row element.
    void cellRef(std::string_view val, int& col) {
        int r = 0;
        if (const RefParse got = parseCellRef(val, r, col); got != RefParse::Ok)
            badRef(val, got);
    }

    [[noreturn]] void badRef(std::string_view val, RefParse got) const {
        if (got == RefParse::Malformed)
            fail("cell reference \"" + std::string(val) + "\" is not valid");
        fail("cell " + std::string(val) + " is outside the sheet (the last cell is XFD1048576)");
    }

    // One letter per type: 's' shared string, 'S' str, 'i' inlineStr, 'b', 'e', 'd'; anything else
    // is read as a number.
    void cellType(std::string_view val) {
        type_ = val.empty() ? 'n' : val[0];
        // "str" and "s" share a first letter; "inlineStr" stands alone.
        if (val.size() > 1 && val[0] == 's' && val[1] == 't')
            type_ = 'S';
    }

    void cellStyle(std::string_view val) {
        uint64_t s = 0;
        // An index that does not parse or lies past the table keeps the default style.
        if (parseUint(val, s) && s < xfs_.size())
            style_ = xfs_[s];
    }

    void placeCell(int col) {
        if (col >= kMaxColsXlsx)
            fail("a cell lies past column XFD, the last column of a sheet");
        col_ = col;
        // The next cell without r goes to col + 1.
        nextCol_ = col + 1;
    }

    // <c r=".." s=".." t=".."> with <v> and <is><t> (no formula, no rich
    // text), parsed whole before anything of it is taken.
    plain::Got readCell(const char* p, const char* end, const char*& next) {
        using plain::Got;
        plain::StartTag& tag = tags_[0];
        Got got = plain::startTag(p, end, "c", tag);
        if (got != Got::Yes)
            return got;
        // Views into the tag's attribute values, valid until tags_[0] is reused.
        const std::string_view *r = nullptr, *t = nullptr, *s = nullptr;
        for (int i = 0; i < tag.count; ++i) {
            const std::string_view name = tag.atts[i].name;
            if (name.size() != 1)
                continue;  // prefixed ones too: start() takes none of them
            const std::string_view** slot = name[0] == 'r'   ? &r
                                            : name[0] == 't' ? &t
                                            : name[0] == 's' ? &s
                                                             : nullptr;
            if (!slot)
                continue;
            // Returning No hands the whole cell to the general parser, since p has not moved.
            if (*slot)
                return Got::No;  // given twice: startCell() takes each in turn
            *slot = &tag.atts[i].value;
        }
        std::string_view v, is;
        const char* q = tag.next;
        plain::StartTag& inner = tags_[1];
        while (!tag.selfClosing) {
            q = plain::skipSpace(q, end);
            const char* after = nullptr;
            got = plain::endTag(q, end, "c", after);
            if (got == Got::Yes) {
                q = after;
                break;
            }
            if (got == Got::Short)
                return got;
            if ((got = plain::startTag(q, end, "v", inner)) == Got::Yes) {
                q = inner.next;
                // A second text would join the first: left to start() and text().
                if (!inner.selfClosing &&
                    ((got = plain::textThenEnd(q, end, "v", plainV_, v, q)) != Got::Yes))
                    return got;
                continue;
            }
            // Any other child (f, rPh, an unknown element) gives No, and the general parser takes
            // the cell.
            if (got == Got::Short || (got = plain::startTag(q, end, "is", inner)) != Got::Yes)
                return got;
            q = inner.next;
            plain::StartTag& run = tags_[2];
            // Each t inside is gives its text to `is`; an element other than t stops the fast
            // path.
            while (!inner.selfClosing) {
                q = plain::skipSpace(q, end);
                if ((got = plain::endTag(q, end, "is", after)) == Got::Yes) {
                    q = after;
                    break;
                }
                if (got == Got::Short || (got = plain::startTag(q, end, "t", run)) != Got::Yes)
                    return got;
                q = run.next;
                if (!run.selfClosing &&
                    (got = plain::textThenEnd(q, end, "t", plainIs_, is, q)) != Got::Yes)
                    return got;
            }
        }
        // What start(), text() and end() would do, in their order.
        openCell();
        int col = nextCol_;
        if (r)
            cellRef(*r, col);
        if (t)
            cellType(*t);
        if (s)
            cellStyle(*s);
        placeCell(col);
        // text() is bypassed here, so its length check is made before the cell is built.
        if (bound_.surelyPast(v.size()) || bound_.surelyPast(is.size()))
            tooLong();
        finishCell(v, is);
        next = q;
        return Got::Yes;
    }

    enum class FormulaKind { None, Normal, SharedMaster, SharedFollower, Array, Ignored };

    void startFormula(const char** atts) {
        formulaKind_ = FormulaKind::Normal;
        const char* t = xmlAttr(atts, "t");
        const char* si = xmlAttr(atts, "si");
        // t="shared" without si is read as a normal formula.
        if (t && std::strcmp(t, "shared") == 0 && si) {
            uint64_t idx = 0;
            if (!parseUint(si, idx))
                fail(std::string("shared formula index \"") + si + "\" is not valid");
            sharedIndex_ = static_cast<int64_t>(idx);
            formulaKind_ = FormulaKind::SharedFollower;  // a master has text; known at </c>
        } else if (t && std::strcmp(t, "array") == 0) {
            formulaKind_ = FormulaKind::Array;
            // The range its results fill starts at this cell.
            const char* ref = xmlAttr(atts, "ref");
            // A missing ref, or one that does not contain this cell, leaves the range as the cell
            // alone; a range past the sheet is clipped to its last row and column, e.g. "A1:C3" at
            // A1 ends at C3.
            auto rect = ref ? parseRange(ref) : std::nullopt;
            arrayLast_ = CellRef{row_, col_};
            if (rect && rect->contains(arrayLast_))
                arrayLast_ = CellRef{std::min(rect->last.row, kMaxRowsXlsx - 1),
                                     std::min(rect->last.col, kMaxColsXlsx - 1)};
        } else if (t && std::strcmp(t, "dataTable") == 0) {
            formulaKind_ = FormulaKind::Ignored;  // what-if tables: their values stay
        }
    }

    void endCell() { finishCell(v_, is_); }

    // The _xHHHH_ escapes of a text decoded.
    std::string_view unescaped(std::string_view text) {
        if (text.find("_x") == std::string_view::npos)
            return text;
        escaped_.assign(text);
        decodeXmlEscapes(escaped_);
        return escaped_;
    }

    // The cell whose texts of <v> and <is> are `v` and `is`.
    void finishCell(std::string_view v, std::string_view is) {
        // Cell state is reset here because the fast path reaches this without end().
        inCell_ = false;
        inIs_ = inPhonetic_ = false;
        capture_ = nullptr;
        Cell c;
        c.col = static_cast<uint16_t>(col_);
        c.style = style_;
        switch (type_) {
            case 's':
                // An empty v leaves a blank cell that still carries its style.
                if (!v.empty()) {
                    // The index for now; the string once the sheets are read. Its
                    // digits end at a NUL, as they always did.
                    uint64_t idx = 0;
                    // Fails when the index does not parse, reaches kNoString, or the file has no
                    // shared strings.
                    if (!parseUint(v.substr(0, v.find('\0')), idx) || !sst_ || idx >= kNoString)
                        fail("cell " + toA1(CellRef{row_, col_}) + " refers to shared string " +
                             std::string(v) + ", but the file has " + (sst_ ? "fewer" : "0"));
                    sst_->want(static_cast<uint32_t>(idx));
                    c.type = CellType::Text;
                    c.v.text = static_cast<uint32_t>(idx);
                    // The mark stays until settleSharedStrings swaps the index for the string's
                    // id.
                    c.flags = Cell::kReaderMark;
                    rowWaits_ = true;
                }
                break;
            case 'S':  // formula result text
                c.type = CellType::Text;
                c.v.text = cellText(unescaped(v));
                break;
            case 'i':
                c.type = CellType::Text;
                // An inline string takes its text from is, or from v when is gave none.
                c.v.text = cellText(unescaped(is.empty() ? v : is));
                break;
            case 'b':
                if (!v.empty()) {
                    c.type = CellType::Boolean;
                    c.v.number = 0;
                    c.v.boolean = v == "1" || v == "true" || v == "TRUE";
                }
                break;
            case 'e':
                if (!v.empty()) {
                    // Known error texts become error codes.
                    if (auto code = parseErrorText(v)) {
                        c.type = CellType::Error;
                        c.v.number = 0;
                        c.v.error = *code;
                    } else {  // errors newer than the engine knows keep their text
                        c.type = CellType::Text;
                        c.v.text = cellText(v);
                    }
                }
                break;
            case 'd':
                if (!v.empty()) {
                    double serial = 0;
                    // The ISO date becomes a serial number in the workbook's date system; text it
                    // cannot read stays text.
                    if (isoToSerial(v, date1904_, serial)) {
                        c.type = CellType::Number;
                        c.v.number = serial;
                    } else {
                        c.type = CellType::Text;
                        c.v.text = cellText(v);
                    }
                }
                break;
            default:
                // 'n' and unknown types must hold a number; anything else is fatal, quoted to at
                // most 40 characters.
                if (!v.empty()) {
                    double d = 0;
                    if (!parseDouble(v, d))
                        fail("cell " + toA1(CellRef{row_, col_}) +
                             " should hold a number but holds \"" + std::string(v.substr(0, 40)) +
                             "\"");
                    c.type = CellType::Number;
                    c.v.number = d;
                }
                break;
        }
        // A column repeated or out of order marks the row for sorting in flushRow.
        if (!cells_.empty() && cells_.back().col >= c.col)
            sorted_ = false;
        cells_.push_back(c);
        collectFormula();
    }

    void collectFormula() {
        switch (formulaKind_) {
            case FormulaKind::None:
            case FormulaKind::Ignored:
                return;
            case FormulaKind::SharedFollower:
                // A follower with text is the master: stored with its position, then handled as a
                // normal formula with f_ unchanged.
                if (!f_.empty()) {
                    shared_[sharedIndex_] = Shared{f_, row_, col_};
                    break;
                }
                if (auto it = shared_.find(sharedIndex_); it != shared_.end()) {
                    const Shared& m = it->second;
                    // Example: a master at row 1 and a follower at row 3 in the same column shift
                    // by 2 rows and 0 columns. When shifting fails f_ stays empty, so the formula
                    // is dropped and the value kept.
                    if (auto moved = shiftFormula(m.text, row_ - m.row, col_ - m.col,
                                                  {.mode = ShiftMode::SharedFormula}))
                        f_ = std::move(moved->text);
                    // The expanded text counts toward the sheet's budget for shared formulas.
                    expanded_.spend(f_.size());
                } else if (inPiece()) {
                    throw NotApart{};  // its master may be in an earlier piece
                }
                break;
            default:
                break;
        }
        // A call that runs code, a DDE link or another workbook keeps its value.
        if (f_.empty() || !carriedFormula(f_)) {
            f_.clear();
            return;
        }
        // Array ranges are stored by slot, like the rows they go with.
        if (formulaKind_ == FormulaKind::Array)
            arrays_.push_back(
                RangeRect{{slot(row_), col_}, {slot(arrayLast_.row), arrayLast_.col}});
        formulas_.emplace_back(col_, std::move(f_));
        f_.clear();
    }

    void flushRow() {
        if (!inRow_)
            return;
        inRow_ = false;
        // Cancellation is checked once per 4096 rows.
        if ((++rowsRead_ & 4095) == 0)
            checkCancelled(options_);
        // The row is listed once, however many of its cells wait for a string.
        if (rowWaits_) {
            sstRows_.push_back(row_);
            rowWaits_ = false;
        }
        // An empty row still advances lastRow_, so a later row without r numbers after it.
        if (cells_.empty()) {
            lastRow_ = std::max(lastRow_, row_);
            return;
        }
        // Only rows that add to the used range count against maxRows.
        if (options_.maxRows > 0 && row_ >= options_.maxRows && rowIsUsed())
            tooManyRows(file_, options_, "sheet " + inQuotes(ws_.name()));
        if (!sorted_) {
            sortRowCells(cells_);
            sorted_ = true;
        }
        const size_t size = cells_.size();
        const int at = slot(row_);
        // The row already holds cells (repeated, or given out of order), so the two are merged
        // rather than replaced.
        if (row_ <= lastRow_ && ws_.row(at) && !ws_.row(at)->cells.empty())
            mergeIntoExistingRow();
        else
            ws_.setRow(at, std::move(cells_));
        for (auto& [col, text] : formulas_)
            ws_.setFormula(at, col, text);
        for (const RangeRect& a : arrays_)
            ws_.setArrayRange(a);
        formulas_.clear();
        arrays_.clear();
        cells_.clear();
        // Reserves the last row's size so the next row reuses the capacity.
        cells_.reserve(size);
        lastRow_ = std::max(lastRow_, row_);
    }

    // Whether the row in cells_ adds to the used range.
    bool rowIsUsed() const {
        const uint32_t normal = ws_.workbook().styles().normal();
        return !formulas_.empty() ||
               std::any_of(cells_.begin(), cells_.end(),
                           [normal](const Cell& c) { return isUsedCell(c, normal); });
    }

    // A row given a second time: its cells join the ones read before.
    void mergeIntoExistingRow() {
        std::vector<Cell> merged;
        std::vector<std::pair<int, std::string>> keep;
        const int at = slot(row_);
        const auto& old = ws_.row(at)->cells;
        size_t j = 0;
        for (const Cell& c : old) {
            while (j < cells_.size() && cells_[j].col < c.col)
                merged.push_back(cells_[j++]);
            if (j < cells_.size() && cells_[j].col == c.col)
                continue;
            merged.push_back(c);
            merged.back().flags &= Cell::kReaderMark;  // the formula is set again below
            if (c.hasFormula())
                keep.emplace_back(c.col, std::string(ws_.formula(at, c.col)));
        }
        while (j < cells_.size())
            merged.push_back(cells_[j++]);
        ws_.setRow(at, std::move(merged));
        for (auto& [col, text] : keep)
            ws_.setFormula(at, col, text);
    }

    // A col without min, max and width, or whose numbers do not parse, is skipped.
    void readCol(const char** atts) {
        const char* mn = xmlAttr(atts, "min");
        const char* mx = xmlAttr(atts, "max");
        const char* w = xmlAttr(atts, "width");
        uint64_t lo = 0, hi = 0;
        double width = 0;
        if (!mn || !mx || !w || !parseUint(mn, lo) || !parseUint(mx, hi) || !parseDouble(w, width))
            return;
        // max is clipped to the last column; a range that then starts past its end is skipped.
        hi = std::min<uint64_t>(hi, kMaxColsXlsx);
        if (lo < 1 || lo > hi)
            return;
        // Ranges that overlap over and over would cost time without end.
        widthsSet_ += hi - lo + 1;
        // The total may reach 4 times the number of columns (65,536) before the part is refused.
        if (widthsSet_ > 4 * static_cast<uint64_t>(kMaxColsXlsx))
            fail("its column definitions cover far more columns than a sheet has");
        const double chars = columnWidthFromFile(width);
        for (uint64_t c = lo; c <= hi; ++c)
            ws_.setColumnWidth(static_cast<int>(c - 1), chars);
    }

    void readMerge(const char** atts) {
        const char* ref = xmlAttr(atts, "ref");
        if (!ref)
            return;
        auto rect = parseRange(ref);
        // A range past the sheet is fatal.
        if (!rect || rect->last.row >= kMaxRowsXlsx || rect->last.col >= kMaxColsXlsx)
            fail(std::string("merged range \"") + ref + "\" is not valid");
        // A range of one cell merges nothing and is not kept.
        if (rect->rows() > 1 || rect->cols() > 1)
            ws_.addMerge(*rect);
    }

    void readFormatPr(const char** atts) {
        double w = 0;
        // defaultColWidth wins over baseColWidth; a zero or negative width is ignored.
        if (const char* d = xmlAttr(atts, "defaultColWidth"); d && parseDouble(d, w) && w > 0) {
            ws_.setDefaultColumnWidth(columnWidthFromFile(w));
        } else if (const char* b = xmlAttr(atts, "baseColWidth"); b && parseDouble(b, w) && w > 0) {
            ws_.setDefaultColumnWidth(defaultColumnWidth(w));
        }
    }

    struct Shared {
        std::string text;
        int row, col;
    };

    Worksheet& ws_;
    StringPool& pool_;
    SharedStringUse* sst_;
    std::vector<int>& sstRows_;
    const std::vector<uint32_t>& xfs_;
    bool date1904_;
    const TextBound& bound_;
    const ReadOptions& options_;
    const fs::path& file_;
    uint32_t rowsRead_ = 0;

    bool inRow_ = false, inCell_ = false, inIs_ = false, inPhonetic_ = false, sorted_ = true;
    bool rowWaits_ = false;  // a cell of the row waits for its shared string
    int row_ = 0, lastRow_ = -1, col_ = 0, nextCol_ = 0;
    char type_ = 'n';
    uint32_t style_ = 0;
    FormulaKind formulaKind_ = FormulaKind::None;
    int64_t sharedIndex_ = -1;
    uint64_t widthsSet_ = 0;
    // Constructed from file_ and ws_, which are declared above it and so are already set.
    SharedFormulaBudget expanded_{file_, ws_.name()};
    std::string v_, f_, is_;
    plain::StartTag tags_[3];       // readBody's and readCell's
    std::string plainV_, plainIs_;  // readCell's texts when they needed decoding
    std::string escaped_;
    std::string* capture_ = nullptr;
    std::vector<Cell> cells_;
    std::vector<std::pair<int, std::string>> formulas_;
    std::vector<RangeRect> arrays_;
    CellRef arrayLast_;
    // Shared formula masters keyed by their si.
    std::unordered_map<int64_t, Shared> shared_;
    // What a piece's handler has of its own: its sheet and pool, the shared
    // strings its cells use and their rows.
    struct PieceOwn {
        Workbook book;
        SharedStringUse use;
        std::vector<int> sstRows;
    };
    // Null in the main handler; set only in a piece's handler.
    std::unique_ptr<PieceOwn> scratch_;
    int rowBase_ = 0;  // a piece's first row
    bool based_ = false;
};

// ---- comments --------------------------------------------------------------

// Only where the comments are: they count toward the used range.
class CommentsHandler : public XmlHandler {
  public:
    explicit CommentsHandler(Worksheet& ws) : XmlHandler(XmlNs::Spreadsheet), ws_(ws) {}
    // Only each comment's ref is read; a ref that does not parse is skipped.
    void start(std::string_view n, const char** atts) override {
        if (n != "comment")
            return;
        int row = 0, col = 0;
        if (const char* ref = xmlAttr(atts, "ref");
            ref && parseCellRef(ref, row, col) == RefParse::Ok)
            ws_.addCommentedCell(CellRef{row, col});
    }
    void end(std::string_view) override {}

  private:
    Worksheet& ws_;
};

// The sheet's comments parts are found through its own rels; external targets and missing parts
// are skipped.
void readCommentedCells(ZipArchive& zip, int64_t sheetIndex, Worksheet& ws) {
    const Rels rels = readRels(zip, zip.name(sheetIndex));
    for (const auto& [id, rel] : rels) {
        if (rel.external || !relTypeIs(rel.type, "/comments"))
            continue;
        if (const int64_t idx = zip.find(rel.target); idx >= 0) {
            CommentsHandler h(ws);
            parseXmlEntry(zip, idx, h, XmlReader::Fast);
        }
    }
}

// ---- the package -----------------------------------------------------------

[[noreturn]] void notXlsx(const fs::path& file, ZipArchive& zip) {
    // A package whose mimetype entry mentions opendocument gets an Unsupported error; at most 4096
    // bytes of the entry are read.
    if (const int64_t m = zip.find("mimetype"); m >= 0) {
        const std::string type = readSmallEntry(zip, m, 4096);
        if (type.find("opendocument") != std::string::npos)
            throw FileError(file, ErrorKind::Unsupported,
                            "OpenDocument files (.ods) are not supported");
    }
    throw FileError(file, "not a valid xlsx file: xl/workbook.xml is missing");
}

// Gives the marked cells of `rows` their shared strings.
void settleSharedStrings(Worksheet& ws, const std::vector<int>& rows,
                         const SharedStringsHandler& sst, const fs::path& file) {
    for (const int r : rows)
        for (Cell& c : ws.rowCells(r)) {
            if (!(c.flags & Cell::kReaderMark))
                continue;
            // Every marked index was wanted, so it is at most use.last(); an index below count
            // therefore has an entry in ids.
            if (c.v.text >= sst.count)
                throw FileError(file, "not a valid xlsx file: sheet " + inQuotes(ws.name()) +
                                          ": cell " + toA1(CellRef{r, c.col}) +
                                          " refers to shared string " + std::to_string(c.v.text) +
                                          ", but the file has " + std::to_string(sst.count));
            c.v.text = sst.ids[c.v.text];
            // The mark is cleared, so the cell now holds a pool id.
            c.flags &= static_cast<uint8_t>(~Cell::kReaderMark);
        }
}

}  // namespace

std::unique_ptr<Workbook> readXlsx(const fs::path& file) {
    return readXlsx(ByteSource(file));
}

std::unique_ptr<Workbook> readXlsx(const ByteSource& src, const ReadOptions& options) {
    const fs::path& file = src.name();
    ZipArchive zip(src, "xlsx");

    // Any workbook part other than XML is turned away.
    const WorkbookPart found = findWorkbookPart(zip);
    if (found.kind != WorkbookPart::Xml)
        notXlsx(file, zip);
    const std::string& workbookPart = found.name;
    const int64_t workbookIndex = found.index;

    WorkbookHandler wb;
    parseXmlEntry(zip, workbookIndex, wb);
    if (wb.sheets.empty())
        throw FileError(file, "not a valid xlsx file: the workbook lists no sheets");

    const Rels rels = readRels(zip, workbookPart);
    // The part is found by relationship type, or else at the fallback path.
    auto partIndex = [&](std::string_view type, const std::string& fallback) {
        return relatedPart(zip, rels, workbookPart, type, fallback);
    };

    auto book = std::make_unique<Workbook>();
    book->setDate1904(wb.date1904);

    // Theme colors are read before styles, which resolve their colors against them.
    const std::vector<Argb> theme = readThemeColors(zip, partIndex("/theme", "theme/theme1.xml"));
    const std::vector<uint32_t> xfs =
        readStyles(zip, partIndex("/styles", "styles.xml"), theme, book->styles());
    // The first cell format becomes the normal style, the default of every cell without s.
    book->styles().setNormal(xfs.front());

    const TextBound bound(file, options);
    // Negative when there is no shared strings part, in which case the sheet handlers get null.
    const int64_t sstIndex = partIndex("/sharedStrings", "sharedStrings.xml");
    SharedStringUse use;
    std::vector<std::pair<Worksheet*, std::vector<int>>> waiting;  // rows with marked cells
    SheetParts parts(zip, rels, workbookPart, "xlsx");
    for (const SheetEntry& e : wb.sheets) {
        checkCancelled(options);
        // A skipped sheet still gets its entry, so the workbook keeps every sheet in order.
        if (skipsSheet(options, e.visibility)) {
            // Neither its part nor its comments are read, nor the shared
            // strings only it uses kept.
            Sheet& sheet = parts.isChart(&e.rid) ? static_cast<Sheet&>(book->addChartSheet(e.name))
                                                 : book->addWorksheet(e.name);
            sheet.setVisibility(e.visibility);
            continue;
        }
        const int64_t idx = parts.find(e.name, &e.rid);
        // A sheet with no worksheet part is kept as a chart sheet.
        if (idx < 0) {
            book->addChartSheet(e.name).setVisibility(e.visibility);
            continue;
        }
        Worksheet& ws = book->addWorksheet(e.name);
        ws.setVisibility(e.visibility);
        // h holds a reference to rows, used only in this iteration, before the next emplace_back
        // can move the vector.
        auto& [sheet, rows] = waiting.emplace_back(&ws, std::vector<int>());
        SheetHandler h(ws, sstIndex >= 0 ? &use : nullptr, rows, xfs, wb.date1904, bound, options,
                       file);
        parseXmlEntryInPieces(zip, idx, h, sheetPieces());
        readCommentedCells(zip, idx, ws);
    }
    // Read even when no cell uses it: a part that is not well-formed is a damaged file.
    if (sstIndex >= 0) {
        checkCancelled(options);
        SharedStringsHandler h(book->strings(), use, bound, options);
        parseXmlEntry(zip, sstIndex, h, XmlReader::Fast);
        // Every sheet's marked rows are settled only after the whole table has been read.
        for (const auto& [sheet, rows] : waiting)
            settleSharedStrings(*sheet, rows, h, file);
    }
    return book;
}

}  // namespace tessaro::sheet::formats
