// Curved roads drawn from the game's road, track and bridge templates. Not built yet: draws
// nothing.
#include "engine/map/render_cache.h"

namespace vesk::engine {

void collectCurves(Display&, script::VM&, GridObj*, TerrainCache&, std::vector<render::DrawItem>&) {}

} // namespace vesk::engine
