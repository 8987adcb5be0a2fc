/*
 * Answers plane-geometry questions with GEOS through its reentrant C interface. Each public
 * function opens its own context, builds geometries from point lists, runs its query and copies
 * the answer into plain C++ values before it destroys the geometries. Ownership follows the GEOS
 * rules: creating a geometry takes over the sequence or parts passed in, operations return new
 * geometries that must be destroyed, and getters return pointers borrowed from their parent.
 */
#include "tests/support/geos_peer.h"

#include <geos_c.h>

#include <memory>
#include <vector>

namespace vesk::test {

namespace {

// One GEOS context per call: the answers are independent of any other state.
struct Geos {
    // No message handler is installed, so a GEOS error shows up just in return values. Geometries
    // must be destroyed before this context ends, which is why the functions declare their Geos
    // first.
    GEOSContextHandle_t ctx = GEOS_init_r();
    ~Geos() { GEOS_finish_r(ctx); }
    GEOSCoordSequence* sequence(const PlanePoints& points, bool close) {
        const unsigned n = static_cast<unsigned>(points.size()) + (close ? 1u : 0u);
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, n, 2);
        for (unsigned i = 0; i < n; ++i) {
            // When closing, the last index wraps to the first point: 4 points give 5 coordinates,
            // from indexes 0 1 2 3 0. The modulo needs a non-empty list in that case.
            const auto& p = points[i % points.size()];
            GEOSCoordSeq_setXY_r(ctx, seq, i, p.first, p.second);
        }
        return seq;
    }
    void destroy(GEOSGeometry* g) { GEOSGeom_destroy_r(ctx, g); }
};

} // namespace

double geosDistanceToLine(const PlanePoints& line, double x, double y) {
    Geos g;
    // The line takes over the sequence, so destroying the line frees both.
    GEOSGeometry* l = GEOSGeom_createLineString_r(g.ctx, g.sequence(line, false));
    GEOSGeometry* p = GEOSGeom_createPointFromXY_r(g.ctx, x, y);
    // Stays -1, an impossible distance, if GEOS fails to compute one.
    double d = -1;
    GEOSDistance_r(g.ctx, p, l, &d);
    g.destroy(p);
    g.destroy(l);
    return d;
}

GeosPlacement geosPlacement(const PlanePoints& ring, double x, double y) {
    Geos g;
    GEOSGeometry* shell = GEOSGeom_createLinearRing_r(g.ctx, g.sequence(ring, true));
    // The polygon below takes over the shell, so the ring is copied first. The distance must be
    // measured to the ring as a line, since a point inside the polygon has distance 0 to the
    // polygon itself.
    GEOSGeometry* ringLine = GEOSGeom_clone_r(g.ctx, shell);
    GEOSGeometry* polygon = GEOSGeom_createPolygon_r(g.ctx, shell, nullptr, 0);
    GEOSGeometry* p = GEOSGeom_createPointFromXY_r(g.ctx, x, y);
    GeosPlacement out;
    out.valid = GEOSisValid_r(g.ctx, polygon) == 1;
    // A point on the ring is not contained, so it reports inside = false with distance 0.
    // Comparing with 1 matters because GEOS returns 2 on an exception, which would otherwise count
    // as true.
    out.inside = GEOSContains_r(g.ctx, polygon, p) == 1;
    GEOSDistance_r(g.ctx, p, ringLine, &out.distanceToRing);
    g.destroy(p);
    g.destroy(polygon);
    g.destroy(ringLine);
    return out;
}

double geosPolygonArea(const PlanePoints& ring) {
    Geos g;
    GEOSGeometry* polygon = GEOSGeom_createPolygon_r(g.ctx, GEOSGeom_createLinearRing_r(g.ctx, g.sequence(ring, true)), nullptr, 0);
    double area = -1;
    GEOSArea_r(g.ctx, polygon, &area);
    g.destroy(polygon);
    return area;
}

double geosIntersectionArea(const PlanePoints& ring, double x0, double y0, double x1, double y1) {
    Geos g;
    GEOSGeometry* polygon = GEOSGeom_createPolygon_r(g.ctx, GEOSGeom_createLinearRing_r(g.ctx, g.sequence(ring, true)), nullptr, 0);
    GEOSGeometry* box = GEOSGeom_createRectangle_r(g.ctx, x0, y0, x1, y1);
    GEOSGeometry* cut = GEOSIntersection_r(g.ctx, polygon, box);
    double area = -1;
    // A rectangle that misses the polygon yields an empty geometry with area 0; a null result
    // means failure and leaves -1.
    if (cut) GEOSArea_r(g.ctx, cut, &area);
    if (cut) g.destroy(cut);
    g.destroy(box);
    g.destroy(polygon);
    return area;
}

namespace {

GEOSGeometry* geosMultiPoint(Geos& g, const PlanePoints& points) {
    std::vector<GEOSGeometry*> parts;
    parts.reserve(points.size());
    for (const auto& [x, y] : points) parts.push_back(GEOSGeom_createPointFromXY_r(g.ctx, x, y));
    // The collection takes over the points but not the pointer array, so the vector may go out of
    // scope while the points must not be destroyed one by one.
    return GEOSGeom_createCollection_r(g.ctx, GEOS_MULTIPOINT, parts.data(), static_cast<unsigned>(parts.size()));
}

PlanePoints geosLinePoints(GEOSContextHandle_t ctx, const GEOSGeometry* line) {
    PlanePoints out;
    // Borrowed from the line, so it is not destroyed here and is valid just as long as the line
    // is.
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(ctx, line);
    unsigned n = 0;
    GEOSCoordSeq_getSize_r(ctx, seq, &n);
    for (unsigned i = 0; i < n; ++i) {
        double x = 0, y = 0;
        GEOSCoordSeq_getXY_r(ctx, seq, i, &x, &y);
        out.push_back({x, y});
    }
    return out;
}

} // namespace

PlanePoints geosConvexHullRing(const PlanePoints& points) {
    Geos g;
    GEOSGeometry* all = geosMultiPoint(g, points);
    GEOSGeometry* hull = GEOSConvexHull_r(g.ctx, all);
    PlanePoints out;
    // Points on one line have a line as their hull, and a single point has a point; both leave the
    // result empty.
    if (hull && GEOSGeomTypeId_r(g.ctx, hull) == GEOS_POLYGON) {
        // The exterior ring belongs to the hull, so its points are copied out before the hull is
        // destroyed.
        out = geosLinePoints(g.ctx, GEOSGetExteriorRing_r(g.ctx, hull));
        if (!out.empty()) out.pop_back();  // the ring's closing point
    }
    if (hull) g.destroy(hull);
    g.destroy(all);
    return out;
}

double geosMinimumRotatedRectangleArea(const PlanePoints& points) {
    Geos g;
    GEOSGeometry* all = geosMultiPoint(g, points);
    GEOSGeometry* rect = GEOSMinimumRotatedRectangle_r(g.ctx, all);
    double area = -1;
    // The null test comes first, so the area is not asked of a missing rectangle.
    if (!rect || !GEOSArea_r(g.ctx, rect, &area)) area = -1;
    if (rect) g.destroy(rect);
    g.destroy(all);
    return area;
}

std::vector<PlanePoints> geosClipLineByRect(const PlanePoints& line, double x0, double y0, double x1, double y1) {
    Geos g;
    GEOSGeometry* l = GEOSGeom_createLineString_r(g.ctx, g.sequence(line, false));
    GEOSGeometry* cut = GEOSClipByRect_r(g.ctx, l, x0, y0, x1, y1);
    std::vector<PlanePoints> out;
    if (cut) {
        // A single line counts as one part and is returned as its own part 0, so one piece and
        // several pieces go through the same loop. The parts belong to the cut.
        const int parts = GEOSGetNumGeometries_r(g.ctx, cut);
        for (int i = 0; i < parts; ++i) {
            const GEOSGeometry* part = GEOSGetGeometryN_r(g.ctx, cut, i);
            if (GEOSGeomTypeId_r(g.ctx, part) == GEOS_LINESTRING) out.push_back(geosLinePoints(g.ctx, part));
        }
        g.destroy(cut);
    }
    g.destroy(l);
    return out;
}

PlanePoints geosSimplifyLine(const PlanePoints& line, double tolerance) {
    Geos g;
    GEOSGeometry* l = GEOSGeom_createLineString_r(g.ctx, g.sequence(line, false));
    // Douglas-Peucker keeps a subset of the given points, so no new coordinates appear. A null
    // result gives an empty list.
    GEOSGeometry* simple = GEOSSimplify_r(g.ctx, l, tolerance);
    PlanePoints out;
    if (simple) {
        out = geosLinePoints(g.ctx, simple);
        g.destroy(simple);
    }
    g.destroy(l);
    return out;
}

PlanePoints geosLineIntersectionPoints(const PlanePoints& a, const PlanePoints& b) {
    Geos g;
    GEOSGeometry* la = GEOSGeom_createLineString_r(g.ctx, g.sequence(a, false));
    GEOSGeometry* lb = GEOSGeom_createLineString_r(g.ctx, g.sequence(b, false));
    GEOSGeometry* cut = GEOSIntersection_r(g.ctx, la, lb);
    PlanePoints out;
    if (cut) {
        const int parts = GEOSGetNumGeometries_r(g.ctx, cut);
        for (int i = 0; i < parts; ++i) {
            const GEOSGeometry* part = GEOSGetGeometryN_r(g.ctx, cut, i);
            // Lines that overlap along a stretch yield line parts, which are skipped here. An
            // empty point has no coordinates to read, so it is skipped too.
            if (GEOSGeomTypeId_r(g.ctx, part) != GEOS_POINT || GEOSisEmpty_r(g.ctx, part) == 1) continue;
            double x = 0, y = 0;
            GEOSGeomGetX_r(g.ctx, part, &x);
            GEOSGeomGetY_r(g.ctx, part, &y);
            out.push_back({x, y});
        }
        g.destroy(cut);
    }
    g.destroy(lb);
    g.destroy(la);
    return out;
}

} // namespace vesk::test
