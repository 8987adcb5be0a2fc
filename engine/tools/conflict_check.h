#pragma once
// The conflict check of placed items and the turning of connection masks.
#include <cstdint>
#include <set>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;

// Each of the four bytes of a connection mask rotated right within the byte by n & 7 bits.
std::uint32_t rotateConnections(std::uint32_t mask, int n);

// Tests the item against the items around it (without those in `ignore`): the item on the map is
// the first of each pair, `item` the second. The item of a conflicting pair that yields
// (GRID_ITEM_OPTIONAL) is hidden and reported changed. Returns whether a conflict was found.
bool gridCheckConflict(script::VM& vm, GridObj* grid, std::uint32_t item, const std::set<std::uint32_t>& ignore);

} // namespace vesk::engine
