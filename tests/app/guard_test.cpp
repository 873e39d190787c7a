// The start-up guard of the real program under Xvfb: a visible window titled
// like the spreadsheet application makes it refuse to start (message shown,
// window closed, exit code 0); a title that only resembles one does not.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "../platform/x11_session.h"
#include "platform/x11_window_list.h"

namespace {

using namespace std::chrono_literals;
using tessaro::testing::Process;
using tessaro::testing::Xvfb;

// Asks a window to close, as a window manager's close button does.
void RequestClose(const std::string& display, uint64_t window) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(r);
        return a;
    };
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(window);
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, static_cast<xcb_window_t>(window), XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    xcb_disconnect(c);
}

// The first visible window of `pid` once it has its title, waited for up to
// 60 s (a loaded machine starts an instrumented Qt program slowly).
std::optional<tessaro::platform::TopLevelWindow> WindowOf(pid_t pid, Process& program) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && !program.poll()) {
        for (const auto& w : tessaro::platform::MakeSystemWindowList()->windows())
            if (w.pid == pid && w.visible && !w.title.empty())
                return w;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// Asks until the program has ended: a request that comes while the window is
// still being set up may go unanswered.
std::optional<int> CloseAndWait(const std::string& display, uint64_t window, Process& program) {
    for (int i = 0; i < 30; ++i) {
        RequestClose(display, window);
        if (auto status = program.wait(500ms))
            return status;
    }
    return std::nullopt;
}

struct StartupGuard : ::testing::Test {
    std::unique_ptr<Xvfb> x;
    std::string oldDisplay;
    void SetUp() override {
        std::string why;
        x = Xvfb::Start(&why);
        if (!x)
            GTEST_SKIP() << why;
        if (const char* d = std::getenv("DISPLAY"))
            oldDisplay = d;
        ::setenv("DISPLAY", x->display().c_str(), 1);
    }
    void TearDown() override {
        if (oldDisplay.empty())
            ::unsetenv("DISPLAY");
        else
            ::setenv("DISPLAY", oldDisplay.c_str(), 1);
    }
    std::unique_ptr<Process> start(const std::string& title) {
        auto other = Process::Spawn({TESSARO_BIN_DIR "/x11-test-window", title, "--seconds", "60"},
                                    {"DISPLAY=" + x->display()});
        EXPECT_TRUE(other && other->waitForLine("ready", 10s));
        return other;
    }
    std::unique_ptr<Process> program() {
        return Process::Spawn({TESSARO_BIN_DIR "/tessaro"},
                              {"DISPLAY=" + x->display(), "QT_QPA_PLATFORM=xcb"}, false);
    }
};

TEST_F(StartupGuard, RefusesToStartBesideAVisibleSpreadsheetWindow) {
    auto other = start("Book1 - Excel");
    auto tessaro = program();
    ASSERT_TRUE(tessaro);
    // The refusal box is the program's only window: the main window is never shown.
    auto box = WindowOf(tessaro->pid(), *tessaro);
    ASSERT_TRUE(box) << "no message box appeared";
    EXPECT_NE(box->title, "Tessaro(데이터) Ver.3.0");
    const auto status = CloseAndWait(x->display(), box->id, *tessaro);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST_F(StartupGuard, StartsBesideAWindowThatOnlyMentionsExcel) {
    auto other = start("excel");
    auto tessaro = program();
    ASSERT_TRUE(tessaro);
    auto window = WindowOf(tessaro->pid(), *tessaro);
    ASSERT_TRUE(window) << "the main window did not appear";
    EXPECT_EQ(window->title, "Tessaro(데이터) Ver.3.0");
    const auto status = CloseAndWait(x->display(), window->id, *tessaro);
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
