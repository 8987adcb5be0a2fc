/*
 * Leaves the particle list as it is, whatever maps are passed.
 */
#include "engine/scene/traffic_lights.h"

namespace vesk::engine {

void addTrafficLights(Display&, script::VM&, const std::vector<GridObj*>&, const render::SceneView&,
                      render::ParticleDrawList&) {}

} // namespace vesk::engine
