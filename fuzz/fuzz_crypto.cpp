// The decryption layer alone, past the compound-file container: the
// EncryptionInfo descriptor (Agile XML, Standard header) with its
// EncryptedPackage, and the FILEPASS record of a BIFF stream with the
// records after it. The seeds' password is given, so that mutations reach
// past the password check into the integrity check and the decrypted bytes.
//   byte 0, even: OOXML; bytes 1-4 the EncryptionInfo's size (little-endian),
//                 then EncryptionInfo, then EncryptedPackage
//   byte 0, odd:  a BIFF workbook stream
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/crypto/biff_crypt.h"
#include "spreadsheet/formats/crypto/ooxml_crypt.h"
#include "spreadsheet/formats/passwords.h"

namespace crypto = tessaro::sheet::formats::crypto;
using tessaro::sheet::FileError;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tessaro::sheet::formats::Passwords* passwords = [] {
        auto* p = new tessaro::sheet::formats::Passwords();
        p->add(tessaro::sheet::formats::Secret("tessaro-1234"));
        return p;
    }();
    if (size < 1)
        return 0;
    const char* const name = "fuzz.bin";
    volatile uint8_t sink = 0;
    try {
        if ((data[0] & 1) == 0) {
            if (size < 5)
                return 0;
            size_t infoSize = data[1] | data[2] << 8 | data[3] << 16 | size_t{data[4]} << 24;
            if (infoSize > size - 5)
                infoSize = size - 5;
            const crypto::ByteSpan info(data + 5, infoSize);
            const crypto::ByteSpan package(data + 5 + infoSize, size - 5 - infoSize);
            bool byUser = false;
            const crypto::SecretBytes plain =
                crypto::decryptPackage(name, info, package, passwords, &byUser);
            for (uint8_t b : plain)
                sink = sink ^ b;
        } else {
            std::vector<uint8_t> stream(data + 1, data + size);
            bool byUser = false;
            if (crypto::decryptBiffStream(name, stream, passwords, &byUser))
                for (uint8_t b : stream)
                    sink = sink ^ b;
        }
    } catch (const FileError& e) {
        if (e.file() != name)
            std::abort();  // an error must name the file it is about
    }
    return 0;
}
