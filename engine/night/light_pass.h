#pragma once
// The night-light share of a viewport pass: lamp heads, the light map and the scene view's night
// inputs. Main thread only.
#include "render/records.h"

#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class Display;
class GridObj;

// Collects the lamp heads of the maps' items, renders the light map and fills the night inputs
// of `view`; may append to `particles` and `items`. Not built yet: changes nothing.
void addNightLights(Display& display, script::VM& vm, const std::vector<GridObj*>& maps, script::Object* sky,
                    render::SceneView& view, render::ParticleDrawList& particles, std::vector<render::DrawItem>& items);

} // namespace vesk::engine
