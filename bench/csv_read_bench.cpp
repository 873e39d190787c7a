// CSV reading and pasting alone, on files given: each round reads every file
// and pastes its used block below the last into one target sheet, as the
// merge does. Prints the median over the rounds of the CPU and wall time of
// the reads and of the pastes, per file.
//
//   csv_read_bench [--rounds N] FILE...      (default: 7 rounds)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "measure.h"
#include "spreadsheet/application.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/range.h"

namespace fs = std::filesystem;
using namespace tessaro::sheet;
using namespace tessaro::bench;

int main(int argc, char** argv) {
    int rounds = 7;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        // --rounds consumes the next argument only when one follows; otherwise it is taken as a
        // file name. A zero, negative or non-numeric value gives one round.
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            files.emplace_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: csv_read_bench [--rounds N] FILE...\n");
        return 2;
    }
    std::vector<double> readCpu, readWall, pasteCpu, pasteWall;
    size_t cells = 0;
    try {
        for (int round = 0; round < rounds; ++round) {
            // Each round builds a new application, clipboard and target workbook, so pastes from
            // earlier rounds never make later ones slower.
            tessaro::platform::MemoryClipboard clipboard;
            Application app(clipboard);
            Workbook& target = app.GetWorkbooks().Add();
            double rc = 0, rw = 0, pc = 0, pw = 0;
            // Blocks are stacked: with files of 100 and 50 used rows, they are pasted at A1 and
            // A101, and nextRow ends at 151.
            int nextRow = 1;
            for (const fs::path& file : files) {
                auto t = Clock::now();
                double cpu = cpuSeconds();
                auto book = formats::read(file);
                rw += secondsSince(t);
                rc += cpuSeconds() - cpu;
                Worksheet& src = *book->worksheets().at(0);
                const int rows = static_cast<int>(UsedRange(app, src).Rows().Count());
                t = Clock::now();
                cpu = cpuSeconds();
                // The paste timing includes the copy and the clipboard clearing.
                UsedRange(app, src).Copy();
                const std::string at = "A" + std::to_string(nextRow);
                GetRange(app, SheetsItem(target, 1), at).PasteSpecial(xlPasteAll);
                GetRange(app, SheetsItem(target, 1), at).PasteSpecial(xlPasteColumnWidths);
                app.clearClipboard();
                pw += secondsSince(t);
                pc += cpuSeconds() - cpu;
                nextRow += rows;
            }
            // Only the last round's cell count survives; all rounds paste the same files.
            cells = target.worksheets().at(0)->cellCount();
            readCpu.push_back(rc);
            readWall.push_back(rw);
            pasteCpu.push_back(pc);
            pasteWall.push_back(pw);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "csv_read_bench: %s\n", e.what());
        return 1;
    }
    const double n = static_cast<double>(files.size());
    std::printf("%zu files, %d rounds, %zu cells pasted\n", files.size(), rounds, cells);
    // Each timing list holds per-round totals over all files, so the median round is divided by
    // the file count to give a per-file figure.
    std::printf("read:  %.2f ms CPU, %.2f ms wall per file\n", median(readCpu) / n * 1e3,
                median(readWall) / n * 1e3);
    std::printf("paste: %.2f ms CPU, %.2f ms wall per file\n", median(pasteCpu) / n * 1e3,
                median(pasteWall) / n * 1e3);
    return 0;
}
