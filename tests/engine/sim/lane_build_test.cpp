// Building the lane graph from map items: node shapes and speeds, item heights, the path order
// of an item's nodes, items without lanes, removal and crossing pairs.
#include "engine/sim/lane_build.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/lane_graph.h"
#include "render/model_files.h"
#include "tests/engine/lane_fixture.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/child_process.h"
#include "tests/support/crossing_pairs_oracle.h"
#include "tests/support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <iterator>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using testing::HasSubstr;

namespace {

TEST(LaneBuild, StraightNodesGetSpeedsByType) {
    struct Case {
        std::uint32_t flags;
        float curveSpeed, speed;
    } cases[] = {{0, 20, 6},      {0x100, 30, 6},  {0x300, 30, 6},    {0x800, 30, 6},  {0x8000, 30, 6},
                 {0x500, 30, 8},  {0x700, 30, 10}, {0x1000, 30, 10},  {0x2000, 30, 10}, {0x4000, 30, 3},
                 {0x204000, 30, 6}};
    for (const Case& c : cases) {
        LaneNode n;
        n.flags = c.flags;
        n.p0 = {0, 0, 0};
        n.p1 = {0, 0, 12};
        n.t0 = n.t1 = {0, 0, 1};
        finishLaneNode(n);
        EXPECT_EQ(n.length, 12.0f);
        EXPECT_EQ(n.curveSpeed, c.curveSpeed) << std::hex << c.flags;
        EXPECT_EQ(n.speed, c.speed) << std::hex << c.flags;
    }
    LaneNode sharp;  // a U-turn over one unit: the second derivative peaks at 5.2
    sharp.p1 = {1, 0, 0};
    sharp.t0 = {0, 0, 1};
    sharp.t1 = {0, 0, -1};
    finishLaneNode(sharp);
    EXPECT_NEAR(sharp.curveSpeed, 20.0f / 5.2f, 1e-4f);
    EXPECT_EQ(sharp.speed, 6.0f);
}

TEST(LaneBuild, ItemHeights) {
    GridData map;
    map.baseHeight = 512;
    GridData::Item item;
    item.height = 600;
    EXPECT_EQ(itemHeight(map, item, 0, 0), 600);
    EXPECT_EQ(itemHeight(map, item, 0, 16), (88 + 639) / 128 * 128);
    EXPECT_EQ(itemHeight(map, item, 0x8000000, 0), (88 + 639) / 128 * 128);
    item.flags = 0x8000000;
    EXPECT_EQ(itemHeight(map, item, 0, 0), (88 + 639) / 128 * 128);
}

// A grid with template "r" (type 2, paths a, b and c from its companion script), "w" (type 21)
// and "p" (one water path, as a pier's).
struct BuildGame {
    ScriptedGame g;
    GridData map;
    BuildGame()
        : g("$g = new_grid(this);\n$g.loadGridObject(\"r\", \"/m/r.object\");\n$g.loadGridObject(\"w\", \"/m/w.object\");\n"
            "$g.loadGridObject(\"x\", \"/m/r.object\");\n$g.loadGridObject(\"k\", \"/m/k.object\");\n"
            "$g.loadGridObject(\"p\", \"/m/p.object\");\n",
            {{"m/r.object", "x"},
             {"m/r.script",
              "this.type = 2;\n"
              "this.addPath(\"a\", 256, vector(-1, 0, 1), quat(0, 0, 0, 1), vector(-1, 0, -1), quat(0, 0, 0, 1));\n"
              "this.addPath(\"b\", 256, vector(0, 0, 1), quat(0, 0, 0, 1), vector(0, 0, -1), quat(0, 0, 0, 1));\n"
              "this.addPath(\"c\", 256, vector(1, 0, 1), quat(0, 0, 0, 1), vector(1, 0, -1), quat(0, 0, 0, 1));\n"},
             {"m/k.object", "x"},
             {"m/k.script",
              "this.addPath(\"a\", 256, vector(-1, 0, 1), quat(0, 0, 0, 1), vector(-1, 0, -1), quat(0, 0, 0, 1));\n"
              "this.addPath(\"b\", 4096, vector(0, 0, 1), quat(0, 0, 0, 1), vector(0, 0, -1), quat(0, 0, 0, 1));\n"
              "this.addPath(\"c\", 256, vector(1, 0, 1), quat(0, 0, 0, 1), vector(1, 0, -1), quat(0, 0, 0, 1));\n"},
             {"m/w.object", "x"},
             {"m/w.script", "this.type = 21;\nthis.addPath(\"a\", 256, vector(0, 0, 0), quat(0, 0, 0, 1), vector(0, 0, 1), quat(0, 0, 0, 1));\n"},
             {"m/p.object", "x"},
             {"m/p.script", "this.addPath(\"a\", 32768, vector(0, 0, 1), quat(0, 0, 0, 1), vector(0, 0, -1), quat(0, 0, 0, 1));\n"}}) {
        map.width = map.height = 16;
        map.cellSize = 3;
        map.cells();
        map.cellFlags.assign(256, 0);
        map.heights.assign(256, 0);
        map.templateNames = {"r", "w", "missing", "k", "p"};
    }
    GridData::Item item(std::uint16_t t, int x, int z, std::uint32_t flags = 0) {
        GridData::Item it;
        it.templateIndex = t;
        it.x = static_cast<std::int16_t>(x);
        it.z = static_cast<std::int16_t>(z);
        it.height = 512;
        it.flags = flags;
        return it;
    }
};

TEST(LaneBuild, ItemNodesInReverseNameOrder) {
    BuildGame b;
    b.map.items = {b.item(0, 4, 4), b.item(0, 8, 8, 0x100000), b.item(1, 10, 10), b.item(2, 12, 12)};
    LaneGraph graph;
    buildLaneGraph(b.g.vm(), b.g.grid(), b.map, graph, nullptr);
    ASSERT_EQ(graph.itemNodes.size(), 4u);
    ASSERT_EQ(graph.itemNodes[0].size(), 3u);
    EXPECT_TRUE(graph.itemNodes[1].empty());  // 0x100000: no lanes
    EXPECT_TRUE(graph.itemNodes[2].empty());  // type 21
    EXPECT_TRUE(graph.itemNodes[3].empty());  // no template
    EXPECT_EQ(graph.nodes.size(), 3u);
    // Index 0 is path c. The item's frame is turned half round: template x +1 lands at world -x.
    const LaneNode& c = graph.nodes[static_cast<std::size_t>(graph.itemNodes[0][0])];
    const LaneNode& a = graph.nodes[static_cast<std::size_t>(graph.itemNodes[0][2])];
    const float u = (2 * 4 + 1 - 16) * 3.0f / 2;
    EXPECT_FLOAT_EQ(c.p0.x, u - 1);
    EXPECT_FLOAT_EQ(a.p0.x, u + 1);
    EXPECT_EQ(c.item, 0);
    EXPECT_EQ(c.flags, 0x100u);
    EXPECT_EQ(c.speed, 6.0f);
    EXPECT_THAT(b.g.log(), HasSubstr("[info] lane graph: 3 nodes (0 generated water lanes), 0 links\n"));
    EXPECT_THAT(b.g.log(), HasSubstr("[info] lane graph: 0 crossing pairs\n"));
}

TEST(LaneBuild, SunkItemsCloseTheWaterUnderThem) {
    struct Case {
        const char* title;
        std::uint16_t templateIndex;
        std::uint32_t flags;
        int depth;  // below the map's base height, in 1/256 cell
        bool closes;
        std::size_t itemLanes;
    } cases[] = {
        {"sunk type 21 item: closes, no lanes", 1, 0, 600, true, 0},
        {"sunk road item: closes and has lanes", 0, 0, 600, true, 3},
        {"above the water", 1, 0, 500, false, 0},
        {"as deep as its height of one cell allows", 1, 0, 512 + 767, true, 0},
        {"too deep for its height of one cell", 1, 0, 512 + 768, false, 0},
        {"no lanes flag 0x100000", 0, 0x100000, 600, false, 0},
        {"no lanes flag 0x400000", 0, 0x400000, 600, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        BuildGame b;
        b.map.cellFlags.assign(256, 0x2000);
        GridData::Item item = b.item(c.templateIndex, 10, 10, c.flags);
        item.height = static_cast<std::int16_t>(b.map.baseHeight - c.depth);
        b.map.items = {item};
        LaneGraph graph;
        buildLaneGraph(b.g.vm(), b.g.grid(), b.map, graph, nullptr);
        ASSERT_GT(graph.waterLanes, 0u);
        EXPECT_EQ(graph.itemNodes[0].size(), c.itemLanes);
        std::size_t closed = 0, under = 0;
        for (std::uint32_t i = 0; i < graph.waterLanes; ++i) {
            const LaneNode& n = graph.nodes[i];
            // The footprint's cells and the ones just past it (its far edges count).
            const bool inside = n.cellX >= 10 && n.cellX <= 11 && n.cellZ >= 10 && n.cellZ <= 11;
            under += inside;
            closed += (n.flags & kLaneClosed) != 0;
            if (!inside) {
                EXPECT_FALSE(n.flags & kLaneClosed) << i;
            }
        }
        ASSERT_GT(under, 0u);
        EXPECT_EQ(closed, c.closes ? under : 0u);
    }
}

// On a map of several blocks of water, sunk items close exactly the water lanes (generated ones
// and those of items placed before them) whose cells lie under their footprints, far edges
// included: on block edges, at the map's edges with footprints reaching past them, and for items
// placed later.
TEST(LaneBuild, SunkItemsCloseTheWaterLanesUnderThemAnywhere) {
    BuildGame b;
    constexpr int kSide = 40;
    b.map.width = b.map.height = kSide;
    b.map.cells();
    b.map.cellFlags.assign(kSide * kSide, 0x2000);
    b.map.heights.assign(kSide * kSide, 0);
    const auto sunk = [&](std::uint16_t t, int x, int z) {
        GridData::Item it = b.item(t, x, z);
        it.height = static_cast<std::int16_t>(b.map.baseHeight - 600);
        return it;
    };
    // "w" (1) is sunk; "p" (4) brings a water lane, sunk or not.
    b.map.items = {b.item(4, 8, 8), sunk(1, 7, 7),   sunk(1, 15, 16), sunk(1, 39, 39), sunk(1, 0, 39),
                   sunk(1, 39, 0),  sunk(4, 23, 24), sunk(1, 23, 23), b.item(4, 31, 8), sunk(1, 24, 31)};
    LaneGraph graph;
    buildLaneGraph(b.g.vm(), b.g.grid(), b.map, graph, nullptr);
    ASSERT_GT(graph.waterLanes, 100u);
    // A water lane is closed when an item after the one it belongs to sinks over its cell.
    const auto check = [&](const char* title) {
        SCOPED_TRACE(title);
        std::size_t closed = 0;
        for (std::size_t n = 0; n < graph.nodes.size(); ++n) {
            const LaneNode& node = graph.nodes[n];
            if (!(node.flags & 0x8000)) continue;
            bool under = false;
            for (std::size_t i = 0; i < b.map.items.size(); ++i) {
                const GridData::Item& it = b.map.items[i];
                if (it.height >= b.map.baseHeight || static_cast<int>(i) <= node.item) continue;
                under = under || (node.cellX >= it.x && node.cellX <= it.x + 1 && node.cellZ >= it.z && node.cellZ <= it.z + 1);
            }
            EXPECT_EQ((node.flags & kLaneClosed) != 0, under) << "node " << n << " at " << node.cellX << "," << node.cellZ;
            closed += under;
        }
        EXPECT_GE(closed, 5u);
    };
    check("the map's build");
    ASSERT_EQ(graph.nodes[static_cast<std::size_t>(graph.itemNodes[0][0])].flags & 0x8000, 0x8000u);
    EXPECT_TRUE(graph.nodes[static_cast<std::size_t>(graph.itemNodes[0][0])].flags & kLaneClosed);  // sunk over by item 1
    b.map.items.push_back(sunk(1, 31, 7));
    b.map.items.push_back(sunk(1, 32, 32));
    addItemNodes(b.g.vm(), b.g.grid(), b.map, graph, {10, 11});
    check("items placed later");
    EXPECT_TRUE(graph.nodes[static_cast<std::size_t>(graph.itemNodes[8][0])].flags & kLaneClosed);  // the later item 10
}

TEST(LaneBuild, RailwayPathsGetTramTwinsAfterThePaths) {
    BuildGame b;
    b.map.items = {b.item(3, 4, 4)};
    LaneGraph graph;
    buildLaneGraph(b.g.vm(), b.g.grid(), b.map, graph, nullptr);
    ASSERT_EQ(graph.itemNodes[0].size(), 5u);
    auto node = [&](std::size_t k) -> const LaneNode& { return graph.nodes[static_cast<std::size_t>(graph.itemNodes[0][k])]; };
    EXPECT_EQ(node(1).flags, 0x1000u);  // path b
    const LaneNode& forward = node(3);
    const LaneNode& reverse = node(4);
    EXPECT_EQ(forward.flags, 0x800u);
    EXPECT_EQ(reverse.flags, 0x800u);
    EXPECT_EQ(forward.railTwin, 1);
    EXPECT_EQ(reverse.railTwin, 1);
    EXPECT_EQ(forward.item, 0);
    EXPECT_EQ(forward.p0.x, node(1).p0.x);
    EXPECT_EQ(forward.p0.z, node(1).p0.z);
    EXPECT_EQ(reverse.p0.z, node(1).p1.z);
    EXPECT_EQ(reverse.t0.z, -node(1).t1.z);
    EXPECT_EQ(forward.speed, 6.0f);
    EXPECT_EQ(reverse.speed, 0.75f);  // an eighth
    for (std::size_t k : {0u, 2u}) EXPECT_EQ(node(k).railTwin, 0) << k;
    EXPECT_EQ(laneInvariantError(graph), "");
}

// The map build links the water lattice and then all item lanes in batches; every list must come
// out as linking each node alone, in index order, makes it. Items on open water in scattered
// placement order, some turned, railway items with their tram twins.
TEST(LaneBuild, MapBuildLinksAsEachNodeAlone) {
    BuildGame b;
    b.map.cellFlags.assign(256, 0x2000);
    const int spots[][3] = {{11, 3, 0}, {2, 9, 1}, {7, 7, 2}, {13, 12, 0}, {4, 2, 3}, {9, 14, 1},
                            {1, 1, 0}, {14, 5, 2}, {6, 11, 0}, {10, 9, 3}, {3, 13, 1}, {8, 4, 0}};
    for (std::size_t k = 0; k < std::size(spots); ++k) {
        GridData::Item item = b.item(k % 3 == 0 ? 3 : 0, spots[k][0], spots[k][1]);
        item.rotation = static_cast<std::uint8_t>(spots[k][2]);
        b.map.items.push_back(item);
    }
    LaneGraph built;
    buildLaneGraph(b.g.vm(), b.g.grid(), b.map, built, nullptr);
    ASSERT_GT(built.waterLanes, 0u);
    ASSERT_GT(built.nodes.size(), built.waterLanes + 30);

    LaneGraph alone;
    resetLaneGraph(alone, b.map);
    std::vector<int> scratch;
    for (const LaneNode& n : built.nodes) {
        LaneNode copy = n;
        copy.next.clear();
        copy.crossings.clear();
        copy.inCount = 0;
        copy.nextInCell = -1;
        alone.nodes.push_back(std::move(copy));
        linkLaneNode(alone, static_cast<int>(alone.nodes.size()) - 1, scratch);
    }
    std::size_t links = 0;
    for (const LaneNode& n : alone.nodes) links += n.next.size();
    EXPECT_GT(links, built.waterLanes);
    EXPECT_EQ(laneLinkingDifference(built, alone), "");
    EXPECT_EQ(laneInvariantError(built), "");
}

// A double railway track (two one-way lanes 3 units apart, running opposite ways) with its tram
// twins, and a tram lane that ends 3 units before the start of the first track.
struct TramYard {
    LaneGraph graph = emptyGraph(32, 32);
    int tram = -1;
    TramYard() {
        std::vector<int> scratch, twins;
        const int up = addLane(graph, straightLane({0, 0, 0}, {0, 0, 20}, kLaneRailway));
        const int down = addLane(graph, straightLane({3, 0, 20}, {3, 0, 0}, kLaneRailway));
        addRailTwins(graph, up, scratch, twins);
        addRailTwins(graph, down, scratch, twins);
        addRailTwins(graph, tram = addLane(graph, straightLane({0, 0, -10}, {0, 0, -3}, kLaneTram)), scratch, twins);
        EXPECT_EQ(twins.size(), 4u);  // none for the tram lane
    }
    // (p0, p1) of the live extras, in order.
    std::vector<std::pair<Vec3, Vec3>> extras() const {
        std::vector<std::pair<Vec3, Vec3>> out;
        for (int i : graph.extraNodes) out.emplace_back(graph.nodes[static_cast<std::size_t>(i)].p0, graph.nodes[static_cast<std::size_t>(i)].p1);
        return out;
    }
};

bool samePoints(const std::vector<std::pair<Vec3, Vec3>>& a, const std::vector<std::pair<Vec3, Vec3>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].first.x != b[i].first.x || a[i].first.z != b[i].first.z || a[i].second.x != b[i].second.x ||
            a[i].second.z != b[i].second.z)
            return false;
    return true;
}

TEST(LaneBuild, TramExtrasJoinTracksAndTurnAtDeadEnds) {
    TramYard y;
    const std::string log = logOf([&] { addTramExtras(y.graph); });
    // The connector from the tram lane onto the first track's twin, then one loop per twin that
    // runs into a dead end, each onto the twin of the other track running back.
    const std::vector<std::pair<Vec3, Vec3>> expected = {{{0, 0, -3}, {0, 0, 0}},
                                                         {{0, 0, 20}, {3, 0, 20}},
                                                         {{0, 0, 0}, {3, 0, 0}},
                                                         {{3, 0, 0}, {0, 0, 0}},
                                                         {{3, 0, 20}, {0, 0, 20}}};
    const auto first = y.extras();
    ASSERT_EQ(first.size(), expected.size());
    for (int i : y.graph.extraNodes) {
        const LaneNode& n = y.graph.nodes[static_cast<std::size_t>(i)];
        EXPECT_EQ(n.flags, kLaneTram);
        EXPECT_EQ(n.item, -1);
        EXPECT_EQ(n.railTwin, 0);
        EXPECT_GT(n.inCount, 0) << i;
        EXPECT_FALSE(n.next.empty()) << i;
    }
    EXPECT_THAT(log, HasSubstr("[info] lane graph: 4 tram turning loops at railway dead ends\n"));
    EXPECT_THAT(log, HasSubstr("[info] lane graph: 5 tram connectors between tram tracks and railway tracks\n"));
    EXPECT_EQ(y.graph.nodes[static_cast<std::size_t>(y.tram)].next, std::vector<int>{y.graph.extraNodes[0]});

    // Running again gives the same extras as new nodes; the old ones stay as tombstones.
    const std::vector<int> old = y.graph.extraNodes;
    const std::uint64_t version = y.graph.version;
    addTramExtras(y.graph);
    EXPECT_NE(y.graph.version, version);
    for (int i : old) EXPECT_TRUE(y.graph.nodes[static_cast<std::size_t>(i)].flags & kLaneRemoved) << i;
    EXPECT_GT(y.graph.extraNodes.front(), old.back());
    EXPECT_TRUE(samePoints(y.extras(), first));
    EXPECT_EQ(laneInvariantError(y.graph), "");
}

TEST(LaneBuild, RemovingTwiceChangesNothingTheSecondTime) {
    BuildGame b;
    b.map.items = {b.item(0, 4, 4)};
    LaneGraph graph;
    buildLaneGraph(b.g.vm(), b.g.grid(), b.map, graph, nullptr);
    removeItemNodes(graph, 0);
    const std::uint64_t version = graph.version;
    EXPECT_TRUE(graph.itemNodes[0].empty());
    for (const LaneNode& n : graph.nodes) EXPECT_TRUE(n.flags & kLaneRemoved);
    removeItemNodes(graph, 0);
    removeItemNodes(graph, 7);
    EXPECT_EQ(graph.version, version);
    // Adding the item again gives fresh nodes after the tombstones.
    addItemNodes(b.g.vm(), b.g.grid(), b.map, graph, {0, 5});
    EXPECT_EQ(graph.nodes.size(), 6u);
    EXPECT_EQ(graph.itemNodes[0], (std::vector<int>{5, 4, 3}));
}

// Every template's model: two parts, the second over no vertex and naming no material.
TEST(LaneBuild, DISABLED_DumpInChild) {
    auto model = std::make_shared<render::ObjectData>();
    model->mesh.positions = {0, 1, 2, 3, -1, 5, 1, 1, 1};
    model->mesh.uv0 = {0.5f, 0.25f, 1, 0, 0, 1};
    model->mesh.indices = {0, 1, 2};
    model->mesh.parts = {{0, 3, 0, 3, 0, 0}, {3, 0, 3, 0, 4, 0}};
    model->materials.resize(1);
    model->materials[0].name = "steel";
    loadObjectCachedOverride = [&](script::VM&, const std::string&) { return model; };
    BuildGame b;
    dumpTemplates(b.g.vm(), b.g.grid());
    loadObjectCachedOverride = nullptr;
    std::fputs(b.g.log().c_str(), stdout);
}

TEST(LaneBuild, DumpTemplatesByName) {
    const std::string parts = "[info] dump w:   uv 0.0000..1.0000, 0.0000..1.0000\n"
                              "[info] dump w:   material 0 steel: x 0.00..3.00 y -1.00..1.00 z 1.00..5.00 (1 tris)\n"
                              "[info] dump w:   uv 1000000000.0000..-1000000000.0000, 1000000000.0000..-1000000000.0000\n"
                              "[info] dump w:   material 4 ?: x 1000000000.00..-1000000000.00 y 1000000000.00..-1000000000.00 "
                              "z 1000000000.00..-1000000000.00 (0 tris)\n";
    const std::string head = "[info] dump nope: no template\n"
                             "[info] dump w: m/w.object width 1 length 1 type 21 conn 0 offset 0,0 yaw 0.00\n";
    const std::string path = "[info] dump w:   path a flags 100  0.00,0.00,0.00 -> 0.00,0.00,1.00  f0 0.00,-1.00 f1 0.00,-1.00\n";
    const std::string vertices = "[info] dump w:     v 0.00 1.00 2.00 uv 0.5000 0.2500\n"
                                 "[info] dump w:     v 3.00 -1.00 5.00 uv 1.0000 0.0000\n"
                                 "[info] dump w:     v 1.00 1.00 1.00 uv 0.0000 1.0000\n";
    for (bool withVertices : {false, true}) {
        ChildOptions o;
        o.env.emplace("VESK_DUMP_TEMPLATES", "nope,w");
        if (withVertices) o.env.emplace("VESK_DUMP_VERTICES", "");
        const ChildResult r = runTestInChild("LaneBuild.DISABLED_DumpInChild", o);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr(head + (withVertices ? vertices : "") + parts + path));
    }
}

TEST(LaneBuild, CrossingPairsSkipLinkedLanes) {
    LaneGraph graph;
    GridData map;
    map.width = map.height = 16;
    resetLaneGraph(graph, map);
    std::vector<int> scratch;
    auto lane = [&](render::Vec3 p0, render::Vec3 p1) {
        LaneNode n;
        n.flags = 0x100;
        n.p0 = p0;
        n.p1 = p1;
        const float l = std::hypot(p1.x - p0.x, p1.z - p0.z);
        n.t0 = n.t1 = {(p1.x - p0.x) / l, 0, (p1.z - p0.z) / l};
        finishLaneNode(n);
        graph.nodes.push_back(n);
        linkLaneNode(graph, static_cast<int>(graph.nodes.size()) - 1, scratch);
    };
    lane({-3, 0, 0}, {3, 0, 0});  // 0
    lane({0, 0, -3}, {0, 0, 3});  // 1 crosses 0
    lane({3, 0, 0}, {9, 0, 0});   // 2 follows 0: shares an end, no pair
    EXPECT_EQ(findCrossingPairs(graph, 0), 1u);
    EXPECT_EQ(graph.nodes[0].crossings, std::vector<int>{1});
    EXPECT_EQ(graph.nodes[1].crossings, std::vector<int>{0});
    EXPECT_TRUE(graph.nodes[2].crossings.empty());
}

// The indexed crossing search against the plain query walk on crowded graphs: random lanes of
// mixed length, height, loose ends and crossing marks, some chained (linked), a few with points
// that are not finite, some outside the map; searched from the first node and again after more
// nodes were added and others removed. Every node's list must match, order included.
TEST(LaneBuild, CrossingPairsMatchTheQueryWalk) {
    struct Case {
        const char* name;
        int map, lanes;
        float cell, spread, length;
    } cases[] = {{"dense small lanes", 64, 3000, 3.0f, 90.0f, 6.0f},
                 {"long lanes, loose ends", 64, 1500, 3.0f, 90.0f, 40.0f},
                 {"beyond the map", 32, 1200, 2.0f, 70.0f, 8.0f},
                 {"large cells", 48, 2000, 11.0f, 260.0f, 20.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridData map;
        map.width = map.height = c.map;
        map.cellSize = c.cell;
        LaneGraph graph;
        resetLaneGraph(graph, map);
        std::mt19937 rng(static_cast<unsigned>(c.lanes));
        std::uniform_real_distribution<float> at(-c.spread, c.spread), step(-c.length, c.length), unit(0.0f, 1.0f);
        const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        auto add = [&](int count) {
            const int first = static_cast<int>(graph.nodes.size());
            render::Vec3 last{0, 0, 0};
            for (int i = 0; i < count; ++i) {
                LaneNode n;
                n.flags = unit(rng) < 0.7f ? 0x300 : 0x800;
                if (unit(rng) < 0.15f) n.flags |= kLaneLooseStart;
                if (unit(rng) < 0.1f) n.flags |= kLaneLooseEnd;
                if (unit(rng) < 0.05f) n.flags |= kLaneNoCrossing;
                // A third continue the previous lane, so that they link.
                n.p0 = i > 0 && unit(rng) < 0.33f ? last : render::Vec3{at(rng), unit(rng) < 0.2f ? 4.0f * unit(rng) : 0.0f, at(rng)};
                n.p1 = {n.p0.x + step(rng), n.p0.y + (unit(rng) < 0.1f ? 2.0f : 0.0f), n.p0.z + step(rng)};
                if (unit(rng) < 0.005f) n.p1.x = nan;
                if (unit(rng) < 0.005f) n.p0.z = inf;
                const float l = std::hypot(n.p1.x - n.p0.x, n.p1.z - n.p0.z);
                n.t0 = n.t1 = l > 0 ? render::Vec3{(n.p1.x - n.p0.x) / l, 0, (n.p1.z - n.p0.z) / l} : render::Vec3{1, 0, 0};
                finishLaneNode(n);
                graph.nodes.push_back(n);
                last = n.p1;
            }
            linkLaneNodes(graph, first);
            return first;
        };
        auto same = [&](const LaneGraph& want) {
            ASSERT_EQ(graph.nodes.size(), want.nodes.size());
            for (std::size_t i = 0; i < graph.nodes.size(); ++i)
                ASSERT_EQ(graph.nodes[i].crossings, want.nodes[i].crossings) << "node " << i;
        };
        add(c.lanes);
        LaneGraph want = graph;
        const std::size_t pairs = findCrossingPairs(graph, 0);
        EXPECT_EQ(pairs, crossingPairsByQuery(want, 0));
        EXPECT_GT(pairs, static_cast<std::size_t>(c.lanes / 20)) << "a crowded graph should cross often";
        same(want);
        // Some nodes go, more come, and only the new ones are searched.
        std::vector<int> gone;
        for (int i = 0; i < c.lanes; i += 7) gone.push_back(i);
        removeNodeList(graph, gone);
        const int more = add(c.lanes / 3);
        want = graph;
        EXPECT_EQ(findCrossingPairs(graph, more), crossingPairsByQuery(want, more));
        same(want);
    }
}

} // namespace
