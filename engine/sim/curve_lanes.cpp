#include "engine/sim/curve_lanes.h"

namespace vesk::engine {

std::function<void(script::VM&, GridObj*, const GridData&, LaneGraph&)> rebuildCurveNodesOverride;

void rebuildCurveNodes(script::VM& vm, GridObj* grid, const GridData& map, LaneGraph& graph) {
    if (rebuildCurveNodesOverride) rebuildCurveNodesOverride(vm, grid, map, graph);
}

} // namespace vesk::engine
