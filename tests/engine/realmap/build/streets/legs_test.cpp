// Street legs fitted to their junctions: drops, merges and collapses, spread arms and junction
// radii, leg end directions, the grid-road border crossing and the published apply progress.
#include "engine/realmap/state.h"
#include "engine/realmap/build/streets/graph.h"

#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/street_import_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace vesk::engine {
namespace {

// Indices a and b point into the node list given beside it, in leg direction: a becomes nodeA and
// b nodeB, which matters as soon as flags hold 0x20, one-way. A bare {0, 1} is a kind 0 leg
// without flags.
struct LegSketch {
    int a, b;
    int kind = 0;
    std::uint8_t flags = 0;
};

// A graph of nodes at world positions (x, z) and legs between them.
OsmStreetGraph streetLegGraph(const std::vector<std::pair<double, double>>& nodes, const std::vector<LegSketch>& legs) {
    // Nodes and legs keep the order of the lists, so a test can address g.legs[3] as the fourth
    // sketch. Indices are not checked here, and fields not set below keep their defaults.
    OsmStreetGraph g;
    g.width = g.length = 200;
    for (const auto& [x, z] : nodes) {
        OsmStreetNode n;
        n.x = x;
        n.z = z;
        g.nodes.push_back(n);
    }
    for (const LegSketch& l : legs) {
        OsmStreetLeg leg;
        leg.nodeA = l.a;
        leg.nodeB = l.b;
        leg.kind = l.kind;
        leg.flags = l.flags;
        g.legs.push_back(leg);
    }
    return g;
}

// What osmDropUnfitLegs promises: live legs join live nodes, live nodes have a live leg, slots
// name live nodes.
void expectStreetGraphConsistent(const OsmStreetGraph& g) {
    // Counts live leg ends per node; below it matters only whether a count is zero.
    std::vector<int> legsAt(g.nodes.size(), 0);
    for (const OsmStreetLeg& leg : g.legs) {
        // A dropped leg stays in the list and may still name dead nodes, so its ends are not
        // looked at.
        if (!leg.live) continue;
        EXPECT_TRUE(g.nodes[static_cast<size_t>(leg.nodeA)].live);
        EXPECT_TRUE(g.nodes[static_cast<size_t>(leg.nodeB)].live);
        ++legsAt[static_cast<size_t>(leg.nodeA)];
        ++legsAt[static_cast<size_t>(leg.nodeB)];
    }
    // The converse of the loop above: a node left without a live leg must have been marked dead,
    // also one that had no leg to begin with.
    for (size_t i = 0; i < g.nodes.size(); ++i)
        if (g.nodes[i].live) EXPECT_GT(legsAt[i], 0) << "node " << i;
    // A negative node means that the slot has lost its node, which is allowed.
    for (const OsmBorderSlot& s : g.slots)
        if (s.node >= 0) EXPECT_TRUE(g.nodes[static_cast<size_t>(s.node)].live);
}

int liveStreetLegs(const OsmStreetGraph& g) {
    int n = 0;
    for (const OsmStreetLeg& leg : g.legs) n += leg.live;
    return n;
}

// The result lies between -180 and 180, so an arm laid out at 240 degrees reads back as -120.
double degreesOf(const std::pair<double, double>& d) { return std::atan2(d.second, d.first) * 180 / std::numbers::pi; }

TEST(StreetLegs, ShortLegsBetweenDeadEndsDropByKind) {
    struct Case {
        const char* name;
        double length;
        int kind;
        bool kept;
    };
    // The shortest length allowed is itself kept: 6 units for kind 0 and 3 for kind 3. The pairs
    // sit on and just below each limit.
    const Case cases[] = {
        {"5-unit street", 5, 0, false},
        {"6-unit street", 6, 0, true},
        {"2.5-unit footpath", 2.5, 3, false},
        {"3-unit footpath", 3, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OsmStreetGraph g = streetLegGraph({{0, 0}, {c.length, 0}}, {{0, 1, c.kind}});
        osmDropUnfitLegs(g);
        EXPECT_EQ(g.legs[0].live, c.kept);
        EXPECT_EQ(g.legsDropped, c.kept ? 0 : 1);
        // Each end has no other leg, so it must live or die together with this one.
        EXPECT_EQ(g.nodes[0].live, c.kept);
        expectStreetGraphConsistent(g);
    }
}

// A short leg that can continue into a neighbour is lengthened instead of lost. The 4 units are
// below the 6 needed, and the way bends by less than 2 degrees at node 1, so leg 0 takes over the
// far end of leg 1 and node 1 disappears.
TEST(StreetLegs, ShortLegsMergeThroughStraightNodes) {
    // 0 -- 1 ----------- 2: the 4-unit leg merges into its neighbour through node 1.
    OsmStreetGraph g = streetLegGraph({{0, 0}, {4, 0}, {40, 1}}, {{0, 1}, {1, 2}});
    osmDropUnfitLegs(g);
    EXPECT_EQ(g.legsMerged, 1);
    EXPECT_EQ(g.legsDropped, 0);
    EXPECT_EQ(g.nodes[1].live, 0);
    ASSERT_EQ(liveStreetLegs(g), 1);
    EXPECT_TRUE(g.legs[0].live);
    EXPECT_EQ(g.legs[0].nodeA, 0);
    EXPECT_EQ(g.legs[0].nodeB, 2);
    expectStreetGraphConsistent(g);

    // Different flags or bridge bytes at the node: no merge, the short leg is dropped.
    OsmStreetGraph mixed = streetLegGraph({{0, 0}, {4, 0}, {40, 1}}, {{0, 1}, {1, 2, 0, 0x20}});
    osmDropUnfitLegs(mixed);
    EXPECT_EQ(mixed.legsMerged, 0);
    EXPECT_EQ(mixed.legsDropped, 1);
    expectStreetGraphConsistent(mixed);

    // Two two-way legs both ending at the node: the second is turned around and merged.
    OsmStreetGraph facing = streetLegGraph({{0, 0}, {4, 0}, {40, 1}}, {{0, 1}, {2, 1}});
    osmDropUnfitLegs(facing);
    EXPECT_EQ(facing.legsMerged, 1);
    ASSERT_EQ(liveStreetLegs(facing), 1);
    // Leg 1 ran from 2 to 1. Turned around it runs from 1 to 2, so the merged leg keeps the
    // direction of leg 0 and ends at node 2.
    EXPECT_EQ(facing.legs[0].nodeA, 0);
    EXPECT_EQ(facing.legs[0].nodeB, 2);
}

TEST(StreetLegs, OpposedOneWaysAreTriedAtTheOtherEnd) {
    // 3 <- 1 -> 2 one-way pair at node 1; the short leg 1 -> 0 continues 0 -> 4 head to tail.
    const std::uint8_t oneWay = 0x20;
    // Legs 0 and 1 both start at node 1, so joining them there would set two one-way directions
    // against each other. At node 0, leg 0 arrives where leg 2 departs, and the merge gives one
    // leg from 1 to 4. Node 3 has no leg, so the consistency check also wants it dead at the end.
    OsmStreetGraph g = streetLegGraph({{0, 0}, {4, 0}, {44, 0}, {4, 40}, {-40, 0}},
                                      {{1, 0, 0, oneWay}, {1, 2, 0, oneWay}, {0, 4, 0, oneWay}});
    osmDropUnfitLegs(g);
    EXPECT_EQ(g.legsMerged, 1);
    EXPECT_EQ(g.nodes[0].live, 0);
    EXPECT_TRUE(g.nodes[1].live);
    EXPECT_TRUE(g.legs[0].live);
    EXPECT_EQ(g.legs[0].nodeA, 1);
    EXPECT_EQ(g.legs[0].nodeB, 4);
    EXPECT_FALSE(g.legs[2].live);
    EXPECT_TRUE(g.legs[1].live);
    expectStreetGraphConsistent(g);
}

// A short leg between two real junctions has no straight continuation to merge with, so its two
// ends become one node. Free nodes meet halfway, at x = (0 + 5) / 2 = 2.5; a pinned node must not
// move, so the other one joins it at x = 5.
TEST(StreetLegs, JunctionsCollapseToTheirMidpointUnlessPinned) {
    // Junctions 0 and 1, 5 units apart, each with two more arms; both reach node 4, so one leg
    // becomes a duplicate of the other after the collapse.
    for (bool pinSecond : {false, true}) {
        SCOPED_TRACE(pinSecond ? "pinned" : "free");
        OsmStreetGraph g = streetLegGraph({{0, 0}, {5, 0}, {0, -40}, {5, -40}, {2.5, 40}},
                                          {{0, 1}, {0, 2}, {1, 3}, {0, 4}, {1, 4}});
        g.nodes[1].pinned = pinSecond;
        // Set so that the free case can show the surviving node losing this value in the collapse.
        g.nodes[0].junction = 1;
        osmDropUnfitLegs(g);
        const int survivor = pinSecond ? 1 : 0;
        const int gone = 1 - survivor;
        EXPECT_TRUE(g.nodes[static_cast<size_t>(survivor)].live);
        EXPECT_FALSE(g.nodes[static_cast<size_t>(gone)].live);
        EXPECT_EQ(g.nodes[static_cast<size_t>(survivor)].x, pinSecond ? 5.0 : 2.5);
        EXPECT_EQ(g.nodes[static_cast<size_t>(survivor)].junction, 0);
        // The collapse counts as one merge; the duplicate leg removed after it does not add to
        // this number.
        EXPECT_EQ(g.legsMerged, 1);
        EXPECT_FALSE(g.legs[0].live);
        // Legs 1, 2 and 3 remain. Legs 3 and 4 now join the same two nodes, and the earlier one
        // stays whichever junction survived.
        EXPECT_EQ(liveStreetLegs(g), 3);  // the duplicate leg to node 4 is gone
        EXPECT_TRUE(g.legs[3].live);
        EXPECT_FALSE(g.legs[4].live);
        expectStreetGraphConsistent(g);
    }
}

TEST(StreetLegs, ShortLegAtABorderSlotIsDroppedAndTheSlotLosesItsNode) {
    OsmStreetGraph g = streetLegGraph({{0, 0}, {5, 0}, {5, 40}, {5, -40}, {45, 0}}, {{0, 1}, {1, 2}, {1, 3}, {1, 4}});
    OsmBorderSlot slot;
    // Slot and node refer to each other, so both links have to be set: slot.node here and the
    // node's slot index below.
    slot.node = 0;
    g.slots.push_back(slot);
    g.nodes[0].slot = 0;
    osmDropUnfitLegs(g);
    EXPECT_FALSE(g.legs[0].live);
    EXPECT_EQ(g.legsDropped, 1);
    // Node 1 is a junction of four legs, yet the short leg is not collapsed into it: that would
    // take the border node away from its place.
    EXPECT_EQ(g.legsMerged, 0);
    EXPECT_FALSE(g.nodes[0].live);
    // Left at 0, the slot would name a dead node, which the consistency check refuses.
    EXPECT_EQ(g.slots[0].node, -1);
    expectStreetGraphConsistent(g);
}

TEST(StreetLegs, LegsWithGivenEndsAreNeverTouched) {
    OsmStreetGraph g = streetLegGraph({{0, 0}, {2, 0}}, {{0, 1}});
    // At 2 units this leg is far below the 6 that kind 0 needs, so nothing but the given ends
    // keeps it alive.
    g.legs[0].endsGiven = 1;
    g.legs[0].dirA[0] = 0;
    g.legs[0].dirA[1] = 1;
    osmDropUnfitLegs(g);
    EXPECT_TRUE(g.legs[0].live);
    EXPECT_EQ(g.legsDropped + g.legsMerged, 0);
    // The arm follows the given direction, not the chord.
    const OsmNodeArms arms = osmSpreadNodeArms(g, osmNodeLegs(g), 0);
    // The given direction (0, 1) reads as 90 degrees; the chord along +x would read as 0.
    EXPECT_NEAR(degreesOf(arms.directions.at(0)), 90.0, 1e-9);
}

TEST(StreetLegs, ArmsSpreadAndJunctionRadius) {
    // The centre is node 0, and the arm at degrees[k] is leg k, ending 40 units away at node k +
    // 1. The directions returned are looked up by that leg index.
    auto star = [](std::vector<double> degrees, int kind) {
        std::vector<std::pair<double, double>> nodes = {{0, 0}};
        std::vector<LegSketch> legs;
        for (double d : degrees) {
            nodes.push_back({40 * std::cos(d * std::numbers::pi / 180), 40 * std::sin(d * std::numbers::pi / 180)});
            legs.push_back({0, static_cast<int>(nodes.size()) - 1, kind});
        }
        return streetLegGraph(nodes, legs);
    };
    {
        const OsmStreetGraph g = star({0, 10, 120, 240}, 0);
        const OsmNodeArms arms = osmSpreadNodeArms(g, osmNodeLegs(g), 0);
        // Arms 0 and 1 are 10 degrees apart and need 32, so each turns away from the other by 22 /
        // 2 = 11 degrees plus about 0.29. That leaves them at -11.29 and 21.29; the gaps to the
        // other two arms are wide enough for those to stay put.
        const double turn = 11.0 + 0.005 * 180 / std::numbers::pi;  // half the missing 22 degrees + 0.005 rad
        EXPECT_NEAR(degreesOf(arms.directions.at(0)), -turn, 1e-9);
        EXPECT_NEAR(degreesOf(arms.directions.at(1)), 10 + turn, 1e-9);
        EXPECT_NEAR(degreesOf(arms.directions.at(0)), -11.29, 0.005);
        EXPECT_NEAR(degreesOf(arms.directions.at(1)), 21.29, 0.005);
        EXPECT_NEAR(degreesOf(arms.directions.at(2)), 120, 1e-9);
        EXPECT_NEAR(degreesOf(arms.directions.at(3)), -120, 1e-9);
    }
    struct Case {
        const char* name;
        std::vector<double> degrees;
        int kind;
        bool footpathNode;
        double radius;
    };
    // A radius is at least the half width of the road plus a margin: 6 + 1 for small roads, 12 + 1
    // for large ones and 1.5 + 0.5 at a footpath node. Arms that meet at a narrow angle need more
    // room, up to 40.
    const Case cases[] = {
        {"right-angle small roads", {0, 90, 180, 270}, 0, false, 7.0},
        {"almost opposite large roads", {0, 178}, 1, false, 13.0},
        {"narrow avenues capped", {0, 33}, 2, false, 40.0},
        {"footpath crossing", {0, 90, 180, 270}, 3, true, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OsmStreetGraph g = star(c.degrees, c.kind);
        // The kind of the legs does not set this flag in a hand-made graph, and it decides which
        // margin is used.
        g.nodes[0].footpath = c.footpathNode;
        EXPECT_NEAR(osmSpreadNodeArms(g, osmNodeLegs(g), 0).radius, c.radius, 1e-9);
    }
    // A node without legs.
    OsmStreetGraph lone = streetLegGraph({{0, 0}}, {});
    // With no leg there is no width to add, so the margin alone is left: 1, or 0.5 at a footpath
    // node.
    EXPECT_EQ(osmSpreadNodeArms(lone, osmNodeLegs(lone), 0).radius, 1.0);
    lone.nodes[0].footpath = 1;
    EXPECT_EQ(osmSpreadNodeArms(lone, osmNodeLegs(lone), 0).radius, 0.5);
}

TEST(StreetLegs, LegEndDirections) {
    // A straight node follows the chord; a rail switch takes the chord from the most opposite leg.
    OsmStreetGraph g = streetLegGraph({{0, 0}, {-40, 0}, {40, 10}}, {{1, 0}, {0, 2}});
    OsmNodeLegs nodeLegs = osmNodeLegs(g);
    std::map<std::int32_t, OsmNodeArms> noArms;
    EXPECT_TRUE(osmNodeIsStraight(g.nodes, g.legs, nodeLegs, 0));
    double dx = 0, dz = 0;
    osmLegEndDirection({g, 1, noArms, nodeLegs}, 0, dx, dz);
    // The chord runs between the two neighbours, from (-40, 0) to (40, 10), hence (80, 10). The
    // leg's own line from node 0 would be (40, 10), which is steeper.
    EXPECT_NEAR(dx, 80 / std::hypot(80, 10), 1e-12);
    EXPECT_NEAR(dz, 10 / std::hypot(80, 10), 1e-12);

    OsmStreetGraph rail = streetLegGraph({{0, 0}, {-40, 0}, {40, 0}, {40, 10}, {0, 40}},
                                         {{1, 0, 6}, {0, 2, 6}, {0, 3, 6}, {0, 4, 6}});
    for (OsmStreetNode& n : rail.nodes) n.rail = 1;
    // The leg lists belong to one graph, so they are built again before the rail graph is asked.
    nodeLegs = osmNodeLegs(rail);
    osmLegEndDirection({rail, 2, noArms, nodeLegs}, 0, dx, dz);  // toward (40, 10), chord from (-40, 0)
    EXPECT_NEAR(dx, 80 / std::hypot(80, 10), 1e-12);
    EXPECT_NEAR(dz, 10 / std::hypot(80, 10), 1e-12);
    // Seen from node 0, this leg points along +z. The legs along x are at right angles to it and
    // the one to (40, 10) leans the same way, so no partner gives a chord.
    osmLegEndDirection({rail, 3, noArms, nodeLegs}, 0, dx, dz);  // nothing opposite: straight at its end
    EXPECT_NEAR(dx, 0, 1e-12);
    EXPECT_NEAR(dz, 1, 1e-12);

    // Border slots and arms come first.
    std::map<std::int32_t, OsmNodeArms> arms;
    // Keyed by node, then by leg. The direction differs from the chord, so the exact comparison
    // below shows which source was used.
    arms[0].directions[1] = {0.6, 0.8};
    osmLegEndDirection({g, 1, arms, osmNodeLegs(g)}, 0, dx, dz);
    EXPECT_EQ(dx, 0.6);
    EXPECT_EQ(dz, 0.8);
    // The arm entry stays in the map, so the next call shows that the border slot goes before it.
    g.nodes[0].slot = 0;
    OsmBorderSlot slot;
    slot.dx = -1;
    g.slots.push_back(slot);
    osmLegEndDirection({g, 1, arms, osmNodeLegs(g)}, 0, dx, dz);
    EXPECT_EQ(dx, -1);
    EXPECT_EQ(dz, 0);
    EXPECT_NEAR(osmNodeDirection(g.nodes, 1, 2, dx, dz), std::hypot(80, 10), 1e-12);
}

TEST(StreetLegs, BuiltGraphsStayConsistentAfterDropping) {
    // A dense little town: a grid of short streets, footpaths, a river and a railway.
    test::StreetImport in;
    in.waterCells(100, 110, 0, 200);
    for (int i = 0; i < 8; ++i) {
        // The uneven steps, 40, 56, 72, 85 and so on, together with footpaths 4 to 5 units beside
        // the streets, make many crossings that lie close together.
        const double at = 40 + 15 * i + (i % 3);
        in.road(i % 2 ? OsmRoadKind::MainStreet : OsmRoadKind::Street, {{20, at}, {180, at + 2}});
        in.road(OsmRoadKind::Street, {{at, 20}, {at + 1, 60}, {at, 180}});
        in.road(OsmRoadKind::Pedestrian, {{at + 4, 30}, {at + 5, 170}});
    }
    in.road(OsmRoadKind::Rail, {{10, 10}, {190, 190}});
    in.road(OsmRoadKind::Street, {{50, 50}, {52, 50}, {52, 52}, {50, 50}}).roundabout = 1;
    OsmStreetGraph g = in.build();
    osmDropUnfitLegs(g);
    expectStreetGraphConsistent(g);
    // Consistency alone would also hold for a graph with everything dropped, so a fair number of
    // legs must survive.
    EXPECT_GT(liveStreetLegs(g), 20);
    osmDropUnfitLegs(g);  // a second call finds nothing more to do
    expectStreetGraphConsistent(g);
}

TEST(StreetLegs, DroppedLegLineWithDebugSwitch) {
    // The switch is read once per process, so it has to be in the environment before the process
    // starts; setting it here could come too late.
    test::ChildOptions o;
    o.env["VESK_DEBUG_OSM"] = "";
    const test::ChildResult r = test::runTestInChild("StreetLegsChild.DISABLED_DroppedLine", o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(test::has(r.err, "streets: leg dropped at (0,0)-(5,0) kind 0 len 5.0 need 6.0, arms 1/1, radius 0.0/0.0, exit -1/-1\n"))
        << r.err;
    // Without the switch nothing is written.
    OsmStreetGraph g = streetLegGraph({{0, 0}, {5, 0}}, {{0, 1}});
    // Skipped when the whole test run has the switch set, since the line would then rightly be
    // written.
    if (std::getenv("VESK_DEBUG_OSM") == nullptr) EXPECT_FALSE(test::has(test::logOf([&] { osmDropUnfitLegs(g); }), "leg dropped"));
}

TEST(StreetLegsChild, DISABLED_DroppedLine) {
    // The disabled name keeps this out of normal runs, and this return covers runs that include
    // disabled tests. It checks nothing itself: the parent test reads what it writes to stderr.
    if (!test::isChildProcess()) return;
    OsmStreetGraph g = streetLegGraph({{0, 0}, {5, 0}}, {{0, 1}});
    osmDropUnfitLegs(g);
}

TEST(GridRoadBorder, SnapsToTheRasterOnTheSideItCrossed) {
    struct Case {
        const char* name;
        OsmGridRaster raster;
        double x0, z0, x1, z1;
        int x, z;
    };
    // The coordinate along the crossed side goes down to a multiple of 4, so 30.2 gives 28 and 21
    // gives 20. On the coarse raster it is a multiple of 8, so 13.9 gives 8. Parity can shift the
    // result by one step: 34 gives 36 instead of 32. The other coordinate lands on the map edge.
    const Case cases[] = {
        {"coarse, x-minimum side", {60, 60, 1, 0}, 10, 13.9, -6, 13.9, 0, 8},
        {"parity, clamped and moved down", {60, 30, 0, 1}, 10, 31.9, -6, 31.9, 0, 26},
        {"plain, x-maximum side", {60, 60, 0, 0}, 50, 30.2, 70, 30.2, 60, 28},
        {"plain, z-maximum side", {60, 60, 0, 0}, 21, 50, 21, 70, 20, 60},
        {"corner: the smaller parameter wins", {60, 60, 0, 0}, 10, 40, -10, 80, 0, 56},
        {"corner: an x side by the end point", {60, 60, 0, 0}, 60, 60, 63, 70, 60, 60},
        {"parity, moved along the z side", {60, 60, 0, 1}, 34, 50, 34, 70, 36, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OsmCellPoint p = osmSnapBorderCrossing(c.raster, c.x0, c.z0, c.x1, c.z1);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.z, c.z);
    }
}

TEST(ApplyProgress, AnotherThreadSeesStepAndShareUnderTheLock) {
    // This state outlives the test, which is why the fields touched are put back at the end.
    OsmState& state = osmState();
    {
        // The block frees the lock before the reader starts; held until the join, it would block
        // the reader for good.
        std::lock_guard<std::mutex> lock(state.importMutex);
        state.importState = OsmImportState::Ready;
    }
    std::atomic<bool> seen{false};
    std::thread reader([&] {
        // The time limit turns a report that never arrives into a failed check instead of a hang.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!seen && std::chrono::steady_clock::now() < until) {
            // Taken afresh on each pass so that the reporting thread gets its turn, and held over
            // all three reads so that state, step and share belong together.
            std::lock_guard<std::mutex> lock(state.importMutex);
            if (state.importState == OsmImportState::Applying) {
                EXPECT_EQ(state.importStep, 8);
                EXPECT_FLOAT_EQ(state.importProgress, 0.25f);
                seen = true;
            }
        }
    });
    osmReportApplyProgress(8, 0.25f);
    // Nothing resets the state before this join, so the reader finds the report however late it
    // first runs.
    reader.join();
    EXPECT_TRUE(seen);
    std::lock_guard<std::mutex> lock(state.importMutex);
    state.importState = OsmImportState::Idle;
    state.importStep = 0;
    state.importProgress = 0;
}

} // namespace
} // namespace vesk::engine
