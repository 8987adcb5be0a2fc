// The imported ground picture draped over the terrain. Not built yet: draws nothing.
#include "engine/map/render_cache.h"

namespace vesk::engine {

void collectGroundOverlay(Display&, GridObj*, std::vector<render::DrawItem>&) {}

} // namespace vesk::engine
