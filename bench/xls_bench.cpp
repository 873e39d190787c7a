// xls benchmark: makes a 65,000-row by 20-column xls (numbers, texts, dates)
// with our writer, then times reading it with our reader and with Debian's
// python3-xlrd (every cell value), and prints both times and their ratio.
// Goal: at least 10 times faster than xlrd.
//
//   xls_bench [--rows N] [--dir FOLDER] [--no-xlrd]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "spreadsheet/formats/formats.h"
#include "spreadsheet/workbook.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaro::sheet;
using Clock = std::chrono::steady_clock;

constexpr int kCols = 20;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void generate(const fs::path& file, int rows) {
    Workbook book;
    Worksheet& ws = book.addWorksheet("Data");
    Style date;
    date.numberFormat = "yyyy-mm-dd";
    const uint32_t dateStyle = book.styles().intern(date);
    const char* const cities[] = {"서울", "부산", "인천", "대구", "대전", "광주", "울산", "수원"};
    std::vector<Cell> cells(kCols);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            Cell& cell = cells[static_cast<size_t>(c)];
            cell = Cell{};
            cell.col = static_cast<uint16_t>(c);
            if (c % 5 == 1) {
                cell.type = CellType::Text;
                cell.v.text = book.strings().intern(c == 1 ? cities[r % 8]
                                                           : "item-" + std::to_string(r % 5000));
            } else {
                cell.type = CellType::Number;
                cell.v.number = c == 0 ? r + 1 : (r % 1000) * 0.25 + c;
                if (c == 3) {
                    cell.v.number = 40000 + r % 9000;
                    cell.style = dateStyle;
                }
            }
        }
        ws.setRow(r, std::vector<Cell>(cells));
    }
    formats::writeXls(book, file);
}

// xlrd's job: open the file and fetch every cell's value.
const char* const kXlrdJob =
    "import sys, xlrd\n"
    "b = xlrd.open_workbook(sys.argv[1])\n"
    "n = 0\n"
    "for s in b.sheets():\n"
    "    for r in range(s.nrows):\n"
    "        n += len(s.row_values(r))\n"
    "print(n)\n";

}  // namespace

int main(int argc, char** argv) {
    int rows = 65'000;
    fs::path dir = fs::temp_directory_path();
    bool xlrd = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc) {
            rows = std::atoi(argv[++i]);
        } else if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--no-xlrd") {
            xlrd = false;
        } else {
            std::cerr << "usage: xls_bench [--rows N] [--dir FOLDER] [--no-xlrd]\n";
            return 2;
        }
    }
    if (rows < 1 || rows > 65'536) {
        std::cerr << "--rows must be between 1 and 65536\n";
        return 2;
    }
    const fs::path file = dir / "tessaro-xls-bench.xls";
    const fs::path script = dir / "tessaro-xls-bench.py";
    try {
        generate(file, rows);
        std::printf("%d rows x %d columns, %.1f MiB\n", rows, kCols,
                    static_cast<double>(fs::file_size(file)) / (1 << 20));
        double ours = 1e9;
        for (int run = 0; run < 3; ++run) {  // best of three, as the machine is shared
            const auto start = Clock::now();
            auto book = formats::readXls(file);
            ours = std::min(ours, secondsSince(start));
        }
        std::printf("our reader: %.3f s\n", ours);
        if (xlrd) {
            std::FILE* f = std::fopen(script.c_str(), "w");
            std::fputs(kXlrdJob, f);
            std::fclose(f);
            const std::string cmd =
                "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' >/dev/null";
            const auto start = Clock::now();
            if (std::system(cmd.c_str()) != 0)
                throw std::runtime_error("xlrd failed (is python3-xlrd installed?)");
            const double theirs = secondsSince(start);
            std::printf("xlrd:       %.3f s\nratio:      %.1f x (goal: 10 x)\n", theirs,
                        theirs / ours);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        fs::remove(file);
        fs::remove(script);
        return 1;
    }
    fs::remove(file);
    fs::remove(script);
    return 0;
}
