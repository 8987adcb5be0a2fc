#pragma once
// The script controller objects ("gsGridItemController") of map items.
#include "engine/map/neighbours.h"
#include "script/object.h"

#include <cstdint>
#include <functional>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

// gridItemController and gridItemControllerRemoved: declared with the map model that calls them
// (engine/map/neighbours.h).

class GridObj;

// What the controller's "setColor" queues: {item, colour, linked 1} at the end of the grid's
// itemStateChanges, applied by the map renderer's next frame.
void queueItemColor(GridObj* grid, std::uint32_t item, std::uint32_t colour);
// Replaces gridItemControllerRemoved's body when set (tests).
extern std::function<void(script::VM&, GridObj*, std::uint32_t)> gridItemControllerRemovedOverride;

} // namespace vesk::engine
