// The temporary files of saves in progress, which a signal handler removes
// before the process ends.
#pragma once

namespace tessaro::sheet::formats {

// Removes the temporary files of saves in progress. Async-signal-safe: a
// handler of SIGINT or SIGTERM calls it before the process ends.
void removePendingTemporaryFiles() noexcept;

}  // namespace tessaro::sheet::formats
