// Running out of memory in the real window (offscreen): allocations fail on
// the worker thread from a chosen piece of work on, as they do when the
// address space is used up. The run stops with the internal-error sentence,
// the window lives on, and a file saved before is left as it was.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>

#include "app/FormMain.h"
#include "app/worker.h"
#include "merge/ModExcel.h"
#include "platform/dialogs_fake.h"
#include "window_job.h"

namespace {

// Set on a thread, every allocation of that thread fails from then on.
thread_local bool tAllocationsFail = false;

void* Allocate(std::size_t size) {
    if (tAllocationsFail)
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace

// The whole test program allocates through these; only a thread that set the
// flag sees failures. Every form is replaced, so no block is freed by another
// allocator than the one that gave it.
void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

namespace fs = std::filesystem;
using tessaro::app::TMainForm;
using tessaro::app::test::waitForRunEnd;
using tessaro::platform::ScriptedDialogs;

constexpr const char* kOutOfMemory = "내부 오류가 발생했습니다: out of memory";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct OutOfMemory : ::testing::Test {
    fs::path dir;
    std::unique_ptr<TMainForm> form;
    ScriptedDialogs dialogs;
    tessaro::platform::EmptyWindowList windows;
    tessaro::platform::NoMemoryTrim trim;
    std::unique_ptr<tessaro::merge::TexMod> exMod;
    // The piece of work (counted from 1 over the run: open, paste, close, ...,
    // save) from which the worker's allocations fail; 0 for none.
    int failFrom = 0;
    int pieces = 0;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "oom-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        form = std::make_unique<TMainForm>();
        form->UrlOpener = [](const QUrl&) {};
        exMod = std::make_unique<tessaro::merge::TexMod>(form->SystemClipboard(), windows, trim,
                                                         form.get());
        exMod->setWorkRunner([this](const std::function<void()>& work) {
            const bool fail = failFrom > 0 && ++pieces >= failFrom;
            tessaro::app::RunWhileHandlingEvents([&] {
                tAllocationsFail = fail;
                work();
            });
        });
        form->setDataModule(exMod.get());
        form->setDialogs(&dialogs);
        form->setTimerIntervals(1, 1);
        form->show();
    }
    void TearDown() override {
        form.reset();
        fs::remove_all(dir);
    }

    void file(const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
    }
    void runToEnd() {
        form->HandleDroppedFiles({QString::fromStdString((dir / "in").string())});
        form->AdvSmoothButton2Click(form->AdvSmoothButton2);
        waitForRunEnd(*form);
        ASSERT_FALSE(form->JobRunning()) << "the run did not end";
    }
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& shown : dialogs.shown)
            if (shown.kind == ScriptedDialogs::Kind::kError)
                out.push_back(shown.text);
        return out;
    }
};

// Work 1 opens a.csv, 2 pastes it, 3 closes it, 4 opens b.csv, 7 saves.
TEST_F(OutOfMemory, TheRunStopsWithTheInternalErrorSentenceWhereverItHappens) {
    fs::create_directories(dir / "in");
    file("in/a.csv", "1\r\n");
    file("in/b.csv", "2\r\n");
    file("merged.csv", "saved before\r\n");
    struct Case {
        int failFrom;
        const char* status;
        std::string error;
    };
    const Case cases[] = {
        {1, "1번째 파일에서 내부 오류가 발생했습니다.", kOutOfMemory},
        {2, "1번째 파일에서 내부 오류가 발생했습니다.", kOutOfMemory},
        {4, "2번째 파일에서 내부 오류가 발생했습니다.", kOutOfMemory},
        // The save fails; the sheet is still there, so the dialog is offered
        // again (and cancelled here).
        {7, "모든 작업이 완료 되었습니다.", std::string("저장하지 못했습니다.\n") + kOutOfMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failFrom);
        form->AdvSmoothToggleButton1Click(nullptr);
        dialogs.shown.clear();
        dialogs.saveAnswers = {{true, (dir / "merged").string(), 3}};
        dialogs.questionAnswers = {true};
        failFrom = c.failFrom;
        pieces = 0;
        runToEnd();
        EXPECT_EQ(form->pmsg->text(), QString::fromUtf8(c.status));
        EXPECT_EQ(errors(), std::vector<std::string>{c.error});
        EXPECT_EQ(ReadFile(dir / "merged.csv"), "saved before\r\n");
        EXPECT_EQ(exMod->OpenWorkbookCount(), 0);
    }
    // Nothing is left behind, and the next run goes through.
    failFrom = 0;
    form->AdvSmoothToggleButton1Click(nullptr);
    dialogs.shown.clear();
    dialogs.saveAnswers = {{true, (dir / "merged").string(), 3}};
    dialogs.questionAnswers = {true};
    runToEnd();
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(ReadFile(dir / "merged.csv"),
              "\xEF\xBB\xBF"
              "1\r\n2\r\n");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir))
        ++entries;
    EXPECT_EQ(entries, 2u);  // in/ and merged.csv
}

// A drop that fails for want of memory says so in Korean, through the
// window's dialogs, and keeps the list as it was.
TEST_F(OutOfMemory, ADropThatRunsOutOfMemoryGetsTheInternalErrorSentence) {
    fs::create_directories(dir / "in");
    file("in/a.csv", "1\r\n");
    form->FolderPump = [] { throw std::bad_alloc(); };
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir / "in").string()))});
    QWidget* target = form->fileList->viewport();
    const QPoint at(target->width() / 2, target->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(errors(), std::vector<std::string>{kOutOfMemory});
    EXPECT_EQ(form->FileCount(), 0);
    EXPECT_FALSE(form->IntakeRunning());
}

}  // namespace
