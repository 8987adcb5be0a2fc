#pragma once
// What the real-world map import and the curve-road tool ask of the grid-piece roads: the open
// ends of road blocks near a world point and the replacement of the piece at such an end, and
// the builder that turns a whole map of wanted block connections into placed road pieces.
// Main thread only.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class ControlObj;
class GridObj;

// Lays the road blocks of `masks` (block corner -> wanted connections, changed in place: dropped
// connections stay dropped) as road pieces and appends the new items to `placed`; returns how
// many were placed. The view's tool variables are given back and no preview is left, also when a
// script error leaves the call. 0 without a control, grid or map.
unsigned toolBuildRoadNetwork(script::VM& vm, ControlObj* control, GridObj* grid,
                              std::map<std::pair<int, int>, unsigned>& masks, std::vector<unsigned>& placed);

// One open end of a road block. direction: x and z each -1, 0 or +1, y 0 (not normalised).
struct RoadEnd {
    std::int32_t item = -1;
    float point[3] = {0.0f, 0.0f, 0.0f};
    float direction[3] = {0.0f, 0.0f, 0.0f};
    bool deadEnd = false;    // the piece has this one connection only
    bool tramBlock = false;  // a type-10 tram piece without a road, found by a search for type 2
};

// The open ends of the road blocks of piece `type` whose end point lies within `radius` of the
// world point (x, z), nearest first. Empty without a map, or for a non-finite point or radius.
std::vector<RoadEnd> findSmallRoadEnds(script::VM& vm, ControlObj* control, GridObj* grid, int type, float x, float z,
                                       float radius);
// Replaces the road block of `end` by the piece that connects back into the block and, with
// `open`, also out through the end; the items hanging on the old piece move to the new one. The
// new item, or -1 with nothing changed. The caller holds an edit batch open; `timelineOwner`
// records the change.
int replaceRoadBlockEnd(script::VM& vm, ControlObj* control, GridObj* grid, const RoadEnd& end, bool open,
                        script::Object* timelineOwner);
// Replaces the tram dead end that lies on the road block of `end` (the first tram item hanging on
// it decides) by a tram piece that runs through the end. The new item, or -1 with nothing changed.
int openTramBlockEnd(script::VM& vm, ControlObj* control, GridObj* grid, const RoadEnd& end,
                     script::Object* timelineOwner);

} // namespace vesk::engine
