// How long the window's event loop waits while a large file is opened: a
// 10 ms timer runs while a 200,000-row file is opened the way the window
// opens it (on a worker thread, events handled meanwhile), and the longest
// gap between two ticks is printed. For comparison, the same open on the
// user-interface thread itself. Goal: no gap over 200 ms.
//
//   open_latency_bench [rows] [csv|xlsx]   (defaults: 200000, xlsx)
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/worker.h"
#include "spreadsheet/application.h"
#include "spreadsheet/formats/formats.h"

namespace fs = std::filesystem;
using namespace tessaro;

namespace {

// Longest gap between ticks of a 10 ms timer while `work` runs.
qint64 LongestGap(const std::function<void(const std::function<void()>&)>& runner,
                  const std::function<void()>& work) {
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    ticker.start();
    runner(work);
    const qint64 now = clock.elapsed();
    return std::max(longest, now - last);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const long rows = argc > 1 ? std::atol(argv[1]) : 200000;
    const std::string kind = argc > 2 ? argv[2] : "xlsx";
    const fs::path file =
        fs::temp_directory_path() / ("open-latency-" + std::to_string(::getpid()) + "." + kind);
    {
        sheet::Workbook book;
        sheet::Worksheet& ws = book.addWorksheet("Data");
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 10; ++c)
                c % 3 == 0 ? ws.setText(r, c, "text " + std::to_string((r + c) % 1000))
                           : ws.setNumber(r, c, r * 10.0 + c);
        sheet::formats::write(book, file);
    }

    auto open = [&] {
        platform::MemoryClipboard clipboard;
        sheet::Application app(clipboard);
        app.GetWorkbooks().Open(file);
        app.GetWorkbooks().Close();
    };
    QElapsedTimer total;
    total.start();
    const qint64 worker = LongestGap(app::RunWhileHandlingEvents, open);
    const qint64 workerTotal = total.restart();
    const qint64 inlineGap = LongestGap([](const std::function<void()>& w) { w(); }, open);
    std::printf("file            %s, %ld rows x 10 columns, %.1f MB\n", kind.c_str(), rows,
                fs::file_size(file) / 1e6);
    std::printf("open            %lld ms\n", static_cast<long long>(workerTotal));
    std::printf("longest wait    %lld ms on a worker thread (goal <= 200), %lld ms inline\n",
                static_cast<long long>(worker), static_cast<long long>(inlineGap));
    fs::remove(file);
    return worker <= 200 ? 0 : 1;
}
