#include "engine/state_machine_object.h"

namespace vesk::engine {

std::u16string currentStateName(script::Object* obj) {
    if (auto* machine = dynamic_cast<StateMachineObj*>(obj)) return machine->machine.currentName();
    return u"<none>";
}

} // namespace vesk::engine
