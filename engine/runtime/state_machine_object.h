#pragma once
// The native part of a "gsStateMachine" script object: the machine it drives, its hooks firing
// "enter", "exit" and "onEnd" and running the compiled conditions and actions on the object.
#include "engine/runtime/state_machine.h"
#include "script/object.h"

#include <string>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class StateMachineObj : public script::Object {
public:
    StateMachineObj(script::VM& vm, const script::ClassInfo* cls);
    // Counts the time-out, dispatches the queued events, then ticks the children.
    void tick(script::VM& vm, float dt) override;
    // Replaces the machine (states and transitions read from a file), keeping the hooks.
    void load(MachineFile file);
    StateMachine machine;

private:
    void wireHooks(script::VM& vm);
};

// The name of the object's current state; "<none>" while it is idle, "<not a state machine>"
// when the object is null or of another type.
std::u16string currentStateName(script::Object* obj);

// Binds the factory of "gsStateMachine", "perform", "reset" and "loadStateMachine".
void registerStateMachineNatives(script::VM& vm);

} // namespace vesk::engine
