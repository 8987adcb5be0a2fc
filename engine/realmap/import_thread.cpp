// The import start, its thread and the import body with the terrain step.
#include "engine/realmap/import_thread.h"

#include "core/log.h"
#include "engine/realmap/classification.h"
#include "engine/realmap/import_finish.h"
#include "engine/realmap/map_data_fetch.h"
#include "engine/realmap/state.h"
#include "engine/realmap/satellite_picture.h"
#include "engine/realmap/tile_service.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <thread>

namespace vesk::engine {

namespace {

// Runs one import from the start request to its published result. osmStartImport checks the
// request, claims the shared state under the import mutex and detaches a thread; that thread runs
// osmImportArea, which fills one ImportData step by step, and then publishes success or failure
// under the same mutex. The generation number taken at the start ties a thread to its request, so
// a superseded run leaves the state alone when it ends. The record stays private to the thread
// until it is published.
constexpr int kTerrainMaxTiles = 36;
constexpr double kImportCellMetres = 3.0;

// Both values change under one lock, so a reader holding the mutex never pairs the new step with
// the old progress.
void publishImportStep(std::int32_t step, float progress) {
    OsmState& s = osmState();
    std::lock_guard<std::mutex> hold(s.importMutex);
    s.importStep = step;
    s.importProgress = progress;
}

// Terrarium encoding: metres = R * 256 + G + B / 256 - 32768 (pixels are B, G, R, A).
double terrariumMetres(const std::uint8_t* pixel) {
    // For example R 128, G 100, B 128 gives 32768 + 100 + 0.5 - 32768 = 100.5 m.
    return pixel[2] * 256.0 + pixel[1] + pixel[0] / 256.0 - 32768.0;
}

enum class TerrainOutcome { Heights, NoHeights, Failed, Cancelled };

// Step 1: the height grid, one value per cell at its north-west corner.
TerrainOutcome fetchTerrain(const OsmAreaFrame& f, std::int32_t flags, std::vector<double>& heights) {
    const int zoom = osmTerrainZoom(f);
    publishImportStep(1, 0);
    OsmTileSet tiles;
    if (!osmFetchTiles(tiles, zoom, 2, 1, f.xmin, f.ymin, f.xmax, f.ymax)) {
        // Cancellation is tested first, so that a fetch cut short by the user is not reported as
        // an elevation failure.
        if (osmState().importCancel.load()) return TerrainOutcome::Cancelled;
        // Heights are essential only when terrain was asked for. A water import goes on with
        // `heights` empty, and the water fill then skips its height rules.
        return (flags & kOsmTerrain) ? TerrainOutcome::Failed : TerrainOutcome::NoHeights;
    }
    const auto width = static_cast<std::size_t>(f.width), length = static_cast<std::size_t>(f.length);
    heights.assign(width * length, 0.0);
    for (std::size_t r = 0; r < length; ++r) {
        // No half cell is added, so row 0 lies exactly on the frame's north edge and column 0 on
        // its west edge.
        const double y = f.y + (static_cast<double>(r) - f.length / 2.0) * f.cell;
        for (std::size_t c = 0; c < width; ++c) {
            const double x = f.x + (static_cast<double>(c) - f.width / 2.0) * f.cell;
            OsmBlockSample sample;
            if (!osmSampleTiles(tiles, x, y, sample)) continue;  // a missing tile gives 0 m
            const double fx = sample.fx, fy = sample.fy;
            // Bilinear blend of four decoded heights, with fx weighting the second and fourth
            // pixel and fy the third and fourth. With fx = 0.25 and fy = 0.5 the weights are
            // 0.375, 0.125, 0.375 and 0.125, which add up to 1.
            heights[r * width + c] = terrariumMetres(sample.pixel[0]) * (1 - fx) * (1 - fy) +
                                     terrariumMetres(sample.pixel[1]) * fx * (1 - fy) +
                                     terrariumMetres(sample.pixel[2]) * (1 - fx) * fy +
                                     terrariumMetres(sample.pixel[3]) * fx * fy;
        }
    }
    return TerrainOutcome::Heights;
}

void logImportSummary(const ImportData& d) {
    char line[320];
    std::snprintf(line, sizeof line,
                  "osm: import data: %zu roads, %zu buildings, %zu trees, %zu areas, %zu furniture points, terrain %d, "
                  "satellite %dx%d",
                  d.roads.size(), d.buildings.size(), d.trees.size(), d.areas.size(), d.furniturePoints.size(),
                  d.terrainHeights.empty() ? 0 : 1, d.satelliteWidth, d.satelliteHeight);
    logWrite(LogLevel::Info, line);
}

} // namespace

OsmImportHooks& osmImportHooks() {
    static OsmImportHooks hooks;
    return hooks;
}

OsmAreaFrame osmAreaFrame(double x, double y, double cell, std::int32_t width, std::int32_t length) {
    OsmAreaFrame f;
    f.x = x;
    f.y = y;
    f.cell = cell;
    f.width = width;
    f.length = length;
    // (x, y) is the centre of the area. Halving with 2.0 keeps the half cell of an odd width: 5
    // cells reach 2.5 cells to each side.
    f.xmin = x - width / 2.0 * cell;
    f.xmax = x + width / 2.0 * cell;
    f.ymin = y - length / 2.0 * cell;
    f.ymax = y + length / 2.0 * cell;
    // y grows southwards, so the smallest y is the northern edge.
    f.north = mercatorLat(f.ymin);
    f.south = mercatorLat(f.ymax);
    f.west = mercatorLon(f.xmin);
    f.east = mercatorLon(f.xmax);
    return f;
}

int osmTerrainZoom(const OsmAreaFrame& f) {
    for (int zoom = 14; zoom >= 5; --zoom) {
        const double n = std::ldexp(1.0, zoom);
        // Counts the tiles touched, not the span: 4.1 tile widths touch 5 or 6 columns depending
        // on where they begin. A square frame of side 0.001 spans about 8.2 tiles at zoom 13, at
        // least 81 in all, but about 4.1 at zoom 12, at most 36, so 12 is chosen.
        const double tiles = (std::floor(f.ymax * n) - std::floor(f.ymin * n) + 1) *
                             (std::floor(f.xmax * n) - std::floor(f.xmin * n) + 1);
        if (tiles <= kTerrainMaxTiles) return zoom;
    }
    return 4;
}

// Success is signalled by a non-null `result` alone. A cancelled run returns with `message` empty,
// and the caller tells it from a failure by the cancel flag. `detail` may be null.
void osmImportArea(std::int32_t flags, std::string& message, std::shared_ptr<ImportData>& result, double x, double y,
                   double cell, std::int32_t width, std::int32_t length, std::string* detail) {
    result.reset();
    std::string why;  // the failure's detail, for the log
    const OsmAreaFrame frame = osmAreaFrame(x, y, cell, width, length);
    auto data = std::make_shared<ImportData>();
    data->width = width;
    data->length = length;
    data->flags = flags;
    data->metresPerCell = 2.5;  // until the classification knows better
    // The mean of the edge latitudes, which differs slightly from the latitude of the centre y
    // because the projection is not linear.
    data->centreLat = (frame.north + frame.south) / 2;
    data->centreLon = (frame.west + frame.east) / 2;

    std::vector<double> heights;
    // Water needs the heights too, even when the grid keeps its own terrain.
    if (flags & (kOsmTerrain | kOsmWater)) {
        switch (fetchTerrain(frame, flags, heights)) {
        case TerrainOutcome::Cancelled: return;
        case TerrainOutcome::Failed:
            message = "elevation";
            if (detail)
                *detail = "the elevation tiles of zoom " + std::to_string(osmTerrainZoom(frame)) +
                          " failed (more than a quarter of them)";
            return;
        case TerrainOutcome::NoHeights:
        case TerrainOutcome::Heights: break;
        }
        if (!heights.empty() && osmImportHooks().heightGrid) osmImportHooks().heightGrid(heights, width, length);
    }
    // Sized even without the water option, so the layer always has one entry per cell. The factors
    // are widened before multiplying.
    data->waterCells.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(length), 0);

    OsmMapData mapData;
    if (flags & (kOsmWater | kOsmTrees | kOsmCityFeatures | kOsmBuildings)) {
        if (!osmFetchMapData(flags, frame.south, frame.west, frame.north, frame.east, mapData, message, why)) {
            if (detail) *detail = why;
            return;
        }
    }

    publishImportStep(4, 0);
    OsmWorkingLists lists;
    const OsmImportRequest request{x, y, cell, width, length, flags};
    osmClassifyElements(*data, mapData.answer, request, lists);
    mapData = OsmMapData();  // the tree can be large: gone before the picture is assembled
    // The order matters: post-processing works on the classified record and lists, and the zone
    // and row steps follow it.
    osmPostProcess(*data, lists, heights);
    osmSettleBuildingZones(*data, lists);
    osmBuildingRows(*data);

    if ((flags & kOsmSatellite) && !osmSatelliteStep(*data, frame)) return;

    logImportSummary(*data);
    result = std::move(data);
}

void osmImportThreadMain(OsmImportArguments args) {
    osmMarkWorkerThread();
    std::string message, detail;
    std::shared_ptr<ImportData> result;
    // An exception leaving a thread's function would end the process, so failures become a message
    // here. bad_alloc comes first because it derives from std::exception.
    try {
        osmImportArea(args.flags, message, result, args.x, args.y, args.cell, args.width, args.length, &detail);
    } catch (const std::bad_alloc& e) {
        result.reset();
        message = e.what();
        detail = "out of memory";
    } catch (const std::exception& e) {
        result.reset();
        message = e.what();
        detail = "an exception ended the import";
    }
    OsmState& s = osmState();
    std::string failure;  // logged once the lock is let go
    {
        std::lock_guard<std::mutex> hold(s.importMutex);
        // Tested before the cancel flag, because a later start clears that flag for its own run. A
        // dropped `result` is freed after the lock is released, since it was declared outside this
        // block.
        if (args.generation != s.importGeneration) return;  // cancelled, or a newer import runs
        if (s.importCancel.load()) {
            s.importState = OsmImportState::Idle;
        } else if (result) {
            s.importState = OsmImportState::Ready;
            s.importResult = std::move(result);
        } else {
            s.importState = OsmImportState::Failed;
            s.importMessage = message.empty() ? "failed" : message;
            failure = s.importMessage + ": " + (detail.empty() ? "the import ended without a result" : detail);
        }
    }
    if (!failure.empty()) logWrite(LogLevel::Warn, "osm: import failed: " + failure);
}

bool osmStartImport(std::int32_t width, std::int32_t length, std::int32_t flags) {
    OsmState& s = osmState();
    if (!s.areaSet) return false;
    // Outside these sizes width x length and the picture sizes stop making sense (and overflow).
    if (width < kOsmImportMinCells || width > kOsmImportMaxCells || length < kOsmImportMinCells ||
        length > kOsmImportMaxCells)
        return false;
    OsmImportArguments args;
    args.x = s.areaX;
    args.y = s.areaY;
    // Converts 3 m times the area scale into Mercator units at the area's latitude, as a unit
    // covers fewer metres towards the poles.
    args.cell = kImportCellMetres * s.areaScale / mercatorMetresPerUnit(mercatorLat(s.areaY));
    args.width = width;
    args.length = length;
    args.flags = flags;
    std::shared_ptr<ImportData> previous;  // freed after the lock is let go
    {
        std::lock_guard<std::mutex> hold(s.importMutex);
        // A finished result not yet being applied does not block a new start; it is discarded
        // below.
        if (s.importState == OsmImportState::Importing || s.importState == OsmImportState::Applying) return false;
        args.generation = ++s.importGeneration;
        s.importState = OsmImportState::Importing;
        s.importStep = 0;
        s.importProgress = 0;
        s.importMessage.clear();
        previous = std::move(s.importResult);
        s.importResult.reset();
        // Cleared under the same lock that raises the generation, before the new thread exists.
        s.importCancel.store(false);
    }
    osmCacheRoot();  // taken here, for the import's threads
    std::thread(osmImportThreadMain, args).detach();
    return true;
}

} // namespace vesk::engine
