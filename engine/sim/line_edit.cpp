/*
 * Forwards a request to add a stop to the installed override, or answers -1 while that function is
 * empty.
 */
#include "engine/sim/line_edit.h"

namespace vesk::engine::sim {

std::function<int(script::VM&, GridObj*, SimState&, int, int, bool)> lineAddStopOverride;

int lineAddStop(script::VM& vm, GridObj* grid, SimState& state, int line, int item, bool temporary) {
    return lineAddStopOverride ? lineAddStopOverride(vm, grid, state, line, item, temporary) : -1;
}

} // namespace vesk::engine::sim
