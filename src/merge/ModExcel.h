// The data module: holds the connection to the spreadsheet engine and offers
// the operations the merge job uses on source and target workbooks, the
// window guard and the memory trim. It has no window of its own; what it
// needs of the main window comes through GuardHost.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "merge/messages.h"
#include "platform/memory_trim.h"
#include "platform/window_list.h"
#include "spreadsheet/components.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/range.h"

namespace tessaro::merge {

// What the window guard needs of the main window.
class GuardHost {
  public:
    virtual ~GuardHost() = default;
    // Native id of the main window, never matched by the sweep; 0 for none.
    virtual uint64_t mainWindowId() const = 0;
    // Shows the refusal text in an information box owned by the main window
    // (empty caption), then closes the main window.
    virtual void refuseToRun(const std::string& text) = 0;
};

// Runs a piece of engine work and returns when it is done. The window runs it
// on a worker thread while it keeps handling events; elsewhere it runs inline.
// Opening, pasting and saving go through it; nothing that touches the system
// clipboard does.
using WorkRunner = std::function<void(const std::function<void()>& work)>;

// Reads a file for OpenSourceWorkbook in place of the engine's own reading,
// as the command line does to hand over files it read ahead.
using WorkbookReader =
    std::function<std::unique_ptr<sheet::Workbook>(const std::filesystem::path& file)>;

class TexMod {
  public:
    static constexpr const char* kMarkerFull = "Microsoft Excel";
    static constexpr const char* kMarkerShort = "- Excel";
    static constexpr const char* kRefusalText =
        "엑셀이 실행 중입니다.\r\n엑셀 종료 후 다시 실행하여 주십시오.\r\n";

    TexMod(platform::SystemClipboard& clipboard, platform::WindowList& windows,
           platform::MemoryTrim& trim, GuardHost* host = nullptr);

    void setWorkRunner(WorkRunner runner) { runner_ = std::move(runner); }
    // Both apply to every later OpenSourceWorkbook; the running instance is
    // left as it was between opens. An empty encoding detects it per file.
    void setReader(WorkbookReader reader) { reader_ = std::move(reader); }
    void setCsvEncoding(std::string encoding) { csvEncoding_ = std::move(encoding); }
    // Tried on protected files that the engine reads itself (no reader set);
    // null: only the format's built-in default. Not owned.
    void setPasswords(const sheet::formats::Passwords* passwords) { passwords_ = passwords; }
    // Set from another thread to stop a file being read (the window closed);
    // the open then fails. Null: never. Not owned.
    void setCancelFlag(const std::atomic<bool>* cancel) { cancel_ = cancel; }

    // The creation handler: runs the window sweep before any job.
    void DataModuleCreate();

    void ConnectApplication();
    // False when the file can't be opened; lastOpenError() then says why. A
    // workbook without a worksheet (chart sheets only) opens with a sheet
    // count of 0.
    bool OpenSourceWorkbook(const std::string& fileName, int sheetIndex);
    const std::string& lastOpenError() const { return lastOpenError_; }
    // The last open failed because no password known opens the file.
    bool lastOpenNeedsPassword() const;
    // Why the last open failed, as a sentence of the message table; a fault
    // of ours (a logic error, out of memory) is an internal error there, not
    // a bad file.
    ErrorMessage describeOpenError(Language lang) const;
    int SourceSheetCount();
    void CreateTargetWorkbook(int sheetIndex);
    void SelectSourceSheet(int sheetIndex);
    bool IsSourceSheetVisible();
    // The selected source sheet's name.
    std::string SourceSheetName();
    void MeasureUsedRange(int& rows, int& columns, const std::string& columnLetters);
    // 1-based first row and column of the source sheet's used range.
    void UsedRangeOrigin(int& firstRow, int& firstColumn);
    void CopySourceRange(const std::string& firstCell, const std::string& secondCell);
    void PasteToTarget(int row, const std::string& columnLetters);
    // Puts `text` in column A of `count` target rows from 1-based `row` on.
    void LabelTargetRows(int row, int count, const std::string& text);
    // Lets go of the source and closes its workbook, so memory holds only the
    // target and the file in flight.
    void ReleaseSource();
    // Replaces a file of that name only when `ifExists` says so (the user was
    // asked, or -f); otherwise a file there, even one that appeared meanwhile,
    // is a FileError (FileExists).
    void SaveTargetAs(const std::string& fileName, sheet::formats::IfExists ifExists,
                      const sheet::formats::SaveProtection& protection = {});
    // True once a source opened with a user's password in this run (since
    // the workbooks were last closed): its cells are the user's secret.
    bool ProtectedSourceOpened() const { return protectedSourceOpened_; }
    // Writes `count` target rows from 1-based `row` on, `lastColumn` columns
    // wide, to a CSV stream (the command line's output as it merges).
    void WriteTargetRows(sheet::formats::CsvStream& out, int row, int count, int lastColumn);
    // Closes the target workbook, whose rows were written out; the next
    // CreateTargetWorkbook starts an empty one.
    void CloseTarget();
    void ReleaseTarget();
    void CloseAll();
    // Closes every workbook and lets the application go, as CloseAll does,
    // without counting toward the sweep: for a run that ends otherwise than
    // by its save (stopped, cancelled, the window closed).
    void CloseWorkbooks();
    // Workbooks open in the engine (0 when it is not running).
    int OpenWorkbookCount() const;

    void SweepSpreadsheetWindows();
    // One window of the sweep; false stops the walk.
    bool SpreadsheetWindowVisitor(const platform::TopLevelWindow& window);

    // Rows of the target sheet holding data (for tests and the command line).
    sheet::Worksheet* targetSheet() const {
        return ExcelWorksheet2.connected() ? &ExcelWorksheet2.get() : nullptr;
    }

    sheet::TExcelApplication ExcelApplication1;
    sheet::TExcelWorkbook ExcelWorkbook1;
    sheet::TExcelWorksheet ExcelWorksheet1;
    sheet::TExcelWorkbook ExcelWorkbook2;
    sheet::TExcelWorksheet ExcelWorksheet2;

    bool AutomationStarted = false;
    int32_t CloseCount = 0;
    std::optional<sheet::Range> CurrentRange;

  private:
    void run(const std::function<void()>& work);

    platform::WindowList* windows_;
    platform::MemoryTrim* trim_;
    GuardHost* host_;
    WorkRunner runner_;
    WorkbookReader reader_;
    std::string csvEncoding_;
    const sheet::formats::Passwords* passwords_ = nullptr;
    const std::atomic<bool>* cancel_ = nullptr;
    bool protectedSourceOpened_ = false;
    std::string lastOpenError_;
    std::string lastOpenPath_;
    std::exception_ptr lastOpenException_;
};

}  // namespace tessaro::merge
