/*
 * Reads the command line with getopt_long into an Options and checks each value as it arrives:
 * header rows must be a whole number, order a known name, and encoding one iconv can convert from.
 * A password on the command line is refused. Once the inputs are collected, the options are
 * checked against each other. The first problem found is returned as a UsageProblem holding a Text
 * and the argument as the user wrote it, so the caller can word it in the user's language. Help
 * and version skip the checks on the whole line.
 */
#include "cli/options.h"

#include <getopt.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <string_view>

#include "spreadsheet/text_rules.h"

namespace tessaro::cli {

namespace {

// Known means iconv can open a converter from this name to UTF-8. The converter is closed at once,
// so nothing is kept open.
bool encodingKnown(const std::string& name) {
    iconv_t cd = ::iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    ::iconv_close(cd);
    return true;
}

// The whole text must parse. "3" gives 3. "3x" stops early, so ptr is not end and it is refused.
// "-1" parses but is refused as negative. "+3" and "" fail inside from_chars. A number too large
// for int gives result_out_of_range and is refused.
std::optional<int> wholeNumber(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < 0)
        return std::nullopt;
    return value;
}

}  // namespace

// Inputs come first, then --files-from, --password-file and --encrypt-password-file.
// parseArguments reports the first two of these, so "-" given twice as an input is reported as "-"
// and "-".
std::vector<std::string> standardInputUsers(const Options& options) {
    std::vector<std::string> users;
    for (const std::string& input : options.inputs)
        if (input == "-")
            users.push_back("-");
    if (options.filesFrom == "-")
        users.push_back("--files-from -");
    if (options.passwordFile == "-")
        users.push_back("--password-file -");
    if (options.encryptPasswordFile == "-")
        users.push_back("--encrypt-password-file -");
    return users;
}

// Only the last extension counts, lowered: "Out.XLSX" is accepted. A name with no extension, like
// "out", is refused.
bool outputNameAccepted(const std::string& output) {
    if (output == "-")
        return true;
    const std::string ext = sheet::asciiLowered(std::filesystem::path(output).extension().string());
    return ext == ".xlsx" || ext == ".xls" || ext == ".csv";
}

namespace {

// The long options' values, past every letter even where a letter means the
// same, so that getopt's optopt tells a long option's problem from a short one's.
enum Long : int {
    kOutput = 256,
    kForce,
    kList,
    kKeepGoing,
    kHeaderRows,
    kSourceColumn,
    kEncoding,
    kPasswordFile,
    kAskPassword,
    kEncryptPasswordFile,
    kPassword,
    kVerbose,
    kQuiet,
    kVersion,
    kHelpOption,
    kOrder,
    kFilesFrom,
    kNull,
    kBom,
    kNoBom,
    kCrlf,
    kLf,
};

// The letters, with ':' after those that take a value; the leading ':'
// makes a missing value ':' rather than '?'.
constexpr const char* kShortOptions = ":o:fvqh0";

constexpr option kLongOptions[] = {
    {"output", required_argument, nullptr, kOutput},
    {"force", no_argument, nullptr, kForce},
    {"list", no_argument, nullptr, kList},
    {"keep-going", no_argument, nullptr, kKeepGoing},
    {"header-rows", required_argument, nullptr, kHeaderRows},
    // A header only after '=', so that a following input is never taken for it.
    {"source-column", optional_argument, nullptr, kSourceColumn},
    {"order", required_argument, nullptr, kOrder},
    {"files-from", required_argument, nullptr, kFilesFrom},
    {"null", no_argument, nullptr, kNull},
    {"bom", no_argument, nullptr, kBom},
    {"no-bom", no_argument, nullptr, kNoBom},
    {"crlf", no_argument, nullptr, kCrlf},
    {"lf", no_argument, nullptr, kLf},
    {"encoding", required_argument, nullptr, kEncoding},
    {"password-file", required_argument, nullptr, kPasswordFile},
    {"ask-password", no_argument, nullptr, kAskPassword},
    {"encrypt-password-file", required_argument, nullptr, kEncryptPasswordFile},
    // Refused: without it, "--password X" would abbreviate --password-file.
    {"password", optional_argument, nullptr, kPassword},
    {"verbose", no_argument, nullptr, kVerbose},
    {"quiet", no_argument, nullptr, kQuiet},
    {"version", no_argument, nullptr, kVersion},
    {"help", no_argument, nullptr, kHelpOption},
    {nullptr, 0, nullptr, 0},
};

// The option a problem is about: a letter as "-x"; a long one (unknown,
// ambiguous, or with a "=value" it takes none of) as written, which getopt
// has just stepped over. getopt leaves optopt at 0 or a long option's value
// for a long one.
std::string offending(char* const* argv) {
    // A value from 1 up to just below kOutput is a short option's letter. Otherwise the option's
    // text is the argument just before optind.
    if (optopt > 0 && optopt < kOutput)
        return std::string("-") + static_cast<char>(optopt);
    return argv[optind - 1];
}

}  // namespace

std::optional<UsageProblem> parseArguments(int argc, char** argv, Options& out) {
    // Our own messages, in the user's language; 0 also starts afresh.
    opterr = 0;
    optind = 0;
    for (;;) {
        const int c = ::getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
            case 'o':
            case kOutput:
                out.output = optarg;
                break;
            case 'f':
            case kForce:
                out.force = true;
                break;
            case kList:
                out.list = true;
                break;
            case kKeepGoing:
                out.keepGoing = true;
                break;
            case kHeaderRows: {
                const auto n = wholeNumber(optarg);
                if (!n)
                    return UsageProblem{Text::BadHeaderRows, optarg};
                out.headerRows = *n;
                break;
            }
            case kSourceColumn:
                out.sourceColumn = true;
                // optarg is set only for "--source-column=NAME". Without '=' the header stays
                // "source".
                if (optarg)
                    out.sourceHeader = optarg;
                break;
            case kOrder:
                if (std::string_view(optarg) == "list")
                    out.order = Order::List;
                else if (std::string_view(optarg) == "given")
                    out.order = Order::Given;
                else if (std::string_view(optarg) == "natural")
                    out.order = Order::Natural;
                else
                    return UsageProblem{Text::BadOrder, optarg};
                break;
            case kFilesFrom:
                out.filesFrom = optarg;
                break;
            case '0':
            case kNull:
                out.nullSeparated = true;
                break;
            case kBom:
            case kNoBom:
                // The last of --bom and --no-bom wins. If neither is given, byteOrderMark stays
                // unset and the default follows the output.
                out.byteOrderMark = c == kBom;
                break;
            case kCrlf:
            case kLf:
                // As with the byte order mark, the last of --crlf and --lf wins.
                out.crlf = c == kCrlf;
                break;
            case kEncoding:
                if (!encodingKnown(optarg))
                    return UsageProblem{Text::UnknownEncoding, optarg};
                out.encoding = optarg;
                break;
            case kPasswordFile:
                out.passwordFile = optarg;
                break;
            case kAskPassword:
                out.askPassword = true;
                break;
            case kEncryptPasswordFile:
                out.encryptPasswordFile = optarg;
                break;
            case kPassword:
                // This is refused whether or not a value follows.
                return UsageProblem{Text::PasswordOnCommandLine, {}};
            case 'v':
            case kVerbose:
                out.verbose = true;
                break;
            case 'q':
            case kQuiet:
                out.quiet = true;
                break;
            case kVersion:
                out.version = true;
                break;
            case 'h':
            case kHelpOption:
                out.help = true;
                break;
            // A value is missing when it is asked for but absent, as with "-o" or "--output" as
            // the last argument. Any "=value" part is cut off, so only the option's name is
            // reported.
            case ':': {
                std::string name = offending(argv);
                if (const size_t eq = name.find('='); eq != std::string::npos)
                    name.resize(eq);
                return UsageProblem{Text::NeedsValue, name};
            }
            default:
                return UsageProblem{Text::UnknownOption, offending(argv)};
        }
    }
    // getopt_long has moved the options in front, so every argument from optind on is an input.
    for (int i = optind; i < argc; ++i)
        out.inputs.emplace_back(argv[i]);
    // Help and version need no output or inputs, so "--help" alone succeeds.
    if (out.help || out.version)
        return std::nullopt;
    if (out.verbose && out.quiet)
        return UsageProblem{Text::VerboseAndQuiet, {}};
    // --list needs no output, so only a merge requires -o.
    if (out.output.empty() && !out.list)
        return UsageProblem{Text::NoOutput, {}};
    if (!out.output.empty() && !outputNameAccepted(out.output))
        return UsageProblem{Text::BadExtension, out.output};
    // Encryption is checked only when merging. It needs an .xlsx file: "-" writes CSV to standard
    // output, so it is refused too.
    if (!out.encryptPasswordFile.empty() && !out.list &&
        (out.output == "-" ||
         sheet::asciiLowered(std::filesystem::path(out.output).extension().string()) != ".xlsx"))
        return UsageProblem{Text::OnlyXlsxProtected, out.output};
    // Inputs may come only from --files-from, so an empty input list is fine when that option is
    // set.
    if (out.inputs.empty() && out.filesFrom.empty())
        return UsageProblem{Text::NoInputs, {}};
    // users[0] and users[1] name the first two readers of standard input, in the order
    // standardInputUsers lists them.
    if (const auto users = standardInputUsers(out); users.size() > 1)
        return UsageProblem{Text::StandardInputTwice, users[0], users[1]};
    return std::nullopt;
}

}  // namespace tessaro::cli
