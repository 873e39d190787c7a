// Process-wide date and time display settings. The window sets them at start;
// the engine uses them to show cells under built-in date and time formats
// (for example when a sheet is saved as CSV).
#pragma once

#include <string>

namespace tessaro::sheet {

struct FormatSettings {
    // Delphi-style patterns: YYYY, MM, DD for dates; hh, nn, ss for times.
    std::string shortDateFormat = "YYYY-MM-DD";
    std::string longDateFormat = "YYYY-MM-DD";
    std::string shortTimeFormat = "hh:nn:ss";
    std::string longTimeFormat = "hh:nn:ss";
    char dateSeparator = '-';
    char timeSeparator = ':';
};

// The one settings object of the process. Set it before any job runs; it is
// read without a lock.
FormatSettings& formatSettings();

}  // namespace tessaro::sheet
