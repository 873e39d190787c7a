// The command line's own texts (usage problems, notes, the progress line and
// the summary) in English and Korean. Error sentences about files come from
// the shared message table (merge/messages.h).
#pragma once

#include <initializer_list>
#include <string>

#include "merge/messages.h"

namespace tessaro::cli {

enum class Text {
    UnknownOption,    // {} the option
    NeedsValue,       // {} the option
    BadHeaderRows,    // {} the value given
    UnknownEncoding,  // {} the name
    VerboseAndQuiet,
    NoOutput,
    NoInputs,
    BadExtension,  // {} the output
    TryHelp,
    NoFilesFound,
    NothingMerged,
    OutputExists,        // {} the output
    OutputIsFolder,      // {} the output
    Skipped,             // {} the file
    LeftOutOutput,       // {} the file
    NoVisibleSheet,      // {} the file
    NoWorksheet,         // {} the file
    Progress,            // {} done, {} total, {} rows, {} elapsed, {} estimate
    ProgressNoEstimate,  // {} done, {} total, {} rows, {} elapsed
    Summary,             // {} files, {} sheets, {} rows, {} output, {} seconds
    SummarySkipped,      // {} skipped files
    StandardOutput,
};

// The pattern of `text` in `lang`; "{}" marks where the arguments go, in order.
const char* pattern(Text text, merge::Language lang);

// `pattern(text, lang)` with its "{}" filled from `args` in order.
std::string say(Text text, merge::Language lang, std::initializer_list<std::string> args = {});

// 1234567 -> "1,234,567".
std::string grouped(long long value);

// Seconds as "0:07" or "1:02:03", for the progress line.
std::string clock(double seconds);

}  // namespace tessaro::cli
