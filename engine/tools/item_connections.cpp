/*
 * Forwards an item's connection query to the installed override, and answers 0 while none is set.
 */
#include "engine/tools/item_connections.h"

namespace vesk::engine {

std::function<std::uint32_t(script::VM&, GridObj*, unsigned)> gridItemConnectionsOverride;

std::uint32_t gridItemConnections(script::VM& vm, GridObj* grid, unsigned item) {
    return gridItemConnectionsOverride ? gridItemConnectionsOverride(vm, grid, item) : 0;
}

} // namespace vesk::engine
