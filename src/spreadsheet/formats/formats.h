// Reading and writing workbook files. The format of a file that is read is
// chosen by its content; the format written is chosen by the target name's
// extension. Every failure is a FileError naming the file.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/passwords.h"
#include "spreadsheet/workbook.h"

namespace tessaro::sheet::formats {

// Call at the start of main, before any thread starts: a program that reads
// many zip packages at once pins its time zone. libzip converts every entry's
// time as it opens a package, and with TZ unset each conversion looks at
// /etc/localtime again (a stat under a lock all threads share); TZ then
// names that same file, so local time is what it was. A TZ already set is
// kept.
void pinTimeZone();

// What a file holds, found from its bytes; the name only tells a
// tab-separated text from a comma-separated one.
enum class FileKind {
    Xlsx,        // zip with xl/workbook.xml (xlsx, xlsm)
    Xlsb,        // zip with xl/workbook.bin
    Compound,    // an OLE2 compound file (BIFF5/7/8 xls, or an encrypted OOXML package)
    BiffStream,  // a bare BIFF2, BIFF3 or BIFF4 stream
    Html,        // an HTML document with a table
    Xml2003,     // XML Spreadsheet 2003
    Csv,         // other text
    Tsv,         // text whose first line holds a tab, in a file not named .csv
    Empty,       // 0 bytes
};

// Looks at the content. Throws FileError: NotSpreadsheet for anything that is
// none of the kinds above (binary data, a picture, a PDF, a zip without a
// workbook, an HTML page without a table), Unsupported for an OpenDocument
// spreadsheet, and the errno's kind when the file can't be read.
FileKind detect(const std::filesystem::path& file);
// The same for bytes in memory; `name` is what errors show and what tells
// tab-separated text from CSV.
FileKind detectBytes(std::string_view bytes, const std::filesystem::path& name);

// A cell text longer than this, as the file stores it, makes the file too
// large: no spreadsheet holds one, and a small file could ask for gigabytes.
inline constexpr size_t kMaxTextBytes = size_t{64} << 20;

// What a read keeps. The xlsx and CSV readers bound each text as it is read
// (other formats are bounded by their record sizes and the input's size).
struct ReadOptions {
    // The most characters (UTF-16 units, as xlsx and xls count them) a cell
    // text may have, for a merge that writes one of those formats and so
    // stops at the first text they can't hold; 0: kMaxTextBytes.
    size_t maxTextChars = 0;
    // The most rows a sheet may have, for the same merge (65,536 for xls,
    // 1,048,576 for xlsx): the read stops at the first cell below them
    // instead of holding all of a file the output can't take. 0: no limit
    // but the sheet's own.
    int maxRows = 0;
    // Set from another thread to stop the read (the window is closed): the
    // xlsx and CSV readers look at it every few thousand rows and throw
    // ReadCancelled. Null: never.
    const std::atomic<bool>* cancel = nullptr;
    // Leaves out the cells of sheets that are not plainly visible (hidden and
    // very hidden), which a merge passes over: the workbook still lists every
    // sheet, in order, with its name and visibility, but such a sheet holds
    // nothing, and nothing only it needs is read (xlsx, xlsb and xls; the
    // other formats read every sheet). So a damaged hidden sheet, or one past
    // the limits above, does not fail the read.
    bool skipHiddenSheets = false;
};

// A read stopped through ReadOptions::cancel: no fault of the file.
class ReadCancelled : public SpreadsheetError {
  public:
    ReadCancelled() : SpreadsheetError("the read was cancelled") {}
};

// Opens any supported file; the workbook's name and path are set. A
// non-empty `csvEncoding` (a name iconv knows) is used for text files instead
// of detecting their encoding. A password-protected workbook is tried with
// the format's built-in default, then with `passwords` in order (null:
// none); when none opens it, FileError PasswordProtected. The decrypted
// content stays in memory. A text past `options`' limit is FileError
// TooLarge.
std::unique_ptr<Workbook> read(const std::filesystem::path& file,
                               const std::string& csvEncoding = {},
                               const Passwords* passwords = nullptr,
                               const ReadOptions& options = {});
// Opens bytes already in memory as `read(file)` opens a file's; `name` is
// what errors show and what tells tab-separated text from CSV, and becomes
// the workbook's name and path. The bytes need only last the call. (Not an
// overload of `read`: a string would convert to either.)
std::unique_ptr<Workbook> readBytes(std::string_view bytes, const std::filesystem::path& name,
                                    const std::string& csvEncoding = {},
                                    const Passwords* passwords = nullptr,
                                    const ReadOptions& options = {});

// What a save does with a file already at the target's name when it renames
// its temporary file there: replace it, or leave it and fail with FileExists
// (the check and the rename are one step where the file system allows).
enum class IfExists { Replace, Refuse };

// What a save does to keep its content from other people.
struct SaveProtection {
    // Written Agile-encrypted with this password (AES-256, SHA-512, 100,000
    // spins, data integrity), as current office programs write it. Only xlsx
    // can be protected: for another format it is a FileError (Unsupported).
    const Secret* password = nullptr;
    // Readable by its owner only (0600), whatever the umask or the mode of the
    // file it replaces: for decrypted content saved without a password.
    bool ownerOnly = false;
};

// Saves by the extension of `file` (.csv, .xlsx, .xls; anything else: xlsx),
// through a temporary file beside the target that is renamed at the end. The
// file keeps the mode (and group, where allowed) of the one it replaces; a new
// one gets the mode the umask gives (unless `protection` says owner only).
void write(const Workbook& book, const std::filesystem::path& file,
           IfExists ifExists = IfExists::Replace, const SaveProtection& protection = {});

// The readers and writers of each format; `read` and `write` pick among them.
// `separator` is ',' for CSV, '	' for tab-separated text; a "sep=" first
// line overrides it. A non-empty `encoding` (a name iconv knows) is used
// instead of detecting the text's encoding.
std::unique_ptr<Workbook> readCsv(const std::filesystem::path& file, char separator = ',',
                                  const std::string& encoding = {});
std::unique_ptr<Workbook> readXlsx(const std::filesystem::path& file);
std::unique_ptr<Workbook> readXls(const std::filesystem::path& file);
// xlsb: BIFF12 records in a zip.
std::unique_ptr<Workbook> readXlsb(const std::filesystem::path& file);
// A bare BIFF2, BIFF3 or BIFF4 stream (Excel 2.x to 4.0), not in a compound file.
std::unique_ptr<Workbook> readBiffStream(const std::filesystem::path& file);
// An HTML document with tables, as web systems export them under ".xls".
std::unique_ptr<Workbook> readHtml(const std::filesystem::path& file);
// XML Spreadsheet 2003.
std::unique_ptr<Workbook> readXml2003(const std::filesystem::path& file);
void writeCsv(const Workbook& book, const std::filesystem::path& file,
              IfExists ifExists = IfExists::Replace, const SaveProtection& protection = {});
void writeXlsx(const Workbook& book, const std::filesystem::path& file,
               IfExists ifExists = IfExists::Replace, const SaveProtection& protection = {});
void writeXls(const Workbook& book, const std::filesystem::path& file,
              IfExists ifExists = IfExists::Replace, const SaveProtection& protection = {});

// How CSV is written: a .csv file gets a byte-order mark and CR LF (what
// spreadsheet applications need to read Korean text), a pipe neither.
struct CsvLayout {
    bool byteOrderMark = true;
    bool crlf = true;
};

// CSV written a range of rows at a time, as tessaro-merge streams its result:
// each call's rows follow the ones before, and the rows of one call have one
// width of their own.
class CsvStream {
  public:
    // Writes to `fd`, which stays open; `name` is what errors show.
    CsvStream(int fd, std::filesystem::path name, CsvLayout layout);
    // Rows [first, end) of `sheet` (0-based), each `columns` wide from column
    // A: cells right of it are left out, shorter rows filled with commas. The
    // byte-order mark goes first. Throws FileError when a write fails.
    void writeRows(const Workbook& book, const Worksheet& sheet, int first, int end, int columns);
    // Writes the byte-order mark if nothing was written yet.
    void start();

  private:
    void put(std::string_view text);

    static constexpr size_t kSyncStep = size_t{1} << 20;
    int fd_;
    std::filesystem::path name_;
    CsvLayout layout_;
    bool started_ = false;
    bool rowsWritten_ = false;  // the first row may need "sep=" quoted
    bool syncHints_ = false;    // a regular file, whose writing back is started early
    size_t written_ = 0;
    size_t synced_ = 0;
};

// Writes `file` with what `fill` streams, through a temporary file beside it
// that replaces it (as `ifExists` allows) only when `fill` returned; when
// `fill` throws, the temporary file is removed and the exception passes on.
// `ownerOnly`, read once `fill` returned, leaves the file 0600 when true (a
// protected input turned up while it was filled).
void writeCsvStreamed(const std::filesystem::path& file, CsvLayout layout,
                      const std::function<void(CsvStream&)>& fill,
                      IfExists ifExists = IfExists::Replace, const bool* ownerOnly = nullptr);

}  // namespace tessaro::sheet::formats
