// The lane graph's data side: curve points, versions, the coarse cell index with its box query
// and nearest-node lookup, lane ids, the search cache, and node removal.
#include "engine/sim/lane_graph.h"

#include "engine/map/grid.h"
#include "engine/sim/lane_cells.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vesk::engine {

using render::Vec3;
using sim::truncCell;

namespace {

// Shared by every graph of the process, so versions are unique across graphs.
std::atomic<std::uint64_t> laneVersionCounter{0};

int eraseAll(std::vector<int>& list, int value) {
    const auto end = std::remove(list.begin(), list.end(), value);
    const int erased = static_cast<int>(list.end() - end);
    list.erase(end, list.end());
    return erased;
}

// Takes node n out of a start or end list, true when it was there; `looseBit` is the flag the
// list's `loose` counts.
bool unfileEnd(FiledEnds& list, int n, std::uint32_t looseBit) {
    for (std::size_t k = 0; k < list.ends.size(); ++k)
        if (list.ends[k].node == n) {
            list.loose -= (list.ends[k].flags & looseBit) != 0;
            list.ends.erase(list.ends.begin() + static_cast<std::ptrdiff_t>(k));
            list.places.erase(list.places.begin() + static_cast<std::ptrdiff_t>(k));
            return true;
        }
    return false;
}

} // namespace

Vec3 laneBezier(const LaneNode& node, float t) {
    const float h = node.length / 3.0f;
    const Vec3 c1{node.p0.x + node.t0.x * h, node.p0.y + node.t0.y * h, node.p0.z + node.t0.z * h};
    const Vec3 c2{node.p1.x - node.t1.x * h, node.p1.y - node.t1.y * h, node.p1.z - node.t1.z * h};
    const float u = 1.0f - t;
    const float b0 = u * u * u, b1 = 3.0f * u * u * t, b2 = 3.0f * u * t * t, b3 = t * t * t;
    return {b0 * node.p0.x + b1 * c1.x + b2 * c2.x + b3 * node.p1.x,
            b0 * node.p0.y + b1 * c1.y + b2 * c2.y + b3 * node.p1.y,
            b0 * node.p0.z + b1 * c1.z + b2 * c2.z + b3 * node.p1.z};
}

std::uint64_t takeLaneVersion() { return laneVersionCounter.fetch_add(1) + 1; }

void bumpLaneVersion(LaneGraph& graph) { graph.version = takeLaneVersion(); }

// Every division by the graph's cell size relies on this: a cell size of 0, negative or NaN
// would turn cell arithmetic into infinities and NaNs.
float laneCellSize(const GridData& map) {
    return map.cellSize > 0.0f && std::isfinite(map.cellSize) ? map.cellSize : 3.0f;
}

void resetLaneGraph(LaneGraph& graph, const GridData& map) {
    graph = LaneGraph{};
    graph.width = map.width;
    graph.height = map.height;
    graph.cellSize = laneCellSize(map);
    graph.cellsX = std::max(0, static_cast<int>((static_cast<std::int64_t>(map.width) + 7) >> 3));
    graph.cellsZ = std::max(0, static_cast<int>((static_cast<std::int64_t>(map.height) + 7) >> 3));
    graph.cellHeads.assign(static_cast<std::size_t>(graph.cellsX) * static_cast<std::size_t>(graph.cellsZ), -1);
    graph.cellLanes.assign(graph.cellHeads.size(), {});
    graph.startLists.assign(graph.cellHeads.size(), {});
    graph.endLists.assign(graph.cellHeads.size(), {});
    graph.itemNodes.assign(map.items.size(), {});
}

void LaneGraph::query(int x, int z, int w, int h, unsigned mask, std::vector<int>& out) const {
    out.clear();
    sim::forEachFiledLane(*this, x, z, w, h, [&](int node) {
        if (mask == 0 || (mask & ~nodes[static_cast<std::size_t>(node)].flags) == 0) out.push_back(node);
    });
}

int LaneGraph::nearest(const Vec3& point, unsigned mask) const {
    if (cellHeads.empty()) return -1;
    const int cx = truncCell(width * 0.5 + static_cast<double>(point.x / cellSize));
    const int cz = truncCell(height * 0.5 + static_cast<double>(point.z / cellSize));
    std::vector<int> found;
    query(cx, cz, 0, 0, mask, found);
    for (int r = 4; found.empty() && r <= 64; r += 4) query(cx - r, cz - r, 2 * r, 2 * r, mask, found);
    if (found.empty()) return -1;
    int best = -1;
    float bestScore = 0.0f;
    for (int n : found) {
        const LaneNode& node = nodes[n];
        const float dx = node.p0.x + node.p1.x - 2.0f * point.x;
        const float dy = node.p0.y + node.p1.y - 2.0f * point.y;
        const float dz = node.p0.z + node.p1.z - 2.0f * point.z;
        const float score = dx * dx + 16.0f * dy * dy + dz * dz;
        if (best < 0 || score < bestScore) {
            best = n;
            bestScore = score;
        }
    }
    return best;
}

int LaneGraph::resolve(unsigned id) const {
    if ((id >> 24) == 0x7F) {
        const std::uint32_t k = id & 0xFFFFFF;
        return k < waterLanes ? static_cast<int>(waterLanes - 1 - k) : -1;
    }
    if (static_cast<std::int32_t>(id) <= 0 || id < 256) return -1;
    const std::size_t item = id >> 8;  // 1-based
    const std::size_t path = id & 0xFF;
    if (item > itemNodes.size() || path >= itemNodes[item - 1].size()) return -1;
    return itemNodes[item - 1][path];
}

void LaneGraph::refreshSearchNodes() const {
    std::size_t first = searchNodes.size();
    if (searchVersion != version || first > nodes.size()) {
        searchNodes.clear();
        searchLinks.clear();
        searchVersion = version;
        first = 0;
    }
    for (std::size_t n = first; n < nodes.size(); ++n) {
        const LaneNode& node = nodes[n];
        searchNodes.push_back({node.p0.x, node.p0.z, node.length / node.speed, node.flags,
                               static_cast<std::uint32_t>(searchLinks.size()),
                               static_cast<std::uint32_t>(node.next.size())});
        searchLinks.insert(searchLinks.end(), node.next.begin(), node.next.end());
    }
}

void removeNodeList(LaneGraph& graph, std::vector<int>& list) {
    if (list.empty()) return;
    bumpLaneVersion(graph);
    std::vector<int> found;
    const int count = static_cast<int>(graph.nodes.size());
    for (int n : list) {
        if (n < 0 || n >= count || (graph.nodes[n].flags & kLaneRemoved)) continue;
        LaneNode& node = graph.nodes[n];
        // Predecessors: the nodes filed around the start.
        const int px = sim::pointCell(graph.width, node.p0.x, graph.cellSize);
        const int pz = sim::pointCell(graph.height, node.p0.z, graph.cellSize);
        if (sim::linkClass(node.flags) == kLaneAir)
            graph.query(px - 6, pz - 6, 12, 12, 0, found);
        else
            graph.query(px, pz, 0, 0, 0, found);
        int dropped = 0;
        for (int r : found) dropped += eraseAll(graph.nodes[r].next, n);
        // A predecessor filed farther away (a long node whose midpoint lies outside the box)
        // would keep a link to the tombstone; the in-count says one was missed. Look in growing
        // boxes, and through every node when even the whole map does not account for it.
        const int reach = std::max(graph.width, graph.height) + 8;
        for (int r = 16; dropped < node.inCount; r *= 2) {
            if (r > 2 * reach) {
                for (LaneNode& other : graph.nodes) eraseAll(other.next, n);
                break;
            }
            graph.query(px - r, pz - r, 2 * r, 2 * r, 0, found);
            for (int f : found) dropped += eraseAll(graph.nodes[f].next, n);
        }
        for (int c : node.next) graph.nodes[c].inCount -= 1;
        node.next.clear();
        for (int c : node.crossings) eraseAll(graph.nodes[c].crossings, n);
        node.crossings.clear();
        if (!graph.cellHeads.empty()) {
            const auto cell = static_cast<std::size_t>(sim::coarseCellOf(graph, node.cellX, node.cellZ));
            int* link = &graph.cellHeads[cell];
            while (*link >= 0 && *link != n) link = &graph.nodes[*link].nextInCell;
            if (*link == n) *link = node.nextInCell;
            bool filed = false;
            if (cell < graph.cellLanes.size()) {
                FiledLanes& list = graph.cellLanes[cell];
                for (std::size_t k = 0; k < list.nodes.size() && !filed; ++k)
                    if (list.nodes[k] == n) {
                        list.nodes.erase(list.nodes.begin() + static_cast<std::ptrdiff_t>(k));
                        list.cells.erase(list.cells.begin() + static_cast<std::ptrdiff_t>(k));
                        filed = true;
                    }
            }
            // The start and end lists it was filed in: those of its points (which do not change
            // while it is filed), or any, should they have.
            if (filed && graph.startLists.size() == graph.cellHeads.size() && graph.endLists.size() == graph.cellHeads.size()) {
                if (!unfileEnd(graph.startLists[sim::endListOf(graph, node.p0)], n, kLaneLooseStart))
                    for (FiledEnds& other : graph.startLists)
                        if (unfileEnd(other, n, kLaneLooseStart)) break;
                if (!unfileEnd(graph.endLists[sim::endListOf(graph, node.p1)], n, kLaneLooseEnd))
                    for (FiledEnds& other : graph.endLists)
                        if (unfileEnd(other, n, kLaneLooseEnd)) break;
            }
        }
        node.nextInCell = -1;
        node.inCount = 0;
        node.flags |= kLaneRemoved;
    }
    list.clear();
}

} // namespace vesk::engine
