/*
 * Decrypts an encrypted OOXML package from its EncryptionInfo and EncryptedPackage streams, and
 * builds such streams for writing. decryptPackage reads the version words at the start of
 * EncryptionInfo and passes the streams to decryptAgile or decryptStandard. decryptAgile parses an
 * XML descriptor with expat, checks an optional HMAC and decrypts 4,096-byte segments with
 * AES-CBC. decryptStandard derives a key with SHA-1 and decrypts with AES-ECB. Both run passwords
 * through iterate, test each candidate against the stored verifier and cut the output to the
 * declared size. encryptPackage performs the Agile steps in reverse with SHA-512, AES-256 and
 * fresh random salts and keys.
 */
#include "spreadsheet/formats/crypto/ooxml_crypt.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/little_endian.h"
#include "spreadsheet/formats/common/text_util.h"
#include "spreadsheet/text_rules.h"

namespace tessaro::sheet::formats::crypto {
namespace fs = std::filesystem;
namespace {

// For example, a 10,000-byte package is three segments of 4,096, 4,096 and 1,808 bytes, each with
// its own IV.
constexpr size_t kSegment = 4096;  // Agile encrypts the package in segments of this size
// Standard encryption always uses this round count; it is not stored in the file.
constexpr uint32_t kStandardSpins = 50'000;

// The block keys of Agile encryption (2.3.4.11 to 2.3.4.14).
constexpr uint8_t kVerifierInputBlock[] = {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
constexpr uint8_t kVerifierValueBlock[] = {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
constexpr uint8_t kKeyValueBlock[] = {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};
constexpr uint8_t kHmacKeyBlock[] = {0x5f, 0xb2, 0xad, 0x01, 0x0c, 0xb9, 0xe1, 0xf6};
constexpr uint8_t kHmacValueBlock[] = {0xa0, 0x67, 0x7f, 0x02, 0xb2, 0x2c, 0x84, 0x33};

// Compared with the namespace part of the "namespace local" names expat reports.
constexpr std::string_view kEncryptionNs = "http://schemas.microsoft.com/office/2006/encryption";
constexpr std::string_view kPasswordNs =
    "http://schemas.microsoft.com/office/2006/keyEncryptor/password";

[[noreturn]] void damaged(const fs::path& file, const std::string& what) {
    throw FileError(file, ErrorKind::Damaged, "it is damaged: " + what);
}

[[noreturn]] void unsupported(const fs::path& file, const std::string& what) {
    throw FileError(file, ErrorKind::Unsupported, what);
}

// Reads at an offset in the span; callers check the bounds first.
uint32_t le32(ByteSpan b, size_t at) {
    return formats::le32(b.data() + at);
}

uint64_t le64(ByteSpan b, size_t at) {
    return formats::le64(b.data() + at);
}

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The message depends on how many user passwords were given: none, one, or n; the default password
// is not counted.
[[noreturn]] void noPassword(const fs::path& file, const Passwords* passwords,
                             const std::string& scheme) {
    const size_t n = passwords ? passwords->size() : 0;
    if (n == 0)
        throw FileError(
            file, ErrorKind::PasswordProtected,
            "it is an encrypted workbook (" + scheme + "); it opens only with its password");
    throw FileError(
        file, ErrorKind::PasswordProtected,
        "it is an encrypted workbook (" + scheme + ") and " +
            (n == 1 ? std::string("the password given does not open it")
                    : "none of the " + std::to_string(n) + " passwords given opens it"));
}

// Truncated to `size`, or padded with 0x36 (2.3.4.11).
SecretBytes fitted(SecretBytes b, size_t size) {
    // A 20-byte SHA-1 output fitted to 32 bytes gains 12 bytes of 0x36; fitted to 16, it loses its
    // last 4.
    b.resize(size, 0x36);
    return b;
}

// H0 is the hash of the salt followed by the UTF-16LE password. Then, for i from 0 to spins - 1, H
// is the hash of i as 4 little-endian bytes followed by H. With spins 0, H0 itself is returned.
SecretBytes iterate(Hash h, ByteSpan salt, std::string_view password, uint32_t spins) {
    const SecretBytes pw = utf16le(password);
    Digest d(h);
    SecretBytes cur(d.size());
    d.begin();
    d.add(salt);
    d.add(pw);
    d.end(cur.data());
    uint8_t it[4];
    for (uint32_t i = 0; i < spins; ++i) {
        putLe32(it, i);
        d.begin();
        d.add(it, 4);
        d.add(cur);
        d.end(cur.data());
    }
    return cur;
}

// ---- Agile encryption (2.3.4.10) ----

struct KeyParams {
    // Sizes as the descriptor gives them; checkParams compares them with the cipher and hash, and
    // sets hash from hashName.
    uint64_t saltSize = 0, blockSize = 0, keyBits = 0, hashSize = 0;
    std::string cipher, chaining, hashName;
    std::vector<uint8_t> salt;
    Hash hash = Hash::Sha1;
};

struct AgileInfo {
    // Each flag marks the first element of its kind that parsed fully; start ignores later ones.
    bool haveKeyData = false, havePasswordKey = false, haveIntegrity = false;
    KeyParams keyData;
    KeyParams pw;
    uint64_t spinCount = 0;
    std::vector<uint8_t> verifierInput, verifierValue, keyValue;
    std::vector<uint8_t> hmacKey, hmacValue;
    std::string error;  // a fault found while parsing
};

// expat passes attributes as name/value pairs ending in a null name.
const char* attr(const char** atts, std::string_view name) {
    for (; *atts; atts += 2)
        if (name == atts[0])
            return atts[1];
    return nullptr;
}

struct AgileParser {
    AgileInfo& info;
    XML_Parser parser;

    // Only the first fault is kept. Stopping the parser makes XML_Parse fail, and decryptAgile
    // then reports this message instead of expat's.
    void fail(const std::string& what) {
        if (info.error.empty())
            info.error = what;
        XML_StopParser(parser, XML_FALSE);
    }

    bool number(const char** atts, const char* name, uint64_t& out) {
        const char* v = attr(atts, name);
        if (!v) {
            fail(std::string("its encryption descriptor has no ") + name);
            return false;
        }
        const char* end = v + std::strlen(v);
        // The whole value must be digits: "16 " fails because r.ptr stops at the space, and a '-'
        // sign fails for an unsigned type.
        const auto r = std::from_chars(v, end, out);
        if (r.ec != std::errc() || r.ptr != end) {
            fail(std::string("its encryption descriptor's ") + name + " is not a number");
            return false;
        }
        return true;
    }

    bool bytes(const char** atts, const char* name, std::vector<uint8_t>& out) {
        const char* v = attr(atts, name);
        if (!v) {
            fail(std::string("its encryption descriptor has no ") + name);
            return false;
        }
        if (!base64Decode(v, out)) {
            fail(std::string("its encryption descriptor's ") + name + " is not valid base64");
            return false;
        }
        return true;
    }

    bool keyParams(const char** atts, KeyParams& k) {
        auto text = [&](const char* name, std::string& out) {
            const char* v = attr(atts, name);
            if (!v)
                fail(std::string("its encryption descriptor has no ") + name);
            out = v ? v : "";
            return v != nullptr;
        };
        // && stops at the first missing or bad attribute, so that attribute is the one reported.
        return number(atts, "saltSize", k.saltSize) && number(atts, "blockSize", k.blockSize) &&
               number(atts, "keyBits", k.keyBits) && number(atts, "hashSize", k.hashSize) &&
               text("cipherAlgorithm", k.cipher) && text("cipherChaining", k.chaining) &&
               text("hashAlgorithm", k.hashName) && bytes(atts, "saltValue", k.salt);
    }

    void start(std::string_view name, const char** atts) {
        // With ' ' as the separator, a qualified name arrives as "namespace local"; a name without
        // a space has no namespace.
        const size_t sp = name.find(' ');
        const std::string_view ns = sp == std::string_view::npos ? "" : name.substr(0, sp);
        const std::string_view local = sp == std::string_view::npos ? name : name.substr(sp + 1);
        if (ns == kEncryptionNs && local == "keyData" && !info.haveKeyData) {
            info.haveKeyData = keyParams(atts, info.keyData);
        } else if (ns == kEncryptionNs && local == "dataIntegrity" && !info.haveIntegrity) {
            info.haveIntegrity = bytes(atts, "encryptedHmacKey", info.hmacKey) &&
                                 bytes(atts, "encryptedHmacValue", info.hmacValue);
        } else if (ns == kPasswordNs && local == "encryptedKey" && !info.havePasswordKey) {
            // Here spinCount is read before the key parameters and the three encrypted values.
            info.havePasswordKey = number(atts, "spinCount", info.spinCount) &&
                                   keyParams(atts, info.pw) &&
                                   bytes(atts, "encryptedVerifierHashInput", info.verifierInput) &&
                                   bytes(atts, "encryptedVerifierHashValue", info.verifierValue) &&
                                   bytes(atts, "encryptedKeyValue", info.keyValue);
        }
    }
};

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** atts) {
    static_cast<AgileParser*>(user)->start(name, atts);
}

void XMLCALL onDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    // Any DOCTYPE stops the parse, and the descriptor is reported as damaged.
    static_cast<AgileParser*>(user)->fail("its encryption descriptor declares a DOCTYPE");
}

// MD5 is not accepted here; unsupported never returns, so there is no return after it.
Hash hashByName(const fs::path& file, const std::string& name) {
    if (name == "SHA1")
        return Hash::Sha1;
    if (name == "SHA256")
        return Hash::Sha256;
    if (name == "SHA384")
        return Hash::Sha384;
    if (name == "SHA512")
        return Hash::Sha512;
    unsupported(file, "it is encrypted with the hash " + inQuotes(name) +
                          ", which can't be read here (SHA-1, SHA-256, SHA-384 and SHA-512 can)");
}

// The parameters must fit what the format allows and what the values hold.
void checkParams(const fs::path& file, KeyParams& k, const char* what) {
    if (k.cipher != "AES")
        unsupported(file, "it is encrypted with the cipher " + inQuotes(k.cipher) +
                              ", which can't be read here (AES can)");
    if (k.chaining != "ChainingModeCBC")
        unsupported(file, "it is encrypted in the mode " + inQuotes(k.chaining) +
                              ", which can't be read here (CBC can)");
    k.hash = hashByName(file, k.hashName);
    const std::string where = std::string(" of its ") + what;
    if (k.keyBits != 128 && k.keyBits != 192 && k.keyBits != 256)
        damaged(file, "the AES key size" + where + " is " + std::to_string(k.keyBits) +
                          " bits (128, 192 or 256 were expected)");
    if (k.blockSize != 16)
        damaged(file, "the block size" + where + " is " + std::to_string(k.blockSize) +
                          " bytes (AES has 16)");
    if (k.hashSize != hashSize(k.hash))
        damaged(file, "the hash size" + where + " is " + std::to_string(k.hashSize) +
                          " bytes, but " + k.hashName + " makes " +
                          std::to_string(hashSize(k.hash)));
    // The salt must be 1 to 65,536 bytes and the decoded value must be exactly saltSize long.
    if (k.saltSize < 1 || k.saltSize > 65536 || k.salt.size() != k.saltSize)
        damaged(file, "the salt" + where + " is said to be " + std::to_string(k.saltSize) +
                          " bytes but holds " + std::to_string(k.salt.size()));
}

// An encrypted value must be whole AES blocks, at least `need` bytes.
void checkValue(const fs::path& file, const std::vector<uint8_t>& v, size_t need,
                const char* what) {
    // For example, a 20-byte SHA-1 hash needs an encrypted value of at least 32 bytes, two whole
    // blocks.
    if (v.size() % 16 != 0 || v.size() < need)
        damaged(file, std::string("its encryption descriptor's ") + what + " is " +
                          std::to_string(v.size()) + " bytes (" + std::to_string(need) +
                          " or more, in whole blocks of 16, were expected)");
}

SecretBytes cbcDecrypt(ByteSpan key, ByteSpan iv, const std::vector<uint8_t>& in) {
    SecretBytes out(in.size());
    aesCbc(false, key, iv, in.data(), out.data(), in.size());
    return out;
}

SecretBytes blockIv(const KeyParams& k, ByteSpan block) {
    // IV = hash(keyData salt, block) cut to the 16-byte block size; a 64-byte SHA-512 output keeps
    // its first 16 bytes.
    return fitted(hash(k.hash, {k.salt, block}), k.blockSize);
}

SecretBytes decryptAgile(const fs::path& file, ByteSpan info, ByteSpan package,
                         const Passwords* passwords, bool& byUserPassword) {
    AgileInfo a;
    {
        XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
        if (!parser)
            throw FileError(file, ErrorKind::Internal, "not enough memory to read it");
        AgileParser p{a, parser};
        XML_SetUserData(parser, &p);
        XML_SetStartElementHandler(parser, onStart);
        XML_SetStartDoctypeDeclHandler(parser, onDoctype);
        // The first 8 bytes of EncryptionInfo (version words and a 4-byte word) precede the XML;
        // decryptPackage has already checked that they are there.
        const auto* xml = reinterpret_cast<const char*>(info.data() + 8);
        const XML_Status st = XML_Parse(parser, xml, static_cast<int>(info.size() - 8), XML_TRUE);
        // expat's own message is used only when the handlers recorded no fault.
        const std::string why = st == XML_STATUS_ERROR && a.error.empty()
                                    ? XML_ErrorString(XML_GetErrorCode(parser))
                                    : "";
        XML_ParserFree(parser);
        if (!a.error.empty())
            damaged(file, a.error);
        if (!why.empty())
            damaged(file, "its encryption descriptor is not well-formed XML (" + why + ")");
    }
    if (!a.haveKeyData)
        damaged(file, "its encryption descriptor has no keyData");
    if (!a.havePasswordKey)
        unsupported(file, "it is encrypted for a certificate, not with a password");
    // Checked before spinCount is narrowed to 32 bits for iterate.
    if (a.spinCount > kMaxSpinCount)
        damaged(file, "its encryption asks for " +
                          withThousands(static_cast<long long>(a.spinCount)) +
                          " rounds of key derivation; more than " +
                          withThousands(static_cast<long long>(kMaxSpinCount)) + " are refused");
    checkParams(file, a.keyData, "keyData");
    checkParams(file, a.pw, "password key");
    // The input must cover saltSize bytes, because that many decrypted bytes are hashed below; the
    // value must cover one full hash.
    checkValue(file, a.verifierInput, a.pw.saltSize, "encryptedVerifierHashInput");
    checkValue(file, a.verifierValue, a.pw.hashSize, "encryptedVerifierHashValue");
    checkValue(file, a.keyValue, a.keyData.keyBits / 8, "encryptedKeyValue");
    if (a.haveIntegrity) {
        checkValue(file, a.hmacKey, a.keyData.hashSize, "encryptedHmacKey");
        checkValue(file, a.hmacValue, a.keyData.hashSize, "encryptedHmacValue");
    }
    if (package.size() < 8)
        damaged(file, "its EncryptedPackage stream is " + std::to_string(package.size()) +
                          " bytes, too short for its size field");
    const uint64_t size = le64(package, 0);
    const uint64_t held = package.size() - 8;
    if (size > held)
        damaged(file,
                "its EncryptedPackage says it holds " +
                    withThousands(static_cast<long long>(std::min<uint64_t>(size, INT64_MAX))) +
                    " bytes, but the stream has only " +
                    withThousands(static_cast<long long>(held)));
    // The package is decrypted in whole blocks; for example, a size of 1,000 needs 1,008 bytes
    // after the size field.
    const uint64_t need = (size + 15) / 16 * 16;
    if (need > held)
        damaged(file, "its EncryptedPackage ends inside its last block");

    const std::string scheme = "Agile encryption, AES-" + std::to_string(a.keyData.keyBits);
    // The password salt's first 16 bytes are the IV, padded with 0x36 when shorter; an 8-byte salt
    // gets 8 bytes of 0x36.
    const ByteSpan iv(a.pw.salt.data(), std::min<size_t>(a.pw.salt.size(), 16));
    SecretBytes ivPadded(iv.begin(), iv.end());
    ivPadded.resize(16, 0x36);
    SecretBytes secretKey;
    for (const std::string_view pw : candidatePasswords(passwords)) {
        // Each candidate costs spinCount hashes, which is why the round count is capped above.
        const SecretBytes h = iterate(a.pw.hash, a.pw.salt, pw, static_cast<uint32_t>(a.spinCount));
        const size_t keyBytes = a.pw.keyBits / 8;
        // Three keys come from the same hash H, told apart by the block constant; each is fitted
        // to the password key's length.
        auto keyFor = [&](ByteSpan block) { return fitted(hash(a.pw.hash, {h, block}), keyBytes); };
        const SecretBytes input =
            cbcDecrypt(keyFor(kVerifierInputBlock), ivPadded, a.verifierInput);
        const SecretBytes value =
            cbcDecrypt(keyFor(kVerifierValueBlock), ivPadded, a.verifierValue);
        // Only the first saltSize bytes of the decrypted input and the first hashSize bytes of the
        // decrypted value count; the rest is block padding.
        const SecretBytes expected = hash(a.pw.hash, {ByteSpan(input.data(), a.pw.saltSize)});
        if (!sameBytes(expected.data(), value.data(), expected.size()))
            continue;
        secretKey = cbcDecrypt(keyFor(kKeyValueBlock), ivPadded, a.keyValue);
        // The decrypted value may carry padding; the key is its first keyBits / 8 bytes, so it is
        // at least 16 bytes and never empty on success.
        secretKey.resize(a.keyData.keyBits / 8);
        byUserPassword = pw != kDefaultPassword;
        break;
    }
    if (secretKey.empty())
        noPassword(file, passwords, scheme);

    // The HMAC covers the whole EncryptedPackage stream, size field and padding included. Its key
    // and expected value are decrypted with the package key and IVs made from the keyData salt.
    if (a.haveIntegrity) {
        SecretBytes hmacKey = cbcDecrypt(secretKey, blockIv(a.keyData, kHmacKeyBlock), a.hmacKey);
        hmacKey.resize(a.keyData.hashSize);
        SecretBytes stored =
            cbcDecrypt(secretKey, blockIv(a.keyData, kHmacValueBlock), a.hmacValue);
        const SecretBytes actual = hmac(a.keyData.hash, hmacKey, package);
        if (!sameBytes(actual.data(), stored.data(), actual.size()))
            damaged(file,
                    "its content does not match its integrity check (HMAC): it was changed "
                    "or cut short after it was encrypted");
    }

    // Segment i uses IV = hash(keyData salt, i as 4 little-endian bytes), so each segment decrypts
    // on its own. The last segment may be shorter but is still whole blocks.
    SecretBytes out(need);
    uint8_t index[4];
    for (uint64_t at = 0, seg = 0; at < need; at += kSegment, ++seg) {
        putLe32(index, static_cast<uint32_t>(seg));
        const SecretBytes segIv = blockIv(a.keyData, index);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kSegment, need - at));
        aesCbc(false, secretKey, segIv, package.data() + 8 + at, out.data() + at, n);
    }
    // Drops the padding of the last block, leaving the declared size.
    out.resize(size);
    return out;
}

// ---- Standard encryption (2.3.4.5) ----

SecretBytes decryptStandard(const fs::path& file, ByteSpan info, ByteSpan package,
                            const Passwords* passwords, bool& byUserPassword) {
    // The layout is 4 version bytes, flags at offset 4, the header size at 8 and the header from
    // 12.
    if (info.size() < 12)
        damaged(file, "its EncryptionInfo stream is too short");
    const uint32_t flags = le32(info, 4);
    const uint32_t headerSize = le32(info, 8);
    constexpr uint32_t fCryptoApi = 0x04, fExternal = 0x10, fAes = 0x20;
    if (flags & fExternal)
        unsupported(
            file, "it is encrypted by an add-in (extensible encryption), which can't be read here");
    // At least 32 bytes, so the header fields read at offsets 8 to 19 are present, and no more
    // than the stream holds after offset 12.
    if (headerSize < 32 || headerSize > info.size() - 12)
        damaged(file, "its encryption header is said to be " + std::to_string(headerSize) +
                          " bytes, which the EncryptionInfo stream does not hold");
    const ByteSpan header = info.subspan(12, headerSize);
    const uint32_t algId = le32(header, 8);
    const uint32_t algHash = le32(header, 12);
    const uint32_t keyBits = le32(header, 16);
    // The CryptoAPI and AES flags are both required; algId must be 0 or lie from 0x660E to 0x6610.
    if (!(flags & fCryptoApi) || !(flags & fAes) ||
        (algId != 0 && (algId < 0x660E || algId > 0x6610)))
        unsupported(
            file, "it is encrypted with a cipher other than AES (algorithm 0x" + [&] {
                char b[16];
                std::snprintf(b, sizeof b, "%04X", algId);
                return std::string(b);
            }() + "), which can't be read here");
    if (algHash != 0 && algHash != 0x8004)
        unsupported(file, "it is encrypted with a hash other than SHA-1, which can't be read here");
    // 0x660F expects 192 bits, 0x6610 expects 256, and 0x660E or 0 expect 128.
    const uint32_t expectedBits = algId == 0x660F ? 192 : algId == 0x6610 ? 256 : 128;
    if (keyBits != expectedBits)
        damaged(file, "its encryption header gives a key of " + std::to_string(keyBits) +
                          " bits for AES-" + std::to_string(expectedBits));
    const ByteSpan verifier = info.subspan(12 + headerSize);
    // A 4-byte salt size, a 16-byte salt, a 16-byte encrypted verifier, a 4-byte hash size and a
    // 32-byte encrypted hash: 72 bytes.
    if (verifier.size() < 4 + 16 + 16 + 4 + 32)
        damaged(file, "its password verifier is cut short");
    const uint32_t saltSize = le32(verifier, 0);
    if (saltSize != 16)
        damaged(file,
                "its salt is said to be " + std::to_string(saltSize) + " bytes (16 were expected)");
    const ByteSpan salt = verifier.subspan(4, 16);
    const ByteSpan encVerifier = verifier.subspan(20, 16);
    const uint32_t hashLen = le32(verifier, 36);
    if (hashLen != 20)
        damaged(file, "its verifier hash is said to be " + std::to_string(hashLen) +
                          " bytes (SHA-1 makes 20)");
    // The 20-byte SHA-1 hash is stored encrypted as two 16-byte blocks, hence 32 bytes.
    const ByteSpan encHash = verifier.subspan(40, 32);

    if (package.size() < 8)
        damaged(file, "its EncryptedPackage stream is too short for its size field");
    const uint64_t size = le64(package, 0);
    const uint64_t held = package.size() - 8;
    if (size > held)
        damaged(file,
                "its EncryptedPackage says it holds " +
                    withThousands(static_cast<long long>(std::min<uint64_t>(size, INT64_MAX))) +
                    " bytes, but the stream has only " +
                    withThousands(static_cast<long long>(held)));
    const uint64_t need = (size + 15) / 16 * 16;
    if (need > held)
        damaged(file, "its EncryptedPackage ends inside its last block");

    SecretBytes key;
    for (const std::string_view pw : candidatePasswords(passwords)) {
        const SecretBytes h = iterate(Hash::Sha1, salt, pw, kStandardSpins);
        const uint8_t block0[4] = {0, 0, 0, 0};
        const SecretBytes final = hash(Hash::Sha1, {h, block0});
        // x holds 64 bytes of 0x36 and then 64 bytes of 0x5C, each XORed with the 20-byte hash.
        // The key is SHA-1 of the first half followed by SHA-1 of the second (40 bytes), cut to
        // keyBits / 8: 16 bytes for AES-128 and 32 for AES-256.
        SecretBytes x(128);
        for (size_t i = 0; i < 64; ++i) {
            x[i] = static_cast<uint8_t>(0x36 ^ (i < final.size() ? final[i] : 0));
            x[64 + i] = static_cast<uint8_t>(0x5C ^ (i < final.size() ? final[i] : 0));
        }
        SecretBytes derived = hash(Hash::Sha1, {ByteSpan(x.data(), 64)});
        const SecretBytes x2 = hash(Hash::Sha1, {ByteSpan(x.data() + 64, 64)});
        derived.insert(derived.end(), x2.begin(), x2.end());
        derived.resize(keyBits / 8);
        SecretBytes v(16), vh(32);
        aesEcb(false, derived, encVerifier.data(), v.data(), 16);
        aesEcb(false, derived, encHash.data(), vh.data(), 32);
        const SecretBytes expected = hash(Hash::Sha1, {v});
        // A match requires SHA-1 of the decrypted verifier to equal the first 20 bytes of the
        // decrypted hash.
        if (sameBytes(expected.data(), vh.data(), 20)) {
            key = std::move(derived);
            byUserPassword = pw != kDefaultPassword;
            break;
        }
    }
    if (key.empty())
        noPassword(file, passwords, "Standard encryption, AES-" + std::to_string(keyBits));
    SecretBytes out(need);
    // One ECB pass over the whole package, rounded up to blocks; each block decrypts on its own.
    aesEcb(false, key, package.data() + 8, out.data(), need);
    out.resize(size);
    return out;
}

SecretBytes cbc(bool encrypt, ByteSpan key, ByteSpan iv, ByteSpan in) {
    SecretBytes out(in.begin(), in.end());
    // Zero-pads to whole blocks, so 20 bytes become 32; inputs already a multiple of 16 keep their
    // length.
    out.resize((out.size() + 15) / 16 * 16, 0);
    aesCbc(encrypt, key, iv, out.data(), out.data(), out.size());
    return out;
}

}  // namespace

EncryptedStreams encryptPackage(ByteSpan package, std::string_view password, uint32_t spinCount) {
    constexpr Hash h = Hash::Sha512;
    KeyParams k;
    k.hash = h;
    k.blockSize = 16;
    k.salt.resize(16);
    randomBytes(k.salt.data(), k.salt.size());
    std::vector<uint8_t> pwSalt(16);
    randomBytes(pwSalt.data(), pwSalt.size());
    // A fresh 32-byte AES-256 package key, a 16-byte random verifier and an HMAC key of SHA-512's
    // 64 bytes.
    SecretBytes secretKey(32), verifier(16), hmacKey(hashSize(h));
    randomBytes(secretKey.data(), secretKey.size());
    randomBytes(verifier.data(), verifier.size());
    randomBytes(hmacKey.data(), hmacKey.size());

    // The same derivation and block constants decryptAgile uses. pwSalt is 16 bytes, so used
    // directly as the IV it matches decryptAgile's ivPadded.
    const SecretBytes hashed = iterate(h, pwSalt, password, spinCount);
    auto keyFor = [&](ByteSpan block) { return fitted(hash(h, {hashed, block}), 32); };
    const SecretBytes encInput = cbc(true, keyFor(kVerifierInputBlock), pwSalt, verifier);
    const SecretBytes encValue =
        cbc(true, keyFor(kVerifierValueBlock), pwSalt, hash(h, {verifier}));
    const SecretBytes encKey = cbc(true, keyFor(kKeyValueBlock), pwSalt, secretKey);

    EncryptedStreams out;
    std::vector<uint8_t>& pkg = out.encryptedPackage;
    // The size field holds the true length, and the data is zero-padded to whole blocks, which
    // decryptAgile trims off again.
    const size_t padded = (package.size() + 15) / 16 * 16;
    pkg.resize(8 + padded, 0);
    for (int i = 0; i < 8; ++i)
        pkg[static_cast<size_t>(i)] = static_cast<uint8_t>(uint64_t{package.size()} >> (8 * i));
    std::copy(package.begin(), package.end(), pkg.begin() + 8);
    uint8_t index[4];
    // Segments and IVs are made the same way decryptAgile reads them back.
    for (size_t at = 0, seg = 0; at < padded; at += kSegment, ++seg) {
        putLe32(index, static_cast<uint32_t>(seg));
        const size_t n = std::min(kSegment, padded - at);
        aesCbc(true, secretKey, blockIv(k, index), pkg.data() + 8 + at, pkg.data() + 8 + at, n);
    }
    // The HMAC is taken over the finished stream, size field included, because decryptAgile checks
    // it over the same bytes.
    const SecretBytes mac = hmac(h, hmacKey, pkg);
    const SecretBytes encHmacKey = cbc(true, secretKey, blockIv(k, kHmacKeyBlock), hmacKey);
    const SecretBytes encHmacValue = cbc(true, secretKey, blockIv(k, kHmacValueBlock), mac);

    // Shared by keyData and encryptedKey; the saltValue attribute is left open for each element's
    // base64 salt.
    const std::string params =
        "blockSize=\"16\" keyBits=\"256\" hashSize=\"64\" cipherAlgorithm=\"AES\" "
        "cipherChaining=\"ChainingModeCBC\" hashAlgorithm=\"SHA512\" saltValue=\"";
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<encryption xmlns=\"" +
        std::string(kEncryptionNs) + "\" xmlns:p=\"" + std::string(kPasswordNs) +
        "\"><keyData saltSize=\"16\" " + params + base64Encode(k.salt) +
        "\"/><dataIntegrity encryptedHmacKey=\"" + base64Encode(encHmacKey) +
        "\" encryptedHmacValue=\"" + base64Encode(encHmacValue) +
        "\"/><keyEncryptors><keyEncryptor uri=\"" + std::string(kPasswordNs) +
        "\"><p:encryptedKey spinCount=\"" + std::to_string(spinCount) + "\" saltSize=\"16\" " +
        params + base64Encode(pwSalt) + "\" encryptedVerifierHashInput=\"" +
        base64Encode(encInput) + "\" encryptedVerifierHashValue=\"" + base64Encode(encValue) +
        "\" encryptedKeyValue=\"" + base64Encode(encKey) +
        "\"/></keyEncryptor></keyEncryptors></encryption>";
    // Version words 4 and 4, which decryptPackage sends to decryptAgile, then a 4-byte word; the
    // XML starts at offset 8, where decryptAgile begins parsing.
    out.encryptionInfo = {4, 0, 4, 0, 0x40, 0, 0, 0};
    out.encryptionInfo.insert(out.encryptionInfo.end(), xml.begin(), xml.end());
    return out;
}

// The Agile password hash, for callers outside this file.
SecretBytes agileKeyHash(Hash h, ByteSpan salt, std::string_view password, uint32_t spinCount) {
    return iterate(h, salt, password, spinCount);
}

SecretBytes decryptPackage(const fs::path& file, ByteSpan info, ByteSpan package,
                           const Passwords* passwords, bool* byUserPassword) {
    bool unused = false;
    // When the caller passes null, the flag goes to a local, so the decrypt functions can always
    // write it.
    bool& byUser = byUserPassword ? *byUserPassword : unused;
    try {
        if (info.size() < 8)
            damaged(file, "its EncryptionInfo stream is too short");
        // Two little-endian version words: 4.4 goes to Agile, x.2 to Standard and x.3 to
        // extensible encryption.
        const uint16_t major = static_cast<uint16_t>(info[0] | info[1] << 8);
        const uint16_t minor = static_cast<uint16_t>(info[2] | info[3] << 8);
        if (major == 4 && minor == 4)
            return decryptAgile(file, info, package, passwords, byUser);
        if ((major == 2 || major == 3 || major == 4) && minor == 2)
            return decryptStandard(file, info, package, passwords, byUser);
        if ((major == 3 || major == 4) && minor == 3)
            unsupported(
                file,
                "it is encrypted by an add-in (extensible encryption), which can't be read here");
        unsupported(file,
                    "it is encrypted in a way this program does not know (EncryptionInfo version " +
                        std::to_string(major) + "." + std::to_string(minor) + ")");
    } catch (const CryptoError& e) {
        throw FileError(file, ErrorKind::Internal,
                        std::string("it can't be decrypted: ") + e.what());
    }
}

}  // namespace tessaro::sheet::formats::crypto
