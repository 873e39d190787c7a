// Reading CSV files: the encoding is found from a byte-order mark, else by
// trying UTF-8, then CP949, then Windows-1252; fields follow RFC 4180 and are
// read leniently where a file breaks it, as a spreadsheet application does.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cstring>
#include <system_error>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/readers.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/formats/text/csv_encoding.h"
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

class Parser {
  public:
    Parser(Workbook& book, Worksheet& sheet, const fs::path& file, HugeHeap& heap, char separator)
        : pool_(book.strings()), styles_(book.styles()), sheet_(sheet), file_(file), heap_(heap) {
        delim_.fill(false);
        setSeparator(separator);
    }

    // `sizeHint` (the file's size) spares a small file the full block.
    void run(csv::Decoder& in, uint64_t sizeHint) {
        size_t cap = static_cast<size_t>(std::clamp<uint64_t>(sizeHint * 2, 64 * 1024, kBlock));
        auto buf = std::make_unique_for_overwrite<char[]>(cap);
        size_t len = 0, pos = 0;
        bool eof = false;
        bool first = true;
        while (true) {
            if (!eof) {
                if (pos > 0) {
                    std::memmove(buf.get(), buf.get() + pos, len - pos);
                    len -= pos;
                    pos = 0;
                }
                if (cap - len < cap / 4) {
                    // One record longer than the buffer: make room for it.
                    auto bigger = std::make_unique_for_overwrite<char[]>(cap * 2);
                    std::memcpy(bigger.get(), buf.get(), len);
                    buf = std::move(bigger);
                    cap *= 2;
                }
                const size_t n = in.read(buf.get() + len, cap - len);
                if (n == 0)
                    eof = true;
                len += n;
                if (first && !eof && len < 8)
                    continue;
            }
            if (first) {
                pos = separatorLine(buf.get(), len, eof);
                first = false;
            }
            while (pos < len) {
                const char* next = record(buf.get() + pos, buf.get() + len, eof);
                if (!next)
                    break;
                pos = static_cast<size_t>(next - buf.get());
            }
            if (eof)
                break;
        }
    }

  private:
    void setSeparator(char c) {
        delim_[static_cast<unsigned char>(sep_)] = false;
        sep_ = c;
        delim_['\n'] = delim_['\r'] = true;
        delim_[static_cast<unsigned char>(sep_)] = true;
    }

    // A first line "sep=X" names the separator and is not data.
    size_t separatorLine(const char* p, size_t len, bool eof) {
        if (len < 5 || !startsWithNoCase(std::string_view(p, 4), "sep="))
            return 0;
        const char c = p[4];
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r' || c == '\n' || c == '"')
            return 0;
        if (len == 5) {
            if (!eof)
                return 0;
            setSeparator(c);
            return 5;
        }
        if (p[5] == '\n') {
            setSeparator(c);
            return 6;
        }
        if (p[5] == '\r') {
            setSeparator(c);
            return len > 6 && p[6] == '\n' ? 7 : 6;
        }
        return 0;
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
        int col = 0;
        while (true) {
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
        if (col >= kMaxColsXlsx)
            throw FileError(file_, Limit{Limit::Unit::Columns, kMaxColsXlsx},
                            "row " + std::to_string(row_ + 1) +
                                " has more than 16,384 fields, the columns a sheet has");
        Cell c;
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
        cells_.push_back(c);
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
        if (!cells_.empty())
            sheet_.setRow(row_, std::vector<Cell>(cells_.begin(), cells_.end()));
        if ((row_ & 1023) == 0)
            heap_.poll();
        if (row_ == INT_MAX - 1)
            throw FileError(
                file_, "has more rows than a sheet can hold (" + std::to_string(INT_MAX - 1) + ")");
        ++row_;
    }

    StringPool& pool_;
    StyleTable& styles_;
    Worksheet& sheet_;
    const fs::path& file_;
    HugeHeap& heap_;
    char sep_ = ',';
    std::array<bool, 256> delim_{};
    std::vector<Cell> cells_;
    std::string scratch_;
    TypedField typed_;
    std::vector<std::pair<unsigned, uint32_t>> formatStyles_;  // formatKey -> style
    int row_ = 0;
};

}  // namespace

std::unique_ptr<Workbook> readCsv(const fs::path& file, char separator,
                                  const std::string& forcedEncoding) {
    return readCsv(ByteSource(file), separator, forcedEncoding);
}

std::unique_ptr<Workbook> readCsv(const ByteSource& src, char separator,
                                  const std::string& forcedEncoding) {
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
            Parser(*book, sheet, file, heap, separator).run(*decoder, src.size());
            return book;
        } catch (const csv::WrongEncoding&) {
            throw FileError(file, "the text is not valid " + forcedEncoding);
        } catch (const std::system_error& e) {
            throw FileError(file, std::string("can't be read: ") + e.what());
        }
    }
    for (const auto& [encoding, start] : tries) {
        auto book = std::make_unique<Workbook>();
        Worksheet& sheet = book->addWorksheet(sheetName);
        try {
            auto decoder = csv::makeDecoder(src, start, encoding);
            Parser(*book, sheet, file, heap, separator).run(*decoder, src.size());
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
