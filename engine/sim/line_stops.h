#pragma once
// Stops, platforms and the places where traffic enters and leaves the map.
#include <functional>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct SimState;

namespace sim {
// Appends every open lane node to the traffic source and sink lists it belongs to, in node order
// (the caller empties them first). VESK_DEBUG_SIM logs the road sources and an edge-to-edge route.
void collectSources(SimState& state);
} // namespace sim

// The road lane node under the bus platform of a tram stop item; -1 when there is none.
int simBusPlatformAtTramStop(script::VM& vm, GridObj* grid, int item);
extern std::function<int(script::VM&, GridObj*, int)> simBusPlatformAtTramStopOverride;

// Stops are not registered yet: simBusPlatformAtTramStop only calls its override when a test
// installed it (else it finds no lane).

} // namespace vesk::engine
