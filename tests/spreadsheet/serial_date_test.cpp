#include "spreadsheet/serial_date.h"

#include <gtest/gtest.h>

namespace tessaro::sheet {
namespace {

struct Day {
    long long year;
    int month;
    int day;
    long long serial1900;
    int weekday;  // 0 Sunday
};

// Serials as the spreadsheet programs count them; the days before March
// 1900 carry the fictitious 29 February, weekdays included.
constexpr Day kDays[] = {
    {1900, 1, 1, 1, 0},      {1900, 2, 28, 59, 2},       {1900, 3, 1, 61, 4},
    {1904, 1, 1, 1462, 5},   {2000, 2, 29, 36585, 2},    {2023, 3, 15, 45000, 3},
    {2024, 3, 15, 45366, 5}, {9999, 12, 31, 2958465, 5},
};

TEST(SerialDate, DaysBothWaysInBothSystems) {
    for (const Day& d : kDays) {
        SCOPED_TRACE(d.serial1900);
        EXPECT_EQ(serialFromDate(d.year, d.month, d.day, false), d.serial1900);
        const CivilDate c = dateFromSerial(d.serial1900, false);
        EXPECT_EQ(c.year * 10000 + c.month * 100 + c.day, d.year * 10000 + d.month * 100 + d.day);
        EXPECT_EQ(weekdayOfSerial(d.serial1900, false), d.weekday);
        if (d.serial1900 < kDate1904Offset)
            continue;
        const long long s1904 = d.serial1900 - kDate1904Offset;
        EXPECT_EQ(serialFromDate(d.year, d.month, d.day, true), s1904);
        const CivilDate c4 = dateFromSerial(s1904, true);
        EXPECT_EQ(c4.year * 10000 + c4.month * 100 + c4.day,
                  d.year * 10000 + d.month * 100 + d.day);
        EXPECT_EQ(weekdayOfSerial(s1904, true), d.weekday);
    }
    // The day that never was, and the 1900 system's day 0.
    const CivilDate feb29 = dateFromSerial(60, false);
    EXPECT_EQ(feb29.month * 100 + feb29.day, 229);
    EXPECT_EQ(dateFromSerial(0, false).day, 0);
    EXPECT_EQ(serialLimit(false), 2958466);
    EXPECT_EQ(serialLimit(true), 2958466 - kDate1904Offset);
}

TEST(SerialDate, ValidDates) {
    EXPECT_TRUE(isValidDate(2024, 2, 29));
    EXPECT_TRUE(isValidDate(2000, 2, 29));
    EXPECT_FALSE(isValidDate(1900, 2, 29));
    EXPECT_FALSE(isValidDate(2023, 2, 29));
    EXPECT_FALSE(isValidDate(2024, 4, 31));
    EXPECT_FALSE(isValidDate(2024, 13, 1));
    EXPECT_FALSE(isValidDate(2024, 0, 1));
    EXPECT_FALSE(isValidDate(2024, 1, 0));
}

TEST(SerialDate, TimesOfDay) {
    EXPECT_DOUBLE_EQ(serialFromTime(18, 0, 0), 0.75);
    const SerialParts p = splitSerial(45000 + serialFromTime(13, 45, 30.3), 1);
    EXPECT_EQ(p.days, 45000);
    EXPECT_EQ(p.hour * 10000 + p.minute * 100 + p.second, 134530);
    EXPECT_EQ(p.fraction, 3);  // tenths of the second
    // Rounding up to the next whole second may carry into the next day.
    const SerialParts carry = splitSerial(0.9999999, 0);
    EXPECT_EQ(carry.days, 1);
    EXPECT_EQ(carry.hour + carry.minute + carry.second, 0);
}

TEST(SerialDate, ChangingTheDateSystemKeepsTheDateOrLeavesTheNumber) {
    double s = 43904.25;  // 2024-03-15 06:00 in the 1904 system
    EXPECT_TRUE(changeDateSystem(s, true, false));
    EXPECT_EQ(s, 45366.25);
    EXPECT_TRUE(changeDateSystem(s, false, true));
    EXPECT_EQ(s, 43904.25);
    EXPECT_TRUE(changeDateSystem(s, true, true));
    EXPECT_EQ(s, 43904.25);
    // 1903 has no 1904 serial; a negative number is no date to keep.
    s = 1000;
    EXPECT_FALSE(changeDateSystem(s, false, true));
    EXPECT_EQ(s, 1000);
    s = -5;
    EXPECT_FALSE(changeDateSystem(s, true, false));
    EXPECT_EQ(s, -5);
}

}  // namespace
}  // namespace tessaro::sheet
