// The real window wired to a data module as the program wires them (opening
// and pasting on a worker thread), its dialogs answered by the test's own,
// and a run driven to its end.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>
#include <filesystem>
#include <memory>

#include "app/FormMain.h"
#include "app/worker.h"
#include "common/scratch.h"
#include "merge/ModExcel.h"

namespace tessaro::app::test {

// Runs the event loop until the window's run ends or the time passes.
inline void waitForRunEnd(const TMainForm& form, int milliseconds = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (form.JobRunning() && clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

template <class Dialogs>
struct WindowJob : ::testing::Test {
    const tessaro::test::ScratchDir scratch{"job"};
    const std::filesystem::path dir = scratch.path();
    std::unique_ptr<TMainForm> form;
    Dialogs dialogs;
    platform::EmptyWindowList windows;
    platform::NoMemoryTrim trim;
    std::unique_ptr<merge::TexMod> exMod;

    void SetUp() override {
        form = std::make_unique<TMainForm>();
        form->UrlOpener = [](const QUrl&) {};
        exMod = std::make_unique<merge::TexMod>(form->SystemClipboard(), windows, trim, form.get());
        exMod->setWorkRunner(RunWhileHandlingEvents);
        form->setDataModule(exMod.get());
        form->setDialogs(&dialogs);
        form->show();
    }
    void TearDown() override { form.reset(); }

    // Presses 합치기 and runs the event loop until the run ends (or 30 s pass).
    void runToEnd() {
        form->AdvSmoothButton2Click(form->AdvSmoothButton2);
        waitForRunEnd(*form);
        ASSERT_FALSE(form->JobRunning()) << "the run did not end";
    }
};

}  // namespace tessaro::app::test
