#pragma once
// Step 4 of the import: the map data turned into the record's lists, then the geometric
// clean-up, both on the import thread on the record it alone owns.
#include "engine/realmap/import_data.h"
#include "engine/realmap/json.h"

#include <cstdint>
#include <string>
#include <utility>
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

struct OsmSmallPond {
    std::vector<OsmPoint> outline;
    std::vector<OsmSegment> edges;
};

struct OsmRiver {
    std::vector<OsmPoint> line;
    double widthCells = 0;
};

// A wood, scrub, park or orchard; its trees get its kind.
struct OsmTreeArea {
    std::vector<OsmSegment> edges;
    double density = 0;
    OsmTreeKind kind = OsmTreeKind::Wood;
};

// Lists the classification gathers for the post-processing; freed with the import body.
struct OsmWorkingLists {
    std::vector<std::vector<OsmPoint>> treeRows;
    std::vector<OsmSegment> waterEdges;
    std::vector<OsmSmallPond> smallPonds;
    std::vector<OsmRiver> rivers;
    std::vector<OsmSegment> coastEdges;
    std::vector<OsmTreeArea> treeAreas;
    std::vector<OsmSegment> commercialEdges;
    std::vector<OsmSegment> industrialEdges;
    std::vector<std::vector<OsmSegment>> greenOutlines;  // edges of closed green shapes
};

// Fills the record from the parsed answer (a null value when no map data was fetched): sets
// `metresPerCell`, classifies every element in order and ends with osmRasterizeGreens.
void osmClassifyElements(ImportData& data, const OsmJson& answer, const OsmImportRequest& request,
                         OsmWorkingLists& lists);

// The points of an "out geom" geometry array in cells of the request's grid. Entries that are not
// objects, entries off the world and entries whose position is not a finite number are skipped.
std::vector<OsmPoint> osmGeometryPoints(const OsmJson& geometry, const OsmImportRequest& request);

// One "lat"/"lon" pair in cells; false when either is missing or unusable (osmCoordinatesUsable),
// lies off the world (osmOnTheWorld) or either converted coordinate is not finite.
bool osmCellPosition(const OsmJson& object, const OsmImportRequest& request, OsmPoint& out);
// Whether an object's "lon" lies within -180..180 and its "lat" within -90..90 degrees (both read
// as osmJsonNumber does, a missing one as 0). A point off the world is left out of its element.
bool osmOnTheWorld(const OsmJson& object);

// Whether an object's "lat" and "lon" are both numbers, or texts that start with one. An element
// with a point that has them missing or otherwise is dropped whole: read as 0 such a point lies
// thousands of kilometres off, and the shape through it spans half a continent.
bool osmCoordinatesUsable(const OsmJson& object);

// Appends the segments between consecutive points; with `close`, three or more points and an open
// polyline, the closing segment too.
void osmOutlineSegments(std::vector<OsmSegment>& edges, const std::vector<OsmPoint>& points, bool close);

struct OsmGeometrySum {
    double sumX = 0, sumZ = 0;
    std::int64_t count = 0;
    double minX = 0, minZ = 0, maxX = 0, maxZ = 0;  // valid once count > 0
};
// Adds every (finite) point of a geometry array to the sum.
void osmSumGeometry(const OsmJson& geometry, const OsmImportRequest& request, OsmGeometrySum& sum);

// Resizes `greenCells` to width x length and marks the cells whose centre lies inside a green outline.
void osmRasterizeGreens(ImportData& data, const OsmWorkingLists& lists);

// The tag rules that other steps and tests use on their own. `tags` is an element's "tags" object.
std::pair<std::string, std::int32_t> osmBuildingZone(const OsmJson& tags);  // zone ("" left out), levels
std::int32_t osmCastleKind(const OsmJson& tags);                              // 0 none, 1 palace, 2 castle
std::int32_t osmChurchStyle(const OsmJson& tags, std::uint64_t osmId);       // -1 not a church, 0..3
bool osmIsChainFastFood(const OsmJson& tags);
std::int32_t osmEateryKind(const std::string& amenity);  // 1 cafe, 2 restaurant, 3 pub, 4 fast food, else 0
bool osmHasOutdoorSeating(const OsmJson& tags, std::int32_t eateryKind, std::uint64_t id);
// The mean of the points as a furniture point {kind, sub}, kept one cell inside the grid.
void osmAddCentroidPoint(const std::vector<OsmPoint>& points, std::int32_t kind, std::int32_t sub, ImportData& data);
// Every ring with its convex corners rounded at 4 m radius (cyclic rings; see the fillet in the code).
std::vector<std::vector<OsmPoint>> osmRoundCorners(const std::vector<std::vector<OsmPoint>>& rings,
                                                   double metresPerCell);

// The clean-up steps in their order; `heights` is the terrain step's grid, empty when absent.
void osmPostProcess(ImportData& data, OsmWorkingLists& lists, const std::vector<double>& heights);

} // namespace vesk::engine
