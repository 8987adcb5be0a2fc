// The per-frame map collector: brings a grid's terrain cache up to date with its map (colour
// changes, view mode, underground marking, dirty divisions), culls and builds division meshes
// within a budget, and turns the cache into the draw items of one view.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/buildings/render_cache.h"
#include "engine/display.h"
#include "engine/map/grid_object.h"
#include "engine/maprender/render_cache.h"
#include "engine/maprender/surface_map.h"
#include "engine/sim/transport/doors.h"
#include "engine/tools/stop_circles.h"
#include "render/renderer_3d.h"
#include "script/script_error.h"
#include "script/vm.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

namespace vesk::engine {

// Seconds since an arbitrary start, used only as differences: for the build time limits and for
// the grid's animation clock. It is a replaceable function object, so a substitute must also count
// in seconds and must not run backwards.
std::function<double()> mapCollectorClock = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
};

namespace {

using render::Vec3;

// Every static mesh of the map renderer is uploaded with this layout.
constexpr render::SkinLayout kStaticLayout{48, true};
// A link chain is followed at most this far to its root.
constexpr int kLinkSteps = 64;
// Divisions built per call as they are met, and postponed builds served per call.
constexpr int kBuildBudget = 64, kPostponedBudget = 6;
// Seconds after the start of the pass past which no further division is built (once one was).
constexpr double kBuildSeconds = 0.006, kPostponedSeconds = 0.0025;

struct Plane {
    float a, b, c, d;
};
using Frustum = std::array<Plane, 6>;

// The six planes of a column-major view-projection matrix; a point is inside a plane when
// a x + b y + c z + d >= 0. Not normalised.
Frustum frustumPlanes(const render::Mat4& view) {
    const float* m = view.m;
    // In column-major storage row i is spread over the four columns, so its elements sit 4 apart:
    // row 1 is m[1], m[5], m[9], m[13].
    auto row = [&](int i) { return Plane{m[i], m[4 + i], m[8 + i], m[12 + i]}; };
    const Plane r3 = row(3);
    Frustum f;
    for (int i = 0; i < 3; ++i) {
        const Plane r = row(i);
        // A point is in view when -w <= x <= w in clip space. Written with matrix rows, that is r3
        // + r >= 0 and r3 - r >= 0, and the same pair is taken for y and z.
        f[2 * i] = {r3.a + r.a, r3.b + r.b, r3.c + r.c, r3.d + r.d};
        f[2 * i + 1] = {r3.a - r.a, r3.b - r.b, r3.c - r.c, r3.d - r.d};
    }
    return f;
}

bool sphereInFrustum(const Frustum& f, Vec3 c, float radius) {
    // The radius is scaled by the length of the plane normal because the planes are not
    // normalised. With plane (2, 0, 0, 0) and radius 5, a centre at x = -4 gives -8 against -10
    // and passes, while x = -6 gives -12 and fails. A sphere near a corner can pass although it
    // lies outside, so the test may keep too much but does not drop a visible sphere.
    for (const Plane& p : f)
        if (p.a * c.x + p.b * c.y + p.c * c.z + p.d < -radius * std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c))
            return false;
    return true;
}

Vec3 plus(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

float distance(Vec3 a, Vec3 b) {
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

struct Context {
    Display& display;
    GridData& map;
    TerrainCache& cache;
};

// Overwrites the slot without destroying what it held, so a caller that replaces a mesh has to
// destroy the old one first, as rebuildDirty does.
void upload(Context& ctx, render::GpuMesh& slot, const render::MeshData& mesh) {
    slot = ctx.display.renderer3d.upload(mesh, kStaticLayout);
}

// The terrain or item mesh of one level of a division.
void buildLevelMesh(Context& ctx, int index, int level, bool terrain, render::MeshData& mesh) {
    if (terrain) buildDivisionTerrain(ctx.map, ctx.cache, index, level, mesh);
    else buildGridItems(ctx.map, ctx.cache, index, level, mesh);
}

// Builds what is missing of one level of a division; first builds are painted into the surface
// map (item meshes as top paint).
void buildDivisionLod(Context& ctx, TerrainCache::Division& d, int index, int level) {
    // Terrain goes first, so that on a first build the item meshes are painted over ground that is
    // already in the surface map.
    for (const bool terrain : {true, false}) {
        bool& built = (terrain ? d.terrainBuilt : d.itemsBuilt)[level];
        if (built) continue;
        render::MeshData mesh;
        buildLevelMesh(ctx, index, level, terrain, mesh);
        upload(ctx, terrain ? d.terrain[level] : d.items[level], mesh);
        // Set even when the mesh came out empty; otherwise an empty division would count as
        // unbuilt and use up build budget on every call.
        built = true;
        if (ctx.cache.surfaceMap) surfaceMapPaint(*ctx.cache.surfaceMap, mesh, d.transform, ctx.cache.materials, !terrain);
    }
}

// The built flags guard each destroy, so calling this again on a released division does nothing.
// Clearing them is also what makes collectGrid build the division anew when it comes back into
// range.
void releaseDivision(Display& display, TerrainCache::Division& d) {
    for (int level = 0; level < 2; ++level) {
        if (d.terrainBuilt[level]) display.renderer3d.destroy(d.terrain[level]);
        if (d.itemsBuilt[level]) display.renderer3d.destroy(d.items[level]);
        d.terrainBuilt[level] = d.itemsBuilt[level] = false;
    }
}

std::uint32_t linkRoot(const GridData& map, std::uint32_t item) { return itemLinkRoot(map, item, kLinkSteps); }

// The footprint of an item turned by its rotation; 1 x 1 without a draw template.
void footprint(const GridData& map, const TerrainCache& cache, std::uint32_t item, int& w, int& l) {
    w = l = 1;
    if (const DrawTemplate* t = itemDrawTemplate(map, cache, item)) {
        w = t->width, l = t->length;
        // An odd rotation is a quarter turn and swaps the sides: a 2 x 4 template at rotation 1
        // covers 4 x 2 cells.
        if (map.items[item].rotation & 1) std::swap(w, l);
    }
}

void setItemColor(const GridData& map, TerrainCache& cache, std::uint32_t item, std::uint32_t value) {
    // Unchecked index: applyColorChanges sizes itemColors to the item count before it calls this.
    // The division is only noted as dirty here, so many changes in one division cost one rebuild.
    cache.itemColors[item] = value;
    if (const int d = itemDivision(map, cache, item); d != -1) cache.dirtyItems.insert(d);
}

// Drains the grid's queued colour changes. A change marked as linked is also spread to the items
// that share its link root, looked for only in the divisions around that root.
void applyColorChanges(GridObj& grid, GridData& map, TerrainCache& cache, unsigned s) {
    if (grid.itemStateChanges.empty()) return;
    const std::size_t count = map.items.size();
    cache.itemColors.resize(count, 0);
    const int X = cache.divisionsX, Z = cache.divisionsZ;
    for (const GridObj::ItemStateChange& change : grid.itemStateChanges) {
        if (change.item >= count) continue;
        if (!map.items[change.item].removed && cache.itemColors[change.item] != change.value)
            setItemColor(map, cache, change.item, change.value);
        if (change.linked != 1) continue;
        // Reached even if the item itself is removed or already had the value, since its linked
        // neighbours may still need the new colour.
        const std::uint32_t root = linkRoot(map, change.item);
        int w, l;
        footprint(map, cache, root, w, l);
        const int x = map.items[root].x, z = map.items[root].z;
        // The divisions under the root's footprint plus one on each side, clamped to the map. With
        // s = 4, x = 20 and w = 3 the footprint lies in column 1, so columns 0 to 2 are searched.
        // Linked items farther away keep their colour.
        const int dx0 = std::max((x >> s) - 1, 0), dx1 = std::min(((x + w - 1) >> s) + 1, X - 1);
        const int dz0 = std::max((z >> s) - 1, 0), dz1 = std::min(((z + l - 1) >> s) + 1, Z - 1);
        for (int dz = dz0; dz <= dz1; ++dz)
            for (int dx = dx0; dx <= dx1; ++dx) {
                const std::size_t division = static_cast<std::size_t>(dz) * X + dx;
                if (division >= cache.divisionItems.size()) continue;
                for (std::uint32_t j : cache.divisionItems[division]) {
                    if (j >= count || j == change.item || map.items[j].removed) continue;
                    // The root belongs to its own chain, so the walk along the links is needed
                    // only for the others.
                    if (j != root && linkRoot(map, j) != root) continue;
                    const DrawTemplate* t = itemDrawTemplate(map, cache, j);
                    // Items whose template has a colorMap are left out of the linked spread,
                    // though a direct change to them is still applied. Skipping equal values keeps
                    // their divisions from being rebuilt for nothing.
                    if (!t || t->colorMap || cache.itemColors[j] == change.value) continue;
                    setItemColor(map, cache, j, change.value);
                }
            }
    }
    grid.itemStateChanges.clear();
}

void applyViewMode(Display& display, GridObj& grid, TerrainCache& cache) {
    if (grid.viewGeneration == cache.viewGeneration) return;
    cache.viewGeneration = grid.viewGeneration;
    // The data views (bits 12-14 and 16-19) colour draws; they do not change division meshes.
    cache.viewMode = grid.viewMode & 0xFFF08FFFu;
    // Every division mesh is dropped and comes back through the budgeted builds of collectGrid.
    // Pending dirty entries can therefore be discarded: no built mesh is left for them to refresh.
    for (TerrainCache::Division& d : cache.divisions) releaseDivision(display, d);
    cache.dirtyTerrain.clear();
    cache.dirtyItems.clear();
    cache.markedDivisions.clear();
    // The all-ones value stands for no generation, so markUnderground recomputes its marks. As
    // markedDivisions is empty by then, it stores them without dirtying divisions that have no
    // meshes anyway.
    cache.markedGeneration = ~std::uint64_t{0};
}

// In the underground view: the divisions around tunnel items, whose meshes differ there.
void markUnderground(const GridObj& grid, const GridData& map, TerrainCache& cache, unsigned s) {
    // Depends on applyViewMode having set the view mode, and runs again only when the item stamp
    // moves. Divisions it dirties are rebuilt by rebuildDirty in the same call.
    if (cache.viewMode != kViewUnderground || cache.markedGeneration == grid.itemStamp) return;
    const int X = cache.divisionsX, Z = cache.divisionsZ;
    std::vector<std::uint8_t> marked(static_cast<std::size_t>(std::max(X, 0)) * std::max(Z, 0), 0);
    for (std::uint32_t i = 0; i < map.items.size(); ++i) {
        const GridData::Item& item = map.items[i];
        const DrawTemplate* t = itemDrawTemplate(map, cache, i);
        if (item.removed || !t || !((item.flags | t->flags) & kItemTunnel)) continue;
        int w, l;
        footprint(map, cache, i, w, l);
        // The range runs from one cell before the item to two past its last cell, so a tunnel at a
        // border marks both sides. With s = 4, x = 16 and w = 1 it spans cells 15 to 18, which is
        // columns 0 and 1.
        const int dx0 = std::max((item.x - 1) >> s, 0), dx1 = std::min((item.x + w + 1) >> s, X - 1);
        const int dz0 = std::max((item.z - 1) >> s, 0), dz1 = std::min((item.z + l + 1) >> s, Z - 1);
        for (int dz = dz0; dz <= dz1; ++dz)
            for (int dx = dx0; dx <= dx1; ++dx) marked[static_cast<std::size_t>(dz) * X + dx] = 1;
    }
    // Old and new marks can be compared only when they cover the same divisions. On the first pass
    // after a view change there is nothing to compare, and the marks are just stored.
    if (cache.markedDivisions.size() == marked.size() && !marked.empty()) {
        for (std::size_t i = 0; i < marked.size(); ++i) {
            if (marked[i] == cache.markedDivisions[i]) continue;
            const int index = static_cast<int>(i);
            const int row = index / X, column = index % X;
            cache.dirtyTerrain.insert(index);
            cache.dirtyItems.insert(index);
            // A flipped mark also dirties the terrain, but not the items, of the four side
            // neighbours. With X = 10, index 23 is row 2, column 3, and its neighbours are 13, 33,
            // 22 and 24; the row and column tests stop it from wrapping at the map edge.
            if (row > 0) cache.dirtyTerrain.insert(index - X);
            if (row + 1 < Z) cache.dirtyTerrain.insert(index + X);
            if (column > 0) cache.dirtyTerrain.insert(index - 1);
            if (column + 1 < X) cache.dirtyTerrain.insert(index + 1);
        }
    }
    cache.markedDivisions = std::move(marked);
    cache.markedGeneration = grid.itemStamp;
}

// Rebuilds the built meshes of the dirty divisions in place (not painted into the surface map).
void rebuildDirty(Context& ctx) {
    TerrainCache& cache = ctx.cache;
    auto rebuild = [&](const std::set<int>& dirty, bool terrain) {
        for (int index : dirty) {
            if (index < 0 || static_cast<std::size_t>(index) >= cache.divisions.size()) continue;
            TerrainCache::Division& d = cache.divisions[static_cast<std::size_t>(index)];
            for (int level = 0; level < 2; ++level) {
                // A level that was never built is skipped, since its first build will use the
                // current state. The work here is not limited by the build budget.
                if (!(terrain ? d.terrainBuilt : d.itemsBuilt)[level]) continue;
                render::GpuMesh& slot = terrain ? d.terrain[level] : d.items[level];
                ctx.display.renderer3d.destroy(slot);
                render::MeshData mesh;
                buildLevelMesh(ctx, index, level, terrain, mesh);
                upload(ctx, slot, mesh);
            }
        }
    };
    rebuild(cache.dirtyTerrain, true);
    rebuild(cache.dirtyItems, false);
    cache.dirtyTerrain.clear();
    cache.dirtyItems.clear();
}

// lround(v) as a cell index kept far from the integer limits.
long long cellIndex(double v) {
    // The negated comparison also catches NaN, which llround could not convert meaningfully. The
    // limits leave room for the caller to add or subtract 4 before shifting.
    if (!(v > -1e9)) return -1000000000LL;
    if (!(v < 1e9)) return 1000000000LL;
    return std::llround(v);
}

// Writes the up to eight stop circles nearest the division into its slots; false when no circle
// lies within four cells of it.
bool fillCatchmentSlots(const GridData& map, TerrainCache::Division& d, int dx, int dz, unsigned s,
                        const std::vector<StopCircle>& circles) {
    // The map is centred on the world origin, so adding half its extent turns a world position
    // into an offset from its first cell.
    const double cs = map.cellSize, halfW = map.width * cs * 0.5, halfH = map.height * cs * 0.5;
    struct Candidate {
        float distance2;
        const StopCircle* circle;
    };
    std::vector<Candidate> candidates;
    for (const StopCircle& c : circles) {
        // Tests the square around the circle, widened by four cells, in division units. With
        // 16-unit cells, a width of 100 and s = 4, a circle at x = 0 with radius 160 spans cells
        // 40 to 60, widened to 36 to 64, which is columns 2 to 4.
        const long long x0 = (cellIndex((c.x - c.radius + halfW) / cs) - 4) >> s;
        const long long x1 = (cellIndex((c.x + c.radius + halfW) / cs) + 4) >> s;
        const long long z0 = (cellIndex((c.z - c.radius + halfH) / cs) - 4) >> s;
        const long long z1 = (cellIndex((c.z + c.radius + halfH) / cs) + 4) >> s;
        if (dx < x0 || dx > x1 || dz < z0 || dz > z1) continue;
        const float ex = c.x - d.centre.x, ez = c.z - d.centre.z;
        candidates.push_back({ex * ex + ez * ez, &c});
    }
    // Nearest to the division centre comes first, and equal distances keep the order of the input
    // so the slots do not change between calls. Circles beyond the eighth are left out.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.distance2 < b.distance2; });
    for (std::size_t k = 0; k < 8; ++k) {
        float* slot = d.catchmentCircles[k];
        if (k < candidates.size()) {
            const StopCircle& c = *candidates[k].circle;
            slot[0] = c.x, slot[1] = 0, slot[2] = c.z, slot[3] = c.radius;
        } else {
            // All eight slots are written each time, because the array stays in the division and
            // would otherwise keep circles from an earlier call. A radius of -1000 marks a slot as
            // unused.
            slot[0] = slot[1] = slot[2] = 0, slot[3] = -1000;
        }
    }
    return !candidates.empty();
}

// The slots of the catchment buildings' draws: one circle covering everything.
const float kCoverAll[8][4] = {{0, 1, 0, 10000000},  {0, 0, 0, -1000}, {0, 0, 0, -1000}, {0, 0, 0, -1000},
                               {0, 0, 0, -1000},     {0, 0, 0, -1000}, {0, 0, 0, -1000}, {0, 0, 0, -1000}};

void highlightOverlay(Context& ctx, GridObj& grid, std::vector<render::DrawItem>& out) {
    TerrainCache& cache = ctx.cache;
    // The overlay mesh is rebuilt only when the highlight generation changes, and the old one is
    // destroyed first. An empty selection leaves no mesh, which is how the overlay disappears.
    if (grid.highlightGeneration != cache.highlightGeneration) {
        if (cache.highlightUploaded) ctx.display.renderer3d.destroy(cache.highlightMesh);
        cache.highlightUploaded = false;
        cache.highlightGeneration = grid.highlightGeneration;
        if (!grid.highlightedCells.empty() || !grid.selectedItems.empty()) {
            render::MeshData mesh;
            buildHighlightOverlay(ctx.map, grid, cache, mesh);
            if (!mesh.positions.empty()) {
                upload(ctx, cache.highlightMesh, mesh);
                cache.highlightUploaded = true;
            }
        }
    }
    if (cache.highlightUploaded && !cache.highlightMesh.parts.empty()) {
        render::DrawItem item;
        item.mesh = &cache.highlightMesh;
        item.materials = &cache.materials;
        item.surfaceClass = 8;
        out.push_back(std::move(item));
    }
}

// Draws the buildings selected by the stop circles with the data material. Its meshes are cached
// for as long as the building list stays equal. It must run after the division loop of
// collectGrid, which fills divisionLod.
void catchmentOverlay(Context& ctx, const std::vector<StopCircle>& circles, std::vector<render::DrawItem>& out) {
    TerrainCache& cache = ctx.cache;
    std::vector<std::uint32_t> list;
    if (!circles.empty() && cache.dataMaterial >= 0) {
        std::vector<float> flat;
        flat.reserve(circles.size() * 3);
        for (const StopCircle& c : circles) flat.insert(flat.end(), {c.x, c.z, c.radius});
        catchmentBuildings(ctx.map, cache, flat.data(), circles.size(), list);
    }
    // With no circles or no data material the list is empty, so this comparison also frees the
    // meshes once the circles are gone.
    if (list != cache.catchmentItems) {
        for (auto& [division, meshes] : cache.catchmentMeshes)
            for (int level = 0; level < 2; ++level)
                if (meshes.uploaded[level]) ctx.display.renderer3d.destroy(meshes.mesh[level]);
        cache.catchmentMeshes.clear();
        cache.catchmentItems = list;
        for (std::uint32_t item : list) {
            const int division = itemDivision(ctx.map, cache, item);
            // One build covers all listed buildings of a division, so only the first item met in
            // it triggers the work. The entry is made even if both meshes turn out empty, which
            // stops later items from trying again.
            if (division == -1 || cache.catchmentMeshes.count(division)) continue;
            CatchmentMeshes& entry = cache.catchmentMeshes[division];
            for (int level = 0; level < 2; ++level) {
                render::MeshData mesh;
                buildCatchmentBuildings(ctx.map, cache, list, division, level, mesh);
                if (mesh.positions.empty()) continue;
                upload(ctx, entry.mesh[level], mesh);
                entry.uploaded[level] = true;
            }
        }
    }
    for (auto& [division, entry] : cache.catchmentMeshes) {
        if (division < 0 || static_cast<std::size_t>(division) >= cache.divisionLod.size()) continue;
        // Uses the level at which the division itself was drawn in this call, so the overlay
        // matches the geometry beneath it; -1 means the division was not drawn.
        const int level = cache.divisionLod[static_cast<std::size_t>(division)];
        if (level < 0 || !entry.uploaded[level] || entry.mesh[level].parts.empty()) continue;
        render::DrawItem item;
        item.mesh = &entry.mesh[level];
        item.materials = &cache.materials;
        item.materialOverride = cache.dataMaterial;
        item.overrideSelect = 1;
        item.custom = kCoverAll;
        out.push_back(std::move(item));
    }
}

} // namespace

// Appends to out without clearing it. The division draws hold plain pointers to meshes, materials
// and circle slots inside the cache, so the cache and its divisions must stay in place until the
// items have been drawn.
void collectGrid(Display& display, script::VM& vm, GridObj* grid, const render::Vec3& camera,
                 const render::Mat4& viewProjection, float farDistance, float viewScale, float detailScale,
                 std::vector<render::DrawItem>& out, float cornerFactor) {
    if (!grid || !grid->data || grid->data->heights.empty()) return;
    ensureGridCache(display, vm, grid);
    if (!grid->renderCache) grid->renderCache = std::make_shared<TerrainCache>();
    // Held for the whole call: nothing below may drop the cache under its own draw items.
    const std::shared_ptr<TerrainCache> held = grid->renderCache;
    const std::shared_ptr<GridData> mapHeld = grid->data;
    TerrainCache& cache = *held;
    GridData& map = *mapHeld;
    syncGridItems(display, vm, grid, cache);

    const unsigned s = std::min(static_cast<unsigned>(map.divisionShift), 8u);
    const int X = cache.divisionsX, Z = cache.divisionsZ;
    Context ctx{display, map, cache};

    // The order matters. Colour changes and tunnel marks only add dirty divisions, the view mode
    // must be settled before the marks are computed, and rebuildDirty comes last so that the draws
    // below use refreshed meshes.
    applyColorChanges(*grid, map, cache, s);
    applyViewMode(display, *grid, cache);
    markUnderground(*grid, map, cache, s);
    rebuildDirty(ctx);

    const Frustum planes = frustumPlanes(viewProjection);
    // Read once per process: any non-empty value turns the top-down view on, and later changes of
    // the variable have no effect.
    static const bool topDown = [] {
        const char* v = envVar("VESK_DEBUG_TOPDOWN");
        return v && *v;
    }();
    // With farDistance 2000, viewScale 1 and cornerFactor 1.1 this gives min(2000, 880) * 1.1 =
    // 968. A cornerFactor below 1 does not shorten it.
    float drawDistance = std::min(farDistance, 880.0f * viewScale) * std::max(cornerFactor, 1.0f);
    float keepDistance = 1000.0f * viewScale;
    if (topDown) {
        drawDistance = farDistance;
        keepDistance = std::max(1.5f * farDistance, 1000.0f * viewScale);
    }
    // The build limits count from here, so the syncing and dirty rebuilds above do not use up
    // their time.
    const double t0 = mapCollectorClock();

    GridObj::AnimationClock& clock = grid->animationClock;
    const double now = mapCollectorClock();
    if (!clock.started) {
        clock.started = true;
        clock.last = now;
        clock.total = 0;
    }
    double timeSpeed = 1;
    if (script::Value* v = grid->findVar(u"timeSpeed"); v && !v->isUndefined()) {
        try {
            timeSpeed = vm.toFloat(*v);
        } catch (const script::ScriptError&) {
            timeSpeed = 1;  // a value that is no number: the clock runs as without one
        }
    }
    // A step counts for at most 0.05 seconds, so animations do not jump after a stall: a 2 second
    // gap at timeSpeed 2 adds 0.1. Since it measures from the last call, collecting a grid for
    // several views does not speed its clock up.
    clock.total += std::min(0.05, now - clock.last) * timeSpeed;
    clock.last = now;

    std::vector<StopCircle> circles;
    visibleStopCircles(vm, grid, circles);
    static const bool debugTools = envVar("VESK_DEBUG_TOOLS") != nullptr;
    static std::uint64_t debugToolsCalls = 0;
    if (debugTools && !circles.empty() && debugToolsCalls++ % 60 == 0)
        logWrite(LogLevel::Info,
                 formatString("catchment: %zu circles, first at %.0f,%.0f r %.0f, data material %d", circles.size(),
                              static_cast<double>(circles[0].x), static_cast<double>(circles[0].z),
                              static_cast<double>(circles[0].radius), cache.dataMaterial));
    const auto* doorTimes = simDoorTimes(grid);

    // Starts every division as not drawn, as the loop below leaves some of them early and
    // catchmentOverlay reads the result.
    cache.divisionLod.assign(cache.divisions.size(), -1);

    const float detailDistance = 266.4f * detailScale;
    const float nearPad = 120.0f * viewScale;
    int budget = kBuildBudget;
    bool builtThisFrame = false;
    const bool timeLimited = render::gWaitForPipelines < 1;
    // Stays false until something has been built in this call, so even a slow frame makes
    // progress. The limit is off altogether when gWaitForPipelines is 1 or more.
    auto overTime = [&](double limit) { return builtThisFrame && timeLimited && mapCollectorClock() - t0 >= limit; };
    struct Postponed {
        float distance;
        int division, level;
    };
    std::vector<Postponed> postponed;
    std::map<const ObjectObj*, std::shared_ptr<const std::vector<render::Mat4>>> poses;
    const bool catchment = !circles.empty() && cache.dataMaterial >= 0;

    for (int dz = 0; dz < Z; ++dz)
        for (int dx = 0; dx < X; ++dx) {
            const int i = dz * X + dx;
            if (static_cast<std::size_t>(i) >= cache.divisions.size()) continue;
            TerrainCache::Division& d = cache.divisions[static_cast<std::size_t>(i)];
            const float dist = distance(camera, d.centre);
            // Meshes are freed only beyond the keep distance. Divisions between the draw and keep
            // distances are skipped but stay built, so small camera moves do not cause rebuilds.
            if (dist > keepDistance + d.radius) {
                releaseDivision(display, d);
                continue;
            }
            if (dist - d.radius > drawDistance) continue;
            const int level = dist >= detailDistance ? 1 : 0;
            const Vec3 c = plus(d.centre, {0, 20, 0});
            // Two padded tests, either of which lets the division through. With radius 100 and
            // viewScale 1 they use 320 and 280; with radius 40 they use 200 and 220. A division
            // that passes only the second is not built at once but postponed.
            const bool tight = sphereInFrustum(planes, c, 2 * (d.radius + 60));
            const bool near = sphereInFrustum(planes, c, nearPad + d.radius + 60);
            if (!tight && !near) continue;
            if (!(d.terrainBuilt[level] && d.itemsBuilt[level])) {
                if (budget > 0 && tight && !overTime(kBuildSeconds)) {
                    buildDivisionLod(ctx, d, i, level);
                    --budget;
                    builtThisFrame = true;
                } else {
                    postponed.push_back({dist, i, level});
                }
            }
            // While the wanted level is missing, the other one stands in if it is complete, so
            // crossing the detail distance leaves no hole. With neither complete the division is
            // skipped for this call.
            int drawn = -1;
            if (d.terrainBuilt[level] && d.itemsBuilt[level]) drawn = level;
            else if (d.terrainBuilt[1 - level] && d.itemsBuilt[1 - level]) drawn = 1 - level;
            cache.divisionLod[static_cast<std::size_t>(i)] = static_cast<std::int8_t>(drawn);
            if (drawn < 0) continue;

            const bool hasCircles = catchment && fillCatchmentSlots(map, d, dx, dz, s, circles);
            for (const render::GpuMesh* mesh : {&d.terrain[drawn], &d.items[drawn]}) {
                if (mesh->parts.empty()) continue;
                const Vec3 p = plus(d.centre, mesh->center);
                // A mesh outside the view but within twice its radius is kept as a shadow caster.
                // With radius 50, a centre 70 outside a plane gives a shadow-only draw, and one
                // 110 outside is dropped.
                if (!sphereInFrustum(planes, p, 2 * mesh->radius)) continue;
                render::DrawItem item;
                item.mesh = mesh;
                item.materials = &cache.materials;
                item.transform = d.transform;
                item.shadowOnly = !sphereInFrustum(planes, p, mesh->radius);
                // Pushed as a copy, because the same item is then altered into the overlay draw of
                // the same mesh. That second draw is skipped for shadow-only meshes.
                out.push_back(item);
                if (hasCircles && !item.shadowOnly) {
                    item.materialOverride = cache.dataMaterial;
                    item.overrideSelect = 0;
                    item.custom = d.catchmentCircles;
                    out.push_back(std::move(item));
                }
            }
            collectSkinnedItems(display, vm, map, cache, i, d.transform, dist, drawn, clock.total,
                                !sphereInFrustum(planes, c, d.radius + 60), doorTimes, poses, out);
        }

    highlightOverlay(ctx, *grid, out);
    catchmentOverlay(ctx, circles, out);

    collectCurves(display, vm, grid, cache, out);
    collectGroundOverlay(display, grid, out);
    // The procedural buildings come per division in world coordinates: those outside the view
    // are dropped, those just outside it only cast shadows, as the division items above.
    const std::size_t firstBuilding = out.size();
    collectProcBuildings(display, vm, *grid, out);
    // Compacts the new items in place: kept is where the next survivor goes, and the items before
    // firstBuilding are not touched. The final resize cuts off the leftovers.
    std::size_t kept = firstBuilding;
    for (std::size_t k = firstBuilding; k < out.size(); ++k) {
        const render::GpuMesh& mesh = *out[k].mesh;
        if (!sphereInFrustum(planes, mesh.center, 2 * mesh.radius)) continue;
        out[k].shadowOnly = !sphereInFrustum(planes, mesh.center, mesh.radius);
        if (kept != k) out[kept] = std::move(out[k]);
        ++kept;
    }
    out.resize(kept);

    std::stable_sort(postponed.begin(), postponed.end(),
                     [](const Postponed& a, const Postponed& b) { return a.distance < b.distance; });
    // Built nearest first, after the draws were collected, so these meshes appear from the next
    // call on. If the loop above built nothing, the first one is built whatever the time. Slots
    // already built are not touched, so the pointers in out stay valid.
    for (std::size_t k = 0; k < postponed.size() && k < static_cast<std::size_t>(kPostponedBudget); ++k) {
        if (overTime(kPostponedSeconds)) break;
        buildDivisionLod(ctx, cache.divisions[static_cast<std::size_t>(postponed[k].division)], postponed[k].division,
                         postponed[k].level);
        builtThisFrame = true;
    }

    // Comes after the postponed builds so that everything painted in this call is uploaded
    // together.
    if (cache.surfaceMap) surfaceMapUpload(*cache.surfaceMap);
}

} // namespace vesk::engine
