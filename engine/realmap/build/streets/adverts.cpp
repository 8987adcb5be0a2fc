// Advertising in built-up parts of the map: posters on the side walls of buildings next to the
// pavement, billboards beside larger streets and advertising columns at junctions.
#include "engine/realmap/build/streets/dressing.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/curves/junctions.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnishing.h"
#include "engine/realmap/build/place_rules.h"
#include "engine/realmap/build/placement.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace {

// Walks the ground-level streets curve by curve and tries both sides of every sample for a wall
// poster and a billboard, then goes over the junctions for advertising columns. One AdvertRun
// carries the template lists, the spacing buckets and the counts through all of it. A spot is
// filed and counted only after its placement returned a non-negative result, so a refused one does
// not block its neighbours. Since the buckets fill as the walk goes on, curves with a lower index
// take spots first.
const char* const kColumnNames[] = {"ad-pole", "old-ad-pole"};

// Curves shorter than this between their trims get no advertising; samples keep this far from
// the trimmed ends (world units).
constexpr float kAdvertShortest = 15.0f;
// Both ends together take 12 units, so the shortest accepted curve still leaves a range of 3 to
// sample. Above 7.5 that range would run backwards.
constexpr float kAdvertEndMargin = 6.0f;
// In cells, unlike the two world-unit lengths above, because the buckets hold cell positions.
constexpr double kWallPosterApart = 10.0;
constexpr double kBillboardApart = 45.0;

// Holds references to the caller's VM and state, so it must not outlive the call that builds it.
struct AdvertRun {
    script::VM& vm;
    GridObj* grid;
    OsmApplyState& state;
    OsmAdvertTemplates lists;  // city: billboards, street: posters, wall: wall posters
    OsmPointBuckets wallPosters;  // 16-cell blocks; kept 10 cells apart: 3 x 3 blocks
    OsmPointBuckets billboards;   // kept 45 cells apart: 7 x 7 blocks
    OsmAdvertCounts counts{};
};

// The class of cell floor(at) when it lies inside the map's border ring, else none.
bool advertCellIs(const AdvertRun& run, OsmPoint at, std::initializer_list<OsmCellClass> classes) {
    const GridData& map = *run.grid->data;
    const double fx = std::floor(at.x), fz = std::floor(at.z);
    // Written as a negated range test so that a NaN position also gives false. On a map 100 cells
    // wide, columns 1 to 98 pass.
    if (!(fx >= 1 && fx <= map.width - 2 && fz >= 1 && fz <= map.height - 2)) return false;
    // Row-major index without a bounds check of its own: it relies on the size comparison at the
    // start of osmPlaceStreetAdverts.
    const std::uint8_t cls = run.state.cells[static_cast<std::size_t>(fz) * static_cast<std::size_t>(map.width) +
                                             static_cast<std::size_t>(fx)];
    return std::any_of(classes.begin(), classes.end(), [cls](OsmCellClass c) { return cls == static_cast<std::uint8_t>(c); });
}

void advertsBesideSample(AdvertRun& run, int kind, const CurveSample& s, double halfWidth) {
    const GridData& map = *run.grid->data;
    const double cs = map.cellSize;
    const double tl = std::hypot(s.tangent.x, s.tangent.z);
    // Rejects a degenerate or NaN tangent before the divisions below.
    if (!(tl >= 0.000001)) return;
    const OsmPoint c = osmCellOfWorld(map, s.position.x, s.position.z);
    const double tx = s.tangent.x / tl, tz = s.tangent.z / tl;
    for (int side : {-1, 1}) {
        const double nx = side * s.side.x, nz = side * s.side.z;
        // Out across the pavement to the first cell that is not street.
        double d = halfWidth / cs + 0.5;
        while (d < halfWidth / cs + 3.0 && advertCellIs(run, {c.x + d * nx, c.z + d * nz}, {OsmCellClass::Road})) d += 1;
        // With a half width of 6 and a cell size of 4, d starts at 2.0 and may step to 3, 4 and 5.
        // If the cell there is still street, the class test below drops this side.
        const OsmPoint q{c.x + d * nx, c.z + d * nz};
        if (!advertCellIs(run, q, {OsmCellClass::Free, OsmCellClass::Parcel}) ||
            !osmBuiltUpAround(map.width, map.height, run.state, q.x, q.z))
            continue;
        // One hash of the position, in eighths of a cell, settles every choice for this side,
        // using different bits or remainders. The result therefore depends on the place alone, not
        // on a random state.
        const std::uint64_t h = osmPositionHash(q, 8, 2654435761u, 1);
        const auto hl = static_cast<std::uint32_t>(h);

        // Looks one cell ahead and one cell back along the street for a building, whose side wall
        // then borders the spot. An empty street list rules out the wall list as well.
        if (!run.lists.street.empty())
            for (int t : {-1, 1}) {
                // The remainder test lets about one position in three through.
                if (!advertCellIs(run, {q.x + t * tx, q.z + t * tz}, {OsmCellClass::Building}) || hl % 3 != 0 ||
                    run.wallPosters.anyWithin(q, kWallPosterApart))
                    continue;
                // Wall templates need a street kind above 0 and bit 8 of the hash. Either way the
                // chosen list is not empty, which the modulo below depends on.
                const bool onWall = kind > 0 && !run.lists.wall.empty() && (h & 0x100) != 0;
                const std::vector<std::string>& list = onWall ? run.lists.wall : run.lists.street;
                const std::string& name = list[(hl >> 11) % list.size()];
                // The poster goes to the centre of the cell: q.x = 12.7 becomes 12.5. After a
                // refusal the other direction is still tried.
                if (osmPlaceAdvert(run.vm, run.grid, run.state, name, std::floor(q.x) + 0.5, std::floor(q.z) + 0.5, -t * tz,
                                   t * tx) < 0)
                    continue;
                run.wallPosters.add(q);
                ++run.counts.wallPosters;
                break;
            }

        // A billboard needs open cells behind it and on both sides along the street. Requiring
        // bits 4 and 5 of the hash to be zero keeps about one position in four.
        if (kind > 0 && !run.lists.city.empty() &&
            advertCellIs(run, {q.x + nx, q.z + nz}, {OsmCellClass::Free, OsmCellClass::Parcel}) &&
            advertCellIs(run, {q.x + tx, q.z + tz}, {OsmCellClass::Free, OsmCellClass::Parcel}) &&
            advertCellIs(run, {q.x - tx, q.z - tz}, {OsmCellClass::Free, OsmCellClass::Parcel}) &&
            !run.billboards.anyWithin(q, kBillboardApart) && (h & 0x30) == 0) {
            const std::string& name = run.lists.city[(hl >> 13) % run.lists.city.size()];
            // Moved 0.4 cells away from the street; the direction passed with it points back at
            // the road.
            const OsmPoint at{q.x + 0.4 * nx, q.z + 0.4 * nz};
            if (osmPlaceAdvert(run.vm, run.grid, run.state, name, at.x, at.z, -nx, -nz) >= 0) {
                run.billboards.add(at);
                ++run.counts.billboards;
            }
        }
    }
}

void advertColumns(AdvertRun& run, const std::vector<CurveJunction>& junctions) {
    const std::string column = osmFirstKnownTemplate(run.grid, kColumnNames, std::size(kColumnNames));
    if (column.empty()) return;
    // Built on the first call and reused, as it depends on nothing in the run.
    static const OsmFacingRule use = osmDirectUse(
        {OsmCellClass::Free, OsmCellClass::Road, OsmCellClass::Paved, OsmCellClass::Parcel}, kOsmGroundHeight, true);
    for (const CurveJunction& junction : junctions) {
        // With fewer than three arms, two curves merely meet end to end.
        if (junction.arms.size() < 3) continue;
        const bool streets = std::all_of(junction.arms.begin(), junction.arms.end(), [](const CurveArm& arm) {
            return arm.kind >= kCurveSmallRoad && arm.kind <= kCurveAvenue && !arm.roundabout;
        });
        if (!streets) continue;
        const GridData& map = *run.grid->data;
        const OsmPoint c = osmCellOfWorld(map, junction.center.x, junction.center.z);
        // The two low hash bits must be zero, so about one built-up junction in four gets a
        // column.
        if (!osmBuiltUpAround(map.width, map.height, run.state, c.x, c.z) || (osmPositionHash(c, 16, 7, 13) & 3) != 0) continue;
        // In the corner between the first two arms.
        const render::Vec3 a = junction.arms[0].dir, b = junction.arms[1].dir;
        double dx = a.x + b.x, dy = a.y + b.y, dz = a.z + b.z;
        // Opposite arms cancel out: (1, 0) and (-1, 0) sum to zero and give no corner direction.
        // This also keeps the division below away from zero.
        if (std::hypot(dx, dz) < 0.1) continue;
        const double full = std::sqrt(dx * dx + dy * dy + dz * dz);
        dx /= full;
        dz /= full;
        // Half widths of 5 and 8 with a radius of 10 give 0.4 * 8 + 10 = 13.2 world units from the
        // centre.
        const double r = 0.4 * std::max(curveProfile(junction.arms[0].kind).halfWidth, curveProfile(junction.arms[1].kind).halfWidth) +
                         junction.radius;
        const OsmPoint at = osmCellOfWorld(map, junction.center.x + dx * r, junction.center.z + dz * r);
        if (osmPlaceDirect(run.vm, run.grid, run.state, column, at, {-dx, -dz}, use) >= 0) ++run.counts.columns;
    }
}

} // namespace

OsmAdvertCounts osmPlaceStreetAdverts(script::VM& vm, GridObj* grid, OsmApplyState& state) {
    if (state.gridRoads || !grid || !grid->data || state.cells.size() != grid->data->cells()) return {};
    // The reach must cover the spacing: one block of 16 cells covers 10, three cover 48 and so 45.
    // A larger spacing needs larger buckets, or near points go unseen.
    AdvertRun run{vm, grid, state, osmAdvertTemplates(grid), OsmPointBuckets(16, 1, OsmPointBuckets::Rounding::Floor),
                  OsmPointBuckets(16, 3, OsmPointBuckets::Rounding::Floor), {}};
    const std::vector<CurveJunction> junctions = findCurveJunctions(*grid->data);
    for (std::size_t i = 0; i < grid->data->curves.size(); ++i) {
        // A copy, so it stays valid whatever the placements do to the grid's list.
        const GridData::CurveRoad curve = grid->data->curves[i];
        if (curve.kind < kCurveSmallRoad || curve.kind > kCurveAvenue || curve.level != 0) continue;
        float t0 = 0, t1 = 0;
        curveTrims(junctions, static_cast<int>(i), t0, t1);
        const float length = curveLength(curve);
        if (!(length - t0 - t1 >= kAdvertShortest)) continue;
        const double halfWidth = curveProfile(curve.kind).halfWidth;
        for (const CurveSample& s :
             sampleCurveRange(curve, t0 + kAdvertEndMargin, length - t1 - kAdvertEndMargin, grid->data->cellSize))
            advertsBesideSample(run, curve.kind, s, halfWidth);
    }
    advertColumns(run, junctions);
    logWrite(LogLevel::Info, formatString("osm: advertising: %d posters on side walls, %d billboards, %d advertising columns",
                                          run.counts.wallPosters, run.counts.billboards, run.counts.columns));
    return run.counts;
}

} // namespace vesk::engine
