#pragma once
// The simulation of a grid: built when a map is installed, stepped by the grid's tick.
#include "core/bytes.h"

#include <functional>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class GridObj;
struct SimState;

// Builds a new simulation for the grid's current map from the file's simulation sections (when
// present) and stores it in the grid, replacing the old one.
void loadSimulation(script::VM& vm, GridObj* grid, const Bytes& file);
// One simulation frame of the grid; nothing when it has no simulation.
void tickSimulation(script::VM& vm, GridObj* grid, float dt);
// Notes that an item template's mesh is loaded, so that its lane paths may now be read.
void markTemplateMeshLoaded(script::VM& vm, script::Object* templateObject);

// One lane path definition of an item template; its contents come with the lane reader.
struct TemplatePathDef {};
// The lane path definitions of an item template; empty when it has none. Lane paths are not read
// yet: the list is empty unless a test installs templatePathDefsOverride.
std::vector<TemplatePathDef> templatePathDefs(script::VM& vm, script::Object* templateObject);
extern std::function<std::vector<TemplatePathDef>(script::VM&, script::Object*)> templatePathDefsOverride;

} // namespace vesk::engine
