// Railings along the edges of streets that run beside water or above the ground beside them
// (quays, embankments, ramps).
#include "engine/realmap/build/streets/dressing.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/curves/junctions.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnishing.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/place_rules.h"
#include "engine/realmap/build/placement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

namespace vesk::engine {

namespace {

const char* const kRailingDefaults[] = {"garden-fence", "iron-fence", "street-railing-02"};

// Checked between curves: the curve that reaches it is finished.
constexpr std::int32_t kRailingCap = 3000;
// A probe cell lower than the street by more than this (world units) is a drop.
constexpr double kRailingDrop = 1.5;
// How far beyond the street's edge the three probes look (world units).
constexpr double kRailingProbes[] = {1.0, 2.5, 4.5};
// Curves shorter than this between their junction trims get no railing.
constexpr float kRailingShortest = 8.0f;

// How a railing model is laid out: the step along the street, the extra push outward, and
// whether it faces outward (street railings) or along the street (fence models).
struct RailingLayout {
    float step = 3.0f;
    double outward = 0;
    bool facesOut = false;
};

RailingLayout railingLayoutOf(const std::string& name) {
    if (name.rfind("street-railing", 0) == 0) return {6.0f, 0, true};
    if (name.rfind("garden-fence", 0) == 0) return {6.0f, 1.05, false};
    return {};
}

// Every class but a building's; the height is the street's; the cells keep their classes.
OsmFacingRule railingUse(std::int32_t height) {
    OsmFacingRule use = osmDirectUse({}, height, false);
    use.accepts.set();
    use.accepts.reset(static_cast<std::size_t>(OsmCellClass::Building));
    return use;
}

bool railingWanted(const GridData& map, const std::vector<std::uint8_t>& water, const CurveSample& s, double nx, double nz,
                   double halfWidth) {
    const double cs = map.cellSize;
    for (double reach : kRailingProbes) {
        const double wx = s.position.x + nx * (halfWidth + reach), wz = s.position.z + nz * (halfWidth + reach);
        const double fx = std::floor(wx / cs + map.width * 0.5), fz = std::floor(wz / cs + map.height * 0.5);
        if (!(std::fabs(fx) < 1e9 && std::fabs(fz) < 1e9)) continue;
        const auto x = static_cast<std::int64_t>(fx), z = static_cast<std::int64_t>(fz);
        if (x >= 0 && z >= 0 && x < map.width && z < map.height && water[static_cast<std::size_t>(z * map.width + x)] != 0)
            return true;
        const auto cx = static_cast<std::int32_t>(std::clamp<std::int64_t>(x, 0, map.width - 1));
        const auto cz = static_cast<std::int32_t>(std::clamp<std::int64_t>(z, 0, map.height - 1));
        const double ground = osmTerrainHeight(map, cx, cz) * cs / 256.0;
        if (s.position.y - kRailingDrop > ground) return true;
    }
    return false;
}

} // namespace

std::int32_t osmPlaceStreetRailings(script::VM& vm, GridObj* grid, OsmApplyState& state) {
    if (state.gridRoads || !grid || !grid->data || !state.data) return 0;
    const GridData& map = *grid->data;
    const std::vector<std::uint8_t>& water = state.data->waterCells;
    const std::string name = osmPickSignTemplate(grid, "VESK_OSM_RAILING", kRailingDefaults, std::size(kRailingDefaults));
    std::int32_t placed = 0;
    if (!name.empty() && water.size() == map.cells()) {
        const RailingLayout layout = railingLayoutOf(name);
        const bool debug = envVar("VESK_DEBUG_OSM") != nullptr;
        const std::vector<CurveJunction> junctions = findCurveJunctions(map);
        // The placements add items to the map: the curves are read by index from the live list.
        for (std::size_t i = 0; i < grid->data->curves.size() && placed < kRailingCap; ++i) {
            const GridData::CurveRoad curve = grid->data->curves[i];
            if (curve.kind < kCurveSmallRoad || curve.kind > kCurveAlley || curve.level != 0 ||
                (curve.flags & kCurveRoundabout) != 0)
                continue;
            float t0 = 0, t1 = 0;
            curveTrims(junctions, static_cast<int>(i), t0, t1);
            const float length = curveLength(curve);
            if (!(length - t0 - t1 >= kRailingShortest)) continue;
            const double halfWidth = curveProfile(curve.kind).halfWidth;
            for (const CurveSample& s : sampleCurveRange(curve, t0 + 2.0f, length - t1 - 2.0f, layout.step))
                for (int side : {-1, 1}) {
                    const double nx = side * s.side.x, nz = side * s.side.z;
                    if (!railingWanted(*grid->data, water, s, nx, nz, halfWidth)) continue;
                    const double reach = halfWidth - 0.3 + layout.outward;
                    const double wx = s.position.x + nx * reach, wz = s.position.z + nz * reach;
                    const OsmPoint at = osmCellOfWorld(*grid->data, wx, wz);
                    const std::int32_t height = osmHeightUnits(*grid->data, s.position.y);
                    const double fx = layout.facesOut ? nx : nz, fz = layout.facesOut ? nz : -nx;
                    if (osmPlaceDirect(vm, grid, state, name, at, {fx, fz}, railingUse(height)) < 0) continue;
                    if (debug && placed % 10 == 0)
                        logWrite(LogLevel::Info, formatString("osm: railing at world %.0f, %.0f", wx, wz));
                    ++placed;
                }
        }
    }
    logWrite(LogLevel::Info, formatString("osm: %d railings along streets by the water", placed));
    return placed;
}

} // namespace vesk::engine
