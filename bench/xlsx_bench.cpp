// xlsx benchmark: makes a workbook of --rows rows by 10 columns (numbers,
// texts, dates), saves it with our writer, then times reading it and writing
// it back with our engine against the same job done by openpyxl in streaming
// mode (xlsx_openpyxl.py), and prints both times, their ratio and our peak
// memory. Goals: at least 10 times faster than openpyxl, under 1 GiB.
//
//   xlsx_bench [--rows N] [--dir FOLDER] [--no-openpyxl]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "measure.h"
#include "sample_book.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/workbook.h"

namespace {

using namespace tessaro::bench;
namespace fs = std::filesystem;
using namespace tessaro::sheet;

void generate(const fs::path& file, int rows) {
    Workbook book;
    fillSample(book, rows, 10, [](int c) { return c == 1 || c == 5; });
    formats::write(book, file);
}

// The measured job, run in a child process so its peak memory is its own.
void job(const fs::path& in, const fs::path& out) {
    auto start = Clock::now();
    auto book = formats::read(in);
    const double read = secondsSince(start);
    start = Clock::now();
    formats::write(*book, out);
    std::printf("%.3f %.3f\n", read, secondsSince(start));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--job") == 0)
        return runJob([&] { job(argv[2], argv[3]); });

    FileOptions o;
    o.rows = 1'000'000;
    if (!parseOptions(argc, argv, "openpyxl",
                      "xlsx_bench [--rows N] [--dir FOLDER] [--no-openpyxl]", o))
        return 2;
    const int rows = o.rows;
    const fs::path& dir = o.dir;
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
    const std::string times = runChild({selfExe(), "--job", input, ours}, usage, status);
    const double oursTotal = usage.wallSeconds;
    if (status != 0) {
        std::fprintf(stderr, "our job failed\n");
        return 1;
    }
    double readS = 0, writeS = 0;
    std::sscanf(times.c_str(), "%lf %lf", &readS, &writeS);
    std::printf(
        "ours: read %.2f s + write %.2f s; process %.2f s (%.2f s of CPU), peak memory %.0f MiB\n",
        readS, writeS, oursTotal, usage.cpuSeconds, usage.maxrssKiB / 1024.0);
    std::printf("goal peak < 1 GiB: %s\n", verdict(usage.maxrssKiB < 1024L * 1024));

    if (o.peer) {
        Usage py;
        runChild({"/usr/bin/python3", std::string(TESSARO_BENCH_DIR) + "/xlsx_openpyxl.py", input,
                  theirs},
                 py, status);
        if (status != 0) {
            std::fprintf(stderr, "the openpyxl job failed\n");
            return 1;
        }
        std::printf(
            "openpyxl (read_only in, write_only out): %.2f s (%.2f s of CPU), peak memory "
            "%.0f MiB\n",
            py.wallSeconds, py.cpuSeconds, py.maxrssKiB / 1024.0);
        const double ratio = py.wallSeconds / oursTotal;
        std::printf("ratio: %.1fx faster by the clock, %.1fx by CPU time (goal >= 10x: %s)\n",
                    ratio, py.cpuSeconds / usage.cpuSeconds, verdict(ratio >= 10));
        fs::remove(theirs);
    }
    fs::remove(input);
    fs::remove(ours);
    return 0;
}
