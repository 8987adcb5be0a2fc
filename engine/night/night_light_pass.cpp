#include "engine/night/night_light_pass.h"

namespace vesk::engine {

void addNightLights(Display&, script::VM&, const std::vector<GridObj*>&, script::Object*, render::SceneView&,
                    render::ParticleDrawList&, std::vector<render::DrawItem>&) {}

} // namespace vesk::engine
