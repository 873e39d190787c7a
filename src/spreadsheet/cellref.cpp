/*
 * Converts between 0-based coordinates and A1 texts, going through 1-based column numbers in
 * bijective base 26. Parsing rejects anything past the largest int rather than wrapping, but
 * checks no sheet's column or row limit.
 */
#include "spreadsheet/cellref.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace tessaro::sheet {

std::string columnLetters(int column1) {
    std::string text;
    long long n = column1;
    while (n > 0) {
        // One is taken off before each division because the digits run 1 to 26, not 0 to 25. For
        // 28, the remainder is 1, giving 'B'; then n = 1 gives 'A', so the result is "AB".
        const long long r = (n - 1) % 26;
        text.insert(text.begin(), static_cast<char>('A' + r));
        n = (n - 1) / 26;
    }
    return text;
}

std::optional<int> columnNumber(std::string_view letters) {
    if (letters.empty())
        return std::nullopt;
    long long n = 0;
    for (char ch : letters) {
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
        if (ch < 'A' || ch > 'Z')
            return std::nullopt;
        n = n * 26 + (ch - 'A' + 1);
        // Checked after every letter, so a long run of letters is refused before the long long
        // could overflow.
        if (n > INT_MAX)
            return std::nullopt;
    }
    return static_cast<int>(n);
}

std::optional<CellRef> parseA1(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && text[i] == '$')
        ++i;
    const size_t letters = i;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])))
        ++i;
    auto col = columnNumber(text.substr(letters, i - letters));
    if (!col)
        return std::nullopt;
    if (i < text.size() && text[i] == '$')
        ++i;
    if (i == text.size())
        return std::nullopt;
    long long row = 0;
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch < '0' || ch > '9')
            return std::nullopt;
        row = row * 10 + (ch - '0');
        if (row > INT_MAX)
            return std::nullopt;
    }
    // Digits that are only zeros, as in "A0", give row 0, which has no A1 form.
    if (row < 1)
        return std::nullopt;
    return CellRef{static_cast<int>(row - 1), *col - 1};
}

std::string toA1(CellRef ref) {
    return columnLetters(ref.col + 1) + std::to_string(ref.row + 1);
}

std::optional<RangeRect> parseRange(std::string_view text) {
    const auto colon = text.find(':');
    auto a = parseA1(text.substr(0, colon));
    if (!a)
        return std::nullopt;
    if (colon == std::string_view::npos)
        return RangeRect{*a, *a};
    auto b = parseA1(text.substr(colon + 1));
    if (!b)
        return std::nullopt;
    // The corners are ordered, so "C3:A1" gives the same rectangle as "A1:C3": {0,0} to {2,2}.
    return RangeRect{{std::min(a->row, b->row), std::min(a->col, b->col)},
                     {std::max(a->row, b->row), std::max(a->col, b->col)}};
}

std::string toA1(const RangeRect& rect) {
    if (rect.first == rect.last)
        return toA1(rect.first);
    return toA1(rect.first) + ":" + toA1(rect.last);
}

}  // namespace tessaro::sheet
