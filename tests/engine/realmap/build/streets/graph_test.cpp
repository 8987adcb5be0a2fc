// The street graph built from imported roads: margins and border slots, water cuts and bridges,
// footpaths along streets, underpasses, node sharing; checked against GEOS and Boost.Graph.
#include "engine/realmap/build/streets/graph.h"

#include "tests/support/geos_peer.h"
#include "tests/support/street_import_builder.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/connected_components.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using test::StreetImport;

std::vector<const OsmStreetLeg*> streetLegsOfKind(const OsmStreetGraph& g, int kind) {
    std::vector<const OsmStreetLeg*> out;
    for (const OsmStreetLeg& leg : g.legs)
        if (leg.live && leg.kind == kind) out.push_back(&leg);
    return out;
}

// Components of the live legs by breadth-first search over the nodes they join.
int streetComponentsBfs(const OsmStreetGraph& g) {
    std::vector<std::vector<int>> adj(g.nodes.size());
    std::vector<char> used(g.nodes.size(), 0);
    for (const OsmStreetLeg& leg : g.legs) {
        if (!leg.live) continue;
        adj[static_cast<size_t>(leg.nodeA)].push_back(leg.nodeB);
        adj[static_cast<size_t>(leg.nodeB)].push_back(leg.nodeA);
        used[static_cast<size_t>(leg.nodeA)] = used[static_cast<size_t>(leg.nodeB)] = 1;
    }
    std::vector<char> seen(g.nodes.size(), 0);
    int count = 0;
    for (size_t s = 0; s < g.nodes.size(); ++s) {
        if (!used[s] || seen[s]) continue;
        ++count;
        std::vector<int> queue{static_cast<int>(s)};
        seen[s] = 1;
        for (size_t q = 0; q < queue.size(); ++q)
            for (int n : adj[static_cast<size_t>(queue[q])])
                if (!seen[static_cast<size_t>(n)]) {
                    seen[static_cast<size_t>(n)] = 1;
                    queue.push_back(n);
                }
    }
    return count;
}

int streetComponentsBoost(const OsmStreetGraph& g) {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS>;
    std::vector<int> index(g.nodes.size(), -1);
    int n = 0;
    for (const OsmStreetLeg& leg : g.legs)
        if (leg.live)
            for (int v : {leg.nodeA, leg.nodeB})
                if (index[static_cast<size_t>(v)] < 0) index[static_cast<size_t>(v)] = n++;
    Graph graph(static_cast<size_t>(n));
    for (const OsmStreetLeg& leg : g.legs)
        if (leg.live) boost::add_edge(static_cast<size_t>(index[static_cast<size_t>(leg.nodeA)]),
                                      static_cast<size_t>(index[static_cast<size_t>(leg.nodeB)]), graph);
    std::vector<int> component(static_cast<size_t>(n));
    return n == 0 ? 0 : static_cast<int>(boost::connected_components(graph, component.data()));
}

// Graph cases run on a map without terrain and on flat terrain: the results must not differ
// except where terrain grows a bridge.
class StreetGraphTerrain : public testing::TestWithParam<bool> {
protected:
    StreetImport import(int width = 200, int length = 200) const {
        StreetImport in(width, length);
        if (GetParam()) in.terrain(1000);
        return in;
    }
};

TEST_P(StreetGraphTerrain, StraightStreetIsTwoNodesAndOneLeg) {
    StreetImport in = import();
    in.road(OsmRoadKind::Street, {{50, 100}, {150, 100}});
    const OsmStreetGraph g = in.build();
    ASSERT_EQ(g.nodes.size(), 2u);
    ASSERT_EQ(g.legs.size(), 1u);
    EXPECT_EQ(g.legs[0].kind, 0);
    EXPECT_EQ(g.legs[0].flags, 0);
    EXPECT_EQ(g.legs[0].bridge, 0);
    EXPECT_DOUBLE_EQ(g.nodes[0].x, 3 * (50 - 100));
    EXPECT_DOUBLE_EQ(g.nodes[1].x, 3 * (150 - 100));
    EXPECT_EQ(g.legsDropped + g.legsMerged + g.bendsMadeJunctions, 0);
    EXPECT_TRUE(g.slots.empty());
}

TEST_P(StreetGraphTerrain, RoadsLeavingTheMapGetBorderSlots) {
    struct Case {
        const char* name;
        int importKind;
        engine::OsmPoint outside;
        int side;
        int roadType;
        double nodeCellX;  // the end node, cells
        double nodeCellZ;
        int innerX, innerZ, borderX, borderZ;
        int width = 200, length = 200;  // the map, cells
        engine::OsmPoint inside{100, 100};
    };
    // Large roads: raster 8 aligned to the far border, 14 cells in; small roads: raster 4, 8 in.
    // On a map 240 wide and 160 long the east side counts from the width, the south from the length.
    const Case cases[] = {
        {"large west", 1, {-10, 100}, 0, 5, 14, 98, 8, 96, 0, 96},
        {"large east", 1, {210, 100}, 1, 5, 186, 102, 188, 100, 196, 100},
        {"small north", 0, {100, -10}, 2, 2, 102, 8, 100, 4, 100, 0},
        {"small south", 0, {100, 210}, 3, 2, 102, 192, 100, 192, 100, 196},
        {"large east, 240 x 160", 1, {250, 80}, 1, 5, 226, 78, 228, 76, 236, 76, 240, 160, {120, 80}},
        {"small south, 240 x 160", 0, {100, 170}, 3, 2, 102, 152, 100, 152, 100, 156, 240, 160, {100, 80}},
        {"small south, 160 x 240", 0, {100, 250}, 3, 2, 102, 232, 100, 232, 100, 236, 160, 240, {100, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreetImport in = import(c.width, c.length);
        in.road(OsmRoadKind{c.importKind}, {c.inside, c.outside});
        const OsmStreetGraph g = in.build();
        ASSERT_EQ(g.slots.size(), 1u);
        const OsmBorderSlot& slot = g.slots[0];
        EXPECT_EQ(slot.side, c.side);
        EXPECT_EQ(slot.roadType, c.roadType);
        EXPECT_EQ(slot.innerX, c.innerX);
        EXPECT_EQ(slot.innerZ, c.innerZ);
        EXPECT_EQ(slot.borderX, c.borderX);
        EXPECT_EQ(slot.borderZ, c.borderZ);
        ASSERT_GE(slot.node, 0);
        const OsmStreetNode& end = g.nodes[static_cast<size_t>(slot.node)];
        EXPECT_EQ(end.slot, 0);
        EXPECT_DOUBLE_EQ(in.cellX(end.x), c.nodeCellX);
        EXPECT_DOUBLE_EQ(in.cellZ(end.z), c.nodeCellZ);
        EXPECT_DOUBLE_EQ(slot.x, end.x);
        EXPECT_DOUBLE_EQ(slot.z, end.z);
    }
    // The exact figures of a large road leaving west: node x = 3 * (14 - 100).
    StreetImport in = import();
    in.road(OsmRoadKind::MainStreet, {{100, 100}, {-10, 100}});
    const OsmStreetGraph g = in.build();
    ASSERT_EQ(g.slots.size(), 1u);
    EXPECT_DOUBLE_EQ(g.nodes[static_cast<size_t>(g.slots[0].node)].x, -258.0);
    EXPECT_EQ(g.slots[0].innerZ % 8, 0);
    EXPECT_EQ(g.slots[0].dx, 1.0);
}

TEST_P(StreetGraphTerrain, SlotsTooNearOrTooFarAlongOrOverWaterGetNone) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, double>> roads;  // import kind, z of a road leaving west
        std::vector<bool> slotted;
        int waterX0 = 0, waterX1 = 0;  // a river along the west border, columns x0 to x1 - 1
        int waterZ0 = 0, waterZ1 = 200;  // over rows z0 to z1 - 1
    };
    const Case cases[] = {
        {"small 4 from small", {{0, 100}, {0, 106}}, {true, false}},
        {"small 8 from small", {{0, 100}, {0, 110}}, {true, true}},
        {"small 8 from large", {{1, 100}, {0, 106}}, {true, false}},
        {"small 12 from large", {{1, 100}, {0, 110}}, {true, true}},
        {"large 4 from small", {{0, 100}, {1, 108}}, {true, false}},
        {"below 16 along", {{0, 12}}, {false}},
        {"beyond length - 20", {{0, 185}}, {false}},
        // A river in the margin does not cut the road, but the stub's blocks would stand in it:
        // the small road's stub takes columns 0 to 7, the large road's 0 to 11.
        {"river under the border blocks", {{0, 100}, {1, 140}}, {false, false}, 1, 3},
        {"river under the inner blocks", {{0, 100}, {1, 140}}, {false, false}, 5, 7},
        {"river beside a large road's stub", {{1, 100}}, {true}, 12, 14},
        // The small road's stub at z 100 takes rows 100 to 103.
        {"water on the stub's last row", {{0, 100}}, {false}, 0, 12, 103, 104},
        {"water a row past the stub", {{0, 100}}, {true}, 0, 12, 104, 105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreetImport in = import();
        if (c.waterX1 > c.waterX0) in.waterCells(c.waterX0, c.waterX1, c.waterZ0, c.waterZ1);
        for (const auto& [kind, z] : c.roads) in.road(OsmRoadKind{kind}, {{100, z}, {-10, z}});
        const OsmStreetGraph g = in.build();
        size_t expectedSlots = 0;
        for (size_t r = 0; r < c.roads.size(); ++r) {
            expectedSlots += c.slotted[r];
            // The road's end node lies on the margin line when it got no slot.
            bool found = false;
            const double margin = c.roads[r].first == 1 ? 14 : 8;
            for (const OsmStreetNode& n : g.nodes) {
                if (std::fabs(in.cellZ(n.z) - c.roads[r].second) > 1e-9 || std::fabs(in.cellX(n.x) - margin) > 1e-9) continue;
                found |= n.slot < 0;
            }
            EXPECT_EQ(found, !c.slotted[r]);
        }
        EXPECT_EQ(g.slots.size(), expectedSlots);
    }
}

TEST_P(StreetGraphTerrain, KindsAndFlagsOfTheImport) {
    struct Case {
        const char* name;
        int importKind;
        int oneway, roundabout, lanes, roadClass;
        int kind;
        int flags;
    };
    const Case cases[] = {
        {"roundabout on a wide street, lanes 0", 1, 0, 1, 0, 2, 0, 0xE0},
        {"roundabout on a wide street, lanes 1", 1, 0, 1, 1, 2, 0, 0xE0},
        {"roundabout on a wide street, lanes 2", 1, 0, 1, 2, 2, 0, 0xA0},
        {"one-way motorway", 4, 1, 0, 0, 4, 1, 0},
        {"one-way minor street", 0, 1, 0, 0, 0, 0, 0x60},
        {"one-way primary, 2 lanes", 0, 1, 0, 2, 3, 0, 0x20},
        {"footpath", 2, 0, 0, 0, 0, 3, 0},
        {"avenue", 3, 0, 0, 0, 0, 2, 0},
        {"railway", 5, 0, 0, 0, 0, 6, 0},
        {"tram bed", 6, 0, 0, 0, 0, 9, 0},
        {"railway roundabout stays rail", 5, 0, 1, 0, 0, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreetImport in = import();
        OsmRoad& r = in.road(OsmRoadKind{c.importKind}, {{60, 60}, {140, 60}, {140, 140}, {60, 140}, {60, 60}});
        r.oneway = static_cast<std::uint8_t>(c.oneway);
        r.roundabout = static_cast<std::uint8_t>(c.roundabout);
        r.lanes = c.lanes;
        r.roadClass = c.roadClass;
        const OsmStreetGraph g = in.build();
        ASSERT_EQ(g.legs.size(), 4u);
        for (const OsmStreetLeg& leg : g.legs) {
            EXPECT_EQ(leg.kind, c.kind);
            EXPECT_EQ(leg.flags, c.flags);
        }
        // A closed ring: four corner nodes, the start one visited twice.
        EXPECT_EQ(g.nodes.size(), 4u);
        EXPECT_EQ(g.nodes[0].rail, c.kind == 6 ? 1 : 0);
        EXPECT_EQ(g.nodes[0].footpath, c.kind == 3 ? 1 : 0);
    }
}

TEST_P(StreetGraphTerrain, RiversAreBridgedOrCut) {
    struct Case {
        const char* name;
        int riverCells;  // 17 cells: 51 world units; 27 cells: 81
        int components;
        bool bridged;
    };
    const Case cases[] = {{"50-unit river", 17, 1, true}, {"80-unit river", 27, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreetImport in = import();
        in.waterCells(92, 92 + c.riverCells, 0, 200);
        in.road(OsmRoadKind::Street, {{20, 100}, {180, 100}});
        const OsmStreetGraph g = in.build();
        EXPECT_EQ(streetComponentsBfs(g), c.components);
        EXPECT_EQ(streetComponentsBoost(g), c.components);
        const OsmStreetLeg* bridge = nullptr;
        for (const OsmStreetLeg& leg : g.legs) {
            EXPECT_EQ(leg.bridge, leg.bridgePiece);
            if (leg.bridgePiece) bridge = &leg;
        }
        ASSERT_EQ(bridge != nullptr, c.bridged);
        if (c.bridged) {
            EXPECT_EQ(bridge->bridge, 1);
            // 1.5 cells beyond the water (sampled every quarter cell); flat terrain adds 0.75.
            const double extra = GetParam() ? 0.75 : 0.0;
            EXPECT_NEAR(in.cellX(g.nodes[static_cast<size_t>(bridge->nodeA)].x), 92 - 1.5 - extra, 1e-9);
            EXPECT_NEAR(in.cellX(g.nodes[static_cast<size_t>(bridge->nodeB)].x), 108.75 + 1.5 + extra, 1e-9);
        } else {
            // Cut: the samples within one cell of the water are dropped on both sides.
            std::vector<double> xs;
            for (const OsmStreetNode& n : g.nodes) xs.push_back(in.cellX(n.x));
            std::sort(xs.begin(), xs.end());
            ASSERT_EQ(xs.size(), 4u);
            EXPECT_NEAR(xs[1], 91.0, 1e-9);
            EXPECT_NEAR(xs[2], 119.5, 1e-9);
        }
    }
}

TEST_P(StreetGraphTerrain, WaterEndsKeptOnlyWhenShared) {
    StreetImport in = import();
    in.waterCells(95, 105, 95, 105).waterCells(95, 105, 145, 155);
    in.road(OsmRoadKind::Street, {{60, 100}, {100, 100}});
    in.road(OsmRoadKind::Street, {{100, 100}, {100, 180}});
    in.road(OsmRoadKind::Street, {{60, 150}, {100, 150}});  // ends in the second pond on its own
    const OsmStreetGraph g = in.build();
    int atShared = 0;
    bool lonelyEndFound = false;
    for (size_t i = 0; i < g.nodes.size(); ++i) {
        const double x = in.cellX(g.nodes[i].x), z = in.cellZ(g.nodes[i].z);
        if (std::fabs(x - 100) < 1e-9 && std::fabs(z - 100) < 1e-9)
            for (const OsmStreetLeg& leg : g.legs) atShared += leg.nodeA == static_cast<int>(i) || leg.nodeB == static_cast<int>(i);
        if (std::fabs(z - 150) < 1e-9) {
            EXPECT_LE(x, 94.0 + 1e-9);
            lonelyEndFound |= std::fabs(x - 94.0) < 1e-9;
        }
    }
    EXPECT_EQ(atShared, 2);
    EXPECT_TRUE(lonelyEndFound);
}

TEST_P(StreetGraphTerrain, FootpathsBesideStreetsVanishAndCrossingsSplit) {
    StreetImport beside = import();
    beside.road(OsmRoadKind::Street, {{40, 100}, {160, 100}});
    beside.road(OsmRoadKind::Pedestrian, {{60, 102}, {140, 102}});  // 6 world units from the centre line
    EXPECT_TRUE(streetLegsOfKind(beside.build(), 3).empty());

    StreetImport apart = import();
    apart.road(OsmRoadKind::Street, {{40, 100}, {160, 100}});
    apart.road(OsmRoadKind::Pedestrian, {{60, 103}, {140, 103}});  // 9 world units: beyond 6 + 1.5
    EXPECT_EQ(streetLegsOfKind(apart.build(), 3).size(), 1u);

    StreetImport crossing = import();
    crossing.road(OsmRoadKind::Street, {{40, 100}, {160, 100}});
    crossing.road(OsmRoadKind::Pedestrian, {{100, 60}, {100, 140}});
    const OsmStreetGraph g = crossing.build();
    const auto paths = streetLegsOfKind(g, 3);
    ASSERT_EQ(paths.size(), 2u);
    // No shortening at the cuts: the last samples outside the 7.5-unit reach stay.
    EXPECT_NEAR(crossing.cellZ(g.nodes[static_cast<size_t>(paths[0]->nodeB)].z), 97.5, 1e-9);
    EXPECT_NEAR(crossing.cellZ(g.nodes[static_cast<size_t>(paths[1]->nodeA)].z), 102.5, 1e-9);
    for (const OsmStreetLeg* leg : paths) EXPECT_EQ(g.nodes[static_cast<size_t>(leg->nodeA)].footpath, 1);
}

TEST_P(StreetGraphTerrain, RailwaysBridgeUnderpassesStreetsDoNot) {
    for (int importKind : {5, 0}) {
        SCOPED_TRACE(importKind);
        StreetImport in = import();
        in.road(OsmRoadKind::Street, {{60, 100}, {140, 100}}).tunnel = 1;
        in.road(OsmRoadKind{importKind}, {{100, 40}, {100, 160}});
        const OsmStreetGraph g = in.build();
        const int kind = importKind == 5 ? 6 : 0;
        const auto legs = streetLegsOfKind(g, kind);
        if (importKind == 0) {
            // The street and the underpass are one network but share no point: two plain legs.
            for (const OsmStreetLeg* leg : legs) EXPECT_EQ(leg->bridge, 0);
            EXPECT_EQ(legs.size(), 2u);
            continue;
        }
        ASSERT_EQ(legs.size(), 3u);
        const OsmStreetLeg* bridge = legs[1];
        EXPECT_EQ(bridge->bridge, 1);
        EXPECT_EQ(bridge->bridgePiece, 1);
        EXPECT_NEAR(in.cellZ(g.nodes[static_cast<size_t>(bridge->nodeA)].z), 100 - 10.0 / 3, 1e-9);
        EXPECT_NEAR(in.cellZ(g.nodes[static_cast<size_t>(bridge->nodeB)].z), 100 + 10.0 / 3, 1e-9);
        EXPECT_EQ(legs[0]->bridge, 0);
        EXPECT_EQ(legs[2]->bridge, 0);
    }
}

TEST_P(StreetGraphTerrain, NoRoadsGiveAnEmptyGraph) {
    StreetImport in = import();
    in.road(OsmRoadKind::Street, {{50, 50}});  // a single point is no road
    const OsmStreetGraph g = in.build();
    EXPECT_TRUE(g.nodes.empty());
    EXPECT_TRUE(g.legs.empty());
    EXPECT_TRUE(g.slots.empty());
}

INSTANTIATE_TEST_SUITE_P(Terrain, StreetGraphTerrain, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? std::string("FlatTerrain") : std::string("NoTerrain"); });

TEST(StreetGraph, TerrainBelowTheBridgeEndsGrowsTheBridge) {
    StreetImport in;
    in.terrain(0).terrainColumns(86, 115, -200);  // a valley 0.8 units deeper than the banks
    in.waterCells(92, 109, 0, 200);
    in.road(OsmRoadKind::Street, {{20, 100}, {180, 100}});
    const OsmStreetGraph g = in.build();
    const auto legs = streetLegsOfKind(g, 0);
    ASSERT_EQ(legs.size(), 3u);
    ASSERT_EQ(legs[1]->bridgePiece, 1);
    // From 90.5 down in half cells while the rounded cell lies in the valley, then 0.75 more.
    EXPECT_NEAR(in.cellX(g.nodes[static_cast<size_t>(legs[1]->nodeA)].x), 85.0 - 0.75, 1e-9);
    EXPECT_NEAR(in.cellX(g.nodes[static_cast<size_t>(legs[1]->nodeB)].x), 114.75 + 0.75, 1e-9);
}

TEST(StreetGraph, BridgeStartingAtABendKeepsTheRoadBeforeIt) {
    // The water reach of the second segment begins at its first point: the road up to that
    // bend stays, then the bridge, then the rest.
    StreetImport in;
    in.waterCells(92, 109, 0, 200);
    in.road(OsmRoadKind::Street, {{20, 100}, {91, 100}, {180, 100}});
    const OsmStreetGraph g = in.build();
    const auto legs = streetLegsOfKind(g, 0);
    ASSERT_EQ(legs.size(), 3u);
    EXPECT_NEAR(in.cellX(g.nodes[static_cast<size_t>(legs[0]->nodeA)].x), 20, 1e-9);
    EXPECT_NEAR(in.cellX(g.nodes[static_cast<size_t>(legs[0]->nodeB)].x), 91, 1e-9);
    EXPECT_EQ(legs[0]->bridgePiece, 0);
    EXPECT_EQ(legs[1]->bridgePiece, 1);
    EXPECT_EQ(legs[0]->nodeB, legs[1]->nodeA);
    EXPECT_EQ(streetComponentsBfs(g), 1);
}

TEST(StreetGraph, SharedPointsShareNodesPerNetwork) {
    StreetImport in;
    in.road(OsmRoadKind::Street, {{60, 100}, {100, 100}});
    in.road(OsmRoadKind::MainStreet, {{100, 100}, {140, 100}});  // a wide street: the same network
    in.road(OsmRoadKind::TramBed, {{100, 100}, {100, 60}});   // a tram bed: the same network
    in.road(OsmRoadKind::Rail, {{100, 100}, {100, 150}});  // a railway: its own node there
    const OsmStreetGraph g = in.build();
    int atPoint = 0;
    for (const OsmStreetNode& n : g.nodes) atPoint += std::fabs(n.x) < 1e-9 && std::fabs(n.z) < 1e-9;
    EXPECT_EQ(atPoint, 2);
    ASSERT_EQ(g.legs.size(), 4u);
    EXPECT_EQ(g.legs[0].nodeB, g.legs[1].nodeA);
    EXPECT_EQ(g.legs[2].nodeA, g.legs[0].nodeB);
    EXPECT_NE(g.legs[3].nodeA, g.legs[0].nodeB);
    EXPECT_EQ(g.nodes[static_cast<size_t>(g.legs[3].nodeA)].rail, 1);
}

TEST(StreetGraph, MarginPiecesMatchGeosClip) {
    // A street in and out of the margin band: its pieces are the polyline clipped to [8, 192]².
    const std::vector<engine::OsmPoint> line = {{100, 100}, {100, 195}, {150, 196}, {160, 120}, {199, 60}, {120, 20}};
    StreetImport in;
    engine::OsmRoad& r = in.road(OsmRoadKind::Street, {});
    r.line = line;
    const OsmStreetGraph g = in.build();
    test::PlanePoints plane;
    for (const auto& p : line) plane.push_back({p.x, p.z});
    const auto pieces = test::geosClipLineByRect(plane, 8, 8, 192, 192);
    ASSERT_EQ(pieces.size(), 3u);
    // Every piece end is a node of the graph where GEOS puts it, unless a border slot moved it.
    size_t matched = 0;
    for (const auto& piece : pieces)
        for (const auto& end : {piece.front(), piece.back()})
            for (const OsmStreetNode& n : g.nodes)
                matched += n.slot < 0 && std::fabs(in.cellX(n.x) - end.first) < 1e-9 && std::fabs(in.cellZ(n.z) - end.second) < 1e-9;
    EXPECT_EQ(g.slots.size(), 4u);
    EXPECT_EQ(matched + g.slots.size(), 6u);
    EXPECT_EQ(streetComponentsBfs(g), 3);
}

TEST(StreetGraph, ThinningMatchesGeosSimplify) {
    // Wiggles whose vertices project inside their chords: Douglas-Peucker at 1.2 units on the
    // nodes keeps what GEOS keeps.
    struct Case {
        const char* name;
        std::vector<engine::OsmPoint> line;
    };
    const Case cases[] = {
        {"small wiggle", {{40, 100}, {60, 100.3}, {80, 99.8}, {100, 100.2}, {120, 100}}},
        {"bends", {{40, 100}, {60, 101}, {80, 100}, {100, 104}, {120, 100}, {140, 100.1}}},
        {"zigzag", {{40, 40}, {60, 60}, {70, 58}, {90, 80}, {100, 80.3}, {120, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreetImport in;
        in.road(OsmRoadKind::Street, {}).line = c.line;
        const OsmStreetGraph g = in.build();
        test::PlanePoints world;
        for (const auto& p : c.line) world.push_back({3.0 * (p.x - 100), 3.0 * (p.z - 100)});
        const test::PlanePoints kept = test::geosSimplifyLine(world, 1.2);
        ASSERT_EQ(g.legs.size() + 1, kept.size());
        for (size_t i = 0; i < g.legs.size(); ++i) {
            const OsmStreetNode& a = g.nodes[static_cast<size_t>(g.legs[i].nodeA)];
            EXPECT_NEAR(a.x, kept[i].first, 1e-9);
            EXPECT_NEAR(a.z, kept[i].second, 1e-9);
        }
    }
}

TEST(StreetGraph, HostileCoordinatesLeaveNoRoad) {
    StreetImport in;
    in.road(OsmRoadKind::Street, {{std::nan(""), 100}, {150, 100}});
    in.road(OsmRoadKind::Street, {{1e300, 100}, {-1e300, 100}});
    in.road(OsmRoadKind::Street, {{50, 100}, {150, 100}});
    const OsmStreetGraph g = in.build();
    EXPECT_EQ(g.legs.size(), 1u);
    StreetImport odd(200, 200);
    odd.water.resize(7);  // a mask of the wrong length reads as no water
    odd.road(OsmRoadKind::Street, {{50, 100}, {150, 100}});
    EXPECT_EQ(odd.build().legs.size(), 1u);
}

} // namespace
} // namespace vesk::engine
