// The curve tool's snap search over curves on a 64 x 64 map of 3-unit cells (world -96..96).
#include "engine/curves/ends.h"
#include "engine/curves/junctions.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid_object.h"
#include "engine/tools/curve_road/snap.h"
#include "tests/engine/curve_maps.h"
#include "tests/engine/piece_kit.h"
#include "tests/engine/tools/object_tool_game.h"
#include "tests/engine/tools/game.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

using namespace vesk;
using namespace vesk::test;

namespace {

// The drawing state as found before a drag, drawing curves of kind `drawn`.
engine::CurveToolState& curveSnapFreshTool(int drawn) {
    engine::CurveToolState& tool = engine::curveToolState();
    tool = engine::CurveToolState{};
    tool.curveKind = drawn;
    return tool;
}

// The snap for the pointer at p on `map`, with the drawing state as it stands.
engine::CurveSnap curveSnapOnMap(std::shared_ptr<engine::GridData> map, render::Vec3 p) {
    ToolGame g;
    g.grid()->data = std::move(map);
    return engine::findCurveSnap(g.vm(), g.control(), g.grid(), p);
}

// The same on a 64 x 64 map of 3-unit cells (world -96..96) holding `curves`.
engine::CurveSnap curveSnapOnCurves(std::vector<Curve> curves, render::Vec3 p) {
    auto map = std::make_shared<engine::GridData>(curveMap(64, 64, 3));
    map->curves = std::move(curves);
    return curveSnapOnMap(std::move(map), p);
}

} // namespace

TEST(CurveSnapSearch, CurveEndsBorderJunctionsAndMiddles) {
    const struct Case {
        const char* name;
        int drawn;
        std::vector<Curve> curves;
        float px, pz;
        bool snapped;
        int kind;
        float x, z;    // snap point
        float dx, dz;  // snap direction (kind 0)
    } cases[] = {
        {"free end 6.0 away", 0, {straightCurve(0, 0, 40, 0)}, -6, 0, true, 0, 0, 0, -1, 0},
        {"free end 6.1 away", 0, {straightCurve(0, 0, 40, 0)}, -6.1f, 0, false, 0, 0, 0, 0, 0},
        {"alley end within 36", 3, {straightCurve(0, 0, 0, 40, 3)}, 0, -6, true, 0, 0, 0, 0, -1},
        {"alley end past 36", 3, {straightCurve(0, 0, 0, 40, 3)}, 0, -6.1f, false, 0, 0, 0, 0, 0},
        {"alley end while drawing a small road", 0, {straightCurve(0, 0, 40, 0, 3)}, -1, 0, false, 0, 0, 0, 0, 0},
        {"end of the curve's end", 0, {straightCurve(0, 0, 40, 0)}, 42, 1, true, 0, 40, 0, 1, 0},
        {"nearer of two free ends", 0, {straightCurve(0, 0, 40, 0), straightCurve(-3, 0, -40, 0)}, -1, 0, true, 0, 0, 0,
         -1, 0},
        {"large road to an express end", 1, {straightCurve(0, 0, 40, 0, 7)}, -5, 0, true, 0, 0, 0, -1, 0},
        {"express road to an avenue end", 7, {straightCurve(0, 0, 40, 0, 2)}, -5, 0, true, 0, 0, 0, -1, 0},
        {"large road to an avenue end", 1, {straightCurve(0, 0, 40, 0, 2)}, -5, 0, false, 0, 0, 0, 0, 0},
        {"east border", 0, {}, 90, 10, true, 0, 96, 10, -1, 0},
        {"south border, z clamped", 0, {}, 3, -94, true, 0, 3, -96, 0, 1},
        {"corner tie goes to x", 0, {}, 90, 90, true, 0, 96, 90, -1, 0},
        {"too far outside", 0, {}, 108.1f, 0, false, 0, 0, 0, 0, 0},
        {"just inside the reach outside", 0, {}, 107.9f, 0, true, 0, 96, 0, -1, 0},
        {"alley cannot use the border", 3, {}, 95, 0, false, 0, 0, 0, 0, 0},
        {"shared end of two curves", 0, {straightCurve(-40, 0, 0, 0), straightCurve(0, 0, 0, 40)}, 1, 1, true, 1, 0, 0, 0,
         0},
        {"end of a single curve, not free", 0, {straightCurve(-40, 0, 0, 0, 0, 0x02)}, 0, 0, false, 0, 0, 0, 0, 0},
        {"beside the end of a single curve, not free", 0, {straightCurve(-40, 0, 0, 0, 0, 0x02)}, 1, 1, false, 0, 0, 0, 0,
         0},
        {"curve middle", 0, {straightCurve(-40, 0, 40, 0)}, 0, 3, true, 2, 0, 0, 0, 0},
        {"curve middle near its start", 0, {straightCurve(-40, 0, 40, 0)}, -32.1f, 1, false, 0, 0, 0, 0, 0},
        {"curve middle past 2 + half width", 0, {straightCurve(-40, 0, 40, 0)}, -31.9f, 1, true, 2, -31.9f, 0, 0, 0},
        {"alley middle while drawing a road", 0, {straightCurve(-40, 0, 40, 0, 3)}, 0, 1, false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        curveSnapFreshTool(c.drawn);
        const engine::CurveSnap s = curveSnapOnCurves(c.curves, {c.px, 0, c.pz});
        EXPECT_EQ(s.snapped, c.snapped) << c.name;
        if (!s.snapped || !c.snapped) continue;
        EXPECT_EQ(s.kind, c.kind) << c.name;
        EXPECT_NEAR(s.point.x, c.x, 1e-3f) << c.name;
        EXPECT_NEAR(s.point.z, c.z, 1e-3f) << c.name;
        EXPECT_FALSE(s.onRoadEnd) << c.name;
        if (c.kind == 0) {
            EXPECT_NEAR(s.direction.x, c.dx, 1e-5f) << c.name;
            EXPECT_NEAR(s.direction.z, c.dz, 1e-5f) << c.name;
        }
        if (c.kind == 1) {
            EXPECT_EQ(s.arms.size(), 2u) << c.name;
            EXPECT_EQ(s.junctionHalfWidth, 6.0f) << c.name;
            EXPECT_GT(s.guard, 0.0f) << c.name;
            EXPECT_LE(s.guard, 40.0f) << c.name;
        }
        if (c.kind == 2) {
            EXPECT_NEAR(s.arcPosition, c.x + 40, 0.05f) << c.name;
            EXPECT_NEAR(s.curveLength, 80, 0.05f) << c.name;
            ASSERT_EQ(s.arms.size(), 2u) << c.name;
            EXPECT_NEAR(std::fabs(s.arms[0].x), 1.0f, 1e-4f) << c.name;
            EXPECT_NEAR(s.arms[0].x, -s.arms[1].x, 1e-6f) << c.name;
        }
    }
}

namespace {

// The piece kit on a flat 64 x 64 map of 3-unit cells; a 4-cell block at cell (8, z) is centred on
// world (-66, (z + 2 - 32) * 3).
struct CurveSnapRoadGame : ObjectToolGame {
    CurveSnapRoadGame() : ObjectToolGame(pieceKitTemplates()) {}
    void lay(std::vector<std::string> names, std::vector<Item> items, std::vector<Curve> curves = {}) {
        grid()->data.reset();
        engine::GridData& m = build(std::move(names), std::move(items));
        m.cellSize = 3.0f;
        m.curves = std::move(curves);
    }
    engine::CurveSnap snapAt(int drawn, float x, float z) {
        curveSnapFreshTool(drawn);
        return engine::findCurveSnap(vm(), control(), grid(), {x, 0, z});
    }
};

} // namespace

TEST(CurveSnapSearch, RoadEndsAgainstFreeCurveEnds) {
    CurveSnapRoadGame g;
    // A dead end opening north at (-66, -60) and a small curve whose free start is at (-66, -55).
    g.lay({"road_end"}, {at(0, 8, 8, 512, 0, 0, 2)}, {straightCurve(-66, -55, -66, -20)});
    engine::CurveSnap s = g.snapAt(0, -66, -59);
    EXPECT_TRUE(s.snapped && s.onRoadEnd && s.kind == 0);
    EXPECT_EQ(s.roadEnd.item, 0);
    EXPECT_FLOAT_EQ(s.point.z, -60.0f);
    EXPECT_FLOAT_EQ(s.direction.z, 1.0f);
    s = g.snapAt(0, -66, -56.5f);  // 3.5 from the road end, 1.5 from the curve's start
    EXPECT_TRUE(s.snapped);
    EXPECT_FALSE(s.onRoadEnd);
    EXPECT_FLOAT_EQ(s.point.z, -55.0f);
    EXPECT_FLOAT_EQ(s.direction.z, -1.0f);
    // An alley does not join small-road blocks, nor a small road's curve.
    EXPECT_FALSE(g.snapAt(3, -66, -59).snapped);
}

TEST(CurveSnapSearch, StraightBlockMiddleWithChains) {
    CurveSnapRoadGame g;
    std::vector<Item> column;
    for (int z = 4; z <= 48; z += 4) column.push_back(at(0, 8, z));  // 12 north-south straights
    g.lay({"road_straight"}, column);
    // Block at z = 24: centre (-66, -18); four blocks on each side exist.
    engine::CurveSnap s = g.snapAt(0, -64, -17);
    ASSERT_TRUE(s.snapped);
    EXPECT_EQ(s.kind, 3);
    EXPECT_FLOAT_EQ(s.point.x, -66.0f);
    EXPECT_FLOAT_EQ(s.point.z, -18.0f);
    ASSERT_EQ(s.blockItems.size(), 1u);
    EXPECT_EQ(s.blockItems[0], 5u);
    EXPECT_EQ(s.chainAItems.size(), 4u);
    EXPECT_EQ(s.chainBItems.size(), 4u);
    EXPECT_FLOAT_EQ(std::fabs(s.blockEndA.z - s.blockEndB.z), 12.0f);

    // Near the south end of the column the chain on that side stops at the last block.
    s = g.snapAt(0, -64, -72 + 2);  // block at z = 8, one block (z = 4) south of it
    ASSERT_TRUE(s.snapped);
    EXPECT_EQ(s.kind, 3);
    EXPECT_EQ(std::min(s.chainAItems.size(), s.chainBItems.size()), 1u);
    EXPECT_EQ(std::max(s.chainAItems.size(), s.chainBItems.size()), 4u);

    // An item linked to the block keeps it from being snapped.
    column.push_back(at(0, 30, 30, 512, 0, 6));  // hangs on item 5
    g.lay({"road_straight"}, column);
    EXPECT_NE(g.snapAt(0, -64, -17).kind, 3);
}

TEST(CurveSnapSearch, ChainsStopAtDeadEndsTramBlocksAndTurns) {
    const struct Case {
        const char* name;
        const char* north;  // the piece two blocks north of the snapped one (z = 32)
        int rotation;
        std::size_t northChain;
    } cases[] = {
        {"straight", "road_straight", 0, 3},  // blocks z = 28, 32, 36 up to the end of the column
        {"dead end", "road_end", 2, 1},
        {"tram block", "tram_straight", 0, 1},
        {"turned block", "road_straight", 1, 1},
    };
    for (const Case& c : cases) {
        CurveSnapRoadGame g;
        std::vector<Item> column;
        for (int z = 12; z <= 36; z += 4) column.push_back(at(z == 32 ? 1 : 0, 8, z, 512, 0, 0, z == 32 ? c.rotation : 0));
        g.lay({"road_straight", c.north}, column);
        // Snapped block at z = 24 (centre -18); chains run 3 blocks north and 3 south.
        const engine::CurveSnap s = g.snapAt(0, -64, -17);
        ASSERT_EQ(s.kind, 3) << c.name;
        const bool aNorth = s.blockEndA.z > s.blockEndB.z;
        EXPECT_EQ((aNorth ? s.chainAItems : s.chainBItems).size(), c.northChain) << c.name;
        EXPECT_EQ((aNorth ? s.chainBItems : s.chainAItems).size(), 3u) << c.name;
    }
}

namespace {

// An express road along x on a 64 x 64 map of 3-unit cells, and its fifth ramp port.
struct CurveSnapExpressMap {
    std::shared_ptr<engine::GridData> map = std::make_shared<engine::GridData>(curveMap(64, 64, 3));
    engine::RampPort port;
    CurveSnapExpressMap() {
        map->curves = {straightCurve(-60, 0, 60, 0, 7)};
        port = engine::expressRampPorts(*map, 0).at(4);
    }
};

} // namespace

TEST(CurveSnapSearch, RampPortsUnusedWithinTenFacingTheStart) {
    // The express road's ports lie 18 to either side of it, 12 apart along it.
    const CurveSnapExpressMap onMap;
    const Curve express = onMap.map->curves[0];
    const engine::RampPort port = onMap.port;
    const render::Vec3 q = port.point, d = port.dir;
    const float out = port.point.z > 0 ? 1.0f : -1.0f;  // away from the road, across it
    // A ramp already joined at the port, leaving along its direction.
    const Curve joined = straightCurve(q.x, q.z, q.x + 30 * d.x, q.z + 30 * d.z, 8);
    const struct Case {
        const char* name;
        std::vector<Curve> curves;
        float px, pz;
        int step;
        float back;  // with a start placed: how far behind the port along its direction
        bool snapped;
        bool atPort;
    } cases[] = {
        {"port 9.9 away", {express}, q.x, q.z + 9.9f * out, 0, 0, true, true},
        {"port 10.1 away", {express}, q.x, q.z + 10.1f * out, 0, 0, false, false},
        {"port on the pointer", {express}, q.x, q.z, 0, 0, true, true},
        {"port joined by a ramp", {express, joined}, q.x, q.z, 0, 0, false, false},
        {"port facing the start", {express}, q.x, q.z, 1, -20, true, true},
        {"port facing away from the start", {express}, q.x, q.z, 1, 20, false, false},
        {"start beside the port, a little ahead", {express}, q.x, q.z, 1, -1, true, true},
        {"start beside the port, a little behind", {express}, q.x, q.z, 1, 1, false, false},
        // A free ramp end 2 from the pointer beats the port 5 from it.
        {"nearer free ramp end", {express, straightCurve(q.x + 40, q.z + 3 * out, q.x + 2, q.z + 3 * out, 8)}, q.x,
         q.z + 3 * out, 0, 0, true, false},
    };
    for (const Case& c : cases) {
        engine::CurveToolState& tool = curveSnapFreshTool(8);
        tool.step = c.step;
        // 30 to the side of the port's line, `back` behind the port along it.
        tool.startPoint = {q.x - c.back * d.x + 30 * d.z, 0, q.z - c.back * d.z - 30 * d.x};
        const engine::CurveSnap s = curveSnapOnCurves(c.curves, {c.px, 0, c.pz});
        EXPECT_EQ(s.snapped, c.snapped) << c.name;
        if (!s.snapped) continue;
        EXPECT_EQ(s.kind, 0) << c.name;
        EXPECT_FALSE(s.onRoadEnd) << c.name;
        if (c.atPort) {
            EXPECT_FLOAT_EQ(s.point.x, q.x) << c.name;
            EXPECT_FLOAT_EQ(s.point.z, q.z) << c.name;
            EXPECT_FLOAT_EQ(s.direction.x, d.x) << c.name;
            EXPECT_FLOAT_EQ(s.direction.z, d.z) << c.name;
        } else {
            EXPECT_FLOAT_EQ(s.point.x, q.x + 2) << c.name;
        }
    }
}

TEST(CurveSnapSearch, TwoWayRingMiddleOnOneSideOnly) {
    for (std::uint8_t flags : {std::uint8_t{0}, std::uint8_t{0xA0}}) {
        int snaps = 0;
        for (float side : {-4.0f, 4.0f}) {
            curveSnapFreshTool(0);
            const engine::CurveSnap s = curveSnapOnCurves({straightCurve(-60, 0, 60, 0, 2, flags)}, {0, 0, side});
            if (s.snapped && s.kind == 2) ++snaps;
        }
        EXPECT_EQ(snaps, flags ? 1 : 2) << int(flags);
    }
}


TEST(CurveSnapSearch, DISABLED_RampPortDebugLine) {
    if (!isChildProcess()) return;
    CurveSnapExpressMap express;
    for (int drawn : {8, 0}) {  // a small road does not look at ports
        curveSnapFreshTool(drawn);
        curveSnapOnMap(express.map, {express.port.point.x, 0, express.port.point.z + 1});
    }
}

TEST(CurveSnapSearch, RampPortDebugLineWithDebugCurves) {
    const CurveSnapExpressMap express;
    char expected[160];
    std::snprintf(expected, sizeof expected, "curve tool: ramp port at %.1f,%.1f,%.1f, out %.2f,%.2f\n",
                  double(express.port.point.x), double(express.port.point.y), double(express.port.point.z),
                  double(express.port.dir.x), double(express.port.dir.z));
    for (bool debug : {true, false}) {
        ChildOptions options;
        options.env["VESK_DEBUG_CURVES"] = debug ? std::optional<std::string>("1") : std::nullopt;
        const ChildResult r = runTestInChild("CurveSnapSearch.DISABLED_RampPortDebugLine", options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(occurrences(r.err, expected), debug ? 1u : 0u) << r.err;
        EXPECT_EQ(occurrences(r.err, "ramp port at"), debug ? 1u : 0u) << r.err;
    }
}

TEST(CurveSnapSearch, GuardsLeaveTheTrimsOfJunctionsElsewhere) {
    // A three-way junction at (-40, 0) trims the curve that leaves it east to (0, 0).
    const std::vector<Curve> west = {straightCurve(-40, 0, -40, -40), straightCurve(-40, 0, -80, 0)};
    const struct Case {
        const char* name;
        std::vector<Curve> curves;
        float px, pz;
        int kind;
        int trimmed;  // the curve whose start the far junction trims
    } cases[] = {
        // On the meeting point (0, 0) of the trimmed curve and one going north.
        {"meeting point", {straightCurve(-40, 0, 0, 0), straightCurve(0, 0, 0, 40), west[0], west[1]}, 1, 1, 1, 0},
        // On the middle of a curve from the junction to (40, 0).
        {"curve middle", {straightCurve(-40, 0, 40, 0), west[0], west[1]}, 0, 3, 2, 0},
    };
    for (const Case& c : cases) {
        curveSnapFreshTool(0);
        auto map = std::make_shared<engine::GridData>(curveMap(64, 64, 3));
        map->curves = c.curves;
        const engine::CurveSnap s = curveSnapOnMap(map, {c.px, 0, c.pz});
        ASSERT_TRUE(s.snapped) << c.name;
        ASSERT_EQ(s.kind, c.kind) << c.name;
        // The trims of the whole map's junction list.
        const std::vector<engine::CurveJunction> all = engine::findCurveJunctions(*map);
        float startTrim = 0, endTrim = 0;
        engine::curveTrims(all, c.trimmed, startTrim, endTrim);
        ASSERT_GT(startTrim, 0.0f) << c.name;
        const float length = engine::curveLength(map->curves[static_cast<std::size_t>(c.trimmed)]);
        float expected = length - startTrim;  // the north curve leaves 40 untrimmed
        if (c.kind == 2) expected = std::min(s.arcPosition - startTrim, length - s.arcPosition - endTrim);
        EXPECT_NEAR(s.guard, expected, 1e-4f) << c.name;
        EXPECT_LT(s.guard, 40.0f) << c.name;
    }
}
