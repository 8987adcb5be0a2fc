// The grid object's own behaviour and the loader's two test switches.
#include "engine/map/grid_object.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_edit.h"
#include "engine/map/neighbours.h"
#include "engine/night/neighbours.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace vesk::engine {

namespace {
// Pre-incremented by the constructor, so the first grid gets serial 1 and 0 is never handed out.
std::atomic<std::uint64_t> gridSerials{0};

// The function-local static is built on first use, so hooks can be set or read even during static
// initialisation. Both pointers start null, and each caller tests its hook before calling it.
GridHooks& installedHooks() {
    static GridHooks hooks;
    return hooks;
}
} // namespace

// The whole struct is replaced: a hook left null in the argument is uninstalled, not kept.
void setGridHooks(const GridHooks& hooks) { installedHooks() = hooks; }

const GridHooks& gridHooks() { return installedHooks(); }

GridObj::GridObj(const script::ClassInfo* cls) : script::Object(cls), serial(++gridSerials) {}

std::uint64_t nightGridSerial(const GridObj& grid) {
    return grid.serial;
}

GridObj::~GridObj() {
    dropGridEditState(this);
    dropPieceCache(this);
    // Template objects belong to their grid, and their companion scripts install handlers on
    // them that hold them back: without this they would keep one another alive for good.
    for (auto& [id, obj] : templateObjects) {
        if (!obj) continue;
        obj->handlers.clear();
        obj->handlerTargets.clear();
    }
}

void GridObj::tick(script::VM& vm, float dt) {
    if (const auto frame = installedHooks().frame) frame(vm, this, dt);
    script::Object::tick(vm, dt);
}

// The map, its bytes and the raised generation are all in place before the hook runs, so the hook
// already sees the new map as current. The bytes get a fresh shared buffer, so a holder of the
// previous one keeps it unchanged.
void GridObj::install(script::VM& vm, std::shared_ptr<GridData> map, Bytes file) {
    data = std::move(map);
    fileBytes = std::make_shared<const Bytes>(std::move(file));
    ++mapGeneration;
    if (const auto mapInstalled = installedHooks().mapInstalled) mapInstalled(vm, this, *fileBytes);
}

void applyTestHill(GridData& map, const char* value) {
    float x = 0.0f, z = 0.0f, radius = 40.0f, height = 15.0f;
    // Parsing stops at the first field that does not match and the rest keep their defaults:
    // "10,20" gives radius 40 and height 15.
    if (value) std::sscanf(value, "%f,%f,%f,%f", &x, &z, &radius, &height);
    const std::size_t cells = std::min({map.cells(), map.heights.size(), map.cellFlags.size()});
    for (std::size_t i = 0; i < cells; ++i) {
        const auto c = static_cast<double>(i % static_cast<std::size_t>(map.width));
        const auto r = static_cast<double>(i / static_cast<std::size_t>(map.width));
        // World coordinates have their origin at the map's centre: with width 64 and cell size 3,
        // column 0 lies at x = -96.
        const double px = (c - map.width / 2.0) * map.cellSize;
        const double pz = (r - map.height / 2.0) * map.cellSize;
        const double t = std::hypot(px - x, pz - z) / radius;
        // Written as a negation so that a NaN distance (0/0 at the centre of a zero radius) is
        // skipped too.
        if (!(t < 1.0) || (map.cellFlags[i] & kCellHeightFixed)) continue;
        // A raised cosine, 1 at the centre and 0 at the rim. Stored heights are 1/256 of a cell
        // size: height 15 with cell size 3 adds 1280 at the centre and 640 at half the radius.
        const double rise = std::round((std::cos(std::numbers::pi * t) * 0.5 + 0.5) * height * 256.0 / map.cellSize);
        const double sum = std::clamp(map.heights[i] + rise, -32767.0, 32767.0);
        // The clamp has already turned infinities into limits, so this stops only NaN, which has
        // no valid conversion to an integer.
        if (std::isfinite(sum)) map.heights[i] = static_cast<std::int16_t>(sum);
    }
    logWrite(LogLevel::Info, formatString("test hill at %.0f,%.0f, radius %.0f, height %.0f", x, z, radius, height));
}

void applyTestPaint(GridData& map, const char* value) {
    double cx = map.width / 2.0, cz = map.height / 2.0;
    if (value && std::strchr(value, ',')) std::sscanf(value, "%lf,%lf", &cx, &cz);
    using Polygon = std::vector<std::pair<double, double>>;
    int x0, z0, x1, z1;

    // Two perpendicular half-axes, 9.5 and 4.25 cells long, turned about 27 degrees: the rectangle
    // measures 19 by 8.5 cells and its edges run oblique to the cell grid.
    const double ax = 8.464561979789497, az = 4.312909747525691;
    const double bx = 1.9294596238930721, bz = -3.7867777278005645;
    const Polygon rect{{cx + ax + bx, cz + az + bz},
                       {cx + ax - bx, cz + az - bz},
                       {cx - ax - bx, cz - az - bz},
                       {cx - ax + bx, cz - az + bz}};
    const std::size_t rectCells = paintArea(map, {rect}, 0, x0, z0, x1, z1).size();

    Polygon circle;
    // 48 steps of 7.5 degrees make one full turn; the first point is not repeated at the end.
    for (int j = 0; j < 48; ++j)
        circle.emplace_back(cx + 14 + 7.5 * std::cos(j * std::numbers::pi / 24),
                            cz - 12 + 7.5 * std::sin(j * std::numbers::pi / 24));
    const std::size_t circleCells = paintArea(map, {circle}, 2, x0, z0, x1, z1).size();

    const double px = cx - 18, pz = cz + 6;
    // The fourth corner bends inwards, so this outline is L-shaped and not convex.
    const Polygon hexagon{{px, pz},         {px + 12.3, pz + 3.1}, {px + 10.7, pz + 9.4},
                          {px + 5.6, pz + 8.1}, {px + 3.4, pz + 16.6}, {px - 2.1, pz + 15.2}};
    const std::size_t hexagonCells = paintArea(map, {hexagon}, 2, x0, z0, x1, z1).size();

    // 97 overlapping steps of a quarter cell, from cx - 12 to cx + 12, follow a little more than
    // one sine wave.
    for (int k = 0; k <= 96; ++k) {
        const double u = k * 0.25;
        paintShape(map, 4, BrushShape{0, cx - 12 + u, cz - 14 + 3 * std::sin(0.3 * u), 2.5, {}});
    }
    for (int k = 0; k <= 56; ++k) {
        const double v = k * 0.25;
        paintShape(map, 9, BrushShape{0, cx + 6 + 0.2 * v, cz - 7 + v, 1.5, {}});
    }
    logWrite(LogLevel::Info, formatString("test paint areas at %.1f,%.1f: %zu, %zu and %zu cells, %zu edges", cx, cz,
                                          rectCells, circleCells, hexagonCells, map.paintEdges.size()));
}

void GridObj::procBuildingChanged(std::uint32_t building) {
    ++procBuildingGeneration;
    // Dropping the oldest entry first keeps the log at 64. Queries count back from its end, so
    // each rise of the generation needs exactly one entry here.
    if (procBuildingEdits.size() >= kProcBuildingEditLog) procBuildingEdits.erase(procBuildingEdits.begin());
    procBuildingEdits.push_back(building);
    procBuildingEditsEnd = procBuildingGeneration;
}

// Example: at generation 10 with the log ending 4, 9, 4, a query since 7 takes the last three
// entries and yields 4, 9.
bool GridObj::procBuildingsChangedSince(std::uint64_t since, std::vector<std::uint32_t>& out) const {
    out.clear();
    if (since == procBuildingGeneration) return true;
    // The log answers only when it ends at the current generation and reaches back to `since`.
    if (since > procBuildingGeneration || procBuildingEditsEnd != procBuildingGeneration ||
        procBuildingGeneration - since > procBuildingEdits.size())
        return false;
    const std::size_t needed = static_cast<std::size_t>(procBuildingGeneration - since);
    out.assign(procBuildingEdits.end() - static_cast<std::ptrdiff_t>(needed), procBuildingEdits.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    // kAllProcBuildings is the largest 32-bit value, so after sorting it can only be last. `out`
    // stays filled in that case; callers must go by the result.
    return out.empty() || out.back() != kAllProcBuildings;
}

} // namespace vesk::engine
