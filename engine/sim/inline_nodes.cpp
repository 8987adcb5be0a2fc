/*
 * Keeps a pool of run-time lane nodes inside the graph's node list: freed indices go on a stack
 * and are taken from its back before the list grows. Node, claim record and lane drive data are
 * updated together for the same index.
 */
#include "engine/sim/inline_nodes.h"

#include "engine/sim/lane_cells.h"
#include "engine/sim/state.h"

#include <cmath>

namespace vesk::engine::sim {

int newInlineNode(SimState& state, LaneNode node) {
    node.flags = (node.flags & ~(kLaneRemoved | 0x1000000u)) | kLaneRuntime;
    node.next.clear();
    const float dx = node.p1.x - node.p0.x, dy = node.p1.y - node.p0.y, dz = node.p1.z - node.p0.z;
    node.length = std::sqrt(dx * dx + dy * dy + dz * dz);
    LaneGraph& g = state.graph;
    setNodeCell(g, node);
    std::size_t index = g.nodes.size();
    // A freed slot past the node list (left from a graph since rebuilt) is dropped.
    while (index == g.nodes.size() && !state.freeInlineNodes.empty()) {
        if (state.freeInlineNodes.back() < g.nodes.size()) index = state.freeInlineNodes.back();
        state.freeInlineNodes.pop_back();
    }
    // Appending may move the node list, so references into graph.nodes must not be held across
    // this call.
    if (index < g.nodes.size()) g.nodes[index] = std::move(node);
    else g.nodes.push_back(std::move(node));
    if (state.nodeRt.size() < g.nodes.size()) state.nodeRt.resize(g.nodes.size());
    state.nodeRt[index] = NodeRt{};
    syncLaneDrive(state, static_cast<int>(index));
    return static_cast<int>(index);
}

void freeInlineNode(SimState& state, int node) {
    if (node < 0 || static_cast<std::size_t>(node) >= state.graph.nodes.size()) return;
    LaneNode& n = state.graph.nodes[static_cast<std::size_t>(node)];
    // Only a run-time node not yet removed passes, so freeing twice cannot list one slot twice and
    // hand it to two movers.
    if ((n.flags & (kLaneRuntime | kLaneRemoved)) != kLaneRuntime) return;
    n.flags |= kLaneRemoved;
    syncLaneDrive(state, node);
    if (static_cast<std::size_t>(node) < state.nodeRt.size()) state.nodeRt[static_cast<std::size_t>(node)] = NodeRt{};
    state.freeInlineNodes.push_back(static_cast<std::uint32_t>(node));
}

} // namespace vesk::engine::sim
