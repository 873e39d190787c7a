// One XML part of an otherwise valid xlsx package: the first byte picks the
// part (sheet, shared strings, styles or workbook), the rest is its text.
// Zip archives mutate poorly; this reaches the XML handlers directly. Each
// package is read twice, with the rows and shared strings read straight from
// the bytes and through the general path only: any difference in what is
// read or in the error is a fault.
#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_reader.h"
#include "spreadsheet/formats/common/readers.h"
#include "spreadsheet/formats/ooxml/xlsx_xml.h"

using tessaro::sheet::formats::ByteSource;

namespace {

// Appends the low 16 bits of v in little-endian order, as zip headers store them; higher bits are
// dropped, so 0x12345 writes 0x45 then 0x23.
void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
}
// Writes the low half first, so 0x04034b50 becomes the bytes 50 4b 03 04.
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Both views refer to storage that must outlive storedZip: here the string constants and the fuzz
// input.
struct Part {
    std::string_view name;
    std::string_view text;
};

// A zip of stored (uncompressed) entries.
std::string storedZip(const std::array<Part, 5>& parts) {
    // out collects local headers each followed by its data. central collects the directory
    // entries, which are appended after all data once every offset is known.
    std::string out, central;
    for (const Part& p : parts) {
        // zlib's crc32 seeded with 0 gives the CRC-32 that both headers record for the entry's
        // data.
        const auto crc = static_cast<uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(p.text.data()), static_cast<uInt>(p.text.size())));
        const auto size = static_cast<uint32_t>(p.text.size());
        const auto nameSize = static_cast<uint32_t>(p.name.size());
        // The offset is taken before the local header is written; the central entry points back to
        // it.
        const auto offset = static_cast<uint32_t>(out.size());
        put32(out, 0x04034b50);
        // Version 20, flags 0, method 0 (stored), then fixed time and date fields. Method 0 is why
        // the compressed and uncompressed sizes below are equal.
        put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0x21);
        put32(out, crc), put32(out, size), put32(out, size);
        // The extra-field length is 0, so the name is followed directly by the data.
        put16(out, nameSize), put16(out, 0);
        out += p.name;
        out += p.text;
        // Central header: the local fields again, preceded by a "version made by" field.
        put32(central, 0x02014b50);
        put16(central, 20), put16(central, 20), put16(central, 0), put16(central, 0);
        put16(central, 0), put16(central, 0x21);
        put32(central, crc), put32(central, size), put32(central, size);
        // Name length, then zero extra and comment lengths, and disk number 0.
        put16(central, nameSize), put16(central, 0), put16(central, 0), put16(central, 0);
        // Zero internal and external attributes, then the local header's offset.
        put16(central, 0), put32(central, 0), put32(central, offset);
        central += p.name;
    }
    // The directory starts where the last entry's data ends.
    const auto centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    // End record: disk numbers 0, the entry count for this disk and in total, the directory's size
    // and offset, and no comment.
    put32(out, 0x06054b50);
    put16(out, 0), put16(out, 0), put16(out, parts.size()), put16(out, parts.size());
    put32(out, static_cast<uint32_t>(central.size())), put32(out, centralOffset), put16(out, 0);
    return out;
}

// One sheet named S, tied through rId1 in kRels to xl/worksheets/sheet1.xml.
constexpr std::string_view kWorkbook =
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
constexpr std::string_view kRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Target="worksheets/sheet1.xml" )"
    R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"/>)"
    R"(</Relationships>)";
// Covers a shared-string cell, a styled number and a shared formula. C1 defines formula si 0 over
// C1:C3, and C2 only refers to it.
constexpr std::string_view kSheet =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
    R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" s="1"><v>45366</v></c>)"
    R"(<c r="C1"><f t="shared" ref="C1:C3" si="0">A1+1</f><v>1</v></c></row>)"
    R"(<row r="2"><c r="C2"><f t="shared" si="0"/></c></row></sheetData></worksheet>)";
// Two strings, the second split into rich-text runs "t" and "wo"; cell A1 refers to index 0.
constexpr std::string_view kStrings =
    R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="2" )"
    R"(uniqueCount="2"><si><t>one</t></si><si><r><t>t</t></r><r><t>wo</t></r></si></sst>)";
// cellXfs index 1 applies custom format 164, which cell B1 uses through s="1".
constexpr std::string_view kStyles =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></numFmts>)"
    R"(<fonts count="1"><font><b/><sz val="11"/></font></fonts><fills count="1"><fill/></fills>)"
    R"(<borders count="1"><border/></borders><cellXfs count="2"><xf numFmtId="0"/>)"
    R"(<xf numFmtId="164" fontId="0" applyNumberFormat="1"/></cellXfs></styleSheet>)";

// Everything the reader stored, as text.
std::string dump(const tessaro::sheet::Workbook& book) {
    using namespace tessaro::sheet;
    std::string out;
    // %a prints a double exactly in hex, so values differing only in the last bit give different
    // text; integer and bool arguments are widened to double.
    auto num = [&](double d) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%a ", d);
        out += buf;
    };
    for (const Worksheet* ws : book.worksheets()) {
        out += ws->name() + '\n';
        for (const RangeRect& m : ws->merges())
            num(m.first.row), num(m.first.col), num(m.last.row), num(m.last.col);
        for (const RangeRect& m : ws->arrayRanges())
            num(m.first.row), num(m.first.col), num(m.last.row), num(m.last.col);
        for (const auto& [col, width] : ws->columnWidths())
            num(col), num(width);
        num(ws->defaultColumnWidth());
        // Slots without a row are skipped, but each present row prints its index, so a row stored
        // under a different index shows up.
        for (int r = 0; r < ws->rowSlots(); ++r) {
            const Row* row = ws->row(r);
            if (!row)
                continue;
            out += '\n';
            num(r);
            for (const Cell& c : row->cells) {
                num(c.col), num(static_cast<int>(c.type)), num(c.style), num(c.flags);
                // Only the value member that matches c.type is printed.
                switch (c.type) {
                    case CellType::Text:
                        num(c.v.text);
                        break;
                    case CellType::Number:
                        num(c.v.number);
                        break;
                    case CellType::Boolean:
                        num(c.v.boolean);
                        break;
                    case CellType::Error:
                        num(static_cast<int>(c.v.error));
                        break;
                    case CellType::Empty:
                        break;
                }
                // The formula text the worksheet holds for this position is compared too,
                // including C2's reference to the shared formula.
                if (c.hasFormula())
                    out += std::string(ws->formula(r, c.col)) + '\n';
            }
        }
    }
    // The whole pool is printed in index order, including strings no cell refers to.
    const StringPool& pool = book.strings();
    for (uint32_t i = 0; i < pool.size(); ++i)
        (out += pool.get(i)) += '\n';
    return out;
}

// Reads the zip once with plainBodies() set to plain. Success yields the dump; a FileError yields
// its kind and reason, and a LimitError its message. Any other exception passes through to the
// fuzzer.
std::string outcome(std::string_view zip, bool plain) {
    tessaro::sheet::formats::plainBodies() = plain;
    std::string out;
    try {
        out = dump(*tessaro::sheet::formats::readXlsx(ByteSource(zip, "fuzz.xlsx")));
    } catch (const tessaro::sheet::FileError& e) {
        out = "error " + std::to_string(static_cast<int>(e.kind())) + " " + e.reason();
    } catch (const tessaro::sheet::LimitError& e) {
        out = std::string("limit ") + e.what();
    }
    // Put back to true, so the readOne call below runs with plainBodies() true.
    tessaro::sheet::formats::plainBodies() = true;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty input has no selector byte and is skipped.
    if (size == 0)
        return 0;
    // The bytes after the selector become the chosen part's text; the view points into data, which
    // stays valid for this call.
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::array<Part, 5> parts = {{
        {"xl/workbook.xml", kWorkbook},
        {"xl/_rels/workbook.xml.rels", kRels},
        {"xl/worksheets/sheet1.xml", kSheet},
        {"xl/sharedStrings.xml", kStrings},
        {"xl/styles.xml", kStyles},
    }};
    // data[0] % 5 indexes kFuzzed: 0 or 1 picks the sheet, 2 shared strings, 3 styles, 4 the
    // workbook. For example, data[0] = 7 gives 2, which picks shared strings. The relationships
    // part is never replaced.
    static constexpr size_t kFuzzed[] = {2, 2, 3, 4, 0};  // the sheet most often
    parts[kFuzzed[data[0] % std::size(kFuzzed)]].text = text;
    const std::string zip = storedZip(parts);
    // Any difference in the dump or the error text between the two reads aborts, which the fuzzer
    // reports as a crash.
    if (outcome(zip, true) != outcome(zip, false))
        std::abort();
    // The same package is then read through readOne under the name fuzz.xlsx, like the
    // whole-package xlsx target.
    return tessaro::fuzz::readOne(
        reinterpret_cast<const uint8_t*>(zip.data()), zip.size(), "fuzz.xlsx",
        [](const ByteSource& src) { return tessaro::sheet::formats::readXlsx(src); });
}
