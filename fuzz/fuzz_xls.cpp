// Compound files: the OLE2 container (libgsf, then our own walk), the BIFF5/7/8
// workbook stream, and the decryption of protected ones (FILEPASS in BIFF,
// EncryptionInfo + EncryptedPackage of OOXML). The seeds' password is given,
// so that mutations reach past the password check into the decrypted bytes.
#include "fuzz_reader.h"
#include "spreadsheet/formats/common/readers.h"
#include "spreadsheet/formats/passwords.h"

using tessaro::sheet::formats::ByteSource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tessaro::sheet::formats::Passwords* passwords = [] {
        auto* p = new tessaro::sheet::formats::Passwords();
        p->add(tessaro::sheet::formats::Secret("tessaro-1234"));
        return p;
    }();
    return tessaro::fuzz::readOne(data, size, "fuzz.xls", [](const ByteSource& src) {
        return tessaro::sheet::formats::readXls(src, passwords);
    });
}
