/*
 * Reading an XML Spreadsheet 2003 file always throws an Unsupported FileError.
 */
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"

namespace tessaro::sheet::formats {

std::unique_ptr<Workbook> readXml2003(const std::filesystem::path& file) {
    throw FileError(file, ErrorKind::Unsupported, "XML Spreadsheet 2003 files are not read yet");
}

}  // namespace tessaro::sheet::formats
