/*
 * Tests the X11 window list against a real Xvfb server, started once for the whole suite. Windows
 * come from two sources. One is the x11-test-window helper, started per case, which prints "ready"
 * when its window is up. The other is a raw xcb Connection, used for trees the helper cannot
 * build: a fake window manager's check window and client list, or a client nested in a frame. The
 * tests cover titles in several encodings and their truncation, pids, visibility, client list
 * versus root children, frames, windows vanishing mid-walk, and an empty result when no server
 * answers.
 */
#include "platform/x11_window_list.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "x11_session.h"

namespace tessaro::platform {
namespace {

using namespace std::chrono_literals;
using tessaro::testing::Process;
using tessaro::testing::Xvfb;

std::string Repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// Returns a pointer into `list`, valid only while that vector lives and stays unchanged.
const TopLevelWindow* Find(const std::vector<TopLevelWindow>& list, auto match) {
    for (const auto& w : list) {
        if (match(w)) {
            return &w;
        }
    }
    return nullptr;
}

class WindowListTest : public ::testing::Test {
  protected:
    // One server for every test. If Xvfb is missing, `missing_` is set and the tests are skipped;
    // any other failure to start leaves a null server, which fails the tests.
    static void SetUpTestSuite() { server_ = Xvfb::Start(&why_, &missing_); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        if (missing_) {
            GTEST_SKIP() << why_;
        }
        // DISPLAY is set so that MakeSystemWindowList connects to this suite's server.
        ASSERT_NE(server_, nullptr) << why_;
        ::setenv("DISPLAY", server_->display().c_str(), 1);
    }

    // Starts the test window program and waits until its window is up.
    std::unique_ptr<Process> Window(std::vector<std::string> args) {
        // The program path goes first and the title stays last, which the trace below prints.
        args.insert(args.begin(), TESSARO_BIN_DIR "/x11-test-window");
        auto p = Process::Spawn(args, {"DISPLAY=" + server_->display()});
        EXPECT_NE(p, nullptr);
        if (p) {
            // EXPECT rather than ASSERT, so the process is still returned and callers check it for
            // null themselves.
            EXPECT_TRUE(p->waitForLine("ready", 10s)) << args.back();
        }
        return p;
    }

    // Static and inline, shared by every test in the suite and released in TearDownTestSuite.
    static inline std::unique_ptr<Xvfb> server_;
    static inline std::string why_;
    static inline bool missing_ = false;
};

// A raw connection for building window trees the test program cannot.
class Connection {
  public:
    // Connects to the given display and takes the first screen from the setup.
    explicit Connection(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~Connection() { xcb_disconnect(c_); }
    bool ok() const { return !xcb_connection_has_error(c_); }
    xcb_window_t root() const { return screen_->root; }

    xcb_atom_t atom(const char* name) {
        // only_if_exists is 0, so an unknown name is created rather than returned as none. The
        // reply is malloc'd by xcb and freed with free.
        auto* r = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r->atom;
        std::free(r);
        return a;
    }
    xcb_window_t window(xcb_window_t parent, std::string_view title, bool map = true) {
        const xcb_window_t w = xcb_generate_id(c_);
        // A 50×50 window at the origin, with no border and the parent's visual.
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, parent, 0, 0, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        // The title goes into _NET_WM_NAME as UTF-8. An empty title sets no name property at all.
        if (!title.empty()) {
            set(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, title.size(), title.data());
        }
        if (map) {
            xcb_map_window(c_, w);
        }
        return w;
    }
    void set(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint8_t format, std::size_t n,
             const void* data) {
        // Replaces the whole property. `n` counts elements of `format` bits each, not bytes.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, prop, type, format,
                            static_cast<uint32_t>(n), data);
    }
    void destroy(xcb_window_t w) { xcb_destroy_window(c_, w); }
    // The server answers GetInputFocus only after handling every earlier request, so once this
    // returns the windows and properties exist.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  private:
    xcb_connection_t* c_;
    const xcb_screen_t* screen_;
};

TEST_F(WindowListTest, ShowsTitlesPidsAndVisibility) {
    struct Case {
        std::vector<std::string> args;  // the title last
        std::string title;              // as listed
        bool visible;
    };
    // 600 characters go in and 511 are expected back for both strings. For "가" that is 1533 UTF-8
    // bytes, so the cut falls on whole characters.
    const std::string longAscii = Repeat("x", 600);
    const std::string longKorean = Repeat("가", 600);
    // Titles set as Latin-1 or compound text are expected back as UTF-8. Unmapped windows are not
    // visible, while iconic ones are.
    const std::vector<Case> cases = {
        {{"Book1 - Excel"}, "Book1 - Excel", true},
        {{"통합 문서1 - Excel"}, "통합 문서1 - Excel", true},
        {{"--latin1", "Café - Excel"}, "Café - Excel", true},
        {{"--compound", "매출 - Excel"}, "매출 - Excel", true},
        {{"--unmapped", "Hidden - Excel"}, "Hidden - Excel", false},
        // Minimised windows still count as open.
        {{"--iconic", "Minimised - Excel"}, "Minimised - Excel", true},
        {{longAscii}, Repeat("x", 511), true},
        {{longKorean}, Repeat("가", 511), true},
    };
    std::vector<std::unique_ptr<Process>> windows;
    for (const auto& c : cases) {
        windows.push_back(Window(c.args));
        ASSERT_NE(windows.back(), nullptr);
    }
    // A window whose helper sets no pid; it is expected to be listed with pid 0.
    auto noPid = Window({"--no-pid", "Nobody's"});

    const auto list = MakeSystemWindowList()->windows();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].title.substr(0, 40));
        const pid_t pid = windows[i]->pid();
        // Windows are matched by their helper's pid, since several titles are long or repeated.
        const auto* w = Find(list, [&](const TopLevelWindow& w) { return w.pid == pid; });
        ASSERT_NE(w, nullptr);
        EXPECT_NE(w->id, 0u);
        EXPECT_EQ(w->title, cases[i].title);
        EXPECT_EQ(w->visible, cases[i].visible);
    }
    const auto* w = Find(list, [](const TopLevelWindow& w) { return w.title == "Nobody's"; });
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->pid, 0);
}

TEST_F(WindowListTest, FollowsOnlyALiveWindowManagersClientList) {
    Connection x(server_->display());
    ASSERT_TRUE(x.ok());
    const xcb_window_t listed = x.window(x.root(), "listed");
    x.window(x.root(), "unlisted");
    // Stand in for a window manager: a check window naming itself, and the
    // client list on the root.
    const xcb_window_t check = x.window(x.root(), "", false);
    // The root names the check window, and the check window names itself; only this pair makes the
    // fake manager count as live.
    const xcb_atom_t checkAtom = x.atom("_NET_SUPPORTING_WM_CHECK");
    x.set(x.root(), checkAtom, XCB_ATOM_WINDOW, 32, 1, &check);
    x.set(check, checkAtom, XCB_ATOM_WINDOW, 32, 1, &check);
    // The client list names only "listed".
    x.set(x.root(), x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32, 1, &listed);
    x.sync();

    auto titled = [](const std::vector<TopLevelWindow>& list, std::string_view t) {
        return Find(list, [&](const TopLevelWindow& w) { return w.title == t; }) != nullptr;
    };
    const auto managed = MakeSystemWindowList()->windows();
    // Exactly one entry: "unlisted" and the check window are left out because the client list is
    // followed.
    ASSERT_EQ(managed.size(), 1u);
    EXPECT_EQ(managed[0].id, listed);
    EXPECT_TRUE(managed[0].visible);

    // The manager is gone but its list stayed: the root's children tell.
    x.destroy(check);
    x.sync();
    const auto bare = MakeSystemWindowList()->windows();
    EXPECT_TRUE(titled(bare, "listed"));
    EXPECT_TRUE(titled(bare, "unlisted"));
}

TEST_F(WindowListTest, FindsTheClientInsideAFrame) {
    Connection x(server_->display());
    ASSERT_TRUE(x.ok());
    // A window manager without client lists: frame on the root, client
    // (with WM_STATE) inside a wrapper inside the frame.
    const xcb_window_t frame = x.window(x.root(), "");
    const xcb_window_t wrapper = x.window(frame, "");
    const xcb_window_t client = x.window(wrapper, "framed - Excel");
    const xcb_atom_t wmState = x.atom("WM_STATE");
    const uint32_t normal[2] = {1, 0};
    x.set(client, wmState, wmState, 32, 2, normal);
    const uint32_t pid = 4242;
    x.set(client, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    x.sync();

    const auto list = MakeSystemWindowList()->windows();
    const auto* w = Find(list, [&](const TopLevelWindow& w) { return w.id == client; });
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->title, "framed - Excel");
    EXPECT_EQ(w->pid, 4242);
    EXPECT_TRUE(w->visible);
    // The frame itself must not appear; only the client inside it does.
    EXPECT_EQ(Find(list, [&](const TopLevelWindow& w) { return w.id == frame; }), nullptr);
}

TEST_F(WindowListTest, SurvivesWindowsVanishingDuringTheWalk) {
    auto churn = Window({"--churn", "3000", "churn"});
    ASSERT_NE(churn, nullptr);
    auto list = MakeSystemWindowList();
    int walks = 0;
    // Walks repeatedly until the helper exits, or at most 2000 times.
    while (!churn->poll() && walks < 2000) {
        for (const auto& w : list->windows()) {
            // Every listed window was read whole or not at all.
            EXPECT_NE(w.id, 0u);
            // A window caught mid-destruction may lose its title but must never show a partial
            // one.
            EXPECT_TRUE(w.title == "churn" || w.title.empty()) << w.title;
        }
        ++walks;
    }
    EXPECT_GT(walks, 0);
    // The helper must exit with status 0 within 30 seconds.
    EXPECT_EQ(churn->wait(30s), 0);
}

TEST_F(WindowListTest, ServerGoneIsAnEmptyDesktop) {
    std::string why;
    // A separate server, so stopping it leaves the suite's server running.
    auto own = Xvfb::Start(&why);
    ASSERT_NE(own, nullptr) << why;
    ::setenv("DISPLAY", own->display().c_str(), 1);
    Connection x(own->display());
    x.window(x.root(), "soon gone");
    x.sync();
    auto list = MakeSystemWindowList();
    // The only window is the one just created, since no window manager runs on this server.
    EXPECT_EQ(list->windows().size(), 1u);
    own->stop();
    // The same list object, asked again after its server stopped, is expected to give an empty
    // list.
    EXPECT_TRUE(list->windows().empty());
}

TEST(WindowListNoDisplay, IsEmpty) {
    // DISPLAY unset, empty, or naming a display with no server must all give an empty list. The
    // variable is not restored afterwards.
    for (const char* display : {static_cast<const char*>(nullptr), "", ":65000"}) {
        SCOPED_TRACE(display ? display : "(unset)");
        if (display != nullptr) {
            ::setenv("DISPLAY", display, 1);
        } else {
            ::unsetenv("DISPLAY");
        }
        EXPECT_TRUE(MakeSystemWindowList()->windows().empty());
    }
}

}  // namespace
}  // namespace tessaro::platform
