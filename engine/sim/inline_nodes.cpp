#include "engine/sim/inline_nodes.h"

#include "engine/sim/sim_state.h"

namespace vesk::engine::sim {

std::function<bool(const SimState&, const NodeRt&, int)> keptForOverride;

void freeInlineNode(SimState& state, int node) {
    if (node < 0 || static_cast<std::size_t>(node) >= state.graph.nodes.size()) return;
    LaneNode& n = state.graph.nodes[static_cast<std::size_t>(node)];
    if ((n.flags & (kLaneRuntime | kLaneRemoved)) != kLaneRuntime) return;
    n.flags |= kLaneRemoved;
    if (static_cast<std::size_t>(node) < state.nodeRt.size()) state.nodeRt[static_cast<std::size_t>(node)] = NodeRt{};
    state.freeInlineNodes.push_back(static_cast<std::uint32_t>(node));
}

bool keptFor(const SimState& state, const NodeRt& rt, int mover) {
    return keptForOverride && keptForOverride(state, rt, mover);
}

} // namespace vesk::engine::sim
