#pragma once
// The catchment circles of the transport stops visible on a map, which the map renderer colours.
// Not built yet: no circles; tests set the override.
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

// Fills `out` (replaced) with a circle per visible transport-stop controller of the grid; empty
// when the class "gsTransportStopController" does not exist.
void visibleStopCircles(script::VM& vm, GridObj* grid, std::vector<StopCircle>& out);

// Replaces visibleStopCircles' body when set (tests).
extern std::function<void(script::VM&, GridObj*, std::vector<StopCircle>&)> visibleStopCirclesOverride;

} // namespace vesk::engine
