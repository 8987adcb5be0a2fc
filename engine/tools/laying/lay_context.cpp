// Shared laying steps: pieces in a rectangle, slope fitting, the preview's conflict check and the
// laying modes' finish and cancel.
#include "engine/tools/laying/lay_context.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/map/neighbours.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/item_records.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/laying/terrain.h"
#include "engine/tools/modes.h"
#include "engine/tools/preview.h"
#include "script/vm.h"

#include <algorithm>
#include <cstdlib>

namespace vesk::engine {

namespace {

// Index 0 is valid in both fields, so only a negative value means no parent.
bool hasParent(const PiecePlacement& p) { return p.parentItem >= 0 || p.parentPlacement >= 0; }

// The index entry of the placement's piece under other key flags; null shape when absent.
PieceEntry pieceVariant(const LayContext& ctx, const PiecePlacement& p, std::uint32_t keyFlags) {
    const PieceKey key{static_cast<std::uint32_t>(p.shape->type), static_cast<std::uint32_t>(p.shape->variation),
                       p.connections, p.connections2, keyFlags};
    auto it = ctx.cache->index.find(key);
    return it != ctx.cache->index.end() ? it->second : PieceEntry{};
}

bool hasSlopedVariant(const LayContext& ctx, const PiecePlacement& p) {
    // The probe asks for key bit 0x20 whatever the rise will be, so a hit does not promise a
    // variant for the final rise; fitSlopes looks that one up again.
    return p.shape && pieceVariant(ctx, p, (p.allFlags() & 0xCF0D0u) | 0x20u).shape != nullptr;
}

// The slope key bits for a rise between the two ends of a piece.
std::uint32_t slopeBits(const PieceShape& s, int rise) {
    // `rise` is an absolute height difference. A type-5 piece without diagonals gets 0x20 for 256
    // and 0x10 for any other rise; a type-2 piece gets 0x40 and 0x20 in the same two cases.
    if (s.type == 1) return rise == 128 ? 0x80u : 0x40u;
    if (s.type >= 5 && s.type <= 7 && s.diagonals == 0) return rise == 256 ? 0x20u : 0x10u;
    return rise == 256 ? 0x40u : 0x20u;
}

}  // namespace

std::vector<PiecePlacement> piecesInRect(LayContext& ctx, int x, int z, int w, int l) {
    std::vector<PiecePlacement> out;
    for (std::uint32_t item : gridGetObjects(ctx.vm, ctx.grid, x, z, w, l, true)) {
        PiecePlacement p = placementOfItem(ctx, static_cast<int>(item));
        if (p.shape) out.push_back(std::move(p));
    }
    return out;
}

// Works in place in two passes. With maxStep 128 and sloped variants for all, heights 0, 300, 300
// become 0, 128, 256 going forward; going back, the third piece becomes a slope from 128 to 256
// and the second one from 0 to 128, while the first stays level at 0.
void fitSlopes(LayContext& ctx, int maxStep) {
    std::vector<PiecePlacement>& pl = ctx.placements;
    if (pl.empty()) return;
    const int n = static_cast<int>(pl.size());
    // Forward: follow the run from its first height, never stepping more than maxStep.
    int r = pl[0].y;
    for (int i = 0; i < n; ++i) {
        PiecePlacement& p = pl[static_cast<std::size_t>(i)];
        // These placements keep their height in this pass and the run restarts from it, so the
        // step limit holds onward from them, not towards them.
        if (hasParent(p) || !p.shape || (p.allFlags() & piece_flags::kReplaces)) {
            r = p.y;
            continue;
        }
        if (!hasSlopedVariant(ctx, p)) {
            p.y = r;
            continue;
        }
        const int prev = i > 0 ? pl[static_cast<std::size_t>(i - 1)].y : p.y;
        const int next = i + 1 < n ? pl[static_cast<std::size_t>(i + 1)].y : p.y;
        int t = p.y;
        // A lone peak or pit is levelled to the nearer neighbour: 256 between 0 and 128 becomes
        // 128. The previous height is already fitted, the next one is still as planned.
        if (t > prev && t > next) t = std::max(prev, next);
        else if (t < prev && t < next) t = std::min(prev, next);
        r = std::clamp(t, r - maxStep, r + maxStep);
        p.y = r;
    }
    // Backward: carry the end height back and turn the pieces between two heights into slopes.
    int e = r;
    for (int i = n - 1; i >= 0; --i) {
        PiecePlacement& p = pl[static_cast<std::size_t>(i)];
        if (hasParent(p) || !p.shape) {
            e = p.y;
            continue;
        }
        if (p.allFlags() & piece_flags::kReplaces) {
            if (p.y != e) p.flags |= piece_flags::kNoPiece;
            p.y = e;
            continue;
        }
        if (!hasSlopedVariant(ctx, p) || i == 0) {
            p.y = e;
            continue;
        }
        const PiecePlacement& pred = pl[static_cast<std::size_t>(i - 1)];
        int far = std::clamp(pred.y, e - maxStep, e + maxStep);
        bool slope = true;
        // Looks one piece further back so that a single bump does not become a slope up and down
        // again. With e = 0, the predecessor at 128 and the piece before it at 0, this piece stays
        // level; with that piece at 64, the slope ends at 64 instead.
        if (i >= 2) {
            const int s = pl[static_cast<std::size_t>(i - 2)].y;
            if (far > e && s < far) {
                if (s > e) far = s;
                else slope = false;
            } else if (far < e && s > far) {
                if (s < e) far = s;
                else slope = false;
            }
        }
        if (far == e) slope = false;
        const PieceEntry sloped =
            slope ? pieceVariant(ctx, p, (p.allFlags() | slopeBits(*p.shape, std::abs(far - e))) & piece_flags::kKeyMask)
                  : PieceEntry{};
        // Without a variant the piece stays level and e is kept, so the height difference moves on
        // to the next piece back.
        if (!sloped.shape) {
            p.y = e;
            continue;
        }
        // e is the height on the successor's side, far the one on the predecessor's. The rotation
        // is 0 for rising towards greater x, 2 towards smaller x, 1 towards greater z and 3
        // towards smaller z.
        const bool risesAway = far > e;
        int rotation = 0;
        if (sloped.rotation & 1) rotation = (pred.z > p.z) == risesAway ? 1 : 3;
        else rotation = (pred.x > p.x) != risesAway ? 2 : 0;
        // A sloped piece is placed at the height of its lower end.
        PiecePlacement turned = makePlacement(ctx, sloped.shape, p.x, std::min(e, far), p.z, rotation, p.flags);
        turned.itemByte = p.itemByte;
        turned.name = std::move(p.name);
        p = std::move(turned);
        e = far;
    }
}

bool checkLayConflicts(LayContext& ctx) {
    bool any = false;
    std::int64_t prev = -1;
    for (std::uint32_t item : ctx.state->previewItems) {
        const ItemShape shape = gridItemShape(ctx.vm, ctx.grid, item);
        const bool withMap = gridCheckConflict(ctx.vm, ctx.grid, item, ctx.state->replacedItems);
        // These previews never count as a conflict, and they do not become `prev`, so the pieces
        // before and after one are still compared with each other.
        if (shape.flags & 0x200000u) {
            if (withMap && item < ctx.grid->data->items.size()) ctx.grid->data->items[item].flags |= kItemHidden;
            continue;
        }
        const bool withPrev = prev >= 0 && gridItemsConflict(ctx.vm, ctx.grid, static_cast<std::uint32_t>(prev), item);
        if (toolDebugLog() && (withMap || withPrev)) {
            const GridData& map = *ctx.grid->data;
            const GridData::Item& it = map.items[item];
            const std::string name = it.templateIndex < map.templateNames.size() ? map.templateNames[it.templateIndex] : "";
            logWrite(LogLevel::Info, formatString("conflict: %s (%d,%d) map %d, with previous %d", name.c_str(), it.x,
                                                  it.z, withMap ? 1 : 0, withPrev ? 1 : 0));
        }
        any = any || withMap || withPrev;
        prev = item;
    }
    return any;
}

bool finishLaying(script::VM& vm, ControlObj* control, GridObj* grid) {
    if (!grid || !grid->data) return true;
    script::Object* view = toolObjectOf(control);
    ToolState& state = *toolState(view);
    if (!state.leftPressed) {
        GridEditBatch batch(vm, grid);
        // The square starts four cells before the hover cell: hovering at 20 clears cells 16 to 27
        // on that axis.
        gridUnselectArea(vm, grid, state.hoverX - 4, state.hoverZ - 4, 12, 12);
        return true;
    }
    const script::Value* shown = grid->findVar(u"showMarkers");
    const bool markers = shown && vm.truthy(*shown);
    return toolCommit(vm, view, grid, [&vm, grid, markers](std::uint32_t, std::uint32_t placed) {
        // Runs for a placed item; the index is checked against the map before the item's link is
        // read.
        if (markers || !grid->data || placed >= grid->data->items.size() || grid->data->items[placed].link != 0) return;
        int x = 0, z = 0, w = 0, l = 0;
        gridItemRect(vm, grid, placed, x, z, w, l);
        toolSoftenArea(grid, x + w / 2, z + l / 2, 4);
    });
}

void cancelLaying(script::VM& vm, ControlObj* control, GridObj* grid) {
    script::Object* view = toolObjectOf(control);
    if (!grid || !grid->data) {
        ToolState& state = *toolState(view);
        state.previewItems.clear();
        state.replacedItems.clear();
        return;
    }
    // No context: a template field that cannot be read must not keep the preview on the map.
    GridEditBatch batch(vm, grid);
    clearLayPreview(vm, view, grid);
}

void reloadPreview(LayContext& ctx) {
    if (!toolPreviewOnMap(*ctx.state, ctx.grid)) return;
    const GridData& map = *ctx.map;
    for (std::uint32_t item : ctx.state->previewItems) {
        // Preview indices can outlive their items, so removed or out-of-range ones are skipped
        // before the lookup.
        if (item >= map.items.size() || map.items[item].removed) continue;
        PiecePlacement p = placementOfItem(ctx, static_cast<int>(item));
        if (p.shape) ctx.placements.push_back(std::move(p));
    }
}

} // namespace vesk::engine
