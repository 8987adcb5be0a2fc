/*
 * Keeps the process-wide tables behind the map view's tools: handlers by mode number, tool state
 * by view, and one set of block layers. Registration fills the first, while toolGrid and
 * toolEditMode read the view's members afresh on each call.
 */
#include "engine/tools/tool_modes.h"

#include "engine/map/grid_object.h"
#include "engine/map/timeline.h"
#include "engine/objects/object_members.h"
#include "script/binding.h"
#include "script/vm.h"

#include <map>
#include <memory>
#include <utility>

namespace vesk::engine {

namespace {

// Mode number -> handlers; filled while engines are built, never shrunk.
std::map<int, ToolMode>& registeredToolModes() {
    static std::map<int, ToolMode> table;
    return table;
}

} // namespace

void registerToolMode(int number, ToolMode mode) { registeredToolModes()[number] = std::move(mode); }

// The pointer stays valid as modes are added; registering the same number again changes the
// handlers behind it.
const ToolMode* findToolMode(int number) {
    auto found = registeredToolModes().find(number);
    return found == registeredToolModes().end() ? nullptr : &found->second;
}

ToolState* toolState(script::Object* mapView) {
    static std::map<std::pair<script::Object*, std::uint64_t>, std::unique_ptr<ToolState>> states;
    // The id in the key gives a different object at a reused address its own state.
    std::unique_ptr<ToolState>& state = states[{mapView, mapView ? mapView->id : 0}];
    if (!state) state = std::make_unique<ToolState>();
    return state.get();
}

GridObj* toolGrid(script::VM& vm, script::Object* mapView) {
    if (!mapView) return nullptr;
    const script::Value v = storedMember(vm, mapView, u"grid");
    if (!v.is(script::Tag::Object)) return nullptr;
    GridObj* grid = asGrid(v.objectPtr());
    // Callers can use data of a non-null result unchecked.
    return grid && !grid->destroyed && grid->data ? grid : nullptr;
}

int toolEditMode(script::VM& vm, script::Object* mapView) {
    if (!mapView) return 1;
    const std::optional<script::Value> mode = templateMember(vm, mapView, u"editMode");
    return mode ? mode->toInt() : 1;
}

ToolBlocks& toolBlocks() {
    static ToolBlocks blocks;
    return blocks;
}

} // namespace vesk::engine
