// The main window: the controls, the web links, the file list intake, and
// the fields the merge job works on. Controls keep their designer names as
// object names and member names.
#pragma once

#include <QListView>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/widgets/animator.h"
#include "app/widgets/blinking_label.h"
#include "app/widgets/clickable_label.h"
#include "app/widgets/file_list.h"
#include "app/widgets/smooth_button.h"
#include "app/widgets/smooth_panel.h"
#include "app/widgets/tag_timer.h"
#include "merge/ModExcel.h"
#include "platform/clipboard_qt.h"
#include "platform/dialogs.h"
#include "spreadsheet/formats/passwords.h"

namespace tessaro::app {

class TMainForm : public QWidget, public merge::GuardHost {
    Q_OBJECT
  public:
    static constexpr int kClientWidth = 933;
    static constexpr int kClientHeight = 461;
    // Flag indexes of JobFlags.
    static constexpr size_t StartPending = 1;
    static constexpr size_t SavePending = 2;
    static constexpr size_t FinishPending = 10;
    // Shown when the merge button is pressed during a run.
    static constexpr const char* kAlreadyMerging = "이미 합치는 중입니다.";
    // Protected files: the question for a file no password of the run opens
    // (after its path), the answer to a wrong one, and the save's questions.
    static constexpr const char* kPasswordPrompt =
        ": 암호로 보호된 파일입니다. 암호를 입력하십시오.";
    static constexpr const char* kWrongPassword = "암호가 올바르지 않습니다.";
    static constexpr const char* kProtectQuestion =
        "암호로 보호된 파일이 포함되어 있습니다. 합친 파일도 암호로 보호하시겠습니까?";
    static constexpr const char* kNewPasswordPrompt = "합친 파일을 보호할 암호를 입력하십시오.";
    static constexpr const char* kConfirmLabel = "암호 확인";
    static constexpr const char* kPasswordsDiffer = "두 암호가 서로 다릅니다. 다시 입력하십시오.";
    static constexpr const char* kPasswordEmpty = "암호를 입력하십시오.";
    static constexpr const char* kCannotProtect =
        "암호로 보호할 수 없는 형식입니다. 합친 파일은 암호 없이 저장됩니다.";

    explicit TMainForm(QWidget* owner = nullptr);
    ~TMainForm() override;

    // --- Input intake ---
    // Lists the dropped paths: folders are scanned (events are handled once
    // per folder), files are listed when their whole path passes the filter.
    // Hides the drop hint and refreshes the count line, also when nothing was
    // added.
    void HandleDroppedFiles(const QStringList& paths);
    // Lists the paths the program was started with ("Open with"): folders as
    // dropped, files whatever their name.
    void HandleNamedFiles(const QStringList& paths);
    // Runs once per folder scanned: handles pending events. Tests replace it.
    std::function<void()> FolderPump;
    void AdvSmoothToggleButton1Click(QObject* Sender);  // clears the list
    void fileListDblClick(QObject* Sender);             // removes the selected file

    // The listed paths in list order, as file-system bytes.
    const std::vector<std::string>& FilePaths() const { return fileListModel->paths(); }
    int FileCount() const { return static_cast<int>(FilePaths().size()); }
    // While locked, drops, removal and clearing change nothing and say why.
    void setListLocked(bool locked) { listLocked_ = locked; }
    bool listLocked() const { return listLocked_; }
    // True while a drop is being scanned (events are handled meanwhile).
    bool IntakeRunning() const { return intakeDepth_ > 0; }

    // --- Web links ---
    void Image1Click(QObject* Sender);
    void Panel3Click(QObject* Sender);
    void AdvSmoothToggleButton2Click(QObject* Sender);
    // Opens an address; failures show nothing. Tests replace it.
    std::function<void(const QUrl&)> UrlOpener;
    static QUrl HomeUrl();
    // The installed user guide: next to the program, else under the prefix.
    static QUrl GuideUrl();

    // --- Merge job ---
    void RzBitBtn4Click(QObject* Sender);
    void AdvSmoothButton2Click(QObject* Sender);
    void AdvSmoothButton1Click(QObject* Sender);
    void step1TimerTimer();
    void scan1TimerTimer();
    // Merges one listed file into the run's target; enables scan1Timer again
    // when the file was opened.
    void MergeFile(const std::string& path);
    static QString ColumnLetters(int column);
    // "clipboard" when the clipboard holds no text or can't be asked, else "".
    QString CheckClipboardText();

    // The data module the job works through, and the dialogs it shows
    // (message boxes and the save dialog over Qt unless a test sets others).
    // A file being read stops when the window is closed.
    void setDataModule(merge::TexMod* exMod) {
        exMod_ = exMod;
        if (exMod_)
            exMod_->setCancelFlag(&closing_);
    }
    void setDialogs(platform::Dialogs* dialogs) { dialogs_ = dialogs; }
    platform::QtSystemClipboard& SystemClipboard() { return clipboard_; }
    // From the merge button until completion or a stop.
    bool JobRunning() const { return jobRunning_; }
    // The periods of step1Timer (500 ms) and scan1Timer (1000 ms, one file
    // per tick). Tests shorten them: at the designed pace a run of thousands
    // of files takes hours.
    void setTimerIntervals(int step1Ms, int scan1Ms);

    // The window guard's view of this window.
    uint64_t mainWindowId() const override;
    void refuseToRun(const std::string& text) override;
    // True once the start-up guard refused to run.
    bool Refused() const { return refused_; }

    // Controls, in stacking order (later ones lie above earlier siblings).
    QLabel* fName = nullptr;
    ClickableLabel* Image1 = nullptr;
    SmoothButton* AdvSmoothButton1 = nullptr;
    QTabWidget* page = nullptr;
    QWidget* TabSheet1 = nullptr;
    QLabel* listCnt = nullptr;
    Animator* RzAnimator1 = nullptr;
    QListView* fileList = nullptr;
    FileListModel* fileListModel = nullptr;
    SmoothToggleButton* AdvSmoothToggleButton1 = nullptr;
    SmoothPanel* filePanel1 = nullptr;
    QLabel* Label7 = nullptr;
    QPushButton* startBtn3 = nullptr;
    QPushButton* RzBitBtn4 = nullptr;
    SmoothToggleButton* AdvSmoothToggleButton2 = nullptr;
    SmoothButton* AdvSmoothButton2 = nullptr;
    QWidget* Panel1 = nullptr;
    BlinkingLabel* pmsg = nullptr;
    QLabel* Panel2 = nullptr;
    ClickableLabel* Panel3 = nullptr;

    // Components without a window.
    platform::SaveDialogRequest SaveDialog;  // the lead's save step reads it
    TagTimer* step1Timer = nullptr;
    TagTimer* scan1Timer = nullptr;
    std::vector<QPixmap> ImageList1;

    // Job state.
    std::array<uint8_t, 20> JobFlags{};
    int32_t NextTargetRow = 0;

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    // One setup per group of controls, called by CreateControls in
    // stacking order.
    void CreateControls();
    void SetupHeader();     // banner, hidden name label and save button
    void SetupPage();       // the page control and its one sheet
    void SetupListCount();  // on the sheet: the count line
    void SetupAnimator();   // on the sheet: the animation under the list
    void SetupFileList();   // on the sheet: the list and its clear button
    void ListPaths(const QStringList& paths, bool named);
    void SetupDropHint();        // on the sheet: the hint over the empty list
    void SetupCommandButtons();  // merge, details and the hidden start buttons
    void SetupStatusPanels();    // status line, hint bar, home link
    void SetupSaveDialog();
    void SetupTimers();
    void AcceptDropsEverywhere();
    bool RefuseWhileLocked();
    void RefreshCount();
    void FitCountLine();
    // Handles drag enter, move and drop events from any widget of the window.
    bool HandleDragEvent(QEvent* event);

    // Ends a run where it stands: the list is free again, the timers stop.
    void StopRun();
    void SaveStep();
    // Asks for the password of `path`, which no password of the run opens;
    // true when one was typed (set on the data module to try).
    bool AskForPassword(const std::string& path);
    // The merged file's new password, typed twice; false for 취소.
    bool AskForNewPassword(sheet::formats::Secret& out);
    // Wipes the run's passwords.
    void ForgetPasswords();

    merge::TexMod* exMod_ = nullptr;
    platform::Dialogs* dialogs_ = nullptr;
    std::unique_ptr<platform::Dialogs> ownDialogs_;
    platform::QtSystemClipboard clipboard_;
    bool jobRunning_ = false;
    std::atomic<bool> closing_{false};  // read by the thread that reads a file
    bool refused_ = false;
    bool listLocked_ = false;
    int intakeDepth_ = 0;
    // The merge button was pressed while a drop was being read.
    bool startAfterIntake_ = false;
    bool inMergeFile_ = false;
    bool inSaveStep_ = false;
    // Passwords typed in this run, tried silently on its next protected
    // files; and the one typed for the file being opened, until it opens it.
    sheet::formats::Passwords runPasswords_;
    sheet::formats::Passwords typedPassword_;
};

}  // namespace tessaro::app
