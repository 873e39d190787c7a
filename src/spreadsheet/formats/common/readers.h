// The readers of each format over a ByteSource; the public path and memory
// entries in formats.h open a source and call these. Internal to the
// formats folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "spreadsheet/formats/common/byte_source.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/formats/passwords.h"
#include "spreadsheet/workbook.h"

namespace tessaro::sheet::formats {

// A shared formula is stored once and read at each of its cells, so a small
// file could ask for any amount of formula text; a sheet whose shared
// formulas expand past this is refused.
inline constexpr uint64_t kMaxSharedFormulaText = uint64_t{256} << 20;

// Counts the text one sheet's shared formulas expand to.
class SharedFormulaBudget {
  public:
    SharedFormulaBudget(const std::filesystem::path& file, const std::string& sheet)
        : file_(file), sheet_(sheet) {}
    // Throws FileError (TooLarge) once the sheet passes kMaxSharedFormulaText.
    void spend(size_t bytes);

  private:
    const std::filesystem::path& file_;
    const std::string& sheet_;
    uint64_t spent_ = 0;
};

FileKind detect(const ByteSource& src);
std::unique_ptr<Workbook> readCsv(const ByteSource& src, char separator,
                                  const std::string& encoding);
std::unique_ptr<Workbook> readXlsx(const ByteSource& src);
// A protected workbook is tried with the built-in default password, then
// with `passwords` (null: none).
std::unique_ptr<Workbook> readXls(const ByteSource& src, const Passwords* passwords = nullptr);
std::unique_ptr<Workbook> readXlsb(const ByteSource& src);
std::unique_ptr<Workbook> readBiffStream(const ByteSource& src,
                                         const Passwords* passwords = nullptr);
std::unique_ptr<Workbook> readHtml(const ByteSource& src);
std::unique_ptr<Workbook> readXml2003(const ByteSource& src);

// Reads a workbook from its BIFF record stream, whatever its version: BIFF8
// and BIFF5/7 with their sheets, BIFF2 to BIFF4 as one worksheet. A stream
// with a FILEPASS record is decrypted first (see readXls for `passwords`).
std::unique_ptr<Workbook> readBiffRecords(const std::filesystem::path& file,
                                          std::vector<uint8_t> stream,
                                          const Passwords* passwords = nullptr);

}  // namespace tessaro::sheet::formats
