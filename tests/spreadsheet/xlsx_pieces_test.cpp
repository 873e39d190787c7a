// A worksheet read in pieces on several threads gives what one thread
// reading it whole gives: the cells, formulas, texts (down to their ids),
// and the errors with their messages. The pieces are made tiny, so that
// every row boundary of these sheets is a cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/readers.h"
#include "spreadsheet/formats/ooxml/xlsx_xml.h"
#include "xlsx_test_util.h"

namespace tessaro::sheet::formats {
namespace {

using xlsx_test::ScratchDir;

const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A package of one worksheet with `sheetData` as its rows (and shared strings).
std::filesystem::path package(const ScratchDir& dir, const std::string& sheetData,
                              const std::string& before = "", const std::string& after = "") {
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"_rels/.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" +
             rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + rel +
                                "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                                "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" +
             rel +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
             rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml", std::string("<sst xmlns=\"") + kMain +
                                     "\"><si><t>shared</t></si><si><t>두번째</t></si></sst>"},
        {"xl/worksheets/sheet1.xml", std::string("<x:worksheet xmlns:x=\"") + kMain + "\">" +
                                         before + "<x:sheetData>" + sheetData + "</x:sheetData>" +
                                         after + "</x:worksheet>"},
    };
    const auto path = dir.path() / "pieces.xlsx";
    xlsx_test::writeZip(path, parts);
    return path;
}

// Prefixed like some writers do, so that the pieces need the namespaces
// declared before them: x:row, x:c.
std::string prefixed(std::string xml) {
    std::string out;
    for (size_t i = 0; i < xml.size(); ++i) {
        out += xml[i];
        if (xml[i] == '<' && i + 1 < xml.size() && xml[i + 1] != '!')
            out += xml[i + 1] == '/' ? (++i, "/x:") : "x:";
    }
    return out;
}

struct Result {
    std::unique_ptr<Workbook> book;
    std::string error;
};

Result readWith(const std::filesystem::path& path, const PieceSplit& split) {
    const PieceSplit saved = sheetPieces();
    sheetPieces() = split;
    Result r;
    try {
        r.book = readXlsx(ByteSource(path));
    } catch (const FileError& e) {
        r.error = e.reason();
    }
    sheetPieces() = saved;
    return r;
}

// Read whole, then in pieces of a few rows each; the pieces taken as they
// were parsed apart.
long expectSameInPieces(const std::filesystem::path& path) {
    PieceSplit whole;
    whole.startAfter = ~uint64_t{0};
    const Result one = readWith(path, whole);
    long adopted = 0;
    for (const size_t bytes : {size_t{1}, size_t{300}}) {
        SCOPED_TRACE(bytes);
        PieceSplit cut;
        cut.startAfter = 0;
        cut.pieceBytes = bytes;
        cut.adopted = &adopted;
        const Result many = readWith(path, cut);
        EXPECT_EQ(many.error, one.error);
        if (!one.book || !many.book)
            continue;
        xlsx_test::expectSameSheets(*one.book, *many.book);
        const StringPool &a = one.book->strings(), &b = many.book->strings();
        EXPECT_EQ(a.size(), b.size());
        for (uint32_t i = 0; i < std::min(a.size(), b.size()); ++i)
            EXPECT_EQ(a.get(i), b.get(i)) << i;
    }
    return adopted;
}

// Rows of every kind the reader meets, `n` times over.
std::string trickyRows(int n) {
    std::string x;
    for (int k = 0; k < n; ++k) {
        const std::string r = std::to_string(10 * k + 1);
        const std::string next = std::to_string(10 * k + 2);
        // A shared formula's master; its followers come rows later, in the next pieces.
        x += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + std::to_string(k) +
             "</v></c><c r=\"B" + r + "\"><f t=\"shared\" si=\"" + std::to_string(k % 3) +
             "\" ref=\"B" + r + ":B" + std::to_string(10 * k + 30) + "\">A" + r +
             "*2</f><v>0</v></c></row>";
        // No r on the row nor its cells; inline strings with character references.
        x += "<row><c t=\"inlineStr\"><is><t>&#xAC00;&#44032; &amp; &lt;row r=&quot;9&quot;&gt; " +
             std::to_string(k % 7) + "</t></is></c><c t=\"s\"><v>" + std::to_string(k % 2) +
             "</v></c><c><f t=\"shared\" si=\"" + std::to_string((k + 2) % 3) +
             "\"/><v>1</v></c></row>";
        // A comment and CDATA that look like rows, a formula result, an array.
        x += "<!-- <row r=\"99999\"> --><row r=\"" + std::to_string(10 * k + 4) +
             "\" spans=\"1:3\"><c r=\"A" + std::to_string(10 * k + 4) +
             "\" t=\"str\"><f>\"a\"&amp;\"b\"</f><v><![CDATA[<row >x]]></v></c><c r=\"C" +
             std::to_string(10 * k + 4) + "\"><f t=\"array\" ref=\"C" + std::to_string(10 * k + 4) +
             ":C" + std::to_string(10 * k + 5) + "\">A1:A2*2</f><v>4</v></c></row>";
        // A row given twice, its cells joining the first time's.
        x += "<row r=\"" + std::to_string(10 * k + 4) + "\"><c r=\"B" + std::to_string(10 * k + 4) +
             "\" s=\"0\"><v>" + next + "</v></c></row>\n";
        // A follower of the master rows above, in a piece of its own.
        const std::string six = std::to_string(10 * k + 6);
        x += "<row r=\"" + six + "\"><c r=\"B" + six + "\"><f t=\"shared\" si=\"" +
             std::to_string(k % 3) + "\"/><v>2</v></c></row>";
    }
    return x;
}

TEST(XlsxPieces, TrickyRowsReadAsInOnePiece) {
    ScratchDir dir;
    // Plain rows are all taken as parsed apart; most tricky ones are not
    // (they need the rows before them), and are parsed again in line.
    std::string plain;
    for (int r = 1; r <= 200; ++r)
        plain += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                 "\" t=\"inlineStr\"><is><t>&#xAC00;" + std::to_string(r % 9) + "</t></is></c>" +
                 (r % 50 == 7 ? "<c r=\"B" + std::to_string(r) + "\" t=\"s\"><v>1</v></c>" : "") +
                 "</row>";
    EXPECT_GE(expectSameInPieces(package(dir, plain)), 199);
    EXPECT_GT(expectSameInPieces(package(dir, trickyRows(40))), 0);
    EXPECT_GT(expectSameInPieces(package(dir, prefixed(trickyRows(40)))), 0);
    // Widths and merges around the rows, and rows out of order.
    expectSameInPieces(
        package(dir, trickyRows(5) + "<row r=\"3\"><c r=\"Z3\"><v>7</v></c></row>" + trickyRows(5),
                "<cols><col min=\"1\" max=\"2\" width=\"20\"/></cols>",
                "<mergeCells><mergeCell ref=\"A1:B2\"/></mergeCells>"));
}

// An error far down the sheet is the error of one thread, with its message,
// not the error of a piece that lacked what came before it.
TEST(XlsxPieces, ErrorsAreThoseOfOnePiece) {
    ScratchDir dir;
    for (const std::string bad :
         {"<row r=\"1048577\"><c><v>1</v></c></row>", "<row r=\"x\"/>",
          "<row r=\"900\"><c r=\"XFE900\"><v>1</v></c></row>",
          "<row r=\"900\"><c r=\"A900\"><v>abc</v></c></row>",
          "<row r=\"900\"><c r=\"A900\" t=\"s\"><v>7</v></c></row>", "<row r=\"900\"><c>",
          "<row r=\"900\"><c r=\"A900\"><v>&nbsp;</v></c></row>", "</sheetData><row>"}) {
        SCOPED_TRACE(bad);
        expectSameInPieces(package(dir, prefixed(trickyRows(20)) + prefixed(bad)));
    }
}

}  // namespace
}  // namespace tessaro::sheet::formats
