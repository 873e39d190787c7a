#include "platform/dialogs_qt.h"

#include <string.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>

namespace tessaro::platform {

namespace {

// Texts arrive with Windows line ends; Qt would show the CR as a glyph.
QString DisplayText(const std::string& utf8) {
    QString text = QString::fromStdString(utf8);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

int RunBox(QWidget* owner, QMessageBox::Icon icon, const std::string& text,
           const std::string& caption, QMessageBox::StandardButtons buttons,
           QMessageBox::StandardButton defaultButton) {
    QMessageBox box(icon, QString::fromStdString(caption), DisplayText(text), buttons, owner);
    // A path or a sheet name with '<' must not turn the text into markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    return box.exec();
}

// Qt filters by the patterns of an entry; an entry with no pattern is shown as
// its description and filters by it, which then reads as a pattern ("*.xls").
QString NameFilter(const SaveDialogRequest::Entry& entry) {
    QString pattern =
        QString::fromStdString(entry.pattern.empty() ? entry.description : entry.pattern);
    pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
    if (entry.pattern.empty() || entry.description.empty()) {
        return pattern;
    }
    return QString::fromStdString(entry.description) + QStringLiteral(" (") + pattern +
           QLatin1Char(')');
}

// Qt's own dialog offers only the computer and the home folder; the usual
// places (desktop, documents, downloads) follow them where they exist.
QList<QUrl> SidebarPlaces(QList<QUrl> places) {
    const QString home = QDir::homePath();
    for (const auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
                                QStandardPaths::DownloadLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (folder.isEmpty() || !QFileInfo(folder).isDir() || QDir(folder) == QDir(home))
            continue;
        const QUrl url = QUrl::fromLocalFile(folder);
        if (!places.contains(url))
            places << url;
    }
    return places;
}

}  // namespace

void QtDialogs::information(const std::string& text, const std::string& caption) {
    RunBox(owner_, QMessageBox::Information, text, caption, QMessageBox::Ok, QMessageBox::Ok);
}

void QtDialogs::error(const std::string& text, const std::string& caption) {
    RunBox(owner_, QMessageBox::Critical, text, caption, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtDialogs::question(const std::string& text, const std::string& caption) {
    return RunBox(owner_, QMessageBox::Question, text, caption, QMessageBox::Yes | QMessageBox::No,
                  QMessageBox::No) == QMessageBox::Yes;
}

SaveDialogResult QtDialogs::save(const SaveDialogRequest& request) {
    QFileDialog dialog(owner_);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The caller appends the extension and asks about the real name itself.
    // HideNameFilterDetails is left off: with it Qt 6.4 loses track of which
    // entry is selected.
    dialog.setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
    dialog.setDefaultSuffix(QString());
    dialog.setSidebarUrls(SidebarPlaces(dialog.sidebarUrls()));

    QStringList filters;
    for (const auto& entry : request.entries) {
        filters << NameFilter(entry);
    }
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        const int index = request.filterIndex >= 1 && request.filterIndex <= filters.size()
                              ? request.filterIndex
                              : 1;
        dialog.selectNameFilter(filters[index - 1]);
    }
    if (!request.initialName.empty()) {
        dialog.selectFile(QString::fromStdString(request.initialName));
    }

    SaveDialogResult result;
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return result;
    }
    result.accepted = true;
    result.fileName = dialog.selectedFiles().constFirst().toStdString();
    const qsizetype chosen = filters.indexOf(dialog.selectedNameFilter());
    result.filterIndex = chosen >= 0 ? static_cast<int>(chosen) + 1 : 0;
    return result;
}

bool QtDialogs::password(const PasswordRequest& request, const PasswordTaker& take) {
    QDialog dialog(owner_);
    dialog.setObjectName(QStringLiteral("password-dialog"));
    dialog.setWindowTitle(QString());
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QLabel(DisplayText(request.text), &dialog);
    text->setTextFormat(Qt::PlainText);  // a path with '<' stays a path
    text->setWordWrap(true);
    layout->addWidget(text);
    auto addField = [&](const char* name) {
        auto* field = new QLineEdit(&dialog);
        field->setObjectName(QString::fromLatin1(name));
        field->setEchoMode(QLineEdit::Password);
        field->setMinimumWidth(320);
        layout->addWidget(field);
        return field;
    };
    QLineEdit* first = addField("password");
    QLineEdit* second = nullptr;
    if (!request.confirmLabel.empty()) {
        layout->addWidget(new QLabel(QString::fromStdString(request.confirmLabel), &dialog));
        second = addField("password-confirm");
    }
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* ok = buttons->addButton(QStringLiteral("확인"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(QStringLiteral("취소"), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("ok"));
    cancel->setObjectName(QStringLiteral("cancel"));
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    first->setFocus();

    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (accepted) {
        QByteArray a = first->text().toUtf8();
        QByteArray b = second ? second->text().toUtf8() : QByteArray();
        take({a.constData(), static_cast<size_t>(a.size())},
             {b.constData(), static_cast<size_t>(b.size())});
        ::explicit_bzero(a.data(), static_cast<size_t>(a.size()));
        ::explicit_bzero(b.data(), static_cast<size_t>(b.size()));
    }
    // Qt's own copies are out of reach; the fields at least hold nothing.
    first->clear();
    if (second)
        second->clear();
    return accepted;
}

}  // namespace tessaro::platform
