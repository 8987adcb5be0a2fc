/*
 * Judges when a flight has ended and passes helicopter routing to the lane graph, while the
 * sub-step only records its call.
 */
#include "engine/sim/aircraft.h"

#include "engine/sim/sim_calls.h"
#include "engine/sim/unit_poses.h"

namespace vesk::engine::sim {

void stepAircraft(script::VM&, SimState&) { recordSimCall("stepAircraft", 0); }

bool aircraftDone(const SimState& state, const Mover& mover) {
    if (mover.stuckTime > 60) return true;
    if (mover.units.empty() || mover.track.nodes.empty()) return false;
    const std::size_t size = mover.track.nodes.size();
    // With 12 nodes, at() giving 6 leaves 6 and the flight goes on; 7 leaves 5 and speed decides.
    if (size - mover.track.at(mover.pos) > 5 || mover.speed >= 0.1f) return false;
    const Unit& lead = mover.units.front();
    // Without a valid model the height stays 0, so only stuckTime can end the flight.
    float height = 0;
    if (lead.model >= 0 && static_cast<std::size_t>(lead.model) < state.models.size())
        height = unitPose(state, mover, lead, mover.pos).pos.y;
    return height > 20 || mover.stuckTime > 6;
}

void helicopterLeg(SimState& state, int from, int to, std::vector<int>& out) {
    out.clear();
    if (from < 0 || to < 0) return;
    float time = 0;
    state.graph.search(from, to, true, out, time);
}

} // namespace vesk::engine::sim
