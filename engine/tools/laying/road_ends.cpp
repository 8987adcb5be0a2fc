// Open ends of road blocks near a world point, and the replacement of the road or tram piece at
// such an end. A replacement adds the new piece before it takes the old one off, so that a
// refused add leaves the map as it was and what hangs on the old piece moves to the new one
// instead of going with it.
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_connections.h"
#include "engine/map/item_edits.h"
#include "engine/map/neighbours.h"
#include "engine/map/timeline.h"
#include "engine/sim/lane_build.h"
#include "engine/tools/laying/lay_context.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/laying/road_network.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::engine {

namespace {

// The connection bit of an end's direction: each component rounded (halves away from zero),
// then its sign; 0 for (0, 0) or a direction that is not finite.
std::uint32_t roadEndBit(const RoadEnd& end) {
    const float dx = end.direction[0], dz = end.direction[2];
    if (!std::isfinite(dx) || !std::isfinite(dz)) return 0;
    const float rx = std::round(dx), rz = std::round(dz);
    return stepBit((rx > 0) - (rx < 0), (rz > 0) - (rz < 0));
}

bool roadEndMapReady(GridObj* grid) { return grid && grid->data; }

// The live items that hang on `item`, and what hangs on those, parents before their children;
// previews left out.
std::vector<std::uint32_t> roadEndHangingItems(script::VM& vm, GridObj* grid, std::uint32_t item) {
    const GridEditState& state = gridEditState(vm, grid);
    const GridData& map = *grid->data;
    std::vector<std::uint32_t> out;
    std::vector<std::uint32_t> parents{item};
    for (std::size_t next = 0; next < parents.size() && parents.size() <= map.items.size(); ++next) {
        const auto l = state.linkedFrom.find(parents[next]);
        if (l == state.linkedFrom.end()) continue;
        for (std::uint32_t c : l->second) {
            if (c >= map.items.size() || map.items[c].removed || (map.items[c].flags & kItemTemp)) continue;
            if (std::find(parents.begin(), parents.end(), c) != parents.end()) continue;
            parents.push_back(c);
            out.push_back(c);
        }
    }
    return out;
}

// Records the item's creation and its stored name, so that a replay rebuilds it as it lies.
void recordRoadEndItem(script::VM& vm, script::Object* timelineOwner, GridObj* grid, std::uint32_t item) {
    timelineRecordCreate(vm, timelineOwner, grid, item);
    const GridData* map = grid->data.get();
    if (map && item < map->itemNames.size() && !map->itemNames[item].empty())
        timelineRecordName(vm, timelineOwner, grid, item, map->itemNames[item]);
}

// The item that replaces `old` with the placement `n`: added first, given the old item's byte
// (and name), then what hung on the old item is moved to it, and only then is the old item
// removed. -1 with nothing changed when the map refuses the new item. The timeline gets the
// move as a replay needs it: what hangs on the old item and the old item deleted, then the new
// item and what now hangs on it created.
int swapRoadEndPiece(LayContext& ctx, script::Object* timelineOwner, int old, const PiecePlacement& n, int parent,
                     std::int32_t itemByte, bool keepName) {
    GridData& map = *ctx.grid->data;
    const auto oldIndex = static_cast<std::uint32_t>(old);
    const std::string name = keepName && oldIndex < map.itemNames.size() ? map.itemNames[oldIndex] : std::string();
    const int y = std::clamp(n.y, -31743, 31743);
    const std::uint32_t flags = n.flags & ~(piece_flags::kPlanned | piece_flags::kNoPiece);
    const std::int32_t added =
        gridEditAddItem(ctx.vm, ctx.grid, n.shape->name, n.x, y, n.z, n.rotation, flags, parent, false);
    if (added < 0) return -1;
    GridData& now = *ctx.grid->data;
    const auto at = static_cast<std::uint32_t>(added);
    now.items[at].aux = static_cast<std::uint32_t>(itemByte) & 0xFFu;
    if (!name.empty()) {
        if (now.itemNames.size() < at + std::size_t{1}) now.itemNames.resize(at + std::size_t{1});
        now.itemNames[at] = name;
    }
    const std::vector<std::uint32_t> hanging = roadEndHangingItems(ctx.vm, ctx.grid, oldIndex);
    for (std::uint32_t c : hanging)
        if (now.items[c].link == oldIndex + 1) timelineRecordDelete(ctx.vm, timelineOwner, ctx.grid, c);
    timelineRecordDelete(ctx.vm, timelineOwner, ctx.grid, oldIndex);
    gridEditRelinkItems(ctx.vm, ctx.grid, oldIndex, at);
    gridEditRemoveItem(ctx.vm, ctx.grid, oldIndex);
    recordRoadEndItem(ctx.vm, timelineOwner, ctx.grid, at);
    for (std::uint32_t c : hanging) recordRoadEndItem(ctx.vm, timelineOwner, ctx.grid, c);
    return added;
}

} // namespace

std::vector<RoadEnd> findSmallRoadEnds(script::VM& vm, ControlObj* control, GridObj* grid, int type, float x, float z,
                                       float radius) {
    std::vector<RoadEnd> ends;
    if (!roadEndMapReady(grid)) return ends;
    if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(radius) || radius < 0) return ends;
    LayContext ctx = makeLayContext(vm, toolObjectOf(control), grid);
    const GridData& map = *ctx.map;
    const int w = map.width, h = map.height;
    const float c = map.cellSize;
    if (!(c > 0)) return ends;
    // A radius wider than the map searches the whole map, no more.
    const double cells = std::ceil(static_cast<double>(radius) / c);
    const int n = static_cast<int>(std::min<double>(cells, w + h));
    const double cx = std::floor(w * 0.5 + x / c), cz = std::floor(h * 0.5 + z / c);
    if (std::fabs(cx) > 4.0 * (w + h) + n || std::fabs(cz) > 4.0 * (w + h) + n) return ends;
    const int span = 2 * n + 17;
    const std::vector<PiecePlacement> found =
        piecesInRect(ctx, static_cast<int>(cx) - (n + 8), static_cast<int>(cz) - (n + 8), span, span);

    const float half = type == 1 ? 1.5f : (type >= 5 && type <= 7) ? 12.0f : 6.0f;
    const int k = type == 1 ? 1 : 4;
    const double r2 = static_cast<double>(radius) * radius;
    struct EndSide {
        std::uint32_t byte;
        int dx, dz;
        bool dead;
    };
    static constexpr EndSide kEndSides[] = {{1, 0, 1, true},   {4, -1, 0, true},  {16, 0, -1, true}, {64, 1, 0, true},
                                            {17, 0, -1, false}, {17, 0, 1, false}, {68, 1, 0, false}, {68, -1, 0, false}};
    for (const PiecePlacement& p : found) {
        const int own = p.shape->type;
        const bool tram = type == 2 && own == 10 && p.parentItem == -1;
        if ((own != type && !tram) || (p.flags & piece_flags::kPlanned)) continue;
        int u = 0, v = 0;
        pieceBlockCorner(p, own == 1 ? 1 : 4, u, v);
        const float bx = static_cast<float>(2 * u + k - w) * c / 2;
        const float bz = static_cast<float>(2 * v + k - h) * c / 2;
        const float by =
            static_cast<float>(simItemHeight(map, static_cast<std::uint32_t>(p.item), p.shape->flags, own)) * c / 256;
        const std::uint32_t b = (p.connections >> (8 * pieceTypeByte(own))) & 0xFFu;
        for (const EndSide& s : kEndSides) {
            if (s.byte != b) continue;
            const float px = bx + half * static_cast<float>(s.dx), pz = bz + half * static_cast<float>(s.dz);
            const double ex = static_cast<double>(px) - x, ez = static_cast<double>(pz) - z;
            if (ex * ex + ez * ez > r2) continue;
            RoadEnd e;
            e.item = p.item;
            e.point[0] = px, e.point[1] = by, e.point[2] = pz;
            e.direction[0] = static_cast<float>(s.dx), e.direction[2] = static_cast<float>(s.dz);
            e.deadEnd = s.dead;
            e.tramBlock = tram;
            ends.push_back(e);
        }
    }
    auto distance = [&](const RoadEnd& e) {
        const double ex = static_cast<double>(e.point[0]) - x, ez = static_cast<double>(e.point[2]) - z;
        return ex * ex + ez * ez;
    };
    std::sort(ends.begin(), ends.end(), [&](const RoadEnd& a, const RoadEnd& b) { return distance(a) < distance(b); });
    return ends;
}

int replaceRoadBlockEnd(script::VM& vm, ControlObj* control, GridObj* grid, const RoadEnd& end, bool open,
                        script::Object* timelineOwner) {
    if (!roadEndMapReady(grid) || end.item < 0) return -1;
    const GridData& map = *grid->data;
    if (static_cast<std::size_t>(end.item) >= map.items.size() || map.items[static_cast<std::size_t>(end.item)].removed)
        return -1;
    LayContext ctx = makeLayContext(vm, toolObjectOf(control), grid);
    const PiecePlacement p = placementOfItem(ctx, end.item);
    if (!p.shape) return -1;
    const std::uint32_t b = roadEndBit(end), o = rotateConnections(b, 4);
    if (b == 0) return -1;
    const int type = p.shape->type;
    const std::uint32_t wanted = (o | (open ? b : 0u)) << (8 * pieceTypeByte(type));
    int u = 0, v = 0;
    pieceBlockCorner(p, type == 1 ? 1 : 4, u, v);
    const PiecePlacement n = findPiece(ctx, u, p.y, v, wanted, 0, type, p.shape->variation, 0);
    if (!n.shape || (n.flags & piece_flags::kNoPiece)) return -1;
    return swapRoadEndPiece(ctx, timelineOwner, end.item, n, -1, p.itemByte, true);
}

int openTramBlockEnd(script::VM& vm, ControlObj* control, GridObj* grid, const RoadEnd& end,
                     script::Object* timelineOwner) {
    if (!roadEndMapReady(grid) || end.item < 0) return -1;
    const GridData& map = *grid->data;
    if (static_cast<std::size_t>(end.item) >= map.items.size()) return -1;
    LayContext ctx = makeLayContext(vm, toolObjectOf(control), grid);
    const std::uint32_t b = roadEndBit(end), o = rotateConnections(b, 4);
    if (b == 0) return -1;
    const auto link = static_cast<std::uint32_t>(end.item) + 1;
    for (std::size_t i = 0; i < map.items.size(); ++i) {
        const GridData::Item& it = map.items[i];
        if (it.removed || it.link != link || (it.flags & piece_flags::kPlanned)) continue;
        const PiecePlacement p = placementOfItem(ctx, static_cast<int>(i));
        if (!p.shape || p.shape->type < 10 || p.shape->type > 12) continue;
        const int shift = 8 * (p.shape->type - 10);
        if (((p.connections >> shift) & 0xFFu) != o) return -1;
        int u = 0, v = 0;
        pieceBlockCorner(p, 4, u, v);
        const PiecePlacement n = findPiece(ctx, u, p.y, v, (b | o) << shift, 0, p.shape->type, p.shape->variation, 0);
        if (!n.shape || (n.flags & piece_flags::kNoPiece)) return -1;
        return swapRoadEndPiece(ctx, timelineOwner, static_cast<int>(i), n, end.item, p.itemByte, false);
    }
    return -1;
}

} // namespace vesk::engine
