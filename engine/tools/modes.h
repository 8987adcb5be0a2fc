#pragma once
// The map view's tool modes: the registry of numbered tool modes, the tool state every map view
// shares among its tools, the block-laying pair of the road and track tools, the grid a map view
// edits (picking under the pointer: picking.h).
// Main thread only.
#include "script/object.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class ControlObj;
class GridObj;
struct GridData;

// The handlers of one tool mode, each given the map view and its grid; an empty handler leaves
// that action to the built-in behaviour of the pointer dispatch (tool_dispatch.h).
struct ToolMode {
    std::function<void(script::VM&, ControlObj*, GridObj*, float x, float y)> move{};
    // Applies the tool; empty: toolCommit.
    std::function<bool(script::VM&, ControlObj*, GridObj*)> finish{};
    // Drops the pending work; empty: toolClearPreview.
    std::function<void(script::VM&, ControlObj*, GridObj*)> cancel{};
    std::function<void(script::VM&, ControlObj*, GridObj*)> press{};
    std::function<void(script::VM&, ControlObj*, GridObj*, float x, float y)> release{};
    std::function<void(script::VM&, ControlObj*, GridObj*, float x, float y)> rightPress{};
};

// Stores the tool mode under `number` whole, replacing an earlier one (its empty slots too).
// Nothing is ever removed.
void registerToolMode(int number, ToolMode mode);
// The tool mode registered under `number`, or null. The record lives until exit.
const ToolMode* findToolMode(int number);

// The place tool's last alignment (written by the place tool, read by "veskPlaceToolTurn").
struct PlaceCache {
    bool aligned = false;
    std::int32_t rotation = 0;
    float residualAngle = 0;
    float residualX = 0;
    float residualZ = 0;
    float turnDegrees = 0;
};

// The remove and rename tools' hover between pointer events.
struct ObjectToolHover {
    int item = -1;
    bool areaDrag = false;
};

// The terrain tools' brush track and saved terrain (engine/tools/laying/terrain.cpp).
struct TerrainToolMemory;

// What the tools of one map view share between pointer events.
struct ToolState {
    std::vector<std::uint32_t> previewItems;   // preview items in order of adding
    std::set<std::uint32_t> replacedItems;     // items the commit removes
    std::vector<std::uint32_t> upgradedItems;  // read by "veskGetUpgradedItems"; toolFinish empties it
    bool leftPressed = false;  // a left drag is open
    bool areaDrag = false;     // a right-button area drag is open
    bool middleHeld = false;   // pointer moves are ignored meanwhile
    float pressX = 0, pressY = 0;  // the last press, and the last release that asked to apply
    // The active tool's hover cell and two words of its own; -1 cells force the next move to
    // rebuild the preview.
    std::int32_t hoverX = -1, hoverAux = 0, hoverZ = -1, hoverAux2 = 0;
    std::array<std::int32_t, 4> pressHover{-1, 0, -1, 0};  // the four hover words at a press
    std::int32_t moveButtons = 0;  // the held-button word of the last move
    float wheelAngle = 0;          // radians of free turn left over from wheel steps
    bool singleObject = false;     // the place tool previews one free-standing object
    script::Object* toolObject = nullptr;  // not owned
    float lastX = 0, lastY = 0;    // the last pointer move
    PlaceCache placeCache;
    std::vector<script::Ref<script::Object>> replacedObjects;  // replaced besides replacedItems
    ObjectToolHover objectHover;
    std::shared_ptr<TerrainToolMemory> terrain;  // made by the terrain tools on first use

    // The map the preview lists were made on: its grid, the grid's map generation and the map
    // record itself. On any other map the indices mean other items, so they are only dropped.
    std::uint64_t previewGridSerial = 0;
    std::uint64_t previewMapGeneration = 0;
    std::weak_ptr<const GridData> previewMap;
};
// The map view's tool state, created on first use; the pointer stays valid until exit. Keyed by
// address and object number; a control forgets its state when it is destroyed, so a later one at
// the same address, even with the same number in another VM, starts afresh. What a tool keeps
// per map view belongs in this state, never in a table of its own keyed by the view's address.
ToolState* toolState(script::Object* mapView);
void forgetToolState(const script::Object* mapView);

// The grid the map view edits: its member "grid" when that is a live grid object with a loaded
// map, else null. Holds no reference.
GridObj* toolGrid(script::VM& vm, script::Object* mapView);

// The map view's active mode: its member "editMode" as an int, 1 when absent or undefined.
int toolEditMode(script::VM& vm, script::Object* mapView);

// The block layers of the road and track tools, which object placement calls: (map view, grid,
// cell x, cell z, connection mask, two switches, block kind or -1 for road, height).
using BlockLayer = std::function<void(script::VM&, ControlObj*, GridObj*, int, int, std::uint32_t, bool, bool, int, int)>;
struct ToolBlocks {
    BlockLayer trackBlocks;
    BlockLayer roadBlocks;
};
// The process-wide pair, both empty until the track tools fill them.
ToolBlocks& toolBlocks();

} // namespace vesk::engine
