// Road and line laying: the "onPlace" companions of planned pieces, the road preview of a drag,
// and whole runs of roads and track lines laid and committed in one call.
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_connections.h"
#include "engine/map/item_shapes.h"
#include "engine/map/neighbours.h"
#include "engine/objects/members.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/item_records.h"
#include "engine/tools/laying/lay_call_scope.h"
#include "engine/tools/laying/lay_context.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/object_placement.h"
#include "engine/tools/modes.h"
#include "script/binding.h"
#include "script/heap.h"
#include "script/object.h"
#include "script/vm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace vesk::engine {

namespace {

// Plans road and track pieces, puts them on the map as a preview and commits or cancels that
// preview. Block by block, previewRoad and toolLayLine fill the context's placements;
// placeAndCommit then lets firePlaceEvent append the companions that a piece's script asks for,
// and hands the whole list over to become preview items. toolLayRoad and toolLayLine do this
// inside a LayCallScope, which lends them the view's tool variables and shared tool state, and
// they finish only a preview that previewCommits accepts. The press point and the pressed flag
// live in that tool state, so they carry over from one previewRoad call to the next.
constexpr std::uint32_t kCompanionFlag = 0x2000000;
// Bounds the walk in previewRoad. A run that needs more steps ends early, its last block still
// connected towards the block that was not laid.
constexpr int kMostRoadSteps = 4096;

// Saturates instead of wrapping: script offsets are added in 64 bits, and a wrapped sum could land
// back on the map.
int heldInt(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

// The context's tool mode and type, given back when the companions are planned or planning fails.
struct LayModeRestore {
    LayContext& ctx;
    int toolMode, toolType;
    explicit LayModeRestore(LayContext& c) : ctx(c), toolMode(c.toolMode), toolType(c.toolType) {}
    ~LayModeRestore() {
        ctx.toolMode = toolMode;
        ctx.toolType = toolType;
    }
    // A copy would write the saved mode back a second time, at the end of its own life.
    LayModeRestore(const LayModeRestore&) = delete;
    LayModeRestore& operator=(const LayModeRestore&) = delete;
};

// Item cells are 16 bits: a cell off the map would wrap onto it.
bool cellOnMap(const GridData& map, int x, int z) { return x >= 0 && z >= 0 && x < map.width && z < map.height; }

// Whether the tool's preview holds everything planned and can be committed.
bool previewCommits(LayContext& ctx) {
    const std::vector<std::uint32_t>& preview = ctx.state->previewItems;
    // An empty preview counts as a failure, so a call that planned nothing reports false instead
    // of finishing an empty run.
    if (preview.empty() || checkLayConflicts(ctx)) return false;
    for (std::uint32_t item : preview)
        if (gridItemShape(ctx.vm, ctx.grid, item).flags & piece_flags::kNoPiece) return false;
    return true;
}

int signOf(int v) { return (v > 0) - (v < 0); }

// Rounds down to a multiple of 128, for negative heights too: 300 gives 256 and -1 gives -128.
// Callers add 64 first to round to the nearest step.
int clearLow7(int v) { return v & ~127; }

}  // namespace

// Asks the piece's template script which companions belong to it. The handler fills an array with
// groups of five values: a piece name or block kind, x, y and z offsets, and a rotation or
// connection mask. Offsets are turned with the parent, and the results are appended to the
// placements.
void firePlaceEvent(LayContext& ctx, std::size_t index) {
    if (index >= ctx.placements.size() || !ctx.placements[index].shape) return;
    // Copied because the appends below can reallocate the placements, which would leave a
    // reference dangling.
    const PiecePlacement parent = ctx.placements[index];
    script::VM& vm = ctx.vm;
    const script::Ref<script::Object> templateObject(parent.shape->templateObject);
    if (!templateObject || !vm.hasHandler(templateObject.get(), u"onPlace")) return;
    const script::Value list = script::Value::newArray();
    try {
        vm.fireEvent(templateObject.get(), u"onPlace",
                     {list, script::Value::integer(parent.x), script::Value::number(static_cast<float>(parent.y) / 256.0f),
                      script::Value::integer(parent.z), script::Value::integer(parent.rotation)});
    } catch (const std::exception& e) {
        // A handler that throws costs the piece its companions, including those already put in the
        // list; the laying itself goes on.
        logWrite(LogLevel::Error, formatString("onPlace: %s", e.what()));
        return;
    }
    const LayModeRestore restore(ctx);
    // A copy: resolving may run script that changes the array.
    const std::vector<script::Value> values = list.arrayObj()->elements;
    const int r = parent.rotation & 3;
    // A trailing group of fewer than five values is ignored.
    for (std::size_t g = 0; g + 5 <= values.size(); g += 5) {
        script::Value e[5];
        for (std::size_t k = 0; k < 5; ++k) e[k] = vm.resolve(values[g + k]);
        const std::int64_t dx = vm.toInt(e[1]), dz = vm.toInt(e[3]);
        const double dy = static_cast<double>(vm.toFloat(e[2])) * 256.0;
        const std::int32_t e4 = vm.toInt(e[4]);
        // Script heights are in units of 256, so 0.5 becomes 128. NaN counts as 0, and the clamp
        // comes before the cast because casting an out-of-range double is undefined.
        const std::int64_t dh = dy == dy ? static_cast<std::int64_t>(std::round(std::clamp(dy, -4294967296.0, 4294967296.0))) : 0;
        const int height = heldInt(parent.y + dh);
        if (!e[0].is(script::Tag::Int)) {
            const PieceShape* s = pieceShape(ctx, utf16ToUtf8(vm.toStr(e[0])));
            if (!s) continue;
            const auto [cx, cz] = partCorner(parent.x, parent.z, parent.sizeX, parent.sizeZ, r, dx, dz, s->width, s->length);
            PiecePlacement c = makePlacement(ctx, s, heldInt(cx), height, heldInt(cz), r + e4, kCompanionFlag);
            // The middle cell decides, so a companion may overhang the edge: 4 cells wide at x =
            // -2 has its middle at 0 and passes, at x = -3 it is flagged. It is still appended,
            // only marked as no piece.
            const std::int64_t mx = static_cast<std::int64_t>(c.x) + c.sizeX / 2, mz = static_cast<std::int64_t>(c.z) + c.sizeZ / 2;
            if (mx < 0 || mz < 0 || mx >= ctx.map->width || mz >= ctx.map->height) c.flags |= piece_flags::kNoPiece;
            // A parent that is not on the map yet has no item number, so the companion refers to
            // it by its index in the placements. Appending keeps that index valid.
            if (parent.item >= 0) c.parentItem = parent.item;
            else c.parentPlacement = static_cast<std::int32_t>(index);
            ctx.placements.push_back(std::move(c));
            continue;
        }
        const std::int32_t kind = e[0].asInt();
        // The upper half of the number is the tool type, the lower half the block kind: 0x20005
        // means type 2, kind 5.
        ctx.toolType = kind >> 16;
        const PartBlockKind* block = partBlockKind(kind & 0xFFFF);
        if (!block) continue;
        // A negative mode keeps the current one, which may have been set by an earlier group of
        // the same list; the restore object undoes it only at the end.
        if (block->toolMode >= 0) ctx.toolMode = block->toolMode;
        const auto [bx, bz] = partCorner(parent.x, parent.z, parent.sizeX, parent.sizeZ, r, dx, dz, 4, 4);
        // A quarter turn moves a connection by two of the eight directions, hence twice the
        // rotation.
        const std::uint32_t connections = rotateConnections(static_cast<std::uint32_t>(e4), 2 * r);
        if (block->road) layRoadBlock(ctx, heldInt(bx), heldInt(bz), connections, true, true, -1, height);
        else layTrackCell(ctx, heldInt(bx), heldInt(bz), connections, true, true, block->kind, height);
    }
}

// Walks from the press point to the hovered cell and lays one block per step. Each block gets the
// bit it was entered by and the bit it is left by, moved to the byte of its road type. The
// previous preview is cleared first, so the road is planned anew on each call.
void previewRoad(LayContext& ctx, int x, int z, int height, int quadrant) {
    const bool alley = ctx.editMode == 18;
    const int type = alley ? 1 : (ctx.toolMode >= 0 && ctx.toolMode <= 5 ? ctx.toolMode + 2 : 2);
    const int byte = type >= 5 && type <= 7 ? type - 4 : 0;
    const int straightMost = alley ? 1 : type >= 5 ? 8 : 4;
    const int diagonalMost = alley ? 1 : type == 6 ? 0 : 4;
    ToolState& state = *ctx.state;
    {
        GridEditBatch batch(ctx.vm, ctx.grid);
        // Until the button is down the press point follows the pointer; afterwards it stays and
        // only the far end moves.
        if (!state.leftPressed) state.pressHover = {x, height, z, quadrant};
        clearLayPreview(ctx);
        const int pressX = state.pressHover[0], pressHeight = state.pressHover[1], pressZ = state.pressHover[2],
                  pressQuadrant = state.pressHover[3];
        int a = pressX, b = pressZ;
        std::uint32_t incoming = 0;
        for (int stepCount = 0; stepCount < kMostRoadSteps; ++stepCount) {
            const bool last = a == x && b == z;
            const bool first = a == pressX && b == pressZ;
            int sx = 0, sz = 0, length = 0;
            if (!last) {
                const int dx = x - a, dz = z - b;
                // Diagonals are taken only once both distances are equal; before that the longer
                // axis is walked straight. With type 2 and an offset of (12, 4), two straight
                // steps of 4 leave (4, 4), and one diagonal step reaches the end. The min keeps a
                // step from passing the target.
                if (diagonalMost > 0 && dx != 0 && dz != 0 && std::abs(dx) == std::abs(dz)) {
                    sx = signOf(dx), sz = signOf(dz), length = std::min(std::abs(dx), diagonalMost);
                } else if (std::abs(dx) >= std::abs(dz)) {
                    sx = signOf(dx), length = std::min(std::abs(dx), straightMost);
                } else {
                    sz = signOf(dz), length = std::min(std::abs(dz), straightMost);
                }
            }
            const std::uint32_t outgoing = stepBit(sx, sz);
            const int q = last ? quadrant : first ? pressQuadrant : 0;
            int h = kAutoHeight;
            // The last block is tested first, so a run of a single block takes the hovered height.
            // Blocks in between start at the lower of the two ends and are raised afterwards.
            if (type == 4) h = last ? height : first ? pressHeight : std::min(pressHeight, height);
            layRoadBlock(ctx, a, b, (incoming | outgoing) << (8 * byte), first, last, q, h);
            if (last) break;
            // The next block is entered from the opposite direction, so both sides of the joint
            // carry matching bits.
            incoming = rotateConnections(outgoing, 4);
            a += sx * length;
            b += sz * length;
        }
        if (type == 4) raiseElevatedRun(ctx);
        fitSlopes(ctx, 256);
        placeAndCommit(ctx);
        // One placement without a preview item, or one conflict, marks the whole run as bad, not
        // just the piece concerned.
        const bool bad = ctx.placements.size() != state.previewItems.size() || checkLayConflicts(ctx);
        for (std::uint32_t item : state.previewItems) gridSelectObjectArea(ctx.vm, ctx.grid, item, bad);
        if (toolDebugLog()) logPieces(ctx);
        state.hoverX = x;
        state.hoverAux = height;
        state.hoverZ = z;
        state.hoverAux2 = quadrant;
    }
    ctx.vm.fireEvent(ctx.mapView, u"onHoverConstruct", {});
}

// Replays a drag: the first preview, with the button up, fixes the press point at the start, and
// the second, with it down, draws to the end. When both cells are the same, the first preview is
// the one committed.
bool toolLayRoad(script::VM& vm, ControlObj* control, GridObj* grid, int editMode, int toolMode, int x0, int z0, int x1,
                 int z1) {
    if (!grid || !control || !grid->data || !toolObjectOf(control)) return false;
    if (!cellOnMap(*grid->data, x0, z0) || !cellOnMap(*grid->data, x1, z1)) return false;
    LayCallScope scope(vm, control, grid, editMode, toolMode);
    {
        LayContext first = makeLayContext(vm, scope.view(), grid);
        previewRoad(first, x0, z0, kAutoHeight, -1);
    }
    scope.state().leftPressed = true;
    LayContext ctx = makeLayContext(vm, scope.view(), grid);
    if (x1 != x0 || z1 != z0) previewRoad(ctx, x1, z1, kAutoHeight, -1);
    const bool ok = previewCommits(ctx);
    // One of the two must run before the scope ends: its destructor cancels only after an
    // exception and otherwise just forgets the preview items.
    if (ok) finishLaying(vm, control, grid);
    else cancelLaying(vm, control, grid);
    return ok;
}

bool toolLayLine(script::VM& vm, ControlObj* control, GridObj* grid, int editMode, int toolMode, int x0, int z0, int x1,
                 int z1) {
    if (!grid || !control || !grid->data || !toolObjectOf(control)) return false;
    const int dx = x1 - x0, dz = z1 - z0;
    // Only straight or exactly diagonal lines are accepted, since one direction serves the whole
    // run.
    if (dx != 0 && dz != 0 && std::abs(dx) != std::abs(dz)) return false;
    if (!cellOnMap(*grid->data, x0, z0) || !cellOnMap(*grid->data, x1, z1)) return false;
    LayCallScope scope(vm, control, grid, editMode, toolMode);
    scope.state().leftPressed = true;
    LayContext ctx = makeLayContext(vm, scope.view(), grid);
    bool ok = false;
    {
        GridEditBatch batch(vm, grid);
        clearLayPreview(ctx);
        const int sx = signOf(dx), sz = signOf(dz);
        const int n = std::max(std::abs(dx), std::abs(dz)) / 4;
        const std::uint32_t ahead = stepBit(sx, sz), behind = rotateConnections(ahead, 4);
        for (int i = 0; i <= n; ++i) {
            // Clearing the low two bits aligns the start to the 4-cell block grid. From x = 0 to 8
            // this lays blocks at 0, 4 and 8 with masks 4, 68 and 64: ahead, both ways, behind.
            const int bx = (x0 & ~3) + 4 * i * sx, bz = (z0 & ~3) + 4 * i * sz;
            const std::uint32_t mask = (i > 0 ? behind : 0u) | (i < n ? ahead : 0u);
            if (editMode == 17) {
                int road = -1;
                // Looks only at the middle 2 by 2 cells of the block, so a piece that merely
                // reaches its border is not taken for the road below. If several match, the last
                // one wins; -1 means none.
                for (const PiecePlacement& p : piecesInRect(ctx, bx | 1, bz | 1, 2, 2))
                    if (p.shape->type >= 2 && p.shape->type <= 6 && (p.allFlags() & 4u)) road = p.item;
                layTramCell(ctx, bx, bz, mask, i == 0, i == n, road);
            } else {
                layTrackCell(ctx, bx, bz, mask << 24, i == 0, i == n, 0, kAutoHeight);
            }
        }
        placeLevelCrossings(ctx);
        fitSlopes(ctx, 256);
        placeAndCommit(ctx);
        // The counts are compared as well because a placement that produced no item leaves no
        // trace in the preview, and the line would be committed with a gap.
        ok = ctx.placements.size() == ctx.state->previewItems.size() && previewCommits(ctx);
        logPieces(ctx);
    }
    if (ok) finishLaying(vm, control, grid);
    else cancelLaying(vm, control, grid);
    return ok;
}

// Directions run round the compass from -z (1) through +x (4) and +z (16) to -x (64), so the
// opposite is four bits further on. Both arguments must be -1, 0 or 1, as they index the table;
// (0, 0) gives 0.
std::uint32_t stepBit(int sx, int sz) {
    static constexpr std::uint32_t bits[3][3] = {{128, 1, 2}, {64, 0, 4}, {32, 16, 8}};  // [sz + 1][sx + 1]
    return bits[sz + 1][sx + 1];
}

// Tells which of the four bytes of a connection mask a piece type uses; callers shift by eight
// times the result. Types 5, 6 and 7 map to 1, 2 and 3.
int pieceTypeByte(int type) {
    if (type >= 5 && type <= 7) return type - 4;
    if (type == 9 || (type >= 13 && type <= 15)) return 3;
    return 0;
}

// Saves the view's variables before overwriting them, then starts with an empty preview and the
// button up. The count of exceptions in flight is kept so that the destructor can tell a new one
// from one already unwinding.
LayCallScope::LayCallScope(script::VM& vm, ControlObj* control, GridObj* grid, int editMode, int toolMode)
    : vm_(vm), control_(control), grid_(grid), view_(toolObjectOf(control)), state_(*toolState(view_)),
      uncaught_(std::uncaught_exceptions()) {
    for (std::size_t i = 0; i < kNames.size(); ++i) saved_[i] = storedMember(vm, view_, kNames[i]);
    const int values[] = {editMode, toolMode, 0, 0};
    for (std::size_t i = 0; i < kNames.size(); ++i) putMember(vm, view_, kNames[i], script::Value::integer(values[i]));
    state_.previewItems.clear();
    state_.replacedItems.clear();
    state_.leftPressed = false;
}

LayCallScope::~LayCallScope() {
    if (std::uncaught_exceptions() > uncaught_) {
        // Nothing may escape here: an exception leaving a destructor during unwinding ends the
        // program.
        try {
            cancelLaying(vm_, control_, grid_);
        } catch (const std::exception& e) {
            logWrite(LogLevel::Error, formatString("lay road: the preview stays after an error: %s", e.what()));
        }
    }
    state_.leftPressed = false;
    state_.hoverX = state_.hoverZ = -1;
    state_.previewItems.clear();
    state_.replacedItems.clear();
    for (std::size_t i = 0; i < kNames.size(); ++i) restore(kNames[i], saved_[i]);
}

// Each name has its own try, so one failed write does not keep the others from being restored. A
// variable that was undefined is written straight to its slot rather than through putMember.
void LayCallScope::restore(const char16_t* name, const script::Value& value) noexcept {
    try {
        if (!value.isUndefined()) putMember(vm_, view_, name, value);
        else if (view_->cls->findField(name)) view_->fieldValues[std::u16string(name)] = value;
        else view_->var(name) = value;
    } catch (const std::exception& e) {
        logWrite(LogLevel::Error, formatString("lay road: the view's tool variables stay changed: %s", e.what()));
    }
}

// Raised runs: bridges stand clear of what lies under them and of the ground, and neighbours
// step down at most 128 from them in both directions. Tracks clear only what their own height span
// meets and keep 512 over water.
void raiseElevatedRun(LayContext& ctx, ElevatedRule rule) {
    std::vector<PiecePlacement>& pl = ctx.placements;
    auto skipped = [](const PiecePlacement& p) { return (p.allFlags() & 6u) != 0; };
    const GridData& map = *ctx.map;
    PiecePlacement* prev = nullptr;
    for (PiecePlacement& p : pl) {
        if (skipped(p)) {
            // A skipped piece cuts the run, so heights do not spread across it.
            prev = nullptr;
            continue;
        }
        if (p.shape && (p.allFlags() & piece_flags::kBridge)) {
            for (const PiecePlacement& under : piecesInRect(ctx, p.x, p.z, p.sizeX, p.sizeZ)) {
                if (under.shape->type > 20 || (under.allFlags() & 0x200000u) ||
                    ctx.state->replacedItems.count(static_cast<std::uint32_t>(under.item)))
                    continue;
                const int top = p.y + p.shape->height, underTop = under.y + under.shape->height;
                // Something that starts 256 or more above the piece's top is overhead and does not
                // lift it.
                if (under.y - 255 > top) continue;
                if (rule == ElevatedRule::Track &&
                    (under.y - under.shape->negHeight * 256 >= top || p.y - p.shape->negHeight * 256 >= underTop))
                    continue;
                // Takes the multiple of 128 nearest to 256 above the lower piece: a top of 300
                // gives 556 + 64 = 620, cut to 512. The next piece found is compared with the
                // raised height.
                p.y = clearLow7(std::max(p.y, underTop + 256) + 64);
            }
            const bool checkWater = rule == ElevatedRule::Track && map.cellFlags.size() == map.cells();
            for (int j = p.z; j <= p.z + p.sizeZ; ++j)
                for (int i = p.x; i <= p.x + p.sizeX; ++i) {
                    if (!cellOnMap(map, i, j)) continue;
                    const std::size_t cell = static_cast<std::size_t>(j) * map.width + i;
                    // 576 is 512 of clearance plus 64 for rounding, so ground at 100 asks for 640.
                    // The loops include the far border, and the highest cell decides.
                    p.y = std::max(p.y, clearLow7(map.heights[cell] + 576));
                    if (checkWater && (map.cellFlags[cell] & kCellWater)) p.y = std::max(p.y, 512);
                }
        }
        if (prev) {
            p.y = std::max(p.y, prev->y - 128);
            prev->y = std::max(prev->y, p.y);
        }
        prev = &p;
    }
    const PiecePlacement* next = nullptr;
    for (auto it = pl.rbegin(); it != pl.rend(); ++it) {
        if (skipped(*it)) {
            next = nullptr;
            continue;
        }
        if (next) it->y = std::max(it->y, next->y - 128);
        next = &*it;
    }
}

// Fires the place event of every placement, companions planned on the way included, and commits.
void placeAndCommit(LayContext& ctx) {
    // The size is read again on each turn because firePlaceEvent appends; companions thus get
    // their own event, and an index survives the reallocation where an iterator would not.
    for (std::size_t i = 0; i < ctx.placements.size(); ++i) firePlaceEvent(ctx, i);
    commitPlacements(ctx);
}

} // namespace vesk::engine
