#pragma once
// Curve roads against the map's grid: the terrain levelled under a curve and inside the junctions
// at its ends, and the ground-cover bits of the cells that curves and junctions cover. Heights
// are written in place, clamped to +-32767; main thread only.
#include "engine/map/grid.h"

namespace vesk::engine {

class GridObj;

// Pulls the heights under and beside the curve to just below the road, blending out to the edge
// of its cross-section, and shapes tunnel portals. Bridges (level 1), level 3 and elevated metro
// are left alone. Reports the changed cells with gridEditCellsChanged: call inside an edit batch.
void levelTerrainUnderCurve(GridObj* grid, const GridData::CurveRoad& curve);
// Sets the heights inside the outlines of the junctions at the curve's ends to the junction's
// height, except under bridges leaving them. Reports like levelTerrainUnderCurve.
void levelTerrainUnderJunctions(GridObj* grid, const GridData::CurveRoad& curve);
// Sets the four cover bits of the cells in the inclusive rectangle (clamped to the map) that
// curves and junctions cover, and marks in map.curveCover the cells whose cover it added.
void applyCurveCover(GridData& map, int x0, int y0, int x1, int y1);

} // namespace vesk::engine
