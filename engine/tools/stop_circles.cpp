#include "engine/tools/stop_circles.h"

namespace vesk::engine {

std::function<void(script::VM&, GridObj*, std::vector<StopCircle>&)> visibleStopCirclesOverride;

void visibleStopCircles(script::VM& vm, GridObj* grid, std::vector<StopCircle>& out) {
    out.clear();
    if (visibleStopCirclesOverride) visibleStopCirclesOverride(vm, grid, out);
}

} // namespace vesk::engine
