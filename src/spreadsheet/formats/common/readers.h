// The readers of each format over a ByteSource; the public path and memory
// entries in formats.h open a source and call these. Internal to the
// formats folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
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
    uint64_t spent() const { return spent_; }

  private:
    const std::filesystem::path& file_;
    const std::string& sheet_;
    uint64_t spent_ = 0;
};

// Throws ReadCancelled once the read is to stop.
inline void checkCancelled(const ReadOptions& options) {
    if (options.cancel && options.cancel->load(std::memory_order_relaxed))
        throw ReadCancelled();
}

// Whether the read leaves out the cells of a sheet of this visibility
// (ReadOptions::skipHiddenSheets).
inline bool skipsSheet(const ReadOptions& options, Visibility visibility) {
    return options.skipHiddenSheets && visibility != Visibility::Visible;
}

// FileError TooLarge: `what` ("sheet "S"") has a cell below ReadOptions::maxRows.
[[noreturn]] void tooManyRows(const std::filesystem::path& file, const ReadOptions& options,
                              const std::string& what);

// A text's length against ReadOptions' limit, for a reader that bounds its
// texts as they grow.
class TextBound {
  public:
    TextBound(const std::filesystem::path& file, const ReadOptions& options);
    // True once `bytes` of a text as the file stores it (UTF-8 with any
    // escapes: at most 7 bytes per character) surely pass the limit. Cheap,
    // to ask as a text grows.
    bool surelyPast(size_t bytes) const { return bytes > surelyPast_; }
    // Whether the text, as the cell holds it, passes the limit.
    bool past(std::string_view text) const;
    // FileError TooLarge: `what` ("sheet "S": cell A1") holds a text past the limit.
    [[noreturn]] void fail(const std::string& what) const;

  private:
    const std::filesystem::path& file_;
    size_t maxChars_;
    size_t surelyPast_;
};

FileKind detect(const ByteSource& src);
std::unique_ptr<Workbook> readCsv(const ByteSource& src, char separator,
                                  const std::string& encoding, const ReadOptions& options = {});
std::unique_ptr<Workbook> readXlsx(const ByteSource& src, const ReadOptions& options = {});
// A protected workbook is tried with the built-in default password, then
// with `passwords` (null: none).
std::unique_ptr<Workbook> readXls(const ByteSource& src, const Passwords* passwords = nullptr,
                                  const ReadOptions& options = {});
std::unique_ptr<Workbook> readXlsb(const ByteSource& src, const ReadOptions& options = {});
std::unique_ptr<Workbook> readBiffStream(const ByteSource& src,
                                         const Passwords* passwords = nullptr,
                                         const ReadOptions& options = {});
std::unique_ptr<Workbook> readHtml(const ByteSource& src);
std::unique_ptr<Workbook> readXml2003(const ByteSource& src);

// Reads a workbook from its BIFF record stream, whatever its version: BIFF8
// and BIFF5/7 with their sheets, BIFF2 to BIFF4 as one worksheet. A stream
// with a FILEPASS record is decrypted first (see readXls for `passwords`).
std::unique_ptr<Workbook> readBiffRecords(const std::filesystem::path& file,
                                          std::vector<uint8_t> stream,
                                          const Passwords* passwords = nullptr,
                                          const ReadOptions& options = {});

}  // namespace tessaro::sheet::formats
