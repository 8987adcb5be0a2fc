#pragma once
// The connection sides of a map item: its template's "connections" turned by the item's rotation
// (engine/tools/item_records.h has the whole record), and the turning of connection masks.
#include <cstdint>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;

// Each of the four bytes of a connection mask rotated right within the byte by n & 7 bits.
std::uint32_t rotateConnections(std::uint32_t mask, int n);
// Bits 0x01, 0x04, 0x10 and 0x40 are the four sides; 0 without a grid or map, for an index
// outside the items, a removed item or one whose template object is unknown.
std::uint32_t gridItemConnections(script::VM& vm, GridObj* grid, unsigned item);

} // namespace vesk::engine
