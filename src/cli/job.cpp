#include "cli/job.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "cli/passwords.h"
#include "cli/progress.h"
#include "merge/ModExcel.h"
#include "merge/intake.h"
#include "merge/merge_file.h"
#include "merge/termination.h"
#include "platform/memory_trim.h"
#include "platform/system_clipboard.h"
#include "platform/window_list.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/huge_heap.h"
#include "spreadsheet/text_rules.h"
#include "spreadsheet/worksheet.h"

namespace tessaro::cli {
namespace {

namespace fs = std::filesystem;
using merge::Language;

constexpr int kMaxColumns = 16384;
constexpr uint64_t kHugeHeapFrom = uint64_t{16} << 20;

void printError(Progress& progress, const std::string& text) {
    progress.clear();
    std::fprintf(stderr, "tessaro-merge: %s\n", text.c_str());
}

void printMessage(Progress& progress, const merge::ErrorMessage& message) {
    printError(progress, message.sentence);
    if (!message.detail.empty())
        std::fprintf(stderr, "  %s\n", message.detail.c_str());
}

bool isCsvName(const std::string& file) {
    return sheet::asciiLowered(fs::path(file).extension().string()) == ".csv";
}

bool sameFile(const fs::path& canonicalOutput, const std::string& file) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(file, ec), ec);
    if (!ec && p == canonicalOutput)
        return true;
    return fs::exists(canonicalOutput, ec) && fs::equivalent(canonicalOutput, file, ec);
}

// Reads the next listed files on other threads while the current one is
// pasted. One file is read ahead; a second one too while the files ahead are
// small together, so that both cores stay busy on folders of small files and
// memory stays bounded by the budget on large ones.
class ReadAhead {
  public:
    static constexpr uint64_t kSecondFileBudget = uint64_t{16} << 20;  // bytes on disk

    ReadAhead(const std::vector<std::string>& files, const std::vector<uint64_t>& sizes,
              std::string encoding, const sheet::formats::Passwords& passwords)
        : files_(files), sizes_(sizes), encoding_(std::move(encoding)), passwords_(passwords) {}
    ~ReadAhead() {
        for (auto& p : pending_)
            p.wait();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    std::unique_ptr<sheet::Workbook> read(const fs::path& file) {
        if (cursor_ >= files_.size() || files_[cursor_] != file.string())
            return sheet::formats::read(file, encoding_, &passwords_);
        std::future<std::unique_ptr<sheet::Workbook>> mine;
        if (!pending_.empty()) {
            mine = std::move(pending_.front());
            pending_.pop_front();
        }
        ++cursor_;
        size_t next = cursor_ + pending_.size();
        if (next < files_.size() && pending_.empty())
            start(next++);
        if (next < files_.size() && pending_.size() == 1 &&
            sizes_[next - 1] + sizes_[next] <= kSecondFileBudget)
            start(next);
        return mine.valid() ? mine.get() : sheet::formats::read(file, encoding_, &passwords_);
    }

  private:
    void start(size_t i) {
        // The passwords as they are now: the pasting thread may add some.
        pending_.push_back(std::async(
            std::launch::async, [file = files_[i], encoding = encoding_, passwords = passwords_] {
                auto book = sheet::formats::read(file, encoding, &passwords);
                // Worked out here, so that the pasting thread finds it known.
                for (const sheet::Worksheet* ws : book->worksheets())
                    ws->usedRange();
                return book;
            }));
    }

    const std::vector<std::string>& files_;
    const std::vector<uint64_t>& sizes_;
    std::string encoding_;
    const sheet::formats::Passwords& passwords_;
    size_t cursor_ = 0;
    std::deque<std::future<std::unique_ptr<sheet::Workbook>>> pending_;
};

struct Tally {
    size_t merged = 0;
    size_t skipped = 0;
    long long sheets = 0;
    bool firstBlockDone = false;  // for --header-rows
};

// The block being merged with --header-rows or --source-column.
struct OptionBlock {
    bool first = false;  // the run's first block keeps its header rows
    std::string label;   // "file / sheet", for the source column
};

// The window's merge (MergeOneFile) with --header-rows or --source-column:
// later blocks start below their header rows and land one column to the
// right of a label column.
merge::MergeHooks optionHooks(merge::TexMod& exMod, const std::string& path, const Options& options,
                              Tally& tally, OptionBlock& block) {
    merge::MergeHooks hooks;
    hooks.planBlock = [&exMod, &options, &tally, &block, path](
                          int lastRow, int lastColumn) -> std::optional<merge::BlockPlan> {
        const std::string sheetName =
            isCsvName(path) ? fs::path(path).stem().string() : exMod.SourceSheetName();
        block.label = fs::path(path).filename().string() + " / " + sheetName;
        ++tally.sheets;
        block.first = !tally.firstBlockDone;
        tally.firstBlockDone = true;
        const int drop = block.first ? 0 : options.headerRows;
        if (lastRow <= drop)
            return std::nullopt;
        if (options.sourceColumn && lastColumn >= kMaxColumns)
            throw sheet::LimitError(block.label + ": the block is " + grouped(lastColumn) +
                                        " columns wide; with a source column it would pass the "
                                        "sheet's 16,384 columns",
                                    "16,384 columns");
        return merge::BlockPlan{drop, options.sourceColumn ? "B" : "A"};
    };
    if (options.sourceColumn)
        hooks.afterPaste = [&exMod, &options, &block](int32_t targetRow, int pasted) {
            const int kept = block.first ? std::min(options.headerRows, pasted) : 0;
            exMod.LabelTargetRows(targetRow + kept, pasted - kept, block.label);
        };
    return hooks;
}

// A folder of its own under the temporary folder for "-o -"; removed on exit.
// When it can't be made, `path` stays empty and `error` says why.
struct TempDir {
    fs::path path;
    std::optional<sheet::FileError> error;
    explicit TempDir(bool wanted) {
        if (!wanted)
            return;
        // $TMPDIR as given, even when it is missing or a file: saying so
        // beats writing elsewhere.
        const char* env = std::getenv("TMPDIR");
        const fs::path base = env && *env ? fs::path(env) : fs::path("/tmp");
        std::string pattern = (base / "tessaro-merge-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            path = pattern;
            return;
        }
        const int err = errno;
        error.emplace(
            pattern, sheet::kindFromErrno(err, true),
            std::string("a temporary folder could not be made in TMPDIR: ") + std::strerror(err));
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

bool copyToStdout(const fs::path& file) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in)
        return false;
    char buf[1 << 16];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0)
        ok = std::fwrite(buf, 1, n, stdout) == n;
    std::fclose(in);
    return ok && std::fflush(stdout) == 0;
}

// Checks the output before any file is read: not a folder, not there unless
// -f, its folder there and writable. Prints and returns false otherwise.
bool outputWritable(const Options& options, Language lang, Progress& progress) {
    std::error_code ec;
    const fs::path out = options.output;
    if (fs::is_directory(out, ec)) {
        printError(progress, say(Text::OutputIsFolder, lang, {options.output}));
        return false;
    }
    if (fs::exists(fs::symlink_status(out, ec)) && !options.force) {
        printError(progress, say(Text::OutputExists, lang, {options.output}));
        return false;
    }
    const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
    if (!fs::is_directory(folder, ec)) {
        printError(progress,
                   merge::sentenceFor(sheet::ErrorKind::FolderMissing, folder.string(), {}, lang));
        return false;
    }
    if (::access(folder.c_str(), W_OK) != 0) {
        printError(progress,
                   merge::sentenceFor(sheet::ErrorKind::FolderReadOnly, folder.string(), {}, lang));
        return false;
    }
    return true;
}

// Exit code for an error while merging or saving: the output can't hold the
// result or can't be written (4), else a file or internal problem (1).
int codeFor(const std::exception& e, bool saving) {
    const auto* se = dynamic_cast<const sheet::SpreadsheetError*>(&e);
    if (se && se->kind() == sheet::ErrorKind::TooLarge)
        return kOutputNotWritten;
    if (saving && dynamic_cast<const sheet::FileError*>(&e) &&
        se->kind() != sheet::ErrorKind::Internal)
        return kOutputNotWritten;
    return kFileOrInternal;
}

// One run: the inputs gathered, the output checked, every file merged, the
// result saved. Each phase returns an exit code when the run ends there.
class Job {
  public:
    Job(const Options& options, Language lang) : options_(options), lang_(lang) {}

    std::optional<int> gatherInputs();
    std::optional<int> listOrCheckOutput();
    std::optional<int> mergeFiles();
    int saveAndSummarize();

  private:
    std::optional<int> readPasswords();
    std::unique_ptr<sheet::Workbook> read(const fs::path& file);

    const Options& options_;
    Language lang_;
    const bool toStdout_ = options_.output == "-";
    Progress quietLine_{false, lang_, 0, 0};
    std::unique_ptr<Progress> progress_;
    std::vector<std::string> files_;
    std::vector<uint64_t> sizes_;
    uint64_t totalBytes_ = 0;
    Tally tally_;

    platform::MemoryClipboard clipboard_;
    platform::EmptyWindowList windows_;
    platform::NoMemoryTrim trim_;
    merge::TexMod exMod_{clipboard_, windows_, trim_};
    sheet::formats::Passwords passwords_;
    bool typedPasswords_ = false;  // passwords_ grew during the run
    std::unique_ptr<ReadAhead> readAhead_;
    int32_t nextRow_ = 1;
    bool targetCreated_ = false;
};

// The inputs as the window gathers a drop, in list order; the output file
// left out of them.
std::optional<int> Job::gatherInputs() {
    std::error_code ec;
    for (const std::string& path : options_.inputs) {
        if (!fs::exists(fs::symlink_status(path, ec)) || !fs::exists(path, ec)) {
            printError(quietLine_,
                       merge::sentenceFor(sheet::ErrorKind::FileMissing, path, {}, lang_));
            if (!options_.keepGoing)
                return kFileOrInternal;
            ++tally_.skipped;
            continue;
        }
        // A pipe, device or socket named here would be left out silently by
        // the intake; say why instead (detect looks without blocking).
        const fs::file_status status = fs::status(path, ec);
        if (!ec && !fs::is_directory(status) && !fs::is_regular_file(status)) {
            try {
                sheet::formats::detect(path);
            } catch (const std::exception& e) {
                printMessage(quietLine_, merge::describeError(e, path, lang_));
                if (!options_.keepGoing)
                    return kFileOrInternal;
                ++tally_.skipped;
                continue;
            }
        }
        // "dir/" and "dir" name the same folder; the scan adds the separator.
        std::string named = path;
        while (named.size() > 1 && named.back() == '/')
            named.pop_back();
        merge::CollectPath(named, files_);
    }
    merge::SortFileList(files_);

    if (!options_.output.empty() && !toStdout_) {
        const fs::path canonicalOutput =
            fs::weakly_canonical(fs::absolute(options_.output, ec), ec);
        std::erase_if(files_, [&](const std::string& file) {
            if (!sameFile(canonicalOutput, file))
                return false;
            if (options_.verbose)
                printError(quietLine_, say(Text::LeftOutOutput, lang_, {file}));
            return true;
        });
    }
    return std::nullopt;
}

// --list ends here; otherwise the output is checked before any file is read.
std::optional<int> Job::listOrCheckOutput() {
    if (options_.list) {
        int err = 0;
        for (const std::string& file : files_)
            if (std::printf("%s\n", file.c_str()) < 0 && err == 0)
                err = errno;
        if (std::fflush(stdout) != 0 && err == 0)
            err = errno;
        if (err == 0)
            return kDone;
        printError(quietLine_, say(Text::StandardOutputFailed, lang_, {std::strerror(err)}));
        return kOutputNotWritten;
    }
    if (files_.empty()) {
        printError(quietLine_, say(Text::NoFilesFound, lang_));
        return kFileOrInternal;
    }
    if (!toStdout_ && !outputWritable(options_, lang_, quietLine_))
        return kOutputNotWritten;
    return std::nullopt;
}

// The passwords of --password-file, before any file is read.
std::optional<int> Job::readPasswords() {
    if (options_.passwordFile.empty())
        return std::nullopt;
    std::string why;
    bool shared = false;
    if (!readPasswordFile(options_.passwordFile, passwords_, why, shared)) {
        printError(quietLine_,
                   say(Text::PasswordFileUnreadable, lang_, {options_.passwordFile, why}));
        return kFileOrInternal;
    }
    if (shared)
        printError(quietLine_, say(Text::PasswordFileShared, lang_, {options_.passwordFile}));
    return std::nullopt;
}

// A file for the data module. A protected one that no password given opens
// is tried with those typed since it was read ahead, then, with
// --ask-password, with what the user types, until one opens it or the user
// gives an empty line; a typed password is tried on the next files too.
std::unique_ptr<sheet::Workbook> Job::read(const fs::path& file) {
    try {
        return readAhead_->read(file);
    } catch (const sheet::FileError& e) {
        if (e.kind() != sheet::ErrorKind::PasswordProtected)
            throw;
        if (typedPasswords_) {
            try {
                return sheet::formats::read(file, options_.encoding, &passwords_);
            } catch (const sheet::FileError& again) {
                if (again.kind() != sheet::ErrorKind::PasswordProtected)
                    throw;
            }
        }
        if (!options_.askPassword)
            throw;
        const std::exception_ptr refused = std::current_exception();
        for (;;) {
            if (progress_)
                progress_->clear();
            std::optional<sheet::formats::Secret> typed =
                askOnTerminal(say(Text::AskPassword, lang_, {file.string()}));
            if (!typed)
                std::rethrow_exception(refused);
            sheet::formats::Passwords one;
            one.add(*typed);
            try {
                auto book = sheet::formats::read(file, options_.encoding, &one);
                passwords_.add(std::move(*typed));
                typedPasswords_ = true;
                return book;
            } catch (const sheet::FileError& wrong) {
                if (wrong.kind() != sheet::ErrorKind::PasswordProtected)
                    throw;
                std::fprintf(stderr, "%s\n", say(Text::WrongPassword, lang_).c_str());
            }
        }
    }
}

// Every file in turn into the target sheet, the next ones read ahead.
std::optional<int> Job::mergeFiles() {
    std::error_code ec;
    for (const std::string& file : files_) {
        const auto size = fs::file_size(file, ec);
        sizes_.push_back(ec ? 0 : size);
        totalBytes_ += sizes_.back();
    }
    progress_ = std::make_unique<Progress>(!options_.quiet, lang_, files_.size(), totalBytes_);
    Progress& progress = *progress_;
    const bool tty = ::isatty(STDERR_FILENO) == 1;

    if (const auto code = readPasswords())
        return *code;
    readAhead_ = std::make_unique<ReadAhead>(files_, sizes_, options_.encoding, passwords_);
    exMod_.ConnectApplication();
    exMod_.setCsvEncoding(options_.encoding);
    exMod_.setReader([this](const fs::path& file) { return read(file); });

    long long sheetsThisFile = 0;
    merge::MergeHooks hooks;
    hooks.checkClipboardText = [&] {
        if (!clipboard_.hasText())
            return std::string(merge::kClipboardSentinel);
        ++sheetsThisFile;
        return std::string();
    };
    const bool plain = options_.headerRows == 0 && !options_.sourceColumn;

    // The merged sheet and the files read ahead take a few times the bytes
    // read; from some MB on, huge pages spare most of the first touches.
    sheet::HugeHeap heap(totalBytes_ * 3, kHugeHeapFrom);
    uint64_t bytesDone = 0;
    size_t index = 0;
    try {
        for (; index < files_.size(); ++index) {
            const std::string& file = files_[index];
            progress.update(index, nextRow_ - 1, bytesDone);
            if (options_.verbose) {
                const std::string line =
                    std::to_string(index + 1) + "/" + std::to_string(files_.size()) + " " + file;
                if (tty)
                    progress.note(line);
                else
                    std::fprintf(stderr, "%s\n", line.c_str());
            }
            sheetsThisFile = 0;
            const long long sheetsBefore = tally_.sheets;
            merge::MergeOutcome outcome;
            if (plain) {
                outcome = merge::MergeOneFile(exMod_, file, !targetCreated_, nextRow_, hooks);
            } else {
                OptionBlock block;
                outcome = merge::MergeOneFile(exMod_, file, !targetCreated_, nextRow_,
                                              optionHooks(exMod_, file, options_, tally_, block));
                // A file with no worksheet counts as merged here, as it always has.
                if (outcome == merge::MergeOutcome::NoWorksheet)
                    outcome = merge::MergeOutcome::Merged;
            }
            if (outcome == merge::MergeOutcome::NotOpened) {
                printMessage(progress, exMod_.describeOpenError(lang_));
                if (!options_.keepGoing)
                    return kFileOrInternal;
                std::fprintf(stderr, "  %s\n", say(Text::Skipped, lang_, {file}).c_str());
                ++tally_.skipped;
            } else {
                targetCreated_ = true;
                ++tally_.merged;
                if (plain)
                    tally_.sheets += sheetsThisFile;
                if (options_.verbose && outcome == merge::MergeOutcome::NoWorksheet)
                    progress.note(say(Text::NoWorksheet, lang_, {file}));
                else if (options_.verbose && tally_.sheets == sheetsBefore)
                    progress.note(say(Text::NoVisibleSheet, lang_, {file}));
            }
            bytesDone += sizes_[index];
            heap.poll();
        }
    } catch (const std::exception& e) {
        printMessage(progress, merge::describeError(e, files_[index], lang_));
        return codeFor(e, false);
    }
    progress.update(files_.size(), nextRow_ - 1, bytesDone, true);
    progress.clear();
    if (!targetCreated_) {
        printError(progress, say(Text::NothingMerged, lang_));
        return kFileOrInternal;
    }
    return std::nullopt;
}

// The result saved by the output's extension ("-o -": as CSV through a
// temporary file, then copied out), and the summary.
int Job::saveAndSummarize() {
    Progress& progress = *progress_;
    TempDir temp(toStdout_);
    const fs::path target = toStdout_ ? temp.path / "merged.csv" : fs::path(options_.output);
    // Stopped while the result is saved or copied out: the folder goes too.
    std::unique_ptr<merge::RemovedOnTermination> tempOnStop;
    if (toStdout_ && !temp.path.empty())
        tempOnStop = std::make_unique<merge::RemovedOnTermination>(temp.path, target);
    try {
        if (temp.error)
            throw *temp.error;
        exMod_.SaveTargetAs(target.string(), options_.force ? sheet::formats::IfExists::Replace
                                                            : sheet::formats::IfExists::Refuse);
        exMod_.ReleaseTarget();
        exMod_.CloseAll();
    } catch (const std::exception& e) {
        // A file that appeared at the output's name while the merge ran.
        const auto* fe = dynamic_cast<const sheet::FileError*>(&e);
        if (fe && fe->kind() == sheet::ErrorKind::FileExists)
            printError(progress, say(Text::OutputExists, lang_, {options_.output}));
        else
            printMessage(progress, merge::describeError(e, target.string(), lang_));
        return codeFor(e, true);
    }
    if (toStdout_ && !copyToStdout(target)) {
        printError(progress, say(Text::StandardOutputFailed, lang_, {std::strerror(errno)}));
        return kOutputNotWritten;
    }

    if (!options_.quiet) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", progress.elapsedSeconds());
        std::fprintf(
            stderr, "%s\n",
            summary(lang_, static_cast<long long>(tally_.merged), tally_.sheets, nextRow_ - 1,
                    toStdout_ ? say(Text::StandardOutput, lang_) : options_.output, seconds)
                .c_str());
        if (tally_.skipped > 0)
            std::fprintf(
                stderr, "%s\n",
                sayCount(Text::SummarySkipped, lang_, static_cast<long long>(tally_.skipped))
                    .c_str());
    }
    return tally_.skipped > 0 ? kDoneWithSkips : kDone;
}

}  // namespace

int runJob(const Options& options, Language lang) {
    Job job(options, lang);
    if (const auto code = job.gatherInputs())
        return *code;
    if (const auto code = job.listOrCheckOutput())
        return *code;
    if (const auto code = job.mergeFiles())
        return *code;
    return job.saveAndSummarize();
}

}  // namespace tessaro::cli
