/*
 * Compiles A1 formula text, given with no leading '=', into BIFF8 parsed tokens plus the extra
 * bytes that hold array constant values. formulaTokens runs one Compiler, a recursive-descent
 * parser whose levels bind from comparison (loosest) through '&', '+' and '-', '*' and '/', and
 * '^', down to signs, '%' and primaries. Each level writes its operands' tokens before its
 * operator's, so the bytes come out in reverse-Polish order. Sheets are found by position in the
 * names' sheet list. Calls outside the built-in table register their names in the shared
 * FormulaNames lists and go through a name token and ptgFuncVar 255. Text the writer cannot
 * express throws Unwritable, which formulaTokens turns into nullopt after dropping the names that
 * formula added.
 */
#include "spreadsheet/formats/biff/biff_formula_write.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "spreadsheet/cell.h"
#include "spreadsheet/cellref.h"
#include "spreadsheet/formats/biff/biff_formula.h"
#include "spreadsheet/formats/biff/biff_records.h"
#include "spreadsheet/formats/biff/biff_stream.h"
#include "spreadsheet/formats/biff/biff_values.h"

namespace tessaro::sheet::formats::biff {

namespace {

// Past these a formula does not fit its record, and Excel allows no more.
constexpr size_t kMaxTokens = 1800;
// Nesting limit shared by expression() and unary(), so each level of parentheses uses two of the
// 64, and each sign in a run of signs uses one.
constexpr size_t kMaxDepth = 64;

// The error constants formula text may hold; at a '#' they are tried in this order as prefixes,
// and parseErrorText gives each one's BErr code.
constexpr const char* kErrorLiterals[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                          "#NAME?", "#NUM!",   "#N/A"};

// Characters of a function, sheet or reference word; bytes from 0x80 up let UTF-8 names through,
// and '$' keeps "$A$1" one word.
bool nameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '.' || c == '$' || u >= 0x80;
}

// Case-blind equality for function, sheet and name lookups and for TRUE/FALSE; each byte goes
// through std::toupper, so strings of different lengths never match.
bool sameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Thrown where the text is no formula this writer can express.
struct Unwritable {};

// A cell or a whole row or column as a reference part: 0-based, with its
// relative flags in BIFF8's column field.
struct Part {
    bool hasRow = false, hasCol = false;
    uint32_t row = 0;
    uint16_t colField = 0;  // column, 0x4000 column relative, 0x8000 row relative
};

// Parses one formula from f_ left to right; i_, depth_ and out_ are never reset, so each Compiler
// serves a single formula.
class Compiler {
  public:
    Compiler(std::string_view f, FormulaNames& names) : f_(f), names_(names) {}

    // All text must be consumed, so "1 2" leaves i_ short and throws; the limit is checked against
    // the token bytes only, not the extra bytes.
    FormulaTokens run() {
        expression(false);
        skipSpace();
        if (i_ != f_.size() || out_.tokens.size() > kMaxTokens)
            throw Unwritable{};
        return std::move(out_);
    }

  private:
    void skipSpace() {
        while (i_ < f_.size() && (f_[i_] == ' ' || f_[i_] == '\n' || f_[i_] == '\r'))
            ++i_;
    }

    // Spaces are skipped before the match, so any operator may follow spaces; on no match i_ stays
    // past them, which the callers all skip anyway.
    bool take(std::string_view s) {
        skipSpace();
        if (f_.substr(i_, s.size()) != s)
            return false;
        i_ += s.size();
        return true;
    }

    void u8(uint8_t v) { out_.tokens.push_back(v); }
    // Low byte first, as BIFF lays out integers: 0x1234 is written 34 12.
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void f64(std::vector<uint8_t>& to, double v) {
        uint8_t b[8];
        std::memcpy(b, &v, 8);
        to.insert(to.end(), b, b + 8);
    }
    // A length (one byte for ptgStr, two when `wide` for array values), then 0x01 for uncompressed
    // UTF-16, then each code unit low byte first: narrow "ab" gives 02 01 61 00 62 00.
    static void string16(std::vector<uint8_t>& to, const std::u16string& s, bool wide) {
        if (wide) {
            to.push_back(static_cast<uint8_t>(s.size()));
            to.push_back(static_cast<uint8_t>(s.size() >> 8));
        } else {
            to.push_back(static_cast<uint8_t>(s.size()));
        }
        to.push_back(0x01);  // UTF-16
        for (char16_t ch : s) {
            to.push_back(static_cast<uint8_t>(ch));
            to.push_back(static_cast<uint8_t>(ch >> 8));
        }
    }

    // Comparison, the loosest binding; `inCall`: a ',' ends the argument.
    void expression(bool inCall) {
        if (++depth_ > kMaxDepth)
            throw Unwritable{};
        concatenation(inCall);
        for (;;) {
            // Two-character operators come first so "<=" is not read as "<" and then "=".
            static constexpr std::pair<const char*, uint8_t> kOps[] = {
                {"<=", 0x0A}, {">=", 0x0C}, {"<>", 0x0E}, {"<", 0x09}, {">", 0x0D}, {"=", 0x0B}};
            bool found = false;
            for (auto [op, ptg] : kOps)
                if (take(op)) {
                    concatenation(inCall);
                    u8(ptg);
                    found = true;
                    break;
                }
            if (!found)
                break;
        }
        --depth_;
    }

    void concatenation(bool inCall) {
        additive(inCall);
        // '&' sits between comparison and '+', so "a"&1+2 emits "a" 1 2 add concat, joining "a"
        // with 3.
        while (take("&")) {
            additive(inCall);
            u8(0x08);
        }
    }

    // Left-associative: 1-2-3 emits 1 2 sub 3 sub, i.e. (1-2)-3.
    void additive(bool inCall) {
        multiplicative(inCall);
        for (;;) {
            if (take("+")) {
                multiplicative(inCall);
                u8(0x03);
            } else if (take("-")) {
                multiplicative(inCall);
                u8(0x04);
            } else {
                return;
            }
        }
    }

    void multiplicative(bool inCall) {
        power(inCall);
        for (;;) {
            if (take("*")) {
                power(inCall);
                u8(0x05);
            } else if (take("/")) {
                power(inCall);
                u8(0x06);
            } else {
                return;
            }
        }
    }

    // Also left-associative: 2^3^2 emits 2 3 ^ 2 ^, giving 64.
    void power(bool inCall) {
        unary(inCall);
        while (take("^")) {
            unary(inCall);
            u8(0x07);
        }
    }

    // Signs bind tighter than '^' (-2^2 is 4), '%' tighter still.
    void unary(bool inCall) {
        if (++depth_ > kMaxDepth)
            throw Unwritable{};
        // For -2^2 the sign wraps only the 2, so power() emits 2 uminus 2 power.
        if (take("-")) {
            unary(inCall);
            u8(0x13);
        } else if (take("+")) {
            unary(inCall);
            u8(0x12);
        } else {
            primary(inCall);
            // '%' is postfix and repeatable: 50%% emits 50, then ptgPercent twice.
            while (take("%"))
                u8(0x14);
        }
        --depth_;
    }

    void primary(bool inCall) {
        skipSpace();
        if (i_ >= f_.size())
            throw Unwritable{};
        const char c = f_[i_];
        // Parentheses reset inCall, so references inside take value class even within a call's
        // argument; ptgParen keeps the brackets in the text read back.
        if (c == '(') {
            ++i_;
            expression(false);
            if (!take(")"))
                throw Unwritable{};
            u8(0x15);
            return;
        }
        if (c == '"') {
            const std::u16string s = toUtf16(quoted('"'));
            // The limit counts UTF-16 code units, since ptgStr's length is one byte.
            if (s.size() > 255)
                throw Unwritable{};
            u8(0x17);
            string16(out_.tokens, s, false);
            return;
        }
        if (c == '#') {
            for (const char* e : kErrorLiterals)
                if (f_.substr(i_, std::strlen(e)) == e) {
                    i_ += std::strlen(e);
                    u8(0x1C);
                    u8(static_cast<uint8_t>(*parseErrorText(e)));
                    return;
                }
            throw Unwritable{};
        }
        if (c == '{') {
            array();
            return;
        }
        // Digits directly followed by ':' are a row range such as 1:3; otherwise digits or a '.'
        // start a number, whose sign unary() has already taken.
        if ((c >= '0' && c <= '9') || c == '.') {
            size_t j = i_;
            while (j < f_.size() && f_[j] >= '0' && f_[j] <= '9')
                ++j;
            if (j > i_ && j < f_.size() && f_[j] == ':') {
                reference(-1, inCall);  // rows, as 1:3
                return;
            }
            number();
            return;
        }
        if (c == '\'') {
            const std::string sheet = quoted('\'');
            if (!take("!"))
                throw Unwritable{};
            reference(sheetIndex(sheet), inCall);
            return;
        }
        if (!nameChar(c))
            throw Unwritable{};
        // The word spans name characters; the next character decides: '(' a call (no space allowed
        // before it), '!' an unquoted sheet name, else TRUE/FALSE or a reference.
        size_t j = i_;
        while (j < f_.size() && nameChar(f_[j]))
            ++j;
        const std::string_view word = f_.substr(i_, j - i_);
        if (j < f_.size() && f_[j] == '(') {
            i_ = j + 1;
            call(std::string(word));
            return;
        }
        if (j < f_.size() && f_[j] == '!') {
            i_ = j + 1;
            reference(sheetIndex(std::string(word)), inCall);
            return;
        }
        if (sameNoCase(word, "TRUE") || sameNoCase(word, "FALSE")) {
            i_ = j;
            u8(0x1D);
            u8(sameNoCase(word, "TRUE") ? 1 : 0);
            return;
        }
        // Whatever is left must be a cell, an area or a row or column range; any other word throws
        // inside reference().
        reference(-1, inCall);
    }

    // The text of a quoted string or sheet name at i_, its quotes doubled inside.
    std::string quoted(char q) {
        std::string s;
        // Starts after the opening quote at i_: 'It''s' yields It's, and text that ends before the
        // closing quote throws.
        size_t j = i_ + 1;
        for (;;) {
            if (j >= f_.size())
                throw Unwritable{};
            if (f_[j] == q) {
                if (j + 1 < f_.size() && f_[j + 1] == q) {
                    s += q;
                    j += 2;
                    continue;
                }
                break;
            }
            s += f_[j++];
        }
        i_ = j + 1;
        return s;
    }

    // The sheet's position in names_.sheetNames, found without regard to case; reference() and
    // area() write that position as the EXTERNSHEET index.
    int sheetIndex(const std::string& name) const {
        for (size_t k = 0; k < names_.sheetNames.size(); ++k)
            if (sameNoCase(names_.sheetNames[k], name))
                return static_cast<int>(k);
        throw Unwritable{};  // another workbook, several sheets, or no such sheet
    }

    // from_chars takes no leading sign; values it cannot read or that overflow throw. Whole
    // numbers 0 to 65535 use the three-byte ptgInt, others ptgNum: 3 gives 1E 03 00, while 3.5 or
    // 70000 give 1F and eight bytes.
    void number() {
        double v = 0;
        const auto r = std::from_chars(f_.data() + i_, f_.data() + f_.size(), v);
        if (r.ec != std::errc() || !std::isfinite(v))
            throw Unwritable{};
        i_ = static_cast<size_t>(r.ptr - f_.data());
        if (v >= 0 && v <= 65535 && v == std::floor(v)) {
            u8(0x1E);
            u16(static_cast<uint16_t>(v));
        } else {
            u8(0x1F);
            f64(out_.tokens, v);
        }
    }

    // "$B$3", "B", "12" at i_: a cell, a column or a row; nullopt (i_
    // unmoved) for anything else.
    std::optional<Part> referencePart() {
        // Columns are read in base 26: "AB" gives 1*26+2 = 28, stored 0-based as 27. At most four
        // letters and eight digits are taken, so a longer run leaves a name character next and
        // yields nullopt.
        size_t j = i_;
        Part p;
        bool colAbs = false, rowAbs = false;
        if (j < f_.size() && f_[j] == '$')
            colAbs = true, ++j;
        size_t letters = 0;
        int col = 0;
        while (j < f_.size() && std::isalpha(static_cast<unsigned char>(f_[j])) && letters < 4) {
            col = col * 26 + (std::toupper(static_cast<unsigned char>(f_[j])) - 'A' + 1);
            ++j, ++letters;
        }
        if (letters == 0 && colAbs)
            rowAbs = true, colAbs = false;  // "$3": the '$' was the row's
        else if (j < f_.size() && f_[j] == '$' && letters > 0)
            rowAbs = true, ++j;
        size_t digits = 0;
        long long row = 0;
        while (j < f_.size() && std::isdigit(static_cast<unsigned char>(f_[j])) && digits < 8) {
            row = row * 10 + (f_[j] - '0');
            ++j, ++digits;
        }
        // A name or call character after the digits means the word is no reference, as in "A1B".
        if ((letters == 0 && digits == 0) || (j < f_.size() && (nameChar(f_[j]) || f_[j] == '(')))
            return std::nullopt;
        if ((letters > 0 && (col < 1 || col > kMaxCols)) ||
            (digits > 0 && (row < 1 || row > kMaxRows)))
            throw Unwritable{};  // past the edges of an xls sheet
        p.hasCol = letters > 0;
        p.hasRow = digits > 0;
        // Tracing "$B3": column absolute, row relative, so row is 2 and colField is 1|0x8000 =
        // 0x8001.
        p.row = p.hasRow ? static_cast<uint32_t>(row - 1) : 0;
        p.colField = static_cast<uint16_t>(p.hasCol ? col - 1 : 0);
        if (p.hasCol && !colAbs)
            p.colField |= 0x4000;
        if (p.hasRow && !rowAbs)
            p.colField |= 0x8000;
        i_ = j;
        return p;
    }

    // A cell, an area, or whole columns or rows; on sheet `sheet` (an
    // EXTERNSHEET entry) or, for -1, this one. References in a call's
    // arguments keep their reference class, others are values (as the
    // application writes them).
    void reference(int sheet, bool inCall) {
        skipSpace();
        auto first = referencePart();
        if (!first)
            throw Unwritable{};  // a defined name
        if (!first->hasCol || !first->hasRow) {
            rowsOrColumns(*first, inCall, sheet);
            return;
        }
        // The class is added to the base token: ptgRef is 0x24 in a call's arguments and 0x44
        // elsewhere, ptgArea 0x25 or 0x45.
        const uint8_t cls = inCall ? 0x20 : 0x40;
        // The ':' must follow the first part directly; a space before it ends the reference.
        if (i_ < f_.size() && f_[i_] == ':') {
            ++i_;
            auto last = referencePart();
            if (!last || !last->hasCol || !last->hasRow)
                throw Unwritable{};
            area(*first, *last, sheet, cls);
            return;
        }
        // ptgRef3d puts the sheet's EXTERNSHEET index before row and column, which both forms
        // write as u16 each.
        if (sheet >= 0) {
            u8(0x1A | cls);  // ptgRef3d
            u16(static_cast<uint16_t>(sheet));
        } else {
            u8(0x04 | cls);  // ptgRef
        }
        u16(static_cast<uint16_t>(first->row));
        u16(first->colField);
    }

    // Both rows, then both column fields, the order ptgArea and ptgArea3d use.
    void area(const Part& a, const Part& b, int sheet, uint8_t cls) {
        if (sheet >= 0) {
            u8(0x1B | cls);  // ptgArea3d
            u16(static_cast<uint16_t>(sheet));
        } else {
            u8(0x05 | cls);  // ptgArea
        }
        u16(static_cast<uint16_t>(a.row));
        u16(static_cast<uint16_t>(b.row));
        u16(a.colField);
        u16(b.colField);
    }

    // "A:C" and "1:3": areas over every row or every column of xls.
    void rowsOrColumns(Part first, bool inCall, int sheet = -1) {
        if (i_ >= f_.size() || f_[i_] != ':')
            throw Unwritable{};
        ++i_;
        auto last = referencePart();
        if (!last || last->hasCol != first.hasCol || last->hasRow != first.hasRow)
            throw Unwritable{};
        // "A:C": rows run from 0 to kMaxRows-1 with the row-relative bit cleared, the columns
        // keeping their own flags.
        if (first.hasCol) {
            first.row = 0, last->row = kMaxRows - 1;
            first.colField &= 0x7FFF, last->colField &= 0x7FFF;  // rows absolute
        } else {
            // "1:3": columns run from 0 to kMaxCols-1 with the column-relative bit cleared; only
            // the row-relative bit is kept.
            first.colField = static_cast<uint16_t>((first.colField & 0x8000));
            last->colField = static_cast<uint16_t>((last->colField & 0x8000) | (kMaxCols - 1));
        }
        area(first, *last, sheet, inCall ? 0x20 : 0x40);
    }

    void call(const std::string& name) {
        uint16_t index = 0;
        int fixed = -1;
        const bool builtin = functionIndex(name, index, fixed);
        // The name token goes out before the arguments, because on reading back the first operand
        // of a ptgFuncVar 255 names the function.
        if (!builtin) {
            // Any other function is called through a NAME of its own.
            if (!callableName(name))
                throw Unwritable{};
            const std::string stored = storedFunctionName(name);
            const bool future = stored.rfind("_xlfn.", 0) == 0;
            // Names with _xlfn. go to names_.functions and are reached through ptgName, others to
            // names_.addIns through ptgNameX. A name already listed (in any case) is reused, so
            // every formula refers to it by the same 1-based index n+1.
            std::vector<std::string>& list = future ? names_.functions : names_.addIns;
            size_t n = 0;
            while (n < list.size() && !sameNoCase(list[n], stored))
                ++n;
            if (n == list.size())
                list.push_back(stored);
            if (future) {
                u8(0x23);  // ptgName, reference class
                u16(static_cast<uint16_t>(n + 1));
            } else {
                u8(0x39);  // ptgNameX, value class
                // ptgNameX's EXTERNSHEET index is sheetNames.size(), the position right after the
                // sheets'.
                u16(static_cast<uint16_t>(names_.sheetNames.size()));
                u16(static_cast<uint16_t>(n + 1));
            }
            // Two zero bytes follow the name index in both forms.
            u16(0);
        }
        // Empty arguments become ptgMissArg: IF(A1,,2) has three arguments with the middle one
        // missing, and F(1,) has two.
        size_t args = 0;
        if (!take(")")) {
            for (;;) {
                skipSpace();
                if (i_ < f_.size() && (f_[i_] == ',' || f_[i_] == ')'))
                    u8(0x16);  // ptgMissArg
                else
                    expression(true);
                ++args;
                if (take(")"))
                    break;
                if (!take(","))
                    throw Unwritable{};
            }
        }
        // At most 30 arguments, and a built-in with a fixed count must get exactly that many.
        if (args > 30 || (builtin && fixed >= 0 && args != static_cast<size_t>(fixed)))
            throw Unwritable{};
        // The count includes the name operand pushed before the arguments, and index 0x00FF marks
        // the call as user-defined.
        if (!builtin) {
            u8(0x42);  // ptgFuncVar
            u8(static_cast<uint8_t>(args + 1));
            u16(0x00FF);
        } else if (fixed >= 0) {
            u8(0x41);  // ptgFunc
            u16(index);
        } else {
            u8(0x42);
            u8(static_cast<uint8_t>(args));
            u16(index);
        }
    }

    // {1,2;3,4}: ptgArray, and its values among the extra bytes.
    void array() {
        // Values are gathered first and reach the extra bytes only once the whole constant has
        // parsed.
        ++i_;
        std::vector<uint8_t> values;
        size_t cols = 0, rows = 1, inRow = 0;
        for (;;) {
            skipSpace();
            if (i_ >= f_.size())
                throw Unwritable{};
            const char c = f_[i_];
            if (c == '"') {
                values.push_back(0x02);
                string16(values, toUtf16(quoted('"')), true);
            } else if (c == '#') {
                bool matched = false;
                for (const char* e : kErrorLiterals)
                    if (f_.substr(i_, std::strlen(e)) == e) {
                        i_ += std::strlen(e);
                        values.push_back(0x10);
                        values.push_back(static_cast<uint8_t>(*parseErrorText(e)));
                        values.insert(values.end(), 7, 0);
                        matched = true;
                        break;
                    }
                if (!matched)
                    throw Unwritable{};
            } else if (sameNoCase(f_.substr(i_, 4), "TRUE") ||
                       sameNoCase(f_.substr(i_, 5), "FALSE")) {
                const bool t = sameNoCase(f_.substr(i_, 4), "TRUE");
                i_ += t ? 4 : 5;
                values.push_back(0x04);
                values.push_back(t ? 1 : 0);
                values.insert(values.end(), 7, 0);
            } else {
                // A leading '-' is read here since from_chars takes no sign; nothing else in an
                // array handles signs.
                const bool negative = f_[i_] == '-';
                if (negative)
                    ++i_;
                double v = 0;
                const auto r = std::from_chars(f_.data() + i_, f_.data() + f_.size(), v);
                if (r.ec != std::errc())
                    throw Unwritable{};
                i_ = static_cast<size_t>(r.ptr - f_.data());
                values.push_back(0x01);
                f64(values, negative ? -v : v);
            }
            // A row ends at ';' or '}' and must match the first row's length, so {1,2;3} throws
            // when its second row ends after one value.
            ++inRow;
            skipSpace();
            if (i_ >= f_.size())
                throw Unwritable{};
            const char sep = f_[i_++];
            if (sep == ',')
                continue;
            if (cols != 0 && inRow != cols)
                throw Unwritable{};  // rows of different lengths
            cols = inRow, inRow = 0;
            if (sep == '}')
                break;
            if (sep != ';')
                throw Unwritable{};
            ++rows;
        }
        // The column count less one must fit a byte and the row count less one two bytes:
        // {1,2;3,4} writes 01 01 00, then its four values row by row, each number as 01 and eight
        // bytes.
        if (cols > 256 || rows > 65535)
            throw Unwritable{};
        // ptgArray's seven bytes stay zero; its values live only in the extra bytes.
        u8(0x40);  // ptgArray, value class
        out_.tokens.insert(out_.tokens.end(), 7, 0);
        out_.extra.push_back(static_cast<uint8_t>(cols - 1));
        out_.extra.push_back(static_cast<uint8_t>(rows - 1));
        out_.extra.push_back(static_cast<uint8_t>((rows - 1) >> 8));
        out_.extra.insert(out_.extra.end(), values.begin(), values.end());
    }

    std::string_view f_;
    size_t i_ = 0;
    // Current nesting of expression() and unary(); it is not unwound on a throw, as the Compiler
    // is then dropped.
    size_t depth_ = 0;
    // Shared with the caller and its other formulas: calls append the function names they need.
    FormulaNames& names_;
    FormulaTokens out_;
};

}  // namespace

// The names a successful formula added stay for later formulas; a failure shrinks both lists back
// to their sizes on entry.
std::optional<FormulaTokens> formulaTokens(std::string_view text, FormulaNames& names) {
    const size_t known = names.functions.size(), knownAddIns = names.addIns.size();
    try {
        return Compiler(text, names).run();
    } catch (const Unwritable&) {
        names.functions.resize(known);  // names only a failed formula needed
        names.addIns.resize(knownAddIns);
        return std::nullopt;
    }
}

}  // namespace tessaro::sheet::formats::biff
