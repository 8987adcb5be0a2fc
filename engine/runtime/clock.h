#pragma once
// The game clock's time keeping: calendar time of the city advanced by scaled frame time, with
// the broken-down date and time of day and the hour/day/month/year changes it reports. Plain
// C++; the script object of class "gsClock" owns one and turns the reported changes into events.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vesk::engine {

inline constexpr std::int64_t kMsPerDay = 86'400'000;

// A civil date of the proleptic Gregorian calendar. Year 0 exists; earlier years are negative.
struct CivilDate {
    std::int32_t year = 0;
    std::int32_t month = 1;  // 1 to 12
    std::int32_t day = 1;    // 1 to 31
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Day number to civil date, day 0 being 1 January of year 0 (so 1 January 1970 is day 719528).
// Negative day numbers count back by floor division; 64-bit so every int32 day converts.
CivilDate civilFromDays(std::int64_t day);
// The inverse: the day number of a civil date (month and day taken as given, 1-based).
std::int64_t daysFromCivil(std::int64_t year, std::int32_t month, std::int32_t day);

// What a calendar update reports, in this order when several happen in one update. The object
// fires "onHour", "onDay", "onMonth", "onYear"; after Month and Year it also logs the economy
// clock (kinds 0 and 1).
enum class ClockChange { Hour, Day, Month, Year };

class GameClock {
public:
    // Called once per change. May re-enter the clock (a handler that sets the time): every change
    // of one update is decided before the first is reported.
    std::function<void(ClockChange)> onChange;

    // One frame of `dt` seconds: adds speed × dt (unless paused) to the time, carries whole days
    // into the date, then updates the calendar with changes reported. Whole milliseconds are
    // taken; the rest stays in carry. All sums are 64-bit; a date beyond the int32 range
    // saturates, and an advance that is not a number is dropped.
    void advance(float dt);

    // Field writes from scripts: store as given (time is not normalised until the next advance)
    // and update the calendar, reporting changes.
    void setDate(std::int32_t date);
    void setTime(std::int32_t timeMs);
    // Start values of a new clock: store and update the calendar without reporting.
    void start(std::int32_t timeMs, std::int32_t date);

    // Game seconds per second of frame time; may be negative.
    float speed = 1.0f;
    // Seconds advanced but not yet turned into whole milliseconds.
    float carry = 0.0f;
    bool paused = false;

    std::int32_t date() const { return date_; }
    std::int32_t time() const { return time_; }
    // The broken-down cache: 0 until the first calendar update.
    std::int32_t mseconds() const { return mseconds_; }
    std::int32_t seconds() const { return seconds_; }
    std::int32_t minutes() const { return minutes_; }
    std::int32_t hours() const { return hours_; }
    std::int32_t days() const { return days_; }
    std::int32_t months() const { return months_; }
    std::int32_t years() const { return years_; }

private:
    void updateCalendar(bool report);

    std::int32_t date_ = 0;
    std::int32_t time_ = 0;  // milliseconds since midnight
    std::int32_t mseconds_ = 0, seconds_ = 0, minutes_ = 0, hours_ = 0;
    std::int32_t days_ = 0, months_ = 0, years_ = 0;
};

// Start time of "clock(h, m, s, ...)": ((h × 60 + m) × 60 + s) × 1000 ms, computed in 64 bits
// and saturated to the int32 range.
std::int32_t clockStartTime(std::int32_t h, std::int32_t m, std::int32_t s);
// The error message of "clock" for an argument count it refuses (counts other than 0, 1, 2
// and 6), else nothing: "Wrong number of arguments (3)!".
std::optional<std::string> clockArgumentCountError(int count);

} // namespace vesk::engine
