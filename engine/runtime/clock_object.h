#pragma once
// The native object of script class "gsClock": a GameClock advanced by the object's tick, its
// changes fired as "onHour", "onDay", "onMonth", "onYear".
#include "engine/runtime/clock.h"
#include "script/object.h"

namespace vesk::engine {

class ClockObj : public script::Object {
public:
    explicit ClockObj(const script::ClassInfo* cls) : script::Object(cls) {}
    void tick(script::VM& vm, float dt) override;
    GameClock clock;
};

// Binds the factory and fields of "gsClock" and the global function "clock".
void registerClockNatives(script::VM& vm);

// Called after each change event of a clock object has been fired, with the change: the
// simulation's economy log listens (installed from above by installEngineHooks); none at start.
using ClockChangeListener = void (*)(script::VM& vm, ClockObj* clock, ClockChange change);
// Replaces the listener. Main thread only, like the clocks that call it.
void setClockChangeListener(ClockChangeListener listener);

} // namespace vesk::engine
