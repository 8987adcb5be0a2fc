#pragma once
// The map view's tool modes: the registry of numbered tool modes, the tool state every map view
// shares among its tools, picking under the pointer and item selection. Not built yet: the
// registry and the tool state are kept, picking hits nothing and selection changes nothing;
// tests replace the pick and selection bodies through the hooks below.
#include <cstdint>
#include <functional>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class ControlObj;
class GridObj;

// The handlers of one tool mode, each given the map view and its grid; an empty handler leaves
// that action to the map interaction's default.
struct ToolMode {
    std::function<void(script::VM&, ControlObj*, GridObj*, float x, float y)> move;
    std::function<bool(script::VM&, ControlObj*, GridObj*)> finish;
    std::function<void(script::VM&, ControlObj*, GridObj*)> cancel;
    std::function<void(script::VM&, ControlObj*, GridObj*, float x, float y)> press;
    std::function<void(script::VM&, ControlObj*, GridObj*, float x, float y)> release;
    std::function<void(script::VM&, ControlObj*, GridObj*, float x, float y)> rightPress;
};

// Stores the tool mode under `number`, replacing an earlier one.
void registerToolMode(int number, ToolMode mode);
// The tool mode registered under `number`, or null.
const ToolMode* findToolMode(int number);

// What the tools of one map view share.
struct ToolState {
    // The cell for which the add-stop tool last chose a stop; no cell at first.
    std::int32_t hoverX = INT32_MIN, hoverZ = INT32_MIN;
};
// The map view's tool state, created on first use.
ToolState* toolState(script::Object* mapView);

struct ToolPick {
    bool hit = false;
    std::int32_t cellX = 0, cellZ = 0;
    std::int32_t item = -1;
    float worldX = 0, worldY = 0, worldZ = 0;
};
// What lies under (x, y) of the map view.
ToolPick toolPick(script::VM& vm, ControlObj* mapView, float x, float y, bool items);

// Sets or clears the item's selection (with `error`, its error highlight).
void gridSetSelected(script::VM& vm, GridObj* grid, std::uint32_t item, bool selected, bool error);
// Unselects the items in the cell rectangle.
void gridUnselectArea(script::VM& vm, GridObj* grid, int x, int z, int sizeX, int sizeZ);

// Replace the bodies above when set (tests).
extern std::function<ToolPick(script::VM&, ControlObj*, float, float, bool)> toolPickOverride;
extern std::function<void(script::VM&, GridObj*, std::uint32_t, bool, bool)> gridSetSelectedOverride;
extern std::function<void(script::VM&, GridObj*, int, int, int, int)> gridUnselectAreaOverride;

} // namespace vesk::engine
