// A workbook: its sheets in order (worksheets and chart sheets), its strings
// and styles, and its date system.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "spreadsheet/strings.h"
#include "spreadsheet/styles.h"
#include "spreadsheet/worksheet.h"

namespace tessaro::sheet {

// Workbooks opened by the application are shared-owned, so that the
// clipboard and the components can tell whether one is still alive.
class Workbook : public std::enable_shared_from_this<Workbook> {
  public:
    Workbook() = default;
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    Worksheet& addWorksheet(std::string name);
    ChartSheet& addChartSheet(std::string name);

    // Every sheet, worksheets and chart sheets alike, in workbook order.
    int sheetCount() const { return static_cast<int>(sheets_.size()); }
    Sheet& sheet(int index0) const { return *sheets_.at(static_cast<size_t>(index0)); }
    int chartCount() const;
    void deleteCharts();
    std::vector<Worksheet*> worksheets() const;

    StringPool& strings() { return strings_; }
    const StringPool& strings() const { return strings_; }
    StyleTable& styles() { return styles_; }
    const StyleTable& styles() const { return styles_; }

    bool date1904() const { return date1904_; }
    void setDate1904(bool on) { date1904_ = on; }

    // Opened with a password the user gave (not only the format's built-in
    // key): what it holds is the user's secret.
    bool passwordProtected() const { return passwordProtected_; }
    void setPasswordProtected(bool on) { passwordProtected_ = on; }

    // Where the workbook was read from or last saved; empty for a new one.
    const std::filesystem::path& path() const { return path_; }
    void setPath(std::filesystem::path p) { path_ = std::move(p); }
    // The name the application shows ("Book1", "data.csv").
    const std::string& name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }

  private:
    std::vector<std::unique_ptr<Sheet>> sheets_;
    StringPool strings_;
    StyleTable styles_;
    bool date1904_ = false;
    bool passwordProtected_ = false;
    std::filesystem::path path_;
    std::string name_;
};

}  // namespace tessaro::sheet
