// Error types of the engine. Every failure the user can cause (a bad file, a
// limit passed) is one of these, with a message meant to be shown as it is.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tessaro::sheet {

// Base of every engine error; the message is complete and readable.
class SpreadsheetError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file could not be read or written. The message names the file and says
// what was expected and what was found.
class FileError : public SpreadsheetError {
  public:
    FileError(const std::filesystem::path& file, const std::string& what);
    const std::filesystem::path& file() const { return file_; }
    const std::string& reason() const { return reason_; }

  private:
    std::filesystem::path file_;
    std::string reason_;
};

// A format or sheet limit would be passed (rows, columns, sizes).
class LimitError : public SpreadsheetError {
  public:
    using SpreadsheetError::SpreadsheetError;
};

}  // namespace tessaro::sheet
