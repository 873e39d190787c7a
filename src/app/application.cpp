#include "app/application.h"

#include <QMessageBox>
#include <exception>

namespace tessaro::app {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Tessaro"));
    setWindowIcon(QIcon(QStringLiteral(":/assets/icon.png")));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowException(QString());
    }
    return false;
}

void ShowException(const QString& message) {
    QMessageBox::critical(QApplication::activeWindow(), QString(), message);
}

}  // namespace tessaro::app
