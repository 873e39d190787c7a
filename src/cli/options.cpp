#include "cli/options.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

namespace tessaro::cli {

namespace {

bool encodingKnown(const std::string& name) {
    iconv_t cd = ::iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    ::iconv_close(cd);
    return true;
}

std::optional<int> wholeNumber(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < 0)
        return std::nullopt;
    return value;
}

}  // namespace

bool outputNameAccepted(const std::string& output) {
    if (output == "-")
        return true;
    std::string ext = std::filesystem::path(output).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".xlsx" || ext == ".xls" || ext == ".csv";
}

std::optional<UsageProblem> parseArguments(int argc, const char* const* argv, Options& out) {
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsDone || arg == "-" || arg.empty() || arg[0] != '-') {
            out.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        if (arg.rfind("--", 0) == 0) {
            std::string name = arg;
            std::optional<std::string> attached;
            if (const size_t eq = arg.find('='); eq != std::string::npos) {
                name = arg.substr(0, eq);
                attached = arg.substr(eq + 1);
            }
            const bool takesValue =
                name == "--output" || name == "--header-rows" || name == "--encoding";
            if (attached && !takesValue)
                return UsageProblem{Text::UnknownOption, arg};
            std::string value;
            if (takesValue) {
                if (attached)
                    value = *attached;
                else if (i + 1 < argc)
                    value = argv[++i];
                else
                    return UsageProblem{Text::NeedsValue, name};
            }
            if (name == "--output") {
                out.output = value;
            } else if (name == "--header-rows") {
                const auto n = wholeNumber(value);
                if (!n)
                    return UsageProblem{Text::BadHeaderRows, value};
                out.headerRows = *n;
            } else if (name == "--encoding") {
                if (!encodingKnown(value))
                    return UsageProblem{Text::UnknownEncoding, value};
                out.encoding = value;
            } else if (name == "--force") {
                out.force = true;
            } else if (name == "--list") {
                out.list = true;
            } else if (name == "--keep-going") {
                out.keepGoing = true;
            } else if (name == "--source-column") {
                out.sourceColumn = true;
            } else if (name == "--verbose") {
                out.verbose = true;
            } else if (name == "--quiet") {
                out.quiet = true;
            } else if (name == "--version") {
                out.version = true;
            } else if (name == "--help") {
                out.help = true;
            } else {
                return UsageProblem{Text::UnknownOption, arg};
            }
            continue;
        }
        for (size_t k = 1; k < arg.size(); ++k) {
            const char c = arg[k];
            if (c == 'o') {
                if (k + 1 < arg.size())
                    out.output = arg.substr(k + 1);
                else if (i + 1 < argc)
                    out.output = argv[++i];
                else
                    return UsageProblem{Text::NeedsValue, "-o"};
                break;
            }
            if (c == 'f')
                out.force = true;
            else if (c == 'v')
                out.verbose = true;
            else if (c == 'q')
                out.quiet = true;
            else if (c == 'h')
                out.help = true;
            else
                return UsageProblem{Text::UnknownOption, std::string("-") + c};
        }
    }
    if (out.help || out.version)
        return std::nullopt;
    if (out.verbose && out.quiet)
        return UsageProblem{Text::VerboseAndQuiet, {}};
    if (out.output.empty() && !out.list)
        return UsageProblem{Text::NoOutput, {}};
    if (!out.output.empty() && !outputNameAccepted(out.output))
        return UsageProblem{Text::BadExtension, out.output};
    if (out.inputs.empty())
        return UsageProblem{Text::NoInputs, {}};
    return std::nullopt;
}

}  // namespace tessaro::cli
