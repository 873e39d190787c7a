#include "spreadsheet/formats/formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

#include "spreadsheet/errors.h"

namespace tessaro::sheet::formats {
namespace fs = std::filesystem;

namespace {

std::string lowerExtension(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

}  // namespace

FileKind detect(const fs::path& file) {
    std::error_code ec;
    if (fs::is_directory(file, ec))
        throw FileError(file, "is a folder, not a spreadsheet file");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw FileError(file, std::string("can't be opened: ") + std::strerror(errno));
    unsigned char head[8] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const auto got = in.gcount();
    if (got == 0)
        return FileKind::Empty;
    static const unsigned char kOle2[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (got >= 8 && std::memcmp(head, kOle2, 8) == 0)
        return FileKind::Ole2;
    if (got >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4)
        return FileKind::Zip;
    return FileKind::Text;
}

std::unique_ptr<Workbook> read(const fs::path& file, const std::string& csvEncoding) {
    std::unique_ptr<Workbook> book;
    switch (detect(file)) {
        case FileKind::Zip:
            book = readXlsx(file);
            break;
        case FileKind::Ole2:
            book = readXls(file);
            break;
        case FileKind::Empty:
            if (lowerExtension(file) != ".csv")
                throw FileError(file, "the file is empty (0 bytes); a spreadsheet was expected");
            [[fallthrough]];
        case FileKind::Text:
            book = readCsv(file, csvEncoding);
            break;
    }
    book->setPath(file);
    book->setName(file.filename().string());
    return book;
}

void write(const Workbook& book, const fs::path& file) {
    const std::string ext = lowerExtension(file);
    if (ext == ".csv")
        writeCsv(book, file);
    else if (ext == ".xls")
        writeXls(book, file);
    else
        writeXlsx(book, file);
}

}  // namespace tessaro::sheet::formats
