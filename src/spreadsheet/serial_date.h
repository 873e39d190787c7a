// Spreadsheet serial dates: a date and time is a number of days counted in
// the workbook's date system, the time of day being its fraction.
//
// The 1900 system counts 1900-01-01 as 1 and keeps the fictitious
// 1900-02-29 (serial 60) of the first spreadsheet programs, so serials from
// 61 on are one more than the days since 1899-12-31; serial 0 shows as
// 1900-01-00. The 1904 system counts 1904-01-01 as 0. The same day is 1,462
// apart in the two. Dates are proleptic Gregorian; no time zones.
#pragma once

#include <string_view>

namespace tessaro::sheet {

// A 1904 serial plus this is the 1900 serial of the same day and time.
inline constexpr int kDate1904Offset = 1462;

struct CivilDate {
    long long year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31; 0 only for the 1900 system's serial 0
};

// True when the day exists in the Gregorian calendar (1900-02-29 does not).
bool isValidDate(long long year, int month, int day);

// The serial of a valid date. Days before a system's start give 0 or less;
// in the 1900 system they are one short, as before March 1900.
long long serialFromDate(long long year, int month, int day, bool date1904);

// The date of a whole serial of at least 0.
CivilDate dateFromSerial(long long serial, bool date1904);

// 0 for Sunday to 6 for Saturday; in the 1900 system the days before March
// 1900 count the fictitious 29 February, as the spreadsheet programs do.
int weekdayOfSerial(long long serial, bool date1904);

// The fraction of a day at hour:minute:second.
double serialFromTime(int hour, int minute, double second);

// A serial split into whole days and the time of day, rounded to the
// nearest 10^-fracDigits of a second (fracDigits 0..3).
struct SerialParts {
    long long days = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    long long fraction = 0;  // of the second, in units of 10^-fracDigits
};
SerialParts splitSerial(double serial, int fracDigits);

// One past the last serial shown as a date: that of 10000-01-01.
double serialLimit(bool date1904);

// `serial` moved from one date system to the other so that it keeps its
// date. False, and `serial` as it was, when it is negative or would become
// negative there.
bool changeDateSystem(double& serial, bool from1904, bool to1904);

// An ISO 8601 date, date-time or time ("2024-01-15", "2024-01-15T10:30:00.5Z",
// "10:30:00") as a serial; a zone suffix is ignored.
bool isoToSerial(std::string_view text, bool date1904, double& serial);

}  // namespace tessaro::sheet
