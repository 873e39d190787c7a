// What both front ends do when they are told to stop (SIGINT, SIGTERM,
// SIGHUP, or SIGPIPE from a closed pipe): a save in progress leaves no
// temporary file behind, and the file it was to replace stays as it was.
#pragma once

#include <filesystem>

namespace tessaro::merge {

// Installs handlers for those signals that remove the temporary files of
// saves in progress, and what a RemovedOnTermination names, and then end the
// process as the signal would have.
void InstallSaveCleanupOnTermination();

// While it lives, a stop by one of those signals also removes `file` and then
// `folder` (left alone unless empty by then): a temporary folder of the
// caller's own, such as the one the command line saves into for "-o -". One
// at a time; a second one while the first lives is not registered.
class RemovedOnTermination {
  public:
    RemovedOnTermination(const std::filesystem::path& folder, const std::filesystem::path& file);
    ~RemovedOnTermination();
    RemovedOnTermination(const RemovedOnTermination&) = delete;
    RemovedOnTermination& operator=(const RemovedOnTermination&) = delete;

  private:
    bool registered_ = false;
};

}  // namespace tessaro::merge
