#include "platform/clipboard_qt.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <functional>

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

// Text made on first request, then kept.
class LazyText : public QMimeData {
  public:
    explicit LazyText(std::function<std::string()> render) : render_(std::move(render)) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString& mimeType) const override {
        return mimeType == QLatin1String("text/plain");
    }
    bool rendered() const { return !render_; }

  protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        if (mimeType != QLatin1String("text/plain"))
            return {};
        if (render_) {
            text_ = QString::fromStdString(render_());
            render_ = nullptr;
        }
        if (type.id() == QMetaType::QByteArray)
            return text_.toUtf8();
        return text_;
    }

  private:
    mutable std::function<std::string()> render_;
    mutable QString text_;
};

// The offer last made, while the clipboard still holds it.
QPointer<LazyText> g_offer;

}  // namespace

void QtSystemClipboard::offerText(std::function<std::string()> render) {
    QClipboard* clipboard = Clipboard();
    if (clipboard == nullptr)
        return;
    auto* data = new LazyText(std::move(render));
    g_offer = data;
    clipboard->setMimeData(data);
}

void QtSystemClipboard::dropOffer() {
    QClipboard* clipboard = Clipboard();
    if (clipboard != nullptr && g_offer && !g_offer->rendered() &&
        clipboard->mimeData() == g_offer.data())
        clipboard->clear();
}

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
