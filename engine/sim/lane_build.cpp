// The lane graph of a map from its water and the lane paths of its items' templates.
#include "engine/sim/lane_build.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/objects/template_paths.h"
#include "engine/sim/lane_cells.h"
#include "engine/sim/lane_graph.h"
#include "engine/sim/state.h"
#include "engine/runtime/vec3_ops.h"
#include "render/model_files.h"
#include "script/vm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::engine {

using render::Vec3;
using script::Value;

namespace {

constexpr std::uint32_t kRemoved = 0x80;
constexpr std::uint32_t kNoCrossing = 0x8000000;
constexpr std::uint32_t kLoose = 0x180000;


struct TemplateLaneInfo {
    ObjectObj* object = nullptr;
    std::vector<TemplatePathDef> paths;
    std::int32_t width = 1, length = 1, type = 0, height = 1, flags = 0;
};

TemplateLaneInfo templateLaneInfo(script::VM& vm, GridObj* grid, const GridData& map, std::size_t index) {
    TemplateLaneInfo info;
    if (!grid || index >= map.templateNames.size()) return info;
    const auto it = grid->templateObjects.find(map.templateNames[index]);
    if (it == grid->templateObjects.end()) return info;
    info.object = dynamic_cast<ObjectObj*>(it->second.get());
    if (!info.object) return info;
    auto integer = [&](const char16_t* name, int deflt) {
        const std::optional<Value> v = templateMember(vm, info.object, name);
        return v ? vm.toInt(*v) : deflt;
    };
    info.width = std::max(integer(u"width", 1), 1);
    info.length = std::max(integer(u"length", 1), 1);
    info.type = integer(u"type", 0);
    info.flags = integer(u"flags", 0);
    info.height = integer(u"height", 1);
    info.paths = templatePathDefs(vm, info.object);
    return info;
}

// The forward and reverse tram twins of a railway node, appended with their cells (not linked);
// their indices go to `twins`.
void appendRailTwins(LaneGraph& graph, int n, std::vector<int>& twins) {
    const LaneNode& rail = graph.nodes[static_cast<std::size_t>(n)];
    if ((rail.flags & 0x1000FF80u) != kLaneRailway) return;
    LaneNode forward = newLaneNode((rail.flags & 0xE7A4007Fu) | kLaneTram, rail.p0, rail.p1, rail.t0, rail.t1);
    forward.item = rail.item;
    forward.railTwin = 1;
    LaneNode reverse = forward;
    reverse.p0 = forward.p1;
    reverse.p1 = forward.p0;
    reverse.t0 = neg(forward.t1);
    reverse.t1 = neg(forward.t0);
    finishLaneNode(forward);
    sim::setNodeCell(graph, forward);
    graph.nodes.push_back(std::move(forward));
    twins.push_back(static_cast<int>(graph.nodes.size()) - 1);
    finishLaneNode(reverse);
    reverse.speed *= 0.125f;  // trams leave a railway track against its direction only at a crawl
    sim::setNodeCell(graph, reverse);
    graph.nodes.push_back(std::move(reverse));
    twins.push_back(static_cast<int>(graph.nodes.size()) - 1);
}

// The nodes with the water bit 0x8000, removed ones too, by the block of 8 x 8 map cells their
// cell lies in (cells off the map in the nearest block), so that a sunk item looks only at the
// blocks under its footprint. Nodes appended while items are added are filed with add().
class WaterLaneBlocks {
public:
    explicit WaterLaneBlocks(const LaneGraph& graph)
        : blocksX_(std::max((graph.width + 7) >> 3, 1)), blocksZ_(std::max((graph.height + 7) >> 3, 1)),
          blocks_(static_cast<std::size_t>(blocksX_) * static_cast<std::size_t>(blocksZ_)) {
        for (std::size_t i = 0; i < graph.nodes.size(); ++i) add(graph, static_cast<int>(i));
    }
    void add(const LaneGraph& graph, int n) {
        const LaneNode& node = graph.nodes[static_cast<std::size_t>(n)];
        if (!(node.flags & 0x8000)) return;
        blocks_[static_cast<std::size_t>(blockZ(node.cellZ)) * static_cast<std::size_t>(blocksX_) +
                static_cast<std::size_t>(blockX(node.cellX))]
            .push_back(n);
    }
    // Sets `flag` on the filed nodes whose cell lies in [x0, x1] x [z0, z1].
    void mark(LaneGraph& graph, int x0, int z0, int x1, int z1, std::uint32_t flag) const {
        if (x1 < x0 || z1 < z0) return;
        for (int bz = blockZ(z0); bz <= blockZ(z1); ++bz)
            for (int bx = blockX(x0); bx <= blockX(x1); ++bx)
                for (const int n : blocks_[static_cast<std::size_t>(bz) * static_cast<std::size_t>(blocksX_) +
                                           static_cast<std::size_t>(bx)]) {
                    LaneNode& node = graph.nodes[static_cast<std::size_t>(n)];
                    if (node.cellX >= x0 && node.cellX <= x1 && node.cellZ >= z0 && node.cellZ <= z1) node.flags |= flag;
                }
    }

private:
    static int held(int cell, int blocks) { return std::clamp(cell >> 3, 0, blocks - 1); }
    int blockX(int cellX) const { return held(cellX, blocksX_); }
    int blockZ(int cellZ) const { return held(cellZ, blocksZ_); }
    int blocksX_, blocksZ_;
    std::vector<std::vector<int>> blocks_;
};

void addTemplateItemNodes(const GridData& map, LaneGraph& graph, std::uint32_t index, const TemplateLaneInfo& info,
                          WaterLaneBlocks& water) {
    const GridData::Item& item = map.items[index];
    if (item.removed || !info.object) return;
    const bool swap = item.rotation & 1;
    const int fx = swap ? info.length : info.width;
    const int fz = swap ? info.width : info.length;
    const std::int32_t h = itemHeight(map, item, static_cast<std::uint32_t>(info.flags), info.type);
    if (!(item.flags & 0x500000u) && h < 0 && static_cast<std::int64_t>(h) + std::int64_t{info.height} * 256 >= -511)
        water.mark(graph, item.x, item.z, item.x + fx, item.z + fz, 0x4000000);
    const int type = item.typeOverride >= 0 ? item.typeOverride : info.type;
    if (info.paths.empty() || (item.flags & 0x500000u) || type == 21) return;

    const float cs = graph.cellSize;
    const float u = static_cast<float>(2 * item.x + fx - map.width) * cs / 2 + item.offsetX;
    const float v = static_cast<float>(2 * item.z + fz - map.height) * cs / 2 + item.offsetZ;
    const float baseY = cs * static_cast<float>(h) / 256;
    float c, s;
    if (item.angle == 0.0f) {
        static constexpr float kCos[4] = {-1, 0, 1, 0}, kSin[4] = {0, -1, 0, 1};
        c = kCos[item.rotation & 3];
        s = kSin[item.rotation & 3];
    } else {
        const float a = item.angle + static_cast<float>(item.rotation & 3) * std::numbers::pi_v<float> / 2 +
                        std::numbers::pi_v<float>;
        c = std::cos(a);
        s = std::sin(a);
    }
    auto point = [&](Vec3 p) { return Vec3{p.x * c + p.z * s + u, p.y + baseY, p.z * c - p.x * s + v}; };
    auto dir = [&](Vec3 d) {
        const Vec3 r{d.x * c + d.z * s, d.y, d.z * c - d.x * s};
        const float l = len(r);
        return l > 0 ? scaled(r, 1 / l) : r;
    };
    std::vector<int>& list = graph.itemNodes[index];
    for (const TemplatePathDef& path : info.paths) {
        LaneNode node;
        node.flags = static_cast<std::uint32_t>(path.flags) | ((static_cast<std::uint32_t>(info.flags) << 8) & 0x800000u);
        node.item = static_cast<std::int32_t>(index);
        node.p0 = point(path.p0);
        node.p1 = point(path.p1);
        node.t0 = dir(path.f0);
        node.t1 = dir(path.f1);
        node.speed = 6;
        node.curveSpeed = 20;
        finishLaneNode(node);
        // The cell now, as the water-lane test of later items reads it; the links come later.
        sim::setNodeCell(graph, node);
        graph.nodes.push_back(std::move(node));
        list.push_back(static_cast<int>(graph.nodes.size()) - 1);
    }
    std::reverse(list.begin(), list.end());
    // Twins take the path indices after the template's paths.
    const std::size_t paths = list.size();
    for (std::size_t k = 0; k < paths; ++k) appendRailTwins(graph, list[k], list);
    for (const int n : list) water.add(graph, n);
}

bool live(const LaneNode& n) { return !(n.flags & kRemoved); }
bool liveTram(const LaneNode& n) { return (n.flags & 0x1000FF80u) == kLaneTram; }

// The box of cells `reach` wide around a point, starting `reach / 2` cells before its cell.
void queryAround(const LaneGraph& graph, Vec3 p, int reach, std::vector<int>& out) {
    const int x = sim::pointCell(graph.width, p.x, graph.cellSize) - reach / 2;
    const int z = sim::pointCell(graph.height, p.z, graph.cellSize) - reach / 2;
    graph.query(x, z, reach, reach, 0, out);
}

std::size_t linkCount(const LaneGraph& graph) {
    std::size_t links = 0;
    for (const LaneNode& node : graph.nodes) links += node.next.size();
    return links;
}

} // namespace

LaneNode newLaneNode(std::uint32_t flags, Vec3 p0, Vec3 p1, Vec3 t0, Vec3 t1) {
    LaneNode n;
    n.flags = flags;
    n.p0 = p0;
    n.p1 = p1;
    n.t0 = t0;
    n.t1 = t1;
    n.speed = 6;
    n.curveSpeed = 20;
    return n;
}

void finishLaneNode(LaneNode& node) {
    node.length = len(sub(node.p1, node.p0));
    const Vec3 c1 = add(node.p0, scaled(node.t0, node.length / 3));
    const Vec3 c2 = sub(node.p1, scaled(node.t1, node.length / 3));
    auto second = [&](float a, float b, float cc, float d) {
        return len(add(add(scaled(node.p0, a), scaled(c1, b)), add(scaled(c2, cc), scaled(node.p1, d))));
    };
    const float bend = std::max({second(5.4f, -10.2f, 4.2f, 0.6f), second(3, -3, -3, 3), second(0.6f, 4.2f, -10.2f, 5.4f)});
    float v = bend >= 8 ? 2.5f : bend > 1 ? 20 / bend : 20;
    const std::uint32_t type = node.flags & kLaneTypeMask;
    if (type != 0) v *= 1.5f;
    node.curveSpeed = v;
    float cap = 6;
    switch (type) {
    case 0x500: cap = 8; break;
    case 0x700: case 0x1000: case 0x2000: cap = 10; break;
    case 0x4000: cap = (node.flags & 0x200000) ? 6 : 3; break;
    default: break;
    }
    node.speed = std::min(cap, std::max(1.5f, 2 * v));
}

void addRailTwins(LaneGraph& graph, int n, std::vector<int>& scratch, std::vector<int>& twins) {
    const int first = static_cast<int>(graph.nodes.size());
    appendRailTwins(graph, n, twins);
    for (int i = first; i < static_cast<int>(graph.nodes.size()); ++i) linkLaneNode(graph, i, scratch);
}

void addTramExtras(LaneGraph& graph) {
    bumpLaneVersion(graph);
    removeNodeList(graph, graph.extraNodes);
    std::vector<LaneNode> connectors, loops;
    std::vector<int> found;
    // Connectors: a tram lane that ends without a successor (or a tram twin of a railway lane)
    // joins the nearest tram lane of the other kind ahead of it.
    for (const LaneNode& q : graph.nodes) {
        if (!liveTram(q) || !(q.railTwin || q.next.empty())) continue;
        queryAround(graph, q.p1, 10, found);
        const LaneNode* best = nullptr;
        float bestLength = 14;
        for (int i : found) {
            const LaneNode& r = graph.nodes[static_cast<std::size_t>(i)];
            if (!liveTram(r) || r.railTwin == q.railTwin || !(r.railTwin || r.inCount <= 0)) continue;
            const Vec3 d = sub(r.p0, q.p1);
            const float l = len(d);
            if (l < 0.1f || l >= bestLength) continue;
            if (dot(scaled(d, 1 / l), q.t1) < 0.5f || dot(q.t1, r.t0) < 0.7f) continue;
            best = &r;
            bestLength = l;
        }
        if (best) connectors.push_back(newLaneNode(kLaneTram, q.p1, best->p0, q.t1, best->t0));
    }
    // Turning loops: a tram twin that runs into a railway dead end turns onto the nearest twin
    // running the other way.
    for (const LaneNode& q : graph.nodes) {
        if (!live(q) || q.railTwin != 1 || !q.next.empty()) continue;
        queryAround(graph, q.p1, 8, found);
        const LaneNode* best = nullptr;
        float bestD2 = 81;
        for (int i : found) {
            const LaneNode& r = graph.nodes[static_cast<std::size_t>(i)];
            if (!live(r) || r.railTwin != 1 || r.inCount > 0 || dot(q.t1, r.t0) > -0.7f) continue;
            const Vec3 d = sub(r.p0, q.p1);
            const float d2 = dot(d, d);
            if (d2 < 4 || d2 >= bestD2) continue;
            best = &r;
            bestD2 = d2;
        }
        if (best) loops.push_back(newLaneNode(kLaneTram, q.p1, best->p0, q.t1, best->t0));
    }
    const int first = static_cast<int>(graph.nodes.size());
    std::vector<int> scratch;
    for (std::vector<LaneNode>* list : {&connectors, &loops})
        for (LaneNode& node : *list) {
            finishLaneNode(node);
            graph.nodes.push_back(std::move(node));
            const int index = static_cast<int>(graph.nodes.size()) - 1;
            linkLaneNode(graph, index, scratch);
            graph.extraNodes.push_back(index);
        }
    if (!loops.empty())
        logWrite(LogLevel::Info, formatString("lane graph: %d tram turning loops at railway dead ends", static_cast<int>(loops.size())));
    static const bool debug = envVar("VESK_DEBUG_SIM") != nullptr;
    if (debug) {
        int twins = 0, crossing = 0;
        for (const LaneNode& n : graph.nodes) {
            if (!live(n) || n.railTwin != 1) continue;
            ++twins;
            for (int c : n.crossings)
                if ((graph.nodes[static_cast<std::size_t>(c)].flags & kLaneTypeMask) == kLaneRailway) {
                    ++crossing;
                    break;
                }
        }
        logWrite(LogLevel::Info, formatString("lane graph: %d tram lanes on railway tracks, %d of them crossing their railway lane",
                                              twins, crossing));
    }
    const std::size_t added = graph.nodes.size() - static_cast<std::size_t>(first);
    if (added > 0) {
        findCrossingPairs(graph, first);
        logWrite(LogLevel::Info, formatString("lane graph: %zu tram connectors between tram tracks and railway tracks", added));
    }
}

std::int32_t simItemHeight(const GridData& map, std::uint32_t item, std::uint32_t templateFlags, std::int32_t templateType) {
    return itemHeight(map, map.items[item], templateFlags, templateType);
}

std::int32_t itemHeight(const GridData& map, const GridData::Item& item, std::uint32_t templateFlags, std::int32_t templateType) {
    const std::int32_t d = std::int32_t{item.height} - std::int32_t{map.baseHeight};
    if (templateType == 16 || ((item.flags | templateFlags) & 0x8000000u)) return (d + 639) & ~127;
    return d + 512;
}

namespace {

// One filed node as the crossing search sees it: the map cell it is filed under, where its
// coarse cell's list holds it (`order`: the list, then newest first, the order in which a box
// query visits it), and the box of its start, middle and end points (all-embracing when any of
// them is not finite, so that only the exact test judges it).
struct CrossingEntry {
    std::int32_t node;
    std::int32_t cellX, cellZ;
    std::uint32_t flags;
    bool finite;
    std::uint64_t order;
    float lo[3], hi[3];
};

// Whether the boxes of the segments a0-a1 and b0-b1 lie more than `reach` apart along an axis
// (never when a point is not finite).
bool segmentsApart(const Vec3& a0, const Vec3& a1, const Vec3& b0, const Vec3& b1, float reach) {
    return std::min(b0.x, b1.x) > std::max(a0.x, a1.x) + reach || std::max(b0.x, b1.x) < std::min(a0.x, a1.x) - reach ||
           std::min(b0.z, b1.z) > std::max(a0.z, a1.z) + reach || std::max(b0.z, b1.z) < std::min(a0.z, a1.z) - reach ||
           std::min(b0.y, b1.y) > std::max(a0.y, a1.y) + reach || std::max(b0.y, b1.y) < std::min(a0.y, a1.y) - reach;
}

float axis(const Vec3& p, int a) { return a == 0 ? p.x : (a == 1 ? p.y : p.z); }

bool crossingBox(const std::array<Vec3, 3>& points, float lo[3], float hi[3]) {
    bool finite = true;
    for (int a = 0; a < 3; ++a) {
        lo[a] = hi[a] = axis(points[0], a);
        for (const Vec3& p : points) {
            const float v = axis(p, a);
            finite = finite && std::fabs(v) < 1e15f;  // also false for NaN; squares of larger ones overflow
            lo[a] = std::min(lo[a], v);
            hi[a] = std::max(hi[a], v);
        }
    }
    if (!finite)
        for (int a = 0; a < 3; ++a) {
            lo[a] = -std::numeric_limits<float>::infinity();
            hi[a] = std::numeric_limits<float>::infinity();
        }
    return finite;
}

} // namespace

namespace {

// Entries by bucket in one array: those of bucket b at [starts[b], starts[b + 1]).
struct CrossingBuckets {
    std::vector<std::uint32_t> starts;
    std::vector<CrossingEntry> entries;
    // Entry k of `all` goes to bucket bucketOfEntry[k], in the order of `all`.
    void fill(const std::vector<CrossingEntry>& all, const std::vector<std::size_t>& bucketOfEntry, std::size_t bucketCount) {
        starts.assign(bucketCount + 1, 0);
        for (const std::size_t b : bucketOfEntry) ++starts[b + 1];
        for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
        entries.resize(all.size());
        std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
        for (std::size_t k = 0; k < all.size(); ++k) entries[next[bucketOfEntry[k]]++] = all[k];
    }
};

} // namespace

// The pairs a box query of the cells within 4 of each new node's cell would offer, in the order it
// offers them, found through buckets of the filed nodes by cell (the query walks the coarse cells
// of 8 x 8 around the window, several times its area); pairs whose boxes lie farther apart than
// the crossing distance are passed over before the exact test.
std::size_t findCrossingPairs(LaneGraph& graph, int first) {
    const std::size_t count = graph.nodes.size();
    first = std::max(first, 0);
    if (static_cast<std::size_t>(first) >= count || graph.cellHeads.empty() || graph.cellLanes.size() != graph.cellHeads.size())
        return 0;
    // Each node's start, middle and end point.
    std::vector<std::array<Vec3, 3>> points(count);
    float extent = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        points[i] = {graph.nodes[i].p0, laneBezier(graph.nodes[i], 0.5f), graph.nodes[i].p1};
        for (const Vec3& p : points[i])
            for (int a = 0; a < 3; ++a)
                if (std::isfinite(axis(p, a))) extent = std::max(extent, std::fabs(axis(p, a)));
    }
    // Boxes farther apart than these hold no pair within the limit (0.25 squared, 5 when either
    // end is loose), with room for the rounding of the exact test at these coordinates.
    const float slack = 0.01f + 1e-5f * extent;
    const float tightReach = 0.5f + slack, looseReach = 2.2361f + slack;

    std::vector<CrossingEntry> entries;
    std::int32_t minX = std::numeric_limits<std::int32_t>::max(), minZ = minX;
    std::int32_t maxX = std::numeric_limits<std::int32_t>::min(), maxZ = maxX;
    for (std::size_t ci = 0; ci < graph.cellLanes.size(); ++ci) {
        const FiledLanes& list = graph.cellLanes[ci];
        const std::size_t n = list.cells.size();
        for (std::size_t k = 0; k < n; ++k) {
            const int node = list.nodes[k];
            if (node < 0 || static_cast<std::size_t>(node) >= count) continue;
            CrossingEntry e{node, list.cells[k][0], list.cells[k][1], graph.nodes[static_cast<std::size_t>(node)].flags, true,
                            std::uint64_t{ci} << 32 | (n - 1 - k), {}, {}};
            e.finite = crossingBox(points[static_cast<std::size_t>(node)], e.lo, e.hi);
            minX = std::min(minX, e.cellX), maxX = std::max(maxX, e.cellX);
            minZ = std::min(minZ, e.cellZ), maxZ = std::max(maxZ, e.cellZ);
            entries.push_back(e);
        }
    }
    if (entries.empty()) return 0;

    // Filed nodes by cell, rows of cells one after the other; cells spread too far for an array
    // of them go in squares of kBucket, and when still too far apart bands of bucket rows share
    // one: never more buckets than a few per entry.
    const std::int64_t cellsSpan = (std::int64_t{maxX} - minX + 1) * (std::int64_t{maxZ} - minZ + 1);
    const int kBucket = cellsSpan <= static_cast<std::int64_t>(entries.size()) * 4 + 1024 ? 1 : 4;
    const auto bucketOf = [&](std::int64_t v, std::int32_t lo) { return static_cast<std::int64_t>((v - lo) / kBucket); };
    const std::int64_t bucketsX = bucketOf(maxX, minX) + 1, bucketsZ = bucketOf(maxZ, minZ) + 1;
    const std::int64_t limit = static_cast<std::int64_t>(entries.size()) * 4 + 1024;
    const std::int64_t scaleZ = bucketsX * bucketsZ <= limit ? 1 : (bucketsX * bucketsZ + limit - 1) / limit;
    const std::int64_t rowsZ = (bucketsZ + scaleZ - 1) / scaleZ;
    const auto bucketIndex = [&](std::int64_t bx, std::int64_t bz) { return static_cast<std::size_t>(bx + (bz / scaleZ) * bucketsX); };
    std::vector<std::size_t> bucketOfEntry(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k)
        bucketOfEntry[k] = bucketIndex(bucketOf(entries[k].cellX, minX), bucketOf(entries[k].cellZ, minZ));
    CrossingBuckets all;
    all.fill(entries, bucketOfEntry, static_cast<std::size_t>(bucketsX * rowsZ));
    entries.clear();
    entries.shrink_to_fit();

    auto has = [](const std::vector<int>& list, int v) { return std::find(list.begin(), list.end(), v) != list.end(); };
    std::size_t pairs = 0;
    std::vector<std::pair<std::uint64_t, int>> hits;
    for (int r = first; r < static_cast<int>(count); ++r) {
        const auto ri = static_cast<std::size_t>(r);
        if (graph.nodes[ri].flags & (kRemoved | kNoCrossing)) continue;
        // The query's window: cells within 4 of the node's cell, held to 64 bits.
        const std::int64_t x0 = std::int64_t{graph.nodes[ri].cellX} - 4, x1 = std::int64_t{graph.nodes[ri].cellX} + 4;
        const std::int64_t z0 = std::int64_t{graph.nodes[ri].cellZ} - 4, z1 = std::int64_t{graph.nodes[ri].cellZ} + 4;
        if (x1 < minX || x0 > maxX || z1 < minZ || z0 > maxZ) continue;
        float lo[3], hi[3];
        const bool rFinite = crossingBox(points[ri], lo, hi);
        const std::uint32_t rFlags = graph.nodes[ri].flags;
        hits.clear();
        const auto test = [&](const CrossingEntry& e) {
            if (e.node >= r || e.cellX < x0 || e.cellX > x1 || e.cellZ < z0 || e.cellZ > z1 || (e.flags & kNoCrossing)) return;
            const bool loose = ((rFlags | e.flags) & kLoose) != 0;
            const float reach = loose ? looseReach : tightReach;
            if (e.lo[0] > hi[0] + reach || e.hi[0] < lo[0] - reach || e.lo[2] > hi[2] + reach || e.hi[2] < lo[2] - reach ||
                e.lo[1] > hi[1] + reach || e.hi[1] < lo[1] - reach)
                return;
            const auto ci = static_cast<std::size_t>(e.node);
            const std::array<Vec3, 3>& a = points[ri];
            const std::array<Vec3, 3>& b = points[ci];
            const float limitSq = loose ? 5.0f : 0.25f;
            bool meets = false;
            if (!rFinite || !e.finite) {
                // Points that are not finite (or too large to square): the four distances as
                // they come, their smallest as std::min takes it against the limit.
                meets = std::min({segmentDistanceSq(a[0], a[1], b[0], b[1]), segmentDistanceSq(a[0], a[1], b[1], b[2]),
                                  segmentDistanceSq(a[1], a[2], b[0], b[1]), segmentDistanceSq(a[1], a[2], b[1], b[2])}) <= limitSq;
            } else {
                // The halves against each other; halves whose boxes lie apart are farther than
                // the limit and cannot decide.
                for (int u = 0; u < 2 && !meets; ++u)
                    for (int v = 0; v < 2 && !meets; ++v)
                        meets = !segmentsApart(a[u], a[u + 1], b[v], b[v + 1], reach) &&
                                segmentDistanceSq(a[u], a[u + 1], b[v], b[v + 1]) <= limitSq;
            }
            // Linked lanes do not cross.
            if (meets && !has(graph.nodes[ri].next, e.node) && !has(graph.nodes[ci].next, r)) hits.emplace_back(e.order, e.node);
        };
        const auto visitCells = [&](const CrossingBuckets& buckets) {
            const std::int64_t bx0 = bucketOf(std::max<std::int64_t>(x0, minX), minX);
            const std::int64_t bx1 = bucketOf(std::min<std::int64_t>(x1, maxX), minX);
            const std::int64_t bz0 = bucketOf(std::max<std::int64_t>(z0, minZ), minZ);
            const std::int64_t bz1 = bucketOf(std::min<std::int64_t>(z1, maxZ), minZ);
            for (std::int64_t bz = bz0; bz <= bz1; ++bz) {
                // A band of several bucket rows is visited once, from its first row in the window.
                if (bz != bz0 && bz % scaleZ != 0) continue;
                // The buckets of a row lie one after the other.
                const std::uint32_t end = buckets.starts[bucketIndex(bx1, bz) + 1];
                for (std::uint32_t k = buckets.starts[bucketIndex(bx0, bz)]; k < end; ++k) test(buckets.entries[k]);
            }
        };
        visitCells(all);
        std::sort(hits.begin(), hits.end());
        for (const auto& [order, c] : hits) {
            graph.nodes[ri].crossings.push_back(c);
            graph.nodes[static_cast<std::size_t>(c)].crossings.push_back(r);
            ++pairs;
        }
    }
    return pairs;
}

namespace {

void dumpModelParts(const std::string& name, const render::ObjectData& model) {
    static const bool vertices = envVar("VESK_DUMP_VERTICES") != nullptr;
    const render::MeshData& mesh = model.mesh;
    const std::size_t count = mesh.positions.size() / 3;
    const bool hasUv = mesh.uv0.size() >= count * 2;
    auto uv = [&](std::size_t v, int k) { return hasUv ? double(mesh.uv0[2 * v + static_cast<std::size_t>(k)]) : 0.0; };
    auto pos = [&](std::size_t v, int k) { return double(mesh.positions[3 * v + static_cast<std::size_t>(k)]); };
    for (const render::MeshPart& part : mesh.parts) {
        if (vertices)
            for (std::uint64_t v = part.firstVertex; v < std::uint64_t{part.firstVertex} + part.vertexCount && v < count; ++v)
                logWrite(LogLevel::Info, formatString("dump %s:     v %.2f %.2f %.2f uv %.4f %.4f", name.c_str(), pos(v, 0),
                                                      pos(v, 1), pos(v, 2), uv(v, 0), uv(v, 1)));
        double lo[5] = {1e9, 1e9, 1e9, 1e9, 1e9}, hi[5] = {-1e9, -1e9, -1e9, -1e9, -1e9};  // u, v, x, y, z
        for (std::uint64_t i = part.firstIndex; i < std::uint64_t{part.firstIndex} + part.indexCount && i < mesh.indices.size(); ++i) {
            const std::size_t v = mesh.indices[i];
            if (v >= count) continue;
            const double values[5] = {uv(v, 0), uv(v, 1), pos(v, 0), pos(v, 1), pos(v, 2)};
            for (int k = 0; k < 5; ++k) {
                lo[k] = std::min(lo[k], values[k]);
                hi[k] = std::max(hi[k], values[k]);
            }
        }
        logWrite(LogLevel::Info, formatString("dump %s:   uv %.4f..%.4f, %.4f..%.4f", name.c_str(), lo[0], hi[0], lo[1], hi[1]));
        const bool known = part.material >= 0 && static_cast<std::size_t>(part.material) < model.materials.size();
        const std::string material = known ? model.materials[static_cast<std::size_t>(part.material)].name : "?";
        logWrite(LogLevel::Info, formatString("dump %s:   material %d %s: x %.2f..%.2f y %.2f..%.2f z %.2f..%.2f (%u tris)",
                                              name.c_str(), part.material, material.c_str(), lo[2], hi[2], lo[3], hi[3],
                                              lo[4], hi[4], part.indexCount / 3));
    }
}

} // namespace

void dumpTemplates(script::VM& vm, GridObj* grid) {
    const char* names = envVar("VESK_DUMP_TEMPLATES");
    if (!names || !grid) return;
    std::string_view rest(names);
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string name(rest.substr(0, comma));
        const auto it = grid->templateObjects.find(name);
        auto* object = it == grid->templateObjects.end() ? nullptr : dynamic_cast<ObjectObj*>(it->second.get());
        if (!object) {
            logWrite(LogLevel::Info, formatString("dump %s: no template", name.c_str()));
        } else {
            auto integer = [&](const char16_t* member, int deflt) {
                const std::optional<Value> v = templateMember(vm, object, member);
                return v ? vm.toInt(*v) : deflt;
            };
            logWrite(LogLevel::Info,
                     formatString("dump %s: %s width %d length %d type %d conn %x offset %d,%d yaw %.2f", name.c_str(),
                                  object->modelPath.c_str(), integer(u"width", 1), integer(u"length", 1),
                                  integer(u"type", 0), static_cast<unsigned>(integer(u"connections", 0)),
                                  integer(u"offsetx", 0), integer(u"offsetz", 0),
                                  static_cast<double>(object->placeAngle)));
            std::shared_ptr<render::ObjectData> model =
                object->modelPath.empty() ? object->model : loadObjectCached(vm, object->modelPath);
            if (model) dumpModelParts(name, *model);
            for (const TemplatePathDef& p : templatePathDefs(vm, object))
                logWrite(LogLevel::Info,
                         formatString("dump %s:   path %s flags %x  %.2f,%.2f,%.2f -> %.2f,%.2f,%.2f  f0 %.2f,%.2f f1 %.2f,%.2f",
                                      name.c_str(), p.name.c_str(), static_cast<unsigned>(p.flags), double(p.p0.x),
                                      double(p.p0.y), double(p.p0.z), double(p.p1.x), double(p.p1.y), double(p.p1.z),
                                      double(p.f0.x), double(p.f0.z), double(p.f1.x), double(p.f1.z)));
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

void buildLaneGraph(script::VM& vm, GridObj* grid, const GridData& map, LaneGraph& graph,
                    const std::vector<std::uint16_t>* waterFlags) {
    dumpTemplates(vm, grid);
    resetLaneGraph(graph, map);
    std::vector<LaneNode> water;
    waterLattice(map, waterFlags ? *waterFlags : map.cellFlags, water);
    graph.nodes = std::move(water);
    linkLaneNodes(graph, 0);
    graph.waterLanes = static_cast<std::uint32_t>(graph.nodes.size());
    std::vector<TemplateLaneInfo> infos;
    for (std::size_t t = 0; t < map.templateNames.size(); ++t) infos.push_back(templateLaneInfo(vm, grid, map, t));
    WaterLaneBlocks waterBlocks(graph);
    for (std::uint32_t i = 0; i < map.items.size(); ++i)
        if (map.items[i].templateIndex < infos.size())
            addTemplateItemNodes(map, graph, i, infos[map.items[i].templateIndex], waterBlocks);
    // Items come in placement order, scattered over the map: linked in one batch.
    linkLaneNodes(graph, static_cast<int>(graph.waterLanes));
    logWrite(LogLevel::Info, formatString("lane graph: %zu nodes (%d generated water lanes), %zu links", graph.nodes.size(),
                                          static_cast<int>(graph.waterLanes), linkCount(graph)));
    const std::size_t pairs = findCrossingPairs(graph, 0);
    logWrite(LogLevel::Info, formatString("lane graph: %zu crossing pairs", pairs));
    addTramExtras(graph);
}

void addItemNodes(script::VM& vm, GridObj* grid, const GridData& map, LaneGraph& graph,
                  const std::vector<std::uint32_t>& items) {
    if (graph.itemNodes.size() < map.items.size()) graph.itemNodes.resize(map.items.size());
    const int first = static_cast<int>(graph.nodes.size());
    WaterLaneBlocks waterBlocks(graph);
    for (std::uint32_t i : items) {
        if (i >= map.items.size() || !graph.itemNodes[i].empty()) continue;
        addTemplateItemNodes(map, graph, i, templateLaneInfo(vm, grid, map, map.items[i].templateIndex), waterBlocks);
    }
    linkLaneNodes(graph, first);
    findCrossingPairs(graph, first);
    addTramExtras(graph);
}

void removeItemNodes(LaneGraph& graph, std::uint32_t item) {
    if (item < graph.itemNodes.size()) removeNodeList(graph, graph.itemNodes[item]);
}

} // namespace vesk::engine
