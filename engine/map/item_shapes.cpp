// Item footprints and their cell cover, item shapes and the pairwise conflict rules, checked in
// a fixed order: links, types and flag bits first, then stops, trams on roads, height classes, and
// last the per-cell and per-corner geometry.
#include "engine/map/item_shapes.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_connections.h"
#include "engine/map/neighbours.h"
#include "engine/map/walk_maps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace vesk::engine {

// Turns a template's size and cut corners to the item's rotation. The low 16 bits of `diagonals`
// hold four corner cuts and the high 16 four edge insets, 4 bits each.
ItemFootprint itemFootprint(int width, int length, std::uint32_t diagonals, int rotation) {
    const int turn = rotation & 3;
    ItemFootprint f;
    f.sizeX = (turn & 1) ? length : width;
    f.sizeZ = (turn & 1) ? width : length;
    const unsigned k = 4u * static_cast<unsigned>(turn);
    // Each half is rotated on its own, one 4-bit field per quarter turn, so cuts and insets never
    // mix: a cut word of 0x0001 becomes 0x1000 after one turn.
    auto half = [k](std::uint32_t h) { return k == 0 ? h : ((h >> k) | (h << (16 - k))) & 0xFFFFu; };
    f.diagonals = half(diagonals & 0xFFFFu) | (half(diagonals >> 16) << 16);
    return f;
}

// Tells how much of one cell the footprint covers: all of it, nothing, or some of the four
// triangles that meet in the cell's middle. Coordinates are relative to the item's origin, and
// anything outside the footprint gives 0.
std::uint32_t itemCellCover(const ItemFootprint& footprint, std::uint32_t flags, int x, int y) {
    const int W = footprint.sizeX, L = footprint.sizeZ;
    if (x < 0 || y < 0 || x >= W || y >= L) return 0;
    const std::uint32_t d = footprint.diagonals;
    if (d == 0) return kCoverFull;
    int c[4], e[4];
    for (int k = 0; k < 4; ++k) {
        c[k] = static_cast<int>((d >> (4 * k)) & 15u);
        e[k] = static_cast<int>((d >> (16 + 4 * k)) & 15u);
    }
    if (flags & kItemConcave) {
        // Concave items lose a whole square at each cut corner and have no partial cells: a cut of
        // 2 at the origin corner drops cells 0 and 1 in both directions.
        const bool corner = (x >= W - c[0] && y < c[0]) || (x >= W - c[1] && y >= L - c[1]) ||
                            (x < c[2] && y >= L - c[2]) || (x < c[3] && y < c[3]);
        return corner ? 0 : kCoverFull;
    }
    // Tests a corner point of a cell, not the cell. Corners run (W, 0), (W, L), (0, L), (0, 0).
    // The comparison is strict, so a point on the cut line still belongs to the item.
    auto cut = [&](int px, int py) {
        // Per corner: distances to it and the bounds the insets of its two edges leave.
        const int dx[4] = {W - px, W - px, px, px};
        const int dy[4] = {py, L - py, L - py, py};
        const int bx[4] = {c[0] - e[0], c[1] - e[2], c[2] - e[2], c[3] - e[0]};
        const int by[4] = {c[0] - e[1], c[1] - e[1], c[2] - e[3], c[3] - e[3]};
        for (int k = 0; k < 4; ++k)
            if (dx[k] + dy[k] < c[k] && dx[k] < bx[k] && dy[k] < by[k]) return true;
        return false;
    };
    const bool a = cut(x, y), b = cut(x + 1, y), cc = cut(x + 1, y + 1), dd = cut(x, y + 1);
    if (!a && !b && !cc && !dd) return kCoverFull;
    // A triangle survives when both ends of its cell edge are uncut. With a cut of 2 at the origin
    // and no insets, cell (0, 0) has only its far point left and yields 0, while cell (1, 0) loses
    // one point and keeps its right and top triangles.
    std::uint32_t r = 0;
    if (!a && !b) r |= kCoverBottom;
    if (!b && !cc) r |= kCoverRight;
    if (!cc && !dd) r |= kCoverTop;
    if (!dd && !a) r |= kCoverLeft;
    // A lone triangle survives only at the apex where two cuts meet.
    if (r == kCoverBottom && !(x == c[2] - 1 && x == W - c[1])) r = 0;
    if (r == kCoverRight && !(y == c[3] - 1 && y == L - c[2])) r = 0;
    if (r == kCoverTop && !(x == c[3] - 1 && x == W - c[0])) r = 0;
    if (r == kCoverLeft && !(y == c[0] - 1 && y == L - c[1])) r = 0;
    return r;
}

// Counts item pairs whose covers overlap and where a walk map was at hand. gridDebugConflicts
// resets and prints it; no conflict rule reads it.
std::uint64_t conflictWalkMapQueries = 0;

namespace {

// Stands in for a missing template, so that itemTemplateOf can return a reference in every case.
// Callers tell it apart by `known`.
const TemplateInfo kUnresolved{};

// Turns the stored link, which is index plus one, back into an index; 0 and links past the end
// give nothing.
std::optional<std::uint32_t> linkedOf(const GridData& map, const GridData::Item& item) {
    if (item.link >= 1 && item.link <= map.items.size()) return item.link - 1;
    return std::nullopt;
}

// Types outside the three pairs get family 0, which matches nothing, not even the same type.
bool sameTypeFamily(int t1, int t2) {
    auto family = [](int t) { return t == 2 || t == 10 ? 1 : t == 5 || t == 11 ? 2 : t == 6 || t == 12 ? 3 : 0; };
    return family(t1) != 0 && family(t1) == family(t2);
}

bool isTransformed(const GridData::Item& i) {
    return !(i.angle == 0.0f) || !(i.offsetX == 0.0f) || !(i.offsetZ == 0.0f) || !(i.scale == 1.0f);
}

struct Anchor {
    std::int64_t x, z;  // template offsets come from the scripts: 64-bit sums cannot overflow
    bool operator==(const Anchor&) const = default;
};

// Turns the template's offset along with the item, giving a reference cell that two different
// templates can be compared by. Unturned, an item at x 10 with an offset of 2 has its anchor at 8;
// odd rotations swap the two offsets.
Anchor itemAnchorCell(const GridData::Item& item, std::int64_t offsetX, std::int64_t offsetZ, std::int64_t sizeX,
                      std::int64_t sizeZ) {
    const std::int64_t x = item.x, z = item.z;
    switch (item.rotation & 3) {
    case 0: return {x - offsetX, z - offsetZ};
    case 1: return {x - offsetZ, z + offsetX + sizeZ - 4};
    case 2: return {x + offsetX + sizeX - 4, z + offsetZ + sizeZ - 4};
    default: return {x + offsetZ + sizeX - 4, z - offsetX};
    }
}

// The cells (corners: the corner positions) that both footprints reach, cut to the map, so that
// a script's huge template cannot make one pair test walk millions of positions off the map.
struct Span {
    int x0, x1, z0, z1;
    bool empty() const { return x1 < x0 || z1 < z0; }
};

Span sharedSpan(const GridData& map, const GridData::Item& A, const ItemShape& sA, const GridData::Item& B,
                const ItemShape& sB, bool corners) {
    // Cell ranges end one before the far edge, corner ranges on it. Items at x 4 (size 3) and x 6
    // (size 4) share cell 6 but corners 6 to 7. Items that only touch share no cell, yet still
    // share a line of corners.
    const int reach = corners ? 0 : 1;
    return Span{std::max({int{A.x}, int{B.x}, 0}), std::min({A.x + sA.sizeX, B.x + sB.sizeX, map.width}) - reach,
                std::max({int{A.z}, int{B.z}, 0}), std::min({A.z + sA.sizeZ, B.z + sB.sizeZ, map.height}) - reach};
}

// Any of the 16 two-bit values with bit 1 clear (an occupied sub-cell).
bool anyOccupied(std::uint32_t word) { return ((word >> 1) & 0x55555555u) != 0x55555555u; }

const std::vector<std::uint32_t>* cachedWalkMap(script::VM& vm, GridEditState& state, std::uint32_t index) {
    if (index >= state.templates.size()) return nullptr;
    TemplateInfo& t = state.templates[index];
    if (t.walkMapDone) return t.walkMap;
    // Set before the lookup, so a template without a walk map is asked only once.
    t.walkMapDone = true;
    t.walkMap = t.object ? sim::templateWalkMap(vm, t.object, t.width, t.length) : nullptr;
    return t.walkMap;
}

// The oriented-rectangle test of transformed pairs, in world units with a tolerance of 0.1.
bool rectanglesOverlap(const GridData& map, const GridData::Item& a, const ItemShape& sa, const TemplateInfo& ta,
                       const GridData::Item& b, const ItemShape& sb, const TemplateInfo& tb) {
    struct Rect {
        double cx, cz, hw, hl, ux, uz, vx, vz;
    };
    const double c = map.cellSize;
    auto rect = [&](const GridData::Item& i, const ItemShape& s, const TemplateInfo& t) {
        Rect r{};
        // The centre is measured from the middle of the map and uses the turned size, while the
        // half extents use the template's own width and length, because the axes below already
        // carry the rotation.
        r.cx = (i.x + 0.5 * s.sizeX - 0.5 * map.width) * c + i.offsetX;
        r.cz = (i.z + 0.5 * s.sizeZ - 0.5 * map.height) * c + i.offsetZ;
        r.hw = t.width * c / 2;
        r.hl = t.length * c / 2;
        double cs, sn;
        if (i.angle == 0.0f) {
            // The exact sine and cosine of the rotation plus half a turn, the same angle as in the
            // other branch, without rounding errors for items at right angles.
            static const double cosT[4] = {-1, 0, 1, 0}, sinT[4] = {0, -1, 0, 1};
            cs = cosT[i.rotation & 3];
            sn = sinT[i.rotation & 3];
        } else {
            const double theta = (i.rotation & 3) * (3.14159265358979323846 / 2) + 3.14159265358979323846 + i.angle;
            cs = std::cos(theta);
            sn = std::sin(theta);
        }
        r.ux = cs;
        r.uz = -sn;
        r.vx = sn;
        r.vz = cs;
        return r;
    };
    const Rect ra = rect(a, sa, ta), rb = rect(b, sb, tb);
    const double dx = rb.cx - ra.cx, dz = rb.cz - ra.cz;
    // Two rectangles are apart exactly when their shadows are apart along one of these four edge
    // directions, so no other axes need testing.
    const double axes[4][2] = {{ra.ux, ra.uz}, {ra.vx, ra.vz}, {rb.ux, rb.uz}, {rb.vx, rb.vz}};
    for (const auto& n : axes) {
        auto dot = [&](double x, double z) { return std::abs(x * n[0] + z * n[1]); };
        const double r = ra.hw * dot(ra.ux, ra.uz) + ra.hl * dot(ra.vx, ra.vz) + rb.hw * dot(rb.ux, rb.uz) +
                         rb.hl * dot(rb.vx, rb.vz);
        // Overlaps of up to 0.1 count as apart, so items placed edge to edge do not conflict
        // through rounding.
        if (dot(dx, dz) >= r - 0.1) return false;
    }
    return true;
}

// The rules run in order and the first one that applies returns, so moving one changes results.
// First come the exemptions by link, type and flags, then the height class picks one of three
// geometric tests: whole footprints, single cells with walk maps, or surface corners.
bool pairConflicts(script::VM& vm, GridEditState& state, const GridData& map, std::uint32_t a, std::uint32_t b) {
    if (a == b || a >= map.items.size() || b >= map.items.size()) return false;
    const GridData::Item& A = map.items[a];
    const GridData::Item& B = map.items[b];
    if (A.removed || B.removed) return false;
    const ItemShape sA = itemShapeOf(state, A), sB = itemShapeOf(state, B);
    const std::optional<std::uint32_t> linkedA = linkedOf(map, A), linkedB = linkedOf(map, B);
    // An item never conflicts with the one it hangs on. The next two lines extend that to the
    // parent's parent, except for stops, and the third to two items on the same parent that are
    // both temporary or both not.
    if (linkedB == a || linkedA == b) return false;
    if (linkedB && linkedOf(map, map.items[*linkedB]) == a && !(sB.flags & kItemStop)) return false;
    if (linkedA && linkedOf(map, map.items[*linkedA]) == b && !(sA.flags & kItemStop)) return false;
    if (linkedA && linkedA == linkedB && (sA.flags & kItemTemp) == (sB.flags & kItemTemp)) return false;
    if (sA.type == kTypeMarker || sB.type == kTypeMarker) return false;
    // When these two bits equal kItemHidden the item conflicts with nothing. With both set it is
    // only let off against optional items that are not trees.
    const std::uint32_t pA = sA.flags & 0x500000u, pB = sB.flags & 0x500000u;
    if (pA == kItemHidden || pB == kItemHidden) return false;
    if (pA == 0x500000u && (sB.flags & kItemOptional) && sB.type != kTypeTree) return false;
    if (pB == 0x500000u && (sA.flags & kItemOptional) && sA.type != kTypeTree) return false;
    if ((sA.flags | sB.flags) & kItemSpecial1) return false;

    const TemplateInfo& tA = itemTemplateOf(state, A);
    const TemplateInfo& tB = itemTemplateOf(state, B);
    const bool bStop = sB.flags & kItemStop;
    auto effective = [&](const ItemShape& s, const std::optional<std::uint32_t>& linked) {
        // A linked tram takes the flags of what carries it, so a track on a bridge is classed as a
        // bridge, unless B is a stop.
        if (isTramType(s.type) && linked && !bStop) return itemShapeOf(state, map.items[*linked]).flags;
        return s.flags;
    };
    const std::uint32_t effA = effective(sA, linkedA), effB = effective(sB, linkedB);
    // Brings the height to the 512 base, as the terrain writer does. Both items shift by the same
    // amount, but the corner test below needs this scale for its multiples of 128 and 64.
    const std::int32_t baseA = A.height + 512 - map.baseHeight, baseB = B.height + 512 - map.baseHeight;
    // Template heights come from the scripts: 64-bit sums cannot overflow.
    const std::int64_t topA = std::int64_t{baseA} + sA.height, topB = std::int64_t{baseB} + sB.height;
    const std::int64_t bottomA = baseA - 256 * std::int64_t{tA.negHeight}, bottomB = baseB - 256 * std::int64_t{tB.negHeight};
    const bool transformed = isTransformed(A) || isTransformed(B);
    const std::uint32_t connA = rotateConnections(static_cast<std::uint32_t>(tA.connections), 2 * (A.rotation & 3));
    const std::uint32_t connB = rotateConnections(static_cast<std::uint32_t>(tB.connections), 2 * (B.rotation & 3));
    const bool sameHeight = A.height == B.height;
    // Strict on both sides: an item standing exactly on top of another does not meet it.
    const bool vertical = bottomB < topA && bottomA < topB;
    // Wrapped in a lambda so that the costly geometry runs only for the rules that reach it.
    auto footprintsOverlap = [&] {
        return transformed ? rectanglesOverlap(map, A, sA, tA, B, sB, tB) : coverOverlap(state, map, a, b);
    };

    // Switch pieces.
    if (isTramType(sA.type) && isTramType(sB.type) && (tA.isSwitch || tB.isSwitch) &&
        !((sA.flags | sB.flags) & kItemStop) && sameHeight)
        return false;

    const bool aStop = sA.flags & kItemStop;
    if (aStop || bStop) {
        if (aStop && bStop) {
            // Stops facing different ways may share a place. With equal connections, only two
            // different templates of one type at the same spot and height are let through here;
            // other pairs go on to the geometry.
            if (connA != connB) return false;
            if (sA.type == sB.type && A.x == B.x && A.z == B.z && sameHeight && A.templateIndex != B.templateIndex)
                return false;
        } else {
            // The stop is S, the other item O.
            const ItemShape& sS = aStop ? sA : sB;
            const ItemShape& sO = aStop ? sB : sA;
            const std::uint32_t connS = aStop ? connA : connB, connO = aStop ? connB : connA;
            if (isMetroType(sS.type)) return false;
            // The stop's connections turned a quarter both ways, which gives the sides across its
            // own: 0x01 becomes 0x40 | 0x04 = 0x44. An item of the same family that connects
            // exactly there may share the stop's place.
            const std::uint32_t r = rotateConnections(connS, 2) | rotateConnections(connS, 6);
            if (connO == r && sameTypeFamily(sA.type, sB.type)) return false;
            // For double track only its highest connection byte is compared, with the lowest byte
            // of `r`.
            if (sS.type == kTypeSmallTram && sO.type == kTypeDoubleTrack && sameHeight && (connO >> 24) == (r & 0xFFu))
                return false;
        }
    } else if ((isTramType(sA.type) && isRoadType(sB.type)) || (isRoadType(sA.type) && isTramType(sB.type))) {
        if (((effA | effB) & (kItemBridge | kItemTunnel)) && sameHeight && (linkedA || linkedB)) return false;
        // Tram and road pieces whose anchors fall on the same cell at the same height are meant to
        // lie together.
        if (sameHeight && itemAnchorCell(A, tA.offsetX, tA.offsetZ, sA.sizeX, sA.sizeZ) ==
                              itemAnchorCell(B, tB.offsetX, tB.offsetZ, sB.sizeX, sB.sizeZ))
            return false;
    }

    // Height classes.
    const std::uint32_t hA = effA & 0x1C004u, hB = effB & 0x1C004u;
    bool surfaces = false;
    if (((hA == kItemBridge || hA == kItemTunnel) && !(sB.flags & kItemPillar)) ||
        ((hB == kItemBridge || hB == kItemTunnel) && !(sA.flags & kItemPillar))) {
        return vertical && footprintsOverlap();
    } else if (sA.flags & kItemPillar) {
        // A pillar matters only if it rises above the other item's base; between two pillars this
        // must hold both ways. Pairs that remain go to the cell test, since `surfaces` is still
        // false.
        if (!(topA > baseB && (!(sB.flags & kItemPillar) || topB > baseA))) return false;
    } else if (sB.flags & kItemPillar) {
        if (!(topB > baseA)) return false;
    } else {
        // Both items must be block or cover; a bridge or tunnel on one side makes up for the flag
        // missing on the other.
        surfaces = ((effA & (kItemBlock | kItemCover)) || (effB & (kItemBridge | kItemTunnel))) &&
                   ((effB & (kItemBlock | kItemCover)) || (effA & (kItemBridge | kItemTunnel)));
    }

    if (!surfaces) {
        if (!vertical) return false;
        // Shifted, scaled or freely turned items do not fit the cell grid, so the rectangles
        // decide and walk maps are left out.
        if (transformed) return footprintsOverlap();
        const std::vector<std::uint32_t>* walkA = cachedWalkMap(vm, state, A.templateIndex);
        const std::vector<std::uint32_t>* walkB = cachedWalkMap(vm, state, B.templateIndex);
        if (!itemTemplateOf(state, A).known) walkA = nullptr;
        if (!itemTemplateOf(state, B).known) walkB = nullptr;
        // Only feeds the debug counter; the result comes from the loop below.
        if ((walkA || walkB) && coverOverlap(state, map, a, b)) ++conflictWalkMapQueries;
        const Span span = sharedSpan(map, A, sA, B, sB, false);
        if (span.empty()) return false;
        const ItemFootprint fA = itemFootprint(tA.width, tA.length, tA.diagonals, A.rotation);
        const ItemFootprint fB = itemFootprint(tB.width, tB.length, tB.diagonals, B.rotation);
        for (int z = span.z0; z <= span.z1; ++z)
            for (int x = span.x0; x <= span.x1; ++x) {
                // Compares triangles, not just cells: two items cut along the same diagonal can
                // share a cell if one keeps left and bottom and the other right and top.
                if (!(itemCellCover(fA, sA.flags, x - A.x, z - A.z) & itemCellCover(fB, sB.flags, x - B.x, z - B.z)))
                    continue;
                if (!walkA && !walkB) return true;
                const std::uint32_t wA =
                    walkA ? walkCellBits(*walkA, tA.width, A.rotation, sA.sizeX, sA.sizeZ, x - A.x, z - A.z) : 0;
                const std::uint32_t wB =
                    walkB ? walkCellBits(*walkB, tB.width, B.rotation, sB.sizeX, sB.sizeZ, x - B.x, z - B.z) : 0;
                // Occupied means bit 1 is clear, so after the OR a sub-cell counts as occupied
                // only where both items occupy it. With one walk map, that one decides alone.
                const std::uint32_t word = walkA && walkB ? (wA | wB) : walkA ? wA : wB;
                if (anyOccupied(word)) return true;
            }
        return false;
    }

    // Surfaces.
    const bool alleyOnTram = (sA.type == kTypeAlley && isTramType(sB.type)) || (sB.type == kTypeAlley && isTramType(sA.type));
    // An alley on a tram track may overlap it and is judged by its corner heights alone.
    if (!alleyOnTram && vertical && footprintsOverlap()) return true;
    if (!((sA.flags & kItemLockGround) && (sB.flags & kItemLockGround))) return false;
    if (transformed) return false;
    if ((sA.flags & kItemEnableBase) && (sB.flags & kItemEnableBase)) return false;
    // Corners include the shared edge, so neighbours that lock the ground are compared even when
    // no cell overlaps: they would need different heights at the same terrain corner.
    const Span span = sharedSpan(map, A, sA, B, sB, true);
    if (span.empty()) return false;
    const std::uint32_t dA = itemFootprint(tA.width, tA.length, tA.diagonals, A.rotation).diagonals;
    const std::uint32_t dB = itemFootprint(tB.width, tB.length, tB.diagonals, B.rotation).diagonals;
    const bool bothAlleys = sA.type == kTypeAlley && sB.type == kTypeAlley;
    for (int z = span.z0; z <= span.z1; ++z)
        for (int x = span.x0; x <= span.x1; ++x) {
            const std::int32_t ha = itemCornerHeight(A.rotation & 3, sA, dA, baseA, x - A.x, z - A.z);
            const std::int32_t hb = itemCornerHeight(B.rotation & 3, sB, dB, baseB, x - B.x, z - B.z);
            // A cut corner is not part of the item and puts no demand on the ground.
            if (ha == kCornerCut || hb == kCornerCut) continue;
            // An item with kItemEnableBase may lie above the other's surface but not below it at
            // any shared corner.
            if (sA.flags & kItemEnableBase) {
                if (ha < hb) return true;
            } else if (sB.flags & kItemEnableBase) {
                if (hb < ha) return true;
            } else if (!bothAlleys) {
                // Both surfaces must agree and lie on a multiple of 128; two alleys are allowed
                // multiples of 64. Equal corners at 576 therefore conflict, except between two
                // alleys.
                if (ha != hb || (ha & 127) != 0) return true;
            } else if (ha != hb || (ha & 63) != 0) {
                return true;
            }
        }
    return false;
}

} // namespace

const TemplateInfo& itemTemplateOf(const GridEditState& state, const GridData::Item& item) {
    if (item.templateIndex < state.templates.size() && state.templates[item.templateIndex].known)
        return state.templates[item.templateIndex];
    return kUnresolved;
}

// Combines template and item: size swapped on odd rotations, flags of both joined. An unknown
// template gives a default shape, so callers that must tell the difference check itemTemplateOf
// first.
ItemShape itemShapeOf(const GridEditState& state, const GridData::Item& item) {
    if (item.templateIndex >= state.templates.size() || !state.templates[item.templateIndex].known) return {};
    const TemplateInfo& t = state.templates[item.templateIndex];
    const bool odd = item.rotation & 1;
    return ItemShape{odd ? t.length : t.width, odd ? t.width : t.length, t.type, t.height, t.flags | item.flags};
}

ItemShape gridItemShape(script::VM& vm, GridObj* grid, std::uint32_t item) {
    const GridEditState& state = gridEditState(vm, grid);
    if (!grid->data || item >= grid->data->items.size()) return {};
    return itemShapeOf(state, grid->data->items[item]);
}

bool gridItemsConflict(script::VM& vm, GridObj* grid, std::uint32_t a, std::uint32_t b) {
    GridEditState& state = gridEditState(vm, grid);
    if (!grid->data) return false;
    return pairConflicts(vm, state, *grid->data, a, b);
}

// Looks at the plan view only. Callers that care about height, such as removeOverlapped and
// pairConflicts, test the vertical ranges themselves.
bool coverOverlap(const GridEditState& state, const GridData& map, std::uint32_t a, std::uint32_t b) {
    if (a >= map.items.size() || b >= map.items.size()) return false;
    const GridData::Item& A = map.items[a];
    const GridData::Item& B = map.items[b];
    const ItemShape sA = itemShapeOf(state, A), sB = itemShapeOf(state, B);
    const Span span = sharedSpan(map, A, sA, B, sB, false);
    if (span.empty()) return false;
    const TemplateInfo& tA = itemTemplateOf(state, A);
    const TemplateInfo& tB = itemTemplateOf(state, B);
    const ItemFootprint fA = itemFootprint(tA.width, tA.length, tA.diagonals, A.rotation);
    const ItemFootprint fB = itemFootprint(tB.width, tB.length, tB.diagonals, B.rotation);
    for (int z = span.z0; z <= span.z1; ++z)
        for (int x = span.x0; x <= span.x1; ++x)
            if (itemCellCover(fA, sA.flags, x - A.x, z - A.z) & itemCellCover(fB, sB.flags, x - B.x, z - B.z)) return true;
    return false;
}

// Gathers the 4 by 4 sub-cells of one map cell, two bits each, into a word in map orientation, so
// that words of differently turned items can be combined bit by bit. Sizes are those of the turned
// item, but `templateWidth` is the unturned width, since the walk map is laid out that way.
std::uint32_t walkCellBits(const std::vector<std::uint32_t>& walk, int templateWidth, int rotation, int sizeX, int sizeZ,
                           int dx, int dz) {
    std::uint32_t out = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            int c, r;
            // Maps the sub-cell back into the template's own frame. With rotation 2, a size of 2
            // and `dx` and `j` at 0, `c` is 7, the last of the 8 sub-columns.
            switch (rotation & 3) {
            case 0: c = 4 * dx + j; r = 4 * dz + i; break;
            case 1: c = 4 * sizeZ - 4 * dz - 1 - i; r = 4 * dx + j; break;
            case 2: c = 4 * sizeX - 4 * dx - 1 - j; r = 4 * sizeZ - 4 * dz - 1 - i; break;
            default: c = 4 * dz + i; r = 4 * sizeX - 4 * dx - 1 - j; break;
            }
            const std::int64_t word = static_cast<std::int64_t>(r >> 2) * templateWidth + (c >> 2);
            std::uint32_t value = 0;
            // Positions outside the array keep the value 0, which anyOccupied reads as occupied.
            if (word >= 0 && word < static_cast<std::int64_t>(walk.size()))
                value = (walk[static_cast<std::size_t>(word)] >> (2 * ((c & 3) + 4 * (r & 3)))) & 3u;
            out |= value << (8 * i + 2 * j);
        }
    return out;
}

// The height of the item's surface at one corner point, or kCornerCut where the point falls into a
// cut corner. `d` and `e` run from 0 to the size inclusive.
std::int32_t itemCornerHeight(int rotation, const ItemShape& shape, std::uint32_t diagonals, std::int32_t base, int d, int e) {
    if (diagonals != 0) {
        int D[8];
        for (int k = 0; k < 8; ++k) D[k] = static_cast<int>((diagonals >> (4 * k)) & 0xFu);
        const int sx = shape.sizeX, sz = shape.sizeZ;
        bool cut;
        if (shape.flags & kItemConcave) {
            cut = std::max(sx - d, e) < D[0] || std::max(sx - d, sz - e) < D[1] || std::max(d, sz - e) < D[2] ||
                  std::max(d, e) < D[3];
        } else {
            // The same test as `cut` in itemCellCover with the terms turned round: D[0] to D[3]
            // are the cuts, D[4] to D[7] the insets. The two must stay in step, or cover and
            // corner heights would disagree about the outline.
            cut = (D[0] > (sx - d) + e && D[0] - D[5] > e && D[0] - D[4] > sx - d) ||
                  (D[1] > (sx - d) + (sz - e) && D[1] - D[5] > sz - e && D[1] - D[6] > sx - d) ||
                  (D[2] > d + (sz - e) && D[2] - D[7] > sz - e && D[2] - D[6] > d) ||
                  (D[3] > d + e && D[3] - D[7] > e && D[3] - D[4] > d);
        }
        if (cut) return kCornerCut;
    }
    return slopeHeight(base, shape.sizeX, shape.sizeZ, rotation, shape.flags, diagonals, d, e);
}

// Gives the height at a corner point for all four slopes, rising 16, 32, 64 or 128 units a cell;
// without a slope flag the surface is flat. levelTerrain repeats the straight case inline, so a
// change here belongs there too.
std::int32_t slopeHeight(std::int32_t base, int sx, int sz, int rotation, std::uint32_t flags, std::uint32_t diagonals,
                         int d, int e) {
    int s;
    if (flags & kItemSlope1p16) s = 4;
    else if (flags & kItemSlope1p8) s = 5;
    else if (flags & kItemSlope1p4) s = 6;
    else if (flags & kItemSlope1p2) s = 7;
    else return base;
    rotation &= 3;
    // A bridge's height is that of its upper end. With 64 units a cell and a length of 4 the base
    // drops by 256, and the far end comes back to the given height.
    if (flags & kItemBridge) base -= ((rotation & 1) ? sz : sx) * (1 << s);
    if (diagonals == 0) {
        // The number of cells from the low edge, which lies on a different side for each rotation.
        const int v = rotation == 0 ? d : rotation == 1 ? sz - e : rotation == 2 ? sx - d : e;
        return base + v * (1 << s);
    }
    const int D0 = static_cast<int>(diagonals & 0xF), D1 = static_cast<int>((diagonals >> 4) & 0xF);
    const int D2 = static_cast<int>((diagonals >> 8) & 0xF);
    const bool three = sx == 3 && sz == 3, twelve = sx == 12 && sz == 12;
    int v;
    switch (rotation) {
    // On diagonal pieces the ground rises across both axes. A step along either one changes `v` by
    // 1, worth half a cell's rise, hence the shift by s - 1 below.
    case 0: v = sz + d - D0 - e; break;
    case 1: v = (twelve ? 25 : sx + sz) - D1 - d - e; break;
    case 2: v = sx - D2 - d + e; break;
    default: v = d + D2 + e - (three ? 4 : twelve ? 13 : sx); break;
    }
    // Multiplies instead of shifting `v`, which can be negative: a size of 4 and a cut of 4 give
    // -4 at d = 0, e = 4.
    return base + v * (1 << (s - 1));
}

// Logs the conflicting pairs of a map once per run, when the environment variable is set. Calls
// without a map do not use up that one chance.
void gridDebugConflicts(script::VM& vm, GridObj* grid) {
    static bool done = false;
    if (done || !grid || !std::getenv("VESK_DEBUG_CONFLICTS") || !grid->data) return;
    done = true;
    GridEditState& state = gridEditState(vm, grid);
    conflictWalkMapQueries = 0;
    // Keeps the map alive for the whole loop, in case script run during a walk map lookup replaces
    // the grid's data.
    const std::shared_ptr<GridData> hold = grid->data;
    const GridData& map = *hold;
    std::size_t pairs = 0;
    std::map<std::string, std::size_t> byKey;
    const int k = state.bucketShift;
    for (std::uint32_t l = 0; l < map.items.size(); ++l) {
        const GridData::Item& L = map.items[l];
        if (L.removed) continue;
        const ItemShape s = itemShapeOf(state, L);
        const int c0 = std::max((L.x >> k) - 1, 0), c1 = std::min(((L.x + s.sizeX - 1) >> k) + 1, state.bucketColumns - 1);
        const int r0 = std::max((L.z >> k) - 1, 0), r1 = std::min(((L.z + s.sizeZ - 1) >> k) + 1, state.bucketRows - 1);
        if (c1 < c0 || r1 < r0) continue;
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                const std::vector<std::uint32_t> bucket = state.buckets[static_cast<std::size_t>(r) * state.bucketColumns + c];
                for (std::uint32_t u : bucket) {
                    // Each pair turns up from both sides; taking only the larger partner counts it
                    // once.
                    if (!(l < u) || !pairConflicts(vm, state, map, l, u)) continue;
                    ++pairs;
                    auto name = [&](std::uint32_t i) {
                        const std::uint16_t t = map.items[i].templateIndex;
                        return t < map.templateNames.size() ? map.templateNames[t] : std::string();
                    };
                    std::string n1 = name(l), n2 = name(u);
                    // Sorted names, so that both orders of a pair fall under one key.
                    if (n2 < n1) std::swap(n1, n2);
                    ++byKey[n1 + " / " + n2];
                }
            }
    }
    std::vector<std::pair<std::size_t, std::string>> list;
    for (const auto& [key, count] : byKey) list.emplace_back(count, key);
    // Most frequent first; the log line then takes at most 12 entries.
    std::sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x > y; });
    std::string suffix;
    for (std::size_t i = 0; i < list.size() && i < 12; ++i) suffix += formatString("\n  %zu %s", list[i].first, list[i].second.c_str());
    logWrite(LogLevel::Info, formatString("conflicts among the map's %zu items: %zu pairs (%zu overlapping pairs asked the walk maps)%s",
                                          map.items.size(), pairs, static_cast<std::size_t>(conflictWalkMapQueries), suffix.c_str()));
}

} // namespace vesk::engine
