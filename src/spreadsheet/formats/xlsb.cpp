/*
 * Reading an xlsb workbook always throws a FileError of kind Unsupported that names the file.
 */
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"

namespace tessaro::sheet::formats {

std::unique_ptr<Workbook> readXlsb(const std::filesystem::path& file) {
    throw FileError(file, ErrorKind::Unsupported, "xlsb (binary) workbooks are not read yet");
}

}  // namespace tessaro::sheet::formats
