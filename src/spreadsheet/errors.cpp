#include "spreadsheet/errors.h"

namespace tessaro::sheet {

FileError::FileError(const std::filesystem::path& file, const std::string& what)
    : SpreadsheetError(file.string() + ": " + what), file_(file), reason_(what) {}

}  // namespace tessaro::sheet
