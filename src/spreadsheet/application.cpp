/*
 * Keeps the open workbooks of one application instance, plus the process-wide running instance
 * that start sets and Quit clears. Workbooks::Open reuses a workbook whose path resolves to the
 * same file. Otherwise it reads the file through the application's Reader, or through the format
 * readers with the application's encoding, passwords, cancel flag and hidden-sheet option. Closing
 * one workbook first lets go of the copied block and the selection when they belong to it, so
 * neither points into a freed workbook; closing all clears both unconditionally.
 */
#include "spreadsheet/application.h"
#include "spreadsheet/range.h"

#include "spreadsheet/clipboard.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"

namespace tessaro::sheet {
namespace fs = std::filesystem;
namespace {

// The instance that Connect attaches to: like a spreadsheet application
// that keeps running when its automation clients let go, it lives until Quit.
std::shared_ptr<Application>& runningInstance() {
    static std::shared_ptr<Application> instance;
    return instance;
}

// Resolves a path for comparing open files: it is made absolute, then canonical as far as it
// exists. On any error the path is returned exactly as given, so two spellings of one file may
// then compare unequal.
fs::path identity(const fs::path& file) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(file, ec), ec);
    return ec ? file : p;
}

}  // namespace

Workbook& Workbooks::Open(const fs::path& file) {
    const fs::path id = identity(file);
    for (const auto& book : books_) {
        // Workbooks made by Add have an empty path, so they are never matched here.
        if (!book->path().empty() && identity(book->path()) == id) {
            app_->setActiveWorkbook(book.get());
            return *book;
        }
    }
    // A Reader hands back a unique_ptr, which converts into the shared ownership that books_
    // keeps.
    std::shared_ptr<Workbook> book =
        app_->Reader
            ? app_->Reader(file)
            : formats::read(file, app_->CsvEncoding, app_->Passwords,
                            {.cancel = app_->Cancel, .skipHiddenSheets = app_->SkipHiddenSheets});
    books_.push_back(book);
    app_->setActiveWorkbook(book.get());
    return *book;
}

Workbook& Workbooks::Add() {
    auto book = std::make_shared<Workbook>();
    book->setName("Book" + std::to_string(++booksAdded_));
    book->addWorksheet("Sheet1");
    books_.push_back(book);
    app_->setActiveWorkbook(book.get());
    return *book;
}

void Workbooks::Close() {
    app_->clearClipboard();
    app_->clearSelection();
    app_->setActiveWorkbook(nullptr);
    books_.clear();
}

void Workbooks::Close(Workbook& book) {
    const ClipboardSnapshot* snap = app_->clipboardSnapshot();
    if (snap && &snap->book() == &book)
        app_->clearClipboard();
    if (Range* sel = app_->selection(); sel && &sel->worksheet().workbook() == &book)
        app_->clearSelection();
    // Taken before the erase, because afterwards the pointer no longer names a listed workbook; if
    // it was active, the last workbook left becomes the active one.
    const bool wasActive = app_->ActiveWorkbook() == &book;
    std::erase_if(books_, [&book](const std::shared_ptr<Workbook>& b) { return b.get() == &book; });
    if (wasActive)
        app_->setActiveWorkbook(books_.empty() ? nullptr : books_.back().get());
}

Workbook& Workbooks::Item(int index1) const {
    if (index1 < 1 || index1 > Count())
        throw SpreadsheetError("there is no workbook " + std::to_string(index1) + " (" +
                               std::to_string(Count()) + " are open)");
    return *books_[static_cast<size_t>(index1 - 1)];
}

Application::Application(platform::SystemClipboard& clipboard)
    : clipboard_(&clipboard), workbooks_(*this) {}

// Leaves the system clipboard alone: it may be gone already at exit.
Application::~Application() = default;

std::shared_ptr<Application> Application::running() {
    return runningInstance();
}

std::shared_ptr<Application> Application::start(platform::SystemClipboard& clipboard) {
    auto app = std::make_shared<Application>(clipboard);
    runningInstance() = app;
    return app;
}

void Application::Quit() {
    workbooks_.Close();
    quit_ = true;
    // Holding a reference keeps this object alive to the end of the call
    // even when the registry held the last one.
    std::shared_ptr<Application> self = runningInstance();
    // Resets only when this instance is the registered one, so an older instance that start has
    // since replaced leaves the newer one running.
    if (self.get() == this)
        runningInstance().reset();
}

void Application::setClipboardSnapshot(std::shared_ptr<ClipboardSnapshot> snap) {
    snapshot_ = std::move(snap);
}

void Application::clearClipboard() {
    if (!snapshot_)
        return;
    snapshot_.reset();
    clipboard_->dropOffer();
}

void Application::setSelection(const Range& range) {
    selection_ = std::make_unique<Range>(range);
}

void Application::clearSelection() {
    selection_.reset();
}

}  // namespace tessaro::sheet
