#include "app/application.h"

#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>
#include <exception>

#include "merge/messages.h"

namespace tessaro::app {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Tessaro"));
    setWindowIcon(QIcon(QStringLiteral(":/assets/icon.png")));
    InstallKoreanQtTexts(*this);
}

bool InstallKoreanQtTexts(QCoreApplication& app) {
    // The window is Korean whatever the machine's locale, so Qt's own texts
    // (the save dialog, the message box buttons) are too.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_ko"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        // The window speaks Korean: out of memory and faults of ours get the
        // internal-error sentence with their detail, never a bare what().
        ShowException(QString::fromStdString(
            merge::joinMessage(merge::describeError(e, {}, merge::Language::Korean))));
    } catch (...) {
        ShowException(QString());
    }
    return false;
}

void ShowException(const QString& message) {
    QMessageBox::critical(QApplication::activeWindow(), QString(), message);
}

}  // namespace tessaro::app
