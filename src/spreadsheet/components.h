// The automation components the data module holds: an application component
// that connects to the running engine instance (or starts one), and workbook
// and worksheet components bound to objects obtained through it.
#pragma once

#include <memory>

#include "spreadsheet/application.h"

namespace tessaro::sheet {

class TExcelApplication {
public:
    explicit TExcelApplication(SystemClipboard& clipboard) : clipboard_(&clipboard) {}
    // Attaches to the running instance, else starts one; nothing if connected.
    void Connect();
    void Disconnect() { app_.reset(); }
    bool connected() const { return app_ != nullptr; }
    // The application; a call through a disconnected component connects first.
    Application& get();

private:
    SystemClipboard* clipboard_;
    std::shared_ptr<Application> app_;
};

class TExcelWorkbook {
public:
    void ConnectTo(Workbook& book) { book_ = &book; }
    void Disconnect() { book_ = nullptr; }
    bool connected() const { return book_ != nullptr; }
    // Throws SpreadsheetError when bound to nothing.
    Workbook& get() const;

private:
    Workbook* book_ = nullptr;
};

class TExcelWorksheet {
public:
    void ConnectTo(Worksheet& sheet) { sheet_ = &sheet; }
    void Disconnect() { sheet_ = nullptr; }
    bool connected() const { return sheet_ != nullptr; }
    Worksheet& get() const;

private:
    Worksheet* sheet_ = nullptr;
};

}  // namespace tessaro::sheet
