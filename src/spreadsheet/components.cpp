#include "spreadsheet/components.h"

#include "spreadsheet/errors.h"

namespace tessaro::sheet {

void TExcelApplication::Connect() {
    if (app_ && !app_->quit())
        return;
    app_ = Application::running();
    if (!app_)
        app_ = Application::start(*clipboard_);
}

Application& TExcelApplication::get() {
    if (!app_ || app_->quit())
        Connect();
    return *app_;
}

void TExcelWorkbook::ConnectTo(Workbook& book) {
    book_ = &book;
    alive_ = book.weak_from_this();
    tracked_ = !alive_.expired();
}

void TExcelWorkbook::Disconnect() {
    book_ = nullptr;
    alive_.reset();
    tracked_ = false;
}

Workbook& TExcelWorkbook::get() const {
    if (!book_)
        throw SpreadsheetError("the workbook component is not bound to a workbook");
    if (tracked_ && alive_.expired())
        throw SpreadsheetError("the workbook bound to the component has been closed");
    return *book_;
}

void TExcelWorksheet::ConnectTo(Worksheet& sheet) {
    sheet_ = &sheet;
    alive_ = sheet.workbook().weak_from_this();
    tracked_ = !alive_.expired();
}

void TExcelWorksheet::Disconnect() {
    sheet_ = nullptr;
    alive_.reset();
    tracked_ = false;
}

Worksheet& TExcelWorksheet::get() const {
    if (!sheet_)
        throw SpreadsheetError("the worksheet component is not bound to a worksheet");
    if (tracked_ && alive_.expired())
        throw SpreadsheetError("the worksheet bound to the component belongs to a closed workbook");
    return *sheet_;
}

}  // namespace tessaro::sheet
