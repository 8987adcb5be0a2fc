// Joining a new lane node to the nodes that meet its ends, filing it in its coarse cell, and
// the segment distance the crossing search uses.
#include "engine/sim/lane_cells.h"
#include "engine/sim/lane_graph.h"
#include "engine/vec3_ops.h"

#include <algorithm>

namespace vesk::engine {

using render::Vec3;

namespace {

// Squared distances (world units) within which an end meets a start.
constexpr float kStrictSq = 0.01f;
constexpr float kLooseSq = 20.0f;
constexpr float kLooseAirSq = 500.0f;

float looseSq(std::uint32_t flags) { return sim::linkClass(flags) == kLaneAir ? kLooseAirSq : kLooseSq; }

// Calls visit(const FiledLane&) for the filed nodes around a point that may meet it: air lanes
// link over a wider box.
template <class Visit>
void forEachLinkCandidate(const LaneGraph& graph, const Vec3& p, bool air, Visit&& visit) {
    const int px = sim::pointCell(graph.width, p.x, graph.cellSize);
    const int pz = sim::pointCell(graph.height, p.z, graph.cellSize);
    if (air)
        sim::forEachFiledLane(graph, px - 6, pz - 6, 12, 12, visit);
    else
        sim::forEachFiledLane(graph, px, pz, 0, 0, visit);
}

// Appends `to` to `from`'s out-links once; the in-count follows only a new link.
void addLink(LaneGraph& graph, int from, int to) {
    std::vector<int>& next = graph.nodes[static_cast<std::size_t>(from)].next;
    if (std::find(next.begin(), next.end(), to) != next.end()) return;
    next.push_back(to);
    graph.nodes[static_cast<std::size_t>(to)].inCount += 1;
}

} // namespace

void linkLaneNode(LaneGraph& graph, int index, std::vector<int>& scratch) {
    LaneNode& node = graph.nodes[static_cast<std::size_t>(index)];
    sim::setNodeCell(graph, node);
    const std::uint32_t cls = sim::linkClass(node.flags);
    const bool air = cls == kLaneAir;

    // `node` stays valid: linking changes link lists, never the node array. The candidates that
    // pass are gathered first, so links are added in the walk's order.
    scratch.clear();
    forEachLinkCandidate(graph, node.p0, air, [&](const FiledLane& pred) {
        if (sim::linkClass(pred.flags) != cls || dot(node.t0, pred.t1) <= 0.1f) return;
        const bool loose = (pred.flags & kLaneLooseEnd) || (node.flags & kLaneLooseStart);
        if (distSq(pred.p1, node.p0) < (loose ? looseSq(node.flags) : kStrictSq)) scratch.push_back(pred.node);
    });
    for (int r : scratch) addLink(graph, r, index);
    scratch.clear();
    forEachLinkCandidate(graph, node.p1, air, [&](const FiledLane& succ) {
        if (sim::linkClass(succ.flags) != cls || dot(succ.t0, node.t1) <= 0.1f) return;
        const bool loose = (node.flags & kLaneLooseEnd) || (succ.flags & kLaneLooseStart);
        if (distSq(node.p1, succ.p0) < (loose ? looseSq(node.flags) : kStrictSq)) scratch.push_back(succ.node);
    });
    for (int c : scratch) addLink(graph, index, c);

    if (graph.cellHeads.empty()) return;
    if (graph.cellLanes.size() != graph.cellHeads.size()) graph.cellLanes.resize(graph.cellHeads.size());
    const auto cell = static_cast<std::size_t>(sim::coarseCellOf(graph, node.cellX, node.cellZ));
    FiledLanes& list = graph.cellLanes[cell];
    // Filing twice would put the node in its list twice, or make the list a cycle.
    for (const FiledLane& f : list.lanes)
        if (f.node == index) return;
    int& head = graph.cellHeads[cell];
    node.nextInCell = head;
    head = index;
    list.cells.push_back({node.cellX, node.cellZ});
    list.lanes.push_back({index, node.cellX, node.cellZ, node.flags, node.p0, node.p1, node.t0, node.t1});
}

float segmentDistanceSq(const Vec3& p0, const Vec3& p1, const Vec3& q0, const Vec3& q1) {
    constexpr float kEps = 1e-9f;
    const Vec3 d1 = sub(p1, p0), d2 = sub(q1, q0), r = sub(p0, q0);
    const float a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r);
    if (a <= kEps && e <= kEps) return dot(r, r);
    float s = 0.0f, t = 0.0f;
    if (a <= kEps) {
        t = std::clamp(f / e, 0.0f, 1.0f);
    } else {
        const float c = dot(d1, r);
        if (e <= kEps) {
            s = std::clamp(-c / a, 0.0f, 1.0f);
        } else {
            const float b = dot(d1, d2);
            const float denom = a * e - b * b;
            s = denom != 0.0f ? std::clamp((b * f - c * e) / denom, 0.0f, 1.0f) : 0.0f;
            t = (b * s + f) / e;
            if (t < 0.0f) {
                t = 0.0f;
                s = std::clamp(-c / a, 0.0f, 1.0f);
            } else if (t > 1.0f) {
                t = 1.0f;
                s = std::clamp((b - c) / a, 0.0f, 1.0f);
            }
        }
    }
    const Vec3 cp{p0.x + d1.x * s, p0.y + d1.y * s, p0.z + d1.z * s};
    const Vec3 cq{q0.x + d2.x * t, q0.y + d2.y * t, q0.z + d2.z * t};
    return distSq(cp, cq);
}

} // namespace vesk::engine

