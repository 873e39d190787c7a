// Writing a file so that a failure leaves neither a half-written file nor a
// damaged old one: the content goes to a temporary file in the same folder,
// which replaces the target only when complete.
#pragma once

#include <filesystem>
#include <functional>

#include "spreadsheet/formats/formats.h"
#include "spreadsheet/formats/temporary_files.h"

namespace tessaro::sheet::formats {

// Calls `writeTo` with a fresh temporary path beside `target`; when it
// returns, the temporary file is synced, given its final mode and renamed
// over `target` (or, with IfExists::Refuse, renamed there only if no file is
// there by then). When it throws, the temporary file is removed and the
// exception passes on. Throws FileError when the folder can't be written, the
// target is a folder, or (Refuse) a file is there. The temporary file is
// created 0600, so that nobody reads it meanwhile; it ends with the mode (and
// group, where allowed) of the file it replaces, or the umask's for a new one.
// Its name starts with ".~", so a file left behind by a killed process is never
// listed as input; it is shortened where the target's name leaves no room.
// When `ownerOnly` is set and true once `writeTo` returned, the file stays
// 0600 instead (decrypted content saved without a password).
void writeAtomically(const std::filesystem::path& target,
                     const std::function<void(const std::filesystem::path& temp)>& writeTo,
                     IfExists ifExists = IfExists::Replace, const bool* ownerOnly = nullptr);

// The same, for a writer that writes through the temporary file's own
// descriptor `fd` (open for writing, at offset 0) instead of opening it; the
// descriptor is synced and closed here, after `writeTo` returns or throws.
void writeAtomicallyThrough(const std::filesystem::path& target,
                            const std::function<void(int fd)>& writeTo,
                            IfExists ifExists = IfExists::Replace, const bool* ownerOnly = nullptr);

// Throws FileError (Unsupported) when `protection` asks for a password: the
// writers other than xlsx's have none that current programs accept.
void refuseProtection(const SaveProtection& protection, const std::filesystem::path& file);

// The name of the temporary file beside a target called `filename`, with
// `number` making it unique: ".~NAME.tmpNUMBER", NAME cut (at a character's
// start) so that the whole stays within 255 bytes.
std::string temporaryName(const std::string& filename, unsigned number);

}  // namespace tessaro::sheet::formats
