// Password-protected files in the real window, offscreen: the password is
// typed into the real dialog, a wrong one first; one password serves the
// run; 취소 stops it; the merged file is protected when asked, or kept to
// its owner when its format can't carry a password. With
// TESSARO_SCREENSHOT_DIR set, pictures of the dialogs are saved there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/FormMain.h"
#include "platform/dialogs_fake.h"
#include "platform/dialogs_qt.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"
#include "window_job.h"

namespace fs = std::filesystem;
using tessaro::app::TMainForm;
using tessaro::platform::ScriptedDialogs;

namespace {

constexpr const char* kPassword = "tessaro-1234";

// Types `text` into `field` key by key, as a keyboard (or an input method,
// for Hangul) delivers it.
void Type(QLineEdit* field, const std::string& text) {
    for (const QChar c : QString::fromStdString(text)) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
        QApplication::sendEvent(field, &release);
    }
}

// Message boxes and the save dialog answered by script; the password dialog
// is the window's real one, typed into as a user would.
struct TypingDialogs : ScriptedDialogs {
    struct Typing {
        std::optional<std::string> first;  // nullopt: 취소 is clicked
        std::string second;
    };
    QWidget* owner = nullptr;
    std::deque<Typing> typing;
    QStringList texts;  // each password dialog's labels, as shown

    bool password(const tessaro::platform::PasswordRequest& request,
                  const tessaro::platform::PasswordTaker& take) override {
        shown.push_back({Kind::kPassword, request.text, request.confirmLabel, {}});
        Typing next{std::nullopt, {}};
        if (!typing.empty()) {
            next = typing.front();
            typing.pop_front();
        }
        QTimer::singleShot(0, [this, next] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            QStringList labels;
            for (const QLabel* label : dialog->findChildren<QLabel*>())
                labels << label->text();
            texts << labels.join('|');
            auto* field = dialog->findChild<QLineEdit*>("password");
            auto* confirm = dialog->findChild<QLineEdit*>("password-confirm");
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->echoMode(), QLineEdit::Password);
            if (next.first) {
                Type(field, *next.first);
                if (confirm) {
                    EXPECT_EQ(confirm->echoMode(), QLineEdit::Password);
                    Type(confirm, next.second);
                }
            }
            if (const char* dir = std::getenv("TESSARO_SCREENSHOT_DIR"))
                dialog->grab().save(QString::fromUtf8(dir) + (confirm ? "/new-password-dialog.png"
                                                                      : "/password-dialog.png"));
            dialog->findChild<QPushButton*>(next.first ? "ok" : "cancel")->click();
        });
        return tessaro::platform::QtDialogs(owner).password(request, take);
    }
};

struct ProtectedJob : tessaro::app::test::WindowJob<TypingDialogs> {
    void SetUp() override {
        WindowJob::SetUp();
        dialogs.owner = form.get();
        form->setTimerIntervals(20, 20);
        // Two protected files with one password, and a plain one.
        fs::copy_file(fs::path(TESSARO_FIXTURES) / "crypto/agile_aes256_sha512.xlsx",
                      dir / "a_pay.xlsx");
        fs::copy_file(fs::path(TESSARO_FIXTURES) / "crypto/rc4_cryptoapi_128.xls",
                      dir / "b_pay.xls");
        std::ofstream(dir / "c_plain.csv", std::ios::binary) << "plain\r\n";
        form->HandleDroppedFiles({QString::fromStdString(dir.string())});
    }
    // The texts of the dialogs shown, in order, kinds as letters.
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        for (const auto& s : dialogs.shown) {
            const char* kind = "ieqsp";
            out.push_back(std::string(1, kind[static_cast<int>(s.kind)]) + ":" + s.text +
                          (s.caption.empty() ? "" : " [" + s.caption + "]"));
        }
        return out;
    }
    std::string pathOf(const char* name) const { return (dir / name).string(); }
};

// A wrong password, then the right one, which opens the second protected
// file silently; the merged file is protected with a new password, typed
// twice (a mismatch first).
TEST_F(ProtectedJob, AskedOnceForARunAndTheResultProtectedWhenWanted) {
    dialogs.typing = {
        {"guess", {}}, {kPassword, {}}, {"새 암호", "새 암호!"}, {"새 암호", "새 암호"}};
    dialogs.saveAnswers.push_back({true, pathOf("merged"), 2});
    dialogs.questionAnswers.push_back(true);
    runToEnd();
    const std::string prompt = pathOf("a_pay.xlsx") + TMainForm::kPasswordPrompt;
    const std::vector<std::string> expected = {
        "p:" + prompt,
        std::string("e:") + TMainForm::kWrongPassword,
        "p:" + prompt,
        "s:",
        std::string("q:") + TMainForm::kProtectQuestion,
        std::string("p:") + TMainForm::kNewPasswordPrompt + " [" + TMainForm::kConfirmLabel + "]",
        std::string("e:") + TMainForm::kPasswordsDiffer,
        std::string("p:") + TMainForm::kNewPasswordPrompt + " [" + TMainForm::kConfirmLabel + "]",
        "i:모든 작업이 완료되었습니다.",
    };
    EXPECT_EQ(log(), expected);
    ASSERT_GE(dialogs.texts.size(), 4);
    EXPECT_EQ(dialogs.texts[0], QString::fromStdString(prompt));
    EXPECT_EQ(dialogs.texts[3],
              QString::fromUtf8(TMainForm::kNewPasswordPrompt) + "|" + TMainForm::kConfirmLabel);

    try {
        tessaro::sheet::formats::read(dir / "merged.xlsx");
        ADD_FAILURE() << "the merged file opened without a password";
    } catch (const tessaro::sheet::FileError& e) {
        EXPECT_EQ(e.kind(), tessaro::sheet::ErrorKind::PasswordProtected);
    }
    tessaro::sheet::formats::Passwords passwords;
    passwords.add(tessaro::sheet::formats::Secret("새 암호"));
    const auto back = tessaro::sheet::formats::read(dir / "merged.xlsx", {}, &passwords);
    EXPECT_EQ(back->worksheets().at(0)->usedRange().rows(), 121 + 121 + 1);
}

// 취소 is a file that can't be opened: the run stops there, says which, and
// saves nothing.
TEST_F(ProtectedJob, CancelStopsTheRunAtThatFile) {
    dialogs.typing = {{std::nullopt, {}}};
    runToEnd();
    EXPECT_EQ(form->pmsg->text(), QStringLiteral("1번째 파일을 열 수 없습니다."));
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].kind, ScriptedDialogs::Kind::kError);
    EXPECT_EQ(dialogs.shown[1].text.rfind(
                  pathOf("a_pay.xlsx") + ": 암호로 보호된 파일이라 열 수 없습니다.", 0),
              0u)
        << dialogs.shown[1].text;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
    EXPECT_EQ(exMod->OpenWorkbookCount(), 0);
}

// Decrypted cells saved without a password are readable by their owner
// only: as CSV, which can't carry one (the window says so before saving), and
// as xlsx when the user answers 아니요 to protecting it.
struct UnprotectedSave : ProtectedJob, testing::WithParamInterface<int> {};

TEST_P(UnprotectedSave, IsKeptToItsOwner) {
    const int filter = GetParam();  // 2: xlsx, 3: CSV
    const std::string said = filter == 3 ? std::string("i:") + TMainForm::kCannotProtect
                                         : std::string("q:") + TMainForm::kProtectQuestion;
    dialogs.typing = {{kPassword, {}}};
    dialogs.saveAnswers.push_back({true, pathOf("merged"), filter});
    dialogs.questionAnswers.push_back(false);
    const mode_t saved = ::umask(022);
    runToEnd();
    ::umask(saved);
    const std::vector<std::string> expected = {
        "p:" + pathOf("a_pay.xlsx") + TMainForm::kPasswordPrompt,
        "s:",
        said,
        "i:모든 작업이 완료되었습니다.",
    };
    EXPECT_EQ(log(), expected);
    struct stat st {};
    ASSERT_EQ(::stat((dir / (filter == 3 ? "merged.csv" : "merged.xlsx")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(Formats, UnprotectedSave, testing::Values(2, 3));

}  // namespace
