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
};

// True when `text` reads as a number; `out` then holds it. Anything else
// stays text exactly as written.
bool typeTextField(std::string_view text, TypedField& out);

}  // namespace tessaro::sheet::formats
