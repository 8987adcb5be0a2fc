#pragma once
// Poses of the simulation's units on their tracks, and the script members that show them
// ("position", "globalPos", "orientation", "<model>", "<instance>").
#include "engine/sim/state.h"
#include "render/math.h"

namespace vesk::engine::sim {

// The pose of one unit: world position and unit direction of travel.
struct PlacedPose {
    render::Vec3 pos;
    render::Vec3 dir;
};

// The world point at a distance along a track; the joints between nodes are shared and smooth.
render::Vec3 trackPoint(const LaneGraph& graph, const Track& track, float distance);
// A unit placed between its two anchors with its rear end at `distance`. The unit must have a
// model and the track a node.
PlacedPose unitPose(const SimState& state, const Mover& mover, const Unit& unit, float distance);
// Columns side, up, -dir and the position.
render::Mat4 poseMatrix(const PlacedPose& pose);
// Refreshes the cache when it was made for another object (or its variables moved).
FieldSlots& fieldSlots(script::Object* obj, FieldSlots& slots);
// Assigns v, skipping the write when nothing would change.
void setSlot(script::Value& slot, const script::Value& v);
void setPoseFields(script::Object* obj, const PlacedPose& pose, FieldSlots* slots);
void setCharacterPoseFields(script::Object* obj, const render::Vec3& pos, float heading, FieldSlots* slots);
// The boarding point beside the line vehicle nearest to `from`; false when it is not placed or no
// unit has a model.
bool vehicleDoorPoint(const SimState& state, const VehicleState& vehicle, const render::Vec3& from, render::Vec3& out);
// Writes the poses of the line vehicles and movers to their script objects.
void syncVehicleFields(SimState& state);

} // namespace vesk::engine::sim
