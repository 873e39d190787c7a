// CSV speed and memory: generates a file of N rows x 10 columns (numbers,
// ISO dates and short texts, Korean among them) in a temporary folder, reads
// it, writes it back, then copies the whole sheet into a new workbook as the
// merge does.
// Prints MB/s for each step and the peak resident memory relative to the
// file size. Goals: read >= 100 MB/s, peak after read and write < 3x file.
//
//   csv_bench [rows] [folder]     (defaults: 1000000, a new folder in /tmp)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "measure.h"
#include "spreadsheet/application.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/range.h"

namespace fs = std::filesystem;
using namespace tessaro::sheet;
using namespace tessaro::bench;

namespace {

// Resident memory in MiB, from the second field of /proc/self/statm (pages) times the page size:
// 25,600 pages of 4,096 bytes give 100 MiB. If the file can't be opened or parsed, it returns 0.
double currentMiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Writes a deterministic CSV with CRLF line ends, so the same row count always yields the same
// file and the same figures.
void generate(const fs::path& file, long rows) {
    static const char* regions[] = {"Seoul",   "Busan",   "Incheon", "Daegu",
                                    "Daejeon", "Gwangju", "Ulsan",   "Sejong"};
    static const char* names[] = {"김민수", "이영희", "박지훈", "최수진", "정우성",
                                  "강하늘", "조은비", "윤서준", "장나라", "임도현"};
    static const char* states[] = {"shipped", "pending", "returned", "paid"};
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) {
        std::perror("csv_bench: can't create the input file");
        std::exit(1);
    }
    // The 1 MiB buffer is static because stdio may use it until fclose; a local array would be
    // gone by then.
    static char buf[1 << 20];
    std::setvbuf(out, buf, _IOFBF, sizeof buf);
    std::fputs("id,date,region,product,qty,price,amount,name,rate,state\r\n", out);
    for (long i = 1; i <= rows; ++i) {
        // qty stays in 1..500 and cents in 100..1,000,099. For i = 1: qty 38, cents 8019, so the
        // price is 80.19 and the amount 8019 × 38 = 304,722 cents, printed as 3047.22.
        const long qty = i * 37 % 500 + 1;
        const long cents = i * 7919 % 1000000 + 100;
        // The day is i % 28 + 1, so it never passes 28 and every date is valid in any month.
        std::fprintf(out,
                     "%ld,2024-%02ld-%02ld,%s,P-%05ld,%ld,%ld.%02ld,%ld.%02ld,%s,0.%03ld,%s\r\n", i,
                     i % 12 + 1, i % 28 + 1, regions[i % 8], i * 7919 % 100000, qty, cents / 100,
                     cents % 100, cents * qty / 100, cents * qty % 100, names[i % 10], i % 1000,
                     states[i % 4]);
    }
    // Buffered write errors may only appear when the buffer is flushed, so the result of fclose is
    // checked.
    if (std::fclose(out) != 0) {
        std::perror("csv_bench: can't write the input file");
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // With no folder given, mkdtemp fills in the Xs of the template in place. Only a folder made
    // that way is removed at the end; in a given folder, input.csv and output.csv remain.
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    fs::path dir;
    bool ownDir = false;
    if (argc > 2) {
        dir = argv[2];
    } else {
        char tmpl[] = "/tmp/csv-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            std::perror("csv_bench: mkdtemp");
            return 1;
        }
        dir = tmpl;
        ownDir = true;
    }
    const fs::path input = dir / "input.csv";
    const fs::path output = dir / "output.csv";
    generate(input, rows);
    const double fileMiB = static_cast<double>(fs::file_size(input)) / 1048576.0;
    // The baseline is taken after generation, so the reading step's growth can be judged against
    // it.
    const double baseMiB = currentMiB();
    std::printf("input: %ld rows x 10 columns, %.1f MiB; resident before reading %.1f MiB\n", rows,
                fileMiB, baseMiB);

    int status = 0;
    try {
        auto t = Clock::now();
        double cpu = cpuSeconds();
        auto book = formats::read(input);
        const double readS = secondsSince(t);
        const double readCpu = cpuSeconds() - cpu;
        const Worksheet& sheet = *book->worksheets().at(0);
        // fileMiB × 1.048576 turns MiB into MB, so the rate is in MB/s. CPU time is printed
        // alongside wall time because it is not stretched by other programs.
        std::printf(
            "read:  %.2f s, %.0f MB/s (CPU %.2f s, %.0f MB/s), %zu cells, resident %.1f MiB\n",
            readS, fileMiB * 1.048576 / readS, readCpu, fileMiB * 1.048576 / readCpu,
            sheet.cellCount(), currentMiB());

        t = Clock::now();
        cpu = cpuSeconds();
        formats::write(*book, output);
        const double writeS = secondsSince(t);
        const double writeCpu = cpuSeconds() - cpu;
        const double outMiB = static_cast<double>(fs::file_size(output)) / 1048576.0;
        std::printf("write: %.2f s, %.0f MB/s (CPU %.2f s, %.0f MB/s), %.1f MiB written\n", writeS,
                    outMiB * 1.048576 / writeS, writeCpu, outMiB * 1.048576 / writeCpu, outMiB);
        // peakMiB is the lifetime maximum of resident memory, so this covers reading and writing
        // together.
        const double peak = peakMiB();
        std::printf("peak after read and write: %.1f MiB = %.2f x file size (goal < 3)\n", peak,
                    peak / fileMiB);

        // The merge's step: the whole sheet copied and pasted into a new workbook.
        tessaro::platform::MemoryClipboard clipboard;
        Application app(clipboard);
        Workbook& target = app.GetWorkbooks().Add();
        Worksheet& src = *book->worksheets().at(0);
        t = Clock::now();
        cpu = cpuSeconds();
        UsedRange(app, src).Copy();
        // Pasting is done twice, contents and then column widths, as the merge does; the peak
        // printed afterwards still includes the earlier steps.
        GetRange(app, SheetsItem(target, 1), "A1").PasteSpecial(xlPasteAll);
        GetRange(app, SheetsItem(target, 1), "A1").PasteSpecial(xlPasteColumnWidths);
        std::printf(
            "copy and paste of the whole sheet: %.2f s (CPU %.2f s); peak %.1f MiB = %.2f x file "
            "size\n",
            secondsSince(t), cpuSeconds() - cpu, peakMiB(), peakMiB() / fileMiB);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "csv_bench: %s\n", e.what());
        // An error sets the status instead of returning, so the temporary folder is still removed.
        status = 1;
    }
    if (ownDir) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    return status;
}
