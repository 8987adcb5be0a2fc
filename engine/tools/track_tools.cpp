// The laying modes of the map view: roads (5), alleys (18), tracks (6), tram tracks (17), bridges
// (11) and tunnels (12), and the road block layer that object placement lays its road parts with.
// Every laying mode applies with finishLaying and drops its preview with cancelLaying; the
// pointer's planning of a run and the track block layer arrive with the runs themselves (until
// then a move lays nothing and track parts of objects are left out).
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/registrations.h"
#include "engine/tools/laying.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/tool_modes.h"

namespace vesk::engine {

namespace {

constexpr int kLayRoadMode = 5;
constexpr int kLayTrackMode = 6;
constexpr int kLayBridgeMode = 11;
constexpr int kLayTunnelMode = 12;
constexpr int kLayTramTrackMode = 17;
constexpr int kLayAlleyMode = 18;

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
