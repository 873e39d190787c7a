// xlsb benchmark: makes a workbook of --rows rows by --cols columns (a
// shared-string column, then RK integers and doubles in turn) with the
// fixture script's BIFF12 writer, times reading it with our reader in a child
// process (so its peak memory is its own), and, for scale, LibreOffice
// converting the same file to CSV. LibreOffice is the only xlsb reader Debian
// has; its time includes starting the office and writing the CSV.
//
//   xlsb_bench [--rows N] [--cols N] [--dir FOLDER] [--no-libreoffice]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "child_process.h"
#include "measure.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/workbook.h"

namespace {

using namespace tessaro::bench;
namespace fs = std::filesystem;
using namespace tessaro::sheet;

// The measured job: read the file, print the seconds and the cells read.
void job(const fs::path& in) {
    const auto start = Clock::now();
    auto book = formats::readXlsb(in);
    const double read = secondsSince(start);
    size_t cells = 0;
    for (const Worksheet* ws : book->worksheets())
        cells += ws->cellCount();
    std::printf("%.3f %zu\n", read, cells);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--job") == 0)
        return runJob([&] { job(argv[2]); });

    FileOptions o;
    o.rows = 100'000;
    o.cols = 20;
    if (!parseOptions(argc, argv, "libreoffice",
                      "xlsb_bench [--rows N] [--cols N] [--dir FOLDER] [--no-libreoffice]", o))
        return 2;
    const int rows = o.rows, cols = o.cols;
    const fs::path& dir = o.dir;
    if (rows < 1 || rows > kMaxRowsXlsx || cols < 2 || cols > kMaxColsXlsx) {
        std::cerr << "--rows must be 1 to 1048576 and --cols 2 to 16384\n";
        return 2;
    }
    const fs::path input = dir / "xlsb_bench_input.xlsb";

    std::printf("rows: %d x %d columns\n", rows, cols);
    auto start = Clock::now();
    const std::string make = "/usr/bin/python3 '" + std::string(TESSARO_SOURCE_DIR) +
                             "/tests/fixtures/xlsb/make_fixtures.py' --large " +
                             std::to_string(rows) + " " + std::to_string(cols) + " '" +
                             input.string() + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "could not generate the workbook\n");
        return 1;
    }
    std::printf("generate (Python BIFF12 writer): %.2f s (%.1f MB)\n", secondsSince(start),
                fs::file_size(input) / 1e6);

    Usage usage;
    int status = 0;
    const std::string out = runChild({selfExe(), "--job", input}, usage, status);
    const double total = usage.wallSeconds;
    if (status != 0) {
        std::fprintf(stderr, "our job failed\n");
        return 1;
    }
    double readS = 0;
    size_t cells = 0;
    std::sscanf(out.c_str(), "%lf %zu", &readS, &cells);
    std::printf(
        "ours: read %.2f s (%.2f M cells/s); process %.2f s (%.2f s of CPU), peak memory "
        "%.0f MiB\n",
        readS, cells / readS / 1e6, total, usage.cpuSeconds, usage.maxrssKiB / 1024.0);

    if (o.peer) {
        const fs::path profile = dir / "xlsb_bench_lo_profile";
        const std::string convert = "cd '" + dir.string() +
                                    "' && soffice -env:UserInstallation=file://" +
                                    profile.string() + " --headless --convert-to csv '" +
                                    input.string() + "' > /dev/null 2>&1";
        start = Clock::now();
        const int rc = std::system(convert.c_str());
        const double lo = secondsSince(start);
        if (rc != 0) {
            std::fprintf(stderr, "LibreOffice could not convert the file\n");
        } else {
            std::printf(
                "LibreOffice headless, xlsb to CSV (start, read, write): %.2f s; "
                "ratio %.1fx\n",
                lo, lo / total);
        }
        std::error_code ec;
        fs::remove_all(profile, ec);
        fs::remove(dir / "xlsb_bench_input.csv", ec);
    }
    fs::remove(input);
    return 0;
}
