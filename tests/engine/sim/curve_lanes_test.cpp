// The curved-road pass: small-road lanes cut from samples with their turning loops and tram
// heights, junction turn lanes, template pieces with ramps, express transitions and caps, tram
// twins of railway lanes, map edge marks, reruns and the links between all of them.
#include "engine/sim/curve_lanes.h"

#include "core/vfs.h"
#include "engine/curves/ends.h"
#include "engine/curves/junctions.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/objects/template_paths.h"
#include "engine/sim/lane_graph.h"
#include "script/vm.h"
#include "tests/engine/curve_maps.h"
#include "tests/engine/item_game.h"
#include "tests/engine/lane_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/grid_file_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <optional>
#include <stdexcept>
#include <cmath>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::engine;
using namespace vesk::test;
using render::Vec3;

namespace {

// Curves with both flags get no turning loop, so a two-way small road of 20 units yields exactly 4
// segments times 2 lines. Clearing the flag of one end, as the loop tests do, adds four more lanes
// there.
constexpr std::uint8_t kJoinsBoth = kCurveStartJoinsRoad | kCurveEndJoinsRoad;

// Two decimals are enough for failure messages, but StopsMarkTheirSegment also compares this text
// exactly. Changing the format, or letting a coordinate become negative zero (printed as -0.00),
// breaks that expectation.
std::string str(Vec3 v) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%.2f, %.2f, %.2f)", double(v.x), double(v.y), double(v.z));
    return buf;
}

// The tolerance applies to each axis separately and is not a distance, so a point may be off by
// eps on x, y and z at once. A NaN coordinate compares false and therefore does not count as near.
bool near(Vec3 a, Vec3 b, float eps = 1e-3f) {
    return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps;
}

Vec3 plus(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 times(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
// A quarter turn in the ground plane: (1, 0, 0) gives (0, 0, 1), and (0, 0, 1) gives (-1, 0, 0).
// The height part of the direction is dropped, so the result has unit length only for a level unit
// direction.
Vec3 sideOf(Vec3 d) { return {-d.z, 0.0f, d.x}; }

// The live nodes the pass listed, optionally only those of a lane type (flags & 0x1000FF00).
std::vector<LaneNode> curveLanes(const LaneGraph& g, std::uint32_t type = 0xFFFFFFFF, std::uint32_t mask = kLaneTypeMask) {
    // Returns copies in list order, so callers can keep them while a later run changes the graph.
    // Junction lanes carry a road class too (0x310 is 0x300 plus 0x10), so asking for small-road
    // lanes with the default mask includes small-road turn lanes. Passing kLaneJunction as both
    // type and mask picks the turn lanes of every class.
    std::vector<LaneNode> out;
    for (int i : g.curveNodes) {
        const LaneNode& n = g.nodes[static_cast<std::size_t>(i)];
        if (n.flags & kLaneRemoved) continue;
        if (type == 0xFFFFFFFF || (n.flags & mask) == type) out.push_back(n);
    }
    return out;
}

// The pass on a 32 x 32 map of cell size 3 (x and z from -48 to 48) without item templates.
struct CurvePass {
    // The file system is declared before the script machine because the machine's initialiser
    // takes it; swapping the two members would hand over an object not yet constructed.
    Vfs vfs;
    script::VM vm{vfs};
    GridData map = curveMap(32, 32, 3.0f);
    LaneGraph graph;
    explicit CurvePass(std::vector<Curve> curves = {}) {
        map.curves = std::move(curves);
        // The graph is reset once, at construction. Tests add item lanes after this point and
        // before run(), and repeated runs work on the same graph, which is what the rerun tests
        // rely on.
        resetLaneGraph(graph, map);
    }
    std::string run() {
        // The null grid means no item templates can be found, so lanes come only from curve
        // samples, turning loops and junctions. Kinds built from template pieces, such as large
        // roads, get no lanes along their own length in this fixture.
        return logOf([&] { rebuildCurveNodes(vm, nullptr, map, graph); });
    }
};

// A lane of the list from p0 to p1 (within 1e-3), or null.
const LaneNode* laneBetween(const std::vector<LaneNode>& lanes, Vec3 p0, Vec3 p1) {
    // Direction counts: a lane from p1 to p0 does not match. The pointer refers into the given
    // list, so a list passed as a temporary allows testing the result for null within the same
    // expression but not keeping it.
    for (const LaneNode& n : lanes)
        if (near(n.p0, p0) && near(n.p1, p1)) return &n;
    return nullptr;
}

// The segment count is the length divided by 5, rounded up, and at least one: 20 gives 4 steps of
// 5, 7 gives 2 of 3.5, and 4 stays a single segment. Each case multiplies that count by its number
// of lane lines.
TEST(SmallRoadLanes, SegmentsSidesAndOffsets) {
    struct Case {
        const char* title;
        float length;
        std::uint8_t flags;
        int segments;      // per lane line
        int roadLines;     // lane lines of the road class
        int tramLines;
    } cases[] = {
        {"two-way 20 units: 4 steps of 5", 20, kJoinsBoth, 4, 2, 0},
        {"with tram tracks", 20, kJoinsBoth | kCurveTram, 4, 2, 2},
        {"7 units: 2 steps of 3.5", 7, kJoinsBoth, 2, 2, 0},
        {"under 5 units: one segment", 4, kJoinsBoth, 1, 2, 0},
        {"one-way: two forward lines", 20, kJoinsBoth | kCurveOneWay, 4, 2, 0},
        {"one-way with tram: one tram line", 20, kJoinsBoth | kCurveOneWay | kCurveTram, 4, 2, 1},
        {"single-lane one-way: one centre line", 20, kJoinsBoth | 0x60, 4, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The curve is centred on the origin, so a length of 7 runs from x = -3.5 to 3.5.
        CurvePass p({straightCurve(-c.length / 2, 0, c.length / 2, 0, kCurveSmallRoad, c.flags)});
        p.run();
        const std::vector<LaneNode> road = curveLanes(p.graph, kLaneSmallRoad);
        const std::vector<LaneNode> tram = curveLanes(p.graph, kLaneTram);
        EXPECT_EQ(road.size(), static_cast<std::size_t>(c.segments * c.roadLines));
        EXPECT_EQ(tram.size(), static_cast<std::size_t>(c.segments * c.tramLines));
        // The list must hold nothing besides the road and tram lanes counted above: no turning
        // loop, no lane of another class and no removed node.
        EXPECT_EQ(p.graph.curveNodes.size(), road.size() + tram.size());
        const float step = c.length / static_cast<float>(c.segments);
        const bool oneWay = c.flags & kCurveOneWay;
        // Both bits of 0x60 have to be set; a curve with just one of them keeps its two lines at
        // 1.5 to either side.
        const bool single = (c.flags & 0x60) == 0x60;
        for (int k = 0; k < c.segments; ++k) {
            SCOPED_TRACE(k);
            const float x0 = -c.length / 2 + step * static_cast<float>(k), x1 = x0 + step;
            // The side vector of a road along +x points to +z; side 0 runs forward at +1.5.
            // A one-way road is open at both ends here (nothing one-way continues it): its lanes
            // start on its first segment and end on its last one at +1.5, on the turning loop.
            const float z = single ? 0.0f : 1.5f;
            // Moves a lane end to +1.5 on the open ends of a one-way road. With four segments, the
            // line at -1.5 begins at +1.5 on segment 0, keeps to -1.5 through the middle, and
            // returns to +1.5 at the end of segment 3. The line at +1.5 is unaffected, and the
            // single centre line leaves 0 in the same way.
            auto at = [&](float lineZ, bool start) {
                return oneWay && (start ? k == 0 : k == c.segments - 1) ? 1.5f : lineZ;
            };
            // Road lanes lie 0.2 below the curve, while the tram lanes checked further down stay
            // at the curve's own height when there is no street tram lane to meet.
            const LaneNode* fwd = laneBetween(road, {x0, -0.2f, at(z, true)}, {x1, -0.2f, at(z, false)});
            ASSERT_TRUE(fwd);
            EXPECT_TRUE(near(fwd->t0, {1, 0, 0}) && near(fwd->t1, {1, 0, 0}));
            EXPECT_EQ(fwd->flags, kLaneSmallRoad);
            if (c.roadLines == 2) {
                // On a one-way road the second line runs the same way as the first, with its outer
                // ends shifted. On a two-way road it runs back, so its start and end are swapped.
                const LaneNode* other = oneWay ? laneBetween(road, {x0, -0.2f, at(-1.5f, true)}, {x1, -0.2f, at(-1.5f, false)})
                                               : laneBetween(road, {x1, -0.2f, -1.5f}, {x0, -0.2f, -1.5f});
                ASSERT_TRUE(other);
                EXPECT_TRUE(near(other->t0, {oneWay ? 1.0f : -1.0f, 0, 0}));
            }
            // Tram lines ignore the shift at open ends: the one-way case with tram tracks expects
            // a straight line at +1.5 through all segments.
            if (c.tramLines > 0) {
                EXPECT_TRUE(laneBetween(tram, {x0, 0, 1.5f}, {x1, 0, 1.5f}));
            }
            if (c.tramLines == 2) {
                EXPECT_TRUE(laneBetween(tram, {x1, 0, -1.5f}, {x0, 0, -1.5f}));
            }
        }
    }
}

// One-way small roads continuing one another end to end (no junction between them): the right
// lane of a curve turns in to the left one only where no one-way curve feeds its start, and out
// of it only where none takes its end on.
TEST(SmallRoadLanes, OneWayChainOpensOnlyAtItsEnds) {
    // The join flags are set throughout, which shows that being joined to some road does not close
    // a one-way end. Closing it takes a one-way curve running on in the same direction.
    const std::uint8_t oneWay = kJoinsBoth | kCurveOneWay;
    // The three curves share their end points exactly, at x = -10 and x = 10, which is what makes
    // each one the continuation of the last.
    const Curve a = straightCurve(-30, 0, -10, 0, kCurveSmallRoad, oneWay);
    const Curve b = straightCurve(-10, 0, 10, 0, kCurveSmallRoad, oneWay);
    const Curve c = straightCurve(10, 0, 30, 0, kCurveSmallRoad, oneWay);
    struct Expect {
        float x0;  // the curve's start, running +x over 20 units
        bool startOpen, endOpen;
    };
    struct Case {
        // The backwards listing checks that the result does not depend on the order of the curves
        // in the map. In the head-to-head case both curves end at x = -10, so the second one does
        // not take the first one on, and the first stays open there.
        const char* name;
        std::vector<Curve> curves;
        std::vector<Expect> expect;
    } cases[] = {
        {"a chain of three", {a, b, c}, {{-30, true, false}, {-10, false, false}, {10, false, true}}},
        {"the chain listed backwards", {c, b, a}, {{-30, true, false}, {-10, false, false}, {10, false, true}}},
        {"a two-way curve in the middle", {a, straightCurve(-10, 0, 10, 0, kCurveSmallRoad, kJoinsBoth), c},
         {{-30, true, true}, {10, true, true}}},
        {"a one-way curve head to head", {a, reversedCurve(b)}, {{-30, true, true}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CurvePass p(k.curves);
        p.run();
        const std::vector<LaneNode> road = curveLanes(p.graph, kLaneSmallRoad);
        for (const Expect& e : k.expect) {
            SCOPED_TRACE(e.x0);
            // Twenty units give four segments of 5, so the line at -1.5 has its first segment from
            // x0 to x0 + 5 and its last from x0 + 15 to x0 + 20. An open end puts the outer point
            // at +1.5; a closed end leaves the line straight.
            EXPECT_TRUE(laneBetween(road, {e.x0, -0.2f, e.startOpen ? 1.5f : -1.5f}, {e.x0 + 5, -0.2f, -1.5f}));
            EXPECT_TRUE(laneBetween(road, {e.x0 + 15, -0.2f, -1.5f}, {e.x0 + 20, -0.2f, e.endOpen ? 1.5f : -1.5f}));
        }
    }
}

TEST(SmallRoadLanes, FreeEndLoopJoinsBackwardToForward) {
    // Free at the start only (nothing meets it), joined at the end.
    CurvePass p({straightCurve(-10, 0, 10, 0, kCurveSmallRoad, kCurveEndJoinsRoad)});
    p.run();
    const std::vector<LaneNode> road = curveLanes(p.graph, kLaneSmallRoad);
    // Eight lanes for two lines of four segments, and four more for the loop at the free start;
    // the joined end adds none.
    ASSERT_EQ(road.size(), 8u + 4u);
    // Outward at the start is -x; its side vector (-X.z, 0, X.x) points to -z.
    const Vec3 points[5] = {{-10, -0.2f, -1.5f}, {-13, -0.2f, -1.5f}, {-14.5f, -0.2f, 0}, {-13, -0.2f, 1.5f}, {-10, -0.2f, 1.5f}};
    // Graph indices of the loop lanes in driving order, looked up by matching consecutive points.
    // Indices rather than copies are needed because the link checks compare them with the entries
    // of next.
    std::vector<int> loop;
    for (int k = 0; k < 4; ++k)
        for (int i : p.graph.curveNodes)
            if (near(p.graph.nodes[static_cast<std::size_t>(i)].p0, points[k]) &&
                near(p.graph.nodes[static_cast<std::size_t>(i)].p1, points[k + 1]))
                loop.push_back(i);
    // The checks below index up to loop[3], so the test has to stop here if a lane of the loop was
    // not found.
    ASSERT_EQ(loop.size(), 4u);
    // The third loop lane goes from the outermost point (-14.5, 0) to (-13, 1.5), a quarter bend
    // that starts out along +z and has turned to +x, the forward direction of the road, by its
    // end.
    const LaneNode& turn = p.graph.nodes[static_cast<std::size_t>(loop[2])];
    EXPECT_TRUE(near(turn.t0, {0, 0, 1}) && near(turn.t1, {1, 0, 0})) << str(turn.t0) << str(turn.t1);
    // Linked in order, from the backward lane's last segment into the forward lane's first one.
    for (int k = 0; k < 3; ++k) {
        const auto& next = p.graph.nodes[static_cast<std::size_t>(loop[static_cast<std::size_t>(k)])].next;
        EXPECT_NE(std::find(next.begin(), next.end(), loop[static_cast<std::size_t>(k) + 1]), next.end()) << k;
    }
    // One predecessor, the last segment of the backward lane. At the other end the loop has one
    // successor, which must be the first forward segment from x = -10 to -5.
    EXPECT_EQ(p.graph.nodes[static_cast<std::size_t>(loop[0])].inCount, 1);
    EXPECT_EQ(p.graph.nodes[static_cast<std::size_t>(loop[3])].next.size(), 1u);
    const LaneNode& into = p.graph.nodes[static_cast<std::size_t>(p.graph.nodes[static_cast<std::size_t>(loop[3])].next[0])];
    EXPECT_TRUE(near(into.p0, {-10, -0.2f, 1.5f}) && near(into.p1, {-5, -0.2f, 1.5f}));
    EXPECT_EQ(laneInvariantError(p.graph), "");
}

TEST(SmallRoadLanes, OpenStartOfSingleLaneRoadLeavesTheLoop) {
    CurvePass p({straightCurve(-10, 0, 10, 0, kCurveSmallRoad, kCurveEndJoinsRoad | 0x60)});
    p.run();
    const std::vector<LaneNode> road = curveLanes(p.graph, kLaneSmallRoad);
    // Four centre segments and a single loop, although both ends are shifted aside. The loop
    // depends on the join flag, which only the end has, while the shift depends on whether a
    // one-way road continues the line.
    ASSERT_EQ(road.size(), 4u + 4u);
    // The first lane starts 1.5 aside, where the loop ends; the others keep to the centre. The
    // end is joined to a road but nothing one-way continues it, so it is open too.
    EXPECT_TRUE(laneBetween(road, {-10, -0.2f, 1.5f}, {-5, -0.2f, 0}));
    EXPECT_TRUE(laneBetween(road, {-5, -0.2f, 0}, {0, -0.2f, 0}));
    EXPECT_TRUE(laneBetween(road, {5, -0.2f, 0}, {10, -0.2f, 1.5f}));
    // Another one-way road continuing the end closes it: the last lane ends on the centre.
    CurvePass chained({straightCurve(-10, 0, 10, 0, kCurveSmallRoad, 0x60), straightCurve(10, 0, 30, 0, kCurveSmallRoad, 0x60)});
    chained.run();
    EXPECT_TRUE(laneBetween(curveLanes(chained.graph, kLaneSmallRoad), {5, -0.2f, 0}, {10, -0.2f, 0}));
}

TEST(SmallRoadLanes, TramLanesTakeTheStreetTramHeight) {
    struct Case {
        const char* title;
        bool atStart, atEnd;
        float y0, yMid, y1;  // tram lane heights at x = -10, 0 and 10
    } cases[] = {
        {"street tram lanes 0.5 higher at both ends", true, true, 0.5f, 0.5f, 0.5f},
        {"at the start only: falls by arc length", true, false, 0.5f, 0.25f, 0.0f},
        {"none: stays at the curve", false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        CurvePass p({straightCurve(-10, 0, 10, 0, kCurveSmallRoad, kJoinsBoth | kCurveTram)});
        // The street lanes must be in the graph before the run, because the pass looks for tram
        // lane ends near the curve's ends to take their height. These meet the curve at x = -10
        // and x = 10, exactly on its line at +1.5.
        if (c.atStart) addLane(p.graph, straightLane({-20, 0.5f, 1.5f}, {-10, 0.5f, 1.5f}, kLaneTram));
        if (c.atEnd) addLane(p.graph, straightLane({10, 0.5f, 1.5f}, {20, 0.5f, 1.5f}, kLaneTram));
        p.run();
        const std::vector<LaneNode> tram = curveLanes(p.graph, kLaneTram);
        ASSERT_EQ(tram.size(), 8u);
        // Heights fall linearly with arc length. With 0.5 at the start and 0 at the end, the
        // middle is at 0.25, the point 5 units in at 0.375 and the point 15 units in at 0.125, the
        // averages used in these checks.
        EXPECT_TRUE(laneBetween(tram, {-10, c.y0, 1.5f}, {-5, (c.y0 + c.yMid) / 2, 1.5f}));
        EXPECT_TRUE(laneBetween(tram, {5, (c.y1 + c.yMid) / 2, 1.5f}, {10, c.y1, 1.5f}));
        // The backward line at -1.5 gets the same height as the forward one, although the street
        // lane ends at +1.5: the height belongs to the curve's end as a whole, not to one line.
        EXPECT_TRUE(laneBetween(tram, {0, c.yMid, -1.5f}, {-5, (c.y0 + c.yMid) / 2, -1.5f}));
        // Road lanes keep their own height.
        for (const LaneNode& n : curveLanes(p.graph, kLaneSmallRoad)) EXPECT_FLOAT_EQ(n.p0.y, -0.2f);
    }
}

TEST(SmallRoadLanes, StopsMarkTheirSegment) {
    Curve c = straightCurve(-10, 0, 10, 0, kCurveSmallRoad, kJoinsBoth | kCurveTram);
    // Each stop gives its arc position, its side (1 or -1) and its type (0 for road, 1 for tram).
    // The third stop sits exactly on a segment boundary to pin down which of the two neighbours is
    // marked.
    c.stops = {{7.0f, 1, 0, 0}, {12.0f, -1, 1, 0}, {15.0f, -1, 0, 0}};
    CurvePass p({c});
    p.run();
    std::vector<std::string> marked;
    for (const LaneNode& n : curveLanes(p.graph))
        if (n.flags & kLanePlatform) marked.push_back(std::to_string(n.flags & ~kLanePlatform) + " " + str(n.p0));
    // Road stop at arc 7 on side 0: segment 5..10 forward. Tram stop at 12 on side 1: backward
    // segment 15..10. Road stop at 15 on side 1: backward segment 20..15 (lo <= 15 < hi is 15..20).
    std::sort(marked.begin(), marked.end());
    // Arc position is x + 10 on this curve, so the forward segment for arc 7 starts at x = -5, and
    // the backward segments start at their higher end, x = 5 and x = 10. The list is sorted as
    // text, which is why 2048 comes before 768.
    EXPECT_EQ(marked, (std::vector<std::string>{"2048 (5.00, 0.00, -1.50)", "768 (-5.00, -0.20, 1.50)",
                                                "768 (10.00, -0.20, -1.50)"}));
}

TEST(JunctionLaneEnds, ByKindAndWay) {
    struct Case {
        const char* title;
        int kind, oneWay;
        bool single, half, incoming;
        // The order is part of the expectation: outer lanes come first, which is what lets the
        // junction pair outer with outer. An empty list means the arm has no lanes that way.
        std::vector<float> offsets;  // along the side vector; NaN for the end point itself
    } cases[] = {
        {"small two-way in", 0, 0, false, false, true, {-1.5f}},
        {"small two-way out", 0, 0, false, false, false, {1.5f}},
        {"large two-way in: outer first", 1, 0, false, false, true, {-4.5f, -1.5f}},
        {"large two-way out", 1, 0, false, false, false, {4.5f, 1.5f}},
        {"avenue two-way out", 2, 0, false, false, false, {9, 6}},
        {"ramp: one lane on the centre", 8, 0, false, false, true, {0}},
        {"large one-way arriving", 1, 1, false, false, true, {-4.5f, -1.5f, 1.5f, 4.5f}},
        {"large one-way leaving", 1, 2, false, false, false, {4.5f, 1.5f, -1.5f, -4.5f}},
        {"arriving arm has no leaving lanes", 1, 1, false, false, false, {}},
        {"leaving arm has no arriving lanes", 1, 2, false, false, true, {}},
        {"half avenue arriving", 2, 1, false, true, true, {-9, -6}},
        {"half large road keeps both halves", 1, 1, false, true, true, {-4.5f, -1.5f, 1.5f, 4.5f}},
        {"small one-way arriving", 0, 1, false, false, true, {-1.5f, 1.5f}},
        {"small one-way leaving", 0, 2, false, false, false, {1.5f, -1.5f}},
        {"single lane", 1, 1, true, false, true, {0}},
        {"double track: no lanes", 6, 0, false, false, true, {}},
        {"tram track: no lanes", 9, 0, false, false, false, {}},
        {"footpath one-way: no lanes", 3, 1, false, false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        CurveArm arm;
        arm.kind = c.kind;
        arm.oneWay = c.oneWay;
        arm.singleLane = c.single;
        // The half rows show that the flag narrows a one-way avenue to the lanes of one side, -9
        // and -6, but leaves a one-way large road with all four.
        arm.roundabout = c.half;
        arm.point = {10, 1, 20};
        arm.dir = {0, 0, 1};
        // The side vector that belongs to the arm direction +z. For the large two-way arm the
        // first arriving lane is at 10 + 4.5 = 14.5 on x and the second at 11.5, both still at
        // height 1, since the ends are returned without the 0.2 drop that the finished turn lanes
        // have.
        const Vec3 side{-1, 0, 0};
        const std::vector<Vec3> ends = junctionLaneEnds(arm, side, c.incoming);
        ASSERT_EQ(ends.size(), c.offsets.size());
        for (std::size_t i = 0; i < ends.size(); ++i)
            EXPECT_TRUE(near(ends[i], plus(arm.point, times(side, c.offsets[i])))) << i << " " << str(ends[i]);
    }
}

// Arm k of the junction at the origin: its index among the junction's arms by curve.
const CurveArm& armOf(const CurveJunction& j, int curve) {
    // Arms are found by their curve's index in the map. An unknown curve throws, which fails the
    // test, as there is no arm to refer to. The reference points into the junction, which has to
    // outlive it.
    for (const CurveArm& a : j.arms)
        if (a.curve == curve) return a;
    throw std::runtime_error("no arm");
}

TEST(JunctionTurnLanes, ThreeLargeRoadsOuterToOuterInnerToInner) {
    // Each arm starts at the origin and runs outward, and the flag marks its far end as joined, so
    // no turning loop is added out there. The near ends need no flag to become a junction.
    CurvePass p({armCurve(0, 0, 0, 30, kCurveLargeRoad, kCurveEndJoinsRoad), armCurve(0, 0, 120, 30, kCurveLargeRoad, kCurveEndJoinsRoad),
                 armCurve(0, 0, 240, 30, kCurveLargeRoad, kCurveEndJoinsRoad)});
    const std::string log = p.run();
    const std::vector<CurveJunction> junctions = findCurveJunctions(p.map);
    ASSERT_EQ(junctions.size(), 1u);
    const std::vector<LaneNode> turns = curveLanes(p.graph, kLaneJunction, kLaneJunction);
    // Three arms give six ordered pairs, each with two lanes.
    ASSERT_EQ(turns.size(), 12u);
    int pairs[3][3] = {};
    for (const LaneNode& t : turns) {
        EXPECT_EQ(t.flags, 0x510u);
        // Which arms and which lane: the arriving end lies 1.5 or 4.5 against m's side, the
        // leaving end as far along n's side, both 0.2 down.
        int m = -1, n = -1;
        // The offset found at the arriving end is the only one tried at the leaving end. A lane
        // from 4.5 to 1.5 would leave n at -1 and fail the assertion, which is how outer-to-outer
        // and inner-to-inner are enforced.
        float offset = 0;
        for (const CurveArm& a : junctions[0].arms)
            for (float o : {1.5f, 4.5f})
                if (near(t.p0, plus(plus(a.point, times(sideOf(a.dir), -o)), {0, -0.2f, 0}))) m = a.curve, offset = o;
        for (const CurveArm& a : junctions[0].arms)
            if (near(t.p1, plus(plus(a.point, times(sideOf(a.dir), offset)), {0, -0.2f, 0}))) n = a.curve;
        ASSERT_TRUE(m >= 0 && n >= 0 && m != n) << str(t.p0) << " -> " << str(t.p1);
        ++pairs[m][n];
        // Arm directions point away from the junction, so an arriving lane heads against its arm's
        // direction and leaves along that of the other arm.
        EXPECT_TRUE(near(t.t0, times(armOf(junctions[0], m).dir, -1)));
        EXPECT_TRUE(near(t.t1, armOf(junctions[0], n).dir));
    }
    for (int m = 0; m < 3; ++m)
        for (int n = 0; n < 3; ++n) EXPECT_EQ(pairs[m][n], m == n ? 0 : 2) << m << " " << n;
    // The turn lanes are joined to nothing because the large roads have no lanes of their own
    // without templates. The small-road junction further down has them and expects every turn lane
    // joined.
    EXPECT_TRUE(has(log, "curved roads: 1 junctions, 12 turn lanes, 0 joined both ways\n")) << log;
}

TEST(JunctionTurnLanes, SmallRoadMeetingALargeOne) {
    CurvePass p({armCurve(0, 0, 0, 30, kCurveSmallRoad, kCurveEndJoinsRoad), armCurve(0, 0, 90, 30, kCurveLargeRoad, kCurveEndJoinsRoad)});
    p.run();
    const std::vector<CurveJunction> junctions = findCurveJunctions(p.map);
    ASSERT_EQ(junctions.size(), 1u);
    const CurveArm& small = armOf(junctions[0], 0);
    const CurveArm& large = armOf(junctions[0], 1);
    const std::vector<LaneNode> turns = curveLanes(p.graph, kLaneJunction, kLaneJunction);
    // One lane arrives from the small road and two from the large one. Each arriving lane gets one
    // turn lane, so both large lanes end in the small road's single leaving lane, while the small
    // road's lane goes to the outer lane of the large one.
    ASSERT_EQ(turns.size(), 3u);
    const Vec3 down{0, -0.2f, 0};
    const Vec3 largeOuterOut = plus(plus(large.point, times(sideOf(large.dir), 4.5f)), down);
    const Vec3 smallOut = plus(plus(small.point, times(sideOf(small.dir), 1.5f)), down);
    const LaneNode* fromSmall = laneBetween(turns, plus(plus(small.point, times(sideOf(small.dir), -1.5f)), down), largeOuterOut);
    ASSERT_TRUE(fromSmall);
    // The class comes from the arriving arm: 0x300 for the small road and 0x500 for the large one,
    // each with 0x10 added for the junction.
    EXPECT_EQ(fromSmall->flags, 0x310u);
    for (float o : {4.5f, 1.5f}) {
        const LaneNode* fromLarge = laneBetween(turns, plus(plus(large.point, times(sideOf(large.dir), -o)), down), smallOut);
        ASSERT_TRUE(fromLarge) << o;
        EXPECT_EQ(fromLarge->flags, 0x510u);
    }
}

TEST(JunctionTurnLanes, TracksGetOnlyTheirTramTurns) {
    struct Case {
        const char* title;
        int kind;
        std::uint8_t flags;
        // Six is the number of ordered pairs of three arms. Small roads with tracks have one road
        // turn and one tram turn per pair, 12 together, and the tram turns are those with flags
        // 0x810.
        std::size_t turns, tramTurns;
    } cases[] = {
        {"three tram tracks: one tram turn per ordered pair", kCurveTramTrack, 0, 6, 6},
        {"small roads with tram tracks", kCurveSmallRoad, kCurveTram, 12, 6},
        {"three footpaths: nothing", kCurveAlley, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::uint8_t f = c.flags | kCurveEndJoinsRoad;
        CurvePass p({armCurve(0, 0, 0, 30, c.kind, f), armCurve(0, 0, 120, 30, c.kind, f), armCurve(0, 0, 240, 30, c.kind, f)});
        p.run();
        const std::vector<LaneNode> turns = curveLanes(p.graph, kLaneJunction, kLaneJunction);
        EXPECT_EQ(turns.size(), c.turns);
        std::size_t tram = 0;
        for (const LaneNode& t : turns) tram += t.flags == 0x810u;
        EXPECT_EQ(tram, c.tramTurns);
    }
}

TEST(JunctionTurnLanes, OneWayArmsGetNoLaneAgainstTheirWay) {
    // Curve 0 brings traffic in (ends at the junction), curve 1 takes it away (starts there),
    // curve 2 is two-way.
    CurvePass p({reversedCurve(armCurve(0, 0, 0, 30, kCurveLargeRoad, kCurveOneWay | kCurveStartJoinsRoad)),
                 armCurve(0, 0, 120, 30, kCurveLargeRoad, kCurveOneWay | kCurveEndJoinsRoad),
                 armCurve(0, 0, 240, 30, kCurveLargeRoad, kCurveEndJoinsRoad)});
    p.run();
    const std::vector<CurveJunction> junctions = findCurveJunctions(p.map);
    ASSERT_EQ(junctions.size(), 1u);
    // The values tell the ways apart as seen from the junction: 1 brings traffic in, 2 takes it
    // away.
    ASSERT_EQ(armOf(junctions[0], 0).oneWay, 1);
    ASSERT_EQ(armOf(junctions[0], 1).oneWay, 2);
    int counts[3][3] = {};
    const std::vector<LaneNode> turns = curveLanes(p.graph, kLaneJunction, kLaneJunction);
    for (const LaneNode& t : turns) {
        int m = -1, n = -1;
        // Ends are assigned to the nearest arm instead of matched by offset, because arms with
        // different lane counts join lanes of different offsets. This works as long as the arms'
        // end points lie further apart than their lanes are spread.
        float best0 = 1e9f, best1 = 1e9f;
        for (const CurveArm& a : junctions[0].arms) {
            const float d0 = std::hypot(t.p0.x - a.point.x, t.p0.z - a.point.z);
            const float d1 = std::hypot(t.p1.x - a.point.x, t.p1.z - a.point.z);
            if (d0 < best0) best0 = d0, m = a.curve;
            if (d1 < best1) best1 = d1, n = a.curve;
        }
        ++counts[m][n];
    }
    // Arriving lanes: 4 on the one-way in-arm, 2 on the two-way arm; leaving lanes: 4 on the
    // out-arm and 2 on the two-way arm. Nothing leaves into arm 0 or arrives from arm 1.
    EXPECT_EQ(counts[0][1], 4);
    // Four arriving lanes share the two leaving lanes of the two-way arm; the number of turn lanes
    // follows the arriving side. In the other direction two arriving lanes give two turn lanes,
    // although four lanes leave.
    EXPECT_EQ(counts[0][2], 4);
    EXPECT_EQ(counts[2][1], 2);
    EXPECT_EQ(counts[1][0] + counts[1][2] + counts[2][0], 0);
    // 4 + 4 + 2. The total also rules out lanes from an arm back to itself, which the checks above
    // do not count.
    EXPECT_EQ(turns.size(), 10u);
}

TEST(CurvePass, MapEdgeMarks) {
    // Runs from inside out through the right edge (x = 48); its start joins a road.
    CurvePass p({straightCurve(30, 0, 48, 0, kCurveSmallRoad, kCurveStartJoinsRoad)});
    const std::string log = p.run();
    EXPECT_TRUE(has(log, "curved roads: map edge: 1 lanes in, 1 out\n")) << log;
    int in = 0, out = 0;
    for (const LaneNode& n : curveLanes(p.graph)) {
        // The mask covers both direction bits, so a lane carrying 0x10000 and 0x20000 together
        // would count as neither. Lanes in have to start on the edge and lanes out have to end on
        // it.
        if ((n.flags & 0x430000) == 0x410000) {
            ++in;
            EXPECT_FLOAT_EQ(n.p0.x, 48);
        }
        if ((n.flags & 0x430000) == 0x420000) {
            ++out;
            EXPECT_FLOAT_EQ(n.p1.x, 48);
        }
    }
    EXPECT_EQ(in, 1);
    EXPECT_EQ(out, 1);
    // No curve reaching the edge: no marks, no line.
    CurvePass inside({straightCurve(30, 0, 46, 0, kCurveSmallRoad, kJoinsBoth)});
    EXPECT_FALSE(has(inside.run(), "map edge"));
}

TEST(CurvePass, RerunLeavesTheFirstRunAsTombstones) {
    CurvePass p({armCurve(0, 0, 0, 30, kCurveSmallRoad), armCurve(0, 0, 120, 30, kCurveSmallRoad),
                 armCurve(0, 0, 240, 30, kCurveSmallRoad, kCurveTram)});
    p.run();
    // Copies of the nodes, since the second run changes the originals in place.
    const std::vector<LaneNode> first = curveLanes(p.graph);
    const std::vector<int> firstIndices = p.graph.curveNodes;
    const std::size_t count = p.graph.nodes.size();
    const std::uint64_t version = p.graph.version;
    p.run();
    EXPECT_NE(p.graph.version, version);
    for (int i : firstIndices) EXPECT_TRUE(p.graph.nodes[static_cast<std::size_t>(i)].flags & kLaneRemoved) << i;
    // New lanes are appended after the old ones and do not reuse their slots. Indices held
    // elsewhere therefore keep pointing at the same, now removed, nodes.
    for (int i : p.graph.curveNodes) EXPECT_GE(i, static_cast<int>(count));
    const std::vector<LaneNode> second = curveLanes(p.graph);
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t k = 0; k < first.size(); ++k) {
        EXPECT_TRUE(near(first[k].p0, second[k].p0) && near(first[k].p1, second[k].p1)) << k;
        EXPECT_EQ(first[k].flags, second[k].flags) << k;
        // Only the number of links is compared. The linked indices themselves differ, as the
        // second run's nodes sit further back in the graph.
        EXPECT_EQ(first[k].next.size(), second[k].next.size()) << k;
    }
    EXPECT_EQ(laneInvariantError(p.graph), "");
}

TEST(CurvePass, MapWithoutCurvesLogsNothing) {
    CurvePass p({straightCurve(-10, 0, 10, 0, kCurveSmallRoad, kJoinsBoth)});
    p.run();
    ASSERT_FALSE(p.graph.curveNodes.empty());
    // With the curves gone, the run marks the old lanes as removed but neither erases nor adds
    // nodes, so the size must stay the same.
    const std::size_t before = p.graph.nodes.size();
    p.map.curves.clear();
    const std::string log = p.run();
    EXPECT_TRUE(p.graph.curveNodes.empty());
    EXPECT_EQ(p.graph.nodes.size(), before);
    EXPECT_FALSE(has(log, "curved roads:")) << log;
    for (const LaneNode& n : p.graph.nodes) EXPECT_TRUE(n.flags & kLaneRemoved);
}

TEST(CurvePass, SummaryCountsLinksIntoAndOutOfTheCurves) {
    CurvePass p({straightCurve(-10, 0, 10, 0, kCurveSmallRoad, kJoinsBoth)});
    // Item lanes at the road's east end: one leads away from the forward lane, one into the
    // backward lane.
    addLane(p.graph, straightLane({10, -0.2f, 1.5f}, {20, -0.2f, 1.5f}, kLaneRoad));
    addLane(p.graph, straightLane({20, -0.2f, -1.5f}, {10, -0.2f, -1.5f}, kLaneRoad));
    // The eight lane nodes are the curve's own, 4 segments times 2 lines; the two item lanes are
    // not counted. The link in comes from the lane ending at (10, -1.5), where the backward line
    // begins, and the link out goes to the lane starting at (10, 1.5).
    const std::string log = p.run();
    EXPECT_TRUE(has(log, "curved roads: 1 curves, 8 lane nodes, 1 links from the road network into them, 1 out (tracks: 0 in, 0 out)\n"))
        << log;
}

TEST(CurvePass, JunctionOfSmallRoadsIsLinkedAndSearchable) {
    CurvePass p({armCurve(0, 0, 0, 30, kCurveSmallRoad, kCurveEndJoinsRoad), armCurve(0, 0, 120, 30, kCurveSmallRoad, kCurveEndJoinsRoad),
                 armCurve(0, 0, 240, 30, kCurveSmallRoad, kCurveEndJoinsRoad)});
    // Arm 0 runs along +x and ends at x = 30, so this lane takes over where its outward line ends,
    // and the next one feeds its inward line.
    const int away = addLane(p.graph, straightLane({30, -0.2f, 1.5f}, {40, -0.2f, 1.5f}, kLaneRoad));
    const int back = addLane(p.graph, straightLane({40, -0.2f, -1.5f}, {30, -0.2f, -1.5f}, kLaneRoad));
    const std::string log = p.run();
    EXPECT_TRUE(has(log, "curved roads: 1 junctions, 6 turn lanes, 6 joined both ways\n")) << log;
    const std::vector<CurveJunction> junctions = findCurveJunctions(p.map);
    ASSERT_EQ(junctions.size(), 1u);
    for (int i : p.graph.curveNodes) {
        const LaneNode& n = p.graph.nodes[static_cast<std::size_t>(i)];
        if (!(n.flags & kLaneJunction)) continue;
        // Each turn lane must have a lane before it and a lane after it, otherwise a route could
        // enter the junction and not get out.
        EXPECT_GT(n.inCount, 0) << str(n.p0);
        EXPECT_FALSE(n.next.empty()) << str(n.p0);
    }
    // The arriving lane of an arm ends at its junction end 1.5 against its side, the leaving one
    // starts 1.5 along it.
    auto laneAt = [&](const CurveArm& a, bool arriving) {
        const Vec3 at = plus(plus(a.point, times(sideOf(a.dir), arriving ? -1.5f : 1.5f)), {0, -0.2f, 0});
        for (int i : p.graph.curveNodes) {
            const LaneNode& n = p.graph.nodes[static_cast<std::size_t>(i)];
            // Turn lanes share these end points and carry the same class, so they have to be
            // skipped or the search might return one of them instead of the arm's own lane.
            if ((n.flags & (kLaneJunction | kLaneRemoved)) || (n.flags & kLaneTypeMask) != kLaneSmallRoad) continue;
            if (near(arriving ? n.p1 : n.p0, at, 0.01f)) return i;
        }
        return -1;
    };
    std::vector<int> path;
    float time = 0;
    for (const CurveArm& m : junctions[0].arms) {
        const int from = laneAt(m, true);
        ASSERT_GE(from, 0) << m.curve;
        for (const CurveArm& n : junctions[0].arms) {
            if (&m == &n) continue;
            const int to = laneAt(n, false);
            ASSERT_GE(to, 0) << n.curve;
            EXPECT_TRUE(p.graph.search(from, to, false, path, time)) << m.curve << " -> " << n.curve;
        }
        // Arm 0 is left out because the exit lies beyond it: its own arriving traffic would have
        // to turn round, and the joined far ends of the other arms have no loops for that.
        if (m.curve != 0) {
            EXPECT_TRUE(p.graph.search(from, away, false, path, time)) << m.curve;
        }
    }
    // From the items' lane through the junction onto both other arms.
    for (int curve : {1, 2}) EXPECT_TRUE(p.graph.search(back, laneAt(armOf(junctions[0], curve), false), false, path, time));
}

} // namespace

namespace {

// The whole lane graph of a crowded map, folded into one FNV-1a digest: every node's flags,
// points, directions, length, links and crossings in their order, then the curve node list.
std::uint64_t laneGraphDigest(const LaneGraph& g) {
    std::uint64_t h = 1469598103934665603ull;
    // Each word is folded low byte first by shifting, so the result does not depend on the byte
    // order of the machine.
    auto word = [&](std::uint32_t v) {
        for (int b = 0; b < 4; ++b) h = (h ^ ((v >> (8 * b)) & 0xFF)) * 1099511628211ull;
    };
    // The digest takes the exact bits of each float. A last-digit rounding difference, or -0
    // instead of 0, changes it, unlike the tolerant comparisons in the other tests.
    auto real = [&](float f) {
        std::uint32_t u = 0;
        std::memcpy(&u, &f, sizeof u);
        word(u);
    };
    auto vec = [&](Vec3 v) {
        real(v.x);
        real(v.y);
        real(v.z);
    };
    word(static_cast<std::uint32_t>(g.nodes.size()));
    for (const LaneNode& n : g.nodes) {
        word(n.flags);
        vec(n.p0);
        vec(n.p1);
        vec(n.t0);
        vec(n.t1);
        real(n.length);
        word(static_cast<std::uint32_t>(n.inCount));
        // The count goes in before the entries, so that moving an index from the links to the
        // crossings, or to the next node, gives a different digest.
        word(static_cast<std::uint32_t>(n.next.size()));
        for (int k : n.next) word(static_cast<std::uint32_t>(k));
        word(static_cast<std::uint32_t>(n.crossings.size()));
        for (int k : n.crossings) word(static_cast<std::uint32_t>(k));
    }
    for (int k : g.curveNodes) word(static_cast<std::uint32_t>(k));
    return h;
}

// Many curves of every road kind with lanes, over and across each other, between points of a
// small set (so that ends meet in junctions of two to five arms), bent, some one-way, single-lane
// or with tram tracks, some with stops.
std::vector<Curve> crowdedCurves(unsigned seed, int count, float spread) {
    // Every draw comes from this one generator, so the order and number of draws are part of the
    // pinned result. Adding a draw, or reordering two, changes all the curves after it and with
    // them the digests.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> at(-spread, spread), bend(-0.6f, 0.6f), unit(0.0f, 1.0f);
    std::vector<std::pair<float, float>> points;
    // Half as many points as curves means about four curve ends per point on average, which
    // produces the junctions.
    for (int i = 0; i < count / 2; ++i) points.push_back({at(rng), at(rng)});
    const int kinds[] = {kCurveSmallRoad, kCurveSmallRoad, kCurveLargeRoad, kCurveAvenue, kCurveTramTrack, kCurveRamp};
    std::vector<Curve> curves;
    while (static_cast<int>(curves.size()) < count) {
        const auto& a = points[rng() % points.size()];
        const auto& b = points[rng() % points.size()];
        const float dx = b.first - a.first, dz = b.second - a.second, len = std::hypot(dx, dz);
        // Also rejects picking the same point twice, which gives length 0, and so keeps the
        // divisions by len below valid. Rejected picks still use up draws, and the loop goes on
        // until the requested number is reached.
        if (len < 8.0f || len > 90.0f) continue;
        const int kind = kinds[rng() % 6];
        std::uint8_t flags = 0;
        if (unit(rng) < 0.2f) flags |= kCurveTram;
        if (unit(rng) < 0.2f) flags |= kCurveOneWay;
        if (kind == kCurveSmallRoad && unit(rng) < 0.15f) flags |= kCurveOneWay | kCurveSingleLane;
        Curve c = straightCurve(a.first, a.second, b.first, b.second, kind, flags);
        // The start direction is turned by the angle t and the end direction by -t, which makes
        // the curve bow to one side. Along +x with t = 0.6 it sets out in direction (0.83, 0.56)
        // and arrives in (0.83, -0.56).
        const float t = bend(rng), cs = std::cos(t), sn = std::sin(t);
        const float ux = dx / len, uz = dz / len;
        c.startDir = {ux * cs - uz * sn, ux * sn + uz * cs};
        c.endDir = {ux * cs + uz * sn, -ux * sn + uz * cs};
        if (kind == kCurveSmallRoad && unit(rng) < 0.2f) {
            Curve::Stop stop;
            stop.type = static_cast<std::uint8_t>(rng() % 2);
            stop.side = static_cast<std::int8_t>(unit(rng) < 0.5f ? 1 : -1);
            // Measured on the straight distance, which a curve between the same points cannot
            // undercut, so the stop lies within the curve.
            stop.position = unit(rng) * len;
            c.stops.push_back(stop);
        }
        curves.push_back(c);
    }
    return curves;
}


// Directions default to +x; a path running back has to state (-1, 0, 0) itself, because nothing
// derives it from the points.
TemplatePathDef path(const char* name, std::uint32_t flags, Vec3 p0, Vec3 p1, Vec3 f0 = {1, 0, 0}, Vec3 f1 = {1, 0, 0}) {
    return {name, static_cast<std::int32_t>(flags), p0, p1, f0, f1};
}

// The pass on a real grid whose item templates are made by name with the given paths.
struct TemplatePass {
    ItemGame g;
    LaneGraph graph;
    TemplatePass() { g.build({}, {}); }
    // A template; "connections" is set only when given.
    void tpl(const std::string& name, std::vector<TemplatePathDef> paths, std::optional<std::int32_t> connections = {}) {
        // Widens character by character, which is correct for the plain ASCII template names used
        // in these tests.
        const std::u16string n(name.begin(), name.end());
        const script::Value obj = g.call(u"loadGridObject", {script::Value::string(n), script::Value::string(u"/t/a.object")});
        // A failed assertion leaves only this helper, not the test that called it, which then
        // continues without the template.
        ASSERT_TRUE(obj.is(script::Tag::Object));
        if (connections) g.vm().setMember(obj, u"connections", script::Value::integer(*connections));
        setTemplatePaths(g.vm(), obj.objectPtr(), paths);
    }
    std::string run(std::vector<Curve> curves) {
        g.map().curves = std::move(curves);
        // Resets the graph on the first run only. A later run replaces the lanes of the one
        // before, leaving them as removed nodes that curveLanes skips.
        if (graph.version == 0) resetLaneGraph(graph, g.map());
        return logOf([&] { rebuildCurveNodes(g.vm(), g.grid(), g.map(), graph); });
    }
};

TEST(CurveTemplateLanes, LargeRoadPieceWithTramPiece) {
    for (bool tram : {false, true}) {
        SCOPED_TRACE(tram);
        TemplatePass p;
        // The curve is 24 long, so one piece fits unstretched and path points are simply moved by
        // the curve's z of 5: 4.5 becomes 9.5 and -1.5 becomes 3.5. Path c carries 0x10000 and
        // must yield no lane on a road.
        p.tpl("road_large_basic", {path("a", 0x500, {-12, 0, 4.5f}, {12, 0, 4.5f}),
                                   path("b", 0x540, {12, 0.5f, -1.5f}, {-12, 0.5f, -1.5f}, {-1, 0, 0}, {-1, 0, 0}),
                                   path("c", 0x10500, {-12, 0, 0}, {12, 0, 0})});
        p.tpl("tram_large_basic", {path("t", 0x800, {-12, 0, 1.5f}, {12, 0, 1.5f})});
        p.run({straightCurve(-12, 5, 12, 5, kCurveLargeRoad, kJoinsBoth | (tram ? kCurveTram : 0))});
        const std::vector<LaneNode> lanes = curveLanes(p.graph);
        ASSERT_EQ(lanes.size(), tram ? 3u : 2u);
        EXPECT_TRUE(near(lanes[0].p0, {-12, 0, 9.5f}) && near(lanes[0].p1, {12, 0, 9.5f})) << str(lanes[0].p0);
        EXPECT_EQ(lanes[0].flags, 0x500u);
        // Platform bit dropped, heights kept, directions turned with the curve.
        EXPECT_TRUE(near(lanes[1].p0, {12, 0.5f, 3.5f}) && near(lanes[1].p1, {-12, 0.5f, 3.5f})) << str(lanes[1].p0);
        EXPECT_EQ(lanes[1].flags, 0x500u);
        EXPECT_TRUE(near(lanes[1].t0, {-1, 0, 0}));
        if (tram) {
            EXPECT_TRUE(near(lanes[2].p0, {-12, 0, 6.5f}) && near(lanes[2].p1, {12, 0, 6.5f}));
            EXPECT_EQ(lanes[2].flags, 0x800u);
        }
    }
}

TEST(CurveTemplateLanes, PiecesSpanTheStretchBetweenJunctions) {
    TemplatePass p;
    p.tpl("road_large_basic", {path("a", 0x500, {-12, 0, 4.5f}, {12, 0, 4.5f})});
    // The side roads at both ends turn them into junctions of three arms, which cut the curve
    // back. The pieces have to fill what remains, from -30 + trimStart to 30 - trimEnd.
    std::vector<Curve> curves{straightCurve(-30, 0, 30, 0, kCurveLargeRoad)};
    for (float x : {-30.0f, 30.0f})
        for (float d : {90.0f, 270.0f}) curves.push_back(armCurve(x, 0, d, 20, kCurveLargeRoad, kCurveEndJoinsRoad));
    p.run(curves);
    float trimStart = 0, trimEnd = 0;
    curveTrims(findCurveJunctions(p.g.map()), 0, trimStart, trimEnd);
    ASSERT_GT(trimStart, 0.0f);
    ASSERT_GT(trimEnd, 0.0f);
    std::vector<LaneNode> along;
    // Keeps the main road's own lanes, at 4.5 beside its line, and drops the turn lanes and the
    // lanes of the side roads.
    for (const LaneNode& n : curveLanes(p.graph, kLaneLargeRoad))
        if (std::fabs(n.p0.z - 4.5f) < 1e-3f && !(n.flags & kLaneJunction)) along.push_back(n);
    ASSERT_EQ(static_cast<int>(along.size()), curvePieces(p.g.map().curves[0], 60 - trimStart - trimEnd).first);
    EXPECT_NEAR(along.front().p0.x, -30 + trimStart, 1e-3);
    EXPECT_NEAR(along.back().p1.x, 30 - trimEnd, 1e-3);
    // Consecutive pieces have to meet without a gap, since lanes are linked where their ends meet.
    for (std::size_t k = 1; k < along.size(); ++k) EXPECT_TRUE(near(along[k - 1].p1, along[k].p0)) << k;
}

TEST(CurveTemplateLanes, TramTrackUsesOnlyTramPieces) {
    TemplatePass p;
    // The double-track templates are there to be passed over: if the tram track used them, railway
    // lanes would show up below.
    p.tpl("track_double_basic", {path("r", 0x1000, {-6, 0, 2}, {6, 0, 2})});
    p.tpl("tram_small_basic", {path("a", 0x800, {-6, 0, 0}, {6, 0, 0}), path("b", 0x10800, {-6, 0, 1}, {6, 0, 1})});
    p.tpl("tram_small_deadend", {path("cap", 0x800, {0, 0, 0}, {1, 0, 0})}, 0x40);
    p.tpl("track_double_deadend", {path("cap", 0x1000, {0, 0, 0}, {1, 0, 0})}, 0x40);
    p.run({straightCurve(-12, 0, 12, 0, kCurveTramTrack)});
    const std::vector<LaneNode> lanes = curveLanes(p.graph);
    EXPECT_TRUE(curveLanes(p.graph, kLaneRailway).empty());
    ASSERT_EQ(lanes.size(), 6u);  // two pieces of two paths (0x10000 kept on tracks), two caps
    EXPECT_EQ(lanes[1].flags, 0x10800u);
    // Caps 3 beyond each end (4.5 out, 1.5 back), facing the curve (connected).
    EXPECT_TRUE(near(lanes[4].p0, {-15, 0, 0}) && near(lanes[4].p1, {-14, 0, 0})) << str(lanes[4].p0) << str(lanes[4].p1);
    EXPECT_TRUE(near(lanes[5].p0, {15, 0, 0}) && near(lanes[5].p1, {14, 0, 0})) << str(lanes[5].p0) << str(lanes[5].p1);
}

TEST(CurveTemplateLanes, CapsFaceTheCurveWhenConnected) {
    struct Case {
        const char* title;
        std::optional<std::int32_t> connections;
        bool connected;
    } cases[] = {
        {"no connections variable", std::nullopt, true},
        {"large-road bit", 0x4000, true},
        {"no bit", 0, false},
        {"another kind's bit", 0x40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TemplatePass p;
        p.tpl("road_large_deadend", {path("cap", 0x500, {0, 0, 1}, {2, 0, 1})}, c.connections);
        p.run({straightCurve(-12, 0, 12, 0, kCurveLargeRoad, kCurveEndJoinsRoad)});
        const std::vector<LaneNode> lanes = curveLanes(p.graph);
        // Only the cap can produce a lane: there is no basic template for the pieces, and the
        // joined end gets no cap.
        ASSERT_EQ(lanes.size(), 1u);
        // 12 beyond the free start; A inward (+x) when connected, B = (-A.z, 0, A.x).
        const Vec3 p0 = c.connected ? Vec3{-24, 0, 1} : Vec3{-24, 0, -1};
        const Vec3 p1 = c.connected ? Vec3{-22, 0, 1} : Vec3{-26, 0, -1};
        EXPECT_TRUE(near(lanes[0].p0, p0) && near(lanes[0].p1, p1)) << str(lanes[0].p0) << str(lanes[0].p1);
    }
}

TEST(CurveTemplateLanes, RailwayLanesGetTramTwins) {
    TemplatePass p;
    p.tpl("track_double_basic", {path("r", 0x1000, {-6, 0, 2}, {6, 0, 2})});
    p.run({straightCurve(-12, 0, 12, 0, kCurveDoubleTrack, kJoinsBoth)});
    const std::vector<LaneNode> rail = curveLanes(p.graph, kLaneRailway);
    const std::vector<LaneNode> twins = curveLanes(p.graph, kLaneTram);
    ASSERT_EQ(rail.size(), 2u);
    ASSERT_EQ(twins.size(), 4u);
    for (std::size_t k = 0; k < 2; ++k) {
        // The twins come in pairs in the order of the railway lanes, first the one running along
        // with the lane and then the one against it, at an eighth of the first one's speed.
        const LaneNode& f = twins[2 * k];
        const LaneNode& r = twins[2 * k + 1];
        EXPECT_EQ(f.flags, kLaneTram);
        EXPECT_EQ(f.railTwin, 1);
        EXPECT_EQ(r.railTwin, 1);
        EXPECT_TRUE(near(f.p0, rail[k].p0) && near(f.p1, rail[k].p1));
        EXPECT_TRUE(near(r.p0, rail[k].p1) && near(r.p1, rail[k].p0) && near(r.t0, times(rail[k].t1, -1)));
        EXPECT_FLOAT_EQ(r.speed, f.speed * 0.125f);
    }
}

TEST(CurveTemplateLanes, RampPortsAndExpressTransitions) {
    TemplatePass p;
    p.tpl("road_express_basic", {path("a", 0x500, {-12, 0, 1.5f}, {12, 0, 1.5f})});
    p.tpl("road_express_enter", {path("a", 0x700, {-6, 0, 2}, {6, 0, 2})});
    p.tpl("road_express_exit", {path("a", 0x700, {-6, 0, 2}, {6, 0, -1})});
    p.tpl("road_express_large_basic", {path("a", 0x500, {-12, 0, 7}, {12, 0, 7})});
    // Two pieces stretched to 18 (centres at 9 and 27); port 0 is the entry of piece 0 on side
    // +1, port 5 the exit of piece 1 on side +1.
    GridData probe = curveMap(32, 32, 3.0f);
    const Curve express = straightCurve(0, 0, 36, 0, kCurveExpressRoad, kJoinsBoth);
    probe.curves = {express};
    // The ports are taken from the same function the pass can be checked against, so that the
    // ramps begin and end exactly on them rather than at coordinates worked out by hand.
    const std::vector<RampPort> ports = expressRampPorts(probe, 0);
    ASSERT_TRUE(ports[0].enter && ports[0].side == 1 && ports[0].piece == 0);
    ASSERT_TRUE(!ports[5].enter && ports[5].side == 1 && ports[5].piece == 1);
    const Curve rampOut = straightCurve(ports[0].point.x, ports[0].point.z, ports[0].point.x - 20, ports[0].point.z + 20, kCurveRamp);
    const Curve rampIn = straightCurve(ports[5].point.x + 20, ports[5].point.z + 20, ports[5].point.x, ports[5].point.z, kCurveRamp);
    p.run({express, rampOut, rampIn});
    std::vector<LaneNode> lanes = curveLanes(p.graph);
    // Each ramp piece replaces the basic piece at its place; basic pieces laid as well would add
    // lanes. The scale is 18 / 24 = 0.75, so the path from -6 to 6 covers 9 - 4.5 to 9 + 4.5 at
    // the entry, and runs from 27 + 4.5 down to 27 - 4.5 at the exit.
    ASSERT_EQ(lanes.size(), 2u);
    // Entry: offset z + 3 along the side. Exit: mirrored, arc centre - x * scale, offset 3 - z.
    EXPECT_TRUE(near(lanes[0].p0, {4.5f, 0, 5}) && near(lanes[0].p1, {13.5f, 0, 5})) << str(lanes[0].p0) << str(lanes[0].p1);
    EXPECT_TRUE(near(lanes[1].p0, {31.5f, 0, 1}) && near(lanes[1].p1, {22.5f, 0, 4})) << str(lanes[1].p0) << str(lanes[1].p1);
    EXPECT_TRUE(near(lanes[1].t0, {-1, 0, 0}));

    // An express road meeting a large road head-on at its start: the first piece is the
    // transition piece, the second the basic one.
    p.run({straightCurve(0, 0, 48, 0, kCurveExpressRoad, kCurveEndJoinsRoad), straightCurve(-24, 0, 0, 0, kCurveLargeRoad, kCurveStartJoinsRoad)});
    // The 48 units hold two unstretched pieces of 24. The lane at z = 7 shows the transition piece
    // and the one at 1.5 the basic piece; the large road has no template and adds nothing.
    lanes = curveLanes(p.graph);
    ASSERT_EQ(lanes.size(), 2u);
    EXPECT_TRUE(near(lanes[0].p0, {0, 0, 7}) && near(lanes[0].p1, {24, 0, 7})) << str(lanes[0].p0);
    EXPECT_TRUE(near(lanes[1].p0, {24, 0, 1.5f}) && near(lanes[1].p1, {48, 0, 1.5f})) << str(lanes[1].p0);
}

} // namespace

namespace {

// `vesk-tool run` on a game whose 32 x 32 map holds a square loop of small roads (a junction of
// two arms at each corner, a spur with a free end at one of them) and a tram track with its
// piece and cap templates.
TEST(CurvePassRun, LoadAndReloadLogTheSummary) {
    std::vector<Curve> curves = {straightCurve(-15, -15, 15, -15), straightCurve(15, -15, 15, 15), straightCurve(15, 15, -15, 15),
                                 straightCurve(-15, 15, -15, -15), straightCurve(15, 15, 35, 35), straightCurve(-40, -40, -40, -16, kCurveTramTrack)};
    GridData map = curveMap(32, 32, 3.0f);
    map.curves = curves;
    const std::vector<CurveJunction> junctions = findCurveJunctions(map);
    ASSERT_EQ(junctions.size(), 4u);
    std::size_t lanes = 0, turns = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        float a = 0, b = 0;
        curveTrims(junctions, static_cast<int>(i), a, b);
        // Two lines of segments no longer than 5 on the length left between the junctions, and at
        // least one segment each.
        lanes += 2 * static_cast<std::size_t>(std::max(1.0, std::ceil((curveLength(curves[i]) - a - b) / 5.0)));
    }
    for (const CurveJunction& j : junctions) turns += j.arms.size() * (j.arms.size() - 1);
    // Three corners with two arms give 2 turn lanes each, and the corner with the spur has three
    // arms and gives 6.
    ASSERT_EQ(turns, 12u);
    lanes += 4 + turns + 2 + 2;  // the spur's loop, the turn lanes, two tram pieces and two caps
    // Both lines are searched for as one string, so they must also follow each other directly and
    // in this order.
    const std::string summary = "[info] curved roads: 4 junctions, 12 turn lanes, 12 joined both ways\n[info] curved roads: 6 curves, " +
                                std::to_string(lanes) + " lane nodes, 0 links from the road network into them, 0 out (tracks: 0 in, 0 out)\n";

    std::vector<GridCurveRecord> records;
    for (const Curve& c : curves) {
        GridCurveRecord r;
        std::copy(c.startPoint.begin(), c.startPoint.end(), r.startPoint);
        std::copy(c.endPoint.begin(), c.endPoint.end(), r.endPoint);
        std::copy(c.startDir.begin(), c.startDir.end(), r.startDir);
        std::copy(c.endDir.begin(), c.endDir.end(), r.endDir);
        r.startHandle = c.startHandle;
        r.endHandle = c.endHandle;
        // The kind is stored without any flags, which matches the curves above, as none of them
        // sets one.
        r.kindWord = static_cast<std::uint32_t>(c.kind);
        records.push_back(r);
    }
    const std::vector<std::pair<std::int16_t, std::uint16_t>> flat(32 * 32, {512, 0});
    const std::string file = gridFile({.width = 32, .height = 32}, {gridTerrain(flat), gridCurveSection(records)});
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        GameFolder game;
        TempDir user;
        game.archive("maps.gs", GsArchive().stored("a.grid", file));
        // The path type 2048 is 0x800, a tram lane, and the path runs 12 units along +x. Both the
        // piece and the cap template use it, so each yields one lane.
        const std::string addPath = "this.addPath(\"a\", 2048, vector(-6, 0, 0), quat(0, 0, 0, 1), vector(6, 0, 0), quat(0, 0, 0, 1));\n";
        game.archive("metro.gs", GsArchive()
                                     .stored("scripts/init.script",
                                             "$g = new_grid(this);\n$g.loadGridObject(\"tram_small_basic\", \"/metro/m/basic.object\");\n"
                                             "$g.loadGridObject(\"tram_small_deadend\", \"/metro/m/cap.object\");\n"
                                             "print(\"load \" + $g.loadFromFile(\"maps/a.grid\"));\n"
                                             "print(\"again \" + $g.loadFromFile(\"maps/a.grid\"));\n")
                                     .stored("m/basic.object", "no model")
                                     .stored("m/basic.script", addPath)
                                     .stored("m/cap.object", "no model")
                                     .stored("m/cap.script", addPath));
        ChildOptions options;
        options.env.emplace("VESK_DEBUG_CURVES", debug ? std::optional<std::string>("1") : std::nullopt);
        const ChildResult r = runTool({"run", game.root().string(), "1", user.path().string()}, options);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string all = r.out + r.err;
        EXPECT_TRUE(has(all, "[script] load true\n") && has(all, "[script] again true\n")) << all;
        // The script loads the same map twice. The second summary must show the same numbers, so
        // lanes left from the first load may not be counted again.
        EXPECT_EQ(occurrences(all, summary), 2u) << all;
        EXPECT_FALSE(has(all, "map edge"));
        EXPECT_EQ(occurrences(all, "[info] curve 5: kind 9 ends 00 from -40.0,-40.0 dir 0.00,1.00 to -40.0,-16.0 dir 0.00,1.00\n"),
                  debug ? 2u : 0u)
            << all;
    }
}

} // namespace

namespace {

// VESK_DEBUG_CURVES is read once per process: the debug lines are checked in a child.
TEST(CurvePassDebug, DISABLED_Child) {
    // In an ordinary process this returns at once, even if disabled tests are switched on; the
    // output matters only to the parent test below, which reads it from the child.
    if (!isChildProcess()) return;
    CurvePass tram({straightCurve(-10, 0, 10, 0, kCurveSmallRoad, kJoinsBoth | kCurveTram)});
    addLane(tram.graph, straightLane({-20, 0.5f, 1.5f}, {-10, 0.5f, 1.5f}, kLaneTram));
    std::fputs(tram.run().c_str(), stdout);
    CurvePass none({straightCurve(-10, 0, 10, 0, kCurveSmallRoad, kJoinsBoth | kCurveTram)});
    std::fputs(none.run().c_str(), stdout);
    GridData probe = curveMap(32, 32, 3.0f);
    const Curve express = straightCurve(0, 0, 36, 0, kCurveExpressRoad, kJoinsBoth);
    probe.curves = {express};
    // A copy, because the vector it comes from is gone at the end of the statement.
    const RampPort port = expressRampPorts(probe, 0)[0];
    CurvePass ramp({express, straightCurve(port.point.x, port.point.z, port.point.x - 20, port.point.z + 20, kCurveRamp)});
    std::fputs(ramp.run().c_str(), stdout);
}

TEST(CurvePassDebug, TramEndsAndRampPorts) {
    ChildOptions options;
    options.env.emplace("VESK_DEBUG_CURVES", "1");
    const ChildResult r = runTestInChild("CurvePassDebug.DISABLED_Child", options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The distances are measured in the ground plane: the lane end 0.5 above the probe counts as
    // 0.00 away, and the one at the far end as 20.00. Without any street tram lane the line
    // reports 31622.78 and a zero point.
    const char* lines[] = {
        "curve 0: kind 0 ends 07 from -10.0,0.0 dir 1.00,0.00 to 10.0,0.0 dir 1.00,0.00\n",
        // The probes 1.5 to either side of the first and the last sample.
        "curved roads: tram end -10.0,0.0,1.5: nearest street tram lane end 0.00 away at -10.0,0.5,1.5\n",
        "curved roads: tram end -10.0,0.0,-1.5: nearest street tram lane end 3.00 away at -10.0,0.5,1.5\n",
        "curved roads: tram end 10.0,0.0,1.5: nearest street tram lane end 20.00 away at -10.0,0.5,1.5\n",
        "curved roads: tram end 10.0,0.0,-1.5: nearest street tram lane end 31622.78 away at 0.0,0.0,0.0\n",
        "curved roads: ramp entry on express 0 piece 0 side 1: 0 lanes end there, 0 start, 0 linked\n",
    };
    for (const char* line : lines) EXPECT_TRUE(has(r.out, line)) << line << r.out;
}

} // namespace

namespace {

TEST(CurvePass, OutlandishCurvesGetNoLanes) {
    // A record claiming a curve millions of units long: no lanes, a warning, the others kept.
    Curve huge = straightCurve(-10, 0, 10, 0, kCurveSmallRoad, kJoinsBoth);
    // The end points stay 20 units apart; it is the handles that make the curve this long.
    huge.startHandle = huge.endHandle = 4e6f;
    CurvePass p({huge, straightCurve(-10, 10, 10, 10, kCurveSmallRoad, kJoinsBoth)});
    std::string log = p.run();
    EXPECT_TRUE(has(log, "curved roads: curve 0 is ")) << log;
    // The second curve still gets its 4 segments times 2 lines, and the first contributes nothing.
    EXPECT_EQ(curveLanes(p.graph).size(), 8u);
    // Twenty small roads ending in one point: no turn lanes for that crowd.
    std::vector<Curve> crowd;
    // Twenty arms spaced 18 degrees apart fill the full circle.
    for (int k = 0; k < 20; ++k) crowd.push_back(armCurve(0, 0, 18.0f * static_cast<float>(k), 30, kCurveSmallRoad, kCurveEndJoinsRoad));
    CurvePass q(crowd);
    log = q.run();
    EXPECT_TRUE(has(log, "curved roads: junction at 0.0,0.0 has 20 arms: no turn lanes")) << log;
    EXPECT_TRUE(curveLanes(q.graph, kLaneJunction, kLaneJunction).empty());
}

// The pass on a crowded map, with the pieces, tram pieces and dead-end caps of the road kinds as
// templates, against the digest of the lane graph the pass made before the crossing search went
// through cell buckets and each curve was sampled once for its lanes.
TEST(CurvePass, CrowdedMapLaneGraphAsPinned) {
    struct Case {
        unsigned seed;
        int curves;
        float spread;
        // Covers the order of nodes and links as well as their values, so any change that reorders
        // lanes also changes it. The failure message prints the digest actually found.
        std::uint64_t digest;
    } cases[] = {{3, 160, 60.0f, 0xc5fdda7ac2d8d56dull}, {4, 400, 140.0f, 0xbd81a50bd69fb4aeull}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        TemplatePass p;
        p.tpl("road_large_basic", {path("a", 0x500, {-12, 0, 4.5f}, {12, 0, 4.5f}),
                                   path("b", 0x500, {12, 0, -4.5f}, {-12, 0, -4.5f}, {-1, 0, 0}, {-1, 0, 0})});
        p.tpl("tram_large_basic", {path("t", 0x800, {-12, 0, 1.5f}, {12, 0, 1.5f})});
        p.tpl("road_avenue_basic", {path("a", 0x500, {-12, 0, 6}, {12, 0, 6}), path("b", 0x500, {-12, 0, 3}, {12, 0, 3}),
                                    path("c", 0x500, {12, 0, -6}, {-12, 0, -6}, {-1, 0, 0}, {-1, 0, 0})});
        p.tpl("road_large_deadend", {path("u", 0x500, {0, 0, 4.5f}, {3, 0, 0}), path("v", 0x500, {3, 0, 0}, {0, 0, -4.5f})}, 0x4000);
        p.tpl("track_double_basic", {path("r", 0x1000, {-6, 0, 2}, {6, 0, 2}), path("s", 0x1000, {6, 0, -2}, {-6, 0, -2})});
        p.tpl("tram_small_basic", {path("t", 0x800, {-6, 0, 1.5f}, {6, 0, 1.5f})});
        p.tpl("road_ramp_basic", {path("m", 0x700, {-6, 0, 0}, {6, 0, 0})});
        p.run(crowdedCurves(c.seed, c.curves, c.spread));
        // Together with the crossing count below, this makes sure the digest is taken from a graph
        // full of lanes and crossings and not from a nearly empty one.
        EXPECT_GT(p.graph.curveNodes.size(), static_cast<std::size_t>(c.curves * 4));
        std::size_t crossing = 0;
        for (const LaneNode& n : p.graph.nodes) crossing += !n.crossings.empty();
        EXPECT_GT(crossing, static_cast<std::size_t>(c.curves)) << "the curves should cross one another";
        EXPECT_EQ(laneGraphDigest(p.graph), c.digest) << std::hex << "digest 0x" << laneGraphDigest(p.graph);
    }
}

} // namespace
