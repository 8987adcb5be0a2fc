#pragma once
// The lane graph of one loaded map: every lane a vehicle, boat, aircraft or walker can use is a
// node, a short cubic Bezier segment with a type, a speed cap and the nodes it leads into.
//
// Node indices are identities for the whole run: a removed node stays as a tombstone (flag 0x80)
// without links or cell. Live nodes are filed in a coarse grid of 8 x 8 map cells through
// intrusive lists (`cellHeads`, `nextInCell`), so linking and lookups touch only a few cells.
//
// Building, linking and lookups are single-threaded per graph; `search` keeps its scratch per
// thread, so two threads may search two different graphs at once.
#include "render/math.h"
#include "render/vec3_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vesk::engine {

struct GridData;

// Lane flag bits (LaneNode::flags). Bits not named here pass through from the template data.
constexpr std::uint32_t kLaneJunction = 0x10;        // search: entering from a non-junction costs 4
constexpr std::uint32_t kLaneRefused = 0x20;         // search: entering costs 6
constexpr std::uint32_t kLanePlatform = 0x40;
constexpr std::uint32_t kLaneRemoved = 0x80;         // tombstone: no links, no cell
constexpr std::uint32_t kLaneSource = 0x10000;       // enters the map at its edge
constexpr std::uint32_t kLaneSink = 0x20000;         // leaves the map at its edge
constexpr std::uint32_t kLaneOtherPlatform = 0x40000;
constexpr std::uint32_t kLaneLooseStart = 0x80000;   // predecessors link from farther away
constexpr std::uint32_t kLaneLooseEnd = 0x100000;    // links to farther successors
constexpr std::uint32_t kLaneFastAir = 0x200000;
constexpr std::uint32_t kLaneCrossesEdge = 0x400000;
constexpr std::uint32_t kLaneTemplateBit15 = 0x800000;
constexpr std::uint32_t kLaneRuntime = 0x2000000;
constexpr std::uint32_t kLaneClosed = 0x4000000;     // the search never enters it
constexpr std::uint32_t kLaneNoCrossing = 0x8000000;
constexpr std::uint32_t kLaneNoClaim = 0x20000000;

// Lane type: flags & kLaneTypeMask. Linking compares flags & kLaneLinkMask, so road lanes with
// the road-class bits 0x200 / 0x400 join plain road lanes.
constexpr std::uint32_t kLaneTypeMask = 0x1000FF00;
constexpr std::uint32_t kLaneLinkMask = 0x1000F900;
constexpr std::uint32_t kLaneRoad = 0x100;
constexpr std::uint32_t kLaneSmallRoad = 0x300;
constexpr std::uint32_t kLaneLargeRoad = 0x500;
constexpr std::uint32_t kLaneRamp = 0x700;
constexpr std::uint32_t kLaneTram = 0x800;
constexpr std::uint32_t kLaneRailway = 0x1000;
constexpr std::uint32_t kLaneMetro = 0x2000;
constexpr std::uint32_t kLaneAir = 0x4000;
constexpr std::uint32_t kLaneWater = 0x8000;

// Lane ids of saved data: (item + 1) * 256 + path for template paths, kWaterLaneId + k for the
// generated water lane k counted from the last one.
constexpr std::uint32_t kWaterLaneId = 0x7F000000;

struct LaneNode {
    std::uint32_t flags = 0;
    std::int32_t cellX = 0, cellZ = 0;  // map cell of the midpoint, set by linkLaneNode
    render::Vec3 p0, p1;                // world space
    render::Vec3 t0, t1;                // unit directions of travel at the ends
    float length = 0;                   // |p1 - p0|, also the curve's handle scale
    float speed = 0;                    // cap, in thirds of a world unit per second
    float curveSpeed = 0;
    std::int32_t item = -1;             // 0-based map item, -1 for generated lanes
    std::int32_t nextInCell = -1;       // coarse cell list, -1 at the end
    std::vector<int> next;              // out-links, no duplicates (linking scans it: O(links))
    std::vector<int> crossings;         // symmetric
    std::int32_t inCount = 0;           // live nodes listing this one in `next`
    std::uint8_t railTwin = 0;
};

// The filed nodes of one coarse cell, oldest first: the box test reads only `cells` (map cell x,
// z of each), then `nodes` for the nodes inside. `highestNode` is the highest node index ever
// filed here (removals leave it), -1 before any.
struct FiledLanes {
    std::vector<std::array<std::int32_t, 2>> cells;
    std::vector<std::int32_t> nodes;
    std::int32_t highestNode = -1;
};

// One end of a filed node as the link walks see it: the node, its map cell (of the midpoint, as
// filed), its flags, the end's point and direction (p0, t0 in a start list; p1, t1 in an end
// list), and when it was filed (`LaneGraph::filedCount` then).
struct FiledEnd {
    std::int32_t node = -1;
    std::int32_t cellX = 0, cellZ = 0;
    std::uint32_t flags = 0;
    render::Vec3 point, dir;
    std::uint64_t filed = 0;
};

// The filed nodes whose start (or end) lies in one coarse cell of the world, oldest first: the
// link walks read `places` (where each point lies in the cell, two bytes) of the few lists
// around a point, which rules out nearly every entry, then `ends` for the rest. A place is x, z
// in 1/256 of the coarse cell from its low corner, floored and held to 0 .. 255 (points beyond
// the cell, as in the grid's edge lists, take the nearest; NaN takes 0). `loose` counts the
// entries whose end is loose.
struct FiledEnds {
    std::vector<std::array<std::uint8_t, 2>> places;
    std::vector<FiledEnd> ends;
    std::uint32_t loose = 0;
};

struct LaneGraph {
    // Six 32-bit words per node: what the search reads, copied from the nodes.
    struct SearchNode {
        float x = 0, z = 0;  // p0.x, p0.z
        float time = 0;      // length / speed
        std::uint32_t flags = 0;
        std::uint32_t firstLink = 0;  // into searchLinks
        std::uint32_t linkCount = 0;
    };

    std::vector<LaneNode> nodes;
    std::vector<std::vector<int>> itemNodes;  // per map item: node of template path k at k
    std::uint32_t waterLanes = 0;             // generated water lanes are nodes 0 .. waterLanes-1
    std::int32_t width = 0, height = 0;       // map cells
    std::int32_t cellsX = 0, cellsZ = 0;      // coarse grid: (width + 7) >> 3, (height + 7) >> 3
    float cellSize = 3.0f;                    // always positive and finite (see resetLaneGraph)
    // cellsX * cellsZ list heads, index cx + cz * cellsX, -1 empty. A list holds the newest node
    // first; a box query walks every node of each coarse cell it touches.
    std::vector<int> cellHeads;
    // Beside each list of `cellHeads`, the same nodes oldest first (the list read backwards).
    std::vector<FiledLanes> cellLanes;
    // Every filed node by the coarse cell its start point (`startLists`) and its end point
    // (`endLists`) lie in: x / cellSize + width / 2 (z: height), over 8, held to the grid;
    // points that are not finite are filed in cell 0 or the last (they meet nothing).
    std::vector<FiledEnds> startLists, endLists;
    std::uint64_t filedCount = 0;             // nodes filed so far, removed ones too
    std::vector<int> curveNodes;
    std::vector<int> extraNodes;
    std::uint64_t version = 0;                // 0 unbuilt; see takeLaneVersion

    // Search cache, rebuilt by the const operations below when `version` moves (O(nodes + links)),
    // extended when nodes were appended. Never touch it from two threads on one graph.
    mutable std::vector<SearchNode> searchNodes;
    mutable std::vector<int> searchLinks;
    mutable std::uint64_t searchVersion = ~std::uint64_t{0};

    // Clears `out`, then the filed nodes whose cell lies in [x - 3, x + w + 3] x [z - 3, z + h + 3]
    // and whose flags hold every bit of `mask`, walking coarse rows, then columns, then lists.
    void query(int x, int z, int w, int h, unsigned mask, std::vector<int>& out) const;
    // The node whose midpoint is nearest (height counted four times) among those with every bit
    // of `mask`, looked for in boxes growing to 67 cells around the point; -1 when none.
    int nearest(const render::Vec3& point, unsigned mask) const;
    // Node index of a saved lane id, -1 when it names nothing.
    int resolve(unsigned id) const;
    void refreshSearchNodes() const;
    // Best-first route from `from` to `to`, settling each node when first reached (not always
    // the cheapest). On success `path` holds the nodes after `from` up to `to` and `time` the sum
    // of their length / speed; on failure (also for an index outside the nodes) both are empty / 0.
    // `flag` has no effect.
    bool search(int from, int to, bool flag, std::vector<int>& path, float& time) const;
};

// Distance from the map's centre past which lanes get no cheaper. The discount of 0.001 per unit
// would otherwise pass the base factor 2 beyond 2000 units and make entry costs negative, and a
// search that settles nodes on first reach is only sound on positive costs (routes far out
// cost many times the optimum). Within this distance the discount is unchanged.
constexpr float kLaneCentreDiscountReach = 1000.0f;

// What the search adds for entering `v` from `u` on the way to a target whose start point is
// (tx, tz): v's travel time, dearer far from the target and cheaper far from the map's centre
// (up to kLaneCentreDiscountReach, so the factor stays at least 1), 0.4 of it on ramps, 4 more
// for a junction entered from a plain lane, 6 more for a refused mark. Never negative.
inline float laneEntryCost(const LaneGraph::SearchNode& u, const LaneGraph::SearchNode& v, float tx, float tz) {
    const float toTarget = std::max(std::fabs(v.x - tx), std::fabs(v.z - tz));
    const float fromOrigin = std::min(std::max(std::fabs(v.x), std::fabs(v.z)), kLaneCentreDiscountReach);
    float w = v.time * (2.0f + 0.002f * toTarget - 0.001f * fromOrigin);
    if ((v.flags & kLaneTypeMask) == kLaneRamp) w *= 0.4f;
    if ((v.flags & kLaneJunction) && !(u.flags & kLaneJunction)) w += 4.0f;
    if (v.flags & kLaneRefused) w += 6.0f;
    return w;
}

// The curve point at t (0 at p0, 1 at p1), t not clamped.
render::Vec3 laneBezier(const LaneNode& node, float t);

// A new process-wide unique version (the counter starts at 0, so the first is 1). Any thread.
std::uint64_t takeLaneVersion();
// Gives the graph a new version: cached paths and the search cache see the change.
void bumpLaneVersion(LaneGraph& graph);

// The cell size a graph uses for a map: the map's when positive and finite, else 3.0.
float laneCellSize(const GridData& map);
// Replaces the graph by an unbuilt one sized for the map: width, height, cell size, the empty
// coarse grid, and one empty `itemNodes` entry per map item.
void resetLaneGraph(LaneGraph& graph, const GridData& map);

// Links node `index` (appended, not yet filed) to every node whose end meets its start and to
// every node whose start meets its end, then files it in its coarse cell list and its start and
// end lists. `scratch` is overwritten. Linking a node again adds no second link and does not
// file it twice.
void linkLaneNode(LaneGraph& graph, int index, std::vector<int>& scratch);
// Links and files nodes `first` .. the last, as linkLaneNode on each in index order would: the
// same links, in the same order in every list, and the same cell lists. None of them may be
// filed yet. Cost grows with the nodes and links, whatever the nodes' spatial order.
void linkLaneNodes(LaneGraph& graph, int first);
// Removes the listed nodes (tombstones stay in `nodes`) with a new version, and empties the list.
// An empty list changes nothing.
void removeNodeList(LaneGraph& graph, std::vector<int>& list);

// Squared distance between the segments p0-p1 and q0-q1. Inline: the crossing search takes it for
// millions of pairs of halves.
inline float segmentDistanceSq(const render::Vec3& p0, const render::Vec3& p1, const render::Vec3& q0,
                               const render::Vec3& q1) {
    constexpr float kEps = 1e-9f;
    const render::Vec3 d1 = render::sub(p1, p0), d2 = render::sub(q1, q0), r = render::sub(p0, q0);
    const float a = render::dot(d1, d1), e = render::dot(d2, d2), f = render::dot(d2, r);
    if (a <= kEps && e <= kEps) return render::dot(r, r);
    float s = 0.0f, t = 0.0f;
    if (a <= kEps) {
        t = std::clamp(f / e, 0.0f, 1.0f);
    } else {
        const float c = render::dot(d1, r);
        if (e <= kEps) {
            s = std::clamp(-c / a, 0.0f, 1.0f);
        } else {
            const float b = render::dot(d1, d2);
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
    const render::Vec3 cp{p0.x + d1.x * s, p0.y + d1.y * s, p0.z + d1.z * s};
    const render::Vec3 cq{q0.x + d2.x * t, q0.y + d2.y * t, q0.z + d2.z * t};
    return render::distSq(cp, cq);
}

// The lattice of one-way water lanes over the open water of the map, in blocks of 4 x 4 cells.
// `cellFlags` is row-major by the map's width (bit 0x2000 water); cells it lacks count as land.
void waterLattice(const GridData& map, const std::vector<std::uint16_t>& cellFlags, std::vector<LaneNode>& out);

} // namespace vesk::engine
