#pragma once
// CGAL, the reference library of computational geometry, on point sets (tests only).
#include "tests/support/geos_peer.h"

namespace vesk::test {

// The area of CGAL's minimum-area enclosing rectangle (min_rectangle_2 over the convex hull of
// `points`); -1 when the points span no area.
double cgalMinRectangleArea(const PlanePoints& points);

} // namespace vesk::test
