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

// Sets the night inputs of `view` (atlases, night values, lamp map) from the sky's hour and night
// value; on the last grid with a map and items, brings its lamp map up to date and, at night,
// renders the vehicles' light map and appends their glow sprites to `particles`. Without a running
// day-night cycle only the atlases are set. `items` is left as it is.
void addNightLights(Display& display, script::VM& vm, const std::vector<GridObj*>& maps, script::Object* sky,
                    render::SceneView& view, render::ParticleDrawList& particles, std::vector<render::DrawItem>& items);

} // namespace vesk::engine
