#include "tests/support/geos_peer.h"

#include <geos_c.h>

#include <memory>

namespace vesk::test {

namespace {

// One GEOS context per call: the answers are independent of any other state.
struct Geos {
    GEOSContextHandle_t ctx = GEOS_init_r();
    ~Geos() { GEOS_finish_r(ctx); }
    GEOSCoordSequence* sequence(const PlanePoints& points, bool close) {
        const unsigned n = static_cast<unsigned>(points.size()) + (close ? 1u : 0u);
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, n, 2);
        for (unsigned i = 0; i < n; ++i) {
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
    GEOSGeometry* l = GEOSGeom_createLineString_r(g.ctx, g.sequence(line, false));
    GEOSGeometry* p = GEOSGeom_createPointFromXY_r(g.ctx, x, y);
    double d = -1;
    GEOSDistance_r(g.ctx, p, l, &d);
    g.destroy(p);
    g.destroy(l);
    return d;
}

GeosPlacement geosPlacement(const PlanePoints& ring, double x, double y) {
    Geos g;
    GEOSGeometry* shell = GEOSGeom_createLinearRing_r(g.ctx, g.sequence(ring, true));
    GEOSGeometry* ringLine = GEOSGeom_clone_r(g.ctx, shell);
    GEOSGeometry* polygon = GEOSGeom_createPolygon_r(g.ctx, shell, nullptr, 0);
    GEOSGeometry* p = GEOSGeom_createPointFromXY_r(g.ctx, x, y);
    GeosPlacement out;
    out.valid = GEOSisValid_r(g.ctx, polygon) == 1;
    out.inside = GEOSContains_r(g.ctx, polygon, p) == 1;
    GEOSDistance_r(g.ctx, p, ringLine, &out.distanceToRing);
    g.destroy(p);
    g.destroy(polygon);
    g.destroy(ringLine);
    return out;
}

double geosIntersectionArea(const PlanePoints& ring, double x0, double y0, double x1, double y1) {
    Geos g;
    GEOSGeometry* polygon = GEOSGeom_createPolygon_r(g.ctx, GEOSGeom_createLinearRing_r(g.ctx, g.sequence(ring, true)), nullptr, 0);
    GEOSGeometry* box = GEOSGeom_createRectangle_r(g.ctx, x0, y0, x1, y1);
    GEOSGeometry* cut = GEOSIntersection_r(g.ctx, polygon, box);
    double area = -1;
    if (cut) GEOSArea_r(g.ctx, cut, &area);
    if (cut) g.destroy(cut);
    g.destroy(box);
    g.destroy(polygon);
    return area;
}

} // namespace vesk::test
