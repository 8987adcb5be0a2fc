#pragma once
// Spots along the edge of an imported place's outline, for things set just inside it. Positions
// are doubles in cells of the grid. Pure.
#include "engine/realmap/import_data.h"

#include <vector>

namespace vesk::engine {

struct GridData;

// The longest side a place's box may have on `map`: four times its width plus its length. Walks
// over larger outlines (broken data) would take time without end.
double osmPlaceReach(const GridData& map);

// The length of the closed outline (its last point joins its first).
double osmOutlinePerimeter(const std::vector<OsmPoint>& outline);

// The spot `distance` along the closed outline from its first point: walking its edges, those
// shorter than 1e-9 skipped, on the first edge a -> b whose running length reaches it. `normal`
// is the edge's left normal when the point `reach` along it lies inside the outline, else the
// right one. False (outputs untouched) when the walk ends before the distance.
bool osmOutlineEdgeSpot(const std::vector<OsmPoint>& outline, double distance, double reach, OsmPoint& at, OsmPoint& normal);

} // namespace vesk::engine
