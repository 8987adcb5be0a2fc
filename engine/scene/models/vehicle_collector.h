#pragma once
// The simulation's share of a viewport pass: the draw items of a map's vehicles, characters, line
// paths and boat wakes, and the vehicle line-up of VESK_TEST_LINEUP. Main thread only.
#include "render/math.h"
#include "render/records.h"

#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;
class GridObj;

// Appends the draw items of the vehicle line-up (with VESK_TEST_LINEUP set), then of the map's
// characters, line paths, boat wakes and vehicle units (with their lights, passengers, signs and
// plow equipment) seen from `eye` through `viewProjection` up to `drawDistance`; also serves the
// jam test's screenshot series. Only the line-up without a simulation.
void collectSimVehicles(Display& display, script::VM& vm, GridObj* grid, const render::Vec3& eye,
                        const render::Mat4& viewProjection, float drawDistance, std::vector<render::DrawItem>& items);

} // namespace vesk::engine
