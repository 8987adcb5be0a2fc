// Curve roads as geometry: the kind tables, the 257-point sampler and its measures, and the stops
// with their anchor items.
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/curves/stops.h"
#include "engine/map/grid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::engine;
using testing::ElementsAre;

namespace {

using Curve = GridData::CurveRoad;
using Stop = GridData::CurveRoad::Stop;

// Curve records built by hand go through the profile, sampling and stop functions, and the results
// are compared with numbers that can be worked out on paper. This helper supplies most of the
// curves: it lays them along x at height 0, gives both handles one value and leaves the end
// directions at the record's default of +x. The sampler turns a record into a table of 257
// samples, which the lookups by arc and by nearest point then read. The stop tests put such a
// curve on a map and follow a stop from its position to a cell, and from there to the index of a
// placed item.
Curve straight(float x0, float x1, float handle, int kind = 0) {
    Curve c;
    c.startPoint = {x0, 0.0f, 0.0f};
    c.endPoint = {x1, 0.0f, 0.0f};
    c.startHandle = c.endHandle = handle;
    c.kind = kind;
    return c;
}

// Kinds outside 0 to 9 use the nearest valid row: 12 reads row 9, and the smallest int reads row
// 0.
TEST(CurveKinds, ProfileAndLaneRowsClampTheKind) {
    struct Case {
        int kind;
        int row;
    } cases[] = {{-3, 0}, {0, 0}, {4, 4}, {9, 9}, {12, 9}, {std::numeric_limits<int>::min(), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Comparing addresses proves that both calls return a reference to one stored row, which
        // equal values alone would not show.
        EXPECT_EQ(&curveProfile(c.kind), &curveProfile(c.row));
        EXPECT_EQ(&curveLanes(c.kind), &curveLanes(c.row));
    }
    const CurveProfile& avenue = curveProfile(2);
    EXPECT_EQ(avenue.roadType, 6);
    EXPECT_EQ(avenue.kerbOffset, 10.5f);
    EXPECT_STREQ(avenue.tramPiece, "tram_avenue_basic");
    // A kind without a piece gives an empty string, not null: EXPECT_STREQ treats the two as
    // different.
    EXPECT_STREQ(curveProfile(3).tramPiece, "");
    EXPECT_STREQ(curveProfile(5).pillarPiece, "metro_elevated_pillar");
    EXPECT_STREQ(curveProfile(6).pillarPiece, "");
    EXPECT_EQ(curveProfile(9).minRadius, 5.0f);
    EXPECT_STREQ(curveProfile(9).tramPiece, "tram_small_basic");
    EXPECT_EQ(curveProfile(8).endExtension, 7.5f);
    EXPECT_EQ(curveLanes(1).secondLaneOffset, 4.5f);
    EXPECT_EQ(curveLanes(8).laneMask, 0x700u);
    EXPECT_EQ(curveLanes(7).lanesPerDirection, 0);
}

// Unlike the profile rows, these lookups do not clamp. Kind -1 gives empty names throughout,
// although kind 0, the nearest valid one, has a bridge, a tunnel and a pillar.
TEST(CurveKinds, PieceNames) {
    struct Case {
        int kind;
        const char *bridge, *bridgeEnd, *tunnel, *tunnelEnd, *pillar, *tramDeadend, *express;
    } cases[] = {
        {0, "bridge_rsmall_gap", "bridge_rsmall_end", "tunnel_rsmall_gap", "tunnel_rsmall_end", "bridge_rsmall2_pillar", "", ""},
        {1, "bridge_rlarge_gap", "bridge_rlarge_end", "tunnel_rlarge_gap", "tunnel_rlarge_end", "bridge_rlarge_pillar",
         "tram_large_deadend", "road_express_large_basic"},
        {2, "bridge_ravenue_gap", "bridge_ravenue_end", "tunnel_ravenue_gap", "tunnel_ravenue_end", "bridge_ravenue_pillar",
         "tram_avenue_deadend", "road_express_avenue_basic"},
        {4, "", "", "", "", "", "", ""},
        {6, "bridge_tdouble_gap", "bridge_tdouble_end", "tunnel_tdouble_gap", "tunnel_tdouble_end", "", "", ""},
        {7, "bridge_rexpress_gap", "bridge_rexpress_end", "tunnel_rexpress_gap", "tunnel_rexpress_end", "bridge_rexpress_pillar", "", ""},
        {8, "ramp_elevated_basic", "", "", "", "ramp_elevated_pillar", "", ""},
        {9, "", "", "", "", "", "", ""},
        {-1, "", "", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_STREQ(curveBridgePiece(c.kind), c.bridge);
        EXPECT_STREQ(curveBridgeEnd(c.kind), c.bridgeEnd);
        EXPECT_STREQ(curveTunnelPiece(c.kind), c.tunnel);
        EXPECT_STREQ(curveTunnelEnd(c.kind), c.tunnelEnd);
        EXPECT_STREQ(curveBridgePillar(c.kind), c.pillar);
        EXPECT_STREQ(curveTramDeadend(c.kind), c.tramDeadend);
        EXPECT_STREQ(expressTransitionPiece(c.kind), c.express);
    }
    EXPECT_STREQ(rampPortPiece(true), "road_express_enter");
    EXPECT_STREQ(rampPortPiece(false), "road_express_exit");
    EXPECT_EQ(curveTramOffset(1), 4.5f);
    EXPECT_EQ(curveTramOffset(2), 1.5f);
    // The loop runs past both ends of the valid range, so -2, -1 and 10 must answer false rather
    // than take the answer of a neighbouring kind.
    for (int kind = -2; kind <= 10; ++kind)
        EXPECT_EQ(curveKindLeavesMap(kind), kind == 0 || kind == 1 || kind == 2 || kind == 6 || kind == 7) << kind;
}

// The default direction of +x matters to the other tests here: `straight` never sets it, so a
// changed default would bend or reverse their curves.
TEST(CurveKinds, FreshRecord) {
    const Curve c;
    EXPECT_EQ(c.startDir, (std::array<float, 2>{1.0f, 0.0f}));
    EXPECT_EQ(c.endDir, (std::array<float, 2>{1.0f, 0.0f}));
    EXPECT_EQ(c.startHandle + c.endHandle, 0.0f);
    EXPECT_EQ(c.kind, 0);
    EXPECT_EQ(c.flags, 0);
    EXPECT_EQ(c.level, 0);
    EXPECT_TRUE(c.stops.empty());
    EXPECT_TRUE(c.name.empty());
}

// The 24 units are split into 256 equal steps of 24 / 256 = 0.09375. The steps are even because
// the handle of 8 is a third of the chord: the control points of a cubic Bezier then lie at 0, 8,
// 16 and 24.
TEST(CurveSampling, StraightCurve) {
    const Curve c = straight(0, 24, 8);
    const std::vector<CurveSample> s = curveSamples(c);
    ASSERT_EQ(s.size(), 257u);
    for (std::size_t i = 0; i < s.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(s[i].position.x, 0.09375 * static_cast<double>(i), 1e-5);
        EXPECT_EQ(s[i].position.y, 0.0f);
        EXPECT_EQ(s[i].position.z, 0.0f);
        EXPECT_NEAR(s[i].arc, 0.09375 * static_cast<double>(i), 1e-4);
        EXPECT_EQ(s[i].tangent.x, 1.0f);
        EXPECT_EQ(s[i].tangent.z, 0.0f);
        EXPECT_EQ(s[i].side.x, 0.0f);
        EXPECT_EQ(s[i].side.z, 1.0f);
    }
    // The last sample has to be the end point exactly, whereas inner samples may be off by
    // rounding.
    EXPECT_EQ(s.back().position.x, 24.0f);
    EXPECT_NEAR(curveLength(c), 24.0f, 1e-4);
    // 1e30 is the answer for a curve that never bends. It is finite, so it still compares as
    // larger than any real limit.
    EXPECT_EQ(curveMinRadius(c), 1e30f);
}

TEST(CurveSampling, ZeroHandlesAndSlopes) {
    Curve c = straight(0, 24, 0);
    // Raising only the end gives a climb of 6 over 24. Sample 128 is the parameter 0.5, where
    // smoothstep gives 3 * 0.25 - 2 * 0.125 = 0.5, hence the height of 3 checked below.
    c.endPoint[1] = 6.0f;
    const std::vector<CurveSample> s = curveSamples(c);
    ASSERT_EQ(s.size(), 257u);
    // End tangents are the stored ground directions; inner ones follow the smoothstep slope.
    EXPECT_EQ(s[0].tangent.y, 0.0f);
    EXPECT_EQ(s[256].tangent.y, 0.0f);
    // In the middle the tangent runs along the chord, whose unit vector has y = 6 / sqrt(24 * 24 +
    // 6 * 6), about 0.243.
    EXPECT_GT(s[128].tangent.y, 0.2f);
    EXPECT_NEAR(s[128].position.y, 3.0f, 1e-6);
    EXPECT_EQ(s[256].position.y, 6.0f);
    // The chord alone is about 24.74 long, so a length measured on the ground only would fail
    // here.
    EXPECT_GT(curveLength(c), 24.0f);
    // The side vector stays level and of unit length on the slope.
    EXPECT_EQ(s[128].side.y, 0.0f);
    EXPECT_NEAR(std::hypot(s[128].side.x, s[128].side.z), 1.0, 1e-6);
}

// The lookup blends the two samples around the requested arc and holds at the first or last sample
// outside the table. An empty table gives a zeroed sample instead of an access out of bounds.
TEST(CurveSampling, CurveAt) {
    const std::vector<CurveSample> s = curveSamples(straight(0, 24, 8));
    EXPECT_EQ(curveAt({}, 3.0f).arc, 0.0f);
    EXPECT_EQ(curveAt({}, 3.0f).position.x, 0.0f);
    const CurveSample before = curveAt(s, -5.0f);
    EXPECT_EQ(before.arc, 0.0f);  // the first sample, not the requested arc
    EXPECT_EQ(before.position.x, 0.0f);
    // Arc 10 lies between samples 106 and 107 (10 / 0.09375 = 106.67), so this result has to be
    // interpolated.
    const CurveSample between = curveAt(s, 10.0f);
    EXPECT_EQ(between.arc, 10.0f);
    EXPECT_NEAR(between.position.x, 10.0f, 1e-4);
    EXPECT_EQ(between.side.z, 1.0f);
    EXPECT_EQ(curveAt(s, 30.0f).arc, s.back().arc);
}

// The step is an upper limit, not the spacing itself. The number of intervals is rounded up and
// the range divided evenly, so both ends are always sampled.
TEST(CurveSampling, ResamplingSteps) {
    const Curve c = straight(0, 24, 8);
    const float length = curveLength(c);
    // Steps that are zero, negative, NaN or longer than the curve all leave one interval, its two
    // ends. NaN needs its own case because it fails every ordered comparison, so a check such as
    // step <= 0 does not catch it.
    for (const float step : {0.0f, -1.0f, 100.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(step);
        const std::vector<CurveSample> s = sampleCurve(c, step);
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0].arc, 0.0f);
        EXPECT_EQ(s[1].arc, length);
    }
    // 24 / 5 = 4.8 rounds up to 5 intervals, which makes 6 samples 4.8 apart.
    const std::vector<CurveSample> five = sampleCurve(c, 5.0f);
    ASSERT_EQ(five.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(five[i].arc, i * length / 5, 1e-5) << i;

    // The start is clamped from -3 to 0. The remaining 12 units at a step of 5 need 3 intervals,
    // giving samples at 0, 4, 8 and 12.
    const std::vector<CurveSample> range = sampleCurveRange(c, -3.0f, 12.0f, 5.0f);
    ASSERT_EQ(range.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(range[i].arc, 4.0f * i, 1e-5) << i;
    // The end is clamped from 99 to the curve's length, and the zero step again leaves a single
    // interval.
    const std::vector<CurveSample> tail = sampleCurveRange(c, 20.0f, 99.0f, 0.0f);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[1].arc, length);
    EXPECT_EQ(tail[1].position.x, 24.0f);
}

// The sign tells the side: positive along the side vector, which is +z for this curve, so a point
// at z = -2 is at distance -2.
TEST(CurveSampling, NearestPointIsSigned) {
    const std::vector<CurveSample> s = curveSamples(straight(0, 24, 8));
    float distance = 0, arc = 5;
    // One sample makes no segment. Both outputs are still overwritten, here with 1e30 and 0, so
    // the 5 put into `arc` beforehand must not survive.
    curveNearest({s[0]}, 1, 1, distance, arc);
    EXPECT_EQ(distance, 1e30f);
    EXPECT_EQ(arc, 0.0f);
    curveNearest(s, 12.0f, -2.0f, distance, arc);
    EXPECT_NEAR(distance, -2.0f, 1e-5);
    EXPECT_NEAR(arc, 12.0f, 1e-4);
    curveNearest(s, 30.0f, 3.0f, distance, arc);  // beyond the end: the end point
    // The distance goes to the end point, sqrt(36 + 9) = 6.71, not the 3 units to the extended
    // line, and it keeps the sign of the side.
    EXPECT_NEAR(distance, std::hypot(6.0, 3.0), 1e-4);
    EXPECT_NEAR(arc, 24.0f, 1e-4);
}

// A length is filled with a whole number of pieces that are then scaled to fit. For kind 0, 30
// units make 2.5 pieces of 12, so 3 are used, each scaled to 30 / 36. There is at least one piece,
// and a zero length counts as 0.01.
TEST(CurveSampling, Pieces) {
    struct Case {
        float length;
        int kind;
        int count;
        float scale;
    } cases[] = {{30, 0, 3, 30.0f / 36}, {5, 0, 1, 5.0f / 12}, {0, 0, 1, 0.01f / 12}, {60, 1, 3, 60.0f / 72},
                 {3e38f, 3, std::numeric_limits<int>::max(), 3e38f / (std::numeric_limits<int>::max() * 3.0f)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // The record supplies only the kind here. Its own 24 units are ignored because a length of
        // zero or more is passed.
        const auto [count, scale] = curvePieces(straight(0, 24, 8, c.kind), c.length);
        EXPECT_EQ(count, c.count);
        EXPECT_FLOAT_EQ(scale, c.scale);
    }
    // A negative length takes the curve's own.
    EXPECT_EQ(curvePieces(straight(0, 24, 8), -1).first, 2);
}

// With centre (0, 40) in x and z and radius 40, a handle of 0.5523 times the radius is the usual
// cubic Bezier approximation of a quarter circle. The tolerance of 2 allows for that approximation
// and for measuring on samples.
TEST(CurveSampling, QuarterCircleRadius) {
    Curve c;
    c.startPoint = {0, 0, 0};
    c.startDir = {1, 0};
    c.endPoint = {40, 0, 40};
    c.endDir = {0, 1};
    c.startHandle = c.endHandle = 40 * 0.5523f;
    EXPECT_NEAR(curveMinRadius(c), 40.0f, 2.0f);
}

// Each flagged end adds one sample 3 units further out along the end direction. Arcs are then
// counted from the new first sample, so with the start extended the curve's own start moves from
// arc 0 to arc 3.
TEST(CurveSampling, ShapeAndCapFrame) {
    Curve c = straight(0, 24, 8);
    c.endPoint[1] = 5;
    const float length = curveLength(c);
    const std::vector<CurveSample> both = curveShape(c, kCurveBothEnds);
    ASSERT_EQ(both.size(), 259u);
    EXPECT_EQ(both.front().position.x, -3.0f);
    EXPECT_EQ(both.front().arc, 0.0f);
    EXPECT_EQ(both[1].arc, 3.0f);
    EXPECT_EQ(both.back().position.x, 27.0f);
    EXPECT_EQ(both.back().position.y, 5.0f);
    EXPECT_FLOAT_EQ(both.back().arc, length + 6.0f);
    EXPECT_EQ(curveShape(c, kCurveEnd).size(), 258u);
    EXPECT_EQ(curveShape(c, kCurveEnd).front().arc, 0.0f);
    EXPECT_EQ(curveShape(c, 0).size(), 257u);

    render::Vec3 position, forward, side;
    // The cap frame lies 6 units beyond the chosen end, with forward pointing away from the curve.
    // At end 0 forward and side both turn round, so the frame is rotated and not mirrored. Passing
    // true there makes forward point along the curve again.
    curveCapFrame(c, 1, false, position, forward, side);
    EXPECT_EQ(position.x, 30.0f);
    EXPECT_EQ(position.y, 5.0f);
    EXPECT_EQ(forward.x, 1.0f);
    EXPECT_EQ(side.z, 1.0f);
    curveCapFrame(c, 0, false, position, forward, side);
    EXPECT_EQ(position.x, -6.0f);
    EXPECT_EQ(forward.x, -1.0f);
    EXPECT_EQ(side.z, -1.0f);
    curveCapFrame(c, 0, true, position, forward, side);
    EXPECT_EQ(forward.x, 1.0f);
}

TEST(CurveSampling, CellsAreClampedToTheMap) {
    GridData map;
    map.width = 64;
    map.height = 32;
    map.cellSize = 3.0f;
    // Converting a float outside the range of int is undefined in C++, so the clamp to the map has
    // to come before the conversion. Huge and infinite ends check this, and they must still give
    // the full columns 0 to 63.
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        Curve curve;
        int x0, z0, x1, z1;
    } cases[] = {
        // Shape -3..27 in x, margin 9: x from floor(-12/3 + 32) to floor(36/3 + 32); z +-9 around row 16.
        {"inside", straight(0, 24, 8), 28, 13, 44, 19},
        {"leaves the map", straight(-500, 90, 8), 0, 13, 63, 19},
        {"huge", straight(-1e30f, 1e30f, 8), 0, 13, 63, 19},
        {"infinite", straight(-inf, inf, 0), 0, 13, 63, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // -9 is not a valid cell, so an output the function fails to write shows up as a mismatch.
        int x0 = -9, z0 = -9, x1 = -9, z1 = -9;
        curveCells(map, c.curve, x0, z0, x1, z1);
        EXPECT_EQ(x0, c.x0);
        EXPECT_EQ(z0, c.z0);
        EXPECT_EQ(x1, c.x1);
        EXPECT_EQ(z1, c.z1);
    }
}

// Type 1 names a tram stop and the other types tested a bus stop. Designs are held within 1 to 3,
// so 0 becomes 01 and 255 becomes 03. Tram design 2 keeps its number on kind 1 but falls back to
// 01 on kind 0.
TEST(CurveStops, TemplateNamesAndOffsets) {
    struct Case {
        std::uint8_t type, design;
        int kind;
        const char* name;
    } cases[] = {
        {1, 3, 1, "stop_tram03_large"},  {1, 0, 2, "stop_tram01_avenue"}, {1, 9, 7, "stop_tram03_small"},
        {1, 2, 0, "stop_tram01_small"},  {1, 2, 1, "stop_tram02_large"},  {0, 1, 0, "stop_bus01_small"},
        {0, 3, 2, "stop_bus03_avenue"},  {5, 0, 9, "stop_bus01_small"},   {0, 255, -4, "stop_bus03_small"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stopTemplateName({.type = c.type, .design = c.design}, c.kind), c.name) << c.name;
    // The arguments are kind, then stop type. On kind 2 the bus stop lies at the row's kerb offset
    // of 10.5, while the tram stop is further in, at 4.5.
    EXPECT_EQ(curveStopOffset(2, 1), 4.5f);
    EXPECT_EQ(curveStopOffset(2, 0), 10.5f);
    EXPECT_EQ(curveStopOffset(0, 1), 3.0f);
    EXPECT_EQ(curveStopOffset(12, 0), 3.0f);
}

// A 256 x 256 map of cell size 3 with a small road along +x through the origin.
struct StopMap {
    GridData map;
    // The curve runs from x = -12 to 12, so a stop at position 12 lies on the world origin, which
    // is cell coordinate 128 on both axes.
    StopMap() {
        map.width = map.height = 256;
        map.cellSize = 3.0f;
        map.curves.push_back(straight(-12, 12, 8));
    }
};

// The cell is the anchor point in cells less half the footprint, rounded with halves away from
// zero. Side 1 on the small road gives 128 + 4.5 / 3 - 1 = 128.5, hence 129; side -1 gives 125.5,
// hence 126. Truncation would give 128 and 125.
TEST(CurveStops, AnchorCells) {
    StopMap m;
    struct Case {
        std::int8_t side;
        int kind;
        float along;  // stop position
        int cellX, cellY, orientation;
    } cases[] = {
        {1, 0, 12, 126, 129, 0},   // A = (0, 0, 4.5), span 4 x 2
        {-1, 0, 12, 126, 126, 0},  // A = (0, 0, -4.5)
        {1, 1, 12, 124, 129, 0},   // large road: 9 across, span 8 x 4: lroundf(128 + 3 - 2)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.side} << " kind " << c.kind);
        Curve curve = m.map.curves[0];
        curve.kind = c.kind;
        int x = 0, y = 0, o = -1;
        stopAnchor(m.map, curve, {.position = c.along, .side = c.side}, x, y, o);
        EXPECT_EQ(x, c.cellX);
        EXPECT_EQ(y, c.cellY);
        EXPECT_EQ(o, c.orientation);
    }
    // Along z the footprint turns: span (2, 4), side vector (-1, 0, 0).
    Curve alongZ;
    alongZ.startPoint = {0, 0, -12};
    alongZ.startDir = {0, 1};
    alongZ.endPoint = {0, 0, 12};
    alongZ.endDir = {0, 1};
    alongZ.startHandle = alongZ.endHandle = 8;
    int x = 0, y = 0, o = -1;
    stopAnchor(m.map, alongZ, {.position = 12, .side = 1}, x, y, o);
    EXPECT_EQ(o, 1);
    EXPECT_EQ(x, 126);  // lroundf(128 - 1.5 - 1)
    EXPECT_EQ(y, 126);  // lroundf(128 - 2)
}

TEST(CurveStops, RefreshFindsTheFirstLiveItemOfTheStopTemplate) {
    StopMap m;
    GridData& map = m.map;
    map.templateNames = {"tree", "stop_bus01_small", "stop_tram01_small"};
    // Places in this list are the item indices expected below. The cells (126, 129) and (126, 126)
    // are the anchors worked out in AnchorCells for sides 1 and -1.
    map.items = {{.templateIndex = 1, .x = 126, .z = 129},   // removed below
                 {.templateIndex = 0, .x = 126, .z = 129},   // other template
                 {.templateIndex = 1, .x = 126, .z = 129},   // the anchor of both equal stops
                 {.templateIndex = 1, .x = 126, .z = 129},   // a second match is not taken
                 {.templateIndex = 1, .x = 126, .z = 126},   // the stop on the other side
                 {.templateIndex = 2, .x = 126, .z = 126}};  // a tram stop on a small road: design 1
    map.items[0].removed = true;
    map.curves[0].stops = {{.position = 12, .side = 1}, {.position = 12, .side = 1}, {.position = 12, .side = -1},
                           {.position = 12, .side = -1, .type = 1, .design = 2}};
    // A leftover entry that belongs to no stop: refreshing has to replace the set, not add to it.
    map.curveAnchors = {99};
    refreshCurveAnchors(map);
    // The first two stops are equal and both resolve to item 2, which is listed once. The indices
    // come out in ascending order.
    EXPECT_THAT(map.curveAnchors, ElementsAre(2u, 4u, 5u));
    // No stops, or no items: an empty set.
    map.items.clear();
    // The stops are still on the curve, so it is the lack of items alone that empties the set.
    refreshCurveAnchors(map);
    EXPECT_TRUE(map.curveAnchors.empty());
}

} // namespace
