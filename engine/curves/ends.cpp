/*
 * Answers what lies at the ends of a curve: another curve, the map edge, a ramp port of an express
 * road or a tunnel mouth. The answers come from comparing ground positions within small
 * tolerances, since curves hold no links to each other. Several queries take an optional
 * CurveEndIndex that replaces the scan over the curve list; it stores positions in that list, so
 * it must be built again after the list changes. Ramp ports are not stored either: they are
 * computed from the express road's samples, and a ramp uses one when its end lies on it.
 */
#include "engine/curves/ends.h"

#include "engine/curves/math.h"
#include "engine/curves/sampling.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

using Curve = GridData::CurveRoad;
using render::Vec3;

namespace {

// Ground position only. Height is left out, so ends at different heights can still meet; callers
// that care compare the level themselves.
struct EndPoint {
    float x, z;
};

EndPoint endPoint(const Curve& c, int end) {
    return end != 0 ? EndPoint{c.endPoint[0], c.endPoint[2]} : EndPoint{c.startPoint[0], c.startPoint[2]};
}

bool endsMeet(const Curve& c, int end, const EndPoint& p) {
    const EndPoint q = endPoint(c, end);
    return curvePointsMeet(q.x, q.z, p.x, p.z);
}

// Some other curve accepted by `take` has its start or end at p.
template <class Take>
bool otherEndAt(const GridData& map, const Curve& self, const EndPoint& p, Take take, const CurveEndIndex* index = nullptr) {
    // The visit cannot be stopped early, so found keeps the first hit and short-circuits the
    // remaining tests. The curve itself is in the index too, which is why sameCurve is still
    // needed here.
    if (index) {
        bool found = false;
        index->forEachEndAt(p.x, p.z, [&](int c) {
            const Curve& other = map.curves[static_cast<std::size_t>(c)];
            found = found || (take(other) && !sameCurve(other, self));
        });
        return found;
    }
    for (const Curve& other : map.curves) {
        if (!take(other) || sameCurve(other, self)) continue;
        if (endsMeet(other, 0, p) || endsMeet(other, 1, p)) return true;
    }
    return false;
}

// Tests each axis separately, so the reach is a square: an offset of 0.29 on both axes passes
// although the distance is about 0.41.
bool portMeets(const RampPort& port, const EndPoint& p) {
    return std::fabs(port.point.x - p.x) < 0.3f && std::fabs(port.point.z - p.z) < 0.3f;
}

bool endOnRampPort(const GridData& map, const Curve& curve, int end, const CurveEndIndex* index);

} // namespace

// Identity by geometry and kind. Heights, level, flags and stops are not compared, so records
// differing only in those count as the same curve. The same course stored from the opposite end
// does not match, and a NaN in a compared field makes a record differ even from itself.
bool sameCurve(const Curve& a, const Curve& b) {
    auto near = [](float u, float v) { return std::fabs(u - v) < 0.01f; };
    return near(a.startPoint[0], b.startPoint[0]) && near(a.startPoint[2], b.startPoint[2]) &&
           near(a.endPoint[0], b.endPoint[0]) && near(a.endPoint[2], b.endPoint[2]) &&
           near(a.startDir[0], b.startDir[0]) && near(a.startDir[1], b.startDir[1]) &&
           near(a.endDir[0], b.endDir[0]) && near(a.endDir[1], b.endDir[1]) &&
           near(a.startHandle, b.startHandle) && near(a.endHandle, b.endHandle) && a.kind == b.kind;
}

// The map is centred on the origin. An end counts as off the map when it is within 0.5 of an edge
// or beyond it and the curve leaves nearly square to that edge. With halfX = 400, an end at x =
// 399.6 heading (0.99, 0.14) qualifies; at x = 399 it does not.
bool curveEndOffMap(const GridData& map, const Curve& curve, int end) {
    const float halfX = static_cast<float>(map.width) * map.cellSize * 0.5f;
    const float halfZ = static_cast<float>(map.height) * map.cellSize * 0.5f;
    if (!(halfX > 0.0f) || !(halfZ > 0.0f)) return false;
    const EndPoint p = endPoint(curve, end);
    // The stored start direction points into the curve, so it is negated to get the way out.
    const float dx = end != 0 ? curve.endDir[0] : -curve.startDir[0];
    const float dz = end != 0 ? curve.endDir[1] : -curve.startDir[1];
    if (std::fabs(p.x) >= halfX - 0.5f && p.x * dx > 0.0f && std::fabs(dx) > 0.95f) return true;
    return std::fabs(p.z) >= halfZ - 0.5f && p.z * dz > 0.0f && std::fabs(dz) > 0.95f;
}

// Points that are not finite are dropped: a NaN would break the strict ordering that std::sort
// requires.
void PointStrips::add(float x, float z, int id) {
    if (std::isfinite(x) && std::isfinite(z)) points_.push_back({stripOf(x), z, x, id});
}

// Must run after the last add, as add only appends. Points are ordered by strip, then z, then id,
// which makes the order independent of the order of insertion.
void PointStrips::finish() {
    std::sort(points_.begin(), points_.end(), [](const Point& a, const Point& b) {
        return a.strip < b.strip || (a.strip == b.strip && (a.z < b.z || (a.z == b.z && a.id < b.id)));
    });
}

// Both ends of a curve are stored under the same id, its position in map.curves, so a lookup tells
// which curve is there but not which of its ends.
CurveEndIndex::CurveEndIndex(const GridData& map) {
    for (std::size_t i = 0; i < map.curves.size(); ++i) {
        if (map.curves[i].kind == kCurveExpressRoad) expressRoads_.push_back(static_cast<int>(i));
        for (int end : {0, 1}) {
            const EndPoint p = endPoint(map.curves[i], end);
            ends_.add(p.x, p.z, static_cast<int>(i));
        }
    }
    ends_.finish();
}

// Collects the ends that nothing takes up. Being off the map overrides both flags; otherwise the
// free flag wins over the joins flag, and only with neither set do the neighbours decide.
CurveEnds curveFreeEnds(const GridData& map, const Curve& curve, const CurveEndIndex* index) {
    auto any = [](const Curve&) { return true; };
    auto freeAt = [&](int end, std::uint8_t freeFlag, std::uint8_t joinsFlag) {
        if (curveEndOffMap(map, curve, end)) return false;
        bool free = (curve.flags & freeFlag) != 0 ||
                    ((curve.flags & joinsFlag) == 0 && !otherEndAt(map, curve, endPoint(curve, end), any, index));
        // Ramp ports are not curve ends, so otherEndAt cannot see them. This test comes last and
        // overrides even a set free flag.
        if (free && curve.kind == kCurveRamp && endOnRampPort(map, curve, end, index)) free = false;
        return free;
    };
    CurveEnds ends = 0;
    if (freeAt(0, kCurveStartFree, kCurveStartJoinsRoad)) ends |= kCurveStart;
    if (freeAt(1, kCurveEndFree, kCurveEndJoinsRoad)) ends |= kCurveEnd;
    return ends;
}

namespace {

// Whether the ramp end lies on a port of express road i.
bool endOnPortOf(const GridData& map, std::size_t i, const EndPoint& p) {
    // The test below wants the end within 20 of the road: skip roads that cannot be.
    if (map.curves[i].kind != kCurveExpressRoad || curveOutOfReach(map.curves[i], p.x, p.z, 21.0f)) return false;
    float distance = 0.0f, arc = 0.0f;
    curveNearest(curveSamples(map.curves[i]), p.x, p.z, distance, arc);
    // Ports lie 18 to either side of the road, so this avoids building the whole port list for an
    // end elsewhere: a distance of -17.5 is off by 0.5 and goes on, 15 is off by 3 and stops. The
    // negated comparison also rejects NaN.
    if (!(std::fabs(std::fabs(distance) - 18.0f) <= 2.0f)) return false;
    for (const RampPort& port : expressRampPorts(map, static_cast<int>(i)))
        if (portMeets(port, p)) return true;
    return false;
}

// curveEndOnRampPort, with the express roads taken from the index when there is one.
bool endOnRampPort(const GridData& map, const Curve& curve, int end, const CurveEndIndex* index) {
    if (curve.kind != kCurveRamp) return false;
    const EndPoint p = endPoint(curve, end);
    if (index) {
        for (const int i : index->expressRoads())
            if (endOnPortOf(map, static_cast<std::size_t>(i), p)) return true;
        return false;
    }
    for (std::size_t i = 0; i < map.curves.size(); ++i)
        if (endOnPortOf(map, i, p)) return true;
    return false;
}

} // namespace

bool curveEndOnRampPort(const GridData& map, const Curve& curve, int end) { return endOnRampPort(map, curve, end, nullptr); }

// Requires the same level, so a tunnel meeting a curve of another level does not continue there.
bool curveEndContinues(const GridData& map, const Curve& curve, int end) {
    return otherEndAt(map, curve, endPoint(curve, end), [&](const Curve& c) { return c.level == curve.level; });
}

// Returns the kind of the first large road or avenue in list order that meets this end in line
// with it, or -1. The absolute dot product accepts either drawing direction, and 0.985 allows
// about 10 degrees.
int curveExpressTransition(const GridData& map, const Curve& curve, int end) {
    if (curve.kind != kCurveExpressRoad) return -1;
    const EndPoint p = endPoint(curve, end);
    const float dx = end != 0 ? curve.endDir[0] : curve.startDir[0];
    const float dz = end != 0 ? curve.endDir[1] : curve.startDir[1];
    for (const Curve& c : map.curves) {
        if (c.kind != kCurveLargeRoad && c.kind != kCurveAvenue) continue;
        if (endsMeet(c, 0, p) && std::fabs(c.startDir[0] * dx + c.startDir[1] * dz) > 0.985f) return c.kind;
        if (endsMeet(c, 1, p) && std::fabs(c.endDir[0] * dx + c.endDir[1] * dz) > 0.985f) return c.kind;
    }
    return -1;
}

// Reports which ends of a one-way curve have no one-way partner running the same way. A trimmed
// end is never open. Two one-way curves that both end at one point stay open there, because an end
// is matched only by another curve's start.
void curveOneWayMeets(const GridData& map, const Curve& curve, float startTrim, float endTrim, bool& startOpen,
                      bool& endOpen, const CurveEndIndex* index) {
    const bool oneWay = (curve.flags & kCurveOneWay) != 0;
    // An end of another one-way curve at p: its end feeds our start, its start takes our end on.
    auto takes = [&](const Curve& other, int otherEnd, const EndPoint& p) {
        return (other.flags & kCurveOneWay) && !sameCurve(other, curve) && endsMeet(other, otherEnd, p);
    };
    auto oneWayEndAt = [&](int otherEnd, const EndPoint& p) {
        if (index) {
            // The index holds every finite end; an end that is not finite meets nothing.
            bool found = false;
            index->forEachEndAt(p.x, p.z, [&](int c) { found = found || takes(map.curves[static_cast<std::size_t>(c)], otherEnd, p); });
            return found;
        }
        for (const Curve& other : map.curves)
            if (takes(other, otherEnd, p)) return true;
        return false;
    };
    startOpen = oneWay && !(startTrim > 0.0f) && !oneWayEndAt(1, endPoint(curve, 0));
    endOpen = oneWay && !(endTrim > 0.0f) && !oneWayEndAt(0, endPoint(curve, 1));
}

// Does the neighbour scans once, so that open can be asked for many arcs cheaply. For a curve not
// on level 2 the remaining values are not computed, and open returns before reading them.
TunnelPortals::TunnelPortals(const GridData& map, const Curve& curve) : curve_(curve), tunnel_(curve.level == 2) {
    if (!tunnel_) return;
    startContinues_ = curveEndContinues(map, curve, 0);
    endContinues_ = curveEndContinues(map, curve, 1);
    length_ = curveLength(curve);
    piece_ = length_ / static_cast<float>(curvePieces(curve, length_).first);
}

// Tells whether arc lies in the first or last piece, widened by margin, at an end where the tunnel
// does not continue. With length 100 in 4 pieces and margin 2 the portal is 27: 20 is open at a
// free start, 50 is closed, 80 is open at a free end.
bool TunnelPortals::open(float arc, CurveEnds ends, float margin) const {
    if (!tunnel_) return true;
    // When the start is in ends, arc is measured from the start of the extension, so that is taken
    // off to get back to the curve's own arc.
    const float s = (ends & kCurveStart) ? arc - curveProfile(curve_.kind).endExtension : arc;
    const float portal = piece_ + margin;
    // A continuing start falls through to the end test, since in a short tunnel one arc can lie
    // within reach of both portals.
    if (s <= portal && !startContinues_) return true;
    if (s >= length_ - portal) return !endContinues_;
    return false;
}

// Repeats the scans over the curve list on each call; for several arcs of one curve, keep a
// TunnelPortals instead.
bool curveTunnelOpen(const GridData& map, const Curve& curve, float arc, CurveEnds ends, float margin) {
    return TunnelPortals(map, curve).open(arc, ends, margin);
}

// Lists four ports for each piece, an entry and an exit on either side, in piece order. An index
// out of range or a curve of another kind gives an empty list.
std::vector<RampPort> expressRampPorts(const GridData& map, int curveIndex) {
    std::vector<RampPort> ports;
    if (curveIndex < 0 || static_cast<std::size_t>(curveIndex) >= map.curves.size()) return ports;
    const Curve& curve = map.curves[static_cast<std::size_t>(curveIndex)];
    if (curve.kind != kCurveExpressRoad) return ports;
    const std::vector<CurveSample> samples = curveSamples(curve);
    const float length = samples.back().arc;
    const auto [count, scale] = curvePieces(curve, length);
    ports.reserve(static_cast<std::size_t>(count) * 4);
    for (int k = 0; k < count; ++k) {
        const float centre = (static_cast<float>(k) + 0.5f) * 24.0f * scale;
        for (const int side : {1, -1}) {
            for (const bool enter : {true, false}) {
                // Entry and exit sit 6 before and after the piece's centre, swapped on the other
                // side. With scale 1 and k = 0 the centre is 12: side 1 enters at 6 and leaves at
                // 18, side -1 enters at 18 and leaves at 6.
                const float e = static_cast<float>(enter ? side : -side);
                const CurveSample s = curveAt(samples, centre - 6.0f * e * scale);
                const Vec3 g = groundUnit(s.tangent.x, s.tangent.z);
                const Vec3& n = s.side;
                const float sigma = static_cast<float>(side);
                RampPort port;
                port.curve = curveIndex;
                port.piece = k;
                port.side = side;
                port.enter = enter;
                // Holds the centre of the piece, not the shifted arc at which the point was taken.
                port.arc = centre;
                port.point = {s.position.x + n.x * 18.0f * sigma, s.position.y + n.y * 18.0f * sigma,
                              s.position.z + n.z * 18.0f * sigma};
                const float turn = enter ? -1.0f : 1.0f;  // entry ports point back, exit ports on
                // Points away from the road at 45 degrees. Sigma flips both parts, so with side
                // vector n and forward g an entry points along n - g on side 1 and along g - n on
                // side -1.
                port.dir = normalised({0.7071f * sigma * (n.x + turn * g.x), 0.7071f * sigma * (n.y + turn * g.y),
                                 0.7071f * sigma * (n.z + turn * g.z)});
                ports.push_back(port);
            }
        }
    }
    return ports;
}

std::vector<RampPort> usedRampPorts(const GridData& map) {
    std::vector<RampPort> used;
    // Checks for both kinds first, so a map lacking either skips sampling the express roads.
    bool ramps = false, express = false;
    for (const Curve& c : map.curves) {
        ramps = ramps || c.kind == kCurveRamp;
        express = express || c.kind == kCurveExpressRoad;
    }
    if (!ramps || !express) return used;
    for (std::size_t i = 0; i < map.curves.size(); ++i) {
        if (map.curves[i].kind != kCurveExpressRoad) continue;
        const std::vector<RampPort> ports = expressRampPorts(map, static_cast<int>(i));
        for (std::size_t j = 0; j < map.curves.size(); ++j) {
            const Curve& ramp = map.curves[j];
            if (ramp.kind != kCurveRamp) continue;
            for (int end = 0; end < 2; ++end) {
                const EndPoint p = endPoint(ramp, end);
                // Ports lie 18 beside the road and meet within 0.3.
                if (curveOutOfReach(map.curves[i], p.x, p.z, 19.5f)) continue;
                for (const RampPort& port : ports) {
                    if (!portMeets(port, p)) continue;
                    RampPort copy = port;
                    copy.ramp = static_cast<int>(j);
                    copy.rampEnd = end;
                    used.push_back(copy);
                    // An end takes at most one port of each express road, the first in port order.
                    // Nothing marks a port as taken, so two ramp ends on it give two entries.
                    break;
                }
            }
        }
    }
    return used;
}

// The sideways sign is the same as e in expressRampPorts: an exit on side -1 gives sideways 1 and
// forward -3.
void rampPortBend(const RampPort& port, float& sideways, float& forward) {
    sideways = static_cast<float>(port.enter ? port.side : -port.side);
    forward = port.enter ? 3.0f : -3.0f;
}

} // namespace vesk::engine
