// Qt's own dialogs speak Korean in the Korean window: the save dialog and the
// message boxes. With TESSARO_SCREENSHOT_DIR set, pictures of both are saved
// there to be looked at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "app/application.h"
#include "platform/dialogs_qt.h"

namespace {

using tessaro::platform::QtDialogs;

// While the next modal dialog is open: `look` at it, then close it.
void WhileOpen(const std::function<void(QDialog&)>& look) {
    // Set before the blocking call; save() and error() run their own event loop, which fires this
    // timer while the dialog is open.
    QTimer::singleShot(200, [look] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        look(*dialog);
        if (const char* dir = std::getenv("TESSARO_SCREENSHOT_DIR"))
            dialog->grab().save(QString::fromUtf8(dir) + "/" + dialog->objectName() + ".png");
        // Closing the dialog lets the blocking call in the test return.
        dialog->reject();
    });
}

QStringList ButtonTexts(const QDialog& dialog) {
    QStringList texts;
    for (const QPushButton* button : dialog.findChildren<QPushButton*>())
        texts << button->text().remove(QLatin1Char('&'));
    return texts;
}

TEST(KoreanDialogs, SaveDialogAndMessageBoxSpeakKorean) {
    // Skipped where Qt's Korean translation files cannot be loaded.
    if (!tessaro::app::InstallKoreanQtTexts(*QCoreApplication::instance()))
        GTEST_SKIP() << "Qt's Korean translations (qt6-translations-l10n) are not installed";
    QtDialogs dialogs(nullptr);

    QStringList saveButtons;
    WhileOpen([&](QDialog& d) {
        d.setObjectName("save-dialog");
        saveButtons = ButtonTexts(d);
    });
    tessaro::platform::SaveDialogRequest request;
    request.entries = {{"", "*.xls"}, {"", "*.xlsx"}, {"", "*.csv"}};
    request.filterIndex = 2;
    dialogs.save(request);
    // The save button's text is accepted with or without its shortcut suffix.
    EXPECT_TRUE(saveButtons.contains(QStringLiteral("저장")) ||
                saveButtons.contains(QStringLiteral("저장(S)")))
        << saveButtons.join(',').toStdString();
    EXPECT_TRUE(saveButtons.contains(QStringLiteral("취소")))
        << saveButtons.join(',').toStdString();

    QStringList boxButtons;
    WhileOpen([&](QDialog& d) {
        d.setObjectName("error-box");
        boxButtons = ButtonTexts(d);
    });
    // A message with a non-ASCII path and a second line, as an error about a damaged file would
    // read.
    dialogs.error(
        "/home/user/보고서/3월.xlsx: 파일이 손상되어 열 수 없습니다.\n"
        "not a valid xlsx file: the zip archive is damaged or truncated",
        "");
    EXPECT_TRUE(boxButtons.contains(QStringLiteral("확인"))) << boxButtons.join(',').toStdString();
}

}  // namespace
