// The per-frame map collector: turns a grid's terrain cache into the draw items of one view.
// Not built yet: collects nothing.
#include "engine/map/render_cache.h"

namespace vesk::engine {

void collectGrid(Display&, script::VM&, GridObj*, const render::Vec3&, const render::Mat4&, float, float, float,
                 std::vector<render::DrawItem>&, float) {}

} // namespace vesk::engine
