#pragma once
// The script controllers ("gsGridItemController", "gsTransportStopController") of map items: made
// on the first request, kept in the grid's picking cache, destroyed with their item. Main thread.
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
struct GridData;

// The item's controller, found or made; the simulation's own object for a stop it knows. Null
// for an index outside the items, an item whose template has no object, or a missing class. The
// cache holds the reference; the caller gets none.
script::Object* itemController(script::VM& vm, GridObj* grid, std::uint32_t item);

// A controller's grid, map and item index, when its parent is a grid with a map and its "<item>"
// lies within the item list.
struct ControlledItem {
    GridObj* grid = nullptr;
    GridData* map = nullptr;
    std::uint32_t item = 0;
};
bool controlledItem(script::VM& vm, script::Object* controller, ControlledItem& out);

// "activate" (state -1: the template's own type) and "deactivate" (21) of the controller's item:
// stores the state, logs, refreshes the item's division and reports the item changed. Nothing
// when the item already has that state.
void setItemActive(script::VM& vm, script::Object* controller, std::int8_t state);

// What the controller's "setColor" queues: {item, colour, linked 1} at the end of the grid's
// itemStateChanges, applied by the map renderer's next frame.
void queueItemColor(GridObj* grid, std::uint32_t item, std::uint32_t colour);
// Replaces gridItemControllerRemoved's body when set (tests).
extern std::function<void(script::VM&, GridObj*, std::uint32_t)> gridItemControllerRemovedOverride;

} // namespace vesk::engine
