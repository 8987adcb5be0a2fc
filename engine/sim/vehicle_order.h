#pragma once
// What the vehicles' drawing, lights and picking share: the order in which the map's vehicles are
// visited and the number that varies a vehicle's lights. The drawing itself is the scene's
// (engine/scene/models/vehicle_collector.h).
#include <cstddef>
#include <cstdint>
#include <functional>

namespace vesk::engine {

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

} // namespace vesk::engine
