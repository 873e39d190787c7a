// HTML tables, as web systems export them under a spreadsheet's name. The
// document becomes one worksheet laid out as a spreadsheet application
// imports it: its tables one below the other, text outside them as rows of
// their own, a nested table placed inside its cell, which grows to hold it.
#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/named_formats.h"
#include "spreadsheet/formats/common/readers.h"
#include "spreadsheet/formats/common/text_util.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/formats/text/csv_encoding.h"
#include "spreadsheet/formats/text/html_nesting.h"
#include "spreadsheet/formats/text/typed_text.h"
#include "spreadsheet/text_rules.h"
#include "spreadsheet/utf8.h"

namespace tessaro::sheet::formats {
namespace fs = std::filesystem;
using csv::Encoding;

namespace {

// The parser keeps the whole tree in memory, several times the text.
constexpr uint64_t kMaxFileBytes = uint64_t{128} << 20;
// The parser's work grows with the square of the nesting depth; real
// exports nest a few dozen elements at most.
constexpr int kMaxDepth = 5000;
// Each nested table is laid out by a call of its own; the stack bounds them.
constexpr int kMaxTableDepth = 100;
// As HTML itself caps them.
constexpr long kMaxColspan = 1000;
constexpr long kMaxRowspan = 65534;

// Slides a window of word's length along s from `from` and compares each window
// case-insensitively; npos when word is longer than what is left. Example: findNoCase("x<META a>",
// "<meta") returns 1.
size_t findNoCase(std::string_view s, std::string_view word, size_t from = 0) {
    for (size_t i = from; i + word.size() <= s.size(); ++i)
        if (equalsNoCase(s.substr(i, word.size()), word))
            return i;
    return std::string_view::npos;
}

// ---- the charset -------------------------------------------------------------

// The charset a <meta> tag in the first bytes names, if we know it.
std::optional<Encoding> declaredCharset(std::string_view head) {
    // Visits every "<meta" in the head, resuming 5 bytes past each one. The first tag whose
    // charset names a known encoding wins; a tag with an unknown or missing charset moves on to
    // the next.
    for (size_t at = findNoCase(head, "<meta"); at != std::string_view::npos;
         at = findNoCase(head, "<meta", at + 5)) {
        // A tag cut off by the end of the 8 KiB head, with no '>', runs to the end of the head.
        const size_t close = head.find('>', at);
        const std::string_view tag =
            head.substr(at, close == std::string_view::npos ? std::string_view::npos : close - at);
        const size_t cs = findNoCase(tag, "charset");
        if (cs == std::string_view::npos)
            continue;
        // Steps past the 7 letters of "charset" and any spaces, '=' or quotes. Example:
        // `content="text/html; charset=EUC-KR"` leaves name "EUC-KR", which gives Cp949.
        size_t i = cs + 7;
        while (i < tag.size() &&
               (tag[i] == ' ' || tag[i] == '=' || tag[i] == '"' || tag[i] == '\''))
            ++i;
        size_t j = i;
        while (j < tag.size() &&
               (std::isalnum(static_cast<unsigned char>(tag[j])) || tag[j] == '-' || tag[j] == '_'))
            ++j;
        const std::string_view name = tag.substr(i, j - i);
        // A declared UTF-8 decodes leniently, so a stray byte becomes U+FFFD instead of moving on
        // to the Windows-1252 fallback.
        if (equalsNoCase(name, "utf-8") || equalsNoCase(name, "utf8"))
            return Encoding::Utf8Lenient;
        for (const std::string_view korean :
             {"euc-kr", "cp949", "ks_c_5601-1987", "windows-949", "x-windows-949", "uhc"})
            if (equalsNoCase(name, korean))
                return Encoding::Cp949;
        // ASCII names map to Windows-1252, whose lower half is ASCII.
        for (const std::string_view latin :
             {"windows-1252", "iso-8859-1", "latin1", "us-ascii", "ascii"})
            if (equalsNoCase(name, latin))
                return Encoding::Windows1252;
    }
    return std::nullopt;
}

// Decodes the whole file from `start` in 64 KiB blocks until read() returns 0. WrongEncoding is
// not caught here, so readText can try its next encoding.
std::string decodeAll(const ByteSource& src, uint64_t start, Encoding encoding) {
    auto decoder = csv::makeDecoder(src, start, encoding);
    std::string out;
    char buf[64 * 1024];
    while (const size_t n = decoder->read(buf, sizeof buf))
        out.append(buf, n);
    return out;
}

// The document as UTF-8: a byte-order mark, else the declared charset, else
// UTF-8 when it is valid, else CP949, else Windows-1252.
std::string readText(const ByteSource& src) {
    // The size is checked before anything is read, so an oversized file costs no decoding.
    const fs::path& file = src.name();
    if (src.size() > kMaxFileBytes)
        throw FileError(file,
                        Limit{Limit::Unit::Megabytes, static_cast<long long>(kMaxFileBytes >> 20)},
                        "an HTML table file larger than 128 MB is not read");
    // Only these first 8192 bytes (fewer for a short file) are looked at for a byte-order mark or
    // a <meta> charset.
    std::string head(8192, '\0');
    head.resize(src.readAt(head.data(), head.size(), 0));
    // Each entry is an encoding and the byte to decode from; the start skips the mark, 3 bytes for
    // UTF-8 and 2 for UTF-16.
    std::vector<std::pair<Encoding, uint64_t>> tries;
    if (head.starts_with("\xEF\xBB\xBF"))
        tries = {{Encoding::Utf8Lenient, 3}};
    else if (head.starts_with("\xFF\xFE"))
        tries = {{Encoding::Utf16LE, 2}};
    else if (head.starts_with("\xFE\xFF"))
        tries = {{Encoding::Utf16BE, 2}};
    else if (auto declared = declaredCharset(head))
        tries = {{*declared, 0}, {Encoding::Windows1252, 0}};
    else
        tries = {{Encoding::Utf8, 0}, {Encoding::Cp949, 0}, {Encoding::Windows1252, 0}};
    // Each try decodes the whole file afresh, so a WrongEncoding near the end throws away
    // everything decoded so far. A std::system_error becomes a FileError that names the file.
    for (const auto& [encoding, start] : tries) {
        try {
            return decodeAll(src, start, encoding);
        } catch (const csv::WrongEncoding&) {
            continue;
        } catch (const std::system_error& e) {
            throw FileError(file, std::string("can't be read: ") + e.what());
        }
    }
    // Reached when every entry in tries threw WrongEncoding.
    throw FileError(file, ErrorKind::Internal, "the text encoding could not be decoded");
}

// ---- mso-number-format -------------------------------------------------------

// A CSS value from `s[i]` on: quoted or up to ';' or '}', with its escapes
// decoded ("\@" is '@', "\0022" is '"'). `i` ends past it.
std::string cssValue(std::string_view s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
        ++i;
    // quote stays 0 for an unquoted value, which ends at ';' or '}'. A quoted value ends at its
    // matching quote, which is consumed; if that quote never comes, the value runs to the end of
    // s.
    char quote = 0;
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        quote = s[i];
        ++i;
    }
    std::string out;
    while (i < s.size()) {
        const char c = s[i];
        if (quote ? c == quote : (c == ';' || c == '}')) {
            if (quote)
                ++i;
            break;
        }
        // A backslash escape takes up to 6 hex digits and swallows one following space. The code
        // point is added as UTF-8 unless it is 0, above 0x10FFFF or a surrogate, in which case it
        // is dropped. Example: "\0022" reads 4 digits, cp 0x22, giving '"'. A non-hex character
        // after the backslash is taken literally ("\@" gives '@').
        if (c == '\\' && i + 1 < s.size()) {
            ++i;
            size_t hex = 0;
            uint32_t cp = 0;
            while (hex < 6 && i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) {
                const char h = asciiLower(s[i]);
                cp = cp * 16 + static_cast<uint32_t>(h <= '9' ? h - '0' : h - 'a' + 10);
                ++hex;
                ++i;
            }
            if (hex > 0) {
                if (i < s.size() && s[i] == ' ')
                    ++i;
                if (cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF))
                    appendUtf8(out, cp);
                continue;
            }
            out += s[i++];
            continue;
        }
        out += c;
        ++i;
    }
    // Only unquoted values lose trailing whitespace, so "\@ ;" gives "@" while a quoted value
    // keeps its inner spaces.
    if (!quote)
        while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back())))
            out.pop_back();
    return out;
}

// The mso-number-format in a declaration block ("color:red;
// mso-number-format:\@"), or nullopt.
std::optional<std::string> msoNumberFormat(std::string_view decls) {
    // Only the first mention in the block counts; 17 is the length of "mso-number-format".
    const size_t at = findNoCase(decls, "mso-number-format");
    if (at == std::string_view::npos)
        return std::nullopt;
    size_t i = at + 17;
    while (i < decls.size() && decls[i] == ' ')
        ++i;
    // After the name, only spaces may come before the ':'; anything else means no format.
    if (i >= decls.size() || decls[i] != ':')
        return std::nullopt;
    ++i;
    std::string v = cssValue(decls, i);
    if (v.empty())
        return std::nullopt;
    // The raw CSS value goes through namedNumberFormat, and its result is what cells use.
    return namedNumberFormat(v);
}

// Rules of a <style> sheet with an mso-number-format, by the class their
// selector ends in (".xl65", "td.text"); "" for a bare td selector.
void readStyleRules(std::string_view css, std::unordered_map<std::string, std::string>& rules) {
    // Each pass either skips a comment that begins exactly at i or reads one rule up to its '{'
    // and matching '}'.
    size_t i = 0;
    while (i < css.size()) {
        if (css.substr(i).starts_with("/*")) {
            const size_t e = css.find("*/", i + 2);
            i = e == std::string_view::npos ? css.size() : e + 2;
            continue;
        }
        const size_t open = css.find('{', i);
        if (open == std::string_view::npos)
            break;
        // A '}' inside a quoted value does not end the block.
        size_t close = open + 1;
        char quote = 0;
        for (; close < css.size(); ++close) {
            const char c = css[close];
            // A backslash skips the next character, so an escaped quote or brace neither opens a
            // string nor ends the block.
            if (c == '\\') {
                ++close;
            } else if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '}') {
                break;
            }
        }
        const std::string_view selectors = css.substr(i, open - i);
        // close can reach css.size() + 1 when the text ends in a backslash, and css.size() when no
        // '}' is found; min keeps the body inside css. Then i moves past the end and the loop
        // stops.
        const std::string_view body = css.substr(open + 1, std::min(close, css.size()) - open - 1);
        i = close + 1;
        // Rules without an mso-number-format are dropped entirely.
        const auto format = msoNumberFormat(body);
        if (!format)
            continue;
        // Selectors are split on commas. The key is the text after the last '.', so ".a .b" files
        // the format under "b" and "td.xl65" under "xl65". A later rule for the same key
        // overwrites an earlier one. A selector with neither a dot nor td/th, such as "tr", is
        // ignored.
        size_t s = 0;
        while (s <= selectors.size()) {
            size_t e = selectors.find(',', s);
            if (e == std::string_view::npos)
                e = selectors.size();
            std::string_view sel = selectors.substr(s, e - s);
            while (!sel.empty() && std::isspace(static_cast<unsigned char>(sel.front())))
                sel.remove_prefix(1);
            while (!sel.empty() && std::isspace(static_cast<unsigned char>(sel.back())))
                sel.remove_suffix(1);
            if (const size_t dot = sel.rfind('.'); dot != std::string_view::npos)
                rules[std::string(sel.substr(dot + 1))] = *format;
            else if (equalsNoCase(sel, "td") || equalsNoCase(sel, "th"))
                rules[""] = *format;
            s = e + 1;
        }
    }
}

// ---- the tree ----------------------------------------------------------------

const char* attr(const GumboNode* n, const char* name) {
    // Null for a node that is not an element and for a missing attribute; the string belongs to
    // the parser's tree.
    if (n->type != GUMBO_NODE_ELEMENT)
        return nullptr;
    const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, name);
    return a ? a->value : nullptr;
}

bool isElement(const GumboNode* n, GumboTag tag) {
    return n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == tag;
}

// <p> counts with the headings: each starts a line of its own and is set apart by blank rows.
bool isHeading(GumboTag t) {
    return t == GUMBO_TAG_P || t == GUMBO_TAG_H1 || t == GUMBO_TAG_H2 || t == GUMBO_TAG_H3 ||
           t == GUMBO_TAG_H4 || t == GUMBO_TAG_H5 || t == GUMBO_TAG_H6;
}

// Subtrees whose text never reaches the sheet.
bool skipped(GumboTag t) {
    return t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_STYLE || t == GUMBO_TAG_TEMPLATE ||
           t == GUMBO_TAG_NOSCRIPT || t == GUMBO_TAG_HEAD || t == GUMBO_TAG_TITLE;
}

// Reads only leading decimal digits, capping at hi at each step so long runs can't overflow. A
// missing attribute, a leading sign or space, or no digits gives lo. Examples: "3px" gives 3, "0"
// is clamped to 1 when lo is 1, "99999" gives 1000 for colspan.
long numberAttr(const GumboNode* n, const char* name, long lo, long hi) {
    const char* v = attr(n, name);
    if (!v)
        return lo;
    long x = 0;
    bool any = false;
    for (const char* p = v; *p >= '0' && *p <= '9'; ++p) {
        x = std::min(x * 10 + (*p - '0'), hi);
        any = true;
    }
    return any ? std::clamp(x, lo, hi) : lo;
}

// Text with HTML's whitespace folded: runs of spaces and line ends become
// one space; <br> is a line break.
class TextBuilder {
  public:
    // Whitespace only marks a space as pending; it is written before the next visible character,
    // so leading and trailing runs vanish and no space follows a line break. Example: "  a \n b "
    // gives "a b".
    void text(std::string_view s) {
        for (const char c : s) {
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
                space_ = !out_.empty() && out_.back() != '\n';
            } else {
                if (space_)
                    out_ += ' ';
                space_ = false;
                out_ += c;
            }
        }
    }
    // Drops any pending space, so "a <br>b" gives "a\nb".
    void lineBreak() {
        out_ += '\n';
        space_ = false;
    }
    // The text with line breaks at its ends and non-breaking spaces around it
    // trimmed.
    std::string take() {
        std::string s = std::move(out_);
        out_.clear();
        space_ = false;
        // The byte length of a blank at `at`: 2 for a UTF-8 no-break space, 1 for a newline or
        // space, 0 otherwise.
        auto blank = [&](size_t at) {
            return s.compare(at, 2, "\xC2\xA0") == 0 ? 2 : (s[at] == '\n' || s[at] == ' ') ? 1 : 0;
        };
        size_t b = 0;
        while (b < s.size() && blank(b))
            b += static_cast<size_t>(blank(b));
        // The end is trimmed the same way, never past b. Example: "\xC2\xA0a\n" gives "a".
        size_t e = s.size();
        while (e > b) {
            if (e - b >= 2 && s.compare(e - 2, 2, "\xC2\xA0") == 0)
                e -= 2;
            else if (s[e - 1] == '\n' || s[e - 1] == ' ')
                --e;
            else
                break;
        }
        return s.substr(b, e - b);
    }
    // Looks at the untrimmed text, so even a single gathered space counts.
    bool empty() const { return out_.empty(); }

  private:
    std::string out_;
    bool space_ = false;
};

// A cell's text waiting for finish(). Cells are gathered out of order, from text rows, tables and
// nested tables, and sorted later. 64-bit positions let the limits be checked before narrowing to
// int.
struct Staged {
    int64_t row, col;
    const GumboNode* cell;  // for its number format; null outside tables
    std::string text;
};

struct Table;

// One td or th, with its place in the table's grid.
struct GridCell {
    // row, col and the spans are in the table's own grid. height and width are the sheet rows and
    // columns the content needs, 1 unless tables are nested in the cell.
    const GumboNode* node;
    long row, col, rowspan, colspan;
    std::string text;
    std::vector<Table> nested;
    int64_t height = 1, width = 1;
};

struct Table {
    std::vector<GridCell> cells;
    // rowOffset[r] is the sheet row of grid row r counted from the table's top. Example: row
    // heights {1,3,1} give rowOffset {0,1,4,5} and a height of 5.
    std::vector<int64_t> rowOffset, colOffset;  // one past the last too
    int64_t height() const { return rowOffset.back(); }
    int64_t width() const { return colOffset.back(); }
};

// styles() must run before body(), and finish() after it: cells take their formats from rules_
// only when finish() builds them.
class Importer {
  public:
    Importer(Workbook& book, Worksheet& sheet, const fs::path& file)
        : book_(book), sheet_(sheet), file_(file) {}

    // Children are pushed in order and popped last first, so <style> elements are read in reverse
    // document order. For a key set in two of them, the rule from the earlier element stays.
    void styles(const GumboNode* n) {
        std::vector<const GumboNode*> stack{n};
        while (!stack.empty()) {
            const GumboNode* e = stack.back();
            stack.pop_back();
            if (e->type != GUMBO_NODE_ELEMENT)
                continue;
            if (e->v.element.tag == GUMBO_TAG_STYLE) {
                for (unsigned i = 0; i < e->v.element.children.length; ++i) {
                    const auto* t = static_cast<const GumboNode*>(e->v.element.children.data[i]);
                    if (t->type == GUMBO_NODE_TEXT)
                        readStyleRules(t->v.text.text, rules_);
                }
                continue;
            }
            for (unsigned i = 0; i < e->v.element.children.length; ++i)
                stack.push_back(static_cast<const GumboNode*>(e->v.element.children.data[i]));
        }
    }

    // Walks the body in document order: text outside tables becomes rows,
    // each table its block of rows.
    void body(const GumboNode* root) {
        struct Frame {
            const GumboNode* node;
            unsigned next;
        };
        // An explicit stack of (node, next child) frames walks the tree, which may nest up to
        // kMaxDepth elements, without recursion. f is not used after a push, which may move the
        // stack.
        std::vector<Frame> stack{{root, 0}};
        while (!stack.empty()) {
            Frame& f = stack.back();
            const GumboNode* n = f.node;
            if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
                n->type == GUMBO_NODE_CDATA) {
                line_.text(n->v.text.text);
                stack.pop_back();
                continue;
            }
            if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_DOCUMENT) {
                stack.pop_back();
                continue;
            }
            const GumboVector& kids =
                n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
            const GumboTag tag =
                n->type == GUMBO_NODE_ELEMENT ? n->v.element.tag : GUMBO_TAG_UNKNOWN;
            // next == 0 marks the first visit, when a tag's effect on the layout applies before
            // its children.
            if (f.next == 0) {
                if (skipped(tag)) {
                    stack.pop_back();
                    continue;
                }
                // Pending text is flushed first, so it lands on a row above the table. The table
                // is measured, placed at column A, and row_ moves past its height. Its subtree is
                // not walked again; cellContent has already read its text.
                if (tag == GUMBO_TAG_TABLE) {
                    flushLine();
                    Table t = measure(n, 0);
                    place(t, row_, 0);
                    row_ += t.height();
                    lastBlank_ = false;
                    sawTable_ = true;
                    stack.pop_back();
                    continue;
                }
                if (tag == GUMBO_TAG_BR) {
                    flushLine();
                    stack.pop_back();
                    continue;
                }
                // A paragraph or heading starts on a new row, with a blank row before it unless it
                // is at the top or one is already there.
                if (isHeading(tag)) {
                    flushLine();
                    if (row_ > 0 && !lastBlank_)
                        blankRow();
                }
            }
            if (f.next < kids.length) {
                const auto* child = static_cast<const GumboNode*>(kids.data[f.next++]);
                stack.push_back({child, 0});
                continue;
            }
            // Leaving a paragraph that produced a row adds a blank row after it. Example:
            // "<p>A</p><p>B</p>" puts A in row 1 and B in row 3; the second <p> adds no blank row
            // of its own because lastBlank_ is set.
            if (isHeading(tag) && flushLine())
                blankRow();
            stack.pop_back();
        }
        flushLine();
    }

    bool sawTable() const { return sawTable_; }

    // Writes the staged cells row by row.
    void finish() {
        // The sort is stable and only the first staged cell at each position is kept, so when two
        // land on one place the one staged earlier wins.
        std::stable_sort(staged_.begin(), staged_.end(), [](const Staged& a, const Staged& b) {
            return a.row != b.row ? a.row < b.row : a.col < b.col;
        });
        std::vector<Cell> cells;
        for (size_t i = 0; i < staged_.size();) {
            const int64_t row = staged_[i].row;
            cells.clear();
            for (; i < staged_.size() && staged_[i].row == row; ++i) {
                const Staged& s = staged_[i];
                if (!cells.empty() && cells.back().col == s.col)
                    continue;
                cells.push_back(makeCell(s));
            }
            // Rows with no staged cell are never set. checkSize has kept every row below
            // kMaxRowsXlsx, so the narrowing to int holds. The vector is copied because cells is
            // reused for the next row.
            sheet_.setRow(static_cast<int>(row), std::vector<Cell>(cells));
        }
    }

  private:
    [[noreturn]] void tooLarge(Limit limit, const std::string& what) {
        throw FileError(file_, limit, what);
    }

    // rows and cols are counts, one past the last index, compared with the sheet's limits.
    void checkSize(int64_t rows, int64_t cols) {
        if (rows > kMaxRowsXlsx)
            tooLarge(Limit{Limit::Unit::Rows, kMaxRowsXlsx},
                     "the tables take more rows than a sheet has (1,048,576)");
        if (cols > kMaxColsXlsx)
            tooLarge(Limit{Limit::Unit::Columns, kMaxColsXlsx},
                     "a table is wider than a sheet (16,384 columns)");
    }

    void blankRow() {
        ++row_;
        lastBlank_ = true;
    }

    // The text gathered outside tables as a row of its own; false when blank.
    bool flushLine() {
        std::string s = line_.take();
        if (s.empty())
            return false;
        checkSize(row_ + 1, 1);
        staged_.push_back({row_, 0, nullptr, std::move(s)});
        ++row_;
        lastBlank_ = false;
        return true;
    }

    // The text of a cell, and the tables nested in it.
    void cellContent(const GumboNode* td, GridCell& cell, int depth) {
        TextBuilder text;
        struct Frame {
            const GumboNode* node;
            unsigned next;
        };
        std::vector<Frame> stack{{td, 0}};
        while (!stack.empty()) {
            Frame& f = stack.back();
            const GumboNode* n = f.node;
            if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
                n->type == GUMBO_NODE_CDATA) {
                text.text(n->v.text.text);
                stack.pop_back();
                continue;
            }
            if (n->type != GUMBO_NODE_ELEMENT) {
                stack.pop_back();
                continue;
            }
            if (f.next == 0 && n != td) {
                const GumboTag tag = n->v.element.tag;
                if (skipped(tag)) {
                    stack.pop_back();
                    continue;
                }
                if (tag == GUMBO_TAG_BR) {
                    text.lineBreak();
                    stack.pop_back();
                    continue;
                }
                // Paragraphs in a cell are lines of its text.
                if (isHeading(tag) && !text.empty())
                    text.lineBreak();
                if (tag == GUMBO_TAG_TABLE) {
                    cell.nested.push_back(measure(n, depth + 1));
                    stack.pop_back();
                    continue;
                }
            }
            if (f.next < n->v.element.children.length) {
                stack.push_back(
                    {static_cast<const GumboNode*>(n->v.element.children.data[f.next++]), 0});
                continue;
            }
            stack.pop_back();
        }
        cell.text = text.take();
        if (cell.nested.empty())
            return;
        // The cell's text takes one row, and its nested tables stack below it; the width is that
        // of the widest. Text is placed above the tables even where it follows them in the markup.
        // Example: text plus tables 2×4 and 3×2 gives height 6, width 4.
        cell.height = cell.text.empty() ? 0 : 1;
        cell.width = 1;
        for (const Table& t : cell.nested) {
            cell.height += t.height();
            cell.width = std::max(cell.width, t.width());
        }
        cell.height = std::max<int64_t>(cell.height, 1);
        checkSize(cell.height, cell.width);
    }

    // The rows of a table: its own, and those of its row groups.
    static void rowsOf(const GumboNode* table, std::vector<const GumboNode*>& rows) {
        // Direct <tr> children and those in thead, tbody or tfoot, in document order; <tr>
        // elements nested deeper, as in inner tables, are not taken.
        const GumboVector& kids = table->v.element.children;
        for (unsigned i = 0; i < kids.length; ++i) {
            const auto* k = static_cast<const GumboNode*>(kids.data[i]);
            if (isElement(k, GUMBO_TAG_TR)) {
                rows.push_back(k);
            } else if (isElement(k, GUMBO_TAG_THEAD) || isElement(k, GUMBO_TAG_TBODY) ||
                       isElement(k, GUMBO_TAG_TFOOT)) {
                for (unsigned j = 0; j < k->v.element.children.length; ++j) {
                    const auto* r = static_cast<const GumboNode*>(k->v.element.children.data[j]);
                    if (isElement(r, GUMBO_TAG_TR))
                        rows.push_back(r);
                }
            }
        }
    }

    // The grid of a table (the HTML table model: a cell takes the first
    // column not covered by a rowspan from above) and the size of each row and
    // column, grown where a nested table needs the room.
    Table measure(const GumboNode* table, int depth) {
        // Bounds the measure/cellContent recursion at 100 tables deep.
        if (depth > kMaxTableDepth)
            throw FileError(file_, "tables are nested more than 100 deep");
        std::vector<const GumboNode*> rows;
        rowsOf(table, rows);
        Table t;
        // Column spans still covering rows below: start column -> (end, last row).
        std::map<long, std::pair<long, long>> covered;
        using Expiry = std::pair<long, long>;  // last row, start column
        std::priority_queue<Expiry, std::vector<Expiry>, std::greater<>> expiries;
        long columns = 0;
        const long nrows = static_cast<long>(rows.size());
        for (long r = 0; r < nrows; ++r) {
            // An entry is erased only if its own last row has passed too, since a later span
            // starting at the same column may have replaced it.
            while (!expiries.empty() && expiries.top().first < r) {
                auto it = covered.find(expiries.top().second);
                if (it != covered.end() && it->second.second < r)
                    covered.erase(it);
                expiries.pop();
            }
            long c = 0;
            const GumboVector& kids = rows[static_cast<size_t>(r)]->v.element.children;
            for (unsigned i = 0; i < kids.length; ++i) {
                const auto* k = static_cast<const GumboNode*>(kids.data[i]);
                if (!isElement(k, GUMBO_TAG_TD) && !isElement(k, GUMBO_TAG_TH))
                    continue;
                // Jumps over any span from above that starts at or before c and reaches past it,
                // repeating for spans that abut. Example: spans over columns [0,2) and [2,3) move
                // c from 0 to 2, then to 3.
                for (auto it = covered.upper_bound(c);
                     it != covered.begin() && std::prev(it)->second.first > c;
                     it = covered.upper_bound(c))
                    c = std::prev(it)->second.first;
                const long colspan = numberAttr(k, "colspan", 1, kMaxColspan);
                // A rowspan stops at the table's last row: with 3 rows, rowspan 5 at row 1 becomes
                // 2. A rowspan of 0 clamps to 1.
                const long rowspan = std::min(numberAttr(k, "rowspan", 1, kMaxRowspan), nrows - r);
                // Checked before the content is read, so columns never passes the sheet's width.
                if (c + colspan > kMaxColsXlsx)
                    tooLarge(Limit{Limit::Unit::Columns, kMaxColsXlsx},
                             "a table is wider than a sheet (16,384 columns)");
                GridCell cell{k, r, c, rowspan, colspan, {}, {}, 1, 1};
                cellContent(k, cell, depth);
                t.cells.push_back(std::move(cell));
                // Only spans reaching later rows are recorded; the columns the cell covers in its
                // own row are passed by c += colspan.
                if (rowspan > 1) {
                    covered[c] = {c + colspan, r + rowspan - 1};
                    expiries.push({r + rowspan - 1, c});
                }
                c += colspan;
                columns = std::max(columns, c);
            }
        }
        // Sizes: single spans first, then spans that still need room take it
        // in their last row or column.
        std::vector<int64_t> heights(static_cast<size_t>(nrows), 1);
        std::vector<int64_t> widths(static_cast<size_t>(columns), 1);
        // Each grid row and column first takes the largest need among its single-span cells. Then
        // a spanning cell that still lacks room adds the shortfall to its last row or column.
        // Example: rowspan 2 over heights {1,1} needing 5 makes the second row 4. Cells are taken
        // in order, so a later span sees the growth of earlier ones.
        for (const GridCell& g : t.cells) {
            if (g.rowspan == 1)
                heights[static_cast<size_t>(g.row)] =
                    std::max(heights[static_cast<size_t>(g.row)], g.height);
            if (g.colspan == 1)
                widths[static_cast<size_t>(g.col)] =
                    std::max(widths[static_cast<size_t>(g.col)], g.width);
        }
        for (const GridCell& g : t.cells) {
            if (g.rowspan > 1 && g.height > 1) {
                int64_t sum = 0;
                for (long r = g.row; r < g.row + g.rowspan; ++r)
                    sum += heights[static_cast<size_t>(r)];
                if (sum < g.height)
                    heights[static_cast<size_t>(g.row + g.rowspan - 1)] += g.height - sum;
            }
            if (g.colspan > 1 && g.width > 1) {
                int64_t sum = 0;
                for (long c = g.col; c < g.col + g.colspan; ++c)
                    sum += widths[static_cast<size_t>(c)];
                if (sum < g.width)
                    widths[static_cast<size_t>(g.col + g.colspan - 1)] += g.width - sum;
            }
        }
        t.rowOffset.assign(heights.size() + 1, 0);
        for (size_t r = 0; r < heights.size(); ++r)
            t.rowOffset[r + 1] = t.rowOffset[r] + heights[r];
        t.colOffset.assign(widths.size() + 1, 0);
        for (size_t c = 0; c < widths.size(); ++c)
            t.colOffset[c + 1] = t.colOffset[c] + widths[c];
        // A table with no rows has height 0 and adds nothing to the sheet.
        checkSize(t.height(), t.width());
        return t;
    }

    // Grid positions become sheet positions through the offsets. r1 and c1 are the last sheet row
    // and column under the cell's spans, including rows grown for a neighbour's nested table. The
    // text goes in the first row and nested tables stack below it at the cell's left column.
    void place(const Table& t, int64_t top, int64_t left) {
        checkSize(top + t.height(), left + t.width());
        for (const GridCell& g : t.cells) {
            const int64_t r0 = top + t.rowOffset[static_cast<size_t>(g.row)];
            const int64_t c0 = left + t.colOffset[static_cast<size_t>(g.col)];
            const int64_t r1 = top + t.rowOffset[static_cast<size_t>(g.row + g.rowspan)] - 1;
            const int64_t c1 = left + t.colOffset[static_cast<size_t>(g.col + g.colspan)] - 1;
            int64_t r = r0;
            if (!g.text.empty())
                staged_.push_back({r++, c0, g.node, g.text});
            for (const Table& inner : g.nested) {
                place(inner, r, c0);
                r += inner.height();
            }
            // A cell without nested tables that covers more than one sheet row or column is
            // merged, even when empty. Example: with rowOffset {0,1,4}, a cell in grid row 1
            // covers top+1 to top+3.
            if (g.nested.empty() && (r1 > r0 || c1 > c0))
                sheet_.addMerge(RangeRect{{static_cast<int>(r0), static_cast<int>(c0)},
                                          {static_cast<int>(r1), static_cast<int>(c1)}});
        }
    }

    // The mso-number-format that applies to a cell: its style attribute, else
    // a rule for its class, else one for every cell.
    const std::string* numberFormatOf(const GumboNode* td) {
        // Text outside tables has no cell and so no format. An inline result is kept in inline_,
        // and the pointer holds only until the next call; makeCell uses it before then.
        if (!td)
            return nullptr;
        if (const char* style = attr(td, "style")) {
            if (auto f = msoNumberFormat(style)) {
                inline_ = std::move(*f);
                return &inline_;
            }
        }
        if (const char* cls = attr(td, "class")) {
            // Classes are split on single spaces, and the first class with a rule wins.
            std::string_view classes = cls;
            while (!classes.empty()) {
                const size_t sp = classes.find(' ');
                const std::string name(classes.substr(0, sp));
                if (auto it = rules_.find(name); it != rules_.end())
                    return &it->second;
                classes = sp == std::string_view::npos ? "" : classes.substr(sp + 1);
            }
        }
        if (auto it = rules_.find(""); it != rules_.end())
            return &it->second;
        return nullptr;
    }

    // General and the empty format use style 0. Every other format string is interned into the
    // workbook once and then served from formatStyles_.
    uint32_t styleWithFormat(const std::string& format) {
        if (format.empty() || format == "General")
            return 0;
        if (auto it = formatStyles_.find(format); it != formatStyles_.end())
            return it->second;
        Style s;
        s.numberFormat = format;
        const uint32_t index = book_.styles().intern(s);
        formatStyles_.emplace(format, index);
        return index;
    }

    Cell makeCell(const Staged& s) {
        Cell c;
        c.col = static_cast<uint16_t>(s.col);
        const std::string* format = numberFormatOf(s.cell);
        // A "@" format or an x:str attribute keeps the text as it stands. Otherwise typeTextField
        // decides whether the text is a number.
        const bool forcedText = (format && *format == "@") || (s.cell && attr(s.cell, "x:str"));
        TypedField typed;
        if (!forcedText && typeTextField(s.text, typed)) {
            c.type = CellType::Number;
            c.v.number = typed.number;
            // A number takes the cell's mso format when it has one, else the format typeTextField
            // chose for the text.
            c.style = styleWithFormat(format ? *format : typed.numberFormat);
        } else {
            c.type = CellType::Text;
            c.v.text = book_.strings().intern(s.text);
            if (format && *format == "@")
                c.style = styleWithFormat("@");
        }
        return c;
    }

    // file_ is a reference, so the path must outlive the importer.
    Workbook& book_;
    Worksheet& sheet_;
    const fs::path& file_;
    std::unordered_map<std::string, std::string> rules_;
    std::unordered_map<std::string, uint32_t> formatStyles_;
    std::string inline_;
    std::vector<Staged> staged_;
    TextBuilder line_;
    // The next free sheet row; lastBlank_ says whether the row just passed is a blank separator.
    int64_t row_ = 0;
    bool lastBlank_ = false;
    bool sawTable_ = false;
};

}  // namespace

// Wraps the path in a ByteSource and reads through it.
std::unique_ptr<Workbook> readHtml(const fs::path& file) {
    return readHtml(ByteSource(file));
}

std::unique_ptr<Workbook> readHtml(const ByteSource& src) {
    const fs::path& file = src.name();
    const std::string text = readText(src);
    // The depth is checked on the decoded text before parsing, whose work grows with the square of
    // the depth.
    if (html::nestingDepth(text) > kMaxDepth)
        throw FileError(file, "its HTML elements are nested more than 5,000 deep");
    GumboOptions options = kGumboDefaultOptions;
    // max_errors of 0 keeps the parser from recording parse errors; malformed markup is still
    // parsed.
    options.max_errors = 0;
    GumboOutput* out = gumbo_parse_with_options(&options, text.data(), text.size());
    if (!out)
        throw FileError(file, ErrorKind::Internal, "not enough memory to read the HTML");
    // Frees the parse tree on every exit, exceptions included. The tree must live until finish(),
    // since staged cells point into it for their formats.
    struct Free {
        const GumboOptions* options;
        GumboOutput* out;
        ~Free() { gumbo_destroy_output(options, out); }
    } guard{&options, out};

    auto book = std::make_unique<Workbook>();
    Worksheet& sheet = book->addWorksheet("Sheet1");
    Importer importer(*book, sheet, file);
    // Style rules are gathered from the whole tree, so a <style> in the head or in the body
    // counts.
    importer.styles(out->root);
    const GumboNode* root = out->root;
    // Without a <body> child, the root is walked instead, and skipped() drops the head.
    const GumboNode* body = root;
    for (unsigned i = 0; i < root->v.element.children.length; ++i) {
        const auto* k = static_cast<const GumboNode*>(root->v.element.children.data[i]);
        if (isElement(k, GUMBO_TAG_BODY))
            body = k;
    }
    importer.body(body);
    // Checked before finish(), so a page without a table has no cells written to the sheet.
    if (!importer.sawTable())
        throw FileError(file, ErrorKind::NotSpreadsheet,
                        "is an HTML page without a table, not a spreadsheet");
    importer.finish();
    return book;
}

}  // namespace tessaro::sheet::formats
