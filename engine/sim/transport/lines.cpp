/*
 * Answers the map tools' questions about one line object and edits its temporary stops. The
 * functions that take a line object first turn it into a state and an index through sim::liveLine,
 * and a negative index ends them with the neutral answer. The commit checks the legs around the
 * temporary stops first and then either keeps them all or removes them all. The last two functions
 * settle whether and where buses halt at tram stops, with simLineHooks as the override.
 */
#include "engine/sim/transport/lines.h"

#include "engine/map/grid_object.h"
#include "engine/runtime/settings.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/transport/line_edit.h"
#include "engine/sim/transport/line_stops.h"

#include <limits>
#include <numeric>

namespace vesk::engine {

SimLineHooks simLineHooks;

int simLineType(script::Object* line) {
    const sim::LiveLine live = sim::liveLine(line);
    return live.index < 0 ? -1 : static_cast<int>(live.state->lines[static_cast<std::size_t>(live.index)].type);
}

int simLineAddStop(script::VM& vm, script::Object* line, int item, bool temporary) {
    const sim::LiveLine live = sim::liveLine(line);
    if (live.index < 0 || !live.state->grid || item < 0) return -1;
    GridObj* grid = live.state->grid;
    const std::shared_ptr<GridData> map = grid->data;
    if (!map || static_cast<std::size_t>(item) >= map->items.size()) return -1;
    return sim::lineAddStop(vm, grid, *live.state, live.index, item, temporary);
}

std::vector<int> simLineTempStopItems(script::Object* line) {
    std::vector<int> items;
    const sim::LiveLine live = sim::liveLine(line);
    if (live.index < 0) return items;
    for (const sim::LineStopState& stop : live.state->lines[static_cast<std::size_t>(live.index)].stops)
        if (sim::isTemporaryStop(stop)) items.push_back(stop.item);
    return items;
}

void simLineRemoveTempStops(script::VM& vm, script::Object* line) {
    const sim::LiveLine live = sim::liveLine(line);
    if (live.index >= 0) sim::lineRemoveTempStops(vm, *live.state, live.index);
}

int simLineCommitTempStops(script::VM& vm, script::Object* line, std::vector<int>& items) {
    const sim::LiveLine live = sim::liveLine(line);
    if (live.index < 0) return 0;
    SimState& state = *live.state;
    sim::LineState& l = state.lines[static_cast<std::size_t>(live.index)];
    const std::size_t n = l.stops.size();
    if (n == 0) return 0;
    // Positions 1 .. n-1, then 0 on a circular line: a temporary stop needs its leg in routed and,
    // unless it ends an open line, its leg out.
    for (std::size_t k = 1; k <= n; ++k) {
        // A leg belongs to the stop it starts from, so the way into stop i is the leg of the stop
        // before it. With n = 4 a closed line visits 1, 2, 3, 0 and takes 3 as the one before 0;
        // an open line ends after 3.
        const std::size_t i = k % n;
        if (i == 0 && (!l.closed || k != n)) break;
        const sim::LineStopState& stop = l.stops[i];
        if (!sim::isTemporaryStop(stop)) continue;
        const bool inRouted = l.stops[(i + n - 1) % n].legReachable != 0;
        const bool lastOfOpen = !l.closed && i == n - 1;
        if (inRouted && (lastOfOpen || stop.legReachable)) continue;
        // The item is copied before the removal, since `stop` refers into the list that is about
        // to change.
        items.push_back(stop.item);
        sim::lineRemoveTempStops(vm, state, live.index);
        return 0;
    }
    bool any = false;
    for (sim::LineStopState& stop : l.stops) {
        if (!sim::isTemporaryStop(stop)) continue;
        items.push_back(stop.item);
        stop.temporary &= ~sim::kTemporaryStopBit;
        any = true;
    }
    if (!any) return 0;
    // Clearing the bit moves no stop, so the map handed to the citizens sends each entry to
    // itself.
    std::vector<std::int32_t> same(state.lineStops.size());
    std::iota(same.begin(), same.end(), 0);
    sim::citizensRemapLineNodes(state, same);
    return 1;
}

bool simBusAtTramStops(script::VM& vm) { return settingNumber(vm, u"veskBusAtTramStops", 1.0f) != 0.0f; }

int simBusPlatformAtTramStop(script::VM& vm, GridObj* grid, std::uint32_t item) {
    if (simLineHooks.busPlatformAtTramStop) return simLineHooks.busPlatformAtTramStop(vm, grid, item);
    // A larger item would turn negative in the cast to int below.
    if (item > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) return -1;
    return simBusPlatformAtTramStop(vm, grid, static_cast<int>(item));
}

} // namespace vesk::engine
