/*
 * Tests the Qt clipboard and dialog adapters inside one offscreen QApplication. The clipboard
 * tests put different MIME payloads on the system clipboard and check whether the adapter reports
 * text, and that offered text is made only on its first read. A dialog call blocks in its own
 * event loop, so ModalDriver polls from a timer that fires inside that loop, answers the first
 * modal widget and rejects any second one. The dialog tests then check message text and buttons,
 * save filters and the index reported back, the typed name, and the sidebar places.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include "platform/clipboard_qt.h"
#include "platform/dialogs_qt.h"

namespace tessaro::platform {
namespace {

// argc and argv are static because QApplication keeps references to them for as long as it lives.
// Every test calls this first, and only the first call builds the application.
QApplication& App() {
    static int argc = 1;
    static char name[] = "platform_qt_tests";
    static char* argv[] = {name, nullptr};
    // The platform must be chosen before the QApplication is constructed. Offscreen lets the tests
    // run without a display, unless the environment already names a platform.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static auto* app = new QApplication(argc, argv);
    return *app;
}

TEST(QtSystemClipboard, TellsTextFromNoText) {
    App();
    QtSystemClipboard ours;
    // Puts foreign data straight on the system clipboard, bypassing our adapter. The clipboard
    // takes ownership of the QMimeData.
    auto offer = [](QMimeData* data) { QGuiApplication::clipboard()->setMimeData(data); };
    struct Case {
        const char* what;
        std::function<void()> put;
        bool text;
    };
    // The cases run in order on one clipboard, each replacing what the last one left. Empty text
    // and charset-qualified text/plain count as text; an image or HTML alone does not.
    const std::vector<Case> cases = {
        {"cleared", [&] { ours.clear(); }, false},
        {"our text", [&] { ours.setText("a\tb\r\n통합\r\n"); }, true},
        {"empty text", [&] { ours.setText(""); }, true},
        {"text with a charset only",
         [&] {
             auto* d = new QMimeData;
             d->setData("text/plain;charset=utf-8", "x");
             offer(d);
         },
         true},
        {"picture only",
         [&] {
             auto* d = new QMimeData;
             d->setImageData(QImage(2, 2, QImage::Format_RGB32));
             offer(d);
         },
         false},
        {"html only",
         [&] {
             auto* d = new QMimeData;
             d->setHtml("<b>x</b>");
             offer(d);
         },
         false},
        {"cleared after text",
         [&] {
             ours.setText("x");
             ours.clear();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.put();
        EXPECT_EQ(ours.hasText(), c.text);
    }
    // Checks that non-ASCII text written through the adapter comes back unchanged through Qt's own
    // clipboard.
    ours.setText("복사");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("복사"));
}

TEST(QtSystemClipboard, OfferedTextIsMadeOnlyWhenAskedFor) {
    App();
    QtSystemClipboard ours;
    int made = 0;
    // `made` counts how often the generator runs, to show when the text is produced.
    ours.offerText([&made] {
        ++made;
        return std::string("가\tb\r\n");
    });
    EXPECT_TRUE(ours.hasText());
    // Offering alone reports text without running the generator.
    EXPECT_EQ(made, 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("가\tb\r\n"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("가\tb\r\n"));
    // Two reads but one call: the first read produces the text, and the second gets what was kept.
    EXPECT_EQ(made, 1);
    ours.dropOffer();  // already taken: stays
    EXPECT_TRUE(ours.hasText());

    ours.offerText([] { return std::string("never made"); });
    // Withdrawn before anyone read it: the generator never runs and the clipboard is left without
    // text.
    ours.dropOffer();
    EXPECT_FALSE(ours.hasText());
}

// Answers the modal dialog that opens next with `answer`. A further modal
// dialog is counted and rejected together with the first, so that a wrong
// extra question fails the test instead of hanging it.
class ModalDriver {
  public:
    // Ten-millisecond polling. The timer belongs to the test thread, so it also fires inside the
    // modal dialog's nested exec loop.
    explicit ModalDriver(std::function<void(QWidget*)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // The dialog already being answered stays the active modal until it closes, so later
            // ticks skip it.
            if (modal == nullptr || modal == handled_) {
                return;
            }
            if (handled_ == nullptr) {
                handled_ = modal;
                // Outside this slot: Qt does not fire a timer again while its
                // slot runs, and the answer may open a nested dialog.
                QTimer::singleShot(0, modal, [this, modal] { answer_(modal); });
                return;
            }
            // A second modal while the first is still open: it is counted, and both dialogs get a
            // queued reject so the blocking call returns.
            ++unexpected_;
            for (QWidget* w : {modal, handled_.data()}) {
                if (auto* dialog = qobject_cast<QDialog*>(w)) {
                    QTimer::singleShot(0, dialog, &QDialog::reject);
                }
            }
        });
        timer_.start();
    }
    int unexpected() const { return unexpected_; }

  private:
    std::function<void(QWidget*)> answer_;
    QTimer timer_;
    // QPointer clears itself when the dialog is deleted, so a destroyed dialog is never
    // dereferenced here.
    QPointer<QWidget> handled_;
    int unexpected_ = 0;
};

TEST(QtDialogs, MessageBoxesShowTheirTextAndAnswer) {
    App();
    QWidget owner;
    QtDialogs dialogs(&owner);

    // The title starts as "unset", so the empty-title check below also proves the callback ran.
    QString title = "unset", text;
    Qt::TextFormat format = Qt::AutoText;
    int buttons = 0;
    {
        ModalDriver info([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->parentWidget(), &owner);
            EXPECT_EQ(box->icon(), QMessageBox::Information);
            title = box->windowTitle();
            text = box->text();
            format = box->textFormat();
            buttons = static_cast<int>(box->buttons().size());
            box->button(QMessageBox::Ok)->click();
        });
        // Expected back: CRLF turned to LF, the <b> markup shown as plain text, an empty title,
        // and a single Ok button on an Information box owned by `owner`.
        dialogs.information("엑셀이 실행 중입니다.\r\n<b>닫아</b> 주십시오.\r\n", "");
    }
    EXPECT_EQ(title, QString());
    EXPECT_EQ(text, QString::fromUtf8("엑셀이 실행 중입니다.\n<b>닫아</b> 주십시오.\n"));
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(buttons, 1);

    struct Case {
        const char* what;
        std::function<void(QMessageBox*)> act;
        bool yes;
    };
    // No is the default, so Enter and closing both give false and only Yes gives true.
    const std::vector<Case> cases = {
        {"Enter takes the default", [](QMessageBox* b) { b->defaultButton()->click(); }, false},
        {"Yes", [](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); }, true},
        {"closed", [](QMessageBox* b) { b->reject(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh driver per case. Each is destroyed at the end of its iteration, which stops its
        // timer before the next dialog opens.
        ModalDriver driver([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), QString::fromUtf8("확인"));
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            c.act(box);
        });
        EXPECT_EQ(dialogs.question("덮어쓸까요?", "확인"), c.yes);
    }
}

// What a user types into the name field; selectFile() leaves a focused field
// alone.
void Type(QFileDialog* dialog, const QString& name) {
    // ASSERT_NE fails the test if the dialog has no child with this object name; the early return
    // it causes is allowed because this helper returns void.
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(name);
}

TEST(QtDialogs, SaveListsEntriesAndReturnsTheNameAsTyped) {
    App();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.filePath("old.xls");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QWidget owner;
    QtDialogs dialogs(&owner);
    SaveDialogRequest request;
    // Entries with an empty description are shown as the bare pattern. filterIndex counts from 1,
    // so 2 selects "*.xlsx", as the driver checks.
    request.entries = {{"*.xls", ""}, {"*.xlsx", ""}, {"*.csv", ""}};
    request.filterIndex = 2;
    request.initialName = dir.filePath("merged").toStdString();

    struct Case {
        const char* what;
        QString filter;  // chosen in the dialog, empty to keep the first offered
        QString typed;
        int index;
    };
    // Each row expects the index of the filter that was in effect: kept "*.xlsx" gives 2, "*.csv"
    // gives 3 and "*.xls" gives 1. The typed name comes back as typed.
    const std::vector<Case> cases = {
        {"offered filter, no extension added", "", dir.filePath("out"), 2},
        {"another filter", "*.csv", dir.filePath("out"), 3},
        {"an existing file, not asked about", "*.xls", existing, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModalDriver driver([&](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(fd, nullptr);
            EXPECT_EQ(fd->acceptMode(), QFileDialog::AcceptSave);
            EXPECT_EQ(fd->nameFilters(), QStringList({"*.xls", "*.xlsx", "*.csv"}));
            EXPECT_EQ(fd->selectedNameFilter(), "*.xlsx");
            // No default suffix, so "out" is returned without an extension.
            EXPECT_EQ(fd->defaultSuffix(), QString());
            if (!c.filter.isEmpty()) {
                fd->selectNameFilter(c.filter);
            }
            Type(fd, c.typed);
            static_cast<QDialog*>(fd)->accept();  // runs QFileDialog::accept
        });
        const SaveDialogResult r = dialogs.save(request);
        // An overwrite prompt would be a second modal and would be counted here, so 0 shows the
        // existing file went through unasked.
        EXPECT_EQ(driver.unexpected(), 0);
        EXPECT_TRUE(r.accepted);
        EXPECT_EQ(QString::fromStdString(r.fileName), c.typed);
        EXPECT_EQ(r.filterIndex, c.index);
    }

    // Described entries show the description and still report their index.
    request.entries = {{"Excel 97-2003", "*.xls"}, {"CSV", "*.csv;*.txt"}};
    request.filterIndex = 5;  // out of range: the first entry
    {
        ModalDriver described([&](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(fd, nullptr);
            // A described entry appears as "description (patterns)", with ';' between patterns
            // turned into spaces.
            EXPECT_EQ(fd->nameFilters(),
                      QStringList({"Excel 97-2003 (*.xls)", "CSV (*.csv *.txt)"}));
            fd->selectNameFilter("CSV (*.csv *.txt)");
            Type(fd, dir.filePath("list"));
            static_cast<QDialog*>(fd)->accept();  // runs QFileDialog::accept
        });
        // The second described entry was picked, so the reported index is 2.
        EXPECT_EQ(dialogs.save(request).filterIndex, 2);
    }

    // Cancelling reports not accepted. The request still holds the two described entries.
    ModalDriver cancel([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    EXPECT_FALSE(dialogs.save(request).accepted);
}

TEST(QtDialogs, SaveOffersTheUsualPlacesThatExist) {
    App();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Without a user-dirs file the places are the home folder's Desktop,
    // Documents and Downloads; Downloads is missing here and not offered.
    ASSERT_TRUE(QDir(home.path()).mkpath("Desktop"));
    ASSERT_TRUE(QDir(home.path()).mkpath("Documents"));
    // Kept so both variables can be put back once the dialog has closed.
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    // Points the config folder at a path that does not exist, so no user-dirs file is read.
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());

    QWidget owner;
    QtDialogs dialogs(&owner);
    SaveDialogRequest request;
    request.entries = {{"*.xls", ""}};
    QList<QUrl> places;
    ModalDriver driver([&](QWidget* w) {
        // The places are read while the dialog is still open, then it is rejected.
        places = qobject_cast<QFileDialog*>(w)->sidebarUrls();
        qobject_cast<QDialog*>(w)->reject();
    });
    dialogs.save(request);
    // Put back right after the dialog closes, before any expectation runs.
    qputenv("HOME", oldHome);
    qputenv("XDG_CONFIG_HOME", oldConfig);

    EXPECT_TRUE(places.contains(QUrl::fromLocalFile(home.filePath("Desktop"))));
    EXPECT_TRUE(places.contains(QUrl::fromLocalFile(home.filePath("Documents"))));
    EXPECT_FALSE(places.contains(QUrl::fromLocalFile(home.filePath("Downloads"))));
}

}  // namespace
}  // namespace tessaro::platform
