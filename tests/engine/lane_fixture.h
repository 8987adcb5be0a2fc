#pragma once
// Small lane graphs for the lane tests: straight nodes, an empty graph sized like a map, and a
// check of the graph's structural invariants.
#include "engine/map/grid.h"
#include "engine/sim/lane_graph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vesk::test {

using engine::LaneGraph;
using engine::LaneNode;
using render::Vec3;

// A straight node from p0 to p1 (t0 = t1 = the chord direction) of the given speed.
inline LaneNode straightLane(Vec3 p0, Vec3 p1, std::uint32_t flags, float speed = 6.0f) {
    LaneNode n;
    n.flags = flags;
    n.p0 = p0;
    n.p1 = p1;
    const float dx = p1.x - p0.x, dy = p1.y - p0.y, dz = p1.z - p0.z;
    n.length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (n.length > 0) n.t0 = n.t1 = {dx / n.length, dy / n.length, dz / n.length};
    n.speed = speed;
    n.curveSpeed = 20.0f;
    return n;
}

// A node from p0 to p1 with the given end directions (length still the chord's).
inline LaneNode bentLane(std::uint32_t flags, Vec3 p0, Vec3 p1, Vec3 t0, Vec3 t1) {
    LaneNode n = straightLane(p0, p1, flags);
    n.t0 = t0;
    n.t1 = t1;
    return n;
}

inline engine::GridData laneMap(int width, int height, float cellSize = 3.0f, std::uint16_t cellFlags = 0) {
    engine::GridData map;
    map.width = width;
    map.height = height;
    map.cellSize = cellSize;
    map.cellFlags.assign(map.cells(), cellFlags);
    return map;
}

inline LaneGraph emptyGraph(int width, int height, float cellSize = 3.0f) {
    LaneGraph g;
    engine::resetLaneGraph(g, laneMap(width, height, cellSize));
    return g;
}

// Appends and links the node; returns its index.
inline int addLane(LaneGraph& g, LaneNode node) {
    std::vector<int> scratch;
    g.nodes.push_back(std::move(node));
    const int index = static_cast<int>(g.nodes.size()) - 1;
    engine::linkLaneNode(g, index, scratch);
    return index;
}

// A water lattice over the map, every lane linked as the graph builder does it.
inline LaneGraph latticeGraph(const engine::GridData& map) {
    LaneGraph g;
    engine::resetLaneGraph(g, map);
    std::vector<LaneNode> lanes;
    engine::waterLattice(map, map.cellFlags, lanes);
    std::vector<int> scratch;
    for (LaneNode& n : lanes) {
        g.nodes.push_back(std::move(n));
        engine::linkLaneNode(g, static_cast<int>(g.nodes.size()) - 1, scratch);
    }
    g.waterLanes = static_cast<std::uint32_t>(g.nodes.size());
    return g;
}

// The first difference between two graphs in what linking sets: each node's cell, out-links (in
// order), in-count and cell-list successor, and the cell lists; "" when there is none.
inline std::string laneLinkingDifference(const LaneGraph& a, const LaneGraph& b) {
    if (a.nodes.size() != b.nodes.size()) return "node counts differ";
    for (std::size_t i = 0; i < a.nodes.size(); ++i) {
        const LaneNode &x = a.nodes[i], &y = b.nodes[i];
        const std::string at = "node " + std::to_string(i) + ": ";
        if (x.cellX != y.cellX || x.cellZ != y.cellZ) return at + "cells differ";
        if (x.next != y.next) return at + "out-links differ";
        if (x.inCount != y.inCount) return at + "in-counts differ";
        if (x.nextInCell != y.nextInCell) return at + "cell lists differ";
    }
    if (a.cellHeads != b.cellHeads) return "cell heads differ";
    for (std::size_t c = 0; c < a.cellLanes.size() && c < b.cellLanes.size(); ++c) {
        const auto& x = a.cellLanes[c].nodes;
        const auto& y = b.cellLanes[c].nodes;
        if (x.size() != y.size()) return "cell " + std::to_string(c) + ": filed counts differ";
        for (std::size_t k = 0; k < x.size(); ++k)
            if (x[k] != y[k]) return "cell " + std::to_string(c) + ": filing order differs";
    }
    if (a.cellLanes.size() != b.cellLanes.size()) return "cell list counts differ";
    for (int side = 0; side < 2; ++side) {
        const auto& x = side ? a.endLists : a.startLists;
        const auto& y = side ? b.endLists : b.startLists;
        if (x.size() != y.size()) return "end list counts differ";
        for (std::size_t c = 0; c < x.size(); ++c) {
            const std::string at = (side ? "end list " : "start list ") + std::to_string(c);
            if (x[c].ends.size() != y[c].ends.size()) return at + ": filed counts differ";
            for (std::size_t k = 0; k < x[c].ends.size(); ++k)
                if (x[c].ends[k].node != y[c].ends[k].node) return at + ": filing order differs";
        }
    }
    return "";
}

// Where a start or end list of coarse cell `cell` along one axis records a world coordinate: in
// 1/256 of the coarse cell (8 map cells) from its low edge, floored, held to 0 .. 255, NaN 0.
inline int endListPlace(float w, int size, float cellSize, int cell) {
    const double t = std::floor(((static_cast<double>(w) / cellSize + size * 0.5) / 8.0 - cell) * 256.0);
    return t >= 0.0 ? static_cast<int>(std::min(t, 255.0)) : 0;
}

// The first broken invariant, or "" when all hold: every live node in exactly one cell list (its
// own cell's), removed nodes in none; `inCount` equal to the live nodes listing the node, and no
// live node listing a removed one; `crossings` symmetric; no duplicate in `next`.
inline std::string laneInvariantError(const LaneGraph& g) {
    const std::size_t n = g.nodes.size();
    std::vector<int> filed(n, 0);
    for (std::size_t c = 0; c < g.cellHeads.size(); ++c) {
        std::size_t steps = 0;
        for (int i = g.cellHeads[c]; i >= 0; i = g.nodes[static_cast<std::size_t>(i)].nextInCell) {
            if (++steps > n) return "cell list " + std::to_string(c) + " has a cycle";
            const LaneNode& node = g.nodes[static_cast<std::size_t>(i)];
            int cx = std::clamp(node.cellX >> 3, 0, g.cellsX - 1), cz = std::clamp(node.cellZ >> 3, 0, g.cellsZ - 1);
            if (static_cast<std::size_t>(cx + cz * g.cellsX) != c) return "node " + std::to_string(i) + " filed in a foreign cell";
            filed[static_cast<std::size_t>(i)] += 1;
        }
        // The box walks' columns of the list: the same nodes oldest first, with their cells.
        if (g.cellLanes.size() != g.cellHeads.size()) return "cell copies missing";
        const engine::FiledLanes& copy = g.cellLanes[c];
        if (copy.cells.size() != copy.nodes.size()) return "cell " + std::to_string(c) + " copy sizes differ";
        std::size_t k = copy.nodes.size();
        for (int i = g.cellHeads[c]; i >= 0; i = g.nodes[static_cast<std::size_t>(i)].nextInCell) {
            const LaneNode& node = g.nodes[static_cast<std::size_t>(i)];
            if (k == 0) return "cell " + std::to_string(c) + " copy is short";
            --k;
            if (copy.nodes[k] != i || copy.cells[k][0] != node.cellX || copy.cells[k][1] != node.cellZ)
                return "cell " + std::to_string(c) + " copy differs at node " + std::to_string(i);
            if (i > copy.highestNode) return "cell " + std::to_string(c) + " holds a node above its highest";
        }
        if (k != 0) return "cell " + std::to_string(c) + " copy holds unfiled nodes";
    }
    // The link walks' lists by start and by end point: each filed node once in each, with its
    // cell, link flags and that end's point and direction, its place in the cell beside them,
    // `loose` counting the loose ends, in filing order.
    if (g.startLists.size() != g.cellHeads.size() || g.endLists.size() != g.cellHeads.size()) return "end lists missing";
    const auto cellsX = static_cast<std::size_t>(g.cellsX);
    // Places follow the cell size they were filed with: a test that forces an unusable one on a
    // built graph leaves them as they were.
    const bool placed = g.cellSize > 0.0f && std::isfinite(g.cellSize);
    for (int side = 0; side < 2; ++side) {
        const char* name = side ? "end list " : "start list ";
        const std::uint32_t looseBit = side ? engine::kLaneLooseEnd : engine::kLaneLooseStart;
        const auto same = [](const void* a, const void* b, std::size_t size) { return std::memcmp(a, b, size) == 0; };
        std::vector<int> seen(n, 0);
        for (std::size_t c = 0; c < g.cellHeads.size(); ++c) {
            const engine::FiledEnds& list = (side ? g.endLists : g.startLists)[c];
            const std::string at = name + std::to_string(c);
            if (list.places.size() != list.ends.size()) return at + ": column sizes differ";
            std::uint32_t loose = 0;
            for (std::size_t k = 0; k < list.ends.size(); ++k) {
                const engine::FiledEnd& e = list.ends[k];
                if (e.node < 0 || static_cast<std::size_t>(e.node) >= n) return at + " holds no node";
                const LaneNode& node = g.nodes[static_cast<std::size_t>(e.node)];
                const Vec3& p = side ? node.p1 : node.p0;
                const Vec3& t = side ? node.t1 : node.t0;
                if (!same(&e.point, &p, sizeof p) || !same(&e.dir, &t, sizeof t) || e.cellX != node.cellX || e.cellZ != node.cellZ ||
                    (e.flags & engine::kLaneLinkMask) != (node.flags & engine::kLaneLinkMask) ||
                    (e.flags & looseBit) != (node.flags & looseBit) ||
                    (placed && (list.places[k][0] != endListPlace(p.x, g.width, g.cellSize, static_cast<int>(c % cellsX)) ||
                                list.places[k][1] != endListPlace(p.z, g.height, g.cellSize, static_cast<int>(c / cellsX)))))
                    return at + " differs at node " + std::to_string(e.node);
                if (k > 0 && list.ends[k - 1].filed >= e.filed) return at + " is out of filing order";
                loose += (e.flags & looseBit) != 0;
                seen[static_cast<std::size_t>(e.node)] += 1;
            }
            if (loose != list.loose) return at + " miscounts its loose ends";
        }
        for (std::size_t i = 0; i < n; ++i)
            if (seen[i] != filed[i]) return "node " + std::to_string(i) + " in the " + name + "s " + std::to_string(seen[i]) + " times";
    }
    std::vector<int> listers(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const LaneNode& node = g.nodes[i];
        const bool removed = node.flags & engine::kLaneRemoved;
        if (filed[i] != (removed ? 0 : 1)) return "node " + std::to_string(i) + " filed " + std::to_string(filed[i]) + " times";
        if (removed && (!node.next.empty() || !node.crossings.empty())) return "removed node " + std::to_string(i) + " keeps links";
        for (std::size_t a = 0; a < node.next.size(); ++a) {
            for (std::size_t b = a + 1; b < node.next.size(); ++b)
                if (node.next[a] == node.next[b]) return "node " + std::to_string(i) + " lists a successor twice";
            if (g.nodes[static_cast<std::size_t>(node.next[a])].flags & engine::kLaneRemoved)
                return "node " + std::to_string(i) + " leads into removed node " + std::to_string(node.next[a]);
            if (!removed) listers[static_cast<std::size_t>(node.next[a])] += 1;
        }
        for (int c : node.crossings) {
            const auto& other = g.nodes[static_cast<std::size_t>(c)].crossings;
            if (std::count(other.begin(), other.end(), static_cast<int>(i)) != 1)
                return "crossing " + std::to_string(i) + "-" + std::to_string(c) + " is not symmetric";
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        if (g.nodes[i].inCount != listers[i])
            return "node " + std::to_string(i) + " inCount " + std::to_string(g.nodes[i].inCount) + ", listed by " +
                   std::to_string(listers[i]);
    return "";
}

} // namespace vesk::test
