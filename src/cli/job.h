// The merge job of tessaro-merge: the inputs gathered as the window gathers a
// drop, the output file left out of them, every file merged in list order,
// the result saved. Returns the exit code.
#pragma once

#include "cli/options.h"

namespace tessaro::cli {

enum ExitCode : int {
    kDone = 0,
    kFileOrInternal = 1,
    kUsage = 2,
    kDoneWithSkips = 3,
    kOutputNotWritten = 4,
};

int runJob(const Options& options, merge::Language lang);

}  // namespace tessaro::cli
