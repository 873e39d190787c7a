// Typing of text fields, shared by the readers of text files (CSV, HTML
// tables): which fields a spreadsheet application turns into numbers, and the
// number format that shows them back exactly as written.
#pragma once

#include <string>
#include <string_view>

namespace tessaro::sheet::formats {

struct TypedField {
    double number = 0;
    // Format code that shows `number` as the field was written; empty for
    // General.
    std::string numberFormat;
    // Names numberFormat among the few codes typing makes, one key per
    // code, so that a reader can map it to a style without comparing texts.
    // 0 for General.
    unsigned formatKey = 0;
};

// True when `text` reads as a number; `out` then holds it. Converted are
// plain decimals (General; "0.00" with the decimals written when the last
// is a zero, as in "1.50"), ISO dates "2024-01-05" and "2024/01/05", those
// with a time " 13:45" or " 13:45:30", times "13:45" and "13:45:30" (as
// serials of the 1900 date system), numbers grouped by thousands
// ("-1,234.50") and percentages ("12.5%"). Anything else stays text exactly
// as written: leading zeros, more than 15 digits, exponents, spaces, dates
// that don't exist, months, days or hours that are not two digits.
// Reusing one `out` across calls saves allocating its format.
bool typeTextField(std::string_view text, TypedField& out);

}  // namespace tessaro::sheet::formats
