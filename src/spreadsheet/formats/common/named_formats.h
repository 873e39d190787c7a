// Number formats that office HTML and XML exports name instead of writing
// their code. Internal to the formats folder.
#pragma once

#include <string>
#include <unordered_map>

namespace tessaro::sheet::formats {

// The format code of a number format given by name ("Short Date",
// "Standard"), as XML Spreadsheet 2003 and HTML exports (mso-number-format)
// write them; any other text is already a code and comes back unchanged.
inline std::string namedNumberFormat(const std::string& f) {
    static const std::unordered_map<std::string, std::string> kNamed = {
        {"General", "General"},
        {"General Number", "General"},
        {"General Date", "m/d/yyyy h:mm"},
        {"Long Date", "dddd, mmmm dd, yyyy"},
        {"Medium Date", "dd-mmm-yy"},
        {"Short Date", "m/d/yyyy"},
        {"Long Time", "h:mm:ss AM/PM"},
        {"Medium Time", "h:mm AM/PM"},
        {"Short Time", "h:mm"},
        {"Currency", "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)"},
        {"Euro Currency", "[$\xE2\x82\xAC-2]\\ #,##0.00"},
        {"Fixed", "0.00"},
        {"Standard", "#,##0.00"},
        {"Percent", "0.00%"},
        {"Scientific", "0.00E+00"},
        {"Yes/No", "\"Yes\";\"Yes\";\"No\""},
        {"True/False", "\"True\";\"True\";\"False\""},
        {"On/Off", "\"On\";\"On\";\"Off\""},
    };
    const auto it = kNamed.find(f);
    return it != kNamed.end() ? it->second : f;
}

}  // namespace tessaro::sheet::formats
