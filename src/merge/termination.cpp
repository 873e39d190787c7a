#include "merge/termination.h"

#include <csignal>

#include "spreadsheet/formats/atomic_file.h"

namespace tessaro::merge {

namespace {

extern "C" void OnTermination(int sig) {
    sheet::formats::removePendingTemporaryFiles();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void InstallSaveCleanupOnTermination() {
    struct sigaction action {};
    action.sa_handler = OnTermination;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM})
        ::sigaction(sig, &action, nullptr);
}

}  // namespace tessaro::merge
