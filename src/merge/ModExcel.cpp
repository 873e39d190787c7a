/*
 * Drives the spreadsheet application object behind the merge. A source workbook is opened and its
 * sheets are picked through ExcelWorkbook1 and ExcelWorksheet1, ranges are measured and copied,
 * and they are pasted into a target held by ExcelWorkbook2 and ExcelWorksheet2 that is later saved
 * or streamed as CSV. Long steps go through run, which hands them to runner_ when one is set,
 * while clipboard work stays on the caller's thread. A sweep of visible top-level windows whose
 * titles carry a marker trims memory, or asks the host to refuse to run.
 */
#include "merge/ModExcel.h"

#include "spreadsheet/errors.h"

namespace tessaro::merge {

using namespace tessaro::sheet;

// host may be null, and each use of host_ checks it; windows and trim are kept by address, so they
// must outlive this object.
TexMod::TexMod(platform::SystemClipboard& clipboard, platform::WindowList& windows,
               platform::MemoryTrim& trim, GuardHost* host)
    : ExcelApplication1(clipboard), windows_(&windows), trim_(&trim), host_(host) {}

// With no runner, the work runs inline on the caller's thread.
void TexMod::run(const std::function<void()>& work) {
    if (runner_)
        runner_(work);
    else
        work();
}

void TexMod::DataModuleCreate() {
    SweepSpreadsheetWindows();
}

// AutomationStarted also switches the window sweep from refusing to run to trimming the matching
// process. The instance is kept hidden with its alerts off.
void TexMod::ConnectApplication() {
    AutomationStarted = true;
    ExcelApplication1.Connect();
    ExcelApplication1.get().Visible = false;
    ExcelApplication1.get().DisplayAlerts = false;
}

bool TexMod::OpenSourceWorkbook(const std::string& fileName, int sheetIndex) {
    // Reset first, so that describeOpenError and lastOpenNeedsPassword speak only of this attempt.
    lastOpenError_.clear();
    lastOpenPath_ = fileName;
    lastOpenException_ = nullptr;
    try {
        ConnectApplication();
        Application& app = ExcelApplication1.get();
        // Set for this open only: the instance may outlive this module. Only
        // visible sheets are merged, so the others' cells are not read.
        struct Settings {
            Application& app;
            // Hands the reader, encoding, passwords and cancel flag to the application for this
            // open; the destructor puts the defaults back on every way out of the try block,
            // thrown errors included, before any catch handler runs.
            Settings(Application& a, const WorkbookReader& reader, const std::string& encoding,
                     const formats::Passwords* passwords, const std::atomic<bool>* cancel)
                : app(a) {
                app.Reader = reader;
                app.CsvEncoding = encoding;
                app.Passwords = passwords;
                app.Cancel = cancel;
                app.SkipHiddenSheets = true;
            }
            ~Settings() {
                app.Reader = nullptr;
                app.CsvEncoding.clear();
                app.Passwords = nullptr;
                app.Cancel = nullptr;
                app.SkipHiddenSheets = false;
            }
        } settings(app, reader_, csvEncoding_, passwords_, cancel_);
        run([&] { app.GetWorkbooks().Open(fileName); });
        ExcelWorkbook1.ConnectTo(*app.ActiveWorkbook());
        Workbook& book = ExcelWorkbook1.get();
        // Stays true until CloseWorkbooks, however many sources follow.
        if (book.passwordProtected())
            protectedSourceOpened_ = true;
        // Charts go first, so later sheet indexes count worksheets only.
        if (ChartsCount(book) > 0)
            ChartsDelete(book);
        // Only chart sheets: nothing to merge, but the file did open.
        if (sheetIndex > 0 && SheetsCount(book) > 0) {
            // sheetIndex is 1-based: 3 in a two-sheet book throws here, and the catch below
            // records it so the call returns false.
            if (sheetIndex > SheetsCount(book))
                throw SpreadsheetError(fileName + ": the workbook has no sheet " +
                                       std::to_string(sheetIndex));
            ExcelWorksheet1.ConnectTo(SheetsItem(book, sheetIndex));
        }
        // A sheetIndex of 0, or a book with no worksheet, returns true with no source sheet
        // connected.
        return true;
    } catch (const std::exception& e) {
        lastOpenError_ = e.what();
        lastOpenException_ = std::current_exception();
    } catch (...) {
        lastOpenError_ = fileName + ": the file could not be opened";
    }
    return false;
}

ErrorMessage TexMod::describeOpenError(Language lang) const {
    if (lastOpenException_) {
        try {
            // Rethrowing recovers the exception's own type, so describeError can pick the sentence
            // that fits it.
            std::rethrow_exception(lastOpenException_);
        } catch (const std::exception& e) {
            return describeError(e, lastOpenPath_, lang);
        } catch (...) {
        }
    }
    return {sentenceFor(ErrorKind::Internal, lastOpenPath_, lastOpenError_, lang), {}};
}

bool TexMod::lastOpenNeedsPassword() const {
    if (!lastOpenException_)
        return false;
    try {
        std::rethrow_exception(lastOpenException_);
    } catch (const FileError& e) {
        return e.kind() == ErrorKind::PasswordProtected;
    } catch (...) {
    }
    return false;
}

int TexMod::SourceSheetCount() {
    return SheetsCount(ExcelWorkbook1.get());
}

void TexMod::CreateTargetWorkbook(int sheetIndex) {
    Workbook& book = ExcelApplication1.get().GetWorkbooks().Add();
    ExcelWorkbook2.ConnectTo(book);
    ExcelWorksheet2.ConnectTo(SheetsItem(book, sheetIndex));
}

void TexMod::SelectSourceSheet(int sheetIndex) {
    ExcelWorksheet1.Disconnect();
    // The charts were deleted on opening: every sheet left is a worksheet.
    ExcelWorksheet1.ConnectTo(SheetsItem(ExcelWorkbook1.get(), sheetIndex));
}

bool TexMod::IsSourceSheetVisible() {
    // Only a plainly visible sheet is merged; a very hidden one was hidden on
    // purpose and must not show up in the result.
    return GetVisible(ExcelWorksheet1.get()) == xlSheetVisible;
}

std::string TexMod::SourceSheetName() {
    return ExcelWorksheet1.get().name();
}

void TexMod::MeasureUsedRange(int& rows, int& columns, const std::string& columnLetters) {
    Application& app = ExcelApplication1.get();
    Worksheet& sheet = ExcelWorksheet1.get();
    // Both counts are of the used range, which need not start at A1; UsedRangeOrigin gives its
    // top-left cell.
    rows = static_cast<int>(UsedRange(app, sheet).Rows().Count());
    columns = static_cast<int>(UsedRange(app, sheet).Columns().Count());
    if (!columnLetters.empty())
        rows = GetRange(app, sheet, columnLetters + "65536").End(xlUp).Row();
}

void TexMod::UsedRangeOrigin(int& firstRow, int& firstColumn) {
    Range used = UsedRange(ExcelApplication1.get(), ExcelWorksheet1.get());
    firstRow = used.Row();
    firstColumn = used.Column();
}

void TexMod::CopySourceRange(const std::string& firstCell, const std::string& secondCell) {
    CurrentRange = GetRange(ExcelApplication1.get(), ExcelWorksheet1.get(), firstCell, secondCell);
    CurrentRange->Select();
    // On the caller's thread: Copy puts text on the system clipboard, which
    // belongs to the user-interface thread.
    CurrentRange->Copy();
}

void TexMod::PasteToTarget(int row, const std::string& columnLetters) {
    const std::string cell = columnLetters + std::to_string(row);
    CurrentRange = GetRange(ExcelApplication1.get(), ExcelWorksheet2.get(), cell);
    CurrentRange->Select();
    run([this] {
        // Values and formats first, then the source's column widths onto the same columns.
        CurrentRange->PasteSpecial(xlPasteAll, xlPasteSpecialOperationNone);
        CurrentRange->PasteSpecial(xlPasteColumnWidths, xlPasteSpecialOperationNone);
    });
}

void TexMod::LabelTargetRows(int row, int count, const std::string& text) {
    Worksheet& target = ExcelWorksheet2.get();
    // row is 1-based and setText takes 0-based indexes: row 5 with count 3 writes column A at
    // indexes 4, 5 and 6.
    for (int r = 0; r < count; ++r)
        target.setText(row - 1 + r, 0, text);
}

void TexMod::ReleaseSource() {
    // Taken before the disconnects, so the workbook can still be closed after its links are
    // dropped.
    Workbook* book = ExcelWorkbook1.connected() ? &ExcelWorkbook1.get() : nullptr;
    ExcelWorksheet1.Disconnect();
    ExcelWorkbook1.Disconnect();
    CurrentRange.reset();
    if (!book || !ExcelApplication1.connected())
        return;
    Application& app = ExcelApplication1.get();
    // The clipboard offer is withdrawn here, on the caller's thread, where the
    // system clipboard lives; freeing the cells may take a while.
    app.clearClipboard();
    run([&] { app.GetWorkbooks().Close(*book); });
}

void TexMod::SaveTargetAs(const std::string& fileName, sheet::formats::IfExists ifExists,
                          const sheet::formats::SaveProtection& protection) {
    Application& app = ExcelApplication1.get();
    Worksheet& sheet = ExcelWorksheet2.get();
    run([&] { SaveAs(app, sheet, fileName, ifExists, protection); });
}

void TexMod::WriteTargetRows(formats::CsvStream& out, int row, int count, int lastColumn) {
    Workbook& book = ExcelWorkbook2.get();
    Worksheet& sheet = ExcelWorksheet2.get();
    // The same shift from 1-based to 0-based: row 3 with count 2 passes 2 and 4.
    run([&] { out.writeRows(book, sheet, row - 1, row - 1 + count, lastColumn); });
}

void TexMod::CloseTarget() {
    Workbook* book = ExcelWorkbook2.connected() ? &ExcelWorkbook2.get() : nullptr;
    // ReleaseTarget only drops the links and leaves the workbook open; CloseTarget closes it as
    // well.
    ReleaseTarget();
    if (book && ExcelApplication1.connected())
        ExcelApplication1.get().GetWorkbooks().Close(*book);
}

void TexMod::ReleaseTarget() {
    ExcelWorksheet2.Disconnect();
    ExcelWorkbook2.Disconnect();
}

void TexMod::CloseWorkbooks() {
    ExcelWorksheet1.Disconnect();
    ExcelWorkbook1.Disconnect();
    ExcelWorksheet2.Disconnect();
    ExcelWorkbook2.Disconnect();
    CurrentRange.reset();
    protectedSourceOpened_ = false;
    if (ExcelApplication1.connected()) {
        ExcelApplication1.get().GetWorkbooks().Close();
        ExcelApplication1.get().Quit();
    }
    // Left disconnected, so the next run starts a fresh instance instead of
    // talking to the one that was asked to quit.
    ExcelApplication1.Disconnect();
}

void TexMod::CloseAll() {
    CloseWorkbooks();
    // The window sweep runs once the counter passes 100 closes, not on every close.
    if (++CloseCount > 100) {
        SweepSpreadsheetWindows();
        CloseCount = 0;
    }
}

int TexMod::OpenWorkbookCount() const {
    const std::shared_ptr<Application> app = Application::running();
    // Asks whatever instance is running, not this object's link; 0 when none runs.
    return app ? app->GetWorkbooks().Count() : 0;
}

void TexMod::SweepSpreadsheetWindows() {
    for (const platform::TopLevelWindow& w : windows_->windows())
        if (!SpreadsheetWindowVisitor(w))
            break;
}

bool TexMod::SpreadsheetWindowVisitor(const platform::TopLevelWindow& window) {
    // A window with id 0 ends the whole sweep.
    if (window.id == 0)
        return false;
    if (!window.visible)
        return true;
    if (host_ && window.id == host_->mainWindowId())
        return true;
    const bool match = window.title.find(kMarkerFull) != std::string::npos ||
                       window.title.find(kMarkerShort) != std::string::npos;
    if (!match)
        return true;
    // Once this object has started automation, a matching window's process is trimmed; before
    // that, the host is asked to refuse to run with kRefusalText.
    if (AutomationStarted) {
        if (window.pid > 0)
            trim_->trimProcess(window.pid);
    } else if (host_) {
        host_->refuseToRun(kRefusalText);
    }
    // This process is trimmed for every matching window, whichever branch ran.
    trim_->trimSelf();
    return true;
}

}  // namespace tessaro::merge
