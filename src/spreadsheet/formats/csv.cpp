/*
 * Refuses CSV in both directions: each function throws a FileError naming the given file, without
 * opening or touching it.
 */
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"

namespace tessaro::sheet::formats {

std::unique_ptr<Workbook> readCsv(const std::filesystem::path& file) {
    throw FileError(file, "csv files are not supported yet");
}

// The workbook argument is unnamed and never read.
void writeCsv(const Workbook&, const std::filesystem::path& file) {
    throw FileError(file, "saving as csv is not supported yet");
}

}  // namespace tessaro::sheet::formats
