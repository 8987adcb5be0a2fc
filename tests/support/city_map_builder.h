#pragma once
// The synthetic city as a game: a map file of street items (two-way streets, 6 units a cell, with
// junctions whose turn lanes join every arm to every other), bus stops, parking bays, and the
// traffic and lines sections written byte by byte from their layout (sim_sections_builder.h), not
// by the engine's writer, with houses and the pedestrians and citizens sections; the templates of
// the pieces, vehicles and the walker; and a start script that loads the map, saves and reloads it
// and runs the simulation at time speed 4. Optionally a tram track across the map with its
// line, trees, and an airport with a helicopter line.
//
// Header-only and free of the test framework: the sample game's generator builds its city from
// it too. city_game_folder.h writes the files into archives for the tests.
#include "tests/support/grid_file_builder.h"
#include "tests/support/sim_sections_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::test {

struct CityMapOptions {
    int streets = 5;            // streets each way, five cells apart, from map edge to map edge
    std::uint32_t seed = 1;     // lays out the lines and the saved cars
    int lines = 3;
    int busesPerLine = 2;
    int cars = 16;              // saved moving cars (and the background traffic's target)
    int parked = 4;             // saved parked cars, on parking bays
    int freeBays = 0;           // further parking bays, empty
    int frames = 2400;          // frames the start script lets run before its last save
    int midFrame = 0;           // a frame after which it also saves "mid.grid" (0: none)
    // Saved citizens, each with a house of one home; by turns idle at home, walking with a
    // pedestrian on a saved path, waiting at a stop, and owning a parked car (while bays last;
    // with car lanes on the home's bay, and those idle at home own one there too).
    // The first waiting citizen rides the first bus instead. Two figures walk about besides.
    int citizens = 12;
    // Trams on a tram line: a two-track tram line along a free row from map edge to map edge,
    // turning round at both ends, crossing the streets on the level, with a stop each way, next
    // to each end. The first houses stand along the track's western half and an office and a
    // shop at its eastern end, so that trips to work ride it. 0: no tram track.
    int trams = 0;
    int trees = 0;                          // tree items on free cells
    std::vector<std::string> moreSections;  // appended to the map file as given
    // Snow: the game has the plow's car ("era4-suv"), and after loading the map the start script
    // asks for five snowplows and sets the footprint time constant to 60 s. Traffic maps and their
    // plowed lanes run only while a mod registers a shader hook (snowModFiles).
    bool snow = false;
    // The citizens live: the start script fills the character and car pools and shortens the
    // stays; the bays are parking lanes; free houses, offices and shops stand beside the streets.
    bool living = false;
    int freeHomes = 8;
    // The lanes of the straight streets carry the start and end flags, so that citizens' cars
    // (and background trips) start and end beside the houses, not only at the map's edges.
    bool carLanes = false;
    // Fires: a block of flats (4 x 4 cells, inhabited) on the first free 4 x 4 cells, a fire item
    // ("fire-medium") already burning on a free cell, and the car in a pool of kind 10 as the fire
    // engine (the citizens' model mask 1): the building pass can set the block on fire.
    bool fires = false;
    // Air traffic: an airport (4 x 4 cells) whose runway of 32 air lanes 0.7 units long runs east
    // from a landing entry to a take-off exit, a taxiway off its far end to an arrival stand and
    // one from a departure stand onto its second lane; the game's airplane template ("plane") is
    // the grid's only airplane. And a helicopter line between two heliports far apart, with
    // `helicopters` helicopters ("heli") that start at its first stop.
    bool airport = false;
    int helicopters = 1;
};

// The sample game's city before its own sections: four streets each way, one bus line of two
// buses, a tram line of two trams, ten moving cars, sixteen living citizens of whom eight own a
// car parked at home, eight empty parking bays beside the streets, car lanes, and thirty trees
// (seed 3).
inline CityMapOptions sampleCityOptions() {
    CityMapOptions o;
    o.streets = 4;
    o.seed = 3;
    o.lines = 1;
    o.busesPerLine = 2;
    o.cars = 10;
    o.parked = 0;
    o.freeBays = 8;
    o.citizens = 16;
    o.living = true;  // homes, offices and shops; the start script fills the pools
    o.carLanes = true;
    o.trams = 2;
    o.trees = 30;
    return o;
}

// Files of the game: path below the game folder, content.
using GameFiles = std::vector<std::pair<std::string, std::string>>;

namespace city_map_detail {

constexpr float kCell = 6;       // world units a cell
constexpr float kHalf = 3;       // half a cell
constexpr float kLaneSide = 1.5f;  // a lane's distance from its street's middle
constexpr std::int16_t kGround = 512;
constexpr std::uint32_t kRoad = 0x100, kJunction = 0x10, kPlatform = 0x40, kSource = 0x410000, kSink = 0x420000;
constexpr std::uint32_t kStart = 0x10000, kEnd = 0x20000;
constexpr std::uint32_t kTram = 0x800;
constexpr std::uint32_t kAir = 0x4000;

struct Dir {
    int x, z;
};
// East, south (+z), west, north.
constexpr Dir kDirs[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};

struct Lane {
    float x0, z0, x1, z1;  // ends, from the cell's centre, in world directions
    Dir d0, d1;            // directions of travel at the ends
    std::uint32_t flags;
};

// The lane along direction d through a cell, kept to its right.
inline Lane straight(int d, std::uint32_t flags) {
    const Dir v = kDirs[d];
    const float ox = static_cast<float>(v.z) * kLaneSide, oz = static_cast<float>(-v.x) * kLaneSide;
    return {-static_cast<float>(v.x) * kHalf + ox, -static_cast<float>(v.z) * kHalf + oz, static_cast<float>(v.x) * kHalf + ox,
            static_cast<float>(v.z) * kHalf + oz, v, v, flags};
}

// From the arm entered along d to the arm left along e.
inline Lane turn(int d, int e) {
    const Lane in = straight(d, 0), out = straight(e, 0);
    return {in.x0, in.z0, out.x1, out.z1, kDirs[d], kDirs[e], kRoad | kJunction};
}

// The name of a piece's lane k in its template script.
inline std::string laneName(std::size_t k) { return "lane" + std::to_string(k); }

// The path index an item gets for lane k of its piece: the graph builder takes a template's paths
// in name order and then reverses them, so index 0 is the lane with the greatest name.
inline int pathIndexOf(const std::vector<Lane>& lanes, std::size_t k) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < lanes.size(); ++i) names.push_back(laneName(i));
    std::sort(names.begin(), names.end());
    const auto rank = std::find(names.begin(), names.end(), laneName(k)) - names.begin();
    return static_cast<int>(lanes.size()) - 1 - static_cast<int>(rank);
}

// A quaternion of the template script for a level direction: it turns (0, 0, -1) into it.
inline std::string quatText(float dx, float dz) {
    const double yaw = std::atan2(-static_cast<double>(dx), -static_cast<double>(dz));
    char out[96];
    std::snprintf(out, sizeof out, "quat(0, %.8f, 0, %.8f)", -std::sin(yaw / 2), std::cos(yaw / 2));
    return out;
}

// The template script of a piece: items stand unturned, and an unturned item turns its template
// half round, so template coordinates are the world offsets negated.
inline std::string pieceScript(const std::vector<Lane>& lanes, const std::string& extra = {}) {
    std::string s = extra;
    char buf[160];
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        const Lane& l = lanes[i];
        s += "this.addPath(\"" + laneName(i) + "\", " + std::to_string(l.flags) + ", ";
        std::snprintf(buf, sizeof buf, "vector(%g, 0, %g), ", -l.x0, -l.z0);
        s += buf + quatText(static_cast<float>(-l.d0.x), static_cast<float>(-l.d0.z));
        std::snprintf(buf, sizeof buf, ", vector(%g, 0, %g), ", -l.x1, -l.z1);
        s += buf + quatText(static_cast<float>(-l.d1.x), static_cast<float>(-l.d1.z)) + ");\n";
    }
    return s;
}

// A small pseudo-random sequence of its own, so that the layout never depends on the engine.
struct Rng {
    std::uint32_t state;
    int next(int n) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) % static_cast<std::uint32_t>(n));
    }
};

} // namespace city_map_detail

// The templates, the map file ("maps/city.grid") and the start script. The script saves into the
// user folder `userFolder` (a relative one lies below the run's working folder):
//   "once.grid"    the map as loaded, saved at once;
//   "again.grid"   "once.grid" loaded and saved, then "again2.grid": that one loaded and saved;
//   "ticked.grid"  "once.grid" loaded, run `frames` frames at time speed 4, saved;
//   "mid.grid"     with `midFrame` set, the same run saved after that many frames.
inline GameFiles syntheticCityGame(const CityMapOptions& o, const std::string& userFolder) {
    using namespace city_map_detail;
    const int n = 5 * o.streets;
    auto onStreet = [](int c) { return c % 5 == 2; };
    std::map<std::string, std::vector<Lane>> pieces;
    std::map<std::string, std::string> extras;
    // Straight pieces: lanes east then west ("x"), south then north ("z").
    const std::uint32_t streetLane = kRoad | (o.carLanes ? kStart | kEnd : 0u);
    pieces["st-x"] = {straight(0, streetLane), straight(2, streetLane)};
    pieces["st-z"] = {straight(1, streetLane), straight(3, streetLane)};
    // A parking bay beside the street: a lane of its own that joins nothing.
    constexpr std::uint32_t kParkingLane = 0x8000000;
    pieces["park-x"] = {straight(0, streetLane), straight(2, streetLane), {-2, -2.75f, 2, -2.75f, {1, 0}, {1, 0}, kRoad | (o.living ? kParkingLane : 0u)}};
    // Edges: the lane coming in is a source, the one going out a sink.
    pieces["edge-w"] = {straight(0, kRoad | kSource), straight(2, kRoad | kSink)};
    pieces["edge-e"] = {straight(0, kRoad | kSink), straight(2, kRoad | kSource)};
    pieces["edge-n"] = {straight(1, kRoad | kSource), straight(3, kRoad | kSink)};
    pieces["edge-s"] = {straight(1, kRoad | kSink), straight(3, kRoad | kSource)};
    std::vector<Lane>& junction = pieces["junction"];
    for (int d = 0; d < 4; ++d)
        for (int e = 0; e < 4; ++e)
            if (e != (d + 2) % 4) junction.push_back(d == e ? Lane{straight(d, kRoad | kJunction)} : turn(d, e));
    // Bus stops: a straight piece whose lane along the stop's direction is its platform.
    const char* stopNames[4] = {"stop-e", "stop-s", "stop-w", "stop-n"};
    for (int d = 0; d < 4; ++d) {
        const std::vector<Lane> lanes = d % 2 == 0 ? std::vector<Lane>{straight(0, kRoad), straight(2, kRoad)}
                                                   : std::vector<Lane>{straight(1, kRoad), straight(3, kRoad)};
        std::vector<Lane>& stop = pieces[stopNames[d]];
        stop = lanes;
        for (Lane& l : stop)
            if (l.d0.x == kDirs[d].x && l.d0.z == kDirs[d].z) l.flags |= kPlatform;
        extras[stopNames[d]] = "this.type = 2;\nthis.flags = 8192;\n";
    }

    // The street plan: a template name per street cell.
    std::vector<std::string> cell(static_cast<std::size_t>(n * n));
    auto at = [&](int x, int z) -> std::string& { return cell[static_cast<std::size_t>(z * n + x)]; };
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            const bool row = onStreet(z), col = onStreet(x);
            if (row && col) at(x, z) = "junction";
            else if (row) at(x, z) = x == 0 ? "edge-w" : x == n - 1 ? "edge-e" : "st-x";
            else if (col) at(x, z) = z == 0 ? "edge-n" : z == n - 1 ? "edge-s" : "st-z";
        }
    Rng rng{o.seed * 2654435761u + 7};
    // Lines round rectangles of blocks, running east, south (+z), west and north, with a
    // stop in the middle of each side's first block.
    struct PlannedLine {
        std::vector<std::pair<int, int>> stops;  // cells
    };
    std::vector<PlannedLine> lines;
    auto street = [](int k) { return 5 * k + 2; };
    for (int tries = 0; static_cast<int>(lines.size()) < o.lines && tries < 50; ++tries) {
        if (o.streets < 2) break;
        const int w = 1 + rng.next(std::min(2, o.streets - 1)), h = 1 + rng.next(std::min(2, o.streets - 1));
        const int i0 = rng.next(o.streets - w), j0 = rng.next(o.streets - h);
        const std::pair<int, int> stops[4] = {{street(i0) + 2, street(j0)},
                                              {street(i0 + w), street(j0) + 2},
                                              {street(i0 + w) - 2, street(j0 + h)},
                                              {street(i0), street(j0 + h) - 2}};
        bool free = true;
        for (int d = 0; d < 4; ++d) {
            const std::string& t = at(stops[d].first, stops[d].second);
            free = free && (t == stopNames[d] || t == "st-x" || t == "st-z");
        }
        if (!free) continue;
        PlannedLine line;
        for (int d = 0; d < 4; ++d) {
            at(stops[d].first, stops[d].second) = stopNames[d];
            line.stops.push_back(stops[d]);
        }
        lines.push_back(line);
    }
    // Parking bays on free straight east-west cells.
    std::vector<std::pair<int, int>> bays;
    for (int tries = 0; static_cast<int>(bays.size()) < o.parked && tries < 200; ++tries) {
        const int x = 1 + rng.next(n - 2), z = street(rng.next(o.streets));
        if (at(x, z) != "st-x") continue;
        at(x, z) = "park-x";
        bays.emplace_back(x, z);
    }
    for (int placed = 0, tries = 0; placed < o.freeBays && tries < 200; ++tries) {
        const int x = 1 + rng.next(n - 2), z = street(rng.next(o.streets));
        if (at(x, z) != "st-x") continue;
        at(x, z) = "park-x";
        ++placed;
    }

    // The tram track: a free row whose cells no stop or bay takes (those lie on rows 5k, 5k + 2,
    // 5k + 3 and 5k + 4), tram lanes both ways from edge to edge, a turning loop in each end cell,
    // level crossings with the streets, and a stop each way beside the loops: the eastbound one
    // in the west, the westbound one in the east, so that a ride between them crosses the map.
    struct TramStops {
        int row = -1, east = -1, west = -1;  // the row; the cells of the eastbound and westbound stops
    } tram;
    if (o.trams > 0 && o.streets >= 2) {
        tram = {5 * (o.streets / 2) + 1, 1, n - 2};
        const Dir e = kDirs[0], w = kDirs[2];
        pieces["tram-x"] = {straight(0, kTram), straight(2, kTram)};
        pieces["tram-cross"] = {straight(1, kRoad), straight(3, kRoad), straight(0, kTram), straight(2, kTram)};
        pieces["tram-end-w"] = {{kHalf, kLaneSide, 0, kLaneSide, w, w, kTram},
                                {0, kLaneSide, 0, -kLaneSide, w, e, kTram},
                                {0, -kLaneSide, kHalf, -kLaneSide, e, e, kTram}};
        pieces["tram-end-e"] = {{-kHalf, -kLaneSide, 0, -kLaneSide, e, e, kTram},
                                {0, -kLaneSide, 0, kLaneSide, e, w, kTram},
                                {0, kLaneSide, -kHalf, kLaneSide, w, w, kTram}};
        pieces["tram-stop-e"] = {straight(0, kTram | kPlatform), straight(2, kTram)};
        pieces["tram-stop-w"] = {straight(0, kTram), straight(2, kTram | kPlatform)};
        extras["tram-stop-e"] = extras["tram-stop-w"] = "this.type = 10;\nthis.flags = 8192;\n";
        for (int x = 0; x < n; ++x)
            at(x, tram.row) = x == 0 ? "tram-end-w" : x == n - 1 ? "tram-end-e" : onStreet(x) ? "tram-cross"
                              : x == tram.east ? "tram-stop-e" : x == tram.west ? "tram-stop-w" : "tram-x";
    }

    // Houses on free cells, spread over the map.
    std::vector<std::pair<int, int>> houses;
    // With car lanes, every house has a parking bay of its own, where its citizens' cars wait, and
    // an office or shop three for its visitors.
    const Lane homeBay{-2, 2.25f, 2, 2.25f, {1, 0}, {1, 0}, kRoad | kParkingLane};
    const std::vector<Lane> ownBay = o.carLanes ? std::vector<Lane>{homeBay} : std::vector<Lane>{};
    std::vector<Lane> visitorBays;
    if (o.carLanes)
        for (const float z : {2.25f, 0.0f, -2.25f}) visitorBays.push_back({homeBay.x0, z, homeBay.x1, z, homeBay.d0, homeBay.d1, homeBay.flags});
    pieces["house"] = ownBay;
    extras["house"] = "this.addHomePlaces(0, 1);\n";
    const int houseCount = o.citizens + (o.living ? o.freeHomes : 0);
    // Beside a tram track the first houses line its western half, on the row north of it.
    if (tram.row > 0)
        for (int x = 0; x < n / 2 && static_cast<int>(houses.size()) < houseCount; ++x)
            if (at(x, tram.row - 1).empty()) {
                at(x, tram.row - 1) = "house";
                houses.emplace_back(x, tram.row - 1);
            }
    for (int z = 0; z < n && static_cast<int>(houses.size()) < houseCount; ++z)
        for (int x = 0; x < n && static_cast<int>(houses.size()) < houseCount; ++x)
            if (at(x, z).empty() && (x * 31 + z * 17) % 7 == 0) {
                at(x, z) = "house";
                houses.emplace_back(x, z);
            }
    // Jobs and places to go, on free cells from the far corner back.
    if (o.living) {
        pieces["office"] = visitorBays;
        extras["office"] = "this.addWorkPlaces(0, 6);\n";
        pieces["shop"] = visitorBays;
        extras["shop"] = "this.addVisitPlaces(3, 4);\nthis.addVisitPlaces(4, 4);\n";
        int placed = 0;
        // Beside a tram track an office and a shop stand at its eastern end.
        if (tram.row > 0)
            for (int x = n - 1; x >= n / 2 && placed < 2; --x)
                if (at(x, tram.row - 1).empty()) at(x, tram.row - 1) = placed++ % 2 == 0 ? "office" : "shop";
        for (int z = n - 1; z >= 0 && placed < 4; --z)
            for (int x = n - 1; x >= 0 && placed < 4; --x)
                if (at(x, z).empty() && (x + z) % 3 == 0) at(x, z) = placed++ % 2 == 0 ? "office" : "shop";
    }

    // An item of side x side cells stands on its north-west cell and covers the others with "+",
    // which makes no item.
    const auto freeBlock = [&](int x0, int z0, int side) {
        for (int z = z0; z < z0 + side; ++z)
            for (int x = x0; x < x0 + side; ++x)
                if (x >= n || z >= n || !at(x, z).empty()) return false;
        return true;
    };
    const auto placeBlock = [&](int x0, int z0, int side, const char* name) {
        for (int dz = 0; dz < side; ++dz)
            for (int dx = 0; dx < side; ++dx) at(x0 + dx, z0 + dz).assign(1, '+');
        at(x0, z0) = std::string(name);
    };
    if (o.fires) {
        pieces["flats"] = {};
        extras["flats"] = "this.type = 20;\nthis.width = 4;\nthis.length = 4;\nthis.addHomePlaces(0, 4);\n";
        pieces["fire-medium"] = {};
        extras["fire-medium"] = "this.type = 23;\n";
        bool flats = false, fire = false;
        for (int z = 0; z < n && !(flats && fire); ++z)
            for (int x = 0; x < n && !(flats && fire); ++x) {
                if (!flats && freeBlock(x, z, 4)) {
                    placeBlock(x, z, 4, "flats");
                    flats = true;
                } else if (flats && !fire && at(x, z).empty()) {
                    at(x, z) = "fire-medium";
                    fire = true;
                }
            }
    }

    // The airport and the heliports. Landing entry R0 and take-off exit R31 at the runway's ends:
    // an arrival touches down on R15 and rolls to R30 (two walks of 15 lanes from R0), then taxis
    // off R30's end to stand G; a departure taxis from stand S onto R1 and runs R1..R16 (two walks
    // of 15 back from R31), lifting off over R31. The taxiways leave and join the runway at 45
    // degrees, so the straight walks never take them.
    std::pair<int, int> airportCell{-1, -1};
    std::vector<std::pair<int, int>> heliports;
    if (o.airport) {
        constexpr std::uint32_t kLanding = 0x10000, kTakeOff = 0x20000;
        constexpr int kRunwayLanes = 32;
        constexpr float kRunwayZ = -8, kRunwayStep = 0.7f;
        std::vector<Lane>& airport = pieces["airport"];
        float edge[kRunwayLanes + 1];
        for (int i = 0; i <= kRunwayLanes; ++i) edge[i] = -11.2f + kRunwayStep * static_cast<float>(i);
        for (int i = 0; i < kRunwayLanes; ++i)
            airport.push_back({edge[i], kRunwayZ, edge[i + 1], kRunwayZ, kDirs[0], kDirs[0],
                               kAir | (i == 0 ? kLanding : i == kRunwayLanes - 1 ? kTakeOff : 0u)});
        const Dir southEast{1, 1}, northEast{1, -1};
        const float out = edge[kRunwayLanes - 1], in = edge[1];
        airport.push_back({out, kRunwayZ, 11, -3, southEast, kDirs[1], kAir});
        airport.push_back({11, -3, 11, 2, kDirs[1], kDirs[1], kAir});
        airport.push_back({11, 2, 11, 6, kDirs[1], kDirs[1], kAir | kTakeOff | kPlatform});  // G
        airport.push_back({-11, 6, -11, 2, kDirs[3], kDirs[3], kAir | kLanding | kPlatform});  // S
        airport.push_back({-11, 2, -11, -3, kDirs[3], kDirs[3], kAir});
        airport.push_back({-11, -3, in, kRunwayZ, kDirs[3], northEast, kAir});
        extras["airport"] = "this.width = 4;\nthis.length = 4;\n";
        for (int z = 0; z < n && airportCell.first < 0; ++z)
            for (int x = 0; x < n && airportCell.first < 0; ++x)
                if (freeBlock(x, z, 4)) {
                    placeBlock(x, z, 4, "airport");
                    airportCell = {x, z};
                }
        // Heliports: a platform air lane through the cell; the first free cell in row order, and
        // the first after it at least 20 cells (120 units) away on either axis, so that a flight
        // crosses streets yet lands well within the run.
        pieces["heliport"] = {straight(0, kAir | kPlatform)};
        extras["heliport"] = "this.type = 18;\nthis.flags = 8192;\n";
        const int apart = std::min(20, n / 2);
        for (int c = 0; c < n * n && heliports.size() < 2; ++c) {
            const int x = c % n, z = c / n;
            if (!at(x, z).empty()) continue;
            if (!heliports.empty() && std::abs(x - heliports[0].first) < apart && std::abs(z - heliports[0].second) < apart) continue;
            at(x, z) = "heliport";
            heliports.emplace_back(x, z);
        }
    }

    // Trees on free cells, laid out by a generator of their own so that the rest of the city
    // stays as it is without them.
    if (o.trees > 0) {
        pieces["tree"] = {};
        Rng trees{o.seed * 40503u + 11};
        int planted = 0;
        for (int tries = 0; planted < o.trees && tries < 40 * o.trees; ++tries) {
            const int x = trees.next(n), z = trees.next(n);
            if (!at(x, z).empty()) continue;
            at(x, z) = "tree";
            ++planted;
        }
    }

    // Items in row order; each template's index in order of first use.
    std::vector<std::string> templates;
    std::map<std::string, std::uint16_t> templateIndex;
    std::vector<GridItemRecord> items;
    std::map<std::pair<int, int>, std::uint32_t> itemAt;  // cell -> saved item index (1-based)
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            const std::string& t = at(x, z);
            if (t.empty() || t == "+") continue;
            const auto [it, added] = templateIndex.emplace(t, static_cast<std::uint16_t>(templates.size()));
            if (added) templates.push_back(t);
            items.push_back({.templateIndex = it->second, .rotation = 0, .x = static_cast<std::int16_t>(x), .height = kGround,
                             .z = static_cast<std::int16_t>(z), .link = 0, .flagWord = 0});
            itemAt[{x, z}] = static_cast<std::uint32_t>(items.size());
        }
    // The lane id of lane k of the piece at a cell.
    auto laneId = [&](int x, int z, std::size_t k) {
        return itemAt.at({x, z}) * 256 + static_cast<std::uint32_t>(pathIndexOf(pieces.at(at(x, z)), k));
    };
    // Lane k of a straight or stop piece runs along direction d: east or south first, then back.
    auto pathAlong = [](int d) { return static_cast<std::size_t>(d < 2 ? 0 : 1); };
    // The bay of a parking piece, its last lane.
    const std::size_t bayLane = pieces.at("park-x").size() - 1;

    // Saved agents: the first bus of each line at its first stop, then moving cars two cells
    // before their next straight cells, a two-car consist, and parked cars on the bays.
    std::vector<std::string> records;
    std::vector<std::uint32_t> busAgent;
    auto add = [&](const SimAgentRecord& a) {
        records.push_back(simAgentRecord(a));
        return static_cast<std::uint32_t>(records.size());
    };
    for (const PlannedLine& l : lines) {
        SimAgentRecord bus;
        bus.name = 1;
        bus.seed = static_cast<std::uint16_t>(100 + busAgent.size());
        bus.flags = 0x200;
        bus.offset = 65536;
        bus.firstKey = laneId(l.stops[0].first, l.stops[0].second, pathAlong(0));
        busAgent.push_back(add(bus));
    }
    std::map<std::pair<int, int>, bool> taken;
    int moving = 0;
    auto plain = [&](int x, int z) {
        const std::string& t = at(x, z);
        return (t == "st-x" || t == "st-z") && !taken.count({x, z});
    };
    for (int tries = 0; moving < o.cars && tries < 2000; ++tries) {
        const int d = rng.next(4);
        const Dir v = kDirs[d];
        const int x = rng.next(n), z = rng.next(n);
        if (!plain(x, z) || !plain(x + v.x, z + v.z) || !plain(x + 2 * v.x, z + 2 * v.z)) continue;
        if ((at(x, z) == "st-x") != (d % 2 == 0)) continue;
        for (int k = 0; k < 3; ++k) taken[{x + k * v.x, z + k * v.z}] = true;
        SimAgentRecord car;
        car.seed = static_cast<std::uint16_t>(1 + rng.next(60000));
        car.speed = 2;
        car.offset = 2 * 65536;
        car.firstKey = laneId(x, z, pathAlong(d));
        if (moving % 4 == 3) {
            // A two-car consist: the rear car carries the track, one route step on.
            SimAgentRecord rear = car;
            car.firstKey = laneId(x + v.x, z + v.z, pathAlong(d));
            car.steps = 1;
            car.path = {1, 1, 0, 0, {0x8}};
            const std::uint32_t head = static_cast<std::uint32_t>(records.size()) + 1;
            car.next = head + 1;
            rear.head = head;
            rear.seed = static_cast<std::uint16_t>(car.seed + 1);
            rear.ids = {car.firstKey};
            rear.offset = 0;
            add(car);
            add(rear);
        } else {
            car.steps = 2;
            car.path = {2, 1, 0, 0, {0x9}};
            add(car);
        }
        ++moving;
    }
    std::vector<std::uint32_t> bayAgents;
    for (const auto& [x, z] : bays) {
        SimAgentRecord car;
        car.seed = static_cast<std::uint16_t>(1 + rng.next(60000));
        car.steps = -1;
        car.offset = 65536;
        car.firstKey = laneId(x, z, bayLane);
        bayAgents.push_back(add(car));
    }
    // With car lanes the citizens who own a car (below: those at home and those whose turn is the
    // car) find it on their home's bay.
    std::map<std::size_t, std::uint32_t> homeCars;
    if (o.carLanes)
        for (std::size_t i = 0; i < houses.size() && static_cast<int>(i) < o.citizens; ++i) {
            if (i % 4 != 0 && i % 4 != 3) continue;
            SimAgentRecord car;
            car.seed = static_cast<std::uint16_t>(1 + rng.next(60000));
            car.steps = -1;
            car.offset = 65536;
            car.firstKey = laneId(houses[i].first, houses[i].second, 0);
            homeCars[i] = add(car);
        }

    std::vector<SimLineRecord> lineRecords;
    std::uint32_t lineStops = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SimLineRecord line;
        line.interval = 45;
        line.closed = 1;
        line.ticketPrice = 1.5f;
        for (const auto& [x, z] : lines[i].stops) line.stops.push_back(SimStopRecord{itemAt.at({x, z}), 0, 0, 0, 0});
        for (int b = 0; b < o.busesPerLine; ++b) {
            SimVehicleRecord v;
            if (b == 0) {
                v.agent = busAgent[i];
                v.prevStop = 1;
            }
            v.units = {{1, 0}};
            line.vehicles.push_back(v);
        }
        lineStops += static_cast<std::uint32_t>(line.stops.size());
        lineRecords.push_back(std::move(line));
    }
    // The tram line, after the bus lines: its first tram saved at the eastbound stop.
    if (tram.row >= 0) {
        SimAgentRecord first;
        first.name = 2;
        first.seed = 300;
        first.flags = 0x200;
        first.offset = 65536;
        first.firstKey = laneId(tram.east, tram.row, 0);
        const std::uint32_t agent = add(first);
        SimLineRecord line;
        line.type = 1;
        line.interval = 60;
        line.closed = 1;
        line.ticketPrice = 2;
        for (const int x : {tram.east, tram.west}) line.stops.push_back(SimStopRecord{itemAt.at({x, tram.row}), 0, 0, 0, 0});
        for (int t = 0; t < o.trams; ++t) {
            SimVehicleRecord v;
            if (t == 0) {
                v.agent = agent;
                v.prevStop = 1;
            }
            v.units = {{2, 0}};
            line.vehicles.push_back(v);
        }
        lineStops += static_cast<std::uint32_t>(line.stops.size());
        lineRecords.push_back(std::move(line));
    }

    // The helicopter line, last: its helicopters are not saved on the map and start at stop 1.
    std::vector<std::string> models{"car", "bus"};
    if (tram.row >= 0) models.push_back("tram");
    if (heliports.size() == 2 && o.helicopters > 0) {
        SimLineRecord line;
        line.type = 4;
        line.interval = 60;
        line.closed = 1;
        line.ticketPrice = 5;
        for (const auto& [x, z] : heliports) line.stops.push_back(SimStopRecord{itemAt.at({x, z}), 0, 0, 0, 0});
        const auto heli = static_cast<std::uint16_t>(models.size());
        models.push_back("heli");
        for (int h = 0; h < o.helicopters; ++h) {
            SimVehicleRecord v;
            v.units = {{heli, 0}};
            line.vehicles.push_back(v);
        }
        lineStops += static_cast<std::uint32_t>(line.stops.size());
        lineRecords.push_back(std::move(line));
    }

    // Pedestrians and citizens. A walk cell's world point: ((walk x - 2 n) / 4 + 1/8) x cell size.
    std::vector<std::string> walkerRecords, citizenRecords;
    auto walkWorld = [&](int w) { return ((static_cast<float>(w) - 2.0f * static_cast<float>(n)) * 0.25f + 0.125f) * kCell; };
    auto walker = [&](int wx, int wz, std::uint16_t name, std::uint16_t block, const std::vector<int>& codes) {
        SimWalker w;
        w.name = name;
        w.homeBlock = block;
        w.x = static_cast<std::uint32_t>(wx);
        w.z = static_cast<std::uint32_t>(wz);
        w.anchorH = 512;
        w.pos[0] = walkWorld(wx);
        w.pos[2] = walkWorld(wz);
        w.storedHeading = 0.5f;
        w.path.steps = 8;
        w.path.codeCount = static_cast<std::uint32_t>(codes.size());
        w.path.words = simWalkCodeWords(codes);
        walkerRecords.push_back(simWalker(w));
        return static_cast<std::uint32_t>(walkerRecords.size());
    };
    std::size_t bay = 0;
    for (std::size_t i = 0; i < houses.size() && static_cast<int>(i) < o.citizens; ++i) {
        const auto [hx, hz] = houses[i];
        SimCitizen c;
        c.id = 0x1000 + static_cast<std::uint32_t>(i) * 37;
        c.home = itemAt.at({hx, hz});
        c.start = c.home;
        c.countdown = static_cast<std::int32_t>(i);
        switch (i % 4) {
        case 1:
            c.flags = 1 << 4;
            c.walker = walker(4 * hx + 1, 4 * hz + 1, 0, 0, {0, 9, 1, 4});
            break;
        case 2:
            if (!lines.empty()) {
                c.flags = 3 << 4;
                const std::uint32_t entry = static_cast<std::uint32_t>((i / 4) % (4 * lines.size())) + 1;
                c.routes = {{12.5f, 2, 0, {entry, entry % (4 * static_cast<std::uint32_t>(lines.size())) + 1}}};
                if (i == 2) c.vehicle = 1;
                else c.entry = entry, c.waited = 200 + 40 * static_cast<std::int32_t>(i);
            }
            break;
        case 3:
            if (homeCars.count(i)) c.agent = homeCars[i];
            else if (bay < bayAgents.size()) c.agent = bayAgents[bay++];
            break;
        default:
            if (homeCars.count(i)) c.agent = homeCars[i];
            break;
        }
        citizenRecords.push_back(simCitizen(c));
    }
    std::vector<std::uint32_t> flying;
    if (o.citizens > 0) {
        walker(2, 2, 0, 0x0101, {});
        flying.push_back(walker(6, 2, 0, 0x0102, {}));
        walker(10, 2, 1, 0, {0});  // a model the game lacks: carried over as loaded
    }

    std::vector<std::pair<std::int16_t, std::uint16_t>> terrain(static_cast<std::size_t>(n * n), {kGround, 0});
    std::vector<std::string> sections{
        gridTerrain(terrain), gridItemSection(templates, items, std::vector<std::string>(items.size())),
        simAgentsSection(models, static_cast<std::uint32_t>(records.size()), records),
        simPedestriansSection(o.citizens > 0 ? std::vector<std::string>{"walker", "ghost"} : std::vector<std::string>{}, walkerRecords,
                              flying, {}),
        simLinesSection(models, lineRecords, lineStops),
        o.citizens > 0 ? simCitizensSection(citizenRecords, {3, 1, 4, 1, 5}) : std::string()};
    sections.insert(sections.end(), o.moreSections.begin(), o.moreSections.end());
    const std::string map = gridFile(
        {.width = n, .height = n, .cellSize = kCell, .baseHeight = static_cast<std::uint16_t>(kGround)}, sections);

    GameFiles files;
    files.emplace_back("maps/city.grid", map);
    std::string init = "init_userdata(\"" + userFolder + "\");\n$g = new_grid(this);\n";
    for (const auto& [name, lanes] : pieces) {
        files.emplace_back("metro/city/" + name + ".object", "no model");
        const auto e = extras.find(name);
        files.emplace_back("metro/city/" + name + ".script", pieceScript(lanes, e == extras.end() ? "" : e->second));
        init += "$g.loadGridObject(\"" + name + "\", \"/metro/city/" + name + ".object\");\n";
    }
    const std::pair<const char*, const char*> vehicles[] = {
        {"car", "this.frontOffset = 2;\nthis.rearOffset = 2;\nthis.acceleration = 2;\nthis.speed = 12;\nthis.capacity = 4;\n"},
        {"bus", "this.frontOffset = 3;\nthis.rearOffset = 3;\nthis.acceleration = 1.5;\nthis.speed = 10;\nthis.capacity = 60;\n"},
        {"walker", "this.speed = 1.2;\n"},
        {"tram", "this.frontOffset = 3;\nthis.rearOffset = 3;\nthis.acceleration = 1.2;\nthis.speed = 9;\nthis.capacity = 120;\n"},
        {"era4-suv", "this.frontOffset = 2;\nthis.rearOffset = 2;\nthis.acceleration = 2;\nthis.speed = 12;\n"},
        {"plane", "this.frontOffset = 4;\nthis.rearOffset = 4;\nthis.acceleration = 3;\nthis.speed = 15;\nthis.capacity = 150;\n"},
        {"heli", "this.frontOffset = 2;\nthis.rearOffset = 2;\nthis.acceleration = 2;\nthis.speed = 6;\nthis.capacity = 6;\n"}};
    for (const auto& [name, script] : vehicles) {
        if (std::string_view(name) == "tram" && tram.row < 0) continue;
        if (!o.snow && std::string_view(name) == "era4-suv") continue;
        if (!o.airport && (std::string_view(name) == "plane" || std::string_view(name) == "heli")) continue;
        files.emplace_back(std::string("metro/city/") + name + ".object", "no model");
        files.emplace_back(std::string("metro/city/") + name + ".script", script);
        init += std::string("$g.loadGridObject(\"") + name + "\", \"/metro/city/" + name + ".object\");\n";
    }
    if (o.fires) init += "$g.citizens.modelMask = 1;\n$g.citizens.addCar(10, 0, 1, 1, \"car\");\n";
    if (o.living)
        init += "$g.citizens.addCharacter(0, \"walker\");\n"
                "$g.citizens.addCar(0, 0, -1, 1, \"car\");\n"
                "$g.citizens.minCycleDuration = 5;\n"
                "$g.citizens.maxCycleDuration = 40;\n";
    init += "$g.timeSpeed = 4;\n"
            "print(\"city \" + $g.loadFromFile(\"maps/city.grid\") + \" \" + $g.saveToFile(\"userdata/once.grid\"));\n"
            "print(\"again \" + $g.loadFromFile(\"userdata/once.grid\") + \" \" + $g.saveToFile(\"userdata/again.grid\") + \" \" +\n"
            "      $g.loadFromFile(\"userdata/again.grid\") + \" \" + $g.saveToFile(\"userdata/again2.grid\"));\n"
            "print(\"ticking \" + $g.loadFromFile(\"userdata/once.grid\"));\n" +
            std::string(o.snow ? "$g.veskSnowplows = 5;\n$g.$veskFootprints = 60;\n" : "") +
            std::string(o.airport ? "$g.vehicles.setAirplanes(\"plane\");\n" : "") +
            "thread :: {\n"
            "  $n = 0;\n"
            "  while ($n < " + std::to_string(o.frames) + ") {\n"
            "    skip_frame;\n"
            "    $n = $n + 1;\n"
            "    if ($n == " + std::to_string(o.midFrame) + ") print(\"mid \" + $g.saveToFile(\"userdata/mid.grid\"));\n"
            "  }\n"
            "  print(\"ticked \" + $n + \" \" + $g.saveToFile(\"userdata/ticked.grid\"));\n"
            "};\n";
    files.emplace_back("metro/scripts/init.script", init);
    return files;
}

// Takes the start script out of the game's files and returns its lines that make the grid and
// load the templates (up to the time speed), for tests that load the map with scripts of their own.
inline std::string takeCityTemplateLoads(GameFiles& files) {
    std::string loads;
    for (auto it = files.begin(); it != files.end();) {
        if (it->first != "metro/scripts/init.script") {
            ++it;
            continue;
        }
        const std::string& init = it->second;
        const std::size_t from = init.find("$g = new_grid(this);");
        const std::size_t to = init.find("$g.timeSpeed");
        loads = init.substr(from, to - from);
        it = files.erase(it);
    }
    return loads;
}

// A mod with one shader hook, as files below a user folder: enabled, it makes the simulation keep
// its traffic maps.
inline GameFiles snowModFiles() {
    return {{"Velmoor/mods/snow/mod.json", R"({"id": "snow", "shaderHooks": [{"file": "snow.glsl", "function": "snowHook"}]})"},
            {"Velmoor/mods/snow/snow.glsl", "void snowHook(inout vec3 c, VeskSurface s) {}\n"},
            {"Velmoor/mods/mods.json", R"({"enabled": ["snow"]})"}};
}

} // namespace vesk::test
