/*
 * Converts between error codes and their display texts by a linear search of one seven-entry
 * table. A code outside the table reads as "#N/A", and parsing needs an exact, case-sensitive
 * match.
 */
#include "spreadsheet/cell.h"

#include <array>
#include <utility>

namespace tessaro::sheet {
namespace {

constexpr std::array<std::pair<ErrorCode, std::string_view>, 7> kErrors = {{
    {ErrorCode::Null, "#NULL!"},
    {ErrorCode::Div0, "#DIV/0!"},
    {ErrorCode::Value, "#VALUE!"},
    {ErrorCode::Ref, "#REF!"},
    {ErrorCode::Name, "#NAME?"},
    {ErrorCode::Num, "#NUM!"},
    {ErrorCode::NA, "#N/A"},
}};

}  // namespace

std::string_view errorText(ErrorCode code) {
    for (const auto& [c, t] : kErrors)
        if (c == code)
            return t;
    return "#N/A";
}

std::optional<ErrorCode> parseErrorText(std::string_view text) {
    for (const auto& [c, t] : kErrors)
        if (t == text)
            return c;
    return std::nullopt;
}

}  // namespace tessaro::sheet
