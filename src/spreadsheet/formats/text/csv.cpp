// Reading CSV files: the encoding is found from a byte-order mark, else by
// trying UTF-8, then CP949, then Windows-1252; fields follow RFC 4180 and are
// read leniently where a file breaks it, as a spreadsheet application does.
// A large file is parsed in pieces on the cores at hand (readInPieces).
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <climits>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/cores.h"
#include "spreadsheet/formats/common/readers.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/formats/text/csv_encoding.h"
#include "spreadsheet/formats/text/csv_pieces.h"
#include "spreadsheet/formats/text/typed_text.h"
#include "spreadsheet/huge_heap.h"
#include "spreadsheet/text_rules.h"
#include "spreadsheet/word_bytes.h"

namespace tessaro::sheet::formats {
namespace fs = std::filesystem;
using csv::Encoding;

namespace {

// The text is decoded and parsed in blocks this large at most: small enough
// to stay in the cache between the decoder and the parser, and to touch
// little fresh memory per file.
constexpr size_t kBlock = size_t{256} << 10;

// Files from this size on are parsed in pieces, each of this size at least
// (smaller ones are not worth the threads and the joining).
constexpr uint64_t kPiecesFrom = uint64_t{4} << 20;
constexpr uint64_t kMinPiece = uint64_t{1} << 20;
constexpr unsigned kMaxThreads = 8;

std::atomic<uint64_t> testPieceBytes{0};
std::atomic<uint64_t> joinedReads{0};
std::atomic<uint64_t> reparsedPieces{0};

// Sheet name from the file name: its stem, at most 31 characters, without
// the characters a sheet name can't hold.
std::string sheetNameOf(const fs::path& file) {
    const std::string stem = file.stem().string();
    std::string name;
    size_t chars = 0;
    for (size_t i = 0; i < stem.size() && chars < 31;) {
        const auto b = static_cast<unsigned char>(stem[i]);
        size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        len = std::min(len, stem.size() - i);
        const char c = stem[i];
        if (len == 1 && std::strchr(":\\/?*[]", c) && c != '\0')
            name += '_';
        else
            name.append(stem, i, len);
        i += len;
        ++chars;
    }
    return name.empty() ? "Sheet1" : name;
}

// A first line "sep=X" names the separator and is not data: the separator
// and the bytes of that line, from the first `len` bytes of the text (all of
// it when `eof`); nullopt when the first line is data.
struct SeparatorLine {
    char separator;
    size_t length;
};

std::optional<SeparatorLine> separatorLine(const char* p, size_t len, bool eof) {
    if (len < 5 || !startsWithNoCase(std::string_view(p, 4), "sep="))
        return std::nullopt;
    const char c = p[4];
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r' || c == '\n' || c == '"')
        return std::nullopt;
    if (len == 5)
        return eof ? std::optional(SeparatorLine{c, 5}) : std::nullopt;
    if (p[5] == '\n')
        return SeparatorLine{c, 6};
    if (p[5] == '\r')
        return SeparatorLine{c, len > 6 && p[6] == '\n' ? size_t{7} : size_t{6}};
    return std::nullopt;
}

// What the parse of one piece of a file leaves for the join: its rows
// (blank ones too) with the offset in the piece's text where each record
// began, and where that text and the piece's last record end.
struct PieceRows {
    std::vector<Row> rows;         // only when parsed apart from the sheet
    std::vector<uint64_t> starts;  // of each row in `rows`
    uint64_t records = 0;          // rows parsed, blank ones too
    uint64_t textEnd = 0;          // the text the piece's own bytes decode to
    uint64_t recordsEnd = 0;       // past textEnd when the last record ran on
};

// How the parse of a piece ends. A piece that is not the file's last ends
// at a line feed; when that line feed is inside quotes, its last record
// runs on into the next pieces (the decoder's end is lifted) until it ends.
struct PieceRun {
    PieceRows* out;
    bool last;
    uint64_t skip;                        // text that belongs to an earlier record
    const std::atomic<size_t>* stopFrom;  // pieces from this index on stop
    size_t index;
};

// Thrown out of a piece's parse once an earlier piece has failed.
struct Stopped {};

class Parser {
  public:
    // Rows go to `sheet`, or to the piece's rows when it is null; `heap`
    // (may be null) is advised as the rows grow.
    Parser(StringPool& strings, StyleTable& styles, Worksheet* sheet, const fs::path& file,
           HugeHeap* heap, char separator, const ReadOptions& options)
        : pool_(strings),
          styles_(styles),
          sheet_(sheet),
          file_(file),
          heap_(heap),
          bound_(file, options),
          options_(options) {
        delim_.fill(false);
        setSeparator(separator);
    }

    // `sizeHint` (the file's size) spares a small file the full block. A
    // piece of a file passes `piece`; only the first looks for a "sep=" line.
    void run(csv::Decoder& in, uint64_t sizeHint, bool fileStart = true,
             const PieceRun* piece = nullptr) {
        size_t cap = static_cast<size_t>(std::clamp<uint64_t>(sizeHint * 2, 64 * 1024, kBlock));
        auto buf = std::make_unique_for_overwrite<char[]>(cap);
        size_t len = 0, pos = 0;
        uint64_t dropped = 0;  // text before buf[0]
        uint64_t skip = piece ? piece->skip : 0;
        bool eof = false;
        bool first = fileStart;
        bool finishing = false;  // past the piece's own text, in its last record
        piece_ = piece ? piece->out : nullptr;
        while (true) {
            if (!eof) {
                if (pos > 0) {
                    std::memmove(buf.get(), buf.get() + pos, len - pos);
                    len -= pos;
                    dropped += pos;
                    pos = 0;
                }
                if (cap - len < cap / 4) {
                    checkOpenField(buf.get(), len);
                    // One record longer than the buffer: make room for it.
                    auto bigger = std::make_unique_for_overwrite<char[]>(cap * 2);
                    std::memcpy(bigger.get(), buf.get(), len);
                    buf = std::move(bigger);
                    cap *= 2;
                }
                checkCancelled(options_);
                if (piece && piece->stopFrom->load(std::memory_order_relaxed) <= piece->index)
                    throw Stopped{};
                const size_t n = in.read(buf.get() + len, cap - len);
                if (n == 0 && piece && !piece->last && !finishing) {
                    piece_->textEnd = dropped + len;
                    if (skip > 0 || (pos == len && !first)) {
                        // The text left to skip belongs to the pieces after.
                        piece_->recordsEnd = dropped + len + skip;
                        return;
                    }
                    finishing = true;
                    in.setEnd(UINT64_MAX);
                    continue;
                }
                if (n == 0)
                    eof = true;
                len += n;
                if (first && !eof && len < 8)
                    continue;
            }
            if (skip > 0) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(skip, len - pos));
                pos += n;
                skip -= n;
                if (skip > 0 && !eof)
                    continue;
            }
            if (first) {
                if (const auto line = separatorLine(buf.get(), len, eof)) {
                    setSeparator(line->separator);
                    pos = line->length;
                }
                first = false;
            }
            while (pos < len) {
                const char* next = record(buf.get() + pos, buf.get() + len, eof);
                if (!next)
                    break;
                if (piece_ && !sheet_)
                    piece_->starts.push_back(dropped + pos);
                pos = static_cast<size_t>(next - buf.get());
                if (finishing && dropped + pos >= piece_->textEnd) {
                    piece_->recordsEnd = dropped + pos;
                    return;
                }
            }
            if (eof)
                break;
        }
        if (piece_) {
            piece_->recordsEnd = dropped + pos;
            if (!finishing)
                piece_->textEnd = dropped + pos;
        }
    }

  private:
    // The field a record broke off in, before the buffer grows for it: one
    // that surely passes the text limit ends the read here.
    void checkOpenField(const char* buf, size_t len) const {
        const char* field = buf + openField_;
        auto bytes = static_cast<size_t>(buf + len - field);
        if (bytes > 0 && *field == '"')  // a doubled quote is one character
            bytes -= 1 + static_cast<size_t>(std::count(field + 1, buf + len, '"')) / 2;
        if (bound_.surelyPast(bytes))
            bound_.fail("row " + withThousands(row_ + 1LL) + ", field " +
                        withThousands(openCol_ + 1LL));
    }

    void setSeparator(char c) {
        delim_[static_cast<unsigned char>(sep_)] = false;
        sep_ = c;
        delim_['\n'] = delim_['\r'] = true;
        delim_[static_cast<unsigned char>(sep_)] = true;
    }

    // Where the unquoted field from p ends, looked for eight bytes at a time.
    const char* findDelim(const char* p, const char* end) const {
        if constexpr (std::endian::native == std::endian::little) {
            const auto sep = static_cast<unsigned char>(sep_);
            while (end - p >= 8) {
                const uint64_t w = load8(p);
                // The lowest flag marks the first of the three exactly.
                if (const uint64_t hit =
                        bytesEqual(w, sep) | bytesEqual(w, '\r') | bytesEqual(w, '\n'))
                    return p + (std::countr_zero(hit) >> 3);
                p += 8;
            }
        }
        while (p != end && !delim_[static_cast<unsigned char>(*p)])
            ++p;
        return p;
    }

    // Parses one record from p. Returns where the next one starts, or null
    // when the record runs past `end` and more data is to come.
    const char* record(const char* p, const char* end, bool eof) {
        cells_.clear();
        const char* const start = p;
        int col = 0;
        while (true) {
            openField_ = static_cast<size_t>(p - start);
            openCol_ = col;
            std::string_view value;
            if (p != end && *p == '"') {
                const char* q = p + 1;
                const char* seg = q;
                bool copied = false;
                scratch_.clear();
                while (true) {
                    const auto* quote =
                        static_cast<const char*>(std::memchr(q, '"', static_cast<size_t>(end - q)));
                    if (!quote) {
                        if (!eof)
                            return nullptr;
                        // No closing quote before the end: the rest is the text.
                        scratch_.append(seg, end);
                        value = scratch_;
                        p = end;
                        break;
                    }
                    if (quote + 1 == end && !eof)
                        return nullptr;
                    if (quote + 1 != end && quote[1] == '"') {
                        scratch_.append(seg, quote + 1);
                        q = seg = quote + 2;
                        copied = true;
                        continue;
                    }
                    if (copied) {
                        scratch_.append(seg, quote);
                        value = scratch_;
                    } else {
                        value = std::string_view(p + 1, static_cast<size_t>(quote - p - 1));
                    }
                    p = quote + 1;
                    if (p != end && !delim_[static_cast<unsigned char>(*p)]) {
                        // Text after the closing quote is kept, quotes and all.
                        const char* e = findDelim(p, end);
                        if (e == end && !eof)
                            return nullptr;
                        if (!copied)
                            scratch_.assign(value);
                        scratch_.append(p, e);
                        value = scratch_;
                        p = e;
                    }
                    break;
                }
            } else {
                const char* e = findDelim(p, end);
                if (e == end && !eof)
                    return nullptr;
                value = std::string_view(p, static_cast<size_t>(e - p));
                p = e;
            }
            if (p != end && *p == '\r' && p + 1 == end && !eof)
                return nullptr;
            addField(col++, value);
            if (p == end)
                break;
            if (*p == sep_ && sep_ != '\n' && sep_ != '\r') {
                ++p;
                continue;
            }
            if (*p == '\r') {
                ++p;
                if (p != end && *p == '\n')
                    ++p;
            } else {
                ++p;
            }
            break;
        }
        finishRow();
        return p;
    }

    void addField(int col, std::string_view value) {
        if (value.empty())
            return;
        if (bound_.past(value))
            bound_.fail("row " + withThousands(row_ + 1LL) + ", field " + withThousands(col + 1LL));
        if (col >= kMaxColsXlsx)
            throw FileError(file_, Limit{Limit::Unit::Columns, kMaxColsXlsx},
                            "row " + std::to_string(row_ + 1) +
                                " has more than 16,384 fields, the columns a sheet has");
        // Filled in place: a cell put together apart and then copied made
        // the copy wait for the narrow stores before it.
        Cell& c = cells_.emplace_back();
        c.col = static_cast<uint16_t>(col);
        if (typeTextField(value, typed_)) {
            c.type = CellType::Number;
            c.v.number = typed_.number;
            if (typed_.formatKey != 0)
                c.style = styleFor(typed_);
        } else {
            c.type = CellType::Text;
            c.v.text = pool_.intern(value);
        }
    }

    // The style showing a typed field as written; a file uses a few at most.
    uint32_t styleFor(const TypedField& typed) {
        for (const auto& [key, style] : formatStyles_)
            if (key == typed.formatKey)
                return style;
        Style st;
        st.numberFormat = typed.numberFormat;
        formatStyles_.emplace_back(typed.formatKey, styles_.intern(st));
        return formatStyles_.back().second;
    }

    void finishRow() {
        // In a piece, rows count from the piece's start: fewer than the file's.
        if (options_.maxRows > 0 && row_ >= options_.maxRows && !cells_.empty())
            tooManyRows(file_, options_, "the file");
        if (!sheet_)
            piece_->rows.push_back(Row{std::vector<Cell>(cells_.begin(), cells_.end())});
        else if (!cells_.empty())
            sheet_->setRow(row_, std::vector<Cell>(cells_.begin(), cells_.end()));
        if (piece_)
            ++piece_->records;
        if (heap_ && (row_ & 1023) == 0)
            heap_->poll();
        if (row_ == INT_MAX - 1)
            throw FileError(
                file_, "has more rows than a sheet can hold (" + std::to_string(INT_MAX - 1) + ")");
        ++row_;
    }

    StringPool& pool_;
    StyleTable& styles_;
    Worksheet* sheet_;
    PieceRows* piece_ = nullptr;
    const fs::path& file_;
    HugeHeap* heap_;
    TextBound bound_;
    const ReadOptions& options_;
    size_t openField_ = 0;  // where the field being read starts, from its record's start
    int openCol_ = 0;
    char sep_ = ',';
    std::array<bool, 256> delim_{};
    std::vector<Cell> cells_;
    std::string scratch_;
    TypedField typed_;
    std::vector<std::pair<unsigned, uint32_t>> formatStyles_;  // formatKey -> style
    int row_ = 0;
};

bool wideText(Encoding e) {
    return e == Encoding::Utf16LE || e == Encoding::Utf16BE;
}

// Where the pieces of about `pieceBytes` begin: each just after a line
// feed, which starts a character in every encoding detected here (no byte
// of a CP949 or UTF-8 character is 0x0A, and a UTF-16 one is looked for
// at the code unit's offsets). The line feed may be inside quotes: the join
// finds out.
std::vector<uint64_t> pieceStarts(const ByteSource& src, uint64_t start, Encoding encoding,
                                  uint64_t pieceBytes) {
    const bool wide = wideText(encoding);
    const uint64_t size = src.size();
    std::vector<uint64_t> starts{start};
    std::vector<char> window(size_t{64} << 10);
    for (uint64_t at = start + pieceBytes; at < size;) {
        if (wide)
            at += (at - start) & 1;
        uint64_t found = 0;
        for (uint64_t off = at; found == 0;) {
            size_t n = src.readAt(window.data(), window.size(), off);
            if (wide)
                n &= ~size_t{1};
            if (n == 0)
                break;
            if (!wide) {
                if (const void* lf = std::memchr(window.data(), '\n', n))
                    found =
                        off + static_cast<size_t>(static_cast<const char*>(lf) - window.data()) + 1;
            } else {
                const size_t lfAt = encoding == Encoding::Utf16LE ? 0 : 1;
                for (size_t i = 0; i < n; i += 2)
                    if (window[i + lfAt] == '\n' && window[i + 1 - lfAt] == 0) {
                        found = off + i + 2;
                        break;
                    }
            }
            off += n;
        }
        if (found == 0 || found >= size)
            break;
        starts.push_back(found);
        at = found + pieceBytes;
    }
    return starts;
}

// The separator the records use: the caller's, unless the text begins
// with a "sep=" line.
char separatorOf(const ByteSource& src, uint64_t start, Encoding encoding, char separator) {
    auto decoder = csv::makeDecoder(src, start, encoding);
    char head[4096];
    size_t len = 0;
    bool eof = false;
    while (len < 8 && !eof) {
        const size_t n = decoder->read(head + len, sizeof head - len);
        eof = n == 0;
        len += n;
    }
    const auto line = separatorLine(head, len, eof);
    return line ? line->separator : separator;
}

// One piece: its bytes, and what parsing them left. The first piece parses
// into the sheet itself; the others into strings and styles of their own,
// which the join maps onto the book's.
struct Piece {
    uint64_t begin = 0;
    uint64_t end = 0;  // UINT64_MAX for the last piece: to the end of the file
    StringPool strings;
    StyleTable styles;
    PieceRows rows;
    bool done = false;
    bool wrongEncoding = false;
    std::exception_ptr error;
};

// Moves rows [from, end) of a piece into the sheet from row `next` on, its
// texts and styles mapped onto the book's in the order they first appear,
// so that the book's ids come out as one parse of the whole file makes them.
void joinRows(Piece& piece, size_t from, Workbook& book, Worksheet& sheet, int& next) {
    constexpr uint32_t kUnmapped = UINT32_MAX;
    std::vector<uint32_t> texts(piece.strings.size(), kUnmapped);
    std::vector<uint32_t> styles(piece.styles.size(), kUnmapped);
    for (size_t r = from; r < piece.rows.rows.size(); ++r, ++next) {
        std::vector<Cell>& cells = piece.rows.rows[r].cells;
        if (cells.empty())
            continue;
        for (Cell& c : cells) {
            if (c.type == CellType::Text) {
                uint32_t& id = texts[c.v.text];
                if (id == kUnmapped)
                    id = book.strings().intern(piece.strings.get(c.v.text));
                c.v.text = id;
            }
            if (c.style != 0) {
                uint32_t& id = styles[c.style];
                if (id == kUnmapped)
                    id = book.styles().intern(piece.styles.get(c.style));
                c.style = id;
            }
        }
        sheet.setRow(next, std::move(cells));
    }
}

// Parses the file in pieces on several threads, then joins them in order.
// Each piece but the first is parsed as if a record began where it does;
// the join checks that against where the piece before really ended (past
// the piece's start when a quoted field held the line feed it was cut at),
// keeps the rows from there on, and parses the piece again from there in
// the rare case that its own parse never passed that point. Null when the
// file is better read whole: it is small or has no line feed to cut at, or
// a piece failed with an error whose exact place only the whole parse
// tells (a limit, a read error). Throws WrongEncoding when the text is not
// in `encoding`, as the whole parse does.
std::unique_ptr<Workbook> readInPieces(const ByteSource& src, uint64_t start, Encoding encoding,
                                       char separator, const std::string& sheetName, HugeHeap& heap,
                                       const ReadOptions& options) {
    const uint64_t forced = testPieceBytes.load(std::memory_order_relaxed);
    const unsigned cores = std::min(usableCores(), kMaxThreads);
    if (forced == 0 && (cores < 2 || src.size() < kPiecesFrom))
        return nullptr;
    const uint64_t text = src.size() - std::min(start, src.size());
    const uint64_t pieceBytes = forced ? forced : std::max(kMinPiece, text / (uint64_t{cores} * 4));
    const std::vector<uint64_t> starts = pieceStarts(src, start, encoding, pieceBytes);
    if (starts.size() < 2)
        return nullptr;
    const char sep = separatorOf(src, start, encoding, separator);

    auto book = std::make_unique<Workbook>();
    Worksheet& sheet = book->addWorksheet(sheetName);
    const fs::path& file = src.name();
    const size_t count = starts.size();
    std::vector<std::unique_ptr<Piece>> pieces;
    for (size_t k = 0; k < count; ++k) {
        pieces.push_back(std::make_unique<Piece>());
        pieces[k]->begin = starts[k];
        pieces[k]->end = k + 1 < count ? starts[k + 1] : UINT64_MAX;
    }
    std::atomic<size_t> stopFrom{SIZE_MAX};

    // Parses piece k from `skip` bytes of its text on; throws what the parse throws.
    auto parse = [&](size_t k, uint64_t skip, bool onCaller) {
        Piece& p = *pieces[k];
        auto decoder = csv::makeDecoder(src, p.begin, encoding);
        decoder->setEnd(p.end);
        const bool first = k == 0;
        Parser parser(first ? book->strings() : p.strings, first ? book->styles() : p.styles,
                      first ? &sheet : nullptr, file, onCaller ? &heap : nullptr, sep, options);
        const PieceRun run{&p.rows, k + 1 == count, skip, &stopFrom, k};
        parser.run(*decoder, std::min(p.end, src.size()) - p.begin, first, &run);
    };
    auto stopAfter = [&](size_t k) {
        size_t at = stopFrom.load();
        while (k + 1 < at && !stopFrom.compare_exchange_weak(at, k + 1)) {
        }
    };
    std::atomic<size_t> nextPiece{0};
    auto work = [&](bool onCaller) {
        for (size_t k; (k = nextPiece.fetch_add(1)) < count;) {
            Piece& p = *pieces[k];
            if (stopFrom.load() <= k)
                continue;
            try {
                parse(k, 0, onCaller);
                p.done = true;
            } catch (const Stopped&) {
            } catch (const csv::WrongEncoding&) {
                p.wrongEncoding = true;
                stopAfter(k);
            } catch (const std::bad_alloc&) {
                p.error = std::current_exception();
                stopAfter(k);
            } catch (...) {
                // A later piece's error may be one of parsing out of step:
                // the pieces after it go on.
                p.error = std::current_exception();
                if (k == 0)
                    stopAfter(k);
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        const unsigned threads = forced ? 2 : cores;
        try {
            for (unsigned t = 1; t < std::min<size_t>(threads, count); ++t)
                helpers.emplace_back(work, false);
        } catch (const std::system_error&) {
            // No more threads: those there are do the work.
        }
        work(true);
    }

    // The pieces in order. Text that is not in the encoding ends this try,
    // and running out of memory the read, wherever a piece met them. An
    // error of the first piece is left to the whole parse to report
    // exactly; one of a later piece may come from parsing it out of step
    // (a long quoted field taken for records), so that piece is parsed
    // again from where its records really start, and only an error there
    // goes to the whole parse.
    auto fatal = [](const Piece& p) {
        if (p.wrongEncoding)
            throw csv::WrongEncoding{};
        if (p.error) {
            try {
                std::rethrow_exception(p.error);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (...) {
            }
        }
    };
    fatal(*pieces[0]);
    if (!pieces[0]->done)
        return nullptr;
    uint64_t rows = 0;
    for (const auto& p : pieces)
        rows += p->rows.records;
    if (rows >= INT_MAX)
        return nullptr;  // more than a sheet holds: the whole parse says where
    sheet.reserveRows(static_cast<int>(rows));

    int next = static_cast<int>(pieces[0]->rows.records);
    uint64_t skip = pieces[0]->rows.recordsEnd - pieces[0]->rows.textEnd;
    pieces[0].reset();
    for (size_t k = 1; k < count; ++k) {
        Piece& p = *pieces[k];
        fatal(p);
        if (!p.done && !p.error)
            return nullptr;  // stopped by an error before it
        size_t from = 0;
        bool again = !p.done;
        if (p.done) {
            if (skip >= p.rows.textEnd) {  // all inside the record before
                skip -= p.rows.textEnd;
                pieces[k].reset();
                continue;
            }
            const auto& at = p.rows.starts;
            from = static_cast<size_t>(std::lower_bound(at.begin(), at.end(), skip) - at.begin());
            again = from == at.size() || at[from] != skip;
        }
        if (again) {
            p.rows = {};
            reparsedPieces.fetch_add(1, std::memory_order_relaxed);
            try {
                parse(k, skip, true);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (...) {
                return nullptr;
            }
            from = 0;
        }
        if (uint64_t{static_cast<unsigned>(next)} + (p.rows.rows.size() - from) >= INT_MAX)
            return nullptr;
        joinRows(p, from, *book, sheet, next);
        skip = p.rows.recordsEnd - p.rows.textEnd;
        pieces[k].reset();
    }
    joinedReads.fetch_add(1, std::memory_order_relaxed);
    return book;
}

// The rows of a read joined from pieces against ReadOptions::maxRows, as the
// whole parse checks them (a piece counts only its own rows).
void checkJoinedRows(const Workbook& book, const fs::path& file, const ReadOptions& options) {
    if (options.maxRows <= 0)
        return;
    const Worksheet& sheet = *book.worksheets().front();
    for (int r = sheet.rowSlots() - 1; r >= options.maxRows; --r)
        if (const Row* row = sheet.row(r); row && !row->cells.empty())
            tooManyRows(file, options, "the file");
}

}  // namespace

void csv::splitIntoPiecesForTesting(uint64_t bytes) {
    testPieceBytes.store(bytes, std::memory_order_relaxed);
}

csv::PieceCounts csv::pieceCountsForTesting() {
    return {joinedReads.load(), reparsedPieces.load()};
}

std::unique_ptr<Workbook> readCsv(const fs::path& file, char separator,
                                  const std::string& forcedEncoding) {
    return readCsv(ByteSource(file), separator, forcedEncoding);
}

std::unique_ptr<Workbook> readCsv(const ByteSource& src, char separator,
                                  const std::string& forcedEncoding, const ReadOptions& options) {
    const fs::path& file = src.name();
    unsigned char head[3] = {};
    const size_t got = src.readAt(reinterpret_cast<char*>(head), sizeof head, 0);
    std::vector<std::pair<Encoding, uint64_t>> tries;
    if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF)
        tries = {{Encoding::Utf8, 3}, {Encoding::Utf8Lenient, 3}};
    else if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE)
        tries = {{Encoding::Utf16LE, 2}};
    else if (got >= 2 && head[0] == 0xFE && head[1] == 0xFF)
        tries = {{Encoding::Utf16BE, 2}};
    else
        tries = {{Encoding::Utf8, 0}, {Encoding::Cp949, 0}, {Encoding::Windows1252, 0}};

    // Cells take about twice the bytes of the text they come from.
    HugeHeap heap(static_cast<size_t>(src.size()) * 2);
    const std::string sheetName = sheetNameOf(file);
    if (!forcedEncoding.empty()) {  // no detection
        auto book = std::make_unique<Workbook>();
        Worksheet& sheet = book->addWorksheet(sheetName);
        try {
            auto decoder = csv::makeNamedDecoder(src, 0, forcedEncoding);
            Parser(book->strings(), book->styles(), &sheet, file, &heap, separator, options)
                .run(*decoder, src.size());
            return book;
        } catch (const csv::WrongEncoding&) {
            throw EncodingError(file, forcedEncoding);
        } catch (const std::system_error& e) {
            throw FileError(file, std::string("can't be read: ") + e.what());
        }
    }
    for (const auto& [encoding, start] : tries) {
        try {
            if (auto book =
                    readInPieces(src, start, encoding, separator, sheetName, heap, options)) {
                checkJoinedRows(*book, file, options);
                return book;
            }
            auto book = std::make_unique<Workbook>();
            Worksheet& sheet = book->addWorksheet(sheetName);
            auto decoder = csv::makeDecoder(src, start, encoding);
            Parser(book->strings(), book->styles(), &sheet, file, &heap, separator, options)
                .run(*decoder, src.size());
            return book;
        } catch (const csv::WrongEncoding&) {
            continue;  // the next encoding reads the file again from the start
        } catch (const std::system_error& e) {
            throw FileError(file, std::string("can't be read: ") + e.what());
        }
    }
    throw FileError(file, "the text encoding could not be decoded");  // not reached: 1252 takes all
}

}  // namespace tessaro::sheet::formats
