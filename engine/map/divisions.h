#pragma once
// The square divisions the map renderer cuts a map into: 2^divisionShift cells a side (at most
// 256), column dx and row dz counted from the map's first corner, the map centred on the world
// origin. Caches of drawn geometry file their meshes by these divisions.
#include "engine/map/grid.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

// Cells a side of one division.
inline int mapDivisionCells(const GridData& map) {
    return 1 << std::min(static_cast<unsigned>(map.divisionShift), 8u);
}

// World x of the centre of division column dx (and z of row dz with the map's height).
// Arithmetic shifts of signed 32-bit values: (15 - 16) >> 1 is -1, not 0.
inline float mapDivisionCentre(int cells, int mapCells, float cellSize, int index) {
    return static_cast<float>(index * cells - ((mapCells - cells) >> 1)) * cellSize;
}

// The division column (or row) whose square holds world coordinate `v`, also outside the map;
// kept within +-2^20 for coordinates far out or not finite.
inline int mapDivisionIndex(int cells, int mapCells, float cellSize, float v) {
    constexpr double kFar = 1 << 20;
    if (!(cellSize > 0) || !std::isfinite(v)) return 0;
    const double at = (static_cast<double>(v) / cellSize + ((mapCells - cells) >> 1)) / cells + 0.5;
    return static_cast<int>(std::floor(std::clamp(at, -kFar, kFar)));
}

} // namespace vesk::engine
