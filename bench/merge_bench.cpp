// The per-file merge of the engine, without the timers: a corpus of 100 files
// (half CSV, half xlsx with two visible sheets and a hidden one) is merged
// into one target through the data module, then saved as xlsx. Prints files
// per second for the merge and the time of the save.
//
//   merge_bench [files] [rows-per-sheet] [folder]   (defaults: 100, 2000, a new folder in /tmp)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "measure.h"
#include "merge/ModExcel.h"
#include "merge/intake.h"
#include "merge/merge_file.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/workbook.h"

namespace fs = std::filesystem;
using namespace tessaro;

namespace {

// Row 0 holds four header texts and rows 1..rows hold data. For r = 1 and seed 3, the amount is
// (37 + 3) % 100000 / 100 = 0.40. The seed makes each file's numbers differ.
void fillSheet(sheet::Worksheet& ws, int rows, int seed) {
    ws.setText(0, 0, "번호");
    ws.setText(0, 1, "이름");
    ws.setText(0, 2, "금액");
    ws.setText(0, 3, "비고");
    for (int r = 1; r <= rows; ++r) {
        ws.setNumber(r, 0, r + seed);
        ws.setText(r, 1, r % 2 ? "김민수" : "이영희");
        ws.setNumber(r, 2, (r * 37 + seed) % 100000 / 100.0);
        ws.setText(r, 3, "note " + std::to_string(r % 50));
    }
    ws.setColumnWidth(1, 14);
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 100;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 2000;
    // The default folder name includes the process id, so runs at the same time don't share
    // inputs.
    const fs::path dir =
        argc > 3 ? fs::path(argv[3])
                 : fs::temp_directory_path() / ("merge-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    // Even indices are written as CSV with one sheet; odd ones as xlsx with sheet A, sheet B at
    // half the rows, and an empty hidden sheet. The default 100 files give 50 of each.
    for (int i = 0; i < files; ++i) {
        sheet::Workbook book;
        fillSheet(book.addWorksheet("A"), rows, i);
        char name[32];
        if (i % 2 == 0) {
            std::snprintf(name, sizeof name, "f%03d.csv", i);
        } else {
            fillSheet(book.addWorksheet("B"), rows / 2, i);
            book.addWorksheet("Hidden").setVisibility(sheet::Visibility::Hidden);
            std::snprintf(name, sizeof name, "f%03d.xlsx", i);
        }
        sheet::formats::write(book, dir / name);
    }

    std::vector<std::string> list;
    // The list is sorted so that files merge in the same order on every run.
    merge::CollectPath(dir.string(), list);
    merge::SortFileList(list);

    platform::MemoryClipboard clipboard;
    platform::EmptyWindowList windows;
    platform::NoMemoryTrim trim;
    merge::TexMod exMod(clipboard, windows, trim);
    merge::MergeHooks hooks;
    // The hook returns an empty string while the clipboard holds text and "clipboard" otherwise.
    hooks.checkClipboardText = [&] { return clipboard.hasText() ? std::string() : "clipboard"; };

    // MergeOneFile advances `next` past the rows it places, so next − 1 is the merged row count.
    // The first file is flagged by i == 0.
    int32_t next = 1;
    const auto start = bench::Clock::now();
    for (size_t i = 0; i < list.size(); ++i)
        if (merge::MergeOneFile(exMod, list[i], i == 0, next, hooks) !=
            merge::MergeOutcome::Merged) {
            std::fprintf(stderr, "%s\n", exMod.lastOpenError().c_str());
            return 1;
        }
    // Only the merge loop is timed; generating and collecting the files are not counted.
    const double merge = bench::secondsSince(start);
    const auto saveStart = bench::Clock::now();
    exMod.SaveTargetAs((dir / "merged.xlsx").string(), sheet::formats::IfExists::Replace);
    const double save = bench::secondsSince(saveStart);
    // The size is read before the target is released.
    const auto saved = fs::file_size(dir / "merged.xlsx");
    exMod.ReleaseTarget();
    exMod.CloseAll();

    std::printf("files          %zu (%d rows per sheet)\n", list.size(), rows);
    std::printf("merged rows    %d\n", next - 1);
    std::printf("merge          %.2f s, %.1f files/s\n", merge, list.size() / merge);
    std::printf("save as xlsx   %.2f s, %.2f MB\n", save, saved / 1e6);
    std::printf("peak memory    %.0f MiB\n", bench::peakMiB());
    // This removes the whole folder, including one given on the command line, and everything in
    // it.
    fs::remove_all(dir);
    return 0;
}
