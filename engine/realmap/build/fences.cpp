// Fences, walls and hedges: rows of short one-piece templates set one after the other along a
// line, each piece one facing placement.
#include "engine/realmap/build/furnishing.h"

#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/placement.h"

#include <cmath>
#include <iterator>
#include <string>

namespace vesk::engine {

namespace {

// By barrier kind; the offset is in world units, the spacing in cells.
const OsmFenceRow kFenceRows[] = {
    {"plank-fence2", -1.43, 1.0}, {"chainlink-fence", -1.48, 1.0}, {"iron-fence", 0.0, 1.0},
    {"farm-fence", -1.39, 1.0},   {"brick-wall", 0.0, 1.0},        {"hedge", 0.0, 1.0},
};
const OsmFenceRow kGardenFenceRow{"garden-fence", -1.05, 2.0};

// Street cells with any of these flag bits (the map's meaning) take no fence piece.
constexpr std::uint16_t kFenceStreetStopFlags = 0x0F00;

// Lines beyond this lie on no map (cells are 16-bit).
constexpr double kFenceFarCells = 1.0e9;

// Water, buildings and rails stop a fence; so does a street whose cell carries the flags.
bool fenceObstacle(const GridData& map, const OsmApplyState& state, std::int32_t x, std::int32_t z) {
    const std::size_t at = static_cast<std::size_t>(z) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x);
    if (at >= state.cells.size()) return true;
    switch (static_cast<OsmCellClass>(state.cells[at])) {
    case OsmCellClass::Water:
    case OsmCellClass::Building:
    case OsmCellClass::Rail: return true;
    case OsmCellClass::Road: return at < map.cellFlags.size() && (map.cellFlags[at] & kFenceStreetStopFlags) != 0;
    default: return false;
    }
}

} // namespace

std::optional<OsmFenceRow> osmFenceTemplates(const GridObj* grid, OsmBarrierKind kind) {
    const auto row = static_cast<std::uint32_t>(kind);
    if (row >= std::size(kFenceRows)) return std::nullopt;
    if (osmTemplateKnown(grid, kFenceRows[row].name)) return kFenceRows[row];
    if (osmTemplateKnown(grid, kFenceRows[0].name)) return kFenceRows[0];
    return std::nullopt;
}

const OsmFenceRow& osmGardenFenceRow() { return kGardenFenceRow; }

std::int32_t osmPlaceFence(script::VM& vm, GridObj* grid, OsmApplyState& state, const OsmFenceRow& row,
                           const std::vector<OsmPoint>& line, bool stopAtObstacles, std::int32_t budget) {
    if (line.size() < 2 || budget <= 0 || !grid || !grid->data) return 0;
    // Each piece moves the walk on by the spacing: a spacing that does not would never end it.
    if (!(row.spacing > 0) || !std::isfinite(row.spacing)) return 0;
    const GridData& map = *grid->data;
    const std::string name = row.name ? row.name : "";
    const double side = row.offset / static_cast<double>(map.cellSize);
    double pos = row.spacing * 0.5;
    std::int32_t placed = 0;
    for (std::size_t i = 1; i < line.size() && placed < budget; ++i) {
        const OsmPoint a = line[i - 1];
        const double dx = line[i].x - a.x, dz = line[i].z - a.z;
        const double len = std::hypot(dx, dz);
        if (len < 1e-6) continue;
        if (len < pos) {
            pos -= len;
            continue;
        }
        const double ux = dx / len, uz = dz / len;
        const double vx = uz * side, vz = -ux * side;
        // A segment reaching far off any map could hold billions of steps that all land outside it.
        if (!(std::fabs(a.x) < kFenceFarCells && std::fabs(a.z) < kFenceFarCells && len < kFenceFarCells)) return placed;
        const OsmSpan span = osmSegmentSpanInBox(a, {ux, uz}, len, {0, 0, static_cast<double>(map.width), static_cast<double>(map.height)});
        for (; pos <= len && placed < budget; pos += row.spacing) {
            // Long stretches off the grid hold no piece: step over them in one go.
            if (pos < span.from - 64 * row.spacing) pos += std::floor((span.from - pos) / row.spacing - 1) * row.spacing;
            if (span.to < span.from || pos > span.to + row.spacing) {
                pos += std::floor((len - pos) / row.spacing) * row.spacing;
                while (pos <= len) pos += row.spacing;
                break;
            }
            const double qx = a.x + pos * ux, qz = a.z + pos * uz;
            const double cx = std::floor(qx), cz = std::floor(qz);
            if (cx <= 0 || cz <= 0 || cx >= map.width - 1 || cz >= map.height - 1) continue;
            if (fenceObstacle(map, state, static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz))) {
                if (stopAtObstacles) return placed;
                continue;
            }
            if (osmPlaceFencePiece(vm, grid, state, name, qx + vx, qz + vz, ux, uz) >= 0) ++placed;
        }
        pos -= len;
    }
    return placed;
}

} // namespace vesk::engine
