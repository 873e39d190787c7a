// Error types of the engine. Every failure the user can cause (a bad file, a
// limit passed) is one of these. Each carries a kind, which a front end turns
// into a sentence in the user's language, and a detail in English that says
// what was expected and what was found.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tessaro::sheet {

// What went wrong, as a user would sort it. Front ends map each kind to one
// sentence of the message table.
enum class ErrorKind {
    FileMissing,        // the file is not there (or was removed meanwhile)
    NoPermission,       // it can't be read or written for lack of rights
    NotSpreadsheet,     // its bytes are no spreadsheet at all
    Damaged,            // a spreadsheet, but broken
    PasswordProtected,  // encrypted; we can't read it without the password
    Unsupported,        // a spreadsheet of a kind we don't read
    TooLarge,           // over a format's or the sheet's limit
    DiskFull,           // no space left while writing
    FolderMissing,      // the folder to write into does not exist
    FolderReadOnly,     // the folder to write into can't be written
    FileExists,         // a save found a file at its name that it may not replace
    IsFolder,           // a save's name is that of a folder
    Internal,           // a fault of ours, not of the file
};

// Stable English name of a kind ("damaged"), for logs and tests.
const char* kindName(ErrorKind kind);

// The kind for an errno value from reading or writing a file.
ErrorKind kindFromErrno(int err, bool writing);

// Base of every engine error; the message is complete and readable.
class SpreadsheetError : public std::runtime_error {
  public:
    explicit SpreadsheetError(const std::string& what, ErrorKind kind = ErrorKind::Internal)
        : std::runtime_error(what), kind_(kind) {}
    ErrorKind kind() const { return kind_; }

  private:
    ErrorKind kind_;
};

// A limit of a format, of the sheet or of what is read, which a front end
// says in its language ("65,536 rows", "65,536행").
struct Limit {
    enum class Unit { Rows, Columns, Cells, Characters, Megabytes, CellStyles };
    Unit unit;
    long long count;
    bool operator==(const Limit&) const = default;
};

// A file could not be read or written. what() is "FILE: detail"; the detail
// says what was expected and what was found.
class FileError : public SpreadsheetError {
  public:
    FileError(const std::filesystem::path& file, ErrorKind kind, const std::string& detail);
    // A damaged file.
    FileError(const std::filesystem::path& file, const std::string& detail)
        : FileError(file, ErrorKind::Damaged, detail) {}
    // A file that passes a limit of what is read (too large).
    FileError(const std::filesystem::path& file, Limit limit, const std::string& detail)
        : FileError(file, ErrorKind::TooLarge, detail) {
        limit_ = limit;
    }
    const std::filesystem::path& file() const { return file_; }
    const std::string& reason() const { return reason_; }
    // The limit the file passes, for the too-large kind; may be empty.
    const std::optional<Limit>& limit() const { return limit_; }

  private:
    std::filesystem::path file_;
    std::string reason_;
    std::optional<Limit> limit_;
};

// A text file is not in the encoding the user named for it: damaged for
// that encoding, but said as the wrong encoding.
class EncodingError : public FileError {
  public:
    EncodingError(const std::filesystem::path& file, const std::string& encoding)
        : FileError(file, "the text is not valid " + encoding), encoding_(encoding) {}
    const std::string& encoding() const { return encoding_; }

  private:
    std::string encoding_;
};

// A format or sheet limit would be passed by what is written or pasted
// (rows, columns, sizes). `limit` is that limit, for the message table.
class LimitError : public SpreadsheetError {
  public:
    explicit LimitError(const std::string& what, std::optional<Limit> limit = std::nullopt)
        : SpreadsheetError(what, ErrorKind::TooLarge), limit_(limit) {}
    const std::optional<Limit>& limit() const { return limit_; }

  private:
    std::optional<Limit> limit_;
};

}  // namespace tessaro::sheet
