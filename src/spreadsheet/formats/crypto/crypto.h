// The cryptographic primitives the protected formats need, over OpenSSL's
// libcrypto in a library context of our own (default and legacy providers;
// RC4 and MD5 of the old formats live in the legacy one), so that nothing of
// the process's own OpenSSL configuration changes what we do, or the other
// way round. No cipher or hash of our own. Internal to the formats folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "spreadsheet/formats/passwords.h"

namespace tessaro::sheet::formats::crypto {

// Bytes that are wiped when freed: keys, passwords, decrypted content.
using SecretBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;
using ByteSpan = std::span<const uint8_t>;

// A primitive is missing or failed (RC4 without the legacy provider, an
// allocation inside OpenSSL). Callers turn it into a FileError.
class CryptoError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Hash { Md5, Sha1, Sha256, Sha384, Sha512 };
size_t hashSize(Hash hash);

// One hash computed over several pieces, reusing its context: key
// derivation hashes 100,000 times in a row.
class Digest {
  public:
    explicit Digest(Hash hash);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    size_t size() const { return size_; }
    void begin();
    void add(const void* data, size_t n);
    void add(ByteSpan bytes) { add(bytes.data(), bytes.size()); }
    // Writes size() bytes.
    void end(uint8_t* out);

  private:
    void* ctx_;       // EVP_MD_CTX*
    const void* md_;  // EVP_MD*
    size_t size_;
};

// The hash of the pieces joined.
SecretBytes hash(Hash hash, std::initializer_list<ByteSpan> pieces);
SecretBytes hmac(Hash hash, ByteSpan key, ByteSpan data);

// AES with a key of 16, 24 or 32 bytes, without padding: `n` is a multiple
// of 16; `out` may be `in`.
void aesEcb(bool encrypt, ByteSpan key, const uint8_t* in, uint8_t* out, size_t n);
void aesCbc(bool encrypt, ByteSpan key, ByteSpan iv, const uint8_t* in, uint8_t* out, size_t n);

// An RC4 key stream; apply() XORs the next `n` bytes of it into `data`.
class Rc4 {
  public:
    explicit Rc4(ByteSpan key);
    ~Rc4();
    Rc4(const Rc4&) = delete;
    Rc4& operator=(const Rc4&) = delete;
    void apply(uint8_t* data, size_t n);

  private:
    void* ctx_;  // EVP_CIPHER_CTX*
};

void randomBytes(uint8_t* out, size_t n);

// Equal in a time that does not depend on where they differ.
bool sameBytes(const uint8_t* a, const uint8_t* b, size_t n);

// UTF-16LE of UTF-8 text (invalid bytes become U+FFFD), as the formats hash
// their passwords.
SecretBytes utf16le(std::string_view utf8);

// The documented key of a file that is only write-reserved: a constant of
// the formats, tried before the user's passwords.
inline constexpr std::string_view kDefaultPassword = "VelvetSweatshop";

// The passwords to try: the default, then the user's, each once.
std::vector<std::string_view> candidatePasswords(const Passwords* passwords);

// Base64 (whitespace allowed); false when it is not valid.
bool base64Decode(std::string_view text, std::vector<uint8_t>& out);
std::string base64Encode(ByteSpan bytes);

}  // namespace tessaro::sheet::formats::crypto
