// Riders leaving a vehicle that is taken off the map: each gets off on foot at a point, stranded,
// with the nearer stop of the vehicle recorded so that it can plan again from there.
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/sim/citizens/controllers.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/lane_graph.h"
#include "engine/sim/citizens/walk_cells.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine::sim {

// Returns the new walker's row, or -1 with nothing made when the citizen's character entry is
// outside its class's pool. The pools are refreshed first because charEntry is an index into them.
int spawnWalkerAt(SimState& state, Citizen& row, int citizen, int x, int packedY) {
    refreshModelPools(state);
    const std::vector<CharacterPoolEntry>& pool = state.charPools[static_cast<std::size_t>(citizenClass(row.flags))];
    if (row.charEntry < 0 || static_cast<std::size_t>(row.charEntry) >= pool.size()) return -1;
    const std::int32_t model = pool[static_cast<std::size_t>(row.charEntry)].model;
    const float speed = characterWalkSpeed(state, row);
    const int w = newWalkerRow(state);
    Walker& walker = state.walkers[static_cast<std::size_t>(w)];
    walker.active = 1;
    walker.model = model;
    walker.citizen = citizen;
    walker.speed = speed;
    walker.pos = walkPoint(state, x, packedY);
    // The path starts as the single cell the walker stands on, so walkerLastCell has a start for
    // the next walk. x fills the low 16 bits and packedY the high 16: x 5 and packedY 3 give
    // 0x00030005.
    walker.path.assign(1, static_cast<WalkPos>((static_cast<std::uint32_t>(x) & 0xFFFFu) | static_cast<std::uint32_t>(packedY) << 16));
    row.walker = w;
    return w;
}

void fireSpawnCharacter(SimState& state, int citizen, int walker) {
    if (citizen < 0 || static_cast<std::size_t>(citizen) >= state.citizens.size() || !state.vm) return;
    if (!state.citizens[static_cast<std::size_t>(citizen)].controller) return;
    script::Object* character = walkerController(state, walker);
    if (!character) return;
    fireCitizenEvent(*state.vm, state.citizens, citizen, u"onSpawnCharacter", {script::Value::object(character)});
}

// Returns how many riders got off; a bad vehicle or line, or a missing grid or VM, gives 0 and
// changes nothing.
int evacuateRiders(SimState& state, int vehicle, const render::Vec3& point) {
    if (vehicle < 0 || static_cast<std::size_t>(vehicle) >= state.vehicles.size()) return 0;
    const VehicleState& v = state.vehicles[static_cast<std::size_t>(vehicle)];
    if (v.line < 0 || static_cast<std::size_t>(v.line) >= state.lines.size()) return 0;
    if (!state.grid || !state.grid->data || !state.vm) return 0;
    const std::shared_ptr<GridData> map = state.grid->data;

    const LineState& line = state.lines[static_cast<std::size_t>(v.line)];
    // Stays -1 when neither stop is on the line with an item; stepStranded then plans from the
    // citizen's start instead.
    int leftAt = -1;
    float nearest = 0;
    for (const std::int32_t s : {v.prevStop, v.nextStop}) {  // the stop last left wins a tie
        if (s < 0 || static_cast<std::size_t>(s) >= line.stops.size()) continue;
        const std::int32_t item = line.stops[static_cast<std::size_t>(s)].item;
        if (item < 0) continue;
        const render::Vec3 c = itemCentre(*state.vm, state.grid, item, nullptr, nullptr);
        const float dx = point.x - c.x, dz = point.z - c.z;
        // The squared distance is enough, since it is only compared with another squared distance.
        const float d = dx * dx + dz * dz;
        if (leftAt < 0 || d < nearest) {
            leftAt = item;
            nearest = d;
        }
    }

    const float cell = laneCellSize(*map);
    const int x = walkCellOf(point.x, cell, map->width, 0xFFFF);
    // y is held to 13 bits, so bits 13-15 of the packed y, the layer, stay 0 and riders land on
    // the ground layer.
    const int y = walkCellOf(point.z, cell, map->height, 0x1FFF);
    int count = 0;
    for (std::size_t i = 0; i < state.citizens.size(); ++i) {
        if (!state.citizens[i].active || state.citizens[i].vehicle != vehicle) continue;
        Citizen& c = state.citizens[i];
        // The citizen is detached before the spawn event, so handlers already see it off the
        // vehicle.
        c.vehicle = -1;
        c.flags |= kCitizenLastLeg;
        const int index = static_cast<int>(i);
        // A rider that gets no walker is stranded all the same: walkerDone counts a missing walker
        // as done, so its next step plans again at once.
        if (const int w = spawnWalkerAt(state, c, index, x, y); w >= 0) fireSpawnCharacter(state, index, w);
        // Read again: the event's handlers may have added rows.
        Citizen& after = state.citizens[i];
        after.hasRoute = 0;
        after.routeValue = 0;
        after.route.clear();
        after.routePos = 0;
        after.leftAtStop = leftAt;
        // State 4 goes into bits 4-7 and the other flags stay: a riding citizen's 0x30 there
        // becomes 0x40.
        after.flags = (after.flags & ~kCitizenStateMask) | 4u << 4;
        count += 1;
    }
    // The vehicle is looked up again because the events in the loop may have changed the tables.
    VehicleState& riders = state.vehicles[static_cast<std::size_t>(vehicle)];
    riders.aboard = std::max(riders.aboard - count, 0);
    state.evacuatedCount += count;
    return count;
}

} // namespace vesk::engine::sim
