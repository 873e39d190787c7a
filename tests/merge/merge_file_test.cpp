// Merging files into one target through the data module, on CSV inputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "data_module_test.h"
#include "merge/ModExcel.h"
#include "merge/merge_file.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaro;

// The expectations follow bijective base 26. For example, 52 = 1·26+26 gives "AZ", 703 = 26²+26+1
// gives "AAA", and 16384 = 24·676+6·26+4 gives "XFD". Zero and negative numbers give an empty
// string.
TEST(ColumnLetters, BijectiveBase26) {
    const std::pair<int, const char*> cases[] = {
        {1, "A"},    {26, "Z"},    {27, "AA"},     {52, "AZ"}, {53, "BA"}, {256, "IV"},
        {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}, {0, ""},    {-5, ""},
    };
    for (auto [n, letters] : cases)
        EXPECT_EQ(merge::ColumnLetters(n), letters) << n;
}

// copies counts every waitAfterCopy call, which is one per clipboard copy the merge makes.
struct Merge : merge::test::DataModuleTest {
    int copies = 0;

    void SetUp() override {
        DataModuleTest::SetUp();
        hooks.waitAfterCopy = [this] { ++copies; };
    }

    std::string write(const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
        return (dir / name).string();
    }
    // Takes 1-based row and column, as a sheet shows them, and maps them to the 0-based find. It
    // yields null where no cell exists.
    const sheet::Cell* cell(int row1, int col1) {
        return exMod.targetSheet()->find(row1 - 1, col1 - 1);
    }
};

TEST_F(Merge, StacksFilesAndKeepsDataThatStartsBelowA1) {
    const std::string a = write("a.csv", "x,y\r\n1,2\r\n");
    // Data at C3:D4: the block is A1:D4, so nothing of the last rows or columns is lost.
    const std::string b = write("b.csv", ",,,\r\n,,,\r\n,,p,q\r\n,,3,4\r\n");
    int32_t next = 1;
    // true marks the first file of a merge. Later files pass false.
    ASSERT_EQ(merge::MergeOneFile(exMod, a, true, next, hooks), merge::MergeOutcome::Merged);
    EXPECT_EQ(next, 3);
    ASSERT_EQ(merge::MergeOneFile(exMod, b, false, next, hooks), merge::MergeOutcome::Merged);
    // b's block is A1:D4, so it adds 4 rows: 3 becomes 7. Its D4 lands on target row 3+3 = 6,
    // column 4.
    EXPECT_EQ(next, 7);
    ASSERT_NE(cell(2, 2), nullptr);
    EXPECT_EQ(cell(2, 2)->v.number, 2);
    ASSERT_NE(cell(6, 4), nullptr);
    EXPECT_EQ(cell(6, 4)->v.number, 4);
    EXPECT_EQ(exMod.targetSheet()->text(*cell(5, 3)), "p");
    // b's first row is empty, so row 3 of the target has no cell at all.
    EXPECT_EQ(cell(3, 1), nullptr);
}

TEST_F(Merge, AnEmptySheetAddsOneEmptyRow) {
    const std::string empty = write("empty.csv", "");
    int32_t next = 1;
    ASSERT_EQ(merge::MergeOneFile(exMod, empty, true, next, hooks), merge::MergeOutcome::Merged);
    // Even an empty file takes one row, so next goes from 1 to 2.
    EXPECT_EQ(next, 2);
}

TEST_F(Merge, AFileThatCannotBeOpenedIsReportedWithItsName) {
    // The ZIP signature "PK\x03\x04" followed by junk, 11 bytes in all: the file looks like an
    // xlsx but cannot be read.
    const std::string bad = write("broken.xlsx", std::string("PK\x03\x04garbage", 11));
    int32_t next = 1;
    EXPECT_EQ(merge::MergeOneFile(exMod, bad, true, next, hooks), merge::MergeOutcome::NotOpened);
    EXPECT_NE(exMod.lastOpenError().find("broken.xlsx"), std::string::npos)
        << exMod.lastOpenError();
    EXPECT_EQ(next, 1);
    // A first file that fails leaves the counter alone and creates no target.
    EXPECT_EQ(exMod.targetSheet(), nullptr);
}

TEST_F(Merge, TheClipboardWaitGivesUpAfterTenCopies) {
    const std::string a = write("a.csv", "1\r\n");
    // The check always sees the sentinel, so the clipboard never looks filled. The merge copies
    // kMaxCopyAttempts times, then throws SpreadsheetError with kClipboardFailed.
    hooks.checkClipboardText = [] { return std::string(merge::kClipboardSentinel); };
    int32_t next = 1;
    try {
        merge::MergeOneFile(exMod, a, true, next, hooks);
        FAIL() << "no error";
    } catch (const sheet::SpreadsheetError& e) {
        EXPECT_STREQ(e.what(), merge::kClipboardFailed);
    }
    EXPECT_EQ(copies, merge::kMaxCopyAttempts);
    EXPECT_EQ(next, 1);
}

TEST_F(Merge, ClosingTheWindowEndsTheWaitAtOnce) {
    const std::string a = write("a.csv", "1\r\n");
    bool closing = false;
    // The first wait sets closing, so cancelled() is true at the next check, and MergeCancelled
    // ends the merge without more attempts.
    hooks.waitAfterCopy = [&] { closing = true; };
    hooks.cancelled = [&] { return closing; };
    int32_t next = 1;
    EXPECT_THROW(merge::MergeOneFile(exMod, a, true, next, hooks), merge::MergeCancelled);
}

// Each reader gives sheets the visibility the file has; the merge takes only
// plainly visible worksheets, and the first file creates the target anyway.
// The others are not even read: a damaged hidden sheet leaves its file merged.
TEST_F(Merge, VisibilityDecidesWhatAFileAdds) {
    // A rowsAdded of -1 means the exact count is not checked, only that at least one row was
    // added.
    struct Case {
        const char* fixture;
        int rowsAdded;
        merge::MergeOutcome outcome;
    };
    const Case cases[] = {
        {"merge/vis_all_hidden.xlsx", 0, merge::MergeOutcome::Merged},
        {"merge/vis_very_hidden_first.xlsx", 0, merge::MergeOutcome::Merged},
        {"merge/vis_chart_only.xlsx", 0, merge::MergeOutcome::NoWorksheet},
        {"merge/vis_sheet_and_chart.xlsx", 2, merge::MergeOutcome::Merged},
        {"xls/visibility_all_hidden.xls", 0, merge::MergeOutcome::Merged},
        {"xls/visibility_first_very_hidden_second_hidden.xls", 0, merge::MergeOutcome::Merged},
        {"xls/visibility_chart_sheet_only.xls", 0, merge::MergeOutcome::NoWorksheet},
        {"xls/visibility_worksheet_and_chart_sheet.xls", -1, merge::MergeOutcome::Merged},
        {"xls/hostile/sheets_share_a_start.xls", -1, merge::MergeOutcome::Merged},
    };
    for (const Case& c : cases) {
        // A fresh module per fixture, so one file's target or open books never carry into the next
        // case.
        merge::TexMod fresh{clipboard, windows, trim};
        int32_t next = 1;
        const std::string path = std::string(TESSARO_FIXTURES) + "/" + c.fixture;
        EXPECT_EQ(merge::MergeOneFile(fresh, path, true, next, hooks), c.outcome)
            << c.fixture << ": " << fresh.lastOpenError();
        if (c.rowsAdded >= 0)
            EXPECT_EQ(next - 1, c.rowsAdded) << c.fixture;
        else
            EXPECT_GT(next - 1, 0) << c.fixture;
        // Every case passes true, so the target exists even when the file added no rows.
        EXPECT_NE(fresh.targetSheet(), nullptr) << c.fixture;
        fresh.CloseWorkbooks();
    }
}

TEST_F(Merge, EachSourceIsClosedOnceItsSheetsArePasted) {
    const std::string a = write("a.csv", "1\r\n2\r\n");
    const std::string b = write("b.csv", "3\r\n");
    int32_t next = 1;
    ASSERT_EQ(merge::MergeOneFile(exMod, a, true, next, hooks), merge::MergeOutcome::Merged);
    ASSERT_EQ(merge::MergeOneFile(exMod, b, false, next, hooks), merge::MergeOutcome::Merged);
    // Only the target is left, and no copied block keeps a source alive.
    EXPECT_EQ(exMod.OpenWorkbookCount(), 1);
    // No clipboard snapshot and no clipboard text may be left holding a copied block.
    EXPECT_EQ(exMod.ExcelApplication1.get().clipboardSnapshot(), nullptr);
    EXPECT_FALSE(clipboard.hasText());
    // a filled rows 1 and 2, so b's single row is row 3.
    EXPECT_EQ(cell(3, 1)->v.number, 3);
    exMod.CloseWorkbooks();
    EXPECT_EQ(exMod.OpenWorkbookCount(), 0);
}

TEST_F(Merge, AFileListedTwiceIsReadAsItIsOnDiskEachTime) {
    const std::string a = write("a.csv", "1\r\n");
    int32_t next = 1;
    ASSERT_EQ(merge::MergeOneFile(exMod, a, true, next, hooks), merge::MergeOutcome::Merged);
    write("a.csv", "2\r\n");
    ASSERT_EQ(merge::MergeOneFile(exMod, a, false, next, hooks), merge::MergeOutcome::Merged);
    // The second merge rereads the file from disk: row 1 keeps the old 1, and row 2 gets the new
    // 2.
    EXPECT_EQ(cell(1, 1)->v.number, 1);
    EXPECT_EQ(cell(2, 1)->v.number, 2);
}

TEST_F(Merge, AnOpenFailureIsDescribedByItsKind) {
    const std::string bad = write("broken.xlsx", std::string("PK\x03\x04garbage", 11));
    int32_t next = 1;
    ASSERT_EQ(merge::MergeOneFile(exMod, bad, true, next, hooks), merge::MergeOutcome::NotOpened);
    const merge::ErrorMessage why = exMod.describeOpenError(merge::Language::Korean);
    EXPECT_EQ(why.kind, sheet::ErrorKind::Damaged);
    EXPECT_EQ(why.sentence, bad + ": 파일이 손상되어 열 수 없습니다.");
    EXPECT_FALSE(why.detail.empty());

    const std::string missing = (dir / "gone.csv").string();
    // true again, since the damaged file created no target.
    ASSERT_EQ(merge::MergeOneFile(exMod, missing, true, next, hooks),
              merge::MergeOutcome::NotOpened);
    EXPECT_EQ(exMod.describeOpenError(merge::Language::Korean).sentence,
              missing + ": 파일을 찾을 수 없습니다.");
}

}  // namespace
