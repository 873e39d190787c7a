// tessaro-merge: the merge of the window, without a window.
//   tessaro-merge [-f] [-v] -o OUTPUT PATH...
// Files and folders are taken as the window takes dropped ones, merged in
// list order, and the result saved by OUTPUT's extension (.xlsx, .xls, .csv).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "merge/ModExcel.h"
#include "merge/intake.h"
#include "merge/merge_file.h"
#include "platform/memory_trim.h"
#include "platform/window_list.h"
#include "spreadsheet/application.h"

namespace {

constexpr const char* kUsage =
    "usage: tessaro-merge [-f] [-v] -o OUTPUT PATH...\n"
    "Merges every visible sheet of the .xls, .xlsx and .csv files found in PATH (files or\n"
    "folders, scanned with their subfolders) into one sheet, in sorted path order, and saves it\n"
    "as OUTPUT; the extension of OUTPUT (.xlsx, .xls or .csv) picks the format.\n"
    "  -o OUTPUT   the file to write\n"
    "  -f          overwrite OUTPUT if it exists\n"
    "  -v          name each file as it is merged\n";

int usage(const std::string& problem) {
    std::fprintf(stderr, "tessaro-merge: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

// The command line has no other program to wait for: nothing to trim.
class NoTrim : public tessaro::platform::MemoryTrim {
  public:
    void trimSelf() override {}
    void trimProcess(int64_t) override {}
};

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace tessaro;

    std::string output;
    bool force = false, verbose = false;
    std::vector<std::string> inputs;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsDone && arg == "--") {
            optionsDone = true;
        } else if (!optionsDone && (arg == "-h" || arg == "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!optionsDone && arg == "-o") {
            if (i + 1 >= argc)
                return usage("-o needs a file name");
            output = argv[++i];
        } else if (!optionsDone && arg == "-f") {
            force = true;
        } else if (!optionsDone && arg == "-v") {
            verbose = true;
        } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            return usage("unknown option " + arg);
        } else {
            inputs.push_back(arg);
        }
    }
    if (output.empty())
        return usage("no output file given (-o OUTPUT)");
    if (inputs.empty())
        return usage("no input files or folders given");

    std::error_code ec;
    if (fs::is_directory(output, ec)) {
        std::fprintf(stderr, "tessaro-merge: %s is a folder; give a file name\n", output.c_str());
        return 1;
    }
    if (!force && fs::exists(output, ec)) {
        std::fprintf(stderr, "tessaro-merge: %s already exists; use -f to overwrite it\n",
                     output.c_str());
        return 1;
    }

    std::vector<std::string> files;
    for (const std::string& path : inputs) {
        if (!fs::exists(path, ec)) {
            std::fprintf(stderr, "tessaro-merge: %s: no such file or folder\n", path.c_str());
            return 1;
        }
        // "dir/" and "dir" name the same folder; the scan adds the separator.
        std::string named = path;
        while (named.size() > 1 && named.back() == '/')
            named.pop_back();
        merge::CollectPath(named, files);
    }
    merge::SortFileList(files);
    if (files.empty()) {
        std::fprintf(stderr, "tessaro-merge: no .xls, .xlsx or .csv files found\n");
        return 1;
    }

    sheet::MemoryClipboard clipboard;
    platform::EmptyWindowList windows;
    NoTrim trim;
    merge::TexMod exMod(clipboard, windows, trim);
    merge::MergeHooks hooks;
    hooks.checkClipboardText = [&clipboard] {
        return clipboard.hasText() ? std::string() : std::string(merge::kClipboardSentinel);
    };

    int32_t nextRow = 1;
    try {
        for (size_t i = 0; i < files.size(); ++i) {
            if (verbose)
                std::fprintf(stderr, "%zu/%zu %s\n", i + 1, files.size(), files[i].c_str());
            if (merge::MergeOneFile(exMod, files[i], i == 0, nextRow, hooks) ==
                merge::MergeOutcome::NotOpened) {
                std::fprintf(stderr, "tessaro-merge: %s\n", exMod.lastOpenError().c_str());
                return 1;
            }
        }
        exMod.SaveTargetAs(output);
        exMod.ReleaseTarget();
        exMod.CloseAll();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessaro-merge: %s\n", e.what());
        return 1;
    }
    if (verbose)
        std::fprintf(stderr, "merged %zu files, %d rows, into %s\n", files.size(), nextRow - 1,
                     output.c_str());
    return 0;
}
