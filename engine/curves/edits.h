#pragma once
// The one way curve roads change: applyCurveEdit adds or removes one curve inside a map edit
// batch and reports the changed cells; splitCurve cuts a curve in two without changing its
// course. Main thread only.
#include "engine/map/neighbours.h"
#include "render/math.h"

#include <array>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

// applyCurveEdit: declared with the map model that calls them (engine/map/neighbours.h).

class GridObj;

// Appends the cell rectangles (x0, z0, x1, z1) of the junctions at the curve's ends.
void curveJunctionCells(const GridData& map, const GridData::CurveRoad& curve, std::vector<std::array<int, 4>>& rects);
// Cuts `curve` at `arc` (held 0.01 inside its ends) into `first` and `second`, whose ground
// courses together are the curve's; stops go to the half they lie on. Returns the split point.
render::Vec3 splitCurve(const GridData::CurveRoad& curve, float arc, GridData::CurveRoad& first,
                        GridData::CurveRoad& second);

} // namespace vesk::engine
