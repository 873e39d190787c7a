// Times one drop of a large tree on the real window (offscreen): 100,000
// files in 1,000 folders, scanned, filtered, sorted and listed. Goal: under
// 2 s for the drop. A second drop of the same tree shows that adding to a
// long list stays linear.
//   intake_bench [folders] [files-per-folder]
#include <stdlib.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/FormMain.h"
#include "measure.h"

namespace fs = std::filesystem;

using tessaro::bench::Clock;
using tessaro::bench::secondsSince;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int folders = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int perFolder = argc > 2 ? std::atoi(argv[2]) : 100;

    std::string pattern = (fs::temp_directory_path() / "intake-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("intake_bench: temporary folder");
        return 1;
    }
    const fs::path root = pattern;
    // Names in shuffled order and mixed case, so the sort has work to do;
    // each folder also holds a few files the filter turns away.
    std::mt19937 rng(42);
    const char* kinds[] = {".xlsx", ".xls", ".csv", ".XLSX"};
    const char* rejected[] = {"notes.txt", "~$lock.xlsx", "Book.Xls"};
    int expected = 0;
    int made = 0;
    auto start = Clock::now();
    for (int f = 0; f < folders; ++f) {
        const fs::path dir = root / ("Group " + std::to_string(f % 10)) /
                             ("folder" + std::to_string(rng() % 100000) + "-" + std::to_string(f));
        fs::create_directories(dir);
        for (int i = 0; i < perFolder; ++i, ++made, ++expected) {
            std::string name = (rng() % 2 ? "Data_" : "data_") + std::to_string(rng() % 1000000) +
                               "-" + std::to_string(i) + kinds[(f + i) % 4];
            std::ofstream(dir / name);
        }
        for (const char* name : rejected) {
            std::ofstream(dir / name);
            ++made;
        }
    }
    std::printf("tree: %d folders, %d files (%d to list), made in %.2f s\n", folders, made,
                expected, secondsSince(start));

    int status = 0;
    {
        tessaro::app::TMainForm form;
        form.show();
        const QStringList drop{QString::fromStdString(root.string())};

        start = Clock::now();
        form.HandleDroppedFiles(drop);
        const double first = secondsSince(start);
        const bool counted =
            form.listCnt->text() == QStringLiteral("총 %1개의 파일이 있습니다.").arg(expected);
        std::printf("first drop:  %d listed in %.3f s (goal < 2 s)%s\n", form.FileCount(), first,
                    counted ? "" : "  COUNT LINE WRONG");

        start = Clock::now();
        form.HandleDroppedFiles(drop);
        const double second = secondsSince(start);
        std::printf("second drop: %d listed in %.3f s\n", form.FileCount(), second);
        if (!counted || form.FileCount() != 2 * expected || first >= 2.0)
            status = 1;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
