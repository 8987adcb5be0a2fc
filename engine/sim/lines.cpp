/*
 * Passes line requests on to the functions installed in simLineHooks. An empty hook gives a
 * neutral result instead: -1, an empty list, 0 or no action.
 */
#include "engine/sim/lines.h"

#include "engine/settings.h"
#include "engine/sim/line_stops.h"

#include <limits>

namespace vesk::engine {

SimLineHooks simLineHooks;

int simLineType(script::Object* line) { return simLineHooks.lineType ? simLineHooks.lineType(line) : -1; }

int simLineAddStop(script::VM& vm, script::Object* line, int item, bool temporary) {
    return simLineHooks.addStop ? simLineHooks.addStop(vm, line, item, temporary) : -1;
}

std::vector<int> simLineTempStopItems(script::Object* line) {
    return simLineHooks.tempStopItems ? simLineHooks.tempStopItems(line) : std::vector<int>();
}

void simLineRemoveTempStops(script::VM& vm, script::Object* line) {
    if (simLineHooks.removeTempStops) simLineHooks.removeTempStops(vm, line);
}

// Without a hook, `items` is left as the caller passed it.
int simLineCommitTempStops(script::VM& vm, script::Object* line, std::vector<int>& items) {
    return simLineHooks.commitTempStops ? simLineHooks.commitTempStops(vm, line, items) : 0;
}

bool simBusAtTramStops(script::VM& vm) { return settingNumber(vm, u"veskBusAtTramStops", 1.0f) != 0.0f; }

int simBusPlatformAtTramStop(script::VM& vm, GridObj* grid, std::uint32_t item) {
    if (simLineHooks.busPlatformAtTramStop) return simLineHooks.busPlatformAtTramStop(vm, grid, item);
    // Checked before the cast to int, which also selects the other overload: 2147483648 doesn't
    // fit an int and gives -1 here.
    if (item > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) return -1;
    return simBusPlatformAtTramStop(vm, grid, static_cast<int>(item));
}

} // namespace vesk::engine
