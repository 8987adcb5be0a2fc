#include "engine/tools/stop_circles.h"

#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/map/neighbours.h"
#include "engine/objects/members.h"
#include "engine/sim/transport/line_natives.h"
#include "engine/tools/picking.h"
#include "script/vm.h"

#include <memory>
#include <optional>
#include <unordered_set>

namespace vesk::engine {

using script::Value;

std::function<void(script::VM&, GridObj*, std::vector<StopCircle>&)> visibleStopCirclesOverride;

namespace {

// The active bit of an object's flags word. Script modules start with the whole upper half set
// (the script controllers of items and stops among them); a plain object starts with none.
constexpr std::uint32_t kStopActiveBit = 0x10000;

bool stopControllerActive(const script::Object* controller) { return (controller->flags & kStopActiveBit) != 0; }

int stopMemberInt(script::VM& vm, script::Object* o, const std::u16string& name, int absent) {
    const std::optional<Value> v = templateMember(vm, o, name);
    return v ? vm.toInt(*v) : absent;
}

} // namespace

void visibleStopCircles(script::VM& vm, GridObj* grid, std::vector<StopCircle>& out) {
    out.clear();
    if (visibleStopCirclesOverride) return visibleStopCirclesOverride(vm, grid, out);
    if (!grid || !grid->data) return;
    // Looked up per call: a ClassInfo kept across calls would dangle once its VM is gone.
    const script::ClassInfo* stopClass = vm.findClass("gsTransportStopController");
    if (!stopClass) return;
    const std::shared_ptr<GridData> hold = grid->data;
    const GridData& map = *hold;
    const PickCache& cache = pickCache(vm, grid);

    std::vector<script::Object*> candidates = simStopControllers(grid);
    candidates.reserve(candidates.size() + cache.controllers.size());
    for (const auto& [item, controller] : cache.controllers) candidates.push_back(controller.get());

    std::unordered_set<const script::Object*> seen;  // one circle per controller object
    for (script::Object* c : candidates) {
        if (!c || c->destroyed || !c->cls->isA(stopClass) || !stopControllerActive(c)) continue;
        if (!seen.insert(c).second) continue;
        const int index = stopMemberInt(vm, c, u"<item>", -1);
        if (index < 0 || static_cast<std::size_t>(index) >= map.items.size()) continue;
        const GridData::Item& it = map.items[static_cast<std::size_t>(index)];
        if (it.removed || it.templateIndex >= cache.templates.size()) continue;
        const PickTemplateInfo& t = cache.templates[it.templateIndex];
        const ItemFootprint fp = itemFootprint(t.width, t.length, static_cast<std::uint32_t>(t.diagonals), it.rotation);
        const float cs = map.cellSize;
        const float x = static_cast<float>((fp.sizeX >> 1) + it.x - (map.width >> 1)) * cs;
        const float z = static_cast<float>((fp.sizeZ >> 1) + it.z - (map.height >> 1)) * cs;
        const float radius = stopMemberInt(vm, c, u"type", 0) < 2 ? 100.0f : 150.0f;
        out.push_back({x, z, radius});
    }
}

} // namespace vesk::engine
