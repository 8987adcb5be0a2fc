// Railway stations of the import beside the nearest double track: the building, the platforms and
// their lamps and benches.
#include "engine/realmap/apply/buildings.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnishing.h"
#include "engine/realmap/build/place_rules.h"
#include "engine/realmap/build/placement.h"

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace vesk::engine {

namespace {

// Curve kind of a double track.
constexpr std::int32_t kStationTrackKind = 6;
// A station farther than this (cells) from every double track is not built.
constexpr double kStationTrackReach = 20;
// The building stands this far (cells) from the track.
constexpr double kStationBuildingOffset = 6.5;

const char* const kStationBuildings[] = {"railway-station"};
const char* const kStationPlatforms[] = {"platform"};
const char* const kStationLamps[] = {"platformlamp01", "platformlamp02", "street-light01"};
const char* const kStationBenches[] = {"pbench-01"};

// Every double track sampled every 2 world units, in cells, with its unit ground direction.
std::vector<OsmStreetSample> stationRailPoints(const GridData& map) {
    std::vector<OsmStreetSample> points;
    const double cell = map.cellSize;
    if (!(cell > 0)) return points;
    for (std::size_t c = 0; c < map.curves.size(); ++c) {
        const GridData::CurveRoad& curve = map.curves[c];
        if (curve.kind != kStationTrackKind) continue;
        for (const CurveSample& sample : sampleCurve(curve, 2.0f)) {
            const double tx = sample.tangent.x, tz = sample.tangent.z;
            const double length = std::hypot(tx, tz);
            if (!(length > 1e-4)) continue;
            OsmStreetSample p;
            p.x = sample.position.x / cell + map.width / 2.0;
            p.z = sample.position.z / cell + map.height / 2.0;
            p.dirX = tx / length;
            p.dirZ = tz / length;
            p.street = static_cast<std::uint32_t>(c);
            points.push_back(p);
        }
    }
    return points;
}

// The gap to a parallel track on the far side of P's (5.5 to 14 cells beyond it along -N), 0 for
// none.
double stationIslandGap(const OsmStationRow& row) {
    double gap = 0;
    bool found = false;
    for (const OsmStreetSample& p : row.samples) {
        if (std::fabs(p.dirX * row.dirX + p.dirZ * row.dirZ) < 0.97) continue;
        const double ox = p.x - row.station.x, oz = p.z - row.station.z;
        const double along = ox * row.dirX + oz * row.dirZ, across = ox * row.normalX + oz * row.normalZ;
        if (!(std::fabs(along) < 24 && across > -14 && across < -5.5)) continue;
        if (!found || -across < gap) gap = -across;
        found = true;
    }
    return gap;
}

void buildStation(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::vector<OsmStreetSample>& points,
                  const OsmStation& station) {
    const OsmStreetSample* track = nullptr;
    double nearest = 0;
    for (const OsmStreetSample& p : points) {
        const double d = std::hypot(p.x - station.x, p.z - station.z);
        if (d < kStationTrackReach && (!track || d < nearest)) {
            track = &p;
            nearest = d;
        }
    }
    if (!track) return;
    // P on the track, D along it and N from it towards the station.
    const OsmStreetSample& P = *track;
    const double side = P.dirX * (station.z - P.z) - P.dirZ * (station.x - P.x) >= 0 ? 1.0 : -1.0;
    OsmStationRow row{vm, grid, state, osmFirstKnownTemplate(grid, kStationPlatforms, std::size(kStationPlatforms)), P,
                      P.dirX, P.dirZ, points, -side * P.dirZ, side * P.dirX};
    const double nX = row.normalX, nZ = row.normalZ;
    const double gap = stationIslandGap(row);

    const std::string building = osmFirstKnownTemplate(grid, kStationBuildings, std::size(kStationBuildings));
    if (!building.empty()) {
        const OsmPoint b = osmStationSnap(row, P.x, P.z);
        const OsmPoint at{b.x + kStationBuildingOffset * nX, b.z + kStationBuildingOffset * nZ};
        if (osmPlaceFacing(vm, grid, state, building, at.x, at.z, nX, nZ) >= 0) {
            ++state.stationCount;
            state.stations.push_back({at.x, at.z, nX, nZ});
        }
    }

    if (!row.platform.empty()) {
        osmPlaceStationRow(row, 2.5, -1);
        osmPlaceStationRow(row, 3.5, 1);
        if (gap > 0) {
            osmPlaceStationRow(row, 0.5 - gap / 2, 1);
            osmPlaceStationRow(row, -gap / 2 - 0.5, -1);
        }
    }

    const std::string lamp = osmFirstKnownTemplate(grid, kStationLamps, std::size(kStationLamps));
    const std::string bench = osmFirstKnownTemplate(grid, kStationBenches, std::size(kStationBenches));
    std::vector<double> offsets{3.0};
    if (gap > 0) offsets.push_back(-gap / 2);
    for (const int s : {-21, -15, -9, -3, 3, 9, 15}) {
        const OsmPoint q = osmStationSnap(row, P.x + s * P.dirX, P.z + s * P.dirZ);
        // Benches where lround((s + 24) / 6) is odd, lamps where it is even.
        const bool isBench = (std::lround((s + 24) / 6.0) & 1) != 0;
        const std::string& name = isBench ? bench : lamp;
        if (name.empty()) continue;
        // A bench faces the track (-N), a lamp turns a quarter from N.
        const OsmPoint facing = isBench ? OsmPoint{-nX, -nZ} : OsmPoint{-nZ, nX};
        for (const double offset : offsets)
            osmPlaceDirect(vm, grid, state, name, {q.x + offset * nX, q.z + offset * nZ}, facing, osmStationFurnitureUse());
    }
    logWrite(LogLevel::Info, formatString("osm: station '%s' built: %d platform pieces%s", station.name.c_str(), row.placed,
                                          gap > 0 ? ", with an island platform" : ""));
}

} // namespace

void osmBuildStations(script::VM& vm, GridObj* grid, OsmApplyState& state) {
    if (!grid || !grid->data) return;
    const std::vector<OsmStreetSample> points = stationRailPoints(*grid->data);
    for (const OsmStation& station : state.data->stations) buildStation(vm, grid, state, points, station);
}

} // namespace vesk::engine
