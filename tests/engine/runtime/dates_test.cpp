/*
 * Checks day numbers and times of day twice over: first as plain functions, then through the
 * natives that scripts call by name. dayNumber counts from 1 January of year 0 and pulls a bad
 * month or a too large day back into range, while timeOfDayMs takes its parts as they are and
 * wraps at 32 bits. The natives reach the local time and the thread groups through NativeServices,
 * so a test installs its own functions there before the call.
 */
#include "engine/runtime/dates.h"
#include "engine/stdlib/time_natives.h"
#include "script/thread.h"
#include "tests/engine/core_native_call.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>

using namespace vesk::engine;
using vesk::script::Value;
using namespace vesk::test;

namespace {

TEST(Dates, DayNumbers) {
    // Rows with a literal fix the count itself; rows that call dayNumber again state which valid
    // date an odd one equals. A day is limited at the end of its month but not at its start: day 0
    // of March 2024 is 29 February, and day -1 of March 2023 is 27 February.
    struct Case { const char* name; int d, m, y; std::int64_t expected; } const cases[] = {
        {"first day of year 0", 1, 1, 0, 0},
        {"1 January 1970", 1, 1, 1970, 719528},
        {"1 January 2000", 1, 1, 2000, 730485},
        {"31 December 1999", 31, 12, 1999, 730484},
        {"1 March of leap year 0", 1, 3, 0, 60},
        {"31 February 2023 is 28 February", 31, 2, 2023, dayNumber(28, 2, 2023)},
        {"31 February 2024 is 29 February", 31, 2, 2024, dayNumber(29, 2, 2024)},
        {"29 February 1900 is 28 February", 29, 2, 1900, dayNumber(28, 2, 1900)},
        {"day 0 counts back", 0, 3, 2024, dayNumber(29, 2, 2024)},
        {"negative day counts back", -1, 3, 2023, dayNumber(27, 2, 2023)},
        {"month 13 is December", 15, 13, 2024, dayNumber(15, 12, 2024)},
        {"month 0 is January", 15, 0, 2024, dayNumber(15, 1, 2024)},
        {"31 April is 30 April", 31, 4, 2021, dayNumber(30, 4, 2021)},
        {"last day of year -1", 31, 12, -1, -1},
        {"1 January of year -1", 1, 1, -1, -365},
        {"1 January of leap year -4", 1, 1, -4, -1461},
        {"1 January of year -400", 1, 1, -400, -146097},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dayNumber(c.d, c.m, c.y), c.expected);
    }
    // Ties the end of February to 1 March, which the rows comparing one February date with another
    // cannot do.
    EXPECT_EQ(dayNumber(29, 2, 2024) + 1, dayNumber(1, 3, 2024));
    EXPECT_EQ(dayNumber(28, 2, 2023) + 1, dayNumber(1, 3, 2023));
}

TEST(Dates, YearLengths) {
    struct Case { int year; int days; } const cases[] = {
        {1900, 365}, {2100, 365}, {2000, 366}, {2024, 366}, {2023, 365}, {0, 366}, {-1, 365}, {-4, 366}, {-100, 365},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year);
        // The distance between two New Year's Days is the year's length, so this tests the leap
        // rule alone: 2000 and -4 have 366 days, 1900 and -100 have 365.
        EXPECT_EQ(dayNumber(1, 1, c.year + 1) - dayNumber(1, 1, c.year), c.days);
    }
}

TEST(Dates, ExtremeYearsWrapInsteadOfOverflowing) {
    // Far beyond any calendar use; the result is the 64-bit count cut to 32 bits, without UB.
    std::int64_t wide = daysBeforeYear(INT_MAX) + 31 - 1;
    // Whatever the huge month is limited to, the day ends at 31, as December and January are
    // equally long; the expected count adds the days before December only if they apply.
    EXPECT_EQ(dayNumber(INT_MAX, 1, INT_MAX), static_cast<std::int32_t>(static_cast<std::uint32_t>(wide)));
    // A hugely negative month becomes January and the negative day is not limited, so it is added
    // whole.
    EXPECT_EQ(dayNumber(INT_MIN, 1, INT_MIN),
              static_cast<std::int32_t>(static_cast<std::uint32_t>(daysBeforeYear(INT_MIN) + std::int64_t(INT_MIN) - 1)));
}

TEST(Dates, TimesOfDay) {
    // 596:31:24 is 2,147,484,000 ms, 352 above 2^31, and wraps to -2,147,483,296.
    struct Case { int h, m, s; std::int32_t expected; } const cases[] = {
        {0, 0, 0, 0}, {1, 2, 3, 3723000}, {25, 0, 0, 90000000}, {0, -1, 0, -60000}, {23, 59, 59, 86399000},
        {596, 31, 24, static_cast<std::int32_t>(2147484000u)},  // wraps past 2^31
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.h) + ":" + std::to_string(c.m) + ":" + std::to_string(c.s));
        EXPECT_EQ(timeOfDayMs(c.h, c.m, c.s), c.expected);
    }
}

TEST(DateNatives, ConvertArgumentsAndReadTheLocalClock) {
    NativeServices s;
    std::tm fixed{};
    // std::tm counts years from 1900 and months from 0, so month 1 is February.
    fixed.tm_year = 2024 - 1900;
    fixed.tm_mon = 1;
    fixed.tm_mday = 29;
    fixed.tm_hour = 13;
    fixed.tm_min = 5;
    fixed.tm_sec = 9;
    s.localNow = [&] { return fixed; };
    // Number texts and references are converted to integers before the date is formed.
    EXPECT_EQ(callNative(s, u"mkdate", {str(u"10"), str(u"5"), str(u"2020")}).asInt(), dayNumber(10, 5, 2020));
    EXPECT_EQ(callNative(s, u"mkdate", {referenceTo(i32(1)), i32(1), i32(2000)}).asInt(), 730485);
    EXPECT_EQ(callNative(s, u"mktime", {i32(25), i32(0), i32(0)}).asInt(), 90000000);
    EXPECT_EQ(callNative(s, u"current_date", {}).asInt(), dayNumber(29, 2, 2024));
    EXPECT_EQ(callNative(s, u"current_time", {}).asInt(), (13 * 3600 + 5 * 60 + 9) * 1000);

    NativeServices system;  // the real clock: today lies after 2020 and within a day
    EXPECT_GT(callNative(system, u"current_date", {}).asInt(), dayNumber(1, 1, 2020));
    std::int32_t ms = callNative(system, u"current_time", {}).asInt();
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 86400000 + 1000);  // a leap second may show as :60
    // std::tm has no fraction of a second, so the result is whole seconds.
    EXPECT_EQ(ms % 1000, 0);
}

TEST(RunSpeedNative, SetsTheNamedGroupsSpeed) {
    // Stands in for the VM's group lookup: empty name = first group, unknown names are added.
    std::map<std::u16string, vesk::script::ThreadGroup> groups;
    // The first group already has a name, so looking it up by the empty name leaves that name
    // alone.
    groups[u""].name = u"main";
    NativeServices s;
    s.group = [&](std::u16string_view name) -> vesk::script::ThreadGroup& {
        // Creates the group on first use. References into a std::map stay valid when others are
        // added.
        auto& g = groups[std::u16string(name)];
        if (g.name.empty()) g.name = name;
        return g;
    };
    EXPECT_TRUE(callNative(s, u"setRunSpeed", {str(u""), f32(2.0f)}).isUndefined());
    EXPECT_FLOAT_EQ(groups[u""].speed, 2.0f);
    callNative(s, u"setRunSpeed", {str(u"traffic"), str(u"-0.5")});
    // Must come before the next line, whose operator[] would create a missing group.
    ASSERT_EQ(groups.count(u"traffic"), 1u);
    EXPECT_FLOAT_EQ(groups[u"traffic"].speed, -0.5f);
    // An integer is accepted for the speed, and zero is set like any other value.
    callNative(s, u"setRunSpeed", {str(u"traffic"), i32(0)});
    EXPECT_FLOAT_EQ(groups[u"traffic"].speed, 0.0f);
}

} // namespace
