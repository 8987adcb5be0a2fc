// Building and removing curve roads with the curve tool's clicks: chains of roads, junctions that
// split curves and straight road blocks, road ends opened and closed again, stop anchors, street
// tram dead ends, roundabouts, the timeline groups, and failures inside script handlers.
#include "engine/curves/ends.h"
#include "engine/curves/sampling.h"
#include "engine/curves/sections.h"
#include "engine/curves/stops.h"
#include "engine/map/neighbours.h"
#include "engine/map/timeline.h"
#include "engine/tools/curve_road/tool.h"
#include "script/binding.h"
#include "tests/engine/tools/curve_tool_game.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace vesk;
using namespace vesk::test;

namespace {

// Drives the curve tool through CurveToolGame: a test lays out templates, blocks and curves, picks
// a mode, then clicks or hovers at world coordinates. The results are read back from the map's
// curves and items, the tool's step and snap fields, the captured log and the timeline's actions.
// Clicks build on each other, because the tool keeps its step, start point and start lock between
// them, so their order within a test matters. Where a click could not single out one rule, the
// engine function is called directly with a snap or map made by hand. Map cells are 3 units wide
// with cell 32 at world 0, so cell 8 begins at -72.
struct WorldPoint {
    float x, z;
};

// The labels of the timeline's top-level actions, oldest first.
std::vector<std::string> curveBuildGroups(CurveToolGame& g) {
    // An action outside a group becomes "?" instead of being skipped, so a change that slips out
    // of its group makes the comparison with the expected labels fail.
    std::vector<std::string> out;
    for (const engine::Action* a : g.actions()) out.push_back(a->kind == engine::kActionGroup ? a->groupName : "?");
    return out;
}

} // namespace

// Checks the tool's step after each click as well as the final curve count, so a case fails at the
// click where the sequence goes wrong. Step 0 waits for a first point, step 1 has a start or
// centre, and step 2 occurs in mode 1 once the bend point is set.
TEST(CurveToolClicks, StepTable) {
    const struct Case {
        const char* name;
        int mode, kind;
        std::vector<Curve> curves;
        std::vector<WorldPoint> clicks;
        // Needs one entry per click, since the loop below indexes it with the click's number.
        std::vector<int> steps;  // after each click
        // Counts the curves laid beforehand too: the case with one laid curve and one built road
        // expects 2, and the removal case goes from 1 to 0.
        std::size_t curvesAfter;
    } cases[] = {
        {"mode 0: a free end goes on from the built road", 0, 0, {}, {{0, 0}, {30, 0}, {60, 9}}, {1, 1, 1}, 2},
        {"mode 0: a refused second click keeps step 1", 0, 0, {}, {{0, 0}, {3, 0}}, {1, 1}, 0},
        {"mode 0: an end on a free curve end starts afresh", 0, 0, {straightCurve(40, 40, 80, 40)}, {{0, 40}, {38, 40}},
         {1, 0}, 2},
        {"mode 1: start, bend point, end", 1, 0, {}, {{0, 0}, {20, 0}, {20, 20}}, {1, 2, 1}, 1},
        {"mode 2: straight, then an arc from the locked end", 2, 0, {}, {{0, 0}, {30, 0}, {60, 30}}, {1, 1, 1}, 2},
        {"mode 3: the hovered curve goes, empty ground does nothing", 3, 0, {straightCurve(-40, 0, 40, 0)},
         {{0, 2}, {0, 50}}, {0, 0}, 0},
        {"mode 4: centre, then the ring", 4, 0, {}, {{0, 0}, {20, 0}}, {1, 0}, 4},
        {"mode 5: centre, then the ring", 5, 0, {}, {{0, 0}, {20, 0}}, {1, 0}, 4},
    };
    for (const Case& c : cases) {
        // A new game for each case keeps the step, locks and curves of one case out of the next.
        CurveToolGame g;
        g.lay({}, {}, c.curves);
        g.setMode(c.mode, c.kind);
        for (std::size_t i = 0; i < c.clicks.size(); ++i) {
            g.click(c.clicks[i].x, c.clicks[i].z);
            EXPECT_EQ(g.tool().step, c.steps[i]) << c.name << ", click " << i;
        }
        EXPECT_EQ(g.map().curves.size(), c.curvesAfter) << c.name;
        for (const Curve& built : g.map().curves) EXPECT_TRUE(engine::curveRecordUsable(built)) << c.name;
    }
}

// Follows one chain from its first click to a removal, checking the tool's state, the curves and
// the timeline labels together.
TEST(CurveToolClicks, TwoClicksBuildARoadAndTheChainGoesOn) {
    CurveToolGame g;
    g.setMode(0);
    g.click(0, 0);
    // A first click on empty ground has nothing to take a direction from, so the start stays
    // unlocked and its direction is simply +x.
    EXPECT_FALSE(g.tool().startLocked);
    EXPECT_EQ(g.tool().startDirection.x, 1.0f);
    // clickLog performs the click as well as returning what was logged, so the state checked below
    // is the state after the build.
    const std::string log = g.clickLog(30, 0);
    EXPECT_TRUE(has(log, "curve tool: road 30.0 long, 0 trees cleared, 1 curves now")) << log;
    EXPECT_EQ(g.tool().step, 1);
    EXPECT_TRUE(g.tool().startLocked);
    EXPECT_NEAR(g.tool().startPoint.x, 30, 1e-4f);
    EXPECT_EQ(g.tool().startDirection.x, 1.0f);
    // The whole build shows up as a single top-level action, however many changes it made inside.
    EXPECT_EQ(curveBuildGroups(g), std::vector<std::string>{"%8"});

    // The next click continues from the end, straight on along the locked direction.
    g.click(50, 7);
    ASSERT_EQ(g.map().curves.size(), 2u);
    // Compared exactly, without a tolerance: the new road has to take over the stored end point
    // itself, so that the two curves share one joint.
    EXPECT_EQ(g.map().curves[1].startPoint, g.map().curves[0].endPoint);
    EXPECT_NEAR(g.map().curves[1].endPoint[0], 50, 1e-4f);
    // The pointer was 7 to the side of the locked direction. Only its distance along the ray
    // counts, so the road ends at (50, 0) and not at (50, 7).
    EXPECT_NEAR(g.map().curves[1].endPoint[2], 0, 1e-4f);
    EXPECT_EQ(curveBuildGroups(g), (std::vector<std::string>{"%8", "%8"}));

    // Removed in mode 3: one "%!12" group more.
    g.setMode(3);
    // (20, 1) is beside the first road, which covers x 0 to 30, so that one goes and the second,
    // from 30 to 50, stays.
    const std::string removal = g.clickLog(20, 1);
    EXPECT_TRUE(has(removal, "curve tool: road removed, 1 curves now")) << removal;
    EXPECT_EQ(curveBuildGroups(g), (std::vector<std::string>{"%8", "%8", "%!12"}));
}

// A start on a road end fixes the direction of the first leg, so the bend point has to lie in
// front of that end wherever the pointer is.
TEST(CurveToolClicks, ModeOneBendLiesOnTheLockedStartRay) {
    CurveToolGame g;
    g.lay({"road_end"}, {at(0, 8, 8, 512, 0, 0, 2)});  // open toward +z at (-66, -60)
    g.setMode(1);
    g.click(-66, -59);
    ASSERT_TRUE(g.tool().startLocked);
    g.click(-80, -70);  // behind the start and to its side
    EXPECT_EQ(g.tool().step, 2);
    // The pointer's sideways part is dropped and its place behind the start is not accepted: the
    // bend lands at z = -59, one unit in front of the road end at z = -60.
    EXPECT_NEAR(g.tool().bendPoint.x, -66, 1e-4f);
    EXPECT_NEAR(g.tool().bendPoint.z, -59, 1e-4f);
}

// Runs the same clicks with and without a timeline and compares the resulting curves. It covers a
// split, a tree clearance and a removal, so that none of them comes to depend on the recording.
TEST(CurveToolClicks, WithoutATimelineTheSameChangesHappen) {
    std::vector<std::vector<Curve>> results;
    for (bool timeline : {true, false}) {
        CurveToolGame g;
        // The timeline is taken away before the first click, so no part of the sequence is
        // recorded in that run.
        if (!timeline) g.vm().setMember(script::Value::object(g.view()), u"timeline", script::Value::null());
        // A tree at cell (40, 25), centre (25.5, -19.5), under the second road.
        g.lay({"tree"}, {at(0, 40, 25)}, {straightCurve(-60, 30, 60, 30)});
        g.setMode(0);
        g.click(10, 60);
        g.click(10, 31);  // onto the middle of the curve: split, back to step 0
        g.click(10, -20);
        // The count of 4 is made up of two halves of the split curve, the road that split it, and
        // this one. The tree's centre is only 0.5 from this road's centre line at z = -20.
        const std::string log = g.clickLog(40, -20);
        EXPECT_TRUE(has(log, "curve tool: road 30.0 long, 1 trees cleared, 4 curves now")) << log;
        EXPECT_TRUE(g.map().items[0].removed);
        g.setMode(3);
        g.click(20, -19);
        EXPECT_EQ(engine::timelineDataOf(g.timeline()).empty(), !timeline);
        // Splitting the curve and clearing the tree add no labels of their own: two builds and one
        // removal give three groups.
        if (timeline) EXPECT_EQ(curveBuildGroups(g), (std::vector<std::string>{"%8", "%8", "%!12"}));
        results.push_back(g.map().curves);
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    EXPECT_EQ(results[0].size(), 3u);
    // Compared index by index, so the order of the curves has to agree between the two runs as
    // well as their shapes.
    for (std::size_t i = 0; i < results[0].size(); ++i) EXPECT_TRUE(engine::sameCurve(results[0][i], results[1][i])) << i;
}

// A road that ends on another curve's middle cuts that curve in two and takes the cut as its own
// end. One laid curve therefore becomes three: two halves and the new road.
TEST(CurveToolBuild, EndOnACurveMiddleSplitsIt) {
    CurveToolGame g;
    g.lay({}, {}, {straightCurve(-60, 0, 60, 0)});
    g.setMode(0);
    g.click(0, 40);
    // The pointer is at z = 1, but the road is logged as 40.0 long, because it ends on the curve
    // at z = 0.
    const std::string log = g.clickLog(0, 1);
    EXPECT_TRUE(has(log, "curve tool: road 40.0 long, 0 trees cleared, 3 curves now")) << log;
    // The end joined something, so the chain stops here instead of going on from it.
    EXPECT_EQ(g.tool().step, 0);
    const auto& curves = g.map().curves;
    ASSERT_EQ(curves.size(), 3u);
    // The two halves meet where the new road ends.
    for (int i : {0, 1, 2}) {
        EXPECT_NEAR(curves[2].endPoint[i], curves[0].endPoint[i], 1e-4f);
        // The second half starts where the first one ends, so the direction of the old curve is
        // kept across the cut.
        EXPECT_NEAR(curves[1].startPoint[i], curves[0].endPoint[i], 1e-4f);
    }
    // Where the cut falls along the curve may be off by 0.05, while the three ends that meet there
    // must agree within 1e-4.
    EXPECT_NEAR(curves[0].endPoint[0], 0, 0.05f);

    // An alley does not join a road's middle: it ends at the pointer, nothing is split.
    CurveToolGame a;
    a.lay({}, {}, {straightCurve(-60, 0, 60, 0)});
    a.setMode(0, 3);
    a.click(0, 40);
    a.click(0, 1);
    EXPECT_EQ(a.map().curves.size(), 2u);
    EXPECT_NEAR(a.map().curves[1].endPoint[2], 1, 1e-4f);
}

// Calls splitAtSnap with a snap of kind 2 made by hand, to pin down which curve it picks: one of
// matching kind, near enough to the snap point, the nearest first and the lowest index on a tie. A
// distance of 0.4 still splits and 0.5 does not.
TEST(CurveToolBuild, SplitAtSnapCandidates) {
    const struct Case {
        const char* name;
        int built;
        std::vector<Curve> curves;
        float pz;  // the snap point is (0, 0, pz)
        int split;  // index of the curve that is split, -1 none
    } cases[] = {
        {"road onto a road", 0, {straightCurve(-60, 0, 60, 0)}, 0.4f, 0},
        {"road 0.5 beside a road", 0, {straightCurve(-60, 0, 60, 0)}, 0.5f, -1},
        {"alley onto a road", 3, {straightCurve(-60, 0, 60, 0)}, 0, -1},
        {"road onto an alley", 0, {straightCurve(-60, 0, 60, 0, 3)}, 0, -1},
        {"alley onto an alley", 3, {straightCurve(-60, 0, 60, 0, 3)}, 0, 0},
        {"equal distance keeps the first", 0, {straightCurve(-60, -0.2f, 60, -0.2f), straightCurve(-60, 0.2f, 60, 0.2f)}, 0, 0},
        {"the nearer of two", 0, {straightCurve(-60, -0.3f, 60, -0.3f), straightCurve(-60, 0.1f, 60, 0.1f)}, 0, 1},
    };
    for (const Case& c : cases) {
        CurveToolGame g;
        g.lay({}, {}, c.curves);
        engine::CurveSnap snap;
        snap.snapped = true;
        snap.kind = 2;
        snap.point = {0, 0, c.pz};
        render::Vec3 end;
        {
            // The batch is closed by the end of this block, before the map is checked.
            engine::GridEditBatch batch(g.vm(), g.grid());
            end = engine::splitAtSnap(g.vm(), g.grid(), g.timeline(), snap, c.built);
        }
        EXPECT_EQ(g.map().curves.size(), c.curves.size() + (c.split >= 0 ? 1 : 0)) << c.name;
        if (c.split < 0) {
            // Without a split the snap point comes back unchanged, hence the exact comparison.
            EXPECT_EQ(end.z, c.pz) << c.name;
            continue;
        }
        const float lineZ = c.curves[static_cast<std::size_t>(c.split)].startPoint[2];
        // After a split the returned point is on the chosen curve, not at the snap point. In the
        // last case the lines are 0.3 and 0.1 away, so the second is cut and z comes back as 0.1.
        EXPECT_NEAR(end.z, lineZ, 1e-3f) << c.name;
        EXPECT_NEAR(end.x, 0, 0.05f) << c.name;
    }
}

// Joining the middle of a straight road block replaces blocks with two curves that lead to the
// junction. Whole blocks are taken out, so the gap is rounded up to the next block edge.
TEST(CurveToolBuild, StraightBlockMiddleBecomesTwoCurves) {
    CurveToolGame g;
    std::vector<Item> column;
    for (int z = 4; z <= 48; z += 4) column.push_back(at(0, 8, z));  // 12 north-south straights at x -72..-60
    g.lay({"road_straight"}, column);
    g.setMode(0);
    g.click(-20, -18);
    // Hovering first lets the snap and the preview be checked before the click changes the map.
    g.move(-64, -17);  // the block at z = 24, centre (-66, -18)
    ASSERT_EQ(g.tool().endSnap.kind, 3);
    ASSERT_TRUE(g.tool().previewFits);
    g.click(-64, -17);
    // A set-back of 7 needs one more block each side: three blocks go, and the halves reach 18.
    EXPECT_EQ(g.liveItems(), 9u);
    EXPECT_EQ(g.liveTemplateAt(8, 24), "");
    EXPECT_EQ(g.liveTemplateAt(8, 20), "");
    EXPECT_EQ(g.liveTemplateAt(8, 28), "");
    const auto& curves = g.map().curves;
    ASSERT_EQ(curves.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Both halves start at a remaining block and end at the junction, so they run towards each
        // other. This differs from splitting a curve, where the second half starts at the cut.
        EXPECT_EQ(curves[i].flags, engine::kCurveStartJoinsRoad) << i;
        // The handles are a third of the half's length: 18 / 3 = 6.
        EXPECT_NEAR(curves[i].startHandle, 6.0f, 1e-4f) << i;
        EXPECT_NEAR(curves[i].endHandle, 6.0f, 1e-4f) << i;
        // Accepts z = 0 and z = -36, the two edges of the gap, without fixing which half comes
        // first.
        EXPECT_NEAR(std::fabs(curves[i].startPoint[2] + 18), 18.0f, 1e-4f) << i;
        EXPECT_EQ(curves[i].endPoint, curves[2].endPoint) << i;
    }
    EXPECT_NEAR(curves[2].endPoint[0], -66, 1e-4f);
    EXPECT_NEAR(curves[2].endPoint[2], -18, 1e-4f);

    // A block end 0.9 from the point gives handles of 0.5.
    CurveToolGame h;
    engine::CurveSnap snap;
    snap.snapped = true;
    snap.kind = 3;
    snap.point = {0, 0, 0};
    snap.endA = {0, 0, 0.9f};
    snap.endB = {0, 0, -12};
    {
        engine::GridEditBatch batch(h.vm(), h.grid());
        // A null timeline is passed here, and the split still has to add both curves.
        engine::splitAtSnap(h.vm(), h.grid(), nullptr, snap, 0);
    }
    ASSERT_EQ(h.map().curves.size(), 2u);
    // A third of 0.9 would be 0.3, so the lower limit of 0.5 applies. The other half is 12 long
    // and gets 12 / 3 = 4.
    EXPECT_EQ(h.map().curves[0].startHandle, 0.5f);
    EXPECT_NEAR(h.map().curves[1].startHandle, 4.0f, 1e-5f);
    // This half starts at z = -12 and heads for the snap point at 0, so its direction is +z.
    EXPECT_EQ(h.map().curves[1].startDir, (std::array<float, 2>{0, 1}));
}

// Building from a dead end changes the block's template so that the road can go on, and removing
// the curve has to bring the dead end back.
TEST(CurveToolBuild, RoadEndsOpenedAndClosedAgain) {
    CurveToolGame g;
    g.lay({"road_end", "road_straight"}, {at(0, 8, 8, 512, 0, 0, 2)});  // open toward +z at (-66, -60)
    g.setMode(0);
    g.click(-66, -59);
    ASSERT_TRUE(g.tool().startOnRoadEnd);
    g.click(-66, -20);
    ASSERT_EQ(g.map().curves.size(), 1u);
    EXPECT_EQ(g.map().curves[0].flags & engine::kCurveStartJoinsRoad, engine::kCurveStartJoinsRoad);
    const std::string opened = g.liveTemplateAt(8, 8);
    // Only two things are required of the opened block: it is still there, and it is no longer a
    // dead end.
    EXPECT_NE(opened, "road_end");
    EXPECT_NE(opened, "");
    g.setMode(3);
    g.click(-66, -40);
    EXPECT_TRUE(g.map().curves.empty());
    EXPECT_EQ(g.liveTemplateAt(8, 8), "road_end");
}

// Removing a curve turns the road block it joined into a dead end, but only if the block's opening
// lies along the curve. The last number given to straightCurve tells which end is joined: 1 for
// its start, 2 for its end.
TEST(CurveToolBuild, RemovalClosesOnlyTheEndItJoins) {
    const struct Case {
        const char* name;
        const char* block;
        int rotation;
        Curve curve;
        const char* after;
    } cases[] = {
        {"end along the curve", "road_straight", 0, straightCurve(-66, -60, -66, -20, 0, 1), "road_end"},
        {"end facing away", "road_straight", 0, straightCurve(-66, -60, -26, -60, 0, 1), "road_straight"},
        {"already a dead end", "road_end", 2, straightCurve(-66, -60, -66, -20, 0, 1), "road_end"},
        {"joined end of the curve's end", "road_straight", 0, straightCurve(-66, -20, -66, -60, 0, 2), "road_end"},
    };
    for (const Case& c : cases) {
        CurveToolGame g;
        g.lay({c.block, "road_end", "road_straight"}, {at(0, 8, 8, 512, 0, 0, c.rotation)}, {c.curve});
        g.setMode(3);
        // The curve's midpoint is clicked, which is well away from the block: (-66, -40) in the
        // first case, 20 units from the joint.
        const float mx = (c.curve.startPoint[0] + c.curve.endPoint[0]) / 2, mz = (c.curve.startPoint[2] + c.curve.endPoint[2]) / 2;
        g.click(mx, mz);
        EXPECT_TRUE(g.map().curves.empty()) << c.name;
        EXPECT_EQ(g.liveTemplateAt(8, 8), c.after) << c.name;
    }
}

// Stop anchors are ordinary items in the map, so removing a curve has to find its own among them
// and leave those of other curves alone.
TEST(CurveToolBuild, RemovingACurveTakesItsStopAnchorsOnly) {
    CurveToolGame g;
    Curve served = straightCurve(-60, 0, 60, 0);
    served.stops = {{20.0f, 1, 0, 1}, {90.0f, -1, 0, 1}};
    Curve other = straightCurve(-60, 45, 60, 45);
    other.stops = {{60.0f, 1, 0, 1}};
    std::vector<std::string> names;
    std::vector<Item> items;
    for (const auto& [curve, stop] : {std::pair{served, served.stops[0]}, std::pair{served, served.stops[1]},
                                      std::pair{other, other.stops[0]}}) {
        int x = 0, z = 0, orientation = 0;
        // The item's cell and template are computed by the engine's own functions, so the laid
        // items match what it expects for each stop.
        engine::stopAnchor(g.map(), curve, stop, x, z, orientation);
        names.push_back(engine::stopTemplateName(stop, curve.kind));
        // The name has to be pushed first, because the item refers to it by its index, the last
        // one in the list.
        items.push_back(at(static_cast<std::uint16_t>(names.size() - 1), x, z));
    }
    engine::GridData& m = g.lay(names, items, {served, other});
    engine::refreshCurveAnchors(m);
    // All three items must be recognised as anchors first, otherwise the checks after the removal
    // would prove nothing.
    ASSERT_EQ(m.curveAnchors.size(), 3u);
    g.setMode(3);
    g.click(0, 1);
    ASSERT_EQ(g.map().curves.size(), 1u);
    EXPECT_TRUE(g.map().items[0].removed);
    EXPECT_TRUE(g.map().items[1].removed);
    EXPECT_FALSE(g.map().items[2].removed);

    // Index -1 and the count remove nothing and log nothing.
    for (int index : {-1, 1}) {
        const std::string log = logOf([&] { engine::removeCurveRoad(g.vm(), g.control(), g.grid(), index); });
        EXPECT_EQ(g.map().curves.size(), 1u) << index;
        EXPECT_FALSE(has(log, "curve tool")) << log;
    }
}

// The tram ends at both ends of one curve are handled in a single call, and a second call must
// find no work left.
TEST(CurveToolBuild, TramRoadStraightensBothTramDeadEnds) {
    CurveToolGame g;
    // Two open road blocks with tram dead ends on them: (8, 8) open toward +z at -60, (8, 20)
    // toward -z at -36; the tram ends turn back into their blocks.
    g.lay({"road_straight", "tram_end", "tram_straight"},
          {at(0, 8, 8), at(1, 8, 8, 512, 0, 1, 2), at(0, 8, 20), at(1, 8, 20, 512, 0, 3, 0)},
          {straightCurve(-66, -60, -66, -36, 0, 0x07)});
    const std::string log = logOf([&] { engine::straightenTramDeadEnds(g.vm(), g.control(), g.grid(), g.timeline()); });
    // Expects a single line for the whole call, giving the total, and not one line for each dead
    // end.
    EXPECT_EQ(occurrences(log, "curve tool: 2 street tram dead ends at curves made straight"), 1u) << log;
    std::size_t trams = 0;
    // Removed items stay in the list with their flag set, so they have to be passed over when
    // counting.
    for (const Item& it : g.map().items)
        if (!it.removed && g.map().templateNames[it.templateIndex] == "tram_end") ++trams;
    EXPECT_EQ(trams, 0u);
    // Nothing is left to straighten: no line.
    const std::string again = logOf([&] { engine::straightenTramDeadEnds(g.vm(), g.control(), g.grid(), g.timeline()); });
    EXPECT_FALSE(has(again, "street tram dead ends")) << again;
}

// The wording for the lanes depends on mode and kind: for kind 0, mode 4 gives one lane and mode 5
// two, while kind 1 in mode 4 reports all lanes.
TEST(CurveToolRoundabout, LogsLanesAndCountsCurves) {
    const struct Case {
        int mode, kind;
        const char* line;
    } cases[] = {
        {4, 0, "curve tool: roundabout, kind 0, radius 20.0, one lane, 4 curves now"},
        {5, 0, "curve tool: roundabout, kind 0, radius 20.0, two lanes, 4 curves now"},
        {4, 1, "curve tool: roundabout, kind 1, radius 20.0, all lanes, 4 curves now"},
    };
    for (const Case& c : cases) {
        CurveToolGame g;
        g.setMode(c.mode, c.kind);
        g.click(0, 0);
        // The radius is the distance from the centre to the second click: (12, 16) gives the
        // square root of 144 + 256, which is 20.
        const std::string log = g.clickLog(12, 16);
        EXPECT_TRUE(has(log, c.line)) << log;
        EXPECT_EQ(g.map().curves.size(), 4u);
        // The four curves of the ring go into one group, not one group each.
        EXPECT_EQ(curveBuildGroups(g), std::vector<std::string>{"%8"});
        for (const Curve& ring : g.map().curves) EXPECT_EQ(ring.flags & engine::kCurveRoundabout, engine::kCurveRoundabout);
    }
}

// The same cell holds a tree or a house. The tree is removed to make room, while the house stops
// the whole ring, not just the quarter that touches it.
TEST(CurveToolRoundabout, TreesAreClearedABuildingRefuses) {
    const struct Case {
        const char* name;
        const char* tpl;
        bool built;
    } cases[] = {{"tree", "tree", true}, {"house", "house", false}};
    for (const Case& c : cases) {
        CurveToolGame g;
        g.lay({c.tpl}, {at(0, 38, 31)});  // cell centre (19.5, -1.5), on a ring of radius 20
        g.setMode(4);
        g.click(0, 0);
        // The hover comes before the click, so the preview's verdict can be compared with what the
        // click then does.
        g.move(20, 0);
        EXPECT_EQ(g.tool().previewFits, c.built) << c.name;
        EXPECT_EQ(g.grid()->previewBlocked, !c.built) << c.name;
        g.click(20, 0);
        EXPECT_EQ(g.map().curves.size(), c.built ? 4u : 0u) << c.name;
        EXPECT_EQ(g.map().items[0].removed, c.built) << c.name;
        // A refused ring keeps step 1, so the centre stays set and another radius can be tried. A
        // built one goes back to step 0.
        EXPECT_EQ(g.tool().step, c.built ? 0 : 1) << c.name;
    }
}

// A bend on the start, or an end on the bend, leaves one leg without length and so without a
// direction. Such a drawing must give neither a preview nor a curve.
TEST(CurveToolFaults, DegenerateBendsBuildNothing) {
    const struct Case {
        const char* name;
        WorldPoint bend, end;
    } cases[] = {
        {"bend point on the start", {0, 0}, {20, 20}},
        {"end on the bend point", {20, 0}, {20, 0}},
    };
    for (const Case& c : cases) {
        CurveToolGame g;
        // This curve lies far from the clicks. It gives the count a known value and the map
        // section below something to write.
        g.lay({}, {}, {straightCurve(-60, 60, 60, 60)});
        g.setMode(1);
        g.click(0, 0);
        g.click(c.bend.x, c.bend.z);
        ASSERT_EQ(g.tool().step, 2) << c.name;
        g.move(c.end.x, c.end.z);
        EXPECT_FALSE(g.tool().previewFits) << c.name;
        EXPECT_FALSE(g.grid()->previewShown) << c.name;
        g.click(c.end.x, c.end.z);
        EXPECT_EQ(g.map().curves.size(), 1u) << c.name;
        // The refused click leaves start and bend point in place, so the tool still waits for an
        // end.
        EXPECT_EQ(g.tool().step, 2) << c.name;

        // What the map file keeps of the drawing is finite.
        Bytes section;
        engine::writeCurveSection(g.map(), section);
        engine::GridData back;
        engine::parseCurveSection(section, 8, section.size(), back);
        ASSERT_EQ(back.curves.size(), 1u) << c.name;
        EXPECT_TRUE(engine::sameCurve(back.curves[0], g.map().curves[0])) << c.name;
    }
}

// A script handler that throws in the middle of a build or removal must not leave the edit batch
// or the timeline group open, since later edits would then land inside them.
TEST(CurveToolFaults, AThrowingChangeHandlerClosesBatchAndGroup) {
    const struct Case {
        const char* name;
        int failingChange;  // the timeline's "onChange" that fails: 1 at the group's start, 2 at its end
        bool removal;
    } cases[] = {
        {"build, group start", 1, false},
        {"build, group end", 2, false},
        {"removal, group start", 1, true},
        {"removal, group end", 2, true},
    };
    for (const Case& c : cases) {
        // The counter is raised before it is compared, so the first change is number 1, and -1
        // never matches while the game is being set up.
        CurveToolGame g("$fired = 0; $failAt = -1;\n"
                        "event $tl.onChange :: () { $fired = $fired + 1; if ($fired == $failAt) audio_speakers(); };\n");
        // The handler calls this global, so the C++ exception starts inside a script event and has
        // to pass through the script call to reach the click.
        engine::implementGlobal(g.vm(), u"audio_speakers", [](script::VM&, script::Object*, int, const script::Value*) -> script::Value {
            throw std::runtime_error("change handler failed");
        });
        g.lay({}, {}, {straightCurve(-60, 40, 60, 40)});
        g.setMode(c.removal ? 3 : 0);
        if (!c.removal) g.click(0, 0);
        // Reset after the first click, so that only changes made by the click under test are
        // counted.
        g.engine->root->var(u"fired") = script::Value::integer(0);
        g.engine->root->var(u"failAt") = script::Value::integer(c.failingChange);
        // The exception is expected to reach the caller: cleaning up must not swallow it.
        EXPECT_ANY_THROW(g.click(c.removal ? 0 : 30, c.removal ? 41 : 0)) << c.name;
        EXPECT_EQ(g.batchDepth(), 0) << c.name;
        EXPECT_FALSE(engine::timelineGroupState(g.timeline()).open) << c.name;
        EXPECT_EQ(engine::timelineGroupState(g.timeline()).depth, 0) << c.name;
    }
}

// A start on a curve's middle is only remembered at the first click. The curve is cut when the
// road is built, so the map stays untouched until then.
TEST(CurveToolBuild, AStartOnACurveMiddleSplitsItAtTheBuild) {
    CurveToolGame g;
    g.lay({}, {}, {straightCurve(-60, 0, 60, 0)});
    g.setMode(0);
    g.click(10, 1);
    EXPECT_EQ(g.tool().startSnap.kind, 2);
    // Unlike a road end, the middle of a curve does not fix the direction in which the road
    // leaves.
    EXPECT_FALSE(g.tool().startLocked);
    EXPECT_EQ(g.map().curves.size(), 1u);
    g.click(10, 40);
    const auto& curves = g.map().curves;
    // The build adds two curves at once: the second half of the cut curve and the new road.
    ASSERT_EQ(curves.size(), 3u);
    EXPECT_NEAR(curves[2].startPoint[0], 10, 0.05f);
    EXPECT_NEAR(curves[2].startPoint[2], 0, 1e-3f);
    EXPECT_NEAR(curves[0].endPoint[0], curves[2].startPoint[0], 1e-4f);
    // The end was free: the chain goes on from it, and the start snap is spent.
    EXPECT_EQ(g.tool().step, 1);
    // The next road starts from the new end, so the snap on the cut curve must not carry over to
    // it.
    EXPECT_EQ(g.tool().startSnap.kind, 0);
}

// A road end found while hovering in mode 0 must not affect the fit test of a ring drawn later,
// even though the tool object is the same.
TEST(CurveToolRoundabout, ARoadEndHoveredBeforeDoesNotExcuseItsBlock) {
    CurveToolGame g;
    g.lay({"road_end"}, {at(0, 8, 8, 512, 0, 0, 2)});  // block x -72..-60, open toward +z at (-66, -60)
    g.setMode(0);
    g.move(-66, -59);
    // Makes sure the earlier hover really left a road end in the snap, which is the condition this
    // test depends on.
    ASSERT_TRUE(g.tool().endSnap.onRoadEnd);
    // The scripts switch to the roundabout: the drawing restarts.
    g.setMode(4);
    g.tool().step = 0;
    g.click(-66, -36);
    // The ring's centre line passes z = -57, 3 units from the block's edge at -60, so it is the
    // width of the road that reaches the block.
    g.move(-66, -57);  // a ring of radius 21 through the block
    EXPECT_FALSE(g.tool().previewFits);
    g.click(-66, -57);
    EXPECT_TRUE(g.map().curves.empty());
    EXPECT_FALSE(g.map().items[0].removed);
}
