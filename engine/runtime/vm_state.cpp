// The registry of per-VM engine state.
#include "engine/runtime/vm_state.h"

#include "script/vm.h"

#include <map>
#include <utility>

namespace vesk::engine {

namespace {

using Key = std::pair<const script::VM*, std::type_index>;

// A handful of entries per VM; O(log n) per lookup.
std::map<Key, VmState*>& registry() {
    static std::map<Key, VmState*> states;
    return states;
}

} // namespace

VmState::VmState(const script::VM& vm, std::type_index kind) : script::Object(vm.scriptClass), vm_(&vm), kind_(kind) {}

VmState::~VmState() {
    auto it = registry().find({vm_, kind_});
    if (it != registry().end() && it->second == this) registry().erase(it);
}

VmState* findVmState(const script::VM& vm, std::type_index kind) {
    auto it = registry().find({&vm, kind});
    return it == registry().end() ? nullptr : it->second;
}

void keepVmState(script::VM& vm, VmState* state, std::type_index kind) {
    vm.kept.emplace_back(state);
    registry()[{&vm, kind}] = state;
}

} // namespace vesk::engine
