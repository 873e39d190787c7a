/*
 * Writes workbooks to CSV through formats::write and compares the exact bytes. Output starts with
 * a UTF-8 BOM, lines end in CRLF, cells appear as they are displayed, every row is padded to the
 * used width from A1, and a field is quoted only when it holds a comma, a quote, a CR or an LF,
 * with quotes doubled. Further tests read the output back: with this program's reader, including
 * fields that must come back byte for byte, and with Python's csv module. The last test builds a
 * sheet of more than a million rows through Application copy and paste and saves it with SaveAs.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "engine_test_util.h"
#include "spreadsheet/application.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/range.h"

namespace tessaro::sheet {
namespace {
using engine_test::describe;
using engine_test::firstSheet;
using engine_test::Scratch;
using engine_test::slurp;

// The blank styled cell at row 4, column 6 makes the used range rows 0 to 4 and columns 0 to 6. So
// every line has six commas, and the empty first row and last row still appear.
TEST(CsvWrite, CellsAsDisplayedQuotedOnlyWhereNeeded) {
    Scratch dir;
    Workbook book;
    book.setDate1904(true);
    Worksheet& s = book.addWorksheet("S");
    auto style = [&](const char* format) {
        Style st;
        st.numberFormat = format;
        return book.styles().intern(st);
    };
    // Row 1 is left empty and column A too: the file still starts at A1.
    s.setText(1, 1, "plain");
    s.setText(1, 2, "a,b");
    s.setText(1, 3, "say \"hi\"");
    s.setText(1, 4, "two\nlines");
    s.setText(1, 5, " spaced ");
    s.setNumber(2, 1, 1234.5, style("#,##0.00"));
    s.setNumber(2, 2, 43538, style("yyyy-mm-dd"));  // 2023-03-15 in the 1904 system
    // The cell's own format is m/d/yy h:mm, but it comes out as 2023-03-15 12:00:00. The .5 of a
    // day is noon.
    s.setNumber(2, 3, 43538.5, style("m/d/yy h:mm"));
    // A plain number is written with enough digits to read back as the same double, so 0.1 + 0.2
    // keeps its full 0.30000000000000004.
    s.setNumber(2, 4, 0.1 + 0.2);
    s.setNumber(2, 5, 1e6);
    s.setBool(3, 1, true);
    s.setError(3, 2, ErrorCode::NA);
    s.setNumber(3, 3, 42);
    // The formula cell is written as its value, 42, not as its formula text.
    s.setFormula(3, 3, "40+2");
    // Text under "@" is written as it is, and no quotes are added, since it holds no special
    // character.
    s.setText(3, 4, "00123", style("@"));
    s.setStyle(4, 6, style("0.00"));  // a formatted blank widens the used range
    formats::write(book, dir / "out.csv");
    EXPECT_EQ(slurp(dir / "out.csv"),
              "\xEF\xBB\xBF"
              ",,,,,,\r\n"
              ",plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\", spaced ,\r\n"
              ",\"1,234.50\",2023-03-15,2023-03-15 12:00:00,0.30000000000000004,1000000,\r\n"
              ",TRUE,#N/A,42,00123,,\r\n"
              ",,,,,,\r\n");
}

// Numbers under General are written straight into the row, whatever else
// their style holds; they look as under style 0.
TEST(CsvWrite, NumbersUnderGeneralInAnyStyle) {
    Scratch dir;
    Workbook book;
    Worksheet& s = book.addWorksheet("S");
    Style bold;
    bold.font.bold = true;
    Style general = bold;
    general.numberFormat = "general";
    const uint32_t styles[] = {0, book.styles().intern(bold), book.styles().intern(general)};
    // Worked cases: -0.0 is written as 0, 1e20 as 1E+20, infinity from 1e300 * 1e300 as #NUM!, and
    // 12345678901234567 as 1.2345678901234568E+16. The format name "general" in lower case counts
    // as General too.
    const double values[] = {-0.0, 42, -2.5, 1e20, 0.1 + 0.2, 1e300 * 1e300, 12345678901234567.0};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 7; ++c)
            s.setNumber(r, c, values[c], styles[r]);
    formats::write(book, dir / "general.csv");
    const std::string row = "0,42,-2.5,1E+20,0.30000000000000004,#NUM!,1.2345678901234568E+16\r\n";
    EXPECT_EQ(slurp(dir / "general.csv"), "\xEF\xBB\xBF" + row + row + row);
}

// Texts are scanned for characters that need quotes a word at a time: each
// one is found wherever it stands, in texts shorter and longer than a word,
// next to Hangul bytes too.
TEST(CsvWrite, QuotesWhereverTheCharacterStands) {
    Scratch dir;
    Workbook book;
    Worksheet& s = book.addWorksheet("S");
    std::string expected = "\xEF\xBB\xBF";
    int row = 0;
    // Bases of 0, 7 and 8 bytes, and Hangul ones of 8 and 20 bytes. The special byte is inserted
    // at every byte offset, including between the bytes of one Hangul character, and the expected
    // output is those same bytes, quoted.
    for (const std::string base : {"", "abcdefg", "abcdefgh", "가나 x", "가나다라마바 x"}) {
        // The empty base gets no row of its own, because an empty text would give an empty line,
        // not the base.
        if (!base.empty()) {
            s.setText(row++, 0, base);
            expected += base + "\r\n";
        }
        for (char special : {',', '"', '\n', '\r'}) {
            for (size_t at = 0; at <= base.size(); ++at) {
                std::string text = base;
                text.insert(at, 1, special);
                s.setText(row++, 0, text);
                std::string quoted = "\"";
                for (char c : text)
                    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
                expected += quoted + "\"\r\n";
            }
        }
    }
    formats::write(book, dir / "quotes.csv");
    EXPECT_EQ(slurp(dir / "quotes.csv"), expected);
}

TEST(CsvWrite, EmptySheetAndSheetlessWorkbook) {
    Scratch dir;
    Workbook book;
    book.addChartSheet("Chart1");
    // A workbook that has only a chart sheet has nothing to write. The write throws FileError and
    // leaves no file.
    EXPECT_THROW(formats::write(book, dir / "none.csv"), FileError);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.csv"));
    book.addWorksheet("Empty");
    formats::write(book, dir / "empty.csv");
    EXPECT_EQ(slurp(dir / "empty.csv"), "\xEF\xBB\xBF");
    // Only the first worksheet is written.
    book.addWorksheet("Second").setText(0, 0, "not written");
    // The first worksheet is still "Empty", so adding a second sheet with text leaves the output
    // as only the BOM.
    formats::write(book, dir / "first.csv");
    EXPECT_EQ(slurp(dir / "first.csv"), "\xEF\xBB\xBF");
}

TEST(CsvWrite, ReadsBackTheSame) {
    Scratch dir;
    Workbook book;
    Worksheet& s = book.addWorksheet("S");
    // "sep=;" in A1 must come back as text and not be taken as a separator line. "007" must stay
    // text, and the CRLF inside "x\r\ny" must survive quoting.
    const std::vector<std::string> texts = {"sep=;", "한글", "a,b", "\"q\"", "x\r\ny", "007"};
    for (size_t i = 0; i < texts.size(); ++i)
        s.setText(0, static_cast<int>(i), texts[i]);
    const std::vector<double> numbers = {0, -3, 0.5, 1.0 / 3, 123456789.125, 1e-7};
    for (size_t i = 0; i < numbers.size(); ++i)
        s.setNumber(1, static_cast<int>(i), numbers[i]);
    formats::write(book, dir / "rt.csv");
    auto back = formats::read(dir / "rt.csv");
    const Worksheet& b = firstSheet(*back);
    for (int c = 0; c < static_cast<int>(texts.size()); ++c) {
        EXPECT_EQ(describe(b, 0, c), describe(s, 0, c));
        EXPECT_EQ(describe(b, 1, c), describe(s, 1, c));
    }
}

// Dates, times, grouped numbers, percentages and decimals with trailing
// zeros become numbers on reading and are written back as they were shown.
TEST(CsvWrite, TypedFieldsComeBackByteForByte) {
    Scratch dir;
    const std::string bytes =
        "\xEF\xBB\xBF"
        "day,at,time,count,share,code\r\n"
        "2024-01-05,2024-01-05 13:45,13:45:30,\"1,234,567\",12.5%,007\r\n"
        "2024/12/31,2024/12/31 00:00:59,09:05,\"-1,234.50\",-3%,2024-1-5\r\n"
        "1.50,0.0,3.0,-0.10,0.25,10.000000000000\r\n";
    engine_test::spit(dir / "in.csv", bytes);
    auto book = formats::read(dir / "in.csv");
    const Worksheet& s = firstSheet(*book);
    // Row 2 has six fields, but only the first five are checked as numbers, since "2024-1-5" stays
    // text. In row 3, every decimal, trailing zeros included, is a number.
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(describe(s, 2, c).substr(0, 2), "n:") << c;
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(describe(s, 3, c).substr(0, 2), "n:") << c;
    formats::write(*book, dir / "out.csv");
    // Typed cells are written through the formats chosen when they were read, so the file comes
    // back byte for byte.
    EXPECT_EQ(slurp(dir / "out.csv"), bytes);
}

// Two lower-case hex digits per byte, the same form as Python's bytes.hex(), so the script's
// output can be compared without escaping.
std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A sheet of many pieces is written in row order, each row padded to the
// used width, whatever row a piece starts or ends on.
TEST(CsvWrite, ManyRowsComeOutInOrder) {
    Scratch dir;
    Workbook book;
    Worksheet& s = book.addWorksheet("S");
    Style dated;
    dated.numberFormat = "yyyy-mm-dd";
    const uint32_t date = book.styles().intern(dated);
    std::string expected = "\xEF\xBB\xBF";
    // The last row holds "end" in column 3, which makes every row four fields wide.
    constexpr int kRows = 30001;
    for (int r = 0; r < kRows; ++r) {
        // For example, row 10 has no cells but is still written as three commas.
        if (r % 7 == 3) {  // an empty row
            expected += ",,,\r\n";
            continue;
        }
        s.setNumber(r, 0, r);
        expected += std::to_string(r) + ",";
        // Worked row 5: the number 5, then the text a,"5 written as "a,""5", then the date serial
        // 45292 shown as 2024-01-01, and an empty fourth field.
        if (r % 2) {
            s.setText(r, 1, "a,\"" + std::to_string(r));
            expected += "\"a,\"\"" + std::to_string(r) + "\"";
        }
        expected += ",";
        if (r % 5 == 0) {
            s.setNumber(r, 2, 45292, date);
            expected += "2024-01-01";
        }
        expected += r == kRows - 1 ? ",end\r\n" : ",\r\n";
    }
    s.setText(kRows - 1, 3, "end");
    formats::write(book, dir / "many.csv");
    EXPECT_EQ(slurp(dir / "many.csv"), expected);
}

// Python's csv module, which nobody here wrote, reads our output.
TEST(CsvWrite, PythonCsvModuleReadsIt) {
    // The test is skipped rather than failed when no Python interpreter is installed.
    if (std::system("test -x /usr/bin/python3") != 0)
        GTEST_SKIP() << "no /usr/bin/python3";
    Scratch dir;
    Workbook book;
    Worksheet& s = book.addWorksheet("S");
    const std::vector<std::vector<std::string>> rows = {
        {"이름", "쉼표, 포함", "\"quoted\""},
        {"multi\r\nline", " lead", "trail "},
        {"", "tab\tinside", "last"},
    };
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            if (!rows[r][c].empty())
                s.setText(static_cast<int>(r), static_cast<int>(c), rows[r][c]);
    formats::write(book, dir / "py.csv");

    // utf-8-sig drops the BOM, and newline='' keeps the CRLF inside the quoted field. Each field
    // is printed as hex, so tabs, quotes and line breaks cannot confuse the comparison.
    const std::string script =
        "import csv,sys\n"
        "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
        "    for row in csv.reader(f):\n"
        "        print('|'.join(x.encode().hex() for x in row))\n";
    engine_test::spit(dir / "read.py", script);
    const std::string cmd =
        "/usr/bin/python3 " + (dir / "read.py").string() + " " + (dir / "py.csv").string();
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string got;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        got.append(buf, n);
    // A non-zero exit means the script failed. Its output is shown in the failure message.
    ASSERT_EQ(::pclose(p), 0) << got;

    std::string expected;
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c)
            expected += (c ? "|" : "") + hex(row[c]);
        expected += "\n";
    }
    EXPECT_EQ(got, expected);
}

// The merge target may pass the xlsx row limit; csv has no limit.
TEST(CsvWrite, SheetOfMoreThanAMillionRowsBuiltByPasting) {
    Scratch dir;
    platform::MemoryClipboard clipboard;
    Application app(clipboard);
    Workbook& source = app.GetWorkbooks().Add();
    Worksheet& block = SheetsItem(source, 1);
    constexpr int kRows = 110000;
    for (int r = 0; r < kRows; ++r) {
        block.setNumber(r, 0, r + 1);
        block.setText(r, 1, r % 2 ? "odd" : "even");
    }
    Workbook& target = app.GetWorkbooks().Add();
    Worksheet& merged = SheetsItem(target, 1);
    int next = 1;
    // Ten pastes of 110000 rows, each starting right below the last, give 1,100,000 rows.
    for (int k = 0; k < 10; ++k) {
        GetRange(app, block, "A1", "B" + std::to_string(kRows)).Copy();
        GetRange(app, merged, "A" + std::to_string(next)).PasteSpecial(xlPasteAll);
        next += kRows;
    }
    ASSERT_EQ(merged.rowSlots(), 1100000);
    app.DisplayAlerts = false;
    SaveAs(app, merged, dir / "big.csv");

    const std::string bytes = slurp(dir / "big.csv");
    size_t lines = 0;
    for (char c : bytes)
        lines += c == '\n';
    // Counting line feeds counts the rows, since no text in the sheet holds a line break.
    EXPECT_EQ(lines, 1100000u);
    // The last row is index 109999 of the block, which is odd, so it reads 110000,odd.
    EXPECT_TRUE(bytes.ends_with("\r\n110000,odd\r\n"));
    auto back = formats::read(dir / "big.csv");
    const Worksheet& b = firstSheet(*back);
    EXPECT_EQ(b.rowSlots(), 1100000);
    EXPECT_EQ(describe(b, 1099999, 0), "n:110000");
    // Row index 1048576 is the first row past xlsx's 1,048,576 rows. It must survive writing and
    // reading.
    EXPECT_EQ(describe(b, 1048576, 1), describe(merged, 1048576, 1));
}

}  // namespace
}  // namespace tessaro::sheet
