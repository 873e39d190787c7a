// The styles part of an xlsx package (xl/styles.xml), read into the engine's
// styles: each cell format (cellXfs entry) becomes one interned Style.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spreadsheet/formats/ooxml/zip_archive.h"
#include "spreadsheet/styles.h"

namespace tessaro::sheet::formats {

// Theme colours in the order cell formats number them (lt1, dk1, lt2, dk2,
// accent1..6, hlink, folHlink); Office defaults when the package has no theme.
std::vector<Argb> readThemeColors(ZipArchive& archive, int64_t themeIndex);

// Reads styles part `index` (or the default style alone for -1) and returns,
// for each cellXfs index, the id of its Style in `table`.
std::vector<uint32_t> readStyles(ZipArchive& archive, int64_t index, const std::vector<Argb>& theme,
                                 StyleTable& table);

}  // namespace tessaro::sheet::formats
