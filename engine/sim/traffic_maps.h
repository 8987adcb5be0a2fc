#pragma once
// The traffic maps of a simulation: per lane node, how far snow has been cleared from it; and
// what the scene's shader hooks read of a map's traffic.
#include <cstdint>
#include <vector>

namespace vesk::script {
class Object;
class VM;
}

namespace vesk::engine {

class GridObj;
struct SimState;

struct TrafficMaps {
    std::vector<float> cleared;  // per lane node, 0 .. 1; nodes beyond the list count as uncleared
};

// The lane traffic texture, its rectangle and lane-cell terms when the map has a simulation;
// nothing written otherwise. Not built yet: writes nothing.
void gridTrafficMaps(script::Object* map, std::uint32_t& texture, float trafficRect[4], float laneCells[4]);
// The footprint atlas texture and its rectangle when the map's simulation has footprints;
// nothing written otherwise. Not built yet: writes nothing.
void gridFootprints(script::Object* map, std::uint32_t& texture, float rect[4]);
// Once per frame: the traffic density, footprint and plowed-lane maps. Not built yet: the call is
// recorded (sim_calls.h).
void simTrafficMapsTick(script::VM& vm, GridObj* grid, SimState& state, float dt);

} // namespace vesk::engine
