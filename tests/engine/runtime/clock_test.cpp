/*
 * Holds the calendar conversion and the game clock to exact numbers. The calendar tests turn day
 * numbers into civil dates and back, with 1 January of year 0 as day 0. The clock tests start a
 * GameClock with milliseconds of the day and a day number, move it with advance(), setTime() or
 * setDate(), and compare the time, the date and the changes it reported. RecordingClock collects
 * those reports in the order they arrive and changeText joins them, so one string comparison
 * covers both which changes came and their order.
 */
#include "engine/runtime/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

using namespace vesk::engine;

namespace {

// Joins the names with single spaces; no changes give an empty string.
std::string changeText(const std::vector<ClockChange>& changes) {
    // Indexed by the enumerator's value, so the names must stay in the order of ClockChange.
    static const char* const kNames[] = {"Hour", "Day", "Month", "Year"};
    std::string out;
    for (ClockChange c : changes) {
        if (!out.empty()) out += ' ';
        out += kNames[static_cast<int>(c)];
    }
    return out;
}

// A clock that records the changes it reports.
struct RecordingClock {
    GameClock clock;
    std::vector<ClockChange> changes;
    RecordingClock() {
        // The handler holds this object's address, so a RecordingClock has to stay where it was
        // built: a copy would report into the vector of the first one.
        clock.onChange = [this](ClockChange c) { changes.push_back(c); };
    }
};

// Days from 1 January of year 0 to this date.
constexpr std::int32_t kJan1st1970 = 719528;
constexpr float kFrame = 1.0f / 60.0f;

} // namespace

TEST(Calendar, DayNumbersToCivilDates) {
    struct Case {
        std::int64_t day;
        CivilDate date;
    };
    // Year 0 has 366 days, so day 365 is its 31 December and day 366 opens year 1. A 400-year
    // cycle has 146097 days, which puts 1 January of year -400 at -146097.
    const Case cases[] = {
        {0, {0, 1, 1}},
        {58, {0, 2, 28}},
        {59, {0, 2, 29}},  // year 0 is a leap year
        {60, {0, 3, 1}},
        {365, {0, 12, 31}},
        {366, {1, 1, 1}},
        {-1, {-1, 12, 31}},
        {-365, {-1, 1, 1}},
        {-366, {-2, 12, 31}},
        {kJan1st1970, {1970, 1, 1}},
        {730544, {2000, 2, 29}},  // a 400-year leap year
        {694019, {1900, 2, 28}},  // 1900 is no leap year
        {694020, {1900, 3, 1}},
        {739616, {2024, 12, 31}},
        {3652424, {9999, 12, 31}},
        {-146097, {-400, 1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(civilFromDays(c.day), c.date) << "day " << c.day;
        EXPECT_EQ(daysFromCivil(c.date.year, c.date.month, c.date.day), c.day) << "day " << c.day;
    }
}

// The range spans about twelve 400-year cycles, half of them before day 0, where division that
// rounds towards zero would show up.
TEST(Calendar, EveryDayOfSeveralCyclesRoundTrips) {
    // Consecutive days step through the calendar one day at a time.
    CivilDate prev = civilFromDays(-900000 - 1);
    for (std::int64_t d = -900000; d <= 900000; ++d) {
        const CivilDate c = civilFromDays(d);
        // ASSERT stops at the first bad day; EXPECT could print a failure for each of 1.8 million
        // days.
        ASSERT_EQ(daysFromCivil(c.year, c.month, c.day), d);
        const bool nextDay = c.year == prev.year && c.month == prev.month && c.day == prev.day + 1;
        const bool nextMonth = c.year == prev.year && c.month == prev.month + 1 && c.day == 1;
        const bool nextYear = c.year == prev.year + 1 && c.month == 1 && c.day == 1 && prev.month == 12 && prev.day == 31;
        ASSERT_TRUE(nextDay || nextMonth || nextYear) << "day " << d;
        prev = c;
    }
}

// The clock keeps its date in 32 bits, so these are its outermost days, roughly 5.88 million years
// either side of year 0.
TEST(Calendar, ExtremeDayNumbersConvert) {
    for (std::int64_t d : {std::int64_t{INT32_MIN}, std::int64_t{INT32_MAX}}) {
        const CivilDate c = civilFromDays(d);
        EXPECT_EQ(daysFromCivil(c.year, c.month, c.day), d);
    }
}

TEST(GameClock, NewClockReadsZeroUntilItsFirstUpdate) {
    GameClock c;
    EXPECT_EQ(c.years(), 0);
    // A zero month or day cannot be a real date, as both count from 1.
    EXPECT_EQ(c.months(), 0);
    EXPECT_EQ(c.days(), 0);
    EXPECT_EQ(c.hours(), 0);
    EXPECT_FLOAT_EQ(c.speed, 1.0f);
    c.start(0, kJan1st1970);
    EXPECT_EQ(c.years(), 1970);
    EXPECT_EQ(c.months(), 1);
    EXPECT_EQ(c.days(), 1);
}

TEST(GameClock, StartTimeFromHoursMinutesSeconds) {
    // (6 * 3600 + 30 * 60) * 1000 = 23,400,000 ms. Negative parts are taken as they come, so -1
    // second gives -1000.
    EXPECT_EQ(clockStartTime(6, 30, 0), 23'400'000);
    EXPECT_EQ(clockStartTime(0, 0, -1), -1000);
    // 32-bit arithmetic would wrap; the start time saturates instead.
    EXPECT_EQ(clockStartTime(1'000'000, 0, 0), INT32_MAX);
    EXPECT_EQ(clockStartTime(INT32_MIN, INT32_MIN, INT32_MIN), INT32_MIN);
}

TEST(GameClock, ArgumentCounts) {
    for (int n : {0, 1, 2, 6}) EXPECT_FALSE(clockArgumentCountError(n)) << n;
    // value_or turns a missing message into an empty text, which then fails as a plain mismatch.
    EXPECT_EQ(clockArgumentCountError(3).value_or(""), "Wrong number of arguments (3)!");
    EXPECT_EQ(clockArgumentCountError(5).value_or(""), "Wrong number of arguments (5)!");
    EXPECT_EQ(clockArgumentCountError(7).value_or(""), "Wrong number of arguments (7)!");
}

TEST(GameClock, StartReportsNothingAndTimeIsNotNormalisedBeforeATick) {
    RecordingClock r;
    // 90,000,000 ms are 25 hours. start() keeps them as given, and hours() divides the raw time.
    r.clock.start(90'000'000, kJan1st1970);
    EXPECT_TRUE(r.changes.empty());
    EXPECT_EQ(r.clock.hours(), 25);
    EXPECT_EQ(r.clock.days(), 1);
    // Even an advance by nothing carries whole days over: 90,000,000 - 86,400,000 leaves 3,600,000
    // ms on the next day.
    r.clock.advance(0.0f);
    EXPECT_EQ(r.clock.time(), 3'600'000);
    EXPECT_EQ(r.clock.date(), kJan1st1970 + 1);
    EXPECT_EQ(r.clock.hours(), 1);
}

TEST(GameClock, Advances) {
    struct Case {
        const char* name;
        float speed;
        float dt;
        int frames;
        std::int32_t time;  // start
        std::int32_t date;
        std::int32_t wantTime;
        std::int32_t wantDate;
        const char* wantChanges;  // over all frames
    };
    const std::int32_t mid = kJan1st1970 + 10;        // 11 January 1970
    const std::int32_t monthEnd = kJan1st1970 + 30;   // 31 January 1970
    const std::int32_t yearEnd = kJan1st1970 + 364;   // 31 December 1970
    // At midnight 86,399,999 + 2 ms is 86,400,001, which is 1 ms into the next day; backwards, 500
    // - 1000 is -500, which becomes 86,399,500 on the day before. A larger change brings the
    // smaller ones with it: three whole days end at the same hour, yet Hour is reported along with
    // Day, and once, not three times.
    const Case cases[] = {
        {"speed 60 for 60 frames", 60.0f, kFrame, 60, 0, mid, 60'000, mid, ""},
        {"one hour in 60 frames", 3600.0f, kFrame, 60, 0, mid, 3'600'000, mid, "Hour"},
        {"midnight", 1.0f, 0.002f, 1, 86'399'999, mid, 1, mid + 1, "Hour Day"},
        {"month end", 1.0f, 0.002f, 1, 86'399'999, monthEnd, 1, monthEnd + 1, "Hour Day Month"},
        {"year end", 1.0f, 0.002f, 1, 86'399'999, yearEnd, 1, yearEnd + 1, "Hour Day Month Year"},
        {"backwards over midnight", -1.0f, 1.0f, 1, 500, mid, 86'399'500, mid - 1, "Hour Day"},
        {"backwards over new year", -1.0f, 1.0f, 1, 500, kJan1st1970, 86'399'500, kJan1st1970 - 1,
         "Hour Day Month Year"},
        {"several days in one frame fire once", 86'400.0f * 3, 1.0f, 1, 0, mid, 0, mid + 3, "Hour Day"},
        {"zero speed", 0.0f, kFrame, 100, 1234, mid, 1234, mid, ""},
    };
    for (const Case& c : cases) {
        RecordingClock r;
        r.clock.speed = c.speed;
        r.clock.start(c.time, c.date);
        for (int i = 0; i < c.frames; ++i) r.clock.advance(c.dt);
        EXPECT_EQ(r.clock.time(), c.wantTime) << c.name;
        EXPECT_EQ(r.clock.date(), c.wantDate) << c.name;
        EXPECT_EQ(changeText(r.changes), c.wantChanges) << c.name;
        // Below a millisecond, up to the float step of the advance (1/64 s at three days).
        const float step = std::max(0.001f, std::fabs(c.speed * c.dt) * 1.2e-7f);
        // The carry is the part of a second not yet turned into whole milliseconds. It may have
        // either sign, hence the absolute value.
        EXPECT_LT(std::fabs(r.clock.carry), step) << c.name;
    }
}

TEST(GameClock, BrokenDownFields) {
    GameClock c;
    // 13:45:07.089, which is 49,507,089 ms, on 29 February 2000.
    c.start(((13 * 60 + 45) * 60 + 7) * 1000 + 89, 730544);
    EXPECT_EQ(c.hours(), 13);
    EXPECT_EQ(c.minutes(), 45);
    EXPECT_EQ(c.seconds(), 7);
    EXPECT_EQ(c.mseconds(), 89);
    EXPECT_EQ(c.years(), 2000);
    EXPECT_EQ(c.months(), 2);
    EXPECT_EQ(c.days(), 29);
}

TEST(GameClock, HighSpeedsAdvanceIn64Bits) {
    // 10^9 game seconds per second: one frame moves about 1.67 * 10^10 ms, beyond 32 bits.
    GameClock c;
    c.speed = 1e9f;
    c.start(0, kJan1st1970);
    c.advance(kFrame);
    // Follows the clock's own rounding: the product is taken in float and widened to double before
    // the step to milliseconds. Multiplying in double from the start could give another count. The
    // result is a little under 193 days, so both the date and the time of day move.
    const auto ms = static_cast<std::int64_t>(static_cast<double>(1e9f * kFrame) * 1000.0);
    EXPECT_EQ(c.date(), kJan1st1970 + ms / kMsPerDay);
    EXPECT_EQ(c.time(), ms % kMsPerDay);
    EXPECT_GE(c.time(), 0);
}

TEST(GameClock, AbsurdSpeedsSaturateTheDate) {
    struct Case {
        float speed;
        std::int32_t wantDate;
    };
    for (Case k : {Case{FLT_MAX, INT32_MAX}, Case{-FLT_MAX, INT32_MIN}, Case{INFINITY, INT32_MAX},
                   Case{-INFINITY, INT32_MIN}}) {
        GameClock c;
        c.speed = k.speed;
        c.start(0, 0);
        // The time of day must stay within one day even while the date is pinned at its limit.
        for (int i = 0; i < 1000; ++i) c.advance(1.0f);  // many saturated steps must not wrap
        EXPECT_EQ(c.date(), k.wantDate) << k.speed;
        EXPECT_GE(c.time(), 0);
        EXPECT_LT(c.time(), kMsPerDay);
        // Infinity minus infinity is NaN, and a NaN carry would spoil the advances after it.
        EXPECT_FALSE(std::isnan(c.carry));
    }
}

TEST(GameClock, NanAdvanceIsDroppedAndTheClockRecovers) {
    GameClock c;
    c.start(1000, kJan1st1970);
    c.speed = NAN;
    c.advance(kFrame);
    // The NaN step leaves both time and carry alone, so half a second at normal speed then lands
    // exactly on 1500.
    EXPECT_EQ(c.time(), 1000);
    EXPECT_FALSE(std::isnan(c.carry));
    c.speed = 1.0f;
    c.advance(0.5f);
    EXPECT_EQ(c.time(), 1500);
}

TEST(GameClock, PausedClockKeepsItsTimeAndCarry) {
    GameClock c;
    c.start(5000, kJan1st1970);
    c.speed = 1.0f;
    c.advance(0.0004f);  // below one millisecond: all of it goes to the carry
    EXPECT_EQ(c.time(), 5000);
    const float carry = c.carry;
    EXPECT_GT(carry, 0.0f);
    c.paused = true;
    // Unpaused, these frames would add about 1.67 seconds.
    for (int i = 0; i < 100; ++i) c.advance(kFrame);
    EXPECT_EQ(c.time(), 5000);
    EXPECT_LT(c.carry, 0.001f);
    EXPECT_FLOAT_EQ(c.carry, carry);
}

TEST(GameClock, FieldWritesReportAtOnce) {
    RecordingClock r;
    r.clock.start(5'400'000, kJan1st1970);  // 01:30
    // Crosses from hour 1 to hour 2 without a tick; the setter itself calls the handler.
    r.clock.setTime(7'200'000);              // 02:00
    EXPECT_EQ(changeText(r.changes), "Hour");
    r.changes.clear();
    r.clock.setTime(8'000'000);  // still 02:xx
    EXPECT_EQ(changeText(r.changes), "");
    // The hour is still 2, but a new day reports Hour as well, as it does in a tick.
    r.clock.setDate(kJan1st1970 + 31);  // 1 February
    EXPECT_EQ(changeText(r.changes), "Hour Day Month");
}

TEST(GameClock, HandlerThatChangesTheClockDoesNotLoseLaterReports) {
    RecordingClock r;
    r.clock.start(86'399'999, kJan1st1970 + 30);  // last millisecond of January
    bool once = false;
    // Replaces the recording handler with one that calls back into the clock while advance() is
    // still reporting. The flag limits this to the first Hour.
    r.clock.onChange = [&](ClockChange c) {
        r.changes.push_back(c);
        if (!once && c == ClockChange::Hour) {
            once = true;
            r.clock.setTime(0);  // same hour as now: reports nothing itself
        }
    };
    r.clock.advance(0.002f);
    // Day and Month were due when the handler ran. If the nested setTime() settled the date as
    // already reported, they would be lost.
    EXPECT_EQ(changeText(r.changes), "Hour Day Month");
}
