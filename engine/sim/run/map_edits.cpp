// Map edits reaching a running simulation: lanes of placed and removed items, movers on removed
// lanes, stops that lose their item, lines linked again, sources and doors, citizens and the walk
// surface, and the curve lanes when curved roads change.
#include "engine/sim/run/map_edits.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid_notices.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/curve_lanes.h"
#include "engine/sim/transport/doors.h"
#include "engine/sim/lane_build.h"
#include "engine/sim/transport/line_stops.h"
#include "engine/sim/traffic.h"
#include "engine/sim/transport_obj.h"
#include "engine/sim/citizens/walk_surface.h"
#include "script/vm.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <utility>

namespace vesk::engine {

using script::Value;

namespace {

// The state of a grid that has a simulation and a loaded map; null otherwise.
SimState* editedSimulation(GridObj* grid) {
    // Both the map data and the simulation must exist, because the callers go on to dereference
    // grid->data as well as the state returned here.
    if (!grid || !grid->data) return nullptr;
    return sim::simOf(grid);
}

// Occupancy records for every lane node: new ones free, surplus ones cut.
void fitOccupancy(SimState& state) { state.nodeRt.resize(state.graph.nodes.size()); }

// A line vehicle's stand-still fields after it left the map or lost its stops.
void resetVehicleStop(sim::VehicleState& v) {
    v.stopTime = 0;
    v.halted = 0;
    v.broken = 0;
}

// Every traffic source list and both cached routes emptied, then the sources and the doors
// collected again from the changed lanes.
void recollectSources(script::VM& vm, GridObj* grid, SimState& state) {
    // The lists are emptied before collectSources runs, so nothing gathered from the earlier lanes
    // stays in them. For the same reason both callers change the lane graph first and call this
    // last among the lane steps.
    for (std::vector<std::uint32_t>* list :
         {&state.roadStarts, &state.roadEnds, &state.cargoTrainStarts, &state.passengerTrainStarts,
          &state.cargoTrainEnds, &state.passengerTrainEnds, &state.boatStarts, &state.boatEnds, &state.airStarts,
          &state.gateEnds, &state.gateStarts, &state.airEnds})
        list->clear();
    for (sim::AirRoute& route : state.airRoutes) {
        route.ids = {-1, -1, -1, -1};
        route.nodes.clear();
    }
    sim::collectSources(state);
    sim::buildDoors(vm, grid, state);
}

// Every line is linked again, including those that lost no stop, since an edited lane may lie on
// the way of any of them. It has to run after the graph is changed and after dropRemovedStops has
// shortened the stop lists.
void relinkAllLines(script::VM& vm, GridObj* grid, SimState& state) {
    for (sim::LineState& line : state.lines) sim::relinkLine(vm, grid, state, line);
}

// Lines that lost stops: their vehicles leave the map, the stops go, and the line-stop entry table
// is built again with the citizens told of the renumbering.
void dropRemovedStops(script::VM& vm, SimState& state, const std::vector<std::uint8_t>& entryMarks,
                      const std::vector<std::uint8_t>& lineMarks) {
    // Must come first: both mark lists use the old entry numbers, and state.lineStops and each
    // firstEntry still carry that numbering here.
    sim::citizensLeaveLineNodes(state, entryMarks, lineMarks);
    // Indexed by old entry, holding the new entry or -1 for a dropped stop. With lines of 3 and 2
    // stops where the first loses its middle stop, the map becomes 0, -1, 1, 2, 3 and the second
    // line's firstEntry goes from 3 to 2.
    std::vector<std::int32_t> entryMap(state.lineStops.size(), -1);
    std::vector<std::uint64_t> entries;
    for (std::size_t l = 0; l < state.lines.size(); ++l) {
        sim::LineState& line = state.lines[l];
        const auto newFirst = static_cast<std::int32_t>(entries.size());
        // Reads line.firstEntry when called, so that field has to keep its old value until every
        // stop of the line is mapped. The sum is 64-bit, so a firstEntry that is out of range
        // fails the checks below instead of wrapping into a valid index.
        const auto oldEntry = [&](std::size_t stop) { return std::int64_t{line.firstEntry} + std::int64_t(stop); };
        const auto marked = [&](std::size_t stop) {
            const std::int64_t e = oldEntry(stop);
            return e >= 0 && std::size_t(e) < entryMarks.size() && entryMarks[std::size_t(e)];
        };
        const auto mapEntry = [&](std::size_t stop, std::int32_t to) {
            const std::int64_t e = oldEntry(stop);
            if (e >= 0 && std::size_t(e) < entryMap.size()) entryMap[std::size_t(e)] = to;
        };
        if (l < lineMarks.size() && lineMarks[l]) {
            // All vehicles of a marked line leave, even when some of its stops remain. The event
            // fires while the mover is still active, and the Ref keeps the script object alive
            // through its handler. Each later access goes through the index again rather than
            // through a reference held across the event.
            for (const std::int32_t vi : line.vehicles) {
                if (vi < 0 || std::size_t(vi) >= state.vehicles.size()) continue;
                const std::int32_t m = state.vehicles[std::size_t(vi)].mover;
                if (m >= 0 && std::size_t(m) < state.movers.size() && state.movers[std::size_t(m)].state == sim::MoverState::Active) {
                    const script::Ref<script::Object> object = state.vehicles[std::size_t(vi)].object;
                    if (object) vm.fireEvent(object.get(), u"onUnspawn", {});
                    sim::despawn(vm, state, m);
                }
                // Also reached by vehicles that had no active mover, so the whole line starts
                // again from cleared stop fields.
                resetVehicleStop(state.vehicles[std::size_t(vi)]);
            }
            std::vector<sim::LineStopState> kept;
            for (std::size_t s = 0; s < line.stops.size(); ++s) {
                if (marked(s)) continue;
                // kept.size() before the push is the stop's new position within the line, so the
                // mapping has to be written before the stop is moved over.
                mapEntry(s, newFirst + static_cast<std::int32_t>(kept.size()));
                kept.push_back(std::move(line.stops[s]));
                // Every vehicle of the line has just been taken off, so no remaining stop may
                // still name one as docked.
                kept.back().dockedVehicle = -1;
            }
            line.stops = std::move(kept);
            if (line.object)
                line.object->var(u"stopCount") = Value::integer(static_cast<std::int32_t>(line.stops.size()));
        } else {
            for (std::size_t s = 0; s < line.stops.size(); ++s) mapEntry(s, newFirst + static_cast<std::int32_t>(s));
        }
        // Written only now, because oldEntry needed the old value above. Lines without marks get a
        // new value too, as stops dropped from earlier lines shift them down.
        line.firstEntry = newFirst;
        for (std::size_t s = 0; s < line.stops.size(); ++s) entries.push_back(std::uint64_t{s} << 32 | std::uint32_t(l));
    }
    state.lineStops = std::move(entries);
    sim::citizensRemapLineNodes(state, entryMap);
}

// A stop controller's "<item>" as an int; none when absent or not a number. Read without raising:
// the edit may come from inside the tick (a fire placed by the building pass), where a script
// value must not abort it.
std::optional<std::int32_t> controllerItem(script::VM& vm, const script::Object* object) {
    // A null object, an absent member and a member that is not a number all give nullopt, which
    // the callers treat as a controller without an item.
    if (!object) return std::nullopt;
    const std::optional<Value> v = sim::numberMember(vm, object, u"<item>");
    if (!v) return std::nullopt;
    return v->toInt();
}

// Stop controllers standing on removed items are destroyed; the others are numbered again.
void dropRemovedStopControllers(script::VM& vm, SimState& state, const std::vector<std::uint8_t>& removedItems) {
    bool erased = false;
    // k advances only past controllers that stay. After an erase the next controller has moved
    // into slot k and must be looked at there.
    for (std::size_t k = 0; k < state.stopObjects.size();) {
        const script::Ref<script::Object> object = state.stopObjects[k];
        const std::int32_t item = controllerItem(vm, object.get()).value_or(-1);
        if (item < 0 || std::size_t(item) >= removedItems.size() || !removedItems[std::size_t(item)]) {
            ++k;
            continue;
        }
        // The local Ref keeps the object valid through destroy and the erase. One already
        // destroyed is only taken out of the list.
        if (!object->destroyed) vm.destroy(object.get());
        state.stopObjects.erase(state.stopObjects.begin() + std::ptrdiff_t(k));
        erased = true;
    }
    if (!erased) return;
    // Erasing shifted the positions of later controllers, so both the index stored in each
    // transport object and the item lookup are written again from the list. If two controllers
    // name the same item, the later one wins. Without an erase the old numbers still hold, hence
    // the early return above.
    state.stopByItem.clear();
    for (std::size_t k = 0; k < state.stopObjects.size(); ++k) {
        script::Object* object = state.stopObjects[k].get();
        if (!object) continue;
        if (TransportObj* t = sim::transport(object)) t->index = static_cast<std::int32_t>(k);
        if (const std::optional<std::int32_t> item = controllerItem(vm, object))
            state.stopByItem[static_cast<std::uint32_t>(*item)] = static_cast<std::int32_t>(k);
    }
}

// Whether an edited item of template type 1 to 12 stands within 8 cells of a curved road. The
// items are sorted by column once, so each curve looks only at those in its columns.
bool editNearCurve(script::VM& vm, GridObj* grid, const GridData& map, const std::vector<std::uint32_t>& added,
                   const std::vector<std::uint32_t>& removed) {
    if (map.curves.empty()) return false;
    std::vector<std::pair<int, int>> cells;  // x, z of each such item
    for (const std::vector<std::uint32_t>* list : {&added, &removed})
        for (const std::uint32_t item : *list) {
            if (item >= map.items.size()) continue;
            const std::int32_t type = gridItemShape(vm, grid, item).type;
            if (type < 1 || type > 12) continue;
            cells.emplace_back(map.items[item].x, map.items[item].z);
        }
    if (cells.empty()) return false;
    std::sort(cells.begin(), cells.end());
    for (const GridData::CurveRoad& curve : map.curves) {
        int x0 = 0, z0 = 0, x1 = -1, z1 = -1;
        curveCells(map, curve, x0, z0, x1, z1);
        // Pairs sort by x, then z, so INT_MIN as z finds the first cell of column x0 - 8. For a
        // curve over columns 20 to 30 and rows 5 to 9, cells with x from 12 to 38 and z from -3 to
        // 17 count as near. Only the item's own x and z are tested, not its whole footprint.
        for (auto it = std::lower_bound(cells.begin(), cells.end(), std::pair{x0 - 8, INT_MIN});
             it != cells.end() && it->first <= x1 + 8; ++it)
            if (it->second >= z0 - 8 && it->second <= z1 + 8) return true;
    }
    return false;
}

// A union-find root with path halving.
std::size_t rectRoot(std::vector<std::size_t>& parent, std::size_t i) {
    // A root is its own parent. Each step points the visited node at its grandparent, which
    // shortens the chain for later lookups without a second walk.
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// Bounds are inclusive, and the 64-bit margin makes the sums 64-bit so they cannot overflow. With
// m = 4, a rectangle ending at x 10 reaches one that starts at 14 but not one that starts at 15.
// Both axes must pass.
bool rectsWithin(const TouchRect& a, const TouchRect& b, std::int64_t m) {
    return a.x0 <= b.x1 + m && b.x0 <= a.x1 + m && a.y0 <= b.y1 + m && b.y0 <= a.y1 + m;
}

} // namespace

// Takes every active mover off whose track, from firstHeld to its end, contains a marked node,
// then frees the records of the marked nodes. Returns the number of movers taken off. The state
// must already have its occupancy fitted to the graph, and nodes beyond the mark list count as not
// removed.
int takeOffRemovedNodes(script::VM& vm, SimState& state, const std::vector<std::uint8_t>& removedNodes) {
    sim::moversChanged(state);
    const auto markedNode = [&](std::int32_t n) {
        return n >= 0 && std::size_t(n) < removedNodes.size() && removedNodes[std::size_t(n)];
    };
    int count = 0;
    for (std::size_t m = 0; m < state.movers.size(); ++m) {
        if (state.movers[m].state != sim::MoverState::Active) continue;
        const sim::Mover& mv = state.movers[m];
        bool hit = false;
        // Nodes before firstHeld are ignored, while those still ahead count, so a mover goes even
        // if it has not yet reached the removed lane. A negative firstHeld starts the scan at 0.
        for (std::size_t i = std::size_t(std::max(mv.firstHeld, 0)); i < mv.track.nodes.size() && !hit; ++i)
            hit = markedNode(mv.track.nodes[i]);
        if (!hit) continue;
        ++count;
        const int mi = static_cast<int>(m);
        if (mv.lineVehicle) {
            const std::int32_t vi = mv.vehicle;
            if (vi >= 0 && std::size_t(vi) < state.vehicles.size()) {
                sim::VehicleState& v = state.vehicles[std::size_t(vi)];
                // Stops that name this vehicle as docked are released before the event, so its
                // handler already sees them free.
                if (v.line >= 0 && std::size_t(v.line) < state.lines.size())
                    for (sim::LineStopState& stop : state.lines[std::size_t(v.line)].stops)
                        if (stop.dockedVehicle == vi) stop.dockedVehicle = -1;
                const script::Ref<script::Object> object = v.object;
                if (object) vm.fireEvent(object.get(), u"onUnspawn", {});
            }
            sim::despawn(vm, state, mi);
            if (vi >= 0 && std::size_t(vi) < state.vehicles.size()) resetVehicleStop(state.vehicles[std::size_t(vi)]);
        } else if (mv.parked) {
            const std::int32_t ci = mv.citizen;
            // The citizen's link is cleared only if it still points at this mover; a citizen who
            // has since been given another one keeps it.
            if (ci >= 0 && std::size_t(ci) < state.citizens.size() && state.citizens[std::size_t(ci)].mover == mi) {
                state.citizens[std::size_t(ci)].mover = -1;
                state.citizens[std::size_t(ci)].flags &= ~sim::kCitizenParked;
            }
            // Cleared before despawn, so the mover no longer names a citizen when it is taken off.
            state.movers[m].citizen = -1;
            sim::despawn(vm, state, mi);
        } else if (mv.citizen >= 0) {
            sim::carArrived(vm, state, mi, true);
        } else {
            sim::despawn(vm, state, mi);
        }
    }
    // Done after the loop, so whatever taking the movers off wrote to these records is replaced by
    // fresh ones.
    for (std::size_t n = 0; n < removedNodes.size() && n < state.nodeRt.size(); ++n)
        if (removedNodes[n]) state.nodeRt[n] = sim::NodeRt{};
    return count;
}

// Replaces rectangles that lie within margin of each other by their common bounding box until no
// two are that close. With margin 4, the single cells (0,0) and (4,4) merge into a box that then
// reaches (8,-1), which neither cell did alone; the result spans (0,-1) to (8,4). Survivors keep
// the order of their lowest input index.
void mergeNearRects(std::vector<TouchRect>& rects, int margin) {
    if (rects.size() < 2) return;
    const std::int64_t m = margin;
    std::vector<std::size_t> parent(rects.size());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    std::vector<TouchRect> work = rects;
    std::vector<std::size_t> live(rects.size());
    for (std::size_t i = 0; i < live.size(); ++i) live[i] = i;
    // Bucket entries: counted, prefix-summed, then filled in the order of the live list.
    std::vector<std::size_t> starts, entries;
    // A box that grew in a pass is still filed under the buckets of its old size, so pairs may
    // have been missed. Passes repeat until one merges nothing; each merge removes a root, so the
    // loop ends.
    for (bool merged = true; merged;) {
        merged = false;
        std::int64_t minX = work[live[0]].x0, minY = work[live[0]].y0, maxX = minX, maxY = minY;
        for (const std::size_t i : live) {
            minX = std::min<std::int64_t>(minX, work[i].x0);
            minY = std::min<std::int64_t>(minY, work[i].y0);
            maxX = std::max<std::int64_t>(maxX, std::int64_t{work[i].x1} + m);
            maxY = std::max<std::int64_t>(maxY, std::int64_t{work[i].y1} + m);
        }
        // Buckets are 8 cells square. Each rectangle is filed with its upper edges extended by the
        // margin; two rectangles within the margin then overlap in that extended form and share at
        // least one bucket, so comparing within buckets finds every pair.
        const std::int64_t columns = (maxX - minX) / 8 + 1, rows = (maxY - minY) / 8 + 1;
        const auto span = [&](const TouchRect& r, std::int64_t& c0, std::int64_t& c1, std::int64_t& r0,
                              std::int64_t& r1) {
            c0 = (r.x0 - minX) / 8;
            c1 = (std::int64_t{r.x1} + m - minX) / 8;
            r0 = (r.y0 - minY) / 8;
            r1 = (std::int64_t{r.y1} + m - minY) / 8;
        };
        // Counts go one slot higher than their bucket, so that after the running sum bucket b owns
        // entries starts[b] up to starts[b + 1]. Counts of 2, 0 and 3 give starts 0, 2, 2, 5.
        starts.assign(std::size_t(columns * rows + 1), 0);
        for (const std::size_t i : live) {
            std::int64_t c0, c1, r0, r1;
            span(work[i], c0, c1, r0, r1);
            for (std::int64_t r = r0; r <= r1; ++r)
                for (std::int64_t c = c0; c <= c1; ++c) ++starts[std::size_t(r * columns + c + 1)];
        }
        for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
        entries.assign(starts.back(), 0);
        // A separate write position per bucket, because starts must stay unchanged for the pair
        // loop below.
        std::vector<std::size_t> fill(starts.begin(), starts.end() - 1);
        for (const std::size_t i : live) {
            std::int64_t c0, c1, r0, r1;
            span(work[i], c0, c1, r0, r1);
            for (std::int64_t r = r0; r <= r1; ++r)
                for (std::int64_t c = c0; c <= c1; ++c) entries[fill[std::size_t(r * columns + c)]++] = i;
        }
        for (std::size_t b = 0; b + 1 < starts.size(); ++b)
            for (std::size_t j = starts[b]; j < starts[b + 1]; ++j)
                for (std::size_t k = j + 1; k < starts[b + 1]; ++k) {
                    // Roots are looked up for each pair, since an earlier pair of this pass may
                    // have merged either side. The test then uses the grown box of the root, not
                    // the rectangle as it was filed.
                    const std::size_t a = rectRoot(parent, entries[j]), c = rectRoot(parent, entries[k]);
                    if (a == c || !rectsWithin(work[a], work[c], m)) continue;
                    const std::size_t low = std::min(a, c), high = std::max(a, c);
                    parent[high] = low;
                    TouchRect& keep = work[low];
                    const TouchRect& other = work[high];
                    keep = {std::min(keep.x0, other.x0), std::min(keep.y0, other.y0), std::max(keep.x1, other.x1),
                            std::max(keep.y1, other.y1)};
                    merged = true;
                }
        if (merged) {
            std::vector<std::size_t> roots;
            // Only roots go on to the next pass; the work entries of merged rectangles are out of
            // date from here on.
            for (const std::size_t i : live)
                if (parent[i] == i) roots.push_back(i);
            live = std::move(roots);
        }
    }
    std::vector<TouchRect> out;
    for (const std::size_t i : live) out.push_back(work[i]);
    rects = std::move(out);
}

bool unitOnTunnel(const SimState& state, const sim::Mover& mover, int unit) {
    // mover.pos stands for unit 0, and each further unit lies back by its own length. At pos 100
    // with units 1 and 2 of lengths 12 and 10, unit 2 is looked up at 78. A position or node
    // outside its range counts as no tunnel.
    float d = mover.pos;
    for (int k = 1; k <= unit && std::size_t(k) < mover.units.size(); ++k)
        d -= sim::unitLength(state, mover.units[std::size_t(k)]);
    const std::size_t index = mover.track.at(d);
    if (index >= mover.track.nodes.size()) return false;
    const std::int32_t n = mover.track.nodes[index];
    return n >= 0 && std::size_t(n) < state.graph.nodes.size() && (state.graph.nodes[std::size_t(n)].flags & 0x800000u);
}

// The order matters: lanes are changed first, then movers leave the removed ones, then stops and
// controllers go, and only then are lines linked and sources collected, so these see the final
// lanes and stops.
void simItemsChanged(script::VM& vm, GridObj* grid, const std::vector<std::uint32_t>& added,
                     const std::vector<std::uint32_t>& removed) {
    SimState* found = editedSimulation(grid);
    if (!found || (added.empty() && removed.empty())) return;
    // Held for the call: a handler of the events below may install another map.
    const std::shared_ptr<SimState> holdState = grid->simulation;
    const std::shared_ptr<GridData> holdMap = grid->data;
    SimState& state = *found;
    const GridData& map = *holdMap;
    const auto started = std::chrono::steady_clock::now();

    std::vector<TouchRect> rects;
    for (const std::vector<std::uint32_t>* list : {&added, &removed})
        for (const std::uint32_t item : *list) {
            if (item >= map.items.size()) continue;
            int w = 1, l = 1;
            sim::itemCentre(vm, grid, static_cast<int>(item), &w, &l);
            const GridData::Item& it = map.items[item];
            // Corners are inclusive: an item at x 10 with width 3 covers 10 to 12. A size below 1
            // counts as one cell.
            rects.push_back({it.x, it.z, it.x + std::max(w, 1) - 1, it.z + std::max(l, 1) - 1});
        }
    mergeNearRects(rects, 4);

    std::vector<std::uint8_t> removedNodes(state.graph.nodes.size(), 0);
    for (const std::uint32_t item : removed) {
        if (item >= state.graph.itemNodes.size()) continue;
        // The item's node list is read before removeItemNodes changes the graph.
        for (const int n : state.graph.itemNodes[item])
            if (n >= 0 && std::size_t(n) < removedNodes.size()) removedNodes[std::size_t(n)] = 1;
        removeItemNodes(state.graph, item);
    }
    const std::size_t before = state.graph.nodes.size();
    addItemNodes(vm, grid, map, state.graph, added);
    fitOccupancy(state);
    const bool lanesChanged = state.graph.nodes.size() > before ||
                              std::find(removedNodes.begin(), removedNodes.end(), 1) != removedNodes.end();
    // Nodes appended for the added items are marked as not removed.
    removedNodes.resize(state.graph.nodes.size(), 0);
    const int takenOff = takeOffRemovedNodes(vm, state, removedNodes);

    for (const std::uint32_t item : added)
        if (item < map.items.size()) sim::registerStop(vm, grid, state, item);

    std::vector<std::uint8_t> removedItems(map.items.size(), 0);
    for (const std::uint32_t item : removed)
        if (item < removedItems.size()) removedItems[item] = 1;
    std::vector<std::uint8_t> entryMarks(state.lineStops.size(), 0), lineMarks(state.lines.size(), 0);
    bool linesMarked = false;
    for (std::size_t l = 0; l < state.lines.size(); ++l) {
        const sim::LineState& line = state.lines[l];
        for (std::size_t s = 0; s < line.stops.size(); ++s) {
            const std::int32_t item = line.stops[s].item;
            if (item < 0 || std::size_t(item) >= removedItems.size() || !removedItems[std::size_t(item)]) continue;
            // The same entry numbering as in dropRemovedStops, so the marks have to be set before
            // that call renumbers the table.
            const std::int64_t entry = std::int64_t{line.firstEntry} + std::int64_t(s);
            if (entry >= 0 && std::size_t(entry) < entryMarks.size()) entryMarks[std::size_t(entry)] = 1;
            lineMarks[l] = 1;
            linesMarked = true;
        }
    }
    if (linesMarked) dropRemovedStops(vm, state, entryMarks, lineMarks);
    dropRemovedStopControllers(vm, state, removedItems);
    if (linesMarked || lanesChanged) relinkAllLines(vm, grid, state);
    if (lanesChanged) recollectSources(vm, grid, state);
    sim::citizensItemsChanged(state, added, removed);
    std::vector<std::array<int, 4>> walkAreas;
    walkAreas.reserve(rects.size());
    for (const TouchRect& r : rects) walkAreas.push_back({r.x0, r.y0, r.x1, r.y1});
    sim::restampWalkAreas(state, walkAreas);

    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    logWrite(LogLevel::Info,
             formatString("sim: map edit, %zu items added, %zu removed: %zu lane nodes now, %d vehicles taken off, "
                          "lines %s, %zu walk areas, %.0f ms",
                          added.size(), removed.size(), state.graph.nodes.size(), takenOff,
                          linesMarked ? "changed" : "unchanged", rects.size(), ms));
    // No rectangles are passed, because the walk areas of this edit were already stamped again
    // above. The time logged does not include this rebuild.
    if (editNearCurve(vm, grid, map, added, removed)) simCurvesChanged(vm, grid, {});
}

void simCurvesChanged(script::VM& vm, GridObj* grid, const std::vector<std::array<int, 4>>& rects) {
    SimState* found = editedSimulation(grid);
    if (!found) return;
    const std::shared_ptr<SimState> holdState = grid->simulation;
    const std::shared_ptr<GridData> holdMap = grid->data;
    SimState& state = *found;
    std::vector<std::uint8_t> removedNodes(state.graph.nodes.size(), 0);
    // All curve lanes count as removed, including those of curves that did not change, so a mover
    // with any of them on its remaining track is taken off. They are collected before the rebuild,
    // which replaces the curve nodes.
    for (const int n : state.graph.curveNodes)
        if (n >= 0 && std::size_t(n) < removedNodes.size()) removedNodes[std::size_t(n)] = 1;
    rebuildCurveNodes(vm, grid, *holdMap, state.graph);
    fitOccupancy(state);
    removedNodes.resize(state.graph.nodes.size(), 0);
    const int takenOff = takeOffRemovedNodes(vm, state, removedNodes);
    relinkAllLines(vm, grid, state);
    recollectSources(vm, grid, state);
    sim::restampWalkAreas(state, rects);
    logWrite(LogLevel::Info,
             formatString("sim: curved roads changed: %zu curves, %zu curve lane nodes, %d vehicles taken off",
                          holdMap->curves.size(), state.graph.curveNodes.size(), takenOff));
}

void simTerrainChanged(script::VM& vm, GridObj* grid, int x0, int z0, int x1, int z1) {
    // Terrain edits touch only the walk surface; lanes, movers and lines stay as they are.
    if (SimState* state = editedSimulation(grid)) sim::restampWalk(*state, x0, z0, x1, z1);
}

} // namespace vesk::engine
