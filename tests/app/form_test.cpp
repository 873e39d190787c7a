/*
 * Tests the main window TMainForm: its fixed geometry and start state, the clipboard and date/time
 * formats it sets when built, how dropped, nested and "open with" files reach the sorted list,
 * removing and clearing entries, refusal while the list is locked, the links, the merge button and
 * the Animator's timing. TempTree builds scratch files and returns their paths in the same string
 * form that FilePaths() returns, so expected vectors compare directly. Drop replays a platform
 * drag: enter, then drop, then a flush of posted events, because the form queues its intake.
 * ShownForm returns a visible form whose UrlOpener does nothing, so clicking a link opens nothing.
 */
#include "app/FormMain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/scratch.h"
#include "spreadsheet/format_settings.h"

namespace fs = std::filesystem;
using tessaro::app::TMainForm;

namespace {

// Paths as the window's list holds them: text.
class TempTree : public tessaro::test::ScratchDir {
  public:
    TempTree() : ScratchDir("window") {}
    // Joins `rel` onto the scratch root and returns a std::string, the element type of
    // FilePaths(), so an expected list is built straight from these.
    std::string operator/(const std::string& rel) const { return (path() / rel).string(); }
    // The same path as a QString, for Drop and the Handle*Files calls.
    QString q(const std::string& rel) const { return QString::fromStdString(*this / rel); }
};

// Sends a drop of `paths` to `target` the way the platform delivers it, and
// lets the queued intake run.
bool Drop(QWidget* target, const QStringList& paths) {
    // Lives on the stack for the whole call, since both events below only point at it.
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    // The centre of `target`, so the events land inside it whatever its size.
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    // A platform delivers no drop after a refused enter, so none is sent and the refusal is
    // reported.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    // The drop only queues the intake: posted events are flushed and the loop run, so the list is
    // final before the caller asserts.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return drop.isAccepted();
}

// The count line expected for `n` files, e.g. Count(6) for the six entries listed in
// DropsAnywhereListSortedPaths.
QString Count(int n) {
    return QStringLiteral("총 %1개의 파일이 있습니다.").arg(n);
}

// Shown because several tests check isVisible(), which is false for any child of a hidden window.
std::unique_ptr<TMainForm> ShownForm() {
    auto form = std::make_unique<TMainForm>();
    form->UrlOpener = [](const QUrl&) {};
    form->show();
    return form;
}

}  // namespace

// Minimum and maximum both 933x461 and no maximize hint: the size cannot change.
TEST(MainForm, OpensFixedAtTopLeft) {
    auto form = ShownForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Tessaro(데이터) Ver.3.0"));
    EXPECT_EQ(form->geometry().size(), QSize(933, 461));
    // The frame sits at the top-left corner; the client area lies inside it.
    EXPECT_EQ(form->pos(), QPoint(0, 0));
    // The frame as well as the window position sits at the origin.
    EXPECT_EQ(form->frameGeometry().topLeft(), QPoint(0, 0));
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form->minimumSize(), QSize(933, 461));
    EXPECT_EQ(form->maximumSize(), QSize(933, 461));
    EXPECT_EQ(form->pmsg->text(), QStringLiteral("안녕하세요."));
    EXPECT_TRUE(form->pmsg->blinking());
}

// Start state: names, visibility, stacking, timers and dialog settings before any input.
TEST(MainForm, StartState) {
    auto form = ShownForm();
    // Designer names are the object names.
    const std::pair<QObject*, const char*> named[] = {
        {form->fName, "fName"},
        {form->Image1, "Image1"},
        {form->AdvSmoothButton1, "AdvSmoothButton1"},
        {form->page, "page"},
        {form->TabSheet1, "TabSheet1"},
        {form->listCnt, "listCnt"},
        {form->RzAnimator1, "RzAnimator1"},
        {form->fileList, "fileList"},
        {form->AdvSmoothToggleButton1, "AdvSmoothToggleButton1"},
        {form->filePanel1, "filePanel1"},
        {form->Label7, "Label7"},
        {form->startBtn3, "startBtn3"},
        {form->RzBitBtn4, "RzBitBtn4"},
        {form->AdvSmoothToggleButton2, "AdvSmoothToggleButton2"},
        {form->AdvSmoothButton2, "AdvSmoothButton2"},
        {form->Panel1, "Panel1"},
        {form->pmsg, "pmsg"},
        {form->Panel2, "Panel2"},
        {form->Panel3, "Panel3"},
        {form->step1Timer, "step1Timer"},
        {form->scan1Timer, "scan1Timer"},
    };
    // Every listed member's objectName equals its member name.
    for (const auto& [object, name] : named)
        EXPECT_EQ(object->objectName(), name);

    // These four widgets start hidden; the drop hint shows while the list is empty.
    for (QWidget* hidden :
         {static_cast<QWidget*>(form->fName), static_cast<QWidget*>(form->AdvSmoothButton1),
          static_cast<QWidget*>(form->startBtn3), static_cast<QWidget*>(form->RzBitBtn4)})
        EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
    EXPECT_TRUE(form->filePanel1->isVisible());
    EXPECT_EQ(form->listCnt->text(), Count(0));
    // Panel3 shows one space, then the home URL.
    EXPECT_EQ(form->Panel3->text(), QStringLiteral(" ") + TMainForm::HomeUrl().toString());
    EXPECT_EQ(form->Label7->text().split(QLatin1Char('\n')).size(), 2);

    // The animator lies under the list, the drop hint over it.
    const QObjectList order = form->TabSheet1->children();
    // A Qt widget's children order is its stacking order, later siblings drawn over earlier ones,
    // so this checks animator under list under hint.
    EXPECT_LT(order.indexOf(form->RzAnimator1), order.indexOf(form->fileList));
    EXPECT_LT(order.indexOf(form->fileList), order.indexOf(form->filePanel1));
    EXPECT_TRUE(form->fileList->geometry().contains(form->RzAnimator1->geometry()));
    EXPECT_EQ(form->filePanel1->geometry().topLeft(), form->fileList->geometry().topLeft());
    // A multiple of the 20-pixel row height checked later, so the list shows whole rows.
    EXPECT_EQ(form->fileList->height() % 20, 0);
    // Frame 4 is also where the Animator test starts.
    EXPECT_EQ(form->RzAnimator1->currentFrame(), 4);

    EXPECT_FALSE(form->step1Timer->isActive());
    EXPECT_FALSE(form->scan1Timer->isActive());
    EXPECT_EQ(form->step1Timer->interval(), 500);
    EXPECT_EQ(form->scan1Timer->interval(), 1000);
    EXPECT_EQ(form->scan1Timer->Tag, 0);
    EXPECT_EQ(form->NextTargetRow, 0);
    for (uint8_t flag : form->JobFlags)
        EXPECT_EQ(flag, 0);

    // Three save formats with empty patterns and filter index 2, the same request the Korean
    // dialog test builds.
    ASSERT_EQ(form->SaveDialog.entries.size(), 3u);
    const char* descriptions[] = {"*.xls", "*.xlsx", "*.csv"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(form->SaveDialog.entries[i].description, descriptions[i]);
        EXPECT_EQ(form->SaveDialog.entries[i].pattern, "");
    }
    EXPECT_EQ(form->SaveDialog.filterIndex, 2);
}

TEST(MainForm, StartUpEmptiesClipboardAndSetsFormats) {
    // Filled first so that an empty clipboard afterwards shows the constructor emptied it.
    QGuiApplication::clipboard()->setText(QStringLiteral("left by another program"));
    auto& formats = tessaro::sheet::formatSettings();
    // Fields in order: short date, long date, short time, long time, date separator, time
    // separator; each differs from what follows, so every assertion shows an overwrite.
    formats = {"d/m/y", "d/m/y", "h", "h", '/', '.'};
    TMainForm form;
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    // No mime data at all and mime data without formats both count as empty.
    EXPECT_TRUE(!mime || mime->formats().isEmpty());
    EXPECT_EQ(formats.shortDateFormat, "YYYY-MM-DD");
    EXPECT_EQ(formats.longDateFormat, "YYYY-MM-DD");
    EXPECT_EQ(formats.shortTimeFormat, "hh:nn:ss");
    EXPECT_EQ(formats.longTimeFormat, "hh:nn:ss");
    EXPECT_EQ(formats.dateSeparator, '-');
    EXPECT_EQ(formats.timeSeparator, ':');
}

TEST(MainForm, DropsAnywhereListSortedPaths) {
    TempTree tree;
    // Files and folders chosen so that some must be skipped: a "PROGRA~1" folder, a "~$" name,
    // .txt files (one inside a folder named like a .csv) and an empty folder.
    tree.file("Zeta.xlsx");
    tree.file("PROGRA~1/skip.xls");
    tree.file("2019.csv files/notes.txt");
    tree.file("dir/b.csv");
    tree.file("dir/A.XLS");
    tree.file("dir/.hidden/c.xlsx");
    tree.file("dir/~$b.xlsx");
    tree.file("dir/2019.csv files/notes.txt");
    tree.file("dir/readme.txt");
    tree.folder("dir/empty");

    auto form = ShownForm();
    // Onto the drop hint: files, routed by whole path.
    ASSERT_TRUE(Drop(form->Label7, {tree.q("Zeta.xlsx"), tree.q("PROGRA~1/skip.xls"),
                                    tree.q("2019.csv files/notes.txt")}));
    EXPECT_FALSE(form->filePanel1->isVisible());
    EXPECT_EQ(form->listCnt->text(), Count(2));

    // Onto the list itself: a folder, scanned by bare names, and a file again.
    ASSERT_TRUE(Drop(form->fileList->viewport(), {tree.q("dir"), tree.q("Zeta.xlsx")}));
    // Sorted without regard to case: "dir/..." comes before "Zeta.xlsx" although 'Z' precedes 'd'
    // in ASCII, and ".hidden" before "A.XLS". The folder scan tests bare names, so dir/~$b.xlsx,
    // readme.txt and the notes.txt under "dir/2019.csv files" are left out, while the hidden
    // folder's file is kept. Zeta.xlsx dropped twice appears twice.
    const std::vector<std::string> expected = {tree / "2019.csv files/notes.txt",
                                               tree / "dir/.hidden/c.xlsx",
                                               tree / "dir/A.XLS",
                                               tree / "dir/b.csv",
                                               tree / "Zeta.xlsx",
                                               tree / "Zeta.xlsx"};
    EXPECT_EQ(form->FilePaths(), expected);
    EXPECT_EQ(form->listCnt->text(), Count(6));
    EXPECT_EQ(form->fileListModel->rowCount(), 6);
    // Each row is 20 pixels high.
    EXPECT_EQ(form->fileList->visualRect(form->fileListModel->index(0)).height(), 20);

    // Any widget takes a file drag; other drags are refused.
    QMimeData text;
    text.setText(QStringLiteral("not a file"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form->Panel2, &enter);
    // A text-only drag is refused even by a widget that accepts file drags.
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_TRUE(Drop(form->Panel2, {tree.q("dir/b.csv")}));
    // 6 listed plus b.csv dropped onto Panel2 makes 7.
    EXPECT_EQ(form->FileCount(), 7);
}

// The count line keeps its left edge and grows to the right with its text,
// up to the clear button, so no count up to a million is cut. With
// TESSARO_SCREENSHOT_DIR set, a picture of the tab at each count is saved there.
TEST(MainForm, CountLineGrowsToTheRightWithItsText) {
    TempTree tree;
    // 240 files under "first" and 1103 under "more", 1343 in all.
    for (int i = 0; i < 1343; ++i)
        tree.file((i < 240 ? "first/" : "more/") + std::to_string(i) + ".csv");
    auto form = ShownForm();
    // For each count: the label's top-left stays at (10, 18), it is at least as wide as its text,
    // and its right edge stops at the clear button's left edge.
    const auto check = [&](int n) {
        SCOPED_TRACE(n);
        const QLabel* line = form->listCnt;
        EXPECT_EQ(line->text(), Count(n));
        EXPECT_EQ(line->geometry().topLeft(), QPoint(10, 18));
        EXPECT_GE(line->width(), line->fontMetrics().horizontalAdvance(line->text()));
        EXPECT_LE(line->geometry().right(), form->AdvSmoothToggleButton1->x());
        if (const char* dir = std::getenv("TESSARO_SCREENSHOT_DIR"))
            form->TabSheet1->grab().save(QString::fromUtf8(dir) +
                                         QStringLiteral("/count_%1.png").arg(n));
    };
    check(0);
    form->HandleDroppedFiles({tree.q("first")});
    check(240);
    form->HandleDroppedFiles({tree.q("more")});
    check(1343);
    // 1000000 - 1343 = 998657 made-up paths, added straight to the model so no files need
    // creating.
    std::vector<std::string> many(1000000 - 1343);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = "/" + std::to_string(i);
    form->fileListModel->addSorted(std::move(many));
    form->fileList->clearSelection();
    form->fileListDblClick(form->fileList);  // removes nothing, refreshes the count
    check(1000000);
    // A null sender is enough for the clear handler; the list and count go back to 0.
    form->AdvSmoothToggleButton1Click(nullptr);
    check(0);
}

TEST(MainForm, EmptyDropStillHidesHintAndRefreshesCount) {
    TempTree tree;
    tree.folder("empty");
    auto form = ShownForm();
    // A stale text proves the count line is rewritten even when a drop adds nothing.
    form->listCnt->setText(QStringLiteral("stale"));
    form->HandleDroppedFiles({tree.q("empty")});
    EXPECT_FALSE(form->filePanel1->isVisible());
    EXPECT_EQ(form->listCnt->text(), Count(0));
}

// Events are handled once per folder, so a drop can arrive inside a scan; both
// drops must end up listed.
TEST(MainForm, DropDuringScanIsKept) {
    TempTree tree;
    tree.file("outer/a.xls");
    tree.file("inner.csv");
    auto form = ShownForm();
    bool nestedRan = false;
    // Runs from inside the scan of "outer", which handles events once per folder, so the nested
    // drop meets a running intake.
    QTimer::singleShot(0, form.get(), [&] {
        EXPECT_TRUE(form->IntakeRunning());
        form->HandleDroppedFiles({tree.q("inner.csv")});
        nestedRan = true;
    });
    form->HandleDroppedFiles({tree.q("outer")});
    EXPECT_TRUE(nestedRan);
    EXPECT_FALSE(form->IntakeRunning());
    // Both drops listed and sorted together; the running flag is cleared after the outer call
    // returns.
    EXPECT_EQ(form->FilePaths(),
              (std::vector<std::string>{tree / "inner.csv", tree / "outer/a.xls"}));
    EXPECT_EQ(form->listCnt->text(), Count(2));
}

TEST(MainForm, FilesItIsStartedWithAreListedWhateverTheirName) {
    // "Open with": the files are the user's choice and are read by content;
    // a folder is scanned with the filter, as a dropped one is.
    TempTree tree;
    tree.file("export.txt");
    tree.file("Book.Csv");
    tree.file("reports/b.xlsx");
    tree.file("reports/notes.txt");
    tree.file("reports/~$b.xlsx");
    auto form = ShownForm();
    // export.txt is kept although its extension is not listed; the "reports" folder goes through
    // the filter, which drops notes.txt and ~$b.xlsx.
    form->HandleNamedFiles({tree.q("export.txt"), tree.q("reports"), tree.q("Book.Csv")});
    EXPECT_EQ(form->FilePaths(), (std::vector<std::string>{tree / "Book.Csv", tree / "export.txt",
                                                           tree / "reports/b.xlsx"}));
    EXPECT_EQ(form->listCnt->text(), Count(3));
    EXPECT_FALSE(form->filePanel1->isVisible());
}

TEST(MainForm, RemoveOneAndClearAll) {
    TempTree tree;
    for (const char* name : {"a.xls", "b.xls", "c.xls"})
        tree.file(name);
    auto form = ShownForm();
    form->HandleDroppedFiles({tree.q("a.xls"), tree.q("b.xls"), tree.q("c.xls")});

    // Double click with nothing selected: nothing removed, the count line redone.
    form->fileList->clearSelection();
    form->listCnt->setText(QStringLiteral("stale"));
    form->fileListDblClick(form->fileList);
    EXPECT_EQ(form->FileCount(), 3);
    EXPECT_EQ(form->listCnt->text(), Count(3));

    // Double click on a row through the mouse removes that row.
    const QRect row = form->fileList->visualRect(form->fileListModel->index(1));
    QTest::mouseClick(form->fileList->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(form->fileList->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(form->FilePaths(), (std::vector<std::string>{tree / "a.xls", tree / "c.xls"}));
    EXPECT_EQ(form->listCnt->text(), Count(2));

    // The clear button empties the list and brings the drop hint back.
    QTest::mouseClick(form->AdvSmoothToggleButton1, Qt::LeftButton);
    EXPECT_EQ(form->FileCount(), 0);
    EXPECT_EQ(form->listCnt->text(), Count(0));
    EXPECT_FALSE(form->filePanel1->isVisible());
}

TEST(MainForm, LockedListRefusesChanges) {
    TempTree tree;
    tree.file("a.xls");
    tree.file("b.xls");
    tree.file("more/c.xls");
    auto form = ShownForm();
    form->HandleDroppedFiles({tree.q("a.xls")});
    // A current row, so that the locked double click below would otherwise have a row to remove.
    form->fileList->setCurrentIndex(form->fileListModel->index(0));
    form->setListLocked(true);
    const QString refused = QStringLiteral("작업 중에는 파일 목록을 바꿀 수 없습니다.");

    form->HandleDroppedFiles({tree.q("b.xls")});
    EXPECT_EQ(form->pmsg->text(), refused);
    EXPECT_EQ(form->pmsg->width(), form->pmsg->sizeHint().width());  // sized to its text
    // Cleared between attempts so each later check shows that attempt put the message up again.
    form->pmsg->setText(QString());
    form->fileListDblClick(form->fileList);
    EXPECT_EQ(form->pmsg->text(), refused);
    form->pmsg->setText(QString());
    form->AdvSmoothToggleButton1Click(form->AdvSmoothToggleButton1);
    EXPECT_EQ(form->pmsg->text(), refused);
    EXPECT_EQ(form->FilePaths(), std::vector<std::string>{tree / "a.xls"});

    // A lock taken while a drop is being scanned refuses that drop too.
    form->setListLocked(false);
    // Fires during the scan of "more", so c.xls is refused and the count stays 1.
    QTimer::singleShot(0, form.get(), [&] { form->setListLocked(true); });
    form->HandleDroppedFiles({tree.q("more")});
    EXPECT_EQ(form->FileCount(), 1);
}

TEST(MainForm, LinksOpenHomeAndGuide) {
    auto form = ShownForm();
    std::vector<QUrl> opened;
    form->UrlOpener = [&](const QUrl& url) { opened.push_back(url); };
    // Image1 and Panel3 both open the home URL; the second toggle button opens the local
    // guide.html.
    QTest::mouseClick(form->Image1, Qt::LeftButton);
    QTest::mouseClick(form->Panel3, Qt::LeftButton);
    QTest::mouseClick(form->AdvSmoothToggleButton2, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], TMainForm::HomeUrl());
    EXPECT_EQ(opened[1], TMainForm::HomeUrl());
    EXPECT_TRUE(opened[2].isLocalFile());
    EXPECT_TRUE(opened[2].path().endsWith(QStringLiteral("/guide.html")));
}

TEST(MainForm, MergeButtonStartsRun) {
    auto form = ShownForm();
    // Every flag and the Tag are set beforehand so the button's reset shows: afterwards only
    // StartPending is 1, step1Timer runs, the Tag is 0 and NextTargetRow is 1.
    form->JobFlags.fill(1);
    form->scan1Timer->Tag = 7;
    QTest::mouseClick(form->AdvSmoothButton2, Qt::LeftButton);
    for (size_t i = 0; i < form->JobFlags.size(); ++i)
        EXPECT_EQ(form->JobFlags[i], i == TMainForm::StartPending ? 1 : 0) << i;
    EXPECT_TRUE(form->step1Timer->isActive());
    EXPECT_EQ(form->scan1Timer->Tag, 0);
    EXPECT_EQ(form->NextTargetRow, 1);
    // Stopped so the timer does not fire after the form is gone.
    form->step1Timer->stop();
}

// 20 frames at 200 ms with a 3000 ms pause after the last: starting at frame 4, 15 advances reach
// frame 19, whose delay is 200 + 3000 = 3200; one more wraps to frame 0 at 200.
TEST(Animator, PausesAfterLastFrameThenStartsAtFirst) {
    tessaro::app::Animator animator;
    animator.setFrames(std::vector<QPixmap>(20, QPixmap(32, 32)));
    animator.setFrameInterval(200);
    animator.setPauseAfterLast(3000);
    animator.start(4);
    EXPECT_EQ(animator.currentFrame(), 4);
    EXPECT_EQ(animator.currentDelay(), 200);
    for (int i = 0; i < 15; ++i)
        animator.advance();
    EXPECT_EQ(animator.currentFrame(), 19);
    EXPECT_EQ(animator.currentDelay(), 3200);
    animator.advance();
    EXPECT_EQ(animator.currentFrame(), 0);
    EXPECT_EQ(animator.currentDelay(), 200);
}
