// Demolition of one map item with the pieces that depend on it: neighbouring road and track pieces
// that connected to it are replaced by pieces without that connection (or go too, when no such
// piece exists), and a building standing against a connected side refuses the whole demolition.
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_connections.h"
#include "engine/map/item_edits.h"
#include "engine/map/neighbours.h"
#include "engine/map/timeline.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/item_records.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/object_placement.h"
#include "engine/tools/object_tools.h"
#include "engine/tools/stop_builder.h"
#include "engine/tools/modes.h"
#include "engine/tools/preview.h"
#include "script/vm.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>
#include <vector>

namespace vesk::engine {

namespace {

constexpr int kDemolishMaxDepth = 32;
// The dependants of one item are looked for this many cells around it.
constexpr int kDemolishReach = 5;
// Flag bits a replacement piece does not take over from the piece it replaces.
constexpr std::uint32_t kDemolishBesideBuildingClear = 0xC02F0;
constexpr std::uint32_t kDemolishRaisedClear = 0xC0200;
constexpr std::uint32_t kDemolishNeighbourClear = 0xCC2F0;
constexpr std::uint32_t kDemolishRaisedBits = 0x4000 | 0x8000;
constexpr std::uint32_t kDemolishSlopeBits = 0xF0;

// Template type families; pieces of different families never join. 0: not a piece.
int demolishFamily(int type) {
    if (type == 1) return 1;
    if (type >= 2 && type <= 9) return 2;
    if (type >= 10 && type <= 12) return 3;
    if (type >= 13 && type <= 15) return 4;
    return 0;
}

// The bit of direction d (a bit of the lowest byte) that `mask` holds, lowest byte first; 0 when
// none does.
std::uint32_t demolishMatch(std::uint32_t mask, std::uint32_t d) {
    for (int shift = 0; shift < 32; shift += 8)
        if (d && (mask & (d << shift))) return d << shift;
    return 0;
}

std::uint32_t demolishOpposite(std::uint32_t bit) { return rotateConnections(bit, 4); }

// The direction at whose joint the piece's stored height applies.
std::uint32_t demolishLowSide(const GridItemInfo& it) {
    static constexpr std::uint32_t kSquare[4] = {0x40, 0x10, 0x04, 0x01};
    static constexpr std::uint32_t kDiagonal[4] = {0x20, 0x08, 0x02, 0x80};
    return (it.cover ? kDiagonal : kSquare)[it.rotation & 3];
}

int demolishJointHeight(const GridItemInfo& it, std::uint32_t d) {
    return d == demolishLowSide(it) ? it.height : heightAtJoint(it, it.height);
}

bool itemRaised(std::uint32_t flags) { return (flags & kDemolishRaisedBits) && !(flags & 0x4); }

int demolishCell(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

void demolishMark(GridObj* grid, std::uint32_t item) { grid->data->items[item].flags |= kItemMarked; }

// The rectangle around an item in which its dependants are looked for.
std::vector<std::uint32_t> demolishNeighbourhood(script::VM& vm, GridObj* grid, const GridItemInfo& a) {
    return gridGetObjects(vm, grid, demolishCell(std::int64_t{a.x} - kDemolishReach), demolishCell(std::int64_t{a.z} - kDemolishReach),
                          demolishCell(std::int64_t{a.width} + 2 * kDemolishReach),
                          demolishCell(std::int64_t{a.length} + 2 * kDemolishReach));
}

// A preview piece in place of b with other connections and flags, taking over b's design and
// name; the new index or -1 when the grid has no such piece.
int addReplacementPiece(script::VM& vm, GridObj* grid, const GridItemInfo& b, std::pair<std::int64_t, std::int64_t> anchor,
                        int height, std::uint32_t connections, std::uint32_t flags) {
    const int made = addStopItem(vm, grid, demolishCell(anchor.first), height, demolishCell(anchor.second), connections,
                                 b.connections2, b.templateInfo.type, b.templateInfo.variation, flags, b.linked);
    if (made < 0 || !grid->data) return -1;
    GridData& map = *grid->data;
    const auto n = static_cast<std::size_t>(made);
    map.items[n].aux = map.items[b.index].aux;
    const std::string name = b.index < map.itemNames.size() ? map.itemNames[b.index] : std::string();
    if (!name.empty() && (n >= map.itemNames.size() || map.itemNames[n].empty())) {
        if (map.itemNames.size() <= n) map.itemNames.resize(n + 1);
        map.itemNames[n] = name;
    }
    return made;
}

// Keeps a replacement of b for the commit; without one (or with a blocked one) b is marked to go
// as well.
void recordReplacement(script::VM& vm, GridObj* grid, ToolState& state, std::uint32_t b, int made, bool& again) {
    if (made < 0) {
        demolishMark(grid, b);
        again = true;
        return;
    }
    const auto n = static_cast<std::uint32_t>(made);
    grid->data->items[n].flags |= kItemStopBuilt;
    if (gridItemInfo(vm, grid, n).flags & kItemMarked) {
        demolishMark(grid, b);
        gridEditRemoveItem(vm, grid, n);
        again = true;
        return;
    }
    state.replacedItems.insert(b);
    state.previewItems.push_back(n);
}

// The direction from piece a to piece b by their anchors A and B, before the long-piece rules.
std::uint32_t neighbourDirection(const GridItemInfo& a, const GridItemInfo& b, std::pair<std::int64_t, std::int64_t> A,
                                 std::pair<std::int64_t, std::int64_t> B, std::int64_t e) {
    const std::int64_t ax = a.x, az = a.z, aw = a.width, al = a.length, bx = b.x, bz = b.z, bw = b.width, bl = b.length;
    if (bx + bw == ax && B.second == A.second) return 0x40;
    if (bx == ax + aw && B.second == A.second) return 0x04;
    if (B.first == A.first) {
        if (bz + bl == az) return 0x01;
        if (bz == az + al) return 0x10;
        return 0;
    }
    if (A.first == B.first + e) {
        if (A.second == B.second + e) return 0x80;
        if (B.second == A.second + e) return 0x20;
        return 0;
    }
    if (B.first == A.first + e) {
        if (B.second + e == A.second) return 0x02;
        if (B.second == A.second + e) return 0x08;
    }
    return 0;
}

bool demolishLongByte(std::uint32_t connections, std::uint32_t value) {
    return ((connections >> 8) & 0xFF) == value || ((connections >> 24) & 0xFF) == value;
}

// Long pieces (two cells of offset across) meet their diagonal neighbours off the plain lattice.
std::uint32_t longPieceDirection(std::uint32_t d, const GridItemInfo& a, const GridItemInfo& b, std::uint32_t remaining,
                                 std::int64_t dx, std::int64_t dz) {
    struct Row {
        std::int64_t dx, dz;
        std::uint32_t test, gives;
    };
    const auto apply = [&](const Row (&rows)[4], std::uint32_t tested) {
        for (const Row& r : rows)
            if (dx == r.dx && dz == r.dz && (tested & 0xFF & r.test)) d = r.gives;
    };
    static constexpr Row kA44[4] = {{4, 8, 0x08, 0x08}, {-4, 8, 0x20, 0x20}, {-4, -8, 0x80, 0x80}, {4, -8, 0x02, 0x02}};
    static constexpr Row kA11[4] = {{8, -4, 0x02, 0x02}, {8, 4, 0x08, 0x08}, {-8, 4, 0x20, 0x20}, {-8, -4, 0x80, 0x80}};
    static constexpr Row kB44[4] = {{4, 8, 0x80, 0x08}, {-4, 8, 0x02, 0x20}, {-4, -8, 0x08, 0x80}, {4, -8, 0x20, 0x02}};
    static constexpr Row kB11[4] = {{8, -4, 0x20, 0x02}, {8, 4, 0x80, 0x08}, {-8, 4, 0x02, 0x20}, {-8, -4, 0x08, 0x80}};
    if (demolishLongByte(a.connections, 0x44)) apply(kA44, remaining);
    if (demolishLongByte(a.connections, 0x11)) apply(kA11, remaining);
    if (demolishLongByte(b.connections, 0x44)) apply(kB44, b.connections);
    if (demolishLongByte(b.connections, 0x11)) apply(kB11, b.connections);
    return d;
}

// The side of piece a that building b stands against, covering all of it at a's height; 0 for none.
std::uint32_t buildingSide(const GridItemInfo& a, const GridItemInfo& b) {
    if (a.height != b.height) return 0;
    const std::int64_t ax = a.x, az = a.z, aw = a.width, al = a.length, bx = b.x, bz = b.z, bw = b.width, bl = b.length;
    const bool coversZ = bz <= az && bz + bl >= az + al;
    const bool coversX = bx <= ax && bx + bw >= ax + aw;
    if (bx == ax + aw && coversZ) return 0x04;
    if (bx + bw == ax && coversZ) return 0x40;
    if (bz == az + al && coversX) return 0x10;
    if (bz + bl == az && coversX) return 0x01;
    return 0;
}

// The side of piece b that faces the removed non-piece item a and lies within a's side; 0 for none.
std::uint32_t sideFacingRemoved(const GridItemInfo& a, const GridItemInfo& b) {
    if (a.height != b.height) return 0;
    const std::int64_t ax = a.x, az = a.z, aw = a.width, al = a.length, bx = b.x, bz = b.z, bw = b.width, bl = b.length;
    const bool withinZ = bz >= az && bz + bl <= az + al;
    const bool withinX = bx >= ax && bx + bw <= ax + aw;
    if (bx + bw == ax && withinZ) return 0x04;
    if (bx == ax + aw && withinZ) return 0x40;
    if (bz + bl == az && withinX) return 0x10;
    if (bz == az + al && withinX) return 0x01;
    return 0;
}

std::uint32_t parentFlags(script::VM& vm, GridObj* grid, const GridItemInfo& it) {
    return it.linked < 0 ? 0u : gridItemInfo(vm, grid, static_cast<std::uint32_t>(it.linked)).flags;
}

} // namespace

int heightAtJoint(const GridItemInfo& item, int height) {
    const int type = item.templateInfo.type;
    const std::uint32_t f = item.flags;
    if (type == 1) return height + ((f & 0x40) ? 64 : (f & 0x80) ? 128 : 0);
    if ((type >= 5 && type <= 7) || ((type == 11 || type == 12) && item.cover == 0))
        return height + ((f & 0x10) ? 128 : (f & 0x20) ? 256 : 0);
    return height + ((f & 0x20) ? 128 : (f & 0x40) ? 256 : 0);
}

bool demolishItem(script::VM& vm, ControlObj* control, GridObj* grid, std::uint32_t item, int depth) {
    script::Object* view = toolObjectOf(control);
    if (depth > kDemolishMaxDepth || !grid || !grid->data || !view) return false;
    const GridItemInfo a = gridItemInfo(vm, grid, item);
    if (!a.valid) return false;
    ToolState& state = *toolState(view);
    state.previewItems.clear();
    state.replacedItems.clear();
    toolClaimPreviewMap(state, grid);

    std::vector<std::uint32_t> placed;
    {
        GridEditBatch batch(vm, grid);
        bool blocked = false, again = false;
        std::uint32_t remaining = a.connections;
        const int familyA = demolishFamily(a.templateInfo.type);
        const bool aPiece = a.templateInfo.type >= 2 && a.templateInfo.type <= 15;
        for (std::uint32_t bi : demolishNeighbourhood(vm, grid, a)) {
            if (bi == item || grid->data->items[bi].link == item + 1) continue;
            const GridItemInfo b = gridItemInfo(vm, grid, bi);
            if (!b.valid || ((a.flags | b.flags) & kItemTransportStop)) continue;
            const int familyB = demolishFamily(b.templateInfo.type);
            const bool bPiece = b.templateInfo.type >= 2 && b.templateInfo.type <= 15;
            if (aPiece && familyB == 0) {
                // A building served by a connected side keeps a in place.
                const std::uint32_t d = buildingSide(a, b);
                if (d && demolishMatch(remaining, d) && !(a.flags & kItemMarked)) {
                    demolishMark(grid, bi);
                    blocked = again = true;
                }
            } else if (familyA == 0 && bPiece) {
                const std::uint32_t d = sideFacingRemoved(a, b);
                const std::uint32_t L = demolishMatch(b.connections, d);
                if (!L || (b.flags & kItemMarked)) continue;
                const int height = L != demolishLowSide(b) ? heightAtJoint(b, b.height) : b.height;
                const int made = addReplacementPiece(vm, grid, b, pieceAnchor(b, 4), height, b.connections & ~L,
                                                     b.flags & ~kDemolishBesideBuildingClear);
                recordReplacement(vm, grid, state, bi, made, again);
            } else if (familyA != 0 && familyA == familyB) {
                const auto A = pieceAnchor(a, a.templateInfo.type == 1 ? 1 : 4);
                const auto B = pieceAnchor(b, b.templateInfo.type == 1 ? 1 : 4);
                const std::int64_t e = b.templateInfo.type == 1 ? 1 : 4;
                // The other part of a two-part tram piece goes with it.
                if (b.templateInfo.type >= 10 && b.templateInfo.type <= 12 && A == B && a.height == b.height) {
                    demolishMark(grid, bi);
                    again = true;
                }
                std::uint32_t d = neighbourDirection(a, b, A, B, e);
                d = longPieceDirection(d, a, b, remaining, B.first - A.first, B.second - A.second);
                if (demolishJointHeight(a, d) != demolishJointHeight(b, demolishOpposite(d))) continue;
                const std::uint32_t L = demolishMatch(remaining, d);
                if (!L) continue;
                const std::uint32_t Lb = demolishOpposite(L);
                if ((b.flags & kItemMarked) || !(b.connections & Lb)) continue;
                const std::uint32_t flags =
                    b.flags & ~((b.flags & kDemolishRaisedBits) ? kDemolishRaisedClear : kDemolishNeighbourClear);
                const int height = d != demolishLowSide(b) ? heightAtJoint(b, b.height) : b.height;
                const int made = addReplacementPiece(vm, grid, b, B, height, b.connections & ~Lb, flags);
                if (made >= 0) {
                    const std::uint32_t bParent = parentFlags(vm, grid, b);
                    if (itemRaised(bParent) || itemRaised(parentFlags(vm, grid, a)) ||
                        (b.linked >= 0 && !(bParent & kDemolishRaisedBits) && ((bParent ^ flags) & kDemolishSlopeBits)))
                        demolishMark(grid, static_cast<std::uint32_t>(made));
                }
                recordReplacement(vm, grid, state, bi, made, again);
                remaining &= ~L;
            }
        }

        if (blocked) {
            for (std::uint32_t i : demolishNeighbourhood(vm, grid, a)) grid->data->items[i].flags &= ~kItemMarked;
            const std::vector<std::uint32_t> previews = state.previewItems;
            for (auto p = previews.rbegin(); p != previews.rend(); ++p) gridEditRemoveItem(vm, grid, *p);
            state.previewItems.clear();
            state.replacedItems.clear();
            return false;
        }

        // Nested calls record into the group of the outermost one.
        script::Object* recorder = playerTimeline(vm, view);
        script::Object* timeline = depth == 0 ? recorder : nullptr;
        if (timeline) timelineBeginGroup(vm, timeline, "%0");
        const auto take = [&](std::uint32_t gone) {
            gridSetSelected(vm, grid, gone, false, false);
            timelineRecordDelete(vm, recorder, grid, gone);
            gridEditRemoveItem(vm, grid, gone);
        };
        take(item);
        const std::set<std::uint32_t> replaced = state.replacedItems;
        for (std::uint32_t r : replaced) take(r);
        // Placing a preview may add further previews, which are placed in turn.
        for (std::size_t i = 0; i < state.previewItems.size(); ++i) placeObject(vm, control, grid, state.previewItems[i]);
        const std::vector<std::uint32_t> previews = state.previewItems;
        grid->mountMap.clear();
        for (std::uint32_t p : previews) {
            const std::uint32_t m = gridMountObject(vm, grid, p);
            if (m == 0xFFFFFFFFu) continue;
            placed.push_back(m);
            timelineRecordCreate(vm, recorder, grid, m);
        }
        for (auto p = previews.rbegin(); p != previews.rend(); ++p) gridEditRemoveItem(vm, grid, *p);
        grid->mountMap.clear();
        state.previewItems.clear();
        state.replacedItems.clear();

        // Each round removes a marked item or takes its mark away, so the rounds are bounded by
        // the items there are; the cap only guards against a map that keeps making new ones.
        for (std::size_t round = 0; again && round <= grid->data->items.size(); ++round) {
            std::int64_t marked = -1;
            for (std::uint32_t i : demolishNeighbourhood(vm, grid, a))
                if (grid->data->items[i].flags & kItemMarked) {
                    marked = i;
                    break;
                }
            if (marked < 0) break;
            const auto next = static_cast<std::uint32_t>(marked);
            if (!demolishItem(vm, control, grid, next, depth + 1) && next < grid->data->items.size())
                grid->data->items[next].flags &= ~kItemMarked;
        }
        if (timeline) timelineEndGroup(vm, timeline);
    }
    fireOnCreateInstance(vm, grid, placed);
    return true;
}

} // namespace vesk::engine
