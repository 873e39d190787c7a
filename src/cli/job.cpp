#include "cli/job.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Formula cells of the blocks without a stored result: CSV shows them empty,
// as nothing here calculates formulas.
long long formulasWithoutResult(const sheet::Worksheet& sheet,
                                const std::vector<merge::PastedBlock>& blocks) {
    if (!sheet.hasFormulas())
        return 0;
    long long count = 0;
    for (const merge::PastedBlock& b : blocks)
        for (int r = b.targetRow - 1; r < b.targetRow - 1 + b.rows; ++r)
            if (const sheet::Row* row = sheet.row(r))
                for (const sheet::Cell& c : row->cells)
                    count += c.hasFormula() && c.type == sheet::CellType::Empty;
    return count;
}

void printMessage(Progress& progress, const merge::ErrorMessage& message) {
    printError(progress, message.sentence);
    if (!message.detail.empty())
        std::fprintf(stderr, "  %s\n", message.detail.c_str());
}

bool isCsvName(const std::string& file) {
    return sheet::asciiLowered(fs::path(file).extension().string()) == ".csv";
}

bool isXlsName(const std::string& file) {
    return sheet::asciiLowered(fs::path(file).extension().string()) == ".xls";
}

// A block of more than this many cells that is more than kSparseRatio times
// the cells its sheet holds is refused for a CSV output: a used range the
// cells do not fill (one styled cell at XFD1048576) would be gigabytes of
// empty fields.
constexpr long long kSparseBlockCells = 100'000'000;
constexpr long long kSparseRatio = 1000;

void refuseSparseBlock(merge::TexMod& exMod, const std::string& path, int lastRow, int lastColumn) {
    const sheet::Worksheet& ws = exMod.ExcelWorksheet1.get();
    const long long block = static_cast<long long>(lastRow) * lastColumn;
    const auto cells = static_cast<long long>(ws.cellCount());
    if (block > kSparseBlockCells && block > kSparseRatio * cells)
        throw sheet::LimitError(fs::path(path).filename().string() + " / " + ws.name() +
                                    ": the block A1:" + merge::ColumnLetters(lastColumn) +
                                    std::to_string(lastRow) + " is " + grouped(block) +
                                    " cells for " + grouped(cells) +
                                    " cells stored; as CSV it would be that many empty fields",
                                sheet::Limit{sheet::Limit::Unit::Cells, kSparseBlockCells});
}

bool sameFile(const fs::path& canonicalOutput, const std::string& file) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(file, ec), ec);
    if (!ec && p == canonicalOutput)
        return true;
    return fs::exists(canonicalOutput, ec) && fs::equivalent(canonicalOutput, file, ec);
}

// One input as the merge takes it.
struct Input {
    std::string path;   // as opened; "-" for standard input
    std::string label;  // the source column's path: relative to its folder, or as given
    uint64_t size = 0;  // bytes on disk, for the progress line and the read-ahead
    std::optional<merge::ErrorMessage> problem;  // a named path that can't be merged
};

// Reads standard input whole, for "-".
std::string readStandardInput() {
    std::string bytes;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
            bytes.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            return bytes;
        } else if (errno != EINTR) {
            const int err = errno;
            throw sheet::FileError("-", sheet::kindFromErrno(err, false),
                                   std::string("could not be read: ") + std::strerror(err));
        }
    }
}

std::unique_ptr<sheet::Workbook> readInput(const std::string& path, const std::string& encoding,
                                           const sheet::formats::Passwords* passwords,
                                           const sheet::formats::ReadOptions& options) {
    if (path == "-")
        return sheet::formats::readBytes(readStandardInput(), "-", encoding, passwords, options);
    return sheet::formats::read(path, encoding, passwords, options);
}

// An xlsx or xls output holds 32,767 characters in a cell and 1,048,576 or
// 65,536 rows: a longer text, or a file with more rows, stops the read of
// that file at once instead of the save at the end. Hidden sheets are not
// merged, so their cells are not read.
sheet::formats::ReadOptions readOptionsFor(const Options& options) {
    sheet::formats::ReadOptions read;
    read.skipHiddenSheets = true;
    if (options.output != "-" && !isCsvName(options.output)) {
        read.maxTextChars = 32767;
        read.maxRows = isXlsName(options.output) ? sheet::kMaxRowsXls : sheet::kMaxRowsXlsx;
    }
    return read;
}

// The inputs, in merge order, as the merge asks for them. In list and
// natural order every path is gathered and sorted first; in given order a
// path (and a --files-from line) is looked at only when the merge reaches
// it, so that a list fed through a pipe is merged as it arrives.
class InputFeed {
  public:
    InputFeed(const Options& options, Language lang, std::FILE* list)
        : options_(options), lang_(lang), list_(list) {}

    // Gathers everything now, to be sorted (list and natural order).
    void gatherAll() {
        while (expandNextOperand()) {
        }
    }
    void sort() {
        const auto less =
            options_.order == Order::Natural ? merge::NaturalListLess : merge::FileListLess;
        std::stable_sort(ready_.begin(), ready_.end(),
                         [less](const Input& a, const Input& b) { return less(a.path, b.path); });
    }
    // The next input, waiting for the list's next line if need be.
    std::optional<Input> next() {
        while (ready_.empty())
            if (!expandNextOperand())
                return std::nullopt;
        Input input = std::move(ready_.front());
        ready_.pop_front();
        return input;
    }
    // The input k places after the one next() returned last, if it is known
    // without waiting.
    const Input* peek(size_t k) const { return k < ready_.size() ? &ready_[k] : nullptr; }
    // Inputs known and not yet taken.
    const std::deque<Input>& ready() const { return ready_; }
    // The output, never taken as an input.
    void leaveOut(const fs::path& canonicalOutput,
                  std::function<void(const std::string&)> onLeftOut) {
        output_ = canonicalOutput;
        onLeftOut_ = std::move(onLeftOut);
    }
    // Why the --files-from list could not be read to its end.
    int listError() const { return listError_; }

  private:
    std::optional<std::string> nextOperand() {
        if (operand_ < options_.inputs.size())
            return options_.inputs[operand_++];
        if (!list_)
            return std::nullopt;
        fromList_ = true;
        char* line = nullptr;
        size_t capacity = 0;
        errno = 0;
        const ssize_t n = ::getdelim(&line, &capacity, options_.nullSeparated ? '\0' : '\n', list_);
        if (n < 0) {
            listError_ = std::ferror(list_) ? (errno ? errno : EIO) : 0;
            std::free(line);
            list_ = nullptr;
            return std::nullopt;
        }
        std::string name(line, static_cast<size_t>(n));
        std::free(line);
        if (!name.empty() && name.back() == (options_.nullSeparated ? '\0' : '\n'))
            name.pop_back();
        if (!options_.nullSeparated && !name.empty() && name.back() == '\r')
            name.pop_back();
        return name;
    }

    // Takes one path: false at the end. An empty line of the list is passed over.
    bool expandNextOperand() {
        std::optional<std::string> operand = nextOperand();
        if (!operand)
            return false;
        const std::string& path = *operand;
        if (path.empty())
            return true;
        // "-" of the command line is standard input; a line "-" of a list
        // names a file.
        if (path == "-" && !fromList_) {
            ready_.push_back({"-", "-", 0, std::nullopt});
            return true;
        }
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            // A folder on the way without search permission hides the file.
            const auto kind = errno == EACCES || errno == EPERM ? sheet::ErrorKind::NoPermission
                                                                : sheet::ErrorKind::FileMissing;
            ready_.push_back(
                {path, path, 0,
                 merge::ErrorMessage{merge::sentenceFor(kind, path, {}, lang_), {}, kind}});
            return true;
        }
        if (S_ISDIR(st.st_mode)) {
            // "dir/" and "dir" name the same folder; the scan adds the separator.
            std::string named = path;
            while (named.size() > 1 && named.back() == '/')
                named.pop_back();
            std::vector<std::string> files;
            // A folder that can't be read is an input that can't be merged,
            // never a silent gap in the list.
            merge::CollectFolder(
                named == "/" ? named : named + '/', files, {},
                [this](const std::string& folder, int error) {
                    ready_.push_back(
                        {folder, folder, 0, merge::describeFolderError(error, folder, lang_)});
                });
            if (options_.order == Order::Natural)
                std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
                    return merge::NaturalListLess(a, b);
                });
            else
                merge::SortFileList(files);
            const size_t prefix = named == "/" ? 1 : named.size() + 1;
            for (std::string& file : files)
                add(std::move(file), prefix);
            return true;
        }
        if (!S_ISREG(st.st_mode)) {
            // A pipe, device or socket: detect says which, without blocking.
            merge::ErrorMessage problem{say(Text::NotFileOrFolder, lang_, {path}), {}};
            try {
                sheet::formats::detect(path);
            } catch (const std::exception& e) {
                problem = merge::describeError(e, path, lang_);
            }
            ready_.push_back({path, path, 0, std::move(problem)});
            return true;
        }
        add(path, 0);
        return true;
    }

    void add(std::string path, size_t labelFrom) {
        if (!output_.empty() && sameFile(output_, path)) {
            if (onLeftOut_)
                onLeftOut_(path);
            return;
        }
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        std::string label = path.substr(std::min(labelFrom, path.size()));
        ready_.push_back({std::move(path), std::move(label), ec ? 0 : size, std::nullopt});
    }

    const Options& options_;
    Language lang_;
    std::FILE* list_;
    bool fromList_ = false;
    size_t operand_ = 0;
    std::deque<Input> ready_;
    fs::path output_;
    std::function<void(const std::string&)> onLeftOut_;
    int listError_ = 0;
};

// Reads the next inputs on other threads while the current one is pasted.
// One file is read ahead; up to three while the files ahead are small
// together, so that both cores stay busy on folders of small files even
// while the pasting thread works (two ahead left a core idle whenever both
// were done before it asked), and memory stays bounded by the budget on
// large ones. Only inputs the feed knows already are read ahead: the merge
// never waits for a list's next line to go on.
class ReadAhead {
  public:
    static constexpr size_t kMostAhead = 3;
    static constexpr uint64_t kAheadBudget = uint64_t{16} << 20;  // bytes on disk

    ReadAhead(const InputFeed& feed, std::string encoding,
              const sheet::formats::Passwords& passwords,
              const sheet::formats::ReadOptions& options)
        : feed_(feed), encoding_(std::move(encoding)), passwords_(passwords), options_(options) {}
    ~ReadAhead() {
        for (auto& p : pending_)
            p.book.wait();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Called for the input the feed handed out last.
    std::unique_ptr<sheet::Workbook> read(const fs::path& file) {
        std::future<std::unique_ptr<sheet::Workbook>> mine;
        if (!pending_.empty() && pending_.front().path == file.string())
            mine = std::move(pending_.front().book);
        while (!pending_.empty() && !mine.valid()) {
            pending_.front().book.wait();  // out of step: drop what was read ahead
            pending_.pop_front();
        }
        if (mine.valid())
            pending_.pop_front();
        // pending_[k] is the feed's input k from here on.
        uint64_t ahead = 0;
        for (const Pending& p : pending_)
            ahead += p.size;
        while (pending_.size() < kMostAhead) {
            const Input* next = feed_.peek(pending_.size());
            if (!next || next->problem || (!pending_.empty() && ahead + next->size > kAheadBudget))
                break;
            ahead += next->size;
            start(*next);
        }
        return mine.valid() ? mine.get()
                            : readInput(file.string(), encoding_, &passwords_, options_);
    }

  private:
    void start(const Input& input) {
        // The passwords as they are now: the pasting thread may add some.
        pending_.push_back(
            Pending{input.path, input.size,
                    std::async(std::launch::async, [file = input.path, encoding = encoding_,
                                                    passwords = passwords_, o = options_] {
                        auto book = readInput(file, encoding, &passwords, o);
                        // Worked out here, so that the pasting thread finds it known.
                        for (const sheet::Worksheet* ws : book->worksheets())
                            ws->usedRange();
                        return book;
                    })});
    }

    const InputFeed& feed_;
    std::string encoding_;
    const sheet::formats::Passwords& passwords_;
    sheet::formats::ReadOptions options_;
    struct Pending {
        std::string path;
        uint64_t size;
        std::future<std::unique_ptr<sheet::Workbook>> book;
    };
    std::deque<Pending> pending_;
};

struct Tally {
    size_t merged = 0;
    size_t skipped = 0;
    long long sheets = 0;
    long long rows = 0;
    bool firstBlockDone = false;  // for --header-rows
};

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

// One run: the inputs gathered, the output checked, every file merged and
// the result written (CSV as it merges, else saved at the end), the summary.
// Each phase returns an exit code when the run ends there.
class Job {
  public:
    Job(const Options& options, Language lang) : options_(options), lang_(lang) {}
    ~Job() {
        if (list_ && list_ != stdin)
            std::fclose(list_);
    }

    std::optional<int> gatherInputs();
    std::optional<int> listOrCheckOutput();
    std::optional<int> mergeAndWrite();
    int summarize();

  private:
    // Thrown out of a streamed write to drop its temporary file.
    struct Abandoned {
        int code;
    };

    std::optional<int> mergeFiles(sheet::formats::CsvStream* out);
    std::optional<int> readPasswords();
    std::unique_ptr<sheet::Workbook> read(const fs::path& file);
    merge::MergeHooks hooksFor(const Input& input, long long& sheetsThisFile);
    // Prints a problem of an input; the exit code when the run ends there.
    std::optional<int> skipOrStop(Progress& progress, const merge::ErrorMessage& message,
                                  const std::string& file, bool sayingSkipped);
    sheet::formats::IfExists ifExists() const {
        return options_.force ? sheet::formats::IfExists::Replace
                              : sheet::formats::IfExists::Refuse;
    }
    void printSaveError(Progress& progress, const std::exception& e) {
        // A file that appeared at the output's name while the merge ran.
        const auto* fe = dynamic_cast<const sheet::FileError*>(&e);
        if (fe && fe->kind() == sheet::ErrorKind::FileExists)
            printError(progress, say(Text::OutputExists, lang_, {options_.output}));
        else
            printMessage(progress, merge::describeError(e, options_.output, lang_));
    }
    sheet::formats::CsvLayout csvLayout() const {
        return {options_.byteOrderMark.value_or(!toStdout_), options_.crlf.value_or(!toStdout_)};
    }

    const Options& options_;
    Language lang_;
    const bool toStdout_ = options_.output == "-";
    const bool streamed_ = toStdout_ || isCsvName(options_.output);
    const sheet::formats::ReadOptions readOptions_ = readOptionsFor(options_);
    Progress quietLine_{false, lang_, 0, 0};
    std::unique_ptr<Progress> progress_;
    std::FILE* list_ = nullptr;
    std::unique_ptr<InputFeed> feed_;
    Tally tally_;

    platform::MemoryClipboard clipboard_;
    platform::EmptyWindowList windows_;
    platform::NoMemoryTrim trim_;
    merge::TexMod exMod_{clipboard_, windows_, trim_};
    sheet::formats::Passwords passwords_;
    bool rowsPassed_ = false;                 // a file read had more rows than the output holds
    bool typedPasswords_ = false;             // passwords_ grew during the run
    sheet::formats::Secret encryptPassword_;  // --encrypt-password-file's
    // A protected input was merged into an output that has no password: the
    // file is kept to its owner.
    bool ownerOnly_ = false;
    sheet::formats::SaveProtection protection() const {
        return {encryptPassword_.empty() ? nullptr : &encryptPassword_, ownerOnly_};
    }
    std::unique_ptr<ReadAhead> readAhead_;
    int32_t nextRow_ = 1;
    bool targetCreated_ = false;
    bool outputLeftOut_ = false;  // the output was named among the inputs
    std::atomic<bool> saidNoTerminal_ = false;
    std::string noFilesFound() const {
        return outputLeftOut_ ? say(Text::OnlyOutputFound, lang_, {options_.output})
                              : say(Text::NoFilesFound, lang_);
    }
    std::vector<merge::PastedBlock> blocks_;  // of the file in flight, for the streamed output
};

std::optional<int> Job::skipOrStop(Progress& progress, const merge::ErrorMessage& message,
                                   const std::string& file, bool sayingSkipped) {
    printMessage(progress, message);
    if (!options_.keepGoing)
        return kFileOrInternal;
    if (sayingSkipped)
        std::fprintf(stderr, "  %s\n", say(Text::Skipped, lang_, {file}).c_str());
    ++tally_.skipped;
    return std::nullopt;
}

// The inputs: the paths given and those of --files-from, the output left
// out of them. In list and natural order gathered and sorted here, so a
// path that can't be merged is reported before any file is read.
std::optional<int> Job::gatherInputs() {
    if (!options_.filesFrom.empty()) {
        list_ = options_.filesFrom == "-" ? stdin : std::fopen(options_.filesFrom.c_str(), "rb");
        if (!list_) {
            printMessage(quietLine_,
                         merge::describeError(sheet::FileError(options_.filesFrom,
                                                               sheet::kindFromErrno(errno, false),
                                                               std::strerror(errno)),
                                              options_.filesFrom, lang_));
            return kFileOrInternal;
        }
    }
    feed_ = std::make_unique<InputFeed>(options_, lang_, list_);
    if (!options_.output.empty() && !toStdout_) {
        std::error_code ec;
        feed_->leaveOut(fs::weakly_canonical(fs::absolute(options_.output, ec), ec),
                        [this](const std::string& file) {
                            outputLeftOut_ = true;
                            if (options_.verbose)
                                printError(quietLine_, say(Text::LeftOutOutput, lang_, {file}));
                        });
    }
    if (options_.order == Order::Given)
        return std::nullopt;
    feed_->gatherAll();
    if (feed_->listError() != 0) {
        printError(quietLine_, merge::sentenceFor(sheet::kindFromErrno(feed_->listError(), false),
                                                  options_.filesFrom, {}, lang_));
        return kFileOrInternal;
    }
    // Problems first, in the order given, as they were always reported.
    for (const Input& input : feed_->ready())
        if (input.problem)
            if (const auto code = skipOrStop(quietLine_, *input.problem, input.path, false))
                return code;
    feed_->sort();
    return std::nullopt;
}

// --list ends here; otherwise the output is checked before any file is read.
std::optional<int> Job::listOrCheckOutput() {
    if (options_.list) {
        int err = 0;
        const char end = options_.nullSeparated ? '\0' : '\n';
        while (const auto input = feed_->next()) {
            if (input->problem) {
                if (options_.order != Order::Given)
                    continue;  // reported already
                if (const auto code = skipOrStop(quietLine_, *input->problem, input->path, false))
                    return code;
                continue;
            }
            if ((std::fputs(input->path.c_str(), stdout) < 0 || std::putchar(end) == EOF) &&
                err == 0)
                err = errno;
        }
        if (std::fflush(stdout) != 0 && err == 0)
            err = errno;
        if (err == 0)
            return kDone;
        printError(quietLine_, say(Text::StandardOutputFailed, lang_, {std::strerror(err)}));
        return kOutputNotWritten;
    }
    if (options_.order != Order::Given &&
        std::all_of(feed_->ready().begin(), feed_->ready().end(),
                    [](const Input& input) { return input.problem.has_value(); })) {
        printError(quietLine_, noFilesFound());
        return kFileOrInternal;
    }
    if (!toStdout_ && !outputWritable(options_, lang_, quietLine_))
        return kOutputNotWritten;
    return std::nullopt;
}

// The window's merge (MergeOneFile) for one input, with --header-rows and
// --source-column: later blocks start below their header rows and land one
// column to the right of a label column.
merge::MergeHooks Job::hooksFor(const Input& input, long long& sheetsThisFile) {
    merge::MergeHooks hooks;
    hooks.checkClipboardText = [this, &sheetsThisFile] {
        if (!clipboard_.hasText())
            return std::string(merge::kClipboardSentinel);
        ++sheetsThisFile;
        return std::string();
    };
    auto first = std::make_shared<bool>(false);  // the run's first block keeps its header rows
    auto label = std::make_shared<std::string>();
    if (options_.headerRows == 0 && !options_.sourceColumn) {
        if (streamed_)
            hooks.planBlock = [this, &input](int lastRow, int lastColumn) {
                refuseSparseBlock(exMod_, input.path, lastRow, lastColumn);
                return std::optional<merge::BlockPlan>(merge::BlockPlan{});
            };
    } else {
        hooks.planBlock = [this, &input, first, label](
                              int lastRow, int lastColumn) -> std::optional<merge::BlockPlan> {
            if (streamed_)
                refuseSparseBlock(exMod_, input.path, lastRow, lastColumn);
            const std::string sheetName = isCsvName(input.path)
                                              ? fs::path(input.path).stem().string()
                                              : exMod_.SourceSheetName();
            *label = input.label + " / " + sheetName;
            ++tally_.sheets;
            *first = !tally_.firstBlockDone;
            tally_.firstBlockDone = true;
            const int drop = *first ? 0 : options_.headerRows;
            if (lastRow <= drop)
                return std::nullopt;
            if (options_.sourceColumn && lastColumn >= kMaxColumns)
                throw sheet::LimitError(*label + ": the block is " + grouped(lastColumn) +
                                            " columns wide; with a source column it would pass "
                                            "the sheet's 16,384 columns",
                                        sheet::Limit{sheet::Limit::Unit::Columns, kMaxColumns});
            return merge::BlockPlan{drop, options_.sourceColumn ? "B" : "A"};
        };
    }
    hooks.afterPaste = [this, first, label](const merge::PastedBlock& block) {
        tally_.rows += block.rows;
        if (options_.sourceColumn) {
            const int kept = *first ? std::min(options_.headerRows, block.rows) : 0;
            if (kept > 0)
                exMod_.LabelTargetRows(block.targetRow, 1, options_.sourceHeader);
            exMod_.LabelTargetRows(block.targetRow + kept, block.rows - kept, *label);
        }
        if (streamed_)
            blocks_.push_back(block);
    };
    return hooks;
}

// The passwords of --password-file and --encrypt-password-file, before any
// file is read.
std::optional<int> Job::readPasswords() {
    std::string why;
    bool shared = false;
    if (!options_.passwordFile.empty()) {
        if (!readPasswordFile(options_.passwordFile, passwords_, why, shared)) {
            printError(quietLine_,
                       say(Text::PasswordFileUnreadable, lang_, {options_.passwordFile, why}));
            return kFileOrInternal;
        }
        if (shared)
            printError(quietLine_, say(Text::PasswordFileShared, lang_, {options_.passwordFile}));
    }
    const std::string& encrypt = options_.encryptPasswordFile;
    if (!encrypt.empty()) {
        if (!readFirstLine(encrypt, encryptPassword_, why, shared)) {
            printError(quietLine_, say(Text::PasswordFileUnreadable, lang_, {encrypt, why}));
            return kFileOrInternal;
        }
        if (shared)
            printError(quietLine_, say(Text::PasswordFileShared, lang_, {encrypt}));
        if (encryptPassword_.empty()) {
            printError(quietLine_, say(Text::EncryptPasswordEmpty, lang_, {encrypt}));
            return kFileOrInternal;
        }
    }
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
        // More rows than the output holds: the output's sentence, as at the
        // save. (A reader's own bound on rows is the file's fault.)
        if (e.limit() && e.limit()->unit == sheet::Limit::Unit::Rows && readOptions_.maxRows > 0 &&
            e.limit()->count == readOptions_.maxRows)
            rowsPassed_ = true;
        if (e.kind() != sheet::ErrorKind::PasswordProtected)
            throw;
        if (typedPasswords_) {
            try {
                return readInput(file.string(), options_.encoding, &passwords_, readOptions_);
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
            bool noTerminal = false;
            std::optional<sheet::formats::Secret> typed =
                askOnTerminal(say(Text::AskPassword, lang_, {file.string()}), &noTerminal);
            // Said once: why --ask-password asked nothing.
            if (noTerminal && !saidNoTerminal_.exchange(true))
                printError(quietLine_, say(Text::NoTerminalToAsk, lang_));
            if (!typed)
                std::rethrow_exception(refused);
            sheet::formats::Passwords one;
            one.add(*typed);
            try {
                auto book = readInput(file.string(), options_.encoding, &one, readOptions_);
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

// Every input in turn into the target sheet, the next ones read ahead.
// Streamed (`out` set), each file's rows are written once its blocks are
// merged, and the target let go.
std::optional<int> Job::mergeFiles(sheet::formats::CsvStream* out) {
    uint64_t totalBytes = 0;
    for (const Input& input : feed_->ready())
        totalBytes += input.size;
    // In given order the inputs are not known ahead: no estimate.
    const size_t totalFiles = options_.order == Order::Given ? 0 : feed_->ready().size();
    progress_ = std::make_unique<Progress>(!options_.quiet, lang_, totalFiles, totalBytes);
    Progress& progress = *progress_;
    const bool tty = ::isatty(STDERR_FILENO) == 1;

    if (const auto code = readPasswords())
        return *code;
    readAhead_ = std::make_unique<ReadAhead>(*feed_, options_.encoding, passwords_, readOptions_);
    exMod_.ConnectApplication();
    exMod_.setCsvEncoding(options_.encoding);
    exMod_.setReader([this](const fs::path& file) { return read(file); });

    // An xlsx or xls output stops as soon as the merged sheet passes the
    // format's rows, with the writer's own words, instead of at the save.
    const int rowLimit = readOptions_.maxRows;
    auto tooManyRows = [&](const std::string& what) {
        const bool xls = rowLimit == sheet::kMaxRowsXls;
        const sheet::LimitError tooMany(
            what + "; an " + (xls ? "xls" : "xlsx") + " sheet holds at most " + grouped(rowLimit) +
                " rows. Save as " + (xls ? "xlsx or CSV" : "CSV") + " instead.",
            sheet::Limit{sheet::Limit::Unit::Rows, rowLimit});
        printMessage(progress, merge::describeError(tooMany, options_.output, lang_));
        return kOutputNotWritten;
    };

    // The merged sheet and the files read ahead take a few times the bytes
    // read; from some MB on, huge pages spare most of the first touches.
    sheet::HugeHeap heap(streamed_ ? 0 : totalBytes * 3, kHugeHeapFrom);
    uint64_t bytesDone = 0;
    size_t index = 0;
    std::string current;
    try {
        while (auto input = feed_->next()) {
            current = input->path;
            progress.update(index, tally_.rows, bytesDone);
            if (input->problem) {
                if (options_.order != Order::Given)
                    continue;  // reported already
                if (const auto code = skipOrStop(progress, *input->problem, input->path, false))
                    return code;
                continue;
            }
            ++index;
            if (options_.verbose) {
                const std::string line = std::to_string(index) + "/" +
                                         (totalFiles ? std::to_string(totalFiles) : "?") + " " +
                                         input->path;
                if (tty)
                    progress.note(line);
                else
                    std::fprintf(stderr, "%s\n", line.c_str());
            }
            long long sheetsThisFile = 0;
            const long long sheetsBefore = tally_.sheets;
            const bool plain = options_.headerRows == 0 && !options_.sourceColumn;
            blocks_.clear();
            merge::MergeOutcome outcome =
                merge::MergeOneFile(exMod_, input->path, streamed_ || !targetCreated_, nextRow_,
                                    hooksFor(*input, sheetsThisFile));
            // A file with no worksheet counts as merged here, as it always has.
            if (!plain && outcome == merge::MergeOutcome::NoWorksheet)
                outcome = merge::MergeOutcome::Merged;
            if (outcome == merge::MergeOutcome::NotOpened && rowsPassed_)
                return tooManyRows(input->path + " has more than " + grouped(rowLimit) + " rows");
            if (outcome == merge::MergeOutcome::NotOpened) {
                if (const auto code =
                        skipOrStop(progress, exMod_.describeOpenError(lang_), input->path, true))
                    return code;
            } else {
                targetCreated_ = true;
                ++tally_.merged;
                if (plain)
                    tally_.sheets += sheetsThisFile;
                if (options_.verbose && outcome == merge::MergeOutcome::NoWorksheet)
                    progress.note(say(Text::NoWorksheet, lang_, {input->path}));
                else if (options_.verbose && tally_.sheets == sheetsBefore)
                    progress.note(say(Text::NoVisibleSheet, lang_, {input->path}));
            }
            if (out && exMod_.targetSheet()) {
                try {
                    for (const merge::PastedBlock& b : blocks_)
                        exMod_.WriteTargetRows(*out, b.targetRow, b.rows, b.lastColumn);
                    if (const long long bare =
                            formulasWithoutResult(*exMod_.targetSheet(), blocks_))
                        printError(progress,
                                   sayCount(Text::FormulasWithoutResult, lang_, bare, input->path));
                } catch (const std::exception& e) {
                    if (!toStdout_) {
                        printMessage(progress, merge::describeError(e, options_.output, lang_));
                        return codeFor(e, true);
                    }
                    printError(progress,
                               say(Text::StandardOutputFailed, lang_, {std::strerror(errno)}));
                    return kOutputNotWritten;
                }
                exMod_.CloseTarget();
                nextRow_ = 1;
            }
            bytesDone += input->size;
            heap.poll();
            if (rowLimit > 0 && nextRow_ - 1 > rowLimit)
                return tooManyRows("the sheet \"" + exMod_.ExcelWorksheet2.get().name() +
                                   "\" has " + grouped(nextRow_ - 1) + " rows after " +
                                   input->path);
        }
    } catch (const std::exception& e) {
        printMessage(progress, merge::describeError(e, current, lang_));
        return codeFor(e, false);
    }
    if (feed_->listError() != 0) {
        printError(progress, merge::sentenceFor(sheet::kindFromErrno(feed_->listError(), false),
                                                options_.filesFrom, {}, lang_));
        return kFileOrInternal;
    }
    progress.update(index, tally_.rows, bytesDone, true);
    progress.clear();
    if (index == 0 && tally_.skipped == 0) {
        printError(progress, noFilesFound());
        return kFileOrInternal;
    }
    if (!targetCreated_) {
        printError(progress, say(Text::NothingMerged, lang_));
        return kFileOrInternal;
    }
    // Decrypted cells saved without a password stay with the file's owner,
    // whatever the format; only xlsx could have had one.
    if (exMod_.ProtectedSourceOpened() && encryptPassword_.empty()) {
        ownerOnly_ = !toStdout_;
        const bool xlsx =
            sheet::asciiLowered(fs::path(options_.output).extension().string()) == ".xlsx";
        printError(progress, toStdout_ ? say(Text::WrittenWithoutPassword, lang_)
                             : xlsx ? say(Text::SavedXlsxWithoutPassword, lang_, {options_.output})
                                    : say(Text::SavedWithoutPassword, lang_, {options_.output}));
    }
    return std::nullopt;
}

// CSV is written as the files are merged: to standard output directly, to a
// file through a temporary one that replaces it at the end. Other formats
// are saved once everything is merged.
std::optional<int> Job::mergeAndWrite() {
    if (toStdout_) {
        sheet::formats::CsvStream out(STDOUT_FILENO, say(Text::StandardOutput, lang_), csvLayout());
        if (const auto code = mergeFiles(&out))
            return code;
        try {
            out.start();
        } catch (const std::exception&) {
            printError(*progress_, say(Text::StandardOutputFailed, lang_, {std::strerror(errno)}));
            return kOutputNotWritten;
        }
        exMod_.CloseAll();
        return std::nullopt;
    }
    if (streamed_) {
        try {
            sheet::formats::writeCsvStreamed(
                options_.output, csvLayout(),
                [this](sheet::formats::CsvStream& out) {
                    if (const auto code = mergeFiles(&out))
                        throw Abandoned{*code};
                },
                ifExists(), &ownerOnly_);
        } catch (const Abandoned& a) {
            return a.code;
        } catch (const std::exception& e) {
            printSaveError(progress_ ? *progress_ : quietLine_, e);
            return codeFor(e, true);
        }
        exMod_.CloseAll();
        return std::nullopt;
    }
    if (const auto code = mergeFiles(nullptr))
        return code;
    try {
        exMod_.SaveTargetAs(options_.output, ifExists(), protection());
        encryptPassword_.clear();
        exMod_.ReleaseTarget();
        exMod_.CloseAll();
    } catch (const std::exception& e) {
        printSaveError(*progress_, e);
        return codeFor(e, true);
    }
    return std::nullopt;
}

int Job::summarize() {
    if (!options_.quiet) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", progress_->elapsedSeconds());
        std::fprintf(
            stderr, "%s\n",
            summary(lang_, static_cast<long long>(tally_.merged), tally_.sheets, tally_.rows,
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
    if (const auto code = job.mergeAndWrite())
        return *code;
    return job.summarize();
}

}  // namespace tessaro::cli
