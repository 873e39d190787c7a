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
    // An instance that has quit does not count as a connection.
    void Connect();
    // Lets go of the instance, which keeps running (no quit on disconnect).
    void Disconnect() { app_.reset(); }
    bool connected() const { return app_ != nullptr; }
    // The application; a call through a disconnected component (or one whose
    // instance has quit) connects first.
    Application& get();

  private:
    SystemClipboard* clipboard_;
    std::shared_ptr<Application> app_;
};

class TExcelWorkbook {
  public:
    void ConnectTo(Workbook& book);
    void Disconnect();
    bool connected() const { return book_ != nullptr; }
    // Throws SpreadsheetError when bound to nothing or to a closed workbook.
    Workbook& get() const;

  private:
    Workbook* book_ = nullptr;
    std::weak_ptr<Workbook> alive_;
    bool tracked_ = false;  // alive_ tells whether book_ is still open
};

class TExcelWorksheet {
  public:
    void ConnectTo(Worksheet& sheet);
    void Disconnect();
    bool connected() const { return sheet_ != nullptr; }
    // Throws SpreadsheetError when bound to nothing or to a closed workbook's sheet.
    Worksheet& get() const;

  private:
    Worksheet* sheet_ = nullptr;
    std::weak_ptr<Workbook> alive_;
    bool tracked_ = false;
};

}  // namespace tessaro::sheet
