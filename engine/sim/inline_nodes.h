#pragma once
// Run-time lane nodes (flag 0x2000000) that exist for one mover.
namespace vesk::engine {

struct SimState;
struct LaneNode;

namespace sim {

// Adds `node` as a run-time node that exists for one mover: flagged 0x2000000 (not removed, not
// 0x1000000), no out-links, its length the straight distance between its ends and its cell that
// of its midpoint. Reuses a freed slot when there is one; the slot's claim record is free. Not
// filed in the graph's cell lists. Returns the node index.
int newInlineNode(SimState& state, LaneNode node);
// Frees a live run-time node: flags it removed, resets its claim record and lists it for reuse.
// Other nodes are left alone; links and cell entry are not touched.
void freeInlineNode(SimState& state, int node);

} // namespace sim

} // namespace vesk::engine
