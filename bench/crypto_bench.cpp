// Protected workbooks: the time to open a password-protected xlsx of
// --rows rows by 10 columns (Agile encryption, AES-256, SHA-512, 100,000
// spins, as current office programs write it) against the same file
// unprotected, and the key derivation alone at 100,000 spins. Goal: the
// derivation under 0.2 s.
//
//   crypto_bench [--rows N] [--dir FOLDER]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "measure.h"
#include "sample_book.h"
#include "spreadsheet/formats/common/ole2.h"
#include "spreadsheet/formats/crypto/ooxml_crypt.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/workbook.h"

namespace {

using namespace tessaro::bench;
namespace fs = std::filesystem;
namespace formats = tessaro::sheet::formats;
namespace crypto = tessaro::sheet::formats::crypto;

// The password both encrypts the protected copy and unlocks it in the timed read; the derivation
// loop also hashes it, so a change here applies to all three.
constexpr const char* kPassword = "bench-password";

// Reads the file three times and returns the median, so one slow run does not skew the figure.
// Each book is destroyed after its time is taken, so teardown is never counted.
double timeRead(const fs::path& file, const formats::Passwords* passwords) {
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        auto book = formats::read(file, {}, passwords);
        runs.push_back(secondsSince(start));
    }
    return median(runs);
}

}  // namespace

// The row count is set before parsing so that --rows can override it; `cols` stays zero, so
// parseOptions rejects --cols here.
int main(int argc, char** argv) {
    FileOptions o;
    o.rows = 100'000;
    if (!parseOptions(argc, argv, "", "crypto_bench [--rows N] [--dir FOLDER]", o))
        return 2;
    const fs::path plain = o.dir / "crypto_bench_plain.xlsx";
    const fs::path locked = o.dir / "crypto_bench_protected.xlsx";
    {
        tessaro::sheet::Workbook book;
        fillSample(book, o.rows, 10, [](int c) { return c == 1 || c == 5; });
        formats::write(book, plain);
    }
    // The whole unprotected package is read into memory and encrypted from there; its size is also
    // printed later as the package size.
    std::ifstream in(plain, std::ios::binary);
    const std::vector<uint8_t> package((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    const crypto::EncryptedStreams streams = crypto::encryptPackage(package, kPassword);
    formats::ole2::writeCompoundFile(locked, locked,
                                     {{"EncryptionInfo", &streams.encryptionInfo},
                                      {"EncryptedPackage", &streams.encryptedPackage}});

    // Only the protected read gets passwords; the unprotected read passes null.
    formats::Passwords passwords;
    passwords.add(formats::Secret(kPassword));
    const double plainSeconds = timeRead(plain, nullptr);
    const double lockedSeconds = timeRead(locked, &passwords);

    // The salt is fixed and the result discarded, since only the time of 100,000 spins matters;
    // the median of five runs is compared with the 0.2 s goal.
    std::vector<double> derive;
    const std::vector<uint8_t> salt(16, 0x5A);
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        (void)crypto::agileKeyHash(crypto::Hash::Sha512, salt, kPassword, 100'000);
        derive.push_back(secondsSince(start));
    }
    const double deriveSeconds = median(derive);

    std::printf("rows %d, package %.1f MB\n", o.rows, package.size() / 1e6);
    std::printf("open unprotected      %.3f s\n", plainSeconds);
    // The difference is the cost that protection adds to opening the same data.
    std::printf("open protected        %.3f s  (+%.3f s)\n", lockedSeconds,
                lockedSeconds - plainSeconds);
    std::printf("key derivation 100k   %.3f s  (SHA-512; goal under 0.2 s: %s)\n", deriveSeconds,
                deriveSeconds < 0.2 ? "met" : "NOT met");
    fs::remove(plain);
    fs::remove(locked);
    return 0;
}
