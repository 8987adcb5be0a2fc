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

class GridObj;

// Adds the curve (unless the list holds the same curve, by sameCurve) and levels the terrain
// under it and its junctions, or removes the first same curve; then rebuilds the stop anchors,
// appends the changed rectangles (the curve's, and its junctions' before and after) to the
// grid's curve changes, raises curveGeneration and marks the cells changed. Nothing without a
// map; a record holding a float the map file could not keep is refused with one warning.
void applyCurveEdit(script::VM& vm, GridObj* grid, const GridData::CurveRoad& curve, bool add);

// Appends the cell rectangles (x0, z0, x1, z1) of the junctions at the curve's ends.
void curveJunctionCells(const GridData& map, const GridData::CurveRoad& curve, std::vector<std::array<int, 4>>& rects);
// Cuts `curve` at `arc` (held 0.01 inside its ends) into `first` and `second`, whose ground
// courses together are the curve's; stops go to the half they lie on. Returns the split point.
render::Vec3 splitCurve(const GridData::CurveRoad& curve, float arc, GridData::CurveRoad& first,
                        GridData::CurveRoad& second);

} // namespace vesk::engine
