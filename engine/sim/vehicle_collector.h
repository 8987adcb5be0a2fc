#pragma once
// The simulation's share of a viewport pass: the draw items of a map's vehicles, characters and
// line paths. Main thread only.
#include "render/math.h"
#include "render/records.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;
class GridObj;

struct SimState;
namespace sim {
struct Mover;
struct VehicleState;
}

// The number that varies a vehicle's lights, the same for its drawn lamps and its light sources.
std::uint32_t vehicleLightHash(const sim::Mover& mover, std::size_t slot);

// Calls fn(mover slot, line vehicle or null) for every mover on a non-empty track, in drawing
// order: the line vehicles' movers in line-vehicle order, then the other movers in slot order.
void forEachVehicleMover(const SimState& state, const std::function<void(std::size_t, const sim::VehicleState*)>& fn);

// Appends the draw items of the map's characters, line paths, boat wakes and vehicle units (with
// their lights, passengers, signs and plow equipment) seen from `eye` through `viewProjection` up
// to `drawDistance`; also serves the jam test's screenshot series. Nothing without a simulation.
// The vehicle line-up is not drawn yet.
void collectSimVehicles(Display& display, script::VM& vm, GridObj* grid, const render::Vec3& eye,
                        const render::Mat4& viewProjection, float drawDistance, std::vector<render::DrawItem>& items);

} // namespace vesk::engine
