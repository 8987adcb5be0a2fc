#pragma once
// Line editing of the transport simulation: stops added to and removed from lines.
#include <functional>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct SimState;

namespace sim {

// Adds a stop of map item `item` to line `line` (its temporary word 1 when `temporary`) and
// recomputes the legs it touches; the new stop's position, 0 when it closed the line into a loop,
// negative when refused. The line editing is not built yet: refused (-1) unless a test installed
// lineAddStopOverride.
int lineAddStop(script::VM& vm, GridObj* grid, SimState& state, int line, int item, bool temporary);
extern std::function<int(script::VM&, GridObj*, SimState&, int, int, bool)> lineAddStopOverride;

} // namespace sim

} // namespace vesk::engine
