// The command line's own texts (usage problems, notes, the progress line,
// the summary and --help), English in the code and translated by the message
// catalogue (po/). Error sentences about files come from the shared message
// table (merge/messages.h).
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "merge/messages.h"

namespace tessaro::cli {

enum class Text {
    UnknownOption,    // %1$s the option
    NeedsValue,       // %1$s the option
    BadHeaderRows,    // %1$s the value given
    UnknownEncoding,  // %1$s the name
    VerboseAndQuiet,
    NoOutput,
    NoInputs,
    BadExtension,  // %1$s the output
    TryHelp,
    NoFilesFound,
    OnlyOutputFound,  // %1$s the output
    NothingMerged,
    OutputExists,        // %1$s the output
    OutputIsFolder,      // %1$s the output
    Skipped,             // %1$s the file
    LeftOutOutput,       // %1$s the file
    NoVisibleSheet,      // %1$s the file
    NoWorksheet,         // %1$s the file
    Progress,            // %1$s done, %2$s total, %3$s rows, %4$s elapsed, %5$s estimate
    ProgressNoEstimate,  // %1$s done, %2$s total, %3$s rows, %4$s elapsed
    Summary,             // %1$s Files, %2$s Sheets, %3$s Rows, %4$s output, %5$s seconds
    Files,               // %1$s the count (plural forms)
    Sheets,              // %1$s the count (plural forms)
    Rows,                // %1$s the count (plural forms)
    SummarySkipped,      // %1$s skipped files (plural forms)
    StandardOutput,
    StandardOutputFailed,    // %1$s why (the system's words)
    PasswordFileUnreadable,  // %1$s the file, %2$s why (the system's words)
    PasswordFileShared,      // %1$s the file
    AskPassword,             // %1$s the file
    WrongPassword,
    NoTerminalToAsk,
    PasswordOnCommandLine,
    BadOrder,                  // %1$s the value given
    StandardInputTwice,        // %1$s and %2$s the two users
    NotFileOrFolder,           // %1$s the path
    OnlyXlsxProtected,         // %1$s the output
    EncryptPasswordEmpty,      // %1$s the file
    SavedWithoutPassword,      // %1$s the output
    SavedXlsxWithoutPassword,  // %1$s the output
    WrittenWithoutPassword,    // to standard output
    FormulasWithoutResult,     // %1$s the count (plural forms), %2$s the file
};

// The texts as written in the code, for one language's catalogue to cover.
struct TextPattern {
    Text text;
    const char* singular;
    const char* plural;  // nullptr when the text has no count
};
std::span<const TextPattern> allTexts();

// The pattern of `text` in `lang` (for a text with a count, its form for 1).
const char* pattern(Text text, merge::Language lang);

// `pattern(text, lang)` with its "%1$s", "%2$s", ... filled from `args`.
std::string say(Text text, merge::Language lang, std::initializer_list<std::string_view> args = {});

// A text with a count: the form for `count` in `lang`, its %1$s the count
// grouped by thousands, its %2$s `second`.
std::string sayCount(Text text, merge::Language lang, long long count,
                     std::string_view second = {});

// "Merged 3 files (4 sheets, 10 rows) into OUT in 0.4 s."
std::string summary(merge::Language lang, long long files, long long sheets, long long rows,
                    const std::string& output, const std::string& seconds);

// --help, paragraph by paragraph from the catalogue.
std::string help(merge::Language lang);

// The paragraphs of --help as written in the code.
std::span<const char* const> helpParagraphs();

using merge::grouped;

// Seconds as "0:07" or "1:02:03", for the progress line.
std::string clock(double seconds);

}  // namespace tessaro::cli
