#include "platform/clipboard_qt.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>
#include <QThread>

namespace tessaro::platform {

namespace {

// Null without a GUI application or off its thread: the clipboard cannot be
// asked then.
QClipboard* Clipboard() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        return nullptr;
    }
    return QGuiApplication::clipboard();
}

}  // namespace

void QtSystemClipboard::setText(const std::string& utf8) {
    if (QClipboard* clipboard = Clipboard()) {
        clipboard->setText(QString::fromStdString(utf8));
    }
}

bool QtSystemClipboard::hasText() const {
    try {
        QClipboard* clipboard = Clipboard();
        if (clipboard == nullptr) {
            return false;
        }
        // Null once the clipboard was cleared (offscreen) or its owner went
        // away: no text.
        const QMimeData* data = clipboard->mimeData();
        if (data == nullptr) {
            return false;
        }
        if (data->hasText()) {
            return true;
        }
        // Text offered only with a charset ("text/plain;charset=utf-8")
        // counts too.
        const QStringList formats = data->formats();
        for (const QString& format : formats) {
            if (format.startsWith(QLatin1String("text/plain"))) {
                return true;
            }
        }
        return false;
    } catch (...) {
        return false;
    }
}

void QtSystemClipboard::clear() {
    if (QClipboard* clipboard = Clipboard()) {
        clipboard->clear();
    }
}

}  // namespace tessaro::platform
