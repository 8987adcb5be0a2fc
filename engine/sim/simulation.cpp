// The simulation is not built yet: a grid gets none and its tick does nothing.
#include "engine/sim/simulation.h"

#include "engine/map/item_shapes.h"

namespace vesk::engine {

void loadSimulation(script::VM& vm, GridObj* grid, const Bytes&) { gridDebugConflicts(vm, grid); }

void tickSimulation(script::VM&, GridObj*, float) {}

void markTemplateMeshLoaded(script::VM&, script::Object*) {}

std::function<std::vector<TemplatePathDef>(script::VM&, script::Object*)> templatePathDefsOverride;

std::vector<TemplatePathDef> templatePathDefs(script::VM& vm, script::Object* templateObject) {
    return templatePathDefsOverride ? templatePathDefsOverride(vm, templateObject) : std::vector<TemplatePathDef>{};
}

} // namespace vesk::engine
