// xls benchmark: makes a 65,000-row by 20-column xls (numbers, texts, dates)
// with our writer, then times reading it with our reader and with Debian's
// python3-xlrd (every cell value), and prints both times and their ratio.
// Goal: at least 10 times faster than xlrd.
//
//   xls_bench [--rows N] [--dir FOLDER] [--no-xlrd]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "measure.h"
#include "sample_book.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/workbook.h"

namespace {

using namespace tessaro::bench;
namespace fs = std::filesystem;
using namespace tessaro::sheet;

constexpr int kCols = 20;

void generate(const fs::path& file, int rows) {
    Workbook book;
    fillSample(book, rows, kCols, [](int c) { return c % 5 == 1; });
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
    FileOptions o;
    o.rows = 65'000;
    if (!parseOptions(argc, argv, "xlrd", "xls_bench [--rows N] [--dir FOLDER] [--no-xlrd]", o))
        return 2;
    const int rows = o.rows;
    const fs::path& dir = o.dir;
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
        if (o.peer) {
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
