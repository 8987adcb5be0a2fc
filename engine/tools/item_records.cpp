/*
 * Gathers what the tools need to know about templates and placed items into plain records.
 * itemTemplateInfo reads the template object's script members, and gridItemInfo joins them with
 * the stored item, turning footprint and connections by its rotation. unselectPreviewItem and
 * logToolPreview work from that record. Values are copied at the time of the call, so a record
 * doesn't follow later changes to the map.
 */
#include "engine/tools/item_records.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_connections.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_shapes.h"
#include "engine/objects/members.h"
#include "engine/tools/grid_selection.h"
#include "script/vm.h"

#include <algorithm>
#include <optional>

namespace vesk::engine {

// An unknown name gives a record with the name, no object and default values; callers test
// `object` to tell.
ItemTemplateInfo itemTemplateInfo(script::VM& vm, GridObj* grid, const std::string& name) {
    ItemTemplateInfo info;
    info.name = name;
    if (!grid) return info;
    auto found = grid->templateObjects.find(name);
    if (found == grid->templateObjects.end() || !found->second) return info;
    script::Object* object = found->second.get();
    info.object = object;
    // A member the template lacks reads as 0, so a missing width or length is raised to 1 by the
    // clamp below.
    auto integer = [&](const char16_t* member) -> std::int32_t {
        const std::optional<script::Value> v = templateMember(vm, object, member);
        return v ? vm.toInt(*v) : 0;
    };
    // Footprint sides are held at kMaxTemplateSide, as the map index holds them, so that an anchor
    // plus a side stays within 32 bits.
    info.width = std::clamp(integer(u"width"), 1, kMaxTemplateSide);
    info.length = std::clamp(integer(u"length"), 1, kMaxTemplateSide);
    // Read apart from the whole-number members because it is converted from a float to height
    // units; without the member the record keeps its default height.
    if (const std::optional<script::Value> h = templateMember(vm, object, u"height"))
        info.height = templateHeightUnits(vm.toFloat(*h));
    info.negHeight = integer(u"negHeight");
    info.type = integer(u"type");
    info.variation = integer(u"variation");
    info.offsetx = integer(u"offsetx");
    info.offsetz = integer(u"offsetz");
    info.flags = static_cast<std::uint32_t>(integer(u"flags"));
    info.connections = static_cast<std::uint32_t>(integer(u"connections"));
    info.connections2 = static_cast<std::uint32_t>(integer(u"connections2"));
    info.diagonals = static_cast<std::uint32_t>(integer(u"diagonals"));
    return info;
}

GridItemInfo gridItemInfo(script::VM& vm, GridObj* grid, std::uint32_t item) {
    GridItemInfo info;
    if (!grid || !grid->data) return info;
    // Held: a template member read may run script that replaces the map.
    const std::shared_ptr<GridData> hold = grid->data;
    const GridData& map = *hold;
    if (item >= map.items.size() || map.items[item].removed) return info;
    // A copy rather than a reference, since script run by the member reads below could change the
    // item list.
    const GridData::Item it = map.items[item];
    const std::string name = it.templateIndex < map.templateNames.size() ? map.templateNames[it.templateIndex] : std::string();
    info.templateInfo = itemTemplateInfo(vm, grid, name);
    // The record still has `valid` false here, though templateInfo already carries the name.
    if (!info.templateInfo.object) return info;
    const ItemTemplateInfo& t = info.templateInfo;
    info.valid = true;
    info.index = item;
    info.x = it.x;
    info.z = it.z;
    info.height = mapHeightOf(map, it.height);
    // Only the low two bits count, so a stored 5 is rotation 1.
    info.rotation = it.rotation & 3;
    const ItemFootprint fp = itemFootprint(t.width, t.length, t.diagonals, info.rotation);
    info.width = fp.sizeX;
    info.length = fp.sizeZ;
    info.cover = fp.diagonals;
    // Links are stored one higher than the item they name: 0 becomes -1 for no link, and 8 becomes
    // item 7. The wider type lets 0 go below zero instead of wrapping.
    info.linked = static_cast<std::int32_t>(static_cast<std::int64_t>(it.link) - 1);
    info.flags = t.flags | it.flags;
    // Connections turn two steps for each quarter turn, so rotation 3 passes 6.
    info.connections = rotateConnections(t.connections, 2 * info.rotation);
    info.connections2 = rotateConnections(t.connections2, 2 * info.rotation);
    return info;
}

void unselectPreviewItem(script::VM& vm, GridObj* grid, std::uint32_t item) {
    const GridItemInfo info = gridItemInfo(vm, grid, item);
    if (info.valid) gridUnselectArea(vm, grid, info.x, info.z, info.width, info.length);
    // Done even when the record isn't valid and no area could be cleared, so the item's own
    // selection bits go in either case.
    gridSetSelected(vm, grid, item, false, false);
}

bool toolDebugLog() {
    // The environment is read on the first call only; setting the variable later in the run has no
    // effect.
    static const bool set = envVar("VESK_DEBUG_TOOLS") != nullptr;
    return set;
}

// `conflict` is the caller's verdict and is printed as given; the loop below tests each neighbour
// itself to name those involved.
void logToolPreview(script::VM& vm, GridObj* grid, std::uint32_t item, bool conflict) {
    if (!toolDebugLog() || !grid || !grid->data) return;
    const GridItemInfo p = gridItemInfo(vm, grid, item);
    logWrite(LogLevel::Info,
             formatString("tool preview %u %s at %d,%d y %d size %dx%d orient %d conn %08x flags %08x: %s", item,
                          p.templateInfo.name.c_str(), p.x, p.z, p.height, p.width, p.length, p.rotation, p.connections,
                          p.flags, conflict ? "CONFLICT" : "ok"));
    // The last covered cell, not the one after it: x 10 with width 3 gives 12. The sum is made in
    // 64 bits and then held at INT32_MAX, so an item near the top of the range can't overflow.
    const std::int64_t x1 = std::int64_t{p.x} + p.width - 1, z1 = std::int64_t{p.z} + p.length - 1;
    for (std::uint32_t n : gridItemsNear(vm, grid, p.x, p.z, static_cast<int>(std::min<std::int64_t>(x1, INT32_MAX)),
                                         static_cast<int>(std::min<std::int64_t>(z1, INT32_MAX)))) {
        // The preview may turn up among its own neighbours, so it is skipped before the conflict
        // test.
        if (n == item || !gridItemsConflict(vm, grid, n, item)) continue;
        const GridItemInfo o = gridItemInfo(vm, grid, n);
        logWrite(LogLevel::Info, formatString("  conflicts with %u %s at %d,%d y %d size %dx%d conn %08x flags %08x", n,
                                              o.templateInfo.name.c_str(), o.x, o.z, o.height, o.width, o.length,
                                              o.connections, o.flags));
    }
}

} // namespace vesk::engine
