/*
 * Groups curve ends that meet into junctions and derives from them arms, trims, outlines and tram
 * track ends. The search runs in two passes: the first gathers ends by place and settles centre
 * and radius, the second samples the curves and sets each arm where its curve leaves that radius.
 * The arms are then sorted by angle around the centre, an order the outline depends on because it
 * joins each arm to the next. Nothing is kept between calls, and arms refer to curves by index, so
 * results go stale when the map's curve list changes.
 */
#include "engine/curves/junctions.h"

#include "engine/curves/ends.h"
#include "engine/curves/math.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk::engine {

using Curve = GridData::CurveRoad;
using render::Vec3;

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;

// One curve end as the grouping sees it; end number 2i is curve i's start, 2i + 1 its end.
struct CurveEnd {
    int curve = 0;
    int which = 0;  // 0 start, 1 end
    int kind = 0;
    Vec3 point;
    // The stored end direction is negated to get this, so at both ends it leads away from the
    // meeting point. Two roads that run straight on into each other therefore have opposite
    // directions, with a dot product near -1.
    float dx = 0.0f, dz = 0.0f;  // ground direction into the curve
};

// Roads, ramps and tram tracks join each other; every other kind only its own.
int kindClass(int kind) { return kind < 3 || kind == kCurveRamp || kind == kCurveTramTrack ? 0 : kind; }

// v raised by whole turns until it lies above `floor`. The remainder is taken with fmod, so a
// value that is not finite comes back unchanged instead of looping.
float raisedAbove(float v, float floor) {
    if (v > floor || !std::isfinite(v) || !std::isfinite(floor)) return v;
    // With floor 0, v = -7 leaves a remainder of about -0.717 and comes back as 5.566. A value
    // equal to floor comes back a whole turn higher. The check that follows catches a sum that
    // rounding has brought down onto floor.
    v = floor + std::fmod(v - floor, kTwoPi) + kTwoPi;
    return v > floor ? v : v + kTwoPi;
}

// An angle for sorting: NaN (from a record that is not finite) counts as 0, so that the order
// stays a strict weak one.
float angleKey(float z, float x) {
    const float a = std::atan2(z, x);
    return a == a ? a : 0.0f;
}

float halfWidthOf(int kind) { return curveProfile(kind).halfWidth; }

// The widths of an arm's outline edge on its right and left, as the outline takes them.
struct ArmWidths {
    float right, left;
};

ArmWidths armWidths(const CurveArm& arm, int mode, float offset) {
    const CurveProfile& p = curveProfile(arm.kind);
    const float base = (mode == 0 ? p.kerbOffset : p.halfWidth) + offset;
    ArmWidths w{base, base};
    if (arm.kind == kCurveAvenue && arm.roundabout) {
        // A roundabout avenue is drawn as its outer half: the ring side ends at the centre line.
        const float ring = (mode == 0 ? -4.5f : 0.0f) + offset;
        // An arm's direction points into its curve, so at the curve's end it runs against the
        // curve, and the ring side, on the right at the start, is on the left there. In mode 0 the
        // ring width is negative: with offset 0 the edge lies 4.5 across the centre line.
        if (arm.end == 0) w.right = ring;
        else w.left = ring;
    }
    return w;
}

Vec3 lerpGround(const Vec3& a, const Vec3& b, float u) { return {a.x + (b.x - a.x) * u, 0.0f, a.z + (b.z - a.z) * u}; }

// The arm of end `e` from its curve's samples.
CurveArm makeArm(const GridData& map, const std::vector<CurveSample>& samples, const CurveEnd& e, const Vec3& centre, float radius) {
    const Curve& curve = map.curves[static_cast<std::size_t>(e.curve)];
    const float length = samples.back().arc;
    const float r2 = radius * radius;
    // The curve is walked inward from its end to the first sample on or outside the radius, and
    // the arm is placed on that sample without interpolation, so a trim can reach past the circle
    // by up to one sample step. A curve wholly inside the circle is trimmed over its full length.
    auto outside = [&](const CurveSample& s) {
        const float dx = s.position.x - centre.x, dz = s.position.z - centre.z;
        return dx * dx + dz * dz >= r2;
    };
    CurveArm arm;
    arm.curve = e.curve;
    arm.kind = curve.kind;
    arm.end = e.which;
    if (e.which == 0) {
        auto it = std::find_if(samples.begin(), samples.end(), outside);
        const CurveSample& s = it != samples.end() ? *it : samples.back();
        arm.trim = it != samples.end() ? s.arc : length;
        arm.point = s.position;
        arm.dir = groundUnit(s.tangent.x, s.tangent.z);
    } else {
        auto it = std::find_if(samples.rbegin(), samples.rend(), outside);
        const CurveSample& s = it != samples.rend() ? *it : samples.front();
        // Arcs count from the curve's start, so the trim at its end is what remains: length 50
        // with the sample at arc 44 gives 6.
        arm.trim = it != samples.rend() ? length - s.arc : length;
        arm.point = s.position;
        arm.dir = groundUnit(-s.tangent.x, -s.tangent.z);
    }
    arm.tram = (curve.flags & kCurveTram) != 0 || curve.kind == kCurveTramTrack;
    if (curve.flags & kCurveOneWay) {
        // 1 means traffic comes into the junction on this arm, 2 that it leaves on it;
        // junctionTramEnd relies on this. The single-lane and roundabout flags are read only on
        // one-way curves and have no effect on others.
        arm.oneWay = e.which == 1 ? 1 : 2;
        arm.singleLane = (curve.flags & kCurveSingleLane) != 0;
        arm.roundabout = (curve.flags & kCurveRoundabout) != 0;
    }
    return arm;
}

float junctionRadius(const std::vector<CurveEnd>& ends, const std::vector<int>& members, int kind) {
    std::vector<std::pair<float, float>> around;  // (angle, half width)
    float radius = 0.0f;
    for (const int m : members) {
        const CurveEnd& e = ends[static_cast<std::size_t>(m)];
        const float w = halfWidthOf(e.kind);
        around.emplace_back(angleKey(e.dz, e.dx), w);
        radius = std::max(radius, w);
    }
    std::sort(around.begin(), around.end());
    for (std::size_t k = 0; k < around.size(); ++k) {
        const auto& prev = around[k == 0 ? around.size() - 1 : k - 1];
        // The first arm's neighbour is the last one, a turn further round, so a whole turn is
        // added to keep the gap positive.
        const float a = k == 0 ? around[k].first + kTwoPi : around[k].first;
        const float delta = a - prev.first;
        // Two roads of half width w at an angle delta stop overlapping w / tan(delta / 2) from the
        // centre: 6 for w = 6 at a right angle, about 10.4 at 60 degrees. Gaps near zero would
        // divide by almost nothing, and gaps of about half a turn or more need no extra room.
        if (delta > 0.01f && delta < kPi - 0.05f)
            radius = std::max(radius, std::max(prev.second, around[k].second) / std::tan(delta * 0.5f));
    }
    radius += kind == kCurveAlley ? 0.5f : 1.0f;
    return std::min(radius, 40.0f);
}

std::vector<CurveJunction> junctionsOf(const GridData& map, const std::vector<Vec3>* filter, const CurveVisit* visit) {
    std::vector<CurveJunction> junctions;
    if (filter && filter->empty()) return junctions;

    std::vector<CurveEnd> ends;
    ends.reserve(map.curves.size() * 2);
    for (std::size_t i = 0; i < map.curves.size(); ++i) {
        const Curve& c = map.curves[i];
        const Vec3 startDir = groundUnit(c.startDir[0], c.startDir[1]);
        const Vec3 endDir = groundUnit(-c.endDir[0], -c.endDir[1]);
        ends.push_back({static_cast<int>(i), 0, c.kind, {c.startPoint[0], c.startPoint[1], c.startPoint[2]}, startDir.x,
                        startDir.z});
        ends.push_back({static_cast<int>(i), 1, c.kind, {c.endPoint[0], c.endPoint[1], c.endPoint[2]}, endDir.x, endDir.z});
    }
    // End numbers by place; an end whose point is not finite meets nothing and stays out.
    PointStrips byPlace;
    for (std::size_t i = 0; i < ends.size(); ++i) byPlace.add(ends[i].point.x, ends[i].point.z, static_cast<int>(i));
    byPlace.finish();

    std::vector<char> used(ends.size(), 0);
    std::vector<int> members;
    // Per curve, the junction arms its ends make: which junction, which arm slot, which end.
    struct ArmSlot {
        std::size_t junction, arm, end;
    };
    std::vector<std::vector<ArmSlot>> armsOf(map.curves.size());
    for (std::size_t j = 0; j < ends.size(); ++j) {
        if (used[j]) continue;
        const CurveEnd& first = ends[j];
        if (filter) {
            // The window of 1 is wider than the meeting distance of 0.2, so a group with an end at
            // a filter point passes whichever of its ends comes first.
            const bool near = std::any_of(filter->begin(), filter->end(), [&](const Vec3& f) {
                return std::fabs(f.x - first.point.x) < 1.0f && std::fabs(f.z - first.point.z) < 1.0f;
            });
            if (!near) continue;
        }
        members.assign(1, static_cast<int>(j));
        if (std::isfinite(first.point.x) && std::isfinite(first.point.z)) {
            // The window is a little wider than the meeting distance; the exact test follows.
            byPlace.forEachNear(first.point.x, first.point.z, [&](float, float, int e) {
                const std::size_t m = static_cast<std::size_t>(e);
                if (m <= j || used[m] || kindClass(ends[m].kind) != kindClass(first.kind)) return;
                // Ends are compared with the group's first end, not with each other. With ends at
                // x = 0, 0.15 and 0.3, the first takes the second, and the third is left to start
                // its own group.
                if (curvePointsMeet(ends[m].point.x, ends[m].point.z, first.point.x, first.point.z))
                    members.push_back(static_cast<int>(m));
            });
            // The strips report points in no set order. Sorting makes the members ascend by end
            // number, so the same map gives the same centre, arm slots and order among arms of
            // equal angle.
            std::sort(members.begin() + 1, members.end());
        }
        for (const int m : members) used[static_cast<std::size_t>(m)] = 1;

        if (members.size() < 2) continue;
        // Roads, alleys, ramps and tram tracks get past this; ends of other kinds may meet, but
        // make no junction.
        if (first.kind >= 4 && first.kind != kCurveRamp && first.kind != kCurveTramTrack) continue;
        if (members.size() == 2) {
            const CurveEnd& other = ends[static_cast<std::size_t>(members[1])];
            // Two ends of one kind that bend by less than about 10 degrees are one road running on
            // and need no junction. A bend of 20 degrees gives about -0.94 and makes one, as do
            // two different kinds even when straight.
            if (other.kind == first.kind && first.dx * other.dx + first.dz * other.dz < -0.985f) continue;
        }

        CurveJunction junction;
        for (const int m : members) {
            const Vec3& p = ends[static_cast<std::size_t>(m)].point;
            junction.center = {junction.center.x + p.x, junction.center.y + p.y, junction.center.z + p.z};
        }
        const float n = static_cast<float>(members.size());
        junction.center = {junction.center.x / n, junction.center.y / n, junction.center.z / n};
        junction.kind = first.kind;
        junction.radius = junctionRadius(ends, members, first.kind);
        // The arms are made below, curve by curve, in the members' order.
        for (std::size_t k = 0; k < members.size(); ++k)
            armsOf[static_cast<std::size_t>(ends[static_cast<std::size_t>(members[k])].curve)].push_back(
                {junctions.size(), k, static_cast<std::size_t>(members[k])});
        // Sized now so that the second pass can fill the arms by slot. Slots hold indices because
        // the junction list still grows and may move its elements.
        junction.arms.resize(members.size());
        junctions.push_back(std::move(junction));
    }
    for (std::size_t i = 0; i < map.curves.size(); ++i) {
        // Going curve by curve samples a curve once even when both its ends are arms. With a
        // visitor, curves without arms are sampled too, since it is called for every curve.
        if (armsOf[i].empty() && !visit) continue;
        std::vector<CurveSample> samples = curveSamples(map.curves[i]);
        float trims[2] = {0.0f, 0.0f};
        for (const ArmSlot& slot : armsOf[i]) {
            CurveJunction& junction = junctions[slot.junction];
            CurveArm& arm = junction.arms[slot.arm];
            arm = makeArm(map, samples, ends[slot.end], junction.center, junction.radius);
            trims[arm.end == 0 ? 0 : 1] = arm.trim;
        }
        // An end without a junction reports trim 0. The visitor runs while later curves' arms are
        // still unset and before the arms are sorted.
        if (visit) (*visit)(i, samples, trims[0], trims[1]);
    }
    for (CurveJunction& junction : junctions) {
        const Vec3 c = junction.center;
        // Angles rise from the x axis towards z. junctionOutline needs this order, because it
        // connects an arm's left side to the right side of the arm after it. The arm slots of the
        // passes above no longer hold afterwards.
        std::stable_sort(junction.arms.begin(), junction.arms.end(), [&](const CurveArm& a, const CurveArm& b) {
            return angleKey(a.point.z - c.z, a.point.x - c.x) < angleKey(b.point.z - c.z, b.point.x - c.x);
        });
    }
    return junctions;
}

} // namespace

std::vector<CurveJunction> findCurveJunctions(const GridData& map, const std::vector<Vec3>* filter) {
    return junctionsOf(map, filter, nullptr);
}

std::vector<CurveJunction> findCurveJunctions(const GridData& map, const CurveVisit& visit) {
    return junctionsOf(map, nullptr, &visit);
}

void junctionCells(const GridData& map, const CurveJunction& junction, int& x0, int& z0, int& x1, int& z1) {
    const std::vector<Vec3> outline = junctionOutline(junction, 1, 0.0f, 4);
    // Without arms there is no outline, and a range whose end lies before its start is returned,
    // so a loop over the cells does nothing.
    if (outline.empty()) {
        x0 = z0 = 0;
        x1 = z1 = -1;
        return;
    }
    float minX = 1e30f, minZ = 1e30f, maxX = -1e30f, maxZ = -1e30f;
    for (const Vec3& p : outline) {
        minX = std::min(minX, p.x);
        minZ = std::min(minZ, p.z);
        maxX = std::max(maxX, p.x);
        maxZ = std::max(maxZ, p.z);
    }
    boundsToCells(map, minX, minZ, maxX, maxZ, 3.0, x0, z0, x1, z1);
}

// Gives each arm its right point, its left point and then the corner up to the next arm; the first
// point is not repeated at the end. With 2 or more segments a corner has exactly that many points,
// so 3 arms at 12 segments make 42, the layout that callers index into. The points take the
// centre's height, whatever the arms' heights are.
std::vector<Vec3> junctionOutline(const CurveJunction& junction, int mode, float offset, int segments) {
    std::vector<Vec3> out;
    const std::vector<CurveArm>& arms = junction.arms;
    const Vec3& c = junction.center;
    auto push = [&](const Vec3& p) { out.push_back({p.x, c.y, p.z}); };
    auto straight = [&](const Vec3& from, const Vec3& to) {
        for (int k = 1; k <= segments; ++k)
            push(lerpGround(from, to, static_cast<float>(k) / static_cast<float>(segments + 1)));
    };
    for (std::size_t i = 0; i < arms.size(); ++i) {
        const CurveArm& a = arms[i];
        const CurveArm& b = arms[(i + 1) % arms.size()];
        const Vec3 nA = groundUnit(-a.dir.z, a.dir.x);
        const Vec3 nB = groundUnit(-b.dir.z, b.dir.x);
        const ArmWidths wA = armWidths(a, mode, offset);
        const ArmWidths wB = armWidths(b, mode, offset);
        const Vec3 pl{a.point.x + nA.x * wA.left, 0.0f, a.point.z + nA.z * wA.left};
        const Vec3 qb{b.point.x - nB.x * wB.right, 0.0f, b.point.z - nB.z * wB.right};
        push({a.point.x - nA.x * wA.right, 0.0f, a.point.z - nA.z * wA.right});
        push(pl);

        const bool ring = a.kind == kCurveAvenue && a.roundabout && b.kind == kCurveAvenue && b.roundabout &&
                          a.end == 1 && b.end == 0;
        if (ring) {
            // The middle of the two edge points is mirrored through the centre to get the control
            // point, which makes the curve pass exactly through the centre at u = 0.5.
            const Vec3 m{2.0f * c.x - (pl.x + qb.x) * 0.5f, 0.0f, 2.0f * c.z - (pl.z + qb.z) * 0.5f};
            for (int k = 1; k <= segments; ++k) {
                const float u = static_cast<float>(k) / static_cast<float>(segments + 1), v = 1.0f - u;
                push({v * v * pl.x + 2.0f * u * v * m.x + u * u * qb.x, 0.0f, v * v * pl.z + 2.0f * u * v * m.z + u * u * qb.z});
            }
            continue;
        }
        const float angleA = std::atan2(a.point.z - c.z, a.point.x - c.x);
        const float angleB = std::atan2(b.point.z - c.z, b.point.x - c.x);
        const float theta = raisedAbove(angleB - angleA, 0.0f);
        // This limit and the one further down lie 0.09 either side of half a turn. Between them
        // the arms are nearly opposite and a straight edge will do; above them the edge goes round
        // the centre, its distance changing evenly from one arm's width to the other's. Both
        // touching points and segments - 2 between them keep the point count equal to the other
        // cases.
        if (theta > 3.23159f) {
            // The arms lie more than half a turn apart: the edge passes behind the centre.
            const Vec3 uA = groundUnit(a.point.x - c.x, a.point.z - c.z);
            const Vec3 uB = groundUnit(b.point.x - c.x, b.point.z - c.z);
            const Vec3 s{c.x - uA.z * wA.left, 0.0f, c.z + uA.x * wA.left};
            const Vec3 t{c.x + uB.z * wB.right, 0.0f, c.z - uB.x * wB.right};
            const float alphaS = std::atan2(s.z - c.z, s.x - c.x);
            const float alphaT = raisedAbove(std::atan2(t.z - c.z, t.x - c.x), alphaS);
            push(s);
            if (segments >= 3) {
                for (int k = 1; k <= segments - 2; ++k) {
                    const float u = static_cast<float>(k) / static_cast<float>(segments - 1);
                    const float angle = alphaS + (alphaT - alphaS) * u;
                    const float dist = wA.left + (wB.right - wA.left) * u;
                    push({c.x + std::cos(angle) * dist, 0.0f, c.z + std::sin(angle) * dist});
                }
            }
            push(t);
            continue;
        }
        if (segments <= 0) continue;
        if (theta > 3.05159f) {
            straight(pl, qb);
            continue;
        }
        const float cross = a.dir.x * b.dir.z - b.dir.x * a.dir.z;
        if (std::fabs(cross) < 0.0001f) {
            straight(pl, qb);
            continue;
        }
        // t is the distance along arm a's direction from pl to where the two road edges cross.
        // Both directions lead outward, so a proper corner has t below 0: with pl (8, 4), qb (4,
        // 8) and directions (1, 0) and (0, 1), t = -4 and the edges cross at (4, 4). Above -0.1
        // there is no room to round the corner.
        const float t = ((qb.x - pl.x) * b.dir.z - (qb.z - pl.z) * b.dir.x) / cross;
        if (t > -0.1f) {
            straight(pl, qb);
            continue;
        }
        const Vec3 x{pl.x + a.dir.x * t, 0.0f, pl.z + a.dir.z * t};
        // Control points 0.55 of the way to the crossing bring a right-angled corner with equal
        // sides close to a quarter circle.
        const Vec3 c1 = lerpGround(pl, x, 0.55f);
        const Vec3 c2 = lerpGround(qb, x, 0.55f);
        for (int k = 1; k <= segments; ++k) {
            const float u = static_cast<float>(k) / static_cast<float>(segments + 1), v = 1.0f - u;
            const float b0 = v * v * v, b1 = 3.0f * v * v * u, b2 = 3.0f * v * u * u, b3 = u * u * u;
            push({b0 * pl.x + b1 * c1.x + b2 * c2.x + b3 * qb.x, 0.0f, b0 * pl.z + b1 * c1.z + b2 * c2.z + b3 * qb.z});
        }
    }
    return out;
}

bool insideOutline(const std::vector<Vec3>& outline, float x, float z) {
    bool inside = false;
    for (std::size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
        const Vec3& pi = outline[i];
        const Vec3& pj = outline[j];
        // Counts the edges crossed by a ray towards larger x; an odd count means inside. The z
        // test is strict on one side only, so a corner exactly at z is not counted twice, and
        // level edges are skipped before the division could meet a zero.
        if ((pi.z > z) != (pj.z > z) && pi.x + (pj.x - pi.x) * (z - pi.z) / (pj.z - pi.z) > x) inside = !inside;
    }
    return inside;
}

void curveTrims(const std::vector<CurveJunction>& junctions, int curveIndex, float& startTrim, float& endTrim) {
    startTrim = endTrim = 0.0f;
    for (const CurveJunction& j : junctions)
        for (const CurveArm& arm : j.arms) {
            if (arm.curve != curveIndex) continue;
            (arm.end == 0 ? startTrim : endTrim) = arm.trim;
        }
}

std::vector<std::pair<float, float>> curveTrimTable(const std::vector<CurveJunction>& junctions, std::size_t curveCount) {
    std::vector<std::pair<float, float>> trims(curveCount, {0.0f, 0.0f});
    for (const CurveJunction& j : junctions)
        for (const CurveArm& arm : j.arms) {
            if (arm.curve < 0 || static_cast<std::size_t>(arm.curve) >= curveCount) continue;
            std::pair<float, float>& t = trims[static_cast<std::size_t>(arm.curve)];
            (arm.end == 0 ? t.first : t.second) = arm.trim;
        }
    return trims;
}

bool junctionTramEnd(const CurveJunction&, const CurveArm& arm, bool arriving, Vec3& point) {
    if (arm.oneWay != 0 && ((arriving && arm.oneWay == 2) || (!arriving && arm.oneWay == 1))) return false;
    if (arm.oneWay != 0 && arm.singleLane) {
        point = arm.point;
        return true;
    }
    const Vec3 n = groundUnit(-arm.dir.z, arm.dir.x);
    // The two directions use tracks on opposite sides of the arm. For an arm at (10, 5) with
    // direction (1, 0) and a track offset of 2, arriving trams use z = 3 and departing ones z = 7.
    const float o = arriving ? -curveTramOffset(arm.kind) : curveTramOffset(arm.kind);
    point = {arm.point.x + n.x * o, arm.point.y, arm.point.z + n.z * o};
    return true;
}

std::vector<CurveJunction> junctionsAtCurveEnds(const GridData& map, const Curve& curve) {
    const std::vector<Vec3> filter{{curve.startPoint[0], 0.0f, curve.startPoint[2]},
                                   {curve.endPoint[0], 0.0f, curve.endPoint[2]}};
    std::vector<CurveJunction> found = findCurveJunctions(map, &filter);
    // The filter lets in ends up to 1 away, so junctions beside the curve's own ends come along;
    // the centre must lie within 0.3 of one. Alley and road junctions can share a place, so the
    // kind is checked too.
    std::erase_if(found, [&](const CurveJunction& j) {
        if ((j.kind == kCurveAlley) != (curve.kind == kCurveAlley)) return true;
        return std::none_of(filter.begin(), filter.end(), [&](const Vec3& f) {
            return std::fabs(j.center.x - f.x) < 0.3f && std::fabs(j.center.z - f.z) < 0.3f;
        });
    });
    return found;
}

} // namespace vesk::engine
