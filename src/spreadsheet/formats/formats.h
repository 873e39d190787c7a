// Reading and writing workbook files. The format of a file that is read is
// chosen by its content; the format written is chosen by the target name's
// extension. Every failure is a FileError naming the file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "spreadsheet/workbook.h"

namespace tessaro::sheet::formats {

enum class FileKind { Zip, Ole2, Text, Empty };

// Looks at the first bytes: zip (OOXML), OLE2 compound file, or text.
FileKind detect(const std::filesystem::path& file);

// Opens any supported file; the workbook's name and path are set. A
// non-empty `csvEncoding` (a name iconv knows) is used for text files instead
// of detecting their encoding.
std::unique_ptr<Workbook> read(const std::filesystem::path& file,
                               const std::string& csvEncoding = {});

// Saves by the extension of `file` (.csv, .xlsx, .xls; anything else: xlsx),
// through a temporary file beside the target that is renamed at the end.
void write(const Workbook& book, const std::filesystem::path& file);

// The readers and writers of each format; `read` and `write` pick among them.
std::unique_ptr<Workbook> readCsv(const std::filesystem::path& file,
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
void writeCsv(const Workbook& book, const std::filesystem::path& file);
void writeXlsx(const Workbook& book, const std::filesystem::path& file);
void writeXls(const Workbook& book, const std::filesystem::path& file);

}  // namespace tessaro::sheet::formats
