// A data module for merge tests: an in-memory clipboard, no windows, no
// trimming, and a fresh folder of its own. The engine instance is
// process-wide, so one an earlier test left running is quit first, and this
// test's workbooks are closed after it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "common/scratch.h"
#include "merge/ModExcel.h"
#include "merge/merge_file.h"
#include "spreadsheet/application.h"

namespace tessaro::merge::test {

struct DataModuleTest : ::testing::Test {
    const tessaro::test::ScratchDir scratch{"tessaro-merge-test"};
    const std::filesystem::path dir = scratch.path();
    platform::MemoryClipboard clipboard;
    platform::EmptyWindowList windows;
    struct : platform::MemoryTrim {
        void trimSelf() override {}
        void trimProcess(int64_t) override {}
    } trim;
    TexMod exMod{clipboard, windows, trim};
    MergeHooks hooks;

    void SetUp() override {
        if (const auto app = sheet::Application::running())
            app->Quit();
        hooks.checkClipboardText = [this] {
            return clipboard.hasText() ? std::string() : std::string(kClipboardSentinel);
        };
    }
    void TearDown() override { exMod.CloseWorkbooks(); }
};

}  // namespace tessaro::merge::test
