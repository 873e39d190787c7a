// Writing a file so that a failure leaves neither a half-written file nor a
// damaged old one: the content goes to a temporary file in the same folder,
// which replaces the target only when complete.
#pragma once

#include <filesystem>
#include <functional>

#include "spreadsheet/formats/temporary_files.h"

namespace tessaro::sheet::formats {

// Calls `writeTo` with a fresh temporary path beside `target`; when it
// returns, the temporary file is synced and renamed over `target`. When it
// throws, the temporary file is removed and the exception passes on.
// Throws FileError when the folder can't be written. The temporary name holds
// a '~', so a file left behind by a killed process is never listed as input.
void writeAtomically(const std::filesystem::path& target,
                     const std::function<void(const std::filesystem::path& temp)>& writeTo);

// The same, for a writer that writes through the temporary file's own
// descriptor `fd` (open for writing, at offset 0) instead of opening it; the
// descriptor is synced and closed here, after `writeTo` returns or throws.
void writeAtomicallyThrough(const std::filesystem::path& target,
                            const std::function<void(int fd)>& writeTo);

}  // namespace tessaro::sheet::formats
