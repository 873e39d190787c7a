#include "spreadsheet/formats/crypto/biff_crypt.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/little_endian.h"
#include "spreadsheet/formats/crypto/crypto.h"

namespace tessaro::sheet::formats::crypto {
namespace fs = std::filesystem;
namespace {

// A position maps to block pos / 1,024 and offset pos % 1,024; for example, stream offset 2,500 is
// byte 452 of block 2.
constexpr size_t kRc4Block = 1024;  // the RC4 key changes at every 1,024 bytes of the stream

// Record types (MS-XLS 2.3) that matter here.
constexpr uint16_t kBof = 0x0809, kBofBiff2 = 0x0009, kBofBiff3 = 0x0209, kBofBiff4 = 0x0409;
constexpr uint16_t kEof = 0x000A;
constexpr uint16_t kFilePass = 0x002F;      // 2.4.117
constexpr uint16_t kBoundSheet = 0x0085;    // 2.4.28: its lbPlyPos is never encrypted
constexpr uint16_t kInterfaceHdr = 0x00E1;  // 2.4.146
constexpr uint16_t kUsrExcl = 0x0194, kFileLock = 0x0195, kRrdInfo = 0x0196, kRrdHead = 0x0138;

// Records whose bodies no scheme here touches; encryptedParts returns at once for them. BOUNDSHEET
// is not listed because only its first four bytes stay plain.
bool neverEncrypted(uint16_t type) {
    switch (type) {
        case kBof:
        case kBofBiff2:
        case kBofBiff3:
        case kBofBiff4:
        case kFilePass:
        case kInterfaceHdr:
        case kUsrExcl:
        case kFileLock:
        case kRrdInfo:
        case kRrdHead:
            return true;
        default:
            return false;
    }
}

// Never returns; the text is prefixed so that the FileError message reads as a sentence about the
// file.
[[noreturn]] void damaged(const fs::path& file, const std::string& what) {
    throw FileError(file, ErrorKind::Damaged, "it is damaged: " + what);
}

// The message depends on how many user passwords were given: none, one, or n (for example "none of
// the 3 passwords given opens it"). The built-in default is not counted.
[[noreturn]] void noPassword(const fs::path& file, const Passwords* passwords, const char* scheme) {
    const size_t n = passwords ? passwords->size() : 0;
    const std::string what = std::string("the workbook is password-protected (") + scheme + ")";
    if (n == 0)
        throw FileError(file, ErrorKind::PasswordProtected,
                        what + "; it opens only with its password");
    throw FileError(
        file, ErrorKind::PasswordProtected,
        what + " and " +
            (n == 1 ? std::string("the password given does not open it")
                    : "none of the " + std::to_string(n) + " passwords given opens it"));
}

// ---- XOR obfuscation (MS-OFFCRYPTO 2.3.7.1 to 2.3.7.3) ----

constexpr uint16_t kInitialCode[15] = {0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C,
                                       0x0E10, 0xF1CE, 0x313E, 0x1872, 0xE139,
                                       0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3};
// xorKey indexes this table downward from 0x68 (104, the last entry), using seven entries per
// password character, so a 15-character password uses all 105.
constexpr uint16_t kXorMatrix[105] = {
    0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09, 0x7B61, 0xF6C2, 0xFDA5, 0xEB6B, 0xC6F7,
    0x9DCF, 0x2BBF, 0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0, 0x0375, 0x06EA, 0x0DD4,
    0x1BA8, 0x3750, 0x6EA0, 0xDD40, 0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D, 0xAA7A, 0x44D5, 0x6F45,
    0xDE8A, 0xAD35, 0x4A4B, 0x9496, 0x390D, 0x721A, 0xEB23, 0xC667, 0x9CEF, 0x29FF, 0x53FE, 0xA7FC,
    0x5FD9, 0x47D3, 0x8FA6, 0x0F6D, 0x1EDA, 0x3DB4, 0x7B68, 0xF6D0, 0xB861, 0x60E3, 0xC1C6, 0x93AD,
    0x377B, 0x6EF6, 0xDDEC, 0x45A0, 0x8B40, 0x06A1, 0x0D42, 0x1A84, 0x3508, 0x6A10, 0xAA51, 0x4483,
    0x8906, 0x022D, 0x045A, 0x08B4, 0x1168, 0x76B4, 0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C,
    0x3730, 0x6E60, 0xDCC0, 0xA9A1, 0x4363, 0x86C6, 0x1DAD, 0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373,
    0x06E6, 0x0DCC, 0x1021, 0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4};
// Filler for the 16-byte XOR table past the password: xorArray reads it from index 15 - pw.size()
// downward, and reads kPad[0] for the slot after an odd-length password.
constexpr uint8_t kPad[15] = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80,
                              0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};

// The single-byte form of a password: of each UTF-16 unit its low byte, or
// its high byte when the low one is 0. Empty when it is longer than 15.
SecretBytes singleBytes(std::string_view password) {
    const SecretBytes u = utf16le(password);
    SecretBytes out;
    // The test counts UTF-16 units, so 16 or more units give an empty result; empty input also
    // gives empty, and the caller skips any empty result.
    if (u.size() / 2 > 15)
        return out;
    for (size_t i = 0; i + 1 < u.size(); i += 2)
        out.push_back(u[i] != 0 ? u[i] : u[i + 1]);
    return out;
}

// Folds the password bytes, last to first, into a 15-bit value that rotates left by one before
// each byte. It then folds in the length and XORs a fixed constant; the caller compares the result
// with the verifier word in FILEPASS.
uint16_t xorVerifier(const SecretBytes& pw) {
    uint16_t v = 0;
    auto step = [&v](uint8_t b) {
        // Bit 14 is taken before the shift pushes it out, and becomes bit 0; the 0x7FFF mask keeps
        // v at 15 bits before the byte is XORed in.
        const uint16_t high = (v & 0x4000) ? 1 : 0;
        v = static_cast<uint16_t>(((v << 1) & 0x7FFF) | high) ^ b;
    };
    for (size_t i = pw.size(); i-- > 0;)
        step(pw[i]);
    step(static_cast<uint8_t>(pw.size()));
    return v ^ 0xCE4B;
}

// Starts from the kInitialCode entry for the password length (1 to 15, so pw must not be empty).
// For each character, last to first, and for each of its bits 6 down to 0, it XORs in the matrix
// entry at a falling index. A 2-character password ends at index 91.
uint16_t xorKey(const SecretBytes& pw) {
    uint16_t key = kInitialCode[pw.size() - 1];
    int element = 0x68;
    for (size_t i = pw.size(); i-- > 0;) {
        uint8_t c = pw[i];
        for (int bit = 0; bit < 7; ++bit) {
            if (c & 0x40)
                key ^= kXorMatrix[element];
            c = static_cast<uint8_t>(c << 1);
            --element;
        }
    }
    return key;
}

// XOR, then a one-bit right rotation; for example, a ^ b = 0x03 gives 0x81.
uint8_t xorRor(uint8_t a, uint8_t b) {
    const uint8_t v = a ^ b;
    return static_cast<uint8_t>(v >> 1 | v << 7);
}

// The table puts each password byte at its own index, XORed with the key's low byte at even
// indexes and its high byte at odd ones. kPad fills the rest from index 15 downward with the same
// high/low alternation.
std::array<uint8_t, 16> xorArray(const SecretBytes& pw, uint16_t key) {
    std::array<uint8_t, 16> out{};
    const uint8_t high = static_cast<uint8_t>(key >> 8), low = static_cast<uint8_t>(key & 0xFF);
    size_t index = pw.size();
    // With an odd length, slot pw.size() takes kPad[0] and the last character is placed here, so
    // the loop below always starts from an even index.
    if (index % 2 == 1) {
        out[index] = xorRor(kPad[0], high);
        --index;
        out[index] = xorRor(pw[pw.size() - 1], low);
    }
    while (index > 0) {
        --index;
        out[index] = xorRor(pw[index], high);
        --index;
        out[index] = xorRor(pw[index], low);
    }
    // Fills the table from the end: for a length of 3, pad starts at 12, and six rounds put
    // kPad[12] down to kPad[1] into out[15] down to out[4]; out[3] was set above.
    int at = 15;
    for (int pad = 15 - static_cast<int>(pw.size()); pad > 0;) {
        out[at--] = xorRor(kPad[pad--], high);
        out[at--] = xorRor(kPad[pad--], low);
    }
    return out;
}

// ---- RC4 (2.3.6) and RC4 CryptoAPI (2.3.5) ----

struct Rc4Scheme {
    // False: MD5 derivation with a 5-byte base; true: SHA-1 derivation with a key length taken
    // from the header.
    bool cryptoApi = false;
    // Only rc4BlockKey's CryptoAPI branch reads this field; the plain branch always makes a
    // 16-byte MD5 key.
    size_t keyBytes = 16;  // CryptoAPI: keySize / 8
    // As read from FILEPASS: 16 bytes each, except verifierHash, which is 20 bytes under
    // CryptoAPI.
    std::vector<uint8_t> salt, verifier, verifierHash;
};

// The key of one 1,024-byte block, from what the password gave.
SecretBytes rc4BlockKey(const Rc4Scheme& s, const SecretBytes& base, uint32_t block) {
    // The block number as 4 little-endian bytes, appended after the base.
    const uint8_t b[4] = {static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8),
                          static_cast<uint8_t>(block >> 16), static_cast<uint8_t>(block >> 24)};
    // Plain RC4: MD5 over the first 5 bytes of the base and the block number.
    if (!s.cryptoApi)
        return hash(Hash::Md5, {ByteSpan(base.data(), 5), b});
    SecretBytes key = hash(Hash::Sha1, {base, b});
    // The 20-byte SHA-1 output is cut to the key length; for example, 128 bits keep 16 bytes and
    // 56 bits keep 7.
    key.resize(s.keyBytes);
    if (s.keyBytes == 5)
        key.resize(16, 0);  // a 40-bit key is used as 128 bits with zeros
    return key;
}

// CryptoAPI: SHA-1 of the salt followed by the UTF-16LE password. Plain RC4: the first 5 bytes of
// MD5(password) and the 16-byte salt, repeated 16 times (336 bytes), then hashed with MD5 again.
SecretBytes rc4Base(const Rc4Scheme& s, std::string_view password) {
    const SecretBytes pw = utf16le(password);
    if (s.cryptoApi)
        return hash(Hash::Sha1, {s.salt, pw});
    const SecretBytes h0 = hash(Hash::Md5, {pw});
    SecretBytes buf;
    for (int i = 0; i < 16; ++i) {
        buf.insert(buf.end(), h0.begin(), h0.begin() + 5);
        buf.insert(buf.end(), s.salt.begin(), s.salt.end());
    }
    return hash(Hash::Md5, {buf});
}

// Runs the verifier and then its stored hash through one block-0 key stream, so the hash is
// decrypted with the key bytes that follow the verifier's 16. It succeeds when hashing the
// decrypted verifier gives the decrypted hash.
bool rc4Verifies(const Rc4Scheme& s, const SecretBytes& base) {
    Rc4 rc4(rc4BlockKey(s, base, 0));
    SecretBytes v(s.verifier.begin(), s.verifier.end());
    SecretBytes h(s.verifierHash.begin(), s.verifierHash.end());
    rc4.apply(v.data(), v.size());
    rc4.apply(h.data(), h.size());
    const SecretBytes expected = hash(s.cryptoApi ? Hash::Sha1 : Hash::Md5, {v});
    // The size test comes first because sameBytes reads h.size() bytes from both buffers.
    return expected.size() == h.size() && sameBytes(expected.data(), h.data(), h.size());
}

// XORs the key stream at stream offsets [pos, pos + n) into `data`, moving
// through the stream forward only.
class Rc4Stream {
  public:
    // Keeps a reference to the scheme, which must outlive this object; the base is moved in.
    Rc4Stream(const Rc4Scheme& s, SecretBytes base) : s_(s), base_(std::move(base)) {}
    void apply(uint8_t* data, size_t pos, size_t n) {
        while (n > 0) {
            const uint32_t block = static_cast<uint32_t>(pos / kRc4Block);
            const size_t off = pos % kRc4Block;
            // The cipher is rekeyed when there is none yet, when the block changes, or when the
            // wanted offset lies behind what was already used, since RC4 cannot rewind.
            if (!rc4_ || block != block_ || off < off_) {
                rc4_ = std::make_unique<Rc4>(rc4BlockKey(s_, base_, block));
                block_ = block;
                off_ = 0;
            }
            // Bytes left plain, such as record headers, still use up key stream. If one body ends
            // at offset 96 and the next starts at 100, 4 key bytes are thrown away here.
            if (off > off_) {
                uint8_t skip[kRc4Block] = {};
                rc4_->apply(skip, off - off_);
                off_ = off;
            }
            // One step never crosses a block edge. For example, pos 1,020 with n 10 takes 4 bytes
            // from block 0; the next round rekeys for block 1 and takes 6.
            const size_t k = std::min(n, kRc4Block - off);
            rc4_->apply(data, k);
            off_ += k;
            pos += k;
            data += k;
            n -= k;
        }
    }

  private:
    const Rc4Scheme& s_;
    SecretBytes base_;
    std::unique_ptr<Rc4> rc4_;
    // block_ is the block the current cipher was keyed for, and off_ is how far into that block
    // its key stream has been used.
    uint32_t block_ = 0;
    size_t off_ = 0;
};

// Calls `f(type, bodyStart, bodySize)` for every record from `pos` to the
// end; a record cut short by the end is given only up to the end (the
// reader reports it).
template <class F>
void eachRecord(std::vector<uint8_t>& s, size_t pos, F f) {
    while (pos + 4 <= s.size()) {
        const uint16_t type = le16(&s[pos]);
        const size_t size = le16(&s[pos + 2]);
        const size_t start = pos + 4;
        // have is capped at the bytes left, while size is the declared length; the XOR scheme
        // needs the declared length.
        f(type, start, std::min(size, s.size() - start), size);
        // Advances by the declared size, so a record cut short by the end ends the loop.
        pos = start + size;
    }
}

// The byte ranges of a record that are encrypted.
template <class F>
void encryptedParts(uint16_t type, size_t start, size_t have, F f) {
    if (neverEncrypted(type))
        return;
    // The first four bytes of BOUNDSHEET hold a stream position and stay plain; only the rest is
    // decrypted.
    if (type == kBoundSheet) {
        if (have > 4)
            f(start + 4, have - 4);
        return;
    }
    if (have > 0)
        f(start, have);
}

}  // namespace

bool decryptBiffStream(const fs::path& file, std::vector<uint8_t>& s, const Passwords* passwords,
                       bool* byUserPassword) {
    // At least 8 bytes are needed to read the BOF type and its version word at offset 4.
    if (s.size() < 8)
        return false;
    const uint16_t bofType = le16(&s[0]);
    if (bofType != kBof && bofType != kBofBiff2 && bofType != kBofBiff3 && bofType != kBofBiff4)
        return false;
    // Only a BOF whose version word is 0x0600 counts as BIFF8; any other BOF goes to the XOR
    // scheme below.
    const bool biff8 = bofType == kBof && le16(&s[4]) == 0x0600;
    // FILEPASS follows the first BOF; look through the first substream only.
    size_t at = 0, filePass = 0, filePassSize = 0;
    // The scan stops at FILEPASS or at the first EOF. An EOF first, or running off the end, means
    // the stream is not encrypted.
    for (size_t pos = 0; pos + 4 <= s.size();) {
        const uint16_t type = le16(&s[pos]);
        const size_t size = le16(&s[pos + 2]);
        if (type == kFilePass) {
            // at is the first byte after FILEPASS, where decryption starts. It is never 0 once the
            // record is found, so 0 means not found.
            at = pos + 4 + size;
            filePass = pos + 4;
            filePassSize = size;
            break;
        }
        if (type == kEof)
            return false;
        pos += 4 + size;
    }
    if (at == 0)
        return false;
    // FILEPASS itself may declare more bytes than the stream holds.
    if (at > s.size())
        damaged(file, "its FILEPASS record runs past the end of the stream");
    const uint8_t* fp = &s[filePass];

    // Only CryptoError is caught here; any FileError raised inside passes through unchanged.
    try {
        if (biff8 && filePassSize < 2)
            damaged(file, "its FILEPASS record is " + std::to_string(filePassSize) +
                              " bytes, too short to say how it was encrypted");
        // XOR obfuscation: BIFF5 and older always; BIFF8 with type 0.
        const bool xorScheme = !biff8 || (filePassSize >= 2 && le16(fp) == 0);
        if (xorScheme) {
            // A BIFF8 FILEPASS starts with a 2-byte type word before the key and verifier words;
            // older ones start straight with the key.
            const size_t off = biff8 ? 2 : 0;
            if (filePassSize < off + 4)
                damaged(file, "its FILEPASS record is " + std::to_string(filePassSize) +
                                  " bytes, too short for XOR obfuscation");
            const uint16_t key = le16(fp + off), verifier = le16(fp + off + 2);
            std::array<uint8_t, 16> table{};
            bool found = false;
            // The default password is tried first; the first candidate whose verifier and key both
            // match the stored words is used.
            for (const std::string_view pw : candidatePasswords(passwords)) {
                const SecretBytes b = singleBytes(pw);
                if (b.empty() || xorVerifier(b) != verifier || xorKey(b) != key)
                    continue;
                table = xorArray(b, key);
                found = true;
                if (byUserPassword)
                    *byUserPassword = pw != kDefaultPassword;
                break;
            }
            if (!found)
                noPassword(file, passwords, "XOR obfuscation");
            // The declared record size is passed on because it shifts the table index below.
            eachRecord(s, at, [&](uint16_t type, size_t start, size_t have, size_t size) {
                encryptedParts(type, start, have, [&](size_t from, size_t n) {
                    for (size_t p = from; p < from + n; ++p) {
                        // Each byte is XORed with table[(position + declared record size) % 16]
                        // and then rotated left by 3 bits. For example, position 100 in a record
                        // of size 20 uses table[120 % 16], which is table[8].
                        const uint8_t v = s[p] ^ table[(p + size) % 16];
                        s[p] = static_cast<uint8_t>(v >> 5 | v << 3);
                    }
                });
            });
            // The table comes from the password, so it is wiped before return.
            wipe(table.data(), table.size());
            return true;
        }

        // Any BIFF8 FILEPASS that is not XOR must name type 1 and carry two version words (6
        // bytes). A record too short for the type word is reported as type 0.
        if (filePassSize < 6 || le16(fp) != 1)
            damaged(file, "its FILEPASS record names encryption type " +
                              std::to_string(filePassSize >= 2 ? le16(fp) : 0) +
                              " (0 and 1 were expected)");
        const uint16_t major = le16(fp + 2), minor = le16(fp + 4);
        Rc4Scheme scheme;
        const uint8_t* p = fp + 6;
        const size_t left = filePassSize - 6;
        // Version 1.1, plain RC4: a 16-byte salt, a 16-byte verifier and a 16-byte verifier hash,
        // 48 bytes after the version words.
        if (major == 1 && minor == 1) {
            if (left < 48)
                damaged(file, "its FILEPASS record is too short for RC4 encryption");
            scheme.salt.assign(p, p + 16);
            scheme.verifier.assign(p + 16, p + 32);
            scheme.verifierHash.assign(p + 32, p + 48);
        } else if ((major == 2 || major == 3 || major == 4) && minor == 2) {
            scheme.cryptoApi = true;
            if (left < 8)
                damaged(file, "its FILEPASS record is too short for RC4 CryptoAPI encryption");
            const uint32_t headerSize = le32(p + 4);
            // Keeping headerSize within left - 8 keeps h + headerSize inside FILEPASS. left is at
            // least 8 here, so the subtraction cannot wrap.
            if (headerSize < 32 || headerSize > left - 8)
                damaged(file, "its encryption header is said to be " + std::to_string(headerSize) +
                                  " bytes, which the FILEPASS record does not hold");
            const uint8_t* h = p + 8;
            // algId and algHash sit at offsets 8 and 12 of the header; besides the one value each
            // accepts, 0 is also let through.
            const uint32_t algId = le32(h + 8), algHash = le32(h + 12);
            uint32_t keyBits = le32(h + 16);
            if (algId != 0 && algId != 0x6801)
                throw FileError(
                    file, ErrorKind::Unsupported,
                    "it is encrypted with a CryptoAPI cipher other than RC4, which can't "
                    "be read here");
            if (algHash != 0 && algHash != 0x8004)
                throw FileError(file, ErrorKind::Unsupported,
                                "it is encrypted with a CryptoAPI hash other than SHA-1, which "
                                "can't be read here");
            if (keyBits == 0)
                keyBits = 40;
            // For example, 56 bits give a 7-byte key, and 44 is refused as not a whole number of
            // bytes.
            if (keyBits < 40 || keyBits > 128 || keyBits % 8 != 0)
                damaged(file, "its RC4 key size is " + std::to_string(keyBits) +
                                  " bits (40 to 128 were expected)");
            scheme.keyBytes = keyBits / 8;
            const uint8_t* v = h + headerSize;
            const size_t vLeft = left - 8 - headerSize;
            // A 4-byte salt size, a 16-byte salt, a 16-byte verifier, a 4-byte hash size and a
            // 20-byte hash: 60 bytes.
            if (vLeft < 4 + 16 + 16 + 4 + 20)
                damaged(file, "its password verifier is cut short");
            const uint32_t saltSize = le32(v);
            if (saltSize != 16)
                damaged(file, "its salt is said to be " + std::to_string(saltSize) +
                                  " bytes (16 were expected)");
            const uint32_t hashSize = le32(v + 36);
            if (hashSize != 20)
                damaged(file, "its verifier hash is said to be " + std::to_string(hashSize) +
                                  " bytes (SHA-1 makes 20)");
            scheme.salt.assign(v + 4, v + 20);
            scheme.verifier.assign(v + 20, v + 36);
            scheme.verifierHash.assign(v + 40, v + 60);
        } else {
            throw FileError(file, ErrorKind::Unsupported,
                            "it is encrypted in a way this program does not know (version " +
                                std::to_string(major) + "." + std::to_string(minor) + ")");
        }
        // A base that verifies is a hash output and never empty, so empty after the loop means no
        // password matched.
        SecretBytes base;
        for (const std::string_view pw : candidatePasswords(passwords)) {
            SecretBytes b = rc4Base(scheme, pw);
            if (rc4Verifies(scheme, b)) {
                base = std::move(b);
                if (byUserPassword)
                    *byUserPassword = pw != kDefaultPassword;
                break;
            }
        }
        if (base.empty())
            noPassword(file, passwords,
                       scheme.cryptoApi ? "RC4 CryptoAPI encryption" : "RC4 encryption");
        // One stream object serves the whole workbook stream; keys follow absolute stream offsets,
        // not record boundaries.
        Rc4Stream keys(scheme, std::move(base));
        eachRecord(s, at, [&](uint16_t type, size_t start, size_t have, size_t) {
            encryptedParts(type, start, have,
                           [&](size_t from, size_t n) { keys.apply(&s[from], from, n); });
        });
        return true;
    } catch (const CryptoError& e) {
        throw FileError(file, ErrorKind::Internal,
                        std::string("it can't be decrypted: ") + e.what());
    }
}

}  // namespace tessaro::sheet::formats::crypto
