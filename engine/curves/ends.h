#pragma once
// The ends of curve roads: where they leave the map, which are free (dead-end caps), which another
// curve continues, where an express road meets a large road, the open ends of one-way chains and
// tunnel portals; and the ramp ports beside express roads. Curves join only by coinciding end
// points (|dx| < 0.2 and |dz| < 0.2, heights not compared); nothing is stored, every answer is
// derived from the map's current curve list, so curve indices are stale after an edit.
// Pure functions of the map; main thread (the map is not locked).
#include "engine/curves/profile.h"
#include "engine/map/neighbours.h"
#include "render/math.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace vesk::engine {

// Same ground geometry and handles (each within 0.01) and the same kind; heights, flags, level,
// stops and name are not compared.
bool sameCurve(const GridData::CurveRoad& a, const GridData::CurveRoad& b);

// A place beside an express-road piece where a ramp curve attaches.
struct RampPort {
    int curve = -1;       // index of the express road in the map's list
    int piece = 0;        // its piece, in arc order
    int side = 1;         // +1 along the sample side vector, -1 against it
    bool enter = true;    // entry port (false: exit)
    float arc = 0.0f;     // arc of the piece centre
    render::Vec3 point;   // position of the port
    render::Vec3 dir;     // unit direction along which a ramp leaves the road
    int ramp = -1;        // ramp curve joined there, -1 when none
    int rampEnd = 0;      // 0: the ramp's start is at the port, 1: its end
};

// Two curve end points meet: |dx| < 0.2 and |dz| < 0.2.
inline bool curvePointsMeet(float ax, float az, float bx, float bz) {
    return std::fabs(ax - bx) < 0.2f && std::fabs(az - bz) < 0.2f;
}

// Points by strips of half a unit along x and by z within a strip, so that the points near a
// point are found among a few, even where many lie on one line across the map (a grid of roads
// along the axes). Holds finite points only: others meet nothing.
class PointStrips {
public:
    void add(float x, float z, int id);
    // Sorts what was added; call once before forEachNear.
    void finish();
    // Calls visit(px, pz, id) for every point within 0.25 of (x, z) along each axis (callers test
    // the meeting distance themselves), in no particular order.
    template <class Visit> void forEachNear(float x, float z, Visit&& visit) const;

private:
    struct Point {
        double strip;  // floor(2x)
        float z, x;
        int id;
    };
    static double stripOf(double x) { return std::floor(x * 2.0); }
    std::vector<Point> points_;
};

// End 0 (the start) or any other (the end) lies within half a unit of a map edge and points out
// through it nearly square.
bool curveEndOffMap(const GridData& map, const GridData::CurveRoad& curve, int end);
// The end points of a map's curves in strips (PointStrips), so that the curves with an end at a
// point are found without walking every curve. Holds indices into the map's curves: make it anew
// when they change.
class CurveEndIndex {
public:
    explicit CurveEndIndex(const GridData& map);
    // Calls visit(curve index) for each end that meets (x, z) as curvePointsMeet says.
    template <class Visit> void forEachEndAt(float x, float z, Visit&& visit) const;
    // The indices of the express roads, ascending: the roads ramps attach to.
    const std::vector<int>& expressRoads() const { return expressRoads_; }

private:
    PointStrips ends_;  // of curve indices
    std::vector<int> expressRoads_;
};

// The ends that get a dead-end cap. With `index` (made from `map`), other curves' ends and the
// express roads a ramp may end on are looked up in it instead of walking every curve.
CurveEnds curveFreeEnds(const GridData& map, const GridData::CurveRoad& curve, const CurveEndIndex* index = nullptr);
// A ramp end lying on a port of an express road.
bool curveEndOnRampPort(const GridData& map, const GridData::CurveRoad& curve, int end);
// Another curve of the same level has an end at this end.
bool curveEndContinues(const GridData& map, const GridData::CurveRoad& curve, int end);
// The kind (1 or 2) of a large road or avenue meeting this express-road end head-on, else -1.
int curveExpressTransition(const GridData& map, const GridData::CurveRoad& curve, int end);
// The ends of a one-way chain that no one-way curve feeds (start) or takes on (end); both false
// for a two-way curve and for an end inside a junction (its trim above 0). With `index` (made
// from `map`), the curves with an end at each end are looked up in it instead of walking every
// curve.
void curveOneWayMeets(const GridData& map, const GridData::CurveRoad& curve, float startTrim, float endTrim,
                      bool& startOpen, bool& endOpen, const CurveEndIndex* index = nullptr);
// Whether the tunnel is open to the surface at `arc` (measured along the shape with `ends`):
// within one stretched piece plus `margin` of an end the tunnel does not continue. Always true
// for a curve that is no tunnel.
bool curveTunnelOpen(const GridData& map, const GridData::CurveRoad& curve, float arc, CurveEnds ends, float margin);
// The four ports of every piece of express road `curveIndex` (none for another kind or index).
std::vector<RampPort> expressRampPorts(const GridData& map, int curveIndex);
// The ports that ramp curves use, with the ramp filled in.
std::vector<RampPort> usedRampPorts(const GridData& map);
// How the renderer turns the entry or exit piece at a port.
void rampPortBend(const RampPort& port, float& sideways, float& forward);

// The tunnel-portal answer of one curve with the neighbour scan and the sampling done once, for
// callers that ask it at many arcs. The map and curve must outlive it and stay unchanged.
class TunnelPortals {
public:
    TunnelPortals(const GridData& map, const GridData::CurveRoad& curve);
    bool open(float arc, CurveEnds ends, float margin) const;

private:
    const GridData::CurveRoad& curve_;
    bool tunnel_ = false;
    bool startContinues_ = false;
    bool endContinues_ = false;
    float length_ = 0.0f;
    float piece_ = 0.0f;  // one stretched piece
};

template <class Visit> void PointStrips::forEachNear(float x, float z, Visit&& visit) const {
    if (!std::isfinite(x) || !std::isfinite(z)) return;
    // A point within 0.25 of x lies in one of these strips; at sizes where a double's step
    // exceeds one, b0 + 1 is b0 or b1 and no strip lies between.
    const double b0 = stripOf(double{x} - 0.25), b1 = stripOf(double{x} + 0.25);
    const double zLow = double{z} - 0.25, zHigh = double{z} + 0.25;
    const double strips[3] = {b0, b0 + 1.0, b1};
    for (int k = 0; k < 3; ++k) {
        const double b = strips[k];
        if (b > b1 || (k > 0 && b == strips[k - 1]) || (k == 2 && b == strips[0])) continue;
        auto it = std::lower_bound(points_.begin(), points_.end(), std::pair{b, zLow}, [](const Point& p, const std::pair<double, double>& v) {
            return p.strip < v.first || (p.strip == v.first && double{p.z} < v.second);
        });
        for (; it != points_.end() && it->strip == b && double{it->z} <= zHigh; ++it)
            if (std::fabs(double{it->x} - double{x}) <= 0.25) visit(it->x, it->z, it->id);
    }
}

template <class Visit> void CurveEndIndex::forEachEndAt(float x, float z, Visit&& visit) const {
    // The window is a little wider than the meeting distance; the exact test follows.
    ends_.forEachNear(x, z, [&](float ex, float ez, int curve) {
        if (curvePointsMeet(ex, ez, x, z)) visit(curve);
    });
}

} // namespace vesk::engine
