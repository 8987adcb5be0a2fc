// Stops, platforms and the places where traffic enters and leaves the map.
#include "engine/sim/transport/line_stops.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_connections.h"
#include "engine/sim/lane_build.h"
#include "engine/sim/state.h"
#include "engine/sim/transport_obj.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::engine {

namespace sim {

using script::Value;

namespace {

// The masked flags must equal the type, so a lane with a further bit inside the mask fails. The
// next helper differs only in the mask it uses.
bool hasType(std::uint32_t flags, std::uint32_t type) { return (flags & kLaneLinkMask) == type; }
bool hasExactType(std::uint32_t flags, std::uint32_t type) { return (flags & kLaneTypeMask) == type; }
// The mask names the bits looked at and the value the state they must have. With mask 0x20040 and
// value 0x20000, bit 0x20000 must be set and bit 0x40 clear.
bool bits(std::uint32_t flags, std::uint32_t mask, std::uint32_t value) { return (flags & mask) == value; }

// Logs the counts of road starts and ends and tries one sample journey across the map. Only the
// first start at the edge is tried, against the edge ends until one is reached, so "no route"
// speaks for that start alone.
void logSources(const SimState& state) {
    const auto& nodes = state.graph.nodes;
    auto atEdge = [&](std::uint32_t n) { return (nodes[n].flags & kLaneCrossesEdge) != 0; };
    int edgeStarts = 0;
    int first = -1;
    for (std::uint32_t n : state.roadStarts)
        if (atEdge(n) && edgeStarts++ == 0) first = static_cast<int>(n);
    int found = -1;
    if (first >= 0) {
        std::vector<int> path;
        float time = 0;
        for (std::uint32_t end : state.roadEnds) {
            if (!atEdge(end)) continue;
            if (state.graph.search(first, static_cast<int>(end), false, path, time)) {
                found = static_cast<int>(path.size());
                break;
            }
        }
    }
    logWrite(LogLevel::Info,
             formatString("traffic sources: %zu road starts (%d at the map's edge), %zu road ends; edge to edge %s (%d nodes)",
                          state.roadStarts.size(), edgeStarts, state.roadEnds.size(), found >= 0 ? "routed" : "no route",
                          found));
}

struct StopKind {
    int kind = -1;  // the line type served; -1 not a stop
    float catchment = 0;
};

// Types in one group share a line type and a catchment: type 14 gives line type 2 with 150. An
// unlisted type keeps kind -1, which makes registerStop refuse the item.
StopKind stopKindOf(int type) {
    switch (type) {
    case 2: case 5: case 6: return {0, 100};
    case 10: case 11: case 12: return {1, 100};
    case 13: case 14: case 15: return {2, 150};
    case 17: return {3, 150};
    case 18: return {4, 150};
    default: return {};
    }
}

// The table follows the line type numbers that stopKindOf hands out, so the two must be changed
// together. A number outside 0 to 4 gives no bit at all.
std::uint32_t platformBit(int lineType) {
    static constexpr std::uint32_t kBits[5] = {kLaneRoad, kLaneTram, kLaneMetro, kLaneWater, kLaneAir};
    return lineType >= 0 && lineType < 5 ? kBits[lineType] : 0;
}

// Squared distance on the ground plane, height left out. Callers compare it with squared limits,
// so 0.25 stands for half a unit.
float distSq2(float ax, float az, float bx, float bz) { return (ax - bx) * (ax - bx) + (az - bz) * (az - bz); }

render::Vec3 midpoint(const LaneNode& n) { return {(n.p0.x + n.p1.x) / 2, (n.p0.y + n.p1.y) / 2, (n.p0.z + n.p1.z) / 2}; }

// Width, length, type and flags of an item's template (1, 1, 0, 0 without one).
struct ItemTemplate {
    script::Object* object = nullptr;
    std::string name;
    int width = 1, length = 1, type = 0, flags = 0;
};

// A missing template leaves the defaults in place, and sizes below 1 are raised to 1, so callers
// always get a footprint of at least one cell. The object pointer is borrowed from the grid's
// template table.
ItemTemplate itemTemplate(script::VM& vm, GridObj* grid, const GridData& map, const GridData::Item& item) {
    ItemTemplate t;
    if (item.templateIndex >= map.templateNames.size()) return t;
    t.name = map.templateNames[item.templateIndex];
    const auto it = grid->templateObjects.find(t.name);
    if (it == grid->templateObjects.end() || !it->second) return t;
    t.object = it->second.get();
    t.width = std::max(fieldInt(vm, t.object, u"width", 1), 1);
    t.length = std::max(fieldInt(vm, t.object, u"length", 1), 1);
    t.type = fieldInt(vm, t.object, u"type", 0);
    t.flags = fieldInt(vm, t.object, u"flags", 0);
    return t;
}

} // namespace

// Creates the controller object of a stop item and enters it in the simulation. Each refusal comes
// before the object is made, so false means the stop lists are unchanged. An item already in
// stopByItem is refused too, which keeps it to one controller per item.
bool registerStop(script::VM& vm, GridObj* grid, SimState& state, unsigned item) {
    const script::ClassInfo* cls = vm.findClass("gsTransportStopController");
    if (!cls || !grid || !grid->data) return false;
    // A second owner keeps the map data alive for the whole call, even if something called below
    // gives the grid other data.
    const std::shared_ptr<GridData> hold = grid->data;
    const GridData& map = *hold;
    if (item >= map.items.size() || map.items[item].removed || state.stopByItem.count(item)) return false;
    // The item, its name and its template are copied or held, not referenced, so later calls that
    // alter the map's lists or the template table cannot invalidate them.
    const GridData::Item it = map.items[item];
    if (it.templateIndex >= map.templateNames.size()) return false;
    const std::string name = map.templateNames[it.templateIndex];
    const auto found = grid->templateObjects.find(name);
    if (found == grid->templateObjects.end() || !found->second) return false;
    const script::Ref<script::Object> templ = found->second;
    const int flags = fieldInt(vm, templ.get(), u"flags", 0);
    const bool station = simIsTrainStation(name);
    if (!(flags & 0x2000) && !station) return false;
    if (it.flags & 0x100000u) return false;
    // A train station keeps this preset, the tram line type with a catchment of 100, and needs
    // neither flag 0x2000 nor a type known to stopKindOf.
    StopKind kind{1, 100};
    if (station) {
        const Value a = vm.getMember(Value::object(templ.get()), u"$attractiveness");
        // A number already present is left alone; the default is written only when the member
        // holds no number.
        if (!a.is(script::Tag::Int) && !a.is(script::Tag::Float)) vm.setMember(Value::object(templ.get()), u"$attractiveness", Value::number(0.7f));
    } else {
        kind = stopKindOf(fieldInt(vm, templ.get(), u"type", 0));
        if (kind.kind < 0) return false;
    }
    const script::Ref<script::Object> stop = vm.newObject(cls, grid);
    // The index is the position the controller will take at the push_back below, so nothing may be
    // appended to stopObjects in between.
    if (TransportObj* t = transport(stop.get())) t->index = static_cast<std::int32_t>(state.stopObjects.size());
    putMember(vm, stop.get(), u"<model>", Value::object(templ.get()));
    if (station) {
        if (!templ->findVar(u"attractiveness")) templ->var(u"attractiveness") = Value::number(0.7f);
        if (!templ->findVar(u"maintenanceCost")) templ->var(u"maintenanceCost") = Value::integer(1000);
    }
    int width = std::max(fieldInt(vm, templ.get(), u"width", 1), 1);
    int length = std::max(fieldInt(vm, templ.get(), u"length", 1), 1);
    // An odd rotation is a quarter turn to the side, so the extents along x and z change places.
    if (it.rotation & 1) std::swap(width, length);
    const float cs = map.cellSize;
    // The centre of the footprint, measured from the middle of the map. With a width of 2 at cell
    // 10, a map 100 wide and cells of 10, x is (2 + 20 - 100) * 10 * 0.5 = -390. Heights are in
    // 256ths of a cell, so 128 is half a cell up.
    const Value position = Value::vector(static_cast<float>(width + 2 * it.x - map.width) * cs * 0.5f,
                                         static_cast<float>(it.height) * cs / 256,
                                         static_cast<float>(length + 2 * it.z - map.height) * cs * 0.5f);
    putMember(vm, stop.get(), u"position", position);
    putMember(vm, stop.get(), u"globalPos", position);
    const float a = static_cast<float>(it.rotation) * std::numbers::pi_v<float> / 2;
    // The rotation counts quarter turns about the vertical axis, and a quaternion takes half the
    // angle: rotation 1 gives 0, -0.707, 0, 0.707.
    putMember(vm, stop.get(), u"orientation", Value::quat(0, -std::sin(a / 2), 0, std::cos(a / 2)));
    putMember(vm, stop.get(), u"type", Value::integer(kind.kind));
    putMember(vm, stop.get(), u"catchmentArea", Value::number(kind.catchment));
    putMember(vm, stop.get(), u"attractiveness", Value::number(1.0f));
    putMember(vm, stop.get(), u"passengerCount", Value::integer(0));
    putMember(vm, stop.get(), u"<item>", Value::integer(static_cast<std::int32_t>(item)));
    if (station && debugSim())
        logWrite(LogLevel::Info, formatString("sim: train station item %zu (%s at %d,%d) is a tram stop too", std::size_t{item},
                                              name.c_str(), int{it.x}, int{it.z}));
    // The size before the append is the position of the new controller. simStopController follows
    // this number, so the entry and the push_back belong together.
    state.stopByItem[item] = static_cast<std::int32_t>(state.stopObjects.size());
    state.stopObjects.push_back(stop);
    // The link to the simulation is set only when this state is the grid's current one; for
    // another state the controller stays unlinked here.
    if (TransportObj* t = transport(stop.get()); t && simOf(grid) == &state) t->sim = grid->simulation;
    if (station) vm.setMember(Value::object(stop.get()), u"$veskStation", Value::boolean(true));
    // Fired last, so a handler finds the controller complete and already in both stop lists.
    vm.fireEvent(grid, u"transportStopCreated", {Value::object(stop.get())});
    return true;
}

// Finds the road platform lane that lies exactly on a tram platform lane within the footprint, so
// that buses can use a tram stop. Of several, the one whose midpoint is nearest to the centre
// wins, the first found on a tie. Returns -1 when no pair coincides.
int busPlatformInFootprint(const SimState& state, int cellX, int cellZ, int width, int length, const render::Vec3& centre) {
    const LaneGraph& g = state.graph;
    std::vector<int> found;
    g.query(cellX, cellZ, width, length, kLanePlatform, found);
    std::vector<int> roads, trams;
    for (int i : found) {
        const LaneNode& n = g.nodes[static_cast<std::size_t>(i)];
        // Keeps lanes whose own cell lies in the footprint; the far edges are excluded, so a width
        // of 2 at cell 10 covers cells 10 and 11.
        if (n.cellX < cellX || n.cellX >= cellX + width || n.cellZ < cellZ || n.cellZ >= cellZ + length) continue;
        if (n.flags & (kLaneClosed | kLaneRemoved)) continue;
        // Equality under this mask means the road bit may be the only one of these bits that is
        // set, a stricter test than the type mask used for trams.
        if ((n.flags & 0x1800F900u) == kLaneRoad) roads.push_back(i);
        if ((n.flags & kLaneTypeMask) == kLaneTram) trams.push_back(i);
    }
    // Start is compared with start and end with end, within half a unit on the ground and one unit
    // in height. A tram lane running the other way therefore does not match.
    auto onTop = [&](const LaneNode& road, const LaneNode& tram) {
        return distSq2(road.p0.x, road.p0.z, tram.p0.x, tram.p0.z) <= 0.25f && std::abs(road.p0.y - tram.p0.y) <= 1.0f &&
               distSq2(road.p1.x, road.p1.z, tram.p1.x, tram.p1.z) <= 0.25f && std::abs(road.p1.y - tram.p1.y) <= 1.0f;
    };
    int best = -1;
    float bestD = 0;
    for (int r : roads) {
        const LaneNode& road = g.nodes[static_cast<std::size_t>(r)];
        bool qualifies = false;
        for (int t : trams) qualifies = qualifies || onTop(road, g.nodes[static_cast<std::size_t>(t)]);
        if (!qualifies) continue;
        const render::Vec3 m = midpoint(road);
        const float d = distSq2(m.x, m.z, centre.x, centre.z);
        if (best < 0 || d < bestD) {
            best = r;
            bestD = d;
        }
    }
    return best;
}

// Finds the lane that runs back along the same stretch: same link type, with its start at this
// lane's end and its end at this lane's start. Returns -1 if there is none. The node must be a
// valid index.
int oppositeNode(const LaneGraph& graph, int node) {
    const LaneNode& n = graph.nodes[static_cast<std::size_t>(node)];
    std::vector<int> found;
    graph.query(n.cellX, n.cellZ, 0, 0, 0, found);
    const std::uint32_t type = n.flags & kLaneLinkMask;
    for (int i : found) {
        const LaneNode& o = graph.nodes[static_cast<std::size_t>(i)];
        if (i == node || (o.flags & kLaneLinkMask) != type) continue;
        auto d2 = [](const render::Vec3& a, const render::Vec3& b) {
            return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
        };
        // 0.04 is the square of 0.2, so the ends may lie a little apart.
        if (d2(o.p0, n.p1) < 0.04f && d2(o.p1, n.p0) < 0.04f) return i;
    }
    return -1;
}

// Chooses the lane where vehicles of the line halt at this stop, and a second one for the other
// direction. Both are reset first, so they stay -1 when the grid, its data or the item is missing.
// Bus lines at tram stops, and tram lines whose stop lies on a railway, take their own routes
// through the code; the rest take the nearest matching platform.
void stopPlatforms(script::VM& vm, GridObj* grid, SimState& state, const LineState& line, LineStopState& stop) {
    const std::uint32_t mask = platformBit(static_cast<int>(line.type));
    stop.platform = stop.altPlatform = -1;
    if (!grid || !grid->data) return;
    const std::shared_ptr<GridData> hold = grid->data;
    const GridData& map = *hold;
    if (stop.item < 0 || static_cast<std::size_t>(stop.item) >= map.items.size()) return;
    const GridData::Item& it = map.items[static_cast<std::size_t>(stop.item)];
    const ItemTemplate t = itemTemplate(vm, grid, map, it);
    const int ex = (it.rotation & 1) ? t.length : t.width;
    const int ez = (it.rotation & 1) ? t.width : t.length;
    const float cs = map.cellSize;
    render::Vec3 ref{(static_cast<float>(ex) * 0.5f + static_cast<float>(it.x) - static_cast<float>(map.width) * 0.5f) * cs,
                     static_cast<float>(itemHeight(map, it, static_cast<std::uint32_t>(t.flags), t.type)) * cs / 256,
                     (static_cast<float>(ez) * 0.5f + static_cast<float>(it.z) - static_cast<float>(map.height) * 0.5f) * cs};
    // For water and air lines the search starts at a fixed height, whatever the item's own height
    // is: with cells of 10, at -12.5.
    if (line.type == LineType::Water || line.type == LineType::Air) ref.y = -1.25f * cs;
    const bool station = simIsTrainStation(t.name);
    // A train station is treated as type 10, so k is 0 and it counts as a tram stop along with
    // types 10 to 12.
    const int k = (station ? 10 : t.type) - 10;
    const bool tramStop = k >= 0 && k <= 2;
    if (line.type == LineType::Bus && tramStop) {
        // There is no fallback to the nearest road platform: without a lane on the tram platform
        // the stop keeps -1, and no second platform is sought.
        stop.platform = busPlatformInFootprint(state, it.x, it.z, ex, ez, ref);
        return;
    }
    const LaneGraph& g = state.graph;
    stop.platform = g.nearest(ref, mask | kLanePlatform);
    // The search radius is the longer side plus two cells. A 1 by 3 template with cells of 10
    // gives 50.
    const float r = static_cast<float>(std::max(t.width, t.length) + 2) * cs;
    if (tramStop && line.type == LineType::Tram) {
        // The nearest platform can belong to a stop far away, so its midpoint must lie within the
        // radius before it is accepted here.
        bool near = false;
        if (stop.platform >= 0) {
            const render::Vec3 m = midpoint(g.nodes[static_cast<std::size_t>(stop.platform)]);
            near = distSq2(m.x, m.z, ref.x, ref.z) <= r * r;
        }
        if (!near) {
            // The stop lies on a railway track: take the tram twin of the track its connections
            // point along.
            const std::uint32_t conn = gridItemConnections(vm, grid, static_cast<unsigned>(stop.item));
            // Each axis takes a direction from two connection bits; if both are set, the first one
            // tested wins.
            const int dx = (conn & 0x10) ? 1 : (conn & 0x01) ? -1 : 0;
            const int dz = (conn & 0x04) ? 1 : (conn & 0x40) ? -1 : 0;
            // The probe lies 3 units to the side of the track. With dx 1 and dz 0 it moves along z
            // and the lane must run towards greater x. With dz 1 alone it moves along x and the
            // lane must run towards smaller z. This separates the two tracks of a pair.
            const render::Vec3 probe{ref.x + 3.0f * static_cast<float>(dz), ref.y, ref.z + 3.0f * static_cast<float>(dx)};
            std::vector<int> found;
            g.query(it.x - 2, it.z - 2, ex + 4, ez + 4, kLaneTram, found);
            int best = -1;
            float bestScore = 0;
            for (int i : found) {
                const LaneNode& n = g.nodes[static_cast<std::size_t>(i)];
                if (n.railTwin != 1 || (n.flags & kLaneRemoved)) continue;
                const render::Vec3 m = midpoint(n);
                if (distSq2(m.x, m.z, ref.x, ref.z) > r * r) continue;
                // Without any connection there is no direction to compare, and lanes of both
                // directions stay in the choice.
                if ((dx || dz) && !((n.p1.x - n.p0.x) * static_cast<float>(dx) - (n.p1.z - n.p0.z) * static_cast<float>(dz) > 0)) continue;
                // Height weighs 16 times as much as ground distance in the squares, so 2 units of
                // height cost as much as 8 units aside. A track on another level thus loses to one
                // on the stop's own level.
                const float score = 16 * (m.y - probe.y) * (m.y - probe.y) + distSq2(m.x, m.z, probe.x, probe.z);
                if (best < 0 || score < bestScore) {
                    best = i;
                    bestScore = score;
                }
            }
            // If no twin track qualifies, the platform found by the nearest search is kept,
            // however far it is, and the code goes on to look for the second platform.
            if (best >= 0) {
                stop.platform = best;
                stop.altPlatform = oppositeNode(g, best);
                if (debugSim()) {
                    int steps = 0, at = best;
                    // The walk follows the first successor only and stops after 200 lanes, as
                    // tracks may form a ring.
                    while (steps < 200 && !g.nodes[static_cast<std::size_t>(at)].next.empty()) {
                        at = g.nodes[static_cast<std::size_t>(at)].next.front();
                        ++steps;
                    }
                    const LaneNode& p = g.nodes[static_cast<std::size_t>(best)];
                    const LaneNode& e = g.nodes[static_cast<std::size_t>(at)];
                    logWrite(LogLevel::Info,
                             formatString("sim: tram stop item %d on railway: platform %d (%zu next, %d in, flags %x), other way %d; "
                                          "%d lanes on to %.1f,%.1f",
                                          stop.item, best, p.next.size(), p.inCount, p.flags, stop.altPlatform, steps,
                                          double(e.p1.x), double(e.p1.z)));
                }
                return;
            }
        }
    }
    if (debugSim() && line.type == LineType::Tram && station) {
        const LaneNode* p = stop.platform >= 0 ? &g.nodes[static_cast<std::size_t>(stop.platform)] : nullptr;
        logWrite(LogLevel::Info,
                 formatString("sim: station item %d (%s) platform %d: %s, rail twin %d, item %d, %zu next, %d in, at %.1f,%.1f -> "
                              "%.1f,%.1f (centre %.1f,%.1f)",
                              stop.item, t.name.c_str(), stop.platform, p ? "found" : "none", p ? int{p->railTwin} : -1,
                              p ? p->item : -1, p ? p->next.size() : std::size_t{0}, p ? p->inCount : 0, p ? double(p->p0.x) : 0.0,
                              p ? double(p->p0.z) : 0.0, p ? double(p->p1.x) : 0.0, p ? double(p->p1.z) : 0.0, double(ref.x),
                              double(ref.z)));
    }
    stop.altPlatform = g.nearest(ref, mask | kLaneOtherPlatform);
    if (stop.altPlatform >= 0) {
        const LaneNode& a = g.nodes[static_cast<std::size_t>(stop.altPlatform)];
        // Only the second platform's start point is measured. One outside the radius belongs to
        // some other place and is dropped.
        if (distSq2(a.p0.x, a.p0.z, ref.x, ref.z) > r * r) stop.altPlatform = -1;
    }
    // A tram platform on a rail twin may have no lane flagged as the other platform, so the lane
    // running back beside it is taken.
    if (line.type == LineType::Tram && stop.altPlatform < 0 && stop.platform >= 0 && g.nodes[static_cast<std::size_t>(stop.platform)].railTwin == 1)
        stop.altPlatform = oppositeNode(g, stop.platform);
}

// Finds the cheapest way from one stop to the next and returns its cost, with 0 meaning
// unreachable. A reachable leg is raised to at least 0.000001 so that it cannot be mistaken for
// that. If out is given, it receives the path, the cost and the platforms chosen.
float segmentBetween(SimState& state, const LineState& line, const LineStopState& from, const LineStopState& to,
                     LineStopState* out) {
    const LaneGraph& g = state.graph;
    const int p = from.platform, q = to.platform;
    auto node = [&](int i) -> const LaneNode& { return g.nodes[static_cast<std::size_t>(i)]; };
    // A start lane with this flag pattern needs no search: the leg is the straight line from its
    // end to the start of the goal lane, at 6 units per unit of cost. A gap of 300 costs 50. The
    // path stays empty though the leg counts as reachable.
    if (p >= 0 && q >= 0 && (node(p).flags & 0x1003F940u) == 0x4040u) {
        const LaneNode& a = node(p);
        const LaneNode& b = node(q);
        const float dx = b.p0.x - a.p1.x, dy = b.p0.y - a.p1.y, dz = b.p0.z - a.p1.z;
        const float cost = std::sqrt(dx * dx + dy * dy + dz * dz) / 6;
        if (out) {
            out->legReachable = 1;
            out->legPath.clear();
            out->legCost = cost;
            out->legStart = p;
            out->legEnd = q;
        }
        return std::max(cost, 0.000001f);
    }
    auto twin = [&](int i) { return i >= 0 && node(i).railTwin != 0; };
    // The second platforms take part for metro and water lines, for start lanes with bit
    // 0x40000000, and for trams when the platform at either end has a rail twin.
    const bool alternatives = line.type == LineType::Metro || line.type == LineType::Water || (p >= 0 && (node(p).flags & 0x40000000u)) ||
                              (line.type == LineType::Tram && (twin(p) || (p >= 0 && !twin(p) && twin(q)) || (p < 0 && twin(q))));
    const int starts[2] = {p, alternatives ? from.altPlatform : -1};
    const int ends[2] = {q, alternatives ? to.altPlatform : -1};
    bool found = false;
    float bestCost = 0;
    int bestStart = p, bestEnd = q;
    std::vector<int> path, bestPath;
    // Up to four pairs are searched. Only a strictly lower cost replaces the best, so on a tie the
    // earlier pair stays, beginning with the main platforms.
    for (int s : starts) {
        if (s < 0) continue;
        for (int e : ends) {
            if (e < 0) continue;
            float cost = 0;
            if (!g.search(s, e, true, path, cost)) continue;
            if (!found || cost < bestCost) {
                found = true;
                bestCost = cost;
                bestPath = path;
                bestStart = s;
                bestEnd = e;
            }
        }
    }
    if (out) {
        out->legReachable = found ? 1 : 0;
        out->legPath.assign(bestPath.begin(), bestPath.end());
        out->legCost = found ? bestCost : 0;
        // Without a route the main platforms are still recorded here, with an empty path and cost
        // 0.
        out->legStart = bestStart;
        out->legEnd = bestEnd;
    }
    return found ? std::max(bestCost, 0.000001f) : 0.0f;
}

// Computes the leg from stop i to its successor. On a closed line of three stops, stop 2 leads
// back to stop 0. The last stop of an open line has no leg and returns false as well, so false
// alone does not mean a broken connection.
bool computeSegment(SimState& state, LineState& line, std::size_t i) {
    const std::size_t n = line.stops.size();
    if (i >= n) return false;
    if (i + 1 < n || (n >= 2 && line.closed)) {
        LineStopState& stop = line.stops[i];
        const LineStopState next = line.stops[(i + 1) % n];
        // The same stop is both the start and the output. That works because segmentBetween reads
        // the platforms before it writes and changes only the leg fields.
        segmentBetween(state, line, stop, next, &stop);
        return stop.legReachable != 0;
    }
    LineStopState& stop = line.stops[i];
    // An earlier path is cleared, so a line that was closed before does not keep its old return
    // leg in the length or the cost.
    stop.legReachable = 0;
    stop.legPath.clear();
    stop.legCost = 0;
    stop.legStart = stop.platform;
    stop.legEnd = -1;
    return false;
}

// Finds platforms and legs anew for the whole line and returns how many legs are unreachable. All
// platforms must be set before the first leg is computed, since a leg also needs the platforms of
// the stop it leads to.
long relinkLine(script::VM& vm, GridObj* grid, SimState& state, LineState& line) {
    for (LineStopState& stop : line.stops) stopPlatforms(vm, grid, state, line, stop);
    long unreachable = 0;
    const std::size_t n = line.stops.size();
    for (std::size_t i = 0; i < n; ++i)
        if (!computeSegment(state, line, i) && (i + 1 < n || line.closed == 1)) ++unreachable;
    // Read once per process, so changing the variable later has no effect.
    static const bool debugLegs = envVar("VESK_DEBUG_LEGS") != nullptr;
    if (debugLegs)
        for (std::size_t i = 0; i < n; ++i) {
            const LineStopState& s = line.stops[i];
            logWrite(LogLevel::Info, formatString("legs: line type %d stop %zu (item %d): platform %d alt %d; leg %d -> %d, %zu nodes, "
                                                  "cost %.0f, %s",
                                                  static_cast<int>(line.type), i, s.item, s.platform, s.altPlatform, s.legStart, s.legEnd,
                                                  s.legPath.size(), double(s.legCost), s.legReachable ? "reachable" : "unreachable"));
        }
    return unreachable;
}

// Sorts the lanes where traffic appears or vanishes into lists by kind of traffic. It only
// appends: the lists must be empty beforehand, or lanes are listed twice. Closed lanes are left
// out.
void collectSources(SimState& state) {
    const auto& nodes = state.graph.nodes;
    for (std::uint32_t n = 0; n < nodes.size(); ++n) {
        const std::uint32_t f = nodes[n].flags;
        if (f & kLaneClosed) continue;
        // Bits 0x10000 and 0x100 must be set and 0x8000000 clear. The ends below are tested
        // separately, so one lane can be both a start and an end.
        if (bits(f, 0x8010100u, 0x10100u)) state.roadStarts.push_back(n);
        if (bits(f, 0x20100u, 0x20100u)) state.roadEnds.push_back(n);
        if (hasType(f, kLaneRailway)) {
            // The passenger and cargo lists are independent: a lane may be in both.
            if (bits(f, 0x8010000u, 0x10000u)) state.passengerTrainStarts.push_back(n);
            if (bits(f, 0x8020000u, 0x20000u)) state.passengerTrainEnds.push_back(n);
            if (bits(f, 0x10040u, 0x10000u)) state.cargoTrainStarts.push_back(n);
            if (bits(f, 0x20040u, 0x20000u)) state.cargoTrainEnds.push_back(n);
        }
        if (hasExactType(f, kLaneWater)) {
            // A water lane that is both source and sink is listed as a start only.
            if (f & kLaneSource) state.boatStarts.push_back(n);
            else if (f & kLaneSink) state.boatEnds.push_back(n);
        }
        if (hasType(f, kLaneAir)) {
            // Bit 0x40 separates the gate lists from the air lists, and a lane enters at most one
            // of the four. The order decides when both 0x10000 and 0x20000 are set: with 0x40 the
            // lane becomes a gate end, without it an air start.
            if (bits(f, 0x10040u, 0x10000u)) state.airStarts.push_back(n);
            else if (bits(f, 0x20040u, 0x20040u)) state.gateEnds.push_back(n);
            else if (bits(f, 0x10040u, 0x10040u)) state.gateStarts.push_back(n);
            else if (bits(f, 0x20040u, 0x20000u)) state.airEnds.push_back(n);
        }
    }
    static const bool debug = envVar("VESK_DEBUG_SIM") != nullptr;
    if (debug) logSources(state);
}

} // namespace sim

// Answers for a single item what stopPlatforms would choose for a bus line at a tram stop, without
// needing a line. Returns -1 without a simulation, for a removed or unknown item, and where no
// road lane lies on the tram platform.
int simBusPlatformAtTramStop(script::VM& vm, GridObj* grid, int item) {
    SimState* state = sim::simOf(grid);
    if (!state || !grid->data || item < 0) return -1;
    const std::shared_ptr<GridData> hold = grid->data;
    const GridData& map = *hold;
    if (static_cast<std::size_t>(item) >= map.items.size()) return -1;
    const GridData::Item& it = map.items[static_cast<std::size_t>(item)];
    if (it.removed || it.templateIndex >= map.templateNames.size()) return -1;
    const auto t = grid->templateObjects.find(map.templateNames[it.templateIndex]);
    if (t == grid->templateObjects.end() || !t->second) return -1;
    const int type = sim::fieldInt(vm, t->second.get(), u"type", 0);
    // Only the template's own type counts here; a train station is not treated as type 10 as it is
    // in stopPlatforms.
    if (type < 10 || type > 12) return -1;
    int width = 1, length = 1;
    const render::Vec3 centre = sim::itemCentre(vm, grid, item, &width, &length);
    return sim::busPlatformInFootprint(*state, it.x, it.z, width, length, centre);
}

} // namespace vesk::engine
