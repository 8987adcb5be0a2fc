#pragma once
// The native object of script class "gsTimerClock": fires "onTimeout" once and destroys itself.
#include "engine/runtime/timer.h"
#include "script/object.h"

namespace vesk::engine {

class TimerObj : public script::Object {
public:
    explicit TimerObj(const script::ClassInfo* cls) : script::Object(cls) {}
    void tick(script::VM& vm, float dt) override;
    OneShotTimer timer;
};

// Binds the factory of "gsTimerClock", its methods and the global function "timer".
void registerTimerNatives(script::VM& vm);

} // namespace vesk::engine
