#pragma once
// The things the furnishing phase puts along the street curves that the street phase committed:
// lamps, railings by the water and on embankments, junction signs and lights, and advertising.
// Each step works on the grid's curves in index order and their junctions, and places through
// the facing placements of build/placement.h, so a refused thing changes nothing. Every choice
// comes from positions and curve indices: the same map gives the same things. In grid-road mode
// (state.gridRoads) a step places nothing and logs nothing. Main thread, inside the applier's
// edit batch; the state's record (`data`) must be set.
#include "engine/realmap/import_data.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct GridData;
struct OsmApplyState;

// A world point of the map (centre at 0) in the map's cell units.
OsmPoint osmCellOfWorld(const GridData& map, double x, double z);
// A world height as grid height units (256 per cell size), rounded; clamped to the int32 range.
std::int32_t osmHeightUnits(const GridData& map, double y);
// The seed hash of a cell position: fmix64(round(x * scale) * mx + round(z * scale) * mz) in
// wrapping 64-bit arithmetic. The position must be finite.
std::uint64_t osmPositionHash(OsmPoint at, double scale, std::uint64_t mx, std::uint64_t mz);

// Points (cells) filed by square block, to keep new things a distance away from them. A lookup
// visits the (2 reach + 1)^2 blocks around the point: O(reach^2 log blocks) plus their points.
class OsmPointBuckets {
public:
    // How a coordinate divided by the block size becomes a block number.
    enum class Rounding { Floor, TowardZero };
    OsmPointBuckets(double block, int reach, Rounding rounding) : block_(block), reach_(reach), rounding_(rounding) {}
    // True when a filed point lies less than `distance` from `at`. `at` must be finite.
    bool anyWithin(OsmPoint at, double distance) const;
    // Files a finite point; others are left out.
    void add(OsmPoint at);

private:
    std::pair<std::int64_t, std::int64_t> blockOf(OsmPoint at) const;
    double block_;
    int reach_;
    Rounding rounding_;
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<OsmPoint>> blocks_;
};

// Lamps at the kind's spacing along every street on the ground: both sides staggered on large
// roads and avenues, one side (by the curve index) elsewhere. None within 6 cells of a lamp that
// the furniture points placed (`lampPoints`, cells). Logs "osm: %d street lamps"; returns the
// count.
std::int32_t osmPlaceStreetLamps(script::VM& vm, GridObj* grid, OsmApplyState& state,
                                 const std::vector<OsmPoint>& lampPoints);

// Railing pieces along the sides of streets that lie beside water or above the ground near their
// edge. The template comes from VESK_OSM_RAILING (read at each call) or the defaults. Stops
// between curves once 3000 pieces stand. The covered cells keep their classes. Logs the count.
std::int32_t osmPlaceStreetRailings(script::VM& vm, GridObj* grid, OsmApplyState& state);

struct OsmJunctionSignCounts {
    std::int32_t lights = 0;
    std::int32_t signs = 0;  // give-way, stop and signposts
    std::int32_t direction = 0;
    std::int32_t oneWay = 0;
};
// Lights or signs on the corners of the street junctions, steered by the record's traffic
// nodes, direction signs up long main streets, one-way signs where one-way streets start and
// signposts at some footpath crossings in green areas. VESK_OSM_SIGN_* and VESK_OSM_SIGNTEST are
// read at each call; the test rows are not counted. Logs the counts.
OsmJunctionSignCounts osmPlaceJunctionSigns(script::VM& vm, GridObj* grid, OsmApplyState& state);

struct OsmAdvertCounts {
    std::int32_t wallPosters = 0;
    std::int32_t billboards = 0;
    std::int32_t columns = 0;
};
// Posters on building walls beside the pavement, billboards beside larger streets and
// advertising columns at some junctions, all in built-up parts only. Logs the counts.
OsmAdvertCounts osmPlaceStreetAdverts(script::VM& vm, GridObj* grid, OsmApplyState& state);

} // namespace vesk::engine
