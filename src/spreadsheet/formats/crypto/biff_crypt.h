// Password-protected BIFF streams: a FILEPASS record near the start says how
// the records after it were encrypted. BIFF8: RC4 (the 40-bit scheme of the
// 97/2000 format), RC4 CryptoAPI (40 to 128 bits) and XOR obfuscation;
// BIFF5 and older: XOR obfuscation. Record headers, the records the format
// never encrypts and the stream positions in BOUNDSHEET stay as they are, so
// every offset in the stream keeps pointing where it did. Internal to the
// formats folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "spreadsheet/formats/passwords.h"

namespace tessaro::sheet::formats::crypto {

// Decrypts `stream` in place when its first substream holds a FILEPASS
// record; false when it has none. The built-in default password is tried
// first, then `passwords` in order (null: none). Throws FileError naming
// `file`: PasswordProtected when no password opens it, Damaged for a
// FILEPASS record whose sizes lie, Unsupported for a scheme we don't read.
// `byUserPassword`, when given, tells whether one of `passwords` opened it
// (false for the built-in default).
bool decryptBiffStream(const std::filesystem::path& file, std::vector<uint8_t>& stream,
                       const Passwords* passwords, bool* byUserPassword = nullptr);

}  // namespace tessaro::sheet::formats::crypto
