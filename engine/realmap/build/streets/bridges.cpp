// Street bridges of the street phase: the ground height under a graph node, and the bridge runs
// that carry short legs over low banks and water at one deck height.
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/streets/graph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace vesk::engine {

namespace {

// A node's cell in the grid (may lie outside it).
void bridgeNodeCell(const GridData& map, const OsmStreetNode& node, int& cx, int& cz) {
    cx = static_cast<int>(std::floor(node.x / map.cellSize + map.width * 0.5));
    cz = static_cast<int>(std::floor(node.z / map.cellSize + map.height * 0.5));
}

// A node that stands by the water in a hollow: water within two cells, and its ground more than
// 2 world units below the highest terrain within five cells.
bool bridgeCandidateNode(const GridData& map, const std::vector<std::uint8_t>& water, const OsmStreetNode& node) {
    if (!node.live || node.slot >= 0 || node.noBridge) return false;
    int cx = 0, cz = 0;
    bridgeNodeCell(map, node, cx, cz);
    bool wet = false;
    for (int dz = -2; dz <= 2 && !wet; ++dz)
        for (int dx = -2; dx <= 2 && !wet; ++dx) {
            const int x = cx + dx, z = cz + dz;
            wet = x >= 0 && z >= 0 && x < map.width && z < map.height &&
                  water[static_cast<std::size_t>(z) * map.width + x] != 0;
        }
    if (!wet) return false;
    const double highest = osmMaxHeightInRect(map, cx - 5, cz - 5, 10, 10) / 256.0 * map.cellSize;
    return osmStreetGroundHeight(map, node.x, node.z) < highest - 2.0;
}

// The highest terrain under 17 evenly spaced points of a leg, its ends included.
double bridgeLegHighestGround(const GridData& map, const OsmStreetNode& a, const OsmStreetNode& b) {
    double highest = -std::numeric_limits<double>::infinity();
    for (int k = 0; k <= 16; ++k) {
        const double t = k / 16.0;
        highest = std::max(highest, osmStreetGroundHeight(map, a.x + (b.x - a.x) * t, a.z + (b.z - a.z) * t));
    }
    return highest;
}

// Whether leg `index` passes over another live leg on the ground that it shares no node with.
bool bridgeLegCrossesStreet(const OsmStreetGraph& graph, std::size_t index) {
    const OsmStreetLeg& leg = graph.legs[index];
    const OsmStreetNode& a = graph.nodes[leg.nodeA];
    const OsmStreetNode& b = graph.nodes[leg.nodeB];
    for (const OsmStreetLeg& other : graph.legs) {
        if (!other.live || other.bridge) continue;
        if (other.nodeA == leg.nodeA || other.nodeA == leg.nodeB || other.nodeB == leg.nodeA || other.nodeB == leg.nodeB)
            continue;
        const OsmStreetNode& p = graph.nodes[other.nodeA];
        const OsmStreetNode& q = graph.nodes[other.nodeB];
        if (osmSegmentsCrossProperly(a.x, a.z, b.x, b.z, p.x, p.z, q.x, q.z)) return true;
    }
    return false;
}

} // namespace

double osmStreetGroundHeight(const GridData& map, double x, double z) {
    if (map.width <= 0 || map.height <= 0 ||
        map.heights.size() != static_cast<std::size_t>(map.width) * static_cast<std::size_t>(map.height))
        return 0.0;
    const double cx = x / map.cellSize + map.width * 0.5;
    const double cz = z / map.cellSize + map.height * 0.5;
    const double fx = std::floor(cx);
    const double fz = std::floor(cz);
    const auto sample = [&](double sx, double sz) {
        const int ix = static_cast<int>(std::clamp(sx, 0.0, map.width - 1.0));
        const int iz = static_cast<int>(std::clamp(sz, 0.0, map.height - 1.0));
        return map.heights[static_cast<std::size_t>(iz) * map.width + ix] / 256.0 * map.cellSize;
    };
    const double tx = cx - fx;
    const double tz = cz - fz;
    const double h0 = sample(fx, fz) * (1 - tx) + sample(fx + 1, fz) * tx;
    const double h1 = sample(fx, fz + 1) * (1 - tx) + sample(fx + 1, fz + 1) * tx;
    return h0 * (1 - tz) + h1 * tz;
}

std::size_t osmRaiseStreetBridges(OsmStreetGraph& graph, const GridData& map, const std::vector<std::uint8_t>& water) {
    const std::size_t nodeCount = graph.nodes.size();
    std::vector<std::uint8_t> candidate(nodeCount, 0);
    if (map.width > 0 && map.height > 0 &&
        water.size() == static_cast<std::size_t>(map.width) * static_cast<std::size_t>(map.height)) {
        for (std::size_t n = 0; n < nodeCount; ++n) candidate[n] = bridgeCandidateNode(map, water, graph.nodes[n]) ? 1 : 0;
    }
    for (OsmStreetLeg& leg : graph.legs) {
        if (!leg.live || leg.endsGiven || leg.kind == 3) continue;
        if (!candidate[leg.nodeA] && !candidate[leg.nodeB]) continue;
        const OsmStreetNode& a = graph.nodes[leg.nodeA];
        const OsmStreetNode& b = graph.nodes[leg.nodeB];
        if (std::hypot(b.x - a.x, b.z - a.z) <= 30.0) leg.bridge = 1;
    }

    // Union-find over the nodes through the live bridge legs; one run per root that has legs.
    std::vector<std::int32_t> parent(nodeCount);
    std::iota(parent.begin(), parent.end(), 0);
    const auto root = [&](std::int32_t n) {
        while (parent[n] != n) n = parent[n] = parent[parent[n]];
        return n;
    };
    for (const OsmStreetLeg& leg : graph.legs) {
        if (!leg.live || !leg.bridge) continue;
        const std::int32_t ra = root(leg.nodeA);
        const std::int32_t rb = root(leg.nodeB);
        if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
    }
    constexpr double kNone = -std::numeric_limits<double>::infinity();
    std::vector<double> land(nodeCount, kNone);
    std::vector<double> deck(nodeCount, kNone);
    std::vector<std::uint8_t> onBridge(nodeCount, 0);
    for (std::size_t i = 0; i < graph.legs.size(); ++i) {
        const OsmStreetLeg& leg = graph.legs[i];
        if (!leg.live || !leg.bridge) continue;
        const std::int32_t run = root(leg.nodeA);
        for (const std::int32_t end : {leg.nodeA, leg.nodeB}) {
            onBridge[end] = 1;
            if (!candidate[end]) land[run] = std::max(land[run], static_cast<double>(graph.nodes[end].height));
        }
        // Over another street the deck leaves room for the traffic below.
        const double clearance = leg.bridgePiece == 1 && bridgeLegCrossesStreet(graph, i) ? 6.0 : 1.0;
        deck[run] = std::max(deck[run],
                             bridgeLegHighestGround(map, graph.nodes[leg.nodeA], graph.nodes[leg.nodeB]) + clearance);
    }
    std::size_t runs = 0;
    for (std::size_t n = 0; n < nodeCount; ++n) runs += deck[n] != kNone ? 1 : 0;
    for (std::size_t n = 0; n < nodeCount; ++n) {
        OsmStreetNode& node = graph.nodes[n];
        if (!onBridge[n] || !node.live || node.slot >= 0) continue;
        const std::int32_t run = root(static_cast<std::int32_t>(n));
        node.height = static_cast<float>(std::max(deck[run], land[run]));
    }
    return runs;
}

} // namespace vesk::engine
