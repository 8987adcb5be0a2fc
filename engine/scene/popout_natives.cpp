// The script globals of the pop-out views.
#include "engine/registrations.h"
#include "engine/scene/popouts.h"
#include "script/binding.h"
#include "script/vm.h"

namespace vesk::engine {

// Lets scripts open a pop-out view, answering whether one was made, and ask how many are open;
// both ignore any arguments and pass straight on to the pop-out module.
void registerPopoutNatives(script::VM& vm) {
    implementGlobal(
        vm, u"veskPopoutOpen",
        [](script::VM& vm, script::Object*, int, const script::Value*) { return script::Value::boolean(popoutOpen(vm)); },
        0, 0);
    implementGlobal(
        vm, u"veskPopoutCount",
        [](script::VM&, script::Object*, int, const script::Value*) { return script::Value::integer(popoutCount()); },
        0, 0);
}

} // namespace vesk::engine
