/*
 * Reading a BIFF stream always throws a FileError of kind Unsupported naming the file; nothing is
 * read.
 */
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"

namespace tessaro::sheet::formats {

std::unique_ptr<Workbook> readBiffStream(const std::filesystem::path& file) {
    throw FileError(file, ErrorKind::Unsupported, "Excel 4.0 and older workbooks are not read yet");
}

}  // namespace tessaro::sheet::formats
