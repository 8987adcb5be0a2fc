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

// One filed node as the crossing search scans it: the node, the map cell it is filed under, its
// flags and the box of its start, middle and end points (all-embracing when any of them is not
// finite, so that only the exact test judges it).
struct CrossingEntry {
    std::int32_t node;
    std::int32_t cellX, cellZ;
    std::uint32_t flags;
    float lo[3], hi[3];
};

// What the exact test reads of an entry whose box is near enough, kept beside the entries in the
// same order so that it lies with them instead of wherever the node lies: its three points,
// where its coarse cell's list holds it (`order`: the place of its list among all lists' entries
// one after the other, then newest first, the order in which a box query visits it), its
// out-links (at [linksBegin, linksEnd) of the search's copy) and whether its points are finite.
struct CrossingDetail {
    std::array<Vec3, 3> points;
    std::uint32_t order;
    std::uint32_t linksBegin, linksEnd;
    bool finite;
};

// The boxes of a node's two halves (start to middle, middle to end), widened by a reach: the
// lowest coordinate of half u along an axis less the reach, the highest plus the reach. A half
// of another node whose box lies beyond one of them along an axis is farther than the reach.
struct HalfBoxes {
    float lo[2][3], hi[2][3];
};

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

// Entries by bucket in one array: those of bucket b at [starts[b], starts[b + 1]), with their
// details and a copy of their out-links.
struct CrossingBuckets {
    std::vector<std::uint32_t> starts;
    std::vector<CrossingEntry> entries;
    std::vector<CrossingDetail> details;
    std::vector<int> links;
    // Copies the out-links of the entries' nodes.
    void copyLinks(const LaneGraph& graph) {
        links.clear();
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const std::vector<int>& out = graph.nodes[static_cast<std::size_t>(entries[k].node)].next;
            details[k].linksBegin = static_cast<std::uint32_t>(links.size());
            links.insert(links.end(), out.begin(), out.end());
            details[k].linksEnd = static_cast<std::uint32_t>(links.size());
        }
    }
};

} // namespace

// The pairs a box query of the cells within 4 of each new node's cell would offer, in the order it
// offers them, found through buckets of the filed nodes by cell (the query walks the coarse cells
// of 8 x 8 around the window, several times its area); pairs whose boxes lie farther apart than
// the crossing distance are passed over before the exact test. A node's pairs with lower nodes go
// to its list as they are found; those of the lower nodes' lists, once all are found.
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

    // The filed nodes: their count and the span of their cells, then their buckets' sizes, then
    // the entries in their buckets, each bucket in the lists' order.
    const auto filedNode = [&](const FiledLanes& list, std::size_t k) {
        return list.nodes[k] >= 0 && static_cast<std::size_t>(list.nodes[k]) < count;
    };
    std::size_t entryCount = 0;
    std::int32_t minX = std::numeric_limits<std::int32_t>::max(), minZ = minX;
    std::int32_t maxX = std::numeric_limits<std::int32_t>::min(), maxZ = maxX;
    for (const FiledLanes& list : graph.cellLanes)
        for (std::size_t k = 0; k < list.cells.size(); ++k) {
            if (!filedNode(list, k)) continue;
            ++entryCount;
            minX = std::min(minX, list.cells[k][0]), maxX = std::max(maxX, list.cells[k][0]);
            minZ = std::min(minZ, list.cells[k][1]), maxZ = std::max(maxZ, list.cells[k][1]);
        }
    if (entryCount == 0) return 0;

    // Filed nodes by cell, rows of cells one after the other; cells spread too far for an array
    // of them go in squares of kBucket, and when still too far apart bands of bucket rows share
    // one: never more buckets than a few per entry.
    const std::int64_t cellsSpan = (std::int64_t{maxX} - minX + 1) * (std::int64_t{maxZ} - minZ + 1);
    const int kBucket = cellsSpan <= static_cast<std::int64_t>(entryCount) * 4 + 1024 ? 1 : 4;
    const auto bucketOf = [&](std::int64_t v, std::int32_t lo) { return static_cast<std::int64_t>((v - lo) / kBucket); };
    const std::int64_t bucketsX = bucketOf(maxX, minX) + 1, bucketsZ = bucketOf(maxZ, minZ) + 1;
    const std::int64_t limit = static_cast<std::int64_t>(entryCount) * 4 + 1024;
    const std::int64_t scaleZ = bucketsX * bucketsZ <= limit ? 1 : (bucketsX * bucketsZ + limit - 1) / limit;
    const std::int64_t rowsZ = (bucketsZ + scaleZ - 1) / scaleZ;
    const auto bucketIndex = [&](std::int64_t bx, std::int64_t bz) { return static_cast<std::size_t>(bx + (bz / scaleZ) * bucketsX); };
    const auto bucketOfCell = [&](const std::array<std::int32_t, 2>& cell) {
        return bucketIndex(bucketOf(cell[0], minX), bucketOf(cell[1], minZ));
    };
    CrossingBuckets all;
    all.starts.assign(static_cast<std::size_t>(bucketsX * rowsZ) + 1, 0);
    for (const FiledLanes& list : graph.cellLanes)
        for (std::size_t k = 0; k < list.cells.size(); ++k)
            if (filedNode(list, k)) ++all.starts[bucketOfCell(list.cells[k]) + 1];
    for (std::size_t b = 1; b < all.starts.size(); ++b) all.starts[b] += all.starts[b - 1];
    all.entries.resize(entryCount);
    all.details.resize(entryCount);
    {
        std::vector<std::uint32_t> next(all.starts.begin(), all.starts.end() - 1);
        // The lists' entries one after the other, fewer than 2^32 (each takes 12 bytes).
        std::size_t listed = 0;
        for (std::size_t ci = 0; ci < graph.cellLanes.size(); listed += graph.cellLanes[ci].cells.size(), ++ci) {
            const FiledLanes& list = graph.cellLanes[ci];
            const std::size_t n = list.cells.size();
            for (std::size_t k = 0; k < n; ++k) {
                if (!filedNode(list, k)) continue;
                const auto ni = static_cast<std::size_t>(list.nodes[k]);
                const std::uint32_t at = next[bucketOfCell(list.cells[k])]++;
                CrossingEntry& e = all.entries[at];
                e = {list.nodes[k], list.cells[k][0], list.cells[k][1], graph.nodes[ni].flags, {}, {}};
                const bool finite = crossingBox(points[ni], e.lo, e.hi);
                all.details[at] = {points[ni], static_cast<std::uint32_t>(listed + (n - 1 - k)), 0, 0, finite};
            }
        }
    }
    all.copyLinks(graph);

    auto has = [](const int* begin, const int* end, int v) { return std::find(begin, end, v) != end; };
    // Each new node's pairs with lower nodes go to its list at once, in the query's order, from
    // ownFrom[r - first] on; each lower node's pairs with higher nodes are counted, and added
    // once the search is done, by the higher node.
    std::vector<std::uint32_t> ownFrom(count - static_cast<std::size_t>(first), 0);
    std::vector<std::size_t> higherStarts(count + 1, 0);
    std::size_t pairs = 0;
    // A pair found for the node: the entry's order in the high half, its node in the low half.
    std::vector<std::uint64_t> hits;
    constexpr std::uint32_t kCrossingBlock = 64;
    std::uint32_t passing[kCrossingBlock];
    unsigned closeMasks[kCrossingBlock];
    for (int r = first; r < static_cast<int>(count); ++r) {
        const auto ri = static_cast<std::size_t>(r);
        ownFrom[ri - static_cast<std::size_t>(first)] = static_cast<std::uint32_t>(graph.nodes[ri].crossings.size());
        if (graph.nodes[ri].flags & (kRemoved | kNoCrossing)) continue;
        // The query's window: cells within 4 of the node's cell, held to 64 bits.
        const std::int64_t x0 = std::int64_t{graph.nodes[ri].cellX} - 4, x1 = std::int64_t{graph.nodes[ri].cellX} + 4;
        const std::int64_t z0 = std::int64_t{graph.nodes[ri].cellZ} - 4, z1 = std::int64_t{graph.nodes[ri].cellZ} + 4;
        if (x1 < minX || x0 > maxX || z1 < minZ || z0 > maxZ) continue;
        float lo[3], hi[3];
        const bool rFinite = crossingBox(points[ri], lo, hi);
        const std::uint32_t rFlags = graph.nodes[ri].flags;
        const std::vector<int>& rNext = graph.nodes[ri].next;
        hits.clear();
        // The box of r widened by either reach, as the box test compares an entry's box with it.
        float tightLo[3], tightHi[3], looseLo[3], looseHi[3];
        for (int a = 0; a < 3; ++a) {
            tightLo[a] = lo[a] - tightReach, tightHi[a] = hi[a] + tightReach;
            looseLo[a] = lo[a] - looseReach, looseHi[a] = hi[a] + looseReach;
        }
        // The boxes of r's halves widened by either reach, as the halves' box test compares the
        // halves of an entry with them.
        HalfBoxes tightHalves{}, looseHalves{};
        for (int u = 0; u < 2; ++u)
            for (int ax = 0; ax < 3; ++ax) {
                const float hLo = std::min(axis(points[ri][u], ax), axis(points[ri][u + 1], ax));
                const float hHi = std::max(axis(points[ri][u], ax), axis(points[ri][u + 1], ax));
                tightHalves.lo[u][ax] = hLo - tightReach, tightHalves.hi[u][ax] = hHi + tightReach;
                looseHalves.lo[u][ax] = hLo - looseReach, looseHalves.hi[u][ax] = hHi + looseReach;
            }
        // The unit normals on the ground of r's halves; none (zero) for a half shorter than a
        // thousandth on the ground.
        float halfNormals[2][2] = {};
        if (rFinite)
            for (int u = 0; u < 2; ++u) {
                const float dx = points[ri][u + 1].x - points[ri][u].x, dz = points[ri][u + 1].z - points[ri][u].z;
                const float l = std::sqrt(dx * dx + dz * dz);
                if (l >= 1e-3f) halfNormals[u][0] = -dz / l, halfNormals[u][1] = dx / l;
            }
        // Which pairs of halves of r and an entry that passed the window and box tests may meet:
        // bit 2u + v for r's half u and the entry's half v; kAllPoints when the points are not
        // all finite. Taken without branches.
        constexpr unsigned kAllPoints = 16;
        const auto closeHalves = [&](std::size_t k) -> unsigned {
            const CrossingEntry& e = all.entries[k];
            const CrossingDetail& d = all.details[k];
            if (!rFinite || !d.finite) return kAllPoints;
            const bool loose = ((rFlags | e.flags) & kLoose) != 0;
            const std::array<Vec3, 3>& a = points[ri];
            const std::array<Vec3, 3>& b = d.points;
            // Halves whose boxes lie apart (more than the reach along an axis) are farther than
            // the limit and cannot decide. Nor can halves that lie on the far sides of the ground
            // line through one of r's halves, both ends more than the reach from it: along its
            // unit normal no point of one lies nearer to the other (the rounding of the normal
            // and of these coordinates is far below the reach's slack).
            const HalfBoxes& near = loose ? looseHalves : tightHalves;
            const float reach = loose ? looseReach : tightReach;
            float bLo[2][3], bHi[2][3];
            for (int v = 0; v < 2; ++v)
                for (int ax = 0; ax < 3; ++ax) {
                    bLo[v][ax] = std::min(axis(b[v], ax), axis(b[v + 1], ax));
                    bHi[v][ax] = std::max(axis(b[v], ax), axis(b[v + 1], ax));
                }
            unsigned mask = 0;
            for (int u = 0; u < 2; ++u)
                for (int v = 0; v < 2; ++v) {
                    const float s0 = halfNormals[u][0] * (b[v].x - a[u].x) + halfNormals[u][1] * (b[v].z - a[u].z);
                    const float s1 = halfNormals[u][0] * (b[v + 1].x - a[u].x) + halfNormals[u][1] * (b[v + 1].z - a[u].z);
                    const bool apart = (bLo[v][0] > near.hi[u][0]) | (bHi[v][0] < near.lo[u][0]) | (bLo[v][2] > near.hi[u][2]) |
                                       (bHi[v][2] < near.lo[u][2]) | (bLo[v][1] > near.hi[u][1]) | (bHi[v][1] < near.lo[u][1]) |
                                       ((s0 > reach) & (s1 > reach)) | ((s0 < -reach) & (s1 < -reach));
                    mask |= static_cast<unsigned>(!apart) << (2 * u + v);
                }
            return mask;
        };
        // The exact test of an entry with halves that may meet (`close` from closeHalves).
        const auto exact = [&](std::size_t k, unsigned close) {
            const CrossingEntry& e = all.entries[k];
            const bool loose = ((rFlags | e.flags) & kLoose) != 0;
            const CrossingDetail& d = all.details[k];
            const std::array<Vec3, 3>& a = points[ri];
            const std::array<Vec3, 3>& b = d.points;
            const float limitSq = loose ? 5.0f : 0.25f;
            bool meets = false;
            if (close == kAllPoints) {
                // Points that are not finite (or too large to square): the four distances as
                // they come, their smallest as std::min takes it against the limit.
                meets = std::min({segmentDistanceSq(a[0], a[1], b[0], b[1]), segmentDistanceSq(a[0], a[1], b[1], b[2]),
                                  segmentDistanceSq(a[1], a[2], b[0], b[1]), segmentDistanceSq(a[1], a[2], b[1], b[2])}) <= limitSq;
            } else {
                // The halves against each other, those that may meet.
                for (int u = 0; u < 2 && !meets; ++u)
                    for (int v = 0; v < 2 && !meets; ++v)
                        meets = (close >> (2 * u + v) & 1u) && segmentDistanceSq(a[u], a[u + 1], b[v], b[v + 1]) <= limitSq;
            }
            // Linked lanes do not cross.
            if (meets && !has(rNext.data(), rNext.data() + rNext.size(), e.node) &&
                !has(all.links.data() + d.linksBegin, all.links.data() + d.linksEnd, r))
                hits.push_back(std::uint64_t{d.order} << 32 | static_cast<std::uint32_t>(e.node));
        };
        const std::int64_t bx0 = bucketOf(std::max<std::int64_t>(x0, minX), minX);
        const std::int64_t bx1 = bucketOf(std::min<std::int64_t>(x1, maxX), minX);
        const std::int64_t bz0 = bucketOf(std::max<std::int64_t>(z0, minZ), minZ);
        const std::int64_t bz1 = bucketOf(std::min<std::int64_t>(z1, maxZ), minZ);
        // The window (the cells are held to 32 bits: entries lie in [minX, maxX] x [minZ, maxZ]).
        const auto wx0 = static_cast<std::int32_t>(std::max<std::int64_t>(x0, minX));
        const auto wx1 = static_cast<std::int32_t>(std::min<std::int64_t>(x1, maxX));
        const auto wz0 = static_cast<std::int32_t>(std::max<std::int64_t>(z0, minZ));
        const auto wz1 = static_cast<std::int32_t>(std::min<std::int64_t>(z1, maxZ));
        for (std::int64_t bz = bz0; bz <= bz1; ++bz) {
            // A band of several bucket rows is visited once, from its first row in the window.
            if (bz != bz0 && bz % scaleZ != 0) continue;
            // The buckets of a row lie one after the other. The window, node and box tests pass
            // or fail in no order a branch could predict: each block is filtered without branches
            // into `passed`, and only those take the exact test.
            const std::uint32_t rowEnd = all.starts[bucketIndex(bx1, bz) + 1];
            for (std::uint32_t begin = all.starts[bucketIndex(bx0, bz)]; begin < rowEnd; begin += kCrossingBlock) {
                const std::uint32_t end = std::min<std::uint32_t>(begin + kCrossingBlock, rowEnd);
                std::size_t passed = 0;
                for (std::uint32_t k = begin; k < end; ++k) {
                    const CrossingEntry& e = all.entries[k];
                    const bool loose = ((rFlags | e.flags) & kLoose) != 0;
                    const float* bl = loose ? looseLo : tightLo;
                    const float* bh = loose ? looseHi : tightHi;
                    const bool keep = (e.node < r) & (e.cellX >= wx0) & (e.cellX <= wx1) & (e.cellZ >= wz0) & (e.cellZ <= wz1) &
                                      ((e.flags & kNoCrossing) == 0) & !(e.lo[0] > bh[0]) & !(e.hi[0] < bl[0]) &
                                      !(e.lo[2] > bh[2]) & !(e.hi[2] < bl[2]) & !(e.lo[1] > bh[1]) & !(e.hi[1] < bl[1]);
                    passing[passed] = k;
                    passed += keep;
                }
                // Then those with halves that may meet, again without branches.
                std::size_t closeCount = 0;
                for (std::size_t i = 0; i < passed; ++i) {
                    const unsigned close = closeHalves(passing[i]);
                    passing[closeCount] = passing[i];
                    closeMasks[closeCount] = close;
                    closeCount += close != 0;
                }
                for (std::size_t i = 0; i < closeCount; ++i) exact(passing[i], closeMasks[i]);
            }
        }
        if (hits.empty()) continue;
        std::sort(hits.begin(), hits.end());
        std::vector<int>& own = graph.nodes[ri].crossings;
        own.reserve(own.size() + hits.size());
        for (const std::uint64_t hit : hits) {
            const auto c = static_cast<std::uint32_t>(hit);
            own.push_back(static_cast<int>(c));
            ++higherStarts[std::size_t{c} + 1];
        }
        pairs += hits.size();
    }
    // The search's tables go before the lists grow.
    all = {};
    points = {};

    // Each lower node's list then takes its higher nodes in their order: the lists as recording
    // each pair in both nodes' lists the moment it was found gives them.
    for (std::size_t i = 1; i <= count; ++i) higherStarts[i] += higherStarts[i - 1];
    std::vector<int> higher(pairs);
    {
        std::vector<std::size_t> fill(higherStarts.begin(), higherStarts.end() - 1);
        for (std::size_t r = static_cast<std::size_t>(first); r < count; ++r) {
            const std::vector<int>& own = graph.nodes[r].crossings;
            for (std::size_t k = ownFrom[r - static_cast<std::size_t>(first)]; k < own.size(); ++k)
                higher[fill[static_cast<std::size_t>(own[k])]++] = static_cast<int>(r);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (higherStarts[i + 1] == higherStarts[i]) continue;
        std::vector<int>& crossings = graph.nodes[i].crossings;
        crossings.reserve(crossings.size() + (higherStarts[i + 1] - higherStarts[i]));
        crossings.insert(crossings.end(), higher.begin() + static_cast<std::ptrdiff_t>(higherStarts[i]),
                         higher.begin() + static_cast<std::ptrdiff_t>(higherStarts[i + 1]));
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
