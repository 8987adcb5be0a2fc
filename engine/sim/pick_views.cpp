// What picking reads of the simulation beyond the pedestrians: the vehicles' pick views, one per
// unit with a model, with a whole-vehicle cull against the pick segment (the stop controllers of
// map items come from the line queries).
#include "engine/night/light_map.h"
#include "engine/sim/state.h"
#include "engine/sim/unit_poses.h"
#include "engine/sim/vehicle_collector.h"
#include "engine/tools/neighbours.h"
#include "render/vec3_ops.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

namespace {

using render::Vec3;

render::Vec3 boxCentre(const sim::UnitModel& m) {
    return {(m.bounds[0] + m.bounds[3]) / 2, (m.bounds[1] + m.bounds[4]) / 2, (m.bounds[2] + m.bounds[5]) / 2};
}

// Whether a vehicle may meet the cull's segment: a sphere about the track point under its head,
// wide enough for every unit's anchor span and overhang, against the cell range and the segment.
// Costs one search over the track and one pass over the consist, no pose.
bool vehicleMayMeet(const SimState& state, const sim::Mover& mover, const SimPickCull& cull) {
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
    float d = mover.pos;
    for (std::size_t i = 0; i < mover.units.size(); ++i) {
        const sim::Unit& unit = mover.units[i];
        if (i > 0) d -= sim::unitLength(state, unit);
        const sim::UnitModel* m = sim::unitModelOf(state, unit);
        if (!m) continue;
        const float s = m->rearOffset + d - m->rearAnchor, e = s + m->frontAnchor + m->rearAnchor;
        lo = std::min({lo, s, e});
        hi = std::max({hi, s, e});
        const float span = m->frontAnchor + m->rearAnchor;
        const float w = span > 0 ? m->rearAnchor / span : 0.0f;
        if (w < 0 || w > 1) overhang = std::max(overhang, std::max(1.0f, 2 * std::fabs(w) + 1));
        const float depth = (m->bounds[5] - m->bounds[2]) / 2;
        reach = std::max(reach, std::max(0.5f, depth) + render::len(boxCentre(*m)) + 2.1f);
    }
    const float along = std::max(std::clamp(hi, 0.0f, f) - g, g - std::clamp(lo, 0.0f, f));
    const float r = render::len(mover.drift) + 6 * overhang * along + cull.cellSize;

    const float cs = cull.cellSize;
    if (float(cull.minColumn - 1) * cs - cull.columnOffset > c.x + r || c.x - r > float(cull.maxColumn + 1) * cs - cull.columnOffset)
        return false;
    if (float(cull.minRow - 1) * cs - cull.rowOffset > c.z + r || c.z - r > float(cull.maxRow + 1) * cs - cull.rowOffset)
        return false;
    const Vec3 p = cull.rayStart, q = cull.rayEnd, pq = render::sub(q, p);
    const float lenSq = render::dot(pq, pq);
    const float t = lenSq > 0 ? std::clamp(render::dot(render::sub(c, p), pq) / lenSq, 0.0f, 1.0f) : 0.0f;
    const float bound = reach + r + 2.5f;
    return render::distSq(c, render::add(p, render::scaled(pq, t))) <= bound * bound;
}

} // namespace

std::function<void(GridObj*, const std::function<void(const SimVehicleView&)>&, const SimPickCull*)>
    forEachSimVehicleOverride;

void forEachSimVehicle(GridObj* grid, const std::function<void(const SimVehicleView&)>& fn, const SimPickCull* cull) {
    if (forEachSimVehicleOverride) {
        forEachSimVehicleOverride(grid, fn, cull);
        return;
    }
    const SimState* state = sim::simOf(grid);
    if (!state) return;
    forEachVehicleMover(*state, [&](std::size_t slot, const sim::VehicleState* vehicle) {
        const sim::Mover& mover = state->movers[slot];
        script::Object* object = vehicle ? vehicle->object.get() : mover.controller.get();
        if (cull && (!object || !vehicleMayMeet(*state, mover, *cull))) return;
        float d = mover.pos;
        for (std::size_t i = 0; i < mover.units.size(); ++i) {
            const sim::Unit& unit = mover.units[i];
            if (i > 0) d -= sim::unitLength(*state, unit);
            const sim::UnitModel* m = sim::unitModelOf(*state, unit);
            if (!m) continue;
            const sim::PlacedPose pose = sim::unitPose(*state, mover, unit, d);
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
        }
    });
}

} // namespace vesk::engine
