/*
 * Keeps planes arriving and departing and builds the curved paths that aircraft fly. Each
 * stepAircraft call tries one flight: arrival or departure first plans a ground route through the
 * lane graph and keeps it in state.airRoutes, then waits over as many calls as needed until the
 * ground nodes can be entered. Only then are run-time lane nodes laid along Bezier curves, joined
 * with the map's runway nodes into one track, and handed to spawnAircraft, which claims the whole
 * track for the new mover. A pending route is tied to the graph version it was planned on and is
 * dropped when that changes. Helicopter legs use the same curve and node helpers but only return a
 * list of nodes, and aircraftDone tells when a mover has finished.
 */
#include "engine/sim/transport/aircraft.h"

#include "core/text.h"
#include "engine/sim/inline_nodes.h"
#include "engine/sim/movers.h"
#include "engine/sim/calls.h"
#include "engine/sim/traffic.h"
#include "engine/sim/unit_poses.h"
#include "render/vec3_ops.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine::sim {

namespace {

using render::Vec3;

// Flight paths: a run-time node every 10 units of curve, speed caps in thirds of a unit per second.
constexpr float kFlightCap = 6.0f;
constexpr float kArrivalCurve = 20.0f;
constexpr float kDepartureCurve = 30.0f;
constexpr int kRunwayNodes = 15;
constexpr int kGlideNodes = 15;

// Unit vector along v. A vector too short to normalise gives -z, so callers always get a usable
// direction and no division by zero.
Vec3 normalOr(Vec3 v) {
    const float l = render::len(v);
    return l > 1e-6f ? render::scaled(v, 1.0f / l) : Vec3{0, 0, -1};
}

Vec3 horizontalDir(Vec3 q) { return normalOr({q.x, 0, q.z}); }

// A vector at right angles to v, not normalised: {0.6, 0, 0.8} gives {-0.8, 0, 0.6}. The second
// form covers vectors with no x to speak of, where the first could vanish: {0, 1, 0} gives {0, 0,
// -1}.
Vec3 perpOf(Vec3 v) { return std::fabs(v.y) < std::fabs(v.x) ? Vec3{-v.z, 0, v.x} : Vec3{0, v.z, -v.y}; }

// Cubic Bezier curve from p0 to p3, leaving towards p1 and arriving from p2. The ends are hit
// exactly at t = 0 and t = 1, which lets consecutive path pieces join without a gap.
struct FlightCurve {
    Vec3 p0, p1, p2, p3;
    Vec3 at(float t) const {
        const float u = 1.0f - t;
        const float b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
        return render::add(render::add(render::scaled(p0, b0), render::scaled(p1, b1)),
                           render::add(render::scaled(p2, b2), render::scaled(p3, b3)));
    }
    // The derivative at t, not a unit vector; addFlightNode normalises it into the node's end
    // tangent.
    Vec3 slope(float t) const {
        const float u = 1.0f - t;
        return render::add(render::add(render::scaled(render::sub(p1, p0), 3 * u * u),
                                       render::scaled(render::sub(p2, p1), 6 * u * t)),
                           render::scaled(render::sub(p3, p2), 3 * t * t));
    }
};

// Where a flight meets the map edge: the direction d1 from the map centre, swayed by r1 across
// the target's horizontal direction, and r2 across d1 (`side`). Draws r1, then r2.
struct FarEnd {
    Vec3 d1, side;
};

FarEnd drawFarEnd(SimState& state, Vec3 target) {
    const Vec3 d = horizontalDir(target);
    FarEnd end;
    // d1 is not normalised after the sway. Its length lies between 1 and about 1.12, which
    // stretches the far point's distance by the same factor.
    end.d1 = render::add(d, render::scaled(perpOf(d), rndFloat(state, -0.5f, 0.5f)));
    end.side = render::scaled(perpOf(end.d1), rndFloat(state, -0.5f, 0.5f));
    return end;
}

// The far point beyond the map edge opposite d1, 150 to 200 high (one draw).
Vec3 drawFarPoint(SimState& state, Vec3 d1) {
    // The map reaches 0.5 of its width from the centre, so 0.8 lies outside: 100 cells of 8 units
    // give 640 against an edge at 400. The minus sign puts the point opposite d1, so d1 itself
    // points from there back over the map.
    const float reach = -0.8f * static_cast<float>(state.graph.width) * state.graph.cellSize;
    return {reach * d1.x, rndFloat(state, 150, 200), reach * d1.z};
}

Vec3 chordOf(const LaneNode& n) { return render::sub(n.p1, n.p0); }

// The candidate whose chord runs most nearly along `node`'s (dot above 0, first of equals); -1 none.
int bestAligned(const SimState& state, int node, const std::vector<int>& candidates, bool needsLink) {
    const Vec3 dir = chordOf(nodeAt(state, node));
    int best = -1;
    // Starting at 0 with a strict comparison rejects candidates at right angles or pointing back,
    // and keeps the first of equal scores.
    float bestDot = 0;
    for (const int c : candidates) {
        if (c < 0 || static_cast<std::size_t>(c) >= state.graph.nodes.size()) continue;
        const LaneNode& n = nodeAt(state, c);
        if (needsLink && std::find(n.next.begin(), n.next.end(), node) == n.next.end()) continue;
        // The chords keep their lengths, so length counts as well as direction: along {1, 0, 0} a
        // chord {5, 0, 5} scores 5 and beats {4, 0, 0}.
        const float d = render::dot(chordOf(n), dir);
        if (d > bestDot) {
            best = c;
            bestDot = d;
        }
    }
    return best;
}

int nextAligned(const SimState& state, int node) { return bestAligned(state, node, nodeAt(state, node).next, false); }

// The route's nodes, none of which may be refused to a new mover.
bool allEnterable(SimState& state, const std::vector<int>& nodes) {
    for (const int n : nodes)
        if (!canEnter(state, n, -2, false)) return false;
    return true;
}

// ids[0] at -1 is the mark for "nothing pending"; the next arrival or departure call then plans
// from scratch.
void dropRoute(AirRoute& route) {
    route.ids = {-1, -1, -1, -1};
    route.nodes.clear();
}

struct AirFlags {
    std::uint32_t flags;
    float curve;
};

// Flags for the flight nodes, taken from the map node where the air part begins. Bit 0x1000000 is
// not inherited, and kLaneRuntime is set in every case.
AirFlags flightFlagsOf(const SimState& state, int node, float curve) {
    return {(nodeAt(state, node).flags & ~(0x1000000u | kLaneRuntime)) | kLaneRuntime, curve};
}

// Plans once, then retries the checks on each call until the plane can be spawned. Returning early
// after the planning block leaves the route pending, so the next call resumes with the same entry,
// runway and stand.
void arrival(script::VM& vm, SimState& state, int model) {
    AirRoute& route = state.airRoutes[kArrivalRoute];
    if (route.ids[0] < 0) {
        if (state.airStarts.empty() || state.gateEnds.empty()) return;
        const int entry = pickSource(state, state.airStarts);
        const int touchdown = walkStraight(state.graph, entry, false);
        const int rollEnd = touchdown < 0 ? -1 : walkStraight(state.graph, touchdown, false);
        const int stand = pickSource(state, state.gateEnds);
        float cost = 0;
        // The search writes into route.nodes, so a failed plan is dropped as a whole and leaves no
        // partial route behind.
        if (touchdown < 0 || rollEnd < 0 || !state.graph.search(rollEnd, stand, false, route.nodes, cost)) {
            dropRoute(route);
            return;
        }
        route.ids = {entry, touchdown, rollEnd, stand};
        route.laneVersion = state.graph.version;
    }
    const int entry = route.ids[0], touchdown = route.ids[1], rollEnd = route.ids[2];
    // Touchdown and 14 aligned successors. walkStraight reached rollEnd in 15 steps by the same
    // choice rule, so rollEnd is the node after these.
    std::vector<int> runway;
    for (int n = touchdown; static_cast<int>(runway.size()) < kRunwayNodes; n = nextAligned(state, n)) {
        if (n < 0) return;
        runway.push_back(n);
    }
    // All ground nodes must be enterable before any flight node is created; a call that has to
    // wait therefore adds nothing to the graph.
    if (!allEnterable(state, runway) || !canEnter(state, rollEnd, -2, false) || !allEnterable(state, route.nodes)) return;

    const Vec3 target = render::add(nodeAt(state, entry).p0, Vec3{0, 15, 0});
    const FarEnd end = drawFarEnd(state, target);
    // The heading at the far point: d1 leads back over the map, and the sideways part varies the
    // approach.
    const Vec3 w = normalOr(render::add(end.d1, end.side));
    const Vec3 glide = render::sub(nodeAt(state, touchdown).p0, target);
    const Vec3 v = normalOr(glide);
    const Vec3 far = drawFarPoint(state, end.d1);
    // Handles of a third of the distance. The second one lies behind the target along the glide
    // direction, so the curve runs into the straight glide without a kink.
    const float handle = 0.333f * render::len(render::sub(far, target));
    const FlightCurve curve{far, render::add(far, render::scaled(w, handle)), render::sub(target, render::scaled(v, handle)), target};
    const int steps = static_cast<int>(bezierLength(curve.p0, curve.p1, curve.p2, curve.p3) / 10.0f);

    const AirFlags air = flightFlagsOf(state, entry, kArrivalCurve);
    // The first node has no predecessor to continue from, so it is built by hand: 12 units long
    // and ending at the far point, where the curve starts.
    LaneNode first;
    first.p0 = render::sub(far, render::scaled(w, 12));
    first.p1 = far;
    first.t0 = first.t1 = w;
    first.flags = air.flags;
    first.speed = kFlightCap;
    first.curveSpeed = air.curve;
    std::vector<int> track{newInlineNode(state, first)};
    for (int i = 1; i <= steps; ++i) {
        // The last step has t = 1 and ends exactly at the target, whatever the division by 10 cut
        // off.
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        track.push_back(addFlightNode(state, track.back(), curve.at(t), curve.slope(t), air.flags, air.curve, kFlightCap));
    }
    for (int i = 1; i <= kGlideNodes; ++i) {
        // Equal steps down the straight line; the last one ends at the start of the touchdown
        // node, where the map's own nodes take over.
        const Vec3 p = render::add(target, render::scaled(glide, static_cast<float>(i) / kGlideNodes));
        track.push_back(addFlightNode(state, track.back(), p, v, air.flags, air.curve, kFlightCap));
    }
    // The map's own nodes again: the chain may have changed since the wait check ran.
    for (int i = 0, n = touchdown; i < kRunwayNodes && n >= 0; ++i) {
        track.push_back(n);
        if (i + 1 < kRunwayNodes) n = nextAligned(state, n);
    }
    track.push_back(rollEnd);
    track.insert(track.end(), route.nodes.begin(), route.nodes.end());
    // An arrival begins in the air and so starts with speed; a departure starts from its stand at
    // 0.
    spawnAircraft(vm, state, model, track, 15.0f);
    dropRoute(route);
}

// The mirror of arrival, planned from the far end: from the exit 15 nodes back to the rotation
// node, 15 more back to the start of the run, then a search from the stand to there. Waiting works
// the same way, with the route kept until the spawn.
void departure(script::VM& vm, SimState& state, int model) {
    AirRoute& route = state.airRoutes[kDepartureRoute];
    if (route.ids[0] < 0) {
        if (state.gateStarts.empty() || state.airEnds.empty()) return;
        const int stand = pickSource(state, state.gateStarts);
        const int exit = pickSource(state, state.airEnds);
        const int rotation = walkStraight(state.graph, exit, true);
        const int runStart = rotation < 0 ? -1 : walkStraight(state.graph, rotation, true);
        float cost = 0;
        if (rotation < 0 || runStart < 0 || !state.graph.search(stand, runStart, false, route.nodes, cost)) {
            dropRoute(route);
            return;
        }
        route.ids = {exit, rotation, runStart, stand};
        route.laneVersion = state.graph.version;
    }
    const int exit = route.ids[0], rotation = route.ids[1], runStart = route.ids[2], stand = route.ids[3];
    if (!canEnter(state, stand, -2, false) || !allEnterable(state, route.nodes)) return;
    std::vector<int> runway;
    // Starts behind runStart and takes 15 nodes; a chain that ends early makes the call return
    // with the route still pending.
    for (int n = nextAligned(state, runStart); static_cast<int>(runway.size()) < kRunwayNodes; n = nextAligned(state, n)) {
        if (n < 0) return;
        runway.push_back(n);
    }
    if (!allEnterable(state, runway)) return;

    // Copies: the flight nodes below may grow the node vector.
    const LaneNode e = nodeAt(state, exit);
    const LaneNode m = nodeAt(state, rotation);
    const Vec3 target = render::add(e.p1, Vec3{0, 10, 0});
    const FarEnd end = drawFarEnd(state, target);
    // The far point lies on the -d1 side, so minus d1 is the outward heading, varied sideways.
    const Vec3 w = normalOr(render::sub(end.side, end.d1));
    // The climb direction from the end of the rotation node to a point above the exit. It shapes
    // both the end of `lift` and the start of `climb`, so the two curves meet smoothly at the
    // target.
    const Vec3 u = normalOr(render::sub(render::add(e.p1, Vec3{0, 20, 0}), m.p1));
    const Vec3 far = drawFarPoint(state, end.d1);
    const float handle = 0.333f * render::len(render::sub(far, target));
    const FlightCurve climb{target, render::add(target, render::scaled(u, handle)), render::sub(far, render::scaled(w, handle)), far};
    const int steps = static_cast<int>(bezierLength(climb.p0, climb.p1, climb.p2, climb.p3) / 10.0f);
    const Vec3 along = normalOr(chordOf(m));
    const float liftHandle = 0.333f * render::len(render::sub(m.p1, target));
    const FlightCurve lift{m.p1, render::add(m.p0, render::scaled(along, liftHandle)), render::sub(target, render::scaled(u, liftHandle)), target};

    const AirFlags air = flightFlagsOf(state, exit, kDepartureCurve);
    // Track order is stand, taxi route, runway, lift, climb. Each flight node starts where the
    // track's last node ends, so the ground part has to be complete before the loops below.
    std::vector<int> track{stand};
    track.insert(track.end(), route.nodes.begin(), route.nodes.end());
    int n = runStart;
    for (int i = 0; i < kRunwayNodes; ++i) {
        n = nextAligned(state, n);
        if (n < 0) break;
        track.push_back(n);
    }
    for (int i = 1; i <= kGlideNodes; ++i) {
        const float t = static_cast<float>(i) / kGlideNodes;
        track.push_back(addFlightNode(state, track.back(), lift.at(t), lift.slope(t), air.flags, air.curve, kFlightCap));
    }
    for (int i = 1; i <= steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        track.push_back(addFlightNode(state, track.back(), climb.at(t), climb.slope(t), air.flags, air.curve, kFlightCap));
    }
    spawnAircraft(vm, state, model, track, 0.0f);
    dropRoute(route);
}

} // namespace

// Appends one node that starts at the previous node's end with its tangent, so position and
// direction stay continuous. The order of the path lives in the caller's list of indices; prev's
// own `next` is not touched here.
int addFlightNode(SimState& state, int previous, Vec3 point, Vec3 direction, std::uint32_t flags, float curveSpeed,
                  float speedCap) {
    const LaneNode& prev = nodeAt(state, previous);
    LaneNode node;
    node.p0 = prev.p1;
    node.t0 = prev.t1;
    node.p1 = point;
    node.t1 = normalOr(direction);
    node.flags = flags;
    node.speed = speedCap;
    node.curveSpeed = curveSpeed;
    // `prev` refers into the node vector, which this call may grow, so everything needed from it
    // has been copied by now.
    return newInlineNode(state, std::move(node));
}

// Follows the best aligned neighbour for exactly 15 steps, forwards or backwards, and returns the
// node reached. A chain that ends sooner gives -1, not the last node found, so a result also
// proves that the straight is long enough.
int walkStraight(const LaneGraph& graph, int node, bool backwards) {
    if (node < 0 || static_cast<std::size_t>(node) >= graph.nodes.size()) return -1;
    std::vector<int> around;
    for (int step = 0; step < 15; ++step) {
        const LaneNode& cur = graph.nodes[static_cast<std::size_t>(node)];
        const Vec3 dir = chordOf(cur);
        const std::vector<int>* candidates = &cur.next;
        if (backwards) {
            // World position to grid cell, with the map centred on the origin: x = 20 with 8-unit
            // cells on a 100-cell map gives 2 + 50 = 52.
            const int x = static_cast<int>(cur.p0.x / graph.cellSize) + graph.width / 2;
            const int z = static_cast<int>(cur.p0.z / graph.cellSize) + graph.height / 2;
            graph.query(x, z, 0, 0, 0, around);
            candidates = &around;
        }
        int best = -1;
        float bestDot = 0;
        for (const int c : *candidates) {
            if (c < 0 || static_cast<std::size_t>(c) >= graph.nodes.size()) continue;
            const LaneNode& n = graph.nodes[static_cast<std::size_t>(c)];
            // The query finds nodes by place alone; going backwards, only those that list the
            // current node as a successor are real predecessors.
            if (backwards && std::find(n.next.begin(), n.next.end(), node) == n.next.end()) continue;
            const float d = render::dot(chordOf(n), dir);
            if (d > bestDot) {
                best = c;
                bestDot = d;
            }
        }
        if (best < 0) return -1;
        node = best;
    }
    return node;
}

// Sums 8 straight chords between points on the curve, so the result is exact for a straight line
// and slightly short for a bent one. Here it only sets how many nodes a flight gets.
float bezierLength(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3) {
    const FlightCurve curve{p0, p1, p2, p3};
    float total = 0;
    Vec3 last = p0;
    for (int i = 1; i <= 8; ++i) {
        const Vec3 p = curve.at(static_cast<float>(i) / 8.0f);
        total += render::len(render::sub(p, last));
        last = p;
    }
    return total;
}

// Spawns one unit as ordinary traffic and then turns it into an aircraft. The first id is the
// start node and the others are its route; an empty list spawns nothing.
void spawnAircraft(script::VM& vm, SimState& state, int model, const std::vector<int>& ids, float speed) {
    if (ids.empty()) return;
    Unit unit;
    unit.model = model;
    const std::vector<int> route(ids.begin() + 1, ids.end());
    const int m = spawnTraffic(vm, state, {unit}, ids.front(), route, false);
    // The mover counts as an aircraft and not as a road vehicle; stepAircraft reads aircraftCount
    // for its limit.
    state.roadVehicles -= 1;
    state.aircraftCount += 1;
    Mover& mv = state.movers[static_cast<std::size_t>(m)];
    mv.aircraft = 1;
    // The whole path is claimed at once, the ground nodes too.
    for (const int n : mv.track.nodes) state.nodeRt[static_cast<std::size_t>(n)].owner = m;
    // The held range has to match the ownership just written: from the first track node to the
    // end.
    mv.firstHeld = 0;
    mv.claimEnd = static_cast<std::int32_t>(mv.track.nodes.size());
    mv.speed = speed;
}

void stepAircraft(script::VM& vm, SimState& state) {
    recordSimCall("stepAircraft", 0);
    // Pending routes name lane nodes: after a map edit they may be closed or gone, and a closed
    // node would keep the route (and with an arrival every departure) waiting for good.
    for (AirRoute& route : state.airRoutes)
        if (route.ids[0] >= 0 && route.laneVersion != state.graph.version) dropRoute(route);
    script::Value hold;
    const script::ArrayObj* names = vehiclesArray(vm, state, u"<airplanes>", hold);
    if (!names || names->elements.empty()) return;
    // At most two aircraft at a time, or one on a map with a single air start. Without air starts
    // no departures happen either.
    if (state.aircraftCount >= std::min<std::size_t>(2, state.airStarts.size())) return;
    bool arriving;
    // A pending route fixes the direction, arrivals first, and only with none pending is it drawn
    // at random. A waiting arrival therefore holds back departures until it spawns or is dropped.
    if (state.airRoutes[kArrivalRoute].ids[0] >= 0) arriving = true;
    else if (state.airRoutes[kDepartureRoute].ids[0] >= 0) arriving = false;
    else arriving = rnd(state) % 2 == 0;
    // The model is drawn anew on each attempt, since a pending route stores only nodes; a model
    // that cannot be resolved leaves the route waiting.
    const script::Value name = names->elements[static_cast<std::size_t>(rnd(state)) % names->elements.size()];
    const int model = modelFor(vm, state.grid, state, utf16ToUtf8(vm.toStr(name)));
    if (model < 0) return;
    if (arriving) arrival(vm, state, model);
    else departure(vm, state, model);
}

bool aircraftDone(const SimState& state, const Mover& mover) {
    // More than 60 s stuck ends the flight wherever it is, before any look at the track.
    if (mover.stuckTime > 60) return true;
    if (mover.units.empty() || mover.track.nodes.empty()) return false;
    const std::size_t size = mover.track.nodes.size();
    // Otherwise the mover must have almost stopped within the last 5 nodes of its track.
    if (size - mover.track.at(mover.pos) > 5 || mover.speed >= 0.1f) return false;
    const Unit& lead = mover.units.front();
    float height = 0;
    if (lead.model >= 0 && static_cast<std::size_t>(lead.model) < state.models.size())
        height = unitPose(state, mover, lead, mover.pos).pos.y;
    // High up, as at the far point of a departure, it is done at once. Near the ground it must
    // first have been stuck for more than 6 s. An invalid model keeps height 0 and so falls under
    // the second rule.
    return height > 20 || mover.stuckTime > 6;
}

// Fills `out` with a curved flight from the end of `from` to the start of `to`, closing with `to`
// itself; `from` is not included. An invalid node leaves `out` empty.
void helicopterLeg(SimState& state, int from, int to, std::vector<int>& out) {
    out.clear();
    const auto valid = [&](int n) { return n >= 0 && static_cast<std::size_t>(n) < state.graph.nodes.size(); };
    if (!valid(from) || !valid(to)) return;
    const LaneNode& a = nodeAt(state, from);
    const LaneNode& b = nodeAt(state, to);
    // Each handle goes 50 units along the given direction and 100 up, so the path climbs out ahead
    // of `from` and comes down from behind `to`. Without a direction it uses -z.
    const auto handle = [](Vec3 dir) {
        const float l = render::len(dir);
        return l > 1e-6f ? render::add(render::scaled(dir, 50.0f / l), Vec3{0, 100, 0}) : Vec3{0, 100, -50};
    };
    // The curve copies its points, so a and b are not needed once the loop starts adding nodes to
    // the graph.
    const FlightCurve curve{a.p1, render::add(a.p1, handle(render::sub(a.p1, a.p0))),
                            render::add(b.p0, handle(render::sub(b.p0, b.p1))), b.p0};
    // One node per 20 units of straight distance plus 5: 200 units give 15. The 5 also keep the
    // division by steps valid when both ends coincide.
    const int steps = static_cast<int>(render::len(render::sub(curve.p3, curve.p0)) / 20.0f) + 5;
    int previous = from;
    for (int i = 1; i <= steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        const float s = 2 * t - 1;
        // The speed cap is lowest at the ends and flat in between: s runs from near -1 to 1,
        // giving 6 at the middle, about 5.7 at a quarter of the way and 1 on arrival.
        previous = addFlightNode(state, previous, curve.at(t), curve.slope(t), kLaneRuntime | 0x4000u, 30.0f,
                                 6.0f - 5.0f * s * s * s * s);
        out.push_back(previous);
    }
    out.push_back(to);
}

} // namespace vesk::engine::sim
