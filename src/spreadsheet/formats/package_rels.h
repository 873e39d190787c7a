// Relationships of an Open Packaging zip (the _rels/*.rels parts), which say
// where the parts of an xlsx or xlsb package are. Internal to the formats
// folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "spreadsheet/formats/zip_archive.h"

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

}  // namespace tessaro::sheet::formats
