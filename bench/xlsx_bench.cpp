// xlsx benchmark: makes a workbook of --rows rows by 10 columns (numbers,
// texts, dates), saves it with our writer, then times reading it and writing
// it back with our engine against the same job done by openpyxl in streaming
// mode (xlsx_openpyxl.py), and prints both times, their ratio and our peak
// memory. Goals: at least 10 times faster than openpyxl, under 1 GiB.
//
//   xlsx_bench [--rows N] [--dir FOLDER] [--no-openpyxl]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/workbook.h"

extern char** environ;

namespace {

using tessaro::bench::runChild;
using tessaro::bench::Usage;

namespace fs = std::filesystem;
using namespace tessaro::sheet;
using Clock = std::chrono::steady_clock;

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
    std::vector<Cell> cells(10);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < 10; ++c) {
            Cell& cell = cells[static_cast<size_t>(c)];
            cell = Cell{};
            cell.col = static_cast<uint16_t>(c);
            switch (c) {
                case 1:
                case 5:
                    cell.type = CellType::Text;
                    cell.v.text = book.strings().intern(
                        c == 1 ? cities[r % 8] : "item-" + std::to_string(r % 5000));
                    break;
                case 3:
                    cell.type = CellType::Number;
                    cell.v.number = 40000 + r % 9000;
                    cell.style = dateStyle;
                    break;
                default:
                    cell.type = CellType::Number;
                    cell.v.number = c == 0 ? r + 1 : (r % 1000) * 0.25 + c;
            }
        }
        ws.setRow(r, std::vector<Cell>(cells));
    }
    formats::write(book, file);
}

// The measured job, run in a child process so its peak memory is its own.
int job(const fs::path& in, const fs::path& out) {
    try {
        auto start = Clock::now();
        auto book = formats::read(in);
        const double read = secondsSince(start);
        start = Clock::now();
        formats::write(*book, out);
        std::printf("%.3f %.3f\n", read, secondsSince(start));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--job") == 0)
        return job(argv[2], argv[3]);

    int rows = 1'000'000;
    fs::path dir = fs::temp_directory_path();
    bool openpyxl = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc) {
            rows = std::atoi(argv[++i]);
        } else if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--no-openpyxl") {
            openpyxl = false;
        } else {
            std::cerr << "usage: xlsx_bench [--rows N] [--dir FOLDER] [--no-openpyxl]\n";
            return 2;
        }
    }
    if (rows < 1 || rows > kMaxRowsXlsx) {
        std::cerr << "--rows must be between 1 and 1048576\n";
        return 2;
    }
    const fs::path input = dir / "xlsx_bench_input.xlsx";
    const fs::path ours = dir / "xlsx_bench_ours.xlsx";
    const fs::path theirs = dir / "xlsx_bench_openpyxl.xlsx";

    std::printf("rows: %d x 10 columns\n", rows);
    auto start = Clock::now();
    generate(input, rows);
    std::printf("generate + write with our writer: %.2f s (%.1f MB)\n", secondsSince(start),
                fs::file_size(input) / 1e6);

    Usage usage;
    int status = 0;
    start = Clock::now();
    const std::string times =
        runChild({fs::canonical("/proc/self/exe").string(), "--job", input, ours}, usage, status);
    const double oursTotal = secondsSince(start);
    if (status != 0) {
        std::fprintf(stderr, "our job failed\n");
        return 1;
    }
    double readS = 0, writeS = 0;
    std::sscanf(times.c_str(), "%lf %lf", &readS, &writeS);
    std::printf(
        "ours: read %.2f s + write %.2f s; process %.2f s (%.2f s of CPU), peak memory %.0f MiB\n",
        readS, writeS, oursTotal, usage.cpuSeconds, usage.maxrssKiB / 1024.0);
    const bool memoryOk = usage.maxrssKiB < 1024L * 1024;
    std::printf("goal peak < 1 GiB: %s\n", memoryOk ? "met" : "NOT met");

    if (openpyxl) {
        Usage py;
        start = Clock::now();
        runChild({"/usr/bin/python3", std::string(TESSARO_BENCH_DIR) + "/xlsx_openpyxl.py", input,
                  theirs},
                 py, status);
        const double pyTotal = secondsSince(start);
        if (status != 0) {
            std::fprintf(stderr, "the openpyxl job failed\n");
            return 1;
        }
        std::printf(
            "openpyxl (read_only in, write_only out): %.2f s (%.2f s of CPU), peak memory "
            "%.0f MiB\n",
            pyTotal, py.cpuSeconds, py.maxrssKiB / 1024.0);
        const double ratio = pyTotal / oursTotal;
        std::printf("ratio: %.1fx faster by the clock, %.1fx by CPU time (goal >= 10x: %s)\n",
                    ratio, py.cpuSeconds / usage.cpuSeconds, ratio >= 10 ? "met" : "NOT met");
        fs::remove(theirs);
    }
    fs::remove(input);
    fs::remove(ours);
    return 0;
}
