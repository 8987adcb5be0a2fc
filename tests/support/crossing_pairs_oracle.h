#pragma once
// The crossing-pair search as a plain walk: for every new node, a box query of the cells within 4
// of its cell, each node it offers tested in the order offered. The reference the indexed search
// of the lane graph is checked against: the same pairs in the same order in every list.
#include "engine/sim/lane_graph.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vesk::test {

inline std::size_t crossingPairsByQuery(engine::LaneGraph& graph, int first) {
    constexpr std::uint32_t kRemoved = engine::kLaneRemoved, kNoCrossing = engine::kLaneNoCrossing;
    constexpr std::uint32_t kLoose = engine::kLaneLooseStart | engine::kLaneLooseEnd;
    std::vector<render::Vec3> mid(graph.nodes.size());
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) mid[i] = engine::laneBezier(graph.nodes[i], 0.5f);
    auto has = [](const std::vector<int>& list, int v) { return std::find(list.begin(), list.end(), v) != list.end(); };
    std::size_t pairs = 0;
    std::vector<int> found;
    for (int r = std::max(first, 0); r < static_cast<int>(graph.nodes.size()); ++r) {
        const auto ri = static_cast<std::size_t>(r);
        if (graph.nodes[ri].flags & (kRemoved | kNoCrossing)) continue;
        graph.query(graph.nodes[ri].cellX - 1, graph.nodes[ri].cellZ - 1, 2, 2, 0, found);
        for (int cIndex : found) {
            const auto ci = static_cast<std::size_t>(cIndex);
            if (cIndex >= r) continue;
            engine::LaneNode& rn = graph.nodes[ri];
            engine::LaneNode& cn = graph.nodes[ci];
            if ((cn.flags & kNoCrossing) || has(rn.next, cIndex) || has(cn.next, r)) continue;
            const float d = std::min({engine::segmentDistanceSq(rn.p0, mid[ri], cn.p0, mid[ci]),
                                      engine::segmentDistanceSq(rn.p0, mid[ri], mid[ci], cn.p1),
                                      engine::segmentDistanceSq(mid[ri], rn.p1, cn.p0, mid[ci]),
                                      engine::segmentDistanceSq(mid[ri], rn.p1, mid[ci], cn.p1)});
            const float limit = ((rn.flags | cn.flags) & kLoose) ? 5.0f : 0.25f;
            if (d <= limit) {
                rn.crossings.push_back(cIndex);
                cn.crossings.push_back(r);
                ++pairs;
            }
        }
    }
    return pairs;
}

} // namespace vesk::test
