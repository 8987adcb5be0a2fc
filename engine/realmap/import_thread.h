#pragma once
// The import of the selected area: started by the scripts, run on a detached thread of its own
// that fills one ImportData record (terrain heights, map data, classification, satellite
// picture) and publishes it, a failure or nothing (after a cancel) under the import lock.
#include "engine/realmap/import_data.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::engine {

// Grid sizes an import accepts each way, in cells.
constexpr std::int32_t kOsmImportMinCells = 16;
constexpr std::int32_t kOsmImportMaxCells = 8192;

// The body of veskOsmImportStart: false without a selected area, with a size outside
// 16..8192, or while an import runs or an apply is in progress. Main thread.
bool osmStartImport(std::int32_t width, std::int32_t length, std::int32_t flags);

struct OsmImportArguments {
    double x = 0;     // the area centre, Web Mercator
    double y = 0;
    double cell = 0;  // one cell in Web Mercator units
    std::int32_t width = 0;
    std::int32_t length = 0;
    std::int32_t flags = 0;
    std::int32_t generation = 0;
};

// The thread: runs the body and publishes its outcome unless a newer generation exists.
void osmImportThreadMain(OsmImportArguments args);

// The import body. On success `result` holds the new record; on failure it stays empty and
// `message` may say why ("elevation", "connection", "server <n>", "data"), and `detail` what went
// wrong, for the log; after a cancel all stay empty. May throw standard exceptions (a failed
// allocation).
void osmImportArea(std::int32_t flags, std::string& message, std::shared_ptr<ImportData>& result, double x, double y,
                   double cell, std::int32_t width, std::int32_t length, std::string* detail = nullptr);

// The area's frame in Web Mercator units (x east, y south) and its edges in degrees.
struct OsmAreaFrame {
    double x = 0, y = 0, cell = 0;
    std::int32_t width = 0, length = 0;
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    double north = 0, south = 0, west = 0, east = 0;
};
OsmAreaFrame osmAreaFrame(double x, double y, double cell, std::int32_t width, std::int32_t length);

// The highest zoom from 14 down to 5 whose tiles over the frame number at most 36, else 4.
int osmTerrainZoom(const OsmAreaFrame& frame);

// Hooks for tests, set before an import starts: the pause between the two download passes, and
// an observer of the terrain step's height grid (metres, row by row from the north).
struct OsmImportHooks {
    double retryPauseSeconds = 5.0;
    std::function<void(const std::vector<double>& heights, std::int32_t width, std::int32_t length)> heightGrid;
};
OsmImportHooks& osmImportHooks();

} // namespace vesk::engine
