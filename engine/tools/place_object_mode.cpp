// The place-object tool: the control's "toolObject" as a preview under the pointer, turned in
// quarter (or, with "toolObject2", eighth) turns, snapped to the cell lattice, aligned to a freely
// turned neighbour close by, set to a height that fits the ground or the picked level, and
// mounted on the item under the pointer where it can stand on it.
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_shapes.h"
#include "engine/map/neighbours.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/item_records.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/object_tools.h"
#include "engine/tools/picking.h"
#include "engine/tools/stop_builder.h"
#include "engine/tools/modes.h"
#include "engine/tools/preview.h"
#include "script/binding.h"
#include "script/vm.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace vesk::engine {

namespace {

// Angles here are radians. A whole turn is split into quarter turns, which items keep as
// `rotation`, and a free remainder, which they keep as `angle`.
constexpr float kPlacePi = 3.1415927f;
constexpr float kPlaceQuarter = 1.5707964f;
constexpr float kPlaceEighth = 0.7853982f;

// These are bits of a template's flags. kPlaceKeepHeight is also handed to toolAddPreview as an
// item flag when the tool adds its own height offset.
constexpr std::uint32_t kPlaceFitGround = 0x1;
constexpr std::uint32_t kPlaceLattice = 0x8000000;
constexpr std::uint32_t kPlaceKeepHeight = 0x40000000;
constexpr int kPlaceTypeLattice = 16;
constexpr int kPlaceTypeLift = 17;

// Testing the low bit also works for negative turn counts: -3 & 1 is 1, while -3 % 2 would be -1.
bool placeOdd(long long n) { return (n & 1) != 0; }

// Heights and offsets from script members are any int: sums are made in 64 bits and held to int.
int placeClampInt(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

// The object a member holds, or null.
script::Object* placeMemberObject(script::VM& vm, script::Object* view, const char16_t* name) {
    const script::Value v = vm.resolve(storedMember(vm, view, name));
    return v.is(script::Tag::Object) ? v.objectPtr() : nullptr;
}

// The cell, rotation and residual turn and offsets of an aligned preview.
struct PlaceAlignment {
    // While this is false the other members stay zero, and the rebuild test ignores them.
    bool aligned = false;
    int rotation = 0;
    int cellX = 0, cellZ = 0;
    // What is left once the turn is rounded to whole quarters and the position to whole cells:
    // radians, then world units.
    float residualAngle = 0, residualX = 0, residualZ = 0;
    float degrees = 0;
};

// Looks for a freely turned neighbour close to the hit point (px, pz) and, when there is one,
// places a `w` x `l` object on its lattice at the turn nearest the wanted angle.
PlaceAlignment alignToNeighbour(script::VM& vm, GridObj* grid, int w, int l, float px, float pz, float wanted) {
    const GridData& map = *grid->data;
    const float s = map.cellSize;
    const float wg = static_cast<float>(map.width), hg = static_cast<float>(map.height);
    // The longer side, so that the search range does not depend on how the object ends up turned.
    const int u = std::max(w, l);
    // A hit far off the map lists nothing: the cells are held just outside it.
    const auto cellNear = [](float v, float cells) {
        // Converting a float outside the int range is undefined, so the clamp has to come before
        // the cast; NaN and infinity become -1.
        const float c = std::floor(v);
        return static_cast<int>(std::clamp(std::isfinite(c) ? c : -1.0f, -1.0f - 1e4f, cells + 1e4f));
    };
    // World zero is the middle of the map. With 64 cells of size 10, px = 25 gives 32 + 2.5 =
    // 34.5, which is cell 34.
    const int cx = cellNear(wg * 0.5f + px / s, wg), cz = cellNear(hg * 0.5f + pz / s, hg);
    const long long reach = static_cast<long long>(u) + 2;
    // Each item stands in one bucket, so the list holds no item twice.
    const std::vector<std::uint32_t> near = gridItemsNear(vm, grid, placeClampInt(cx - reach), placeClampInt(cz - reach),
                                                          placeClampInt(cx + reach), placeClampInt(cz + reach));
    // Stands for "nothing found"; the check after the loop compares with 1e29, so no exact float
    // equality is needed.
    float best = 1e30f;
    float bestP = 0, bestO = 0, bestCx = 0, bestCz = 0, bestW = 0, bestL = 0, bestDx = 0, bestDz = 0;
    // Template sizes by template index, read from the template objects once per call (0: not
    // read yet, -1: no such template).
    struct NeighbourSize {
        int known = 0;
        int width = 1, length = 1;
    };
    std::vector<NeighbourSize> sizes(map.templateNames.size());
    for (std::uint32_t i : near) {
        const GridData::Item& it = map.items[i];
        if (it.removed || (it.flags & 0x700000)) continue;
        // An item with no free angle, offset or scale already stands on the map's own lattice, so
        // ordinary cell snapping lines up with it.
        if (it.angle == 0 && it.offsetX == 0 && it.offsetZ == 0 && it.scale == 1) continue;
        if (it.templateIndex >= map.templateNames.size()) continue;
        NeighbourSize& t = sizes[it.templateIndex];
        if (t.known == 0) {
            const ItemTemplateInfo info = itemTemplateInfo(vm, grid, map.templateNames[it.templateIndex]);
            t = {info.object ? 1 : -1, info.width, info.length};
        }
        if (t.known < 0) continue;
        const int q = it.rotation & 3;
        float p, o;
        if (it.angle != 0) {
            // The half turn added here is also part of `wanted`, so both angles can be subtracted
            // directly; it is taken off again in theta.
            const float turn = it.angle + static_cast<float>(q) * kPlaceQuarter + kPlacePi;
            p = std::sin(turn);
            o = std::cos(turn);
        } else {
            // The exact sine and cosine of q quarter turns plus a half turn. The library functions
            // would leave tiny errors where a zero is meant.
            static constexpr float kP[4] = {0, -1, 0, 1}, kO[4] = {-1, 0, 1, 0};
            p = kP[q];
            o = kO[q];
        }
        const float nw = static_cast<float>(placeOdd(q) ? t.length : t.width);
        const float nl = static_cast<float>(placeOdd(q) ? t.width : t.length);
        // Centre of the footprint in world space. On a 64-cell map with cell size 10, an item at x
        // = 30 that is 4 cells wide has its centre at (2 + 30 - 32) * 10 = 0, plus its offset.
        const float ccx = (nw * 0.5f + static_cast<float>(it.x) - wg * 0.5f) * s + it.offsetX;
        const float ccz = (nl * 0.5f + static_cast<float>(it.z) - hg * 0.5f) * s + it.offsetZ;
        const float dx = px - ccx, dz = pz - ccz;
        const float d = std::max({0.0f, std::fabs(dx * o - dz * p) - nw * s / 2, std::fabs(dx * p + dz * o) - nl * s / 2});
        // Accepts a neighbour up to half the object's longer side plus one cell away. The strict
        // comparison keeps the first of equally near items, so one at distance 0 is not replaced.
        if (d <= static_cast<float>(u) * s / 2 + s && d < best) {
            best = d;
            bestP = p, bestO = o, bestCx = ccx, bestCz = ccz, bestW = nw, bestL = nl, bestDx = dx, bestDz = dz;
        }
    }
    PlaceAlignment a;
    if (best > 1e29f) return a;
    const float phi = std::atan2(bestP, bestO);
    // Whole quarter turns from the neighbour's angle to the wanted one. It may be negative, which
    // placeOdd handles.
    const long long k = std::llround((wanted - phi) / kPlaceQuarter);
    const float ha = static_cast<float>(placeOdd(k) ? l : w) * s / 2;
    const float hb = static_cast<float>(placeOdd(k) ? w : l) * s / 2;
    const float uu = bestDx * bestO - bestDz * bestP;
    // Rounds the object's edge, not its centre, to whole cells counted from -bestW * s / 2, so odd
    // and even sizes share the lattice. With s = 1, bestW = 4, ha = 1.5 and uu = 3.2, 3.7 rounds
    // to 4 and up is 3.5: the object spans 2 to 5.
    const float up = std::round((uu - ha + bestW * s / 2) / s) * s - bestW * s / 2 + ha;
    const float vv = bestDx * bestP + bestDz * bestO;
    const float vp = std::round((vv - hb + bestL * s / 2) / s) * s - bestL * s / 2 + hb;
    // Turns the snapped point back into world axes; this is the inverse of the projection that
    // gave uu and vv.
    const float x = bestCx + bestO * up + bestP * vp;
    const float z = bestCz - bestP * up + bestO * vp;
    const float theta = static_cast<float>(k) * kPlaceQuarter + phi - kPlacePi;
    // The nearest quarter turn, which leaves at most an eighth turn over. For theta = 1.9, n is 1
    // and about 0.33 remains as the residual angle.
    const long n = std::lround(theta / kPlaceQuarter);
    const float along = static_cast<float>(placeOdd(n) ? l : w), across = static_cast<float>(placeOdd(n) ? w : l);
    a.aligned = true;
    a.rotation = static_cast<int>(n & 3);
    // Rounds the footprint's low corner to a cell. With s = 10, x = 3, 64 cells and along = 2, the
    // corner is 31.3, so the cell is 31 and 3 units remain as residualX.
    a.cellX = static_cast<int>(std::lround(x / s + wg * 0.5f - along * 0.5f));
    a.cellZ = static_cast<int>(std::lround(z / s + hg * 0.5f - across * 0.5f));
    // fmod keeps the sign of its input, so two full turns are added first: -90 becomes 630 and
    // then 270.
    a.degrees = static_cast<float>(std::fmod(static_cast<double>(theta) * 180.0 / std::numbers::pi + 720.0, 360.0));
    a.residualAngle = theta - static_cast<float>(n) * kPlaceQuarter;
    // Rounding noise is forced to exactly zero, here and for the offsets, because zero is compared
    // exactly when a later search decides whether an item is freely turned.
    if (std::fabs(a.residualAngle) < 1e-4f) a.residualAngle = 0;
    a.residualX = x - s * (along * 0.5f + static_cast<float>(a.cellX) - wg * 0.5f);
    if (std::fabs(a.residualX) < 0.001f) a.residualX = 0;
    a.residualZ = z - s * (across * 0.5f + static_cast<float>(a.cellZ) - hg * 0.5f);
    if (std::fabs(a.residualZ) < 0.001f) a.residualZ = 0;
    return a;
}

// The height of a new item of template `t` at cell (cellX, cellZ) turned by `rotation`, from the
// picked height h (kNoPickLevel: none) and the ground under its footprint.
int placeHeight(script::VM& vm, GridObj* grid, const ItemTemplateInfo& t, int cellX, int cellZ, int rotation, int h) {
    const std::uint32_t flags = t.flags;
    // Without kPlaceFitGround a picked height is final, and the ground is not read.
    if (h != kNoPickLevel && !(flags & kPlaceFitGround)) return h;
    const GridData& map = *grid->data;
    const ItemFootprint fp = itemFootprint(t.width, t.length, t.diagonals, rotation);
    // A footprint that leaves the map, or a map without a full height array, gives h back,
    // possibly kNoPickLevel. The sum is made in 64 bits because cellX may have been clamped near
    // the int limits.
    if (cellX < 0 || cellZ < 0 || static_cast<long long>(cellX) + fp.sizeX > map.width ||
        static_cast<long long>(cellZ) + fp.sizeZ > map.height ||
        map.heights.size() < static_cast<std::size_t>(map.width) * static_cast<std::size_t>(map.height))
        return h;
    // A footprint n cells long has n + 1 corners, but there is only one height per cell, so the
    // last corner is dropped at the far edge. On a 64-cell map, cell 60 with size 4 gives min(3,
    // 4) = 3, hence 4 corners.
    const int lastI = std::min(map.width - 1 - cellX, fp.sizeX), lastJ = std::min(map.height - 1 - cellZ, fp.sizeZ);
    const auto sample = [&](int i, int j) { return static_cast<int>(map.heights[static_cast<std::size_t>(cellZ + j) * map.width + cellX + i]); };
    int mn = INT_MAX, mx = INT_MIN;
    long long sum = 0, count = 0;
    for (int j = 0; j <= lastJ; ++j)
        for (int i = 0; i <= lastI; ++i) {
            mn = std::min(mn, sample(i, j));
            mx = std::max(mx, sample(i, j));
            sum += sample(i, j);
            ++count;
        }
    // Rounds down to a multiple of 128, also below zero, which ends 448 to 575 units under the
    // lowest corner: mn = 1000 gives 552 and then 512.
    const int low = (mn - 448) & ~127;
    const int lift = mx < 385 ? 256 : 512;
    const bool lattice = t.type == kPlaceTypeLattice || (flags & kPlaceLattice);
    if (flags & kPlaceFitGround) {
        // A picked level wins here too, so a given h comes back unchanged on every path.
        if (h != kNoPickLevel) return h;
        return lattice ? (mx + 127) & ~127 : t.type == kPlaceTypeLift ? lift : mx;
    }
    // Applies only with 0x4000 set and the other mask bits clear, kPlaceKeepHeight among them. The
    // result lies 65 to 192 units above the highest corner: mx = 300 gives 492 and then 384.
    if ((flags & 0x40014004u) == 0x4000u) return (mx + 192) & ~127;
    if ((flags & 0x40018004u) == 0x8000u) return low;
    if ((flags & 0x40000008u) == 0x8u) {
        // The mean of the corners that touch a covered cell; a corner on a cell with flag 0x1000
        // decides alone.
        const auto covered = [&](int i, int j) {
            return i >= 0 && j >= 0 && i < fp.sizeX && j < fp.sizeZ && itemCellCover(fp, flags, i, j) != 0;
        };
        long long gsum = 0, gcount = 0;
        int g = 0;
        bool decided = false;
        for (int j = 0; j <= lastJ && !decided; ++j)
            for (int i = 0; i <= lastI && !decided; ++i) {
                // Corner (i, j) is shared by the four cells around it. Only diagonal footprints
                // leave cells uncovered, so others skip this test; a corner skipped here cannot
                // decide the height either.
                if (fp.diagonals != 0 && !covered(i - 1, j - 1) && !covered(i, j - 1) && !covered(i - 1, j) && !covered(i, j))
                    continue;
                if (map.cellFlags.size() > static_cast<std::size_t>(cellZ + j) * map.width + cellX + i &&
                    (map.cellFlags[static_cast<std::size_t>(cellZ + j) * map.width + cellX + i] & 0x1000)) {
                    g = sample(i, j);
                    decided = true;
                    break;
                }
                gsum += sample(i, j);
                ++gcount;
            }
        if (!decided) g = gcount ? static_cast<int>(gsum / gcount) : 0;
        // Rounds to the nearest 64, and the last case below to the nearest 128, ties going up: a
        // mean of 160 gives 192 here and 128 there.
        if (t.type == 1) return (g + 32) & ~63;
        if (t.type == kPlaceTypeLift) return lift;
        return (g + 64) & ~127;
    }
    // h can only be kNoPickLevel at this point, since picked heights returned earlier; the caller
    // counts it as 0 before adding toolType.
    if (flags & kPlaceKeepHeight) return h;
    return count ? static_cast<int>(sum / count) : 0;
}

} // namespace

// Runs in a fixed order: choose the object and turn, pick, find the cell, align, then rebuild the
// preview only if something moved. A return before the rebuild leaves the existing preview and
// hover cell as they were.
void placeObjectMove(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y) {
    script::Object* view = toolObjectOf(control);
    if (!grid || !grid->data || !view) return;
    ToolState& state = *toolState(view);

    // The object and its turn.
    script::Object* object = placeMemberObject(vm, view, u"toolObject");
    if (!object) return;
    script::Object* second = placeMemberObject(vm, view, u"toolObject2");
    // The free wheel turn belongs to one object, so choosing another starts again from zero.
    if (object != state.toolObject) {
        state.toolObject = object;
        state.wheelAngle = 0;
    }
    const int unshifted = vm.toInt(storedMember(vm, view, u"toolMode"));
    int m = unshifted;
    // With a second object toolMode counts eighth turns: the odd ones use the second object and
    // the rest is halved. A toolMode of 5 gives the second object at rotation 2.
    script::Object* chosen = placeOdd(m) && second ? second : object;
    if (second) m >>= 1;
    int rotation = m & 3;
    ItemTemplateInfo placed = itemTemplateInfo(vm, grid, objectIdName(vm, chosen));
    if (!placed.object) return;

    // What lies under the pointer and where the height comes from.
    ToolPick pick;
    int height = kNoPickLevel;
    int hitItem = -1;
    bool levelPick = false;
    if (placed.flags & kItemTunnel) {
        const long long level = static_cast<long long>(vm.toInt(storedMember(vm, view, u"toolSize"))) * 512;
        // A toolSize of -64 gives exactly the "no level" value, so it falls through to the
        // ordinary pick.
        if (level != kNoPickLevel) {
            levelPick = true;
            pick = toolPickLevel(vm, control, x, y, placeClampInt(level), true);
            if (!pick.hit) return;
            pick.point = {0, 0, 0};
            height = placeClampInt(level);
        }
    }
    if (!levelPick) {
        pick = toolPick(vm, control, x, y, false);
        if (!pick.hit) return;
        hitItem = pick.item;
        height = pick.level;
        if (hitItem != -1 && (gridItemShape(vm, grid, static_cast<std::uint32_t>(hitItem)).flags & kItemOptional)) hitItem = -1;
    }
    int parent = -1;
    if (placed.flags & kItemBridge) {
        height = placeClampInt(static_cast<long long>(height) + 512);
    } else if (!(placed.flags & kItemTunnel)) {
        parent = hitItem;
        // Dropping the picked level makes placeHeight work from the ground; the item hit is only
        // remembered as a possible base.
        height = kNoPickLevel;
    }

    // The anchor cell, on the 4-cell lattice where the template asks for it.
    const int w = placed.width, l = placed.length;
    // Centres the footprint on the picked cell; an odd quarter turn swaps its sides.
    int cellX = pick.cellX - (placeOdd(rotation) ? l : w) / 2;
    int cellZ = pick.cellZ - (placeOdd(rotation) ? w : l) / 2;
    if ((placed.flags & kPlaceLattice) || placed.type == kPlaceTypeLattice) {
        // When the turn reverses an axis, the offset is measured from the other end, modulo 4.
        // With rotation 2, w = 4 and offsetx = 1 it becomes -5 & 3 = 3, so cell 10 moves to 8 + 3
        // = 11.
        long long ax = (rotation == 1 || rotation == 2) ? ((-static_cast<long long>(placed.offsetx) - w) & 3) : placed.offsetx;
        long long az = (rotation == 2 || rotation == 3) ? ((-static_cast<long long>(placed.offsetz) - l) & 3) : placed.offsetz;
        if (placeOdd(rotation)) std::swap(ax, az);
        cellX = placeClampInt((cellX & ~3) + ax);
        cellZ = placeClampInt((cellZ & ~3) + az);
    }

    // Alignment to a freely turned neighbour.
    PlaceAlignment align;
    // Alignment uses the first object even if the second was chosen, because the free angle can
    // express an eighth turn by itself.
    const ItemTemplateInfo primary = chosen == object ? placed : itemTemplateInfo(vm, grid, objectIdName(vm, object));
    // Objects with connections, lattice types, markers and the flagged templates keep to the map's
    // cells; modifier bit 0x200 also turns alignment off.
    if (primary.object && primary.connections == 0 && primary.connections2 == 0 && primary.type != kPlaceTypeLattice &&
        primary.type != kTypeMarker && !(primary.flags & 0x800c000u) && !(inputModifiers() & 0x200)) {
        const float wanted = static_cast<float>(unshifted) * (second ? kPlaceEighth : kPlaceQuarter) + kPlacePi + state.wheelAngle;
        align = alignToNeighbour(vm, grid, primary.width, primary.length, pick.point.x, pick.point.z, wanted);
        if (align.aligned) {
            rotation = align.rotation;
            cellX = align.cellX;
            cellZ = align.cellZ;
            placed = primary;
            // An aligned object is not mounted on the item under the pointer.
            parent = -1;
        }
    }

    // Nothing to rebuild while the cell and the alignment stay.
    const PlaceCache& cache = state.placeCache;
    // `cache` refers to state.placeCache itself, so this comparison must come before the
    // assignment below.
    if (cellX == state.hoverX && cellZ == state.hoverZ && align.aligned == cache.aligned &&
        (!align.aligned || (align.rotation == cache.rotation && align.residualAngle == cache.residualAngle &&
                            align.residualX == cache.residualX && align.residualZ == cache.residualZ)))
        return;
    state.placeCache = {align.aligned, align.rotation, align.residualAngle, align.residualX, align.residualZ,
                        align.aligned ? align.degrees : 0.0f};
    {
        // The enclosing braces end the batch before the announcements and the event at the end.
        GridEditBatch batch(vm, grid);
        removeObjectPreviews(vm, grid, state);

        int h = height;
        if (h != kNoPickLevel && (placed.type == kPlaceTypeLattice || (placed.flags & kPlaceLattice)))
            h = placeClampInt((static_cast<long long>(h) + 127) & ~127LL);
        const int toolType = vm.toInt(storedMember(vm, view, u"toolType"));
        const int level = placeHeight(vm, grid, placed, cellX, cellZ, rotation, h);
        int made = toolAddPreview(vm, view, grid, placed.name, cellX,
                                  placeClampInt(static_cast<long long>(level != kNoPickLevel ? level : 0) + toolType), cellZ, rotation,
                                  toolType != 0 ? kPlaceKeepHeight : 0u, -1);

        // Standing on the item under the pointer.
        if (made >= 0 && parent >= 0) {
            GridItemInfo base = gridItemInfo(vm, grid, static_cast<std::uint32_t>(parent));
            if (base.linked != -1 && (base.flags & kItemOptional)) base = gridItemInfo(vm, grid, static_cast<std::uint32_t>(base.linked));
            // The conflict test needs a real item, so the preview is first made at its own height
            // and only then replaced by one mounted on the base. A height offset from toolType
            // rules mounting out.
            if (base.valid && !(base.flags & kItemOptional) && toolType == 0 && placed.type != kPlaceTypeLattice && placed.type != kTypeMarker &&
                !gridItemsConflict(vm, grid, base.index, static_cast<std::uint32_t>(made))) {
                gridEditRemoveItem(vm, grid, static_cast<std::uint32_t>(made));
                // Without this the loops below would still work on the item just removed.
                std::erase(state.previewItems, static_cast<std::uint32_t>(made));
                made = toolAddPreview(vm, view, grid, placed.name, cellX, base.height, cellZ, rotation, 0,
                                      static_cast<int>(base.index));
            }
        }

        if (made >= 0) {
            const auto item = static_cast<std::uint32_t>(made);
            state.singleObject = false;
            // Indexed with the size read on each pass, so the loop stays valid should the list
            // grow during a call.
            for (std::size_t i = 0; i < state.previewItems.size(); ++i) placeObject(vm, control, grid, state.previewItems[i]);
            if (placed.connections == 0 && placed.connections2 == 0 && placed.type != kPlaceTypeLattice && placed.type != kTypeMarker) {
                state.singleObject = state.previewItems.size() == 1;
                // Taken only after the placeObject calls: a reference into the vector would dangle
                // if items were added.
                GridData::Item& it = grid->data->items[item];
                // The wheel angle is already part of the wanted angle of an aligned object, so it
                // is not added a second time.
                it.angle = align.aligned ? align.residualAngle : state.wheelAngle;
                it.offsetX = align.aligned ? align.residualX : 0.0f;
                it.offsetZ = align.aligned ? align.residualZ : 0.0f;
                gridEditItemChanged(grid, item);
            }
            bool conflict = false;
            for (std::size_t i = 0; i < state.previewItems.size(); ++i) {
                // |= does not short-circuit, so each preview is checked even after one has
                // conflicted.
                conflict |= gridCheckConflict(vm, grid, state.previewItems[i], state.replacedItems);
                if (i > 0) conflict |= gridItemsConflict(vm, grid, state.previewItems[i - 1], state.previewItems[i]);
            }
            const std::uint32_t flags = gridItemInfo(vm, grid, item).flags;
            if ((flags & kItemOptional) && (flags & kItemHidden)) {
                grid->data->items[item].flags |= kItemBlocked;
                conflict = true;
            }
            // All previews get the same verdict: one conflicting part marks the whole
            // construction.
            for (std::uint32_t p : state.previewItems) {
                logToolPreview(vm, grid, p, conflict);
                gridSelectObjectArea(vm, grid, p, conflict);
            }
        }
    }
    // A copy: the announcement runs script.
    const std::vector<std::uint32_t> previews = state.previewItems;
    for (std::uint32_t p : previews) announceStop(vm, grid, p);
    // Recorded even when no preview could be made, so the same cell and alignment are not tried
    // again on the next move.
    state.hoverX = cellX;
    state.hoverZ = cellZ;
    // Fired last, so a handler finds the new hover cell already stored.
    vm.fireEvent(view, u"onHoverConstruct", {});
}

} // namespace vesk::engine
