// Relationships of an Open Packaging zip (the _rels/*.rels parts), which say
// where the parts of an xlsx or xlsb package are. Internal to the formats
// folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "spreadsheet/formats/ooxml/zip_archive.h"

namespace tessaro::sheet::formats {

struct Relationship {
    std::string target;  // part name inside the zip, resolved; as given when external
    std::string type;
    bool external = false;
};
// By relationship id ("rId3").
using Rels = std::unordered_map<std::string, Relationship>;

// "xl/workbook.bin" -> "xl/".
std::string partFolder(const std::string& part);

// "xl/workbook.bin" -> "xl/_rels/workbook.bin.rels".
std::string relsPartOf(const std::string& part);

// Target `target` seen from `baseFolder`, with "." and ".." taken out; a
// leading '/' starts at the package root.
std::string resolvePartName(const std::string& baseFolder, const std::string& target);

// The relationships of `part` (the package's own for ""); empty when the
// package has no such .rels part.
Rels readRels(ZipArchive& zip, const std::string& part);

// The first internal relationship whose type ends with `suffix`
// ("/officeDocument"); nullptr when there is none.
const Relationship* relOfType(const Rels& rels, std::string_view suffix);

// The zip index of the part that `rels` (those of `part`) relate by a type
// ending with `suffix`, else of `fallback` in the folder of `part`; -1 when
// neither is there.
int64_t relatedPart(const ZipArchive& zip, const Rels& rels, const std::string& part,
                    std::string_view suffix, const std::string& fallback);

// True when relationship type `type` ends with `suffix`.
bool relTypeIs(const std::string& type, std::string_view suffix);

// The workbook part of a package: the part the package's own relationships
// name as its office document (by an absolute or relative target, in any
// letter case the zip holds), else xl/workbook.xml or xl/workbook.bin.
struct WorkbookPart {
    enum Kind { Missing, Xml, Binary, NotWorkbook };
    std::string name;  // as the relationship gives it
    int64_t index = -1;
    // From the part's content type ([Content_Types].xml), else its extension.
    Kind kind = Missing;
};
WorkbookPart findWorkbookPart(ZipArchive& zip);

// Finds the part of each sheet the workbook part lists, through the
// workbook's relationships. Each sheet must have a part of its own: one part
// read for many sheets would multiply the work a small file asks for.
class SheetParts {
  public:
    // `format` ("xlsx") names the kind of file in errors.
    SheetParts(const ZipArchive& zip, const Rels& rels, const std::string& workbookPart,
               std::string format);
    // The zip index of sheet `name`'s part by relationship `rid` (nullptr for
    // a sheet that names none), or -1 for a chart sheet. Throws FileError
    // when the relationship or the part is missing or already used.
    int64_t find(const std::string& name, const std::string* rid);
    // Whether relationship `rid` makes a chart sheet, for a sheet whose part
    // is not read: whatever else is wrong with it is not looked at, and
    // without a relationship it is a worksheet.
    bool isChart(const std::string* rid) const;

  private:
    [[noreturn]] void damaged(const std::string& what) const;

    const ZipArchive& zip_;
    const Rels& rels_;
    std::string relsName_;
    std::string format_;
    std::unordered_map<std::string, std::string> owners_;
};

}  // namespace tessaro::sheet::formats
