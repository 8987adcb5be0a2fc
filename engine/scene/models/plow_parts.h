#pragma once
// The snowplow equipment the engine adds to a plow's car: a curved blade ahead of the car, the
// arms and cross bar holding it, and a flashing light bar on the roof. Main thread only.
#include "engine/sim/state.h"
#include "engine/sim/unit_poses.h"
#include "render/records.h"

#include <array>
#include <vector>

namespace vesk::engine {

class Display;

// The equipment's mesh in the car model's coordinates, from the model's bounding box (min x, y,
// z, max x, y, z): part 0 the blade face, part 1 the blade's bottom strip, arms, bar and light
// base, part 2 the light. Pure.
render::MeshData plowPartsMesh(const std::array<float, 6>& bounds);

// Lit or dark: the light flashes twice 1.4 times a second, lit at time 0.
bool plowLightLit(double time);

// Appends one draw item of the equipment of a plow whose first unit has `model` and stands at
// `pose`. The mesh is built once per display and car model and dropped when the display closes.
void collectPlowParts(Display& display, const sim::UnitModel& model, const sim::PlacedPose& pose, double time,
                      std::vector<render::DrawItem>& items);

} // namespace vesk::engine
