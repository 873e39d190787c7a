// xls files: BIFF8 records in the "Workbook" stream of an OLE2 compound
// file. libgsf reads the container; the records are our own (biff_stream.h).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/biff/biff_codepage.h"
#include "spreadsheet/formats/biff/biff_formula.h"
#include "spreadsheet/formats/biff/biff_records.h"
#include "spreadsheet/formats/biff/biff_stream.h"
#include "spreadsheet/formats/biff/biff_values.h"
#include "spreadsheet/formats/common/formula_rules.h"
#include "spreadsheet/formats/common/ole2.h"
#include "spreadsheet/formats/common/readers.h"
#include "spreadsheet/formats/common/row_cells.h"
#include "spreadsheet/formats/common/style_rules.h"
#include "spreadsheet/formats/common/style_tables.h"
#include "spreadsheet/formats/common/text_util.h"
#include "spreadsheet/formats/crypto/biff_crypt.h"
#include "spreadsheet/formats/crypto/ooxml_crypt.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/text_rules.h"

namespace tessaro::sheet::formats {

namespace fs = std::filesystem;
using namespace biff;

namespace {

ole2::CompoundFile openCompound(const ByteSource& src) {
    // A file is left to libgsf to read as it needs; bytes in memory are its input.
    const std::string_view mem = src.memory();
    return src.inMemory()
               ? ole2::CompoundFile(src.name(), std::vector<uint8_t>(mem.begin(), mem.end()))
               : ole2::CompoundFile(src.name());
}

// The BIFF stream of an xls workbook: "Workbook" (BIFF8), or "Book" as
// Excel 5.0/95 named it.
std::vector<uint8_t> readWorkbookStream(ole2::CompoundFile& ole, const fs::path& file) {
    // libgsf leaves out entries it finds broken; our own walk may see them.
    for (int pass = 0; pass < 2; ++pass) {
        if (ole.has("Workbook"))
            return ole.read("Workbook");
        if (ole.has("Book"))
            return ole.read("Book");
        if (pass == 0 && !ole.useOwnDirectory())
            break;
    }
    throw FileError(file, ErrorKind::NotSpreadsheet,
                    "it is a compound file without a Workbook stream, not an xls workbook");
}

// An encrypted xlsx, xlsm or xlsb: the package is decrypted in memory and
// read from there; no copy of it is ever written.
std::unique_ptr<Workbook> readEncryptedPackage(ole2::CompoundFile& ole, const fs::path& file,
                                               const Passwords* passwords,
                                               const ReadOptions& options) {
    if (!ole.has("EncryptionInfo"))
        throw FileError(file, ErrorKind::Unsupported,
                        "it is protected by rights management (it has no EncryptionInfo), which "
                        "can't be opened here");
    bool byUserPassword = false;
    const crypto::SecretBytes package = crypto::decryptPackage(
        file, ole.read("EncryptionInfo"), ole.read("EncryptedPackage"), passwords, &byUserPassword);
    const ByteSource inner(
        std::string_view(reinterpret_cast<const char*>(package.data()), package.size()), file);
    FileKind kind = FileKind::Empty;
    try {
        kind = detect(inner);
    } catch (const FileError&) {
    }
    if (kind != FileKind::Xlsx && kind != FileKind::Xlsb)
        throw FileError(file, ErrorKind::Damaged,
                        "it is damaged: its decrypted package is not an xlsx or xlsb workbook");
    std::unique_ptr<Workbook> book =
        kind == FileKind::Xlsx ? readXlsx(inner, options) : readXlsb(inner, options);
    book->setPasswordProtected(byUserPassword);
    return book;
}

struct SheetEntry {
    uint32_t offset;
    uint8_t state;
    uint8_t type;
    std::string name;
};

constexpr int kMaxBofDepth = 8;

struct ColInfo {
    uint16_t first, last, width, options;
};

struct RawXf {
    uint16_t font;
    uint16_t format;
    uint8_t align;
    uint32_t border1;
    uint32_t border2;
    uint16_t fillColours;
};

class XlsReader {
  public:
    XlsReader(const fs::path& file, std::vector<uint8_t> data, bool decrypted,
              const ReadOptions& options)
        : file_(file),
          decrypted_(decrypted),
          options_(options),
          records_(std::move(data)),
          book_(std::make_unique<Workbook>()) {
        formulaContext_.codePage = &codePage_;
    }

    std::unique_ptr<Workbook> run() {
        if (!records_.next())
            throw FileError(file_, ErrorKind::Damaged, "its Workbook stream is empty");
        checkBof(records_.cursor());
        formulaContext_.biff = biff_;
        if (biff_ <= 4) {
            // One worksheet, its formats and fonts in the same records. Its
            // name is as LibreOffice gives it: the file's for BIFF2, else Sheet1.
            SheetEntry entry{0, 0, kSheetWorksheet,
                             biff_ == 2 ? file_.stem().string() : std::string("Sheet1")};
            readSheet(entry, book_->addWorksheet(entry.name), false);
            return std::move(book_);
        }
        readGlobals();
        // Sheets sharing a start would be read again and again: a file
        // listing one big sheet thousands of times must not take hours.
        std::vector<uint32_t> starts;
        for (const SheetEntry& entry : sheets_)
            if ((entry.type == kSheetWorksheet || entry.type == kSheetMacro) && !skipped(entry))
                starts.push_back(entry.offset);
        std::sort(starts.begin(), starts.end());
        if (auto dup = std::adjacent_find(starts.begin(), starts.end()); dup != starts.end())
            throw FileError(file_, ErrorKind::Damaged,
                            "it is damaged: two sheets start at the same byte " +
                                withThousands(*dup) + " of the Workbook stream");
        for (const SheetEntry& entry : sheets_) {
            Sheet* sheet = nullptr;
            if (entry.type == kSheetChart) {
                sheet = &book_->addChartSheet(entry.name);
            } else if (entry.type == kSheetWorksheet || entry.type == kSheetMacro) {
                Worksheet& ws = book_->addWorksheet(entry.name);
                if (!skipped(entry))
                    readSheet(entry, ws, true);
                sheet = &ws;
            } else {
                continue;  // Visual Basic modules and dialog sheets hold no cells
            }
            sheet->setVisibility(visibility(entry));
        }
        return std::move(book_);
    }

  private:
    static Visibility visibility(const SheetEntry& entry) {
        const int state = entry.state & 0x03;
        return state == 1   ? Visibility::Hidden
               : state == 2 ? Visibility::VeryHidden
                            : Visibility::Visible;
    }

    // A sheet whose records are passed over: the BOUNDSHEET gives its
    // visibility before them.
    bool skipped(const SheetEntry& entry) const { return skipsSheet(options_, visibility(entry)); }

    // Records of the workbook's settings, styles and text, which BIFF5 and
    // later keep in the globals and BIFF2-4 among the cells. False for others.
    bool settingsRecord(uint16_t type, Cursor& c) {
        switch (type) {
            case kFilePass:
                // The stream was decrypted before it came here.
                if (!decrypted_)
                    throw FileError(file_, ErrorKind::PasswordProtected,
                                    "the workbook is password-protected");
                return true;
            case kDateMode:
                book_->setDate1904(c.u16() != 0);
                return true;
            case kCodePage:
                if (biff_ < 8) {
                    const uint16_t id = c.u16();
                    if (!codePage_.set(id))
                        throw FileError(file_, ErrorKind::Unsupported,
                                        "its text is in code page " + std::to_string(id) +
                                            ", which can't be converted here");
                }
                return true;
            case kFont:
            case kFontBiff34:
                readFont(c, type);
                return true;
            case kFontColourBiff2:
                if (!fontColours_.empty())
                    fontColours_.back() = c.u16();
                return true;
            case kFormat:
            case kFormatBiff23: {
                // BIFF5 and later number their formats; BIFF2-4 list them in order.
                uint16_t id;
                if (biff_ >= 5) {
                    id = c.u16();
                } else {
                    if (type == kFormat)
                        c.skip(2);  // unused in BIFF4
                    id = static_cast<uint16_t>(formatCount_++);
                }
                std::string text;
                if (biff_ == 8)
                    c.unicodeString(text);
                else
                    byteString(c, c.u8(), text);
                formats_[id] = std::move(text);
                return true;
            }
            case kXf:
            case kXfBiff2:
            case kXfBiff3:
            case kXfBiff4:
                readXf(c, type);
                return true;
            case kPalette: {
                const uint16_t count = c.u16();
                for (uint16_t i = 0; i < count && i < palette_.size(); ++i) {
                    const uint32_t rgb = c.u32();  // bytes r, g, b, unused
                    palette_[i] = (rgb & 0xFF) << 16 | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
                }
                return true;
            }
            default:
                return false;
        }
    }

    // A string of `count` bytes in the workbook's code page (BIFF2-7).
    void byteString(Cursor& c, size_t count, std::string& out) {
        if (count > c.left())
            c.fail("ends inside a string");
        codePage_.decode(c.here(), count, out);
        c.skip(count);
    }

    void readGlobals() {
        while (records_.next()) {
            Cursor c = records_.cursor();
            const uint16_t type = records_.type();
            if (settingsRecord(type, c))
                continue;
            if (biff_ == 5 && type == kName) {
                readName(type, c);  // the user functions formulas call
                continue;
            }
            if (biff_ < 8 && type != kEof && type != kBoundSheet)
                continue;  // no shared strings nor BIFF8 references before BIFF8
            switch (type) {
                case kEof:
                    return;
                case kSst:
                    readSst(c);
                    break;
                case kSupBook: {
                    // A SUPBOOK naming this workbook has 0x0401 where others
                    // have the length of a file name, one of add-in functions 0x3A01.
                    c.skip(2);
                    const uint16_t mark = c.u16();
                    formulaContext_.links.push_back(mark == 0x0401   ? LinkKind::Self
                                                    : mark == 0x3A01 ? LinkKind::AddIn
                                                                     : LinkKind::Other);
                    formulaContext_.externNames.emplace_back();
                    break;
                }
                case kName:
                case kExternName:
                    readName(type, c);
                    break;
                case kExternSheet: {
                    const uint16_t count = c.u16();
                    for (uint16_t i = 0; i < count; ++i) {
                        ExternSheet x;
                        x.supBook = c.u16();
                        x.firstSheet = static_cast<int16_t>(c.u16());
                        x.lastSheet = static_cast<int16_t>(c.u16());
                        formulaContext_.externSheets.push_back(x);
                    }
                    break;
                }
                case kBoundSheet: {
                    SheetEntry e;
                    e.offset = c.u32();
                    e.state = c.u8();
                    e.type = c.u8();
                    if (biff_ == 8)
                        c.shortUnicodeString(e.name);
                    else
                        byteString(c, c.u8(), e.name);
                    formulaContext_.sheetNames.push_back(e.name);
                    sheets_.push_back(std::move(e));
                    break;
                }
                default:
                    break;
            }
        }
        throw FileError(file_, ErrorKind::Damaged,
                        "it is truncated: the workbook globals have no end");
    }

    // NAME (2.4.150) and BIFF8's EXTERNNAME (2.4.105) as far as formulas call them:
    // the names of functions, and an empty entry for any other name.
    // A damaged one only leaves the formulas that call it as values.
    void readName(uint16_t type, Cursor& c) {
        std::string name;
        try {
            const uint16_t flags = c.u16();
            if (type == kName) {
                c.skip(1);  // keyboard shortcut
                const uint8_t length = c.u8();
                c.skip(10);  // sizes, sheet, and the lengths of the menu and help texts
                if (biff_ == 8)
                    c.stringBody(length, name);
                else
                    byteString(c, length, name);
                if (!(flags & 0x0002))  // fFunc: a function or command
                    name.clear();
            } else {
                c.skip(4);
                c.shortUnicodeString(name);
                if (flags & ~0x0001)  // DDE and OLE links: fWantAdvise, fOle, a clipboard format
                    name.clear();
            }
        } catch (const Corrupt&) {
            name.clear();
        }
        if (type == kName)
            formulaContext_.functionNames.push_back(std::move(name));
        else if (!formulaContext_.externNames.empty())
            formulaContext_.externNames.back().push_back(std::move(name));
    }

    // The first BOF gives the version: BIFF2, 3 and 4 by its record number,
    // BIFF5/7 and BIFF8 by its version field (2.4.21).
    void checkBof(Cursor c) {
        const uint16_t type = records_.type();
        if (type != kBof && type != kBofBiff2 && type != kBofBiff3 && type != kBofBiff4)
            throw FileError(file_, ErrorKind::Damaged,
                            "its Workbook stream does not start with a BOF record");
        const uint16_t version = c.u16();
        const uint16_t kind = c.u16();
        if (type == kBofBiff2 || type == kBofBiff3 || type == kBofBiff4) {
            biff_ = type == kBofBiff2 ? 2 : type == kBofBiff3 ? 3 : 4;
            if (kind == kBofBiff4Workbook)
                throw FileError(file_, ErrorKind::Unsupported,
                                "an Excel 4.0 workbook of several sheets is not supported");
            if (kind != kBofWorksheet)
                throw FileError(
                    file_, ErrorKind::Unsupported,
                    "it is an Excel 4.0 or older chart or macro sheet, not a worksheet");
            return;
        }
        if (version == kBiff8Version)
            biff_ = 8;
        else if (version == kBiff5Version)
            biff_ = 5;
        else
            throw FileError(file_, ErrorKind::Unsupported,
                            "its BIFF version " + recordName(version) + " is not one we read");
        if (kind != kBofGlobals)
            throw FileError(file_, ErrorKind::Damaged,
                            "its Workbook stream does not start with the workbook globals");
    }

    void readFont(Cursor& c, uint16_t type) {
        Font f;
        f.size = c.u16() / 20.0;
        const uint16_t flags = c.u16();
        if (biff_ <= 4) {
            // BIFF2-4: flags for bold, italic, underline and strike; the
            // colour here from BIFF3, in FONTCOLOR before.
            const uint16_t colour = type == kFontBiff34 ? c.u16() : kIcvFontAuto;
            f.name.clear();
            byteString(c, c.u8(), f.name);
            f.bold = flags & 0x0001;
            f.italic = flags & 0x0002;
            f.underline = (flags & 0x0004) ? Underline::Single : Underline::None;
            f.strike = flags & 0x0008;
            fonts_.push_back(std::move(f));
            fontColours_.push_back(colour);
            return;
        }
        const uint16_t colour = c.u16();
        const uint16_t weight = c.u16();
        c.skip(2);  // superscript / subscript
        const uint8_t underline = c.u8();
        c.skip(3);  // family, character set, reserved
        f.name.clear();
        if (biff_ == 8)
            c.shortUnicodeString(f.name);
        else
            byteString(c, c.u8(), f.name);
        f.italic = flags & 0x0002;
        f.strike = flags & 0x0008;
        f.bold = weight >= 700;
        f.underline = biff::underlineFromCode(underline);
        fonts_.push_back(std::move(f));
        fontColours_.push_back(colour);
    }

    // Older XF layouts are mapped onto BIFF8's fields.
    void readXf(Cursor& c, uint16_t type) {
        RawXf x{};
        if (type == kXfBiff2) {
            x.font = c.u8();
            c.skip(1);
            x.format = c.u8() & 0x3F;
            x.align = c.u8() & 0x07;
            xfs_.push_back(x);
            return;
        }
        if (type == kXfBiff3 || type == kXfBiff4) {
            x.font = c.u8();
            x.format = c.u8();
            if (type == kXfBiff3) {
                c.skip(2);  // type and protection, used attributes
                x.align = static_cast<uint8_t>(c.u16() & 0x0F);
            } else {
                c.skip(2);  // type, protection, parent
                x.align = static_cast<uint8_t>(c.u8() & 0x3F);
                c.skip(1);
            }
            const uint16_t fill = c.u16();
            const uint32_t b = c.u32();
            // Styles 0-2 bits and colours 5 bits: top, left, bottom, right.
            auto st = [&](int at) { return (b >> at) & 0x07; };
            auto co = [&](int at) { return (b >> at) & 0x1F; };
            x.border1 =
                st(8) | st(24) << 4 | st(0) << 8 | st(16) << 12 | co(11) << 16 | co(27) << 23;
            x.border2 = co(3) | co(19) << 7 | static_cast<uint32_t>(fill & 0x3F) << 26;
            x.fillColours =
                static_cast<uint16_t>(((fill >> 6) & 0x1F) | ((fill >> 11) & 0x1F) << 7);
            xfs_.push_back(x);
            return;
        }
        if (biff_ == 5) {
            x.font = c.u16();
            x.format = c.u16();
            c.skip(2);
            x.align = c.u8();
            c.skip(1);
            const uint32_t a = c.u32(), b = c.u32();
            // Bottom line and fill in the first word; top, left, right in the second.
            x.border1 = ((b >> 3) & 0x07) | ((b >> 6) & 0x07) << 4 | (b & 0x07) << 8 |
                        ((a >> 22) & 0x07) << 12 | ((b >> 16) & 0x7F) << 16 |
                        ((b >> 23) & 0x7F) << 23;
            x.border2 = ((b >> 9) & 0x7F) | ((a >> 25) & 0x7F) << 7 | ((a >> 16) & 0x3F) << 26;
            x.fillColours = static_cast<uint16_t>(a & 0x3FFF);
            xfs_.push_back(x);
            return;
        }
        x.font = c.u16();
        x.format = c.u16();
        c.skip(2);  // type, protection, parent
        x.align = c.u8();
        c.skip(3);  // rotation, indent, used attributes
        x.border1 = c.u32();
        x.border2 = c.u32();
        x.fillColours = c.u16();
        xfs_.push_back(x);
    }

    void readSst(Cursor& c) {
        c.skip(4);  // total references
        const uint32_t unique = c.u32();
        // Each string takes at least 3 bytes, so a count the record can't
        // hold is a lie and must not size anything.
        sst_.reserve(std::min<size_t>(unique, c.left() / 3));
        std::string s;
        for (uint32_t i = 0; i < unique; ++i) {
            if (c.left() == 0)
                break;  // some writers count more strings than they store
            s.clear();
            c.unicodeString(s);
            sst_.push_back(book_->strings().intern(s));
        }
    }

    Argb colour(uint16_t icv) const {
        if (icv < 8)
            return 0xFF000000u | kIndexedColours[icv];
        if (icv < 64)
            return 0xFF000000u | palette_[icv - 8];
        return 0;  // system colours and "automatic"
    }

    Style buildStyle(const RawXf& x) const {
        Style s;
        if (auto it = formats_.find(x.format); it != formats_.end())
            s.numberFormat = it->second;
        else if (std::string b = builtinNumberFormat(x.format); !b.empty())
            s.numberFormat = b;
        // Font index 4 is never written, so later indexes are one past.
        const size_t fi = x.font < 4 ? x.font : x.font - 1u;
        if (fi < fonts_.size()) {
            s.font = fonts_[fi];
            const uint16_t icv = fontColours_[fi];
            s.font.color = icv == kIcvFontAuto ? 0 : colour(icv);
        }
        const uint8_t h = x.align & 0x07, v = (x.align >> 4) & 0x07;
        s.alignment.horizontal = kHorizontal[h];
        s.alignment.vertical = v < 5 && v != 2 ? kVertical[v] : "";  // bottom is the default
        s.alignment.wrap = x.align & 0x08;
        auto line = [&](uint32_t style, uint32_t icv) {
            BorderLine b;
            if (style != 0 && style < std::size(kBorderStyles)) {
                b.style = kBorderStyles[style];
                b.color = colour(static_cast<uint16_t>(icv));
            }
            return b;
        };
        s.borders.left = line(x.border1 & 0x0F, (x.border1 >> 16) & 0x7F);
        s.borders.right = line((x.border1 >> 4) & 0x0F, (x.border1 >> 23) & 0x7F);
        s.borders.top = line((x.border1 >> 8) & 0x0F, x.border2 & 0x7F);
        s.borders.bottom = line((x.border1 >> 12) & 0x0F, (x.border2 >> 7) & 0x7F);
        const uint32_t pattern = (x.border2 >> 26) & 0x3F;
        if (pattern != 0 && pattern < std::size(kFillPatterns)) {
            s.fill.pattern = kFillPatterns[pattern];
            s.fill.fgColor = colour(x.fillColours & 0x7F);
            s.fill.bgColor = colour((x.fillColours >> 7) & 0x7F);
        }
        return s;
    }

    uint32_t styleOf(uint16_t ixfe) {
        if (ixfe >= xfs_.size())
            return 0;  // a cell pointing past the formats keeps the default
        // BIFF2-4 may add XFs between cells.
        if (xfStyle_.size() < xfs_.size())
            xfStyle_.resize(xfs_.size(), UINT32_MAX);
        uint32_t& id = xfStyle_[ixfe];
        if (id == UINT32_MAX)
            id = book_->styles().intern(buildStyle(xfs_[ixfe]));
        return id;
    }

    // Where a cell record puts its cell; reserved rows are filled at the end.
    Cell& place(Cursor& c, uint16_t row, uint16_t col, uint16_t ixfe) {
        if (col >= kMaxCols)
            c.fail("puts a cell in column " + std::to_string(col + 1) + ", past the " +
                   std::to_string(kMaxCols) + " columns of an xls sheet");
        if (row >= rows_.size())
            rows_.resize(row + 1u);
        Cell& cell = rows_[row].emplace_back();
        cell.col = col;
        cell.style = styleOf(ixfe);
        return cell;
    }

    void setValue(Cell& cell, double v) {
        cell.type = CellType::Number;
        cell.v.number = v;
    }

    void setErrorOrBool(Cell& cell, uint8_t value, bool isError) {
        if (isError) {
            cell.type = CellType::Error;
            cell.v.error = biff::errorFromCode(value).value_or(ErrorCode::Value);
        } else {
            cell.type = CellType::Boolean;
            cell.v.boolean = value != 0;
        }
    }

    // FormulaValue (2.5.133): a number, or a marked boolean, error or empty
    // text. True when the text is in the STRING record that follows.
    bool cachedResult(Cell& cell, const uint8_t* result) {
        if (result[6] != 0xFF || result[7] != 0xFF) {
            double v;
            std::memcpy(&v, result, sizeof v);
            setValue(cell, v);
            return false;
        }
        switch (result[0]) {
            case 0:
                return true;
            case 1:
                setErrorOrBool(cell, result[2], false);
                break;
            case 2:
                setErrorOrBool(cell, result[2], true);
                break;
            case 3:
                cell.type = CellType::Text;
                cell.v.text = book_->strings().intern("");
                break;
            default:
                break;
        }
        return false;
    }

    // A sheet's formulas, placed once its cells are.
    struct SheetFormulas {
        struct Own {
            uint16_t row, col;
            std::string text;
        };
        // A cell whose formula is a shared one, kept at its host cell.
        struct Follower {
            uint16_t row, col, hostRow, hostCol;
        };
        struct Shared {
            uint16_t firstRow, lastRow;
            uint8_t firstCol, lastCol;
            std::vector<uint8_t> tokens;  // then the extra bytes of array constants
            size_t size = 0;              // of the tokens alone
            bool array = false;
        };
        std::vector<Own> own;
        std::vector<Follower> followers;
        std::vector<Shared> shared;
    };

    // What one sheet's records hand on to the records after them.
    struct SheetState {
        explicit SheetState(Worksheet& w) : ws(w) {}
        Worksheet& ws;
        uint16_t ixfe = 0;  // BIFF2: the XF of the next cell whose attributes say 63
        // A pending FORMULA whose text result is in the STRING record after it.
        bool pendingText = false;
        size_t pendingRow = 0;
        std::string text;  // scratch for cell texts
        std::vector<ColInfo> colInfos;
        SheetFormulas formulas;
    };

    // A sheet's records from its BOF to its EOF: cells, formulas and layout
    // by record group, and in BIFF2-4 the settings among them.
    void readSheet(const SheetEntry& entry, Worksheet& ws, bool seek) {
        if (seek) {
            records_.seek(entry.offset);
            if (!records_.next() || records_.type() != kBof)
                throw FileError(
                    file_, ErrorKind::Damaged,
                    "the sheet " + inQuotes(entry.name) + " does not start with a BOF record");
        }
        rows_.clear();
        SheetState st(ws);
        int depth = 1;  // embedded charts nest their own BOF .. EOF
        while (depth > 0) {
            if (!records_.next())
                throw FileError(
                    file_, ErrorKind::Damaged,
                    "it is truncated: the sheet " + inQuotes(entry.name) + " has no end");
            const uint16_t type = records_.type();
            if (type == kBof ||
                (biff_ <= 4 && (type == kBofBiff2 || type == kBofBiff3 || type == kBofBiff4))) {
                // An embedded chart is one level down; its own parts two or
                // three. Deeper nesting only makes nested sheets costly.
                if (++depth > kMaxBofDepth)
                    throw FileError(file_, ErrorKind::Damaged,
                                    "it is damaged: the sheet " + inQuotes(entry.name) +
                                        " nests more than " + std::to_string(kMaxBofDepth) +
                                        " BOF records");
                continue;
            }
            if (type == kEof) {
                --depth;
                continue;
            }
            if (depth > 1)
                continue;
            Cursor c = records_.cursor();
            if (type != kString && type != kStringBiff2 && type != kContinue && st.pendingText &&
                type != kShrFmla && type != kArray && type != kTable)
                st.pendingText = false;  // SHRFMLA, ARRAY and TABLE may come between
            if (biff_ <= 4 && settingsRecord(type, c))
                continue;
            if (formulaRecord(type, c, st))
                continue;
            if (biff_ == 2 && readBiff2Cell(type, c, st))
                continue;
            if (!valueRecord(type, c, st))
                layoutRecord(type, c, st);
        }
        applyWidths(st.colInfos, ws);
        placeRows(ws);
        placeFormulas(st.formulas, ws);
    }

    // The value records of BIFF3 and later (2.4.180 and after): numbers,
    // texts, booleans and errors, and blank cells that carry a format.
    bool valueRecord(uint16_t type, Cursor& c, SheetState& st) {
        switch (type) {
            case kNumber: {
                const uint16_t r = c.u16(), col = c.u16(), xf = c.u16();
                setValue(place(c, r, col, xf), c.f64());
                return true;
            }
            case kRk: {
                const uint16_t r = c.u16(), col = c.u16(), xf = c.u16();
                setValue(place(c, r, col, xf), biff::rkValue(c.u32()));
                return true;
            }
            case kMulRk: {
                const uint16_t r = c.u16();
                uint16_t col = c.u16();
                while (c.left() >= 8) {
                    const uint16_t xf = c.u16();
                    setValue(place(c, r, col++, xf), biff::rkValue(c.u32()));
                }
                return true;
            }
            case kBlank: {
                const uint16_t r = c.u16(), col = c.u16(), xf = c.u16();
                place(c, r, col, xf);
                return true;
            }
            case kMulBlank: {
                const uint16_t r = c.u16();
                uint16_t col = c.u16();
                while (c.left() >= 4)
                    place(c, r, col++, c.u16());
                return true;
            }
            case kLabelSst: {
                const uint16_t r = c.u16(), col = c.u16(), xf = c.u16();
                const uint32_t index = c.u32();
                if (index >= sst_.size())
                    c.fail("names shared string " + std::to_string(index) + " of " +
                           std::to_string(sst_.size()));
                Cell& cell = place(c, r, col, xf);
                cell.type = CellType::Text;
                cell.v.text = sst_[index];
                return true;
            }
            case kLabel:
            case kRString: {
                const uint16_t r = c.u16(), col = c.u16(), xf = c.u16();
                st.text.clear();
                if (biff_ == 8)
                    c.unicodeString(st.text);
                else
                    byteString(c, c.u16(), st.text);
                Cell& cell = place(c, r, col, xf);
                cell.type = CellType::Text;
                cell.v.text = book_->strings().intern(st.text);
                return true;
            }
            case kBoolErr: {
                const uint16_t r = c.u16(), col = c.u16(), xf = c.u16();
                const uint8_t value = c.u8();
                setErrorOrBool(place(c, r, col, xf), value, c.u8() != 0);
                return true;
            }
            default:
                return false;
        }
    }

    // FORMULA in each version's layout, the STRING of a text result, and
    // the shared and array formulas (2.4.127, 2.4.268, 2.4.260, 2.4.4).
    bool formulaRecord(uint16_t type, Cursor& c, SheetState& st) {
        switch (type) {
            case kFormula:
            case kFormulaBiff3:
            case kFormulaBiff4: {
                // The cell, its XF (BIFF2: 3 attribute bytes), the cached
                // result, flags (BIFF5 and later: and a cache id), the tokens.
                const uint16_t r = c.u16(), col = c.u16();
                const uint16_t xf = biff_ == 2 ? biff2Xf(c, st.ixfe) : c.u16();
                uint8_t result[8];
                for (uint8_t& b : result)
                    b = c.u8();
                Cell& cell = place(c, r, col, xf);
                size_t size;
                if (biff_ == 2) {
                    c.skip(1);
                    size = c.u8();
                } else {
                    c.skip(biff_ >= 5 ? 6 : 2);
                    size = c.u16();
                }
                if (size <= c.left())
                    keepFormula(st, r, col, c.here(), size, c.left());
                if (cachedResult(cell, result))
                    st.pendingText = true, st.pendingRow = r;
                return true;
            }
            case kString:
            case kStringBiff2:
                if (st.pendingText) {
                    st.text.clear();
                    if (biff_ == 8)
                        c.unicodeString(st.text);
                    else
                        byteString(c, type == kStringBiff2 ? c.u8() : c.u16(), st.text);
                    // The row may have grown since; find the cell again.
                    Cell& cell = rows_[st.pendingRow].back();
                    cell.type = CellType::Text;
                    cell.v.text = book_->strings().intern(st.text);
                    st.pendingText = false;
                }
                return true;
            case kShrFmla:
            case kArray: {
                // 2.4.260, 2.4.4: the cells it covers, then its tokens.
                SheetFormulas::Shared sh;
                sh.firstRow = c.u16();
                sh.lastRow = c.u16();
                sh.firstCol = c.u8();
                sh.lastCol = c.u8();
                sh.array = type == kArray;
                if (biff_ < 5)
                    return true;           // BIFF3-4 lay out ARRAY otherwise; their results stand
                c.skip(sh.array ? 6 : 2);  // flags and unused, or reserved and use count
                const uint16_t size = c.u16();
                if (size <= c.left()) {
                    sh.size = size;
                    sh.tokens.assign(c.here(), c.here() + c.left());
                    st.formulas.shared.push_back(std::move(sh));
                }
                return true;
            }
            default:
                return false;
        }
    }

    // A formula's tokens (`size` bytes, then the rest of the record): a
    // follower of a shared formula, or a formula of the cell's own.
    void keepFormula(SheetState& st, uint16_t r, uint16_t col, const uint8_t* tokens, size_t size,
                     size_t all) {
        if (auto host = sharedFormulaHost(tokens, size))
            st.formulas.followers.push_back({r, col, host->first, host->second});
        else if (auto f =
                     formulaText(tokens, size, formulaContext_, r, col, tokens + size, all - size);
                 f && carriedFormula(*f))
            st.formulas.own.push_back({r, col, std::move(*f)});
    }

    // Column widths and merged cells (2.4.53, 2.4.89, 2.4.168).
    bool layoutRecord(uint16_t type, Cursor& c, SheetState& st) {
        switch (type) {
            case kColInfo: {
                ColInfo ci;
                ci.first = c.u16();
                ci.last = c.u16();
                ci.width = c.u16();
                c.skip(2);  // format of the column
                ci.options = c.u16();
                st.colInfos.push_back(ci);
                return true;
            }
            case kDefColWidth:
                st.ws.setDefaultColumnWidth(defaultColumnWidth(c.u16()));
                return true;
            case kMergeCells: {
                const uint16_t count = c.u16();
                for (uint16_t i = 0; i < count; ++i) {
                    const uint16_t r1 = c.u16(), r2 = c.u16(), c1 = c.u16(), c2 = c.u16();
                    if (r1 > r2 || c1 > c2 || c2 >= kMaxCols || (r1 == r2 && c1 == c2))
                        continue;
                    st.ws.addMerge(RangeRect{{r1, c1}, {r2, c2}});
                }
                return true;
            }
            default:
                return false;
        }
    }

    // The XF of a BIFF2 cell from its 3 attribute bytes; 63 means the one
    // the IXFE record before it gave.
    static uint16_t biff2Xf(Cursor& c, uint16_t ixfe) {
        const uint8_t a = c.u8();
        c.skip(2);  // format and font, alignment and borders: the XF has them too
        return (a & 0x3F) == 63 ? ixfe : (a & 0x3F);
    }

    // BIFF2's own cell records and column widths; false for other records.
    bool readBiff2Cell(uint16_t type, Cursor& c, SheetState& st) {
        switch (type) {
            case kIxfeBiff2:
                st.ixfe = c.u16();
                return true;
            case kBlankBiff2: {
                const uint16_t r = c.u16(), col = c.u16();
                place(c, r, col, biff2Xf(c, st.ixfe));
                return true;
            }
            case kIntegerBiff2: {
                const uint16_t r = c.u16(), col = c.u16();
                const uint16_t xf = biff2Xf(c, st.ixfe);
                setValue(place(c, r, col, xf), c.u16());
                return true;
            }
            case kNumberBiff2: {
                const uint16_t r = c.u16(), col = c.u16();
                const uint16_t xf = biff2Xf(c, st.ixfe);
                setValue(place(c, r, col, xf), c.f64());
                return true;
            }
            case kLabelBiff2: {
                const uint16_t r = c.u16(), col = c.u16();
                const uint16_t xf = biff2Xf(c, st.ixfe);
                std::string text;
                byteString(c, c.u8(), text);
                Cell& cell = place(c, r, col, xf);
                cell.type = CellType::Text;
                cell.v.text = book_->strings().intern(text);
                return true;
            }
            case kBoolErrBiff2: {
                const uint16_t r = c.u16(), col = c.u16();
                const uint16_t xf = biff2Xf(c, st.ixfe);
                const uint8_t value = c.u8();
                setErrorOrBool(place(c, r, col, xf), value, c.u8() != 0);
                return true;
            }
            case kColWidthBiff2: {
                ColInfo ci;
                ci.first = c.u8();
                ci.last = c.u8();
                ci.width = c.u16();
                ci.options = 0x0002;
                st.colInfos.push_back(ci);
                return true;
            }
            default:
                return false;
        }
    }

    // Cells usually come in order; sort where they didn't, and let a later
    // record for the same cell win.
    void placeRows(Worksheet& ws) {
        for (size_t r = 0; r < rows_.size(); ++r) {
            auto& cells = rows_[r];
            if (cells.empty())
                continue;
            sortRowCells(cells);
            ws.setRow(static_cast<int>(r), std::move(cells));
        }
        rows_.clear();
    }

    // A shared formula is read at each of its cells, whose relative
    // references it moves along.
    void placeFormulas(const SheetFormulas& formulas, Worksheet& ws) {
        for (const SheetFormulas::Own& f : formulas.own)
            ws.setFormula(f.row, f.col, f.text);
        std::unordered_map<uint32_t, std::vector<const SheetFormulas::Shared*>> byHost;
        // A cell hosts one shared or array formula; more would only make
        // each follower search longer.
        constexpr size_t kMaxPerHost = 8;
        for (const SheetFormulas::Shared& sh : formulas.shared)
            if (auto& list = byHost[hostKey(sh.firstRow, sh.firstCol)]; list.size() < kMaxPerHost)
                list.push_back(&sh);
        SharedFormulaBudget expanded(file_, ws.name());
        for (const SheetFormulas::Follower& f : formulas.followers) {
            const auto it = byHost.find(hostKey(f.hostRow, f.hostCol));
            if (it == byHost.end())
                continue;
            for (const SheetFormulas::Shared* sh : it->second) {
                if (f.row > sh->lastRow || f.col < sh->firstCol || f.col > sh->lastCol)
                    continue;
                // An array formula lives in its first cell; the others hold its results.
                if (sh->array && (f.row != sh->firstRow || f.col != sh->firstCol))
                    break;
                if (auto text =
                        formulaText(sh->tokens.data(), sh->size, formulaContext_, f.row, f.col,
                                    sh->tokens.data() + sh->size, sh->tokens.size() - sh->size);
                    text && carriedFormula(*text)) {
                    expanded.spend(text->size());
                    ws.setFormula(f.row, f.col, *text);
                    if (sh->array)
                        ws.setArrayRange(
                            {{sh->firstRow, sh->firstCol}, {sh->lastRow, sh->lastCol}});
                }
                break;
            }
        }
    }

    static uint32_t hostKey(uint16_t row, uint16_t col) { return uint32_t{row} << 16 | col; }

    // Writers list every column, default ones too; a range running to the
    // last column stands for the default width, so columns with that same
    // width keep the default unless marked as set by the user.
    static void applyWidths(const std::vector<ColInfo>& infos, Worksheet& ws) {
        int tailWidth = -1;
        for (const ColInfo& ci : infos)
            if (ci.last >= kMaxCols - 1)
                tailWidth = ci.width;
        for (const ColInfo& ci : infos) {
            const bool hidden = ci.options & 0x0001, userSet = ci.options & 0x0002;
            if (!hidden && !userSet && ci.width == tailWidth)
                continue;
            const double w = hidden ? 0 : columnWidthFromFile(ci.width / 256.0);
            for (int col = ci.first; col <= ci.last && col < kMaxCols; ++col)
                ws.setColumnWidth(col, w);
        }
    }

    fs::path file_;
    bool decrypted_;
    const ReadOptions& options_;
    int biff_ = 8;
    CodePage codePage_;
    int formatCount_ = 0;  // BIFF2-4 number their formats by order
    RecordStream records_;
    std::unique_ptr<Workbook> book_;
    std::vector<Font> fonts_;
    std::vector<uint16_t> fontColours_;
    std::unordered_map<uint16_t, std::string> formats_;
    std::vector<RawXf> xfs_;
    std::vector<uint32_t> xfStyle_;
    std::array<uint32_t, 56> palette_ = kDefaultPalette;
    std::vector<uint32_t> sst_;
    std::vector<SheetEntry> sheets_;
    std::vector<std::vector<Cell>> rows_;
    FormulaContext formulaContext_;
};

}  // namespace

std::unique_ptr<Workbook> readBiffRecords(const fs::path& file, std::vector<uint8_t> stream,
                                          const Passwords* passwords, const ReadOptions& options) {
    bool byUserPassword = false;
    const bool decrypted = crypto::decryptBiffStream(file, stream, passwords, &byUserPassword);
    try {
        std::unique_ptr<Workbook> book =
            XlsReader(file, std::move(stream), decrypted, options).run();
        book->setPasswordProtected(byUserPassword);
        return book;
    } catch (const Corrupt& e) {
        throw FileError(file, ErrorKind::Damaged, std::string("it is damaged: ") + e.what());
    }
}

std::unique_ptr<Workbook> readXls(const fs::path& file) {
    return readXls(ByteSource(file));
}

std::unique_ptr<Workbook> readXls(const ByteSource& src, const Passwords* passwords,
                                  const ReadOptions& options) {
    ole2::CompoundFile ole = openCompound(src);
    if (ole.has("EncryptedPackage"))
        return readEncryptedPackage(ole, src.name(), passwords, options);
    return readBiffRecords(src.name(), readWorkbookStream(ole, src.name()), passwords, options);
}

}  // namespace tessaro::sheet::formats
