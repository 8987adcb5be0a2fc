// The laying modes of the map view: roads (5), alleys (18), tracks (6), tram tracks (17), bridges
// (11) and tunnels (12), and the road block layer that object placement lays its road parts with.
// Every laying mode applies with finishLaying and drops its preview with cancelLaying; the
// pointer's planning of a run and the track block layer arrive with the runs themselves (until
// then a move lays nothing and track parts of objects are left out).
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/registrations.h"
#include "engine/tools/item_records.h"
#include "engine/tools/laying.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/tool_modes.h"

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

// One block of an object's road part, joined to the parts laid before it and to the preview.
void layObjectRoadBlock(script::VM& vm, ControlObj* control, GridObj* grid, int x, int z, std::uint32_t mask, bool start,
                        bool end, int quadrant, int height) {
    if (!grid || !grid->data) return;
    script::Object* view = toolObjectOf(control);
    GridEditBatch batch(vm, grid);
    LayContext ctx = makeLayContext(vm, view, grid);
    reloadPreview(ctx);
    layRoadBlock(ctx, x, z, mask, start, end, quadrant, height);
    commitPlacements(ctx);
    dropReplacedPreviews(ctx);
}

} // namespace

void registerTrackTools(script::VM&) {
    ToolMode laying;
    laying.finish = finishLaying;
    laying.cancel = cancelLaying;
    for (int mode : {kLayTramTrackMode, kLayTrackMode, kLayRoadMode, kLayAlleyMode, kLayBridgeMode, kLayTunnelMode})
        registerToolMode(mode, laying);
    toolBlocks().roadBlocks = layObjectRoadBlock;
}

} // namespace vesk::engine
