// What both front ends do when they are told to stop (SIGINT, SIGTERM): a
// save in progress leaves no temporary file behind, and the file it was to
// replace stays as it was.
#pragma once

namespace tessaro::merge {

// Installs handlers for SIGINT and SIGTERM that remove the temporary files of
// saves in progress and then end the process as the signal would have.
void InstallSaveCleanupOnTermination();

}  // namespace tessaro::merge
