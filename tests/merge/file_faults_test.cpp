// Files that change under the merge, and saves that the disk refuses, as both
// front ends meet them through the data module: each ends with a sentence
// naming the file or folder, nothing hangs, and no old file is damaged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data_module_test.h"
#include "merge/ModExcel.h"
#include "merge/intake.h"
#include "merge/merge_file.h"
#include "merge/messages.h"
#include "scratch_mount.h"
#include "spreadsheet/application.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaro;
using merge::Language;
using sheet::ErrorKind;
using tessaro::testing::namesIn;

// Reads the whole file as raw bytes, so line endings stay as written. The old contents of a target
// are compared through it after each refused save.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The exMod data module, the merge hooks and the scratch folder dir all come from DataModuleTest.
struct FileFaults : merge::test::DataModuleTest {
    void SetUp() override {
        // A pipe that blocks the open would hang the test: end it instead.
        ::alarm(60);
        // The alarm is set before the base setup, so a hang anywhere in setup or in the test
        // itself ends the process.
        DataModuleTest::SetUp();
    }
    void TearDown() override {
        ::alarm(0);
        // The alarm is cancelled first, so a pending SIGALRM cannot fire during a later test.
        DataModuleTest::TearDown();
    }

    // Creates any missing parent folders. It returns the path as text because MergeOneFile and
    // SaveTargetAs take strings.
    std::string write(const fs::path& file, const std::string& content) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }
};

TEST_F(FileFaults, InputsThatChangeBetweenListingAndMergingAreReportedByName) {
    // All five names are written first as plain one-row CSVs, so the listing sees five passing
    // regular files.
    const fs::path in = dir / "in";
    for (const char* name : {"a_gone.csv", "b_folder.csv", "c_pipe.csv", "d_device.csv", "e.csv"})
        write(in / name, "1,2\r\n");
    std::vector<std::string> listed;
    // After sorting, the a_ to e prefixes fix the order. The first four entries of listed then
    // line up with cases[0] to cases[3], and listed[4] is e.csv.
    merge::CollectPath(in.string(), listed);
    merge::SortFileList(listed);
    ASSERT_EQ(listed.size(), 5u);

    // Each file is changed only after it was listed: the first is deleted, the second becomes a
    // folder, the third a named pipe and the fourth a link to a device. e.csv is left untouched.
    fs::remove(in / "a_gone.csv");
    fs::remove(in / "b_folder.csv");
    fs::create_directory(in / "b_folder.csv");
    fs::remove(in / "c_pipe.csv");
    ASSERT_EQ(::mkfifo((in / "c_pipe.csv").c_str(), 0644), 0);
    fs::remove(in / "d_device.csv");
    fs::create_symlink("/dev/zero", in / "d_device.csv");

    // Each case holds the expected kind, the English and Korean text that follows the path, and a
    // substring that must appear in the detail. The empty detail of the first case matches any
    // detail, because find("") returns 0.
    struct Case {
        ErrorKind kind;
        const char* english;
        const char* korean;
        const char* detail;
    } const cases[] = {
        {ErrorKind::FileMissing, ": the file was not found.", ": 파일을 찾을 수 없습니다.", ""},
        {ErrorKind::NotSpreadsheet, ": not a spreadsheet file.", ": 스프레드시트 파일이 아닙니다.",
         "folder"},
        {ErrorKind::NotSpreadsheet, ": not a spreadsheet file.", ": 스프레드시트 파일이 아닙니다.",
         "named pipe"},
        {ErrorKind::NotSpreadsheet, ": not a spreadsheet file.", ": 스프레드시트 파일이 아닙니다.",
         "device"},
    };
    // This is the next target row. The four failures must leave it at 1.
    int32_t next = 1;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(listed[i]);
        // A named pipe with no writer would block a plain open. Returning NotOpened here shows the
        // module never waits on it.
        ASSERT_EQ(merge::MergeOneFile(exMod, listed[i], true, next, hooks),
                  merge::MergeOutcome::NotOpened);
        const merge::ErrorMessage en = exMod.describeOpenError(Language::English);
        EXPECT_EQ(en.kind, c.kind);
        EXPECT_EQ(en.sentence, listed[i] + c.english);
        EXPECT_NE(en.detail.find(c.detail), std::string::npos) << en.detail;
        EXPECT_EQ(exMod.describeOpenError(Language::Korean).sentence, listed[i] + c.korean);
    }
    // Nothing of those stays open or stuck: the file left merges.
    EXPECT_EQ(merge::MergeOneFile(exMod, listed[4], true, next, hooks),
              merge::MergeOutcome::Merged);
    // e.csv holds the single row "1,2", so the counter moves from 1 to 2.
    EXPECT_EQ(next, 2);
}

// The window saves through the data module: a refused save says why, leaves
// the old file as it was and nothing beside it.
TEST_F(FileFaults, ASaveTheDiskRefusesLeavesTheOldFileAndNothingElse) {
    // A sheet of some MB in every format, with numbers that don't compress.
    std::string rows;
    // 40000 rows of 4 values, each value printed by to_string with six decimals. For example, r=1,
    // c=0 gives 7919 % 1000003 / 7 = "1131.285714". That comes to some MB, far past the 256k
    // mounts.
    for (int r = 0; r < 40000; ++r) {
        for (int c = 0; c < 4; ++c)
            rows += std::to_string((r * 7919 + c * 104729) % 1000003 * 1.0 / 7) + ",";
        rows += "\r\n";
    }
    const std::string input = write(dir / "rows.csv", rows);
    int32_t next = 1;
    // The target needs this content so that every save has more to write than the small disk
    // holds.
    ASSERT_EQ(merge::MergeOneFile(exMod, input, true, next, hooks), merge::MergeOutcome::Merged);

    std::string why;
    const fs::path full = dir / "full";
    // The 256k tmpfs is smaller than the data, so a save into it runs out of space. Without mount
    // support the whole test is skipped.
    const auto fullDisk = tessaro::testing::ScratchMount::Tmpfs(full, "256k", &why);
    if (!fullDisk)
        GTEST_SKIP() << why;
    const fs::path readOnly = dir / "readonly";
    const auto readOnlyMount = tessaro::testing::ScratchMount::Tmpfs(readOnly, "256k", &why);
    // Once the first mount worked, the second is required to work as well.
    ASSERT_TRUE(readOnlyMount) << why;
    for (const fs::path& folder : {full, readOnly})
        for (const char* ext : {".xlsx", ".xls", ".csv"})
            write(folder / (std::string("old") + ext), std::string("old bytes of ") + ext);
    // The old files are written before the mount turns read-only, so that folder already holds
    // them.
    ASSERT_TRUE(readOnlyMount->makeReadOnly(&why)) << why;

    // A leading '%' in a sentence stands for the target path, because disk-full names the file.
    // The folder kinds name the folder instead.
    struct Case {
        fs::path folder;
        ErrorKind kind;
        std::string english;
        std::string korean;
    } const cases[] = {
        {dir / "nowhere", ErrorKind::FolderMissing,
         (dir / "nowhere").string() + ": the folder does not exist.",
         (dir / "nowhere").string() + ": 폴더가 없습니다."},
        {readOnly, ErrorKind::FolderReadOnly, readOnly.string() + ": the folder is read-only.",
         readOnly.string() + ": 폴더에 쓸 수 없습니다."},
        {full, ErrorKind::DiskFull, "%: the disk is full; the file was not saved.",
         "%: 디스크 공간이 부족하여 저장하지 못했습니다."},
    };
    for (const Case& c : cases) {
        for (const char* ext : {".xlsx", ".xls", ".csv"}) {
            const fs::path target = c.folder / (std::string("old") + ext);
            SCOPED_TRACE(target);
            // A folder that does not exist has no names to compare, so its before list is empty.
            const std::vector<std::string> before =
                fs::exists(c.folder) ? namesIn(c.folder) : std::vector<std::string>{};
            ::testing::internal::CaptureStderr();
            try {
                // Replace would overwrite old.* if the save worked, so reaching the next line is a
                // failure.
                exMod.SaveTargetAs(target.string(), sheet::formats::IfExists::Replace);
                ADD_FAILURE() << "saved";
            } catch (const sheet::FileError& e) {
                EXPECT_EQ(e.kind(), c.kind) << e.what();
                // Swaps a leading '%' for the target. For example, "%: the disk is full…" becomes
                // "<full>/old.csv: the disk is full…".
                auto named = [&](std::string s) {
                    return s[0] == '%' ? target.string() + s.substr(1) : s;
                };
                // The second argument is empty, so the path named is the one the FileError
                // carries.
                EXPECT_EQ(merge::describeError(e, "", Language::English).sentence,
                          named(c.english));
                EXPECT_EQ(merge::describeError(e, "", Language::Korean).sentence, named(c.korean));
            }
            // Libraries say nothing of their own.
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
            // Wherever the folder exists, the old bytes must be unchanged and no leftover file may
            // sit beside them.
            if (fs::exists(c.folder)) {
                EXPECT_EQ(slurp(target), std::string("old bytes of ") + ext);
                EXPECT_EQ(namesIn(c.folder), before);
            }
        }
    }
}

}  // namespace
