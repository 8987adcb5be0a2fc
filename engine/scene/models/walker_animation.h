#pragma once
// The simulation's walkers on screen. Main thread only.
#include "engine/sim/state.h"
#include "render/math.h"
#include "render/records.h"

#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;

namespace sim {
// Records `eye` as the simulation's focus point and appends the draw items of the walkers seen
// through `viewProjection` within min(`maxDistance`, 350) of it (not those on a timed leg): skinned
// models posed within 300 units, at rest pose beyond. With VESK_STRIDE_SHOTS set, also takes the
// stride-shot series that follows one walking character.
void collectCharacters(Display& display, script::VM& vm, SimState& state, const render::Vec3& eye,
                       const render::Mat4& viewProjection, float maxDistance, std::vector<render::DrawItem>& items);
} // namespace sim

} // namespace vesk::engine
