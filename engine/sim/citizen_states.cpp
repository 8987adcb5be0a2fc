// Citizen states, incidents and arrival: so far the removal of a citizen and the citizens-object
// event call.
#include "engine/sim/citizen_controllers.h"
#include "engine/sim/citizens.h"
#include "engine/sim/sim_calls.h"
#include "script/vm.h"

namespace vesk::engine::sim {

void removeCitizen(SimState& state, int citizen) {
    if (citizen < 0 || static_cast<std::size_t>(citizen) >= state.citizens.size()) return;
    if (!state.citizens[static_cast<std::size_t>(citizen)].active) return;
    // Runs before the reference below is taken: it fires "onIdle", and a handler that adds
    // citizens could move the rows.
    sendIdle(state, citizen, false);
    Citizen& c = state.citizens[static_cast<std::size_t>(citizen)];
    const auto cls = static_cast<std::size_t>(citizenClass(c.flags));
    if (c.home >= 0) state.freeHomes[cls].push_back(c.home);
    // A citizen without a workplace was counted as jobless, so that count drops instead of a job
    // being returned.
    if (c.workplace >= 0) state.freeJobs[cls].push_back(c.workplace);
    else if (state.joblessCount[cls] > 0) state.joblessCount[cls] -= 1;
    if (state.classCount[cls] > 0) state.classCount[cls] -= 1;
    // The id may by now name another row; only an entry that still points here is erased.
    if (auto it = state.citizenById.find(c.id); it != state.citizenById.end() && it->second == citizen) state.citizenById.erase(it);
    // Moved out so that the controller outlives the row's reset; it is destroyed last, when the
    // row is already cleared and free.
    const script::Ref<script::Object> controller = std::move(c.controller);
    c = Citizen{};
    state.freeCitizens.push_back(citizen);
    if (controller && !controller->destroyed && state.vm) state.vm->destroy(controller.get());
}

void refreshModelPools(SimState&) { recordSimCall("refreshModelPools", 0); }

void fireCitizensEvent(SimState& state, int citizen, const char16_t* name) {
    // The local reference holds the object while its handlers run.
    const script::Ref<script::Object> citizens = state.citizensObject;
    if (!citizens || !state.vm || !state.vm->hasHandler(citizens.get(), name)) return;
    script::Object* controller = citizenController(state, citizen);
    state.vm->fireEvent(citizens.get(), name, {controller ? script::Value::object(controller) : script::Value::null()});
}

} // namespace vesk::engine::sim
