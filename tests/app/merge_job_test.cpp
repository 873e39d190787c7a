// The merge job of the real window, offscreen: files are dropped, 합치기 is
// clicked, the dialogs are answered by a script, and the result is read back
// by openpyxl.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/FormMain.h"
#include "platform/dialogs_fake.h"
#include "window_job.h"

namespace fs = std::filesystem;
using tessaro::app::TMainForm;
using tessaro::app::test::waitForRunEnd;
using tessaro::platform::ScriptedDialogs;

namespace {

struct Job : tessaro::app::test::WindowJob<ScriptedDialogs> {
    std::string file(const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
        return (dir / name).string();
    }
    std::string copy(const fs::path& from, const std::string& name) {
        fs::copy_file(from, dir / name);
        return (dir / name).string();
    }
    void drop(const std::vector<std::string>& paths) {
        QStringList list;
        for (const auto& p : paths)
            list << QString::fromStdString(p);
        form->HandleDroppedFiles(list);
    }
    QString status() const { return form->pmsg->text(); }
    void answerSave(const std::string& name, int filterIndex) {
        dialogs.saveAnswers.push_back({true, (dir / name).string(), filterIndex});
    }
};

std::string Python(const std::string& script) {
    if (!fs::exists("/usr/bin/python3"))
        return "no python";
    const std::string cmd = "/usr/bin/python3 -c '" + script + "' 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

TEST_F(Job, MergesVisibleSheetsOfCsvXlsxAndXlsFilesInListOrderAndSavesXlsx) {
    copy(fs::path(TESSARO_FIXTURES) / "csv/cp949.csv", "a_cp949.csv");
    copy(fs::path(TESSARO_FIXTURES) / "merge/sheets.xlsx", "b_sheets.xlsx");
    copy(fs::path(TESSARO_FIXTURES) / "merge/extra.xls", "c_extra.xls");
    drop({dir.string()});
    answerSave("merged", 2);
    runToEnd();
    EXPECT_EQ(status(), QStringLiteral("모든 작업이 완료 되었습니다."));
    ASSERT_EQ(dialogs.count(ScriptedDialogs::Kind::kInformation), 1u);
    EXPECT_EQ(dialogs.shown.back().text, "모든 작업이 완료되었습니다.");
    EXPECT_EQ(dialogs.shown.back().caption, "");
    ASSERT_TRUE(fs::exists(dir / "merged.xlsx"));

    const std::string out = Python(
        "import openpyxl\n"
        "wb = openpyxl.load_workbook(\"" +
        (dir / "merged.xlsx").string() +
        "\")\n"
        "ws = wb.worksheets[0]\n"
        "print(len(wb.worksheets), ws.max_row, ws.max_column)\n"
        "for row in ws.iter_rows():\n"
        "    print(\"|\".join(\"\" if c.value is None else str(c.value) for c in row))\n"
        "print(ws[\"C5\"].number_format, ws[\"D5\"].number_format, ws[\"A4\"].font.b)\n"
        "print(round(ws.column_dimensions[\"A\"].width), "
        "round(ws.column_dimensions[\"D\"].width))\n");
    // CP949 rows, then Data (Hidden and Secret left out), then More's block
    // from A1 to its last cell, then the xls sheet (its hidden one left out). Each block pastes its
    // column widths, so A has More's default width and D keeps Data's.
    EXPECT_EQ(out,
              "1 10 4\n"
              "이름|도시|금액|비고\n"
              "김민수|서울|1500|쉼표, 포함\n"
              "이영희|부산|-3|007\n"
              "품목|수량|단가|일자\n"
              "사과|3|1200.5|2026-03-01 00:00:00\n"
              "배|10|800|2026-03-02 00:00:00\n"
              "|||\n"
              "|offset block||\n"
              "||42|\n"
              "xls 파일|7.25||\n"
              "#,##0.00 yyyy-mm-dd True\n"
              "9 14\n");
}

// Bytes this process has read so far, by every thread (rchar of /proc/self/io).
uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// Closing the window while a large file is read stops its reading thread
// where it stands, instead of leaving it to read the rest for a run that is
// over; nothing is said about the file.
TEST_F(Job, ClosingTheWindowStopsTheFileBeingRead) {
    if (bytesReadSoFar() == 0)
        GTEST_SKIP() << "no /proc/self/io";
    std::string chunk;
    while (chunk.size() < (size_t{1} << 20))
        chunk += "12345,some text,6.5\r\n";
    const size_t size = chunk.size() * 128;
    {
        std::ofstream out(dir / "big.csv", std::ios::binary);
        for (int i = 0; i < 128; ++i)
            out << chunk;
    }
    drop({(dir / "big.csv").string()});
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (status() == QStringLiteral("1번째 파일을 합치는 중입니다.")) {
            poll.stop();
            form->close();
        }
    });
    poll.start(1);
    const uint64_t before = bytesReadSoFar();
    runToEnd();
    EXPECT_LT(bytesReadSoFar() - before, size / 2);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(exMod->OpenWorkbookCount(), 0);
}

TEST_F(Job, AnEmptyListStopsTheRunWithoutDialogs) {
    runToEnd();
    EXPECT_EQ(status(), QStringLiteral("합칠 파일이 없습니다."));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Job, AFileThatCannotBeOpenedStopsTheRunAndSaysWhich) {
    for (const char* name : {"1.csv", "2.csv", "4.csv", "5.csv"})
        file(name, "x\r\n");
    const std::string bad = file("3.xlsx", std::string("PK\x03\x04", 4) + "broken");
    drop({dir.string()});
    runToEnd();
    EXPECT_EQ(status(), QStringLiteral("3번째 파일을 열 수 없습니다."));
    ASSERT_EQ(dialogs.count(ScriptedDialogs::Kind::kError), 1u);
    EXPECT_NE(dialogs.shown[0].text.find(bad), std::string::npos) << dialogs.shown[0].text;
    EXPECT_EQ(dialogs.count(ScriptedDialogs::Kind::kSave), 0u);
    // The list is free again.
    form->AdvSmoothToggleButton1Click(nullptr);
    EXPECT_EQ(form->FileCount(), 0);
}

// A dropped folder lists what it can read, and says in Korean which of its
// folders it can't (one too long to open stands in, as root too).
TEST_F(Job, AFolderThatCantBeReadIsSaid) {
    file("a.csv", "1\r\n");
    const std::string deep = tessaro::test::deepFolder((dir / "long").string());
    drop({dir.string()});
    tessaro::test::removeDeep((dir / "long").string());
    EXPECT_EQ(form->FilePaths(), std::vector<std::string>{(dir / "a.csv").string()});
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, ScriptedDialogs::Kind::kError);
    EXPECT_EQ(dialogs.shown[0].text, deep + ": 폴더를 읽을 수 없습니다.");
}

TEST_F(Job, ACancelledSaveStillCompletesAndWritesNothing) {
    file("a.csv", "1\r\n");
    drop({dir.string()});
    runToEnd();
    EXPECT_EQ(status(), QStringLiteral("모든 작업이 완료 되었습니다."));
    EXPECT_EQ(dialogs.count(ScriptedDialogs::Kind::kInformation), 1u);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST_F(Job, SavingAsksBeforeOverwritingAndOffersTheDialogAgainAfterAFailure) {
    file("a.csv", "new\r\n");
    file("merged.csv", "old\r\n");
    drop({(dir / "a.csv").string()});
    answerSave("merged", 3);                 // exists: asked, answered No
    answerSave("no-such-folder/merged", 3);  // can't be written: error, dialog again
    answerSave("merged", 3);                 // exists: asked, answered Yes
    dialogs.questionAnswers = {false, true};
    runToEnd();
    EXPECT_EQ(dialogs.count(ScriptedDialogs::Kind::kSave), 3u);
    EXPECT_EQ(dialogs.count(ScriptedDialogs::Kind::kQuestion), 2u);
    EXPECT_EQ(dialogs.count(ScriptedDialogs::Kind::kError), 1u);
    std::ifstream in(dir / "merged.csv", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(),
              "\xEF\xBB\xBF"
              "new\r\n");
    // The type confirmed last is offered next time.
    EXPECT_EQ(form->SaveDialog.filterIndex, 3);
}

// A folder of the chosen name is not offered for replacing: the save says it
// is a folder and the dialog comes again. A file replaced keeps its mode.
TEST_F(Job, AFolderIsNotOfferedForReplacingAndAReplacedFileKeepsItsMode) {
    file("a.csv", "new\r\n");
    fs::create_directories(dir / "taken.csv");
    file("merged.csv", "old\r\n");
    ASSERT_EQ(::chmod((dir / "merged.csv").c_str(), 0600), 0);
    drop({(dir / "a.csv").string()});
    answerSave("taken", 3);
    answerSave("merged", 3);
    dialogs.questionAnswers = {true};
    runToEnd();
    ASSERT_EQ(dialogs.count(ScriptedDialogs::Kind::kQuestion), 1u);
    ASSERT_EQ(dialogs.count(ScriptedDialogs::Kind::kError), 1u);
    for (const auto& shown : dialogs.shown) {
        if (shown.kind == ScriptedDialogs::Kind::kError) {
            EXPECT_NE(shown.text.find((dir / "taken.csv").string() +
                                      ": 같은 이름의 폴더가 있어 저장하지 못했습니다."),
                      std::string::npos)
                << shown.text;
        } else if (shown.kind == ScriptedDialogs::Kind::kQuestion) {
            EXPECT_NE(shown.text.find("merged.csv"), std::string::npos) << shown.text;
        }
    }
    EXPECT_TRUE(fs::is_directory(dir / "taken.csv"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "merged.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Job, TheListCannotChangeWhileARunIsInProgress) {
    const std::string a = file("a.csv", "1\r\n");
    drop({a});
    form->AdvSmoothButton2Click(form->AdvSmoothButton2);
    ASSERT_TRUE(form->JobRunning());
    drop({a});
    EXPECT_EQ(status(), QStringLiteral("작업 중에는 파일 목록을 바꿀 수 없습니다."));
    form->AdvSmoothToggleButton1Click(nullptr);
    EXPECT_EQ(form->FileCount(), 1);
    waitForRunEnd(*form);
    EXPECT_EQ(form->FileCount(), 1);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// However a run ends, nothing it opened stays open: a later run reads every
// file as it is on disk then.
TEST_F(Job, EveryRunReadsTheFilesAsTheyAreNow) {
    const std::string a = file("1.csv", "first\r\n");
    const std::string b = file("2.xlsx", std::string("PK\x03\x04", 4) + "broken");
    drop({a, b});
    runToEnd();  // stops at the broken file
    EXPECT_EQ(status(), QStringLiteral("2번째 파일을 열 수 없습니다."));
    EXPECT_EQ(exMod->OpenWorkbookCount(), 0);

    fs::remove(b);
    copy(fs::path(TESSARO_FIXTURES) / "merge/vis_sheet_and_chart.xlsx", "2.xlsx");
    file("1.csv", "second\r\n");
    runToEnd();  // no save answer: the dialog is cancelled
    EXPECT_EQ(status(), QStringLiteral("모든 작업이 완료 되었습니다."));
    EXPECT_EQ(exMod->OpenWorkbookCount(), 0);

    file("1.csv", "third\r\n");
    answerSave("merged", 3);
    runToEnd();
    EXPECT_EQ(exMod->OpenWorkbookCount(), 0);
    EXPECT_EQ(ReadFile(dir / "merged.csv"), "\xEF\xBB\xBFthird\r\n1\r\n2\r\n");
}

// What the window hands the message box: the Korean sentence for the kind,
// naming the file, with the engine's detail below it.
TEST_F(Job, ErrorsAreShownInKoreanByKind) {
    struct Case {
        const char* name;
        std::string content;
        const char* sentence;
    };
    const Case cases[] = {
        {"damaged.xlsx", std::string("PK\x03\x04", 4) + "broken",
         "파일이 손상되어 열 수 없습니다."},
        {"empty.xlsx", "", "스프레드시트 파일이 아닙니다."},
        {"gone.csv", "", "파일을 찾을 수 없습니다."},
        {"picture.xls", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
         "스프레드시트 파일이 아닙니다."},
        {"locked.xlsx", "@crypto/agile_aes256_sha512.xlsx",
         "암호로 보호된 파일이라 열 수 없습니다."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            c.content.rfind('@', 0) == 0
                ? copy(fs::path(TESSARO_FIXTURES) / c.content.substr(1), c.name)
                : file(c.name, c.content);
        form->AdvSmoothToggleButton1Click(nullptr);
        drop({path});
        if (std::string(c.name) == "gone.csv")
            fs::remove(path);
        dialogs.shown.clear();
        runToEnd();
        ASSERT_EQ(dialogs.count(ScriptedDialogs::Kind::kError), 1u);
        const std::string& text = dialogs.shown.back().text;
        EXPECT_EQ(text.substr(0, text.find('\n')), path + ": " + c.sentence) << text;
        EXPECT_EQ(status(), QStringLiteral("1번째 파일을 열 수 없습니다."));
        fs::remove(path);
    }

    // A save into a folder that does not exist names the folder.
    const std::string a = file("a.csv", "1\r\n");
    form->AdvSmoothToggleButton1Click(nullptr);
    drop({a});
    dialogs.shown.clear();
    answerSave("no-such-folder/merged", 3);
    runToEnd();
    ASSERT_EQ(dialogs.count(ScriptedDialogs::Kind::kError), 1u);
    for (const auto& shown : dialogs.shown) {
        if (shown.kind != ScriptedDialogs::Kind::kError)
            continue;
        const std::string expected =
            "저장하지 못했습니다.\n" + (dir / "no-such-folder").string() + ": 폴더가 없습니다.";
        EXPECT_EQ(shown.text.substr(0, expected.size()), expected) << shown.text;
    }
}

// A click on 합치기 never does nothing silently.
TEST_F(Job, AClickDuringARunSaysSo) {
    const std::string a = file("a.csv", "1\r\n");
    drop({a});
    form->AdvSmoothButton2Click(form->AdvSmoothButton2);
    ASSERT_TRUE(form->JobRunning());
    form->AdvSmoothButton2Click(form->AdvSmoothButton2);
    EXPECT_EQ(status(), QStringLiteral("이미 합치는 중입니다."));
    waitForRunEnd(*form);
    EXPECT_EQ(status(), QStringLiteral("모든 작업이 완료 되었습니다."));
}

TEST_F(Job, AClickDuringAScanStartsTheRunWhenTheScanEnds) {
    fs::create_directories(dir / "sub");
    file("sub/a.csv", "1\r\n");
    bool clicked = false;
    // The click lands while the folder is being read (inside its event pump).
    QTimer::singleShot(0, form.get(), [&] {
        clicked = form->IntakeRunning();
        form->AdvSmoothButton2Click(form->AdvSmoothButton2);
    });
    drop({dir.string()});
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(form->JobRunning());
    waitForRunEnd(*form);
    EXPECT_EQ(status(), QStringLiteral("모든 작업이 완료 되었습니다."));
}

}  // namespace
