// Joining a new lane node to the nodes that meet its ends, filing it in its coarse cell, and
// the segment distance the crossing search uses.
#include "engine/sim/lane_cells.h"
#include "engine/sim/lane_graph.h"
#include "engine/runtime/vec3_ops.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::engine {

using render::Vec3;

namespace {

// Squared distances (world units) within which an end meets a start.
constexpr float kStrictSq = 0.01f;
constexpr float kLooseSq = 20.0f;
constexpr float kLooseAirSq = 500.0f;

// Walks every filed node of a list.
std::size_t wholeFiledList(std::size_t, const FiledLanes& list) { return list.cells.size(); }

// Whether a filed end at (end[0], end[1]) may lie within `bound` (squared) of p: false only when
// the horizontal terms alone reach it. They are the first terms of distSq's sum, which adding the
// height term can only round up, so a node passed over here fails a distance test within `bound`;
// a NaN passes.
bool mayReach(const float* end, const Vec3& p, float bound) {
    const float dx = end[0] - p.x, dz = end[1] - p.z;
    return !(dx * dx + dz * dz >= bound);
}

// The widest reach a node of `n`'s link class links over: only nodes of its own class meet it.
float widestReach(const FiledLane& n) { return sim::linkClass(n.flags) == kLaneAir ? kLooseAirSq : kLooseSq; }

// Calls visit(const FiledLane&) for the filed nodes around a point that may meet it (of each
// list, those `listEnd` lets through): air lanes link over a wider box. A node whose end in
// `side` lies beyond the reach it could link over is passed over: the strict one when neither n's
// end at the point (`nLoose`) nor any end in `side` of the list (`looseCount`) is loose.
template <class ListEnd, class Visit>
void forEachLinkCandidate(const LaneGraph& graph, const FiledLane& n, const Vec3& p, bool nLoose,
                          std::size_t side, std::uint32_t FiledLanes::*looseCount,
                          ListEnd&& listEnd, Visit&& visit) {
    const int px = sim::pointCell(graph.width, p.x, graph.cellSize);
    const int pz = sim::pointCell(graph.height, p.z, graph.cellSize);
    const float widest = widestReach(n);
    const auto near = [&](const FiledLanes& list, std::size_t k) {
        return mayReach(list.ends[k].data() + side, p, nLoose || list.*looseCount ? widest : kStrictSq);
    };
    if (sim::linkClass(n.flags) == kLaneAir)
        sim::forEachFiledLaneNear(graph, px - 6, pz - 6, 12, 12, listEnd, near, visit);
    else
        sim::forEachFiledLaneNear(graph, px, pz, 0, 0, listEnd, near, visit);
}

// Whether `from`'s end meets `to`'s start: the same link class, directions that do not turn back
// (a NaN direction does not count as turning back), and ends within the strict distance, or the
// loose one when `from`'s end or `to`'s start is loose. Computed whole, without branches: in
// scattered placement the candidates of a walk pass or fail at random.
bool endMeetsStart(const FiledLane& from, const FiledLane& to) {
    const std::uint32_t cls = sim::linkClass(to.flags);
    const bool loose = ((from.flags & kLaneLooseEnd) | (to.flags & kLaneLooseStart)) != 0;
    const float reach = loose ? (cls == kLaneAir ? kLooseAirSq : kLooseSq) : kStrictSq;
    const unsigned same = sim::linkClass(from.flags) == cls, ahead = !(dot(to.t0, from.t1) <= 0.1f);
    const unsigned near = distSq(from.p1, to.p0) < reach;
    return (same & ahead & near) != 0;
}

// Calls found(r) for each filed node r whose end meets n's start, in the walk's order.
template <class ListEnd, class Found>
void forEachPredecessor(const LaneGraph& graph, const FiledLane& n, ListEnd&& listEnd, Found&& found) {
    forEachLinkCandidate(graph, n, n.p0, (n.flags & kLaneLooseStart) != 0, 2, &FiledLanes::looseEnds, listEnd, [&](const FiledLane& pred) {
        if (endMeetsStart(pred, n)) found(pred.node);
    });
}

// Calls found(c) for each filed node c whose start meets n's end, in the walk's order.
template <class ListEnd, class Found>
void forEachSuccessor(const LaneGraph& graph, const FiledLane& n, ListEnd&& listEnd, Found&& found) {
    forEachLinkCandidate(graph, n, n.p1, (n.flags & kLaneLooseEnd) != 0, 0, &FiledLanes::looseStarts, listEnd, [&](const FiledLane& succ) {
        if (endMeetsStart(n, succ)) found(succ.node);
    });
}

// Appends `to` to an out-link list unless it is there; true when appended.
bool appendLink(std::vector<int>& next, int to) {
    if (std::find(next.begin(), next.end(), to) != next.end()) return false;
    next.push_back(to);
    return true;
}

// Appends `to` to `from`'s out-links once; the in-count follows only a new link.
void addLink(LaneGraph& graph, int from, int to) {
    if (appendLink(graph.nodes[static_cast<std::size_t>(from)].next, to)) graph.nodes[static_cast<std::size_t>(to)].inCount += 1;
}

// Files a node with its cell set at the head of its coarse cell's list.
void fileLane(LaneGraph& graph, std::size_t cell, const FiledLane& copy) {
    int& head = graph.cellHeads[cell];
    graph.nodes[static_cast<std::size_t>(copy.node)].nextInCell = head;
    head = copy.node;
    FiledLanes& list = graph.cellLanes[cell];
    list.cells.push_back({copy.cellX, copy.cellZ});
    list.ends.push_back({copy.p0.x, copy.p0.z, copy.p1.x, copy.p1.z});
    list.lanes.push_back(copy);
    list.looseStarts += (copy.flags & kLaneLooseStart) != 0;
    list.looseEnds += (copy.flags & kLaneLooseEnd) != 0;
    list.highestNode = std::max(list.highestNode, copy.node);
}

FiledLane filedCopyOf(int index, const LaneNode& node) {
    return {index, node.cellX, node.cellZ, node.flags, node.p0, node.p1, node.t0, node.t1};
}

// How many of `count` node indices, rising, lie below `node`. Lists wholly older or newer (most,
// when placement follows the map) are answered at once; otherwise a binary search without
// branches: in scattered placement its turns are random, and mispredicted they would cost more
// than the walk they bound.
std::size_t indicesBelow(const int* nodes, std::size_t count, int node) {
    if (count == 0 || nodes[0] >= node) return 0;
    if (nodes[count - 1] < node) return count;
    const int* base = nodes;
    while (count > 1) {
        const std::size_t half = count / 2;
        base += half * static_cast<std::size_t>(base[half - 1] < node);
        count -= half;
    }
    return static_cast<std::size_t>(base - nodes) + static_cast<std::size_t>(*base < node);
}

// One link found by a batch: `to` joins `from`'s out-links.
struct BatchLaneLink {
    int from, to;
};

} // namespace

void linkLaneNode(LaneGraph& graph, int index, std::vector<int>& scratch) {
    LaneNode& node = graph.nodes[static_cast<std::size_t>(index)];
    sim::setNodeCell(graph, node);
    const FiledLane self = filedCopyOf(index, node);

    // Linking changes link lists, never the cell lists. The candidates that pass are gathered
    // first, so links are added in the walk's order.
    scratch.clear();
    forEachPredecessor(graph, self, wholeFiledList, [&](int r) { scratch.push_back(r); });
    for (int r : scratch) addLink(graph, r, index);
    scratch.clear();
    forEachSuccessor(graph, self, wholeFiledList, [&](int c) { scratch.push_back(c); });
    for (int c : scratch) addLink(graph, index, c);

    if (graph.cellHeads.empty()) return;
    if (graph.cellLanes.size() != graph.cellHeads.size()) graph.cellLanes.resize(graph.cellHeads.size());
    const auto cell = static_cast<std::size_t>(sim::coarseCellOf(graph, self.cellX, self.cellZ));
    // Filing twice would put the node in its list twice, or make the list a cycle. A node above
    // every index the list ever held (a node just appended) is not in it; otherwise a filed copy
    // holds the node's cell (its ends do not change), so only copies of that cell are read.
    const FiledLanes& list = graph.cellLanes[cell];
    if (index <= list.highestNode)
        for (std::size_t k = 0; k < list.cells.size(); ++k)
            if (list.cells[k][0] == self.cellX && list.cells[k][1] == self.cellZ && list.lanes[k].node == index) return;
    fileLane(graph, cell, self);
}

// Linking one node at a time in placement order reads and writes wherever each node lies, so a
// map whose items come in scattered order misses the cache on nearly every node. The batch files
// all nodes first, then finds each node's links from the cell lists in coarse-cell order,
// letting a node see only the nodes filed before it; the links found are then sorted into the
// order one-at-a-time linking gives each list, and written node by node.
void linkLaneNodes(LaneGraph& graph, int first) {
    const int end = static_cast<int>(graph.nodes.size());
    first = std::max(first, 0);
    if (first >= end) return;
    for (int i = first; i < end; ++i) sim::setNodeCell(graph, graph.nodes[static_cast<std::size_t>(i)]);
    // Without a grid nothing is filed, and nothing links.
    if (graph.cellHeads.empty()) return;
    if (graph.cellLanes.size() != graph.cellHeads.size()) graph.cellLanes.resize(graph.cellHeads.size());

    // Every node filed earlier has a lower index than the batch's, so in each list the batch's
    // nodes follow the earlier ones in index order. `batchNodes` holds them again, grouped by
    // coarse cell (from `batchBegins`): a compact column for the searches below.
    const std::size_t cellCount = graph.cellLanes.size();
    std::vector<std::uint32_t> filedBefore(cellCount), batchBegins(cellCount + 1, 0);
    for (std::size_t c = 0; c < cellCount; ++c) filedBefore[c] = static_cast<std::uint32_t>(graph.cellLanes[c].cells.size());
    std::vector<std::uint32_t> cellOf(static_cast<std::size_t>(end - first));
    for (int i = first; i < end; ++i) {
        const LaneNode& node = graph.nodes[static_cast<std::size_t>(i)];
        cellOf[static_cast<std::size_t>(i - first)] = static_cast<std::uint32_t>(sim::coarseCellOf(graph, node.cellX, node.cellZ));
        ++batchBegins[cellOf[static_cast<std::size_t>(i - first)] + 1];
    }
    // Lists sized once, in cell order: no regrowth, and neighbouring cells' lists lie close.
    for (std::size_t c = 0; c < cellCount; ++c) {
        const std::uint32_t added = batchBegins[c + 1];
        batchBegins[c + 1] += batchBegins[c];
        if (added == 0) continue;
        graph.cellLanes[c].cells.reserve(filedBefore[c] + added);
        graph.cellLanes[c].ends.reserve(filedBefore[c] + added);
        graph.cellLanes[c].lanes.reserve(filedBefore[c] + added);
    }
    for (int i = first; i < end; ++i)
        fileLane(graph, cellOf[static_cast<std::size_t>(i - first)], filedCopyOf(i, graph.nodes[static_cast<std::size_t>(i)]));
    std::vector<int> batchNodes(static_cast<std::size_t>(end - first));
    for (std::size_t c = 0; c < cellCount; ++c) {
        const std::vector<FiledLane>& lanes = graph.cellLanes[c].lanes;
        for (std::size_t k = filedBefore[c]; k < lanes.size(); ++k) batchNodes[batchBegins[c] + (k - filedBefore[c])] = lanes[k].node;
    }

    // Node n sees the entries of a list older than itself: the earlier nodes and the batch's
    // nodes of lower index. Taking the nodes cell by cell keeps the lists walked in the cache.
    std::vector<BatchLaneLink> links;
    links.reserve(static_cast<std::size_t>(end - first) * 2);
    for (std::size_t c = 0; c < cellCount; ++c) {
        const std::vector<FiledLane>& lanes = graph.cellLanes[c].lanes;
        for (std::size_t k = filedBefore[c]; k < lanes.size(); ++k) {
            const FiledLane& self = lanes[k];
            const auto olderThanSelf = [&](std::size_t cell, const FiledLanes&) {
                return filedBefore[cell] + indicesBelow(batchNodes.data() + batchBegins[cell],
                                                        batchBegins[cell + 1] - batchBegins[cell], self.node);
            };
            forEachPredecessor(graph, self, olderThanSelf, [&](int r) { links.push_back({r, self.node}); });
            forEachSuccessor(graph, self, olderThanSelf, [&](int s) { links.push_back({self.node, s}); });
        }
    }

    // One-at-a-time linking gives node n's list: what it held, then the successors found when n
    // was linked (lower indices, in the walk's order), then each later node whose predecessor n
    // is, by index. Bucket the links by `from`, the first kind before the second.
    std::vector<std::uint32_t> begins(static_cast<std::size_t>(end) + 1, 0);
    for (const BatchLaneLink& l : links) ++begins[static_cast<std::size_t>(l.from) + 1];
    for (std::size_t i = 1; i < begins.size(); ++i) begins[i] += begins[i - 1];
    std::vector<int> targets(links.size());
    std::vector<std::uint32_t> fill(begins.begin(), begins.end() - 1);
    for (const BatchLaneLink& l : links)
        if (l.to < l.from) targets[fill[static_cast<std::size_t>(l.from)]++] = l.to;
    for (const BatchLaneLink& l : links)
        if (l.to > l.from) targets[fill[static_cast<std::size_t>(l.from)]++] = l.to;

    std::vector<int> gained(static_cast<std::size_t>(end), 0);
    for (std::size_t from = 0; from + 1 < begins.size(); ++from) {
        const auto lo = targets.begin() + begins[from], hi = targets.begin() + begins[from + 1];
        if (lo == hi) continue;
        std::sort(std::partition_point(lo, hi, [&](int to) { return to < static_cast<int>(from); }), hi);
        std::vector<int>& next = graph.nodes[from].next;
        next.reserve(next.size() + static_cast<std::size_t>(hi - lo));
        for (auto it = lo; it != hi; ++it)
            if (appendLink(next, *it)) gained[static_cast<std::size_t>(*it)] += 1;
    }
    for (std::size_t i = 0; i < gained.size(); ++i)
        if (gained[i]) graph.nodes[i].inCount += gained[i];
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

