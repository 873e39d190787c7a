// The xlsx writer, over libxlsxwriter in constant-memory mode: rows go out in
// order and are flushed as they are passed, so a large sheet costs the
// writer one row of memory. What libxlsxwriter can't say (very hidden sheets,
// the 1904 date system) is patched into xl/workbook.xml afterwards.
#include <dlfcn.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/atomic_file.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/formats/style_tables.h"
#include "spreadsheet/formats/text_util.h"
#include "spreadsheet/workbook.h"

// libxlsxwriter compresses each part at zlib's default level, where deflate
// is most of the time spent saving a large sheet. It reaches minizip through
// the dynamic linker, so this definition stands in for minizip's entry point
// and passes the call on asking for the fastest level: the parts stay
// ordinary deflated entries, a little larger, written about twice as fast.
extern "C" int zipOpenNewFileInZip4_64(void* file, const char* filename, const void* info,
                                       const void* extraLocal, unsigned extraLocalSize,
                                       const void* extraGlobal, unsigned extraGlobalSize,
                                       const char* comment, int method, int level, int raw,
                                       int windowBits, int memLevel, int strategy,
                                       const char* password, unsigned long crcForCrypting,
                                       unsigned long versionMadeBy, unsigned long flagBase,
                                       int zip64) {
    using Open = int (*)(void*, const char*, const void*, const void*, unsigned, const void*,
                         unsigned, const char*, int, int, int, int, int, int, const char*,
                         unsigned long, unsigned long, unsigned long, int);
    // RTLD_NEXT finds the next definition of the symbol after this one in the lookup order, which
    // is minizip's own. Because the pointer is a function-local static, the lookup runs once, on
    // the first call.
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "zipOpenNewFileInZip4_64"));
    if (!real)
        return -102;  // minizip's ZIP_INTERNALERROR
    // -1 is zlib's default compression level and 1 its fastest. Only a call that asks for the
    // default is changed; an explicit level, such as 0 for stored entries, passes through
    // unchanged.
    constexpr int kDefaultLevel = -1, kFastest = 1;
    return real(file, filename, info, extraLocal, extraLocalSize, extraGlobal, extraGlobalSize,
                comment, method, level == kDefaultLevel ? kFastest : level, raw, windowBits,
                memLevel, strategy, password, crcForCrypting, versionMadeBy, flagBase, zip64);
}

namespace tessaro::sheet::formats {
namespace fs = std::filesystem;

namespace {

// Fixed document time so that the same workbook gives the same bytes.
constexpr time_t kDocumentTime = 946684800;  // 2000-01-01T00:00:00Z
constexpr int kMaxTextChars = 32767;

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Text that itself looks like an _xHHHH_ escape gets its underscore escaped,
// or readers would decode it; libxlsxwriter escapes only control characters.
void assignEscaped(std::string& out, std::string_view text) {
    // Cleared first because writeSheet reuses one buffer for every cell.
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        // Example: in a_x0041_b the '_' at index 1 begins _x0041_, so the output is
        // a_x005F_x0041_b; a reader turns _x005F_ back into '_' and shows a_x0041_b. The test i +
        // 6 < size requires the closing underscore to be inside the text.
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && isHex(text[i + 2]) &&
            isHex(text[i + 3]) && isHex(text[i + 4]) && isHex(text[i + 5]) && text[i + 6] == '_')
            out += "_x005F";
        // Every character is kept; the escape is only inserted before it.
        out += text[i];
    }
}

// Rows a sheet needs: one past its last row with cells.
long long rowsUsed(const Worksheet& ws) {
    // Scans from the last row slot downward and stops at the first row that has cells. Rows that
    // exist but hold no cells don't count: with ten slots and cells only in row 3, the result is
    // 4.
    for (int r = ws.rowSlots() - 1; r >= 0; --r)
        if (const Row* row = ws.row(r); row && !row->cells.empty())
            return r + 1LL;
    // A sheet with no cells needs no rows.
    return 0;
}

// Runs before any file is opened, so an oversized sheet fails without writing anything. The
// message gives the count with separators, for example "has 1,048,577 rows". Only rows are checked
// here.
void checkLimits(const Workbook& book) {
    for (const Worksheet* ws : book.worksheets()) {
        const long long rows = rowsUsed(*ws);
        if (rows > kMaxRowsXlsx)
            throw LimitError("the sheet " + inQuotes(ws->name()) + " has " + withThousands(rows) +
                             " rows; an xlsx sheet holds at most 1,048,576 rows. Save as CSV "
                             "instead.");
    }
}

// Drops the alpha byte: 0xFFFF0000 gives 0xFF0000. Pure black has RGB 0, so it is passed as
// LXW_COLOR_BLACK to keep it from being ignored.
lxw_color_t lxwColor(Argb argb) {
    const lxw_color_t rgb = argb & 0xFFFFFF;
    return rgb == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK)
                    : rgb;  // 0 means "unset" to libxlsxwriter
}

// libxlsxwriter numbers patterns and borders as BIFF does.
uint8_t patternIndex(const std::string& p) {
    // The position of the name in biff::kFillPatterns is the pattern number. Unknown names give 0,
    // which applyStyle treats as no pattern.
    for (uint8_t i = 0; i < std::size(biff::kFillPatterns); ++i)
        if (p == biff::kFillPatterns[i])
            return i;
    return 0;
}

uint8_t borderIndex(const std::string& s) {
    for (uint8_t i = 0; i < std::size(biff::kBorderStyles); ++i)
        if (s == biff::kBorderStyles[i])
            return i;
    // A nonempty style missing from the table still gets a thin line, so the border stays visible.
    // An empty style gives 0, which side() in applyStyle skips.
    return s.empty() ? 0 : LXW_BORDER_THIN;
}

// Maps OOXML alignment names to libxlsxwriter constants; centerContinuous becomes centre-across.
// Empty or unknown names give LXW_ALIGN_NONE, which applyStyle does not set.
uint8_t horizontalIndex(const std::string& h) {
    if (h == "left")
        return LXW_ALIGN_LEFT;
    if (h == "center")
        return LXW_ALIGN_CENTER;
    if (h == "right")
        return LXW_ALIGN_RIGHT;
    if (h == "fill")
        return LXW_ALIGN_FILL;
    if (h == "justify")
        return LXW_ALIGN_JUSTIFY;
    if (h == "centerContinuous")
        return LXW_ALIGN_CENTER_ACROSS;
    if (h == "distributed")
        return LXW_ALIGN_DISTRIBUTED;
    return LXW_ALIGN_NONE;
}

// The vertical values are also set through format_set_align, which takes both kinds, so a style
// can carry one horizontal and one vertical alignment.
uint8_t verticalIndex(const std::string& v) {
    if (v == "top")
        return LXW_ALIGN_VERTICAL_TOP;
    if (v == "center")
        return LXW_ALIGN_VERTICAL_CENTER;
    if (v == "bottom")
        return LXW_ALIGN_VERTICAL_BOTTOM;
    if (v == "justify")
        return LXW_ALIGN_VERTICAL_JUSTIFY;
    if (v == "distributed")
        return LXW_ALIGN_VERTICAL_DISTRIBUTED;
    return LXW_ALIGN_NONE;
}

void applyStyle(lxw_format* f, const Style& s) {
    // General is the format a new lxw_format already has, so nothing is set for it.
    if (s.numberFormat != "General") {
        // A positive id selects a built-in format by index, a negative one means a custom code
        // passed as text, and 0 sets nothing.
        const int id = builtinNumberFormatId(s.numberFormat);
        if (id > 0)
            format_set_num_format_index(f, static_cast<uint8_t>(id));
        else if (id < 0)
            format_set_num_format(f, s.numberFormat.c_str());
    }
    const Font& font = s.font;
    // Name and size are set for every style, even when they match the defaults.
    format_set_font_name(f, font.name.c_str());
    format_set_font_size(f, font.size);
    if (font.bold)
        format_set_bold(f);
    if (font.italic)
        format_set_italic(f);
    if (font.strike)
        format_set_font_strikeout(f);
    // An underline value of 2 is double; any other nonzero value is single.
    if (font.underline)
        format_set_underline(f, font.underline == 2 ? LXW_UNDERLINE_DOUBLE : LXW_UNDERLINE_SINGLE);
    // A colour of 0 means none is set, so the default font colour stays.
    if (font.color)
        format_set_font_color(f, lxwColor(font.color));

    const Fill& fill = s.fill;
    // Colours are applied only when there is a pattern, so fill colours without a pattern are
    // dropped.
    if (const uint8_t p = patternIndex(fill.pattern); p != LXW_PATTERN_NONE) {
        format_set_pattern(f, p);
        // For a solid fill with both colours libxlsxwriter swaps the two.
        const bool swapped = p == LXW_PATTERN_SOLID && fill.fgColor && fill.bgColor;
        const Argb fg = swapped ? fill.bgColor : fill.fgColor;
        const Argb bg = swapped ? fill.fgColor : fill.bgColor;
        if (fg)
            format_set_fg_color(f, lxwColor(fg));
        if (bg)
            format_set_bg_color(f, lxwColor(bg));
    }

    const Borders& b = s.borders;
    // Sets one side's line and colour through the setter pair it is given. A side whose style maps
    // to 0 is skipped entirely, colour included.
    auto side = [f](const BorderLine& line, void (*setStyle)(lxw_format*, uint8_t),
                    void (*setColor)(lxw_format*, lxw_color_t)) {
        const uint8_t st = borderIndex(line.style);
        if (!st)
            return;
        setStyle(f, st);
        if (line.color)
            setColor(f, lxwColor(line.color));
    };
    side(b.left, format_set_left, format_set_left_color);
    side(b.right, format_set_right, format_set_right_color);
    side(b.top, format_set_top, format_set_top_color);
    side(b.bottom, format_set_bottom, format_set_bottom_color);

    const Alignment& a = s.alignment;
    if (const uint8_t h = horizontalIndex(a.horizontal))
        format_set_align(f, h);
    if (const uint8_t v = verticalIndex(a.vertical))
        format_set_align(f, v);
    if (a.wrap)
        format_set_text_wrap(f);
}

// Writes one workbook into the temp path in a single run() call. book_, target_ and temp_ are
// references, so a Writer must not outlive its arguments. target_ appears only in messages.
class Writer {
  public:
    Writer(const Workbook& book, const fs::path& target, const fs::path& temp)
        : book_(book), target_(target), temp_(temp) {}

    // run() clears wb_ right after workbook_close, so this frees a workbook only when run() threw
    // before closing it. lxw_workbook_free releases the workbook without writing the package.
    ~Writer() {
        // Only after a failure; the half-written output is removed by our caller.
        if (wb_)
            lxw_workbook_free(wb_);
    }

    void run() {
        // Counted over all sheets to decide below whether the package needs zip64.
        size_t cells = 0;
        for (const Worksheet* ws : book_.worksheets())
            cells += ws->cellCount();
        // libxlsxwriter's constant-memory temporary files go in the folder of the temp file, or
        // "." when the path has no folder. tmpdir lives until run() returns, which covers every
        // use of the workbook.
        const std::string tmpdir = temp_.parent_path().string();
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = const_cast<char*>(tmpdir.empty() ? "." : tmpdir.c_str());
        // A sheet's XML passes 4 GiB somewhere past 50 million cells.
        options.use_zip64 = cells > 40'000'000 ? LXW_TRUE : LXW_FALSE;
        // Written to the temp path; the target is named only in errors.
        wb_ = workbook_new_opt(temp_.c_str(), &options);
        if (!wb_)
            throw FileError(target_, "can't be written (the xlsx writer could not start)");

        // Only the creation time is set, and it is fixed; the other properties stay zero.
        lxw_doc_properties props{};
        props.created = kDocumentTime;
        workbook_set_properties(wb_, &props);

        // One cache slot per style, filled on first use by format().
        formats_.assign(book_.styles().size(), nullptr);

        // handles[i] belongs to sheets[i]; every sheet is added before any is written, so
        // activation and hiding can be set for all of them.
        const std::vector<Worksheet*> sheets = book_.worksheets();
        std::vector<lxw_worksheet*> handles;
        for (const Worksheet* ws : sheets)
            handles.push_back(addSheet(*ws));

        // The active tab must be a visible one; a workbook needs at least one.
        size_t firstVisible = sheets.size();
        // Example: for [Hidden, Visible, VeryHidden], firstVisible is 1. When no sheet is visible
        // it falls back to 0.
        for (size_t i = 0; i < sheets.size(); ++i)
            if (sheets[i]->visibility() == Visibility::Visible) {
                firstVisible = i;
                break;
            }
        if (firstVisible == sheets.size())
            firstVisible = 0;
        // A workbook without sheets skips the activation.
        if (!handles.empty()) {
            worksheet_activate(handles[firstVisible]);
            worksheet_set_first_sheet(handles[firstVisible]);
        }
        for (size_t i = 0; i < sheets.size(); ++i) {
            // The chosen sheet is never hidden, so a workbook whose sheets are all hidden is saved
            // with sheet 0 shown.
            if (i == firstVisible || sheets[i]->visibility() == Visibility::Visible)
                continue;
            worksheet_hide(handles[i]);
            // Indices are pushed in ascending order; patchWorkbookPart relies on that order when
            // it walks the <sheet> elements.
            if (sheets[i]->visibility() == Visibility::VeryHidden)
                veryHidden_.push_back(i);
        }

        // Sheets are written in workbook order, each through its own handle.
        for (size_t i = 0; i < sheets.size(); ++i)
            writeSheet(*sheets[i], handles[i]);

        // workbook_close writes the whole package into the temp file and frees the workbook,
        // whether or not it succeeds, so wb_ is cleared before the error check.
        const lxw_error err = workbook_close(wb_);
        wb_ = nullptr;
        if (err != LXW_NO_ERROR)
            throw FileError(target_, std::string("could not be saved: ") + lxw_strerror(err));
        // The patch runs only when needed, and only after close, once the zip file is complete.
        if (!veryHidden_.empty() || book_.date1904())
            patchWorkbookPart();
    }

  private:
    lxw_worksheet* addSheet(const Worksheet& ws) {
        // The name is checked first so that the error can say which sheet and why; a failure of
        // workbook_add_worksheet itself gets the plain message below.
        const lxw_error bad = workbook_validate_sheet_name(wb_, ws.name().c_str());
        if (bad != LXW_NO_ERROR)
            throw FileError(target_, "the sheet name " + inQuotes(ws.name()) +
                                         " can't be used in an xlsx file: " + lxw_strerror(bad));
        lxw_worksheet* handle = workbook_add_worksheet(wb_, ws.name().c_str());
        if (!handle)
            throw FileError(target_, "the sheet " + inQuotes(ws.name()) + " could not be added");
        return handle;
    }

    // Style 0 and ids past the table give nullptr, libxlsxwriter's default format. Any other style
    // gets one lxw_format, made the first time a cell uses it. Style 5 used by a thousand cells
    // makes one format, and styles no cell uses make none.
    lxw_format* format(uint32_t style) {
        if (style == 0 || style >= formats_.size())
            return nullptr;
        // A reference into the cache, so the assignment below fills the slot.
        lxw_format*& f = formats_[style];
        if (!f) {
            f = workbook_add_format(wb_);
            applyStyle(f, book_.styles().get(style));
        }
        return f;
    }

    // Turns a libxlsxwriter error into an exception that names the cell in A1 form and the sheet.
    // Too long a text becomes a LimitError; any other error becomes a FileError.
    void check(lxw_error err, const Worksheet& ws, int row, int col) {
        if (err == LXW_NO_ERROR)
            return;
        const std::string cell =
            "cell " + toA1(CellRef{row, col}) + " of sheet " + inQuotes(ws.name());
        if (err == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED)
            throw LimitError(cell +
                             " holds more than 32,767 characters, the most an xlsx cell "
                             "holds. Save as CSV instead.");
        throw FileError(target_, cell + " could not be written: " + lxw_strerror(err));
    }

    void writeSheet(const Worksheet& ws, lxw_worksheet* out) {
        // Runs of equal widths become one <col> range.
        const auto& widths = ws.columnWidths();
        // The width map is walked in key order, and a run continues only while the column numbers
        // follow each other with the same width. Example: {2:10, 3:10, 4:10, 6:10} gives columns
        // 2–4 and column 6.
        for (auto it = widths.begin(); it != widths.end();) {
            const int first = it->first;
            const double w = it->second;
            int last = first;
            auto next = std::next(it);
            while (next != widths.end() && next->first == last + 1 && next->second == w) {
                last = next->first;
                ++next;
            }
            // A run that starts off the sheet is dropped, and one that runs past the last column
            // is cut at it.
            if (first >= 0 && first < kMaxColsXlsx)
                worksheet_set_column(out, static_cast<lxw_col_t>(first),
                                     static_cast<lxw_col_t>(std::min(last, kMaxColsXlsx - 1)), w,
                                     nullptr);
            it = next;
        }

        // Merges are declared before any row is written: with an empty text and
        // no format libxlsxwriter then records the range and writes no cell, so
        // the cells below keep their own values and styles.
        for (const RangeRect& m : ws.merges()) {
            // Single cells and ranges reaching off the sheet are skipped. The size is multiplied
            // as long long so a huge range cannot overflow int.
            if (m.rows() * static_cast<long long>(m.cols()) < 2 || m.first.row < 0 ||
                m.first.col < 0 || m.last.row >= kMaxRowsXlsx || m.last.col >= kMaxColsXlsx)
                continue;
            worksheet_merge_range(out, static_cast<lxw_row_t>(m.first.row),
                                  static_cast<lxw_col_t>(m.first.col),
                                  static_cast<lxw_row_t>(m.last.row),
                                  static_cast<lxw_col_t>(m.last.col), "", nullptr);
        }

        const StringPool& strings = book_.strings();
        std::string text;
        // Row slots are walked in ascending order and empty slots are skipped; each row's cells
        // are written in the order they are stored.
        for (int r = 0; r < ws.rowSlots(); ++r) {
            const Row* row = ws.row(r);
            if (!row)
                continue;
            const auto rr = static_cast<lxw_row_t>(r);
            for (const Cell& c : row->cells) {
                const auto cc = static_cast<lxw_col_t>(c.col);
                lxw_format* f = format(c.style);
                lxw_error err = LXW_NO_ERROR;
                // A formula cell is written as its formula text plus a cached result, chosen by
                // the cell's type.
                if (c.hasFormula()) {
                    text.assign(ws.formula(r, c.col));
                    switch (c.type) {
                        case CellType::Text: {
                            // A separate buffer, because text still holds the formula.
                            std::string value;
                            assignEscaped(value, strings.get(c.v.text));
                            err = worksheet_write_formula_str(out, rr, cc, text.c_str(), f,
                                                              value.c_str());
                            break;
                        }
                        case CellType::Error:
                            err = worksheet_write_formula_str(
                                out, rr, cc, text.c_str(), f,
                                std::string(errorText(c.v.error)).c_str());
                            break;
                        case CellType::Boolean:
                            // A boolean result is written as the number 1 or 0.
                            err = worksheet_write_formula_num(out, rr, cc, text.c_str(), f,
                                                              c.v.boolean ? 1 : 0);
                            break;
                        case CellType::Number:
                            err = worksheet_write_formula_num(
                                out, rr, cc, text.c_str(), f,
                                std::isfinite(c.v.number) ? c.v.number : 0);
                            break;
                        case CellType::Empty:
                            // An empty cached result is written as 0.
                            err = worksheet_write_formula_num(out, rr, cc, text.c_str(), f, 0);
                            break;
                    }
                    check(err, ws, r, c.col);
                    // Skips the plain-value switch below.
                    continue;
                }
                switch (c.type) {
                    case CellType::Number:
                        // Infinity and NaN can't be stored as numbers, so the cell gets the text
                        // #NUM!.
                        if (std::isfinite(c.v.number))
                            err = worksheet_write_number(out, rr, cc, c.v.number, f);
                        else
                            err = worksheet_write_string(out, rr, cc, "#NUM!", f);
                        break;
                    case CellType::Text: {
                        // Escaped into the shared buffer, reusing its capacity from cell to cell.
                        assignEscaped(text, strings.get(c.v.text));
                        err = worksheet_write_string(out, rr, cc, text.c_str(), f);
                        break;
                    }
                    case CellType::Boolean:
                        err = worksheet_write_boolean(out, rr, cc, c.v.boolean, f);
                        break;
                    case CellType::Error:
                        // libxlsxwriter has no error cells: the error's text shows the same.
                        err = worksheet_write_string(out, rr, cc,
                                                     std::string(errorText(c.v.error)).c_str(), f);
                        break;
                    case CellType::Empty:
                        // An empty cell is written, as a blank, only when it has a style;
                        // otherwise nothing is written for it.
                        if (f)
                            err = worksheet_write_blank(out, rr, cc, f);
                        break;
                }
                check(err, ws, r, c.col);
            }
        }
    }

    // Marks the very hidden sheets and the 1904 date system in
    // xl/workbook.xml, which libxlsxwriter writes without them.
    void patchWorkbookPart() {
        int code = 0;
        // Reopens the closed temp file with libzip to edit one part in place.
        zip_t* z = zip_open(temp_.c_str(), 0, &code);
        if (!z)
            throw FileError(target_, "could not be saved: the written file could not be reopened");
        // Throws with the reason after discarding the open archive, so the file is left as
        // libxlsxwriter wrote it.
        auto fail = [&](const std::string& why) {
            zip_discard(z);
            throw FileError(target_, "could not be saved: " + why);
        };
        const zip_int64_t idx = zip_name_locate(z, "xl/workbook.xml", 0);
        zip_stat_t st;
        zip_stat_init(&st);
        if (idx < 0 || zip_stat_index(z, static_cast<zip_uint64_t>(idx), 0, &st) != 0)
            fail("xl/workbook.xml is missing from the written file");
        // The buffer is sized from the entry's uncompressed size; a read that returns fewer bytes
        // counts as failure.
        std::string xml(static_cast<size_t>(st.size), '\0');
        zip_file_t* in = zip_fopen_index(z, static_cast<zip_uint64_t>(idx), 0);
        if (!in || zip_fread(in, xml.data(), xml.size()) != static_cast<zip_int64_t>(xml.size())) {
            if (in)
                zip_fclose(in);
            fail("xl/workbook.xml could not be read back");
        }
        zip_fclose(in);

        if (book_.date1904()) {
            // The attribute goes right after the element name: <workbookPr/> becomes <workbookPr
            // date1904="1"/>. When there is no workbookPr element, nothing is inserted.
            const size_t pr = xml.find("<workbookPr");
            if (pr != std::string::npos)
                xml.insert(pr + std::strlen("<workbookPr"), " date1904=\"1\"");
        }
        size_t pos = 0;
        size_t sheetNo = 0, next = 0;
        // The trailing space keeps <sheets> from matching. sheetNo counts <sheet> elements in
        // order, and because veryHidden_ is ascending, one index (next) is enough. Example: with
        // veryHidden_ = {2}, the third element's state="hidden" becomes state="veryHidden". The
        // state is replaced only if it lies before that element's "/>".
        while ((pos = xml.find("<sheet ", pos)) != std::string::npos) {
            const size_t end = xml.find("/>", pos);
            if (end == std::string::npos)
                break;
            if (next < veryHidden_.size() && veryHidden_[next] == sheetNo) {
                const size_t state = xml.find("state=\"hidden\"", pos);
                if (state != std::string::npos && state < end)
                    xml.replace(state, std::strlen("state=\"hidden\""), "state=\"veryHidden\"");
                ++next;
            }
            ++sheetNo;
            // The search continues after this element.
            pos = end;
        }

        // libzip keeps the buffer until zip_close, so it must outlive that call.
        zip_source_t* src = zip_source_buffer(z, xml.data(), xml.size(), 0);
        // The source is freed here only when it was not taken over by zip_file_replace.
        if (!src || zip_file_replace(z, static_cast<zip_uint64_t>(idx), src, 0) != 0) {
            if (src)
                zip_source_free(src);
            fail("xl/workbook.xml could not be replaced");
        }
        // The replaced entry keeps the time it was written with, so the same workbook still gives
        // the same bytes.
        zip_file_set_mtime(z, static_cast<zip_uint64_t>(idx), st.mtime, 0);
        // zip_close writes the changes; on failure libzip's message is reported.
        if (zip_close(z) != 0)
            fail(zip_strerror(z));
        std::error_code ec;
        // Sets the rewritten file's mode to 0644; the error_code overload means a failure here
        // does not throw.
        fs::permissions(temp_, fs::perms(0644), ec);
    }

    const Workbook& book_;
    const fs::path& target_;
    const fs::path& temp_;
    // Owned by the Writer from workbook_new_opt until workbook_close or the destructor.
    lxw_workbook* wb_ = nullptr;
    // Indexed by style id; the pointers come from workbook_add_format, and entries stay null until
    // first used.
    std::vector<lxw_format*> formats_;
    // Indices of very hidden sheets, ascending, for patchWorkbookPart.
    std::vector<size_t> veryHidden_;
};

}  // namespace

void writeXlsx(const Workbook& book, const fs::path& file) {
    // Limits are checked before writeAtomically is called, so an oversized workbook fails before
    // any temp file is made.
    checkLimits(book);
    // The Writer writes into the temp path that writeAtomically passes in; file is used only for
    // error messages.
    writeAtomically(file, [&](const fs::path& temp) { Writer(book, file, temp).run(); });
}

}  // namespace tessaro::sheet::formats
