#pragma once
// The notices through which map edits reach a grid's running simulation; the simulation defines
// them (engine/sim/run/map_edits.cpp). Each does nothing for a grid without a simulation or a map.
#include <array>
#include <cstdint>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;

// Placed and removed items (lane nodes, vehicles, lines, citizens follow).
void simItemsChanged(script::VM& vm, GridObj* grid, const std::vector<std::uint32_t>& added,
                     const std::vector<std::uint32_t>& removed);
// Terrain heights or water changed in the inclusive cell rectangle.
void simTerrainChanged(script::VM& vm, GridObj* grid, int x0, int z0, int x1, int z1);
// Curve roads inside the cell rectangles (x0, z0, x1, z1) changed.
void simCurvesChanged(script::VM& vm, GridObj* grid, const std::vector<std::array<int, 4>>& rects);

} // namespace vesk::engine
