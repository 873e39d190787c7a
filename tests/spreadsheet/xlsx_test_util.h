// Helpers shared by the xlsx tests: fixture paths, a scratch folder, and
// running the independent readers (openpyxl, LibreOffice) on our output.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "spreadsheet/workbook.h"

namespace tessaro::sheet::xlsx_test {

inline std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(TESSARO_FIXTURES) / "xlsx" / name;
}

// A fresh folder, removed with its content at the end of the test.
class ScratchDir {
  public:
    ScratchDir() {
        char tmpl[] = "/tmp/tessaro-xlsx-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a shell command; its exit status.
inline int run(const std::string& command) {
    return std::system(command.c_str());
}

inline bool haveSoffice() {
    return run("command -v soffice >/dev/null 2>&1") == 0;
}

inline Worksheet& worksheet(Workbook& book, int index) {
    return static_cast<Worksheet&>(book.sheet(index));
}

}  // namespace tessaro::sheet::xlsx_test
