#pragma once
// The import of the selected area: started by the scripts, run on a detached thread of its own
// that fills one ImportData record (terrain heights, map data, classification, satellite
// picture) and publishes it, a failure or nothing (after a cancel) under the import lock.
#include "engine/realmap/import_area.h"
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

} // namespace vesk::engine
