// The rows and shared strings a handler reads straight from the bytes give
// what the general path gives: every cell, text (down to its id), formula,
// width and merge, and every error with its message. Each sheet here is read
// both ways and compared; the markup the direct reading does not know must
// be handed back to the general path at the right point.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// The spreadsheetml namespace is the default one of the workbook, sheet, styles and string parts;
// kRel is bound to the r prefix, which lets cases write r:r and r:id attributes.
const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Wraps the rows in a worksheet with a width for columns 2 to 3 before them and a merge of A1:B2
// after them, so every comparison also covers those. It declares x14ac so rows can carry x14ac
// attributes, as the row of around() and the prefix case do.
std::string sheetPart(const std::string& sheetData) {
    return "<worksheet xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
           "\" xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\">"
           "<cols><col min=\"2\" max=\"3\" width=\"20\"/></cols><sheetData>" +
           sheetData +
           "</sheetData><mergeCells><mergeCell ref=\"A1:B2\"/></mergeCells></worksheet>";
}

// Two shared strings, ids 0 and 1; the second keeps its leading and trailing spaces through
// xml:space, so a cell with t="s" and a v of 2 or more points past the end.
const std::string kStrings =
    "<si><t>shared</t></si><si><t xml:space=\"preserve\"> 두번째 </t></si>";

// Builds a package of one worksheet "S" whose workbook relationships reach the sheet, the shared
// strings and the styles.
std::filesystem::path package(const ScratchDir& dir, const std::string& sheet,
                              const std::string& strings = kStrings) {
    // The styles give two cell formats: 0, the default, and 1, with number format 14 and the bold
    // font 1. So s="1" is in range and s="99" is not.
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"_rels/.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" +
             kRel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
                                "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                                "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" +
             kRel +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
             kRel +
             "/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId3\" "
             "Type=\"" +
             kRel + "/styles\" Target=\"styles.xml\"/></Relationships>"},
        {"xl/styles.xml",
         "<styleSheet xmlns=\"" + kMain +
             "\"><fonts count=\"2\"><font/><font><b/></font></fonts><fills count=\"1\"><fill/>"
             "</fills><borders count=\"1\"><border/></borders><cellXfs count=\"2\"><xf/>"
             "<xf numFmtId=\"14\" fontId=\"1\" applyNumberFormat=\"1\" applyFont=\"1\"/>"
             "</cellXfs></styleSheet>"},
        {"xl/sharedStrings.xml", "<sst xmlns=\"" + kMain + "\">" + strings + "</sst>"},
        {"xl/worksheets/sheet1.xml", sheet},
    };
    const auto path = dir.path() / "plain.xlsx";
    xlsx_test::writeZip(path, parts);
    return path;
}

struct Result {
    std::unique_ptr<Workbook> book;
    std::string error;
};

// Flips the global plainBodies() switch, reads, and turns a FileError into "kind: reason", so both
// paths must fail with the same kind as well as the same message. Other exceptions are not caught.
Result readWith(const std::filesystem::path& path, bool plain, const ReadOptions& options) {
    plainBodies() = plain;
    Result r;
    try {
        r.book = readXlsx(ByteSource(path), options);
    } catch (const FileError& e) {
        r.error = std::to_string(static_cast<int>(e.kind())) + ": " + e.reason();
    }
    // Restores true rather than the value found on entry, so the direct reading is on after every
    // call.
    plainBodies() = true;
    return r;
}

// Read both ways, in one piece and in tiny pieces on other threads.
void expectSame(const ScratchDir& dir, const std::string& sheet,
                const std::string& strings = kStrings, const ReadOptions& options = {}) {
    // One package, read four times: whole and in pieces, each first by the general path and then
    // by the direct one, both with the same options.
    const auto path = package(dir, sheet, strings);
    // sheetPieces() is global and changed below; it is put back at the end so later tests see the
    // split they had.
    const PieceSplit saved = sheetPieces();
    for (const bool pieces : {false, true}) {
        SCOPED_TRACE(pieces ? "in pieces" : "whole");
        // All ones keeps the sheet in one piece; 0 lets pieces of 200 bytes start from the
        // beginning.
        sheetPieces().startAfter = pieces ? 0 : ~uint64_t{0};
        sheetPieces().pieceBytes = 200;
        const Result general = readWith(path, false, options);
        const Result plain = readWith(path, true, options);
        EXPECT_EQ(plain.error, general.error);
        // The error texts already matched; here one read may not have a book while the other has
        // one. With no book there is nothing more to compare.
        if (!general.book || !plain.book) {
            EXPECT_EQ(!general.book, !plain.book);
            continue;
        }
        xlsx_test::expectSameSheets(*general.book, *plain.book);
        // Pools are compared id by id, so a text must get the same id both ways, not just the same
        // characters. The loop stops at the smaller size so a count mismatch doesn't read past
        // either pool.
        const StringPool &a = general.book->strings(), &b = plain.book->strings();
        EXPECT_EQ(a.size(), b.size());
        for (uint32_t i = 0; i < std::min(a.size(), b.size()); ++i)
            EXPECT_EQ(a.get(i), b.get(i)) << i;
    }
    sheetPieces() = saved;
}

// Plain rows before and after, so that the direct reading runs up to the
// case and must pick up again after it.
std::string around(const std::string& rows) {
    // Row 1 uses style 1, shared string 1 and an inline text with an entity. Row 40 ends with a
    // cell without r. Cases use rows 5 to 12, which lie between the two.
    return sheetPart(
        "<row r=\"1\" spans=\"1:3\" x14ac:dyDescent=\"0.25\"><c r=\"A1\" s=\"1\"><v>1.5</v></c>"
        "<c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"inlineStr\"><is><t>가 &amp; b</t></is>"
        "</c></row>\n" +
        rows + "\n<row r=\"40\"><c r=\"A40\"><v>40</v></c><c t=\"b\"><v>1</v></c></row>");
}

TEST(XlsxPlainBody, TrickyRowsReadAsTheGeneralPathReadsThem) {
    ScratchDir dir;
    // The explicit length keeps the NUL byte after the 1 inside the string; building it from the
    // plain literal would stop at that byte.
    const std::string nul("<row r=\"5\"><c r=\"A5\" t=\"s\"><v>1\0</v></c></row>", 43);
    // Each case is put between the rows of around() and must give the same cells, or the same
    // error with the same kind, whole and in pieces.
    const std::vector<std::string> cases = {
        // Every type of value, styles out of range, cells without r, empty ones.
        "<row r=\"5\"><c r=\"A5\" t=\"str\"><v>x_x0041_</v></c><c t=\"b\"><v>0</v></c>"
        "<c t=\"e\"><v>#N/A</v></c><c t=\"e\"><v>#NEW!</v></c><c t=\"d\"><v>2024-01-02</v></c>"
        "<c t=\"d\"><v>later</v></c><c s=\"99\"><v> +3 </v></c><c s=\"1\"/><c/><c t=\"n\"></c>"
        "<c t=\"inlineStr\"><v>from v</v></c><c t=\"inlineStr\"><is><t>_x000D_</t></is></c></row>",
        // Texts that join, rich text, reading aids, self-closing parts.
        "<row r=\"5\"><c r=\"A5\"><v>1</v><v>2</v></c><c t=\"inlineStr\"><is><t>a</t><t>b</t>"
        "</is></c><c t=\"inlineStr\"><is><r><rPr><b/></rPr><t>c</t></r><r><t>d</t></r></is></c>"
        "<c t=\"inlineStr\"><is><t>e</t><rPh><t>f</t></rPh></is></c><c t=\"inlineStr\"><is/>"
        "</c><c t=\"inlineStr\"><is><t/></is></c><c><v/></c></row><row r=\"6\"/>",
        // Character references, line ends, entities in attributes.
        "<row r=\"5\"><c r=\"A5\"><v>&#49;&#x32;</v></c><c t=\"inlineStr\"><is><t>&lt;&gt;"
        "&quot;&apos;&#xAC00;\r\na\rb</t></is></c><c r=\"C&#53;\" s=\"&#49;\"><v>3</v></c>"
        "<c r=\"D5\"\ts=\"1\"><v>4</v></c><c r='E5' t='s'><v>0</v></c></row>",
        // Markup that only the general path reads.
        "<row r=\"5\"><!-- <c r=\"Z5\"> --><c r=\"A5\"><?pi x?><v><![CDATA[7]]></v></c>"
        "<c r = \"B5\"><v >8</v ></c ><c r=\"C5\"s=\"1\"><v>9</v></c>junk<c r=\"D5\" "
        "r=\"E5\"><v>1</v></c><c r=\"F5\" cm=\"1\" vm=\"1\" ph=\"1\"><v>2</v></c>"
        "<c r=\"G5\"><f>1+1</f><v>2</v></c><c r=\"H5\"><extLst/><v>3</v></c></row >",
        // Prefixes and namespaces declared on the rows and cells.
        "<x:row r=\"5\" xmlns:x=\"" + kMain +
            "\"><x:c r=\"A5\"><x:v>1</x:v></x:c></x:row>"
            "<row r=\"6\" xmlns=\"urn:other\"><c r=\"A6\"><v>1</v></c></row><row r=\"7\" xmlns=\"" +
            kMain +
            "\"><c r=\"A7\" xmlns:o=\"urn:o\" o:r=\"B7\"><v>1</v></c></row>"
            "<row r:r=\"9\"><c><v>1</v></c></row><row r=\"10\" x14ac:r=\"12\"><c><v>2</v></c></row>"
            "<row x14ac:r=\"20\"><c><v>2</v></c></row>"
            "<row r=\"11\"><c r=\"A11\" r:id=\"rId1\"><v>3</v></c><c xml:space=\"preserve\">"
            "<v xml:lang=\"ko\">4</v></c></row>",
        // Rows without numbers, out of order, given twice, nested.
        "<row><c><v>1</v></c></row><row r=\"3\"><c r=\"C3\"><v>2</v></c></row><row r=\"3\">"
        "<c r=\"A3\"><v>3</v></c></row><row r=\"8\"><row r=\"9\"><c><v>4</v></c></row>"
        "<c><v>5</v></c></row><row r=\"12\"><c r=\"A12\"><c r=\"B12\"/><v>6</v></c></row>",
        // Errors the handler finds, in the first cell or after plain ones.
        "<row r=\"x\"/>", "<row r=\"1048577\"><c><v>1</v></c></row>",
        "<row r=\"5\"><c r=\"A5\"><v>1</v></c><c r=\"5A\"><v>1</v></c></row>",
        "<row r=\"5\"><c r=\"XFE5\"><v>1</v></c></row>",
        "<row r=\"5\"><c r=\"XFD5\"><v>1</v></c><c><v>2</v></c></row>",
        "<row r=\"5\"><c r=\"A5\"><v>abc</v></c></row>",
        "<row r=\"5\"><c r=\"A5\" t=\"s\"><v>7</v></c></row>",
        "<row r=\"5\"><c r=\"A5\" t=\"s\"><v>-1</v></c></row>", nul,
        // And errors the scanner finds.
        "<row r=\"5\"><c r=\"A5\"><v>&nbsp;</v></c></row>",
        "<row r=\"5\"><c r=\"A5\"><v>&#0;</v></c></row>",
        "<row r=\"5\"><c r=\"A5\"><v>a & b</v></c></row>",
        "<row r=\"5\"><c r=\"A5\"><v>\xff</v></c></row>",
        "<row r=\"5\"><c r=\"A5\" s=\"\xff\"><v>1</v></c></row>",
        "<row r=\"5\"><c r=\"A5\"><v>1</c></v></row>", "<row r=\"5\"><c r=\"A5\"><v>1</v></row>",
        "<row r=\"5\"><c r=\"A5\" s=\"1><v>1</v></c></row>",
        "<row r=\"5\"><c r=\"A5\" s><v>1</v></c></row>", "<row r=\"5\"><c r=\"A5\"/ ></row>",
        "<row r=\"5\"><c r=\"A5\" s=\"<\"/></row>", "<row r=\"5\"><c r=\"A5\" s=\"1\"/x></row>",
        "<row r=\"5\"><c r=\"A5\"><v>1</v></c></row></sheetData><row>",
        "<row r=\"5\"><c r=\"A5\"><v>1</v></c>"};
    for (const std::string& rows : cases) {
        SCOPED_TRACE(rows);
        expectSame(dir, around(rows));
    }
    // Cut anywhere: the part ends there.
    const std::string whole = around(cases[0] + cases[2]);
    // Truncates the sheet part at 60 points, from 420 bytes before its end in steps of 7, so the
    // part ends inside tags, texts and attributes of the tail.
    for (size_t cut = whole.size() - 420; cut < whole.size(); cut += 7) {
        SCOPED_TRACE(cut);
        expectSame(dir, whole.substr(0, cut));
    }
}

TEST(XlsxPlainBody, BoundsHoldAsInTheGeneralPath) {
    ScratchDir dir;
    ReadOptions few;
    // Row 1's inline text "가 & b" and shared string 1 " 두번째 " are 5 characters each, exactly at
    // this bound. Around's row 40 is past maxRows 3 in every case.
    few.maxTextChars = 5;
    few.maxRows = 3;
    for (const std::string rows :
         {"<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>123456</t></is></c></row>",
          "<row r=\"2\"><c r=\"A2\" t=\"str\"><v>1234567890</v></c></row>",
          "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>2</v></c></row>",
          "<row r=\"3\"><c r=\"A3\"><v>1</v></c></row><row r=\"4\"><c r=\"A4\"/></row>"}) {
        SCOPED_TRACE(rows);
        // A third shared string, id 2, of 12 characters lets the t="s" case point at a text past
        // the bound.
        expectSame(dir, around(rows), kStrings + "<si><t>far too long</t></si>", few);
    }
}

TEST(XlsxPlainBody, SharedStringsReadAsTheGeneralPathReadsThem) {
    ScratchDir dir;
    std::string uses;
    // Cells point at shared strings 0 to 11.
    for (int i = 0; i < 12; ++i)
        uses += "<c t=\"s\"><v>" + std::to_string(i) + "</v></c>";
    const std::string sheet = sheetPart("<row r=\"1\">" + uses + "</row>");
    // The first list holds 10 strings, so with these two, ids 0 to 11 all exist. Without them, ids
    // 10 and 11 are out of range.
    const std::string tail = "<si><t>10</t></si><si><t>11</t></si>";
    for (const std::string strings :
         {"<si><t>a</t></si><si><t xml:space=\"preserve\"> b_x000A_ </t></si><si/><si><t/>"
          "</si>\n<si> <t>c</t> </si><si><t>d</t><t>e</t></si><si><r><t>f</t></r><r><rPr/>"
          "<t>g</t></r></si><si><t>h</t><rPh sb=\"0\"><t>i</t></rPh><phoneticPr/></si>"
          "<!-- x --><si><t>&amp;&#xAC00;\r\n</t></si><si count=\"1\"><t>&#x1F600;</t></si>",
          "<si><t>a</t></si><si><t>&bad;</t></si><si><t>c</t></si>",
          "<si><t>a</t></si><si><t>b\xc3</t></si>", "<si><t>a</t></si><x:si><t>b</t></x:si>",
          "<si><t>a</t></si><si><t>b</t>", "<si><t>a</t></si><si><t>b</si></t>"}) {
        SCOPED_TRACE(strings);
        expectSame(dir, sheet, strings + tail);
        expectSame(dir, sheet, strings);  // too few strings
    }
}

// Rows made of pieces of every kind, right and wrong, at random; one sheet
// long enough that rows are cut where the scanner's buffer ends.
std::string randomRows(std::mt19937& rng, int rows) {
    // '@' stands for the row number. The first six entries are what most cells are drawn from;
    // index 4 points at shared string 9, beyond the two of kStrings.
    static const std::vector<std::string> kCells = {
        "<c r=\"A@\"><v>1</v></c>",
        "<c><v>2.5e3</v></c>",
        "<c s=\"1\"><v>-7</v></c>",
        "<c t=\"s\"><v>1</v></c>",
        "<c t=\"s\"><v>9</v></c>",
        "<c t=\"inlineStr\"><is><t>가나다 &amp; x_x0042_</t></is></c>",
        "<c t=\"inlineStr\"><is><r><t>r</t></r></is></c>",
        "<c t=\"str\"><f>A1</f><v>s</v></c>",
        "<c t=\"b\"><v>1</v></c>",
        "<c t=\"e\"><v>#DIV/0!</v></c>",
        "<c/>",
        "<c r=\"C@\"/>",
        "<c><v>&#55;</v></c>",
        "<c><v>x</v></c>",
        "<!-- c -->",
        " \n",
        "<c r=\"B@\"><v>1</v>",
        "</c>",
        "<v>1</v>",
        "<c r=\"ZZZZ@\"><v>1</v></c>",
        "<c\tr=\"D@\"\ts='1'><v>3</v></c>",
        "<c r=\"E@\"><f t=\"shared\" si=\"0\" ref=\"E1:E99\">A1</f></c>",
        "<c r=\"F@\"><f t=\"shared\" si=\"0\"/></c>",
        "<c><v>\r\n1</v></c>",
        "&amp;",
        "<"};
    std::string out;
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        const unsigned pick = rng() % 100;
        // Of 100 picks, 0 to 2 give a row without r, 3 to 4 a self-closing row with no cells, and
        // the rest an open row with r.
        out += pick < 3 ? "<row>" : pick < 5 ? "<row r=\"" + n + "\"/>" : "<row r=\"" + n + "\">";
        // A self-closing row takes no cells and no end tag.
        if (pick < 5 && pick >= 3)
            continue;
        const int cells = static_cast<int>(rng() % 8);
        for (int c = 0; c < cells; ++c) {
            // Mostly plain cells; now and then one of the others.
            std::string cell = kCells[rng() % 100 < 90 ? rng() % 6 : rng() % kCells.size()];
            // Every '@' gets the row number, so "ZZZZ@" names a column past the last one.
            for (size_t at; (at = cell.find('@')) != std::string::npos;)
                cell.replace(at, 1, n);
            out += cell;
        }
        out += "</row>";
    }
    return out;
}

TEST(XlsxPlainBody, RandomRowsReadAsTheGeneralPathReadsThem) {
    ScratchDir dir;
    // A fixed seed makes the 300 sheets the same on each run, so the index traced by a failure can
    // be read again.
    std::mt19937 rng(22);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        // Each random sheet has 1 to 12 rows.
        expectSame(dir, sheetPart(randomRows(rng, 1 + static_cast<int>(rng() % 12))));
    }
    // Plain rows past the scanner's buffer of 256 KiB, twice over.
    std::string rows;
    for (int r = 1; r <= 12000; ++r) {
        const std::string n = std::to_string(r);
        // Each row also holds a three-byte UTF-8 character in an inline text.
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                "\" t=\"inlineStr\"><is><t>가" + n + "</t></is></c></row>";
    }
    expectSame(dir, sheetPart(rows));
}

}  // namespace
}  // namespace tessaro::sheet::formats
