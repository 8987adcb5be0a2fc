// The laying modes of the map view: roads (5), alleys (18), tracks (6), tram tracks (17), bridges
// (11) and tunnels (12), and the road and track block layers that object placement lays its parts
// with. Every move rebuilds the preview from the press block to the pointer's block; every laying
// mode applies with finishLaying and drops its preview with cancelLaying.
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_connections.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_shapes.h"
#include "engine/map/neighbours.h"
#include "engine/registrations.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/item_records.h"
#include "engine/tools/laying/lay_context.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/picking.h"
#include "engine/tools/modes.h"
#include "script/vm.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

namespace vesk::engine {

namespace {

constexpr int kLayRoadMode = 5;
constexpr int kLayTrackMode = 6;
constexpr int kLayBridgeMode = 11;
constexpr int kLayTunnelMode = 12;
constexpr int kLayTramTrackMode = 17;
constexpr int kLayAlleyMode = 18;

// A preview piece that a later block replaced has nothing to give back: it leaves the map now,
// or the commit would find it under its own replacement and refuse the whole preview.
void dropReplacedPreviews(LayContext& ctx) {
    std::vector<std::uint32_t>& previews = ctx.state->previewItems;
    std::set<std::uint32_t>& replaced = ctx.state->replacedItems;
    for (auto it = previews.begin(); it != previews.end();) {
        if (!replaced.count(*it)) {
            ++it;
            continue;
        }
        unselectPreviewItem(ctx.vm, ctx.grid, *it);
        gridEditRemoveItem(ctx.vm, ctx.grid, *it);
        replaced.erase(*it);
        it = previews.erase(it);
    }
}

// One block of an object's road or track part, joined to the parts laid before it and to the
// preview.
void layObjectBlock(script::VM& vm, ControlObj* control, GridObj* grid, int x, int z, std::uint32_t mask, bool start,
                    bool end, int kind, int height, bool road) {
    if (!grid || !grid->data) return;
    script::Object* view = toolObjectOf(control);
    GridEditBatch batch(vm, grid);
    LayContext ctx = makeLayContext(vm, view, grid);
    reloadPreview(ctx);
    if (road) layRoadBlock(ctx, x, z, mask, start, end, kind, height);
    else layTrackCell(ctx, x, z, mask, start, end, kind, height);
    commitPlacements(ctx);
    dropReplacedPreviews(ctx);
}

void roadBlock(script::VM& vm, ControlObj* control, GridObj* grid, int x, int z, std::uint32_t mask, bool start, bool end,
               int quadrant, int height) {
    layObjectBlock(vm, control, grid, x, z, mask, start, end, quadrant, height, true);
}

void trackBlock(script::VM& vm, ControlObj* control, GridObj* grid, int x, int z, std::uint32_t mask, bool start, bool end,
                int kind, int height) {
    layObjectBlock(vm, control, grid, x, z, mask, start, end, kind, height, false);
}

int layStepSign(int v) { return (v > 0) - (v < 0); }

// Nearest multiple of 128.
int roundTo128(int v) { return (v + 64) & ~127; }

// The step (sx, sz) of a single direction bit of byte 0; false for no single bit.
bool directionStep(std::uint32_t bit, int& sx, int& sz) {
    for (int dz = -1; dz <= 1; ++dz)
        for (int dx = -1; dx <= 1; ++dx)
            if ((dx || dz) && stepBit(dx, dz) == bit) {
                sx = dx, sz = dz;
                return true;
            }
    return false;
}

// The picked height in map units: the pick's level, else its world point's height.
int pickedHeight(const LayContext& ctx, const ToolPick& pick) {
    if (pick.level != kNoPickLevel) return pick.level;
    const float h = pick.point.y * 256.0f / ctx.map->cellSize;
    return std::isfinite(h) ? static_cast<int>(std::clamp(h, -32767.0f, 32767.0f)) : 0;
}

// A raised piece's height over what the pointer picked: clear of the picked item's top. On an
// item of type lowType to highType, or of otherType, the picked height stays.
int raisedHeight(LayContext& ctx, const ToolPick& pick, int lowType, int highType, int otherType) {
    const int picked = pickedHeight(ctx, pick);
    if (pick.item < 0) return picked + 512;
    const PiecePlacement p = placementOfItem(ctx, pick.item);
    if (!p.shape) return roundTo128(std::max(picked, p.y + 256));
    const int t = p.shape->type;
    if ((t >= lowType && t <= highType) || t == otherType) return picked;
    return roundTo128(std::max(picked, p.y + p.shape->height + 256));
}

// Large roads (tool modes 3 to 5) lie on 8-cell pieces: a block whose x / 4 + z / 4 is odd moves
// by 4 cells across the picked cell's nearer edge.
void largeRoadBlock(int px, int pz, int& x, int& z) {
    if (((x / 4 + z / 4) & 1) == 0) return;
    const int gx = 2 * (px & 3) - 3, gz = 2 * (pz & 3) - 3;
    if (std::abs(gz) < std::abs(gx)) x += (px & 2) ? 4 : -4;
    else z += (pz & 2) ? 4 : -4;
}

void finishLayMove(LayContext& ctx, bool bad) {
    for (std::uint32_t item : ctx.state->previewItems) gridSelectObjectArea(ctx.vm, ctx.grid, item, bad);
    if (toolDebugLog()) logPieces(ctx);
}

// The end of a track or tram move: the timing line with VESK_DEBUG_TOOLS, then the view's
// "onHoverConstruct".
void endLayMove(LayContext& ctx, const char* prefix, std::chrono::steady_clock::time_point began) {
    if (toolDebugLog())
        logWrite(LogLevel::Info,
                 formatString("%s: %zu pieces, %zu replaced, %.2f ms", prefix, ctx.state->previewItems.size(),
                              ctx.state->replacedItems.size(),
                              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count()));
    ctx.vm.fireEvent(ctx.mapView, u"onHoverConstruct", {});
}

void moveRoad(script::VM& vm, ControlObj* control, GridObj* grid, float mouseX, float mouseY) {
    if (!grid || !grid->data) return;
    LayContext ctx = makeLayContext(vm, toolObjectOf(control), grid);
    const ToolPick pick = toolPick(vm, control, mouseX, mouseY, false);
    if (!pick.hit) return;
    const int px = pick.cellX, pz = pick.cellZ;
    int x = px & ~3, z = pz & ~3, height = kAutoHeight;
    if (ctx.editMode == kLayAlleyMode) {
        x = px, z = pz;
    } else if (ctx.toolMode == 2) {
        height = raisedHeight(ctx, pick, 2, 4, -1);
    } else if (ctx.toolMode >= 3 && ctx.toolMode <= 5) {
        largeRoadBlock(px, pz, x, z);
    }
    const int quadrant = (x + 1 >= px ? 1 : 0) | (z + 1 >= pz ? 2 : 0);
    const ToolState& st = *ctx.state;
    if (x == st.hoverX && z == st.hoverZ && height == st.hoverAux && quadrant == st.hoverAux2) return;
    previewRoad(ctx, x, z, height, quadrant);
}

void moveTrack(script::VM& vm, ControlObj* control, GridObj* grid, float mouseX, float mouseY) {
    if (!grid || !grid->data) return;
    const auto began = std::chrono::steady_clock::now();
    LayContext ctx = makeLayContext(vm, toolObjectOf(control), grid);
    const int mode = ctx.toolMode;
    const ToolPick pick = toolPickLevel(vm, control, mouseX, mouseY, mode == 8 ? ctx.toolSize * 512 : kNoPickLevel, false);
    if (!pick.hit) return;
    int height = kAutoHeight;
    if (mode == 8) height = pickedHeight(ctx, pick);
    else if (mode == 9) height = raisedHeight(ctx, pick, 13, 13, 15);
    const int tx = pick.cellX & ~3, tz = pick.cellZ & ~3;
    ToolState& st = *ctx.state;
    if (tx == st.hoverX && tz == st.hoverZ && height == st.hoverAux) return;
    {
        GridEditBatch batch(vm, grid);
        if (!st.leftPressed) st.pressHover = {tx, height, tz, 0};
        clearLayPreview(ctx);
        const int pressX = st.pressHover[0], pressHeight = st.pressHover[1], pressZ = st.pressHover[2];
        int x = pressX, z = pressZ, sx = 0, sz = 0;
        for (int i = 0; i < 2048; ++i) {
            const int movedX = sx, movedZ = sz;
            x += 4 * sx;
            if ((sx > 0 && x >= tx) || (sx < 0 && x <= tx)) sx = 0;
            z += 4 * sz;
            if ((sz > 0 && z >= tz) || (sz < 0 && z <= tz)) sz = 0;
            const std::uint32_t incoming = i == 0 ? 0u : stepBit(-movedX, -movedZ);
            const int dx = tx - x, dz = tz - z;
            int wx = sx, wz = sz;
            if (std::abs(dx) == std::abs(dz)) {
                wx = layStepSign(dx), wz = layStepSign(dz);
            } else if (!(sx != 0 && sz != 0)) {
                if (std::abs(dx) > std::abs(dz)) wx = layStepSign(dx);
                else wz = layStepSign(dz);
            }
            const std::uint32_t wanted = stepBit(wx, wz);
            std::uint32_t outgoing = wanted;
            if (incoming && (wanted == rotateConnections(incoming, 2) || wanted == rotateConnections(incoming, 1)))
                outgoing = rotateConnections(incoming, 3);
            else if (incoming && (wanted == rotateConnections(incoming, 6) || wanted == rotateConnections(incoming, 7)))
                outgoing = rotateConnections(incoming, 5);
            if (!directionStep(outgoing, sx, sz)) sx = sz = 0;
            const int ex = x - tx, ez = z - tz;
            const bool end = (ex == 0 && ez == 0) ||
                             (std::abs(ex) + std::abs(ez) <= 4 && std::abs(ex + sx) + std::abs(ez + sz) > 3);
            if (end) outgoing = 0;
            int h = kAutoHeight;
            if (mode == 9) h = i == 0 ? pressHeight : end ? height : std::min(pressHeight, height);
            else if (mode == 8) h = i == 0 ? pressHeight : end ? height : ctx.toolSize * 512;
            const std::uint32_t turned = layTrackCell(ctx, x, z, (incoming | outgoing) << 24, i == 0, end, 0, h);
            const std::uint32_t b3 = turned >> 24;
            if (b3 && (b3 & (b3 - 1)) == 0) directionStep(b3, sx, sz);
            if (end) break;
        }
        if (mode == 8 || mode == 9) raiseElevatedRun(ctx, ElevatedRule::Track);
        placeLevelCrossings(ctx);
        fitSlopes(ctx, 128);
        placeAndCommit(ctx);
        const bool bad = ctx.placements.size() != st.previewItems.size() || checkLayConflicts(ctx);
        finishLayMove(ctx, bad);
        st.hoverX = tx, st.hoverZ = tz, st.hoverAux = height;
    }
    endLayMove(ctx, "lay track", began);
}

// The road of the block at (x, z) that a tram piece can lie on: the first of types 2 to 6 that
// carries tram tracks (flag 4); while the walk follows a bridge or tunnel, the first of those types
// at that height with connections2. Null placement (no shape) when none.
PiecePlacement tramRoadAt(LayContext& ctx, int x, int z, bool following, int followHeight) {
    for (PiecePlacement& p : piecesInRect(ctx, x + 1, z + 1, 2, 2)) {
        const int t = p.shape->type;
        if (t < 2 || t > 6) continue;
        if (following ? (p.y == followHeight && p.connections2 != 0) : (p.allFlags() & 4u) != 0) return p;
    }
    return {};
}

// The direction a road piece leads on from, leaving out the way back: south, west, north, east,
// then the diagonals. False when it leads nowhere else.
bool tramRoadStep(std::uint32_t mask, std::uint32_t back, int& sx, int& sz) {
    static constexpr std::uint32_t kOrder[] = {16, 64, 1, 4, 8, 32, 128, 2};
    const std::uint32_t dirs = (mask | mask >> 8 | mask >> 16 | mask >> 24) & 0xFFu;
    for (std::uint32_t d : kOrder)
        if ((dirs & d) && d != back) return directionStep(d, sx, sz);
    return false;
}

// A direction bit of byte 0 moved into the bytes of the road's type in which the road has it.
std::uint32_t tramBitOnRoad(std::uint32_t bit, const PiecePlacement& road, bool incoming) {
    if (!road.shape || !bit) return bit;
    const int t = road.shape->type;
    const std::uint32_t c = road.connections;
    if (t == 6) {
        if (incoming) return (c & bit << 16) ? bit << 16 : (c & bit << 8) ? bit << 8 : bit;
        const std::uint32_t both = (c & bit << 8) | (c & bit << 16);
        return both ? both : bit;
    }
    if (t == 5 && (c & bit << 8)) return bit << 8;
    return bit;
}

// Whether a tram piece on a tram-carrying road is reached from the block at (x, z): one lies in
// the block, or the block is part of a larger road piece (types 5 and 6) whose own block is
// searched instead, at most 8 pieces deep.
bool tramAhead(LayContext& ctx, int x, int z, int depth) {
    if (depth > 8) return false;
    for (const PiecePlacement& p : piecesInRect(ctx, x + 1, z + 1, 2, 2)) {
        const int t = p.shape->type;
        if (t >= 10 && t <= 12 && p.parentItem >= 0) {
            const PiecePlacement road = placementOfItem(ctx, p.parentItem);
            if (road.shape && (road.allFlags() & 4u)) return true;
        } else if ((t == 5 || t == 6) && (p.allFlags() & 4u)) {
            int rx = 0, rz = 0;
            pieceBlockCorner(p, 4, rx, rz);
            if (rx != x || rz != z) return tramAhead(ctx, rx, rz, depth + 1);
        }
    }
    return false;
}

// The tram mode: a walk from the press block toward the pointer's block along the roads. On the
// 8-cell pieces of roads of types 5 and 6 a straight step is 8 cells and the walk ends within 4
// cells of the pointer's block; bridge, tunnel and sloped roads are followed to their far end.
void moveTram(script::VM& vm, ControlObj* control, GridObj* grid, float mouseX, float mouseY) {
    if (!grid || !grid->data) return;
    const auto began = std::chrono::steady_clock::now();
    LayContext ctx = makeLayContext(vm, toolObjectOf(control), grid);
    const ToolPick pick = toolPick(vm, control, mouseX, mouseY, false);
    if (!pick.hit) return;
    const int bx = pick.cellX & ~3, bz = pick.cellZ & ~3;
    int px = pick.cellX, pz = pick.cellZ;
    if ((bx / 4 + bz / 4) & 1) {
        int mx = bx, mz = bz;
        largeRoadBlock(px, pz, mx, mz);
        px += mx - bx, pz += mz - bz;
    }
    const int side = (bx <= px + 1 ? 1 : 0) | (bz <= pz + 1 ? 2 : 0);
    ToolState& st = *ctx.state;
    if (bx == st.hoverX && bz == st.hoverZ && side == st.hoverAux) return;
    {
        GridEditBatch batch(vm, grid);
        if (!st.leftPressed) st.pressHover = {bx, side, bz, 0};
        if (st.previewItems.empty() && st.hoverX != -1) gridUnselectArea(vm, grid, st.hoverX, st.hoverZ, 4, 4);
        clearLayPreview(ctx);
        const int pressX = st.pressHover[0], pressZ = st.pressHover[2];
        int x = pressX, z = pressZ, sx = 0, sz = 0;
        bool following = false, bad = false;
        int followHeight = 0;
        std::uint32_t back = 0;
        for (int i = 0; i < 2048; ++i) {
            const PiecePlacement road = tramRoadAt(ctx, x, z, following, followHeight);
            const int type = road.shape ? road.shape->type : 0;
            const bool large = type == 5 || type == 6;
            if (road.shape) {
                int rx = 0, rz = 0;
                pieceBlockCorner(road, 4, rx, rz);
                if (!large && (rx != x || rz != z)) bad = true;
                if ((road.allFlags() & 0x20000u) && !(road.allFlags() & 0x1000u)) bad = true;
            }
            const int tolerance = large ? 4 : 0;
            const int dx = bx - x, dz = bz - z;
            bool end = std::abs(dx) + std::abs(dz) <= tolerance;
            const std::uint32_t flags = road.shape ? road.allFlags() : 0u;
            following = false;
            if (road.shape && (flags & 0xC000u) && !end) {
                following = tramRoadStep(road.connections2, back, sx, sz);
                followHeight = road.y;
                if (!following) end = true;
            } else if (road.shape && (flags & 0xF0u) && !end) {
                if (!tramRoadStep(road.connections & 0xFFFFFFu, back, sx, sz)) end = true;
            } else if (!end) {
                const bool onX = sx != 0 && sz == 0, onZ = sz != 0 && sx == 0;
                if (dx != 0 && dz != 0 && std::abs(std::abs(dx) - std::abs(dz)) <= tolerance) {
                    sx = layStepSign(dx), sz = layStepSign(dz);
                } else if (onX && layStepSign(dx) == sx) {
                } else if (onZ && layStepSign(dz) == sz) {
                } else if (std::abs(dx) >= std::abs(dz)) {
                    sx = layStepSign(dx), sz = 0;
                } else {
                    sx = 0, sz = layStepSign(dz);
                }
            }
            const std::uint32_t outgoing = end ? 0u : stepBit(sx, sz);
            const std::uint32_t mask = tramBitOnRoad(outgoing, road, false) | tramBitOnRoad(back, road, true);
            layTramCell(ctx, x, z, mask, i == 0, end, road.shape ? road.item : -1);
            if (end) break;
            // A step on a larger road spans its 8-cell piece, except the first one when the
            // block next to the press block is itself a piece's block with tram tracks on it:
            // the walk then joins that tram instead of stepping past it.
            int length = large ? 8 : 4;
            if (i == 0 && large) {
                const int ax = x + 4 * sx, az = z + 4 * sz;
                const PiecePlacement next = tramRoadAt(ctx, ax, az, false, 0);
                int nx = 0, nz = 0;
                if (next.shape) pieceBlockCorner(next, 4, nx, nz);
                if (next.shape && nx == ax && nz == az && tramAhead(ctx, ax, az, 0)) length = 4;
            }
            x += sx * length, z += sz * length;
            back = rotateConnections(outgoing, 4);
        }
        fitSlopes(ctx, 256);
        commitPlacements(ctx);
        if (ctx.placements.size() != st.previewItems.size()) bad = true;
        std::int64_t prev = -1;
        for (std::uint32_t item : st.previewItems) {
            if (!bad && (gridCheckConflict(vm, grid, item, st.replacedItems) ||
                         (prev >= 0 && gridItemsConflict(vm, grid, static_cast<std::uint32_t>(prev), item))))
                bad = true;
            if (bad) grid->data->items[item].flags |= 0x200u;
            prev = item;
        }
        finishLayMove(ctx, bad);
        st.hoverX = bx, st.hoverZ = bz, st.hoverAux = side;
    }
    endLayMove(ctx, "lay tram", began);
}

// How many plain blocks one span piece of the bridge covers: the span's width over the plain
// piece's, at least 1; 1 when the kit lacks either.
int blocksPerSpan(LayContext& ctx, int type, int byte) {
    const std::uint32_t straight = 68u << (8 * byte);
    const auto plain = ctx.cache->index.find({static_cast<std::uint32_t>(type), 0, straight, 0, 0});
    const auto span = ctx.cache->index.find(
        {static_cast<std::uint32_t>(type), static_cast<std::uint32_t>(ctx.toolType), straight, 68, piece_flags::kBridge});
    if (plain == ctx.cache->index.end() || span == ctx.cache->index.end()) return 1;
    const int plainWidth = plain->second.shape->width;
    if (plainWidth <= 0) return 1;
    return std::max(1, span->second.shape->width / plainWidth);
}

// One common deck height for a bridge (over what lies under its spans) or a tunnel (under it).
void levelSpanHeights(LayContext& ctx, bool tunnel) {
    std::vector<PiecePlacement>& pl = ctx.placements;
    if (pl.empty()) return;
    const std::uint32_t kind = tunnel ? piece_flags::kTunnel : piece_flags::kBridge;
    int level = tunnel ? 32768 : 0;
    for (int round = 0; round < 64; ++round) {
        for (PiecePlacement& s : pl) {
            if (!s.shape || (s.allFlags() & (kind | 4u)) != kind) continue;
            for (const PiecePlacement& p : piecesInRect(ctx, s.x, s.z, s.sizeX, s.sizeZ)) {
                if (p.shape->type > 20 || (p.allFlags() & 0x200000u)) continue;
                const int top = p.y + p.shape->height;
                if (!tunnel && level + s.shape->height >= p.y - 255) s.y = roundTo128(std::max(s.y, top + 256));
                if (tunnel && top > level) s.y = roundTo128(std::min(s.y, p.y - s.shape->height));
            }
        }
        int next = pl.front().y;
        for (const PiecePlacement& p : pl) next = tunnel ? std::min(next, p.y) : std::max(next, p.y);
        const bool again = tunnel ? next < level : next > level;
        level = next;
        if (!again) break;
    }
    for (PiecePlacement& p : pl) p.y = level;
}

void moveBridge(script::VM& vm, ControlObj* control, GridObj* grid, float mouseX, float mouseY) {
    if (!grid || !grid->data) return;
    LayContext ctx = makeLayContext(vm, toolObjectOf(control), grid);
    const ToolPick pick = toolPick(vm, control, mouseX, mouseY, false);
    if (!pick.hit) return;
    int x = pick.cellX & ~3, z = pick.cellZ & ~3;
    if (ctx.toolMode >= 3 && ctx.toolMode <= 5) largeRoadBlock(pick.cellX, pick.cellZ, x, z);
    ToolState& st = *ctx.state;
    if (x == st.hoverX && z == st.hoverZ) return;
    {
        GridEditBatch batch(vm, grid);
        if (!st.leftPressed) st.pressHover = {x, kAutoHeight, z, 0};
        clearLayPreview(ctx);
        const int pressX = st.pressHover[0], pressZ = st.pressHover[2];
        const bool road = ctx.toolMode < 6;
        const int type = road ? ctx.toolMode + 2 : 9;
        const int byte = pieceTypeByte(type);
        const int blockSize = ctx.toolMode >= 3 && ctx.toolMode <= 5 ? 8 : 4;
        const int dx = x - pressX, dz = z - pressZ;
        const bool alongZ = std::abs(dz) > std::abs(dx);
        const int blocks = std::max(std::abs(dx), std::abs(dz)) / blockSize;
        const int sx = alongZ ? 0 : layStepSign(dx), sz = alongZ ? layStepSign(dz) : 0;
        const bool tunnel = ctx.editMode == kLayTunnelMode;
        const int perSpan = tunnel ? 1 : blocksPerSpan(ctx, type, byte);
        if (toolDebugLog())
            logWrite(LogLevel::Info, formatString("%s: start %d,%d end %d,%d (%s) blocks %d, %d per span, type %d design %d",
                                                  tunnel ? "tunnel" : "bridge", pressX, pressZ, x, z,
                                                  st.leftPressed ? "dragging" : "hover", blocks, perSpan, type, ctx.toolType));
        const std::uint32_t ahead = stepBit(sx, sz), behind = rotateConnections(ahead, 4);
        auto lay = [&](int n, std::uint32_t mask, bool start, bool end) {
            const int bx = pressX + n * blockSize * sx, bz = pressZ + n * blockSize * sz;
            if (road) layRoadBlock(ctx, bx, bz, mask << (8 * byte), start, end, -1, kAutoHeight);
            else layTrackCell(ctx, bx, bz, mask << 24, start, end, 0, kAutoHeight);
        };
        if (blocks > 0) {
            const int spans = (perSpan + blocks - 2) / perSpan;
            const bool backward = sx < 0 || sz < 0;
            lay(0, ahead, true, false);
            for (int k = 0; k < spans; ++k) lay(1 + k * perSpan + (backward ? perSpan - 1 : 0), ahead | behind, false, false);
            lay(spans * perSpan + 1, behind, false, true);
        } else {
            const int design = ctx.toolType;
            ctx.toolType = 0;
            lay(0, 0, true, true);
            ctx.toolType = design;
        }
        levelSpanHeights(ctx, tunnel);
        for (std::size_t i = 0; i < ctx.placements.size(); ++i) firePlaceEvent(ctx, i);
        commitPlacements(ctx);
        const bool bad = ctx.placements.size() != st.previewItems.size() || checkLayConflicts(ctx);
        finishLayMove(ctx, bad);
        st.hoverX = x, st.hoverZ = z;
    }
    vm.fireEvent(ctx.mapView, u"onHoverConstruct", {});
}

} // namespace

void registerTrackTools(script::VM&) {
    for (int mode : {kLayTramTrackMode, kLayTrackMode, kLayRoadMode, kLayAlleyMode, kLayBridgeMode, kLayTunnelMode}) {
        ToolMode laying;
        laying.finish = finishLaying;
        laying.cancel = cancelLaying;
        if (mode == kLayRoadMode || mode == kLayAlleyMode) laying.move = moveRoad;
        else if (mode == kLayTrackMode) laying.move = moveTrack;
        else if (mode == kLayTramTrackMode) laying.move = moveTram;
        else if (mode == kLayBridgeMode || mode == kLayTunnelMode) laying.move = moveBridge;
        registerToolMode(mode, laying);
    }
    toolBlocks().trackBlocks = trackBlock;
    toolBlocks().roadBlocks = roadBlock;
}

} // namespace vesk::engine
