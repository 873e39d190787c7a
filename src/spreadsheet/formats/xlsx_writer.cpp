#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"

namespace tessaro::sheet::formats {

void writeXlsx(const Workbook&, const std::filesystem::path& file) {
    throw FileError(file, "saving as xlsx is not supported yet");
}

}  // namespace tessaro::sheet::formats
