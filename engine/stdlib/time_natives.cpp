/*
 * Script natives for a group's run speed and for dates and times of day as plain integers.
 * Arguments come in through readArg, and the two clock natives share one source of local time, so
 * a replacement set in the services changes both.
 */
#include "engine/stdlib/time_natives.h"

#include "engine/runtime/dates.h"
#include "script/thread.h"

namespace vesk::engine {

using script::Value;

namespace {
std::tm now(NativeServices& s) { return s.localNow ? s.localNow() : localTimeNow(); }
} // namespace

// No range check: 0 stops the group's clock and negative speeds are stored as well.
Value nativeSetRunSpeed(NativeServices& s, int, const Value* argv) {
    std::u16string name = readArg(argv[0]).toString();
    float speed = readArg(argv[1]).toFloat();
    // Without a group service the call does nothing, though both arguments have already been read
    // and converted by then.
    if (s.group) s.group(name).speed = speed;
    return {};
}

Value nativeMkdate(NativeServices&, int, const Value* argv) {
    std::int32_t d = readArg(argv[0]).toInt();
    std::int32_t m = readArg(argv[1]).toInt();
    std::int32_t y = readArg(argv[2]).toInt();
    return Value::integer(dayNumber(d, m, y));
}

Value nativeMktime(NativeServices&, int, const Value* argv) {
    std::int32_t h = readArg(argv[0]).toInt();
    std::int32_t m = readArg(argv[1]).toInt();
    std::int32_t sec = readArg(argv[2]).toInt();
    return Value::integer(timeOfDayMs(h, m, sec));
}

Value nativeCurrentDate(NativeServices& s, int, const Value*) { return Value::integer(dayNumberOf(now(s))); }
Value nativeCurrentTime(NativeServices& s, int, const Value*) { return Value::integer(timeOfDayOf(now(s))); }

} // namespace vesk::engine
