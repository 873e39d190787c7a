/*
 * Reads the relationship and content-type parts of an OOXML zip package to find the workbook part
 * and each sheet's zip entry. RelsHandler fills a Rels from one .rels part, keyed by relationship
 * Id, and resolves internal targets against the folder of the part the rels belong to.
 * ContentTypesHandler finds the content type declared for one part. findWorkbookPart follows the
 * package root's officeDocument relationship and uses kindOf to tell XML workbooks from binary
 * ones. SheetParts then turns each sheet's relationship id into a zip entry index, rejecting
 * unknown ids, missing entries and two sheets stored in one part.
 */
#include "spreadsheet/formats/ooxml/package_rels.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/text_util.h"
#include "spreadsheet/formats/ooxml/xlsx_xml.h"

namespace tessaro::sheet::formats {

namespace {

class RelsHandler : public XmlHandler {
  public:
    RelsHandler(Rels& rels, std::string base)
        : XmlHandler(XmlNs::PackageRels), rels_(rels), base_(std::move(base)) {}
    // Elements other than Relationship, and any without Id or Target, are ignored; a missing Type
    // leaves r.type empty, which none of the suffix tests here match.
    void start(std::string_view n, const char** atts) override {
        if (n != "Relationship")
            return;
        const char* id = xmlAttr(atts, "Id");
        const char* target = xmlAttr(atts, "Target");
        if (!id || !target)
            return;
        Relationship r;
        const char* mode = xmlAttr(atts, "TargetMode");
        // TargetMode is compared case-sensitively. An external target is kept as written; an
        // internal one becomes a package path without a leading slash. Example: base "xl/" and
        // "worksheets/sheet1.xml" give "xl/worksheets/sheet1.xml".
        r.external = mode && std::strcmp(mode, "External") == 0;
        r.target = r.external ? target : resolvePartName(base_, target);
        if (const char* type = xmlAttr(atts, "Type"))
            r.type = type;
        rels_.emplace(id, std::move(r));
    }
    void end(std::string_view) override {}

  private:
    Rels& rels_;
    std::string base_;
};

class ContentTypesHandler : public XmlHandler {
  public:
    // PartName values are compared with a leading slash added. The extension is taken only when
    // the last dot follows the last slash: "xl/workbook.bin" gives "bin", while "a.b/workbook"
    // gives none.
    explicit ContentTypesHandler(std::string part)
        : XmlHandler(XmlNs::ContentTypes), part_("/" + std::move(part)) {
        const size_t dot = part_.rfind('.');
        if (dot != std::string::npos && part_.find('/', dot) == std::string::npos)
            extension_ = part_.substr(dot + 1);
    }
    // Results read by kindOf after parsing; a later matching element replaces an earlier one.
    std::string override_, byExtension_;
    void start(std::string_view n, const char** atts) override {
        const char* type = xmlAttr(atts, "ContentType");
        if (!type)
            return;
        // Part names and extensions compare without regard to case.
        if (n == "Override") {
            if (const char* name = xmlAttr(atts, "PartName");
                name && strcasecmp(name, part_.c_str()) == 0)
                override_ = type;
        } else if (n == "Default") {
            if (const char* ext = xmlAttr(atts, "Extension");
                ext && strcasecmp(ext, extension_.c_str()) == 0)
                byExtension_ = type;
        }
    }
    void end(std::string_view) override {}

  private:
    std::string part_, extension_;
};

// An Override for the part wins over a Default for its extension. Without [Content_Types].xml, or
// with only a generic XML or octet-stream type, a ".bin" suffix in any case decides.
WorkbookPart::Kind kindOf(ZipArchive& zip, const std::string& part) {
    std::string type;
    if (const int64_t idx = zip.find("[Content_Types].xml"); idx >= 0) {
        ContentTypesHandler h(part);
        parseXmlEntry(zip, idx, h);
        type = !h.override_.empty() ? h.override_ : h.byExtension_;
    }
    // The workbook types of xlsx, xlsm, xltx, xltm and xlam; then xlsb's.
    if (type.find(".sheet.binary.") != std::string::npos)
        return WorkbookPart::Binary;
    // Tested after the binary case, since an xlsb workbook's type also contains "ms-excel".
    if (type.find("spreadsheetml") != std::string::npos ||
        type.find("ms-excel") != std::string::npos)
        return WorkbookPart::Xml;
    if (!type.empty() && type != "application/xml" && type != "application/octet-stream")
        return WorkbookPart::NotWorkbook;  // a text document's, a presentation's
    return part.size() >= 4 && strcasecmp(part.c_str() + part.size() - 4, ".bin") == 0
               ? WorkbookPart::Binary
               : WorkbookPart::Xml;
}

}  // namespace

// Keeps the trailing slash: "xl/workbook.xml" gives "xl/", and a name without a folder gives an
// empty folder.
std::string partFolder(const std::string& part) {
    const size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Example: "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels".
std::string relsPartOf(const std::string& part) {
    const std::string folder = partFolder(part);
    return folder + "_rels/" + part.substr(folder.size()) + ".rels";
}

// A leading '/' makes the target relative to the package root, otherwise it is relative to
// baseFolder. ".." drops the last segment but never goes above the root, and "." and empty
// segments vanish. Example: "xl/" with "../media/a.png" gives "media/a.png".
std::string resolvePartName(const std::string& baseFolder, const std::string& target) {
    const std::string path =
        !target.empty() && target[0] == '/' ? target.substr(1) : baseFolder + target;
    std::vector<std::string> parts;
    size_t start = 0;
    // The <= lets the last segment, after the final slash, be handled too.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        std::string seg = path.substr(start, slash - start);
        if (seg == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(std::move(seg));
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : "/") + p;
    return out;
}

// An empty part stands for the package itself, whose rels are _rels/.rels. A part without a rels
// entry gets an empty Rels rather than an error.
Rels readRels(ZipArchive& zip, const std::string& part) {
    Rels rels;
    const int64_t idx = zip.find(part.empty() ? "_rels/.rels" : relsPartOf(part));
    if (idx < 0)
        return rels;
    RelsHandler h(rels, partFolder(part));
    parseXmlEntry(zip, idx, h);
    return rels;
}

bool relTypeIs(const std::string& type, std::string_view suffix) {
    return type.size() >= suffix.size() &&
           type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Returns the first internal relationship of the type in the Rels' iteration order, or null.
const Relationship* relOfType(const Rels& rels, std::string_view suffix) {
    for (const auto& [id, r] : rels)
        if (!r.external && relTypeIs(r.type, suffix))
            return &r;
    return nullptr;
}

// When a relationship of the type exists, only its target is looked up, even if that entry is
// missing. The fallback name, taken in the part's folder, is tried only when there is no such
// relationship.
int64_t relatedPart(const ZipArchive& zip, const Rels& rels, const std::string& part,
                    std::string_view suffix, const std::string& fallback) {
    if (const Relationship* r = relOfType(rels, suffix))
        return zip.find(r->target);
    return zip.find(partFolder(part) + fallback);
}

// The officeDocument target must exist as an entry. If it does not, the usual names are tried and
// their kind is judged by name alone; finding neither returns wp untouched.
WorkbookPart findWorkbookPart(ZipArchive& zip) {
    WorkbookPart wp;
    const Rels root = readRels(zip, "");
    if (const Relationship* doc = relOfType(root, "/officeDocument"))
        if (const int64_t idx = zip.find(doc->target); idx >= 0) {
            wp.name = doc->target;
            wp.index = idx;
            wp.kind = kindOf(zip, wp.name);
            return wp;
        }
    for (const char* usual : {"xl/workbook.xml", "xl/workbook.bin"})
        if (const int64_t idx = zip.find(usual); idx >= 0) {
            wp.name = usual;
            wp.index = idx;
            wp.kind = wp.name.ends_with(".bin") ? WorkbookPart::Binary : WorkbookPart::Xml;
            return wp;
        }
    return wp;
}

// relsName_ is the workbook's rels part name and is used only in error messages.
SheetParts::SheetParts(const ZipArchive& zip, const Rels& rels, const std::string& workbookPart,
                       std::string format)
    : zip_(zip), rels_(rels), relsName_(relsPartOf(workbookPart)), format_(std::move(format)) {}

void SheetParts::damaged(const std::string& what) const {
    throw FileError(zip_.file(), ErrorKind::Damaged, "not a valid " + format_ + " file: " + what);
}

// A null or unknown rid, or an external relationship, is not a chart.
bool SheetParts::isChart(const std::string* rid) const {
    const auto it = rid ? rels_.find(*rid) : rels_.end();
    return it != rels_.end() && !it->second.external && relTypeIs(it->second.type, "/chartsheet");
}

// The checks run in order: the rid must name an internal relationship; a chartsheet returns -1
// without being recorded; the target must not already belong to another sheet, with owners_
// keeping the first name; and the entry must exist. Each failure throws Damaged through damaged.
int64_t SheetParts::find(const std::string& name, const std::string* rid) {
    auto it = rid ? rels_.find(*rid) : rels_.end();
    if (it == rels_.end() || it->second.external)
        damaged("sheet " + inQuotes(name) + " points to relationship \"" + (rid ? *rid : "") +
                "\", which " + relsName_ + " does not have");
    const Relationship& rel = it->second;
    if (relTypeIs(rel.type, "/chartsheet"))
        return -1;
    if (auto [owner, fresh] = owners_.emplace(rel.target, name); !fresh)
        damaged("sheets " + inQuotes(owner->second) + " and " + inQuotes(name) +
                " are both stored in " + rel.target);
    const int64_t idx = zip_.find(rel.target);
    if (idx < 0)
        damaged("sheet " + inQuotes(name) + " is stored in " + rel.target + ", which is missing");
    return idx;
}

}  // namespace tessaro::sheet::formats
