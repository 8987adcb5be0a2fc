// Transport objects and the lookups from them into their simulation state.
#include "engine/sim/transport_obj.h"

#include "engine/sim/state.h"
#include "engine/sim/transport/line_edit.h"
#include "script/vm.h"

namespace vesk::engine {

void TransportObj::onDestroy(script::VM& vm) {
    const std::shared_ptr<SimState> state = sim.lock();
    // A state being replaced is torn down whole; its records are not edited one by one.
    if (!state || state->retired || index < 0 || !cls) return;
    const auto i = static_cast<std::size_t>(index);
    if (cls->name == "gsTransportVehicle") {
        if (i < state->vehicles.size() && state->vehicles[i].object.get() == this) sim::retireVehicle(vm, *state, index);
    } else if (cls->name == "gsTransportLine") {
        if (i < state->lines.size() && !state->lines[i].deleted && state->lines[i].object.get() == this)
            sim::lineDeleted(vm, *state, index);
    }
}

void installTransportFactory(script::VM& vm, const char* className) {
    script::ClassInfo* cls = vm.findClass(className);
    if (!cls) return;
    cls->factory = [](const script::ClassInfo* c) -> script::Ref<script::Object> {
        return script::Ref<TransportObj>(new TransportObj(c));
    };
}

void installTransportFactories(script::VM& vm) {
    for (const char* name : {"gsTransportLine", "gsTransportVehicle", "gsTransportStopController"})
        installTransportFactory(vm, name);
}

namespace sim {

TransportObj* transport(script::Object* obj) { return dynamic_cast<TransportObj*>(obj); }

namespace {

// The record of `table` the object points at while its state lives; the state is locked only
// for the lookup (the grid keeps it alive afterwards).
template <typename T>
T* linkedRecord(script::Object* obj, std::vector<T> SimState::*table) {
    TransportObj* t = transport(obj);
    if (!t || t->index < 0) return nullptr;
    const std::shared_ptr<SimState> state = t->sim.lock();
    if (!state) return nullptr;
    std::vector<T>& list = (*state).*table;
    return static_cast<std::size_t>(t->index) < list.size() ? &list[static_cast<std::size_t>(t->index)] : nullptr;
}

} // namespace

LineState* lineOf(script::Object* obj) { return linkedRecord(obj, &SimState::lines); }

VehicleState* vehicleOf(script::Object* obj) { return linkedRecord(obj, &SimState::vehicles); }

bool vehicleSpawned(script::Object* obj) {
    TransportObj* t = transport(obj);
    const VehicleState* v = vehicleOf(obj);
    if (!v || v->mover < 0) return false;
    const std::shared_ptr<SimState> state = t->sim.lock();
    const auto m = static_cast<std::size_t>(v->mover);
    return state && m < state->movers.size() && state->movers[m].state != MoverState::Free;
}

} // namespace sim

} // namespace vesk::engine
