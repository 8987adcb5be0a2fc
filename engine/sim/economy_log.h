#pragma once
// The economy log (VESK_DEBUG_ECONOMY): the game's economy figures as its scripts keep them,
// written at every month and year boundary of the game clock. Reads script data only.
namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

// Called by the game clock after its "onMonth" (kind 0) and "onYear" (kind 1) events; logs the
// month (or the year, kind 1) that just ended when `clock` is MAIN's "$mainClock".
void debugEconomyClock(script::VM& vm, script::Object* clock, int kind);

} // namespace vesk::engine
