// Password-protected workbooks: each scheme opens with its password to the
// cells of its plain source, and every way of getting it wrong is a clear
// error. The fixtures come from LibreOffice and from
// fixtures/crypto/make_fixtures.py, judged by msoffcrypto-tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine_test_util.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/ole2.h"
#include "spreadsheet/formats/crypto/ooxml_crypt.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/formats/passwords.h"
#include "spreadsheet/worksheet.h"

namespace tessaro::sheet {
namespace {

namespace fs = std::filesystem;
using engine_test::describe;
using formats::Passwords;
using formats::Secret;

constexpr const char* kPassword = "tessaro-1234";

fs::path fixture(const std::string& name) {
    return test::fixturePath("crypto/" + name);
}

Passwords passwords(std::initializer_list<const char*> list) {
    Passwords p;
    for (const char* s : list)
        p.add(Secret(s));
    return p;
}

// The message of the FileError reading `file` throws, checked for its kind.
std::string refusal(const fs::path& file, ErrorKind kind, const Passwords* pw = nullptr) {
    try {
        formats::read(file, {}, pw);
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
        EXPECT_EQ(e.file(), file);
        return e.what();
    }
    ADD_FAILURE() << file << " was read";
    return {};
}

struct Scheme {
    const char* file;
    const char* scheme;  // as the refusal names it
    int rows;
};

const Scheme kSchemes[] = {
    {"agile_aes256_sha512.xlsx", "Agile encryption, AES-256", 121},
    {"standard_aes128.xlsx", "Standard encryption, AES-128", 121},
    {"libreoffice_rc4.xls", "(RC4 encryption)", 121},
    {"rc4_cryptoapi_128.xls", "RC4 CryptoAPI encryption", 121},
    {"rc4_cryptoapi_40.xls", "RC4 CryptoAPI encryption", 121},
    {"xor_biff8.xls", "XOR obfuscation", 121},
    {"xor_biff5.xls", "XOR obfuscation", 40},
};

// With its password each file gives the cells of the plain source, the
// password tried after a wrong one; without it, a refusal that names the
// scheme and says nothing of the passwords tried.
TEST(ProtectedRead, EachSchemeOpensWithItsPasswordOnly) {
    for (const Scheme& s : kSchemes) {
        SCOPED_TRACE(s.file);
        const Passwords right = passwords({"wrong", kPassword});
        const auto book = formats::read(fixture(s.file), {}, &right);
        const Worksheet& ws = *book->worksheets().at(0);
        EXPECT_EQ(ws.name(), "급여");
        EXPECT_EQ(describe(ws, 0, 0), "t:이름");
        EXPECT_EQ(describe(ws, 1, 0), "t:사원001");
        EXPECT_EQ(describe(ws, 1, 1), "n:1.5");
        EXPECT_EQ(describe(ws, s.rows - 1, 2), "t:memo " + std::to_string((s.rows - 1) * 7));
        EXPECT_EQ(ws.usedRange().rows(), s.rows);

        const std::string none = refusal(fixture(s.file), ErrorKind::PasswordProtected);
        EXPECT_NE(none.find(s.scheme), std::string::npos) << none;
        EXPECT_NE(none.find("opens only with its password"), std::string::npos) << none;
        const Passwords wrong = passwords({"tessaro-123", "Tessaro-1234"});
        const std::string bad = refusal(fixture(s.file), ErrorKind::PasswordProtected, &wrong);
        EXPECT_NE(bad.find("none of the 2 passwords given opens it"), std::string::npos) << bad;
        EXPECT_EQ(bad.find("tessaro-123"), std::string::npos) << bad;
    }
}

// The decrypted package is read from memory: nothing appears beside the
// input, and the same bytes given from memory open alike.
TEST(ProtectedRead, LeavesNoCopyBesideTheInput) {
    engine_test::Scratch dir;
    const std::string bytes = engine_test::slurp(fixture("agile_aes256_sha512.xlsx"));
    engine_test::spit(dir / "pay.xlsx", bytes);
    const Passwords pw = passwords({kPassword});
    const auto book = formats::read(dir / "pay.xlsx", {}, &pw);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    const auto again = formats::readBytes(bytes, "pay.xlsx", {}, &pw);
    EXPECT_EQ(describe(*again->worksheets().at(0), 120, 2), "t:memo 840");
}

// The default key of a write-reserved file opens it without asking.
TEST(ProtectedRead, VelvetSweatshopOpensWithoutAPassword) {
    const auto book = formats::read(fixture("agile_velvet_sweatshop.xlsx"));
    EXPECT_EQ(describe(*book->worksheets().at(0), 0, 0), "t:이름");
}

// Hostile descriptors and packages are refused before (or instead of)
// being decrypted, each with what is wrong.
TEST(ProtectedRead, HostileFilesGiveClearErrors) {
    const Passwords pw = passwords({kPassword});
    struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"hostile/agile_spin_count_4_billion.xlsx",
         "asks for 4,294,967,295 rounds of key derivation; more than 10,000,000 are refused"},
        {"hostile/agile_key_bits_lie.xlsx", "the AES key size of its password key is 1024 bits"},
        {"hostile/agile_salt_size_lies.xlsx",
         "the salt of its password key is said to be 64 bytes but holds 16"},
        {"hostile/agile_package_size_lies.xlsx", "bytes, but the stream has only"},
        {"hostile/agile_truncated_package.xlsx", "bytes, but the stream has only"},
        {"hostile/agile_wrong_hmac.xlsx", "integrity check (HMAC)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string what = refusal(fixture(c.file), ErrorKind::Damaged, &pw);
        EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
}

// What we encrypt opens with its password, here and in msoffcrypto-tool,
// to the same cells.
TEST(ProtectedWrite, AgilePackageDecryptsHereAndInMsoffcrypto) {
    engine_test::Scratch dir;
    Workbook book;
    Worksheet& ws = book.addWorksheet("급여");
    ws.setNumber(0, 0, 42);
    ws.setText(0, 1, "비밀");
    formats::write(book, dir / "plain.xlsx");
    const std::string plain = engine_test::slurp(dir / "plain.xlsx");
    const auto streams = formats::crypto::encryptPackage(
        {reinterpret_cast<const uint8_t*>(plain.data()), plain.size()}, kPassword, 1000);
    formats::ole2::writeCompoundFile(dir / "locked.xlsx", dir / "locked.xlsx",
                                     {{"EncryptionInfo", &streams.encryptionInfo},
                                      {"EncryptedPackage", &streams.encryptedPackage}});
    const Passwords pw = passwords({kPassword});
    const auto back = formats::read(dir / "locked.xlsx", {}, &pw);
    EXPECT_EQ(describe(*back->worksheets().at(0), 0, 1), "t:비밀");
    refusal(dir / "locked.xlsx", ErrorKind::PasswordProtected);

    if (std::system("/usr/bin/python3 -c 'import msoffcrypto, openpyxl' 2>/dev/null") != 0)
        GTEST_SKIP() << "msoffcrypto-tool is not installed";
    engine_test::spit(dir / "judge.py",
                      "import io, msoffcrypto, openpyxl\n"
                      "f = msoffcrypto.OfficeFile(open('locked.xlsx', 'rb'))\n"
                      "f.load_key(password='tessaro-1234')\n"
                      "out = io.BytesIO()\n"
                      "f.decrypt(out, verify_integrity=True)\n"
                      "ws = openpyxl.load_workbook(out).active\n"
                      "print(ws.title, ws['A1'].value, ws['B1'].value)\n");
    const std::string cmd =
        "cd '" + dir.path().string() + "' && /usr/bin/python3 judge.py > judged.txt 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << engine_test::slurp(dir / "judged.txt");
    EXPECT_EQ(engine_test::slurp(dir / "judged.txt"), "급여 42 비밀\n");
}

}  // namespace
}  // namespace tessaro::sheet
