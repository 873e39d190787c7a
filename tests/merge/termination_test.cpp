// A save in progress when the process is told to stop leaves nothing behind,
// and what a killed process leaves is never taken as input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/scratch.h"
#include "merge/intake.h"
#include "spreadsheet/formats/common/atomic_file.h"

namespace {

namespace fs = std::filesystem;
using tessaro::sheet::formats::removePendingTemporaryFiles;
using tessaro::sheet::formats::writeAtomically;

TEST(Termination, TemporarySaveFilesAreRefusedAsInputAndRemovedOnASignal) {
    const tessaro::test::ScratchDir scratch("tessaro-termination");
    const fs::path& dir = scratch.path();
    const fs::path target = dir / "merged.xlsx";
    std::ofstream(target) << "old";

    fs::path seen;
    EXPECT_THROW(writeAtomically(target,
                                 [&](const fs::path& temp) {
                                     seen = temp;
                                     std::ofstream(temp) << "half";
                                     EXPECT_FALSE(tessaro::merge::PassesInputFilter(temp.string()))
                                         << temp;
                                     // What the SIGINT/SIGTERM handler does.
                                     removePendingTemporaryFiles();
                                     EXPECT_FALSE(fs::exists(temp));
                                     throw std::runtime_error("stopped");
                                 }),
                 std::runtime_error);
    EXPECT_FALSE(seen.empty());
    std::ifstream in(target);
    std::string old;
    in >> old;
    EXPECT_EQ(old, "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    // Once a save has ended, nothing is left to remove.
    removePendingTemporaryFiles();
    EXPECT_TRUE(fs::exists(target));
}

}  // namespace
