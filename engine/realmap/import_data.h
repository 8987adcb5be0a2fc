#pragma once
// The record that carries one downloaded area from the import thread to the applier: a plain
// aggregate with no behaviour. Positions are in cell units of the new grid (x east, z south,
// (0, 0) the north-west corner); every per-cell layer holds width x length entries at index
// z * width + x. Only the import thread touches it before it is published under the import
// lock; afterwards only the main thread does.
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::engine {

struct OsmPoint {
    double x = 0;
    double z = 0;
};

// One edge of an outline.
struct OsmSegment {
    OsmPoint a;
    OsmPoint b;
};

// Kinds: 0 square, 1 car park, 2 marketplace, 3 playground, 4 beer garden, 5 allotments, 6 sports
// pitch, 7 outdoor seating. `sub`: the sport of a pitch (0 other, 1 tennis, 2 basketball, 3 soccer).
struct OsmArea {
    std::vector<OsmPoint> outline;
    std::int32_t kind = 0;
    std::int32_t sub = 0;
    std::string name;  // empty unless the kind keeps names
};

// Area kinds of the import record that the furnishing passes tell apart.
constexpr std::int32_t kAreaSquare = 0;
constexpr std::int32_t kAreaCarPark = 1;
constexpr std::int32_t kAreaMarketplace = 2;
constexpr std::int32_t kAreaPlayground = 3;
constexpr std::int32_t kAreaBeerGarden = 4;
constexpr std::int32_t kAreaAllotments = 5;
constexpr std::int32_t kAreaPitch = 6;
constexpr std::int32_t kAreaOutdoorSeating = 7;

// Furniture kinds of the import record that the furnishing passes tell apart.
constexpr std::int32_t kFurnFountain = 0;
constexpr std::int32_t kFurnStreetLamp = 7;
constexpr std::int32_t kFurnMemorial = 8;
constexpr std::int32_t kFurnMonument = 9;
constexpr std::int32_t kFurnArtwork = 10;
constexpr std::int32_t kFurnPlayground = 13;
constexpr std::int32_t kFurnVending = 14;
constexpr std::int32_t kFurnTaxiStand = 15;
constexpr std::int32_t kFurnRecycling = 16;
constexpr std::int32_t kFurnTerrace = 19;
constexpr std::int32_t kFurnBeerGarden = 20;
constexpr std::int32_t kFurnMarketplace = 21;
constexpr std::int32_t kFurnTownSign = 25;

struct OsmFurniturePoint {
    double x = 0;
    double z = 0;
    std::int32_t kind = 0;
    std::int32_t sub = 0;  // statue shape (kinds 8, 10), eatery kind (19), else 0
    double height = 0;     // metres; 0: not given
};

// Kind 0 asphalt, 2 pedestrian paving; 0x100 added marks a strip of a pedestrian street.
struct OsmPavedArea {
    std::vector<std::vector<OsmPoint>> rings;
    std::int32_t kind = 0;
};

// What a barrier is built of; the value is also its row in the fence table.
enum class OsmBarrierKind : std::int32_t {
    PlankFence = 0,
    WireFence = 1,  // wire or mesh
    Railing = 2,    // metal bars or railing
    RailFence = 3,
    Wall = 4,
    Hedge = 5,
};

struct OsmBarrier {
    std::vector<OsmPoint> line;
    OsmBarrierKind kind = OsmBarrierKind::PlankFence;
};

struct OsmSight {
    double x = 0;
    double z = 0;
    std::int32_t weight = 1;  // 1..7
};

// Kind 22 traffic signals, 23 stop sign, 24 give-way sign.
struct OsmTrafficNode {
    double x = 0;
    double z = 0;
    std::int32_t kind = 0;
    std::int32_t reserved0 = 0;
    std::int32_t reserved1 = 0;
    std::int32_t reserved2 = 0;
};

// Kind 1 palace, 2 castle.
struct OsmCastleArea {
    std::vector<OsmPoint> outline;
    std::int32_t kind = 0;
};

enum class OsmTreeKind : std::int32_t {
    Wood = 0,
    Scrub = 1,
    Park = 2,
    Single = 3,  // a single tree or one of a tree row
    Orchard = 4,
};

struct OsmTree {
    std::int32_t x = 0;
    std::int32_t z = 0;
    OsmTreeKind kind = OsmTreeKind::Wood;
};

struct OsmStation {
    double x = 0;
    double z = 0;
    std::string name;
};

// The classification gives streets, pedestrian ways and railways; the post-processing makes
// main streets, motorways and tram beds of them.
enum class OsmRoadKind : std::int32_t {
    Street = 0,
    MainStreet = 1,
    Pedestrian = 2,  // pedestrian street or footpath
    TreeLinedMainStreet = 3,
    Motorway = 4,  // motorway or trunk road
    Rail = 5,
    TramBed = 6,  // tram track on a bed of its own
};

struct OsmRoad {
    OsmRoadKind kind = OsmRoadKind::Street;
    std::uint8_t bridge = 0;
    std::uint8_t oneway = 0;  // the points run in the driving direction
    std::uint8_t treeLined = 0;
    std::uint8_t mergedAway = 0;  // scratch of the divided-road merge, 0 outside it
    std::uint8_t roundabout = 0;
    std::uint8_t tunnel = 0;
    std::uint8_t footpath = 0;
    std::int32_t roadClass = 0;  // 4 motorway or trunk, 3 primary, 2 secondary, 1 tertiary, 0 other
    std::int32_t lanes = 0;      // 0: not given
    double width = 0;            // metres; 0: not given
    std::string name;
    std::vector<OsmPoint> line;
};

struct OsmBuilding {
    std::string zone = "?";  // never empty
    std::uint64_t osmId = 0;
    std::int32_t levels = 0;  // 0: not given
    std::vector<OsmPoint> outline;  // a closed way's repeated last point removed
    std::uint8_t isWay = 0;
    std::uint8_t isTerrace = 0;
    std::int32_t rowIndex = -1;  // the row of wall-to-wall buildings, -1 none
    std::uint8_t fastFood = 0;
    std::int32_t castleKind = 0;   // 0 none, 1 palace, 2 castle
    std::int32_t churchStyle = -1;  // -1 not a church, 0 romanesque, 1 gothic, 2 baroque, 3 modern
};

// Bits of ImportData::flags: what the import fetches and builds.
enum OsmImportFlag : std::int32_t {
    kOsmTerrain = 0x01,
    kOsmWater = 0x02,
    kOsmTrees = 0x04,
    kOsmCityFeatures = 0x08,
    kOsmBuildings = 0x10,
    kOsmSatellite = 0x20,
    kOsmClearGrid = 0x40,
    kOsmTramTracks = 0x80,
};

// Members are destroyed in the reverse of this order when the last holder lets go.
struct ImportData {
    std::int32_t width = 0;
    std::int32_t length = 0;
    std::int32_t flags = 0;
    double metresPerCell = 2.5;  // at the centre latitude; 2.5 until the classification sets it
    double centreLat = 0;
    double centreLon = 0;
    std::vector<OsmArea> areas;
    std::vector<OsmFurniturePoint> furniturePoints;
    std::vector<OsmPavedArea> pavedAreas;
    std::vector<std::string> pavedAreaLabels;  // one per paved area, "?" where none was made
    std::vector<std::vector<OsmPoint>> tramLines;
    std::vector<std::uint8_t> tramLineBridges;  // parallel to tramLines
    std::vector<std::vector<OsmPoint>> beaches;
    std::vector<OsmBarrier> barriers;
    std::vector<OsmSight> sights;
    std::vector<OsmTrafficNode> trafficNodes;
    std::vector<OsmPoint> fastFoodPoints;
    std::vector<OsmCastleArea> castleAreas;
    // Grid height units (1/256 of the cell size), 384..28672; empty: the grid keeps its terrain.
    std::vector<std::int16_t> terrainHeights;
    std::vector<std::uint8_t> waterCells;   // 1 = water
    std::vector<float> riverDistance;       // signed shore distance per grid corner, at most 4 cells
    std::vector<std::uint8_t> drawnWaterCells;  // empty: the applier uses waterCells
    std::vector<std::uint8_t> greenCells;   // 1 = cell centre inside a green area
    std::vector<std::uint8_t> surfaceCells;  // codes 1..4; the import leaves it empty
    std::vector<OsmTree> trees;
    std::vector<OsmRoad> roads;
    std::vector<OsmStation> stations;
    std::vector<OsmBuilding> buildings;
    std::vector<std::uint8_t> satellite;  // B, G, R, A per pixel (A 255), rows north to south
    std::int32_t satelliteWidth = 0;      // 0: no picture
    std::int32_t satelliteHeight = 0;
};

} // namespace vesk::engine
