#pragma once
// The connection sides of a map item, from its template's type record.
#include <cstdint>
#include <functional>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;

// Bits 0x01, 0x04, 0x10 and 0x40 are the four sides; 0 for an invalid or removed item.
std::uint32_t gridItemConnections(script::VM& vm, GridObj* grid, unsigned item);
// The type records are not read yet: gridItemConnections gives 0 unless a test installed this.
extern std::function<std::uint32_t(script::VM&, GridObj*, unsigned)> gridItemConnectionsOverride;

} // namespace vesk::engine
