// The object model as the data module drives it: components, workbooks,
// sheets, saving.
#include <gtest/gtest.h>

#include "engine_test_util.h"
#include "spreadsheet/application.h"
#include "spreadsheet/components.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/range.h"

namespace tessaro::sheet {
namespace {
using engine_test::Scratch;
using engine_test::spit;

// Every test leaves no running instance behind.
class Engine : public ::testing::Test {
  protected:
    // Quits any instance still reported as running, so a test that fails before its own Quit does
    // not hand a live instance to the next test.
    ~Engine() override {
        if (auto app = Application::running())
            app->Quit();
    }
    // One clipboard per test, shared by every application and component that test makes.
    platform::MemoryClipboard clipboard;
};

TEST_F(Engine, ComponentsAttachToTheRunningInstanceUntilItQuits) {
    TExcelApplication first(clipboard), second(clipboard);
    EXPECT_EQ(Application::running(), nullptr);
    first.Connect();
    Application& app = first.get();
    second.Connect();
    // The second component finds the instance the first one started instead of starting its own.
    EXPECT_EQ(&second.get(), &app);

    // Letting go does not end the instance: it keeps its workbooks.
    app.GetWorkbooks().Add();
    first.Disconnect();
    second.Disconnect();
    ASSERT_NE(Application::running(), nullptr);
    EXPECT_EQ(Application::running()->GetWorkbooks().Count(), 1);

    // A call through a disconnected component connects it first.
    first.get().Quit();
    // get() on a disconnected component reconnects it to the running instance, so the Quit here
    // ends the instance kept alive above.
    EXPECT_TRUE(first.connected());
    EXPECT_EQ(Application::running(), nullptr);

    // An instance that has quit is no connection: the next Connect starts one.
    first.Connect();
    EXPECT_FALSE(first.get().quit());
    // The fresh instance starts with no workbooks, unlike the one that quit with one.
    EXPECT_EQ(first.get().GetWorkbooks().Count(), 0);
}

TEST_F(Engine, WorkbooksOpenAddClose) {
    Scratch dir;
    spit(dir / "data.csv", "x,1\r\n");
    Application app(clipboard);
    Workbooks& books = app.GetWorkbooks();

    Workbook& added = books.Add();
    EXPECT_EQ(added.name(), "Book1");
    ASSERT_EQ(SheetsCount(added), 1);
    EXPECT_EQ(SheetsItem(added, 1).name(), "Sheet1");
    EXPECT_EQ(app.ActiveWorkbook(), &added);

    Workbook& opened = books.Open(dir / "data.csv");
    EXPECT_EQ(app.ActiveWorkbook(), &opened);
    EXPECT_EQ(opened.name(), "data.csv");
    // The opened book is named after the file, and its single sheet after the file's stem.
    EXPECT_EQ(SheetsItem(opened, 1).name(), "data");

    // The same file again is the workbook already open.
    books.Add();
    // The same file reached through another path returns the workbook already open and makes it
    // active without adding one. The count of 3 is Book1, data.csv and Book2, which is why the
    // next Add is named Book3.
    EXPECT_EQ(&books.Open(dir / "." / "data.csv"), &opened);
    EXPECT_EQ(app.ActiveWorkbook(), &opened);
    EXPECT_EQ(books.Count(), 3);
    EXPECT_EQ(books.Add().name(), "Book3");

    try {
        books.Open(dir / "missing.xlsx");
        FAIL() << "opened a missing file";
    } catch (const FileError& e) {
        // The error message has to carry the file's name.
        EXPECT_NE(std::string(e.what()).find("missing.xlsx"), std::string::npos) << e.what();
    }

    TExcelWorkbook bound;
    bound.ConnectTo(opened);
    GetRange(app, SheetsItem(opened, 1), "A1").Copy();
    EXPECT_TRUE(clipboard.hasText());
    // Close with no arguments closes every workbook. It also clears the active book and the
    // clipboard snapshot, and leaves the component bound to a closed book throwing on get().
    books.Close();
    EXPECT_EQ(books.Count(), 0);
    EXPECT_EQ(app.ActiveWorkbook(), nullptr);
    EXPECT_EQ(app.clipboardSnapshot(), nullptr);
    EXPECT_FALSE(clipboard.hasText());  // its text was never made, and now can't be
    EXPECT_THROW(bound.get(), SpreadsheetError);
}

TEST_F(Engine, SheetsAndCharts) {
    Workbook book;
    book.addWorksheet("One");
    book.addChartSheet("Chart1");
    book.addWorksheet("Two").setVisibility(Visibility::VeryHidden);
    book.addWorksheet("Three").setVisibility(Visibility::Hidden);
    EXPECT_EQ(SheetsCount(book), 4);
    EXPECT_EQ(ChartsCount(book), 1);
    // Index 2 is the chart sheet, so SheetsItem throws on it just as on 0 and 5, which lie outside
    // the four sheets.
    EXPECT_THROW(SheetsItem(book, 2), SpreadsheetError);
    EXPECT_THROW(SheetsItem(book, 0), SpreadsheetError);
    EXPECT_THROW(SheetsItem(book, 5), SpreadsheetError);
    ChartsDelete(book);
    ASSERT_EQ(SheetsCount(book), 3);
    EXPECT_EQ(ChartsCount(book), 0);
    // Once the chart is deleted, the later sheets move down, and "Two" becomes item 2.
    EXPECT_EQ(SheetsItem(book, 2).name(), "Two");
    EXPECT_EQ(GetVisible(SheetsItem(book, 1)), xlSheetVisible);
    EXPECT_EQ(GetVisible(SheetsItem(book, 2)), xlSheetVeryHidden);
    EXPECT_EQ(GetVisible(SheetsItem(book, 3)), xlSheetHidden);

    TExcelWorksheet unbound;
    EXPECT_THROW(unbound.get(), SpreadsheetError);
}

TEST_F(Engine, SaveAsReplacesAFileOnlyWhenAlertsAreOff) {
    Scratch dir;
    const auto out = dir / "merged.csv";
    spit(out, "old");
    Application app(clipboard);
    Workbook& book = app.GetWorkbooks().Add();
    Worksheet& sheet = SheetsItem(book, 1);
    sheet.setText(0, 0, "new");

    // Alerts are on by default, so an existing file is refused and left holding "old".
    EXPECT_THROW(SaveAs(app, sheet, out), FileError);
    EXPECT_EQ(engine_test::slurp(out), "old");

    app.DisplayAlerts = false;
    SaveAs(app, sheet, out);
    // With alerts off, the file is replaced, and the row ends in CRLF. The book then takes the
    // saved file's name.
    EXPECT_EQ(engine_test::slurp(out), "\xEF\xBB\xBFnew\r\n");
    EXPECT_EQ(book.name(), "merged.csv");
    EXPECT_THROW(SaveAs(app, sheet, dir / "no such folder" / "x.csv"), FileError);
}

}  // namespace
}  // namespace tessaro::sheet
