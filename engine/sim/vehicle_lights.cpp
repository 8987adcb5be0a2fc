// The vehicles' lamps for the night-light pass: where the front lamps of the first unit and the
// rear lamps of the last unit sit, measured once per model as its lamp band.
#include "engine/night/light_map.h"
#include "engine/night/neighbours.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/state.h"
#include "engine/sim/unit_poses.h"
#include "engine/sim/vehicle_order.h"
#include "render/model_files.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

namespace {

// Lane flag of a node under ground: a vehicle there lights nothing above.
constexpr std::uint32_t kLightsTunnelLane = kLaneTemplateBit15;

// Scans the vertices between 20 and 55 percent of the model's height, for a height of 2 those from
// 0.4 to 1.1 above the base. The result holds near z, far z, half width, base y and height, in
// that order.
void measureLampFrame(const render::ObjectData& model, float out[5]) {
    const render::MeshData& mesh = model.mesh;
    const render::Vec3 lo = mesh.boundsMin, hi = mesh.boundsMax;
    const float base = lo.y, height = std::max(hi.y - lo.y, 0.1f);
    const float centreX = (lo.x + hi.x) / 2, halfBox = (hi.x - lo.x) / 2;
    const float bandLow = base + 0.2f * height, bandHigh = base + 0.55f * height;
    float halfBand = 0, nearZ = 0, farZ = 0;
    bool central = false;
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3) {
        const float x = mesh.positions[i], y = mesh.positions[i + 1], z = mesh.positions[i + 2];
        if (y < bandLow || y > bandHigh) continue;
        const float m = std::fabs(x - centreX);
        halfBand = std::max(halfBand, m);
        // Vertices in the outer quarter of the half width count for the width only, so rounded or
        // protruding corners do not set the z ends.
        if (m > 0.75f * halfBox) continue;
        nearZ = central ? std::min(nearZ, z) : z;
        farZ = central ? std::max(farZ, z) : z;
        central = true;
    }
    // With no vertex in the middle of the band, the bounding box supplies both ends and the width.
    if (!central) {
        nearZ = lo.z, farZ = hi.z, halfBand = halfBox;
    }
    out[0] = nearZ;
    out[1] = farZ;
    out[2] = std::max(halfBand, 0.3f);
    out[3] = base;
    out[4] = height;
}

// The track must have a node; forEachVehicleMover passes on only movers for which that holds.
bool inTunnel(const SimState& state, const sim::Mover& mover, float distance) {
    const std::int32_t id = mover.track.nodes[mover.track.at(distance)];
    return id >= 0 && std::size_t(id) < state.graph.nodes.size() &&
           (state.graph.nodes[std::size_t(id)].flags & kLightsTunnelLane) != 0;
}

// One end of a vehicle: the world point at the end of the unit's lamp band (`leading`: the end
// that faces the way of travel) and the direction of travel.
struct LampEnd {
    render::Vec3 point, dir;
    // Points into the model's own lampFrame, so it is valid only as long as the model.
    const float* frame = nullptr;
    const render::ObjectData* model = nullptr;
};

// The unit must have passed hasModelData, since the template object and its model are used
// unchecked.
LampEnd lampEnd(const SimState& state, const sim::Mover& mover, const sim::Unit& unit, const sim::UnitModel& model,
                float distance, bool leading) {
    LampEnd end;
    end.model = model.templateObject->model.get();
    end.frame = lightFrame(*end.model);
    const sim::PlacedPose pose = sim::unitPose(state, mover, unit, distance);
    // The model's front is its near z; a reversed unit leads with its far z.
    const bool nearEnd = leading != (unit.reversed != 0);
    const float x = (model.bounds[0] + model.bounds[3]) / 2;
    // The point sits at the model's base; the lamp height travels separately in frontHeight and
    // rearHeight.
    end.point = placedPoint(sim::poseMatrix(pose), {x, end.frame[3], nearEnd ? end.frame[0] : end.frame[1]});
    // unitPose turned dir round for a reversed unit, so negating it gives the direction of travel
    // again.
    end.dir = unit.reversed ? render::Vec3{-pose.dir.x, -pose.dir.y, -pose.dir.z} : pose.dir;
    return end;
}

bool hasModelData(const sim::UnitModel* model) {
    return model && model->templateObject && model->templateObject->model;
}

} // namespace

// The frame is stored in the model on the first call, so later changes to the mesh do not alter
// it.
const float* lightFrame(const render::ObjectData& model) {
    if (!model.lampFrameKnown) {
        measureLampFrame(model, model.lampFrame);
        model.lampFrameKnown = true;
    }
    return model.lampFrame;
}

void simVehicleLights(GridObj* grid, const render::Vec3& eye, float radius, std::vector<VehicleLightSource>& out) {
    out.clear();
    const SimState* state = sim::simOf(grid);
    if (!state) return;
    forEachVehicleMover(*state, [&](std::size_t slot, const sim::VehicleState*) {
        const sim::Mover& mover = state->movers[slot];
        if (mover.parked || mover.boat || mover.aircraft || mover.units.empty()) return;
        const sim::UnitModel* first = sim::unitModelOf(*state, mover.units.front());
        if (!hasModelData(first)) return;
        float d = mover.pos, lastDistance = mover.pos;
        // Steps back from the first unit's rear end to the last one's: pos = 30 with following
        // lengths 8 and 6 gives 22, then 16. A single unit keeps pos.
        for (std::size_t i = 1; i < mover.units.size(); ++i) lastDistance = d -= sim::unitLength(*state, mover.units[i]);
        const sim::Unit& lastUnit = mover.units.back();
        const sim::UnitModel* last = sim::unitModelOf(*state, lastUnit);
        const bool rearLit = hasModelData(last);
        // Either end in a tunnel drops the whole vehicle. Without model data the last unit is not
        // tested, and the rear fields keep their defaults.
        if (inTunnel(*state, mover, mover.pos) || (rearLit && inTunnel(*state, mover, lastDistance))) return;

        VehicleLightSource s;
        const LampEnd front = lampEnd(*state, mover, mover.units.front(), *first, mover.pos, true);
        s.frontPoint = front.point;
        s.frontDir = front.dir;
        s.halfWidth = front.frame[2];
        // A height of 3 puts the lamps at 0.9, while 1.5 would give 0.45 and is raised to 0.55.
        s.frontHeight = std::clamp(0.3f * front.frame[4], 0.55f, 1.0f);
        s.frontModel = front.model;
        s.frontReversed = mover.units.front().reversed;
        s.rail = mover.rail || (mover.lineVehicle && mover.units.size() > 1);
        // Needs s.rail from the line before: a rail vehicle is not marked tall, whatever its
        // height.
        s.tall = front.frame[4] > 2.4f && !s.rail;
        if (rearLit) {
            const LampEnd rear = lampEnd(*state, mover, lastUnit, *last, lastDistance, false);
            s.rearPoint = rear.point;
            s.rearDir = rear.dir;
            s.rearHeight = std::clamp(0.4f * rear.frame[4], 0.7f, 1.2f);
            s.rearModel = rear.model;
            s.rearReversed = lastUnit.reversed;
        }
        s.speed = mover.speed;
        s.slot = static_cast<std::int32_t>(slot);
        s.hash = vehicleLightHash(mover, slot);
        const render::Vec3 e = {s.frontPoint.x - eye.x, s.frontPoint.y - eye.y, s.frontPoint.z - eye.z};
        // The range is measured to the front point alone, so a long vehicle whose tail is near but
        // whose front is too far away is left out.
        if (e.x * e.x + e.y * e.y + e.z * e.z <= radius * radius) out.push_back(s);
    });
}

} // namespace vesk::engine
