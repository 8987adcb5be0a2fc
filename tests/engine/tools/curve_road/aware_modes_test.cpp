// The item tool modes on curve roads, driven through the map view's pointer as a user drives them:
// stops and tram tracks on curves (modes 10 and 17), removing and renaming curves (modes 8 and
// 20), the curve-road mode itself (66), and records made on one map never applied to another.
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/curves/stops.h"
#include "engine/map/grid_object.h"
#include "engine/map/timeline.h"
#include "engine/tools/curve_road/aware_modes.h"
#include "engine/tools/curve_road/checks.h"
#include "engine/tools/curve_road/tool.h"
#include "engine/tools/object_tools.h"
#include "engine/tools/dispatch.h"
#include "engine/tools/modes.h"
#include "script/binding.h"
#include "tests/engine/tools/curve_tool_game.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;

namespace {

// Button codes handed to toolMouseDown and toolMouseUp. The pointer helpers below use the left one
// unless told otherwise; the right one starts a drawing afresh in mode 66 and narrows a rename to
// one curve in mode 20.
constexpr std::int32_t kCurveModesLeft = 0x8F;
constexpr std::int32_t kCurveModesRight = 0x91;

// The stop templates and the small road's tram piece, and a script that keeps the controller
// "onHoverRename" hands over.
std::string curveModesScript() {
    std::vector<ScriptTemplate> extra;
    for (const char* name : {"stop_bus01_small", "stop_bus02_small", "stop_bus03_small", "stop_tram01_small"})
        extra.push_back({name, "type = 20; width = 1; length = 1; height = 1; flags = 0", ""});
    extra.push_back({"tram_small_basic", "type = 10; width = 4; length = 4; height = 1; flags = 4", ""});
    // The fixture's own templates already define appendParts.
    std::string lines = scriptTemplates(extra);
    // Drops the first line of the generated script, where appendParts is defined. If the text held
    // no line break, find would return npos, npos + 1 wraps to 0, and nothing would be erased.
    lines.erase(0, lines.find('\n') + 1);
    return lines +
           "$ctl = 0; $seenName = \"\";\n"
           "event $mv.onHoverRename :: ($c) { $ctl = $c; $seenName = $c.name; };\n"
           "function renameTo($n) { $ctl.name = $n; }\n"
           "function curveMode($v) { return veskCurveToolMode($v); }\n"
           "function curveModeNow() { return veskCurveToolMode(); }\n"
           "function curveKind($v) { return veskCurveToolKind($v); }\n"
           "function curveOneWay($v) { return veskCurveToolOneWay($v); }\n"
           "function curveBridge($v) { return veskCurveToolBridge($v); }\n"
           "function busy() { return veskToolBusy(); }\n"
           "function busyView() { return veskToolBusy($mv); }\n";
}

// Drives the tool modes through the view. The pointer events all go to pixel (5, 5); what changes
// is the camera, which is first turned to look down at the wanted world point. The edit mode has
// to be set before the events, as it picks the handlers that get them.
struct CurveModesGame : CurveToolGame {
    CurveModesGame() : CurveToolGame(curveModesScript()) {}
    void editMode(int mode) { setViewInt(u"editMode", mode); }
    void moveTo(float x, float z) {
        lookDownAt(view(), x, z);
        engine::toolMouseMove(vm(), control(), 5, 5, 0);
    }
    // Sends the press alone, with no move before it. A test that needs a target under the pointer
    // calls moveTo first.
    void pressAt(float x, float z, std::int32_t button = kCurveModesLeft) {
        lookDownAt(view(), x, z);
        engine::toolMouseDown(vm(), control(), 5, 5, button);
    }
    void releaseAt(float x, float z, std::int32_t button = kCurveModesLeft) {
        lookDownAt(view(), x, z);
        engine::toolMouseUp(vm(), control(), 5, 5, button);
    }
    // A left click at (x, z) that the scripts then apply ("applyTool").
    bool clickAndApply(float x, float z) {
        pressAt(x, z);
        releaseAt(x, z);
        // Releasing the button does not commit in the item modes; this call does. Its result is
        // that of the finish, which can be true although the mode refused the target, so tests
        // look at the map and the timeline as well.
        return engine::toolFinish(vm(), view());
    }
    // Lists the timeline's actions by group name. An action outside a group shows up as "-", so a
    // test that expects one group also fails on a stray single record.
    std::vector<std::string> groups() {
        std::vector<std::string> out;
        for (const engine::Action* a : actions()) out.push_back(a->kind == engine::kActionGroup ? a->groupName : "-");
        return out;
    }
};

// The world point `offset` to the curve's side (+: the side its side vectors point to) at `arc`.
render::Vec3 beside(const Curve& c, float arc, float offset) {
    // On the road from (-30, 0) to (30, 0), arc 25 lies at x = -5, and an offset of 2 moves the
    // point 2 units off the centre line in z. With a negative offset it falls on the other side at
    // the same arc.
    const engine::CurveSample s = engine::curveAt(engine::curveSamples(c), arc);
    return {s.position.x + offset * s.side.x, 0.0f, s.position.z + offset * s.side.z};
}

} // namespace

// target<Move>() returns null unless the slot holds a plain function pointer of exactly that type.
// A match therefore proves that this very handler is registered, and for modes 10 and 17 the null
// proves that something else now stands in front of the item tool's move.
TEST(CurveAwareModes, RegistrationReplacesThreeSlotsOfRemovalAndRename) {
    CurveModesGame g;
    using Move = void (*)(script::VM&, engine::ControlObj*, engine::GridObj*, float, float);
    using Finish = bool (*)(script::VM&, engine::ControlObj*, engine::GridObj*);
    using Cancel = void (*)(script::VM&, engine::ControlObj*, engine::GridObj*);
    const struct {
        int mode;
        Move move;
        Finish finish;
        Cancel cancel;
    } cases[] = {{8, engine::bulldozerMove, engine::bulldozerFinish, engine::bulldozerCancel},
                 {20, engine::curveRenameMove, engine::curveRenameFinish, engine::curveRenameCancel}};
    for (const auto& c : cases) {
        const engine::ToolMode* mode = engine::findToolMode(c.mode);
        ASSERT_NE(mode, nullptr) << c.mode;
        EXPECT_EQ(*mode->move.target<Move>(), c.move) << c.mode;
        EXPECT_EQ(*mode->finish.target<Finish>(), c.finish) << c.mode;
        EXPECT_EQ(*mode->cancel.target<Cancel>(), c.cancel) << c.mode;
        // The object tools register no press, release or right press for these modes; they stay so.
        EXPECT_FALSE(mode->press || mode->release || mode->rightPress) << c.mode;
    }
    // Mode 21 shares the item rename handlers and is not made curve-aware.
    EXPECT_EQ(*engine::findToolMode(21)->move.target<Move>(), &engine::renameMove);
    // Unlike modes 8 and 20, these two gain a press handler, because a stop or a tram track is
    // armed by the press before it is applied.
    for (int wrapped : {10, 17}) {
        const engine::ToolMode* mode = engine::findToolMode(wrapped);
        ASSERT_NE(mode, nullptr);
        EXPECT_EQ(mode->move.target<Move>(), nullptr) << wrapped << ": wrapped, not the item tool's own move";
        EXPECT_TRUE(mode->press) << wrapped;
    }
    EXPECT_EQ(engine::stopWrap().mode, 10);
    EXPECT_EQ(engine::tramTrackWrap().mode, 17);
    // The wrap keeps the handler it replaced, so that pointer events away from curves can be
    // passed on to the item tool.
    EXPECT_EQ(*engine::stopWrap().saved.move.target<Move>(), &engine::createStopMove);
    EXPECT_EQ(g.vm().resolve(*g.vm().findGlobal(u"VESK_GRIDMODE_CURVE_ROAD")).toInt(), 66);
}

// Values out of range are clamped, not refused: mode 7 becomes 5, mode -3 becomes 0, kind 99
// becomes 9 and one-way 5 becomes 2. Setting the mode or the kind puts the step back to 0 even
// then, while reading the mode without an argument leaves the drawing alone.
TEST(CurveAwareModes, OnlyModeAndKindRestartTheDrawing) {
    const struct Case {
        const char16_t* function;
        int argument;  // -100: none
        int result;
        int stepAfter;
    } cases[] = {
        {u"curveMode", 7, 5, 0},     {u"curveMode", -3, 0, 0},  {u"curveModeNow", -100, 1, 1},
        {u"curveKind", -1, 0, 0},    {u"curveKind", 99, 9, 0},  {u"curveOneWay", 5, 2, 1},
        {u"curveBridge", 2, 2, 1},   {u"curveBridge", -1, 0, 1},
    };
    for (const Case& c : cases) {
        CurveModesGame g;
        // Puts the tool in the middle of a drawing, one point set and the start locked, without
        // any clicks. Step and lock have to fall together, which the last check in the loop ties
        // to stepAfter.
        g.tool().step = 1;
        g.tool().startLocked = true;
        std::vector<script::Value> args;
        if (c.argument != -100) args.push_back(script::Value::integer(c.argument));
        EXPECT_EQ(g.run(c.function, args).toInt(), c.result) << c.argument;
        EXPECT_EQ(g.tool().step, c.stepAfter) << c.argument;
        EXPECT_EQ(g.tool().startLocked, c.stepAfter == 1) << c.argument;
    }
}

// Asked without a view, veskToolBusy looks at the curve drawing alone; given the view, it also
// counts a held left button. The drag in mode 17 therefore makes only the second form true.
TEST(CurveAwareModes, ToolBusyWhileDrawingOrWhileTheButtonIsHeld) {
    CurveModesGame g;
    g.lay({}, {}, {});
    EXPECT_FALSE(g.run(u"busy").toBool());
    EXPECT_FALSE(g.run(u"busyView").toBool());
    g.editMode(17);
    g.pressAt(0, 0);  // a track drag begins
    EXPECT_FALSE(g.run(u"busy").toBool());
    EXPECT_TRUE(g.run(u"busyView").toBool()) << "the left button is held on the view";
    g.releaseAt(0, 0);
    engine::toolFinish(g.vm(), g.view());  // the scripts apply the drag
    EXPECT_FALSE(g.run(u"busyView").toBool());
    g.editMode(66);
    g.setMode(0);
    g.pressAt(0, 0);
    g.releaseAt(0, 0);
    // The button is up again, so the answers that follow come from the drawing: one click has set
    // the start point and the tool waits for the next.
    EXPECT_EQ(g.tool().step, 1);
    EXPECT_TRUE(g.run(u"busy").toBool()) << "a curve is being drawn";
    EXPECT_TRUE(g.run(u"busyView").toBool());
}

// The clicks themselves build the road, the first setting the start and the second the end. The
// step then stays at 1, not 0, because the free end of the new road already serves as the start of
// the next one.
TEST(CurveAwareModes, CurveRoadModeThroughThePointer) {
    CurveModesGame g;
    g.editMode(66);
    g.setMode(0, 0);
    g.pressAt(-30, 0);
    g.releaseAt(-30, 0);
    EXPECT_EQ(g.tool().step, 1);
    g.pressAt(0, 0);
    g.releaseAt(0, 0);
    ASSERT_EQ(g.map().curves.size(), 1u) << "two clicks build one straight curve";
    EXPECT_EQ(g.tool().step, 1) << "a free end goes on from the built road";
    // The finish applies nothing; the cancel drops the highlight but keeps the drawing.
    EXPECT_TRUE(engine::findToolMode(66)->finish(g.vm(), g.control(), g.grid()));
    engine::toolDropPreview(g.vm(), g.view());
    EXPECT_EQ(g.tool().step, 1);
    EXPECT_FALSE(g.grid()->previewShown);
    // No release follows: the press alone ends the drawing. It gives up the pending start and
    // leaves the road already built on the map.
    g.pressAt(20, 20, kCurveModesRight);
    EXPECT_EQ(g.tool().step, 0) << "a right press starts afresh";
    EXPECT_EQ(g.map().curves.size(), 1u);
}

TEST(CurveAwareModes, StopTargetTable) {
    const Curve road = straightCurve(-30, 0, 30, 0);  // 60 long
    Curve track = road;
    track.kind = engine::kCurveDoubleTrack;
    Curve withStop = road;
    // A stop at arc 30 on side 1, the side that a positive offset of beside reaches. The case with
    // offset 2 therefore competes with it and the case with -2 does not.
    withStop.stops.push_back({30.0f, 1, 0, 1});
    const struct Case {
        const char* name;
        Curve curve;
        int toolMode;  // -1: not set
        int toolType;  // -1: not set
        float arc, side;
        bool fits;
        const char* itemTemplate;
    } cases[] = {
        {"6.9 from the start", road, 0, 0, 6.9f, 2, false, "stop_bus01_small"},
        {"7.0 from the start", road, 0, 0, 7.0f, 2, true, "stop_bus01_small"},
        {"6.9 from the end", road, 0, 0, 53.1f, 2, false, "stop_bus01_small"},
        {"7.0 from the end", road, 0, 0, 53.0f, 2, true, "stop_bus01_small"},
        {"13.9 from a stop on the same side", withStop, 0, 0, 43.9f, 2, false, "stop_bus01_small"},
        {"13.9 from a stop on the other side", withStop, 0, 0, 43.9f, -2, true, "stop_bus01_small"},
        {"a tram stop on a road without tracks", road, 1, 0, 30, 2, false, "stop_tram01_small"},
        {"a tram stop on the double track", track, 1, 0, 30, 2, true, "stop_tram01_small"},
        {"a bus stop on the double track", track, 0, 0, 30, 2, false, "stop_bus01_small"},
        {"toolMode 2", road, 2, 0, 30, 2, false, "stop_bus01_small"},
        {"toolType 5 gives design 3", road, 0, 5, 30, 2, true, "stop_bus03_small"},
        {"a negative toolType gives design 1", road, 0, -4, 30, 2, true, "stop_bus01_small"},
        {"no toolMode nor toolType: a bus stop of design 1", road, -1, -1, 30, 2, true, "stop_bus01_small"},
    };
    for (const Case& c : cases) {
        CurveModesGame g;
        g.lay({}, {}, {c.curve});
        g.editMode(10);
        if (c.toolMode >= 0) g.setViewInt(u"toolMode", c.toolMode);
        // Only -1 stands for "not set", so other negative values such as -4 do reach the tool and
        // get clamped. toolType counts from 0 and the designs from 1: 0 gives design 1, and 5 is
        // held at design 3.
        if (c.toolType >= 0 || c.toolType < -1) g.setViewInt(u"toolType", c.toolType);
        const render::Vec3 p = beside(c.curve, c.arc, c.side);
        g.moveTo(p.x, p.z);
        // A refused target is shown just like a fitting one, with its stop item and its anchor.
        // The refusal appears in previewBlocked and in the item's error flag, so the user sees
        // where and what would not fit.
        EXPECT_TRUE(g.grid()->previewShown) << c.name;
        EXPECT_EQ(g.grid()->previewBlocked, !c.fits) << c.name;
        ASSERT_EQ(g.state().previewItems.size(), 1u) << c.name;
        const engine::GridData::Item& item = g.map().items[g.state().previewItems[0]];
        EXPECT_EQ(g.map().templateNames[item.templateIndex], c.itemTemplate) << c.name;
        EXPECT_EQ((item.flags & engine::kItemError) != 0, !c.fits) << c.name << ": the stop item shows the refusal";
        EXPECT_TRUE(g.map().curveAnchors.count(g.state().previewItems[0])) << c.name;
    }
}

TEST(CurveAwareModes, StopTargetFollowsThePointer) {
    CurveModesGame g;
    const Curve road = straightCurve(-30, 0, 30, 0);
    g.lay({}, {}, {road});
    g.editMode(10);
    // Point b lies half a unit further along than a, and across has the same arc as b. The last
    // step between them therefore changes the side and nothing else.
    const render::Vec3 a = beside(road, 20, 2), b = beside(road, 20.5f, 2), across = beside(road, 20.5f, -2);
    g.moveTo(a.x, a.z);
    const std::vector<std::uint32_t> first = g.state().previewItems;
    ASSERT_EQ(first.size(), 1u);
    // The generation shows whether the curve preview was rebuilt. Comparing the item list alone
    // would miss a rebuild that ended with the same index.
    const std::uint64_t shown = g.grid()->curveGeneration;
    g.moveTo(b.x, b.z);
    EXPECT_EQ(g.state().previewItems, first) << "0.5 along the same side keeps the target";
    EXPECT_EQ(g.grid()->curveGeneration, shown);
    g.moveTo(across.x, across.z);
    ASSERT_EQ(g.state().previewItems.size(), 1u);
    EXPECT_NE(g.state().previewItems, first) << "the other side of the centre line places it anew";
    // Off the curves the item tool has the pointer again: the curve target goes.
    g.moveTo(0, 60);
    EXPECT_FALSE(g.grid()->previewShown);
    EXPECT_FALSE(g.map().curveAnchors.count(first[0]));
}

// The hover finds the target, the press arms it and the finish commits it. The curve's new stop
// and its item form one group, so a single undo step covers both.
TEST(CurveAwareModes, StopCommitAddsTheStopAndItsItemInOneGroup) {
    CurveModesGame g;
    const Curve road = straightCurve(-30, 0, 30, 0);
    g.lay({}, {}, {road});
    g.editMode(10);
    const render::Vec3 p = beside(road, 25, 2);
    g.moveTo(p.x, p.z);
    std::string log;
    bool applied = false;
    log = logOf([&] { applied = g.clickAndApply(p.x, p.z); });
    EXPECT_TRUE(applied);
    ASSERT_EQ(g.map().curves.size(), 1u);
    ASSERT_EQ(g.map().curves[0].stops.size(), 1u);
    // The arc comes back from a hit of the pointer's ray, not from the number passed in, hence the
    // tolerance. Side 1 matches the positive offset used for the click.
    EXPECT_NEAR(g.map().curves[0].stops[0].position, 25.0f, 0.05f);
    EXPECT_EQ(g.map().curves[0].stops[0].side, 1);
    const std::vector<std::uint32_t> placed = g.placedItems();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(g.map().templateNames[g.map().items[placed[0]].templateIndex], "stop_bus01_small");
    EXPECT_TRUE(g.map().curveAnchors.count(placed[0])) << "the placed item anchors the stop";
    EXPECT_EQ(g.groups(), std::vector<std::string>{"%8"});
    EXPECT_TRUE(has(log, "curve tool: a stop on a curve\n")) << log;
    EXPECT_FALSE(g.grid()->previewShown);
}

// The stop on the curve and its item stand or fall together: when the item cannot be placed, the
// curve must not keep a stop that has no item. Since the hover leaves this question open, the
// refusal comes at the commit and is found in the log.
TEST(CurveAwareModes, StopWhoseItemDoesNotFitLeavesTheCurve) {
    CurveModesGame g;
    const Curve road = straightCurve(-30, 0, 30, 0);
    engine::GridData::CurveRoad::Stop stop;
    stop.position = 25;
    stop.side = 1;
    stop.design = 1;
    engine::GridData& m = g.lay({}, {}, {road});
    int cellX = 0, cellZ = 0, orientation = 0;
    // The first lay only provides a map on which to work out the cell the stop's item would take.
    // The second lay puts a house on that cell, with the same road, so the item is sure to
    // collide.
    engine::stopAnchor(m, road, stop, cellX, cellZ, orientation);
    Item house;
    house.templateIndex = 0;
    house.x = static_cast<std::int16_t>(cellX);
    house.z = static_cast<std::int16_t>(cellZ);
    g.lay({"house"}, {house}, {road});
    g.editMode(10);
    const render::Vec3 p = beside(road, 25, 2);
    g.moveTo(p.x, p.z);
    ASSERT_FALSE(g.grid()->previewBlocked) << "the hover does not judge the item";
    const std::string log = logOf([&] { g.clickAndApply(p.x, p.z); });
    EXPECT_TRUE(g.map().curves[0].stops.empty());
    EXPECT_EQ(g.placedItems().size(), 1u) << "only the house";
    EXPECT_TRUE(has(log, "curve tool: a stop on a curve refused (its stop item did not fit)")) << log;
}

// For the same 48 units a one-way road gets 2 pieces, half of what a two-way road gets, and a road
// of only 5 units still gets 1. The curves are all centred on the origin, so the pointer at (0, 1)
// is near the middle of each.
TEST(CurveAwareModes, TramTrackPiecesPerLength) {
    const struct Case {
        const char* name;
        Curve curve;
        std::size_t pieces;
    } cases[] = {
        {"48 long, two-way", straightCurve(-24, 0, 24, 0), 4},
        {"48 long, one-way", straightCurve(-24, 0, 24, 0, 0, engine::kCurveOneWay), 2},
        {"5 long", straightCurve(-2.5f, 0, 2.5f, 0), 1},
    };
    for (const Case& c : cases) {
        CurveModesGame g;
        g.lay({}, {}, {c.curve});
        g.editMode(17);
        g.moveTo(0, 1);
        EXPECT_EQ(g.state().previewItems.size(), c.pieces) << c.name;
        EXPECT_FALSE(g.grid()->previewBlocked) << c.name;
        // The tram flag is checked on the preview's copy of the curve, which shows the road as it
        // would look with tracks.
        EXPECT_TRUE(g.grid()->previewCurve.flags & engine::kCurveTram) << c.name;
    }
}

// A roundabout is treated as one target: hovering one of its four curves offers tracks for the
// whole ring, and a ring that already has them is refused as a whole.
TEST(CurveAwareModes, TramTracksOnARoundabout) {
    for (const bool tracked : {false, true}) {
        CurveModesGame g;
        g.tool().startPoint = {0, 0, 0};
        std::vector<Curve> ring = engine::roundaboutCurves(false, 0, 20);
        ASSERT_EQ(ring.size(), 4u);
        if (tracked)
            for (Curve& c : ring) c.flags |= engine::kCurveTram;
        g.lay({}, {}, ring);
        g.editMode(17);
        const render::Vec3 p = beside(ring[0], engine::curveLength(ring[0]) / 2, 0);
        g.moveTo(p.x, p.z);
        // Three, not four: the hovered curve is shown through previewCurve, and this list holds
        // the others of the ring.
        EXPECT_EQ(g.grid()->previewCurves.size(), 3u) << "the whole ring is shown";
        EXPECT_EQ(g.grid()->previewBlocked, tracked);
        EXPECT_TRUE(g.clickAndApply(p.x, p.z));
        std::size_t withTracks = 0;
        for (const Curve& c : g.map().curves) withTracks += (c.flags & engine::kCurveTram) ? 1 : 0;
        EXPECT_EQ(g.map().curves.size(), 4u);
        EXPECT_EQ(withTracks, 4u) << (tracked ? "a refused ring is left as it was" : "the click gives the ring tracks");
        // The count of tracked curves is 4 in both runs, and the click returns true in both. Only
        // the timeline tells them apart: one group "%6" for the ring that was changed, nothing for
        // the refused one.
        EXPECT_EQ(g.groups(), tracked ? std::vector<std::string>{} : std::vector<std::string>{"%6"});
        EXPECT_TRUE(g.state().previewItems.empty()) << "the pieces are never placed";
        EXPECT_EQ(g.placedItems().size(), 0u);
    }
}

// Between press and release the target must not slip away, so a move to a point 50 units off the
// road changes nothing. A cancel has to disarm the target before its finish runs; otherwise the
// tracks would be laid by the very act of cancelling.
TEST(CurveAwareModes, ArmedTramTargetIgnoresMovesAndCancelDisarms) {
    CurveModesGame g;
    g.lay({}, {}, {straightCurve(-24, 0, 24, 0)});
    g.editMode(17);
    g.moveTo(0, 1);
    g.pressAt(0, 1);
    const std::vector<std::uint32_t> previews = g.state().previewItems;
    ASSERT_EQ(previews.size(), 4u);
    g.moveTo(0, 50);
    EXPECT_EQ(g.state().previewItems, previews) << "armed: the target stays";
    EXPECT_TRUE(g.grid()->previewShown);
    engine::toolCancel(g.vm(), g.view());
    EXPECT_TRUE(g.state().previewItems.empty());
    EXPECT_FALSE(g.grid()->previewShown);
    EXPECT_FALSE(g.map().curves[0].flags & engine::kCurveTram) << "the cancel's finish applies nothing";
    for (std::uint32_t item : previews) EXPECT_FALSE(g.map().curveAnchors.count(item));
}

TEST(CurveAwareModes, TramModeAwayFromCurvesLaysAndStraightensTramDeadEnds) {
    CurveModesGame g;
    // Two open road blocks with tram dead ends, joined by a tram-carrying curve (as in the build
    // tests); the pointer stays on empty ground far from the curve.
    g.lay({"road_straight", "tram_end", "tram_straight"},
          {at(0, 8, 8), at(1, 8, 8, 512, 0, 1, 2), at(0, 8, 20), at(1, 8, 20, 512, 0, 3, 0)},
          {straightCurve(-66, -60, -66, -36, 0, 0x07)});
    g.editMode(17);
    g.moveTo(60, 60);
    EXPECT_FALSE(g.grid()->previewShown);
    // There is no curve under the pointer, so no tracks are offered, yet applying still goes over
    // the street pieces that meet tram-carrying curves and straightens both dead ends.
    std::string log = logOf([&] { EXPECT_TRUE(g.clickAndApply(60, 60)); });
    EXPECT_TRUE(has(log, "curve tool: 2 street tram dead ends at curves made straight")) << log;
    std::size_t tramEnds = 0;
    // Replaced pieces may stay in the item list flagged as removed, so those entries are skipped
    // and only standing dead ends are counted.
    for (const Item& it : g.map().items)
        if (!it.removed && g.map().templateNames[it.templateIndex] == "tram_end") ++tramEnds;
    EXPECT_EQ(tramEnds, 0u);
}

// Mode 8 and 20 with recording item handlers in place of the object tools' own.
struct RecordedItemModes {
    int cancels = 0, moves = 0, finishes = 0;
    // The recorders are registered first and the curve-aware layer is put on afterwards, so that
    // it takes them for the item tool's handlers and passes events on to them. Their finish
    // returns false while the curve-aware finish returns true, which lets a test tell from the
    // result which of the two ran.
    RecordedItemModes() {
        engine::ToolMode rec{.move = [this](script::VM&, engine::ControlObj*, engine::GridObj*, float, float) { ++moves; },
                             .finish = [this](script::VM&, engine::ControlObj*, engine::GridObj*) { ++finishes; return false; },
                             .cancel = [this](script::VM&, engine::ControlObj*, engine::GridObj*) { ++cancels; }};
        engine::registerToolMode(8, rec);
        engine::registerToolMode(20, rec);
        engine::extendRemovalAndRenameModes();
    }
    // The mode registry outlives this object, and the recorders hold a pointer to it. The item
    // tool's own handlers must go back before the object is gone, and the layer is then put on
    // again so that later tests find the modes as they were.
    ~RecordedItemModes() {
        engine::registerToolMode(8, {.move = engine::removeObjectsMove, .finish = engine::removeObjectsFinish,
                                     .cancel = engine::removeObjectsCancel});
        engine::registerToolMode(20, {.move = engine::renameMove, .finish = engine::renameFinish, .cancel = engine::renameCancel});
        engine::extendRemovalAndRenameModes();
    }
    // A copy would leave the handlers counting on the first object, and its destructor would reset
    // the registry while that one is still in use.
    RecordedItemModes(const RecordedItemModes&) = delete;
    RecordedItemModes& operator=(const RecordedItemModes&) = delete;
};

// The item tool's cancel runs when the pointer enters a curve or passes from one curve to another,
// and not while it stays on the same one. The counters therefore go from 1 to 2 over three moves,
// and the item tool's own move is not called until the pointer leaves the curves.
TEST(CurveAwareModes, RemovalShowsAndRemovesTheCurveUnderThePointer) {
    CurveModesGame g;
    RecordedItemModes items;
    const Curve a = straightCurve(-40, 0, 40, 0), b = straightCurve(-40, 30, 40, 30);
    g.lay({}, {}, {a, b});
    g.editMode(8);
    g.moveTo(0, 1);
    EXPECT_EQ(items.cancels, 1) << "the item tool drops its hover marks";
    // Blocked does not mean refused here: a curve about to be removed is shown in the same state
    // as one that does not fit.
    EXPECT_TRUE(g.grid()->previewShown && g.grid()->previewBlocked);
    g.moveTo(5, 1);
    EXPECT_EQ(items.cancels, 1) << "the same curve again changes nothing";
    g.moveTo(0, 31);
    EXPECT_EQ(items.cancels, 2) << "curve to curve: one saved cancel";
    // Index 2 is z, which tells the two roads apart: 30 is curve b, 0 is curve a. The same check
    // further down shows that a is the one left standing.
    EXPECT_FLOAT_EQ(g.grid()->previewCurve.startPoint[2], 30.0f);
    EXPECT_EQ(items.moves, 0);
    g.setViewInt(u"toolMode", 1);
    EXPECT_TRUE(engine::toolFinish(g.vm(), g.view()));
    EXPECT_EQ(g.map().curves.size(), 2u) << "\"toolMode\" 1 removes nothing";
    EXPECT_FALSE(g.grid()->previewShown);
    EXPECT_EQ(items.finishes, 0);
    g.setViewInt(u"toolMode", 0);
    // The finish before has dropped the shown curve, so the pointer must find it again before it
    // can be removed.
    g.moveTo(0, 31);
    EXPECT_TRUE(engine::toolFinish(g.vm(), g.view()));
    ASSERT_EQ(g.map().curves.size(), 1u);
    EXPECT_FLOAT_EQ(g.map().curves[0].startPoint[2], 0.0f);
    // Off the curves the item tool has the events.
    g.moveTo(0, 60);
    EXPECT_EQ(items.moves, 1);
    EXPECT_FALSE(engine::toolFinish(g.vm(), g.view()));
    EXPECT_EQ(items.finishes, 1);
}

// The walk goes on through a point where exactly two curves of one kind meet. With the branch,
// three meet at (-20, 0), so curve a is left out while c is still reached through (20, 0). In all
// cases the pointer at (0, 1) is on the middle curve, index 1.
TEST(CurveAwareModes, RenameMarksTheRoadOfJoinedCurves) {
    const Curve a = straightCurve(-60, 0, -20, 0), b = straightCurve(-20, 0, 20, 0), c = straightCurve(20, 0, 60, 0);
    const Curve branch = straightCurve(-20, 0, -20, 40);
    Curve largeC = c;
    largeC.kind = engine::kCurveLargeRoad;
    const struct Case {
        const char* name;
        std::vector<Curve> curves;
        bool alternate;
        std::vector<int> renamed;
    } cases[] = {
        {"three curves end to end", {a, b, c}, false, {0, 1, 2}},
        {"a fourth at an inner point stops the walk", {a, b, c, branch}, false, {1, 2}},
        {"kinds never mix", {a, b, largeC}, false, {0, 1}},
        {"after a right press only the hovered curve", {a, b, c}, true, {1}},
    };
    for (const Case& k : cases) {
        CurveModesGame g;
        RecordedItemModes items;
        g.lay({}, {}, k.curves);
        g.map().curves[1].name = "Old";  // the hovered curve
        g.editMode(20);
        // Pressed before the hover, since the marks are worked out when the pointer finds the
        // curve.
        if (k.alternate) g.pressAt(0, 1, kCurveModesRight);
        g.moveTo(0, 1);
        // The name comes from the controller that onHoverRename handed over, which carries the
        // name of the hovered curve even when several are marked.
        EXPECT_EQ(g.vm().toStr(g.vm().resolve(g.engine->root->var(u"seenName"))), u"Old") << k.name;
        g.run(u"renameTo", {script::Value::string(u"High Street")});
        EXPECT_TRUE(engine::toolFinish(g.vm(), g.view())) << k.name;
        std::vector<int> renamed;
        for (std::size_t i = 0; i < g.map().curves.size(); ++i)
            if (g.map().curves[i].name == "High Street") renamed.push_back(static_cast<int>(i));
        EXPECT_EQ(renamed, k.renamed) << k.name;
        EXPECT_EQ(items.finishes, 0) << k.name;
    }
}

// One curve gives a bare name action, three give a group "%2" with one child per curve. In both
// runs the timeline gains a single entry, so one undo takes the whole rename back.
TEST(CurveAwareModes, RenameRecordsOneActionOrOneGroup) {
    for (const bool three : {false, true}) {
        CurveModesGame g;
        RecordedItemModes items;
        std::vector<Curve> curves{straightCurve(-20, 0, 20, 0)};
        if (three) curves = {straightCurve(-60, 0, -20, 0), straightCurve(-20, 0, 20, 0), straightCurve(20, 0, 60, 0)};
        g.lay({}, {}, curves);
        g.editMode(20);
        g.moveTo(0, 1);
        g.run(u"renameTo", {script::Value::string(u"Quay")});
        const std::string log = logOf([&] { engine::toolFinish(g.vm(), g.view()); });
        EXPECT_TRUE(has(log, three ? "rename: 3 curves named \"Quay\"" : "rename: 1 curves named \"Quay\"")) << log;
        const std::vector<const engine::Action*> actions = g.actions();
        ASSERT_EQ(actions.size(), 1u);
        if (three) {
            EXPECT_EQ(actions[0]->kind, engine::kActionGroup);
            EXPECT_EQ(actions[0]->groupName, "%2");
            EXPECT_EQ(actions[0]->children.size(), 3u);
        } else {
            EXPECT_EQ(actions[0]->kind, engine::kActionCurveName);
        }
    }
}

// A record made on one map is dropped when the grid has loaded another: the second map's curve at
// the same index stays as it was.
TEST(CurveAwareModes, RecordsOfAnotherMapAreNeverApplied) {
    // Both roads have the same course and the same index and differ only in kind. A stale record
    // would therefore find a plausible curve at its index, and the large-road kind proves that the
    // curve checked below is the second map's own.
    const Curve onA = straightCurve(-30, 0, 30, 0), onB = straightCurve(-30, 0, 30, 0, engine::kCurveLargeRoad);
    const struct Case {
        const char* name;
        int mode;
    } cases[] = {{"an armed stop", 10}, {"armed tram tracks", 17}, {"a curve shown for removal", 8}, {"marked names", 20}};
    for (const Case& c : cases) {
        CurveModesGame g;
        g.lay({}, {}, {onA});
        g.editMode(c.mode);
        const render::Vec3 p = beside(onA, 25, 2);
        g.moveTo(p.x, p.z);
        // Stops and tracks are held by a press, whereas removal and rename keep a record from the
        // hover alone. Each mode thus holds its record when the map is exchanged.
        if (c.mode == 10 || c.mode == 17) g.pressAt(p.x, p.z);
        if (c.mode == 20) g.run(u"renameTo", {script::Value::string(u"A's name")});
        // Starts as a copy of the first map, so the templates and items match. The anchors are
        // cleared because they belong to the preview on the first map's curve.
        auto mapB = std::make_shared<engine::GridData>(g.map());
        mapB->curves = {onB};
        mapB->curveAnchors.clear();
        g.grid()->install(g.vm(), mapB, {});
        if (c.mode == 10 || c.mode == 17) g.releaseAt(p.x, p.z);
        EXPECT_TRUE(engine::toolFinish(g.vm(), g.view())) << c.name;
        // A stale removal would leave no curve at all, and reading index 0 would then be
        // undefined. The failure is added by hand and the loop goes on, so the remaining modes are
        // still tried.
        if (g.map().curves.size() != 1u) {
            ADD_FAILURE() << c.name << ": " << g.map().curves.size() << " curves";
            continue;
        }
        const Curve& now = g.map().curves[0];
        EXPECT_EQ(now.kind, engine::kCurveLargeRoad) << c.name;
        EXPECT_TRUE(now.stops.empty()) << c.name;
        EXPECT_FALSE(now.flags & engine::kCurveTram) << c.name;
        EXPECT_EQ(now.name, "") << c.name;
    }
}

// Child: one of each debug line of the curve-aware modes.
TEST(CurveAwareModes, DISABLED_DebugLinesRun) {
    // The run is meant for the parent test below, which starts it in a child process and reads its
    // error output. Started in any other way it ends at once without doing anything.
    if (!test::isChildProcess()) return;
    CurveModesGame g;
    const Curve road = straightCurve(-30, 0, 30, 0);
    g.lay({}, {}, {road});
    const render::Vec3 p = beside(road, 25, 2);
    g.editMode(8);
    g.moveTo(p.x, p.z);
    // Dropping the preview runs the mode's cancel, which writes the cancel line. It must come
    // before the edit mode changes, or the next mode would get the cancel instead.
    engine::toolDropPreview(g.vm(), g.view());
    g.editMode(20);
    g.moveTo(p.x, p.z);
    engine::toolDropPreview(g.vm(), g.view());
    g.editMode(10);
    g.moveTo(p.x, p.z);
    g.clickAndApply(p.x, p.z);
    // By now the finish has used up the armed target, which is why the expected cancel line says
    // "armed 0".
    engine::toolDropPreview(g.vm(), g.view());
}

TEST(CurveAwareModes, DebugLinesOnlyWithTheSwitch) {
    // Fragments of the lines, cut off before values that depend on the view or the anchor. The
    // numbers follow from the point used in the child: arc 25 on the road from -30 to 30 is x =
    // -5.0, at s 25.0 of 60.0, and the offset of 2 gives side 1.
    const char* const lines[] = {
        "bulldozer: curve 0 shown",
        "bulldozer: cancel (curve 0)",
        "rename: curve 0, 1 curves marked, name \"\"",
        "curve tool: mode 10 hover -1 -> 0 (hit 1 at -5.0 ",
        "curve tool: stop target kind 0 design 1 at s 25.0 of 60.0 side 1, anchor ",
        "(stop_bus01_small), fits",
        "curve tool: press mode 10 on curve 0 at 5,5: hit 1 at -5.0 ",
        ", under 0, inProgress 0",
        "curve tool: finish mode 10, armed 1, curve 0, ok 1",
        "curve tool: cancel mode 10 (armed 0)",
    };
    // Both runs state the variable, the second with an empty optional, so the result does not hang
    // on what the parent's environment holds.
    for (bool debug : {true, false}) {
        ChildOptions options;
        if (debug) options.env["VESK_DEBUG_CURVES"] = "1";
        else options.env["VESK_DEBUG_CURVES"] = std::nullopt;
        const ChildResult r = runTestInChild("CurveAwareModes.DISABLED_DebugLinesRun", options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Exactly one match with the switch and none without it, so a line written twice fails the
        // test just as a missing one does.
        for (const char* line : lines) EXPECT_EQ(occurrences(r.err, line), debug ? 1u : 0u) << line << "\n" << r.err;
    }
}
