/*
 * Builds a file error's message as "path: detail", gives each error kind a fixed English name, and
 * sorts errno values from file input and output into kinds. The same errno can land on different
 * kinds for reading and writing: when writing, a missing entry or lacking rights is taken as a
 * fault of the target folder, and when reading, as a fault of the file itself.
 */
#include "spreadsheet/errors.h"

#include <cerrno>

namespace tessaro::sheet {

FileError::FileError(const std::filesystem::path& file, ErrorKind kind, const std::string& detail)
    : SpreadsheetError(file.string() + ": " + detail, kind), file_(file), reason_(detail) {}

const char* kindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::FileMissing:
            return "file missing";
        case ErrorKind::NoPermission:
            return "no permission";
        case ErrorKind::NotSpreadsheet:
            return "not a spreadsheet";
        case ErrorKind::Damaged:
            return "damaged";
        case ErrorKind::PasswordProtected:
            return "password-protected";
        case ErrorKind::Unsupported:
            return "unsupported";
        case ErrorKind::TooLarge:
            return "too large";
        case ErrorKind::DiskFull:
            return "disk full";
        case ErrorKind::FolderMissing:
            return "folder missing";
        case ErrorKind::FolderReadOnly:
            return "folder read-only";
        case ErrorKind::FileExists:
            return "file exists";
        case ErrorKind::IsFolder:
            return "is a folder";
        case ErrorKind::Internal:
            return "internal error";
    }
    // Reached only with a value that matches no enumerator, such as one cast from an integer; the
    // switch names every kind.
    return "internal error";
}

ErrorKind kindFromErrno(int err, bool writing) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            // For example, ENOENT is FolderMissing while saving but FileMissing while opening.
            return writing ? ErrorKind::FolderMissing : ErrorKind::FileMissing;
        case EACCES:
        case EPERM:
            return writing ? ErrorKind::FolderReadOnly : ErrorKind::NoPermission;
        case EROFS:
            return writing ? ErrorKind::FolderReadOnly : ErrorKind::NoPermission;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            // When reading, a full disk, a quota or a too-large file is reported as a damaged
            // file.
            return writing ? ErrorKind::DiskFull : ErrorKind::Damaged;
        case EISDIR:
            // The same kind is returned whether reading or writing.
            return ErrorKind::NotSpreadsheet;
        default:
            return writing ? ErrorKind::Internal : ErrorKind::Damaged;
    }
}

}  // namespace tessaro::sheet
