#pragma once
// The add-stop tool (tool mode 9, GRIDMODE_ADD_STOP): the stop under the pointer joins the map
// view's "toolLine" at once as a temporary stop; moving on to another cell drops it again, a
// finish makes the temporary stops permanent and a cancel drops them. The tool keeps no state of
// its own besides the hover cell of the map view's tool state.
#include <cstdint>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class ControlObj;
class GridObj;

// The pointer moved to (x, y) of the map view.
void addStopMove(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y);
// Commits the temporary stops; always true.
bool addStopFinish(script::VM& vm, ControlObj* control, GridObj* grid);
// Drops the temporary stops.
void addStopCancel(script::VM& vm, ControlObj* control, GridObj* grid);
// Whether the item can be a stop of the kind "toolMode" asks for: 0 bus, 1 tram (or a train
// station), 2 to 4 the other kinds.
bool addStopCandidate(script::VM& vm, GridObj* grid, std::uint32_t item, int toolMode);

} // namespace vesk::engine
