// The simulation is not built yet: a grid gets none and its tick does nothing.
#include "engine/sim/simulation.h"

namespace vesk::engine {

void loadSimulation(script::VM&, GridObj*, const Bytes&) {}

void tickSimulation(script::VM&, GridObj*, float) {}

void markTemplateMeshLoaded(script::VM&, script::Object*) {}

} // namespace vesk::engine
