/*
 * Merges one input workbook into the target sheet. It opens the source, retrying as long as the
 * password hook supplies another password, and creates the target workbook for the first file
 * only. Each visible sheet's block is copied through the clipboard and pasted at the running
 * target row. The hooks steer each step: planBlock trims or skips a block, waitAfterCopy and
 * checkClipboardText catch copies that left no text, cancelled aborts with MergeCancelled, and
 * afterPaste reports where the block landed. nextTargetRow is shared across calls and grows by
 * each pasted block's height.
 */
#include "merge/merge_file.h"

#include <climits>
#include <utility>

#include "spreadsheet/cellref.h"

namespace tessaro::merge {

std::string ColumnLetters(int column) {
    return sheet::columnLetters(column);
}

MergeOutcome MergeOneFile(TexMod& exMod, const std::string& path, bool firstFile,
                          int32_t& nextTargetRow, const MergeHooks& hooks) {
    // A failed open is retried only when it failed for want of a password and the hook reports
    // that another one was set; any other failure, or no hook, gives NotOpened.
    while (!exMod.OpenSourceWorkbook(path, 1)) {
        // A read stopped because the run was: no fault of the file.
        if (hooks.cancelled && hooks.cancelled())
            throw MergeCancelled();
        if (!exMod.lastOpenNeedsPassword() || !hooks.passwordNeeded || !hooks.passwordNeeded(path))
            return MergeOutcome::NotOpened;
    }
    const int sheetCount = exMod.SourceSheetCount();
    if (firstFile)
        exMod.CreateTargetWorkbook(1);

    for (int index = 1; index <= sheetCount; ++index) {
        exMod.SelectSourceSheet(index);
        if (!exMod.IsSourceSheetVisible())
            continue;
        int rows = 0, columns = 0;
        exMod.MeasureUsedRange(rows, columns, "");
        // The block runs from A1 to the used range's last cell, so data that
        // starts below row 1 or right of column A keeps its last rows and columns.
        int firstRow = 1, firstColumn = 1;
        exMod.UsedRangeOrigin(firstRow, firstColumn);
        // Used range origin plus size gives the last cell: origin row 3 with 5 rows gives lastRow
        // 7.
        const int lastRow = firstRow + rows - 1;
        const int lastColumn = firstColumn + columns - 1;
        BlockPlan plan;
        if (hooks.planBlock) {
            auto planned = hooks.planBlock(lastRow, lastColumn);
            if (!planned)
                continue;
            plan = std::move(*planned);
        }
        // The copy starts at row skipRows + 1, so with lastRow 7 and skipRows 1 the range is A2 to
        // row 7, six rows.
        const int rowsPasted = lastRow - plan.skipRows;

        // Appended piece by piece: GCC 12 warns falsely on "A" + std::string at -O3.
        std::string topLeft = "A";
        topLeft += std::to_string(plan.skipRows + 1);
        const std::string bottomRight = ColumnLetters(lastColumn) + std::to_string(lastRow);
        // Copy, wait, then check; the sentinel means the clipboard holds no text and the copy is
        // repeated, up to kMaxCopyAttempts. Without a checkClipboardText hook, check is empty and
        // the first copy is accepted.
        for (int attempt = 1;; ++attempt) {
            if (hooks.cancelled && hooks.cancelled())
                throw MergeCancelled();
            exMod.CopySourceRange(topLeft, bottomRight);
            if (hooks.waitAfterCopy)
                hooks.waitAfterCopy();
            if (hooks.cancelled && hooks.cancelled())
                throw MergeCancelled();
            const std::string check =
                hooks.checkClipboardText ? hooks.checkClipboardText() : std::string();
            if (check != kClipboardSentinel)
                break;
            if (attempt >= kMaxCopyAttempts)
                throw sheet::SpreadsheetError(kClipboardFailed);
        }
        // Summed as long long so the check itself cannot overflow int32_t.
        if (static_cast<long long>(nextTargetRow) + rowsPasted > INT32_MAX)
            throw sheet::LimitError("the merged sheet would pass 2,147,483,647 rows",
                                    sheet::Limit{sheet::Limit::Unit::Rows, INT32_MAX});
        exMod.PasteToTarget(nextTargetRow, plan.column);
        // The right edge in target columns is the paste column's number plus the block's width
        // less one: pasted at C (3) with lastColumn 5 gives 7; an unparsable column counts as A.
        if (hooks.afterPaste)
            hooks.afterPaste(
                PastedBlock{nextTargetRow, rowsPasted,
                            sheet::columnNumber(plan.column).value_or(1) + lastColumn - 1});
        nextTargetRow += rowsPasted;
    }
    exMod.ReleaseSource();
    // A file whose sheets are all hidden still counts as Merged; only a file with no worksheet at
    // all gives NoWorksheet.
    return sheetCount == 0 ? MergeOutcome::NoWorksheet : MergeOutcome::Merged;
}

}  // namespace tessaro::merge
