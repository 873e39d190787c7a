// Merging one input file into the job's target sheet: every visible
// worksheet's block, from A1 to the used range's last cell, is copied through
// the clipboard and pasted at column A of the next free row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "merge/ModExcel.h"
#include "spreadsheet/errors.h"

namespace tessaro::merge {

// Returned by CheckClipboardText when the clipboard holds no text.
inline constexpr const char* kClipboardSentinel = "clipboard";
// After this many copies that leave no text on the clipboard the merge stops.
inline constexpr int kMaxCopyAttempts = 10;
inline constexpr const char* kClipboardFailed = "클립보드에 복사하지 못했습니다.";

// Thrown when the merge was abandoned because the window is closing.
class MergeCancelled : public sheet::SpreadsheetError {
  public:
    MergeCancelled() : SpreadsheetError("the merge was cancelled") {}
};

// Which rows of a sheet's block are copied and where they land.
struct BlockPlan {
    int skipRows = 0;          // rows left off the top of the block
    std::string column = "A";  // target column the block is pasted at
};

// A block as it landed in the target: 1-based first row, its rows, and the
// target's column of its right edge.
struct PastedBlock {
    int32_t targetRow = 1;
    int rows = 0;
    int lastColumn = 0;
};

struct MergeHooks {
    // After each copy, before the clipboard is checked (the window handles
    // events there).
    std::function<void()> waitAfterCopy;
    // "clipboard" when the clipboard holds no text, else "".
    std::function<std::string()> checkClipboardText;
    // True once the merge should stop at once.
    std::function<bool()> cancelled;
    // Before a visible sheet's block is copied, given its last row and column
    // (1-based); nullopt leaves the block out. Unset: the whole block at A.
    std::function<std::optional<BlockPlan>(int lastRow, int lastColumn)> planBlock;
    // After a block was pasted.
    std::function<void(const PastedBlock& block)> afterPaste;
    // The file is password-protected and no password known opened it: true
    // when another password was set on the data module to try (the open is
    // tried again), false to leave the file unopened.
    std::function<bool(const std::string& path)> passwordNeeded;
};

// NoWorksheet: the file opened but holds no worksheet (chart sheets only);
// nothing was pasted and the run goes on.
enum class MergeOutcome { Merged, NoWorksheet, NotOpened };

// Column letters of a 1-based column number: 1 -> A, 27 -> AA, 703 -> AAA;
// empty for 0 or below.
std::string ColumnLetters(int column);

// Opens `path` through the data module and stacks its visible sheets at
// `nextTargetRow`, which grows by each block's height. The target workbook is
// created first when `firstFile`. The source workbook is closed once its
// sheets are pasted. Errors of the engine pass on as exceptions;
// a file that can't be opened gives NotOpened (exMod.lastOpenError() says why).
MergeOutcome MergeOneFile(TexMod& exMod, const std::string& path, bool firstFile,
                          int32_t& nextTargetRow, const MergeHooks& hooks);

}  // namespace tessaro::merge
