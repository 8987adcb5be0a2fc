#include "engine/tools/tool_modes.h"

#include "script/object.h"

#include <map>
#include <memory>
#include <utility>

namespace vesk::engine {

std::function<ToolPick(script::VM&, ControlObj*, float, float, bool)> toolPickOverride;
std::function<void(script::VM&, GridObj*, std::uint32_t, bool, bool)> gridSetSelectedOverride;
std::function<void(script::VM&, GridObj*, int, int, int, int)> gridUnselectAreaOverride;

namespace {

std::map<int, ToolMode>& modes() {
    static std::map<int, ToolMode> table;
    return table;
}

} // namespace

void registerToolMode(int number, ToolMode mode) { modes()[number] = std::move(mode); }

const ToolMode* findToolMode(int number) {
    auto found = modes().find(number);
    return found == modes().end() ? nullptr : &found->second;
}

ToolState* toolState(script::Object* mapView) {
    // Keyed by address and object number, so a later control at a freed address starts afresh.
    static std::map<std::pair<script::Object*, std::uint64_t>, std::unique_ptr<ToolState>> states;
    std::unique_ptr<ToolState>& state = states[{mapView, mapView ? mapView->id : 0}];
    if (!state) state = std::make_unique<ToolState>();
    return state.get();
}

ToolPick toolPick(script::VM& vm, ControlObj* mapView, float x, float y, bool items) {
    if (toolPickOverride) return toolPickOverride(vm, mapView, x, y, items);
    return {};
}

void gridSetSelected(script::VM& vm, GridObj* grid, std::uint32_t item, bool selected, bool error) {
    if (gridSetSelectedOverride) gridSetSelectedOverride(vm, grid, item, selected, error);
}

void gridUnselectArea(script::VM& vm, GridObj* grid, int x, int z, int sizeX, int sizeZ) {
    if (gridUnselectAreaOverride) gridUnselectAreaOverride(vm, grid, x, z, sizeX, sizeZ);
}

} // namespace vesk::engine
