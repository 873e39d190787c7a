// Writing the first worksheet as CSV: UTF-8 with a byte-order mark, commas,
// CRLF after every row, each cell as the sheet shows it, quoted only where
// a comma, quote or line break needs it. Every row has the used range's
// width, from column A and row 1 on, so cells keep their places.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <string>
#include <thread>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/atomic_file.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/number_format.h"

namespace tessaro::sheet::formats {
namespace fs = std::filesystem;

namespace {

class Output {
  public:
    Output(const fs::path& temp, const fs::path& target) : target_(target) {
        fd_ = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0)
            fail();
        buf_ = std::make_unique_for_overwrite<char[]>(kSize);
    }
    ~Output() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    void put(std::string_view s) {
        if (s.size() > kSize - used_) {
            flush();
            if (s.size() > kSize) {
                writeAll(s.data(), s.size());
                return;
            }
        }
        std::memcpy(buf_.get() + used_, s.data(), s.size());
        used_ += s.size();
    }
    void close() {
        flush();
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            fail();
    }

  private:
    static constexpr size_t kSize = size_t{1} << 20;

    void flush() {
        writeAll(buf_.get(), used_);
        used_ = 0;
    }
    void writeAll(const char* p, size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                fail();
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
    }
    [[noreturn]] void fail() {
        throw FileError(target_, kindFromErrno(errno, true),
                        std::string("could not be written: ") + std::strerror(errno));
    }

    const fs::path& target_;
    int fd_ = -1;
    std::unique_ptr<char[]> buf_;
    size_t used_ = 0;
};

void putField(std::string& out, std::string_view text, bool quoteAnyway) {
    bool quote = quoteAnyway;
    for (char c : text) {
        if (c == ',' || c == '"' || c == '\n' || c == '\r') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        out += text;
        return;
    }
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const size_t q = text.find('"', i);
        if (q == std::string_view::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, q + 1 - i);
        out += '"';
        i = q + 1;
    }
    out += '"';
}

// Rows [first, end) of `sheet` as CSV text, appended to `out`.
void formatRows(const Workbook& book, const Worksheet& sheet, const RangeRect& used, int first,
                int end, std::string& out) {
    CellDisplay display(book);
    std::string text;
    for (int r = first; r < end; ++r) {
        int commas = 0;
        if (const Row* row = sheet.row(r)) {
            for (const Cell& c : row->cells) {
                if (c.col > used.last.col)
                    break;
                out.append(static_cast<size_t>(std::max(0, c.col - commas)), ',');
                commas = std::max(commas, static_cast<int>(c.col));
                if (c.style == 0 && c.type == CellType::Text) {
                    const std::string_view s = book.strings().get(c.v.text);
                    // A first cell "sep=..." would read back as a separator line.
                    putField(out, s, r == 0 && c.col == 0 && s.starts_with("sep="));
                    continue;
                }
                text.clear();
                display.append(c, text);
                putField(out, text, r == 0 && c.col == 0 && text.starts_with("sep="));
            }
        }
        out.append(static_cast<size_t>(std::max(0, used.last.col - commas)), ',');
        out += "\r\n";
    }
}

// The rows are formatted in pieces on worker threads, a few pieces ahead of
// the writing, and written in order.
void writeSheet(const Workbook& book, const Worksheet& sheet, Output& out) {
    out.put("\xEF\xBB\xBF");
    if (sheet.cellCount() == 0)
        return;
    const RangeRect used = sheet.usedRange();
    const int rows = used.last.row + 1;
    // About 2 MiB of text a piece, whatever the width.
    const int perPiece = std::clamp((1 << 21) / (8 * (used.last.col + 1) + 2), 1, 8192);
    if (rows <= perPiece) {
        std::string text;
        formatRows(book, sheet, used, 0, rows, text);
        out.put(text);
        return;
    }
    const size_t inFlight = std::max(2u, std::thread::hardware_concurrency()) + 1;
    std::deque<std::future<std::string>> pieces;
    int next = 0;
    while (next < rows || !pieces.empty()) {
        while (next < rows && pieces.size() < inFlight) {
            const int end = std::min(rows, next + perPiece);
            pieces.push_back(std::async(std::launch::async, [&book, &sheet, used, next, end] {
                std::string text;
                formatRows(book, sheet, used, next, end, text);
                return text;
            }));
            next = end;
        }
        out.put(pieces.front().get());
        pieces.pop_front();
    }
}

}  // namespace

void writeCsv(const Workbook& book, const fs::path& file) {
    const std::vector<Worksheet*> sheets = book.worksheets();
    if (sheets.empty())
        throw FileError(file, ErrorKind::Internal, "the workbook has no worksheet to save as csv");
    writeAtomically(file, [&](const fs::path& temp) {
        Output out(temp, file);
        writeSheet(book, *sheets.front(), out);
        out.close();
    });
}

}  // namespace tessaro::sheet::formats
