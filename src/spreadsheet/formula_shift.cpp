#include "spreadsheet/formula_shift.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>

#include "spreadsheet/cellref.h"

namespace tessaro::sheet {
namespace {

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// Characters of names, references and function names; bytes of non-ASCII
// UTF-8 characters count, as sheet and defined names may use them.
bool isNameChar(char c) {
    return isLetter(c) || isDigit(c) || c == '_' || c == '.' || c == '$' || c == '\\' ||
           static_cast<unsigned char>(c) >= 0x80;
}

constexpr std::array<std::string_view, 8> kErrorLiterals = {
    "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#GETTING_DATA"};

// One part of a reference: a column, a row, or both.
struct Part {
    bool hasCol = false, colAbs = false;
    bool hasRow = false, rowAbs = false;
    long long col = 0;  // 0-based
    long long row = 0;  // 0-based
};

// Parses all of `t` as "$A$1", "A1", "$A", "A", "$1" or "1" (which ones are
// allowed is chosen by the caller through the result's hasCol / hasRow). A
// row past `maxRow` makes it no reference. The other A1 parsers are parseA1
// (cellref.h) and the xlsx reader's parseCellRef (xlsx_cell_ref.h).
std::optional<Part> parsePart(std::string_view t, long long maxRow) {
    Part p;
    size_t i = 0;
    bool dollar = i < t.size() && t[i] == '$';
    if (dollar)
        ++i;
    size_t letters = i;
    while (i < t.size() && isLetter(t[i]))
        ++i;
    if (i > letters) {
        if (i - letters > 3)
            return std::nullopt;
        auto col = columnNumber(t.substr(letters, i - letters));
        if (!col || *col > kMaxColsXlsx)
            return std::nullopt;
        p.hasCol = true;
        p.colAbs = dollar;
        p.col = *col - 1;
        dollar = i < t.size() && t[i] == '$';
        if (dollar)
            ++i;
    }
    const size_t digits = i;
    long long row = 0;
    while (i < t.size() && isDigit(t[i])) {
        row = row * 10 + (t[i] - '0');
        if (row > maxRow)
            return std::nullopt;
        ++i;
    }
    if (i != t.size())
        return std::nullopt;
    if (i > digits) {
        if (row < 1)
            return std::nullopt;
        p.hasRow = true;
        p.rowAbs = dollar;
        p.row = row - 1;
    } else if (dollar) {
        return std::nullopt;  // "A$" with no row
    }
    if (!p.hasCol && !p.hasRow)
        return std::nullopt;
    return p;
}

// Moves a part; false when it falls off the sheet.
bool movePart(Part& p, int rows, int cols, int rowLimit) {
    if (p.hasCol && !p.colAbs)
        p.col += cols;
    if (p.hasRow && !p.rowAbs)
        p.row += rows;
    return (!p.hasCol || (p.col >= 0 && p.col < kMaxColsXlsx)) &&
           (!p.hasRow || (p.row >= 0 && p.row < rowLimit));
}

// Written in place: this runs for every follower of a shared formula.
void appendPart(const Part& p, std::string& out) {
    if (p.hasCol) {
        if (p.colAbs)
            out += '$';
        char letters[4];
        char* end = letters + sizeof letters;
        char* at = end;
        for (long long n = p.col + 1; n > 0; n = (n - 1) / 26)
            *--at = static_cast<char>('A' + (n - 1) % 26);
        out.append(at, end);
    }
    if (p.hasRow) {
        if (p.rowAbs)
            out += '$';
        char digits[20];
        const auto r = std::to_chars(digits, digits + sizeof digits, p.row + 1);
        out.append(digits, r.ptr);
    }
}

// The end of the bracketed run that starts at f[i]: "[1]" or a structured
// reference such as "[[#This Row],[Amount]]".
size_t bracketEnd(std::string_view f, size_t i) {
    int depth = 0;
    for (size_t j = i; j < f.size(); ++j) {
        if (f[j] == '[')
            ++depth;
        else if (f[j] == ']' && --depth == 0)
            return j + 1;
    }
    return f.size();
}

// The token that starts at f[i]: a name-like run, or a number that may carry
// an exponent ("1.5E+3"), so that its digits are never read as a row.
size_t tokenEnd(std::string_view f, size_t i) {
    size_t j = i;
    while (j < f.size() && isNameChar(f[j]))
        ++j;
    // "1E+3": a run of digits, an optional fraction and E make a number.
    size_t k = i;
    while (k < f.size() && (isDigit(f[k]) || f[k] == '.'))
        ++k;
    if (k > i && k < f.size() && (f[k] == 'E' || f[k] == 'e') && k + 1 < f.size() &&
        (f[k + 1] == '+' || f[k + 1] == '-') && k + 2 < f.size() && isDigit(f[k + 2])) {
        k += 2;
        while (k < f.size() && isDigit(f[k]))
            ++k;
        return k;
    }
    return j;
}

}  // namespace

size_t formulaQuotedEnd(std::string_view f, size_t i) {
    const char q = f[i];
    size_t j = i + 1;
    while (j < f.size()) {
        if (f[j] == q) {
            if (j + 1 < f.size() && f[j + 1] == q) {
                j += 2;
                continue;
            }
            break;
        }
        ++j;
    }
    return std::min(j + 1, f.size());
}

std::optional<ShiftedFormula> shiftFormula(std::string_view f, int rows, int cols,
                                           ShiftOptions options) {
    const bool shared = options.mode == ShiftMode::SharedFormula;
    const int rowLimit = options.rowLimit;
    const long long maxRow = shared ? rowLimit : INT_MAX;
    ShiftedFormula out;
    out.text.reserve(f.size() + 8);
    size_t i = 0;
    while (i < f.size()) {
        const char c = f[i];
        if (c == '"' || (shared && c == '\'')) {
            const size_t j = formulaQuotedEnd(f, i);
            out.text.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        if (c == '[' && shared) {
            const size_t j = bracketEnd(f, i);
            out.text.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        if (c == '\'' || c == '[')
            return std::nullopt;  // quoted sheet, other workbook, table
        if (c == '#') {
            bool matched = false;
            for (std::string_view e : kErrorLiterals) {
                if (f.substr(i, e.size()) == e) {
                    out.text.append(e);
                    i += e.size();
                    matched = true;
                    break;
                }
            }
            if (!matched)
                out.text += f[i++];
            continue;
        }
        if (!isNameChar(c)) {
            out.text += c;
            ++i;
            continue;
        }
        const size_t end = tokenEnd(f, i);
        const std::string_view tok = f.substr(i, end - i);
        const char next = end < f.size() ? f[end] : '\0';
        if (next == '!' && !shared)
            return std::nullopt;
        // A function, or a sheet name whose reference follows the '!'.
        if (next == '(' || next == '!') {
            out.text.append(tok);
            i = end;
            continue;
        }
        auto first = parsePart(tok, maxRow);
        // A range "A1:B2", "A:C" or "1:3" moves as one: if either end falls
        // off the sheet, the whole range is #REF!.
        if (first && next == ':') {
            const size_t start2 = end + 1;
            const size_t end2 = start2 < f.size() ? tokenEnd(f, start2) : start2;
            const char after = end2 < f.size() ? f[end2] : '\0';
            auto second = parsePart(f.substr(start2, end2 - start2), maxRow);
            if (second && after != '(' && after != '!' && second->hasCol == first->hasCol &&
                second->hasRow == first->hasRow) {
                const bool ok1 = movePart(*first, rows, cols, rowLimit);
                const bool ok2 = movePart(*second, rows, cols, rowLimit);
                if (ok1 && ok2) {
                    appendPart(*first, out.text);
                    out.text += ':';
                    appendPart(*second, out.text);
                } else {
                    out.text += "#REF!";
                    out.refError = true;
                }
                i = end2;
                continue;
            }
        }
        // A single reference needs both a column and a row; "A" or "12" alone
        // is a name or a number.
        if (first && first->hasCol && first->hasRow) {
            if (movePart(*first, rows, cols, rowLimit)) {
                appendPart(*first, out.text);
            } else {
                out.text += "#REF!";
                out.refError = true;
            }
        } else {
            out.text.append(tok);
        }
        i = end;
    }
    return out;
}

}  // namespace tessaro::sheet
