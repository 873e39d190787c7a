// tessaro-merge: the merge of the window, without a window.
//   tessaro-merge [OPTIONS] -o OUTPUT PATH...
// Files and folders are taken as the window takes dropped ones, merged in
// list order, and the result saved by OUTPUT's extension (.xlsx, .xls, .csv).
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "cli/job.h"
#include "cli/options.h"
#include "merge/termination.h"
#include "spreadsheet/formats/formats.h"

int main(int argc, char** argv) {
    using namespace tessaro;
    // A closed standard descriptor would be taken by the next file opened,
    // and rows meant for standard output would land in it. Each is held on
    // /dev/null instead, read-only, so that writing to a closed standard
    // output still fails and is reported.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDONLY) != fd)
            return cli::kFileOrInternal;
    sheet::formats::pinTimeZone();
    merge::InstallSaveCleanupOnTermination();
    // One run reads file after file of about the same size: keep freed memory
    // for the next one instead of handing it back and faulting it in again.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
    const merge::Language lang = merge::languageFromEnvironment();
    cli::Options options;
    if (const auto problem = cli::parseArguments(argc, argv, options)) {
        std::fprintf(stderr, "tessaro-merge: %s\n%s\n",
                     cli::say(problem->text, lang, {problem->argument, problem->second}).c_str(),
                     cli::say(cli::Text::TryHelp, lang).c_str());
        return cli::kUsage;
    }
    if (options.help) {
        std::fputs(cli::help(lang).c_str(), stdout);
        return cli::kDone;
    }
    if (options.version) {
        std::printf("tessaro-merge %s\n", TESSARO_VERSION);
        return cli::kDone;
    }
    return cli::runJob(options, lang);
}
