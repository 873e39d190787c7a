/*
 * Builds the main window and manages its file list. The constructor installs the Qt dialogs, the
 * URL-opening and event-pump hooks, a fixed size and colours. It then creates the controls group
 * by group, makes every widget take drops, and sets the process-wide date and time formats. A drag
 * from any widget goes through HandleDragEvent. A drop is queued on a zero-delay timer and handed
 * to ListPaths, which collects the paths through the merge intake functions into a batch, adds
 * them sorted to the list model and refreshes the count line. listLocked_ blocks every change to
 * the list, and intakeDepth_ with startAfterIntake_ lets a merge requested during a scan start
 * once the scan ends.
 */
#include "app/FormMain.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <exception>

#include "merge/intake.h"
#include "merge/messages.h"
#include "platform/dialogs_qt.h"
#include "spreadsheet/format_settings.h"

// Resources live in a static library: nothing refers to them, so the linker
// would drop them unless they are registered by name.
static void InitAppResources() {
    // Q_INIT_RESOURCE has to be used outside any namespace, so this helper sits at file scope and
    // the constructor calls it.
    Q_INIT_RESOURCE(app);
}

namespace tessaro::app {

namespace {

const QColor kGray(0x80, 0x80, 0x80);  // the VCL's clGray, not Qt::gray
const QColor kListBackground(0xF8, 0xF8, 0xF8);
const QColor kHintText(0xAA, 0xAA, 0xAA);
// Number of frames SetupAnimator loads, from frame_00.png up to frame_19.png.
constexpr int kFrameCount = 20;

// Fonts are sized in pixels, as designed at 96 dpi. Korean falls back to
// NanumGothic when the face named has no Hangul.
QFont MakeFont(const QString& family, int pixels, bool bold = false) {
    QFont font;
    font.setFamilies({family, QStringLiteral("NanumGothic")});
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The faces most controls use.
QFont Tahoma11() {
    return MakeFont(QStringLiteral("Tahoma"), 11);
}
QFont Nanum11() {
    // The Korean family name comes first; MakeFont still appends NanumGothic as the fallback.
    return MakeFont(QStringLiteral("나눔고딕"), 11);
}

// Sets the same text colour for labels, buttons and editors. The background is changed only when
// one is given, because a default-constructed QColor is invalid. Auto-fill is switched on, since
// otherwise a child widget does not paint its Window colour.
void SetColours(QWidget* w, const QColor& text, const QColor& background = {}) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::ButtonText, text);
    pal.setColor(QPalette::Text, text);
    if (background.isValid()) {
        pal.setColor(QPalette::Window, background);
        pal.setColor(QPalette::Base, background);
        w->setAutoFillBackground(true);
    }
    w->setPalette(pal);
}

QPixmap Asset(const QString& name) {
    return QPixmap(QStringLiteral(":/assets/") + name);
}

// Only URLs naming local files count, so a drag of web links or plain text yields an empty list,
// which HandleDragEvent refuses.
QStringList LocalPaths(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths << url.toLocalFile();
    }
    return paths;
}

}  // namespace

TMainForm::TMainForm(QWidget* owner) : QWidget(owner) {
    // Registration has to come before the first Asset call below, which loads the window icon from
    // the resources.
    InitAppResources();
    // The form owns its Qt dialogs. dialogs_ points at them until setDialogs replaces it, and
    // ownDialogs_ keeps them alive either way.
    ownDialogs_ = std::make_unique<platform::QtDialogs>(this);
    dialogs_ = ownDialogs_.get();
    UrlOpener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // Handles pending events so the window keeps repainting while ListPaths scans folders.
    FolderPump = [] { QCoreApplication::processEvents(); };

    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Tessaro(데이터) Ver.3.0"));
    // Minimise and close only: no maximise button, and a fixed size.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    move(0, 0);
    setWindowIcon(QIcon(Asset(QStringLiteral("icon.png"))));
    setFont(Tahoma11());
    SetColours(this, Qt::blue, Qt::white);

    CreateControls();
    // Must follow CreateControls: findChildren sees only widgets that already exist, so a widget
    // made later would neither take drops nor be filtered.
    AcceptDropsEverywhere();

    QGuiApplication::clipboard()->clear();

    // These settings are shared by the whole process and changed in place, so later date and time
    // text uses YYYY-MM-DD and hh:nn:ss.
    sheet::FormatSettings& formats = sheet::formatSettings();
    formats.shortDateFormat = "YYYY-MM-DD";
    formats.longDateFormat = "YYYY-MM-DD";
    formats.longTimeFormat = "hh:nn:ss";
    formats.shortTimeFormat = "hh:nn:ss";
    formats.dateSeparator = '-';
    formats.timeSeparator = ':';
}

TMainForm::~TMainForm() = default;

// Later siblings lie above earlier ones, so the groups are made in the
// designed stacking order.
void TMainForm::CreateControls() {
    SetupHeader();
    SetupPage();
    SetupCommandButtons();
    SetupStatusPanels();
    SetupSaveDialog();
    SetupTimers();
}

void TMainForm::SetupHeader() {
    fName = new QLabel(QStringLiteral("fName"), this);
    fName->setObjectName(QStringLiteral("fName"));
    fName->setGeometry(560, 360, 31, 13);
    fName->hide();

    Image1 = new ClickableLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(Asset(QStringLiteral("banner.png")));
    Image1->move(11, 12);
    Image1->resize(Image1->pixmap().size());  // sizes itself to the picture
    Image1->setCursor(Qt::PointingHandCursor);
    // A click on the banner opens the home address.
    connect(Image1, &ClickableLabel::clicked, this, [this] { Image1Click(Image1); });

    AdvSmoothButton1 = new SmoothButton(this);
    AdvSmoothButton1->setObjectName(QStringLiteral("AdvSmoothButton1"));
    AdvSmoothButton1->setGeometry(821, 8, 104, 49);
    AdvSmoothButton1->setPicture(Asset(QStringLiteral("save_button.png")));
    // Hidden, though its click handler is connected all the same.
    AdvSmoothButton1->hide();
    connect(AdvSmoothButton1, &SmoothButton::clicked, this,
            [this] { AdvSmoothButton1Click(AdvSmoothButton1); });
}

void TMainForm::SetupPage() {
    page = new QTabWidget(this);
    page->setObjectName(QStringLiteral("page"));
    page->setGeometry(10, 80, 913, 338);
    page->setDocumentMode(false);
    // Unselected tabs are grey on grey and the selected one is blue on white. top: -1px pulls the
    // pane up so the selected tab's white bottom border hides the pane's top line.
    page->setStyleSheet(QStringLiteral(
        "QTabWidget::pane { border: 1px solid #C0C0C0; background: white; top: -1px; }"
        "QTabBar::tab { height: 25px; padding: 0 14px; font: bold 15px 'Tahoma', 'NanumGothic';"
        " color: #808080; background: #C0C0C0; border: 1px solid #C0C0C0; }"
        "QTabBar::tab:selected { color: #0080FF; background: white; border-bottom-color: white; "
        "}"));

    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    TabSheet1->setFont(MakeFont(QStringLiteral("Tahoma"), 17, true));
    SetColours(TabSheet1, Qt::black, Qt::white);
    page->addTab(TabSheet1, QStringLiteral("Tessaro"));

    SetupListCount();
    SetupAnimator();
    SetupFileList();
    SetupDropHint();
    // Runs last in SetupPage because it reads the clear button's position, and the clear button is
    // created by SetupFileList.
    FitCountLine();
}

void TMainForm::SetupListCount() {
    const QFont nanum11 = Nanum11();
    listCnt = new QLabel(QStringLiteral("총 0개의 파일이 있습니다."), TabSheet1);
    listCnt->setObjectName(QStringLiteral("listCnt"));
    listCnt->setFont(nanum11);
    // The designed height of 11 would cut the line; keep its top. The width
    // follows the text (FitCountLine).
    listCnt->setGeometry(10, 18, 131, qMax(11, QFontMetrics(nanum11).height()));
    listCnt->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetColours(listCnt, Qt::black);
}

// The label sizes itself to its text and keeps its left edge, as a VCL label
// with AutoSize does: a longer count grows to the right, up to the clear
// button, instead of being cut at the designed width.
void TMainForm::FitCountLine() {
    // The label may grow only up to the clear button. For example, with the button at x 760 and
    // the label at 10, the label is at most 750 px wide.
    const int room = AdvSmoothToggleButton1->x() - listCnt->x();
    listCnt->resize(qMin(listCnt->sizeHint().width(), room), listCnt->height());
}

void TMainForm::SetupAnimator() {
    for (int i = 0; i < kFrameCount; ++i)
        ImageList1.push_back(Asset(QStringLiteral("frame_%1.png").arg(i, 2, 10, QLatin1Char('0'))));
    RzAnimator1 = new Animator(TabSheet1);
    RzAnimator1->setObjectName(QStringLiteral("RzAnimator1"));
    RzAnimator1->setGeometry(869, 260, 32, 32);
    RzAnimator1->setFrames(ImageList1);
    RzAnimator1->setFrameInterval(200);
    RzAnimator1->setPauseAfterLast(3000);
    RzAnimator1->start(4);
}

void TMainForm::SetupFileList() {
    const QFont tahoma11 = Tahoma11();
    fileListModel = new FileListModel(this);
    fileList = new QListView(TabSheet1);
    fileList->setObjectName(QStringLiteral("fileList"));
    // Whole rows only: the designed 264 px shrink to 13 rows of 20.
    const int rows = 264 / FileListDelegate::kRowHeight;
    fileList->setGeometry(10, 35, 891, rows * FileListDelegate::kRowHeight);
    fileList->setModel(fileListModel);
    fileList->setItemDelegate(new FileListDelegate(fileList));
    fileList->setUniformItemSizes(true);
    fileList->setSelectionMode(QAbstractItemView::SingleSelection);
    fileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fileList->setFrameShape(QFrame::NoFrame);
    fileList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fileList->setTextElideMode(Qt::ElideNone);
    fileList->setFont(tahoma11);
    SetColours(fileList, Qt::black, kListBackground);
    // The filter sits on the viewport rather than the view, because the viewport receives the
    // mouse double-clicks that eventFilter turns into fileListDblClick.
    fileList->viewport()->installEventFilter(this);

    AdvSmoothToggleButton1 = new SmoothToggleButton(TabSheet1);
    AdvSmoothToggleButton1->setObjectName(QStringLiteral("AdvSmoothToggleButton1"));
    AdvSmoothToggleButton1->setGeometry(760, 10, 141, 19);
    AdvSmoothToggleButton1->setText(QStringLiteral("전체 리스트 삭제하기"));
    AdvSmoothToggleButton1->setFont(tahoma11);
    SetColours(AdvSmoothToggleButton1, Qt::black);
    connect(AdvSmoothToggleButton1, &SmoothToggleButton::clicked, this,
            [this] { AdvSmoothToggleButton1Click(AdvSmoothToggleButton1); });
}

// Lies over the empty list until the first drop.
void TMainForm::SetupDropHint() {
    filePanel1 = new SmoothPanel(TabSheet1);
    filePanel1->setObjectName(QStringLiteral("filePanel1"));
    // Same rectangle as the list's designed area, so it covers the list until ListPaths hides it.
    filePanel1->setGeometry(10, 35, 891, 264);
    filePanel1->setCaptionPicture(Asset(QStringLiteral("logo.png")));

    Label7 = new QLabel(filePanel1);
    Label7->setObjectName(QStringLiteral("Label7"));
    Label7->setGeometry(166, 102, 558, 42);
    Label7->setText(
        QStringLiteral(
            "폴더나 파일을 여기로 드래그 한 후 우측 상단 ↗ [합치기] 버튼을 눌러 주십시오.") +
        QLatin1Char('\n') +
        QStringLiteral("(선택된 파일을 더블클릭 하면 해당 파일이 삭제됩니다.)"));
    Label7->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label7->setFont(MakeFont(QStringLiteral("Yu Gothic UI"), 16, true));
    SetColours(Label7, kHintText);
}

void TMainForm::SetupCommandButtons() {
    startBtn3 = new QPushButton(QStringLiteral("3. 장기요양명세서"), this);
    startBtn3->setObjectName(QStringLiteral("startBtn3"));
    startBtn3->setIcon(QIcon(Asset(QStringLiteral("glyph_sheet.png"))));
    startBtn3->setGeometry(69, 586, 165, 0);
    startBtn3->hide();

    RzBitBtn4 = new QPushButton(QStringLiteral("작업시작"), this);
    RzBitBtn4->setObjectName(QStringLiteral("RzBitBtn4"));
    RzBitBtn4->setIcon(QIcon(Asset(QStringLiteral("glyph_start.png"))));
    RzBitBtn4->setGeometry(447, 8, 120, 30);
    RzBitBtn4->setFont(MakeFont(QStringLiteral("Tahoma"), 20, true));
    SetColours(RzBitBtn4, Qt::black);
    // Hidden, yet still connected; ListPaths also calls RzBitBtn4Click directly.
    RzBitBtn4->hide();
    connect(RzBitBtn4, &QPushButton::clicked, this, [this] { RzBitBtn4Click(RzBitBtn4); });

    AdvSmoothToggleButton2 = new SmoothToggleButton(this);
    AdvSmoothToggleButton2->setObjectName(QStringLiteral("AdvSmoothToggleButton2"));
    AdvSmoothToggleButton2->setGeometry(333, 49, 63, 19);
    AdvSmoothToggleButton2->setText(QStringLiteral("상세설명"));
    AdvSmoothToggleButton2->setFont(Tahoma11());
    SetColours(AdvSmoothToggleButton2, Qt::black);
    connect(AdvSmoothToggleButton2, &SmoothToggleButton::clicked, this,
            [this] { AdvSmoothToggleButton2Click(AdvSmoothToggleButton2); });

    AdvSmoothButton2 = new SmoothButton(this);
    AdvSmoothButton2->setObjectName(QStringLiteral("AdvSmoothButton2"));
    AdvSmoothButton2->setGeometry(592, 8, 333, 66);
    AdvSmoothButton2->setPicture(Asset(QStringLiteral("merge_button.png")));
    AdvSmoothButton2->setRounding(20);
    connect(AdvSmoothButton2, &SmoothButton::clicked, this,
            [this] { AdvSmoothButton2Click(AdvSmoothButton2); });
}

void TMainForm::SetupStatusPanels() {
    const QFont nanum11 = Nanum11();
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(160, 82, 757, 21);
    SetColours(Panel1, Qt::blue, Qt::white);

    pmsg = new BlinkingLabel(Panel1);
    pmsg->setObjectName(QStringLiteral("pmsg"));
    pmsg->move(0, 0);
    pmsg->setFont(MakeFont(QStringLiteral("Tahoma"), 17, true));
    pmsg->setFontColor(Qt::white);
    pmsg->setBlinkColor(Qt::black);
    pmsg->setBlinkIntervals(300, 500);
    pmsg->setText(QStringLiteral("안녕하세요."));
    pmsg->setBlinking(true);

    Panel2 = new QLabel(
        QStringLiteral(
            "폴더나 파일을 드래그 하여 주십시오. ( xls, xlsx, csv 파일만 합치기 가능합니다.)"),
        this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(168, 428, 755, 22);
    Panel2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Panel2->setFont(nanum11);
    SetColours(Panel2, Qt::white, kGray);

    // The home address with a leading space as a margin; clicking it opens the address.
    Panel3 = new ClickableLabel(QStringLiteral(" ") + HomeUrl().toString(), this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setGeometry(10, 428, 159, 22);
    Panel3->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Panel3->setFont(nanum11);
    Panel3->setCursor(Qt::PointingHandCursor);
    SetColours(Panel3, Qt::white, kGray);
    connect(Panel3, &ClickableLabel::clicked, this, [this] { Panel3Click(Panel3); });
}

void TMainForm::SetupSaveDialog() {
    SaveDialog.entries = {{"*.xls", ""}, {"*.xlsx", ""}, {"*.csv", ""}};
    SaveDialog.filterIndex = 2;
}

void TMainForm::SetupTimers() {
    step1Timer = new TagTimer(this);
    step1Timer->setObjectName(QStringLiteral("step1Timer"));
    step1Timer->setInterval(500);
    // Neither timer is started here; each only fires its slot once something starts it.
    connect(step1Timer, &QTimer::timeout, this, &TMainForm::step1TimerTimer);

    scan1Timer = new TagTimer(this);
    scan1Timer->setObjectName(QStringLiteral("scan1Timer"));
    scan1Timer->setInterval(1000);
    connect(scan1Timer, &QTimer::timeout, this, &TMainForm::scan1TimerTimer);
}

// Changing the interval of a running QTimer restarts it with the new period.
void TMainForm::setTimerIntervals(int step1Ms, int scan1Ms) {
    step1Timer->setInterval(step1Ms);
    scan1Timer->setInterval(scan1Ms);
}

// --- Drops ---

void TMainForm::AcceptDropsEverywhere() {
    // Every widget takes drops itself and hands them here, so a drop lands
    // wherever it is released: the list, the hint, a label.
    setAcceptDrops(true);
    // findChildren searches recursively, so nested widgets are included, such as the list's
    // viewport and the hint's label.
    for (QWidget* child : findChildren<QWidget*>()) {
        child->setAcceptDrops(true);
        child->installEventFilter(this);
    }
}

// Returns true when the event was a drag or a drop, which ends eventFilter's handling; it returns
// false for every other event.
bool TMainForm::HandleDragEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event types.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (LocalPaths(drag->mimeData()).isEmpty()) {
                drag->ignore();
            } else {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            }
            // Consumed even when ignored, so an unusable drag gets no further handling.
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QStringList paths = LocalPaths(drop->mimeData());
            if (paths.isEmpty()) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            // Scan after the drop has finished, so the program the files came
            // from is not kept waiting while a large folder is read.
            QTimer::singleShot(0, this, [this, paths] {
                // The catch keeps an exception from leaving the queued call and unwinding through
                // Qt's event loop.
                try {
                    HandleDroppedFiles(paths);
                } catch (const std::exception& e) {
                    // Out of memory, or a fault of ours: the internal-error
                    // sentence with the detail, as a run shows it.
                    dialogs_->error(
                        merge::joinMessage(merge::describeError(e, {}, merge::Language::Korean)),
                        "");
                }
            });
            return true;
        }
        default:
            return false;
    }
}

// The form's own handlers share the same logic; the event is accepted or ignored inside, so the
// result is unused.
void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    HandleDragEvent(event);
}
void TMainForm::dragMoveEvent(QDragMoveEvent* event) {
    HandleDragEvent(event);
}
void TMainForm::dropEvent(QDropEvent* event) {
    HandleDragEvent(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // Drags are handled first for every watched widget.
    if (HandleDragEvent(event))
        return true;
    // A double-click on the list's viewport is consumed, so it removes the selected file instead
    // of reaching the view.
    if (fileList && watched == fileList->viewport() &&
        event->type() == QEvent::MouseButtonDblClick) {
        fileListDblClick(fileList);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// --- Input intake ---

bool TMainForm::RefuseWhileLocked() {
    if (!listLocked_)
        return false;
    // The refusal is shown on the status line, and the caller returns without touching the list.
    pmsg->setText(QStringLiteral("작업 중에는 파일 목록을 바꿀 수 없습니다."));
    return true;
}

void TMainForm::HandleDroppedFiles(const QStringList& paths) {
    ListPaths(paths, false);
}

void TMainForm::HandleNamedFiles(const QStringList& paths) {
    ListPaths(paths, true);
}

void TMainForm::ListPaths(const QStringList& paths, bool named) {
    // Checked before any scan, so a locked list is never changed.
    if (RefuseWhileLocked())
        return;
    // The batch is kept apart while folders are read: a drop handled inside
    // the event pump adds to the list on its own, and nothing is lost.
    const merge::FolderHook pump = FolderPump;
    std::vector<std::string> batch;
    // Folders that can't be read are said once the rest is listed, rather
    // than leaving a silent gap in the list.
    std::string unreadable;
    // Captures unreadable by reference and lives only for this call; the intake functions call it
    // with the folder and the error code.
    const merge::UnreadableFolderHook note = [&unreadable](const std::string& folder, int error) {
        const merge::ErrorMessage m =
            merge::describeFolderError(error, folder, merge::Language::Korean);
        // Sentences are joined by newlines, with none before the first.
        unreadable += (unreadable.empty() ? "" : "\n") + m.sentence;
    };
    // intakeDepth_ counts nested scans. A drop handled inside the pump runs ListPaths again, so
    // the depth can reach 2 or more, and IntakeRunning stays true until the outermost scan
    // returns.
    ++intakeDepth_;
    try {
        for (const QString& path : paths) {
            // encodeName gives the path in the file system's encoding; these are the bytes
            // FilePaths later holds.
            const std::string bytes = QFile::encodeName(path).toStdString();
            if (named)
                merge::CollectNamedPath(bytes, batch, pump, note);
            else
                merge::CollectPath(bytes, batch, pump, note);
        }
    } catch (...) {
        // On an exception the depth is restored and any pending start is dropped before
        // rethrowing, so the drop lambda's handler shows the error.
        --intakeDepth_;
        startAfterIntake_ = false;
        throw;
    }
    --intakeDepth_;
    // A job may have locked the list while the folders were read.
    if (RefuseWhileLocked())
        return;
    fileListModel->addSorted(std::move(batch));
    // The hint is hidden and the count refreshed even when the batch is empty.
    filePanel1->hide();
    RefreshCount();
    if (!unreadable.empty()) {
        // The list lacks what the user meant to merge: no run starts on its own.
        startAfterIntake_ = false;
        dialogs_->error(unreadable, "");
    }
    // Only the outermost scan starts the pending run. A nested scan has already decremented its
    // own depth but still sees IntakeRunning true, because the outer scan's count remains.
    if (startAfterIntake_ && !IntakeRunning()) {
        startAfterIntake_ = false;
        // The run is started through RzBitBtn4Click, passing AdvSmoothButton2 as the sender.
        RzBitBtn4Click(AdvSmoothButton2);
    }
}

void TMainForm::AdvSmoothToggleButton1Click(QObject*) {
    if (RefuseWhileLocked())
        return;
    fileListModel->clear();
    RefreshCount();
}

void TMainForm::fileListDblClick(QObject*) {
    if (RefuseWhileLocked())
        return;
    // The list allows single selection only, so there is at most one selected row.
    const QModelIndexList selected = fileList->selectionModel()->selectedIndexes();
    if (!selected.isEmpty())
        fileListModel->removeAt(selected.first().row());
    // The count is refreshed even when nothing was selected.
    RefreshCount();
}

void TMainForm::RefreshCount() {
    // %1 becomes the number of listed paths; FitCountLine then resizes the label to the new text.
    listCnt->setText(QStringLiteral("총 %1개의 파일이 있습니다.").arg(FileCount()));
    FitCountLine();
}

// --- Web links ---

QUrl TMainForm::HomeUrl() {
    // TESSARO_HOME_URL is a string macro supplied when the program is built.
    return QUrl(QStringLiteral(TESSARO_HOME_URL));
}

QUrl TMainForm::GuideUrl() {
    const QString here = QCoreApplication::applicationDirPath();
    // The candidates are tried in order: the guide beside the program, then relative to an install
    // prefix, then the configured docs directory.
    const QStringList candidates = {
        here + QStringLiteral("/docs/guide.html"),
        here + QStringLiteral("/../share/doc/tessaro/guide.html"),
        QStringLiteral(TESSARO_DOCS_DIR "/guide.html"),
    };
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        // canonicalFilePath resolves the "..", so the opened address names the real file.
        if (info.isFile())
            return QUrl::fromLocalFile(info.canonicalFilePath());
    }
    // When no candidate exists, the last one is returned anyway, and the opener receives a path
    // that may not open.
    return QUrl::fromLocalFile(candidates.last());
}

void TMainForm::Image1Click(QObject*) {
    UrlOpener(HomeUrl());
}
// The home link in the footer opens the same address as the banner.
void TMainForm::Panel3Click(QObject*) {
    UrlOpener(HomeUrl());
}
void TMainForm::AdvSmoothToggleButton2Click(QObject*) {
    UrlOpener(GuideUrl());
}

}  // namespace tessaro::app
