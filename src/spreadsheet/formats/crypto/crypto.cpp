/*
 * Wraps OpenSSL's libcrypto behind small functions. One process-wide Library holds a private
 * library context and the hash, AES, RC4 and HMAC algorithms fetched from it. Each operation takes
 * what it needs from that Library and throws CryptoError when an algorithm is missing or a call
 * fails. Digest reuses one context across begin/add/end rounds, and hash() builds a fresh Digest
 * for each call. Rc4 keeps one cipher context, so successive apply calls continue one key stream.
 * Password-related helpers (UTF-16LE conversion, constant-time comparison, the candidate list) sit
 * beside base64 and random bytes.
 */
#include "spreadsheet/formats/crypto/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <mutex>
#include <string>

#include "spreadsheet/utf8.h"

namespace tessaro::sheet::formats {

// A null pointer or zero length does nothing; OPENSSL_cleanse is a wipe the compiler is not
// supposed to optimise away.
void wipe(void* p, size_t n) {
    if (p && n)
        OPENSSL_cleanse(p, n);
}

}  // namespace tessaro::sheet::formats

namespace tessaro::sheet::formats::crypto {
namespace {

// The library context and the algorithms fetched from it, made once and
// kept for the life of the process.
struct Library {
    OSSL_LIB_CTX* ctx = nullptr;
    bool legacy = false;
    EVP_MD* md[5] = {};
    EVP_CIPHER* aesEcb[3] = {};
    EVP_CIPHER* aesCbc[3] = {};
    EVP_CIPHER* rc4 = nullptr;
    EVP_MAC* hmac = nullptr;

    // If the context or the default provider fails, every pointer stays null and each primitive
    // throws CryptoError on first use. The legacy provider is optional; without it, rc4 stays null
    // and only RC4 fails.
    Library() {
        ctx = OSSL_LIB_CTX_new();
        if (!ctx || !OSSL_PROVIDER_load(ctx, "default"))
            return;
        legacy = OSSL_PROVIDER_load(ctx, "legacy") != nullptr;
        // This order must match enum Hash, because mdOf indexes md by the enum value.
        static const char* kMd[] = {"MD5", "SHA1", "SHA256", "SHA384", "SHA512"};
        for (int i = 0; i < 5; ++i)
            md[i] = EVP_MD_fetch(ctx, kMd[i], nullptr);
        static const char* kEcb[] = {"AES-128-ECB", "AES-192-ECB", "AES-256-ECB"};
        static const char* kCbc[] = {"AES-128-CBC", "AES-192-CBC", "AES-256-CBC"};
        for (int i = 0; i < 3; ++i) {
            aesEcb[i] = EVP_CIPHER_fetch(ctx, kEcb[i], nullptr);
            aesCbc[i] = EVP_CIPHER_fetch(ctx, kCbc[i], nullptr);
        }
        if (legacy)
            rc4 = EVP_CIPHER_fetch(ctx, "RC4", nullptr);
        hmac = EVP_MAC_fetch(ctx, "HMAC", nullptr);
    }
};

const Library& library() {
    // A function-local static is initialised once, even when the first calls come from several
    // threads at once.
    static const Library* lib = new Library();  // kept: other threads may still use it at exit
    return *lib;
}

// Also gives HMAC its digest name, so the spellings must be ones OpenSSL accepts; the empty string
// covers only values outside the enum.
const char* hashName(Hash h) {
    switch (h) {
        case Hash::Md5:
            return "MD5";
        case Hash::Sha1:
            return "SHA1";
        case Hash::Sha256:
            return "SHA256";
        case Hash::Sha384:
            return "SHA384";
        case Hash::Sha512:
            return "SHA512";
    }
    return "";
}

const EVP_MD* mdOf(Hash h) {
    const EVP_MD* md = library().md[static_cast<int>(h)];
    if (!md)
        throw CryptoError(std::string("the hash ") + hashName(h) + " is not available in OpenSSL");
    return md;
}

const EVP_CIPHER* aesOf(bool cbc, size_t keyBytes) {
    // Maps key length to the slot for AES-128, -192 or -256; for example, 24 bytes pick slot 1.
    const int i = keyBytes == 16 ? 0 : keyBytes == 24 ? 1 : keyBytes == 32 ? 2 : -1;
    if (i < 0)
        throw CryptoError("an AES key of " + std::to_string(keyBytes) + " bytes");
    const EVP_CIPHER* c = cbc ? library().aesCbc[i] : library().aesEcb[i];
    if (!c)
        throw CryptoError("AES is not available in OpenSSL");
    return c;
}

void aes(const EVP_CIPHER* cipher, bool encrypt, ByteSpan key, const uint8_t* iv, const uint8_t* in,
         uint8_t* out, size_t n) {
    if (n % 16 != 0)
        throw CryptoError("AES data that is not a whole number of blocks");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        throw CryptoError("out of memory in OpenSSL");
    // Padding is off, so each update must output exactly as many bytes as it takes in; this is
    // checked below.
    bool ok = EVP_CipherInit_ex2(ctx, cipher, key.data(), iv, encrypt ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    // EVP takes an int length: large packages go through in slices.
    constexpr size_t kSlice = size_t{1} << 30;
    // Slices of 2^30 bytes keep the int length in range: a 3 GiB input goes through in three
    // updates.
    for (size_t done = 0; ok && done < n;) {
        const size_t step = std::min(kSlice, n - done);
        int len = 0;
        ok = EVP_CipherUpdate(ctx, out + done, &len, in + done, static_cast<int>(step)) == 1 &&
             static_cast<size_t>(len) == step;
        done += step;
    }
    EVP_CIPHER_CTX_free(ctx);  // wipes the key schedule
    if (!ok)
        throw CryptoError("AES failed in OpenSSL");
}

}  // namespace

// Digest length in bytes; 0 only for a value outside the enum.
size_t hashSize(Hash h) {
    switch (h) {
        case Hash::Md5:
            return 16;
        case Hash::Sha1:
            return 20;
        case Hash::Sha256:
            return 32;
        case Hash::Sha384:
            return 48;
        case Hash::Sha512:
            return 64;
    }
    return 0;
}

// mdOf throws CryptoError when the library lacks the hash.
Digest::Digest(Hash h) : ctx_(EVP_MD_CTX_new()), md_(mdOf(h)), size_(hashSize(h)) {
    if (!ctx_)
        throw CryptoError("out of memory in OpenSSL");
}

Digest::~Digest() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

// Resets the context, so one Digest can hash many times in a row; it must come before add and end.
void Digest::begin() {
    if (EVP_DigestInit_ex2(static_cast<EVP_MD_CTX*>(ctx_), static_cast<const EVP_MD*>(md_),
                           nullptr) != 1)
        throw CryptoError("a hash failed in OpenSSL");
}

void Digest::add(const void* data, size_t n) {
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, n) != 1)
        throw CryptoError("a hash failed in OpenSSL");
}

// After end, begin must be called again before the Digest is reused.
void Digest::end(uint8_t* out) {
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, nullptr) != 1)
        throw CryptoError("a hash failed in OpenSSL");
}

// The pieces are added in order, so the result equals the hash of their concatenation.
SecretBytes hash(Hash h, std::initializer_list<ByteSpan> pieces) {
    Digest d(h);
    d.begin();
    for (ByteSpan p : pieces)
        d.add(p);
    SecretBytes out(d.size());
    d.end(out.data());
    return out;
}

SecretBytes hmac(Hash h, ByteSpan key, ByteSpan data) {
    EVP_MAC* mac = library().hmac;
    if (!mac)
        throw CryptoError("HMAC is not available in OpenSSL");
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    if (!ctx)
        throw CryptoError("out of memory in OpenSSL");
    // The name is copied into a writable buffer because the parameter constructor takes a
    // non-const char*; 16 bytes hold the longest name, "SHA512".
    char digest[16];
    std::snprintf(digest, sizeof digest, "%s", hashName(h));
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    SecretBytes out(hashSize(h));
    size_t len = 0;
    // Any failing step, or output shorter than the full hash size, becomes a CryptoError after the
    // context is freed.
    const bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                    EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
                    EVP_MAC_final(ctx, out.data(), &len, out.size()) == 1 && len == out.size();
    EVP_MAC_CTX_free(ctx);
    if (!ok)
        throw CryptoError("HMAC failed in OpenSSL");
    return out;
}

void aesEcb(bool encrypt, ByteSpan key, const uint8_t* in, uint8_t* out, size_t n) {
    aes(aesOf(false, key.size()), encrypt, key, nullptr, in, out, n);
}

void aesCbc(bool encrypt, ByteSpan key, ByteSpan iv, const uint8_t* in, uint8_t* out, size_t n) {
    if (iv.size() != 16)
        throw CryptoError("an AES initialization vector that is not 16 bytes");
    aes(aesOf(true, key.size()), encrypt, key, iv.data(), in, out, n);
}

Rc4::Rc4(ByteSpan key) : ctx_(nullptr) {
    const EVP_CIPHER* rc4 = library().rc4;
    if (!rc4)
        throw CryptoError("RC4 is not available (OpenSSL's legacy provider could not be loaded)");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        throw CryptoError("out of memory in OpenSSL");
    const unsigned keyLen = static_cast<unsigned>(key.size());
    // RC4 keys here vary in length, so the first init sets the key length and the second loads the
    // key; loading the key in the same call would use the cipher's default length.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_KEYLEN, const_cast<unsigned*>(&keyLen)),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_CipherInit_ex2(ctx, rc4, nullptr, nullptr, 1, params) != 1 ||
        EVP_CipherInit_ex2(ctx, nullptr, key.data(), nullptr, 1, nullptr) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        throw CryptoError("RC4 failed in OpenSSL");
    }
    ctx_ = ctx;
}

Rc4::~Rc4() {
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
}

// RC4 encrypts and decrypts alike; n of 0 does nothing.
void Rc4::apply(uint8_t* data, size_t n) {
    int len = 0;
    if (n > 0 && (EVP_CipherUpdate(static_cast<EVP_CIPHER_CTX*>(ctx_), data, &len, data,
                                   static_cast<int>(n)) != 1 ||
                  static_cast<size_t>(len) != n))
        throw CryptoError("RC4 failed in OpenSSL");
}

void randomBytes(uint8_t* out, size_t n) {
    if (RAND_bytes_ex(library().ctx, out, n, 0) != 1)
        throw CryptoError("OpenSSL could not make random bytes");
}

// CRYPTO_memcmp's running time depends only on n, not on where the buffers differ.
bool sameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
    return CRYPTO_memcmp(a, b, n) == 0;
}

SecretBytes utf16le(std::string_view s) {
    SecretBytes out;
    out.reserve(s.size() * 2);
    auto unit = [&out](uint32_t u) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    };
    for (size_t i = 0; i < s.size();) {
        // A byte that starts no character is one U+FFFD of its own.
        const Utf8Char c = decodeUtf8(s, i);
        i += c.ok ? c.len : 1;
        uint32_t cp = c.cp;
        // Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
        // gives 0xD83D and then 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 | (cp >> 10));
            unit(0xDC00 | (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

bool base64Decode(std::string_view text, std::vector<uint8_t>& out) {
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            clean += c;
    // After whitespace is dropped, the length must be a multiple of 4.
    if (clean.size() % 4 != 0)
        return false;
    // Room for 3 bytes per 4 characters, for example 6 bytes for 8 characters; padding is trimmed
    // afterwards.
    out.assign(clean.size() / 4 * 3, 0);
    if (clean.empty())
        return true;
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    if (n < 0)
        return false;
    // EVP_DecodeBlock keeps the bytes of the padding.
    size_t pad = 0;
    if (clean.back() == '=')
        pad = clean[clean.size() - 2] == '=' ? 2 : 1;
    // A last group ending in one '=' yields 3 bytes from EVP_DecodeBlock, and one is dropped here.
    out.resize(static_cast<size_t>(n) - pad);
    return true;
}

std::string base64Encode(ByteSpan bytes) {
    // 4 characters for every 3 bytes rounded up, plus the terminator EVP_EncodeBlock writes: 10
    // bytes need 16 + 1. The resize drops the terminator.
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The default password always comes first, and a user password equal to it is dropped. Other
// repeats are kept. The views point into passwords, which must outlive the result.
std::vector<std::string_view> candidatePasswords(const Passwords* passwords) {
    std::vector<std::string_view> out{kDefaultPassword};
    if (passwords)
        for (const Secret& p : passwords->list())
            if (p.view() != kDefaultPassword)
                out.push_back(p.view());
    return out;
}

}  // namespace tessaro::sheet::formats::crypto
