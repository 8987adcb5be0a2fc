// Street lamps at a regular spacing along the street curves, kept clear of the lamps that the
// imported furniture points placed.
#include "engine/realmap/build/streets/dressing.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/curves/junctions.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/place_rules.h"
#include "engine/realmap/build/placement.h"

#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace {

// Each list is in order of preference; a later name is used only when the grid does not know the
// earlier ones.
const char* const kSmallRoadLamps[] = {"street-light01", "old-streetlamp"};
const char* const kAlleyLamps[] = {"old-streetlamp", "street-light01"};
const char* const kLargeLamps[] = {"street-light-large", "street-light01"};

// No lamp within this many cells of a lamp from the furniture points.
constexpr double kLampKeepAway = 6.0;
// Usable stretch: the trimmed curve less this much at each end (world units).
constexpr float kLampEndMargin = 4.0f;

// Spacing in real metres; osmPlaceStreetLamps turns it into world units with the import's scale.
double lampSpacingMetres(int kind) {
    if (kind == kCurveAlley) return 20;
    if (kind == kCurveSmallRoad) return 28;
    return 32;
}

} // namespace

// Walks the trimmed stretch of each ground-level street curve in steps of the spacing and returns
// how many lamps found a place. Grid-road mode and absent data give 0.
std::int32_t osmPlaceStreetLamps(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::vector<OsmPoint>& lampPoints) {
    if (state.gridRoads || !grid || !grid->data || !state.data) return 0;
    // The furniture points' lamps by 8-cell block; a coordinate truncated, then divided with
    // truncation toward zero (so the blocks either side of 0 meet at 0).
    OsmPointBuckets buckets(8, 1, OsmPointBuckets::Rounding::TowardZero);
    for (const OsmPoint& p : lampPoints) buckets.add(p);
    const std::vector<CurveJunction> junctions = findCurveJunctions(*grid->data);
    const std::string smallLamp = osmFirstKnownTemplate(grid, kSmallRoadLamps, std::size(kSmallRoadLamps));
    const std::string alleyLamp = osmFirstKnownTemplate(grid, kAlleyLamps, std::size(kAlleyLamps));
    const std::string largeLamp = osmFirstKnownTemplate(grid, kLargeLamps, std::size(kLargeLamps));
    const double metresPerCell = state.data->metresPerCell;

    std::int32_t placed = 0;
    for (std::size_t i = 0; i < grid->data->curves.size(); ++i) {
        // Held as a copy, so nothing that the placing calls below do to the curve list can
        // invalidate it.
        const GridData::CurveRoad curve = grid->data->curves[i];
        if (curve.level != 0 || curve.kind == kCurveGroundMetro || curve.kind == kCurveElevatedMetro ||
            curve.kind == kCurveDoubleTrack)
            continue;
        const std::string& name = curve.kind == kCurveSmallRoad ? smallLamp : curve.kind == kCurveAlley ? alleyLamp : largeLamp;
        const double cs = grid->data->cellSize;
        // Metres to cells, then cells to world units: 28 m at 2 m per cell is 14 cells, or 42
        // units at a cell size of 3.
        const double spacing = lampSpacingMetres(curve.kind) / metresPerCell * cs;
        // A record without a usable scale would give no spacing at all.
        if (name.empty() || !(spacing > 0 && spacing < 1e9)) continue;
        float t0 = 0, t1 = 0;
        curveTrims(junctions, static_cast<int>(i), t0, t1);
        const float length = curveLength(curve);
        const double from = t0 + kLampEndMargin, to = length - t1 - kLampEndMargin;
        // A stretch shorter than half a spacing gets no lamp, so with a spacing of 42 it must be
        // at least 21 long. The negated test also turns away a NaN length.
        if (!(to - from >= spacing * 0.5)) continue;

        const CurveProfile& profile = curveProfile(curve.kind);
        // Alley lamps stand outside the profile's edge, the others just behind the kerb.
        const double offset = curve.kind == kCurveAlley ? profile.halfWidth + 1.2 : profile.kerbOffset + 0.7;
        struct Pass {
            int side;
            double start;
        };
        std::vector<Pass> passes;
        // Large roads and avenues are lit from both sides in a staggered pattern: with a spacing
        // of 48, the second side starts 24 further on.
        if (curve.kind == kCurveLargeRoad || curve.kind == kCurveAvenue) {
            passes = {{1, from}, {-1, from + spacing * 0.5}};
        } else {
            // Other streets have lamps on one side, picked by a hash of the curve's index, so the
            // side stays the same along the whole curve.
            const std::uint64_t h = osmFmix64(static_cast<std::uint64_t>(i) * 7919u + 3u);
            passes = {{(h & 1) != 0 ? 1 : -1, from}};
        }
        for (const Pass& pass : passes) {
            if (pass.start > to) continue;
            for (const CurveSample& s : sampleCurveRange(curve, static_cast<float>(pass.start), static_cast<float>(to),
                                                         static_cast<float>(spacing))) {
                const double nx = s.side.x, nz = s.side.z;
                const OsmPoint at = osmCellOfWorld(*grid->data, s.position.x + nx * offset * pass.side,
                                                   s.position.z + nz * offset * pass.side);
                // The range test comes first, so that NaN and huge coordinates never reach the
                // block lookup. The buckets hold the furniture points' lamps only; lamps placed in
                // this loop are not added.
                if (!(std::fabs(at.x) < 1e9 && std::fabs(at.z) < 1e9) || buckets.anyWithin(at, kLampKeepAway)) continue;
                const bool plain = curve.kind == kCurveSmallRoad || curve.kind == kCurveAlley;
                // Small-road and alley lamps all get one fixed direction. The others are directed
                // along the road, opposite ways on the two sides: with a side vector of (1, 0),
                // side 1 gets (0, 1) and side -1 gets (0, -1).
                const double fx = plain ? 0 : -pass.side * nz, fz = plain ? -1 : pass.side * nx;
                const OsmFacingRule use =
                    osmDirectUse({OsmCellClass::Free, OsmCellClass::Road, OsmCellClass::Paved, OsmCellClass::Parcel},
                                 osmHeightUnits(*grid->data, s.position.y), true);
                if (osmPlaceDirect(vm, grid, state, name, at, {fx, fz}, use) >= 0) ++placed;
            }
        }
    }
    logWrite(LogLevel::Info, formatString("osm: %d street lamps", placed));
    return placed;
}

} // namespace vesk::engine
