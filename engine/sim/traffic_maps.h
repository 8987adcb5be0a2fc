#pragma once
// The traffic maps of a simulation: per lane node, how far snow has been cleared from it.
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct SimState;

struct TrafficMaps {
    std::vector<float> cleared;  // per lane node, 0 .. 1; nodes beyond the list count as uncleared
};

// Once per frame: the traffic density, footprint and plowed-lane maps. Not built yet: the call is
// recorded (sim_calls.h).
void simTrafficMapsTick(script::VM& vm, GridObj* grid, SimState& state, float dt);

} // namespace vesk::engine
