/*
 * Both xls entry points throw a FileError naming the file on every call; neither reads nor writes
 * any data.
 */
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"

namespace tessaro::sheet::formats {

// Always throws, so it never returns a workbook.
std::unique_ptr<Workbook> readXls(const std::filesystem::path& file) {
    throw FileError(file, "xls files (Excel 97-2003) are not supported yet");
}

void writeXls(const Workbook&, const std::filesystem::path& file) {
    throw FileError(file, "saving as xls is not supported yet");
}

}  // namespace tessaro::sheet::formats
