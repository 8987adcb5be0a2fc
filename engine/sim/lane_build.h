#pragma once
// Building a map's lane graph from its items and water.
#include <cstdint>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct GridData;
struct LaneGraph;

// Rebuilds `graph` for the map; `cellFlags` (one per cell, from the file's terrain section) may be
// null. Item lanes are not built yet: the graph is reset to the map's size and left empty.
void buildLaneGraph(script::VM& vm, GridObj* grid, const GridData& map, LaneGraph& graph,
                    const std::vector<std::uint16_t>* cellFlags);

} // namespace vesk::engine
