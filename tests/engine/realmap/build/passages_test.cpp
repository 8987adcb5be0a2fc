// Passages under footprints: which curve crossings qualify (in, out, length inside, wall
// margin, kinds and levels), the straight pieces and their ends, and the debug line.
#include "engine/curves/sampling.h"
#include "engine/map/grid.h"
#include "engine/realmap/build/proc_buildings.h"
#include "tests/engine/curve_maps.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmPassageCandidate;
using engine::OsmPoint;

// A 64 x 48 map of cell size 3: cell (x, z) lies at world ((x - 32) * 3, (z - 24) * 3).
constexpr float kPassCell = 3.0f;
float passWorldX(double cellX) { return static_cast<float>((cellX - 32) * kPassCell); }
float passWorldZ(double cellZ) { return static_cast<float>((cellZ - 24) * kPassCell); }

std::vector<OsmPoint> passRect(double x0, double z0, double x1, double z1) { return {{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}}; }

// The 40 x 20 footprint over cells 12..52 by 14..34.
const std::vector<OsmPoint> kPassFootprint = passRect(12, 14, 52, 34);

// A straight curve along x at cell row z from cell x0 to x1.
Curve passRoad(double z, double x0, double x1, int kind = 0, float y = 0.0f) {
    return straightCurve(passWorldX(x0), passWorldZ(z), passWorldX(x1), passWorldZ(z), kind, 0, y);
}

std::vector<OsmPassageCandidate> passagesOf(const engine::GridData& map, const std::vector<OsmPoint>& outline = kPassFootprint) {
    std::vector<OsmPassageCandidate> out(3);  // emptied first
    engine::osmPassageCandidates(out, map, outline);
    return out;
}

TEST(OsmPassages, StraightRoadThroughTheMiddle) {
    engine::GridData map = curveMap(64, 48, kPassCell);
    map.curves.push_back(passRoad(24, 4, 60));
    const std::vector<OsmPassageCandidate> c = passagesOf(map);
    ASSERT_EQ(c.size(), 1u);
    // From the last sample before the wall at world x -60, back by 1, to the first after the
    // wall at 60, on by 1; samples lie 0.75 apart.
    EXPECT_LE(c[0].ax, -61.0f);
    EXPECT_GT(c[0].ax, -61.75f - 1e-3f);
    EXPECT_GE(c[0].bx, 61.0f);
    EXPECT_LT(c[0].bx, 61.75f + 1e-3f);
    EXPECT_NEAR(c[0].az, 0, 1e-4);
    EXPECT_NEAR(c[0].bz, 0, 1e-4);
    EXPECT_FLOAT_EQ(c[0].halfWidth, 6.3f);
    EXPECT_FLOAT_EQ(c[0].clearance, 4.5f);
    EXPECT_FLOAT_EQ(c[0].top, 3.0f);
    EXPECT_NEAR(c[0].bottom, 0, 1e-5);
    EXPECT_NEAR(c[0].highestRoad, 0, 1e-5);
    // A footpath has the smaller clearance and its own half width; a raised road its heights.
    map.curves[0] = passRoad(24, 4, 60, 3, 5.0f);
    const std::vector<OsmPassageCandidate> path = passagesOf(map);
    ASSERT_EQ(path.size(), 1u);
    EXPECT_FLOAT_EQ(path[0].halfWidth, 1.8f);
    EXPECT_FLOAT_EQ(path[0].clearance, 3.2f);
    EXPECT_NEAR(path[0].bottom, 5.0f, 1e-4);
    // Nothing crosses an empty outline or one the road misses.
    EXPECT_TRUE(passagesOf(map, {}).empty());
    EXPECT_TRUE(passagesOf(map, passRect(12, 30, 52, 40)).empty());
}

struct PassKindCase {
    const char* name;
    int kind;
    std::uint8_t level;
    std::uint8_t flags;
    std::size_t expected;
};

TEST(OsmPassages, KindsLevelsAndAbutFlags) {
    const PassKindCase cases[] = {
        {"small road", 0, 0, 0, 1},
        {"large road", 1, 0, 0, 1},
        {"avenue", 2, 0, 0, 1},
        {"footpath", 3, 0, 0, 1},
        {"tram track", 9, 0, 0, 1},
        {"ground metro", 4, 0, 0, 0},
        {"elevated metro", 5, 0, 0, 0},
        {"double track", 6, 0, 0, 0},
        {"express road", 7, 0, 0, 0},
        {"ramp", 8, 0, 0, 0},
        {"bridge", 0, 1, 0, 0},
        {"tunnel", 0, 2, 0, 0},
        {"rails let into the road", 0, 3, 0, 1},
        // Flag bits 0 and 1 say that an end abuts a grid piece: the road still runs on the ground.
        {"start abuts", 0, 0, 1, 1},
        {"end abuts", 0, 0, 2, 1},
    };
    for (const PassKindCase& k : cases) {
        engine::GridData map = curveMap(64, 48, kPassCell);
        Curve road = passRoad(24, 4, 60, k.kind);
        road.level = k.level;
        road.flags = k.flags;
        map.curves.push_back(road);
        EXPECT_EQ(passagesOf(map).size(), k.expected) << k.name;
    }
}

TEST(OsmPassages, EndsInsideJoinedOrNot) {
    engine::GridData map = curveMap(64, 48, kPassCell);
    map.curves.push_back(passRoad(24, 4, 32));  // a dead end at the footprint's middle
    EXPECT_TRUE(passagesOf(map).empty());
    // A curve carrying on from that end (within 0.2 in x and z) lets the first pass through,
    // and itself counts as entering there.
    Curve on = straightCurve(passWorldX(32) + 0.15f, passWorldZ(24) - 0.15f, passWorldX(32), passWorldZ(44));
    map.curves.push_back(on);
    std::vector<OsmPassageCandidate> c = passagesOf(map);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_LE(c[0].ax, -61.0f);
    EXPECT_NEAR(c[0].bx, passWorldX(32) + 1, 1e-3);  // the end sample, extended by 1
    EXPECT_NEAR(c[1].az, passWorldZ(24) - 0.15f - 1, 1e-2);
    // 0.2 apart is not joined; nor is a copy of the curve itself.
    map.curves[1] = straightCurve(passWorldX(32) + 0.2f, passWorldZ(24), passWorldX(32) + 0.2f, passWorldZ(44));
    EXPECT_TRUE(passagesOf(map).empty());
    map.curves[1] = map.curves[0];
    EXPECT_TRUE(passagesOf(map).empty());
}

TEST(OsmPassages, LengthInsideAndWallMargin) {
    engine::GridData map = curveMap(64, 48, kPassCell);
    map.curves.push_back(passRoad(24, 4, 60, 3));  // a footpath: wall margin 0.9
    // A strip 1.4 world units wide is too short inside; one of 2.3 is enough.
    EXPECT_TRUE(passagesOf(map, passRect(30.1, 14, 30.1 + 1.4 / 3, 34)).empty());
    EXPECT_EQ(passagesOf(map, passRect(30.1, 14, 30.1 + 2.3 / 3, 34)).size(), 1u);
    // A small road along the inside of a wall: 0.9 units from it is closer than its margin of
    // 1.2, 1.5 units is not.
    map.curves[0] = passRoad(14.3, 4, 60);
    EXPECT_TRUE(passagesOf(map).empty());
    map.curves[0] = passRoad(14.5, 4, 60);
    EXPECT_EQ(passagesOf(map).size(), 1u);
    // Either side of the margin, 0.6 of the half width up to 2: 1.2 for a small road (half width
    // 6), 0.9 for a footpath (half width 1.5).
    const struct {
        int kind;
        double fromWall;  // world units
        std::size_t passages;
    } margins[] = {{0, 1.1, 0}, {0, 1.3, 1}, {3, 0.8, 0}, {3, 1.0, 1}};
    for (const auto& m : margins) {
        map.curves[0] = passRoad(14 + m.fromWall / kPassCell, 4, 60, m.kind);
        EXPECT_EQ(passagesOf(map).size(), m.passages) << "kind " << m.kind << ", " << m.fromWall << " from the wall";
    }
}

TEST(OsmPassages, BentRoadGivesOverlappingPieces) {
    engine::GridData map = curveMap(64, 48, kPassCell);
    // A quarter turn from the west side out through the north wall.
    Curve bend;
    bend.startPoint = {passWorldX(4), 0, passWorldZ(20)};
    bend.endPoint = {passWorldX(36), 0, passWorldZ(46)};
    bend.startDir = {1, 0};
    bend.endDir = {0, 1};
    bend.startHandle = bend.endHandle = 50;
    map.curves.push_back(bend);
    const std::vector<OsmPassageCandidate> c = passagesOf(map);
    ASSERT_GE(c.size(), 2u);
    const float overlap = 6 * 0.6f + 0.3f;
    for (std::size_t i = 0; i + 1 < c.size(); ++i) {
        // Both pieces reach past their shared joint sample by the joint overlap.
        const float la = std::hypot(c[i].bx - c[i].ax, c[i].bz - c[i].az);
        const float lb = std::hypot(c[i + 1].bx - c[i + 1].ax, c[i + 1].bz - c[i + 1].az);
        const float jx = c[i].bx - (c[i].bx - c[i].ax) / la * overlap, jz = c[i].bz - (c[i].bz - c[i].az) / la * overlap;
        const float kx = c[i + 1].ax + (c[i + 1].bx - c[i + 1].ax) / lb * overlap;
        const float kz = c[i + 1].az + (c[i + 1].bz - c[i + 1].az) / lb * overlap;
        EXPECT_NEAR(jx, kx, 1e-3) << i;
        EXPECT_NEAR(jz, kz, 1e-3) << i;
    }
    // Every sample of the crossing lies within 0.5 + the half width of some piece.
    const std::vector<engine::CurveSample> samples = engine::sampleCurve(bend, 0.75f);
    for (const engine::CurveSample& s : samples) {
        const double cx = s.position.x / kPassCell + 32, cz = s.position.z / kPassCell + 24;
        if (cx <= 12 || cx >= 52 || cz <= 14 || cz >= 34) continue;
        double best = 1e9;
        for (const OsmPassageCandidate& p : c) {
            const double dx = p.bx - p.ax, dz = p.bz - p.az;
            const double t = std::clamp(((s.position.x - p.ax) * dx + (s.position.z - p.az) * dz) / (dx * dx + dz * dz), 0.0, 1.0);
            best = std::min(best, std::hypot(s.position.x - (p.ax + t * dx), s.position.z - (p.az + t * dz)));
        }
        EXPECT_LT(best, 0.5) << s.arc;
    }
}

// Child: the dead end and the through road with VESK_DEBUG_OSM set.
TEST(OsmPassagesChild, DISABLED_DebugLines) {
    if (!isChildProcess()) return;
    engine::GridData map = curveMap(64, 48, kPassCell);
    map.curves.push_back(passRoad(24, 4, 32));
    map.curves.push_back(passRoad(30, 4, 60));
    std::printf("candidates %zu\n", passagesOf(map).size());
}

TEST(OsmPassages, DebugLineTellsInAndOut) {
    ChildOptions o;
    o.env["VESK_DEBUG_OSM"] = "1";
    const ChildResult r = runTestInChild("OsmPassagesChild.DISABLED_DebugLines", o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "candidates 1\n")) << r.out;
    EXPECT_TRUE(has(r.err, "osm: passage? kind 0 at -60, 0: in yes, out no, 60.0 inside, 30.0 from the walls")) << r.err;
    EXPECT_TRUE(has(r.err, "osm: passage? kind 0 at -60, 18: in yes, out yes, 119.2 inside, 12.0 from the walls")) << r.err;
}

} // namespace
} // namespace vesk::test
