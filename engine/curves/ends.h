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
#include <vector>

namespace vesk::engine {

// sameCurve: declared with the map model that calls them (engine/map/neighbours.h).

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

// End 0 (the start) or any other (the end) lies within half a unit of a map edge and points out
// through it nearly square.
bool curveEndOffMap(const GridData& map, const GridData::CurveRoad& curve, int end);
// The end points of a map's curves sorted by x, so that the curves with an end at a point are
// found without walking every curve. Holds indices into the map's curves: make it anew when they
// change.
class CurveEndIndex {
public:
    explicit CurveEndIndex(const GridData& map);
    // Calls visit(curve index) for each end that meets (x, z) as curvePointsMeet says.
    template <class Visit> void forEachEndAt(float x, float z, Visit&& visit) const;
    // The indices of the express roads, ascending: the roads ramps attach to.
    const std::vector<int>& expressRoads() const { return expressRoads_; }

private:
    struct End {
        float x, z;
        int curve;
    };
    std::vector<End> ends_;  // finite points only: others meet nothing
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

template <class Visit> void CurveEndIndex::forEachEndAt(float x, float z, Visit&& visit) const {
    auto it = std::lower_bound(ends_.begin(), ends_.end(), x - 0.25f, [](const End& e, float v) { return e.x < v; });
    // The window is a little wider than the meeting distance; the exact test follows.
    for (; it != ends_.end() && it->x <= x + 0.25f; ++it)
        if (curvePointsMeet(it->x, it->z, x, z)) visit(it->curve);
}

} // namespace vesk::engine
