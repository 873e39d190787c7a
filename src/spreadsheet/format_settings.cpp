/*
 * One object, made on the first call and shared by the whole process.
 */
#include "spreadsheet/format_settings.h"

namespace tessaro::sheet {

FormatSettings& formatSettings() {
    static FormatSettings settings;
    return settings;
}

}  // namespace tessaro::sheet
