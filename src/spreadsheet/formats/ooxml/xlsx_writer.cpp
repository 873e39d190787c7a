// The xlsx writer: our own package over libzip, each part's XML our own.
// Everything the parts must agree on (shared strings, the shown sheet, the
// limits) is found in one pass over the cells before a byte is written;
// then libzip pulls the parts in order, and each big part, cut into pieces
// of rows beforehand, is made and deflated a few pieces at a time on worker
// threads while libzip writes the ones before, so the sheet data never sits
// in memory. The same workbook gives the same bytes: entries in a fixed
// order with a fixed time, shared strings numbered in the order cells use
// them, pieces cut at the same rows whatever the threads.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/atomic_file.h"
#include "spreadsheet/formats/common/ole2.h"
#include "spreadsheet/formats/common/parallel_deflate.h"
#include "spreadsheet/formats/common/style_tables.h"
#include "spreadsheet/formats/common/text_util.h"
#include "spreadsheet/formats/crypto/ooxml_crypt.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/formats/ooxml/xlsx_sheet_part.h"
#include "spreadsheet/formats/ooxml/xlsx_write_xml.h"
#include "spreadsheet/text_rules.h"
#include "spreadsheet/utf8.h"
#include "spreadsheet/workbook.h"

namespace tessaro::sheet::formats {
namespace fs = std::filesystem;

namespace {

// The cap is counted in UTF-16 units by utf16Length, not in bytes. Both shared text and the text
// of formula cells are checked against it.
constexpr size_t kMaxTextChars = 32767;
// Marks a pool string that no cell has used yet, so it has no shared string index.
constexpr uint32_t kNoIndex = UINT32_MAX;
// Deflate levels: the bulk parts (sheets, shared strings) at a fast one
// (ParallelDeflate's own, ISA-L's where built with it), where deflate would
// otherwise be most of the time spent saving a large sheet; the small parts
// at zlib's default, where it costs nothing.
constexpr int kBulkLevel = 1;
constexpr int kSmallLevel = 6;
// Every entry's time: 1980-01-01 00:00, the first a zip entry can hold.
constexpr zip_uint16_t kDosTime = 0, kDosDate = (1 << 5) | 1;

// Every part begins with this declaration; each writer below copies it into a fresh string and
// appends to it.
constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Used both for the r: prefix in workbook.xml and as the stem of every relationship Type in the
// .rels parts.
constexpr const char* kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// ---- the pass before writing ------------------------------------------------

struct SheetPlan {
    // Points into the caller's sheet list, so the sheet must outlive the plan and the whole write.
    const Worksheet* ws;
    // Filled by makePlan and planSheet (used range, empty flag, selection, style count, shared
    // index table) and handed as is to SheetPart.
    SheetPartInput input;
    // Copied from the sheet so that makePlan can force the shown tab visible without changing the
    // workbook.
    Visibility visibility;
};

// Built once by makePlan before any part is written; every part reads it and none changes it.
struct Plan {
    std::vector<SheetPlan> sheets;
    // Index into sheets of the tab shown on opening. It is written to workbook.xml as both
    // firstSheet and activeTab, and that sheet's input is marked selected.
    size_t active = 0;
    // Sized to the whole pool and filled with kNoIndex. An entry gets its index when a cell first
    // uses that string, so indices follow the order of sheets, rows and cells: cells "b", "a", "b"
    // give b=0 and a=1.
    std::vector<uint32_t> sharedIndex;  // StringPool id -> shared string index
    // The inverse map: the sst part lists these ids in index order.
    std::vector<uint32_t> sharedIds;    // shared string index -> StringPool id
    // Counts every use, repeats included, for the sst count attribute; uniqueCount is
    // sharedIds.size().
    size_t sharedRefs = 0;              // cells that use a shared string
};

// Names the cell by its A1 reference; row 0, column 2 becomes C1.
[[noreturn]] void tooLong(const Worksheet& ws, int row, int col) {
    throw LimitError("cell " + toA1(CellRef{row, col}) + " of sheet " + inQuotes(ws.name()) +
                         " holds more than 32,767 characters, the most an xlsx cell holds. "
                         "Save as CSV instead.",
                     Limit{Limit::Unit::Characters, 32767});
}

// Finds the cells to write and checks them against the format's limits.
void planSheet(const Worksheet& ws, const StringPool& strings, Plan& plan, SheetPlan& out) {
    // left starts at the column limit and right at -1, so the first used cell sets both. top stays
    // -1 until a row with a used cell is seen, which is how an empty sheet is recognised.
    int top = -1, bottom = -1, left = kMaxColsXlsx, right = -1;
    // A row slot may be null or hold only unused cells. Neither case widens the range or is
    // checked against the row limit.
    for (int r = 0; r < ws.rowSlots(); ++r) {
        const Row* row = ws.row(r);
        if (!row)
            continue;
        bool any = false;
        for (const Cell& c : row->cells) {
            if (!isUsedCell(c))
                continue;
            any = true;
            left = std::min(left, static_cast<int>(c.col));
            right = std::max(right, static_cast<int>(c.col));
            if (c.type != CellType::Text)
                continue;
            // Formula text takes no shared index and is not counted in sharedRefs; only its length
            // is checked.
            if (c.hasFormula()) {
                if (utf16Length(strings.get(c.v.text)) > kMaxTextChars)
                    tooLong(ws, r, c.col);
                continue;
            }
            ++plan.sharedRefs;
            // A reference into the plan's table, so setting it below records the index for every
            // later sheet too.
            uint32_t& index = plan.sharedIndex[c.v.text];
            // A string that already has an index was already checked for length, so each repeat
            // costs one lookup.
            if (index != kNoIndex)
                continue;
            if (utf16Length(strings.get(c.v.text)) > kMaxTextChars)
                tooLong(ws, r, c.col);
            // New indices are handed out densely from 0, in order of first use.
            index = static_cast<uint32_t>(plan.sharedIds.size());
            plan.sharedIds.push_back(c.v.text);
        }
        if (!any)
            continue;
        // Checked only once a row with a used cell is reached, so trailing rows past the limit
        // that hold only unused cells don't fail the save.
        if (r >= kMaxRowsXlsx) {
            // The message reports the last row slot holding any cell, not the first row over the
            // limit. With cells at 0-based rows 1,048,576 and 1,099,999, it says 1,100,000 rows.
            int last = r;
            for (int k = ws.rowSlots() - 1; k > r; --k)
                if (const Row* tail = ws.row(k); tail && !tail->cells.empty()) {
                    last = k;
                    break;
                }
            throw LimitError("the sheet " + inQuotes(ws.name()) + " has " +
                                 withThousands(last + 1LL) +
                                 " rows; an xlsx sheet holds at most 1,048,576 rows. Save as "
                                 "CSV instead.",
                             Limit{Limit::Unit::Rows, 1048576});
        }
        // right only grows, so the first row that pushes it past the last column fails the save,
        // giving right + 1 as the column count.
        if (right >= kMaxColsXlsx)
            throw LimitError("the sheet " + inQuotes(ws.name()) + " has " +
                                 withThousands(right + 1LL) +
                                 " columns; an xlsx sheet holds at most 16,384 columns.",
                             Limit{Limit::Unit::Columns, 16384});
        // top is set by the first row with a used cell and bottom by each later one, so the range
        // spans the first to the last such row.
        if (top < 0)
            top = r;
        bottom = r;
    }
    // An empty sheet leaves used unset; the empty flag travels in the input instead.
    out.input.empty = top < 0;
    // Used cells at (2,3) and (5,1) give the range {2,1} to {5,3}, a rectangle covering both even
    // where no cell exists.
    if (top >= 0)
        out.input.used = RangeRect{{top, left}, {bottom, right}};
}

// What makes a sheet name unusable in an xlsx file; empty when it is fine.
std::string badSheetName(const std::string& name) {
    // The checks run in this order, and the first rule broken is the one reported.
    if (name.empty())
        return "it is empty";
    // Counted in UTF-16 units, so a character outside the BMP counts as two.
    if (utf16Length(name) > 31)
        return "it is longer than 31 characters";
    if (name.front() == '\'' || name.back() == '\'')
        return "it begins or ends with an apostrophe";
    // Bytes are tested one at a time. Every byte of a multi-byte UTF-8 character is 0x80 or above,
    // so such bytes pass both checks.
    for (char c : name) {
        // strchr also matches the terminating NUL, so a zero byte would otherwise be reported as a
        // forbidden character. The && c lets it fall through to the control-character check
        // instead.
        if (std::strchr("[]:*?/\\", c) && c)
            return std::string("it holds the character ") + c;
        if (static_cast<unsigned char>(c) < 0x20)
            return "it holds a control character";
    }
    return {};
}

// Checks every sheet name, then plans the sheets in the order given, which fixes the shared string
// numbering. It throws before any part is written. sheets must not be empty, since
// plan.sheets[plan.active] is indexed unconditionally.
Plan makePlan(const Workbook& book, const std::vector<const Worksheet*>& sheets,
              const fs::path& target) {
    Plan plan;
    // One slot per pool string, so any StringPool id a cell holds indexes it directly.
    plan.sharedIndex.assign(book.strings().size(), kNoIndex);
    std::unordered_map<std::string, size_t> names;
    for (const Worksheet* ws : sheets) {
        if (const std::string why = badSheetName(ws->name()); !why.empty())
            throw FileError(target, ErrorKind::Unsupported,
                            "the sheet name " + inQuotes(ws->name()) +
                                " can't be used in an xlsx file: " + why);
        // Names clash when their asciiLowered forms match, e.g. "Data" and "DATA". The stored 0 is
        // never read.
        if (!names.emplace(asciiLowered(ws->name()), 0).second)
            throw FileError(target, ErrorKind::Unsupported,
                            "two sheets are named " + inQuotes(ws->name()) +
                                ", which an xlsx file does not allow");
        SheetPlan sp{ws, {}, ws->visibility()};
        // Every sheet's input points at the same table, so SheetPart can map a cell's pool id to
        // its shared index.
        sp.input.sharedIndex = &plan.sharedIndex;
        sp.input.styleCount = book.styles().size();
        planSheet(*ws, book.strings(), plan, sp);
        plan.sheets.push_back(sp);
    }
    // The shown tab must be a visible sheet, and a workbook needs one.
    plan.active = 0;
    // The first visible sheet becomes the shown tab.
    for (size_t i = 0; i < plan.sheets.size(); ++i)
        if (plan.sheets[i].visibility == Visibility::Visible) {
            plan.active = i;
            break;
        }
    // When every sheet is hidden, the loop leaves active at 0, and sheet 0 is made visible here.
    plan.sheets[plan.active].visibility = Visibility::Visible;
    plan.sheets[plan.active].input.selected = true;
    return plan;
}

// ---- the small parts -------------------------------------------------------

std::string contentTypes(size_t sheetCount) {
    std::string x = kXmlHead;
    x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+"
         "xml\"/>";
    // Sheets are numbered from 1. This matches the entry names writePackage gives and the targets
    // in workbookRels.
    for (size_t i = 1; i <= sheetCount; ++i)
        x += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
             ".xml\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    x += "<Override PartName=\"/xl/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
         "<Override PartName=\"/xl/sharedStrings.xml\" "
         "ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>";
    return x;
}

// The package root points only at workbook.xml, under rId1.
std::string rootRels() {
    std::string x = kXmlHead;
    x += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"";
    x += kRelNs;
    x += "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
    return x;
}

// Ids run sheets first. With 3 sheets, rId1 to rId3 are the sheets, rId4 is styles and rId5 is
// shared strings. workbookXml relies on sheet i having rId i+1.
std::string workbookRels(size_t sheetCount) {
    std::string x = kXmlHead;
    x += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    auto rel = [&](size_t id, const char* type, const std::string& target) {
        x += "<Relationship Id=\"rId" + std::to_string(id) + "\" Type=\"" + kRelNs + "/" + type +
             "\" Target=\"" + target + "\"/>";
    };
    for (size_t i = 1; i <= sheetCount; ++i)
        rel(i, "worksheet", "worksheets/sheet" + std::to_string(i) + ".xml");
    rel(sheetCount + 1, "styles", "styles.xml");
    rel(sheetCount + 2, "sharedStrings", "sharedStrings.xml");
    x += "</Relationships>";
    return x;
}

std::string workbookXml(const Plan& plan, bool date1904) {
    std::string x = kXmlHead;
    x += "<workbook xmlns=\"";
    x += kMainNs;
    x += "\" xmlns:r=\"";
    x += kRelNs;
    // The date1904 flag is written only when set; otherwise workbookPr is empty.
    x += date1904 ? "\"><workbookPr date1904=\"1\"/>" : "\"><workbookPr/>";
    const std::string active = std::to_string(plan.active);
    x += "<bookViews><workbookView firstSheet=\"" + active + "\" activeTab=\"" + active +
         "\"/></bookViews><sheets>";
    for (size_t i = 0; i < plan.sheets.size(); ++i) {
        const SheetPlan& s = plan.sheets[i];
        x += "<sheet name=\"";
        appendXmlText(x, s.ws->name(), true);
        // Both sheetId and r:id follow the sheet's position, starting at 1.
        x += "\" sheetId=\"" + std::to_string(i + 1) + "\"";
        // Visible sheets carry no state attribute.
        if (s.visibility == Visibility::Hidden)
            x += " state=\"hidden\"";
        else if (s.visibility == Visibility::VeryHidden)
            x += " state=\"veryHidden\"";
        x += " r:id=\"rId" + std::to_string(i + 1) + "\"/>";
    }
    x += "</sheets>";
    // The cached results of formulas pasted elsewhere may no longer hold
    // (=ROW(), =SUM(A:A)); ask the application to recalculate on opening.
    if (std::any_of(plan.sheets.begin(), plan.sheets.end(),
                    [](const SheetPlan& s) { return s.ws->hasFormulas(); }))
        x += "<calcPr fullCalcOnLoad=\"1\"/>";
    x += "</workbook>";
    return x;
}

// Linear search of a name table. The style writers use it to replace any value the table lacks
// with a fixed default.
template <size_t N>
bool known(const char* const (&names)[N], const std::string& name) {
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

// A colour of 0 writes nothing at all, so callers can concatenate the result unconditionally.
std::string colorElement(const char* tag, Argb color) {
    return color ? std::string("<") + tag + " rgb=\"" + argbHex(color) + "\"/>" : std::string();
}

// Elements are written in the order b, i, strike, u, sz, color, name. The text doubles as the key
// in the font table, so equal fonts give equal strings and share one entry.
std::string fontXml(const Font& f) {
    std::string x = "<font>";
    if (f.bold)
        x += "<b/>";
    if (f.italic)
        x += "<i/>";
    if (f.strike)
        x += "<strike/>";
    switch (f.underline) {
        case Underline::None:
            break;
        case Underline::Double:
            x += "<u val=\"double\"/>";
            break;
        case Underline::SingleAccounting:
            x += "<u val=\"singleAccounting\"/>";
            break;
        case Underline::DoubleAccounting:
            x += "<u val=\"doubleAccounting\"/>";
            break;
        // Any other underline value is written as a bare <u/>.
        default:
            x += "<u/>";
            break;
    }
    x += "<sz val=\"";
    // A size of 0 or less falls back to 11.
    appendNumber(x, f.size > 0 ? f.size : 11);
    x += "\"/>" + colorElement("color", f.color) + "<name val=\"";
    // An empty font name is written as Calibri.
    appendXmlText(x, f.name.empty() ? std::string("Calibri") : f.name, true);
    x += "\"/></font>";
    return x;
}

std::string fillXml(const Fill& f) {
    // A pattern missing from the table is written as none.
    const std::string pattern = known(biff::kFillPatterns, f.pattern) ? f.pattern : "none";
    // A none fill drops its colours, so all such fills collapse into one table entry.
    if (pattern == "none")
        return "<fill><patternFill patternType=\"none\"/></fill>";
    std::string x = "<fill><patternFill patternType=\"" + pattern + "\"";
    const std::string colors =
        colorElement("fgColor", f.fgColor) + colorElement("bgColor", f.bgColor);
    // Without colours, the patternFill closes itself.
    x += colors.empty() ? "/></fill>" : ">" + colors + "</patternFill></fill>";
    return x;
}

std::string borderXml(const Borders& b) {
    std::string x = "<border>";
    // A side with no style is written as an empty element; a style missing from the table becomes
    // thin.
    auto side = [&x](const char* tag, const BorderLine& line) {
        if (line.style.empty()) {
            x += std::string("<") + tag + "/>";
            return;
        }
        const std::string style = known(biff::kBorderStyles, line.style) ? line.style : "thin";
        x += std::string("<") + tag + " style=\"" + style + "\"";
        x += line.color ? ">" + colorElement("color", line.color) + "</" + tag + ">" : "/>";
    };
    side("left", b.left);
    side("right", b.right);
    side("top", b.top);
    side("bottom", b.bottom);
    // Sides are written in the order left, right, top, bottom, followed by an empty diagonal.
    x += "<diagonal/></border>";
    return x;
}

// Each distinct element once, numbered in the order first used.
class ElementTable {
  public:
    // The fixed elements take indices 0, 1 and so on, in the order given, before any style adds
    // its own.
    explicit ElementTable(std::vector<std::string> fixed) {
        for (auto& e : fixed)
            add(e);
    }
    // Elements are keyed by their exact XML text. An identical string gets back the index it first
    // received; a new one gets the next index. With fixed {A}, the calls add(B), add(A), add(B)
    // return 1, 0, 1.
    size_t add(const std::string& xml) {
        auto [it, fresh] = index_.emplace(xml, order_.size());
        if (fresh)
            order_.push_back(xml);
        return it->second;
    }
    // Writes the entries in index order under a count, so each position matches the id add
    // returned.
    void appendTo(std::string& out, const char* tag) const {
        out += std::string("<") + tag + " count=\"" + std::to_string(order_.size()) + "\">";
        for (const auto& e : order_)
            out += e;
        out += std::string("</") + tag + ">";
    }

  private:
    // Maps text to index; order_ holds the same texts by index.
    std::unordered_map<std::string, size_t> index_;
    std::vector<std::string> order_;
};

// Style id i becomes cellXfs entry i. The count is therefore table.size(), and a cell's style id
// can be used as its xf index unchanged.
std::string stylesXml(const StyleTable& table) {
    // A default-constructed Style supplies entry 0 of the fonts, fills and borders.
    const Style plain;
    ElementTable fonts({fontXml(plain.font)});
    // Fill 1 is the gray125 pattern, after the none fill at 0. A style's own fill gets index 2 or
    // more unless it matches one of these.
    ElementTable fills(
        {fillXml(plain.fill), "<fill><patternFill patternType=\"gray125\"/></fill>"});
    ElementTable borders({borderXml(plain.borders)});
    std::unordered_map<std::string, int> customIds;
    std::string numFmts;
    std::string xfs;
    for (size_t i = 0; i < table.size(); ++i) {
        const Style& s = table.get(static_cast<uint32_t>(i));
        // A negative id means the format is not built in and needs a custom entry.
        int fmt = builtinNumberFormatId(s.numberFormat);
        if (fmt < 0) {
            // Custom ids start at 164 and follow first use. The first two distinct custom formats
            // get 164 and 165, and a format seen again reuses its id without a second numFmt
            // element.
            auto [it, fresh] =
                customIds.emplace(s.numberFormat, 164 + static_cast<int>(customIds.size()));
            fmt = it->second;
            if (fresh) {
                numFmts += "<numFmt numFmtId=\"" + std::to_string(fmt) + "\" formatCode=\"";
                appendXmlText(numFmts, s.numberFormat, true);
                numFmts += "\"/>";
            }
        }
        const size_t font = fonts.add(fontXml(s.font));
        const size_t fill = fills.add(fillXml(s.fill));
        const size_t border = borders.add(borderXml(s.borders));
        xfs += "<xf numFmtId=\"" + std::to_string(fmt) + "\" fontId=\"" + std::to_string(font) +
               "\" fillId=\"" + std::to_string(fill) + "\" borderId=\"" + std::to_string(border) +
               "\" xfId=\"0\"";
        // Each apply flag is written only for a nonzero id. Index 0 of fonts, fills and borders is
        // the plain style's element.
        if (fmt)
            xfs += " applyNumberFormat=\"1\"";
        if (font)
            xfs += " applyFont=\"1\"";
        if (fill)
            xfs += " applyFill=\"1\"";
        if (border)
            xfs += " applyBorder=\"1\"";
        const Alignment& a = s.alignment;
        // horizontal is written only when it is known and non-empty; vertical only when it is
        // known.
        const bool h = known(biff::kHorizontal, a.horizontal) && !a.horizontal.empty();
        const bool v = known(biff::kVertical, a.vertical);
        // With nothing to align, the xf closes itself and carries no applyAlignment.
        if (!h && !v && !a.wrap) {
            xfs += "/>";
            continue;
        }
        xfs += " applyAlignment=\"1\"><alignment";
        if (h)
            xfs += " horizontal=\"" + a.horizontal + "\"";
        if (v)
            xfs += " vertical=\"" + a.vertical + "\"";
        if (a.wrap)
            xfs += " wrapText=\"1\"";
        xfs += "/></xf>";
    }
    std::string x = kXmlHead;
    x += "<styleSheet xmlns=\"";
    x += kMainNs;
    x += "\">";
    // numFmts appears only when a custom format exists. Its count is the number of distinct custom
    // formats.
    if (!customIds.empty())
        x +=
            "<numFmts count=\"" + std::to_string(customIds.size()) + "\">" + numFmts + "</numFmts>";
    fonts.appendTo(x, "fonts");
    fills.appendTo(x, "fills");
    borders.appendTo(x, "borders");
    // There is one cell style, Normal, over one style xf, and every cellXfs entry points at it
    // with xfId 0.
    x += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
         "borderId=\"0\"/></cellStyleXfs><cellXfs count=\"" +
         std::to_string(table.size()) + "\">" + xfs +
         "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
         "builtinId=\"0\"/></cellStyles></styleSheet>";
    return x;
}

// The shared strings part, a piece at a time like a sheet.
class SharedStringsPart {
  public:
    // Cut by strings and by their bytes, so that long texts keep a piece,
    // and the few the workers hold, small.
    SharedStringsPart(const Plan& plan, const StringPool& strings)
        : plan_(plan), strings_(strings), cuts_(0, plan.sharedIds.size()) {
        // Each string except the last is handed to cuts_ with a count of 1 and its byte length.
        const auto& ids = plan_.sharedIds;
        for (size_t k = 0; k + 1 < ids.size(); ++k)
            cuts_.add(k, 1, strings_.get(ids[k]).size());
    }

    // The number of pieces cuts_ made; Package hands it to the entry's PieceSource.
    size_t pieces() const { return cuts_.pieces(); }

    // Piece 0 also carries the XML head and the sst start tag, and the last piece carries the end
    // tag; a single piece carries both. Pieces are made on worker threads, and this only reads
    // plan_ and strings_.
    void piece(size_t i, std::string& out) const {
        if (i == 0) {
            out += kXmlHead;
            out += "<sst xmlns=\"";
            out += kMainNs;
            // Cells "a", "b", "a" give count 3 and uniqueCount 2.
            out += "\" count=\"" + std::to_string(plan_.sharedRefs) + "\" uniqueCount=\"" +
                   std::to_string(plan_.sharedIds.size()) + "\">";
        }
        const auto& ids = plan_.sharedIds;
        for (size_t k = cuts_.first(i); k < cuts_.end(i); ++k) {
            const std::string_view text = strings_.get(ids[k]);
            // Leading or trailing white space needs xml:space, or readers drop it.
            out += needsSpacePreserved(text) ? "<si><t xml:space=\"preserve\">" : "<si><t>";
            appendXmlText(out, text);
            out += "</t></si>";
        }
        if (cuts_.last(i))
            out += "</sst>";
    }

  private:
    // Held by reference: the plan and the pool must outlive zip_close, which is when the pieces
    // are made.
    const Plan& plan_;
    const StringPool& strings_;
    PieceCuts cuts_;
};

// ---- the package -------------------------------------------------------------

// A zip entry made of `count` pieces, each made by `make` and deflated on
// worker threads while libzip reads the ones before, and handed to libzip
// already compressed, with their CRC and length once all are read. An
// exception inside libzip's call is kept and passed on once zip_close has
// returned.
class PieceSource {
  public:
    // Nothing is deflated here. Work starts only when libzip opens the source during zip_close.
    PieceSource(size_t count, ParallelDeflate::Make make, std::exception_ptr& failure)
        : count_(count), make_(std::move(make)), failure_(failure) {
        zip_error_init(&error_);
    }
    ~PieceSource() { zip_error_fini(&error_); }

    // The C entry point libzip calls; self is the PieceSource given to zip_source_function.
    static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        return static_cast<PieceSource*>(self)->handle(data, len, cmd);
    }

  private:
    // No exception may cross libzip's C code. Any exception is stored in failure_ and turned into
    // ZIP_ER_INTERNAL, which makes zip_close fail so that Package::close can rethrow it.
    zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        try {
            switch (cmd) {
                case ZIP_SOURCE_OPEN:
                    // A fresh deflater on every open, so a reopened source makes its pieces anew.
                    deflate_ = std::make_unique<ParallelDeflate>(count_, make_);
                    out_.clear();
                    pos_ = 0;
                    done_ = false;
                    return 0;
                case ZIP_SOURCE_READ:
                    // Loops because a piece may come out empty. When next returns false, every
                    // piece has been read, and returning 0 tells libzip the data has ended.
                    while (pos_ == out_.size()) {
                        pos_ = 0;
                        if (!deflate_->next(out_)) {
                            out_.clear();
                            return 0;
                        }
                    }
                    // Hands out at most len bytes of the current piece and keeps the rest for the
                    // next read; a 1 MiB piece read 64 KiB at a time takes 16 reads.
                    len = std::min<zip_uint64_t>(len, out_.size() - pos_);
                    std::memcpy(data, out_.data() + pos_, len);
                    pos_ += len;
                    return static_cast<zip_int64_t>(len);
                case ZIP_SOURCE_CLOSE:
                    // The workers are done with (or, after a failure, give up on) the part.
                    if (deflate_) {
                        // Saved before the deflater is dropped, so a later STAT can still report
                        // the CRC and size.
                        done_ = deflate_->closed();
                        crc_ = deflate_->crc();
                        size_ = deflate_->size();
                        deflate_.reset();
                    }
                    return 0;
                case ZIP_SOURCE_STAT: {
                    auto* st = static_cast<zip_stat_t*>(data);
                    zip_stat_init(st);
                    // Reported on every stat, since the bytes this source hands over are already
                    // deflate data.
                    st->valid |= ZIP_STAT_COMP_METHOD;
                    st->comp_method = ZIP_CM_DEFLATE;
                    // CRC and size are known only once every piece has been read; before that, the
                    // stat reports the method alone.
                    if (done_ || (deflate_ && deflate_->closed())) {
                        st->valid |= ZIP_STAT_CRC | ZIP_STAT_SIZE;
                        st->crc = done_ ? crc_ : deflate_->crc();
                        st->size = done_ ? size_ : deflate_->size();
                    }
                    return sizeof(*st);
                }
                case ZIP_SOURCE_ERROR:
                    return zip_error_to_data(&error_, data, len);
                case ZIP_SOURCE_FREE:
                    return 0;
                case ZIP_SOURCE_SUPPORTS:
                    // Only these commands are listed as supported; any other that reaches handle
                    // gets ZIP_ER_OPNOTSUPP.
                    return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                          ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                          ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
                default:
                    zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
                    return -1;
            }
        } catch (...) {
            failure_ = std::current_exception();
            zip_error_set(&error_, ZIP_ER_INTERNAL, 0);
            return -1;
        }
    }

    // Kept so that each open can build a new ParallelDeflate.
    size_t count_;
    ParallelDeflate::Make make_;
    // A reference to Package's slot, shared by every source; a later failure replaces an earlier
    // one.
    std::exception_ptr& failure_;
    zip_error_t error_;
    // Set from open to close only, and null outside that span.
    std::unique_ptr<ParallelDeflate> deflate_;
    // The current deflated piece; pos_ counts how much of it libzip has taken.
    std::string out_;
    size_t pos_ = 0;
    bool done_ = false;  // read to the end and closed: crc_ and size_ hold
    uint32_t crc_ = 0;
    uint64_t size_ = 0;
};

// The archive's bytes, written straight into the temporary file that
// writeAtomically made: libzip's own file source would write them to a
// second temporary file of its own, which a signal handler can't know of.
class FileSink {
  public:
    // Opens without O_CREAT, so the file must already exist. A failure is kept in openErrno_
    // instead of thrown, and Package reports it.
    explicit FileSink(const fs::path& temp) {
        zip_error_init(&error_);
        fd_ = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0)
            openErrno_ = errno;
    }
    // Closes only when COMMIT_WRITE has not already done so, since that sets fd_ to -1.
    ~FileSink() {
        if (fd_ >= 0)
            ::close(fd_);
        zip_error_fini(&error_);
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // The errno of opening the file, or 0.
    int openErrno() const { return openErrno_; }

    static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        return static_cast<FileSink*>(self)->handle(data, len, cmd);
    }

  private:
    zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
            case ZIP_SOURCE_STAT:
                // No archive there yet: libzip starts a new one.
                zip_error_set(&error_, ZIP_ER_READ, ENOENT);
                return -1;
            case ZIP_SOURCE_BEGIN_WRITE:
                // fd_ is -1 after a failed open or after COMMIT_WRITE closed it; in either case
                // writing can't begin.
                if (fd_ < 0)
                    return -1;
                // A new write starts at offset 0, with nothing gathered and nothing yet written
                // back.
                at_ = end_ = started_ = 0;
                pending_.clear();
                pending_.reserve(kGather);
                return 0;
            case ZIP_SOURCE_WRITE:
                return write(static_cast<const char*>(data), len);
            case ZIP_SOURCE_SEEK_WRITE: {
                // Null, with the error set, when len does not match the argument struct.
                auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &error_);
                // Gathered bytes belong just before at_, so they are written before at_ moves;
                // otherwise they would land at the new position.
                if (!args || !flush())
                    return -1;
                const zip_int64_t at =
                    zip_source_seek_compute_offset(at_, end_, args, sizeof(*args), &error_);
                if (at < 0)
                    return -1;
                at_ = static_cast<zip_uint64_t>(at);
                return 0;
            }
            case ZIP_SOURCE_TELL_WRITE:
                // at_ counts gathered bytes too, so it tells where the next byte goes, whether or
                // not earlier bytes are on disk yet.
                return static_cast<zip_int64_t>(at_);
            case ZIP_SOURCE_COMMIT_WRITE: {
                if (!flush())
                    return -1;
                // fd_ is cleared before close, so the destructor never closes the descriptor a
                // second time, even when close fails.
                const int fd = fd_;
                fd_ = -1;
                if (::close(fd) != 0) {
                    zip_error_set(&error_, ZIP_ER_WRITE, errno);
                    return -1;
                }
                return 0;
            }
            case ZIP_SOURCE_ROLLBACK_WRITE:  // writeAtomically removes the file
            case ZIP_SOURCE_REMOVE:
            case ZIP_SOURCE_OPEN:
            case ZIP_SOURCE_CLOSE:
            case ZIP_SOURCE_FREE:
            case ZIP_SOURCE_SEEK:
                return 0;
            case ZIP_SOURCE_READ:  // an archive being made has nothing to read back
            case ZIP_SOURCE_TELL:
                return 0;
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&error_, data, len);
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(
                    ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                    ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                    ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                    ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                    ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
            default:
                zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    // libzip writes a few KiB at a time: those that follow on from each
    // other are gathered into one write of kGather bytes.
    static constexpr size_t kGather = 1 << 20;

    // Gathers small writes. With 1,000,000 bytes gathered, a 100,000-byte write first flushes
    // them, because together they pass kGather, and then starts a new gathering.
    zip_int64_t write(const char* p, zip_uint64_t len) {
        if (pending_.size() + len > kGather && !flush())
            return -1;
        // A write of kGather or more skips the buffer and goes straight to at_. The buffer is
        // always empty at this point: the check above flushed it.
        if (len >= kGather) {
            if (!writeAt(p, len, at_))
                return -1;
        } else {
            pending_.append(p, len);
        }
        at_ += len;
        // end_ is one past the furthest byte written, kept for seeks from the end after seeking
        // back.
        end_ = std::max(end_, at_);
        return static_cast<zip_int64_t>(len);
    }

    // Writes what is gathered, the bytes just before at_; false, with the
    // error set, when it can't.
    bool flush() {
        if (pending_.empty())
            return true;
        // With 4 KiB gathered and at_ at 10 KiB, the bytes go to offsets 6 KiB to 10 KiB.
        const bool ok = writeAt(pending_.data(), pending_.size(), at_ - pending_.size());
        // Cleared on failure too; the error set makes the write fail anyway.
        pending_.clear();
        return ok;
    }

    bool writeAt(const char* p, zip_uint64_t len, zip_uint64_t at) {
        zip_uint64_t done = 0;
        while (done < len) {
            // pwrite takes an explicit offset, so the file position never matters and a seek needs
            // no system call.
            const ssize_t n = ::pwrite(fd_, p + done, len - done, static_cast<off_t>(at + done));
            // An interrupted write is retried from the same point.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A write of 0 bytes would loop forever, so it is treated as a full disk.
                zip_error_set(&error_, ZIP_ER_WRITE, n < 0 ? errno : ENOSPC);
                return false;
            }
            done += static_cast<zip_uint64_t>(n);
        }
#if defined(__linux__)
        // Starts writing back what is written, a MiB or more at a time, so
        // that the sync before the rename has little left to wait for. Only
        // a hint: errors show in that sync.
        if (at + len >= started_ + kGather) {
            ::sync_file_range(fd_, static_cast<off_t>(started_),
                              static_cast<off_t>(at + len - started_), SYNC_FILE_RANGE_WRITE);
            started_ = at + len;
        }
#endif
        return true;
    }

    int fd_ = -1;
    int openErrno_ = 0;
    zip_error_t error_;
    // The logical position of libzip's next byte, gathered bytes included.
    zip_uint64_t at_ = 0;
    zip_uint64_t end_ = 0;
    std::string pending_;       // bytes up to at_, not yet written
    zip_uint64_t started_ = 0;  // writing back was started up to here
};

class Package {
  public:
    // The sink opens the temporary file before libzip sees it; if that fails, the errno decides
    // the error kind.
    Package(const fs::path& target, const fs::path& temp) : target_(target), sink_(temp) {
        if (const int err = sink_.openErrno())
            throw FileError(target_, kindFromErrno(err, true),
                            std::string("could not be saved: ") + std::strerror(err));
        zip_error_t e;
        zip_error_init(&e);
        // The FileSink is the archive's only backing store. libzip writes through it and opens no
        // path of its own.
        zip_source_t* src = zip_source_function_create(&FileSink::callback, &sink_, &e);
        if (src) {
            zip_ = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &e);
            // The source is freed here when the open fails.
            if (!zip_)
                zip_source_free(src);
        }
        if (!zip_) {
            const std::string why = zip_error_strerror(&e);
            zip_error_fini(&e);
            throw FileError(target_, ErrorKind::Internal, "could not be saved: " + why);
        }
        zip_error_fini(&e);
    }
    ~Package() {
        if (zip_)
            zip_discard(zip_);  // only after a failure
    }

    // A part made whole beforehand.
    void add(const char* name, std::string xml) {
        // Each text lives in its own heap string, so its address stays fixed as texts_ grows.
        // libzip reads it during zip_close, long after this call.
        texts_.push_back(std::make_unique<std::string>(std::move(xml)));
        const std::string& t = *texts_.back();
        zip_source_t* src = zip_source_buffer(zip_, t.data(), t.size(), 0);
        finishAdd(name, src, kSmallLevel);
    }

    // A part made a piece at a time while it is written.
    void add(const std::string& name, size_t pieces, ParallelDeflate::Make make) {
        // Held by unique_ptr so the pointer given to libzip stays valid as sources_ grows; every
        // source shares failure_.
        sources_.push_back(std::make_unique<PieceSource>(pieces, std::move(make), failure_));
        zip_source_t* src =
            zip_source_function(zip_, &PieceSource::callback, sources_.back().get());
        finishAdd(name.c_str(), src, kBulkLevel);
    }

    // Writes every part; the sheets are made now.
    void close() {
        // zip_close pulls every source in entry order. On success the handle is freed, so zip_ is
        // cleared to keep the destructor from discarding it.
        if (zip_close(zip_) == 0) {
            zip_ = nullptr;
            return;
        }
        // An exception caught in a PieceSource is the real cause, so it is rethrown ahead of
        // libzip's generic error.
        if (failure_)
            std::rethrow_exception(failure_);
        fail("could not be saved: ");
    }

  private:
    // Each entry gets a UTF-8 name, deflate at the given level and the fixed DOS time, so the same
    // workbook gives identical bytes.
    void finishAdd(const char* name, zip_source_t* src, int level) {
        if (!src)
            fail("could not be saved: ");
        const zip_int64_t idx = zip_file_add(zip_, name, src, ZIP_FL_ENC_UTF_8);
        // zip_file_add failed, so the source still belongs to this code and must be freed here.
        if (idx < 0) {
            zip_source_free(src);
            fail("could not be saved: ");
        }
        const auto i = static_cast<zip_uint64_t>(idx);
        if (zip_set_file_compression(zip_, i, ZIP_CM_DEFLATE, level) != 0 ||
            zip_file_set_dostime(zip_, i, kDosTime, kDosDate, 0) != 0)
            fail("could not be saved: ");
    }

    // A system error from libzip, such as ENOSPC set by the sink, is mapped through kindFromErrno;
    // any other becomes Internal. It always throws.
    [[noreturn]] void fail(const std::string& what) {
        zip_error_t* e = zip_get_error(zip_);
        const int sys = zip_error_system_type(e) == ZIP_ET_SYS ? zip_error_code_system(e) : 0;
        throw FileError(target_, sys ? kindFromErrno(sys, true) : ErrorKind::Internal,
                        what + zip_error_strerror(e));
    }

    // A reference, so the caller's path must outlive the Package.
    const fs::path& target_;
    FileSink sink_;  // outlives zip_, which calls it until discarded
    zip_t* zip_ = nullptr;
    // Set by any PieceSource whose callback threw; read only after zip_close fails.
    std::exception_ptr failure_;
    std::vector<std::unique_ptr<std::string>> texts_;
    std::vector<std::unique_ptr<PieceSource>> sources_;
};

// The sheet parts and the shared strings are built before the Package, so they are destroyed after
// it. They stay alive while zip.close makes their pieces through the lambdas.
void writePackage(const Workbook& book, const std::vector<const Worksheet*>& sheets,
                  const Plan& plan, const fs::path& target, const fs::path& temp) {
    std::vector<std::unique_ptr<SheetPart>> parts;
    for (const SheetPlan& s : plan.sheets)
        parts.push_back(std::make_unique<SheetPart>(*s.ws, s.input));
    SharedStringsPart shared(plan, book.strings());

    Package zip(target, temp);
    // Entries are added in a fixed order: content types, relationships, workbook, styles, shared
    // strings, then the sheets.
    zip.add("[Content_Types].xml", contentTypes(sheets.size()));
    zip.add("_rels/.rels", rootRels());
    zip.add("xl/workbook.xml", workbookXml(plan, book.date1904()));
    zip.add("xl/_rels/workbook.xml.rels", workbookRels(sheets.size()));
    // styles.xml is built whole, in memory, before the sheets are made.
    zip.add("xl/styles.xml", stylesXml(book.styles()));
    zip.add("xl/sharedStrings.xml", shared.pieces(),
            [&shared](size_t i, std::string& out) { shared.piece(i, out); });
    for (size_t i = 0; i < parts.size(); ++i) {
        const SheetPart* part = parts[i].get();
        // The names sheet1.xml and onward follow the plan's order, matching contentTypes and
        // workbookRels.
        zip.add("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", part->pieces(),
                [part](size_t k, std::string& out) { part->piece(k, out); });
    }
    // Nothing of the sheets or shared strings is made before this call.
    zip.close();
}

// The package of a protected save, made in memory: an anonymous file that
// lives only in memory takes the zip, so no unencrypted copy ever lies on
// disk, even for a moment.
crypto::SecretBytes packageInMemory(const Workbook& book,
                                    const std::vector<const Worksheet*>& sheets, const Plan& plan,
                                    const fs::path& target) {
    // An anonymous file in memory, closed on exec.
    const int fd = ::memfd_create("tessaro-package", MFD_CLOEXEC);
    if (fd < 0)
        throw FileError(target, ErrorKind::Internal,
                        std::string("no room in memory for the package: ") + std::strerror(errno));
    crypto::SecretBytes bytes;
    try {
        // The sink reopens the memory file through its /proc path with O_TRUNC, on a second
        // descriptor to the same memory.
        writePackage(book, sheets, plan, target, "/proc/self/fd/" + std::to_string(fd));
        struct stat st {};
        // The file's size after zip_close is the size of the whole package.
        if (::fstat(fd, &st) != 0)
            throw FileError(target, ErrorKind::Internal, "the package in memory can't be read");
        bytes.resize(static_cast<size_t>(st.st_size));
        // pread may return fewer bytes than asked for or be interrupted, so it loops until every
        // byte is in.
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n =
                ::pread(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            // A return of 0 before the end means the file is shorter than fstat reported.
            if (n <= 0)
                throw FileError(target, ErrorKind::Internal, "the package in memory can't be read");
            at += static_cast<size_t>(n);
        }
    } catch (...) {
        ::close(fd);
        // The descriptor is closed before the exception passes on, on every failure path.
        throw;
    }
    ::close(fd);
    return bytes;
}

}  // namespace

// Plans first, so a bad name, a duplicate name or a limit throws before writeAtomically is called.
// It then writes either the plain package or, with a password, an encrypted one.
void writeXlsx(const Workbook& book, const fs::path& file, IfExists ifExists,
               const SaveProtection& protection) {
    const std::vector<Worksheet*> all = book.worksheets();
    std::vector<const Worksheet*> sheets(all.begin(), all.end());
    // A workbook needs a sheet; one without worksheets gets an empty one.
    Workbook blank;
    // blank lives until this function returns, so the pointer to its sheet stays valid through the
    // plan and the write.
    if (sheets.empty())
        sheets.push_back(&blank.addWorksheet("Sheet1"));
    const Plan plan = makePlan(book, sheets, file);
    // Without a password, the package goes straight into writeAtomically's temporary file.
    if (!protection.password) {
        writeAtomically(
            file, [&](const fs::path& temp) { writePackage(book, sheets, plan, file, temp); },
            ifExists, &protection.ownerOnly);
        return;
    }
    // With a password, the whole package is made in memory first and then encrypted as one.
    const crypto::SecretBytes package = packageInMemory(book, sheets, plan, file);
    crypto::EncryptedStreams streams;
    try {
        streams = crypto::encryptPackage(package, protection.password->view());
    } catch (const crypto::CryptoError& e) {
        // A crypto failure becomes a FileError naming the file.
        throw FileError(file, ErrorKind::Internal,
                        std::string("it can't be encrypted: ") + e.what());
    }
    writeAtomically(
        file,
        [&](const fs::path& temp) {
            // The encrypted form is a compound file of two streams, written through the same
            // atomic path.
            ole2::writeCompoundFile(temp, file,
                                    {{"EncryptionInfo", &streams.encryptionInfo},
                                     {"EncryptedPackage", &streams.encryptedPackage}});
        },
        ifExists, &protection.ownerOnly);
}

}  // namespace tessaro::sheet::formats
