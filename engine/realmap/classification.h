#pragma once
// Step 4 of the import: the map data turned into the record's lists, then the geometric
// clean-up, both on the import thread on the record it alone owns.
#include "engine/realmap/import_data.h"
#include "engine/realmap/osm_json.h"

#include <cstdint>
#include <vector>

namespace vesk::engine {

// The area as the classification sees it: centre (Web Mercator), units per cell, size, options.
struct OsmImportRequest {
    double cx = 0;
    double cz = 0;
    double cell = 0;
    std::int32_t width = 0;
    std::int32_t length = 0;
    std::int32_t flags = 0;
};

// Lists the classification gathers for the post-processing; freed with the import body.
struct OsmWorkingLists {};

// Fills the record from the parsed answer (a null value when no map data was fetched).
void osmClassifyElements(ImportData& data, const OsmJson& answer, const OsmImportRequest& request,
                         OsmWorkingLists& lists);

// The clean-up steps in their order; `heights` is the terrain step's grid, empty when absent.
void osmPostProcess(ImportData& data, OsmWorkingLists& lists, const std::vector<double>& heights);

} // namespace vesk::engine
