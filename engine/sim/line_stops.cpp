#include "engine/sim/line_stops.h"

namespace vesk::engine {

namespace sim {

std::function<void(SimState&)> collectSourcesOverride;

void collectSources(SimState& state) {
    if (collectSourcesOverride) collectSourcesOverride(state);
}

} // namespace sim

std::function<int(script::VM&, GridObj*, int)> simBusPlatformAtTramStopOverride;

int simBusPlatformAtTramStop(script::VM& vm, GridObj* grid, int item) {
    return simBusPlatformAtTramStopOverride ? simBusPlatformAtTramStopOverride(vm, grid, item) : -1;
}

} // namespace vesk::engine
