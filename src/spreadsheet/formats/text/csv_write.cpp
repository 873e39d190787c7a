// Writing the first worksheet as CSV: UTF-8 with a byte-order mark, commas,
// CRLF after every row, each cell as the sheet shows it, quoted only where
// a comma, quote or line break needs it. Every row has the used range's
// width, from column A and row 1 on, so cells keep their places.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/atomic_file.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/number_format.h"
#include "spreadsheet/word_bytes.h"

namespace tessaro::sheet::formats {
namespace fs = std::filesystem;

namespace {

// A text buffer that keeps its memory from piece to piece: no regrowing and
// no fresh pages to fault in after the first pieces.
class Text {
  public:
    Text() = default;
    Text(Text&& o) noexcept
        : data_(std::move(o.data_)),
          size_(std::exchange(o.size_, 0)),
          capacity_(std::exchange(o.capacity_, 0)) {}
    Text& operator=(Text&& o) noexcept {
        data_ = std::move(o.data_);
        size_ = std::exchange(o.size_, 0);
        capacity_ = std::exchange(o.capacity_, 0);
        return *this;
    }

    std::string_view view() const { return {data_.get(), size_}; }
    void clear() { size_ = 0; }
    void reserve(size_t n) {
        if (capacity_ < n)
            grow(n - size_);
    }
    // Room for `n` more characters at the end; `commit` says how many were used.
    char* room(size_t n) {
        if (capacity_ - size_ < n)
            grow(n);
        return data_.get() + size_;
    }
    void commit(char* end) { size_ = static_cast<size_t>(end - data_.get()); }
    void append(std::string_view s) {
        if (s.empty())  // its data may be null
            return;
        std::memcpy(room(s.size()), s.data(), s.size());
        size_ += s.size();
    }
    void repeat(char c, size_t n) {
        if (n == 1) {  // the usual gap between two cells
            *room(1) = c;
        } else if (n > 0) {
            std::memset(room(n), c, n);
        }
        size_ += n;
    }

  private:
    void grow(size_t n) {
        const size_t capacity = std::max(capacity_ * 2, size_ + n + (size_t{1} << 16));
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ > 0)
            std::memcpy(data.get(), data_.get(), size_);
        data_ = std::move(data);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

constexpr auto kNeedsQuotes = [] {
    std::array<bool, 256> t{};
    t[','] = t['"'] = t['\n'] = t['\r'] = true;
    return t;
}();

bool needsQuotes(std::string_view text) {
    auto special = [](uint64_t w) {
        return (bytesEqual(w, ',') | bytesEqual(w, '"') | bytesEqual(w, '\n') |
                bytesEqual(w, '\r')) != 0;
    };
    const size_t n = text.size();
    if (n < 8) {
        for (char c : text)
            if (kNeedsQuotes[static_cast<unsigned char>(c)])
                return true;
        return false;
    }
    for (size_t i = 0; i + 8 < n; i += 8)
        if (special(load8(text.data() + i)))
            return true;
    return special(load8(text.data() + n - 8));  // the last 8 bytes, overlapping the words before
}

void putField(Text& out, std::string_view text, bool quoteAnyway) {
    const bool quote = quoteAnyway || needsQuotes(text);
    if (!quote) {
        out.append(text);
        return;
    }
    char* p = out.room(2 * text.size() + 2);
    *p++ = '"';
    for (char c : text) {
        *p++ = c;
        if (c == '"')
            *p++ = '"';
    }
    *p++ = '"';
    out.commit(p);
}

// How rows are cut and ended: `lastCol` is the last column written (0-based),
// `sepRow` the row that starts the output (-1 for none), `eol` the line end.
struct RowShape {
    int lastCol;
    int sepRow;
    std::string_view eol;
};

// Rows [first, end) of `sheet` as CSV text, appended to `out`.
void formatRows(const Workbook& book, const Worksheet& sheet, const RowShape& shape, int first,
                int end, Text& out) {
    CellDisplay display(book);
    std::string text;
    for (int r = first; r < end; ++r) {
        int commas = 0;
        if (const Row* row = sheet.row(r)) {
            for (const Cell& c : row->cells) {
                if (c.col > shape.lastCol)
                    break;
                out.repeat(',', static_cast<size_t>(std::max(0, c.col - commas)));
                commas = std::max(commas, static_cast<int>(c.col));
                // A first cell "sep=..." would read back as a separator line.
                const bool first = r == shape.sepRow && c.col == 0;
                if (c.style == 0 && c.type == CellType::Text) {
                    const std::string_view s = book.strings().get(c.v.text);
                    putField(out, s, first && s.starts_with("sep="));
                    continue;
                }
                if (c.type == CellType::Number) {
                    // A number under General holds no comma, quote or line break.
                    const NumberFormat* f = display.formatOf(c.style);
                    if (!f || f->isGeneral()) {
                        out.commit(writeGeneralNumber(c.v.number, out.room(kGeneralNumberRoom)));
                        continue;
                    }
                    const std::string_view shown = display.numberText(*f, c.v.number, text);
                    putField(out, shown, first && shown.starts_with("sep="));
                    continue;
                }
                text.clear();
                display.append(c, text);
                putField(out, text, first && text.starts_with("sep="));
            }
        }
        out.repeat(',', static_cast<size_t>(std::max(0, shape.lastCol - commas)));
        out.append(shape.eol);
    }
}

}  // namespace

CsvStream::CsvStream(int fd, fs::path name, CsvLayout layout)
    : fd_(fd), name_(std::move(name)), layout_(layout) {
    struct stat st {};
    syncHints_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void CsvStream::put(std::string_view s) {
    const char* p = s.data();
    size_t n = s.size();
    while (n > 0) {
        const ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            throw FileError(name_, kindFromErrno(err, true),
                            std::string("could not be written: ") + std::strerror(err));
        }
        p += w;
        n -= static_cast<size_t>(w);
        written_ += static_cast<size_t>(w);
    }
#if defined(__linux__)
    // Asks the kernel to start writing back every MiB, so that the final sync
    // has little to wait for. Only a hint: errors show in the final sync.
    if (syncHints_ && written_ - synced_ >= kSyncStep) {
        ::sync_file_range(fd_, static_cast<off_t>(synced_), static_cast<off_t>(written_ - synced_),
                          SYNC_FILE_RANGE_WRITE);
        synced_ = written_;
    }
#endif
}

void CsvStream::start() {
    if (started_)
        return;
    started_ = true;
    if (layout_.byteOrderMark)
        put("\xEF\xBB\xBF");
}

// The rows are formatted in pieces on worker threads, a few pieces ahead of
// the writing, and written in order; the buffers of written pieces are
// handed to the next ones.
void CsvStream::writeRows(const Workbook& book, const Worksheet& sheet, int first, int end,
                          int columns) {
    start();
    if (end <= first || columns <= 0)
        return;
    const RowShape shape{columns - 1, rowsWritten_ ? -1 : first, layout_.crlf ? "\r\n" : "\n"};
    rowsWritten_ = true;
    // About 512 KiB of text a piece, whatever the width.
    const int perPiece = std::clamp((1 << 19) / (8 * columns + 2), 1, 8192);
    if (end - first <= perPiece) {
        Text text;
        formatRows(book, sheet, shape, first, end, text);
        put(text.view());
        return;
    }
    const size_t inFlight = std::max(2u, std::thread::hardware_concurrency()) + 1;
    std::vector<Text> spare;
    std::deque<std::future<Text>> pieces;
    int next = first;
    while (next < end || !pieces.empty()) {
        while (next < end && pieces.size() < inFlight) {
            const int stop = std::min(end, next + perPiece);
            Text text;
            if (!spare.empty()) {
                text = std::move(spare.back());
                spare.pop_back();
            }
            pieces.push_back(std::async(std::launch::async, [&book, &sheet, shape, next, stop,
                                                             text = std::move(text)]() mutable {
                text.clear();
                text.reserve(size_t{1} << 20);  // twice a piece; pages count only once written
                formatRows(book, sheet, shape, next, stop, text);
                return std::move(text);
            }));
            next = stop;
        }
        Text text = pieces.front().get();
        pieces.pop_front();
        put(text.view());
        spare.push_back(std::move(text));
    }
}

void writeCsvStreamed(const fs::path& file, CsvLayout layout,
                      const std::function<void(CsvStream&)>& fill, IfExists ifExists,
                      const bool* ownerOnly) {
    writeAtomicallyThrough(
        file,
        [&](int fd) {
            CsvStream out(fd, file, layout);
            fill(out);
            out.start();
        },
        ifExists, ownerOnly);
}

void writeCsv(const Workbook& book, const fs::path& file, IfExists ifExists,
              const SaveProtection& protection) {
    refuseProtection(protection, file);
    const std::vector<Worksheet*> sheets = book.worksheets();
    if (sheets.empty())
        throw FileError(file, ErrorKind::Internal, "the workbook has no worksheet to save as csv");
    // Every row has the used range's width, from column A and row 1 on.
    writeCsvStreamed(
        file, CsvLayout{},
        [&](CsvStream& out) {
            const Worksheet& sheet = *sheets.front();
            if (sheet.cellCount() == 0)
                return;
            const RangeRect used = sheet.usedRange();
            out.writeRows(book, sheet, 0, used.last.row + 1, used.last.col + 1);
        },
        ifExists, &protection.ownerOnly);
}

}  // namespace tessaro::sheet::formats
