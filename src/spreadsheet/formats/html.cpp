/*
 * Stub reader: every HTML read fails with an Unsupported FileError.
 */
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"

namespace tessaro::sheet::formats {

std::unique_ptr<Workbook> readHtml(const std::filesystem::path& file) {
    throw FileError(file, ErrorKind::Unsupported, "HTML tables are not read yet");
}

}  // namespace tessaro::sheet::formats
