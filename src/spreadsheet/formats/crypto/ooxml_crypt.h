// Encrypted OOXML packages (ECMA-376 document encryption): a compound file
// whose EncryptionInfo stream says how the EncryptedPackage stream, the
// xlsx, xlsm or xlsb zip, was encrypted. Agile encryption (an XML
// descriptor) and Standard encryption (AES-128 to 256 in ECB, SHA-1);
// Extensible encryption (an add-in's) is refused. Internal to the formats
// folder.
#pragma once

#include <cstdint>
#include <filesystem>

#include "spreadsheet/formats/crypto/crypto.h"
#include "spreadsheet/formats/passwords.h"

namespace tessaro::sheet::formats::crypto {

// A spin count above this is refused before any key is derived: the
// format's own ceiling, and a file asking for 4 billion rounds would
// otherwise hold the reader for hours.
inline constexpr uint64_t kMaxSpinCount = 10'000'000;

// The zip the package holds. The built-in default password is tried first,
// then `passwords` in order (null: none). Throws FileError naming `file`:
// PasswordProtected when no password opens it, Damaged for a descriptor
// whose sizes lie, a package shorter than it says or one whose integrity
// check fails, Unsupported for a cipher or hash the format allows but we
// don't read. `byUserPassword`, when given, tells whether one of
// `passwords` opened it (false for the built-in default).
SecretBytes decryptPackage(const std::filesystem::path& file, ByteSpan encryptionInfo,
                           ByteSpan encryptedPackage, const Passwords* passwords,
                           bool* byUserPassword = nullptr);

// The EncryptionInfo and EncryptedPackage streams of `package` encrypted
// with `password`: Agile encryption, AES-256 in CBC, SHA-512, `spinCount`
// rounds, with the data-integrity HMAC, as current office programs write it.
// Throws CryptoError when OpenSSL fails.
struct EncryptedStreams {
    std::vector<uint8_t> encryptionInfo;
    std::vector<uint8_t> encryptedPackage;
};
EncryptedStreams encryptPackage(ByteSpan package, std::string_view password,
                                uint32_t spinCount = 100'000);

// The password-hashing loop of Agile encryption, for the benchmark: H0 of
// salt and password, then `spinCount` rounds.
SecretBytes agileKeyHash(Hash hash, ByteSpan salt, std::string_view password, uint32_t spinCount);

}  // namespace tessaro::sheet::formats::crypto
