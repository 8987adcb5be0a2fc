#include "engine/runtime/clock.h"
#include "engine/runtime/dates.h"

#include <cmath>
#include <limits>

namespace vesk::engine {

namespace {

constexpr std::int64_t kDaysPer400Years = 146'097;
constexpr std::int64_t kDaysFirstCentury = 36'525;  // a cycle's first century has the leap year 0
constexpr std::int64_t kDaysCentury = 36'524;
constexpr std::int64_t kDaysFourYears = 1'461;
constexpr std::int64_t kDaysFourYearsNoLeap = 1'460;  // first block of a century but a cycle's first

// Beyond this many milliseconds in one frame the advance is clamped; it keeps every sum below
// far inside 64 bits (2^62 ms are about 146 million years).
constexpr double kMaxAdvanceMs = 4.611686018427387904e18;


std::int32_t saturate32(std::int64_t v) {
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

} // namespace

CivilDate civilFromDays(std::int64_t day) {
    const std::int64_t cycles = floorDiv(day, kDaysPer400Years);
    std::int64_t rest = day - cycles * kDaysPer400Years;  // 0 .. 146096
    std::int64_t year = cycles * 400;

    std::int64_t century = 0;
    if (rest >= kDaysFirstCentury) {
        century = 1 + (rest - kDaysFirstCentury) / kDaysCentury;
        rest = (rest - kDaysFirstCentury) % kDaysCentury;
    }
    year += century * 100;

    // Four-year blocks; the first block of a century other than the cycle's first has no leap year.
    bool leapFirst = true;
    std::int64_t block = 0;
    if (century == 0) {
        block = rest / kDaysFourYears;
        rest %= kDaysFourYears;
    } else if (rest < kDaysFourYearsNoLeap) {
        leapFirst = false;
    } else {
        block = 1 + (rest - kDaysFourYearsNoLeap) / kDaysFourYears;
        rest = (rest - kDaysFourYearsNoLeap) % kDaysFourYears;
    }
    year += block * 4;

    bool leap = false;
    if (leapFirst) {
        if (rest < 366) {
            leap = true;
        } else {
            year += 1 + (rest - 366) / 365;
            rest = (rest - 366) % 365;
        }
    } else {
        year += rest / 365;
        rest %= 365;
    }

    // Month starts of a leap year; a common year's days after 28 February move up by one.
    static constexpr std::int32_t kMonthStart[12] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
    auto doy = static_cast<std::int32_t>(rest);
    if (!leap && doy > 58) ++doy;
    int month = 11;
    while (kMonthStart[month] > doy) --month;

    CivilDate c;
    c.year = saturate32(year);
    c.month = month + 1;
    c.day = doy - kMonthStart[month] + 1;
    return c;
}

std::int64_t daysFromCivil(std::int64_t year, std::int32_t month, std::int32_t day) {
    // Counted from 1 March so the leap day ends the year.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * kDaysPer400Years + doe + 60;  // 1 March of year 0 is day 60
}

void GameClock::advance(float dt) {
    const float a = paused ? carry : speed * dt + carry;
    const double wantMs = static_cast<double>(a) * 1000.0;

    std::int64_t ms = 0;
    if (std::isnan(wantMs)) {
        carry = 0.0f;  // a NaN speed or step must not stick in the carry for ever
    } else if (std::fabs(wantMs) > kMaxAdvanceMs) {
        ms = static_cast<std::int64_t>(wantMs < 0 ? -kMaxAdvanceMs : kMaxAdvanceMs);
        carry = 0.0f;
    } else {
        ms = static_cast<std::int64_t>(wantMs);  // truncates toward zero
        carry = a - static_cast<float>(ms) * 0.001f;
    }

    const std::int64_t t = static_cast<std::int64_t>(time_) + ms;
    const std::int64_t dayShift = floorDiv(t, kMsPerDay);
    time_ = static_cast<std::int32_t>(t - dayShift * kMsPerDay);
    date_ = saturate32(static_cast<std::int64_t>(date_) + dayShift);
    updateCalendar(true);
}

void GameClock::setDate(std::int32_t date) {
    date_ = date;
    updateCalendar(true);
}

void GameClock::setTime(std::int32_t timeMs) {
    time_ = timeMs;
    updateCalendar(true);
}

void GameClock::start(std::int32_t timeMs, std::int32_t date) {
    time_ = timeMs;
    date_ = date;
    updateCalendar(false);
}

void GameClock::updateCalendar(bool report) {
    const CivilDate c = civilFromDays(date_);
    const std::int32_t prevYear = years_, prevMonth = months_, prevDay = days_, prevHours = hours_;

    // Truncating division: a time a script wrote beyond one day (or below zero) reads as such
    // until the next advance normalises it.
    hours_ = time_ / 3'600'000;
    minutes_ = (time_ % 3'600'000) / 60'000;
    seconds_ = (time_ % 60'000) / 1'000;
    mseconds_ = time_ % 1'000;
    years_ = c.year;
    months_ = c.month;
    days_ = c.day;

    if (!report || !onChange) return;
    const bool dayChanged = days_ != prevDay;
    const bool monthChanged = years_ != prevYear || months_ != prevMonth;
    const bool hourChanged = hours_ != prevHours;
    const bool yearChanged = years_ != prevYear;

    // A handler may replace onChange or change the clock; report from a copy of the decisions.
    const std::function<void(ClockChange)> report1 = onChange;
    if (dayChanged || monthChanged || hourChanged) report1(ClockChange::Hour);
    if (dayChanged || monthChanged) report1(ClockChange::Day);
    if (monthChanged) report1(ClockChange::Month);
    if (yearChanged) report1(ClockChange::Year);
}

std::int32_t clockStartTime(std::int32_t h, std::int32_t m, std::int32_t s) {
    const std::int64_t t = ((static_cast<std::int64_t>(h) * 60 + m) * 60 + s) * 1000;
    return saturate32(t);
}

std::optional<std::string> clockArgumentCountError(int count) {
    if (count == 0 || count == 1 || count == 2 || count == 6) return std::nullopt;
    return "Wrong number of arguments (" + std::to_string(count) + ")!";
}

} // namespace vesk::engine
