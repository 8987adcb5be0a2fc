// Level crossings of the imported double tracks with the imported streets: each crossing is
// settled on the street-curve list with barriers (the rails and the street cut back around a
// crossing piece), with the rails let into the road surface, or left; afterwards the crossing
// pieces are placed into the barrier gaps with the terrain shaped around them.
#include "engine/realmap/build/level_crossings.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/curves/edits.h"
#include "engine/curves/junctions.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/timeline.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/placement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace {

using Curve = GridData::CurveRoad;

constexpr double kCrossingPi = 3.14159265358979323846;

bool crossingDebugOn() { return envVar("VESK_DEBUG_OSM") != nullptr; }

// Height is ignored: two points above each other are 0 apart.
float crossingGroundDistance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return std::hypot(a[0] - b[0], a[2] - b[2]);
}

// The ground direction of a sample's tangent, unit length unless it is zero.
render::Vec3 crossingGroundDir(const CurveSample& sample) {
    render::Vec3 d{sample.tangent.x, 0.0f, sample.tangent.z};
    const float len = std::hypot(d.x, d.z);
    if (len != 0.0f) d = {d.x / len, 0.0f, d.z / len};
    return d;
}

// A new straight-handled course from (from, fromDir) to (to, toDir).
void crossingReshape(Curve& curve, const std::array<float, 3>& from, std::array<float, 2> fromDir,
                     const std::array<float, 3>& to, std::array<float, 2> toDir) {
    curve.startPoint = from;
    curve.startDir = fromDir;
    curve.endPoint = to;
    curve.endDir = toDir;
    // The handles scale with the ground distance, so ends 12 apart get handles of 4.8. The floor
    // of 0.5 keeps a usable handle when the two ends nearly coincide.
    const float handle = std::max(0.5f, 0.4f * crossingGroundDistance(from, to));
    curve.startHandle = handle;
    curve.endHandle = handle;
}

} // namespace

// --- Room on one street side ---------------------------------------------------------------------

std::vector<std::pair<int, int>> osmStreetsAtEnd(const Curve& street, const OsmCurveList& curves, int streetIndex,
                                                 int side) {
    const std::array<float, 3>& at = side == 0 ? street.startPoint : street.endPoint;
    auto near = [&at](const std::array<float, 3>& p) {
        // This is a box test of 0.2 per axis on the ground; height plays no part, so curve ends at
        // different heights over one spot count as meeting.
        return std::fabs(p[0] - at[0]) < 0.2f && std::fabs(p[2] - at[2]) < 0.2f;
    };
    std::vector<std::pair<int, int>> out;
    for (std::size_t i = 0; i < curves.size(); ++i) {
        // The street itself is left out, so a closed street does not report its own other end. Any
        // other curve with both ends at the spot appears twice, once with 0 for its start and once
        // with 1 for its end.
        if (static_cast<int>(i) == streetIndex) continue;
        const int kind = curves[i].kind;
        if (kind != kCurveSmallRoad && kind != kCurveLargeRoad && kind != kCurveAvenue && kind != kCurveRamp &&
            kind != kCurveTramTrack)
            continue;
        if (near(curves[i].startPoint)) out.emplace_back(static_cast<int>(i), 0);
        if (near(curves[i].endPoint)) out.emplace_back(static_cast<int>(i), 1);
    }
    return out;
}

// Makes room between the crossing piece and the rest of the street on one side, without touching
// the curve list. It first tries to cut the street back, longest cut first, joining it with a
// connector where the street meets the rails at a slant. If no cut works, it replaces the whole
// side with a new curve and, where other streets hang on the far end, moves that junction outward.
// The caller writes the result back only when both sides succeed; on failure the reason says why.
void osmClearCrossingSide(OsmCrossingSide& result, const OsmCrossingContext& context, int side) {
    result = OsmCrossingSide{};
    const Curve& street = context.street;
    // The sign serves both for arcs along the street and for offsets along the normal. That works
    // because the caller turns the normal to point the way the street runs: side 0 lies at smaller
    // arcs and on the negative side of the normal.
    const float sigma = side == 0 ? -1.0f : 1.0f;
    const render::Vec3& e = side == 0 ? context.end0 : context.end1;
    const render::Vec3& n = context.normal;
    const std::array<float, 3> endPoint{e.x, context.railHeight, e.z};
    const std::array<float, 2> normalDir{n.x, n.z};
    // The kept part ends at the crossing on side 0 and starts there on side 1.
    const std::uint8_t abutBit = side == 0 ? kCurveEndJoinsRoad : kCurveStartJoinsRoad;
    const OsmCurveList& curves = *context.curves;

    const float available = side == 0 ? context.streetArc : context.streetLength - context.streetArc;
    std::vector<std::pair<int, int>> others = osmStreetsAtEnd(street, curves, context.streetIndex, side);
    // What remains of the street after the cut must be longer where its far end meets two or more
    // other curve ends, since a junction there takes its own share of the length.
    const float threshold = others.size() >= 2 ? 10.0f : 3.0f;
    for (const float factor : {1.0f, 0.6f, 0.35f}) {
        // A street nearly square to the rails (bend under 0.1 rad) is cut exactly at the edge of
        // the piece, 6 units out. A slanted one needs room to swing round: at a bend of 0.5 rad
        // the three factors give cuts of about 20.7, 14.8 and 11.1.
        const float cut = context.bend < 0.1f ? 6.0f : 6.0f + (8.0f + 14.0f * std::sin(context.bend)) * factor;
        if (available - cut < threshold) continue;
        Curve first, second;
        // The cut lies below the crossing arc on side 0 and above it on side 1, so the part away
        // from the rails is the first half on side 0 and the second half on side 1.
        splitCurve(street, context.streetArc + sigma * cut, first, second);
        Curve kept = side == 0 ? first : second;
        // No connector is needed here: the cut end is already within 0.1 rad of the normal and
        // next to the piece, so it is snapped onto the edge point at rail height and squared up.
        if (cut <= 6.0f) {
            if (side == 0) {
                kept.endPoint = endPoint;
                kept.endDir = normalDir;
            } else {
                kept.startPoint = endPoint;
                kept.startDir = normalDir;
            }
            kept.flags |= abutBit;
            result.piece = kept;
            result.hasPiece = true;
            result.success = true;
            return;
        }
        Curve connector = kept;
        // Of the street's flags only the bits in 0x60 carry over. The joining bit goes on the
        // connector, because it and not the kept part touches the crossing piece.
        connector.flags = static_cast<std::uint8_t>((street.flags & 0x60) | abutBit);
        if (side == 0)
            crossingReshape(connector, kept.endPoint, kept.endDir, endPoint, normalDir);
        else
            crossingReshape(connector, endPoint, normalDir, kept.startPoint, kept.startDir);
        // A connector that bends tighter than radius 7 is dropped and the next, shorter cut is
        // tried. When the last one fails too, control falls through to the rebuild below.
        if (curveMinRadius(connector) >= 7.0f) {
            result.added.push_back(connector);
            result.piece = kept;
            result.hasPiece = true;
            result.success = true;
            return;
        }
    }

    // Fallback: rebuild the whole street on this side.
    const std::uint8_t farBit = side == 0 ? kCurveStartJoinsRoad : kCurveEndJoinsRoad;
    // A far end that joins a road block is fixed in place, so neither a new stub nor a moved
    // junction is possible.
    if (street.flags & farBit) {
        result.reason = "block";
        return;
    }
    others = osmStreetsAtEnd(street, curves, context.streetIndex, side);
    Curve rebuilt = street;
    rebuilt.flags = static_cast<std::uint8_t>((street.flags & 0x60) | abutBit);
    if (others.empty()) {
        // A dead end: an 8-unit stub square to the rails.
        const std::array<float, 3> outer{e.x + sigma * 8.0f * n.x, context.railHeight, e.z + sigma * 8.0f * n.z};
        if (side == 0)
            crossingReshape(rebuilt, outer, normalDir, endPoint, normalDir);
        else
            crossingReshape(rebuilt, endPoint, normalDir, outer, normalDir);
        // Only the added list is filled and hasPiece stays false: nothing of the old street on
        // this side survives.
        result.added.push_back(rebuilt);
        result.success = true;
        return;
    }

    // Move the junction at the far end away from the rails.
    const std::array<float, 3>& far = side == 0 ? street.startPoint : street.endPoint;
    const render::Vec3& c = context.crossing;
    // The distance of the far end from the crossing, measured along the normal and counted
    // positive away from the rails on either side. It can be negative when the street curls back
    // over the line of the rails.
    const float p = sigma * ((far[0] - c.x) * n.x + (far[2] - c.z) * n.z);
    for (const float distance : {12.0f, 14.0f, 16.0f, 19.0f, 23.0f}) {
        // The junction is only pushed outward, never pulled in. With p = 9 the first try shifts it
        // by 3 to reach 12; with p = 15 the tries for 12 and 14 leave it where it is and the try
        // for 16 shifts it by 1.
        const float shift = sigma * std::max(distance - p, 0.0f);
        const std::array<float, 3> q{far[0] + shift * n.x, far[1], far[2] + shift * n.z};
        // Each distance starts from the unmoved streets again, so the moves of a rejected try must
        // not linger in the result.
        result.moved.clear();
        // A throwaway map with just the moved streets and the rebuilt one, so that the junction
        // they would form can be measured before anything is committed.
        GridData scratch;
        scratch.cellSize = 3.0f;
        bool tooShort = false;
        for (const auto& [index, end] : others) {
            Curve other = curves[static_cast<std::size_t>(index)];
            const std::uint8_t touchBit = end == 0 ? kCurveStartJoinsRoad : kCurveEndJoinsRoad;
            // No distance can cure a neighbour whose touching end is held by a block, so the
            // search ends here instead of trying the next one.
            if (other.flags & touchBit) {
                result.reason = "other on a block";
                return;
            }
            std::array<float, 3>& touching = end == 0 ? other.startPoint : other.endPoint;
            // Only the ground position moves. Height, direction and handles stay, which is why
            // length and radius have to be checked again below.
            touching[0] = q[0];
            touching[2] = q[2];
            if (curveLength(other) < 10.0f || curveMinRadius(other) < curveProfile(other.kind).minRadius) tooShort = true;
            result.moved.push_back(OsmMovedStreet{index, other});
            scratch.curves.push_back(other);
        }
        if (tooShort) {
            result.reason = "other too short or bent";
            continue;
        }
        if (side == 0)
            crossingReshape(rebuilt, q, normalDir, endPoint, normalDir);
        else
            crossingReshape(rebuilt, endPoint, normalDir, q, normalDir);
        scratch.curves.push_back(rebuilt);
        // The rebuilt street goes in last, after the moved ones, so its index is the last one; the
        // trim check below relies on this to tell it apart.
        const int rebuiltIndex = static_cast<int>(scratch.curves.size()) - 1;
        bool tooClose = false;
        for (const CurveJunction& junction : findCurveJunctions(scratch)) {
            for (const CurveArm& arm : junction.arms) {
                // The junction trims each arm back by some length. The rebuilt street must keep
                // 1.5 units after that and the others 6, so a neighbour 20 long may lose at most
                // 14.
                const float allowed =
                    curveLength(scratch.curves[static_cast<std::size_t>(arm.curve)]) - (arm.curve == rebuiltIndex ? 1.5f : 6.0f);
                if (arm.trim > allowed) tooClose = true;
            }
        }
        if (tooClose) {
            result.reason = "junction too close";
            continue;
        }
        result.added.push_back(rebuilt);
        // An earlier distance may have left its reason behind.
        result.reason.clear();
        result.success = true;
        return;
    }
}

// --- Level crossings -----------------------------------------------------------------------------

namespace {

// One curve's samples of a pass and their box widened by 0.5.
struct CrossingSamples {
    std::vector<CurveSample> samples;
    float minX = 0, minZ = 0, maxX = 0, maxZ = 0;
};

// Curves off the ground and other kinds get no samples. Their box stays at zero, so users of a box
// must check for samples first.
bool crossingSampled(const Curve& curve) {
    return curve.level == 0 && (curve.kind == kCurveDoubleTrack || (curve.kind >= 0 && curve.kind < 3));
}

void sampleForCrossings(const Curve& curve, CrossingSamples& s) {
    s = CrossingSamples{};
    if (!crossingSampled(curve)) return;
    s.samples = sampleCurve(curve, 1.0f);
    if (s.samples.empty()) return;
    s.minX = s.maxX = s.samples[0].position.x;
    s.minZ = s.maxZ = s.samples[0].position.z;
    for (const CurveSample& p : s.samples) {
        s.minX = std::min(s.minX, p.position.x);
        s.maxX = std::max(s.maxX, p.position.x);
        s.minZ = std::min(s.minZ, p.position.z);
        s.maxZ = std::max(s.maxZ, p.position.z);
    }
    s.minX -= 0.5f;
    s.minZ -= 0.5f;
    s.maxX += 0.5f;
    s.maxZ += 0.5f;
}

// Whether two records give the same samples and take part alike.
bool sampledAlike(const Curve& a, const Curve& b) {
    // Only the fields compared here decide about resampling. A change of flags alone, such as a
    // joining bit, keeps the old samples. If the sampling comes to depend on another field, that
    // field must be added here.
    return a.startPoint == b.startPoint && a.endPoint == b.endPoint && a.startDir == b.startDir && a.endDir == b.endDir &&
           a.startHandle == b.startHandle && a.endHandle == b.endHandle && a.kind == b.kind && a.level == b.level;
}

// The samples and boxes of every curve as a pass sees them. A settled crossing replaces a few
// curves and appends others; refresh samples only those again (one comparison per curve).
class CrossingPass {
public:
    void refresh(const OsmCurveList& curves) {
        samples_.resize(curves.size());
        sampledAs_.resize(curves.size());
        for (std::size_t i = 0; i < curves.size(); ++i) {
            // The index check is needed besides the comparison: slots just added by the resize
            // hold default records, which might equal a curve that has not been sampled yet.
            if (i < fresh_ && sampledAlike(curves[i], sampledAs_[i])) continue;
            sampleForCrossings(curves[i], samples_[i]);
            sampledAs_[i] = curves[i];
        }
        fresh_ = curves.size();
    }
    // The samples match the list as it was at the last refresh. Curves changed or appended since
    // then are not covered until the next one.
    const std::vector<CrossingSamples>& samples() const { return samples_; }

private:
    std::vector<CrossingSamples> samples_;
    OsmCurveList sampledAs_;
    std::size_t fresh_ = 0;  // curves below this index have been sampled
};

// Which side of the line through `from` along `to - from` the point lies on: the sign of the
// cross product, zero on the line.
double crossingSide(const CurveSample& from, const CurveSample& to, const CurveSample& point) {
    // Widening to double before subtracting keeps the sign reliable for points close to the line.
    const double dx = static_cast<double>(to.position.x) - from.position.x;
    const double dz = static_cast<double>(to.position.z) - from.position.z;
    return dx * (static_cast<double>(point.position.z) - from.position.z) -
           dz * (static_cast<double>(point.position.x) - from.position.x);
}

// Whether the line through segment (a0, a1) meets segment [b0, b1) (b0 included, b1 not).
bool crossingSegmentHolds(const CurveSample& a0, const CurveSample& a1, const CurveSample& b0, const CurveSample& b1) {
    const double first = crossingSide(a0, a1, b0);
    const double last = crossingSide(a0, a1, b1);
    // Sides of 0 and 5 hold, 5 and 0 do not, and -2 and 3 hold. A point shared by two consecutive
    // segments therefore counts for the second one only.
    return first == 0.0 || (last != 0.0 && (first > 0.0) != (last > 0.0));
}

// Visits the crossings of ground double tracks with ground streets in scan order: rails in list
// order, streets in list order whose boxes overlap the rail's, rail segments, street segments.
// The scan stops when `visit` returns true.
template <typename Visit>
void scanCurveCrossings(const OsmCurveList& curves, const std::vector<CrossingSamples>& pass, Visit visit) {
    for (std::size_t ri = 0; ri < curves.size(); ++ri) {
        const Curve& rail = curves[ri];
        const CrossingSamples& rs = pass[ri];
        if (rail.level != 0 || rail.kind != kCurveDoubleTrack || rs.samples.size() < 2) continue;
        for (std::size_t si = 0; si < curves.size(); ++si) {
            const Curve& street = curves[si];
            const CrossingSamples& ss = pass[si];
            if (street.level != 0 || street.kind < 0 || street.kind > 2 || ss.samples.size() < 2) continue;
            // A cheap rejection on the boxes before the quadratic walk over both sample lists.
            if (ss.minX > rs.maxX || ss.maxX < rs.minX || ss.minZ > rs.maxZ || ss.maxZ < rs.minZ) continue;
            for (std::size_t a = 0; a + 1 < rs.samples.size(); ++a) {
                const double px = rs.samples[a].position.x, pz = rs.samples[a].position.z;
                const double rx = rs.samples[a + 1].position.x - px, rz = rs.samples[a + 1].position.z - pz;
                for (std::size_t b = 0; b + 1 < ss.samples.size(); ++b) {
                    const double qx = ss.samples[b].position.x, qz = ss.samples[b].position.z;
                    const double sx = ss.samples[b + 1].position.x - qx, sz = ss.samples[b + 1].position.z - qz;
                    const double cross = rx * sz - rz * sx;
                    // Parallel segments and segments without length have no single meeting point,
                    // and the division below would break down on them.
                    if (std::fabs(cross) < 1e-9) continue;
                    // Each segment holds its first point, not its last, decided by the sides its
                    // ends lie on: the quotients t and u round a point a hair before a shared
                    // sample to 1 on one segment and to a hair below 0 on the next, and the
                    // crossing would be lost.
                    if (!crossingSegmentHolds(rs.samples[a], rs.samples[a + 1], ss.samples[b], ss.samples[b + 1]) ||
                        !crossingSegmentHolds(ss.samples[b], ss.samples[b + 1], rs.samples[a], rs.samples[a + 1]))
                        continue;
                    const double wx = qx - px, wz = qz - pz;
                    const double below1 = std::nextafter(1.0, 0.0);
                    // Solves p + t*r = q + u*s. For rails from (0, 0) to (1, 0) and a street from
                    // (0.25, -0.5) to (0.25, 0.5), cross is 1, t is 0.25 and u is 0.5. The side
                    // test has already accepted the pair, so a quotient that rounds just outside
                    // [0, 1) is pulled back in rather than rejected.
                    const double t = std::clamp((wx * sz - wz * sx) / cross, 0.0, below1);
                    const double u = std::clamp((wx * rz - wz * rx) / cross, 0.0, below1);
                    OsmCurveCrossing found;
                    found.rail = static_cast<int>(ri);
                    found.street = static_cast<int>(si);
                    found.x = px + t * rx;
                    found.z = pz + t * rz;
                    // Both arcs are interpolated between the neighbouring samples, so later steps
                    // can split the curves right at the crossing.
                    found.railArc = rs.samples[a].arc + static_cast<float>(t) * (rs.samples[a + 1].arc - rs.samples[a].arc);
                    found.streetArc = ss.samples[b].arc + static_cast<float>(u) * (ss.samples[b + 1].arc - ss.samples[b].arc);
                    if (visit(found)) return;
                }
            }
        }
    }
}

// A crossing point at quarter-unit resolution, each coordinate rounded half away from zero.
std::pair<long long, long long> crossingKey(const OsmCurveCrossing& found) {
    // The point (10.1, -3.2) gives 40.4 and -12.8 and so the key (40, -13). The key holds only the
    // place, so a crossing is recognised even after its curves have been cut and have new indices.
    return {std::llround(4.0 * found.x), std::llround(4.0 * found.z)};
}

// A street that the rails may lie in: its shape and the widths of its surface.
struct RoadSurface {
    std::vector<CurveSample> shape;
    float halfWidth = 0;
    // Filled from the profile's kerbOffset; it replaces halfWidth when the rails run along the
    // street.
    float stopOffset = 0;
};

// Whether the rails at arc `a` lie in a road: the centre or a point 3 units to either side lies
// within a street's surface (its kerb line when the rails run along the street).
bool railsInRoad(const std::vector<CurveSample>& railShape, float a, const std::vector<RoadSurface>& roads) {
    const CurveSample at = curveAt(railShape, a);
    const render::Vec3 r = crossingGroundDir(at);
    const render::Vec3& q = at.side;
    // The side points stand for the width of the double track, so rails whose centre has left the
    // road but whose edge still lies in it count as inside.
    const float points[3][2] = {{at.position.x, at.position.z},
                                {at.position.x + 3.0f * q.x, at.position.z + 3.0f * q.z},
                                {at.position.x - 3.0f * q.x, at.position.z - 3.0f * q.z}};
    for (const auto& point : points)
        for (const RoadSurface& road : roads) {
            float lateral = 0.0f, arc = 0.0f;
            curveNearest(road.shape, point[0], point[1], lateral, arc);
            const render::Vec3 s = crossingGroundDir(curveAt(road.shape, arc));
            // A cosine of 0.85 is about 32 degrees: at flatter angles than that the rails count as
            // running along the street.
            const float w = std::fabs(r.x * s.x + r.z * s.z) >= 0.85f ? road.stopOffset : road.halfWidth;
            if (std::fabs(lateral) < w + 0.05f) return true;
        }
    return false;
}

// Tallies for the closing log line. Crossings with barriers are not counted here, since the
// crossing list itself holds them.
struct CrossingCounts {
    int inRoad = 0;
    int left = 0;
};

// The rails through the streets around the crossing become a level-3 curve at street height,
// or the crossing is left when that stretch is too long or reaches a rail end.
void letRailsIntoRoad(OsmCurveList& curves, const std::vector<CrossingSamples>& pass, const OsmCurveCrossing& found,
                      const Curve& rail, const std::vector<CurveSample>& railShape, float railLength,
                      const std::vector<CurveSample>& streetShape, const std::string& reason, CrossingCounts& counts) {
    std::vector<RoadSurface> roads;
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const CrossingSamples& s = pass[i];
        const int kind = curves[i].kind;
        // The pass was taken before this crossing is settled, and nothing has been appended yet,
        // so its indices still match the list. Empty samples also weed out streets off the ground.
        if (s.samples.empty() || kind < 0 || kind > 2) continue;
        const double cx = found.x, cz = found.z;
        // The walks below go at most 45 units each way and look 3 units to the side, so streets
        // whose box is more than 80 away cannot matter.
        if (!(s.minX <= cx + 80 && s.maxX >= cx - 80 && s.minZ <= cz + 80 && s.maxZ >= cz - 80)) continue;
        roads.push_back(RoadSurface{curveShape(curves[i], 0), curveProfile(kind).halfWidth, curveProfile(kind).kerbOffset});
    }
    // Walks back from the crossing in quarter units until the rails are clear of every street
    // nearby, the rail begins, or 45 units are used up. If the rails leave the road 6.1 units
    // back, the walk stops at 6.25. Streets lying close together are thus covered by one stretch.
    float start = found.railArc;
    while (railsInRoad(railShape, start, roads) && start > 0.0f && found.railArc - start < 45.0f) start -= 0.25f;
    float end = found.railArc;
    while (railsInRoad(railShape, end, roads) && end < railLength && end - found.railArc < 45.0f) end += 0.25f;
    const bool debug = crossingDebugOn();
    // At least 2 units of ordinary rail must remain at both ends, and a walk that used up its 45
    // units found no end of the road. The curves then stay untouched.
    if (start < 2.0f || end > railLength - 2.0f || found.railArc - start >= 45.0f || end - found.railArc >= 45.0f) {
        ++counts.left;
        if (debug)
            logWrite(LogLevel::Info,
                     formatString("osm: crossing %.0f,%.0f left (%s; rails in the road: %.1f..%.1f of %.1f)", found.x,
                                  found.z, reason.c_str(), static_cast<double>(start), static_cast<double>(end),
                                  static_cast<double>(railLength)));
        return;
    }
    Curve before, after, head, middle;
    // The far cut comes first, so that the near arc still counts from the start of the rail. With
    // 100 units of rail, start 40 and end 55, the pieces are 0 to 40, 40 to 55 and 55 to 100.
    splitCurve(rail, end, before, after);
    splitCurve(before, start, head, middle);
    const float streetHeight = curveAt(streetShape, found.streetArc).position.y;
    // Level 3 takes this stretch out of the scan, which looks at level 0 only, so its crossings
    // with further streets inside the stretch are not settled again.
    middle.level = 3;
    middle.startPoint[1] = streetHeight;
    middle.endPoint[1] = streetHeight;
    // The neighbouring ends take the same height, or the rails would show a step at both cuts.
    head.endPoint[1] = streetHeight;
    after.startPoint[1] = streetHeight;
    // The head keeps the rail's place in the list and the rest is appended, so the indices of all
    // other curves stay valid.
    curves[static_cast<std::size_t>(found.rail)] = head;
    curves.push_back(middle);
    curves.push_back(after);
    ++counts.inRoad;
    if (debug)
        logWrite(LogLevel::Info, formatString("osm: crossing %.0f,%.0f: rails in the road over %.1f units (%s)", found.x,
                                              found.z, static_cast<double>(end - start), reason.c_str()));
}

// Settles one crossing on the list: barriers when both street sides make room, else the rails
// in the road, else left.
void settleCrossing(OsmCurveList& curves, const std::vector<CrossingSamples>& pass, const OsmCurveCrossing& found,
                    std::vector<OsmLevelCrossing>& crossings, CrossingCounts& counts) {
    // Both are copies, so they keep the unsettled shape whatever is later written to the list.
    const Curve rail = curves[static_cast<std::size_t>(found.rail)];
    const Curve street = curves[static_cast<std::size_t>(found.street)];
    const std::vector<CurveSample> railShape = curveShape(rail, 0);
    const std::vector<CurveSample> streetShape = curveShape(street, 0);
    const float railLength = curveLength(rail);
    const float streetLength = curveLength(street);
    const render::Vec3 d = crossingGroundDir(curveAt(railShape, found.railArc));
    const render::Vec3 s = crossingGroundDir(curveAt(streetShape, found.streetArc));

    std::string reason;
    // Barriers are only for plain small roads without trams that cross the rails at 30 degrees or
    // more; 0.866 is the cosine of 30 degrees. The first test that fits gives the reason shown in
    // the debug log.
    if (street.kind != kCurveSmallRoad || (street.flags & kCurveRoundabout))
        reason = "not a small road";
    else if (street.flags & kCurveTram)
        reason = "tram street";
    else if (std::fabs(d.x * s.x + d.z * s.z) > 0.866f)
        reason = "flatter than 30 deg";
    if (!reason.empty()) {
        letRailsIntoRoad(curves, pass, found, rail, railShape, railLength, streetShape, reason, counts);
        return;
    }

    const double theta = std::atan2(static_cast<double>(d.x), static_cast<double>(d.z));
    // The normal is the rail direction turned by a quarter: rails along +z have theta 0 and the
    // normal (1, 0). It is then flipped if needed to point along the street, which
    // osmClearCrossingSide depends on for its sides.
    render::Vec3 n{static_cast<float>(std::cos(theta)), 0.0f, static_cast<float>(-std::sin(theta))};
    float c = n.x * s.x + n.z * s.z;
    if (c < 0.0f) {
        n = {-n.x, 0.0f, -n.z};
        c = -c;
    }
    // The angle between the street and the normal: 0 for a square crossing, up to about 60 degrees
    // after the test above. The min guards acos against a dot product rounded just above 1.
    const float bend = std::acos(std::min(1.0f, c));
    // The gap takes 6 units of rail each way and 3 more must remain beyond it, so the crossing has
    // to lie at least 9 units from both rail ends.
    if (found.railArc - 6.0f < 3.0f || found.railArc + 6.0f > railLength - 3.0f) {
        letRailsIntoRoad(curves, pass, found, rail, railShape, railLength, streetShape, "track end", counts);
        return;
    }
    const float railHeight = curveAt(railShape, found.railArc).position.y;
    const float cx = static_cast<float>(found.x), cz = static_cast<float>(found.z);

    OsmCrossingContext context;
    context.end1 = {cx + 6.0f * n.x, railHeight, cz + 6.0f * n.z};
    context.end0 = {cx - 6.0f * n.x, railHeight, cz - 6.0f * n.z};
    context.streetLength = streetLength;
    context.streetArc = found.streetArc;
    context.street = street;
    context.curves = &curves;
    context.streetIndex = found.street;
    context.bend = bend;
    context.railHeight = railHeight;
    context.normal = n;
    context.crossing = {cx, railHeight, cz};
    OsmCrossingSide before, after;
    osmClearCrossingSide(before, context, 0);
    osmClearCrossingSide(after, context, 1);
    // Each side works on its own copy of a neighbour and moves one end of it. If both moved the
    // same street, writing back the second copy would undo the first move, so this counts as no
    // room.
    bool shared = false;
    for (const OsmMovedStreet& a : before.moved)
        for (const OsmMovedStreet& b : after.moved)
            if (a.index == b.index) shared = true;
    // Nothing has been written to the list so far, so switching to rails in the road needs no
    // undoing.
    if (!before.success || !after.success || shared) {
        if (crossingDebugOn())
            logWrite(LogLevel::Info,
                     formatString("osm: crossing %.0f,%.0f: road %.1f/%.1f (%x), track %.1f/%.1f, bend %.0f (%s/%s)",
                                  found.x, found.z, static_cast<double>(found.streetArc), static_cast<double>(streetLength),
                                  static_cast<unsigned>(street.flags), static_cast<double>(found.railArc),
                                  static_cast<double>(railLength), static_cast<double>(bend) * 57.3,
                                  before.success ? "" : before.reason.c_str(), after.success ? "" : after.reason.c_str()));
        letRailsIntoRoad(curves, pass, found, rail, railShape, railLength, streetShape, "no room", counts);
        return;
    }

    // The barrier gap: 12 units of rails around the crossing go.
    Curve head, tail, railBefore, gap;
    // Again the far cut first: a crossing at arc 50 leaves rails from 0 to 44 and from 56 on, and
    // the gap between them is dropped.
    splitCurve(rail, found.railArc + 6.0f, head, tail);
    splitCurve(head, found.railArc - 6.0f, railBefore, gap);
    // The cut ends are moved onto the straight line through the crossing and to its height,
    // because the piece is straight and level while the rails may curve or climb.
    railBefore.endPoint = {cx - 6.0f * d.x, railHeight, cz - 6.0f * d.z};
    railBefore.endDir = {d.x, d.z};
    railBefore.flags |= kCurveEndJoinsRoad;
    tail.startPoint = {cx + 6.0f * d.x, railHeight, cz + 6.0f * d.z};
    tail.startDir = {d.x, d.z};
    tail.flags |= kCurveStartJoinsRoad;
    curves[static_cast<std::size_t>(found.rail)] = railBefore;
    curves.push_back(tail);
    for (const OsmCrossingSide* side : {&before, &after})
        for (const OsmMovedStreet& moved : side->moved) curves[static_cast<std::size_t>(moved.index)] = moved.curve;
    // The first piece takes over the street's slot and the others are appended. There is at least
    // one, since a successful side yields a kept part, an added curve or both.
    OsmCurveList pieces;
    for (const OsmCrossingSide* side : {&before, &after}) {
        if (side->hasPiece) pieces.push_back(side->piece);
        pieces.insert(pieces.end(), side->added.begin(), side->added.end());
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i == 0)
            curves[static_cast<std::size_t>(found.street)] = pieces[i];
        else
            curves.push_back(pieces[i]);
    }
    crossings.push_back(OsmLevelCrossing{cx, railHeight, cz, d.x, 0.0f, d.z});
    if (crossingDebugOn())
        logWrite(LogLevel::Info, formatString("osm: level crossing at world %.1f, %.1f, height %.1f (bend %.0f deg, %zu streets moved)",
                                              found.x, found.z, static_cast<double>(railHeight),
                                              static_cast<double>(bend) * 57.3, before.moved.size() + after.moved.size()));
}

} // namespace

void osmPlaceLevelCrossings(std::vector<OsmLevelCrossing>& crossings, OsmCurveList& curves) {
    crossings.clear();
    // Quarter-unit keys of every crossing point taken: a settled crossing never comes back.
    std::set<std::pair<long long, long long>> handled;
    CrossingCounts counts;
    CrossingPass samples;
    // Each round settles one crossing and then scans again from the start, because settling cuts
    // curves and makes the arcs and indices of other crossings stale. The limit bounds the work on
    // very large maps.
    for (int passIndex = 0; passIndex < 2000; ++passIndex) {
        samples.refresh(curves);
        const std::vector<CrossingSamples>& pass = samples.samples();
        // The first crossing in scan order whose key is new; its key is taken.
        OsmCurveCrossing next;
        scanCurveCrossings(curves, pass, [&](const OsmCurveCrossing& found) {
            // The key is taken before settling, so a crossing that is left as it is does not come
            // up again and block the ones after it.
            if (!handled.insert(crossingKey(found)).second) return false;
            next = found;
            return true;
        });
        // A rail index still negative means the scan met no new key, so everything is settled.
        if (next.rail < 0) break;
        settleCrossing(curves, pass, next, crossings, counts);
    }
    logWrite(LogLevel::Info, formatString("osm: level crossings: %zu with barriers, %d with the rails let into the road, %d left",
                                          crossings.size(), counts.inRoad, counts.left));
}

// Lists the crossings without changing any curve. Crossings with the same quarter-unit key are
// reported once, with the first in scan order kept.
std::vector<OsmCurveCrossing> osmCurveCrossings(const OsmCurveList& curves) {
    std::vector<OsmCurveCrossing> out;
    std::set<std::pair<long long, long long>> seen;
    CrossingPass pass;
    pass.refresh(curves);
    scanCurveCrossings(curves, pass.samples(), [&](const OsmCurveCrossing& found) {
        if (seen.insert(crossingKey(found)).second)
            out.push_back(found);
        return false;
    });
    return out;
}

// --- Crossing pieces -----------------------------------------------------------------------------

void osmPlaceCrossingPieces(script::VM& vm, GridObj* grid, OsmApplyState& state,
                           const std::vector<OsmLevelCrossing>& crossings) {
    if (crossings.empty() || !grid || !grid->data) return;
    GridData& map = *grid->data;
    const int w = map.width, h = map.height;
    const double s = map.cellSize;
    const std::size_t count = static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0));
    // Without terrain the piece still stands and takes its cells; only the heights are left out.
    const bool terrain = count > 0 && map.heights.size() == count && map.cellFlags.size() == count;
    // Checked apart from the terrain, so that fixed cells are still respected when the heights are
    // missing.
    const bool flags = map.cellFlags.size() == count;
    const bool classes = state.cells.size() == count;
    CellRect changed;
    int placed = 0;
    {
    // The batch has to stay open over all pieces and the change reports after the loop, hence the
    // extra block.
    GridEditBatch batch(vm, grid);
    for (const OsmLevelCrossing& crossing : crossings) {
        const double theta = std::atan2(static_cast<double>(crossing.dirX), static_cast<double>(crossing.dirZ));
        const double turns = (theta - kCrossingPi) / (kCrossingPi / 2.0);
        // The heading is split into quarter turns and a remainder. A heading of 100 degrees lies
        // -0.89 quarter turns from 180, which rounds to -1 and leaves 10 degrees for the item's
        // angle. The mask wraps negative turns, so -1 becomes rotation 3.
        const long long q = std::llround(turns);
        const int rotation = static_cast<int>(static_cast<unsigned long long>(q) & 3u);
        const double fine = (turns - static_cast<double>(q)) * kCrossingPi / 2.0;
        // World zero lies in the middle of the map: with 100 cells of size 3, x = 31 is grid
        // position 60.33. The block of 5 starts at 58 with its middle at 60, and the remaining
        // 0.33 cells become an offset of 1 unit.
        const double cx = crossing.x / s + w / 2.0;
        const double cz = crossing.z / s + h / 2.0;
        const long long ixl = std::llround(cx - 2.0), izl = std::llround(cz - 2.0);
        // A piece too close to the map edge is skipped altogether, as its block needs a free
        // margin on all sides.
        if (!(ixl > 0 && izl > 0 && ixl + 5 < w && izl + 5 < h)) continue;
        const int ix = static_cast<int>(ixl), iz = static_cast<int>(izl);
        // The heights under the block are put back after the item is added, so the shaping below
        // blends from the ground as it was.
        std::array<std::int16_t, 25> saved{};
        if (terrain)
            for (int k = 0; k < 5; ++k)
                for (int l = 0; l < 5; ++l) saved[static_cast<std::size_t>(k * 5 + l)] = map.heights[static_cast<std::size_t>(iz + k) * w + ix + l];
        // Heights are stored in 1/256 of a cell size: 1.5 units at cell size 3 become 128.
        const std::int32_t itemHeight = osmClampedHeight(crossing.y * 256.0 / s);
        const std::int32_t item = osmAddItem(vm, grid, state, "track_double_cross_small", ix, itemHeight, iz, rotation);
        if (item < 0) continue;
        if (terrain)
            for (int k = 0; k < 5; ++k)
                for (int l = 0; l < 5; ++l) map.heights[static_cast<std::size_t>(iz + k) * w + ix + l] = saved[static_cast<std::size_t>(k * 5 + l)];
        GridData::Item& added = map.items[static_cast<std::size_t>(item)];
        added.angle = std::fabs(fine) < 0.0001 ? 0.0f : static_cast<float>(fine);
        added.offsetX = static_cast<float>((cx - (ix + 2)) * s);
        added.offsetZ = static_cast<float>((cz - (iz + 2)) * s);
        // Reported only after angle and offsets are set, so that the report covers the final
        // placement.
        gridEditItemChanged(grid, static_cast<std::uint32_t>(item));

        // The ground is brought to a quarter unit below the rail height.
        const std::int16_t target = osmClampedHeight((crossing.y - 0.25) * 256.0 / s);
        const double cosT = std::cos(theta), sinT = std::sin(theta);
        // The larger of the distances across and along the rails, so equal values form a square
        // turned with the piece rather than a circle.
        auto measure = [&](double ex, double ez) {
            const double across = std::fabs(ex * cosT - ez * sinT);
            const double along = std::fabs(ex * crossing.dirX + ez * crossing.dirZ);
            return std::max(across, along);
        };
        const int kc = static_cast<int>(cz), lc = static_cast<int>(cx);
        for (int k = kc - 6; k <= kc + 6; ++k)
            for (int l = lc - 6; l <= lc + 6; ++l) {
                if (k < 0 || l < 0 || k >= h || l >= w) continue;
                const std::size_t i = static_cast<std::size_t>(k) * w + l;
                const double ex = (l - w / 2.0) * s - crossing.x;
                const double ez = (k - h / 2.0) * s - crossing.z;
                // Up to 7 units out the ground takes the target height in full; over the next 3
                // units it blends into the terrain, and beyond that it is left alone.
                const double reach = measure(ex, ez) - 7.0;
                if (reach > 3.0) continue;
                const bool inBlock = l >= ix && l <= ix + 4 && k >= iz && k <= iz + 4;
                // Cells whose height something else has fixed keep it, and their class too, unless
                // they belong to this piece's own block.
                if (flags && (map.cellFlags[i] & kCellHeightFixed) && !inBlock) continue;
                if (terrain) {
                    const double weight = reach <= 0.0 ? 1.0 : 1.0 - reach / 3.0;
                    const double old = map.heights[i];
                    // A smooth step between old and target height, level at both ends so that no
                    // crease shows: a reach of 1.5 gives weight 0.5 and moves the ground half way,
                    // a reach of 1 about 74 percent.
                    map.heights[i] = osmClampedHeight(old + (target - old) * weight * weight * (3.0 - 2.0 * weight));
                    changed.extend(l, k, l, k);
                }
                // Heights sit on cell corners, but the class belongs to the whole cell, so its
                // centre half a cell further on is measured.
                if (classes && measure(ex + s / 2.0, ez + s / 2.0) <= 7.0) state.cells[i] = static_cast<std::uint8_t>(OsmCellClass::Rail);
            }
        ++placed;
    }
    if (!changed.empty()) {
        // A height is also a corner of the cells one column and one row before it, so the reported
        // area starts one earlier, held at the map edge.
        gridEditCellsChanged(grid, std::max(changed.minX - 1, 0), std::max(changed.minZ - 1, 0), changed.maxX, changed.maxZ, true);
        osmRecordTerrainPatch(vm, state.timeline.get(), map, changed.minX, changed.minZ, changed.maxX, changed.maxZ);
    }
    }  // the batch closes here
    if (crossingDebugOn()) logWrite(LogLevel::Info, formatString("osm: %d level crossing pieces placed", placed));
}

} // namespace vesk::engine
