/*
 * On SIGINT, SIGTERM, SIGHUP or SIGPIPE, removes the temporary files of saves in progress and at
 * most one registered file and folder, then re-raises the signal with its default action.
 * RemovedOnTermination copies its paths into fixed buffers ahead of time, so the handler only
 * reads memory and calls unlink and rmdir. The used flag lets one registration live at a time, and
 * ready is set only after the paths are written.
 */
#include "merge/termination.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>

#include "spreadsheet/formats/temporary_files.h"

namespace tessaro::merge {

namespace {

// Read by the handler: paths written first, then `ready` set.
struct Registered {
    std::atomic<bool> used{false};
    std::atomic<bool> ready{false};
    // Fixed arrays, so the handler never allocates or touches std::filesystem objects.
    char folder[PATH_MAX] = {};
    char file[PATH_MAX] = {};
};
Registered g_registered;

extern "C" void OnTermination(int sig) {
    sheet::formats::removePendingTemporaryFiles();
    if (g_registered.ready.load()) {
        ::unlink(g_registered.file);
        ::rmdir(g_registered.folder);
    }
    // Restoring the default action before raising makes the process end as the signal would, exit
    // status included.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void InstallSaveCleanupOnTermination() {
    struct sigaction action {};
    action.sa_handler = OnTermination;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        ::sigaction(sig, &action, nullptr);
}

RemovedOnTermination::RemovedOnTermination(const std::filesystem::path& folder,
                                           const std::filesystem::path& file) {
    // Paths too long for the buffers are not registered and registered_ stays false.
    if (folder.native().size() >= PATH_MAX || file.native().size() >= PATH_MAX)
        return;
    bool expected = false;
    // compare_exchange claims the single slot; a second live instance finds it taken and stays
    // unregistered.
    if (!g_registered.used.compare_exchange_strong(expected, true))
        return;
    // The + 1 copies the terminating null.
    std::memcpy(g_registered.folder, folder.c_str(), folder.native().size() + 1);
    std::memcpy(g_registered.file, file.c_str(), file.native().size() + 1);
    g_registered.ready.store(true);
    registered_ = true;
}

RemovedOnTermination::~RemovedOnTermination() {
    if (!registered_)
        return;
    // ready is cleared before the slot is freed, so the handler stops reading the paths before
    // another instance can overwrite them.
    g_registered.ready.store(false);
    g_registered.used.store(false);
}

}  // namespace tessaro::merge
