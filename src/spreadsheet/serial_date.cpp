/*
 * Converts between calendar dates, spreadsheet serial numbers in the 1900 and 1904 systems, times
 * of day and ISO texts. Every date conversion goes through a count of days since 1970-01-01
 * (daysFromCivil, civilFromDays), shifted by the start of the chosen system; the 1900 system then
 * adds or removes its fictitious 29 February around serial 60. splitSerial rounds a serial to
 * whole units before splitting it, and isoToSerial parses a text with digitsAt and combines
 * serialFromDate with serialFromTime.
 */
#include "spreadsheet/serial_date.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace tessaro::sheet {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's
// algorithms).
constexpr long long daysFromCivil(long long y, int m, int d) {
    // Years are counted from March, so a leap day falls at the end of the year.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // Day of that March-based year: March is 0, January and February come last.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 −
    // 719468 is 0.
    return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(long long z) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the next civil year, as the March-based count ends there.
    return {yoe + era * 400 + (m <= 2), m, d};
}

constexpr long long k1904Start = daysFromCivil(1904, 1, 1);
// From this zero, 1900-03-01 is day 61, matching its 1900 serial; earlier days are one too many.
constexpr long long k1900Zero = daysFromCivil(1899, 12, 30);  // serial 61 is 1900-03-01

// Reads exactly `count` digits at `pos`; false when the text is too short or any of them is not a
// digit.
bool digitsAt(std::string_view s, size_t pos, size_t count, int& out) {
    if (pos + count > s.size())
        return false;
    out = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

bool isValidDate(long long year, int month, int day) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return false;
    // Gregorian rule: 2000 is a leap year, 1900 is not.
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return day <= kDays[month - 1] + (month == 2 && leap);
}

long long serialFromDate(long long year, int month, int day, bool date1904) {
    const long long n = daysFromCivil(year, month, day);
    if (date1904)
        return n - k1904Start;
    const long long days = n - k1900Zero;
    // 1900-01-01 is day 2 from k1900Zero, so it becomes serial 1; 1900-02-28 becomes 59, leaving
    // 60 to the fictitious day.
    return days < 61 ? days - 1 : days;
}

CivilDate dateFromSerial(long long serial, bool date1904) {
    if (date1904)
        return civilFromDays(k1904Start + serial);
    // Serials 0 and 60 have no real day, so both are returned as fixed dates.
    if (serial == 0)
        return {1900, 1, 0};
    if (serial == 60)
        return {1900, 2, 29};
    // Serial 1 becomes day 2, that is 1900-01-01; from 61 on the serial is the day count itself.
    return civilFromDays(k1900Zero + (serial < 60 ? serial + 1 : serial));
}

int weekdayOfSerial(long long serial, bool date1904) {
    if (date1904)
        return static_cast<int>(((serial + 5) % 7 + 7) % 7);
    // Serial 61 (1900-03-01) gives 60 % 7 = 4, Thursday; serial 1 gives 0, counted as Sunday.
    return static_cast<int>(((serial - 1) % 7 + 7) % 7);
}

double serialFromTime(int hour, int minute, double second) {
    return (hour * 3600 + minute * 60 + second) / 86400.0;
}

SerialParts splitSerial(double serial, int fracDigits) {
    static constexpr long long kPow10[] = {1, 10, 100, 1000};
    const long long scale = kPow10[fracDigits];
    // Rounding to whole units comes first, so a time a hair before midnight carries into the next
    // day: 0.9999999 at fracDigits 0 is 86400 units, day 1 at 00:00:00.
    const long long units = std::llround(serial * 86400.0 * static_cast<double>(scale));
    const long long perDay = 86400LL * scale;
    const long long rem = units % perDay;
    SerialParts p;
    p.days = units / perDay;
    p.hour = static_cast<int>(rem / (3600 * scale));
    p.minute = static_cast<int>(rem / (60 * scale) % 60);
    p.second = static_cast<int>(rem / scale % 60);
    p.fraction = rem % scale;
    return p;
}

double serialLimit(bool date1904) {
    return static_cast<double>(serialFromDate(10000, 1, 1, date1904));
}

bool changeDateSystem(double& serial, bool from1904, bool to1904) {
    if (from1904 == to1904)
        return true;
    // 1904 serial 0 moves to 1900 serial 1462, both 1904-01-01.
    const double moved = serial + (from1904 ? kDate1904Offset : -kDate1904Offset);
    if (serial < 0 || moved < 0)
        return false;
    serial = moved;
    return true;
}

bool isoToSerial(std::string_view s, bool date1904, double& serial) {
    double days = 0;
    size_t pos = 0;
    int y, mo, d;
    // The size check guards the reads of s[4] and s[7], which digitsAt does not cover.
    if (digitsAt(s, 0, 4, y) && s.size() >= 10 && s[4] == '-' && digitsAt(s, 5, 2, mo) &&
        s[7] == '-' && digitsAt(s, 8, 2, d)) {
        // Only the ranges of the fields are checked here, not whether the month has that day.
        if (mo < 1 || mo > 12 || d < 1 || d > 31)
            return false;
        days = static_cast<double>(serialFromDate(y, mo, d, date1904));
        pos = 10;
        if (pos == s.size()) {
            serial = days;
            return true;
        }
        if (s[pos] != 'T' && s[pos] != ' ')
            return false;
        ++pos;
    }
    // Reached after a date and 'T' or ' ', or at position 0 for a text that is only a time.
    int h, mi, sec = 0;
    if (!digitsAt(s, pos, 2, h) || pos + 2 >= s.size() || s[pos + 2] != ':' ||
        !digitsAt(s, pos + 3, 2, mi))
        return false;
    pos += 5;
    double frac = 0;
    if (pos < s.size() && s[pos] == ':') {
        if (!digitsAt(s, pos + 1, 2, sec))
            return false;
        pos += 3;
        if (pos < s.size() && s[pos] == '.') {
            size_t e = pos + 1;
            while (e < s.size() && s[e] >= '0' && s[e] <= '9')
                ++e;
            // The fraction is parsed with its leading point, so ".5" gives 0.5 seconds.
            frac = std::strtod(std::string(s.substr(pos, e - pos)).c_str(), nullptr);
            pos = e;
        }
    }
    // Spreadsheet dates have no zone.
    if (pos < s.size() && s[pos] != 'Z' && s[pos] != '+' && s[pos] != '-')
        return false;
    // "10:30" gives 37,800 seconds out of 86,400, a fraction of 0.4375.
    serial = days + serialFromTime(h, mi, sec + frac);
    return true;
}

}  // namespace tessaro::sheet
