#pragma once
// The object tool modes: place object (7) and create stop (10) with their shared finish and
// cancel, remove objects (8) with the demolition of an item and its dependent pieces, rename (20)
// and set variation (21). Main thread only.
#include "engine/tools/item_records.h"
#include "engine/tools/modes.h"
#include "engine/tools/object_placement.h"
#include "engine/tools/stop_builder.h"

#include <cstdint>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class ControlObj;
class GridObj;
struct GridData;
struct ToolState;

// The mode numbers of the rename and set-variation tools.
constexpr int kRenameMode = 20;
constexpr int kSetVariationMode = 21;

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

// Removes the item with what depends on it, in one edit batch and, at depth 0, one timeline group
// "%0": neighbouring pieces that connected to it are replaced by pieces without that connection
// (placed through placeObject, "onCreateInstance" fired), or removed in turn when the map has no
// such piece. False, with the map unchanged, for an invalid item, a depth above 32 or a building
// served by a connected side.
bool demolishItem(script::VM& vm, ControlObj* control, GridObj* grid, std::uint32_t item, int depth);
// A piece's height at its high joint: `height` raised by the rise its type and slope flags give.
int heightAtJoint(const GridItemInfo& item, int height);

// Mode 8: selects the item under the pointer (climbed to its root) with the root's attached parts
// and fires "onHoverDemolish" (left button held); "toolMode" 1 shows pieces of types 2 to 9 (not
// stops) blocked. The finish demolishes the first removable selected item (its answer), the cancel
// drops the selection.
void removeObjectsMove(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y);
bool removeObjectsFinish(script::VM& vm, ControlObj* control, GridObj* grid);
void removeObjectsCancel(script::VM& vm, ControlObj* control, GridObj* grid);

// Modes 20 and 21 ("editMode" tells them apart): selects the item under the pointer, in mode 20
// outside an area drag with its street up to the next junction (at most about 512 pieces), and
// fires "onHoverRename" or "onHoverVariation" with its controller. The finish records the names
// (group "%2") or sets design "toolMode" where the template has "<variationN>" (group "%!26"; 0
// resets every item); a group only for two items or more. Always true.
void renameMove(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y);
bool renameFinish(script::VM& vm, ControlObj* control, GridObj* grid);
void renameCancel(script::VM& vm, ControlObj* control, GridObj* grid);

// What modes 8, 20 and 21 last built their selection for, per map view (kept as the tool states
// are, by address and object number): the root item (-1 none) and the area-drag state.
ObjectToolHover& objectToolHover(script::Object* mapView);
// The item that `item` is an attached part of, followed up the links; `item` itself when it is no
// attached part; -1 for -1 or an index outside the map's items.
int climbToRootItem(const GridData& map, int item);
// Unselects the items of the state's selection (replacedItems) and empties it; a selection made
// on another map is only emptied.
void unselectToolSelection(script::VM& vm, GridObj* grid, ToolState& state);

// Binds "getConnections" (gsGridItemController), "getAverageY" and "findNames" (gsGrid) and the global
// "veskPlaceToolTurn" (one argument, the map view).
void bindObjectNatives(script::VM& vm);

} // namespace vesk::engine
