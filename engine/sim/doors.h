#pragma once
// Door items of the map (level crossings) and their clip values.
#include <cstdint>
#include <functional>
#include <unordered_map>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct SimState;

namespace sim {
// Collects the map's door items into state.doors and rebuilds state.doorTimes.
void buildDoors(script::VM& vm, GridObj* grid, SimState& state);
// Doors are not collected yet: buildDoors only calls this when a test installed it.
extern std::function<void(script::VM&, GridObj*, SimState&)> buildDoorsOverride;
// Advances the doors by dt and opens or closes the road lanes across their tracks. Doors are not
// simulated yet: the call is only recorded (sim_calls.h).
void stepDoors(SimState& state, float dt);
} // namespace sim

// The simulation's door clip value per door item; null without a state or with an empty map.
const std::unordered_map<std::uint32_t, float>* simDoorTimes(GridObj* grid);

} // namespace vesk::engine
