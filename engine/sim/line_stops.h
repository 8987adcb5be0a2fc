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
// Appends every lane node to the source and sink lists it belongs to (the caller empties them).
void collectSources(SimState& state);
extern std::function<void(SimState&)> collectSourcesOverride;
} // namespace sim

// The road lane node under the bus platform of a tram stop item; -1 when there is none.
int simBusPlatformAtTramStop(script::VM& vm, GridObj* grid, int item);
extern std::function<int(script::VM&, GridObj*, int)> simBusPlatformAtTramStopOverride;

// Stops are not built yet: the functions above only call their overrides when a test installed
// them (else they do nothing and find no lane).

} // namespace vesk::engine
