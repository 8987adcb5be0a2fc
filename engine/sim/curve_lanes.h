#pragma once
// Lane nodes of the map's curved roads and tracks.
#include <functional>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct GridData;
struct LaneGraph;

// Removes the nodes of the previous run (graph.curveNodes) and makes every curve lane anew.
void rebuildCurveNodes(script::VM& vm, GridObj* grid, const GridData& map, LaneGraph& graph);

// Curve lanes are not made yet: rebuildCurveNodes only calls this when a test installed it.
extern std::function<void(script::VM&, GridObj*, const GridData&, LaneGraph&)> rebuildCurveNodesOverride;

} // namespace vesk::engine
