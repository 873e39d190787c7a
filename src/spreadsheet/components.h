// The automation components the data module holds: an application component
// that connects to the running engine instance (or starts one), and workbook
// and worksheet components bound to objects obtained through it.
#pragma once

#include <memory>

#include "spreadsheet/application.h"

namespace tessaro::sheet {

class TExcelApplication {
  public:
    explicit TExcelApplication(platform::SystemClipboard& clipboard) : clipboard_(&clipboard) {}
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
    platform::SystemClipboard* clipboard_;
    std::shared_ptr<Application> app_;
};

// A workbook or worksheet component: bound to an object of a workbook, it
// notices when that workbook is closed.
template <typename T>
class TExcelBound {
  public:
    void ConnectTo(T& object);
    void Disconnect();
    bool connected() const { return object_ != nullptr; }
    // Throws SpreadsheetError when bound to nothing or to an object of a
    // closed workbook.
    T& get() const;

  private:
    T* object_ = nullptr;
    std::weak_ptr<Workbook> alive_;
    bool tracked_ = false;  // alive_ tells whether object_'s workbook is still open
};

extern template class TExcelBound<Workbook>;
extern template class TExcelBound<Worksheet>;
using TExcelWorkbook = TExcelBound<Workbook>;
using TExcelWorksheet = TExcelBound<Worksheet>;

}  // namespace tessaro::sheet
