#pragma once
// Lane nodes of the map's curved roads and tracks: template pieces along the curves, small-road
// lanes cut from samples, dead-end caps and turning loops, junction turn lanes, tram twins of
// railway lanes and the marks of lanes crossing the map's edge.
#include "render/math.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
class ObjectObj;
struct CurveArm;
struct GridData;
struct LaneGraph;

// Removes the nodes of the previous run (graph.curveNodes, they stay as tombstones) and makes
// every curve lane anew, then the crossing pairs and tram extras. May run again at any time.
void rebuildCurveNodes(script::VM& vm, GridObj* grid, const GridData& map, LaneGraph& graph);

// When a test installed it, rebuildCurveNodes runs this instead of the pass.
extern std::function<void(script::VM&, GridObj*, const GridData&, LaneGraph&)> rebuildCurveNodesOverride;

// Appends a generated lane node (finished, linked through `scratch`) and lists it in
// graph.curveNodes; returns its index.
int addCurveNode(LaneGraph& graph, std::vector<int>& scratch, std::uint32_t flags, render::Vec3 p0, render::Vec3 p1,
                 render::Vec3 t0, render::Vec3 t1);
// The grid object's item template of that name; null for a null grid, an empty name or none.
ObjectObj* templateByName(GridObj* grid, const std::string& name);
// The height of a street tram lane end within 0.3 of the point (in x and z), else `fallback`.
float tramEndHeight(const LaneGraph& graph, render::Vec3 point, float fallback);
// Where the lanes of an arm end at its junction, for traffic coming in (`incoming`) or going out.
std::vector<render::Vec3> junctionLaneEnds(const CurveArm& arm, render::Vec3 side, bool incoming);

} // namespace vesk::engine
