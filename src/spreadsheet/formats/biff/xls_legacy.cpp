// Excel 2.x to 4.0 worksheets are bare BIFF streams, not compound files; the
// records are read by the same reader as later versions. Also the code-page
// text those versions and Excel 5.0/95 store.
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/biff/biff_codepage.h"
#include "spreadsheet/formats/common/readers.h"
#include "spreadsheet/formats/common/text_util.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/utf8.h"

namespace tessaro::sheet::formats {

namespace fs = std::filesystem;

namespace biff {

namespace {

const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

// iconv's name of a CODEPAGE value (2.4.52).
std::string charsetOf(uint16_t id) {
    switch (id) {
        case 367:
            return "ASCII";
        case 1200:
            return "UTF-16LE";
        case 10000:
        case 32768:
            return "MACINTOSH";
        case 32769:
            return "CP1252";
        default:
            return "CP" + std::to_string(id);
    }
}

}  // namespace

CodePage::CodePage() {
    set(1252);
}

CodePage::~CodePage() {
    if (cd_)
        iconv_close(static_cast<iconv_t>(cd_));
}

bool CodePage::set(uint16_t id) {
    const iconv_t cd = iconv_open("UTF-8", charsetOf(id).c_str());
    if (cd == kNoIconv)
        return false;
    if (cd_)
        iconv_close(static_cast<iconv_t>(cd_));
    cd_ = cd;
    id_ = id;
    return true;
}

void CodePage::decode(const uint8_t* bytes, size_t size, std::string& out) {
    size_t i = 0;
    while (i < size && bytes[i] < 0x80)
        ++i;
    out.append(reinterpret_cast<const char*>(bytes), i);  // ASCII needs no iconv
    if (i == size)
        return;
    auto cd = static_cast<iconv_t>(cd_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes + i));
    size_t inLeft = size - i;
    char buf[256];
    while (inLeft > 0) {
        char* o = buf;
        size_t outLeft = sizeof buf;
        const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
        out.append(buf, static_cast<size_t>(o - buf));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // An invalid or cut-off character: mark it and go on after it.
            char rep[4];
            char* p = rep;
            putUtf8(0xFFFD, p);
            out.append(rep, static_cast<size_t>(p - rep));
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
}

}  // namespace biff

std::unique_ptr<Workbook> readBiffStream(const fs::path& file) {
    return readBiffStream(ByteSource(file));
}

std::unique_ptr<Workbook> readBiffStream(const ByteSource& src, const Passwords* passwords,
                                         const ReadOptions& options) {
    const std::string bytes = src.readAll();
    return readBiffRecords(src.name(), std::vector<uint8_t>(bytes.begin(), bytes.end()), passwords,
                           options);
}

}  // namespace tessaro::sheet::formats
