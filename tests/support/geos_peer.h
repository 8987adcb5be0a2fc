#pragma once
// GEOS, the reference library of planar geometry, on points, polylines and rings (tests only).
#include <utility>
#include <vector>

namespace vesk::test {

using PlanePoints = std::vector<std::pair<double, double>>;

// The distance from (x, y) to the polyline through `line` (at least 2 points).
double geosDistanceToLine(const PlanePoints& line, double x, double y);
// Where (x, y) lies against the polygon whose ring is `ring` (closed by GEOS, at least 3
// points): whether the polygon is valid (its ring does not cross itself), inside (true) or not,
// and its distance to the ring.
struct GeosPlacement {
    bool valid = false;
    bool inside = false;
    double distanceToRing = 0;
};
GeosPlacement geosPlacement(const PlanePoints& ring, double x, double y);
// The area of the polygon of `ring` (closed by GEOS, at least 3 points; GEOSArea_r).
double geosPolygonArea(const PlanePoints& ring);
// The area the polygon of `ring` (closed by GEOS) shares with the rectangle [x0, x1] x [y0, y1];
// -1 when GEOS fails.
double geosIntersectionArea(const PlanePoints& ring, double x0, double y0, double x1, double y1);
// The corners of the convex hull of `points` (GEOSConvexHull_r), the closing repeat dropped;
// empty when the hull is not a polygon.
PlanePoints geosConvexHullRing(const PlanePoints& points);
// The area of GEOS's minimum rotated rectangle around `points` (GEOSMinimumRotatedRectangle_r);
// -1 when GEOS fails.
double geosMinimumRotatedRectangleArea(const PlanePoints& points);

// The pieces of the polyline `line` inside the rectangle [x0, x1] x [y0, y1], each a polyline,
// in GEOS's order (GEOSClipByRect).
std::vector<PlanePoints> geosClipLineByRect(const PlanePoints& line, double x0, double y0, double x1, double y1);
// The polyline `line` simplified by Douglas and Peucker at `tolerance` (GEOSSimplify).
PlanePoints geosSimplifyLine(const PlanePoints& line, double tolerance);
// The points where the polylines `a` and `b` cross or touch (GEOSIntersection), in GEOS's order;
// shared stretches are left out.
PlanePoints geosLineIntersectionPoints(const PlanePoints& a, const PlanePoints& b);

} // namespace vesk::test
