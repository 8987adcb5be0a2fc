#include "engine/runtime/dates.h"

#include <algorithm>

namespace vesk::engine {

namespace {

// Days before each month of a common year; the thirteenth entry closes December.
constexpr std::int32_t kDaysBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};


std::int32_t wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

} // namespace

bool isLeapYear(std::int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

std::int64_t daysBeforeYear(std::int64_t year) {
    // Leap years in [0, year) are ceil(year/4) - ceil(year/100) + ceil(year/400); for negative
    // years the same expression counts those in [year, 0) with a minus sign.
    auto ceilDiv = [](std::int64_t a, std::int64_t b) { return -floorDiv(-a, b); };
    return 365 * year + ceilDiv(year, 4) - ceilDiv(year, 100) + ceilDiv(year, 400);
}

std::int32_t dayNumber(std::int32_t day, std::int32_t month, std::int32_t year) {
    int m = std::clamp(month, 1, 12);
    bool leap = isLeapYear(year);
    // The February and after-February tests look at the month as given, not the clamped one.
    std::int64_t inMonth = kDaysBefore[m] - kDaysBefore[m - 1] + ((month == 2 && leap) ? 1 : 0);
    std::int64_t d = std::min<std::int64_t>(day, inMonth);
    std::int64_t n = daysBeforeYear(year) + kDaysBefore[m - 1] + ((month >= 3 && leap) ? 1 : 0) + d - 1;
    return wrap32(n);
}

std::int32_t timeOfDayMs(std::int32_t hours, std::int32_t minutes, std::int32_t seconds) {
    auto h = static_cast<std::uint32_t>(hours);
    auto m = static_cast<std::uint32_t>(minutes);
    auto s = static_cast<std::uint32_t>(seconds);
    return static_cast<std::int32_t>(((h * 60u + m) * 60u + s) * 1000u);
}

std::int32_t dayNumberOf(const std::tm& local) {
    return dayNumber(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
}

std::int32_t timeOfDayOf(const std::tm& local) {
    return timeOfDayMs(local.tm_hour, local.tm_min, local.tm_sec);
}

std::tm localTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

} // namespace vesk::engine
