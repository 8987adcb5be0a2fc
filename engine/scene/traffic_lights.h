#pragma once
// Traffic-light glows: the lamps of the maps' traffic-light items, signalling in junction phases.
#include <vector>

namespace vesk::script {
class VM;
}
namespace vesk::render {
struct SceneView;
struct ParticleDrawList;
}

namespace vesk::engine {

class Display;
class GridObj;

// Appends the glow sprites of the lit lamps (and their batch) to `particles` and the night light
// points of lights near the camera. Not built yet: adds nothing.
void addTrafficLights(Display& display, script::VM& vm, const std::vector<GridObj*>& maps,
                      const render::SceneView& view, render::ParticleDrawList& particles);

} // namespace vesk::engine
