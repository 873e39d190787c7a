/*
 * Reading an xlsx file always throws a FileError naming the file, returning no workbook.
 */
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"

namespace tessaro::sheet::formats {

std::unique_ptr<Workbook> readXlsx(const std::filesystem::path& file) {
    throw FileError(file, "xlsx files are not supported yet");
}

}  // namespace tessaro::sheet::formats
