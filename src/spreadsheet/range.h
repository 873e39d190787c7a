// A rectangle of one worksheet as the automation interface has it, and the
// worksheet members that make one. Row() and the A1 texts are 1-based;
// RangeRect is 0-based.
#pragma once

#include <filesystem>
#include <string_view>

#include "spreadsheet/formats/formats.h"
#include "spreadsheet/worksheet.h"

namespace tessaro::sheet {

inline constexpr int xlUp = -4162;
inline constexpr int xlDown = -4121;
inline constexpr int xlToLeft = -4159;
inline constexpr int xlToRight = -4161;
inline constexpr int xlPasteAll = -4104;
inline constexpr int xlPasteColumnWidths = 8;
inline constexpr int xlPasteSpecialOperationNone = -4142;

class Application;

// The text Copy puts on the system clipboard for a block of a workbook
// opened with a password: it says nothing of the cells.
inline constexpr const char* kProtectedClipboardText =
    "(암호로 보호된 파일의 내용은 클립보드에 텍스트로 내놓지 않습니다.)";

// A rectangle of one worksheet. Rows() and Columns() return the same cells
// counted by rows or by columns, as the automation interface does.
class Range {
  public:
    Range(Application& app, Worksheet& sheet, RangeRect rect);

    Range Rows() const;
    Range Columns() const;
    // Cells in the range, or rows / columns after Rows() / Columns().
    long long Count() const;
    // From the range's top-left cell, the edge of the data in a direction
    // (xlUp, xlDown, xlToLeft, xlToRight), as Ctrl+arrow moves.
    Range End(int direction) const;
    int Row() const;     // 1-based first row
    int Column() const;  // 1-based first column
    void Select();
    // Snapshot to the application clipboard and text to the system clipboard
    // (for a protected workbook, kProtectedClipboardText instead).
    void Copy();
    // xlPasteAll or xlPasteColumnWidths, with the top-left cell at this
    // range's first cell. Throws SpreadsheetError when nothing was copied or
    // the block would pass the sheet's last column.
    void PasteSpecial(int pasteType, int operation = xlPasteSpecialOperationNone);

    const RangeRect& rect() const { return rect_; }
    Worksheet& worksheet() const { return *sheet_; }

  private:
    enum class Counting { Cells, Rows, Columns };
    Range(Application& app, Worksheet& sheet, RangeRect rect, Counting counting);

    Application* app_;
    Worksheet* sheet_;
    RangeRect rect_;
    Counting counting_ = Counting::Cells;
};

Range UsedRange(Application& app, Worksheet& sheet);
// Range("A1") or Range("A1", "D8"); throws SpreadsheetError on a bad address.
Range GetRange(Application& app, Worksheet& sheet, std::string_view cell1,
               std::string_view cell2 = {});

int GetVisible(const Worksheet& sheet);  // -1, 0 or 2

// Worksheet.SaveAs: writes the sheet's workbook, the format chosen by the
// extension of `file`. An existing file is replaced only while the
// application's DisplayAlerts is false (nobody could be asked) and
// `ifExists` allows it; otherwise it is a FileError (FileExists), also for a
// file that appears while the save runs. Afterwards the workbook carries the
// new name and path. `protection` encrypts it or keeps it to its owner.
void SaveAs(Application& app, Worksheet& sheet, const std::filesystem::path& file,
            formats::IfExists ifExists = formats::IfExists::Replace,
            const formats::SaveProtection& protection = {});

}  // namespace tessaro::sheet
