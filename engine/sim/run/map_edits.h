#pragma once
// Map edits reaching a running simulation: the three notices of engine/map/grid_notices.h are
// defined in map_edits.cpp on the operations below. Main thread only, between ticks.
#include "engine/sim/state.h"

#include <cstdint>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

// A rectangle of map cells, both corners inclusive; y counts along the map's height (world z).
struct TouchRect {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Takes off every mover on the map whose nodes from its first held one onward include a node
// marked in `removedNodes` (one byte per lane node) and frees the occupancy of the marked nodes;
// the number of movers taken off. Line vehicles leave the stops they hold and get "onUnspawn",
// parked cars lose their citizen, driving cars with a citizen end their trip, others despawn.
int takeOffRemovedNodes(script::VM& vm, SimState& state, const std::vector<std::uint8_t>& removedNodes);

// Replaces the list by the bounding rectangles of its groups of rectangles within `margin` cells of
// one another, in the order of each group's lowest-numbered member. Compares only rectangles that
// share an 8 x 8-cell bucket of their extents grown by `margin`: near-linear for scattered edits.
void mergeNearRects(std::vector<TouchRect>& rects, int margin);

// Whether the lane node under unit `unit` of the mover (0 the lead) is a tunnel node.
bool unitOnTunnel(const SimState& state, const sim::Mover& mover, int unit);

} // namespace vesk::engine
