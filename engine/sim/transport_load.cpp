#include "engine/sim/transport_load.h"

#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/sim/line_stops.h"
#include "engine/sim/sim_state.h"

namespace vesk::engine::sim {

std::function<void(script::VM&, GridObj*, SimState&, const Bytes&)> loadTransportOverride;

void loadTransport(script::VM& vm, GridObj* grid, SimState& state, const Bytes& file) {
    // Every stop item gets its stop controller, in item order. A "transportStopCreated" handler
    // may install another map (and state): the walk then ends.
    if (grid && grid->data) {
        const std::shared_ptr<GridData> map = grid->data;
        for (std::size_t i = 0; i < map->items.size() && grid->data == map && simOf(grid) == &state; ++i)
            registerStop(vm, grid, state, static_cast<unsigned>(i));
    }
    // The saved sections are not read yet.
    if (loadTransportOverride) loadTransportOverride(vm, grid, state, file);
}

} // namespace vesk::engine::sim
