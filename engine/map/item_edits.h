#pragma once
// Item queries by the spatial buckets of the grid's edit record, and the one road by which items
// are placed on and taken off a loaded map. Edits are meant to run inside an edit batch.
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct GridEditState;

// The items (not removed) whose origin cell is exactly (x, z), in index order.
std::vector<std::uint32_t> gridItemsAt(script::VM& vm, GridObj* grid, int x, int z);
// Every item (not removed) in the buckets around the inclusive cell rectangle, one bucket beyond
// it on every side: candidates for the caller's own test.
std::vector<std::uint32_t> gridItemsNear(script::VM& vm, GridObj* grid, int x0, int z0, int x1, int z1);

// Places an item of the named template (registered with the map when the map does not use it):
// `height` in map units, `link` the 0-based index of the item it hangs on (negative: none). Levels
// the terrain when its flags ask for it and, with checkPaths, removes the optional items a new item
// with lanes overlaps. Returns the new index, -1 without a map or without such a template object.
std::int32_t gridEditAddItem(script::VM& vm, GridObj* grid, const std::string& templateName, int x, int height, int z,
                             int rotation, std::uint32_t flags, int link, bool checkPaths);
// Marks the item removed, with the items that hang on it.
void gridEditRemoveItem(script::VM& vm, GridObj* grid, std::uint32_t item);
// Hangs the live items that hang on `from` on `to` instead (a piece replaced in place keeps what
// lies on it). Nothing when either is not a live item.
void gridEditRelinkItems(script::VM& vm, GridObj* grid, std::uint32_t from, std::uint32_t to);
void removeItemCascade(script::VM& vm, GridObj* grid, GridEditState& state, std::uint32_t item, int depth);
// The template's index in the map, -1 when the map does not use it (or there is no map).
std::int32_t gridTypeIndex(script::VM& vm, GridObj* grid, const std::string& templateName);

} // namespace vesk::engine
