#pragma once
// The script controller objects ("gsGridItemController") of map items.
#include "script/object.h"

#include <cstdint>
#include <functional>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;

// The item's controller, made on the first request (its variable "<item>" holds the index) and
// the same object on later ones; null for an index outside the item list or a removed item.
script::Ref<script::Object> gridItemController(script::VM& vm, GridObj* grid, std::uint32_t item);
// Destroys the controller of a removed item, when it has one.
void gridItemControllerRemoved(script::VM& vm, GridObj* grid, std::uint32_t item);
// What the controller's "setColor" queues: {item, colour, linked 1} at the end of the grid's
// itemStateChanges, applied by the map renderer's next frame.
void queueItemColor(GridObj* grid, std::uint32_t item, std::uint32_t colour);
// Replaces gridItemControllerRemoved's body when set (tests).
extern std::function<void(script::VM&, GridObj*, std::uint32_t)> gridItemControllerRemovedOverride;

} // namespace vesk::engine
