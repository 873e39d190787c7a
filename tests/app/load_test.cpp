// The real window merging thousands of small files, with its timers
// shortened: the run finishes with every file in order, resident memory stays
// flat, and events queued during a file step are handled before the next one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QRegularExpression>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/FormMain.h"
#include "app/worker.h"
#include "common/scratch.h"
#include "merge/ModExcel.h"
#include "platform/dialogs_fake.h"

namespace fs = std::filesystem;
using tessaro::app::TMainForm;
using tessaro::platform::ScriptedDialogs;

namespace {

#ifdef __SANITIZE_ADDRESS__
// The sanitizer runtime's count of live heap bytes (gcc ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();

// A file step costs about twice as much under AddressSanitizer, where the
// whole suite runs a second time: a fifth of the files keeps that run short
// and still passes the early mark many times over.
constexpr int kFiles = 2000;
#else
constexpr int kFiles = 10000;
#endif
constexpr int kEarlyFile = kFiles / 10;
constexpr int64_t kMiB = 1024 * 1024;

int64_t ResidentBytes() {
#ifdef __SANITIZE_ADDRESS__
    // Freed blocks wait in AddressSanitizer's quarantine (256 MiB) before they
    // are reused, so the resident size grows until it is full whatever the
    // program keeps: count the bytes still allocated instead.
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
#endif
}

// The 1-based file the status line says is being merged; 0 between files.
int FileInStatus(const QString& status) {
    static const QRegularExpression merging(
        QStringLiteral("^(\\d+)번째 파일을 합치는 중입니다\\.$"));
    const QRegularExpressionMatch match = merging.match(status);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// Counts the probe events delivered to it.
class Probe : public QObject {
  public:
    static QEvent::Type type() {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }
    int handled = 0;

  protected:
    bool event(QEvent* e) override {
        if (e->type() != type())
            return QObject::event(e);
        ++handled;
        return true;
    }
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(WindowLoad, MergesThousandsOfSmallFilesWithFlatMemoryAndLiveEvents) {
    const tessaro::test::ScratchDir temp("load");
    const fs::path& dir = temp.path();
    const fs::path in = dir / "in";
    fs::create_directory(in);

    // Mostly CSV, every tenth an xlsx, now and then an xls; names sort in
    // number order. `expected` is the merged CSV, block by block.
    const fs::path xlsx = fs::path(TESSARO_FIXTURES) / "merge/vis_sheet_and_chart.xlsx";
    const fs::path xls = fs::path(TESSARO_FIXTURES) / "merge/extra.xls";
    std::string expected = "\xEF\xBB\xBF";
    for (int i = 1; i <= kFiles; ++i) {
        char stem[16];
        std::snprintf(stem, sizeof stem, "f%05d", i);
        if (i % 10 == 0) {
            fs::copy_file(xlsx, in / (std::string(stem) + ".xlsx"));
            expected += "1,\r\n2,\r\n";
        } else if (i % 50 == 5) {
            fs::copy_file(xls, in / (std::string(stem) + ".xls"));
            expected += "xls 파일,7.25\r\n";
        } else {
            std::ofstream(in / (std::string(stem) + ".csv"), std::ios::binary) << i << "\r\n";
            expected += std::to_string(i) + ",\r\n";
        }
    }

    {
        TMainForm form;
        form.UrlOpener = [](const QUrl&) {};
        ScriptedDialogs dialogs;
        dialogs.saveAnswers.push_back({true, (dir / "merged").string(), 3});
        form.setDialogs(&dialogs);
        tessaro::platform::EmptyWindowList windows;
        tessaro::platform::NoMemoryTrim trim;
        tessaro::merge::TexMod exMod(form.SystemClipboard(), windows, trim, &form);

        // Opening and pasting go through the runner, on a worker thread as in
        // the program. The first work of a file step shows where it stands;
        // each piece of work leaves a probe event queued behind it.
        Probe probe;
        int posted = 0;
        int currentFile = 0;
        int stepsSeen = 0;
        int lateStep = -1;  // the first step begun with a probe still queued; 0: the save
        int64_t earlyResident = 0, lastResident = 0;
        exMod.setWorkRunner([&](const std::function<void()>& work) {
            const int file = FileInStatus(form.pmsg->text());
            if (file != currentFile) {
                if (probe.handled != posted && lateStep < 0)
                    lateStep = file;
                currentFile = file;
                stepsSeen += file != 0;
                if (file == kEarlyFile)
                    earlyResident = ResidentBytes();
                if (file == kFiles)
                    lastResident = ResidentBytes();
            }
            tessaro::app::RunWhileHandlingEvents(work);
            QCoreApplication::postEvent(&probe, new QEvent(Probe::type()));
            ++posted;
        });
        form.setDataModule(&exMod);
        // The phase timer matters only at the start and the end; at 0 ms it
        // would keep every nested event loop spinning.
        form.setTimerIntervals(10, 0);
        form.show();

        form.HandleDroppedFiles({QString::fromStdString(in.string())});
        ASSERT_EQ(form.FileCount(), kFiles);
        form.AdvSmoothButton2Click(form.AdvSmoothButton2);
        QElapsedTimer clock;
        clock.start();
        while (form.JobRunning() && clock.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_FALSE(form.JobRunning())
            << "the run did not end; status: " << form.pmsg->text().toStdString();

        EXPECT_EQ(form.pmsg->text(), QStringLiteral("모든 작업이 완료 되었습니다."));
        EXPECT_EQ(dialogs.count(ScriptedDialogs::Kind::kError), 0u);
        EXPECT_EQ(stepsSeen, kFiles);
        EXPECT_EQ(lateStep, -1) << "step " << lateStep
                                << " began before the events queued in the one before";
        ASSERT_GT(earlyResident, 0);
        ASSERT_GT(lastResident, 0);
        ::testing::Test::RecordProperty("resident_kib_early", std::to_string(earlyResident / 1024));
        ::testing::Test::RecordProperty("resident_kib_last", std::to_string(lastResident / 1024));
        ::testing::Test::RecordProperty("run_ms", std::to_string(clock.elapsed()));
        EXPECT_LT(lastResident - earlyResident, 50 * kMiB)
            << "resident at file " << kEarlyFile << ": " << earlyResident / kMiB << " MiB, at file "
            << kFiles << ": " << lastResident / kMiB << " MiB";
    }
    EXPECT_TRUE(ReadFile(dir / "merged.csv") == expected) << "the merged rows differ";
}

}  // namespace
