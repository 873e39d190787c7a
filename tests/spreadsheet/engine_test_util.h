// Helpers shared by the engine tests: a scratch folder, whole-file reads and
// writes, and a look at one cell.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/scratch.h"
#include "spreadsheet/workbook.h"

namespace tessaro::sheet::engine_test {

inline std::filesystem::path csvFixture(const std::string& name) {
    return test::fixturePath("csv/" + name);
}

using Scratch = test::ScratchDir;

inline void spit(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// What a cell holds, as one text for comparisons: "" for no cell, "n:1.5"
// for a number, "t:abc" for a text, "b:1", "e:#REF!".
inline std::string describe(const Worksheet& sheet, int row, int col) {
    const Cell* c = sheet.find(row, col);
    if (!c)
        return "";
    switch (c->type) {
        case CellType::Empty:
            return "empty";
        case CellType::Number: {
            std::ostringstream s;
            s.precision(17);
            s << "n:" << c->v.number;
            return s.str();
        }
        case CellType::Text:
            return "t:" + std::string(sheet.text(*c));
        case CellType::Boolean:
            return c->v.boolean ? "b:1" : "b:0";
        case CellType::Error:
            return "e:" + std::string(errorText(c->v.error));
    }
    return "?";
}

inline Worksheet& firstSheet(Workbook& book) {
    return *book.worksheets().at(0);
}

}  // namespace tessaro::sheet::engine_test
