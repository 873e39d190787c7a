/*
 * Finds what a file or byte buffer holds from its first 64 KiB and hands it to the matching
 * reader, and picks a writer by the target name's extension. detect tests in a fixed order:
 * compound file, zip (whose workbook part, found through the package relationships, tells xlsx
 * from xlsb), bare BIFF stream, known non-spreadsheet signatures, then text, where the markup
 * decides HTML or XML Spreadsheet 2003 and a tab in the first line decides TSV over CSV. read and
 * readBytes go through readSource, which calls detect and then the matching reader on the same
 * ByteSource. TextBound, tooManyRows and SharedFormulaBudget turn the ReadOptions limits into
 * FileErrors that carry the limit and a message.
 */
#include "spreadsheet/formats/formats.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/little_endian.h"
#include "spreadsheet/formats/common/readers.h"
#include "spreadsheet/formats/common/text_util.h"
#include "spreadsheet/formats/ooxml/package_rels.h"
#include "spreadsheet/formats/ooxml/zip_archive.h"
#include "spreadsheet/text_rules.h"
#include "spreadsheet/utf8.h"

namespace tessaro::sheet::formats {
namespace fs = std::filesystem;

namespace {

// Enough to see past a BOM, an XML declaration, comments and a DOCTYPE.
constexpr size_t kHead = 64 * 1024;
// markupKind looks for this anywhere in the head, not only on the root element.
constexpr std::string_view kXml2003Namespace = "urn:schemas-microsoft-com:office:spreadsheet";

// Lower-cased, so the name tests below treat ".CSV" as ".csv".
std::string lowerExtension(const fs::path& file) {
    return asciiLowered(file.extension().string());
}

// Never returns, so every caller can use it to leave a branch, as zipKind's last line does.
[[noreturn]] void notSpreadsheet(const fs::path& file, const std::string& what) {
    throw FileError(file, ErrorKind::NotSpreadsheet, what + ", not a spreadsheet");
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Signatures of files that are often given a spreadsheet's name by mistake.
const char* binarySignature(std::string_view head) {
    struct Magic {
        std::string_view bytes;
        const char* what;
    };
    // The first prefix that fits names the file in the error. The ELF entry is two adjacent
    // literals because a single hex escape would otherwise swallow the following letter E as one
    // more hex digit.
    static const Magic kMagics[] = {
        {"\x89PNG\r\n\x1A\n", "a PNG picture"},
        {"\xFF\xD8\xFF", "a JPEG picture"},
        {"GIF87a", "a GIF picture"},
        {"GIF89a", "a GIF picture"},
        {"%PDF-", "a PDF document"},
        {"\x1F\x8B", "a gzip archive"},
        {"Rar!\x1A\x07", "a RAR archive"},
        {"7z\xBC\xAF\x27\x1C", "a 7-Zip archive"},
        {"\x7F"
         "ELF",
         "a program"},
        {"{\\rtf", "an RTF document"},
    };
    // Returns null when no prefix matches.
    for (const Magic& m : kMagics)
        if (startsWith(head, m.bytes))
            return m.what;
    return nullptr;
}

// Reads a little-endian 16-bit value at byte offset `at` with no bounds check, so callers first
// make sure at + 2 bytes exist, as bareBiffStream does with its size test.
uint16_t le16(std::string_view s, size_t at) {
    return formats::le16(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

// A BOF record at offset 0 of a BIFF2 (0x0009), BIFF3 (0x0209), BIFF4
// (0x0409) or early BIFF5 (0x0809 with a version before BIFF8) stream that
// is not inside a compound file.
bool bareBiffStream(std::string_view head) {
    // The four fields are the record type, the record length, the BIFF version and the substream
    // type.
    if (head.size() < 8)
        return false;
    const uint16_t type = le16(head, 0);
    const uint16_t len = le16(head, 2);
    const uint16_t version = le16(head, 4);
    const uint16_t substream = le16(head, 6);
    if (type != 0x0009 && type != 0x0209 && type != 0x0409 && type != 0x0809)
        return false;
    // The BOF payload must be 4 to 20 bytes long to count.
    if (len < 4 || len > 20)
        return false;
    // Example: type 0x0809 with version 0x0500 passes on, while version 0x0600 is rejected here
    // and left to the later tests.
    if (type == 0x0809 && version >= 0x0600)
        return false;
    // Workbook globals, worksheet, chart, macro sheet or workspace.
    switch (substream) {
        case 0x0005:
        case 0x0006:
        case 0x0010:
        case 0x0020:
        case 0x0040:
        case 0x0100:
            return true;
        default:
            return false;
    }
}

// Only called on a head with a zip signature. The workbook part decides the kind. With none found,
// a mimetype entry naming an OpenDocument spreadsheet gives Unsupported, and anything else gives
// NotSpreadsheet.
FileKind zipKind(const ByteSource& src) {
    const fs::path& file = src.name();
    // Before its workbook is found, the archive is what its name says.
    ZipArchive zip(src, lowerExtension(file) == ".xlsb" ? "xlsb" : "xlsx");
    const WorkbookPart workbook = findWorkbookPart(zip);
    if (workbook.kind == WorkbookPart::Xml)
        return FileKind::Xlsx;
    if (workbook.kind == WorkbookPart::Binary)
        return FileKind::Xlsb;
    if (workbook.kind == WorkbookPart::NotWorkbook)
        notSpreadsheet(file,
                       "a zip archive whose main part, " + workbook.name + ", is not a workbook");
    // Reached only when no workbook part was found at all; at most 4096 bytes of the mimetype
    // entry are read.
    if (const int64_t m = zip.find("mimetype"); m >= 0) {
        const std::string type = readSmallEntry(zip, m, 4096);
        if (type.find("opendocument.spreadsheet") != std::string::npos)
            throw FileError(file, ErrorKind::Unsupported,
                            "OpenDocument spreadsheets (.ods) are not read");
    }
    notSpreadsheet(file, "a zip archive without a workbook (xl/workbook.xml is missing)");
}

// The head as ASCII, for looking at markup: UTF-16 code units above 0x7F
// become '?'. `nul` tells whether a NUL character was seen.
std::string utf16Ascii(std::string_view bytes, bool bigEndian, bool& nul) {
    std::string out;
    out.reserve(bytes.size() / 2);
    // Steps two bytes at a time and drops a trailing odd byte. Example: bytes 41 00 read
    // little-endian give unit 0x41 ('A'), and bytes 00 41 read big-endian give the same.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned char a = static_cast<unsigned char>(bytes[i]);
        const unsigned char b = static_cast<unsigned char>(bytes[i + 1]);
        const unsigned unit = bigEndian ? (a << 8 | b) : (b << 8 | a);
        if (unit == 0)
            nul = true;
        out += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return out;
}

// Binary data: a NUL byte, or more control characters than text has.
bool looksBinary(std::string_view text) {
    size_t controls = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0)
            return true;
        // Tab, the line breaks, form feed, vertical tab, 0x1A and ESC are not counted.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' &&
            c != 0x1A && c != 0x1B)
            ++controls;
    }
    // Example: 12 counted controls in 1000 bytes is binary (12 > 8 and 1200 > 1000), but 9 in
    // 10,000 bytes is not (900 < 10,000).
    return controls > 8 && controls * 100 > text.size();
}

enum class Markup { None, Html, Xml2003 };

// Skips the XML declaration, processing instructions, comments and the
// DOCTYPE, and names the document by its first element.
Markup markupKind(std::string_view s) {
    // `i` walks s. Each lead-in construct is skipped until the first element is reached; an
    // unclosed one moves `i` to the end, which returns None.
    size_t i = 0;
    bool htmlDoctype = false;
    auto skipSpace = [&] {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
    };
    auto skipPast = [&](std::string_view end) {
        const size_t at = s.find(end, i);
        i = at == std::string_view::npos ? s.size() : at + end.size();
    };
    for (;;) {
        skipSpace();
        if (i >= s.size() || s[i] != '<')
            return Markup::None;
        const std::string_view rest = s.substr(i);
        if (startsWith(rest, "<?")) {
            skipPast("?>");
        } else if (startsWith(rest, "<!--")) {
            skipPast("-->");
        } else if (startsWithNoCase(rest, "<!doctype")) {
            // rest.substr(9) starts just after "<!doctype". Only an html doctype is remembered,
            // for the case where the first element is no known HTML start.
            htmlDoctype = startsWithNoCase(rest.substr(9), " html");
            // An internal subset holds declarations with '>' of their own.
            const size_t bracket = s.find('[', i), close = s.find('>', i);
            // When neither '[' nor '>' is found, both are npos, so the plain ">" path runs and
            // moves `i` to the end.
            skipPast(bracket < close ? "]>" : ">");
        } else {
            break;
        }
    }
    // Starts just after the '<' of the first element.
    const std::string_view tag = s.substr(i + 1);
    static constexpr std::string_view kHtmlStarts[] = {"html", "head",  "body", "table",
                                                       "meta", "title", "style"};
    // The name must end the tag name: "<table>" and "<table " match, "<tablex" does not.
    for (const std::string_view name : kHtmlStarts)
        if (startsWithNoCase(tag, name) &&
            (tag.size() == name.size() ||
             !std::isalnum(static_cast<unsigned char>(tag[name.size()]))))
            return Markup::Html;
    const size_t close = tag.find('>');
    const std::string_view first = tag.substr(0, close);
    // A Workbook or ss:Workbook element only counts when the namespace appears somewhere in the
    // head.
    if ((startsWith(first, "Workbook") || startsWith(first, "ss:Workbook")) &&
        s.find(kXml2003Namespace) != std::string_view::npos)
        return Markup::Xml2003;
    // An html doctype still makes the page HTML when the first element is some other one.
    return htmlDoctype ? Markup::Html : Markup::None;
}

// Looks through the whole file for a "<table" tag, block by block.
bool hasTableTag(const ByteSource& src) {
    constexpr std::string_view kTag = "<table";
    // The buffer is the file's size plus one, kept between 4 KiB and 1 MiB. Example: a 100-byte
    // file gets 4096 bytes, a 50 MB file gets 1 MiB.
    std::vector<char> buf(std::clamp<uint64_t>(src.size() + 1, 4096, 1 << 20));
    size_t keep = 0;
    uint64_t at = 0;
    for (;;) {
        // New data goes after the bytes kept from the previous block; n == 0 means the end was
        // reached with no tag seen.
        const size_t n = src.readAt(buf.data() + keep, buf.size() - keep, at);
        if (n == 0)
            return false;
        at += n;
        const size_t len = keep + n;
        for (size_t i = 0; i + kTag.size() <= len; ++i)
            if (buf[i] == '<' && startsWithNoCase(std::string_view(buf.data() + i, len - i), kTag))
                return true;
        // The last five bytes, one short of the tag's length, are carried to the front, so a
        // "<table" split across two reads is still found.
        keep = std::min(len, kTag.size() - 1);
        std::memmove(buf.data(), buf.data() + len - keep, keep);
    }
}

}  // namespace

void pinTimeZone() {
    ::setenv("TZ", ":/etc/localtime", 0);  // 0: a TZ already set is kept
}

FileKind detect(const fs::path& file) {
    return detect(ByteSource(file));
}

FileKind detectBytes(std::string_view bytes, const fs::path& name) {
    return detect(ByteSource(bytes, name));
}

FileKind detect(const ByteSource& src) {
    const fs::path& file = src.name();
    // Reads at most kHead bytes from offset 0 and shrinks the string to what was read, so a file
    // with no bytes becomes Empty.
    std::string head(kHead, '\0');
    head.resize(src.readAt(head.data(), head.size(), 0));
    if (head.empty())
        return FileKind::Empty;

    // The container signatures come before looksBinary, because these files hold NUL bytes that it
    // would reject; the same holds for bareBiffStream below.
    if (startsWith(head, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return FileKind::Compound;
    // A zip's local file header or, for an archive with no entries, its end-of-central-directory
    // record.
    if (startsWith(head, "PK\x03\x04") || startsWith(head, "PK\x05\x06"))
        return zipKind(src);
    if (bareBiffStream(head))
        return FileKind::BiffStream;
    // Tested only after the spreadsheet signatures, so a known picture, PDF or archive gets a
    // named error instead of "holds binary data".
    if (const char* what = binarySignature(head))
        notSpreadsheet(file, std::string("is ") + what);

    // The text, seen as ASCII for its markup and its first line.
    std::string_view text = head;
    // Owns the ASCII form of a UTF-16 head while `text` views it.
    std::string ascii;
    const bool utf16le = startsWith(head, "\xFF\xFE");
    const bool utf16 = utf16le || startsWith(head, "\xFE\xFF");
    // UTF-16 text is judged only by NUL units, not by looksBinary's control count.
    if (utf16) {
        bool nul = false;
        ascii = utf16Ascii(text.substr(2), !utf16le, nul);
        if (nul)
            notSpreadsheet(file, "holds binary data");
        text = ascii;
    } else {
        // A UTF-8 byte-order mark says text: our own CSV files start with
        // one, and their cells may hold any control character, NUL too.
        const bool bom = startsWith(text, "\xEF\xBB\xBF");
        if (bom)
            text.remove_prefix(3);
        if (!bom && looksBinary(text))
            notSpreadsheet(file, "holds binary data");
    }

    switch (markupKind(text)) {
        case Markup::Xml2003:
            return FileKind::Xml2003;
        case Markup::Html:
            // A UTF-16 page is looked through by the reader itself.
            if (!utf16 && !hasTableTag(src))
                notSpreadsheet(file, "is an HTML page without a table");
            return FileKind::Html;
        case Markup::None:
            break;
    }
    // A .csv name keeps comma-separated reading even when the first line holds a tab.
    if (lowerExtension(file) != ".csv") {
        // The first line ends at the first CR or LF; with neither, the whole head (up to 64 KiB)
        // counts as the line.
        const std::string_view firstLine = text.substr(0, text.find_first_of("\r\n"));
        if (firstLine.find('\t') != std::string_view::npos)
            return FileKind::Tsv;
    }
    return FileKind::Csv;
}

namespace {

// Each reader gets csvEncoding, passwords and options only where its signature takes them.
std::unique_ptr<Workbook> readSource(const ByteSource& src, const std::string& csvEncoding,
                                     const Passwords* passwords, const ReadOptions& options) {
    const fs::path& file = src.name();
    std::unique_ptr<Workbook> book;
    switch (detect(src)) {
        case FileKind::Xlsx:
            book = readXlsx(src, options);
            break;
        case FileKind::Xlsb:
            book = readXlsb(src, options);
            break;
        case FileKind::Compound:
            book = readXls(src, passwords, options);
            break;
        case FileKind::BiffStream:
            book = readBiffStream(src, passwords, options);
            break;
        case FileKind::Html:
            book = readHtml(src);
            break;
        case FileKind::Xml2003:
            book = readXml2003(src);
            break;
        case FileKind::Empty:
            // An empty file is read as an empty CSV only under a .csv name; any other empty file
            // is NotSpreadsheet.
            if (lowerExtension(file) != ".csv")
                throw FileError(file, ErrorKind::NotSpreadsheet,
                                "the file is empty (0 bytes); a spreadsheet was expected");
            [[fallthrough]];
        case FileKind::Csv:
            book = readCsv(src, ',', csvEncoding, options);
            break;
        case FileKind::Tsv:
            book = readCsv(src, '\t', csvEncoding, options);
            break;
    }
    // Name and path are set here for every format, so the readers need not set them; the name is
    // the file name without its folders.
    book->setPath(file);
    book->setName(file.filename().string());
    return book;
}

}  // namespace

std::unique_ptr<Workbook> read(const fs::path& file, const std::string& csvEncoding,
                               const Passwords* passwords, const ReadOptions& options) {
    return readSource(ByteSource(file), csvEncoding, passwords, options);
}

std::unique_ptr<Workbook> readBytes(std::string_view bytes, const fs::path& name,
                                    const std::string& csvEncoding, const Passwords* passwords,
                                    const ReadOptions& options) {
    return readSource(ByteSource(bytes, name), csvEncoding, passwords, options);
}

// surelyPast_ is a byte count past which a stored text surely has more than maxChars_ characters.
// Example: maxTextChars 32,767 gives min(229,369, 64 MiB) = 229,369 bytes; a limit of 0 gives
// kMaxTextBytes.
TextBound::TextBound(const fs::path& file, const ReadOptions& options)
    : file_(file),
      maxChars_(options.maxTextChars),
      // A character takes at most 7 bytes as stored (an _xHHHH_ escape).
      surelyPast_(options.maxTextChars ? std::min(options.maxTextChars * 7, kMaxTextBytes)
                                       : kMaxTextBytes) {}

// With no character limit, the byte size is compared to 64 MiB. Otherwise the byte size is tested
// first, because a text of at most maxChars_ bytes cannot exceed maxChars_ UTF-16 units, so
// utf16Length runs only for longer texts. Example: with a limit of 10, twelve bytes of four 3-byte
// characters is 4 units and not past.
bool TextBound::past(std::string_view text) const {
    if (maxChars_ == 0)
        return text.size() > kMaxTextBytes;
    // A UTF-16 unit takes one byte of UTF-8 at least.
    return text.size() > maxChars_ && utf16Length(text) > maxChars_;
}

// Always throws. Without a character limit the error is in megabytes (64), otherwise in
// characters; `what` names where the text was found.
void TextBound::fail(const std::string& what) const {
    if (maxChars_ == 0)
        throw FileError(file_,
                        Limit{Limit::Unit::Megabytes, static_cast<long long>(kMaxTextBytes >> 20)},
                        what + " holds a text of more than " +
                            withThousands(static_cast<long long>(kMaxTextBytes >> 20)) +
                            " MB, more than a cell can hold");
    throw FileError(file_, Limit{Limit::Unit::Characters, static_cast<long long>(maxChars_)},
                    what + " holds a text of more than " +
                        withThousands(static_cast<long long>(maxChars_)) +
                        " characters, the most an xlsx or xls cell holds; merge into CSV instead");
}

// Always throws, with options.maxRows shown in thousands-separated form.
void tooManyRows(const fs::path& file, const ReadOptions& options, const std::string& what) {
    throw FileError(file, Limit{Limit::Unit::Rows, options.maxRows},
                    what + " has more than " + withThousands(options.maxRows) +
                        " rows, the most a sheet of the output's format holds; merge into CSV "
                        "instead");
}

// spent_ adds up across calls; the call that takes the total past kMaxSharedFormulaText throws,
// with its own bytes already counted.
void SharedFormulaBudget::spend(size_t bytes) {
    spent_ += bytes;
    if (spent_ > kMaxSharedFormulaText)
        throw FileError(
            file_,
            Limit{Limit::Unit::Megabytes, static_cast<long long>(kMaxSharedFormulaText >> 20)},
            "sheet " + inQuotes(sheet_) + ": its shared formulas expand to more than " +
                withThousands(static_cast<long long>(kMaxSharedFormulaText >> 20)) +
                " MB of formula text");
}

// The extension is compared lower-cased, so "OUT.XLS" writes xls, and any other extension, or
// none, writes xlsx.
void write(const Workbook& book, const fs::path& file, IfExists ifExists,
           const SaveProtection& protection) {
    const std::string ext = lowerExtension(file);
    if (ext == ".csv")
        writeCsv(book, file, ifExists, protection);
    else if (ext == ".xls")
        writeXls(book, file, ifExists, protection);
    else
        writeXlsx(book, file, ifExists, protection);
}

}  // namespace tessaro::sheet::formats
