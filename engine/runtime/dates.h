#pragma once
// Calendar arithmetic of the scripts: day numbers in the proleptic Gregorian calendar counted
// from 1 January of year 0 (day 0; year 0 is a leap year) and times of day in milliseconds.
// Results are 32-bit and wrap, as the scripts' int arithmetic does.
#include <cstdint>
#include <ctime>

namespace vesk::engine {

// Floor division (the quotient rounded towards minus infinity), so that days and years before 0
// count their cycles the same way.
inline std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool isLeapYear(std::int64_t year);

// Days from 1 January of year 0 to 1 January of `year` (negative before year 0).
std::int64_t daysBeforeYear(std::int64_t year);

// The day number of (day, month, year): the month is clamped into 1..12, a day beyond the
// month's end becomes its last day, and days of 0 or less count back from the month's first.
// 1 January 1970 is 719528, 1 January 2000 is 730485.
std::int32_t dayNumber(std::int32_t day, std::int32_t month, std::int32_t year);

// ((hours * 60 + minutes) * 60 + seconds) * 1000, wrapping at 32 bits; no range check.
std::int32_t timeOfDayMs(std::int32_t hours, std::int32_t minutes, std::int32_t seconds);

// The day number and the time of day (to the second) of a local calendar time.
std::int32_t dayNumberOf(const std::tm& local);
std::int32_t timeOfDayOf(const std::tm& local);

// The system clock now, converted to local time.
std::tm localTimeNow();

} // namespace vesk::engine
