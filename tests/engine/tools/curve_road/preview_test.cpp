// The curve-road tool's preview as the pointer moves over the map view: the proposed curve of
// each construction, the refusals (length, radius, junction angle, tunnel cover, degenerate
// bends), road-end snaps and the roundabout radius limits.
#include "engine/curves/sampling.h"
#include "engine/tools/curve_road/tool.h"
#include "engine/tools/grid_selection.h"
#include "tests/engine/tools/curve_tool_game.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk;
using namespace vesk::test;

namespace {

// A start on the ground plane with its direction. The direction counts only when locked: the free
// start aimed at (18, 24) stores (1, 0) but is expected to leave along (0.6, 0.8).
struct PreviewStart {
    float x, z;
    bool locked;
    float dx, dz;
};

} // namespace

// Each case writes the tool's state directly instead of clicking its way there, so a single
// pointer move is all that builds the preview under test.
TEST(CurveToolPreview, Constructions) {
    // A straight curve has handles of a third of its length, so 30 gives 10; the pointer at (18,
    // 24) is also 30 away. The preview only 1.0 long expects 0.5 instead of a third.
    const float third30 = 10.0f;
    const struct Case {
        const char* name;
        int mode, step;
        PreviewStart start;
        float bendX, bendZ;  // mode 1 at step 2
        float px, pz;        // the pointer
        // These are separate outcomes: a curve can be shown and still be refused, but one that
        // cannot be constructed is neither shown nor fitting.
        bool shown, fits;
        float ex, ez;              // end point
        float sdx, sdz, edx, edz;  // directions
        // In the right-angled bends each handle is two thirds of the way to the corner: 20 for
        // legs of 30, 40/3 for legs of 20, 10/3 for legs of 5.
        float startHandle, endHandle;
    } cases[] = {
        {"mode 0, locked, free pointer goes straight on", 0, 1, {0, 0, true, 1, 0}, 0, 0, 30, 12, true, true, 30, 0, 1, 0,
         1, 0, third30, third30},
        {"mode 0, locked, pointer behind: 1.0 long and refused", 0, 1, {0, 0, true, 1, 0}, 0, 0, -20, 5, true, false, 1,
         0, 1, 0, 1, 0, 0.5f, 0.5f},
        {"mode 0, free start goes to the pointer", 0, 1, {0, 0, false, 1, 0}, 0, 0, 18, 24, true, true, 18, 24, 0.6f,
         0.8f, 0.6f, 0.8f, third30, third30},
        {"mode 2, locked: circular arc through the pointer", 2, 1, {0, 0, true, 1, 0}, 0, 0, 30, 30, true, true, 30, 30,
         1, 0, 0, 1, 20, 20},
        {"mode 2, locked, pointer less than 0.5 ahead", 2, 1, {0, 0, true, 1, 0}, 0, 0, 0.4f, 20, false, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {"mode 2, free start is straight", 2, 1, {0, 0, false, 1, 0}, 0, 0, 0, -30, true, true, 0, -30, 0, -1, 0, -1,
         third30, third30},
        {"target within 1.0 of the start", 0, 1, {0, 0, false, 1, 0}, 0, 0, 0.6f, 0.6f, false, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {"shorter than 6", 0, 1, {0, 0, false, 1, 0}, 0, 0, 5, 0, true, false, 5, 0, 1, 0, 1, 0, 5.0f / 3, 5.0f / 3},
        {"tighter than the minimum radius", 2, 1, {0, 0, true, 1, 0}, 0, 0, 5, 5, true, false, 5, 5, 1, 0, 0, 1,
         10.0f / 3, 10.0f / 3},
        {"mode 1 choosing the bend never fits", 1, 1, {0, 0, false, 1, 0}, 0, 0, 30, 0, true, false, 30, 0, 1, 0, 1, 0,
         third30, third30},
        {"mode 1 through the bend point", 1, 2, {0, 0, false, 1, 0}, 20, 0, 20, 20, true, true, 20, 20, 1, 0, 0, 1,
         40.0f / 3, 40.0f / 3},
        {"bend point on the start", 1, 2, {0, 0, false, 1, 0}, 0, 0, 20, 20, false, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {"end on the bend point", 1, 2, {0, 0, false, 1, 0}, 20, 0, 20, 0, false, false, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A new game for each case keeps the step, snaps and preview of one case out of the next.
        CurveToolGame g;
        g.setMode(c.mode);
        engine::CurveToolState& t = g.tool();
        t.step = c.step;
        t.startPoint = {c.start.x, 0.2f, c.start.z};
        t.startLocked = c.start.locked;
        t.startDirection = {c.start.dx, 0, c.start.dz};
        t.bendPoint = {c.bendX, 0.2f, c.bendZ};
        g.move(c.px, c.pz);
        EXPECT_EQ(g.grid()->previewShown, c.shown) << c.name;
        EXPECT_EQ(t.previewFits, c.fits) << c.name;
        // Without a preview the remaining columns are only fillers, so they must not be compared
        // with whatever curve the state holds.
        if (!c.shown) continue;
        // The preview for choosing the bend in mode 1 does not fit, yet it is not marked as
        // blocked either. The two flags are therefore not plain opposites.
        EXPECT_EQ(g.grid()->previewBlocked, !c.fits && c.mode != 1) << c.name;
        const engine::GridData::CurveRoad& p = t.previewCurve;
        EXPECT_TRUE(std::isfinite(t.previewLength)) << c.name;
        EXPECT_NEAR(p.endPoint[0], c.ex, 1e-4f) << c.name;
        EXPECT_NEAR(p.endPoint[1], 0.2f, 1e-4f) << c.name;
        EXPECT_NEAR(p.endPoint[2], c.ez, 1e-4f) << c.name;
        EXPECT_NEAR(p.startDir[0], c.sdx, 1e-5f) << c.name;
        EXPECT_NEAR(p.startDir[1], c.sdz, 1e-5f) << c.name;
        EXPECT_NEAR(p.endDir[0], c.edx, 1e-5f) << c.name;
        EXPECT_NEAR(p.endDir[1], c.edz, 1e-5f) << c.name;
        EXPECT_NEAR(p.startHandle, c.startHandle, 1e-4f) << c.name;
        EXPECT_NEAR(p.endHandle, c.endHandle, 1e-4f) << c.name;
        EXPECT_EQ(p.flags, 0) << c.name;
        // The tool state and the grid each have a preview curve, and the two must agree on where
        // the road ends.
        EXPECT_EQ(g.grid()->previewCurve.endPoint, p.endPoint) << c.name;
    }
}

TEST(CurveToolPreview, RefusedByTheLimitsItNames) {
    // The short and the tight preview fail for the reason their case names, nothing else.
    CurveToolGame g;
    g.setMode(2);
    g.tool().step = 1;
    g.tool().startPoint = {0, 0.2f, 0};
    g.tool().startLocked = true;
    g.tool().startDirection = {1, 0, 0};
    g.move(5, 5);
    // The straight distance to (5, 5) is already about 7.07, so the length limit of 6 cannot be
    // the cause. With handles of 10/3 the bend is tightest in its middle, at a radius of about
    // 3.5.
    EXPECT_GE(engine::curveLength(g.tool().previewCurve), 6.0f);
    EXPECT_LT(engine::curveMinRadius(g.tool().previewCurve), 6.0f);
    g.move(12, 12);
    // The same shape with legs of 12 has a radius of about 8.5 in its middle, which clears the
    // limit.
    EXPECT_GE(engine::curveMinRadius(g.tool().previewCurve), 6.0f);
    EXPECT_TRUE(g.tool().previewFits);
}

TEST(CurveToolPreview, EndOnAnOpenRoadEndArrivesOppositeIt) {
    CurveToolGame g;
    // A dead end at cell (8, 8) opening toward +z at (-66, -60).
    g.lay({"road_end"}, {at(0, 8, 8, 512, 0, 0, 2)});
    g.setMode(0);
    engine::CurveToolState& t = g.tool();
    t.step = 1;
    t.startPoint = {-36, 0.2f, -20};
    t.startDirection = {1, 0, 0};
    // The pointer is one unit past the opening, so the exact end point checked below can only come
    // from the snap.
    g.move(-66, -59);
    ASSERT_TRUE(t.endSnap.snapped && t.endSnap.onRoadEnd);
    ASSERT_TRUE(t.previewFits);
    const engine::GridData::CurveRoad& p = t.previewCurve;
    EXPECT_NEAR(p.endPoint[0], -66, 1e-4f);
    EXPECT_NEAR(p.endPoint[2], -60, 1e-4f);
    EXPECT_NEAR(p.endDir[0], 0, 1e-6f);
    // The road end opens toward +z, so the new road has to arrive heading toward -z to meet it
    // face to face.
    EXPECT_NEAR(p.endDir[1], -1, 1e-6f);
    // From (-36, -20) to (-66, -60) is 30 by 40, a chord of 50. Each handle is then 22.5, longer
    // than the third a straight curve would use.
    const float chord = std::hypot(30.0f, 40.0f);
    EXPECT_NEAR(p.startHandle, 0.45f * chord, 1e-3f);
    EXPECT_NEAR(p.endHandle, 0.45f * chord, 1e-3f);
    EXPECT_EQ(p.flags, engine::kCurveEndJoinsRoad);
    // The road end's block is shown with the preview, and released by the next move.
    EXPECT_TRUE(t.markedItems.count(0));
    // The mark has to be both in the tool's set and on the map's item. The set is what lists the
    // items to release, so checking one side alone would miss an item left selected.
    EXPECT_TRUE(g.map().items[0].flags & engine::kItemSelected);
    g.move(0, 40);
    EXPECT_TRUE(t.markedItems.empty());
    EXPECT_FALSE(g.map().items[0].flags & engine::kItemSelected);
}

TEST(CurveToolPreview, JunctionArmsUnder30DegreesAreRefused) {
    const struct Case {
        // The cases lie on both sides of the limit and keep clear of 30 itself, where rounding
        // could decide the result.
        float degrees;  // between the new road's last stretch and the existing road
        bool fits;
    } cases[] = {{25, false}, {35, true}, {90, true}};
    for (const Case& c : cases) {
        CurveToolGame g;
        g.lay({}, {}, {straightCurve(-60, 0, 60, 0)});
        g.setMode(0);
        const double a = c.degrees * 3.14159265358979 / 180.0;
        g.tool().step = 1;
        // The start lies 60 units from the junction, turned by the angle from the existing road's
        // western arm. For 25 degrees that is about (-54.4, 25.4), and a straight road from there
        // meets the arm at exactly 25 degrees.
        g.tool().startPoint = {static_cast<float>(-60 * std::cos(a)), 0.2f, static_cast<float>(60 * std::sin(a))};
        g.move(0, 1);  // the existing road's middle
        ASSERT_EQ(g.tool().endSnap.kind, 2) << c.degrees;
        // The junction itself fits in every case, which leaves the angle as the reason for the
        // refusal.
        EXPECT_TRUE(g.tool().endSnap.fits) << c.degrees;
        EXPECT_EQ(g.tool().previewFits, c.fits) << c.degrees;
        EXPECT_EQ(g.grid()->previewBlocked, !c.fits) << c.degrees;
    }
}

TEST(CurveToolPreview, TunnelCoverOnlyForTunnels) {
    const struct Case {
        const char* name;
        int elevation;
        // Going by the first case, 640 units are 7.5 high, so 500 units come to about 5.86. The
        // cover a tunnel needs lies between these two.
        int hill;  // terrain height units over -39 < x < 39
        bool fits;
    } cases[] = {
        {"tunnel under 7.5 of ground", 2, 640, true},
        {"tunnel under 5.9 of ground", 2, 500, false},
        {"ground road through the hill", 0, 500, true},
        {"bridge over low ground", 1, 0, true},
        {"tunnel under flat ground", 2, 0, false},
    };
    for (const Case& c : cases) {
        CurveToolGame g;
        engine::GridData& m = g.lay({}, {});
        // The hill spans every row but stops short of the road's ends at x -45 and 45. The first
        // case fits all the same, so low ground right at the ends does not refuse a tunnel.
        for (int z = 0; z < 64; ++z)
            for (int x = 19; x < 45; ++x) m.heights[static_cast<std::size_t>(z) * 64 + x] = static_cast<std::int16_t>(c.hill);
        g.setMode(0);
        g.tool().elevation = c.elevation;
        g.tool().step = 1;
        g.tool().startPoint = {-45, 0.2f, 0};
        g.move(45, 0);
        ASSERT_TRUE(g.grid()->previewShown) << c.name;
        EXPECT_EQ(g.tool().previewFits, c.fits) << c.name;
        EXPECT_EQ(g.tool().previewCurve.level, c.elevation) << c.name;
    }
}

TEST(CurveToolPreview, RoundaboutRadiusLimits) {
    const struct Case {
        int kind;
        // The distance to the pointer is clamped to a range that depends on the kind. Kind 0 turns
        // 50 into 40 and 3 into 10 and leaves 25 alone, while the lower limit is 8 for kind 2 and
        // 7.5 for kind 3.
        float distance, radius;
    } cases[] = {{0, 50, 40}, {0, 3, 10}, {0, 25, 25}, {2, 70, 60}, {2, 3, 8}, {3, 3, 7.5f}};
    for (const Case& c : cases) {
        CurveToolGame g;
        g.setMode(4, c.kind);
        g.tool().step = 1;
        g.tool().startPoint = {0, 0.2f, 0};
        // The factors 0.6 and 0.8 form a unit vector, so the pointer is exactly the case's
        // distance from the centre.
        g.move(c.distance * 0.6f, c.distance * 0.8f);
        // For a roundabout the preview length carries the radius, not the length of a curve.
        EXPECT_NEAR(g.tool().previewLength, c.radius, 1e-4f) << c.kind << " " << c.distance;
        EXPECT_EQ(g.tool().previewAngle, 0.0f);
        EXPECT_TRUE(g.tool().previewFits);
        EXPECT_TRUE(g.grid()->previewShown);
        // A ring has four curves: the first is the grid's single preview curve, and the other
        // three are in this list. The first one starts due east of the centre, so its x equals the
        // radius.
        EXPECT_EQ(g.grid()->previewCurves.size(), 3u);
        EXPECT_NEAR(g.grid()->previewCurve.startPoint[0], c.radius, 1e-4f);
    }
    // Before the centre is placed nothing is shown.
    CurveToolGame g;
    // The step is still 0 here, so there is no centre to measure a radius from.
    g.setMode(5);
    g.move(10, 10);
    EXPECT_FALSE(g.grid()->previewShown);
    EXPECT_FALSE(g.tool().previewFits);
}

// Child: one of each debug line of the preview and the click.
TEST(CurveToolPreview, DISABLED_DebugLinesRun) {
    // Outside a child process the body does nothing, so running the disabled tests directly prints
    // none of these lines. Each scene below has a block of its own, so its game is gone before the
    // next one is created.
    if (!test::isChildProcess()) return;
    {
        CurveToolGame g;  // a tunnel under flat ground
        g.setMode(0);
        g.tool().elevation = 2;
        g.tool().step = 1;
        g.tool().startPoint = {-45, 0.2f, 0};
        g.move(45, 0);
    }
    {
        CurveToolGame g;  // a house (type 20) in the way
        // Cells are 3 units wide and row 32 begins at 0, so z 1.5 is the middle of the house's row
        // and the road runs straight over it.
        g.lay({"house"}, {at(0, 32, 32)});
        g.setMode(0);
        g.tool().step = 1;
        g.tool().startPoint = {-20, 0.2f, 1.5f};
        g.move(20, 1.5f);
    }
    {
        CurveToolGame g;  // ending on a curve's middle, at a right angle
        g.lay({}, {}, {straightCurve(-60, 0, 60, 0)});
        g.setMode(0);
        g.tool().step = 1;
        g.tool().startPoint = {0, 0.2f, 60};
        g.move(0, 1);
    }
    {
        CurveToolGame g;
        g.setMode(0);
        g.click(0, 0);
    }
}

// Runs the scenes above in a child process and counts their lines on its error stream. Each line
// must appear exactly once, so one more pointer move in a scene could break the count.
TEST(CurveToolPreview, DebugLinesOnlyWithTheSwitch) {
    const char* const lines[] = {
        "curve tool: tunnel, ground over the tube at least -0.2 over the road",
        "curve tool: preview length 90.0, min radius ",
        "curve tool: preview length 40.0, min radius ",
        ", 1 items in the way (first type 20)",
        "curve tool: junction start 0 end 2, angle 90, fits 1/1, guard 0.0/13.0, chains 0+0, blocks 0",
        "curve tool: click, step 0, mode 0, snap 0 (block 0), preview none or red",
    };
    for (bool debug : {true, false}) {
        ChildOptions options;
        // The second run removes the switch explicitly, otherwise one set in the parent's
        // environment would turn the lines on there too.
        if (debug) options.env["VESK_DEBUG_CURVES"] = "1";
        else options.env["VESK_DEBUG_CURVES"] = std::nullopt;
        const ChildResult r = runTestInChild("CurveToolPreview.DISABLED_DebugLinesRun", options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const char* line : lines) EXPECT_EQ(occurrences(r.err, line), debug ? 1u : 0u) << line << "\n" << r.err;
    }
}

TEST(CurveToolPreview, ChoosingTheBendNeverSnaps) {
    CurveToolGame g;
    g.lay({}, {}, {straightCurve(30, 0, 70, 0)});  // its free start at (30, 0)
    g.setMode(1);
    g.tool().step = 1;
    g.tool().startPoint = {0, 0.2f, 0};
    // The pointer is about 2.2 units from the curve's free start, close enough to snap wherever
    // snapping applies, as the second half shows.
    g.move(28, 1);
    EXPECT_FALSE(g.tool().endSnap.snapped);
    EXPECT_NEAR(g.tool().previewCurve.endPoint[0], 28, 1e-4f);
    EXPECT_NEAR(g.tool().previewCurve.endPoint[2], 1, 1e-4f);
    EXPECT_FALSE(g.tool().previewFits);
    // In mode 0 the same pointer snaps to the free end.
    g.setMode(0);
    // The step and start point are not set again after the mode change, so this move relies on
    // both having been kept.
    g.move(28, 1);
    EXPECT_TRUE(g.tool().endSnap.snapped);
    EXPECT_NEAR(g.tool().previewCurve.endPoint[0], 30, 1e-4f);
    EXPECT_TRUE(g.tool().previewFits);
}

TEST(CurveToolPreview, Flags) {
    const struct Case {
        const char* name;
        int kind, oneWay;
        // One-way sets 0x20, and the single lane of a small road adds 0x40, giving 0x60. The
        // avenue gets no lane bit for the same setting, and the alley ignores it altogether.
        std::uint8_t flags;
    } cases[] = {
        {"two-way small road", 0, 0, 0},        {"one-way small road: one lane", 0, 1, 0x60},
        {"one-way small road, two lanes", 0, 2, 0x20}, {"one-way avenue", 2, 1, 0x20},
        {"one-way alley stays two-way", 3, 1, 0},
    };
    for (const Case& c : cases) {
        CurveToolGame g;
        g.setMode(0, c.kind);
        g.tool().oneWay = c.oneWay;
        g.tool().step = 1;
        g.tool().startPoint = {0, 0.2f, 0};
        g.move(40, 0);
        ASSERT_TRUE(g.grid()->previewShown) << c.name;
        EXPECT_EQ(g.tool().previewCurve.flags, c.flags) << c.name;
    }
    // A street tram block (a tram dead end without a road) at the start and at the end.
    for (bool atStart : {true, false}) {
        CurveToolGame g;
        g.lay({"tram_end"}, {at(0, 8, 8, 512, 0, 0, 2)});  // open toward +z at (-66, -60)
        g.setMode(0);
        // A real click is used so that the tool finds the road end by itself. At z -59 the click
        // is one unit from the opening and joins it; at z -20 it is 40 away and starts freely.
        g.click(-66, atStart ? -59 : -20);
        ASSERT_EQ(g.tool().startOnRoadEnd, atStart);
        g.move(-66, atStart ? -20 : -59);
        // 0x0D is 0x01 + 0x04 + 0x08 and 0x16 is 0x02 + 0x04 + 0x10. Only 0x04 is common to both,
        // so the other bits tell which end meets the tram block.
        EXPECT_EQ(g.tool().previewCurve.flags, atStart ? 0x0D : 0x16) << atStart;
    }
}
