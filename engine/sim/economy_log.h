#pragma once
// The economy log (VESK_DEBUG_ECONOMY): the game's economy figures as its scripts keep them,
// written at every month and year boundary of the game clock. Reads script data only.
#include "engine/runtime/clock_object.h"

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

// Called by the game clock after its "onMonth" (kind 0) and "onYear" (kind 1) events; logs the
// month (or the year, kind 1) that just ended when `clock` is MAIN's "$mainClock".
void debugEconomyClock(script::VM& vm, script::Object* clock, int kind);
// The clock objects' change listener (setClockChangeListener): debugEconomyClock after a month
// (kind 0) and a year (kind 1).
void economyClockChanged(script::VM& vm, ClockObj* clock, ClockChange change);

} // namespace vesk::engine
