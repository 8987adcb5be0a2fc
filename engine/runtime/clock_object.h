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

} // namespace vesk::engine
