// The merge job of the main window: the merge button, the phase timer, one
// file per tick of the file timer, the save step and the completion report.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QItemSelectionModel>
#include <filesystem>
#include <new>

#include "app/FormMain.h"
#include "merge/merge_file.h"
#include "merge/messages.h"
#include "spreadsheet/text_rules.h"

namespace tessaro::app {

namespace {

const char* const kSaveExtensions[] = {".xls", ".xlsx", ".csv"};

std::string SaveExtension(int filterIndex) {
    if (filterIndex < 1 || filterIndex > 3)
        return {};
    return kSaveExtensions[filterIndex - 1];
}

// What the save writes, by the extension as the writer reads it: xlsx
// unless the name ends in .csv or .xls.
bool SavedAsXlsx(const std::string& path) {
    const std::string ext = sheet::asciiLowered(std::filesystem::path(path).extension().string());
    return ext != ".csv" && ext != ".xls";
}

std::string Utf8(const QString& text) {
    return text.toStdString();
}

// The window speaks Korean: the message table's sentence, the engine's detail
// below it.
std::string KoreanMessage(const std::exception& e, const std::string& file) {
    return merge::joinMessage(merge::describeError(e, file, merge::Language::Korean));
}

}  // namespace

void TMainForm::RzBitBtn4Click(QObject*) {
    // One run at a time: the data module holds one source and one target.
    if (jobRunning_) {
        pmsg->setText(QString::fromUtf8(kAlreadyMerging));
        return;
    }
    // A folder still being read: the run starts once its files are listed.
    if (IntakeRunning()) {
        startAfterIntake_ = true;
        return;
    }
    jobRunning_ = true;
    setListLocked(true);
    JobFlags.fill(0);
    JobFlags[StartPending] = 1;
    // Enabling a running timer must not restart its period.
    if (!step1Timer->isActive())
        step1Timer->start();
    scan1Timer->Tag = 0;
    NextTargetRow = 1;
}

void TMainForm::AdvSmoothButton2Click(QObject* Sender) {
    RzBitBtn4Click(Sender);
}

void TMainForm::AdvSmoothButton1Click(QObject*) {}

void TMainForm::ForgetPasswords() {
    runPasswords_ = {};
    typedPassword_ = {};
    if (exMod_)
        exMod_->setPasswords(nullptr);
}

void TMainForm::StopRun() {
    step1Timer->stop();
    scan1Timer->stop();
    JobFlags.fill(0);
    ForgetPasswords();
    // Nothing of a stopped run stays open: the next run reads every file as
    // it is on disk then.
    if (exMod_)
        exMod_->CloseWorkbooks();
    jobRunning_ = false;
    setListLocked(false);
}

void TMainForm::step1TimerTimer() {
    if (JobFlags[StartPending] == 1) {
        JobFlags[StartPending] = 0;
        if (!scan1Timer->isActive())
            scan1Timer->start();
    } else if (JobFlags[SavePending] == 1) {
        JobFlags[SavePending] = 0;
        try {
            inSaveStep_ = true;
            SaveStep();
            inSaveStep_ = false;
        } catch (const std::exception& e) {
            inSaveStep_ = false;
            StopRun();
            dialogs_->error(KoreanMessage(e, {}), "");
            return;
        }
        JobFlags[FinishPending] = 1;
    } else if (JobFlags[FinishPending] == 1) {
        JobFlags[FinishPending] = 0;
        step1Timer->stop();
        pmsg->setText(QStringLiteral("모든 작업이 완료 되었습니다."));
        ForgetPasswords();
        jobRunning_ = false;
        setListLocked(false);
        dialogs_->information("모든 작업이 완료되었습니다.", "");
    }
}

void TMainForm::SaveStep() {
    pmsg->setText(QStringLiteral("파일을 저장 중입니다."));
    for (;;) {
        const platform::SaveDialogResult chosen = dialogs_->save(SaveDialog);
        if (!chosen.accepted) {
            // Cancelled: nothing is written, the run still completes, and no
            // workbook stays open for the next run to find.
            exMod_->ReleaseTarget();
            exMod_->CloseWorkbooks();
            return;
        }
        SaveDialog.filterIndex = chosen.filterIndex;
        SaveDialog.initialName = chosen.fileName;
        // The extension is always appended, so the name written is not the
        // one the dialog saw: ask about an existing file here. A folder is
        // not offered for replacing; the save says what it is. What was not
        // asked about is not replaced, even if it appears meanwhile.
        const std::string path = chosen.fileName + SaveExtension(chosen.filterIndex);
        std::error_code ec;
        auto ifExists = sheet::formats::IfExists::Refuse;
        if (!std::filesystem::is_directory(path, ec) &&
            std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
            if (!dialogs_->question(path + " 파일이 이미 있습니다.\n바꾸시겠습니까?", ""))
                continue;
            ifExists = sheet::formats::IfExists::Replace;
        }
        // Decrypted cells: protected again as xlsx when the user wants, and
        // otherwise kept to their owner, whatever the format.
        sheet::formats::Secret newPassword;
        sheet::formats::SaveProtection protection;
        if (exMod_->ProtectedSourceOpened()) {
            if (!SavedAsXlsx(path)) {
                dialogs_->information(kCannotProtect, "");
                protection.ownerOnly = true;
            } else if (dialogs_->question(kProtectQuestion, "")) {
                if (!AskForNewPassword(newPassword))
                    continue;
                protection.password = &newPassword;
            } else {
                protection.ownerOnly = true;
            }
        }
        try {
            exMod_->SaveTargetAs(path, ifExists, protection);
        } catch (const std::exception& e) {
            // The merged sheet is still in memory: let the user choose again.
            dialogs_->error(std::string("저장하지 못했습니다.\n") + KoreanMessage(e, path), "");
            continue;
        }
        exMod_->ReleaseTarget();
        exMod_->CloseAll();
        return;
    }
}

bool TMainForm::AskForNewPassword(sheet::formats::Secret& out) {
    for (;;) {
        sheet::formats::Secret first, second;
        if (!dialogs_->password({kNewPasswordPrompt, kConfirmLabel},
                                [&](std::string_view a, std::string_view b) {
                                    first = sheet::formats::Secret(a);
                                    second = sheet::formats::Secret(b);
                                }))
            return false;
        if (first.empty())
            dialogs_->error(kPasswordEmpty, "");
        else if (!(first == second))
            dialogs_->error(kPasswordsDiffer, "");
        else {
            out = std::move(first);
            return true;
        }
    }
}

bool TMainForm::AskForPassword(const std::string& path) {
    // Called again when the password typed last did not open the file.
    if (!typedPassword_.empty()) {
        typedPassword_ = {};
        dialogs_->error(kWrongPassword, "");
    }
    for (;;) {
        if (closing_)
            throw merge::MergeCancelled();
        sheet::formats::Secret typed;
        const bool given = dialogs_->password({path + kPasswordPrompt, ""},
                                              [&](std::string_view first, std::string_view) {
                                                  typed = sheet::formats::Secret(first);
                                              });
        if (closing_)
            throw merge::MergeCancelled();
        if (!given)
            return false;
        if (typed.empty()) {
            dialogs_->error(kWrongPassword, "");
            continue;
        }
        // Tried alone: the run's passwords were tried already.
        typedPassword_.add(std::move(typed));
        exMod_->setPasswords(&typedPassword_);
        return true;
    }
}

void TMainForm::scan1TimerTimer() {
    const int index = scan1Timer->Tag;
    scan1Timer->stop();
    std::string path;
    try {
        if (index < FileCount()) {
            fileList->selectionModel()->setCurrentIndex(fileListModel->index(index),
                                                        QItemSelectionModel::ClearAndSelect);
            pmsg->setText(QStringLiteral("%1번째 파일을 합치는 중입니다.").arg(index + 1));
            path = FilePaths()[static_cast<size_t>(index)];
            MergeFile(path);
        } else if (FileCount() >= 1) {
            exMod_->SweepSpreadsheetWindows();
            if (!step1Timer->isActive())
                step1Timer->start();
            JobFlags[SavePending] = 1;
        } else {
            pmsg->setText(QStringLiteral("합칠 파일이 없습니다."));
            StopRun();
        }
    } catch (const merge::MergeCancelled&) {
        StopRun();
        return;
    } catch (const std::exception& e) {
        StopRun();
        // Out of memory while a file was merged: the status says it was not
        // the file's fault, as for a file that could not be opened.
        if (dynamic_cast<const std::bad_alloc*>(&e) && !path.empty())
            pmsg->setText(
                QStringLiteral("%1번째 파일에서 내부 오류가 발생했습니다.").arg(index + 1));
        dialogs_->error(KoreanMessage(e, path), "");
        return;
    }
    scan1Timer->Tag += 1;
}

void TMainForm::MergeFile(const std::string& path) {
    merge::MergeHooks hooks;
    hooks.waitAfterCopy = [] {
        for (int i = 0; i < 1000; ++i)
            QCoreApplication::processEvents();
    };
    hooks.checkClipboardText = [this] { return Utf8(CheckClipboardText()); };
    hooks.cancelled = [this] { return closing_.load(); };
    hooks.passwordNeeded = [this](const std::string& file) { return AskForPassword(file); };
    const int index = scan1Timer->Tag;
    inMergeFile_ = true;
    exMod_->setPasswords(&runPasswords_);
    // A password typed for this file that opened it joins the run's.
    auto settlePasswords = [this](bool opened) {
        if (opened && !typedPassword_.empty())
            runPasswords_.add(typedPassword_.list().front());
        typedPassword_ = {};
        exMod_->setPasswords(&runPasswords_);
    };
    merge::MergeOutcome outcome;
    try {
        outcome = merge::MergeOneFile(*exMod_, path, index == 0, NextTargetRow, hooks);
    } catch (...) {
        inMergeFile_ = false;
        settlePasswords(false);
        throw;
    }
    inMergeFile_ = false;
    settlePasswords(outcome != merge::MergeOutcome::NotOpened);
    if (outcome == merge::MergeOutcome::NotOpened) {
        const merge::ErrorMessage why = exMod_->describeOpenError(merge::Language::Korean);
        // A fault of ours is not the user's file being bad.
        if (why.kind == sheet::ErrorKind::Internal)
            pmsg->setText(
                QStringLiteral("%1번째 파일에서 내부 오류가 발생했습니다.").arg(index + 1));
        else
            pmsg->setText(QStringLiteral("%1번째 파일을 열 수 없습니다.").arg(index + 1));
        StopRun();
        dialogs_->error(merge::joinMessage(why), "");
        return;
    }
    scan1Timer->start();
}

QString TMainForm::ColumnLetters(int column) {
    return QString::fromStdString(merge::ColumnLetters(column));
}

QString TMainForm::CheckClipboardText() {
    try {
        if (!clipboard_.hasText())
            return QString::fromLatin1(merge::kClipboardSentinel);
    } catch (...) {
        return QString::fromLatin1(merge::kClipboardSentinel);
    }
    return QString();
}

uint64_t TMainForm::mainWindowId() const {
    return static_cast<uint64_t>(winId());
}

void TMainForm::refuseToRun(const std::string& text) {
    dialogs_->information(text, "");
    refused_ = true;
    close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // A merge waiting on the clipboard or an open ends at its next check.
    closing_ = true;
    startAfterIntake_ = false;
    // Between two steps of a run nothing else will close what it opened.
    if (jobRunning_ && !inMergeFile_ && !inSaveStep_)
        StopRun();
    QWidget::closeEvent(event);
}

}  // namespace tessaro::app
