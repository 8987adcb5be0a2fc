/*
 * Hands the viewport pass to collectBoatWakes when the grid has a simulation; otherwise the draw
 * items stay as they are.
 */
#include "engine/sim/vehicle_collector.h"

#include "engine/sim/neighbours.h"

namespace vesk::engine {

void collectSimVehicles(Display& display, script::VM& vm, GridObj* grid, const render::Vec3& eye, const render::Mat4&,
                        float drawDistance, std::vector<render::DrawItem>& items) {
    if (SimState* state = sim::simOf(grid)) collectBoatWakes(display, vm, *state, eye, drawDistance, items);
}

} // namespace vesk::engine
