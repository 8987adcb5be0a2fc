#pragma once
// The catchment circles of the transport stops visible on a map, which the map renderer colours.
// Tests may replace the body with the override.
#include <functional>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;

// One visible transport-stop circle in world units.
struct StopCircle {
    float x = 0;
    float z = 0;
    float radius = 0;
};

// Fills `out` (replaced) with one circle per active transport-stop controller of the grid (the
// simulation's stops, then the item controllers), each controller once: centred on its item's
// footprint, radius 150 for a "type" of 2 or more, else 100. Empty without grid, map or class.
void visibleStopCircles(script::VM& vm, GridObj* grid, std::vector<StopCircle>& out);

// Replaces visibleStopCircles' body when set (tests).
extern std::function<void(script::VM&, GridObj*, std::vector<StopCircle>&)> visibleStopCirclesOverride;

} // namespace vesk::engine
