/*
 * Rewrites an A1-style formula with its relative references moved, in one left-to-right pass that
 * copies everything it does not take for a reference. Quoted strings, quoted sheet names and
 * bracketed parts are copied whole, so nothing inside them moves. Elsewhere a run of name
 * characters is read as one token. A token not followed by '(' or '!' is tried as a cell reference
 * (parsePart for the letters, then for the digits) or as one end of a whole-column or whole-row
 * range. emitPart writes each part back, adding the offset only to parts without '$', and when any
 * part leaves the sheet the whole reference becomes #REF!.
 */
#include "spreadsheet/formats/xlsx_formula.h"

#include <cctype>

#include "spreadsheet/cellref.h"

namespace tessaro::sheet::formats {
namespace {

bool isAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// Characters that can continue a name; a letter or digit right after one of these is not a new
// token, so names such as _A1 pass through one character at a time, unchanged. Bytes from 0x80
// count, so UTF-8 names stay whole.
bool isNameChar(char c) {
    return isAlpha(c) || isDigit(c) || c == '_' || c == '.' || c == '\\' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// One part of a reference: "$AB" or "12", as parsed at text[pos].
struct Part {
    // Set when the part began with '$'; emitPart then never moves it.
    bool absolute = false;
    // True for a column part; it picks the column or row limit and whether emitPart writes letters
    // or digits.
    bool letters = false;
    // Letters count in base 26 with A as 1, so AB is 1*26+2 = 28.
    long value = 0;  // 1-based
    // Index just past the part; callers compare it with the token's end to make sure the part used
    // the whole token.
    size_t end = 0;
};

// Reads an optional '$', then column letters or row digits from pos. It returns false when there
// are none or the value lies off the sheet; out.absolute is already set by then, but the other
// fields are not.
bool parsePart(std::string_view f, size_t pos, bool wantLetters, Part& out) {
    size_t i = pos;
    out.absolute = i < f.size() && f[i] == '$';
    if (out.absolute)
        ++i;
    const size_t start = i;
    long v = 0;
    if (wantLetters) {
        // The loop stops after four letters, and four letters fail the three-letter check below,
        // so a token like ABCD1 is never taken for a reference.
        while (i < f.size() && isAlpha(f[i]) && i - start < 4) {
            v = v * 26 + (std::toupper(static_cast<unsigned char>(f[i])) - 'A' + 1);
            ++i;
        }
        if (i == start || i - start > 3 || v > kMaxColsXlsx)
            return false;
    } else {
        // At most eight digits are read; a longer run leaves digits behind, so the part's end
        // falls short of the token's end and callers reject it. Row 0 fails the check below.
        while (i < f.size() && isDigit(f[i]) && i - start < 8)
            v = v * 10 + (f[i++] - '0');
        if (i == start || v < 1 || v > kMaxRowsXlsx)
            return false;
    }
    out.letters = wantLetters;
    out.value = v;
    out.end = i;
    return true;
}

// Appends the part moved by `delta`; false when it leaves the sheet.
bool emitPart(std::string& out, const Part& p, int delta) {
    // Example: relative column 2 (B) with delta -2 gives 0 and fails; $B keeps 2 whatever the
    // delta.
    long v = p.value;
    if (!p.absolute)
        v += delta;
    const long limit = p.letters ? kMaxColsXlsx : kMaxRowsXlsx;
    if (v < 1 || v > limit)
        return false;
    if (p.absolute)
        out += '$';
    out += p.letters ? columnLetters(static_cast<int>(v)) : std::to_string(v);
    return true;
}

}  // namespace

std::string shiftFormula(std::string_view f, int dRow, int dCol) {
    std::string out;
    // A little spare room, because a moved reference can grow, as Z9 to AA10 does.
    out.reserve(f.size() + 8);
    size_t i = 0;
    while (i < f.size()) {
        const char c = f[i];
        // A doubled quote stays inside the run, and an unclosed quote copies the rest of the
        // formula. In 'It''s'!A1 the sheet name is copied whole, then '!' is copied, then A1 is
        // moved.
        if (c == '"' || c == '\'') {
            // Quoted text or sheet name; a doubled quote stands for itself.
            size_t j = i + 1;
            while (j < f.size()) {
                if (f[j] == c) {
                    if (j + 1 < f.size() && f[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            j = j < f.size() ? j + 1 : j;
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        // Brackets are counted, so a nested structured reference such as Table[[#This Row],[Qty]]
        // is copied as one piece; an unclosed bracket copies the rest of the formula.
        if (c == '[') {
            int depth = 0;
            size_t j = i;
            for (; j < f.size(); ++j) {
                if (f[j] == '[')
                    ++depth;
                if (f[j] == ']' && --depth == 0)
                    break;
            }
            j = j < f.size() ? j + 1 : j;
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        // A token starts only at '$', a letter or a digit that does not continue a name, so the 1
        // in Sheet1 is never read on its own.
        const bool startsToken =
            (c == '$' || isAlpha(c) || isDigit(c)) && (i == 0 || !isNameChar(f[i - 1]));
        if (!startsToken) {
            out += c;
            ++i;
            continue;
        }
        // Find the whole token so names and functions pass untouched.
        size_t end = i;
        // '$' is part of the run, so $A$1 is read as one token.
        while (end < f.size() && (isNameChar(f[end]) || f[end] == '$'))
            ++end;
        // Function calls such as LOG10( and unquoted sheet names such as Sheet2! look like cell
        // references but are copied unchanged.
        const bool followedByParenOrBang = end < f.size() && (f[end] == '(' || f[end] == '!');
        Part col, row;
        std::string moved;
        bool isRef = false, offSheet = false;
        size_t refEnd = i;
        if (!followedByParenOrBang) {
            // Both parts must cover the whole token: in A1B the row ends before the B, so A1B
            // stays as written.
            if (parsePart(f, i, true, col) && parsePart(f, col.end, false, row) && row.end == end) {
                // A cell reference: column then row.
                isRef = true;
                refEnd = end;
                offSheet = !emitPart(moved, col, dCol) || !emitPart(moved, row, dRow);
            } else if (end < f.size() && f[end] == ':') {
                // Whole columns (A:C) or whole rows (1:3).
                Part a, b;
                // One end of a range is all letters (columns) or all digits (rows). The end after
                // ':' must be of the same kind and must fill its own run of name characters.
                const bool letters = parsePart(f, i, true, a) && a.end == end;
                const bool digits = !letters && parsePart(f, i, false, a) && a.end == end;
                if (letters || digits) {
                    size_t bEnd = end + 1;
                    while (bEnd < f.size() && (isNameChar(f[bEnd]) || f[bEnd] == '$'))
                        ++bEnd;
                    if (parsePart(f, end + 1, letters, b) && b.end == bEnd) {
                        const int d = letters ? dCol : dRow;
                        isRef = true;
                        refEnd = bEnd;
                        // If either end leaves the sheet the whole range becomes #REF!; for
                        // example, A:C moved by dCol -1 puts A at column 0.
                        offSheet = !emitPart(moved, a, d);
                        moved += ':';
                        offSheet = !emitPart(moved, b, d) || offSheet;
                    }
                }
            }
        }
        if (isRef) {
            // Example: A1 with dRow 1 and dCol 1 gives B2, $A$1 stays $A$1, and A1 with dRow -1
            // gives #REF!.
            out += offSheet ? "#REF!" : moved;
            i = refEnd;
        } else {
            // Tokens that are not references, such as names and numbers like 1.5, are copied as
            // they are.
            out.append(f.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

}  // namespace tessaro::sheet::formats
