/*
 * Works out which sides of a placed item connect by reading "connections" from its template object
 * and turning the mask with the item. Each quarter turn moves the bits two places within their
 * byte, so side 0x01 becomes 0x40 after one turn.
 */
#include "engine/map/item_connections.h"

#include "engine/map/grid_object.h"
#include "engine/objects/members.h"
#include "script/vm.h"

#include <optional>
#include <string>

namespace vesk::engine {

std::uint32_t rotateConnections(std::uint32_t mask, int n) {
    // The conversion to unsigned makes negative turns work: -1 becomes 7, one step the other way.
    const unsigned k = static_cast<unsigned>(n) & 7u;
    if (k == 0) return mask;
    std::uint32_t out = 0;
    for (unsigned i = 0; i < 4; ++i) {
        const std::uint32_t b = (mask >> (8 * i)) & 0xFFu;
        out |= (((b >> k) | (b << (8 - k))) & 0xFFu) << (8 * i);
    }
    return out;
}

std::uint32_t gridItemConnections(script::VM& vm, GridObj* grid, unsigned item) {
    if (!grid || !grid->data) return 0;
    const GridData& map = *grid->data;
    if (item >= map.items.size() || map.items[item].removed) return 0;
    // Copied first: reading a template member may run script that replaces the map.
    const int rotation = map.items[item].rotation & 3;
    const std::uint16_t index = map.items[item].templateIndex;
    const std::string name = index < map.templateNames.size() ? map.templateNames[index] : std::string();
    const auto found = grid->templateObjects.find(name);
    if (found == grid->templateObjects.end() || !found->second) return 0;
    const std::optional<script::Value> v = templateMember(vm, found->second.get(), u"connections");
    // A template without the member counts as having no connections.
    const std::uint32_t connections = v ? static_cast<std::uint32_t>(vm.toInt(*v)) : 0;
    return rotateConnections(connections, 2 * rotation);
}

} // namespace vesk::engine
