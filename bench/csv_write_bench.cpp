// The CSV save of a merged sheet alone: the CSV files of a folder (or, without
// one, 20 generated files of 5,000 rows x 12 columns: ids, integers,
// decimals, ISO dates and Korean texts) are merged through the data module,
// then the target is saved as CSV several times. Prints the median wall and
// CPU time of one save.
//
//   csv_write_bench [runs] [folder]     (defaults: 9, generated files in /tmp)
#include <unistd.h>

#include <algorithm>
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

namespace fs = std::filesystem;
using namespace tessaro;

namespace {

void generate(const fs::path& dir) {
    static const char* places[] = {"광주 지점", "경기 물류", "대구 지점", "대전 지점",
                                   "강원 영업", "인천 지점", "울산 지점", "서울 지점"};
    for (int f = 0; f < 20; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "c%03d.csv", f + 1);
        FILE* out = std::fopen((dir / name).c_str(), "wb");
        if (!out) {
            std::perror("csv_write_bench: can't create an input file");
            std::exit(1);
        }
        std::fputs("\xEF\xBB\xBF", out);
        for (int r = 1; r <= 5000; ++r) {
            const int i = f * 5000 + r;
            std::fprintf(out, "%d", 11000000 + i);
            for (int g = 0; g < 2; ++g)
                std::fprintf(out, ",%d,%g,%s %d,2023-%02d-%02d", i * 7 + g * 4, 1.25 * i + g * 0.5,
                             places[(i + g) % 8], r, (i + g * 4) % 12 + 1, i % 28 + 1);
            std::fprintf(out, ",%d,%g,%s %d\r\n", i * 7 + 8, 1.25 * i + 1, places[(i + 2) % 8], r);
        }
        std::fclose(out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 9);
    const fs::path work =
        fs::temp_directory_path() / ("csv-write-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    fs::path dir = work / "in";
    if (argc > 2) {
        dir = argv[2];
    } else {
        fs::create_directories(dir);
        generate(dir);
    }

    std::vector<std::string> list;
    merge::CollectPath(dir.string(), list);
    merge::SortFileList(list);
    platform::MemoryClipboard clipboard;
    platform::EmptyWindowList windows;
    platform::NoMemoryTrim trim;
    merge::TexMod exMod(clipboard, windows, trim);
    merge::MergeHooks hooks;
    hooks.checkClipboardText = [&] { return clipboard.hasText() ? std::string() : "clipboard"; };
    int32_t next = 1;
    for (size_t i = 0; i < list.size(); ++i)
        if (merge::MergeOneFile(exMod, list[i], i == 0, next, hooks) !=
            merge::MergeOutcome::Merged) {
            std::fprintf(stderr, "%s\n", exMod.lastOpenError().c_str());
            return 1;
        }

    const fs::path out = work / "merged.csv";
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const auto t = bench::Clock::now();
        const double c = bench::cpuSeconds();
        exMod.SaveTargetAs(out.string(), sheet::formats::IfExists::Replace);
        wall.push_back(bench::secondsSince(t));
        cpu.push_back(bench::cpuSeconds() - c);
    }
    std::printf("files          %zu, %d rows\n", list.size(), next - 1);
    std::printf("save as csv    %.1f ms wall, %.1f ms CPU (median of %d), %.2f MB\n",
                bench::median(wall) * 1e3, bench::median(cpu) * 1e3, runs,
                fs::file_size(out) / 1e6);
    exMod.ReleaseTarget();
    exMod.CloseAll();
    fs::remove_all(work);
    return 0;
}
