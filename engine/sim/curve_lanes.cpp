// The curved-road pass over the lane graph. Every run turns the previous run's nodes into
// tombstones and appends the new ones, so node indices only grow while curves are edited.
#include "engine/sim/curve_lanes.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/curves/ends.h"
#include "engine/curves/junctions.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/objects/template_paths.h"
#include "engine/sim/lane_build.h"
#include "engine/sim/lane_cells.h"
#include "engine/sim/lane_graph.h"
#include "engine/runtime/vec3_ops.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace vesk::engine {

using render::Vec3;
using Curve = GridData::CurveRoad;

// When set, this takes over the whole of rebuildCurveNodes, which returns before it removes the
// previous run's nodes. The replacement therefore has to deal with graph.curveNodes itself.
std::function<void(script::VM&, GridObj*, const GridData&, LaneGraph&)> rebuildCurveNodesOverride;

namespace {

using PathSet = std::vector<TemplatePathDef>;

Vec3 up(float y) { return {0.0f, y, 0.0f}; }

// Divided by its length when that is above 0, else as it is.
Vec3 unit(Vec3 v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return l > 0.0f ? scaled(v, 1.0f / l) : v;
}

// (-d.z, 0, d.x) divided by the ground length of d (unchanged when that is 0).
Vec3 groundSide(Vec3 d) {
    // The height of d counts neither in the result nor in the length. For d = (3, 7, 4) the ground
    // length is 5 and the result (-0.8, 0, 0.6). Negating d negates the result.
    const Vec3 s{-d.z, 0.0f, d.x};
    const float l = std::sqrt(d.x * d.x + d.z * d.z);
    return l > 0.0f ? scaled(s, 1.0f / l) : s;
}

float groundDistanceSq(Vec3 a, Vec3 b) { return (a.x - b.x) * (a.x - b.x) + (a.z - b.z) * (a.z - b.z); }
float distanceSq(Vec3 a, Vec3 b) { return groundDistanceSq(a, b) + (a.y - b.y) * (a.y - b.y); }

Vec3 startOf(const Curve& c) { return {c.startPoint[0], c.startPoint[1], c.startPoint[2]}; }
Vec3 endOf(const Curve& c) { return {c.endPoint[0], c.endPoint[1], c.endPoint[2]}; }

bool debugCurves() {
    // Read once, at the first call; a later change of the variable has no effect on the running
    // process.
    static const bool on = envVar("VESK_DEBUG_CURVES") != nullptr;
    return on;
}

// Lanes of street tram tracks: a live tram lane that is no railway twin's class.
constexpr std::uint32_t kStreetTramMask = 0x1000F980;

// The bit a dead-end template's "connections" must have for the cap to face the curve.
std::uint32_t connectionBit(int kind) {
    switch (kind) {
    case kCurveLargeRoad: return 0x4000;
    case kCurveAvenue: return 0x400000;
    case kCurveGroundMetro: case kCurveElevatedMetro: case kCurveDoubleTrack: case kCurveExpressRoad: return 0x40000000;
    default: return 0x40;
    }
}

bool trackKind(int kind) {
    return kind == kCurveGroundMetro || kind == kCurveElevatedMetro || kind == kCurveDoubleTrack || kind == kCurveTramTrack;
}

// State of one run of the pass.
struct Pass {
    // rebuildCurveNodes fills this struct by position, so the order of the members down to
    // usedPorts is part of its contract.
    script::VM& vm;
    GridObj* grid;
    const GridData& map;
    LaneGraph& graph;
    std::vector<int> scratch;
    std::unordered_map<const ObjectObj*, PathSet> pathSets;
    std::vector<RampPort> usedPorts;
    // Initialised from `map`, so it has to stay declared after it.
    CurveEndIndex ends{map};  // the map's curve ends, for the free-end tests of every curve

    // The path set of a template, resolved once per template; null without template or paths.
    const PathSet* pathSetOf(ObjectObj* object) {
        if (!object) return nullptr;
        auto it = pathSets.find(object);
        // A template without paths is stored too, as an empty set, so it is not resolved again.
        // The map keeps its elements in place when it grows, which lets callers hold the returned
        // pointers for the length of the pass.
        if (it == pathSets.end()) it = pathSets.emplace(object, templatePathDefs(vm, object)).first;
        return it->second.empty() ? nullptr : &it->second;
    }
    const PathSet* pathSetNamed(const char* name) { return pathSetOf(templateByName(grid, name ? name : "")); }

    int node(std::uint32_t flags, Vec3 p0, Vec3 p1, Vec3 t0, Vec3 t1) {
        // Appends to graph.nodes, so a reference to a node taken before this call may dangle after
        // it; keep the index instead.
        return addCurveNode(graph, scratch, flags, p0, p1, t0, t1);
    }
};

// What mapTemplatePieces reads of one curve.
struct PieceContext {
    // templateLanes fills this by position as well; a field added in the middle shifts the
    // initialisers after it.
    const Curve& curve;
    int kind = 0;
    int count = 0;
    float scale = 1.0f;
    float length = 0.0f;  // trimmed
    float trimStart = 0.0f;
    const CurveProfile& profile;
    std::vector<RampPort> ports;
    bool track = false;
    bool oneWay = false;
    bool startOpen = false, endOpen = false;
    std::vector<CurveSample> samples;
    const PathSet* basic = nullptr;
};

bool stopMatches(const Curve& curve, int type, bool positiveSide, float a, float b) {
    // The ends may come in either order, so a lane running against the curve can pass its own
    // start and end. The range is half open: with neighbouring pieces at 0 to 10 and 10 to 20, a
    // stop at 10 belongs to the second one alone.
    const float lo = std::min(a, b), hi = std::max(a, b);
    for (const Curve::Stop& stop : curve.stops)
        if (stop.type == type && (stop.side > 0) == positiveSide && lo <= stop.position && stop.position < hi) return true;
    return false;
}

// Lays the template's paths along the curve once per piece, bending them by sampling the curve at
// both ends of a path. `given` is the basic or the tram set; ramps and express transitions replace
// it piece by piece, and then only when it is the basic set.
void mapTemplatePieces(Pass& pass, const PieceContext& c, const PathSet* given) {
    // The negated comparison also turns away a length that is not a number.
    if (!given || c.count <= 0 || !(c.length > 0.05f)) return;
    const float pieceLength = c.profile.pieceLength;
    const bool givenIsBasic = given == c.basic && c.basic;
    const float secondLane = curveLanes(c.kind).secondLaneOffset;
    for (int a = 0; a < c.count; ++a) {
        // Template x runs from the middle of the piece, so this is the arc position of x = 0. With
        // a piece length of 10, scale 0.9 and a trim of 5, piece 0 is centred at 9.5 and piece 1
        // at 18.5.
        const float centre = (static_cast<float>(a) + 0.5f) * pieceLength * c.scale + c.trimStart;
        const PathSet* selected = given;
        float dir = 1.0f, bend = 0.0f;
        if (givenIsBasic) {
            for (const RampPort& port : c.ports) {
                // When several ports fall on one piece the last with a ramp template wins. A port
                // whose template is missing leaves the selection, dir and bend as they were.
                if (port.piece != a) continue;
                if (const PathSet* ramp = pass.pathSetNamed(rampPortPiece(port.enter))) {
                    selected = ramp;
                    rampPortBend(port, dir, bend);
                }
            }
            if (c.kind == kCurveExpressRoad) {
                const int start = a == 0 ? curveExpressTransition(pass.map, c.curve, 0) : -1;
                // The test a != 0 gives a curve of a single piece its start transition at most, so
                // the two cases below cannot both hold for one piece.
                const int end = a == c.count - 1 && a != 0 ? curveExpressTransition(pass.map, c.curve, 1) : -1;
                if (start >= 0) {
                    // A transition replaces a ramp chosen above, and resets its dir and bend. If
                    // the template is missing, selected becomes null and the piece gets no lanes
                    // at all, not the basic ones.
                    selected = pass.pathSetNamed(expressTransitionPiece(start));
                    dir = 1.0f;
                    bend = 0.0f;
                }
                if (end >= 0) {
                    selected = pass.pathSetNamed(expressTransitionPiece(end));
                    // The end uses the same kind of template as the start, turned half around: dir
                    // negates both the x and the z of its points and tangents.
                    dir = -1.0f;
                    bend = 0.0f;
                }
            }
        }
        if (!selected) continue;
        const bool isGiven = selected == given;
        for (const TemplatePathDef& path : *selected) {
            const auto pathFlags = static_cast<std::uint32_t>(path.flags);
            // Paths with either of these flag bits are laid on track kinds alone.
            if (!c.track && (pathFlags & 0x30000)) continue;
            Vec3 p0 = path.p0, p1 = path.p1, f0 = path.f0, f1 = path.f1;
            if (c.kind == kCurveAvenue && (c.curve.flags & 0x80) && (c.curve.flags & kCurveOneWay) && isGiven && p0.z < 0 &&
                p1.z < 0)
                continue;
            if (c.oneWay) {
                // On a one-way road, paths running toward -x are turned around to follow the
                // curve. A path from x = 5 to x = -5 with tangents (-1, 0, 0) becomes one from -5
                // to 5 with tangents (1, 0, 0). The tangents trade places as well as sign, since
                // the old last one now belongs to the start.
                if (isGiven && dir > 0 && f0.x + f1.x < 0) {
                    std::swap(p0, p1);
                    const Vec3 g0 = neg(f1), g1 = neg(f0);
                    f0 = g0;
                    f1 = g1;
                }
                if (selected == given) {
                    // Finds path ends lying on the outer edge of the piece, with 0.01 of
                    // tolerance. For a piece length of 10 the limit is 4.99, so p0.x = -5 counts.
                    // At an open start such an end moves from z = -2 to z = 2, and the lane slants
                    // across within the first piece. This must follow the reversal above, which
                    // decides which end is p0.
                    const float half = pieceLength * 0.5f - 0.01f;
                    if (a == 0 && c.startOpen && p0.z < 0 && p0.x <= -half) p0.z = -p0.z;
                    if (a == c.count - 1 && c.endOpen && p1.z < 0 && p1.x >= half) p1.z = -p1.z;
                }
            }
            const CurveSample A = curveAt(c.samples, dir * p0.x * c.scale + centre);
            const CurveSample B = curveAt(c.samples, dir * p1.x * c.scale + centre);
            // A platform marked in the template is dropped; the flag is set again below where the
            // curve itself has a stop beside this path.
            std::uint32_t flags = pathFlags & ~kLanePlatform;
            if (!c.curve.stops.empty()) {
                const float s0 = p0.x * c.scale + centre, s1 = p1.x * c.scale + centre;
                // Stops of type 0 mark road lanes whose distance from the middle is within 0.5 of
                // the second lane offset; the sign of z picks the side of the road. Type 1 stops
                // mark tram lanes at whatever distance.
                if ((pathFlags & 0x1800F900u) == kLaneRoad && std::fabs(std::fabs(p0.z) - secondLane) < 0.5f &&
                    stopMatches(c.curve, 0, p0.z > 0, s0, s1))
                    flags |= kLanePlatform;
                if ((pathFlags & kLaneTypeMask) == kLaneTram && stopMatches(c.curve, 1, p0.z > 0, s0, s1))
                    flags |= kLanePlatform;
            }
            // The scale stretches paths along the curve only: sideways offsets and heights are
            // used unscaled, so fitting a whole number of pieces does not alter the road's width.
            const Vec3 w0 = add(add(A.position, scaled(A.side, (p0.z + bend) * dir)), up(p0.y));
            const Vec3 w1 = add(add(B.position, scaled(B.side, (p1.z + bend) * dir)), up(p1.y));
            const Vec3 t0 = unit(add(scaled(A.tangent, dir * f0.x), scaled(A.side, dir * f0.z)));
            const Vec3 t1 = unit(add(scaled(B.tangent, dir * f1.x), scaled(B.side, dir * f1.z)));
            pass.node(flags, w0, w1, t0, t1);
        }
    }
}

// Puts the dead-end template's lanes on the ends of the curve that curveFreeEnds reports as free.
// Without a cap template, or with one that has no paths, the ends stay as they are.
void deadEndCaps(Pass& pass, const Curve& curve, bool track) {
    const int kind = curve.kind;
    ObjectObj* capTemplate =
        templateByName(pass.grid, kind == kCurveTramTrack ? "tram_small_deadend" : curveProfile(kind).deadEndPiece);
    const PathSet* caps = pass.pathSetOf(capTemplate);
    if (!caps) return;
    const std::uint32_t bit = connectionBit(kind);
    // Starts out as the wanted bit, so a template without a "connections" member counts as
    // connected.
    std::uint32_t connections = bit;
    if (const std::optional<script::Value> v = templateMember(pass.vm, capTemplate, u"connections"))
        connections = static_cast<std::uint32_t>(pass.vm.toInt(*v));
    const bool connected = (connections & bit) != 0;
    const CurveEnds ends = curveFreeEnds(pass.map, curve, &pass.ends);
    for (int end : {0, 1}) {
        if (!(ends & (end == 0 ? kCurveStart : kCurveEnd))) continue;
        Vec3 origin, A, B;
        curveCapFrame(curve, end, connected, origin, A, B);
        if (kind == kCurveTramTrack) {
            // Back toward the curve: against the outward direction, whichever way A points.
            const Vec3 outward = connected ? neg(A) : A;
            origin = sub(origin, scaled(outward, 1.5f));
        }
        for (const TemplatePathDef& path : *caps) {
            const auto pathFlags = static_cast<std::uint32_t>(path.flags);
            if (!track && (pathFlags & 0x30000)) continue;
            // Template x runs along A and z along B, while y is plain height. The tangents below
            // use the same two axes and ignore their own y.
            auto place = [&](Vec3 p) { return add(add(add(origin, scaled(A, p.x)), up(p.y)), scaled(B, p.z)); };
            pass.node(pathFlags & ~kLanePlatform, place(path.p0), place(path.p1), unit(add(scaled(A, path.f0.x), scaled(B, path.f0.z))),
                      unit(add(scaled(A, path.f1.x), scaled(B, path.f1.z))));
        }
    }
}

// `samples`: the curve's curveSamples, taken.
void templateLanes(Pass& pass, int index, std::vector<CurveSample>& samples, float trimStart, float trimEnd) {
    // Works out the piece layout of one curve, then lays the basic set, the tram set and the caps.
    // Rebuilding the samples for the pieces consumes the caller's vector.
    const Curve& curve = pass.map.curves[static_cast<std::size_t>(index)];
    const int kind = curve.kind;
    PieceContext c{curve, kind, 0, 1.0f, 0.0f, trimStart, curveProfile(kind), {}, trackKind(kind), false, false, false, {}, nullptr};
    // Both this and the next line read samples.back(), so they have to stay ahead of the std::move
    // below.
    c.length = samples.back().arc - trimStart - trimEnd;
    std::tie(c.count, c.scale) = curvePieces(curve, c.length, samples.back().arc);
    c.samples = curveShape(curve, std::move(samples), 0);
    if (kind == kCurveExpressRoad)
        for (const RampPort& port : pass.usedPorts)
            if (port.curve >= 0 && static_cast<std::size_t>(port.curve) < pass.map.curves.size() &&
                sameCurve(pass.map.curves[static_cast<std::size_t>(port.curve)], curve))
                c.ports.push_back(port);
    // The one-way bit is acted on for these two kinds only; other kinds keep the directions of
    // their templates.
    c.oneWay = (curve.flags & kCurveOneWay) && (kind == kCurveLargeRoad || kind == kCurveAvenue);
    if (c.oneWay) curveOneWayMeets(pass.map, curve, trimStart, trimEnd, c.startOpen, c.endOpen, &pass.ends);
    c.basic = pass.pathSetNamed(c.profile.basicPiece);
    if (kind != kCurveTramTrack) mapTemplatePieces(pass, c, c.basic);
    // A tram track has this set instead of the basic one, while a road with the tram flag gets
    // both.
    if (kind == kCurveTramTrack || (curve.flags & kCurveTram)) mapTemplatePieces(pass, c, pass.pathSetNamed(c.profile.tramPiece));
    deadEndCaps(pass, curve, c.track);
}

// The street tram lane end nearest the probe, for the debug log: walks every node.
void logNearestTramEnd(const LaneGraph& graph, Vec3 probe) {
    // A squared distance. With no street tram lane in the graph it stays as it is, and the log
    // reports about 31623 away at 0,0,0.
    float best = 1e9f;
    Vec3 at{0, 0, 0};
    for (const LaneNode& n : graph.nodes) {
        if ((n.flags & kStreetTramMask) != kLaneTram) continue;
        for (const Vec3& p : {n.p0, n.p1}) {
            const float d = groundDistanceSq(p, probe);
            if (d < best) {
                best = d;
                at = p;
            }
        }
    }
    logWrite(LogLevel::Info, formatString("curved roads: tram end %.1f,%.1f,%.1f: nearest street tram lane end %.2f away at %.1f,%.1f,%.1f",
                                          double(probe.x), double(probe.y), double(probe.z), double(std::sqrt(best)),
                                          double(at.x), double(at.y), double(at.z)));
}

// `whole`: the curve's curveSamples.
void smallRoadLanes(Pass& pass, const Curve& curve, const std::vector<CurveSample>& whole, float trimStart, float trimEnd) {
    // Small roads use no template: they become chains of lanes from sample to sample, plus a
    // turning loop at free ends. Fewer than two samples leave no segment to lay, and then the
    // loops are left out too.
    const std::vector<CurveSample> samples = sampleCurveRange(whole, trimStart, whole.back().arc - trimEnd, 5.0f);
    if (samples.size() < 2) return;
    const CurveEnds ends = curveFreeEnds(pass.map, curve, &pass.ends);
    for (int end : {0, 1}) {
        if (!(ends & (end == 0 ? kCurveStart : kCurveEnd))) continue;
        const Vec3 E = end == 0 ? startOf(curve) : endOf(curve);
        // Points outward, away from the curve, at either end: the start direction runs into the
        // curve and is negated, the end direction already leaves it.
        const Vec3 X = end == 0 ? Vec3{-curve.startDir[0], 0.0f, -curve.startDir[1]} : Vec3{curve.endDir[0], 0.0f, curve.endDir[1]};
        const Vec3 side = groundSide(X);
        const Vec3 base = add(E, up(-0.2f));
        // Five points of a turning loop joined by four lanes. With the end at the origin and X =
        // (1, 0, 0), they lie in x,z at 0,1.5, then 3,1.5, the tip 4.5,0, then 3,-1.5 and 0,-1.5.
        // T holds the direction of travel at the same points, so neighbouring lanes share both
        // position and tangent.
        const Vec3 P[5] = {add(base, scaled(side, 1.5f)), add(add(base, scaled(X, 3.0f)), scaled(side, 1.5f)), add(base, scaled(X, 4.5f)),
                           sub(add(base, scaled(X, 3.0f)), scaled(side, 1.5f)), sub(base, scaled(side, 1.5f))};
        const Vec3 T[5] = {X, X, neg(side), neg(X), neg(X)};
        for (int k = 0; k < 4; ++k) pass.node(kLaneSmallRoad, P[k], P[k + 1], T[k], T[k + 1]);
    }
    const CurveSample& first = samples.front();
    const CurveSample& last = samples.back();
    const bool tram = curve.flags & kCurveTram;
    if (tram && debugCurves())
        for (const CurveSample* s : {&first, &last})
            for (float o : {1.5f, -1.5f}) logNearestTramEnd(pass.graph, add(s->position, scaled(s->side, o)));
    float dy0 = 0.0f, dy1 = 0.0f;
    if (tram) {
        // How far the street tram lane end found there stands above the curve; 0 when none is
        // found, as the fallback is the curve's own height. It is looked up before this curve adds
        // its own tram lanes, which could otherwise be found instead.
        dy0 = tramEndHeight(pass.graph, add(first.position, scaled(first.side, 1.5f)), first.position.y) - first.position.y;
        dy1 = tramEndHeight(pass.graph, add(last.position, scaled(last.side, 1.5f)), last.position.y) - last.position.y;
    }
    bool startOpen = false, endOpen = false;
    curveOneWayMeets(pass.map, curve, trimStart, trimEnd, startOpen, endOpen, &pass.ends);

    const bool oneWay = curve.flags & kCurveOneWay;
    const bool single = (curve.flags & 0x60) == 0x60;
    const std::size_t n = samples.size();
    const float arcSpan = last.arc - first.arc;
    // Class 0 is the road and class 1 the tram; the number doubles as the stop type given to
    // stopMatches.
    for (int cls = 0; cls < 2; ++cls) {
        if (cls == 1 && !tram) break;
        const std::uint32_t classFlags = cls == 0 ? kLaneSmallRoad : kLaneTram;
        for (int side = 0; side < 2; ++side) {
            // A two-way road gets a forward lane at +1.5 and a backward one at -1.5. A one-way
            // road gets both of them forward, or one in the middle when `single` holds. Trams have
            // no second lane on a one-way road.
            if (side == 1 && (cls == 0 ? single : oneWay)) continue;
            const bool forward = side == 0 || (cls == 0 && oneWay);
            const float offset = single ? 0.0f : (side == 0 ? 1.5f : -1.5f);
            auto lift = [&](const CurveSample& s) {
                if (cls == 0) return -0.2f;
                // Spreads the difference between the two end heights evenly over the arc. With dy0
                // = 0.3 and dy1 = 0.1, the lane is raised by 0.2 halfway.
                const float f = arcSpan > 0.0f ? (s.arc - first.arc) / arcSpan : 0.0f;
                return dy0 + f * (dy1 - dy0);
            };
            for (std::size_t k = 0; k + 1 < n; ++k) {
                // A backward lane walks the samples from the last to the first: with n = 4 it runs
                // 3 to 2, 2 to 1, 1 to 0. As k is at most n - 2, the unsigned index n - 2 - k
                // cannot wrap.
                const CurveSample& A = forward ? samples[k] : samples[n - 1 - k];
                const CurveSample& B = forward ? samples[k + 1] : samples[n - 2 - k];
                const float S = forward ? 1.0f : -1.0f;
                float U = offset, R = offset;
                // Where the road is open, forward lanes begin or end at +1.5 whatever their own
                // offset, so a lane at -1.5 slants over within its first or last segment. With two
                // samples, one segment can do both.
                if (forward && k == 0 && startOpen) U = 1.5f;
                if (forward && k + 2 == n && endOpen) R = 1.5f;
                std::uint32_t flags = classFlags;
                if (stopMatches(curve, cls, side == 0, A.arc, B.arc)) flags |= kLanePlatform;
                pass.node(flags, add(add(A.position, scaled(A.side, U)), up(lift(A))), add(add(B.position, scaled(B.side, R)), up(lift(B))),
                          scaled(A.tangent, S), scaled(B.tangent, S));
            }
        }
    }
}

// Sixteen arms already make 240 ordered pairs, with up to four road turn lanes and one tram lane
// for each.
constexpr std::size_t kMaxJunctionArms = 16;

// Joins the arms of a junction in ordered pairs: m is where traffic comes in, n where it leaves,
// so both directions between two arms arise from separate rounds of the loops.
void junctionTurnLanes(Pass& pass, const std::vector<CurveJunction>& junctions) {
    for (const CurveJunction& j : junctions) {
        // Turn lanes grow with the square of the arms: a crowd of ends in one point gets none.
        if (j.arms.size() > kMaxJunctionArms) {
            logWrite(LogLevel::Warn, formatString("curved roads: junction at %.1f,%.1f has %zu arms: no turn lanes",
                                                  double(j.center.x), double(j.center.z), j.arms.size()));
            continue;
        }
        for (const CurveArm& m : j.arms) {
            for (const CurveArm& n : j.arms) {
                // Compares addresses, not contents: an arm gets no turn back into itself, but two
                // arms with equal values still count as different.
                if (&m == &n) continue;
                const std::vector<Vec3> in = junctionLaneEnds(m, groundSide(m.dir), true);
                const std::vector<Vec3> out = junctionLaneEnds(n, groundSide(n.dir), false);
                if (!out.empty()) {
                    const std::uint32_t flags = curveLanes(m.kind).laneMask | kLaneJunction;
                    // Lanes are paired by their place in the lists, and surplus incoming ones
                    // share the last outgoing lane: three in and two out join as 0-0, 1-1, 2-1.
                    // Arm directions point away from the junction, hence the negated m.dir on the
                    // way in. The -0.2 equals the lift of the small road lanes.
                    for (std::size_t k = 0; k < in.size(); ++k)
                        pass.node(flags, add(in[k], up(-0.2f)), add(out[std::min(k, out.size() - 1)], up(-0.2f)), neg(m.dir), n.dir);
                }
                // Tried on its own, so trams can cross even where n offers no outgoing road lane.
                Vec3 p, q;
                if (m.tram && n.tram && junctionTramEnd(j, m, true, p) && junctionTramEnd(j, n, false, q))
                    pass.node(kLaneTram | kLaneJunction, p, q, neg(m.dir), n.dir);
            }
        }
    }
}

// Marks where this run's lanes cross the map border, as sources or sinks. Relies on this run's
// nodes being the tail of graph.nodes from firstNew on.
void markMapEdge(Pass& pass, int firstNew) {
    bool offMap = false;
    for (const Curve& c : pass.map.curves) offMap = offMap || curveEndOffMap(pass.map, c, 0) || curveEndOffMap(pass.map, c, 1);
    if (!offMap) return;
    const LaneGraph& g = pass.graph;
    // Half the map's width, as the map is centred on the origin, less a margin of 0.6. A width of
    // 100 cells of size 10 gives 499.4. Lanes wholly inside or wholly outside this border get
    // neither flag.
    const float hx = static_cast<float>(g.width) * g.cellSize * 0.5f - 0.6f;
    const float hz = static_cast<float>(g.height) * g.cellSize * 0.5f - 0.6f;
    auto inside = [&](Vec3 p) { return std::fabs(p.x) < hx && std::fabs(p.z) < hz; };
    int in = 0, out = 0;
    for (std::size_t i = static_cast<std::size_t>(firstNew); i < pass.graph.nodes.size(); ++i) {
        LaneNode& node = pass.graph.nodes[i];
        const bool a = inside(node.p0), b = inside(node.p1);
        if (!a && b) {
            node.flags |= kLaneCrossesEdge | kLaneSource;
            ++in;
        } else if (a && !b) {
            node.flags |= kLaneCrossesEdge | kLaneSink;
            ++out;
        }
    }
    logWrite(LogLevel::Info, formatString("curved roads: map edge: %d lanes in, %d out", in, out));
}

void logRampPorts(const Pass& pass, int firstNew) {
    for (const RampPort& port : pass.usedPorts) {
        // Compared at -0.2 below the port, and by squared distance, so the limit of 0.05 below
        // means about 0.22 in length.
        const Vec3 point = add(port.point, up(-0.2f));
        int endThere = 0, start = 0, linked = 0;
        for (std::size_t i = static_cast<std::size_t>(firstNew); i < pass.graph.nodes.size(); ++i) {
            const LaneNode& node = pass.graph.nodes[i];
            if (distanceSq(node.p1, point) < 0.05f) {
                ++endThere;
                if (!node.next.empty()) ++linked;
            }
            if (distanceSq(node.p0, point) < 0.05f) {
                ++start;
                if (node.inCount > 0) ++linked;
            }
        }
        logWrite(LogLevel::Info, formatString("curved roads: ramp %s on express %d piece %d side %d: %d lanes end there, %d start, %d linked",
                                              port.enter ? "entry" : "exit", port.curve, port.piece, port.side, endThere,
                                              start, linked));
    }
}

// Reads the finished links, so it belongs at the end of the run. The two indices bound the turn
// lanes as a half-open range.
void logSummary(const Pass& pass, std::size_t junctionCount, std::size_t junctionFirst, std::size_t junctionEnd) {
    const LaneGraph& g = pass.graph;
    if (junctionEnd > junctionFirst) {
        std::size_t both = 0;
        for (std::size_t i = junctionFirst; i < junctionEnd; ++i)
            if (g.nodes[i].inCount > 0 && !g.nodes[i].next.empty()) ++both;
        logWrite(LogLevel::Info, formatString("curved roads: %zu junctions, %zu turn lanes, %zu joined both ways", junctionCount,
                                              junctionEnd - junctionFirst, both));
    }
    if (pass.map.curves.empty()) return;
    std::vector<char> isCurve(g.nodes.size(), 0);
    // A lookup table by node index, so that the link loop below can tell curve nodes from the rest
    // without searching the list.
    for (int i : g.curveNodes) isCurve[static_cast<std::size_t>(i)] = 1;
    int in = 0, out = 0, trackIn = 0, trackOut = 0;
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        // Taken from the node a link starts at, for links in both directions.
        const bool track = g.nodes[i].flags & 0x3000;
        for (int to : g.nodes[i].next) {
            const bool target = to >= 0 && static_cast<std::size_t>(to) < isCurve.size() && isCurve[static_cast<std::size_t>(to)];
            if (!isCurve[i] && target) {
                ++in;
                trackIn += track;
            } else if (isCurve[i] && !target) {
                ++out;
                trackOut += track;
            }
        }
    }
    logWrite(LogLevel::Info,
             formatString("curved roads: %zu curves, %zu lane nodes, %d links from the road network into them, %d out (tracks: %d in, %d out)",
                          pass.map.curves.size(), g.curveNodes.size(), in, out, trackIn, trackOut));
}

} // namespace

// The node goes into the graph before it is linked, because linkLaneNode works on its index.
// Recording it in curveNodes is what lets the next rebuild remove it; a node missing from that
// list would stay behind.
int addCurveNode(LaneGraph& graph, std::vector<int>& scratch, std::uint32_t flags, Vec3 p0, Vec3 p1, Vec3 t0, Vec3 t1) {
    LaneNode node = newLaneNode(flags, p0, p1, t0, t1);
    finishLaneNode(node);
    graph.nodes.push_back(std::move(node));
    const int index = static_cast<int>(graph.nodes.size()) - 1;
    linkLaneNode(graph, index, scratch);
    graph.curveNodes.push_back(index);
    return index;
}

ObjectObj* templateByName(GridObj* grid, const std::string& name) {
    // The result is null for a null grid, an empty or unknown name, and an object that is not an
    // ObjectObj. The pointer is not owned: the grid's templateObjects holds the object.
    if (!grid || name.empty()) return nullptr;
    const auto it = grid->templateObjects.find(name);
    return it == grid->templateObjects.end() ? nullptr : dynamic_cast<ObjectObj*>(it->second.get());
}

float tramEndHeight(const LaneGraph& graph, Vec3 point, float fallback) {
    std::vector<int> found;
    // Turns a position centred on the origin into a cell index, less one so that the search starts
    // a cell earlier. With cell size 10 and width 100, x = 23 gives 2 + 50 - 1 = 51.
    graph.query(sim::truncCell(point.x / graph.cellSize) + graph.width / 2 - 1,
                sim::truncCell(point.z / graph.cellSize) + graph.height / 2 - 1, 2, 2, 0, found);
    for (int i : found) {
        const LaneNode& n = graph.nodes[static_cast<std::size_t>(i)];
        if ((n.flags & kStreetTramMask) != kLaneTram) continue;
        // The limit is 0.3 squared, measured on the ground so that a height difference does not
        // hide the lane end. The first match is taken, not the nearest.
        if (groundDistanceSq(n.p0, point) <= 0.09f) return n.p0.y;
        if (groundDistanceSq(n.p1, point) <= 0.09f) return n.p1.y;
    }
    return fallback;
}

// The order of the result matters, since junctionTurnLanes pairs lanes by index. Incoming and
// outgoing lists have opposite signs because arms facing each other have opposite side vectors: a
// lane at -5 on one lies at +5 on the other, so equal indices run straight across.
std::vector<Vec3> junctionLaneEnds(const CurveArm& arm, Vec3 side, bool incoming) {
    std::vector<Vec3> ends;
    const CurveLaneLayout& layout = curveLanes(arm.kind);
    // At most two, the number of entries in offsets.
    const int count = std::clamp(layout.lanesPerDirection, 0, 2);
    const float offsets[2] = {layout.firstLaneOffset, layout.secondLaneOffset};
    auto at = [&](float e) { ends.push_back(add(arm.point, scaled(side, e))); };
    if (count == 0) return ends;
    if (arm.oneWay == 0) {
        for (int i = count; i >= 1; --i) at(incoming ? -offsets[i - 1] : offsets[i - 1]);
        return ends;
    }
    // One-way arms serve one direction: with oneWay equal to 1 they give incoming ends only, with
    // other nonzero values outgoing ends only.
    if (incoming ? arm.oneWay != 1 : arm.oneWay == 1) return ends;
    if (arm.singleLane) {
        ends.push_back(arm.point);
    } else if (arm.kind == kCurveSmallRoad) {
        at(incoming ? -1.5f : 1.5f);
        at(incoming ? 1.5f : -1.5f);
    } else {
        const float sign = incoming ? 1.0f : -1.0f;
        // Goes from one edge of the road to the other. With offsets 2 and 5 the incoming order is
        // -5, -2, 2, 5 and the outgoing one 5, 2, -2, -5. A roundabout's avenue arm stops after
        // the first half.
        for (int i = count; i >= 1; --i) at(-offsets[i - 1] * sign);
        if (!(arm.roundabout && arm.kind == kCurveAvenue))
            for (int i = 1; i <= count; ++i) at(offsets[i - 1] * sign);
    }
    return ends;
}

void rebuildCurveNodes(script::VM& vm, GridObj* grid, const GridData& map, LaneGraph& graph) {
    if (rebuildCurveNodesOverride) {
        rebuildCurveNodesOverride(vm, grid, map, graph);
        return;
    }
    // The old nodes go first, because addCurveNode links new lanes as they are added and should
    // not meet those of the previous run.
    removeNodeList(graph, graph.curveNodes);
    // From this index to the end of graph.nodes is the work of this run; the later steps depend on
    // new nodes being appended.
    const int firstNew = static_cast<int>(graph.nodes.size());
    Pass pass{vm, grid, map, graph, {}, {}, {}};
    if (debugCurves())
        for (std::size_t i = 0; i < map.curves.size(); ++i) {
            const Curve& c = map.curves[i];
            logWrite(LogLevel::Info,
                     formatString("curve %zu: kind %d ends %02x from %.1f,%.1f dir %.2f,%.2f to %.1f,%.1f dir %.2f,%.2f", i,
                                  c.kind, unsigned{c.flags}, double(c.startPoint[0]), double(c.startPoint[2]),
                                  double(c.startDir[0]), double(c.startDir[1]), double(c.endPoint[0]), double(c.endPoint[2]),
                                  double(c.endDir[0]), double(c.endDir[1])));
        }
    bool anyExpress = false;
    for (const Curve& c : map.curves) anyExpress = anyExpress || c.kind == kCurveExpressRoad;
    // Must be filled before the curves are visited below, as templateLanes picks the ports of its
    // curve from it.
    if (anyExpress) pass.usedPorts = usedRampPorts(map);
    // A curve record can claim any length; one longer than a few times around the map would
    // only make millions of lanes, so it gets none.
    const float longest = 4.0f * static_cast<float>(map.width + map.height) * graph.cellSize;
    // Each curve's lanes as the junctions are found, from the samples its arms were made of.
    const std::vector<CurveJunction> junctions =
        findCurveJunctions(map, [&](std::size_t i, std::vector<CurveSample>& samples, float trimStart, float trimEnd) {
            const float length = samples.back().arc;
            // Written as a negation so that a length that is not a number is refused too. On a map
            // of 100 by 100 cells of size 10 the limit is 8000.
            if (!(length <= longest)) {
                logWrite(LogLevel::Warn, formatString("curved roads: curve %zu is %.0f long, longer than the map allows: no lanes", i,
                                                      double(length)));
                return;
            }
            if (map.curves[i].kind == kCurveSmallRoad) smallRoadLanes(pass, map.curves[i], samples, trimStart, trimEnd);
            else templateLanes(pass, static_cast<int>(i), samples, trimStart, trimEnd);
        });
    const std::size_t junctionFirst = graph.nodes.size();
    junctionTurnLanes(pass, junctions);
    const std::size_t junctionEnd = graph.nodes.size();
    std::vector<int> twins;
    // The bound was taken before the loop, so twins appended meanwhile do not get twins of their
    // own.
    for (std::size_t i = static_cast<std::size_t>(firstNew); i < junctionEnd; ++i)
        addRailTwins(graph, static_cast<int>(i), pass.scratch, twins);
    // Puts the twins on the list the next rebuild removes, along with the lanes they belong to.
    graph.curveNodes.insert(graph.curveNodes.end(), twins.begin(), twins.end());
    // Comes after the twins, so that those crossing the map border are marked as well.
    markMapEdge(pass, firstNew);
    findCrossingPairs(graph, firstNew);
    addTramExtras(graph);
    if (debugCurves()) logRampPorts(pass, firstNew);
    logSummary(pass, junctions.size(), junctionFirst, junctionEnd);
}

} // namespace vesk::engine
