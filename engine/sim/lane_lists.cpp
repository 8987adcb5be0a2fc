// The lane lists of the traffic maps: which lane nodes count as street lanes, and per two-unit
// ground cell the nearest of them (at most 40, nearest first).
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/sim/state.h"
#include "engine/sim/traffic_maps.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

namespace {

// A lane-list grid beyond this many cells (a map of about 8192 x 8192 units) is not made: its
// cells would take gigabytes for a map no game builds.
constexpr std::int64_t kMaxLaneGridCells = std::int64_t{1} << 24;

// One lane within reach of one ground cell. The cell is numbered row by row (cz * w + cx), and the
// lane is a position in maps.lanes, not a node index.
struct LaneCellEntry {
    std::uint32_t cell = 0;
    float distance = 0;
    std::int32_t lane = 0;
};

// Heading on the ground plane: unit length, or (0, 0) for a lane too short to have one. The zero
// heading has a dot product of 0 with everything, so it never counts as straight or parallel.
struct LaneDir {
    float x = 0, z = 0;
};

LaneDir laneDirOf(const LaneNode& n) {
    const float dx = n.p1.x - n.p0.x, dz = n.p1.z - n.p0.z;
    const float len = std::sqrt(dx * dx + dz * dz);
    // Written as a negation so that a NaN length also yields the zero heading instead of spreading
    // through the division.
    if (!(len > 0.05f)) return {};
    return {dx / len, dz / len};
}

float laneDirDot(const LaneDir& a, const LaneDir& b) { return a.x * b.x + a.z * b.z; }

// trunc((v - origin) * 0.5) as a cell index kept within [-1, limit]: far-off or NaN points
// never reach the integer conversion.
std::int64_t laneGridIndex(float v, float origin, std::int64_t limit) {
    // Truncation goes towards zero, so an offset of 7 gives cell 3 and an offset of -1 still gives
    // cell 0; only offsets of -2 and below turn negative.
    const double t = std::trunc((static_cast<double>(v) - static_cast<double>(origin)) * 0.5);
    // A NaN fails the comparison and leaves here as -1, like a point far below the origin.
    if (!(t >= -1.0)) return -1;
    if (t > static_cast<double>(limit)) return limit;
    return static_cast<std::int64_t>(t);
}

void logParkedCars(const SimState& state) {
    int count = 0;
    for (const sim::Mover& mv : state.movers) {
        if (mv.state != sim::MoverState::Active || !mv.parked || mv.track.nodes.empty()) continue;
        // The limit counts parked cars, not lines written: a car without a usable node takes one
        // of the twelve places too.
        if (count < 12) {
            const int node = sim::laneUnder(mv);
            if (node >= 0 && static_cast<std::size_t>(node) < state.graph.nodes.size()) {
                const LaneNode& n = sim::nodeAt(state, node);
                logWrite(LogLevel::Info, formatString("traffic maps: parked car at (%.0f, %.0f)", static_cast<double>(n.p0.x),
                                                      static_cast<double>(n.p0.z)));
            }
        }
        ++count;
    }
    logWrite(LogLevel::Info, formatString("traffic maps: %d parked cars", count));
}

} // namespace

// Rebuilds the lane tables from the graph: picks the listed lanes, then sorts them into the ground
// cells they pass. The map's size and origin must already be set in maps, since the grid is laid
// out from them.
void buildLaneLists(TrafficMaps& maps, const SimState& state) {
    const std::vector<LaneNode>& nodes = state.graph.nodes;
    const std::size_t n = nodes.size();
    const auto valid = [n](int j) { return j >= 0 && static_cast<std::size_t>(j) < n; };
    // The inverse of maps.lanes; nodes that are not listed keep -1.
    maps.laneOfNode.assign(n, -1);
    maps.lanes.clear();

    // Predecessors, flattened: preds[predStart[j] .. predStart[j + 1]).
    std::vector<std::uint32_t> predStart(n + 1, 0);
    // Counts go one slot up so that the running sum turns them into starts: predecessor counts 2,
    // 0, 1 become 0, 2, 2, 3, and node 2 owns preds[2..3).
    for (const LaneNode& node : nodes)
        for (int j : node.next)
            if (valid(j)) ++predStart[static_cast<std::size_t>(j) + 1];
    for (std::size_t j = 0; j < n; ++j) predStart[j + 1] += predStart[j];
    std::vector<std::int32_t> preds(predStart[n]);
    {
        // Write cursors are a copy, because predStart must keep the starts for the lookups below.
        std::vector<std::uint32_t> fill(predStart.begin(), predStart.end() - 1);
        for (std::size_t i = 0; i < n; ++i)
            for (int j : nodes[i].next)
                if (valid(j)) preds[fill[static_cast<std::size_t>(j)]++] = static_cast<std::int32_t>(i);
    }
    const auto predCount = [&](std::size_t j) { return predStart[j + 1] - predStart[j]; };
    std::vector<LaneDir> dirs(n);
    for (std::size_t i = 0; i < n; ++i) dirs[i] = laneDirOf(nodes[i]);
    // The bound is the cosine of about 6 degrees.
    const auto straight = [&](std::size_t a, std::size_t b) { return laneDirDot(dirs[a], dirs[b]) > 0.9945f; };

    // Sideways connectors that leave a lane at a fork: walked from the fork while they run on
    // alone (one predecessor, one successor), at most 20 nodes.
    std::vector<std::uint8_t> marked(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const LaneNode& node = nodes[i];
        if (node.next.size() < 2 || !(node.flags & 0x900u) || (node.flags & kLaneJunction)) continue;
        // Without a successor that carries straight on there is no main lane to leave, so none of
        // the branches is taken for a sideways connector.
        const bool forks = std::any_of(node.next.begin(), node.next.end(),
                                       [&](int j) { return valid(j) && straight(i, static_cast<std::size_t>(j)); });
        if (!forks) continue;
        for (int j : node.next) {
            if (!valid(j) || straight(i, static_cast<std::size_t>(j))) continue;
            auto at = static_cast<std::size_t>(j);
            for (int steps = 0;; ++steps) {
                // Tested before marking: a junction node, or one where another lane merges in,
                // ends the walk and stays unmarked.
                if ((nodes[at].flags & kLaneJunction) || predCount(at) > 1) break;
                marked[at] = 1;
                // Tested after marking: a node that ends or splits the run is still marked itself.
                // The step limit also stops a walk caught in a loop of links.
                if (nodes[at].next.size() != 1 || steps == 19) break;
                const int next = nodes[at].next.front();
                if (!valid(next)) break;
                at = static_cast<std::size_t>(next);
            }
        }
    }

    std::size_t laneChanges = 0;
    // Once the list is full the remaining nodes keep -1 in laneOfNode.
    for (std::size_t i = 0; i < n && maps.lanes.size() < kMaxListedLanes; ++i) {
        const std::uint32_t flags = nodes[i].flags;
        if (!(flags & 0x900u) || (flags & 0x188000A0u)) continue;
        bool list = true;
        if (flags & kLaneJunction) {
            list = true;
        } else if (marked[i]) {
            list = false;
        } else if ((dirs[i].x != 0 || dirs[i].z != 0) && predCount(i) > 0) {
            // A connector between two parallel lanes bends away from both.
            for (std::uint32_t p = predStart[i]; p < predStart[i + 1] && list; ++p) {
                const auto q = static_cast<std::size_t>(preds[p]);
                if (straight(q, i)) continue;
                for (int r : nodes[i].next) {
                    if (!valid(r) || straight(static_cast<std::size_t>(r), i)) continue;
                    // Both neighbours are already known to turn away from this node; here they
                    // must agree with each other to about 3 degrees. Headings of 0, 10 and 0
                    // degrees drop the middle node as a lane change, while 0, 10 and 20 is a curve
                    // and stays.
                    if (laneDirDot(dirs[q], dirs[static_cast<std::size_t>(r)]) > 0.9986f) {
                        list = false;
                        break;
                    }
                }
            }
        }
        if (!list) {
            ++laneChanges;
            continue;
        }
        // Taken before the push, so maps.lanes[maps.laneOfNode[i]] == i holds for each listed
        // node.
        maps.laneOfNode[i] = static_cast<std::int32_t>(maps.lanes.size());
        maps.lanes.push_back(static_cast<std::int32_t>(i));
    }

    // Rounded up, so an odd width keeps its last strip: 5 units make 3 cells.
    const std::int64_t gridW = (static_cast<std::int64_t>(maps.mapWidth) + 1) / 2;
    const std::int64_t gridH = (static_cast<std::int64_t>(maps.mapHeight) + 1) / 2;
    const bool gridMade = gridW * gridH <= kMaxLaneGridCells;
    // A grid that is too large becomes 0 x 0: the cell loops are skipped, but the lanes and
    // laneOfNode stay filled.
    maps.laneGridWidth = gridMade ? static_cast<std::int32_t>(gridW) : 0;
    maps.laneGridHeight = gridMade ? static_cast<std::int32_t>(gridH) : 0;

    std::vector<LaneCellEntry> entries;
    const std::int64_t w = maps.laneGridWidth, h = maps.laneGridHeight;
    for (std::size_t k = 0; k < maps.lanes.size() && w > 0 && h > 0; ++k) {
        const LaneNode& node = nodes[static_cast<std::size_t>(maps.lanes[k])];
        const float ax = node.p0.x, az = node.p0.z;
        const float ex = node.p1.x - ax, ez = node.p1.z - az;
        const float len2 = ex * ex + ez * ez;
        // The box is widened by the same 6 units the distance test allows. A lane wholly off the
        // map gives an empty range: beyond the far side x0 is w, above x1, and before the near
        // side x1 is -1.
        const std::int64_t x0 = std::max<std::int64_t>(0, laneGridIndex(std::min(ax, node.p1.x) - 6, maps.originX, w));
        const std::int64_t x1 = std::min(w - 1, laneGridIndex(std::max(ax, node.p1.x) + 6, maps.originX, w));
        const std::int64_t z0 = std::max<std::int64_t>(0, laneGridIndex(std::min(az, node.p1.z) - 6, maps.originZ, h));
        const std::int64_t z1 = std::min(h - 1, laneGridIndex(std::max(az, node.p1.z) + 6, maps.originZ, h));
        for (std::int64_t cz = z0; cz <= z1; ++cz) {
            const float cy = maps.originZ + 2.0f * (static_cast<float>(cz) + 0.5f);
            for (std::int64_t cx = x0; cx <= x1; ++cx) {
                const float cxw = maps.originX + 2.0f * (static_cast<float>(cx) + 0.5f);
                float t = 0;
                // Nearest point of the segment to the cell's centre; a lane without length keeps t
                // = 0 and is measured from p0. For a lane from (0, 0) to (10, 0) and a centre at
                // (13, 4), t is clamped from 1.3 to 1 and the distance is 5.
                if (len2 > 0.000001f) t = std::clamp(((cxw - ax) * ex + (cy - az) * ez) / len2, 0.0f, 1.0f);
                const float dx = cxw - ax - t * ex, dz = cy - az - t * ez;
                const float d = std::sqrt(dx * dx + dz * dz);
                if (d <= 6.0f)
                    entries.push_back({static_cast<std::uint32_t>(cz * w + cx), d, static_cast<std::int32_t>(k)});
            }
        }
    }
    // Brings each cell's entries together, nearest first, which the grouping and the cut below
    // rely on.
    std::sort(entries.begin(), entries.end(), [](const LaneCellEntry& a, const LaneCellEntry& b) {
        return a.cell != b.cell ? a.cell < b.cell : a.distance < b.distance;
    });

    // Four values per cell; a cell no lane reaches keeps a count of zero.
    maps.laneCells.assign(static_cast<std::size_t>(4 * w * h), 0);
    maps.laneEntries.clear();
    std::size_t longest = 0, leftOut = 0;
    for (std::size_t a = 0; a < entries.size();) {
        std::size_t b = a;
        while (b < entries.size() && entries[b].cell == entries[a].cell) ++b;
        // Cutting the run at its end drops the farthest lanes.
        const std::size_t run = b - a, kept = std::min(kLanesPerCell, run);
        const auto first = static_cast<std::uint32_t>(maps.laneEntries.size());
        std::uint16_t near = 0;
        for (std::size_t e = a; e < a + kept; ++e) {
            maps.laneEntries.push_back(static_cast<float>(entries[e].lane));
            // As the run is sorted, these are the first entries of the cell, so the count alone
            // marks them off.
            if (entries[e].distance <= 4.0f) ++near;
        }
        std::uint16_t* cell = &maps.laneCells[4 * static_cast<std::size_t>(entries[a].cell)];
        // The start is split into two 16-bit halves, low one first: 70000 is stored as 4464 and 1.
        cell[0] = static_cast<std::uint16_t>(first & 0xFFFFu);
        cell[1] = static_cast<std::uint16_t>(first >> 16);
        cell[2] = near;
        cell[3] = static_cast<std::uint16_t>(kept);
        // Measured before the cut, so the log can show a cell holding more than the limit.
        longest = std::max(longest, run);
        leftOut += run - kept;
        a = b;
    }

    maps.graphVersion = state.graph.version;
    maps.built = 1;
    maps.laneListsDirty = 1;
    logWrite(LogLevel::Info,
             formatString("traffic maps: %zu lanes of %zu nodes (%zu unflagged lane changes left out), lane lists %dx%d "
                          "cells, %zu entries (most in a cell %zu, %zu beyond %d left out)",
                          maps.lanes.size(), n, laneChanges, maps.laneGridWidth, maps.laneGridHeight,
                          maps.laneEntries.size(), longest, leftOut, static_cast<int>(kLanesPerCell)));
    if (envVar("VESK_DEBUG_TRAFFIC_MAPS")) logParkedCars(state);
}

} // namespace vesk::engine
