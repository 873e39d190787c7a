// The window guard and the closing count of the data module, with fake
// windows: which titles make the program refuse to start, and what is trimmed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merge/ModExcel.h"

namespace {

using tessaro::merge::GuardHost;
using tessaro::merge::TexMod;
using tessaro::platform::TopLevelWindow;

// Stands in for the system window list: each call to windows() adds one to `walks` and returns
// `list` as it stands, so a test can count how many sweeps actually looked at the desktop.
struct FakeWindows : tessaro::platform::WindowList {
    std::vector<TopLevelWindow> list;
    int walks = 0;
    std::vector<TopLevelWindow> windows() override {
        ++walks;
        return list;
    }
};

// Records calls instead of trimming: `self` counts trimSelf calls and `others` keeps every pid
// handed to trimProcess, in call order.
struct FakeTrim : tessaro::platform::MemoryTrim {
    int self = 0;
    std::vector<int64_t> others;
    void trimSelf() override { ++self; }
    void trimProcess(int64_t pid) override { others.push_back(pid); }
};

struct FakeHost : GuardHost {
    std::vector<std::string> refusals;
    // Id 7 is the same id the second test gives its "our own main window" entry, which is how that
    // entry is expected to be skipped.
    uint64_t mainWindowId() const override { return 7; }
    void refuseToRun(const std::string& text) override { refusals.push_back(text); }
};

struct Guard : ::testing::Test {
    tessaro::platform::MemoryClipboard clipboard;
    FakeWindows windows;
    FakeTrim trim;
    FakeHost host;
    TexMod exMod{clipboard, windows, trim, &host};
};

TEST_F(Guard, TitlesThatMakeTheProgramRefuseToStart) {
    struct Case {
        const char* title;
        bool refuses;
    };
    // The expected outcomes: "Excel" beside a spaced dash refuses, anywhere in the title.
    // Lowercase, the bare word, a dash without a space and an empty title do not.
    const Case cases[] = {
        {"Book1 - Excel", true},
        {"Microsoft Excel - 매출.xlsx", true},
        {"report - Excel.pdf - Document Viewer", true},
        {"microsoft excel", false},
        {"Excel", false},
        {"Book1 -Excel", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        host.refusals.clear();
        // One visible window with id 100 (not the main window's 7) and pid 42, so only the title
        // decides each case.
        windows.list = {{100, true, c.title, 42}};
        exMod.DataModuleCreate();
        ASSERT_EQ(host.refusals.size(), c.refuses ? 1u : 0u);
        if (c.refuses) {
            EXPECT_EQ(host.refusals[0], TexMod::kRefusalText);
        }
    }
    // DataModuleCreate is called without ConnectApplication here, so a matching window is refused
    // and pid 42 never reaches trimProcess.
    EXPECT_TRUE(trim.others.empty()) << "nothing is trimmed before a job started";
}

TEST_F(Guard, SkipsHiddenWindowsAndTheMainWindowAndRefusesOncePerMatch) {
    windows.list = {
        {100, false, "Book1 - Excel", 1},  // hidden spreadsheet window
        {7, true, "Book1 - Excel", 2},     // our own main window
        {101, true, "A - Excel", 3},
        {102, true, "B - Excel", 4},
    };
    exMod.DataModuleCreate();
    // Traced: the hidden window and id 7 are skipped, and "A - Excel" and "B - Excel" refuse once
    // each, giving 2 refusals and, per these expectations, 2 self-trims.
    EXPECT_EQ(host.refusals.size(), 2u);
    EXPECT_EQ(trim.self, 2);
}

TEST_F(Guard, AfterAJobStartedTheSweepTrimsInsteadOfRefusing) {
    exMod.ConnectApplication();
    windows.list = {{100, true, "Book1 - Excel", 42}, {101, true, "Notes", 43}};
    exMod.SweepSpreadsheetWindows();
    EXPECT_TRUE(host.refusals.empty());
    // Once connected, the same kind of match trims the window's pid (42) instead. "Notes" does not
    // match, so 43 is absent, and self is trimmed once for the sweep.
    EXPECT_EQ(trim.others, std::vector<int64_t>{42});
    EXPECT_EQ(trim.self, 1);
}

TEST_F(Guard, The101stCloseAllSweepsAndResetsTheCount) {
    exMod.ConnectApplication();
    const int walksBefore = windows.walks;
    // 100 closes only count and never walk the window list. The 101st close runs one sweep
    // (walksBefore + 1) and sets the count back to 0.
    for (int i = 0; i < 100; ++i)
        exMod.CloseAll();
    EXPECT_EQ(exMod.CloseCount, 100);
    EXPECT_EQ(windows.walks, walksBefore);
    exMod.CloseAll();
    EXPECT_EQ(exMod.CloseCount, 0);
    EXPECT_EQ(windows.walks, walksBefore + 1);
}

TEST_F(Guard, CloseAllLeavesTheApplicationDisconnected) {
    exMod.ConnectApplication();
    EXPECT_TRUE(exMod.ExcelApplication1.connected());
    exMod.CloseAll();
    EXPECT_FALSE(exMod.ExcelApplication1.connected());
}

}  // namespace
