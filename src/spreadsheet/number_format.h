// How cells are shown: numbers through their number format, dates and times
// through their codes (built-in ones through FormatSettings), booleans and
// errors as their texts. Used for the clipboard text and for CSV output.
// Not done: fill characters ("*x" shows nothing), locale-specific built-ins
// other than the short date and the date and time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "spreadsheet/cell.h"

namespace tessaro::sheet {

class Workbook;

// The shortest text that reads back as the same double: fixed notation for
// magnitudes from 1e-9 to below 1e16, else scientific ("1.5E+20"). -0 is "0".
void appendGeneralNumber(double value, std::string& out);
// The same text written at `out`, which has room for kGeneralNumberRoom
// characters; returns the end of what was written.
inline constexpr size_t kGeneralNumberRoom = 64;
char* writeGeneralNumber(double value, char* out);

// One parsed number format code, such as "#,##0.00;[Red]-#,##0.00" or
// "yyyy-mm-dd hh:mm". Unsupported parts fall back to General; nothing throws.
class NumberFormat {
  public:
    explicit NumberFormat(std::string_view code);
    ~NumberFormat();
    NumberFormat(NumberFormat&&) noexcept;
    NumberFormat& operator=(NumberFormat&&) noexcept;

    void appendNumber(double value, bool date1904, std::string& out) const;
    // Text under the format's text section ("@"), or as it is.
    void appendText(std::string_view text, std::string& out) const;
    bool isGeneral() const { return general_; }
    // True when a number under the format shows a year, month or day; times
    // of day and elapsed times ("h:mm", "[h]:mm") do not count, as they do
    // for showsDateOrTime (styles.h).
    bool showsDate() const;

    struct Section;

  private:
    std::vector<Section> sections_;
    int textSection_ = -1;  // index of the section with '@', -1 when none
    int builtinDate_ = -1;  // 14 or 22: shown through FormatSettings
    // The FormatSettings pattern of a built-in date, as the settings were
    // when the format was made.
    std::unique_ptr<Section> builtinSection_;
    bool general_ = false;
};

// Display texts of the cells of one workbook; parsed formats are cached per
// style, and the texts of recent formatted numbers (dates repeat), so one
// CellDisplay should serve a whole sheet. Not for use by two threads at once.
class CellDisplay {
  public:
    explicit CellDisplay(const Workbook& book);
    ~CellDisplay();
    void append(const Cell& cell, std::string& out);
    std::string text(const Cell& cell);
    // The parsed number format of a style; null for style 0 (General).
    const NumberFormat* formatOf(uint32_t style) {
        if (style < byStyle_.size() && byStyle_[style])
            return byStyle_[style];
        return style == 0 ? nullptr : parseFormatOf(style);
    }
    // `value` under `format`, one of formatOf's, as append shows it: a text
    // kept from an earlier cell or made in `scratch`, valid until the next call.
    std::string_view numberText(const NumberFormat& format, double value, std::string& scratch);

  private:
    struct Shown;
    const NumberFormat* parseFormatOf(uint32_t style);

    const Workbook* book_;
    std::vector<const NumberFormat*> byStyle_;
    std::unordered_map<std::string, std::unique_ptr<NumberFormat>> byCode_;
    std::unique_ptr<Shown[]> shown_;
    std::string scratch_;
};

}  // namespace tessaro::sheet
