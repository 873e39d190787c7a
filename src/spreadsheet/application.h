// The spreadsheet application's object model, as the data module drives it:
// application -> workbooks -> workbook -> sheets -> worksheet -> range, and
// the clipboard. Names and constants follow the automation interface that the
// data module was written against. Row() and the A1 texts are 1-based;
// RangeRect is 0-based.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_clipboard.h"
#include "spreadsheet/formats/passwords.h"
#include "spreadsheet/workbook.h"

namespace tessaro::sheet {

inline constexpr int xlSheetVisible = -1;
inline constexpr int xlSheetHidden = 0;
inline constexpr int xlSheetVeryHidden = 2;

class Application;
class Range;

// A block of cells taken by Copy: values, formulas, styles (as Style values,
// so they can be re-interned in any workbook), merges and widths, all
// relative to the block's top-left cell.
struct ClipboardSnapshot;

// Sheets and Charts of a workbook, as the automation interface has them.
// Sheets counts worksheets and chart sheets alike; Item is 1-based and
// throws SpreadsheetError for an index out of range or a chart sheet.
int SheetsCount(const Workbook& book);
Worksheet& SheetsItem(Workbook& book, int index1);
int ChartsCount(const Workbook& book);
void ChartsDelete(Workbook& book);

class Workbooks {
  public:
    explicit Workbooks(Application& app) : app_(&app) {}
    // Reads the file (format by content) and makes it the active workbook.
    // A file that is open already is not read again: that workbook becomes
    // the active one. Throws FileError when it can't be read.
    Workbook& Open(const std::filesystem::path& file);
    // A new workbook with one empty worksheet "Sheet1", named BookN.
    Workbook& Add();
    // Closes every workbook without a prompt.
    void Close();
    // Closes one workbook without a prompt and frees it. A block copied from
    // it is let go: its text offer is withdrawn from the system clipboard.
    void Close(Workbook& book);
    int Count() const { return static_cast<int>(books_.size()); }
    Workbook& Item(int index1) const;  // 1-based

  private:
    friend class Application;
    Application* app_;
    std::vector<std::shared_ptr<Workbook>> books_;
    int booksAdded_ = 0;
};

class Application {
  public:
    explicit Application(platform::SystemClipboard& clipboard);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The instance Connect attaches to, or null when none runs.
    static std::shared_ptr<Application> running();
    // Starts an instance and makes it the running one.
    static std::shared_ptr<Application> start(platform::SystemClipboard& clipboard);

    Workbooks& GetWorkbooks() { return workbooks_; }
    Workbook* ActiveWorkbook() const { return active_; }
    void setActiveWorkbook(Workbook* book) { active_ = book; }

    bool Visible = false;
    bool DisplayAlerts = true;
    // Encoding (a name iconv knows) forced on every text file opened; empty
    // to detect it per file.
    std::string CsvEncoding;
    // Reads a file for Workbooks.Open; unset, the file is read then and
    // there. The command line sets it to hand over files read ahead.
    std::function<std::unique_ptr<Workbook>(const std::filesystem::path&)> Reader;
    // Tried on a password-protected file when Workbooks.Open reads it
    // itself; null: only the format's built-in default.
    const formats::Passwords* Passwords = nullptr;
    // Set from another thread to stop a read that Workbooks.Open does itself
    // (formats::ReadOptions::cancel); null: never.
    const std::atomic<bool>* Cancel = nullptr;
    // Leaves the cells of hidden and very hidden sheets unread when
    // Workbooks.Open reads a file itself, for a merge that passes over them
    // (formats::ReadOptions::skipHiddenSheets).
    bool SkipHiddenSheets = false;

    // Ends the instance: every workbook closed, no longer the running one.
    void Quit();
    bool quit() const { return quit_; }

    platform::SystemClipboard& systemClipboard() { return *clipboard_; }
    // The block last copied; null when nothing is, or its workbook closed.
    const ClipboardSnapshot* clipboardSnapshot() const { return snapshot_.get(); }
    const std::shared_ptr<ClipboardSnapshot>& sharedClipboardSnapshot() const { return snapshot_; }
    void setClipboardSnapshot(std::shared_ptr<ClipboardSnapshot> snap);
    // Forgets the copied block and withdraws its text offer.
    void clearClipboard();
    Range* selection() { return selection_.get(); }
    void setSelection(const Range& range);
    void clearSelection();

  private:
    platform::SystemClipboard* clipboard_;
    Workbooks workbooks_;
    Workbook* active_ = nullptr;
    std::shared_ptr<ClipboardSnapshot> snapshot_;
    std::unique_ptr<Range> selection_;
    bool quit_ = false;
};

}  // namespace tessaro::sheet
