// XML Spreadsheet 2003: one XML document holding the styles and every
// worksheet. Read with expat, streaming; a DOCTYPE or entity declaration is
// refused, as for the xlsx parts. Formulas (ss:Formula, R1C1 text) are
// kept in A1 notation beside their cached values, except those that name
// another workbook, a DDE link or a call that runs code (CALL, REGISTER):
// those keep only the value.
#include <expat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "spreadsheet/cellref.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/formula_rules.h"
#include "spreadsheet/formats/common/named_formats.h"
#include "spreadsheet/formats/common/readers.h"
#include "spreadsheet/formats/common/style_rules.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/formats/ooxml/xlsx_xml.h"
#include "spreadsheet/serial_date.h"
#include "spreadsheet/text_rules.h"

namespace tessaro::sheet::formats {
namespace fs = std::filesystem;

namespace {

// Letters, digits, '_', '.' and any byte from 0x80 up, so the bytes of a UTF-8 name all count as
// name characters; the cast to unsigned char keeps a negative char out of std::isalnum.
bool isFormulaNameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '.' || u >= 0x80;
}

// One part of an R1C1 reference at f[i] ("R2", "R[-1]", "R" alone: the
// formula's own row); advances i. False when the letter is not followed
// by a number, a bracketed offset or nothing.
bool r1c1Part(std::string_view f, size_t& i, char letter, long long here, long long& at,
              bool& absolute) {
    // Returns false only when f[i] is not the letter. When neither '[' nor a digit 1-9 follows,
    // the letter alone is taken as relative with offset 0 and i moves just past it, so "R0" yields
    // "R" and leaves '0' for r1c1Ref to reject as a name character.
    if (i >= f.size() || f[i] != letter)
        return false;
    size_t j = i + 1;
    absolute = false;
    at = here;
    // A bracketed offset must close with ']' at once and stay within the row count either way, so
    // here + offset cannot overflow. For example, "R[-2]" with here = 4 gives at = 2, which
    // becomes row 3 in A1.
    if (j < f.size() && f[j] == '[') {
        long long offset = 0;
        const auto r = std::from_chars(f.data() + j + 1, f.data() + f.size(), offset);
        if (r.ec != std::errc() || r.ptr >= f.data() + f.size() || *r.ptr != ']' ||
            offset < -kMaxRowsXlsx || offset > kMaxRowsXlsx)
            return false;
        at = here + offset;
        j = static_cast<size_t>(r.ptr - f.data()) + 1;
    } else if (j < f.size() && f[j] >= '1' && f[j] <= '9') {
        long long n = 0;
        const auto r = std::from_chars(f.data() + j, f.data() + f.size(), n);
        if (r.ec != std::errc())
            return false;
        at = n - 1;
        absolute = true;
        j = static_cast<size_t>(r.ptr - f.data());
    }
    // i moves only on success, so a failed part leaves the caller's position untouched.
    i = j;
    return true;
}

// row and col are 0-based; hasRow and hasCol tell which parts were written, and rowAbs and colAbs
// are set for a plain number rather than an offset.
struct R1C1Ref {
    bool hasRow = false, hasCol = false, rowAbs = false, colAbs = false;
    long long row = 0, col = 0;
};

// An R1C1 reference (RC, R1C[-2], R2 for a row, C3 for a column) taking
// the whole name-like token at f[i]; nullopt for anything else.
std::optional<R1C1Ref> r1c1Ref(std::string_view f, size_t& i, long long row, long long col) {
    // Works on the copy j, so on nullopt i still points at the token's first character and
    // a1Formula copies the token as a name.
    R1C1Ref ref;
    size_t j = i;
    // The row part is tried before the column part, so "C2R3" parses only "C2" and is then
    // rejected because 'R' follows.
    ref.hasRow = r1c1Part(f, j, 'R', row, ref.row, ref.rowAbs);
    ref.hasCol = r1c1Part(f, j, 'C', col, ref.col, ref.colAbs);
    if (!ref.hasRow && !ref.hasCol)
        return std::nullopt;
    if (j < f.size() && (isFormulaNameChar(f[j]) || f[j] == '(' || f[j] == '!'))
        return std::nullopt;  // a function or sheet name such as ROUND, C3PO!
    i = j;
    return ref;
}

// Back to 1-based, with '$' for an absolute row: row 1 written as R2 gives "$2".
std::string rowText(const R1C1Ref& r) {
    return (r.rowAbs ? "$" : "") + std::to_string(r.row + 1);
}

// columnLetters receives the 1-based column, with '$' in front for an absolute one.
std::string colText(const R1C1Ref& r) {
    return (r.colAbs ? "$" : "") + columnLetters(static_cast<int>(r.col) + 1);
}

// The A1 text of an R1C1 formula (without its '=') in the cell at 0-based
// `row`, `col`; nullopt for a reference off the sheet, and for what
// carriedFormula refuses (another workbook, a DDE link, a call that runs
// code or reaches outside the workbook).
std::optional<std::string> a1Formula(std::string_view f, long long row, long long col) {
    std::string out;
    out.reserve(f.size() + 8);
    size_t i = 0;
    // Copies the formula one character or one whole name at a time, rewriting only name-like
    // tokens that parse as R1C1 references.
    while (i < f.size()) {
        const char c = f[i];
        // Quoted text is copied unchanged so that letters inside a string or a sheet name are
        // never read as references.
        if (c == '"' || c == '\'') {  // a string, or a quoted sheet name
            size_t j = i + 1;
            // A doubled quote is an escape and is skipped in pairs. The scan stops at a quote not
            // followed by another. For example, "a""b" closes only at its last quote, and a quote
            // never closed gives nullopt.
            while (j < f.size() && !(f[j] == c && (j + 1 >= f.size() || f[j + 1] != c)))
                j += f[j] == c ? 2 : 1;
            if (j >= f.size())
                return std::nullopt;
            out.append(f.substr(i, j + 1 - i));
            i = j + 1;
            continue;
        }
        // A character that cannot start a name is copied alone, and so is any character following
        // a name character, so a reference is never started in the middle of a name.
        if (!isFormulaNameChar(c) || (i > 0 && isFormulaNameChar(f[i - 1]))) {
            out += c;
            ++i;
            continue;
        }
        // A relative offset can land off the sheet, as R[-3]C in 0-based row 1 reaches row -2. The
        // whole formula is then refused, not just the reference.
        if (auto ref = r1c1Ref(f, i, row, col)) {
            auto onSheet = [](const R1C1Ref& r) {
                return r.row >= 0 && r.row < kMaxRowsXlsx && r.col >= 0 && r.col < kMaxColsXlsx;
            };
            if (!onSheet(*ref))
                return std::nullopt;
            // A cell reference is written as column, then row. For example, "R2C[1]" in 0-based
            // column 0 becomes the letters of column 2 with no '$', followed by "$2".
            if (ref->hasRow && ref->hasCol) {
                out += colText(*ref) + rowText(*ref);
                continue;
            }
            // A whole row or column, alone (R2) or as a range (C1:C3).
            R1C1Ref last = *ref;
            if (size_t j = i + 1; i < f.size() && f[i] == ':')
                if (auto second = r1c1Ref(f, j, row, col);
                    second && second->hasRow == ref->hasRow && second->hasCol == ref->hasCol) {
                    if (!onSheet(*second))
                        return std::nullopt;
                    last = *second;
                    i = j;
                }
            out += ref->hasRow ? rowText(*ref) + ":" + rowText(last)
                               : colText(*ref) + ":" + colText(last);
            continue;
        }
        // A name that is not a reference, such as a function, a defined name or "ARC1", is copied
        // whole, so the "RC1" inside it is never rewritten.
        size_t j = i;
        while (j < f.size() && isFormulaNameChar(f[j]))
            ++j;
        out.append(f.substr(i, j - i));
        i = j;
    }
    // The check runs on the converted A1 text. A refused formula makes the cell keep only its
    // cached value.
    if (!carriedFormula(out))
        return std::nullopt;
    return out;
}

// Size of each buffer handed to expat in readXml2003.
constexpr size_t kChunk = 256 * 1024;
// A cell holds at most 32,767 characters of up to four bytes each.
constexpr size_t kMaxCellBytes = 32767 * 4;

// False for a missing attribute (null), an empty value, a leading '+' or space, or any character
// left after the number.
bool parseInt(const char* s, long long& out) {
    if (!s)
        return false;
    const char* end = s + std::strlen(s);
    auto [p, ec] = std::from_chars(s, end, out);
    return ec == std::errc() && p == end;
}

// Trims spaces, tabs and newlines and drops one leading '+', since from_chars accepts neither. The
// whole rest must parse, and "inf", "nan" or an out-of-range value such as "1e400" gives false.
bool parseDouble(std::string_view s, double& out) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t'))
        s.remove_suffix(1);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(out);
}

// #RRGGBB as opaque ARGB; 0 (automatic) for anything else.
Argb parseColor(const char* s) {
    if (!s || s[0] != '#' || std::strlen(s) != 7)
        return 0;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s + 1, s + 7, v, 16);
    return ec == std::errc() && p == s + 7 ? 0xFF000000u | v : 0;
}

// Maps this format's Interior patterns onto xlsx pattern names. Any other name, "None" included,
// gives "none".
std::string fillPattern(std::string_view p) {
    static const std::unordered_map<std::string_view, std::string_view> kPatterns = {
        {"Solid", "solid"},
        {"Gray75", "darkGray"},
        {"Gray50", "mediumGray"},
        {"Gray25", "lightGray"},
        {"Gray125", "gray125"},
        {"Gray0625", "gray0625"},
        {"HorzStripe", "darkHorizontal"},
        {"VertStripe", "darkVertical"},
        {"ReverseDiagStripe", "darkUp"},
        {"DiagStripe", "darkDown"},
        {"DiagCross", "darkGrid"},
        {"ThickDiagCross", "darkTrellis"},
        {"ThinHorzStripe", "lightHorizontal"},
        {"ThinVertStripe", "lightVertical"},
        {"ThinReverseDiagStripe", "lightUp"},
        {"ThinDiagStripe", "lightDown"},
        {"ThinHorzCross", "lightGrid"},
        {"ThinDiagCross", "lightTrellis"},
    };
    const auto it = kPatterns.find(p);
    return std::string(it != kPatterns.end() ? it->second : "none");
}

// For Continuous, weight 0 or less gives hair, 1 thin, 2 medium and 3 or more thick. The dashed
// kinds become medium from weight 2. Any other line style gives an empty string.
std::string borderStyle(std::string_view line, long long weight) {
    if (line == "Continuous")
        return weight <= 0 ? "hair" : weight == 1 ? "thin" : weight == 2 ? "medium" : "thick";
    if (line == "Dash")
        return weight >= 2 ? "mediumDashed" : "dashed";
    if (line == "Dot")
        return "dotted";
    if (line == "DashDot")
        return weight >= 2 ? "mediumDashDot" : "dashDot";
    if (line == "DashDotDot")
        return weight >= 2 ? "mediumDashDotDot" : "dashDotDot";
    if (line == "SlantDashDot")
        return "slantDashDot";
    if (line == "Double")
        return "double";
    return "";
}

// Turns this format's capitalised alignment names into the lower-case-first spelling, as "Center"
// to "center".
std::string lowerFirst(std::string_view s) {
    std::string out(s);
    if (!out.empty())
        out[0] = asciiLower(out[0]);
    return out;
}

// A streaming state machine over expat's callbacks. depth_ counts open elements, and inComment_
// and inData_ hold the depth at which a Comment or Data began (0 for none), so that only its own
// end clears them. Styles are gathered by ID and interned on first use. The cells and formulas of
// a row are buffered and handed to the sheet at the row's end.
class Handler : public XmlHandler {
  public:
    Handler(Workbook& book, const fs::path& file) : book_(book), file_(file) {
        // Default exists before any Style is read, so the inheritance in start and the fallback in
        // styleIndex always find it.
        styles_["Default"] = Style{};
    }

    void start(std::string_view name, const char** atts) override {
        // depth_ rises even inside a comment, so every end can lower it in step.
        ++depth_;
        if (inComment_)
            return;
        // Everything inside a Comment is skipped, its Data included, so comment text never becomes
        // a cell value.
        if (name == "Comment") {
            inComment_ = depth_;
        } else if (name == "Style" && inStyles_) {
            const char* id = xmlAttr(atts, "ID");
            const char* parent = xmlAttr(atts, "Parent");
            Style s = styles_["Default"];
            if (parent && styles_.count(parent))
                s = styles_[parent];
            styleId_ = id ? id : "";
            style_ = s;
        } else if (name == "Styles") {
            inStyles_ = true;
        } else if (inStyles_ && !styleId_.empty()) {
            styleProperty(name, atts);
        } else if (name == "Worksheet") {
            startSheet(atts);
        } else if (!sheet_) {
            if (name == "Date1904")
                date1904_ = true;
        } else if (name == "Table") {
            double pt = 0;
            if (const char* w = xmlAttr(atts, "DefaultColumnWidth"); w && parseDouble(w, pt))
                sheet_->setDefaultColumnWidth(widthFromPoints(pt));
        } else if (name == "Column") {
            column(atts);
        } else if (name == "Row") {
            startRow(atts);
        } else if (name == "Cell" && inRow_) {
            startCell(atts);
        } else if (name == "Data" && inCell_) {
            const char* t = xmlAttr(atts, "Type");
            dataType_ = t ? t : "String";
            // Text is gathered while inData_ is set, including the text of elements nested in
            // Data.
            inData_ = depth_;
            data_.clear();
        } else if (name == "Visible") {
            capture_ = true;
            data_.clear();
        }
    }

    void end(std::string_view name) override {
        // Only depth is tracked inside a comment. The post-decrement compare matches the Comment's
        // own end, at the depth it began.
        if (inComment_) {
            if (depth_-- == inComment_)
                inComment_ = 0;
            return;
        }
        // Clears the Data marker at the Data element's own end; data_ is kept for endCell.
        if (inData_ == depth_)
            inData_ = 0;
        --depth_;
        if (name == "Style" && inStyles_) {
            // A Style without an ID is read but dropped.
            if (!styleId_.empty())
                styles_[styleId_] = style_;
            styleId_.clear();
        } else if (name == "Styles") {
            inStyles_ = false;
        } else if (name == "Cell" && inCell_) {
            endCell();
        } else if (name == "Row" && inRow_) {
            endRow();
        } else if (name == "Visible" && capture_) {
            capture_ = false;
            if (sheet_ && data_ == "SheetHidden")
                sheet_->setVisibility(Visibility::Hidden);
            else if (sheet_ && data_ == "SheetVeryHidden")
                sheet_->setVisibility(Visibility::VeryHidden);
        } else if (name == "Worksheet") {
            // Elements after this, up to the next Worksheet, are read as workbook-level.
            sheet_ = nullptr;
        }
    }

    // expat may split one element's text over several calls, so pieces are appended. The limit is
    // checked on the running total, so a long cell is refused however it is split.
    void text(const char* s, int len) override {
        if ((!inData_ && !capture_) || inComment_)
            return;
        if (data_.size() + static_cast<size_t>(len) > kMaxCellBytes)
            damaged("a cell holds more than 32,767 characters");
        data_.append(s, static_cast<size_t>(len));
    }

    // Read by readXml2003 once parsing is done.
    bool date1904() const { return date1904_; }

  private:
    // Inside a callback, guarded catches this and parks it for readXml2003 to rethrow.
    [[noreturn]] void damaged(const std::string& what) {
        throw FileError(file_, "not a valid XML Spreadsheet: " + what);
    }

    // pt / 0.75 turns points into 96-dpi pixels, and / 7 turns pixels into digit widths. For
    // example, 48 pt gives 64 px, about 9.14 digits, before columnWidthFromFile.
    static double widthFromPoints(double pt) {
        // Points at 96 pixels per inch, then 7-pixel digits as in xlsx.
        return columnWidthFromFile(pt / 0.75 / 7);
    }

    // Each attribute overwrites only when present, so values inherited from Default or the Parent
    // stay.
    void styleProperty(std::string_view name, const char** atts) {
        if (name == "NumberFormat") {
            if (const char* f = xmlAttr(atts, "Format"))
                style_.numberFormat = namedNumberFormat(f);
        } else if (name == "Font") {
            Font& f = style_.font;
            if (const char* v = xmlAttr(atts, "FontName"))
                f.name = v;
            double size = 0;
            if (const char* v = xmlAttr(atts, "Size"); v && parseDouble(v, size) && size > 0)
                f.size = size;
            if (const char* v = xmlAttr(atts, "Bold"))
                f.bold = std::strcmp(v, "1") == 0;
            if (const char* v = xmlAttr(atts, "Italic"))
                f.italic = std::strcmp(v, "1") == 0;
            if (const char* v = xmlAttr(atts, "StrikeThrough"))
                f.strike = std::strcmp(v, "1") == 0;
            // The accounting names are tested first because "DoubleAccounting" also begins with
            // "Double". Any other value gives None.
            if (const char* v = xmlAttr(atts, "Underline"))
                f.underline = std::strcmp(v, "DoubleAccounting") == 0 ? Underline::DoubleAccounting
                              : std::strcmp(v, "SingleAccounting") == 0
                                  ? Underline::SingleAccounting
                              : std::strncmp(v, "Double", 6) == 0 ? Underline::Double
                              : std::strncmp(v, "Single", 6) == 0 ? Underline::Single
                                                                  : Underline::None;
            if (const char* v = xmlAttr(atts, "Color"))
                f.color = parseColor(v);
        } else if (name == "Interior") {
            // With no Pattern, a Color alone means Solid and no Color means none. For Solid, Color
            // is the foreground. For other patterns, PatternColor is the foreground and Color the
            // background. "none" leaves the colors as they were.
            const char* p = xmlAttr(atts, "Pattern");
            const Argb color = parseColor(xmlAttr(atts, "Color"));
            Fill& fill = style_.fill;
            fill.pattern = fillPattern(p ? p : (color ? "Solid" : "None"));
            if (fill.pattern == "solid") {
                fill.fgColor = color;
                fill.bgColor = 0;
            } else if (fill.pattern != "none") {
                fill.fgColor = parseColor(xmlAttr(atts, "PatternColor"));
                fill.bgColor = color;
            }
        } else if (name == "Alignment") {
            Alignment& a = style_.alignment;
            // Automatic becomes empty and CenterAcrossSelection becomes centerContinuous. Other
            // values only lose their capital, as "Left" to "left".
            if (const char* h = xmlAttr(atts, "Horizontal")) {
                const std::string_view v = h;
                a.horizontal = v == "Automatic"               ? ""
                               : v == "CenterAcrossSelection" ? "centerContinuous"
                                                              : lowerFirst(v);
            }
            if (const char* v = xmlAttr(atts, "Vertical"))
                a.vertical = std::string_view(v) == "Automatic" ? "" : lowerFirst(v);
            if (const char* v = xmlAttr(atts, "WrapText"))
                a.wrap = std::strcmp(v, "1") == 0;
        } else if (name == "Border") {
            // A missing Weight stays 0, so a Continuous border is hair. A Border without Position
            // or LineStyle, or with an unknown Position, changes nothing.
            const char* pos = xmlAttr(atts, "Position");
            const char* line = xmlAttr(atts, "LineStyle");
            long long weight = 0;
            parseInt(xmlAttr(atts, "Weight"), weight);
            if (!pos || !line)
                return;
            BorderLine b{borderStyle(line, weight), parseColor(xmlAttr(atts, "Color"))};
            const std::string_view p = pos;
            if (p == "Left")
                style_.borders.left = b;
            else if (p == "Right")
                style_.borders.right = b;
            else if (p == "Top")
                style_.borders.top = b;
            else if (p == "Bottom")
                style_.borders.bottom = b;
        }
    }

    // Caches each ID's style index, so a style is interned once per workbook. A null id means
    // Default. An unknown ID is cached with Default's index.
    uint32_t styleIndex(const char* id) {
        const std::string key = id ? id : "Default";
        if (auto it = interned_.find(key); it != interned_.end())
            return it->second;
        auto s = styles_.find(key);
        if (s == styles_.end())
            s = styles_.find("Default");
        const uint32_t index = book_.styles().intern(s->second);
        interned_.emplace(key, index);
        return index;
    }

    // An unnamed sheet is named by its place, so the third sheet becomes "Sheet3". The per-sheet
    // counters and column styles start over.
    void startSheet(const char** atts) {
        const char* name = xmlAttr(atts, "Name");
        std::string n = name ? name : "";
        if (n.empty())
            n = "Sheet" + std::to_string(book_.sheetCount() + 1);
        sheet_ = &book_.addWorksheet(n);
        row_ = 0;
        widthsSet_ = 0;
        nextColumn_ = 0;
        columnStyles_.clear();
    }

    // Index is 1-based and sets the first column. Without it, the definition continues after the
    // previous one. Span counts extra columns, so Index=3 Span=2 covers 0-based columns 2 to 4 and
    // leaves nextColumn_ at 5. The last column is clamped to the sheet's edge.
    void column(const char** atts) {
        long long index = 0, span = 0;
        if (parseInt(xmlAttr(atts, "Index"), index))
            nextColumn_ = index - 1;
        parseInt(xmlAttr(atts, "Span"), span);
        if (nextColumn_ < 0 || nextColumn_ >= kMaxColsXlsx || span < 0)
            damaged("a column definition in sheet " + sheet_->name() + " is outside the sheet");
        const long long last = std::min<long long>(nextColumn_ + span, kMaxColsXlsx - 1);
        // Definitions may overlap, so total work per sheet is capped at four times the column
        // count; past that the file is refused.
        widthsSet_ += static_cast<uint64_t>(last - nextColumn_ + 1);
        if (widthsSet_ > 4 * static_cast<uint64_t>(kMaxColsXlsx))
            damaged("column definitions in sheet " + sheet_->name() +
                    " cover far more columns than the sheet has");
        double pt = 0;
        const char* hidden = xmlAttr(atts, "Hidden");
        const bool isHidden = hidden && std::strcmp(hidden, "1") == 0;
        const char* w = xmlAttr(atts, "Width");
        const char* style = xmlAttr(atts, "StyleID");
        // Hidden wins over Width and sets 0. A Width that fails to parse or is negative sets
        // nothing. StyleID is kept for cells of the column that have no style of their own.
        for (long long c = nextColumn_; c <= last; ++c) {
            if (isHidden)
                sheet_->setColumnWidth(static_cast<int>(c), 0);
            else if (w && parseDouble(w, pt) && pt >= 0)
                sheet_->setColumnWidth(static_cast<int>(c), widthFromPoints(pt));
            if (style)
                columnStyles_[static_cast<int>(c)] = style;
        }
        nextColumn_ = last + 1;
    }

    // Index is 1-based and may equal the current row but never go back, so rows come in order.
    void startRow(const char** atts) {
        long long index = 0, span = 0;
        if (const char* i = xmlAttr(atts, "Index")) {
            if (!parseInt(i, index) || index < 1 || index - 1 < row_)
                damaged("row index " + std::string(i) + " in sheet " + sheet_->name() +
                        " is not after the rows before it");
            row_ = index - 1;
        }
        // Span skips rows: with Index=5 Span=2, the cells go to 0-based row 4 and the next row
        // starts at 7. The spanned rows get no cells.
        if (parseInt(xmlAttr(atts, "Span"), span) && span > 0)
            rowSpan_ = span;
        else
            rowSpan_ = 0;
        // rowStyle_ serves cells of this row that have no StyleID.
        const char* style = xmlAttr(atts, "StyleID");
        rowStyle_ = style ? style : "";
        inRow_ = true;
        col_ = 0;
        cells_.clear();
    }

    // The row bound is checked only when cells exist, so an empty row past the end is not refused.
    void endRow() {
        inRow_ = false;
        if (!cells_.empty()) {
            if (row_ >= kMaxRowsXlsx)
                damaged("row " + std::to_string(row_ + 1) + " in sheet " + sheet_->name() +
                        " is past the last row of a sheet (1,048,576)");
            // A Cell Index may go back, so cells are sorted by column. The stable sort keeps
            // document order among equal columns, which lets the loop below keep the last one.
            std::stable_sort(cells_.begin(), cells_.end(),
                             [](const Cell& a, const Cell& b) { return a.col < b.col; });
            // A later cell at the same column wins.
            std::vector<Cell> row;
            row.reserve(cells_.size());
            for (const Cell& c : cells_) {
                if (!row.empty() && row.back().col == c.col)
                    row.back() = c;
                else
                    row.push_back(c);
            }
            sheet_->setRow(static_cast<int>(row_), std::move(row));
            // Formulas are set after the row's cells, each with its array range when it has one.
            for (const RowFormula& f : formulas_) {
                sheet_->setFormula(static_cast<int>(row_), f.col, f.text);
                if (f.array)
                    sheet_->setArrayRange(*f.array);
            }
        }
        formulas_.clear();
        // The next row without an Index starts after the spanned rows.
        row_ += 1 + rowSpan_;
    }

    // Index is 1-based; without it, the cell follows the previous one, past any MergeAcross. Both
    // edges are checked before the position is used.
    void startCell(const char** atts) {
        long long index = 0, across = 0, down = 0;
        if (const char* i = xmlAttr(atts, "Index")) {
            if (!parseInt(i, index) || index < 1)
                damaged("cell index " + std::string(i) + " in sheet " + sheet_->name() +
                        " is not a column number");
            col_ = index - 1;
        }
        if (col_ >= kMaxColsXlsx)
            damaged("a cell in row " + std::to_string(row_ + 1) + " of sheet " + sheet_->name() +
                    " is past the last column (16,384)");
        if (row_ >= kMaxRowsXlsx)
            damaged("row " + std::to_string(row_ + 1) + " in sheet " + sheet_->name() +
                    " is past the last row of a sheet (1,048,576)");
        // MergeAcross=2 at column 1 merges columns 1 to 3. endCell then moves the next cell to
        // column 4.
        parseInt(xmlAttr(atts, "MergeAcross"), across);
        parseInt(xmlAttr(atts, "MergeDown"), down);
        if (across < 0 || down < 0 || col_ + across >= kMaxColsXlsx || row_ + down >= kMaxRowsXlsx)
            damaged("a merged cell in row " + std::to_string(row_ + 1) + " of sheet " +
                    sheet_->name() + " reaches past the edge of the sheet");
        if (across > 0 || down > 0)
            sheet_->addMerge(
                RangeRect{{static_cast<int>(row_), static_cast<int>(col_)},
                          {static_cast<int>(row_ + down), static_cast<int>(col_ + across)}});
        // The style comes from the cell's StyleID, then the row's, then the column's, and
        // otherwise from Default through styleIndex(nullptr).
        const char* style = xmlAttr(atts, "StyleID");
        if (!style && !rowStyle_.empty())
            style = rowStyle_.c_str();
        if (!style)
            if (auto it = columnStyles_.find(static_cast<int>(col_)); it != columnStyles_.end())
                style = it->second.c_str();
        cell_ = Cell{};
        cell_.col = static_cast<uint16_t>(col_);
        cell_.style = styleIndex(style);
        inCell_ = true;
        dataType_.clear();
        data_.clear();
        across_ = across;
        formula_.reset();
        arrayRange_.reset();
        // Only a Formula starting with '=' is read. Its relative references are taken from this
        // cell's 0-based position.
        if (const char* f = xmlAttr(atts, "Formula"); f && f[0] == '=') {
            formula_ = a1Formula(f + 1, row_, col_);
            // ArrayRange is R1C1 relative to this cell and is read only when the formula was kept.
            // It is split at ':' into two corners, or gives a single cell when there is no colon.
            const char* array = xmlAttr(atts, "ArrayRange");
            if (auto a1 = formula_ && array ? a1Formula(array, row_, col_) : std::nullopt) {
                const size_t colon = a1->find(':');
                auto first = parseA1(a1->substr(0, colon));
                auto last = colon == std::string::npos ? first : parseA1(a1->substr(colon + 1));
                if (first && last)
                    arrayRange_ = RangeRect{*first, *last};
            }
        }
    }

    // Reading a cell ends here: its Data type, collected text and formula are turned into a stored
    // cell.
    void endCell() {
        inCell_ = false;
        const std::string_view t = dataType_;
        // A Number that does not parse makes the whole file refused, with the first 40 bytes
        // quoted.
        if (t == "Number") {
            double v = 0;
            if (!parseDouble(data_, v))
                damaged("cell " + columnLetters(cell_.col + 1) + std::to_string(row_ + 1) +
                        " in sheet " + sheet_->name() + " holds \"" + data_.substr(0, 40) +
                        "\", not a number");
            cell_.type = CellType::Number;
            cell_.v.number = v;
        } else if (t == "DateTime") {
            double serial = 0;
            if (isoToSerial(data_, date1904_, serial) && serial >= 0) {
                cell_.type = CellType::Number;
                cell_.v.number = serial;
                Style s = book_.styles().get(cell_.style);
                // When the cell's style would not show a date or time, a copy with a date-time
                // format is interned, so the serial does not show as a bare number.
                if (!showsDateOrTime(s.numberFormat)) {
                    s.numberFormat = "yyyy-mm-dd hh:mm:ss";
                    cell_.style = book_.styles().intern(s);
                }
            } else {
                cell_.type = CellType::Text;
                cell_.v.text = book_.strings().intern(data_);
            }
        } else if (t == "Boolean") {
            // Only "1", "true" and "TRUE" are true; any other text is false.
            cell_.type = CellType::Boolean;
            cell_.v.boolean = data_ == "1" || data_ == "true" || data_ == "TRUE";
        } else if (t == "Error") {
            // An unknown error text is kept as text.
            if (auto e = parseErrorText(data_)) {
                cell_.type = CellType::Error;
                cell_.v.error = *e;
            } else {
                cell_.type = CellType::Text;
                cell_.v.text = book_.strings().intern(data_);
            }
        } else if (!t.empty()) {
            cell_.type = CellType::Text;
            cell_.v.text = book_.strings().intern(data_);
        }
        // A cell is kept when it has a value, a style index other than 0, or a formula.
        if (cell_.type != CellType::Empty || cell_.style != 0 || formula_)
            cells_.push_back(cell_);
        // A later cell at the same column replaces the earlier one, formula and all.
        if (!formulas_.empty() && formulas_.back().col >= cell_.col)
            std::erase_if(formulas_, [&](const RowFormula& f) { return f.col == cell_.col; });
        // The cell's formula is moved into the row's list with its column and array range.
        if (formula_)
            formulas_.push_back({cell_.col, std::move(*formula_), arrayRange_});
        // The next cell without an Index starts past this cell's MergeAcross.
        col_ += 1 + across_;
    }

    Workbook& book_;
    // A reference: the path must outlive the Handler, as src.name() does in readXml2003.
    const fs::path& file_;
    // The styles read so far, by ID, before interning.
    std::unordered_map<std::string, Style> styles_;
    std::unordered_map<std::string, uint32_t> interned_;
    // Empty outside a Style with an ID, which also keeps styleProperty from running.
    std::string styleId_;
    Style style_;
    bool inStyles_ = false;
    bool date1904_ = false;
    int depth_ = 0;
    int inComment_ = 0;
    int inData_ = 0;
    bool capture_ = false;

    Worksheet* sheet_ = nullptr;
    long long row_ = 0, rowSpan_ = 0, col_ = 0, across_ = 0, nextColumn_ = 0;
    // Columns covered by Column definitions in this sheet, for the cap in column.
    uint64_t widthsSet_ = 0;
    // Sheet column to StyleID, for cells that have no style of their own.
    std::unordered_map<int, std::string> columnStyles_;
    std::string rowStyle_;
    bool inRow_ = false, inCell_ = false;
    Cell cell_;
    // The cells of the current row, in document order until endRow sorts them.
    std::vector<Cell> cells_;
    std::string dataType_, data_;
    std::optional<std::string> formula_;  // of the cell being read, in A1 notation
    std::optional<RangeRect> arrayRange_;
    struct RowFormula {
        uint16_t col;
        std::string text;
        std::optional<RangeRect> array;
    };
    std::vector<RowFormula> formulas_;  // of the row being read
};

// Shared with the C callbacks as expat's user data. error holds an exception from the handler, and
// refused holds the reason a declaration was refused.
struct ParseState {
    XML_Parser parser;
    XmlHandler* handler;
    std::exception_ptr error;
    std::string refused;
};

// expat is C: nothing may unwind through it, so errors are parked here.
template <typename F>
void guarded(void* data, F&& f) {
    // Any exception, a FileError from damaged included, is stored and the parser is stopped;
    // readXml2003 rethrows it once XML_ParseBuffer returns.
    auto* st = static_cast<ParseState*>(data);
    try {
        f(*st->handler);
    } catch (...) {
        st->error = std::current_exception();
        XML_StopParser(st->parser, XML_FALSE);
    }
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
    // The parser is created without namespace processing, so names arrive with any prefix as
    // written; the handler sees them after localName.
    guarded(data, [&](XmlHandler& h) { h.start(localName(name), atts); });
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
    guarded(data, [&](XmlHandler& h) { h.end(localName(name)); });
}

void XMLCALL onText(void* data, const XML_Char* s, int len) {
    guarded(data, [&](XmlHandler& h) { h.text(s, len); });
}

// The parser stops at the declaration itself, before any entity in it can be used. readXml2003
// reports the reason.
void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* st = static_cast<ParseState*>(data);
    st->refused = "declares a DOCTYPE (refused: it could expand entities without bound)";
    XML_StopParser(st->parser, XML_FALSE);
}

// The same refusal for an entity declaration, which could also appear in an internal subset.
void XMLCALL onEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                      const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* st = static_cast<ParseState*>(data);
    st->refused = "declares XML entities (refused)";
    XML_StopParser(st->parser, XML_FALSE);
}

}  // namespace

std::unique_ptr<Workbook> readXml2003(const fs::path& file) {
    return readXml2003(ByteSource(file));
}

std::unique_ptr<Workbook> readXml2003(const ByteSource& src) {
    const fs::path& file = src.name();
    // With no encoding given, expat takes it from the document.
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser)
        throw FileError(file, ErrorKind::Internal, "not enough memory to read the file");
    // Frees the parser on every way out, the throws below included.
    struct Free {
        XML_Parser p;
        ~Free() { XML_ParserFree(p); }
    } guard{parser};

    auto book = std::make_unique<Workbook>();
    Handler handler(*book, file);
    ParseState st{parser, &handler, nullptr, {}};
    XML_SetUserData(parser, &st);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    XML_SetStartDoctypeDeclHandler(parser, onDoctype);
    XML_SetEntityDeclHandler(parser, onEntity);
    uint64_t offset = 0;
    for (;;) {
        // expat owns the buffer, so the source is read straight into it without a copy.
        void* buf = XML_GetBuffer(parser, static_cast<int>(kChunk));
        if (!buf)
            throw FileError(file, ErrorKind::Internal, "not enough memory to read the file");
        const size_t n = src.readAt(static_cast<char*>(buf), kChunk, offset);
        offset += n;
        // A read of 0 bytes is the end; passing it as final lets expat report elements left open.
        const XML_Status status = XML_ParseBuffer(parser, static_cast<int>(n), n == 0);
        // The handler's own error is reported first, then a refused declaration, then the XML
        // error. A stopped parser also returns an error status, so the true cause is reported
        // instead of a generic parse error.
        if (st.error)
            std::rethrow_exception(st.error);
        if (!st.refused.empty())
            throw FileError(file, "not a valid XML Spreadsheet: the file " + st.refused);
        if (status != XML_STATUS_OK)
            throw FileError(file, "not a valid XML Spreadsheet: not well-formed XML (line " +
                                      std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                                      XML_ErrorString(XML_GetErrorCode(parser)) + ")");
        if (n == 0)
            break;
    }
    // A document with no Worksheet element is refused.
    if (book->sheetCount() == 0)
        throw FileError(file, "not a valid XML Spreadsheet: the workbook holds no worksheet");
    // The date system is set after all sheets are read; the DateTime cells already used the value
    // known when each was read.
    book->setDate1904(handler.date1904());
    return book;
}

}  // namespace tessaro::sheet::formats
