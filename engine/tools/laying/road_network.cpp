// The road-network builder: a whole map of wanted block connections turned into road pieces in
// one call. Blocks that no piece fits lose connections until one does, islands away from the map
// edge other than the largest group are dropped, and blocks whose pieces collide with what is on
// the map are dropped a few at a time over up to ten passes before the survivors are placed.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_shapes.h"
#include "engine/map/neighbours.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/laying/lay_call_scope.h"
#include "engine/tools/laying/lay_context.h"
#include "engine/tools/laying/road_network.h"
#include "engine/tools/modes.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace {

using NetBlock = std::pair<int, int>;

bool netDebugOn() {
    static const bool on = envVar("VESK_DEBUG_OSM") != nullptr;
    return on;
}

void netLog(const std::string& text) {
    if (netDebugOn()) logWrite(LogLevel::Info, "net: " + text);
}

// The block that connection bit `bit` (0..31) of block (x, z) leads to: 4 cells away for byte 0
// and the diagonals, 8 for the straight bits of the wider roads.
NetBlock netNeighbour(int x, int z, int bit) {
    static constexpr int kStepX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    static constexpr int kStepZ[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    const int d = bit & 7;
    const int far = (bit < 8 || (d & 1)) ? 4 : 8;
    return {x + kStepX[d] * far, z + kStepZ[d] * far};
}

int netOppositeBit(int bit) { return (bit & ~7) | (((bit & 7) + 4) & 7); }

// One call of the builder: the caller's masks and the blocks waiting to be fitted again.
struct RoadNetwork {
    LayContext& ctx;
    std::map<NetBlock, unsigned>& masks;
    std::set<NetBlock> queue;

    bool touchesEdge(const NetBlock& b) const {
        return b.first == 0 || b.second == 0 || b.first + 4 == ctx.map->width || b.second + 4 == ctx.map->height;
    }
};

// The piece for one block; false when none fits. Blocks not wholly on the map get none: item
// cells are 16 bits and would wrap.
bool fitNetworkCell(RoadNetwork& net, int x, int z, unsigned mask, PiecePlacement& out) {
    const GridData& map = *net.ctx.map;
    if (x < 0 || z < 0 || x + 4 > map.width || z + 4 > map.height) return false;
    std::uint32_t edges = 0;
    if (z == 0) edges |= 1;
    if (x == 0) edges |= 64;
    if (x + 4 == map.width) edges |= 4;
    if (z + 4 == map.height) edges |= 16;
    const std::uint32_t flags = edges ? piece_flags::kMapEdge : 0u;
    static constexpr struct {
        int type;
        int byte;
    } kTries[] = {{7, 3}, {6, 2}, {5, 1}, {2, 0}};
    for (const auto& t : kTries) {
        if (!((mask >> (8 * t.byte)) & 0xFFu)) continue;
        PiecePlacement p = findPiece(net.ctx, x, kAutoHeight, z, mask, edges, t.type, 0, flags);
        if (!p.isNoPiece()) {
            out = std::move(p);
            return true;
        }
    }
    return false;
}

// Clears `bits` of the block and the opposite bits of its neighbours, which wait to be fitted
// again. A block not in the masks is added with mask 0.
void dropNetworkConnections(RoadNetwork& net, int x, int z, unsigned bits) {
    unsigned& mask = net.masks[{x, z}];
    for (int i = 0; i < 32; ++i) {
        const unsigned bit = 1u << i;
        if (!(bits & bit) || !(mask & bit)) continue;
        mask &= ~bit;
        const NetBlock n = netNeighbour(x, z, i);
        if (auto it = net.masks.find(n); it != net.masks.end()) {
            it->second &= ~(1u << netOppositeBit(i));
            net.queue.insert(n);
        }
    }
}

// Fits the queued blocks again, dropping connections where no piece fits; at most 8 sweeps.
void refitNetworkBlocks(RoadNetwork& net) {
    for (int sweep = 0; sweep < 8 && !net.queue.empty(); ++sweep) {
        const std::set<NetBlock> now = std::move(net.queue);
        net.queue.clear();
        for (const NetBlock& b : now) {
            const unsigned mask = net.masks[b];
            if (mask == 0) continue;
            PiecePlacement p;
            if (fitNetworkCell(net, b.first, b.second, mask, p)) continue;
            bool helped = false;
            for (int i = 0; i < 32 && !helped; ++i) {
                const unsigned bit = 1u << i;
                if (!(mask & bit) || !fitNetworkCell(net, b.first, b.second, mask & ~bit, p)) continue;
                dropNetworkConnections(net, b.first, b.second, bit);
                helped = true;
            }
            netLog(formatString("(%d,%d) mask %08x: no piece%s", b.first, b.second, mask,
                                helped ? ", one connection less" : ", dropped"));
            if (!helped) dropNetworkConnections(net, b.first, b.second, mask);
        }
    }
}

// Connected groups of blocks: every group that neither touches the map's edge nor is the largest
// (the first of the highest count) loses its masks.
void dropNetworkIslands(RoadNetwork& net) {
    std::map<NetBlock, int> group;
    std::vector<int> counts;
    std::vector<bool> atEdge;
    for (const auto& [start, mask] : net.masks) {
        if (mask == 0 || group.count(start)) continue;
        const int id = static_cast<int>(counts.size());
        counts.push_back(0);
        atEdge.push_back(false);
        std::deque<NetBlock> open{start};
        group[start] = id;
        while (!open.empty()) {
            const NetBlock b = open.front();
            open.pop_front();
            ++counts[static_cast<std::size_t>(id)];
            if (net.touchesEdge(b)) atEdge[static_cast<std::size_t>(id)] = true;
            const unsigned m = net.masks[b];
            for (int i = 0; i < 32; ++i) {
                if (!(m & (1u << i))) continue;
                const NetBlock n = netNeighbour(b.first, b.second, i);
                auto it = net.masks.find(n);
                if (it == net.masks.end() || it->second == 0 || group.count(n)) continue;
                group[n] = id;
                open.push_back(n);
            }
        }
    }
    if (counts.empty()) return;
    const auto largest = static_cast<int>(std::max_element(counts.begin(), counts.end()) - counts.begin());
    for (const auto& [b, id] : group)
        if (id != largest && !atEdge[static_cast<std::size_t>(id)]) net.masks[b] = 0;
}

// Sort key of a colliding block: its bit count plus 100 per highest used byte.
int netCollisionKey(unsigned mask) {
    int top = 0;
    for (int byte = 3; byte > 0; --byte)
        if ((mask >> (8 * byte)) & 0xFFu) {
            top = byte;
            break;
        }
    return std::popcount(mask) + 100 * top;
}

std::string netItemText(const GridData& map, std::uint32_t item) {
    const GridData::Item& it = map.items[item];
    const std::string name = it.templateIndex < map.templateNames.size() ? map.templateNames[it.templateIndex] : "?";
    return formatString("%s@%d,%d/o%d", name.c_str(), it.x, it.z, it.rotation);
}

void logNetworkCollision(RoadNetwork& net, const NetBlock& b, unsigned mask, std::uint32_t item) {
    const GridData& map = *net.ctx.grid->data;
    const GridData::Item& it = map.items[item];
    std::string others;
    for (std::uint32_t n : gridItemsNear(net.ctx.vm, net.ctx.grid, it.x - 8, it.z - 8, it.x + 8, it.z + 8))
        if (n != item && !map.items[n].removed && gridItemsConflict(net.ctx.vm, net.ctx.grid, item, n)) {
            others += ' ';
            others += netItemText(map, n);
        }
    netLog(formatString("block (%d,%d) %08x %s collides with%s", b.first, b.second, mask, netItemText(map, item).c_str(),
                        others.c_str()));
}

// One pass: fits and previews every block; returns the blocks whose pieces collide.
std::vector<NetBlock> planNetworkPass(RoadNetwork& net, int pass) {
    LayContext& ctx = net.ctx;
    ctx.placements.clear();
    std::vector<NetBlock> fitted;
    {
        GridEditBatch batch(ctx.vm, ctx.grid);
        for (const auto& [b, mask] : net.masks) {
            if (mask == 0) continue;
            PiecePlacement p;
            if (!fitNetworkCell(net, b.first, b.second, mask, p)) continue;
            ctx.placements.push_back(std::move(p));
            fitted.push_back(b);
        }
        for (std::size_t i = 0; i < ctx.placements.size(); ++i) firePlaceEvent(ctx, i);
        commitPlacements(ctx);
    }
    std::vector<NetBlock> colliding;
    for (std::size_t i = 0; i < fitted.size(); ++i) {
        const int item = ctx.placements[i].item;
        if (item < 0) continue;
        if (!gridCheckConflict(ctx.vm, ctx.grid, static_cast<std::uint32_t>(item), {})) continue;
        colliding.push_back(fitted[i]);
        if (pass == 0 && netDebugOn()) logNetworkCollision(net, fitted[i], net.masks[fitted[i]], static_cast<std::uint32_t>(item));
    }
    netLog(formatString("pass %d: %zu pieces, %zu collide", pass, fitted.size(), colliding.size()));
    return colliding;
}

// Drops the colliding blocks that sort first, no two within 8 cells of each other.
void dropCollidingBlocks(RoadNetwork& net, std::vector<NetBlock> colliding) {
    std::vector<std::pair<int, NetBlock>> keyed;
    for (const NetBlock& b : colliding) keyed.emplace_back(netCollisionKey(net.masks[b]), b);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NetBlock> chosen;
    for (const auto& entry : keyed) {
        const NetBlock& b = entry.second;
        const bool near = std::any_of(chosen.begin(), chosen.end(), [&](const NetBlock& c) {
            return std::abs(c.first - b.first) <= 8 && std::abs(c.second - b.second) <= 8;
        });
        if (!near) chosen.push_back(b);
    }
    for (const NetBlock& b : chosen) dropNetworkConnections(net, b.first, b.second, net.masks[b]);
}

// Turns the surviving preview pieces into placed items; returns how many were placed.
unsigned placeNetworkPieces(LayContext& ctx, std::vector<unsigned>& placed) {
    GridEditBatch batch(ctx.vm, ctx.grid);
    ctx.grid->mountMap.clear();
    const std::vector<std::uint32_t> preview = ctx.state->previewItems;
    unsigned count = 0;
    for (std::uint32_t item : preview) {
        if (item >= ctx.grid->data->items.size() || ctx.grid->data->items[item].removed) continue;
        gridSetSelected(ctx.vm, ctx.grid, item, false, false);
        if (gridCheckConflict(ctx.vm, ctx.grid, item, {})) {
            if (netDebugOn()) {
                const GridData& map = *ctx.grid->data;
                const GridData::Item& it = map.items[item];
                netLog(formatString("conflict %s at (%d,%d)", map.templateNames[it.templateIndex].c_str(), it.x, it.z));
            }
            continue;
        }
        const std::uint32_t added = gridMountObject(ctx.vm, ctx.grid, item);
        if (added == 0xFFFFFFFFu) continue;
        placed.push_back(added);
        ++count;
    }
    for (auto it = preview.rbegin(); it != preview.rend(); ++it)
        if (*it < ctx.grid->data->items.size() && !ctx.grid->data->items[*it].removed)
            gridEditRemoveItem(ctx.vm, ctx.grid, *it);
    ctx.grid->mountMap.clear();
    return count;
}

} // namespace

unsigned toolBuildRoadNetwork(script::VM& vm, ControlObj* control, GridObj* grid, std::map<std::pair<int, int>, unsigned>& masks,
                              std::vector<unsigned>& placed) {
    if (!grid || !control || !grid->data) return 0;
    // Gives the view's tool variables back and takes a preview off the map however the call ends.
    LayCallScope scope(vm, control, grid, 5, 0);
    LayContext ctx = makeLayContext(vm, scope.view(), grid);
    RoadNetwork net{ctx, masks, {}};
    for (const auto& entry : masks) net.queue.insert(entry.first);
    refitNetworkBlocks(net);
    for (int pass = 0; pass < 10; ++pass) {
        dropNetworkIslands(net);
        std::vector<NetBlock> colliding = planNetworkPass(net, pass);
        if (pass == 9 || colliding.empty()) break;
        dropCollidingBlocks(net, std::move(colliding));
        {
            GridEditBatch batch(vm, grid);
            clearLayPreview(ctx);
        }
        refitNetworkBlocks(net);
    }
    return placeNetworkPieces(ctx, placed);
}

} // namespace vesk::engine
