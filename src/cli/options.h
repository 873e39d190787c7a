// The command line of tessaro-merge, parsed and checked before any file is
// touched.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/texts.h"

namespace tessaro::cli {

struct Options {
    std::string output;  // "-" for CSV on standard output
    bool force = false;
    bool list = false;
    bool keepGoing = false;
    int headerRows = 0;
    bool sourceColumn = false;
    std::string encoding;      // forced CSV encoding; empty to detect
    std::string passwordFile;  // passwords to try, one a line; "-" for standard input
    bool askPassword = false;  // ask on the terminal for a file no known password opens
    bool verbose = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> inputs;
};

struct UsageProblem {
    Text text;
    std::string argument;
};

// Parses argv with getopt_long, which may reorder it: options and inputs in
// any order, short flags combined ("-fv"), values as the next argument or
// after '=' for long options and directly for -o ("-oout.csv"), long names
// abbreviated while unambiguous ("--out"), "--" ends the options, and with
// POSIXLY_CORRECT set so does the first input. On a problem, returns it and
// leaves `out` partly set.
std::optional<UsageProblem> parseArguments(int argc, char** argv, Options& out);

// True when the output's extension is .xlsx, .xls or .csv in any letter case,
// or the output is "-".
bool outputNameAccepted(const std::string& output);

}  // namespace tessaro::cli
