#pragma once
// The culling volume the picking code hands to the simulation's pick views.
#include "render/math.h"

#include <cstdint>

namespace vesk::engine {

struct SimPickCull {
    render::Vec3 rayStart, rayEnd;
    float columnOffset = 0, rowOffset = 0;  // added to world x and z before dividing by the cell size
    float cellSize = 1;
    std::int32_t minColumn = 0, minRow = 0, maxColumn = -1, maxRow = -1;  // inclusive
};

} // namespace vesk::engine
