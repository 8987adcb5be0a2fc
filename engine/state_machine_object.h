#pragma once
// The native part of a "gsStateMachine" script object: the machine it drives.
#include "engine/state_machine.h"
#include "script/object.h"

#include <string>

namespace vesk::engine {

class StateMachineObj : public script::Object {
public:
    using script::Object::Object;
    StateMachine machine;
};

// The name of the object's current state; "<none>" while it is idle or when the object is not
// a state machine.
std::u16string currentStateName(script::Object* obj);

} // namespace vesk::engine
