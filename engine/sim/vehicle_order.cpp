/*
 * Fixes one visiting order for vehicles and a light number per mover. Both loops skip movers that
 * are inactive or have an empty track, so callbacks may index the track.
 */
#include "engine/sim/vehicle_order.h"

#include "engine/sim/state.h"

namespace vesk::engine {

std::uint32_t vehicleLightHash(const sim::Mover& mover, std::size_t slot) {
    // Unsigned wraparound is intended; equal id and slot give an equal number.
    return (std::uint32_t(mover.id) * 0x9E3779B1u) ^ (std::uint32_t(slot) * 40503u);
}

void forEachVehicleMover(const SimState& state, const std::function<void(std::size_t, const sim::VehicleState*)>& fn) {
    const auto onTrack = [&](std::size_t slot) {
        const sim::Mover& m = state.movers[slot];
        return m.state == sim::MoverState::Active && !m.track.nodes.empty();
    };
    for (const sim::VehicleState& vehicle : state.vehicles) {
        if (vehicle.mover < 0 || std::size_t(vehicle.mover) >= state.movers.size()) continue;
        if (onTrack(std::size_t(vehicle.mover))) fn(std::size_t(vehicle.mover), &vehicle);
    }
    // Movers flagged lineVehicle are left to the loop above.
    for (std::size_t slot = 0; slot < state.movers.size(); ++slot)
        if (!state.movers[slot].lineVehicle && onTrack(slot)) fn(slot, nullptr);
}

} // namespace vesk::engine
