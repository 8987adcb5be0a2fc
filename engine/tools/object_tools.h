#pragma once
// The object tool modes' shared finish and cancel (place object, 7, and create stop, 10): the
// commit of their previews and the removal of them. Main thread only.
#include "engine/tools/item_records.h"
#include "engine/tools/object_placement.h"
#include "engine/tools/stop_builder.h"

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class ControlObj;
class GridObj;
struct ToolState;

// Commits the control's previews in one edit batch and one timeline group ("%!10" in mode 10,
// else "%9 " and the first preview's template name), unless a preview conflicts. In mode 10 a
// preview stop that replaces a standing stop of another design gives that stop its template in
// place; its controller then hears "itemUpdated" after the batch. Always true.
bool constructFinish(script::VM& vm, ControlObj* control, GridObj* grid);
// Takes the highlight off the previews and removes them, last first, then empties the preview and
// replaced lists. Inside an edit batch.
void removeObjectPreviews(script::VM& vm, GridObj* grid, ToolState& state);
// Removes the control's previews and takes the highlight off its hover cell.
void constructCancel(script::VM& vm, ControlObj* control, GridObj* grid);

// The move handler of mode 10: the preview stop of the control's design ("toolType") beside the
// piece under the pointer ("toolMode" 0 road, 1 tram), rebuilt when the hovered cell changes; a
// cell where no stop fits is marked in the conflict colour. "onHoverConstruct" follows every
// rebuild, "onError" on the stop's controller a conflicting stop. With VESK_TEST_STOPS set, the
// first call of the process first rebuilds the map's standing stops and logs how many came out
// the same.
void createStopMove(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y);

// The move handler of mode 7: the control's "toolObject" (or, for odd "toolMode" steps, its
// "toolObject2") as a preview at the hovered cell, turned, snapped, aligned to a freely turned
// neighbour close by, set to its height and mounted on the item under the pointer where it fits;
// rebuilt when the cell or the alignment changes, each rebuild followed by "onHoverConstruct".
void placeObjectMove(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y);

// Binds "getConnections" (gsGridItemController), "getAverageY" and "findNames" (gsGrid) and the global
// "veskPlaceToolTurn" (one argument, the map view).
void bindObjectNatives(script::VM& vm);

} // namespace vesk::engine
