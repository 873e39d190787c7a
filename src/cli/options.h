// The command line of tessaro-merge, parsed and checked before any file is
// touched.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/texts.h"

namespace tessaro::cli {

// The merge order: the window's list order over everything (the default, so
// that the command line merges a drop as the window does), the inputs as
// given (each folder's files in list order), or list order with runs of
// digits weighed as numbers.
enum class Order { List, Given, Natural };

struct Options {
    std::string output;  // "-" for CSV on standard output
    bool force = false;
    bool list = false;
    bool keepGoing = false;
    int headerRows = 0;
    bool sourceColumn = false;
    std::string sourceHeader = "source";  // on the header rows kept
    Order order = Order::List;
    std::string filesFrom;              // a list of inputs, "-" for standard input
    bool nullSeparated = false;         // -0: --files-from and --list use NUL, not line ends
    std::optional<bool> byteOrderMark;  // CSV output; unset: a file has one, stdout not
    std::optional<bool> crlf;           // CSV output; unset: a file has CR LF, stdout LF
    std::string encoding;               // forced CSV encoding; empty to detect
    std::string passwordFile;           // passwords to try, one a line; "-" for standard input
    bool askPassword = false;           // ask on the terminal for a file no known password opens
    std::string encryptPasswordFile;    // its first line protects the xlsx output; "-": stdin
    bool verbose = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> inputs;
};

struct UsageProblem {
    Text text;
    std::string argument;
    std::string second = {};  // the other option, for two that clash
};

// Parses argv with getopt_long, which may reorder it: options and inputs in
// any order, short flags combined ("-fv"), values as the next argument or
// after '=' for long options and directly for -o ("-oout.csv"), long names
// abbreviated while unambiguous ("--out"), "--" ends the options, and with
// POSIXLY_CORRECT set so does the first input. On a problem, returns it and
// leaves `out` partly set.
std::optional<UsageProblem> parseArguments(int argc, char** argv, Options& out);

// What reads standard input, as the user wrote it ("-", "--files-from -"):
// more than one is a usage error.
std::vector<std::string> standardInputUsers(const Options& options);

// True when the output's extension is .xlsx, .xls or .csv in any letter case,
// or the output is "-".
bool outputNameAccepted(const std::string& output);

}  // namespace tessaro::cli
