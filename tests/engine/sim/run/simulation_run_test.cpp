// `vesk-tool run` on a synthetic game whose map holds a road loop, a road across the map, two bus
// stops and a pond: the lane graph the simulation builds is checked against the lanes worked out
// here from the fixture's geometry, with links and crossing pairs counted by brute force over
// every pair of lanes; the stops reach the scripts, and the debug log finds the edge-to-edge road.
#include "engine/sim/lane_graph.h"
#include "tests/engine/lane_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/grid_file_builder.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using engine::LaneNode;
using render::Vec3;
using testing::HasSubstr;

namespace {

constexpr int kSide = 64;        // map cells along x and z
constexpr float kCell = 3.0f;    // world units per cell
constexpr int kPond0 = 6;        // the pond covers cells kPond0 .. kPond1 in x and z
constexpr int kPond1 = 13;
constexpr int kLoopCorner = 40;  // the road loop circles this map corner

LaneNode lane(std::uint32_t flags, Vec3 p0, Vec3 p1, Vec3 t0, Vec3 t1) { return bentLane(flags, p0, p1, t0, t1); }

Vec3 unit(float x, float z) {
    const float l = std::hypot(x, z);
    return {x / l, 0, z / l};
}

// The pond's water lanes: of all its 4 x 4 blocks only block (2, 2) (cells 8 to 11) has water on
// all four sides. Its block column and row are both 2, so its lanes run -z and -x, and both
// diagonals come with turns from and to the straight lanes.
std::vector<LaneNode> pondLanes() {
    const float y = -1.25f * kCell;
    auto at = [&](float cx, float cz) { return Vec3{(cx - kSide / 2) * kCell, y, (cz - kSide / 2) * kCell}; };
    const Vec3 a = unit(0, -1), b = unit(-1, 0), e = unit(-1, 1), f = unit(-1, -1);
    const Vec3 aStart = at(10, 12), aEnd = at(10, 8), bStart = at(12, 10), bEnd = at(8, 10);
    const Vec3 eStart = at(12, 8), eEnd = at(8, 12), fStart = at(12, 12), fEnd = at(8, 8);
    return {lane(0x8000, aStart, aEnd, a, a),       lane(0x8000, bStart, bEnd, b, b),
            lane(0x8030, aStart, bEnd, a, b),       lane(0x8030, bStart, aEnd, b, a),
            lane(0x8000, eStart, eEnd, e, e),       lane(0x8010, bStart, eEnd, b, e),
            lane(0x8010, eStart, bEnd, e, b),       lane(0x8000, fStart, fEnd, f, f),
            lane(0x8010, aStart, fEnd, a, f),       lane(0x8010, fStart, aEnd, f, a),
            lane(0x8010, bStart, fEnd, b, f),       lane(0x8010, fStart, bEnd, f, b)};
}

// The template "bend": one road lane, a quarter circle of radius 1.5 around the cell's corner
// (1.5, 1.5), from the middle of its edge z = 1.5 to the middle of its edge x = 1.5.
struct Bend {
    int x, z, rotation;
};
// Four bends around the map corner, turned so that each one's template corner lands on it.
const Bend kBends[] = {{kLoopCorner, kLoopCorner, 0},
                       {kLoopCorner, kLoopCorner - 1, 1},
                       {kLoopCorner - 1, kLoopCorner - 1, 2},
                       {kLoopCorner - 1, kLoopCorner, 3}};

// Two bus stops (template "stop": 2 x 1 cells, type 2, flag 0x2000) beside the loop.
struct StopItem {
    std::int16_t x, z;
    std::uint8_t rotation;
};
const StopItem kStops[] = {{kLoopCorner - 3, kLoopCorner, 0}, {kLoopCorner + 2, kLoopCorner - 1, 1}};

// What the map's "transportStopCreated" handler prints for a stop: its type, catchment area,
// position and orientation.
std::string stopLine(const StopItem& st) {
    const int ex = st.rotation & 1 ? 1 : 2, ez = st.rotation & 1 ? 2 : 1;
    const float a = static_cast<float>(st.rotation) * 3.14159265f / 2;
    char text[200];
    std::snprintf(text, sizeof text, "[script] stop 0 100.000 (%.3f, %.3f, %.3f) (0.000, %.3f, 0.000, %.3f)\n",
                  (ex + 2 * st.x - kSide) * kCell * 0.5, 512 * kCell / 256.0, (ez + 2 * st.z - kSide) * kCell * 0.5,
                  double(-std::sin(a / 2)), double(std::cos(a / 2)));
    return text;
}

std::vector<LaneNode> loopLanes() {
    std::vector<LaneNode> out;
    for (const Bend& bend : kBends) {
        // An item of yaw 0 turns its template by rotation quarter turns plus a half turn.
        static constexpr float kCos[4] = {-1, 0, 1, 0}, kSin[4] = {0, -1, 0, 1};
        const float c = kCos[bend.rotation], s = kSin[bend.rotation];
        const float u = (2.0f * static_cast<float>(bend.x) + 1 - kSide) * kCell / 2;
        const float v = (2.0f * static_cast<float>(bend.z) + 1 - kSide) * kCell / 2;
        const float baseY = kCell * 512 / 256;  // items at the map's base height
        auto point = [&](float x, float z) { return Vec3{x * c + z * s + u, baseY, z * c - x * s + v}; };
        auto dir = [&](float x, float z) { return Vec3{x * c + z * s, 0, z * c - x * s}; };
        out.push_back(lane(0x100, point(0, 1.5f), point(1.5f, 0), dir(0, -1), dir(1, 0)));
    }
    return out;
}

// A straight road across the map along row kRoadRow, one 1 x 1 item per cell: it enters at the
// east edge ("road-in", an edge road start), runs west ("road") and leaves at the west edge
// ("road-out", an edge road end). Each template's lane runs along its +x, which an item of yaw 0
// and rotation 0 turns to world -x.
constexpr int kRoadRow = 52;
struct RoadPiece {
    const char* name;
    std::uint32_t flags;
};
const RoadPiece kRoadPieces[] = {{"road-in", 0x410100}, {"road", 0x100}, {"road-out", 0x420100}};
int roadPieceAt(int x) { return x == kSide - 1 ? 0 : x == 0 ? 2 : 1; }

std::string roadScript(const RoadPiece& piece) {
    return "this.addPath(\"lane\", " + std::to_string(piece.flags) +
           ", vector(-1.5, 0, 0), quat(0, 0.70710678, 0, 0.70710678), vector(1.5, 0, 0), quat(0, 0.70710678, 0, 0.70710678));\n";
}

std::vector<LaneNode> roadLanes() {
    std::vector<LaneNode> out;
    const float baseY = kCell * 512 / 256;
    const float v = (2.0f * kRoadRow + 1 - kSide) * kCell / 2;
    for (int x = 0; x < kSide; ++x) {
        const float u = (2.0f * static_cast<float>(x) + 1 - kSide) * kCell / 2;
        out.push_back(lane(kRoadPieces[roadPieceAt(x)].flags, {u + 1.5f, baseY, v}, {u - 1.5f, baseY, v}, {-1, 0, 0}, {-1, 0, 0}));
    }
    return out;
}

bool follows(const LaneNode& a, const LaneNode& b) {
    const float dx = a.p1.x - b.p0.x, dy = a.p1.y - b.p0.y, dz = a.p1.z - b.p0.z;
    const float dot = a.t1.x * b.t0.x + a.t1.y * b.t0.y + a.t1.z * b.t0.z;
    return (a.flags & engine::kLaneLinkMask) == (b.flags & engine::kLaneLinkMask) && dx * dx + dy * dy + dz * dz < 0.01f &&
           dot > 0.1f;
}

std::size_t countLinks(const std::vector<LaneNode>& lanes) {
    std::size_t n = 0;
    for (const LaneNode& a : lanes)
        for (const LaneNode& b : lanes)
            if (&a != &b && follows(a, b)) ++n;
    return n;
}

// Pairs of lanes, neither following the other, whose courses (each as two chords through its
// midpoint) come within 0.5 units.
std::size_t countCrossingPairs(const std::vector<LaneNode>& lanes) {
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < lanes.size(); ++i)
        for (std::size_t k = 0; k < i; ++k) {
            const LaneNode &r = lanes[i], &c = lanes[k];
            if (follows(r, c) || follows(c, r)) continue;
            const Vec3 rm = engine::laneBezier(r, 0.5f), cm = engine::laneBezier(c, 0.5f);
            const float d = std::min({engine::segmentDistanceSq(r.p0, rm, c.p0, cm), engine::segmentDistanceSq(r.p0, rm, cm, c.p1),
                                      engine::segmentDistanceSq(rm, r.p1, c.p0, cm), engine::segmentDistanceSq(rm, r.p1, cm, c.p1)});
            if (d <= 0.25f) ++pairs;
        }
    return pairs;
}

// The map file: the pond in the terrain section (cut after `terrainRows` rows, when the lane graph
// takes the water from the map's own cells instead) and the four bends in the item section.
std::string mapFile(int terrainRows) {
    std::vector<std::pair<std::int16_t, std::uint16_t>> cells;
    for (int z = 0; z < terrainRows; ++z)
        for (int x = 0; x < kSide; ++x) {
            const bool pond = x >= kPond0 && x <= kPond1 && z >= kPond0 && z <= kPond1;
            // The pond lies below the water level, so the map keeps its water bits too.
            cells.emplace_back(pond ? -400 : 512, pond ? 0x2000 : 0);
        }
    std::vector<GridItemRecord> items;
    for (const Bend& b : kBends)
        items.push_back({.templateIndex = 0, .rotation = static_cast<std::uint8_t>(b.rotation), .x = static_cast<std::int16_t>(b.x),
                         .height = 512, .z = static_cast<std::int16_t>(b.z), .link = 0, .flagWord = 0});
    for (const StopItem& st : kStops)
        items.push_back({.templateIndex = 1, .rotation = st.rotation, .x = st.x, .height = 512, .z = st.z, .link = 0, .flagWord = 0});
    for (int x = 0; x < kSide; ++x)
        items.push_back({.templateIndex = static_cast<std::uint16_t>(2 + roadPieceAt(x)), .rotation = 0, .x = static_cast<std::int16_t>(x),
                         .height = 512, .z = kRoadRow, .link = 0, .flagWord = 0});
    return gridFile({.width = kSide, .height = kSide, .baseHeight = 512},
                    {gridTerrain(cells), gridItemSection({"bend", "stop", "road-in", "road", "road-out"}, items,
                                                         std::vector<std::string>(items.size()))});
}

TEST(SimulationRun, LaneGraphOfARoadLoopAndAPond) {
    std::vector<LaneNode> lanes = pondLanes();
    const std::size_t water = lanes.size();
    for (LaneNode& n : loopLanes()) lanes.push_back(n);
    for (LaneNode& n : roadLanes()) lanes.push_back(n);
    const std::size_t links = countLinks(lanes);
    const std::size_t pairs = countCrossingPairs(lanes);
    ASSERT_EQ(countLinks(loopLanes()), 4u);  // the bends close into a loop
    ASSERT_GT(pairs, 0u);

    const std::string graphLine = "[info] lane graph: " + std::to_string(lanes.size()) + " nodes (" + std::to_string(water) +
                                  " generated water lanes), " + std::to_string(links) + " links\n" +
                                  "[info] lane graph: " + std::to_string(pairs) + " crossing pairs\n";
    // The road's start finds its end through all the road's lanes after the first.
    const std::string sources = "[info] traffic sources: 1 road starts (1 at the map's edge), 1 road ends; edge to edge routed (" +
                                std::to_string(kSide - 1) + " nodes)\n";
    struct Case {
        const char* title;
        int terrainRows;
        bool debug;
    } cases[] = {{"whole terrain section", kSide, false},
                 {"terrain section cut after the pond", kPond1 + 3, false},
                 {"with VESK_DEBUG_SIM", kSide, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        GameFolder game;
        TempDir user;
        game.archive("maps.gs", GsArchive().stored("a.grid", mapFile(c.terrainRows)));
        game.archive("metro.gs",
                     GsArchive()
                         .stored("scripts/init.script",
                                 "$g = new_grid(this);\n$g.loadGridObject(\"bend\", \"/metro/m/bend.object\");\n"
                                 "$g.loadGridObject(\"stop\", \"/metro/m/stop.object\");\n"
                                 "$g.loadGridObject(\"road-in\", \"/metro/m/road-in.object\");\n"
                                 "$g.loadGridObject(\"road\", \"/metro/m/road.object\");\n"
                                 "$g.loadGridObject(\"road-out\", \"/metro/m/road-out.object\");\n"
                                 "event $g.transportStopCreated :: ($s) {\n"
                                 "  print(\"stop \" + $s.type + \" \" + $s.catchmentArea + \" \" + $s.position + \" \" + $s.orientation); }\n"
                                 "print(\"load \" + $g.loadFromFile(\"maps/a.grid\"));\n")
                         .stored("m/road-in.object", "no model")
                         .stored("m/road-in.script", roadScript(kRoadPieces[0]))
                         .stored("m/road.object", "no model")
                         .stored("m/road.script", roadScript(kRoadPieces[1]))
                         .stored("m/road-out.object", "no model")
                         .stored("m/road-out.script", roadScript(kRoadPieces[2]))
                         .stored("m/stop.object", "no model")
                         .stored("m/stop.script", "this.type = 2;\nthis.flags = 8192;\nthis.width = 2;\n")
                         .stored("m/bend.object", "no model")
                         .stored("m/bend.script",
                                 "this.type = 2;\n"
                                 "this.addPath(\"lane\", 256, vector(0, 0, 1.5), quat(0, 0, 0, 1), vector(1.5, 0, 0),"
                                 " quat(0, 0.70710678, 0, 0.70710678));\n"));
        ChildOptions options;
        options.env.emplace("VESK_DEBUG_SIM", c.debug ? std::optional<std::string>("1") : std::nullopt);
        const ChildResult r = runTool({"run", game.root().string(), "1", user.path().string()}, options);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr(stopLine(kStops[0]) + stopLine(kStops[1]) + "[script] load true\n"));
        EXPECT_THAT(r.out + r.err, HasSubstr(graphLine));
        if (c.debug) {
            EXPECT_THAT(r.out + r.err, HasSubstr(sources));
        } else {
            EXPECT_THAT(r.out + r.err, testing::Not(HasSubstr("traffic sources:")));
        }
    }
}

} // namespace
