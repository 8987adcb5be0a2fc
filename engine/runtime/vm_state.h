#pragma once
// State an engine subsystem keeps per VM: an object in the VM's kept list, so it is released with
// the VM's kept objects (before the classes) and two VMs in one process never share it. Main
// thread only.
#include "script/object.h"

#include <typeindex>
#include <typeinfo>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class VmState : public script::Object {
public:
    VmState(const script::VM& vm, std::type_index kind);
    // Forgets the registration, so a later VM at the same address starts afresh.
    ~VmState() override;
    const script::VM* vm() const { return vm_; }

private:
    const script::VM* vm_;
    std::type_index kind_;
};

// The VM's registered state of that kind, or null.
VmState* findVmState(const script::VM& vm, std::type_index kind);
// Puts `state` into the VM's kept list and registers it under its kind.
void keepVmState(script::VM& vm, VmState* state, std::type_index kind);

// The VM's state of type T (derived from VmState, constructed from the VM), made on first use.
template <class T>
T& vmState(script::VM& vm) {
    if (VmState* s = findVmState(vm, typeid(T))) return static_cast<T&>(*s);
    script::Ref<T> made = script::Ref<T>::make(vm);
    keepVmState(vm, made.get(), typeid(T));
    return *made;
}

} // namespace vesk::engine
