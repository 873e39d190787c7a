// A CSV file parsed in pieces on several threads must give exactly what one
// parse of the whole file gives: the same cells, texts and styles in the same
// order, the same errors. Pieces are forced down to a few bytes, so that
// their edges fall on every kind of place in small files.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/byte_source.h"
#include "spreadsheet/formats/common/readers.h"
#include "spreadsheet/formats/text/csv_pieces.h"
#include "spreadsheet/workbook.h"

namespace tessaro::sheet {
namespace {
namespace csv = formats::csv;

struct CellSeen {
    int row;
    uint16_t col;
    CellType type;
    uint32_t style;
    uint64_t value;  // the number's bits, or the text's id
    bool operator==(const CellSeen&) const = default;
};

// A read, as far as anyone could tell it apart from another: every cell
// with its ids, the pool's texts and the styles' formats in id order.
struct Book {
    std::vector<CellSeen> cells;
    int rowSlots = 0;
    std::vector<std::string> texts;
    std::vector<std::string> formats;
    bool operator==(const Book&) const = default;
};

struct Refused {
    ErrorKind kind;
    std::string what;
    bool operator==(const Refused&) const = default;
};

using Outcome = std::variant<Book, Refused>;

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    if (const auto* r = std::get_if<Refused>(&o))
        return out << "refused: " << r->what;
    const Book& b = std::get<Book>(o);
    out << b.rowSlots << " rows, " << b.cells.size() << " cells:";
    for (size_t i = 0; i < b.cells.size() && i < 40; ++i) {
        const CellSeen& c = b.cells[i];
        out << " [" << c.row << "," << c.col << "]";
        if (c.type == CellType::Text && c.value < b.texts.size())
            out << '"' << b.texts[c.value] << '"';
        else
            out << c.value;
    }
    return out;
}

Outcome readWith(const std::string& bytes, uint64_t pieceBytes, char separator = ',',
                 const formats::ReadOptions& options = {}) {
    csv::splitIntoPiecesForTesting(pieceBytes);
    struct Reset {
        ~Reset() { csv::splitIntoPiecesForTesting(0); }
    } reset;
    const formats::ByteSource src(bytes, "t.csv");
    try {
        auto book = formats::readCsv(src, separator, {}, options);
        Book seen;
        const Worksheet& sheet = *book->worksheets().at(0);
        seen.rowSlots = sheet.rowSlots();
        for (int r = 0; r < sheet.rowSlots(); ++r)
            if (const Row* row = sheet.row(r))
                for (const Cell& c : row->cells) {
                    uint64_t value = c.v.text;
                    if (c.type == CellType::Number)
                        std::memcpy(&value, &c.v.number, sizeof value);
                    seen.cells.push_back({r, c.col, c.type, c.style, value});
                }
        for (uint32_t i = 0; i < book->strings().size(); ++i)
            seen.texts.emplace_back(book->strings().get(i));
        for (uint32_t i = 0; i < book->styles().size(); ++i)
            seen.formats.push_back(book->styles().get(i).numberFormat);
        return seen;
    } catch (const FileError& e) {
        return Refused{e.kind(), e.what()};
    }
}

std::string utf16(const std::string& utf8, bool bigEndian) {
    const iconv_t cd = ::iconv_open(bigEndian ? "UTF-16BE" : "UTF-16LE", "UTF-8");
    std::string in = utf8, out(utf8.size() * 4 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    ::iconv(cd, &ip, &inLeft, &op, &outLeft);
    ::iconv_close(cd);
    out.resize(out.size() - outLeft);
    return (bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) + out;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

struct Case {
    const char* name;
    std::string bytes;
    bool joined = true;  // false: refused, which the whole parse reports
    size_t maxTextChars = 0;
    int maxRows = 0;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Piece sizes from "a line feed at every byte" up to a few lines.
constexpr uint64_t kPieceSizes[] = {1, 2, 5, 13, 64};

class Pieces : public ::testing::TestWithParam<Case> {};

TEST_P(Pieces, ReadAsTheWholeFileReads) {
    const Case& c = GetParam();
    const formats::ReadOptions options{.maxTextChars = c.maxTextChars, .maxRows = c.maxRows};
    const Outcome whole = readWith(c.bytes, 0, ',', options);
    EXPECT_EQ(std::holds_alternative<Refused>(whole), !c.joined) << whole;
    for (const uint64_t size : kPieceSizes) {
        const uint64_t joinedBefore = csv::pieceCountsForTesting().joined;
        EXPECT_EQ(readWith(c.bytes, size, ',', options), whole) << "pieces of " << size;
        if (c.joined && c.bytes.size() > 2 * size) {
            EXPECT_GT(csv::pieceCountsForTesting().joined, joinedBefore)
                << "pieces of " << size << " were not joined";
        }
    }
}

const std::string kKorean =
    "이름,금액,날짜\r\n김민수,1500,2024-01-05\r\n\"쉼표, 포함\",-3.50,12%\r\n";
const std::string kQuotedLines =
    "id,memo\n1,\"one\ntwo\r\nthree\"\n2,\"a \"\"quoted\"\" word\n\",x\n3,\"\n\n\n\",y\n4,z\n";

INSTANTIATE_TEST_SUITE_P(
    Inputs, Pieces,
    ::testing::Values(
        Case{"Typed", repeat("1,2.50,2024-01-05 13:45,1,234,12%,text,007\r\n", 6)},
        Case{"QuotedLineBreaks", repeat(kQuotedLines, 3)},
        // Every line feed but the ones after a closing quote is inside
        // quotes: pieces cut there are out of step with the records for good.
        Case{"OutOfStepForGood", repeat("\"\n\"\n", 12) + "\"a\nb\",c\n"},
        Case{"UnterminatedQuoteTakesTheRest", "a,b\n\"open\n" + repeat("x,y\n", 10)},
        Case{"BlankAndSeparatorOnlyLines", "\n\n,,\n\na\n,\n\n\n"},
        Case{"NoFinalLineBreak", "a,b\nc,\"d\ne\""},
        Case{"CrOnlyBreaksBetweenLineFeeds", "a\rb\rc\nd\re\n\rf\r\n\r\ng"},
        Case{"TextAfterQuotesAndQuotesInside", repeat("\"ab\"c,d\"e\n\"x\"\"\"\n\"\"\n", 4)},
        Case{"SepLine", "sep=;\r\na;b,c;\"d;\ne\"\r\n1;2,5\r\n3;4\r\n"},
        Case{"SepLineAloneInItsPiece", "sep=|\n" + repeat("a|1\n", 5)},
        Case{"Utf8WithBom", "\xEF\xBB\xBF" + kKorean + kKorean},
        Case{"Utf8BomBadByteLate", "\xEF\xBB\xBF" + kKorean + "ok,\xC3(\r\n" + kKorean},
        Case{"Cp949", "\xC0\xCC\xB8\xA7,1\r\n\xB1\xE8,\"a\r\n\xB9\xCE\"\r\n" +
                          repeat("\xBC\xAD\xBF\xEF,2024-01-05\r\n", 5)},
        // Valid UTF-8 in the early pieces, a byte neither UTF-8 nor CP949 late.
        Case{"Windows1252ShownLate", repeat("caf,1\n", 8) + "caf\xE9,\"\x80\n\"\n" + kQuotedLines},
        Case{"Utf16LE", utf16(kKorean + kQuotedLines + "\xF0\x9F\x98\x80,\"\n\"\n", false)},
        Case{"Utf16BE", utf16(kKorean + kQuotedLines + "\xF0\x9F\x98\x80,\"\n\"\n", true)},
        // A late row of 16,385 fields: the message names its row.
        Case{"TooManyFieldsLate", repeat("a,b\n", 9) + repeat("1,", 16384) + "1\n", false},
        // A text past the limit late in the file, quoted across lines, and
        // one just within it: the message names the row and the field.
        Case{"TextPastTheLimitLate", repeat("a,b\n", 9) + "x,\"" + repeat("y\n", 20) + "\"\n",
             false, 39},
        Case{"TextWithinTheLimit", repeat("a,b\n", 9) + "x,\"" + repeat("y\n", 20) + "\"\n", true,
             40},
        // A row below the rows the output holds stops the read; blank lines
        // past them do not.
        Case{"RowsPastTheLimit", repeat("a,b\n", 12) + "c\n", false, 0, 12},
        Case{"BlankLinesPastTheLimit", repeat("a,b\n", 12) + "\n\n,\n", true, 0, 12},
        // A line of 16,386 numbers inside quotes is one field, whatever a
        // piece cut inside the quotes takes it for.
        Case{"ManyCommasInsideQuotes",
             "a,\"x\n" + repeat("1,", 16385) + "\n\",b\n" + repeat("c,d\n", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pieces, OutOfStepPiecesAreParsedAgain) {
    const uint64_t before = csv::pieceCountsForTesting().reparsed;
    for (const uint64_t size : kPieceSizes)
        readWith(repeat("\"\n\"\n", 12), size);
    EXPECT_GT(csv::pieceCountsForTesting().reparsed, before);
}

TEST(Pieces, TabsAsTheSeparator) {
    const std::string bytes = repeat("a\t\"b\n\tc\"\t1\n", 6);
    EXPECT_EQ(readWith(bytes, 3, '\t'), readWith(bytes, 0, '\t'));
}

// Random documents of the bytes that matter to the grammar, against the
// whole parse, at a few piece sizes.
TEST(Pieces, RandomDocuments) {
    static const char* const kTokens[] = {",",  "\"",   "\"\"", "\n", "\r\n",       "\r",  "a",
                                          "12", "1.50", "한",   "  ", "2024-01-05", "\n\n"};
    std::mt19937 rng(1729);
    for (int round = 0; round < 250; ++round) {
        std::string bytes;
        const int tokens = static_cast<int>(rng() % 120);
        for (int i = 0; i < tokens; ++i)
            bytes += kTokens[rng() % std::size(kTokens)];
        const Outcome whole = readWith(bytes, 0);
        for (const uint64_t size : {uint64_t{1}, uint64_t{7}})
            ASSERT_EQ(readWith(bytes, size), whole)
                << "round " << round << ", pieces of " << size << ":\n"
                << ::testing::PrintToString(bytes);
    }
}

}  // namespace
}  // namespace tessaro::sheet
