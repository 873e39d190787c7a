// SIGTERM to the window while it saves: the file it was to replace stays as
// it was and no temporary file is left. The test runs itself a second time
// as the window's process (a signal would end this one), with the cleanup the
// program installs, and stops that process once its save has begun.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../platform/x11_session.h"
#include "app/FormMain.h"
#include "app/worker.h"
#include "common/scratch.h"
#include "merge/ModExcel.h"
#include "merge/termination.h"
#include "platform/dialogs_fake.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRoleVariable = "TESSARO_SIGTERM_WINDOW_DIR";

// The window's process: merges `dir`/in and saves over `dir`/out/merged.xlsx,
// as the program does after 합치기, until the signal ends it.
void RunWindowUntilStopped(const fs::path& dir) {
    tessaro::merge::InstallSaveCleanupOnTermination();
    tessaro::app::TMainForm form;
    form.UrlOpener = [](const QUrl&) {};
    tessaro::platform::ScriptedDialogs dialogs;
    tessaro::platform::EmptyWindowList windows;
    tessaro::platform::NoMemoryTrim trim;
    tessaro::merge::TexMod exMod(form.SystemClipboard(), windows, trim, &form);
    exMod.setWorkRunner(tessaro::app::RunWhileHandlingEvents);
    form.setDataModule(&exMod);
    form.setDialogs(&dialogs);
    form.show();
    dialogs.saveAnswers.push_back({true, (dir / "out" / "merged").string(), 2});
    dialogs.questionAnswers.push_back(true);  // replace the old file
    form.HandleDroppedFiles({QString::fromStdString((dir / "in").string())});
    form.AdvSmoothButton2Click(form.AdvSmoothButton2);
    QElapsedTimer clock;
    clock.start();
    while (form.JobRunning() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// A temporary file of a save ('.~' and more) is there; with `written`, it
// holds some bytes already.
bool HasTemporaryFile(const fs::path& folder, bool written = false) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind(".~", 0) == 0 &&
            (!written || (entry.file_size(ec) > 0 && !ec)))
            return true;
    return false;
}

TEST(WindowTermination, SigtermDuringASaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
    if (const char* role = std::getenv(kRoleVariable)) {
        RunWindowUntilStopped(role);
        return;
    }
    const tessaro::test::ScratchDir scratch("tessaro-sigterm");
    const fs::path dir = scratch.path();
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    {
        // Numbers that don't compress away: a save long enough to be caught.
        std::ofstream rows(dir / "in" / "rows.csv", std::ios::binary);
        for (int r = 0; r < 60000; ++r) {
            for (int c = 0; c < 8; ++c)
                rows << (r * 7919LL + c * 104729LL) % 1000003 * 1.0 / 7 << ',';
            rows << "\r\n";
        }
    }
    std::ofstream(dir / "out" / "merged.xlsx", std::ios::binary) << "the old output";

    auto window = tessaro::testing::Process::Spawn(
        {fs::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=WindowTermination."
         "SigtermDuringASaveKeepsTheOldFileAndLeavesNoTemporaryFile"},
        {std::string(kRoleVariable) + "=" + dir.string(), "QT_QPA_PLATFORM=offscreen"}, false);
    ASSERT_TRUE(window);
    bool caught = false;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!(caught = HasTemporaryFile(dir / "out", true)) && !window->poll() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(caught) << "the save was not seen";
    ::kill(window->pid(), SIGTERM);
    const auto status = window->wait(30s);
    ASSERT_TRUE(status) << "the window did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;

    std::ifstream in(dir / "out" / "merged.xlsx", std::ios::binary);
    std::stringstream old;
    old << in.rdbuf();
    EXPECT_EQ(old.str(), "the old output");
    EXPECT_FALSE(HasTemporaryFile(dir / "out"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
}

}  // namespace
