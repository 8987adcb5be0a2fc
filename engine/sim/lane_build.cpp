// The lane graph of a map. Only the empty graph of the map's size is made so far.
#include "engine/sim/lane_build.h"

#include "engine/map/grid.h"
#include "engine/sim/lane_graph.h"

namespace vesk::engine {

void buildLaneGraph(script::VM&, GridObj*, const GridData& map, LaneGraph& graph, const std::vector<std::uint16_t>*) {
    resetLaneGraph(graph, map);
}

} // namespace vesk::engine
