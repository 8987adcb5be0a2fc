// What picking reads of the simulation beyond the pedestrians: the vehicles' pick views, one per
// unit with a model, with a whole-vehicle cull against the pick segment, which goes through an
// index of the movers by map block kept until they change (the stop controllers of map items come
// from the line queries).
#include "engine/map/grid_object.h"
#include "engine/map/item_stamps.h"
#include "engine/night/light_map.h"
#include "engine/sim/pick_buckets.h"
#include "engine/sim/pick_views.h"
#include "engine/sim/state.h"
#include "engine/sim/unit_poses.h"
#include "engine/sim/vehicle_order.h"
#include "render/vec3_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::engine {

// How far a vehicle may reach from the track point under its head: a sphere about that point,
// wide enough for every unit's anchor span and overhang.
struct PickMoverReach {
    render::Vec3 c;
    float spread = 0;  // the drift and the consist's length about c; the cull's cell size comes on top
    float reach = 0;   // the widest unit's depth and box centre
};

namespace {

using render::Vec3;

// Calls fn(index, unit, model, d) for each unit of the consist with a model, lead unit first; d
// is the unit's distance along the track (the mover's position less the lengths before it).
template <class Fn>
void forEachModelUnit(const SimState& state, const sim::Mover& mover, Fn&& fn) {
    float d = mover.pos;
    for (std::size_t i = 0; i < mover.units.size(); ++i) {
        const sim::Unit& unit = mover.units[i];
        if (i > 0) d -= sim::unitLength(state, unit);
        if (const sim::UnitModel* m = sim::unitModelOf(state, unit)) fn(i, unit, m, d);
    }
}

render::Vec3 boxCentre(const sim::UnitModel& m) {
    return {(m.bounds[0] + m.bounds[3]) / 2, (m.bounds[1] + m.bounds[4]) / 2, (m.bounds[2] + m.bounds[5]) / 2};
}

// A mover's reach: one search over the track and one pass over the consist, no pose.
PickMoverReach moverReach(const SimState& state, const sim::Mover& mover) {
    const sim::Track& track = mover.track;
    const std::size_t anchor = std::min(track.at(mover.pos), track.nodes.size() - 1);
    const auto nodeOf = [&](std::size_t k) -> const LaneNode* {
        const std::int32_t id = track.nodes[k];
        return id >= 0 && std::size_t(id) < state.graph.nodes.size() ? &state.graph.nodes[std::size_t(id)] : nullptr;
    };
    const LaneNode* here = nodeOf(anchor);
    const LaneNode* before = anchor > 0 ? nodeOf(anchor - 1) : nullptr;
    Vec3 c = here ? here->p0 : Vec3{};
    if (here && before) c = render::scaled(render::add(here->p0, before->p1), 0.5f);
    const float g = anchor < track.starts.size() ? track.starts[anchor] : 0.0f;
    const LaneNode* lastNode = nodeOf(track.nodes.size() - 1);
    const float f = (track.starts.empty() ? 0.0f : track.starts.back()) + (lastNode ? lastNode->length : 0.0f);

    float lo = g, hi = g, overhang = 1, reach = 0;
    forEachModelUnit(state, mover, [&](std::size_t, const sim::Unit&, const sim::UnitModel* m, float d) {
        const float s = m->rearOffset + d - m->rearAnchor, e = s + m->frontAnchor + m->rearAnchor;
        lo = std::min({lo, s, e});
        hi = std::max({hi, s, e});
        const float span = m->frontAnchor + m->rearAnchor;
        const float w = span > 0 ? m->rearAnchor / span : 0.0f;
        if (w < 0 || w > 1) overhang = std::max(overhang, std::max(1.0f, 2 * std::fabs(w) + 1));
        const float depth = (m->bounds[5] - m->bounds[2]) / 2;
        reach = std::max(reach, std::max(0.5f, depth) + render::len(boxCentre(*m)) + 2.1f);
    });
    const float along = std::max(std::clamp(hi, 0.0f, f) - g, g - std::clamp(lo, 0.0f, f));
    return {c, render::len(mover.drift) + 6 * overhang * along, reach};
}

// The world x and z range of the cull's cell range widened by a cell: a vehicle whose sphere
// stays outside it cannot meet the segment.
struct CullRect {
    float loX, hiX, loZ, hiZ;
};

CullRect cullRect(const SimPickCull& cull) {
    const float cs = cull.cellSize;
    return {float(cull.minColumn - 1) * cs - cull.columnOffset, float(cull.maxColumn + 1) * cs - cull.columnOffset,
            float(cull.minRow - 1) * cs - cull.rowOffset, float(cull.maxRow + 1) * cs - cull.rowOffset};
}

// Whether a vehicle of that reach may meet the cull's segment: its sphere against the cell range
// and the segment.
bool reachMeets(const PickMoverReach& m, const SimPickCull& cull) {
    const Vec3 c = m.c;
    const float r = m.spread + cull.cellSize;
    const CullRect rect = cullRect(cull);
    if (rect.loX > c.x + r || c.x - r > rect.hiX) return false;
    if (rect.loZ > c.z + r || c.z - r > rect.hiZ) return false;
    const Vec3 p = cull.rayStart, q = cull.rayEnd, pq = render::sub(q, p);
    const float lenSq = render::dot(pq, pq);
    const float t = lenSq > 0 ? std::clamp(render::dot(render::sub(c, p), pq) / lenSq, 0.0f, 1.0f) : 0.0f;
    const float bound = m.reach + r + 2.5f;
    return render::distSq(c, render::add(p, render::scaled(pq, t))) <= bound * bound;
}

// The views of a vehicle's units with a model, lead unit first.
void visitUnits(const SimState& state, const sim::Mover& mover, script::Object* object,
                const std::function<void(const SimVehicleView&)>& fn) {
    forEachModelUnit(state, mover, [&](std::size_t i, const sim::Unit& unit, const sim::UnitModel* m, float d) {
        const sim::PlacedPose pose = sim::unitPose(state, mover, unit, d);
        SimVehicleView v;
        v.object = object;
        v.unit = static_cast<std::int32_t>(i);
        v.pos = pose.pos;
        v.dir = pose.dir;
        v.heading = std::atan2(pose.dir.x, pose.dir.z);
        v.centre = placedPoint(sim::poseMatrix(pose), boxCentre(*m));
        v.halfSize = {(m->bounds[3] - m->bounds[0]) / 2, (m->bounds[4] - m->bounds[1]) / 2, (m->bounds[5] - m->bounds[2]) / 2};
        v.radius = render::len(v.halfSize);
        fn(v);
    });
}

script::Object* moverObject(const sim::Mover& mover, const sim::VehicleState* vehicle) {
    return vehicle ? vehicle->object.get() : mover.controller.get();
}

// Every vehicle in drawing order; with a cull those whose reach may meet its segment.
void visitAllMovers(const SimState& state, const std::function<void(const SimVehicleView&)>& fn, const SimPickCull* cull) {
    forEachVehicleMover(state, [&](std::size_t slot, const sim::VehicleState* vehicle) {
        const sim::Mover& mover = state.movers[slot];
        script::Object* object = moverObject(mover, vehicle);
        if (cull && (!object || !reachMeets(moverReach(state, mover), *cull))) return;
        visitUnits(state, mover, object, fn);
    });
}

} // namespace

// The movers in drawing order with their reaches, and those bucketed by the block of the map
// under their track point. The first culled pick after the movers changed (the state's
// moverStamp) or the map frame did passes over every mover as before and notes them; the next
// one buckets them, and the picks after it visit only the movers of the blocks their cull meets.
// While the simulation runs, each pick is the first after a frame and costs what the plain pass
// does; a paused or quiet simulation keeps its buckets.
struct PickMoverIndex {
    const SimState* owner = nullptr;
    std::uint64_t moverStamp = 0, graphVersion = 0;
    std::size_t movers = 0, vehicles = 0, models = 0, nodes = 0;
    float cellSize = 0, columnOffset = 0, rowOffset = 0;
    std::int32_t width = 0, height = 0;
    struct Entry {
        std::uint32_t slot = 0;
        std::int32_t vehicle = -1;  // line vehicle index, -1 for none
        bool known = false;         // reach is worked out (the plain pass leaves it to the
                                    // bucketing for movers without a script object)
        PickMoverReach reach;
    };
    std::vector<Entry> entries;  // in drawing order
    bool bucketed = false;
    PickBuckets buckets;
    std::vector<PickPoint> points;     // kept only so that a bucketing allocates little
    std::vector<std::uint32_t> found;  // likewise for a query
};

namespace {

// Blocks of this many cells on a side hold the movers of the buckets' first level.
constexpr int kMoverBlockCells = 16;

bool moverIndexCurrent(const PickMoverIndex& index, const SimState& state, const GridObj* grid, const SimPickCull& cull) {
    const std::int32_t width = grid && grid->data ? grid->data->width : 0, height = grid && grid->data ? grid->data->height : 0;
    return index.owner == &state && index.moverStamp == state.moverStamp && index.graphVersion == state.graph.version &&
           index.movers == state.movers.size() && index.vehicles == state.vehicles.size() &&
           index.models == state.models.size() && index.nodes == state.graph.nodes.size() &&
           index.cellSize == cull.cellSize && index.columnOffset == cull.columnOffset && index.rowOffset == cull.rowOffset &&
           index.width == width && index.height == height;
}

// The culled pass over every mover, noting each in the index made new.
void visitAndNoteMovers(PickMoverIndex& index, const SimState& state, const GridObj* grid,
                        const std::function<void(const SimVehicleView&)>& fn, const SimPickCull& cull) {
    index.owner = &state;
    index.moverStamp = state.moverStamp;
    index.graphVersion = state.graph.version;
    index.movers = state.movers.size();
    index.vehicles = state.vehicles.size();
    index.models = state.models.size();
    index.nodes = state.graph.nodes.size();
    index.cellSize = cull.cellSize;
    index.columnOffset = cull.columnOffset;
    index.rowOffset = cull.rowOffset;
    index.width = grid && grid->data ? grid->data->width : 0;
    index.height = grid && grid->data ? grid->data->height : 0;
    index.entries.clear();
    index.bucketed = false;
    const sim::VehicleState* firstVehicle = state.vehicles.data();
    forEachVehicleMover(state, [&](std::size_t slot, const sim::VehicleState* vehicle) {
        const sim::Mover& mover = state.movers[slot];
        PickMoverIndex::Entry e;
        e.slot = static_cast<std::uint32_t>(slot);
        e.vehicle = vehicle ? static_cast<std::int32_t>(vehicle - firstVehicle) : -1;
        script::Object* object = moverObject(mover, vehicle);
        if (object) {
            e.reach = moverReach(state, mover);
            e.known = true;
        }
        index.entries.push_back(e);
        if (!object || !reachMeets(e.reach, cull)) return;
        visitUnits(state, mover, object, fn);
    });
}

void bucketMovers(PickMoverIndex& index, const SimState& state) {
    index.points.clear();
    for (PickMoverIndex::Entry& e : index.entries) {
        if (!e.known) {
            e.reach = moverReach(state, state.movers[e.slot]);
            e.known = true;
        }
        index.points.push_back({e.reach.c.x, e.reach.c.z, e.reach.spread + index.cellSize});
    }
    index.buckets.build(-index.columnOffset, -index.rowOffset, float(kMoverBlockCells) * index.cellSize,
                        (index.width + kMoverBlockCells - 1) / kMoverBlockCells,
                        (index.height + kMoverBlockCells - 1) / kMoverBlockCells, index.points);
    index.bucketed = true;
}

// The same calls as visitAllMovers with the cull, through the index.
void visitIndexedMovers(SimState& state, const GridObj* grid, const std::function<void(const SimVehicleView&)>& fn,
                        const SimPickCull& cull) {
    if (!state.pickMovers) state.pickMovers = std::make_shared<PickMoverIndex>();
    const std::shared_ptr<PickMoverIndex> hold = state.pickMovers;
    PickMoverIndex& index = *hold;
    if (!moverIndexCurrent(index, state, grid, cull)) {
        visitAndNoteMovers(index, state, grid, fn, cull);
        return;
    }
    if (!index.bucketed) bucketMovers(index, state);
    const CullRect rect = cullRect(cull);
    std::vector<std::uint32_t> found = std::move(index.found);
    index.buckets.query(rect.loX, rect.loZ, rect.hiX, rect.hiZ, found);
    for (const std::uint32_t id : found) {
        const PickMoverIndex::Entry& e = index.entries[id];
        const sim::Mover& mover = state.movers[e.slot];
        const sim::VehicleState* vehicle = e.vehicle >= 0 ? &state.vehicles[std::size_t(e.vehicle)] : nullptr;
        script::Object* object = moverObject(mover, vehicle);
        if (!object || !reachMeets(e.reach, cull)) continue;
        visitUnits(state, mover, object, fn);
    }
    index.found = std::move(found);
}

} // namespace

std::function<void(GridObj*, const std::function<void(const SimVehicleView&)>&, const SimPickCull*)>
    forEachSimVehicleOverride;

void forEachSimVehicle(GridObj* grid, const std::function<void(const SimVehicleView&)>& fn, const SimPickCull* cull) {
    if (forEachSimVehicleOverride) {
        forEachSimVehicleOverride(grid, fn, cull);
        return;
    }
    SimState* state = sim::simOf(grid);
    if (!state) return;
    if (!cull) {
        visitAllMovers(*state, fn, nullptr);
        return;
    }
    if (gridDebugItemCaches()) {
        // The index against the pass over every mover: the same units, in the same order.
        std::vector<SimVehicleView> indexed, all;
        visitIndexedMovers(*state, grid, [&](const SimVehicleView& v) { indexed.push_back(v); }, *cull);
        visitAllMovers(*state, [&](const SimVehicleView& v) { all.push_back(v); }, cull);
        const auto sameView = [](const SimVehicleView& a, const SimVehicleView& b) {
            return a.object == b.object && a.unit == b.unit && std::memcmp(&a.pos, &b.pos, sizeof a.pos) == 0 &&
                   std::memcmp(&a.dir, &b.dir, sizeof a.dir) == 0 && std::memcmp(&a.centre, &b.centre, sizeof a.centre) == 0;
        };
        gridItemCacheChecked("pick movers", std::equal(indexed.begin(), indexed.end(), all.begin(), all.end(), sameView));
        for (const SimVehicleView& v : all) fn(v);
        return;
    }
    visitIndexedMovers(*state, grid, fn, *cull);
}

} // namespace vesk::engine
