/*
 * Edits a line's stop list, recomputes the legs this touches and hands lineStopsChanged a
 * renumbering from old stop positions to new ones. Adding, removing, swapping and deleting share
 * that last step, which rebuilds state.lineStops, remaps the citizens and keeps or takes off the
 * line's vehicles. Removal and deletion first run leaveRemovedStops, which needs the old
 * numbering. On a closed line closedLineInsertion picks the place of a new stop, with
 * InsertionBounds sparing it many lane searches. Events can run scripts, so lines and vehicles are
 * looked up again by index after calls that may fire one.
 */
#include "engine/sim/transport/line_edit.h"

#include "engine/sim/citizens/population.h"
#include "engine/sim/transport/line_stops.h"
#include "engine/sim/state.h"
#include "engine/sim/traffic.h"
#include "engine/sim/transport_obj.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <queue>

namespace vesk::engine::sim {

namespace {

LineState& editedLine(SimState& state, int line) { return state.lines[static_cast<std::size_t>(line)]; }

// The renumbering {0, 1, ..., n - 1}, for edits that move no existing stop, such as closing or
// opening a loop. An empty list means something else: lineStopsChanged takes a position past its
// end as removed.
std::vector<int> unchangedStops(std::size_t n) {
    std::vector<int> same(n);
    std::iota(same.begin(), same.end(), 0);
    return same;
}

// Counts a mover in a state other than Free, which is wider than the Active test takeVehicleOff
// makes before it despawns.
bool vehicleMoverOnMap(const SimState& state, int mover) {
    return mover >= 0 && static_cast<std::size_t>(mover) < state.movers.size() &&
           state.movers[static_cast<std::size_t>(mover)].state != MoverState::Free;
}

// A new stop of `item` for the line: the item's stop controller when it has one, platforms for the
// line's type, no leg yet.
LineStopState newLineStop(script::VM& vm, GridObj* grid, SimState& state, const LineState& line, int item,
                          bool temporary) {
    LineStopState stop;
    stop.item = item;
    if (item >= 0) {
        const auto found = state.stopByItem.find(static_cast<std::uint32_t>(item));
        if (found != state.stopByItem.end() && found->second >= 0 &&
            static_cast<std::size_t>(found->second) < state.stopObjects.size())
            stop.controller = state.stopObjects[static_cast<std::size_t>(found->second)];
    }
    stop.temporary = temporary ? kTemporaryStopBit : 0;
    stopPlatforms(vm, grid, state, line, stop);
    return stop;
}

// Citizens waiting at, routed over or riding through the stops that `renumbering` removes (the
// whole line with `wholeLine`) give up.
void leaveRemovedStops(SimState& state, int line, const std::vector<int>& renumbering, bool wholeLine) {
    std::vector<std::uint8_t> entryMarks(state.lineStops.size(), 0);
    std::vector<std::uint8_t> lineMarks(state.lines.size(), 0);
    bool any = false;
    // An entry number is the line's firstEntry plus the stop's old position, so this must run
    // before lineStopsChanged renumbers the table. With firstEntry 3 and renumbering {0, -1, 1},
    // entry 4 is marked.
    const std::int64_t first = editedLine(state, line).firstEntry;
    for (std::size_t i = 0; i < renumbering.size(); ++i) {
        if (renumbering[i] >= 0) continue;
        const std::int64_t entry = first + static_cast<std::int64_t>(i);
        if (entry < 0 || static_cast<std::size_t>(entry) >= entryMarks.size()) continue;
        entryMarks[static_cast<std::size_t>(entry)] = 1;
        any = true;
    }
    if (wholeLine) {
        lineMarks[static_cast<std::size_t>(line)] = 1;
        any = true;
    }
    if (any) citizensLeaveLineNodes(state, entryMarks, lineMarks);
}

void resetHalt(VehicleState& v) {
    v.stopTime = 0;
    v.halted = 0;
    v.broken = 0;
    v.doorPhase = -1.0f;
}

void freeHeldStops(SimState& state, int line, int vehicle) {
    if (line < 0 || static_cast<std::size_t>(line) >= state.lines.size()) return;
    for (LineStopState& stop : editedLine(state, line).stops)
        if (stop.dockedVehicle == vehicle) stop.dockedVehicle = -1;
}

// Lower bounds on the legs into and out of a stop being inserted into a closed line: the least
// time (the sum of the lanes' times a found leg adds up) from each lane to the stop's platforms
// and from them to each lane, by Dijkstra over every link. A leg the lane search finds is a path
// over these links, so it takes at least this long; unreachable here, it is not found there.
struct InsertionBounds {
    // The starting lane's own time is not counted: with lanes A (2), B (3) and platform P (4)
    // linked in that order, into[B] is 4 and into[A] is 3 + 4 = 7.
    std::vector<double> into, out;  // per lane; infinity where no path runs
    double shrink = 1;              // what covers the rounding of the search's float sums
    bool usable = false;            // false when a lane's time is not a finite number >= 0

    static constexpr double kNone = std::numeric_limits<double>::infinity();

    InsertionBounds(const LaneGraph& g, const LineStopState& added) {
        g.refreshSearchNodes();
        const std::vector<LaneGraph::SearchNode>& sn = g.searchNodes;
        const std::vector<int>& links = g.searchLinks;
        const std::size_t count = sn.size();
        // Every sum of lane times must stay a finite float, so that no price is infinite or NaN.
        double total = 0;
        for (const LaneGraph::SearchNode& n : sn) {
            if (!(std::isfinite(n.time) && n.time >= 0)) return;
            total += n.time;
        }
        if (!(total < 1e36)) return;
        // A path visits each lane at most once: its float sum is within count roundings of the
        // exact sum.
        shrink = 1.0 - 1.01 * static_cast<double>(count + 2) * std::ldexp(1.0, -24);
        // With 10,000 lanes the factor is about 0.9994. It reaches 0.5 near 8.3 million lanes, and
        // from there the bounds are given up.
        if (!(shrink > 0.5)) return;
        // Turns the links around: the lanes leading into v end up in `from`, from firstIn[v] up to
        // but not including firstIn[v + 1]. Counts are kept one slot to the right, so the running
        // sum makes them start offsets. Links 0 to 1, 0 to 2 and 1 to 2 give firstIn {0, 0, 1, 3}
        // and from {0, 0, 1}: lane 2 is entered from 0 and 1.
        std::vector<std::uint32_t> firstIn(count + 1, 0);
        for (std::size_t u = 0; u < count; ++u)
            for (std::uint32_t l = 0; l < sn[u].linkCount; ++l) ++firstIn[static_cast<std::size_t>(links[sn[u].firstLink + l]) + 1];
        for (std::size_t v = 0; v < count; ++v) firstIn[v + 1] += firstIn[v];
        std::vector<int> from(firstIn[count]);
        std::vector<std::uint32_t> fill(firstIn.begin(), firstIn.end() - 1);
        for (std::size_t u = 0; u < count; ++u)
            for (std::uint32_t l = 0; l < sn[u].linkCount; ++l)
                from[fill[static_cast<std::size_t>(links[sn[u].firstLink + l])]++] = static_cast<int>(u);
        const int ends[2] = {added.platform, added.altPlatform};
        // Into the stop: entering lane v after u costs v's time; run backwards from the platforms.
        into = dijkstra(count, ends, [&](int v, auto&& relax) {
            for (std::uint32_t k = firstIn[static_cast<std::size_t>(v)]; k < firstIn[static_cast<std::size_t>(v) + 1]; ++k)
                relax(from[k], sn[static_cast<std::size_t>(v)].time);
        });
        out = dijkstra(count, ends, [&](int u, auto&& relax) {
            for (std::uint32_t l = 0; l < sn[static_cast<std::size_t>(u)].linkCount; ++l) {
                const int v = links[sn[static_cast<std::size_t>(u)].firstLink + l];
                relax(v, sn[static_cast<std::size_t>(v)].time);
            }
        });
        usable = true;
    }

    template <class Edges>
    static std::vector<double> dijkstra(std::size_t count, const int (&sources)[2], Edges&& edges) {
        std::vector<double> d(count, kNone);
        using Entry = std::pair<double, int>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
        // A missing platform (-1) is skipped, and so is the second one when both name the same
        // lane, whose distance is 0 already. With no valid platform the result is infinite
        // throughout.
        for (const int s : sources)
            if (s >= 0 && static_cast<std::size_t>(s) < count && d[static_cast<std::size_t>(s)] != 0) {
                d[static_cast<std::size_t>(s)] = 0;
                heap.push({0.0, s});
            }
        while (!heap.empty()) {
            const double du = heap.top().first;
            const int u = heap.top().second;
            heap.pop();
            // A lane is pushed again when its distance drops, so older, dearer entries stay in the
            // heap and are dropped here. This relies on times of at least 0, which the constructor
            // checks.
            if (du > d[static_cast<std::size_t>(u)]) continue;
            edges(u, [&](int v, float w) {
                const double dv = du + static_cast<double>(w);
                if (dv < d[static_cast<std::size_t>(v)]) {
                    d[static_cast<std::size_t>(v)] = dv;
                    heap.push({dv, v});
                }
            });
        }
        return d;
    }
    // The least of the bound over a stop's platforms, shrunk to lie under the search's sum.
    double leg(const std::vector<double>& d, const LineStopState& stop) const {
        // Taking the smaller value keeps this a lower bound whichever platform the leg uses. With
        // no platform in range the result stays infinite, which closedLineInsertion reads as no
        // leg.
        double least = kNone;
        for (const int p : {stop.platform, stop.altPlatform})
            if (p >= 0 && static_cast<std::size_t>(p) < d.size()) least = std::min(least, d[static_cast<std::size_t>(p)]);
        return least * shrink;
    }
};

// Whether segmentBetween prices the leg by the straight distance (no search).
bool straightLeg(const SimState& state, const LineStopState& from, const LineStopState& to) {
    // Tests the platform being left: within the mask, both bits of 0x4040 must be set and the
    // other bits clear. Lane times do not bound such a leg, so closedLineInsertion takes its price
    // from segmentBetween instead.
    const LaneGraph& g = state.graph;
    return from.platform >= 0 && to.platform >= 0 && static_cast<std::size_t>(from.platform) < g.nodes.size() &&
           (g.nodes[static_cast<std::size_t>(from.platform)].flags & 0x1003F940u) == 0x4040u;
}

// Where a stop goes into a closed line: after the stop whose legs to it and on from it cost the
// least beyond the leg they replace, the first such stop of equal ones; -1 when none has both.
// Each point is priced by two lane searches; the points are tried cheapest bound first, and
// those whose bound lies past the best found are passed over (they would not be taken).
int closedLineInsertion(SimState& state, const LineState& l, const LineStopState& added) {
    const std::size_t n = l.stops.size();
    // The extra cost of putting the new stop after stop i: 30 to reach it, 25 to go on and 40 for
    // the leg replaced make 15. A leg price of 0 means no leg, so the point is refused. An
    // unreachable old leg saves nothing.
    const auto price = [&](std::size_t i, float& cost) {
        const LineStopState& at = l.stops[i];
        const float in = segmentBetween(state, l, at, added, nullptr);
        const float out = segmentBetween(state, l, added, l.stops[(i + 1) % n], nullptr);
        if (in == 0 || out == 0) return false;
        cost = in + out - (at.legReachable ? at.legCost : 0.0f);
        return true;
    };
    // Prices the points in line order and needs no bounds, which makes it the fallback. The strict
    // comparison lets the earliest of equal points win.
    const auto plain = [&] {
        int best = -1;
        float bestCost = 0;
        for (std::size_t i = 0; i < n; ++i) {
            float cost = 0;
            if (!price(i, cost)) continue;
            if (best < 0 || cost < bestCost) {
                best = static_cast<int>(i);
                bestCost = cost;
            }
        }
        return best;
    };
    const InsertionBounds bounds(state.graph, added);
    if (!bounds.usable || n < 8) return plain();
    struct Point {
        double bound;
        std::size_t i;
    };
    std::vector<Point> points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const LineStopState& at = l.stops[i];
        const LineStopState& next = l.stops[(i + 1) % n];
        const bool straightIn = straightLeg(state, at, added), straightOut = straightLeg(state, added, next);
        const double in = straightIn ? segmentBetween(state, l, at, added, nullptr) : bounds.leg(bounds.into, at);
        const double out = straightOut ? segmentBetween(state, l, added, next, nullptr) : bounds.leg(bounds.out, next);
        // An infinite or NaN price would upset the sorting and the cut-off below, so the full
        // comparison decides instead.
        if ((straightIn && !std::isfinite(in)) || (straightOut && !std::isfinite(out))) return plain();
        if (in == InsertionBounds::kNone || out == InsertionBounds::kNone) continue;  // the search finds no leg
        const double replaced = at.legReachable ? static_cast<double>(at.legCost) : 0.0;
        if (!std::isfinite(replaced)) return plain();
        points.push_back({in + out - replaced, i});
    }
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.bound < b.bound || (a.bound == b.bound && a.i < b.i); });
    int best = -1;
    float bestCost = 0;
    // The loop ends at the first bound that passes the best cost by more than a rounding margin.
    // With a best cost of 15 and a replaced leg of 40 the margin is about 0.0007: a bound of
    // 15.0001 is still searched, one of 16 ends the loop.
    for (const Point& p : points) {
        // The float cost of a point lies within a few roundings of its exact value.
        if (best >= 0 && p.bound > static_cast<double>(bestCost) + 1e-5 * (std::fabs(static_cast<double>(bestCost)) + std::fabs(p.bound) + 1.0) +
                                       1e-5 * std::fabs(static_cast<double>(l.stops[p.i].legCost)))
            break;
        float cost = 0;
        if (!price(p.i, cost)) continue;
        if (!std::isfinite(cost)) return plain();
        // Points come in order of bound, not position, so an equal cost must still go to the
        // earlier stop: if stop 5 and then stop 2 both cost 12, stop 2 is kept, as in plain.
        if (best < 0 || cost < bestCost || (cost == bestCost && static_cast<int>(p.i) < best)) {
            best = static_cast<int>(p.i);
            bestCost = cost;
        }
    }
    return best;
}

} // namespace

LiveLine liveLine(script::Object* obj) {
    LiveLine live;
    TransportObj* t = transport(obj);
    if (!t || t->index < 0) return live;
    // The locked pointer keeps the state alive as long as the caller holds the result. It can be
    // set while `index` is -1, as for a deleted line, so callers test the index.
    live.state = t->sim.lock();
    if (!live.state) return live;
    const auto index = static_cast<std::size_t>(t->index);
    if (index < live.state->lines.size() && !live.state->lines[index].deleted) live.index = t->index;
    return live;
}

void lineStopsChanged(script::VM& vm, SimState& state, int line, const std::vector<int>& renumbering) {
    std::vector<std::int32_t> entryMap(state.lineStops.size(), -1);
    std::vector<std::uint64_t> entries;
    entries.reserve(state.lineStops.size() + 1);
    const auto mapEntry = [&](std::int64_t oldEntry, std::int32_t to) {
        if (oldEntry >= 0 && static_cast<std::size_t>(oldEntry) < entryMap.size())
            entryMap[static_cast<std::size_t>(oldEntry)] = to;
    };
    for (std::size_t l = 0; l < state.lines.size(); ++l) {
        LineState& each = state.lines[l];
        const auto newFirst = static_cast<std::int32_t>(entries.size());
        const std::int64_t oldFirst = each.firstEntry;
        if (static_cast<int>(l) == line) {
            for (std::size_t i = 0; i < renumbering.size(); ++i)
                mapEntry(oldFirst + static_cast<std::int64_t>(i), renumbering[i] < 0 ? -1 : newFirst + renumbering[i]);
        } else {
            for (std::size_t i = 0; i < each.stops.size(); ++i)
                mapEntry(oldFirst + static_cast<std::int64_t>(i), newFirst + static_cast<std::int32_t>(i));
        }
        each.firstEntry = newFirst;
        for (std::size_t s = 0; s < each.stops.size(); ++s)
            entries.push_back(std::uint64_t{s} << 32 | static_cast<std::uint32_t>(l));
    }
    state.lineStops = std::move(entries);
    citizensRemapLineNodes(state, entryMap);

    const auto renumbered = [&](std::int32_t stop) {
        return stop < 0 || static_cast<std::size_t>(stop) >= renumbering.size() ? -1 : renumbering[static_cast<std::size_t>(stop)];
    };
    // A copy, because onUnspawn handlers run by takeVehicleOff may change the line's own list
    // during the loop.
    const std::vector<std::int32_t> vehicles = editedLine(state, line).vehicles;
    for (const std::int32_t v : vehicles) {
        if (v < 0 || static_cast<std::size_t>(v) >= state.vehicles.size()) continue;
        VehicleState& vehicle = state.vehicles[static_cast<std::size_t>(v)];
        const int from = renumbered(vehicle.prevStop), to = renumbered(vehicle.nextStop);
        const LineState& l = editedLine(state, line);
        // A vehicle on the map stays there if the line is still a loop and both ends of its leg
        // survive. With {0, -1, 1}, one going from stop 2 to 0 now goes from 1 to 0, while one
        // heading for old stop 1 is taken off. A vehicle off the map just gets the new numbers, -1
        // included.
        if (!vehicleMoverOnMap(state, vehicle.mover) || (l.closed && l.stops.size() > 1 && from >= 0 && to >= 0)) {
            vehicle.prevStop = from;
            vehicle.nextStop = to;
            continue;
        }
        takeVehicleOff(vm, state, line, v, true);
        VehicleState& after = state.vehicles[static_cast<std::size_t>(v)];  // the event may have grown the table
        after.prevStop = after.nextStop = -1;
    }
}

void takeVehicleOff(script::VM& vm, SimState& state, int line, int vehicle, bool fireEvent) {
    VehicleState& v = state.vehicles[static_cast<std::size_t>(vehicle)];
    v.hold = 0;
    freeHeldStops(state, line, vehicle);
    const bool wasOn = v.mover >= 0 && static_cast<std::size_t>(v.mover) < state.movers.size() &&
                       state.movers[static_cast<std::size_t>(v.mover)].state == MoverState::Active;
    if (wasOn) despawn(vm, state, v.mover);
    VehicleState& after = state.vehicles[static_cast<std::size_t>(vehicle)];
    resetHalt(after);
    if (wasOn && fireEvent && after.object) {
        // This extra reference keeps the object alive through its handler, even if the vehicle
        // drops its own.
        const script::Ref<script::Object> object = after.object;
        vm.fireEvent(object.get(), u"onUnspawn", {});
    }
}

void retireVehicle(script::VM& vm, SimState& state, int vehicle) {
    moversChanged(state);
    if (vehicle < 0 || static_cast<std::size_t>(vehicle) >= state.vehicles.size()) return;
    if (state.vehicles[static_cast<std::size_t>(vehicle)].retired) return;
    VehicleState* v = &state.vehicles[static_cast<std::size_t>(vehicle)];
    v->hold = 0;
    freeHeldStops(state, v->line, vehicle);
    const int m = v->mover;
    const bool hasMover = m >= 0 && static_cast<std::size_t>(m) < state.movers.size();
    if (hasMover && state.movers[static_cast<std::size_t>(m)].state == MoverState::Active) {
        despawn(vm, state, m);
        v = &state.vehicles[static_cast<std::size_t>(vehicle)];
    }
    resetHalt(*v);
    // The nodes the jam relief kept for this mover would block every later mover in the slot.
    for (const std::int32_t node : v->jamNodes)
        if (node >= 0 && static_cast<std::size_t>(node) < state.nodeRt.size() &&
            state.nodeRt[static_cast<std::size_t>(node)].keep == m)
            state.nodeRt[static_cast<std::size_t>(node)].keep = -1;
    v->jamNodes.clear();
    v->jammed = 0;
    // The slot is emptied before it is offered for reuse, and the vehicle forgets its index;
    // otherwise it would point at whichever mover takes the slot next.
    if (hasMover) {
        state.movers[static_cast<std::size_t>(m)] = Mover{};
        state.freeMovers.push_back(static_cast<std::uint32_t>(m));
        v->mover = -1;
    }
    if (v->line >= 0 && static_cast<std::size_t>(v->line) < state.lines.size()) {
        // Shrinks the line's list, so a caller retiring several vehicles must loop over a copy, as
        // lineDeleted does.
        std::vector<std::int32_t>& list = editedLine(state, v->line).vehicles;
        list.erase(std::remove(list.begin(), list.end(), vehicle), list.end());
    }
    v->retired = 1;
    v->aboard = 0;
    if (script::Ref<script::Object> object = std::move(v->object)) forgetLineLink(*object);
}

int lineAddStop(script::VM& vm, GridObj* grid, SimState& state, int line, int item, bool temporary) {
    LineState& l = editedLine(state, line);
    const std::size_t n = l.stops.size();
    if (n == 0) {
        l.stops.push_back(newLineStop(vm, grid, state, l, item, temporary));
        computeSegment(state, l, 0);
        lineStopsChanged(vm, state, line, {});
        return 0;
    }
    if (l.closed) {
        for (const LineStopState& stop : l.stops)
            if (stop.item == item) return -1;
        LineStopState added = newLineStop(vm, grid, state, l, item, temporary);
        const int best = closedLineInsertion(state, l, added);
        if (best < 0) return -1;
        // Stops after the insertion point move up by one: with four stops and best = 1 this is {0,
        // 1, 3, 4} and the new stop takes position 2. If best is the last stop, the new one goes
        // at the end.
        std::vector<int> renumbering(n);
        for (std::size_t k = 0; k < n; ++k) renumbering[k] = static_cast<int>(k) <= best ? static_cast<int>(k) : static_cast<int>(k) + 1;
        l.stops.insert(l.stops.begin() + best + 1, std::move(added));
        computeSegment(state, l, static_cast<std::size_t>(best));
        computeSegment(state, l, static_cast<std::size_t>(best) + 1);
        lineStopsChanged(vm, state, line, renumbering);
        return best + 1;
    }
    // Starts at 1, because naming stop 0 again is the request to close the loop, handled next.
    for (std::size_t i = 1; i < n; ++i)
        if (l.stops[i].item == item) return -1;
    if (l.stops[0].item == item) {
        if (n == 1) return -1;
        // Closing adds no stop, just the leg from the last stop back to stop 0. A temporary
        // closure is marked on stop 0, and lineRemoveStop clears that bit when it opens the loop.
        l.closed = 1;
        if (temporary) l.stops[0].temporary |= kTemporaryStopBit;
        computeSegment(state, l, n - 1);
        lineStopsChanged(vm, state, line, unchangedStops(n));
        return 0;
    }
    l.stops.push_back(newLineStop(vm, grid, state, l, item, temporary));
    computeSegment(state, l, n - 1);
    computeSegment(state, l, n);
    lineStopsChanged(vm, state, line, unchangedStops(n));
    return static_cast<int>(n);
}

void lineRemoveStop(script::VM& vm, SimState& state, int line, std::size_t position) {
    LineState& l = editedLine(state, line);
    const std::size_t n = l.stops.size();
    if (position >= n) return;
    // On a loop A B C, removing position 0 leaves the open line A B C; a second call with 0 then
    // takes out A.
    if (position == 0 && l.closed) {
        l.closed = 0;
        l.stops[0].temporary &= ~kTemporaryStopBit;
        computeSegment(state, l, n - 1);
        lineStopsChanged(vm, state, line, unchangedStops(n));
        return;
    }
    std::vector<int> renumbering(n);
    for (std::size_t i = 0; i < n; ++i)
        renumbering[i] = i < position ? static_cast<int>(i) : i == position ? -1 : static_cast<int>(i) - 1;
    // Must come before the erase and the rebuild, while firstEntry plus old position still names
    // the right entries.
    leaveRemovedStops(state, line, renumbering, false);
    LineState& after = editedLine(state, line);
    after.stops.erase(after.stops.begin() + static_cast<std::ptrdiff_t>(position));
    if (after.stops.size() < 2) after.closed = 0;
    // The stop before the gap now leads to a new successor. Position 0 gets this far only on an
    // open line, where no leg led to it.
    if (position > 0) computeSegment(state, after, position - 1);
    lineStopsChanged(vm, state, line, renumbering);
}

void lineExchangeStops(script::VM& vm, SimState& state, int line, std::size_t a, std::size_t b) {
    LineState& l = editedLine(state, line);
    const std::size_t n = l.stops.size();
    if (a == b || a >= n || b >= n) return;
    std::vector<int> renumbering = unchangedStops(n);
    renumbering[a] = static_cast<int>(b);
    renumbering[b] = static_cast<int>(a);
    std::swap(l.stops[a], l.stops[b]);
    // The legs out of and into both stops change: with a = 1 and b = 3, legs 1, 0, 3 and 2 are
    // computed. For stop 0 of a loop, the leg into it starts at the last stop.
    for (const std::size_t s : {a, b}) {
        computeSegment(state, l, s);
        if (s > 0) computeSegment(state, l, s - 1);
        else if (l.closed) computeSegment(state, l, n - 1);
    }
    lineStopsChanged(vm, state, line, renumbering);
}

bool lineRemoveTempStops(script::VM& vm, SimState& state, int line) {
    bool removed = false;
    // `i` stays put after a removal, since the next stop slides into its place. At position 0 of a
    // loop the stop remains but loses its temporary bit, so the next pass can move on.
    for (std::size_t i = 0; i < editedLine(state, line).stops.size();) {
        if (!isTemporaryStop(editedLine(state, line).stops[i])) {
            ++i;
            continue;
        }
        lineRemoveStop(vm, state, line, i);
        removed = true;
    }
    return removed;
}

void lineDeleted(script::VM& vm, SimState& state, int line) {
    const std::vector<int> renumbering(editedLine(state, line).stops.size(), -1);
    // Citizens leave while the entries still exist; the vehicles are retired next, and the stops
    // go last.
    leaveRemovedStops(state, line, renumbering, true);
    const std::vector<std::int32_t> vehicles = editedLine(state, line).vehicles;
    for (const std::int32_t v : vehicles) retireVehicle(vm, state, v);
    LineState& l = editedLine(state, line);
    l.stops.clear();
    l.vehicles.clear();
    // From here on liveLine gives index -1 for the line. With its stops and vehicles cleared, it
    // adds no entries to the rebuilt table and lineStopsChanged has no vehicle to take off.
    l.deleted = 1;
    l.object = nullptr;
    lineStopsChanged(vm, state, line, renumbering);
}

} // namespace vesk::engine::sim
