#include "engine/tools/modes.h"

#include "engine/map/grid_object.h"
#include "engine/map/timeline.h"
#include "engine/objects/members.h"
#include "script/binding.h"
#include "script/vm.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace {

// Mode number -> handlers; filled while engines are built, never shrunk.
std::map<int, ToolMode>& registeredToolModes() {
    static std::map<int, ToolMode> table;
    return table;
}

} // namespace

void registerToolMode(int number, ToolMode mode) { registeredToolModes()[number] = std::move(mode); }

const ToolMode* findToolMode(int number) {
    auto found = registeredToolModes().find(number);
    return found == registeredToolModes().end() ? nullptr : &found->second;
}

namespace {

using ToolStateTable = std::map<std::pair<const script::Object*, std::uint64_t>, std::unique_ptr<ToolState>>;

// Never destroyed: a state's last references may destroy controls, which forget their states,
// while the process exits.
ToolStateTable& liveToolStates() {
    static auto* states = new ToolStateTable;
    return *states;
}

} // namespace

ToolState* toolState(script::Object* mapView) {
    std::unique_ptr<ToolState>& state = liveToolStates()[{mapView, mapView ? mapView->id : 0}];
    if (!state) state = std::make_unique<ToolState>();
    return state.get();
}

void forgetToolState(const script::Object* mapView) {
    if (!mapView) return;
    const auto found = liveToolStates().find({mapView, mapView->id});
    if (found == liveToolStates().end()) return;
    // Object numbers start again in every VM, so a view of a later engine may come to this
    // address with this number: it must not find this state. The state itself stays allocated,
    // as callers may still hold it while the view goes.
    static auto* retired = new std::vector<std::unique_ptr<ToolState>>;
    std::unique_ptr<ToolState> state = std::move(found->second);
    liveToolStates().erase(found);
    retired->push_back(std::move(state));
}

GridObj* toolGrid(script::VM& vm, script::Object* mapView) {
    if (!mapView) return nullptr;
    const script::Value v = storedMember(vm, mapView, u"grid");
    if (!v.is(script::Tag::Object)) return nullptr;
    GridObj* grid = asGrid(v.objectPtr());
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
