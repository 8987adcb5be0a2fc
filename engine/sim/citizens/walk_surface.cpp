// The walk surface: map items, curved roads and junctions stamped into the layered walk grid,
// its partial rebuild after edits, and the walk cells where pedestrians enter items.
#include "engine/sim/citizens/walk_surface.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/curves/ends.h"
#include "engine/curves/junctions.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/map/neighbours.h"
#include "engine/map/walk_maps.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/lane_build.h"
#include "engine/sim/lane_graph.h"
#include "engine/sim/citizens/walk_cells.h"
#include "engine/sim/citizens/walk_search.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <memory>

namespace vesk::engine::sim {

namespace {

// An item with one of these bits gets `ownHeight` from planItemStamp, which sends its cells
// through the level test in stampItemWalk and, where the ground under them is not level, onto a
// deck of their own.
constexpr std::uint32_t kWalkOwnHeightFlags = 0x0001 | 0x4000 | 0x8000;
// This bit alone makes an item worth stamping. It closes the ground under a deck, overrides the
// exemption that 0x8000 gives in `blockBelow`, and cancels the ramp of an item that also has
// 0x4000 or 0x8000.
constexpr std::uint32_t kWalkBlocksGround = 0x0004;
// Seven decks and the ground make eight layers, numbered 0 to 7, which is what the three layer
// bits (13-15) of a packed y can hold. A higher limit would need another packing.
constexpr int kWalkMaxDecks = 7;

const GridData* walkGridMap(const SimState& state) { return state.grid ? state.grid->data.get() : nullptr; }

// The cell indices computed below from the map's width are used on the walk arrays mostly without
// further bounds checks, so the stamping entry points test this first. An oversize map fails here,
// because resetWalkGrid leaves the grid width at 0 for it.
bool walkGridMatches(const SimState& state, const GridData& map) {
    return state.walkWidth == map.width && state.walkLength == map.height && state.walkBits.size() == map.cells() &&
           state.walkCellHeight.size() == map.cells() && state.walkLayerIndex.size() == map.cells();
}

// Clamping lets the level test ask for the corners x + 1 and y + 1 of a cell in the last column or
// row, where it gets the edge height again. A height table that is too short reads as 0.
int terrainHeightAt(const GridData& map, int x, int y) {
    x = std::clamp(x, 0, map.width - 1);
    y = std::clamp(y, 0, map.height - 1);
    const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x);
    return i < map.heights.size() ? map.heights[i] : 0;
}

// The 2-bit mask of every slot of a cover triangle (cover bits 0x100, 0x200, 0x400, 0x800).
constexpr std::uint32_t slotsMask(std::initializer_list<int> slots) {
    // Slot k is 4 * row + column and owns bits 2k and 2k + 1, so slot 5 (row 1, column 1)
    // contributes 3 << 10 = 0xC00.
    std::uint32_t m = 0;
    for (int k : slots) m |= 3u << (2 * k);
    return m;
}
// Neighbouring triangles share their corner slot: slot 0 belongs to both 0x100 and 0x800. The
// first entry works out as 0xFF for row 0 plus 0x3C00 for slots 5 and 6, giving 0x3CFF.
constexpr std::uint32_t kTriangleMasks[4] = {
    slotsMask({0, 1, 2, 3, 5, 6}),     // 0x100: row 0, columns 1-2 of row 1
    slotsMask({3, 7, 11, 15, 6, 10}),  // 0x200: column 3, rows 1-2 of column 2
    slotsMask({12, 13, 14, 15, 9, 10}),  // 0x400: row 3, columns 1-2 of row 2
    slotsMask({0, 4, 8, 12, 5, 9}),    // 0x800: column 0, rows 1-2 of column 1
};

// The result has both bits set for a covered slot, so it can be used directly with & and ~ on a
// cell's walk word. The four triangles together reach all sixteen slots, which makes the early
// return a shortcut with the same answer as the loop. Cover bits below 0x100 play no part.
std::uint32_t coverWalkMask(std::uint32_t cover) {
    if ((cover & 0xF00u) == 0xF00u) return 0xFFFFFFFFu;
    std::uint32_t m = 0;
    for (int t = 0; t < 4; ++t)
        if (cover & (0x100u << t)) m |= kTriangleMasks[t];
    return m;
}

// A deck cell keeps a block, stays at most road, otherwise takes the new value.
std::uint32_t mergeDeckBits(std::uint32_t old, std::uint32_t incoming, std::uint32_t mask) {
    // Slots outside `mask` keep their old value, so two items that each cover part of a cell can
    // share one deck.
    std::uint32_t out = old;
    for (int k = 0; k < 16; ++k) {
        const std::uint32_t m = 3u << (2 * k);
        if (!(mask & m)) continue;
        const int o = walkValue(old, k), n = walkValue(incoming, k);
        // With old 1 and incoming 2 the slot stays 1; with old 3 (the value a new deck starts
        // with) it becomes 2; a 0 on either side gives 0. The first stamp on a new deck therefore
        // goes in unchanged.
        const int v = (o == 0 || n == 0) ? 0 : o == 1 ? 1 : n;
        out = (out & ~m) | static_cast<std::uint32_t>(v) << (2 * k);
    }
    return out;
}

// The rise of a ramp per cell, as a power of two; -1 for no ramp.
int rampShift(std::uint32_t flags) {
    if (!(flags & 0xF0u)) return -1;
    // An item that blocks the ground and also has 0x4000 or 0x8000 is treated as flat, whatever
    // its ramp bits say.
    if ((flags & kWalkBlocksGround) && (flags & 0xC000u)) return -1;
    // The lowest ramp bit wins when several are set. The shift means 16, 32, 64 or 128 height
    // units per cell, so 0x20 gives 5 and a rise of 32.
    return (flags & 0x10u) ? 4 : (flags & 0x20u) ? 5 : (flags & 0x40u) ? 6 : 7;
}

// Built afresh by planItemStamp for one call of stampItemWalk and then dropped. It points into the
// map's item list and at the template's maps, so it must not be kept across a change of the map.
struct ItemStampPlan {
    const GridData::Item* item = nullptr;
    ObjectObj* templateObject = nullptr;
    std::string templateName;
    std::uint32_t flags = 0;  // item flags or-ed with the template's
    int type = 0, templateType = 0;
    int width = 1, length = 1;  // unrotated footprint
    int sizeX = 1, sizeZ = 1;   // rotated
    int rotation = 0;
    std::uint32_t diagonals = 0;
    int negHeight = 0;
    // Null when the template has no walk map; itemCellValues then yields 0 for all slots, which
    // blocks the covered part of the footprint.
    const std::vector<std::uint32_t>* walkMap = nullptr;
    const TemplateHeightMap* heightMap = nullptr;  // only when it covers the footprint
    bool ownHeight = false;
};

// False when the item is not stamped at all.
bool planItemStamp(SimState& state, const GridData& map, int item, ItemStampPlan& plan) {
    // The index is checked here because callers may pass any item number. Without a script VM or a
    // grid the template cannot be read, so nothing is stamped.
    if (item < 0 || static_cast<std::size_t>(item) >= map.items.size() || !state.vm || !state.grid) return false;
    const GridData::Item& it = map.items[static_cast<std::size_t>(item)];
    // Curve anchors are left out here; the roads themselves are written by stampCurveRoad.
    if ((it.flags & 0x500000u) || it.removed || map.curveAnchors.count(static_cast<std::uint32_t>(item))) return false;
    if (it.templateIndex >= map.templateNames.size()) return false;
    const TemplateInfo t = readTemplateInfo(*state.vm, state.grid, map.templateNames[it.templateIndex]);
    if (!t.known) return false;
    script::VM& vm = *state.vm;
    plan.item = &it;
    plan.templateName = map.templateNames[it.templateIndex];
    plan.templateObject = t.object;
    plan.templateType = t.type;
    if (plan.templateType == 19) return false;
    // The test for 19 looks at the template's own type, so an override cannot bring such an item
    // back. The test for 21 looks at the type after the override, so an override can both cause
    // and prevent it.
    plan.type = it.typeOverride >= 0 ? it.typeOverride : plan.templateType;
    if (plan.type == 21) return false;
    plan.flags = it.flags | t.flags;
    plan.width = t.width;
    plan.length = t.length;
    plan.rotation = it.rotation & 3;
    // A quarter turn swaps the sides: a footprint 2 wide and 3 long has sizeX 3 and sizeZ 2 for
    // rotations 1 and 3. Loops over map cells use the rotated sizes, lookups in the template's
    // walk map use the unrotated ones.
    plan.sizeX = (plan.rotation & 1) ? plan.length : plan.width;
    plan.sizeZ = (plan.rotation & 1) ? plan.width : plan.length;
    plan.diagonals = t.diagonals;
    plan.negHeight = t.negHeight;
    // A height map smaller than the unrotated footprint is ignored as a whole rather than read in
    // part; the item can still qualify through its flags or type.
    if (const TemplateHeightMap* h = templateHeightMap(vm, plan.templateObject); h && h->width >= plan.width && h->length >= plan.length)
        plan.heightMap = h;
    // An item that meets none of these conditions leaves the grid as it is, so the ground under it
    // stays as walkable as before.
    const bool eligible = plan.heightMap || (plan.flags & (kWalkOwnHeightFlags | kWalkBlocksGround)) || plan.type == 20 ||
                          (plan.type >= 1 && plan.type <= 18);
    if (!eligible) return false;
    plan.ownHeight = plan.heightMap || (plan.flags & kWalkOwnHeightFlags);
    plan.walkMap = templateWalkMap(vm, plan.templateObject, plan.width, plan.length);
    return true;
}

// The item's walk values for its footprint cell (u, r) (rotated), all sixteen slots.
std::uint32_t itemCellValues(const ItemStampPlan& p, int u, int r) {
    if (!p.walkMap) return 0;
    const int W = p.sizeX, L = p.sizeZ;
    std::uint32_t word = 0;
    for (int k = 0; k < 16; ++k) {
        // The slot's position in quarter cells of the rotated footprint is turned back into the
        // template's unrotated frame. For a template 2 wide and 3 long at rotation 1, L is 2, so
        // slot 0 of cell (0, 0) gives tx = 7, ty = 0, which is slot 3 of template cell 1.
        const int wx = 4 * u + (k & 3), wy = 4 * r + (k >> 2);
        int tx = wx, ty = wy;
        switch (p.rotation) {
        case 1: tx = 4 * L - 1 - wy; ty = wx; break;
        case 2: tx = 4 * W - 1 - wx; ty = 4 * L - 1 - wy; break;
        case 3: tx = wy; ty = 4 * W - 1 - wx; break;
        default: break;
        }
        // A slot that falls outside the template, or past the end of a short walk map, keeps the 0
        // from the start and so counts as blocked.
        if (tx < 0 || ty < 0 || tx >= 4 * p.width || ty >= 4 * p.length) continue;
        const std::size_t cell = static_cast<std::size_t>(ty / 4) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(tx / 4);
        if (cell >= p.walkMap->size()) continue;
        word |= static_cast<std::uint32_t>(walkValue((*p.walkMap)[cell], 4 * (ty & 3) + (tx & 3))) << (2 * k);
    }
    return word;
}

// Starts from the item's base height, adds the ramp's share for this cell and then the height
// map's. stampItemWalk compares the result exactly with terrain and deck heights, so a change in
// rounding here would split or merge decks.
int itemCellHeight(const ItemStampPlan& p, int base, int u, int r) {
    const int W = p.sizeX, L = p.sizeZ;
    int h = base;
    if (const int s = rampShift(p.flags); s >= 0) {
        // With 0x4000 the ramp hangs down from the base: it starts lower by its full run along the
        // unrotated width. For a width of 3 and a rise of 32 that is 96 units.
        if (p.flags & 0x4000u) h -= ((p.rotation & 1) ? L : W) << s;
        if (p.diagonals == 0) {
            // The height is that of the cell's edge on the low side of the map axis. With three
            // cells and a rise of 32, rotation 0 adds 0, 32, 64 for u = 0, 1, 2, while rotation 2
            // adds 96, 64, 32.
            const int pos = p.rotation == 0 ? u : p.rotation == 1 ? L - r : p.rotation == 2 ? W - u : r;
            h += pos * (1 << s);
        } else {
            // Three 4-bit offsets are packed in the diagonals word: the lowest serves rotation 0,
            // the next rotation 1, and the third rotations 2 and 3.
            const int f0 = static_cast<int>(p.diagonals & 0xF), f1 = static_cast<int>((p.diagonals >> 4) & 0xF),
                      f2 = static_cast<int>((p.diagonals >> 8) & 0xF);
            // The two square sizes depart from the general formula in three places: rotation 1 at
            // 12 cells (25 rather than 24) and rotation 3 at both sizes (4 rather than 3, 13
            // rather than 12). Elsewhere the branches agree, so simplifying them must keep those
            // constants.
            const bool three = W == 3 && L == 3, twelve = W == 12 && L == 12;
            int pos = 0;
            switch (p.rotation) {
            case 0: pos = three ? u - r + 3 - f0 : twelve ? u - r + 12 - f0 : u + L - r - f0; break;
            case 1: pos = three ? 6 - u - r - f1 : twelve ? 25 - u - r - f1 : W - u + L - r - f1; break;
            case 2: pos = three ? 3 - u + r - f2 : twelve ? 12 - u + r - f2 : W - u + r - f2; break;
            default: pos = three ? u + r + f2 - 4 : twelve ? u + r + f2 - 13 : u + r + f2 - W; break;
            }
            // A diagonal ramp counts steps along both axes, so a step is worth half a cell's rise.
            // At rotation 0 on a 3 by 3 footprint with offset 2 and shift 5, cell (1, 1) has pos 1
            // and rises 16.
            h += pos * (1 << (s - 1));
        }
    }
    if (p.heightMap) {
        // The cell is turned back into the template's frame by the same rotation that
        // itemCellValues applies to slots; the two must stay in step or heights and walk values
        // would come from different cells.
        int c = u, rr = r;
        switch (p.rotation) {
        case 1: c = L - 1 - r; rr = u; break;
        case 2: c = W - 1 - u; rr = L - 1 - r; break;
        case 3: c = r; rr = W - 1 - u; break;
        default: break;
        }
        // Rows are stepped by the height map's own width, since it may be larger than the
        // footprint. A red value of 160 with negHeight 1 adds 320 - 256 = 64.
        const std::size_t i = static_cast<std::size_t>(rr) * static_cast<std::size_t>(p.heightMap->width) + static_cast<std::size_t>(c);
        if (c >= 0 && rr >= 0 && i < p.heightMap->red.size()) h += 2 * p.heightMap->red[i] - 256 * p.negHeight;
    }
    return h;
}

// The deck of `cell` at `height`, made when missing and the cell has room; its layer number, 0
// when it has none.
int deckLayer(SimState& state, std::size_t cell, int height, std::uint32_t values, std::uint32_t mask) {
    std::int32_t& index = state.walkLayerIndex[cell];
    // The cell's first deck allots its list. The reference to the list is taken only after this,
    // because growing `walkLayers` can move the lists.
    if (index < 0) {
        index = static_cast<std::int32_t>(state.walkLayers.size());
        state.walkLayers.emplace_back();
    }
    std::vector<WalkLayer>& decks = state.walkLayers[static_cast<std::size_t>(index)];
    std::size_t n = 0;
    while (n < decks.size() && decks[n].height != height) ++n;
    if (n == decks.size()) {
        // A cell already holding seven decks at other heights takes no more: the values are not
        // stored and the caller gets 0. A deck at the same height is still merged into.
        if (decks.size() >= kWalkMaxDecks) return 0;
        // All slots start at 3, the value that mergeDeckBits replaces with whatever comes in.
        decks.push_back({height, 0xFFFFFFFFu});
    }
    decks[n].bits = mergeDeckBits(decks[n].bits, values, mask);
    // This maximum grows with stamping and goes back to 0 in resetWalkGrid, not when single cells
    // are reset, so after edits it is an upper bound on the decks in use.
    state.walkLayerMax = std::max(state.walkLayerMax, static_cast<std::int32_t>(decks.size()));
    return static_cast<int>(n) + 1;
}

// Water starts blocked and other ground starts with all slots at 3. A cell height of -1 stands for
// no stamped height.
void resetWalkCell(SimState& state, const GridData& map, std::size_t cell) {
    const bool water = cell < map.cellFlags.size() && (map.cellFlags[cell] & kCellWater);
    state.walkBits[cell] = water ? 0u : 0xFFFFFFFFu;
    state.walkCellHeight[cell] = -1;
    const std::int32_t index = state.walkLayerIndex[cell];
    // The list is emptied but the cell keeps its index, so a later deckLayer call uses the same
    // list again and repeated restamps do not make `walkLayers` grow.
    if (index >= 0 && static_cast<std::size_t>(index) < state.walkLayers.size()) state.walkLayers[static_cast<std::size_t>(index)].clear();
}

// Cuts the rectangle (cx0, cz0)-(cx1, cz1) to (x0, y0)-(x1, y1); false when nothing is left.
bool clipToStampRect(int& cx0, int& cz0, int& cx1, int& cz1, int x0, int y0, int x1, int y1) {
    // The bounds are inclusive, so a rectangle of one cell is valid and the {0, 0, -1, -1} used
    // for skipped curves stays empty after the cut.
    cx0 = std::max(cx0, x0);
    cz0 = std::max(cz0, y0);
    cx1 = std::min(cx1, x1);
    cz1 = std::min(cz1, y1);
    return cx0 <= cx1 && cz0 <= cz1;
}

// World x (or z) of the centre of walk slot `sub` (0..3) in cell `cell` of a map `cells` wide.
float walkSlotWorld(int cell, int sub, int cells, float cellSize) {
    // World zero lies in the middle of the map. With 4 cells of size 16, slot 0 of cell 0 is at
    // (0.125 + 0 - 2) * 16 = -30.
    return ((static_cast<float>(sub) + 0.5f) / 4 + static_cast<float>(cell) - static_cast<float>(cells) / 2) * cellSize;
}

// One curve into the cells (cx0, cz0)-(cx1, cz1), its rectangle already cut to the stamped one;
// `endIndex` made from `map`.
void stampCurveRoad(SimState& state, const GridData& map, const GridData::CurveRoad& curve, const CurveEndIndex& endIndex,
                    int cx0, int cz0, int cx1, int cz1) {
    const float size = laneCellSize(map);
    const CurveEnds ends = curveFreeEnds(map, curve, &endIndex);
    const std::vector<CurveSample> shape = curveShape(curve, ends);
    // Fewer than two samples form no segment to measure distances from.
    if (shape.size() < 2) return;
    const CurveNearestIndex nearest(shape);
    const TunnelPortals portals(map, curve);
    const CurveProfile& profile = curveProfile(curve.kind);
    const float outer = profile.halfWidth, inner = profile.kerbOffset;
    // Arc positions count from the start of the extended shape, so a free start shifts the middle
    // by its extension. A curve of length 40 with an extension of 2 has its crossing at arc 22,
    // not 20.
    const float middle = ((ends & kCurveStart) ? profile.endExtension : 0.0f) + curveLength(curve) / 2;
    const bool oneSided = curve.kind == 2 && (curve.flags & 0x20) && (curve.flags & 0x80);
    const bool crossings = curve.kind <= 3 || curve.kind == 9;
    // Only cells near a run of the curve's segments can have a slot within the outer edge: a slot
    // centre lies at most 0.375 * sqrt(2) cells from its cell's centre, and the run bounds get the
    // nearest search's rounding margin (and more) on top.
    const int w = cx1 - cx0 + 1;
    // One mark per cell of the cut rectangle, indexed from its own corner (cx0, cz0). It spares
    // the sixteen distance lookups for cells that no run of segments comes near.
    std::vector<std::uint8_t> near(static_cast<std::size_t>(w) * static_cast<std::size_t>(cz1 - cz0 + 1), 0);
    const double halfX = static_cast<double>(map.width) / 2, halfZ = static_cast<double>(map.height) / 2;
    const double extent = (std::fabs(halfX) + std::fabs(halfZ) + 2.0) * size;
    // 0.375 * sqrt(2) is about 0.530, so 0.54 covers the farthest slot centre. The last term grows
    // with the map, as float coordinates get coarser away from zero. Marking too many cells costs
    // time; marking too few would leave gaps in the road.
    const double reach = outer + 0.54 * size + 0.1 + (0.01 + 4e-5 * extent);
    nearest.forEachRunBounds([&](double minX, double minZ, double maxX, double maxZ) {
        // Cells whose centre, (c + 0.5 - half) * size, lies within the widened bounds, rounded outwards.
        const double c0 = std::floor((minX - reach) / size + halfX - 0.5), c1 = std::ceil((maxX + reach) / size + halfX - 0.5);
        const double r0 = std::floor((minZ - reach) / size + halfZ - 0.5), r1 = std::ceil((maxZ + reach) / size + halfZ - 0.5);
        // Written as a negation so that bounds that are not numbers also end up here, since
        // comparisons with NaN are false.
        if (!(c0 <= c1 && r0 <= r1)) return;  // no finite point in the run
        // The bounds are cut to the rectangle while still doubles; converting a value beyond the
        // range of int would be undefined.
        const int x0 = static_cast<int>(std::max<double>(c0, cx0)), x1 = static_cast<int>(std::min<double>(c1, cx1));
        const int z0 = static_cast<int>(std::max<double>(r0, cz0)), z1 = static_cast<int>(std::min<double>(r1, cz1));
        for (int z = z0; z <= z1; ++z)
            for (int x = x0; x <= x1; ++x) near[static_cast<std::size_t>(z - cz0) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x - cx0)] = 1;
    });
    for (int z = cz0; z <= cz1; ++z) {
        for (int x = cx0; x <= cx1; ++x) {
            if (!near[static_cast<std::size_t>(z - cz0) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x - cx0)]) continue;
            const std::size_t cell = static_cast<std::size_t>(z) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x);
            // Work starts from the cell's present word, so slots the curve does not reach keep
            // what items or earlier curves put there.
            std::uint32_t bits = state.walkBits[cell];
            bool wrote = false, pavement = false;
            float pavementArc = 0;
            float xs[4], zs[4], ds[16], arcs[16];
            for (int k = 0; k < 4; ++k) {
                xs[k] = walkSlotWorld(x, k, map.width, size);
                zs[k] = walkSlotWorld(z, k, map.height, size);
            }
            if (!nearest.nearest16(xs, zs, outer, ds, arcs)) continue;
            for (int k = 0; k < 16; ++k) {
                const float d = ds[k], arc = arcs[k];
                // On a one-sided curve the negative side is pushed beyond any outer edge, so its
                // slots are never written.
                const float distance = oneSided && d < 0 ? 1e9f : std::fabs(d);
                // Slots beyond the outer edge and those where the tunnel portals report the arc as
                // not open are left untouched, which keeps the ground above as it was.
                if (distance > outer || !portals.open(arc, ends, 0.0f)) continue;
                int value = 2;
                // With an outer edge of 8 and a kerb at 5, distance 6 gives pavement (2) and
                // distance 3 gives a blocked carriageway (0). On kinds with a crossing, a
                // carriageway slot within 1.5 of the middle arc gets 1 instead, so walkers can
                // cross there.
                if (distance <= inner) value = crossings && std::fabs(arc - middle) <= 1.5f ? 1 : 0;
                bits = (bits & ~(3u << (2 * k))) | static_cast<std::uint32_t>(value) << (2 * k);
                wrote = true;
                // The first pavement slot in slot order decides where along the curve the height
                // of the whole cell is taken.
                if (value == 2 && !pavement) {
                    pavement = true;
                    pavementArc = arc;
                }
            }
            if (!wrote) continue;
            state.walkBits[cell] = bits;
            // Heights are stored with 256 units to one cell size: y = 4 with cells of 16 gives 64.
            // A cell with no pavement slot from this curve keeps its earlier height.
            if (pavement)
                state.walkCellHeight[cell] = static_cast<std::int32_t>(std::lround(curveAt(shape, pavementArc).position.y * 256.0f / size));
        }
    }
}

// One junction into the cells (jx0, jz0)-(jx1, jz1), its rectangle already cut to the stamped one.
void stampJunction(SimState& state, const GridData& map, const CurveJunction& junction, int jx0, int jz0, int jx1, int jz1) {
    const float size = laneCellSize(map);
    // A footpath junction has no inner outline, so all slots inside its outer outline become
    // pavement. Other kinds get road (1) inside the inner outline and a ring of pavement (2)
    // around it.
    const bool footpath = junction.kind == 3;
    const std::vector<render::Vec3> outer = junctionOutline(junction, 1, 0, 6);
    const std::vector<render::Vec3> inner = footpath ? std::vector<render::Vec3>{} : junctionOutline(junction, 0, 0, 6);
    for (int z = jz0; z <= jz1; ++z) {
        for (int x = jx0; x <= jx1; ++x) {
            const std::size_t cell = static_cast<std::size_t>(z) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x);
            std::uint32_t bits = state.walkBits[cell];
            bool wrote = false, pavement = false;
            for (int k = 0; k < 16; ++k) {
                const float wx = walkSlotWorld(x, k & 3, map.width, size), wz = walkSlotWorld(z, k >> 2, map.height, size);
                if (!insideOutline(outer, wx, wz)) continue;
                const int value = !footpath && insideOutline(inner, wx, wz) ? 1 : 2;
                bits = (bits & ~(3u << (2 * k))) | static_cast<std::uint32_t>(value) << (2 * k);
                wrote = true;
                pavement = pavement || value == 2;
            }
            if (!wrote) continue;
            state.walkBits[cell] = bits;
            // The junction is treated as flat: its centre height goes to all cells that receive
            // pavement from it.
            if (pavement) state.walkCellHeight[cell] = static_cast<std::int32_t>(std::lround(junction.center.y * 256.0f / size));
        }
    }
}

// Every curve (the end index made at the first one that reaches the rectangle), then every junction.
void stampCurvesAndJunctions(SimState& state, const GridData& map, int x0, int y0, int x1, int y1) {
    // Junctions must come after the curves, because they overwrite the blocked carriageway of the
    // roads that meet there. In the other order the roads would cut through the junction's
    // walkable area.
    std::unique_ptr<CurveEndIndex> endIndex;
    for (const GridData::CurveRoad& curve : map.curves) {
        if (curve.kind == 5) continue;
        int cx0 = 0, cz0 = 0, cx1 = -1, cz1 = -1;
        curveCells(map, curve, cx0, cz0, cx1, cz1);
        if (!clipToStampRect(cx0, cz0, cx1, cz1, x0, y0, x1, y1)) continue;
        if (!endIndex) endIndex = std::make_unique<CurveEndIndex>(map);
        stampCurveRoad(state, map, curve, *endIndex, cx0, cz0, cx1, cz1);
    }
    for (const CurveJunction& junction : findCurveJunctions(map)) {
        int jx0 = 0, jz0 = 0, jx1 = -1, jz1 = -1;
        junctionCells(map, junction, jx0, jz0, jx1, jz1);
        if (clipToStampRect(jx0, jz0, jx1, jz1, x0, y0, x1, y1)) stampJunction(state, map, junction, jx0, jz0, jx1, jz1);
    }
}

// Entries (items, curves, junctions) filed by the cell rectangles they reach, in square buckets of
// 16 cells held as compressed rows over a fixed cell range.
class CellBuckets {
public:
    // Entries are filed with add, then finish is called once, then query may be used; before
    // finish there are no row starts to read. A range of -2 to 97 needs (99 >> 4) + 1 = 7 columns,
    // and an empty range has none.
    CellBuckets(int x0, int z0, int x1, int z1)
        : x0_(x0), z0_(z0), x1_(x1), z1_(z1), columns_(x1 >= x0 ? ((x1 - x0) >> kShift) + 1 : 0),
          rows_(z1 >= z0 ? ((z1 - z0) >> kShift) + 1 : 0) {}
    // Files `id` in every bucket its rectangle meets (cut to the range); ids come in rising order.
    void add(std::uint32_t id, int x0, int z0, int x1, int z1) {
        // The cut also keeps the differences below from being negative, so the shifts give bucket
        // numbers inside the table.
        if (!cut(x0, z0, x1, z1)) return;
        for (int r = (z0 - z0_) >> kShift; r <= (z1 - z0_) >> kShift; ++r)
            for (int c = (x0 - x0_) >> kShift; c <= (x1 - x0_) >> kShift; ++c)
                pending_.push_back({static_cast<std::uint32_t>(r * columns_ + c), id});
    }
    // The filed ids into compressed rows, each bucket's in rising order.
    void finish() {
        starts_.assign(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_) + 1, 0);
        // A counting sort: counts go one place up, so the running sum turns them into start
        // positions. Buckets with 2, 0 and 1 ids give starts 0, 2, 2, 3, and the extra last entry
        // closes the final bucket.
        for (const Pending& p : pending_) ++starts_[p.bucket + 1];
        for (std::size_t b = 1; b < starts_.size(); ++b) starts_[b] += starts_[b - 1];
        ids_.resize(pending_.size());
        std::vector<std::uint32_t> fill(starts_.begin(), starts_.end() - 1);
        // Filling in the order of filing keeps each bucket's ids rising, provided add was called
        // with rising ids.
        for (const Pending& p : pending_) ids_[fill[p.bucket]++] = p.id;
        pending_ = {};
    }
    // The ids filed in the buckets the rectangle meets, rising, each once.
    void query(int x0, int z0, int x1, int z1, std::vector<std::uint32_t>& out) const {
        // The result is a list of candidates, since a bucket reaches beyond the rectangle asked
        // for; callers still compare the exact bounds.
        out.clear();
        if (!cut(x0, z0, x1, z1)) return;
        for (int r = (z0 - z0_) >> kShift; r <= (z1 - z0_) >> kShift; ++r)
            for (int c = (x0 - x0_) >> kShift; c <= (x1 - x0_) >> kShift; ++c) {
                const std::size_t b = static_cast<std::size_t>(r * columns_ + c);
                out.insert(out.end(), ids_.begin() + starts_[b], ids_.begin() + starts_[b + 1]);
            }
        // A large entry sits in several buckets and would be returned repeatedly. The rising order
        // matters as well as the removal of doubles: later items overwrite earlier ones, so
        // stamping has to follow the index.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }

private:
    static constexpr int kShift = 4;
    struct Pending {
        std::uint32_t bucket, id;
    };
    // Changes its arguments in place. add and query take their rectangles by value, so the
    // caller's numbers are unaffected.
    bool cut(int& x0, int& z0, int& x1, int& z1) const {
        x0 = std::max(x0, x0_);
        z0 = std::max(z0, z0_);
        x1 = std::min(x1, x1_);
        z1 = std::min(z1, z1_);
        return x0 <= x1 && z0 <= z1;
    }
    int x0_, z0_, x1_, z1_, columns_, rows_;
    std::vector<Pending> pending_;
    std::vector<std::uint32_t> starts_, ids_;
};

// The walk value at (x, y) on a layer; 0 outside the grid or on a missing layer.
int walkValueOn(const SimState& state, int x, int y, int layer) {
    if (x < 0 || y < 0 || x >= 4 * state.walkWidth || y >= 4 * state.walkLength) return 0;
    const std::size_t cell = static_cast<std::size_t>(y >> 2) * static_cast<std::size_t>(state.walkWidth) + static_cast<std::size_t>(x >> 2);
    const int slot = 4 * (y & 3) + (x & 3);
    if (layer == 0) return cell < state.walkBits.size() ? walkValue(state.walkBits[cell], slot) : 0;
    const std::int32_t index = cell < state.walkLayerIndex.size() ? state.walkLayerIndex[cell] : -1;
    if (index < 0 || static_cast<std::size_t>(index) >= state.walkLayers.size()) return 0;
    const std::vector<WalkLayer>& decks = state.walkLayers[static_cast<std::size_t>(index)];
    // Layer 1 is the first entry of the deck list, as layer 0 is the ground word.
    return static_cast<std::size_t>(layer) <= decks.size() ? walkValue(decks[static_cast<std::size_t>(layer) - 1].bits, slot) : 0;
}

// Whether a flood from `start` over the window leaves the item's rectangle on pavement.
bool entranceReachesPavement(const SimState& state, WalkPos start, int rx0, int ry0, int rx1, int ry1) {
    // The window is the item's rectangle with two cells on each side, cut to the grid. For cells
    // 10 to 11 it runs from 4 * 8 = 32 to 4 * 14 - 1 = 55, that is cells 8 to 13.
    const int wx0 = std::max(4 * (rx0 - 2), 0), wy0 = std::max(4 * (ry0 - 2), 0);
    const int wx1 = std::min(4 * (rx1 + 3) - 1, 4 * state.walkWidth - 1), wy1 = std::min(4 * (ry1 + 3) - 1, 4 * state.walkLength - 1);
    if (wx0 > wx1 || wy0 > wy1) return false;
    const int w = wx1 - wx0 + 1;
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(w) * static_cast<std::size_t>(wy1 - wy0 + 1), 0);
    std::vector<WalkPos> todo{start};
    const int sx = walkPosX(start), sy = walkPosY(start);
    if (sx < wx0 || sx > wx1 || sy < wy0 || sy > wy1) return false;
    seen[static_cast<std::size_t>(sy - wy0) * static_cast<std::size_t>(w) + static_cast<std::size_t>(sx - wx0)] = 1;
    static constexpr int kFloodDx[8] = {1, 0, -1, 0, 1, 1, -1, -1};
    static constexpr int kFloodDy[8] = {0, 1, 0, -1, 1, -1, 1, -1};
    while (!todo.empty()) {
        const WalkPos p = todo.back();
        todo.pop_back();
        const int x = walkPosX(p), y = walkPosY(p), layer = walkPosLayer(p);
        const bool inside = x >= 4 * rx0 && x < 4 * (rx1 + 1) && y >= 4 * ry0 && y < 4 * (ry1 + 1);
        // Pavement within the item's own rectangle does not count; the flood has to get out to
        // some that others can reach.
        if (!inside && walkValueOn(state, x, y, layer) == 2) return true;
        const float h = walkHeight(state, x, y | layer << 13);
        for (int d = 0; d < 8; ++d) {
            const int nx = x + kFloodDx[d], ny = y + kFloodDy[d];
            if (nx < wx0 || nx > wx1 || ny < wy0 || ny > wy1) continue;
            // Marks are kept per position and not per layer, so the first layer to reach a
            // position is the one the flood continues on.
            std::uint8_t& mark = seen[static_cast<std::size_t>(ny - wy0) * static_cast<std::size_t>(w) + static_cast<std::size_t>(nx - wx0)];
            if (mark) continue;
            const int next = walkLayerAt(state, nx, ny, layer == 0, h);
            // A position that cannot be entered from here is left unmarked, since a neighbour at
            // another height may still get onto it.
            if (next < 0) continue;
            mark = 1;
            todo.push_back(walkPos(nx, ny, next));
        }
    }
    return false;
}

} // namespace

bool walkGridFits(const GridData& map) { return map.width <= kWalkMaxMapWidth && map.height <= kWalkMaxMapLength; }

// Builds the empty grid for a map before anything is stamped. The layer lists are dropped and all
// indices set to -1 together, as an old index would point into another cell's list. For a map that
// does not fit, the arrays stay empty and later stamping calls return at once.
void resetWalkGrid(SimState& state, const GridData& map) {
    state.walkLayers.clear();
    state.itemAccess.clear();
    state.walkLayerMax = 0;
    if (!walkGridFits(map)) {
        state.walkWidth = state.walkLength = 0;
        state.walkBits.clear();
        state.walkCellHeight.clear();
        state.walkLayerIndex.clear();
        return;
    }
    state.walkWidth = std::max(map.width, 0);
    state.walkLength = std::max(map.height, 0);
    const std::size_t cells = map.cells();
    state.walkBits.assign(cells, 0xFFFFFFFFu);
    state.walkCellHeight.assign(cells, -1);
    state.walkLayerIndex.assign(cells, -1);
    for (std::size_t i = 0; i < cells; ++i) resetWalkCell(state, map, i);
}

// Writes one item's walk values into the cells of the rectangle and rebuilds its full access list.
// The result is false when the item is not stamped, in which case an access list it already had is
// left in place. `ownHeight` has a defined value on all returns.
bool stampItemWalk(SimState& state, int item, int x0, int y0, int x1, int y1, bool& ownHeight, WaterTally* tally) {
    ownHeight = false;
    const GridData* mapPtr = walkGridMap(state);
    if (!mapPtr || !walkGridMatches(state, *mapPtr)) return false;
    const GridData& map = *mapPtr;
    ItemStampPlan p;
    if (!planItemStamp(state, map, item, p)) return false;
    ownHeight = p.ownHeight;
    const GridData::Item& it = *p.item;
    const ItemFootprint footprint = itemFootprint(p.width, p.length, p.diagonals, p.rotation);
    const int base = itemHeight(map, it, p.flags, p.templateType);
    // An item with 0x8000 and without 0x0004 leaves the ground below its deck open, so walkers can
    // pass under it.
    const bool blockBelow = !((p.flags & 0x8000u) && !(p.flags & kWalkBlocksGround));
    std::vector<WalkPos> access;
    // Only the part of the footprint inside the map.
    const int r0 = std::max(0, -it.z), r1 = std::min(p.sizeZ, map.height - it.z);
    // The loop covers the whole footprint on the map, not just the rectangle being stamped,
    // because the access list is replaced as a whole and needs candidates from all its cells.
    const int u0 = std::max(0, -it.x), u1 = std::min(p.sizeX, map.width - it.x);
    for (int r = r0; r < r1; ++r) {
        for (int u = u0; u < u1; ++u) {
            const int x = it.x + u, y = it.z + r;
            // Without diagonals the item covers its cells fully. With them, a cell may be covered
            // by some triangles only, or by none and then be skipped.
            const std::uint32_t cover = p.diagonals ? itemCellCover(footprint, it.flags, u, r) : 0xF00u;
            if (!cover) continue;
            const std::uint32_t mask = coverWalkMask(cover);
            const std::uint32_t values = itemCellValues(p, u, r) & mask;
            const bool full = mask == 0xFFFFFFFFu;
            const int height = itemCellHeight(p, base, u, r);
            int layer = 0;
            const bool write = x >= x0 && x <= x1 && y >= y0 && y <= y1;
            const std::size_t cell = static_cast<std::size_t>(y) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x);
            if (p.ownHeight) {
                const int t = terrainHeightAt(map, x, y);
                // The item counts as lying on the ground here only if all four terrain corners of
                // the cell equal its height. It then goes into layer 0; a difference at a single
                // corner puts it on a deck.
                const bool level = height == t && height == terrainHeightAt(map, x + 1, y) && height == terrainHeightAt(map, x, y + 1) &&
                                   height == terrainHeightAt(map, x + 1, y + 1);
                if (level) {
                    if (write) {
                        state.walkBits[cell] = (state.walkBits[cell] & ~mask) | values;
                        // A partly covered cell keeps its previous height, which still applies to
                        // the slots this item leaves alone.
                        if (full) state.walkCellHeight[cell] = -1;
                    }
                } else {
                    if (write) {
                        layer = deckLayer(state, cell, height, values, mask);
                        // A height-mapped deck closes the ground when it is at most 320 units
                        // above the terrain: over terrain at 100, a deck at 420 blocks and one at
                        // 421 does not.
                        const bool block = (p.flags & kWalkBlocksGround) || (p.heightMap && height - t <= 320);
                        if (blockBelow && block) state.walkBits[cell] &= ~mask;
                    } else if (const std::int32_t index = state.walkLayerIndex[cell]; index >= 0) {
                        // Outside the rectangle the deck is only looked up, for the access point.
                        const std::vector<WalkLayer>& decks = state.walkLayers[static_cast<std::size_t>(index)];
                        for (std::size_t n = 0; n < decks.size(); ++n)
                            if (decks[n].height == height) layer = static_cast<int>(n) + 1;
                    }
                }
            } else if (write) {
                const bool water = cell < map.cellFlags.size() && (map.cellFlags[cell] & kCellWater);
                state.walkBits[cell] = (state.walkBits[cell] & ~mask) | values;
                // Flag 0x0008 suppresses the item's height and stores -1. As above, a partly
                // covered cell keeps the height it had.
                if (full) state.walkCellHeight[cell] = (p.flags & 0x0008u) ? -1 : height;
                // Counts, per template name, the water cells on which this item leaves some slot
                // that is not blocked. A null tally turns the count off.
                if (tally && water && values) (*tally)[p.templateName] += 1;
            }
            // Each covered cell offers at most one candidate, its first pavement slot, together
            // with the layer found above.
            for (int k = 0; k < 16; ++k) {
                if (walkValue(values, k) != 2) continue;
                access.push_back(walkPos(4 * x + (k & 3), 4 * y + (k >> 2), layer));
                break;
            }
        }
    }
    // Erasing first means that an item which no longer has pavement loses its old list. The new
    // one is marked unverified, and itemEntrance checks it on first use, when the surroundings
    // have had a chance to be stamped.
    state.itemAccess.erase(static_cast<std::uint32_t>(item));
    if (!access.empty()) state.itemAccess[static_cast<std::uint32_t>(item)] = ItemAccess{std::move(access), false};
    return true;
}

// Adds roads and junctions over what the items have written, without resetting any cell. The
// rectangle may reach beyond the map; one wholly outside does nothing.
void stampCurveWalk(SimState& state, int x0, int y0, int x1, int y1) {
    const GridData* map = walkGridMap(state);
    if (!map || !walkGridMatches(state, *map)) return;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, map->width - 1);
    y1 = std::min(y1, map->height - 1);
    if (x0 > x1 || y0 > y1) return;
    stampCurvesAndJunctions(state, *map, x0, y0, x1, y1);
}

namespace {

// What the rectangles of one batch of restamps look up, made once from the map: the items by their
// footprints, the curves and junctions by the cells they cover.
struct WalkAreaIndex {
    // Held by reference, so the map must outlive the index. restampWalkAreas sees to that with its
    // shared pointer.
    const GridData& map;
    std::size_t itemCount = 0, curveCount = 0;
    CellBuckets items, curves, junctions;
    std::vector<std::array<int, 4>> curveRects;  // the cells x0, z0, x1, z1 of each curve
    std::vector<CurveJunction> junctionList;
    std::vector<std::array<int, 4>> junctionRects;
    std::vector<std::uint32_t> removed;
    bool removedErased = false;
    std::unique_ptr<CurveEndIndex> endIndex;  // made at the first curve stamped
    std::vector<std::uint32_t> found;         // scratch of one query
    std::vector<std::array<int, 4>> walkerPaths;  // pathAheadCells of each walker

    // The item range is two cells wider than the map on all sides because item queries are widened
    // by two. Curves and junctions are asked for with the plain rectangle and need no margin.
    WalkAreaIndex(const SimState& state, const GridData& m)
        : map(m), itemCount(m.items.size()), curveCount(m.curves.size()), items(-2, -2, m.width + 1, m.height + 1),
          curves(0, 0, m.width - 1, m.height - 1), junctions(0, 0, m.width - 1, m.height - 1) {
        // A rectangle stamps the items whose origin lies at most 66 cells before it and whose
        // footprint, widened by 2, meets it: such a footprint meets the rectangle widened by 2
        // within 67 cells of its origin.
        for (std::size_t i = 0; i < m.items.size(); ++i) {
            const GridData::Item& it = m.items[i];
            if (it.removed) {
                removed.push_back(static_cast<std::uint32_t>(i));
                continue;
            }
            const ItemInfo info = itemInfo(state, static_cast<int>(i));
            // The clamp loses no item that stampNearItem would accept: one that starts 66 cells
            // before the rectangle and is filed with 68 cells still reaches one cell past x0. It
            // also files items without a size and keeps huge ones out of needless buckets.
            const int w = std::clamp(info.width, 1, 68), l = std::clamp(info.length, 1, 68);
            items.add(static_cast<std::uint32_t>(i), it.x, it.z, it.x + w - 1, it.z + l - 1);
        }
        items.finish();
        // Curves of kind 5 keep this empty rectangle and are not filed, matching the skip in
        // stampCurvesAndJunctions.
        curveRects.resize(m.curves.size(), {0, 0, -1, -1});
        for (std::size_t c = 0; c < m.curves.size(); ++c) {
            if (m.curves[c].kind == 5) continue;
            std::array<int, 4>& r = curveRects[c];
            curveCells(m, m.curves[c], r[0], r[1], r[2], r[3]);
            curves.add(static_cast<std::uint32_t>(c), r[0], r[1], r[2], r[3]);
        }
        curves.finish();
        junctionList = findCurveJunctions(m);
        junctionRects.resize(junctionList.size(), {0, 0, -1, -1});
        for (std::size_t j = 0; j < junctionList.size(); ++j) {
            std::array<int, 4>& r = junctionRects[j];
            junctionCells(m, junctionList[j], r[0], r[1], r[2], r[3]);
            junctions.add(static_cast<std::uint32_t>(j), r[0], r[1], r[2], r[3]);
        }
        junctions.finish();
    }
    // Whether the map is still the one indexed, with the same items and curves.
    bool holds(const SimState& state) const {
        return state.grid && state.grid->data.get() == &map && walkGridMatches(state, map) && map.items.size() == itemCount &&
               map.curves.size() == curveCount;
    }
};

// The cells x0, y0, x1, y1 that bound the walker's path ahead; x0 > x1 for a walker with none.
std::array<int, 4> pathAheadCells(const Walker& walker) {
    // This box is empty because its minimum exceeds its maximum.
    std::array<int, 4> b{1, 1, 0, 0};
    if (!walker.active || walker.path.empty() || walker.pathPos >= walker.path.size()) return b;
    b = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (std::size_t i = walker.pathPos; i < walker.path.size(); ++i) {
        const int cx = walkPosX(walker.path[i]) >> 2, cy = walkPosY(walker.path[i]) >> 2;
        b = {std::min(b[0], cx), std::min(b[1], cy), std::max(b[2], cx), std::max(b[3], cy)};
    }
    return b;
}

// Item `i` into the rectangle when it lies near enough: its origin at most 66 cells before the
// rectangle and its footprint, widened by 2, meeting it.
void stampNearItem(SimState& state, const GridData& map, std::size_t i, int x0, int y0, int x1, int y1) {
    const GridData::Item& it = map.items[i];
    if (it.x > x1 + 2 || it.z > y1 + 2 || it.x < x0 - 66 || it.z < y0 - 66) return;
    const ItemInfo info = itemInfo(state, static_cast<int>(i));
    // The sum is made in 64 bits so that a very large width cannot overflow. For x0 = 100, an item
    // at 90 with width 8 ends at 98 and is skipped, while width 9 is taken.
    if (std::int64_t{it.x} + info.width <= x0 - 2 || std::int64_t{it.z} + info.length <= y0 - 2) return;
    bool ownHeight = false;
    // Items in the two-cell margin write nothing but get a fresh, unverified access list. That is
    // needed because entranceReachesPavement looks two cells around an item, so an edit there can
    // change its answer.
    stampItemWalk(state, static_cast<int>(i), x0, y0, x1, y1, ownHeight, nullptr);
}

// Re-stamps the rectangle (inclusive, inside the map): its cells reset, then the items in index
// order, the curves and the junctions, and the walkers whose path ahead enters it sent on new
// paths. With `index` (made from `map`) only the entries the index files near the rectangle are
// looked at, else every one; the same cells and access lists result.
void restampCells(SimState& state, const GridData& map, int x0, int y0, int x1, int y1, WalkAreaIndex* index) {
    // The cells must be cleared before anything is stamped: mergeDeckBits never reopens a blocked
    // slot, so an old deck would keep its blocks.
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            resetWalkCell(state, map, static_cast<std::size_t>(y) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x));
    if (index) {
        // Removed items lose their access lists; nothing stamps them again.
        if (!index->removedErased)
            for (const std::uint32_t i : index->removed) state.itemAccess.erase(i);
        // One pass over the removed items is enough for a batch, so later rectangles skip it.
        index->removedErased = true;
        index->items.query(x0 - 2, y0 - 2, x1 + 2, y1 + 2, index->found);
        for (const std::uint32_t i : index->found) stampNearItem(state, map, i, x0, y0, x1, y1);
        index->curves.query(x0, y0, x1, y1, index->found);
        for (const std::uint32_t c : index->found) {
            // A copy, since clipping changes it and the stored rectangle is needed whole for the
            // next rectangles of the batch.
            std::array<int, 4> r = index->curveRects[c];
            if (!clipToStampRect(r[0], r[1], r[2], r[3], x0, y0, x1, y1)) continue;
            if (!index->endIndex) index->endIndex = std::make_unique<CurveEndIndex>(map);
            stampCurveRoad(state, map, map.curves[c], *index->endIndex, r[0], r[1], r[2], r[3]);
        }
        index->junctions.query(x0, y0, x1, y1, index->found);
        for (const std::uint32_t j : index->found) {
            std::array<int, 4> r = index->junctionRects[j];
            if (clipToStampRect(r[0], r[1], r[2], r[3], x0, y0, x1, y1))
                stampJunction(state, map, index->junctionList[j], r[0], r[1], r[2], r[3]);
        }
    } else {
        for (std::size_t i = 0; i < map.items.size(); ++i) {
            if (map.items[i].removed) {
                state.itemAccess.erase(static_cast<std::uint32_t>(i));
                continue;
            }
            stampNearItem(state, map, i, x0, y0, x1, y1);
        }
        stampCurvesAndJunctions(state, map, x0, y0, x1, y1);
    }
    // The walkers whose path ahead enters the rectangle; with the index, those whose path ahead
    // lies wholly beside it are passed over by its bounds, kept up to date as paths change.
    std::vector<std::array<int, 4>>* boxes = index ? &index->walkerPaths : nullptr;
    // Boxes are made at the first rectangle and again if the number of walkers has changed, as
    // they are matched to walkers by position.
    if (boxes && boxes->size() != state.walkers.size()) {
        boxes->clear();
        for (const Walker& walker : state.walkers) boxes->push_back(pathAheadCells(walker));
    }
    int resent = 0;
    for (std::size_t w = 0; w < state.walkers.size(); ++w) {
        if (boxes) {
            const std::array<int, 4>& b = (*boxes)[w];
            // The empty box of a walker without a path can get past this test, for instance when
            // the rectangle contains cells 0 and 1 on both axes, so the full check below is still
            // needed.
            if (b[0] > x1 || b[2] < x0 || b[1] > y1 || b[3] < y0) continue;
        }
        const Walker& walker = state.walkers[w];
        if (!walker.active || walker.path.empty() || walker.pathPos >= walker.path.size()) continue;
        bool crosses = false;
        for (std::size_t i = walker.pathPos; i < walker.path.size() && !crosses; ++i) {
            const int cx = walkPosX(walker.path[i]) >> 2, cy = walkPosY(walker.path[i]) >> 2;
            crosses = cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1;
        }
        if (!crosses) continue;
        // The new path starts at the waypoint before the next one, or at the first when there is
        // none before it, and keeps the old target. Both are copied out before startWalk, which
        // may replace the path they come from.
        const WalkPos from = walker.path[walker.pathPos == 0 ? 0 : walker.pathPos - 1], to = walker.path.back();
        // The upper 16 bits of a position are the packed y with its layer, the form startWalk
        // takes, so the walker sets off on the layer it was on.
        startWalk(state, static_cast<int>(w), walkPosX(from), static_cast<int>(from >> 16), walkPosX(to), static_cast<int>(to >> 16));
        // The new path may enter a later rectangle of the batch that the old one avoided, or the
        // reverse, so the bounds are taken again.
        if (boxes) (*boxes)[w] = pathAheadCells(state.walkers[w]);
        resent += 1;
    }
    if (debugSim())
        logWrite(LogLevel::Info, formatString("citizens: walk layers of cells (%d, %d)-(%d, %d) stamped again, %d pedestrians on a new path",
                                              x0, y0, x1, y1, resent));
}

// The rectangle clamped to the map; false when nothing is left.
bool clampToMap(const GridData& map, int& x0, int& y0, int& x1, int& y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, map.width - 1);
    y1 = std::min(y1, map.height - 1);
    return x0 <= x1 && y0 <= y1;
}

} // namespace

// The plain way for one rectangle after an edit: clamped to the map, it goes to restampCells
// without an index. Nothing happens when the grid does not match the map or the map has no cells.
void restampWalk(SimState& state, int x0, int y0, int x1, int y1) {
    const GridData* mapPtr = walkGridMap(state);
    if (!mapPtr || !walkGridMatches(state, *mapPtr) || mapPtr->cells() == 0) return;
    // Held: a script run by an event below could install another map.
    const std::shared_ptr<GridData> hold = state.grid->data;
    if (!clampToMap(*hold, x0, y0, x1, y1)) return;
    restampCells(state, *hold, x0, y0, x1, y1, nullptr);
}

void restampWalkAreas(SimState& state, const std::vector<std::array<int, 4>>& rects) {
    // Building the index walks over all items and curves, which does not pay off for a single
    // rectangle.
    if (rects.size() == 1) {
        restampWalk(state, rects[0][0], rects[0][1], rects[0][2], rects[0][3]);
        return;
    }
    const GridData* mapPtr = walkGridMap(state);
    if (!mapPtr || !walkGridMatches(state, *mapPtr) || mapPtr->cells() == 0) return;
    const std::shared_ptr<GridData> hold = state.grid->data;
    std::unique_ptr<WalkAreaIndex> index;  // made at the first rectangle with cells
    for (const std::array<int, 4>& r : rects) {
        if (index && !index->holds(state)) {
            // Something the stamping ran changed the map: the rest the plain way, on the map then.
            restampWalk(state, r[0], r[1], r[2], r[3]);
            continue;
        }
        // Rectangles are handled in the order given, each cut to the map on its own; one that lies
        // outside is passed over and does not cause the index to be made.
        int x0 = r[0], y0 = r[1], x1 = r[2], y1 = r[3];
        if (!clampToMap(*hold, x0, y0, x1, y1)) continue;
        if (!index) index = std::make_unique<WalkAreaIndex>(state, *hold);
        restampCells(state, *hold, x0, y0, x1, y1, index.get());
    }
}

// Picks the walk position where a pedestrian enters the item: a random verified access point if
// there is one, else the nearest pavement found ring by ring, else the item's centre. It is not a
// pure lookup, as it draws a random number and stores the result of the check.
WalkPos itemEntrance(SimState& state, int item) {
    const ItemInfo info = itemInfo(state, item);
    // For these items the ring search below looks at the ground layer only and leaves out the
    // footprint.
    const bool groundOnly = info.type == 16 || ((info.type == 14 || info.type == 15) && (info.flags & 0x2000u));
    const int width = std::min(info.width, kWalkMaxMapWidth), length = std::min(info.length, kWalkMaxMapWidth);
    const int rx0 = info.x, ry0 = info.y, rx1 = info.x + width - 1, ry1 = info.y + length - 1;
    if (auto it = state.itemAccess.find(static_cast<std::uint32_t>(item)); it != state.itemAccess.end()) {
        ItemAccess& entry = it->second;
        // The flood is run once per candidate and the survivors are kept until the item is stamped
        // again. If none survive, the stored list stays empty and later calls go straight to the
        // ring search.
        if (!entry.verified) {
            std::vector<WalkPos> kept;
            for (const WalkPos p : entry.cells)
                if (entranceReachesPavement(state, p, rx0, ry0, rx1, ry1)) kept.push_back(p);
            entry.cells = std::move(kept);
            entry.verified = true;
        }
        if (!entry.cells.empty()) return entry.cells[static_cast<std::size_t>(rnd(state)) % entry.cells.size()];
    }
    const int cx = info.x + width / 2, cy = info.y + length / 2;
    // Types 1 to 18, apart from the ground-only ones, may be entered at pavement within their own
    // footprint; for all others those cells are skipped.
    const bool inside = info.type >= 1 && info.type <= 18 && !groundOnly;
    for (int radius = 0; radius <= 25; ++radius) {
        for (int y = cy - radius; y <= cy + radius; ++y) {
            for (int x = cx - radius; x <= cx + radius; ++x) {
                // Only the border of the square is new at each radius: at radius 1 that is 8 of
                // the 9 cells. Cells nearer the centre were examined in earlier rounds.
                if (y != cy - radius && y != cy + radius && x != cx - radius && x != cx + radius) continue;
                if (x < 0 || y < 0 || x >= state.walkWidth || y >= state.walkLength) continue;
                if (!inside && x >= rx0 && x <= rx1 && y >= ry0 && y <= ry1) continue;
                const std::size_t cell = static_cast<std::size_t>(y) * static_cast<std::size_t>(state.walkWidth) + static_cast<std::size_t>(x);
                if (cell >= state.walkBits.size()) continue;
                // The ground is tried before the decks of the same cell, and decks in list order,
                // which is the order they were made in and not their height.
                for (int k = 0; k < 16; ++k)
                    if (walkValue(state.walkBits[cell], k) == 2) return walkPos(4 * x + (k & 3), 4 * y + (k >> 2), 0);
                if (groundOnly) continue;
                const std::int32_t index = cell < state.walkLayerIndex.size() ? state.walkLayerIndex[cell] : -1;
                if (index < 0 || static_cast<std::size_t>(index) >= state.walkLayers.size()) continue;
                const std::vector<WalkLayer>& decks = state.walkLayers[static_cast<std::size_t>(index)];
                for (std::size_t n = 0; n < decks.size(); ++n)
                    for (int k = 0; k < 16; ++k)
                        if (walkValue(decks[n].bits, k) == 2) return walkPos(4 * x + (k & 3), 4 * y + (k >> 2), static_cast<int>(n) + 1);
            }
        }
    }
    // With no pavement within 25 rings the caller still gets a position, which may not be
    // walkable. For an item at x = 10 with width 3, cx is 11 and the x returned is 46.
    return walkPos(4 * cx + 2, 4 * cy + 2, 0);
}

} // namespace vesk::engine::sim
