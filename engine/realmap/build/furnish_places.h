#pragma once
// Small helpers that the steps of the place pass share. Positions are doubles in cells of the
// grid being built.
#include "engine/realmap/import_data.h"
#include "engine/realmap/geometry.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vesk::engine {

class GridObj;
struct OsmApplyState;

// The first of `names` that the grid's catalogue knows; empty when none is.
std::string osmFirstKnownOf(const GridObj* grid, std::initializer_list<const char*> names);

// False for an empty outline and for one with a point farther than twice the map's larger side
// (plus 64 cells) off the map, or not finite: the place layouts pass such records over.
bool osmPlaceInReach(const std::vector<OsmPoint>& outline, std::int32_t width, std::int32_t length);

// The point centre + along * long axis + across * short axis of the box.
OsmPoint osmBoxPoint(const OsmBox& box, double along, double across);

// p + k * d.
OsmPoint osmPointAlong(OsmPoint p, OsmPoint d, double k);

// True when the cell under `p` lies in columns and rows 1 .. size - 2 and is Free or Paved (a
// cell-class map shorter than the grid reads as taken).
bool osmOpenCellAt(const OsmApplyState& state, std::int32_t width, std::int32_t length, OsmPoint p);

} // namespace vesk::engine
