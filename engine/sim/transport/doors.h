#pragma once
// Door items of the map (level crossings) and their clip values.
#include <cstdint>
#include <unordered_map>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct SimState;

namespace sim {
// Collects the map's door items into state.doors, keeping the phase of every item that was a door
// before, and sets each one's entry of state.doorTimes to -1.
void buildDoors(script::VM& vm, GridObj* grid, SimState& state);
// Advances every door within range of the camera by dt: the door-open clip while a train holds
// one of its track lanes, the door-close clip otherwise. Changes no lane node.
void stepDoors(SimState& state, float dt);
} // namespace sim

// The simulation's door clip value per door item; null without a state or with an empty map.
const std::unordered_map<std::uint32_t, float>* simDoorTimes(GridObj* grid);

} // namespace vesk::engine
