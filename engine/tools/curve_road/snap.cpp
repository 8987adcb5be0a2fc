// The curve tool's snap search. The stages stop at the first that finds something; A and B compete.
#include "engine/tools/curve_road/snap.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/curves/ends.h"
#include "engine/curves/junctions.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid_object.h"

namespace vesk::engine {

namespace {

// Searches the map around a picked ground point for something the curve being drawn can attach to,
// and returns it as one CurveSnap. findCurveSnap tries saved roads, curves and the map border
// stage by stage, and the small helpers above it decide which curve kinds go together. Candidates
// are compared by squared ground distance through the running `best`, and a winner replaces the
// whole snap. Stages A to D give a point with one direction to leave in, while E, F and G set kind
// 1, 2 or 3 with a list of arms. Nothing in the map is written.
bool curveSnapKindsMatch(int a, int b) {
    if (a == b) return true;
    const auto expressPair = [](int x, int y) { return x == 7 && (y == 1 || y == 2); };
    return expressPair(a, b) || expressPair(b, a);
}

// Used twice: the drawn kind must pass to reach stages E to G at all, and each saved curve must
// pass to be a candidate in E and F. Kinds such as 5 and 7 therefore never join in a junction
// here.
bool curveSnapJoinsJunctions(int kind) {
    return kind == 0 || kind == 1 || kind == 2 || kind == 3 || kind == 8 || kind == 9;
}

// Kinds 0, 1, 2, 8 and 9 share class 0 and may join each other. Of the kinds that
// curveSnapJoinsJunctions lets through, only 3 keeps its own class, so a 3 joins only another 3.
int curveSnapJunctionClass(int kind) {
    return (kind == 0 || kind == 1 || kind == 2 || kind == 8 || kind == 9) ? 0 : kind;
}

// Both flags must be set on a kind 2 curve. Such a ring gets a wider reach in stage E and is taken
// from one side only in stage F.
bool curveSnapTwoWayRing(const GridData::CurveRoad& c) {
    return c.kind == 2 && (c.flags & kCurveOneWay) && (c.flags & kCurveRoundabout);
}

// Height is ignored and the result stays squared, so limits compared with it must be squared too:
// 100 stands for a distance of 10.
float curveSnapDistSq(render::Vec3 p, float x, float z) {
    const float dx = x - p.x, dz = z - p.z;
    return dx * dx + dz * dz;
}

// A zero vector comes back unchanged, which avoids dividing by zero.
render::Vec3 curveSnapGroundUnit(float x, float z) {
    const float len = std::sqrt(x * x + z * z);
    return len > 0.0f ? render::Vec3{x / len, 0.0f, z / len} : render::Vec3{x, 0.0f, z};
}

// Links hold the item index plus one, so item 4 is linked when some item not removed has link 5,
// and a link of 0 matches nothing. A negative index counts as not linked.
bool curveSnapItemLinked(const GridData& map, std::int32_t item) {
    if (item < 0) return false;
    for (const GridData::Item& it : map.items)
        if (!it.removed && it.link == static_cast<std::uint32_t>(item) + 1) return true;
    return false;
}

// Stage G: the middle of a straight small-road block, with up to 4 further blocks each side.
bool snapToRoadBlock(script::VM& vm, ControlObj* control, GridObj* grid, const CurveProfile& profile, render::Vec3 p,
                     CurveSnap& snap) {
    const GridData& map = *grid->data;
    const float half = profile.pieceLength / 2.0f;
    for (const RoadEnd& end : findSmallRoadEnds(vm, control, grid, profile.roadType, p.x, p.z, profile.pieceLength + 2.0f)) {
        if (end.deadEnd || end.tramBlock) continue;
        const render::Vec3 d{end.direction[0], end.direction[1], end.direction[2]};
        // The end point lies half a piece from the block's middle along its direction, so stepping
        // back by that much gives the centre.
        const render::Vec3 c{end.point[0] - half * d.x, end.point[1] - half * d.y, end.point[2] - half * d.z};
        // Pointer offset split into the part along the block and the part across it. With d = (1,
        // 0, 0) and the pointer 2 further in x and 1 in z, along is 2 and across is -1; the signs
        // drop out in the test below.
        const float along = (p.x - c.x) * d.x + (p.z - c.z) * d.z;
        const float across = (p.x - c.x) * d.z - (p.z - c.z) * d.x;
        if (std::fabs(along) > half || std::fabs(across) > profile.halfWidth) continue;
        if (curveSnapItemLinked(map, end.item)) continue;
        // The snap is first written here, after every check has passed, so a false return leaves
        // the caller's snap as it was.
        snap.snapped = true;
        snap.kind = 3;
        snap.point = c;
        snap.arms = {d, {-d.x, -d.y, -d.z}};
        snap.blockItems = {static_cast<std::uint32_t>(end.item)};
        snap.blockEndA = {c.x + half * d.x, c.y + half * d.y, c.z + half * d.z};
        snap.blockEndB = {c.x - half * d.x, c.y - half * d.y, c.z - half * d.z};
        snap.endA = snap.blockEndA;
        snap.endB = snap.blockEndB;
        // Side 1 walks from the block in direction d and fills chain A; side -1 walks the opposite
        // way and fills chain B.
        for (int side : {1, -1}) {
            auto& items = side > 0 ? snap.chainAItems : snap.chainBItems;
            auto& points = side > 0 ? snap.chainAPoints : snap.chainBPoints;
            const render::Vec3 sd{d.x * side, d.y * side, d.z * side};
            // Remembers the block last added, so the walk cannot take the same block again at the
            // next step.
            std::int32_t previous = end.item;
            for (int k = 1; k <= 4; ++k) {
                // Distance from the centre to the far end of the k-th neighbour: 3 halves for k =
                // 1, 5 for k = 2, up to 9 for k = 4.
                const float reach = static_cast<float>(2 * k + 1) * half;
                bool found = false;
                for (const RoadEnd& next : findSmallRoadEnds(vm, control, grid, profile.roadType, c.x + reach * sd.x,
                                                             c.z + reach * sd.z, 1.0f)) {
                    if (next.deadEnd || next.tramBlock || next.item == previous) continue;
                    const float dot = next.direction[0] * sd.x + next.direction[1] * sd.y + next.direction[2] * sd.z;
                    // A dot of 0.9 allows about 26 degrees between unit directions, so the end
                    // must face the way the walk is going. An end facing back is refused.
                    if (dot < 0.9f || curveSnapItemLinked(map, next.item)) continue;
                    // Items and points grow together: entry n of one belongs to entry n of the
                    // other.
                    items.push_back(static_cast<std::uint32_t>(next.item));
                    points.push_back({next.point[0], next.point[1], next.point[2]});
                    previous = next.item;
                    found = true;
                    break;
                }
                // A gap ends the walk on this side, so the chain holds only consecutive blocks.
                if (!found) break;
            }
        }
        return true;
    }
    return false;
}

} // namespace

CurveSnap findCurveSnap(script::VM& vm, ControlObj* control, GridObj* grid, render::Vec3 p) {
    CurveSnap snap;
    if (!grid || !grid->data) return snap;
    const GridData& map = *grid->data;
    const CurveToolState& state = curveToolState();
    const int drawn = state.curveKind;
    const CurveProfile& profile = curveProfile(drawn);
    const float h = profile.halfWidth;
    // Larger than any real squared distance, so the first candidate within its limit wins.
    float best = 1e30f;

    // A: open small-road ends.
    for (const RoadEnd& end : findSmallRoadEnds(vm, control, grid, profile.roadType, p.x, p.z, profile.pieceLength * 0.5f + 2.0f)) {
        // Stage A wants only dead ends, the very ones stage G passes over.
        if (!end.deadEnd) continue;
        const float d2 = curveSnapDistSq(p, end.point[0], end.point[2]);
        if (!(d2 < best)) continue;
        best = d2;
        // Starting from an empty snap keeps fields of a farther candidate from surviving in the
        // new one.
        snap = CurveSnap{};
        snap.snapped = true;
        snap.point = {end.point[0], end.point[1], end.point[2]};
        snap.direction = {end.direction[0], end.direction[1], end.direction[2]};
        snap.onRoadEnd = true;
        snap.roadEnd = end;
    }
    // B: free ends of matching curves. The end index is made once per search: asking each curve
    // for its free ends by walking every other curve would make a move quadratic in the curves.
    const float endLimit = std::max(h * h, 36.0f);
    std::optional<CurveEndIndex> endIndex;
    for (const GridData::CurveRoad& c : map.curves) {
        if (!curveSnapKindsMatch(c.kind, drawn)) continue;
        // Built at the first matching curve, so a map without one never pays for the index.
        if (!endIndex) endIndex.emplace(map);
        const CurveEnds free = curveFreeEnds(map, c, &*endIndex);
        // An end without a neighbour still does not count when its curve carries the matching free
        // flag.
        const bool startCounts = (free & kCurveStart) && !(c.flags & kCurveStartFree);
        const bool endCounts = (free & kCurveEnd) && !(c.flags & kCurveEndFree);
        for (int which = 0; which < 2; ++which) {
            if (!(which == 0 ? startCounts : endCounts)) continue;
            const auto& pt = which == 0 ? c.startPoint : c.endPoint;
            const float d2 = curveSnapDistSq(p, pt[0], pt[2]);
            // `best` still holds stage A's distance, so a curve end must be strictly nearer than
            // the road end found there; a tie keeps the road end.
            if (!(d2 <= endLimit && d2 < best)) continue;
            best = d2;
            snap = CurveSnap{};
            snap.snapped = true;
            snap.point = {pt[0], pt[1], pt[2]};
            // The direction must lead out of the existing curve. startDir points into it and is
            // negated; endDir already points out.
            snap.direction = which == 0 ? render::Vec3{-c.startDir[0], 0.0f, -c.startDir[1]}
                                        : render::Vec3{c.endDir[0], 0.0f, c.endDir[1]};
        }
    }
    if (snap.snapped) return snap;

    // C: unused express-road ramp ports, for a ramp.
    if (drawn == 8) {
        const std::vector<RampPort> used = usedRampPorts(map);
        // A port is identified by curve, piece, side and enter together; one of them alone can be
        // shared by several ports.
        const auto isUsed = [&](const RampPort& port) {
            return std::any_of(used.begin(), used.end(), [&](const RampPort& u) {
                return u.curve == port.curve && u.piece == port.piece && u.side == port.side && u.enter == port.enter;
            });
        };
        for (std::size_t i = 0; i < map.curves.size(); ++i) {
            // Ports lie 18 beside the road: one farther than 10 from the pointer is not taken.
            if (map.curves[i].kind != 7 || curveOutOfReach(map.curves[i], p.x, p.z, 18.0f + 10.0f + 1.0f)) continue;
            for (const RampPort& port : expressRampPorts(map, static_cast<int>(i))) {
                if (isUsed(port)) continue;
                const float d2 = curveSnapDistSq(p, port.point.x, port.point.z);
                if (!(d2 <= 100.0f && d2 < best)) continue;
                // Once the start is placed, a port pointing away from it is skipped. With the
                // start at x = 0 and a port at x = 10, direction (1, 0) gives 10 and is refused,
                // while (-1, 0) gives -10 and is kept.
                if (state.step > 0 && (port.point.x - state.startPoint.x) * port.dir.x +
                                              (port.point.z - state.startPoint.z) * port.dir.z > 0.0f)
                    continue;
                best = d2;
                snap = CurveSnap{};
                snap.snapped = true;
                snap.point = port.point;
                snap.direction = port.dir;
            }
        }
        if (snap.snapped) {
            // Static, so the environment is read once, at the first ramp port hit, and not on each
            // pointer move.
            static const bool debug = envVar("VESK_DEBUG_CURVES") != nullptr;
            if (debug)
                logWrite(LogLevel::Info, formatString("curve tool: ramp port at %.1f,%.1f,%.1f, out %.2f,%.2f",
                                                      double(snap.point.x), double(snap.point.y), double(snap.point.z),
                                                      double(snap.direction.x), double(snap.direction.z)));
            return snap;
        }
    }

    // D: the map border.
    if (curveKindLeavesMap(drawn)) {
        // The map is centred on the origin, so its borders lie at plus and minus these half sizes.
        const float hx = static_cast<float>(map.width) * map.cellSize / 2.0f;
        const float hz = static_cast<float>(map.height) * map.cellSize / 2.0f;
        // Distance left to the nearest border on each axis; negative once the pointer is outside
        // the map.
        const float ex = hx - std::fabs(p.x), ez = hz - std::fabs(p.z);
        const float reach = h + 6.0f;
        // Accepts a band on both sides of the border. With hx = 100 and h = 4 the reach is 10: x =
        // 93 leaves 7 and snaps, x = 115 leaves -15 and does not.
        if (std::min(ex, ez) <= reach && ex >= -reach && ez >= -reach) {
            const float y = p.y + ((drawn == 5 || state.elevation == 1) ? 6.0f : 0.2f);
            snap.snapped = true;
            // Near a corner the closer border wins, and a tie goes to the x border.
            if (ex <= ez) {
                // The point sits exactly on the border but is held h away from the corners, so the
                // road's width stays within the border's length. The direction leads into the map.
                snap.point = {p.x < 0.0f ? -hx : hx, y, std::clamp(p.z, -(hz - h), hz - h)};
                snap.direction = {p.x < 0.0f ? 1.0f : -1.0f, 0.0f, 0.0f};
            } else {
                snap.point = {std::clamp(p.x, -(hx - h), hx - h), y, p.z < 0.0f ? -hz : hz};
                snap.direction = {0.0f, 0.0f, p.z < 0.0f ? 1.0f : -1.0f};
            }
            return snap;
        }
    }

    if (!curveSnapJoinsJunctions(drawn)) return snap;
    const int drawnClass = curveSnapJunctionClass(drawn);
    const auto candidate = [&](const GridData::CurveRoad& c) {
        return curveSnapJoinsJunctions(c.kind) && curveSnapJunctionClass(c.kind) == drawnClass;
    };

    // E: points where two or more curve ends meet. Trims come from the junctions at the ends
    // asked about only: grouping near a point does not depend on ends farther than 1 from it, so
    // they equal those of the whole map's junction list without sampling every curve in it.
    for (const GridData::CurveRoad& c : map.curves) {
        if (!candidate(c)) continue;
        // Around a two-way ring the reach grows by the ring's own half width: 4 for the ring and 4
        // for the drawn curve reach 8 instead of 4.
        const float reach = curveSnapTwoWayRing(c) ? curveProfile(2).halfWidth + h : h;
        for (int which = 0; which < 2; ++which) {
            const auto& pt = which == 0 ? c.startPoint : c.endPoint;
            const float d2 = curveSnapDistSq(p, pt[0], pt[2]);
            if (!(d2 <= reach * reach && d2 < best)) continue;
            std::vector<render::Vec3> arms;
            std::vector<std::pair<int, bool>> meeting;  // curve index, its start meets
            float junctionHalf = 0.0f;
            for (std::size_t j = 0; j < map.curves.size(); ++j) {
                const GridData::CurveRoad& o = map.curves[j];
                // Keeps kind 3 apart from the rest, as the junction classes do.
                if ((o.kind == 3) != (c.kind == 3)) continue;
                const bool atStart = curvePointsMeet(o.startPoint[0], o.startPoint[2], pt[0], pt[2]);
                const bool atEnd = curvePointsMeet(o.endPoint[0], o.endPoint[2], pt[0], pt[2]);
                // Arms lead from the meeting point into each curve, hence startDir as it is and
                // endDir negated.
                if (atStart) arms.push_back(curveSnapGroundUnit(o.startDir[0], o.startDir[1]));
                if (atEnd) arms.push_back(curveSnapGroundUnit(-o.endDir[0], -o.endDir[1]));
                if (atStart || atEnd) {
                    meeting.emplace_back(static_cast<int>(j), atStart);
                    junctionHalf = std::max(junctionHalf, curveProfile(o.kind).halfWidth);
                }
            }
            // The curve itself is counted too, so a lone end gives one arm and is no meeting
            // point. `best` is set only after this test, so such an end cannot shut out a real
            // one.
            if (arms.size() < 2) continue;
            std::vector<render::Vec3> otherEnds;
            for (const auto& [index, startMeets] : meeting) {
                const GridData::CurveRoad& o = map.curves[static_cast<std::size_t>(index)];
                // The trims needed are those at the far ends, so the junctions are looked up
                // there.
                const auto& q = startMeets ? o.endPoint : o.startPoint;
                otherEnds.push_back({q[0], q[1], q[2]});
            }
            const std::vector<CurveJunction> junctions = findCurveJunctions(map, &otherEnds);
            float guard = 1e9f;
            for (const auto& [index, startMeets] : meeting) {
                float startTrim = 0.0f, endTrim = 0.0f;
                curveTrims(junctions, index, startTrim, endTrim);
                const float length = curveLength(map.curves[static_cast<std::size_t>(index)]);
                // Room along the shortest arm before the junction at its far end. A curve of 50
                // with a far trim of 8 leaves 42, one of 30 with none leaves 30, so the guard is
                // 30.
                guard = std::min(guard, length - (startMeets ? endTrim : startTrim));
            }
            best = d2;
            snap = CurveSnap{};
            snap.snapped = true;
            snap.kind = 1;
            snap.point = {pt[0], pt[1], pt[2]};
            snap.arms = std::move(arms);
            snap.junctionHalfWidth = junctionHalf;
            snap.guard = guard;
        }
    }
    if (snap.snapped) return snap;

    // F: the middle of a curved road.
    for (std::size_t i = 0; i < map.curves.size(); ++i) {
        const GridData::CurveRoad& c = map.curves[i];
        // Only a point nearer than the half width can be taken; the margin covers rounding.
        if (!candidate(c) || curveOutOfReach(c, p.x, p.z, h + 1.0f)) continue;
        const std::vector<CurveSample> samples = curveShape(c, 0);
        if (samples.size() < 2) continue;
        float dist, s;
        curveNearest(samples, p.x, p.z, dist, s);
        // dist is signed by side. A two-way ring is not taken from its negative side; other curves
        // are taken from both.
        if (dist < 0.0f && curveSnapTwoWayRing(c)) continue;
        const float effective = std::fabs(dist);
        const float length = samples.back().arc;
        // Keeps the point h + 2 away from both ends. With h = 4 and a length of 40, s must lie
        // from 6 to 34; a curve shorter than 2h + 4 never qualifies.
        if (!(effective < h && s >= 2.0f + h && s <= length - h - 2.0f && dist * dist < best)) continue;
        const std::vector<render::Vec3> ends = {{c.startPoint[0], c.startPoint[1], c.startPoint[2]},
                                                {c.endPoint[0], c.endPoint[1], c.endPoint[2]}};
        const std::vector<CurveJunction> junctions = findCurveJunctions(map, &ends);
        float startTrim = 0.0f, endTrim = 0.0f;
        curveTrims(junctions, static_cast<int>(i), startTrim, endTrim);
        const CurveSample at = curveAt(samples, s);
        const render::Vec3 t = curveSnapGroundUnit(at.tangent.x, at.tangent.z);
        best = dist * dist;
        snap = CurveSnap{};
        snap.snapped = true;
        snap.kind = 2;
        snap.point = at.position;
        snap.arcPosition = s;
        snap.curveLength = length;
        snap.junctionHalfWidth = curveProfile(c.kind).halfWidth;
        // Room to the nearer trimmed end. With length 40, s = 15 and trims 3 and 5 the sides leave
        // 12 and 20, so the guard is 12.
        snap.guard = std::min(s - startTrim, length - s - endTrim);
        // The curve goes on both ways from its middle, so the arms are the tangent and its
        // opposite.
        snap.arms = {t, {-t.x, 0.0f, -t.z}};
    }
    if (snap.snapped) return snap;

    // G: the middle of a straight small-road block.
    snapToRoadBlock(vm, control, grid, profile, p, snap);
    return snap;
}

} // namespace vesk::engine
