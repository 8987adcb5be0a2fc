// The clean-up of classified map data in its fixed order, and the first of its steps: footways
// that merely trace a street are left out, since the street draws its own sidewalks.
#include "engine/realmap/post_processing.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/realmap/classification.h"
#include "engine/realmap/import_finish.h"

#include <map>
#include <utility>

namespace vesk::engine {

namespace {

struct SidewalkStreetSegment {
    OsmPoint a, b;
};


} // namespace

OsmPointKey osmPointKey(OsmPoint p) { return {std::llround(64 * p.x), std::llround(64 * p.z)}; }

void osmDropSidewalks(ImportData& data) {
    constexpr double kBin = 16;
    const double threshold = 9 / data.metresPerCell;
    // Bin (bx, bz) -> the street segments that come within the threshold of it. A segment goes
    // only into the bins along its own path, so a way that runs far out of the area costs memory
    // in proportion to its length, not to its bounding box.
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<SidewalkStreetSegment>> bins;
    // Only the bins of the footpaths' samples are looked into: a street is binned there alone,
    // however far beyond them it runs.
    OsmBinRange samples;
    bool anySample = false;
    for (const OsmRoad& road : data.roads) {
        if (road.footpath == 0 || road.line.size() < 2) continue;
        for (std::size_t i = 0; i + 1 < road.line.size(); ++i) {
            samples.add(road.line[i], kBin, !anySample);
            samples.add(osmMidpoint(road.line[i], road.line[i + 1]), kBin, false);
            anySample = true;
        }
    }
    for (const OsmRoad& road : data.roads) {
        if (!anySample || road.footpath != 0 || road.kind == OsmRoadKind::Pedestrian || road.kind >= OsmRoadKind::Rail) continue;
        for (std::size_t i = 0; i + 1 < road.line.size(); ++i) {
            const OsmPoint a = road.line[i], b = road.line[i + 1];
            osmForBinsAlongSegment(
                a, b, kBin, threshold, [&](std::int64_t bx, std::int64_t bz) { bins[{bx, bz}].push_back({a, b}); }, samples);
        }
    }

    auto nearStreet = [&](OsmPoint p) {
        const auto bin = bins.find({static_cast<std::int64_t>(std::floor(p.x / kBin)),
                                    static_cast<std::int64_t>(std::floor(p.z / kBin))});
        if (bin == bins.end()) return false;
        for (const SidewalkStreetSegment& s : bin->second)
            if (osmNearestOnSegment(s.a, s.b, p).distance < threshold) return true;
        return false;
    };

    std::int32_t kept = 0, dropped = 0;
    std::vector<OsmRoad> roads;
    roads.reserve(data.roads.size());
    for (OsmRoad& road : data.roads) {
        if (road.footpath != 0 && road.line.size() >= 2 && !bins.empty()) {
            std::int64_t samples = 0, near = 0;
            for (std::size_t i = 0; i + 1 < road.line.size(); ++i) {
                samples += 2;
                near += nearStreet(road.line[i]);
                near += nearStreet(osmMidpoint(road.line[i], road.line[i + 1]));
            }
            if (3 * near > 2 * samples) {
                ++dropped;
                continue;
            }
        }
        if (road.footpath != 0) ++kept;
        roads.push_back(std::move(road));
    }
    data.roads = std::move(roads);
    if (kept + dropped > 0)
        logWrite(LogLevel::Info,
                 formatString("osm: %d footways and paths, %d more along streets left out (sidewalks)", kept, dropped));
}

void osmPostProcess(ImportData& data, OsmWorkingLists& lists, const std::vector<double>& heights) {
    osmDropSidewalks(data);
    osmMergeDividedRoads(data.roads, lists.treeRows, data.metresPerCell);
    osmMergeDoubleTracks(data.roads, OsmRoadKind::Rail, 4.5);
    if (!data.tramLines.empty()) osmLayTramBeds(data);
    if (data.flags & kOsmWater) {
        osmFillWaterCells(data, lists, heights);
        osmShoreField(data, lists);
    }
    if ((data.flags & kOsmTerrain) && !heights.empty()) osmGroundHeights(data, heights);
    if (data.flags & kOsmTrees) osmTreesByKind(data, lists);
}

} // namespace vesk::engine
