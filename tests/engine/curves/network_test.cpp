// Curve roads as a network: the questions about their ends, the ramp ports of express roads and
// the junctions derived from meeting ends.
#include "engine/curves/ends.h"
#include "engine/curves/junctions.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "tests/engine/curve_maps.h"
#include "tests/support/geos_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::engine;
using namespace vesk::test;
using render::Vec3;

namespace {

// The 32 x 32 map of cell size 3 (x and z from -48 to 48) with the given curves.
GridData mapWith(std::vector<Curve> curves) {
    GridData map = curveMap(32, 32, 3.0f);
    map.curves = std::move(curves);
    return map;
}

Curve tunnel(Curve c) {
    c.level = 2;
    return c;
}

// A bend starting anywhere within `scale` of the origin, its end within `span` of its start in
// x and z, random directions and handles up to `handle`.
Curve randomBend(std::mt19937& rng, float scale, float span, float handle) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    Curve c;
    c.startPoint = {scale * unit(rng), 0, scale * unit(rng)};
    c.endPoint = {c.startPoint[0] + span * unit(rng), 0, c.startPoint[2] + span * unit(rng)};
    const float a0 = 3.2f * unit(rng), a1 = 3.2f * unit(rng);
    c.startDir = {std::cos(a0), std::sin(a0)};
    c.endDir = {std::cos(a1), std::sin(a1)};
    c.startHandle = handle * std::fabs(unit(rng));
    c.endHandle = handle * std::fabs(unit(rng));
    return c;
}

TEST(CurveEnds, EndQuestions) {
    const Curve road = straightCurve(-10, 0, 10, 0);
    Curve lifted = road;  // the same curve: only height, flags and name differ
    lifted.startPoint[1] = lifted.endPoint[1] = 4.0f;
    lifted.flags = kCurveTram;
    lifted.name = "High Street";
    Curve other = road;
    other.kind = 1;

    // An express road along x whose first piece has its entry port on side +1 at x 4.5.
    const Curve express = straightCurve(0, 0, 36, 0, kCurveExpressRoad);
    const GridData expressOnly = mapWith({express});
    const Vec3 port = expressRampPorts(expressOnly, 0).at(0).point;
    const Curve rampOnPort = straightCurve(port.x, port.z, port.x - 20, port.z + 20, kCurveRamp);
    const Curve rampBeside = straightCurve(port.x + 5, port.z, port.x - 15, port.z + 20, kCurveRamp);

    const Curve expressEnd = straightCurve(-30, 0, 0, 0, kCurveExpressRoad);
    struct Case {
        const char* name;
        GridData map;
        Curve curve;
        std::function<bool(const GridData&, const Curve&)> check;
    } cases[] = {
        {"height, flags and name do not tell curves apart", mapWith({road, lifted}), road,
         [&](const GridData& m, const Curve& c) { return sameCurve(c, lifted) && curveFreeEnds(m, c) == kCurveBothEnds; }},
        {"another kind is another curve", mapWith({road, other}), road,
         [](const GridData& m, const Curve& c) { return !sameCurve(c, m.curves[1]) && curveFreeEnds(m, c) == 0; }},
        {"an end 0.1 from the edge pointing out is off the map", mapWith({}), straightCurve(30, 0, 47.9f, 0),
         [](const GridData& m, const Curve& c) {
             return curveEndOffMap(m, c, 1) && !curveEndOffMap(m, c, 0) && curveFreeEnds(m, c) == kCurveStart;
         }},
        {"a start 0.1 from the edge pointing out is off the map", mapWith({}), straightCurve(0, -47.9f, 0, -30),
         [](const GridData& m, const Curve& c) { return curveEndOffMap(m, c, 0) && curveFreeEnds(m, c) == kCurveEnd; }},
        {"an end at the edge running along it is on the map", mapWith({}), straightCurve(47.9f, -10, 47.9f, 10),
         [](const GridData& m, const Curve& c) { return !curveEndOffMap(m, c, 1) && curveFreeEnds(m, c) == kCurveBothEnds; }},
        {"a map without size has no edge", curveMap(0, 0, 3.0f), straightCurve(0, 0, 47.9f, 0),
         [](const GridData& m, const Curve& c) { return !curveEndOffMap(m, c, 1); }},
        {"flag 0x01 alone closes a start", mapWith({}), straightCurve(-10, 0, 10, 0, 0, kCurveStartJoinsRoad),
         [](const GridData& m, const Curve& c) { return curveFreeEnds(m, c) == kCurveEnd; }},
        {"flags 0x01 and 0x08 free it again", mapWith({road}),
         straightCurve(-10, 0, -10, 10, 0, kCurveStartJoinsRoad | kCurveStartFree),
         [](const GridData& m, const Curve& c) { return curveFreeEnds(m, c) == kCurveBothEnds; }},
        {"0x08 does not free a start off the map", mapWith({}),
         straightCurve(-47.9f, 0, -30, 0, 0, kCurveStartFree),
         [](const GridData& m, const Curve& c) { return curveFreeEnds(m, c) == kCurveEnd; }},
        {"a ramp end on a port is not free", mapWith({express, rampOnPort}), rampOnPort,
         [](const GridData& m, const Curve& c) {
             return curveEndOnRampPort(m, c, 0) && curveFreeEnds(m, c) == kCurveEnd;
         }},
        {"a ramp end beside a port is free", mapWith({express, rampBeside}), rampBeside,
         [](const GridData& m, const Curve& c) {
             return !curveEndOnRampPort(m, c, 0) && curveFreeEnds(m, c) == kCurveBothEnds;
         }},
        {"only ramps sit on ports", mapWith({express}), straightCurve(port.x, port.z, port.x - 20, port.z + 20),
         [](const GridData& m, const Curve& c) { return !curveEndOnRampPort(m, c, 0); }},
        {"continued by a curve of the same level", mapWith({road, straightCurve(10.1f, 0.1f, 20, 0)}), road,
         [](const GridData& m, const Curve& c) { return curveEndContinues(m, c, 1) && !curveEndContinues(m, c, 0); }},
        {"a tunnel does not continue a ground road", mapWith({road, tunnel(straightCurve(10, 0, 20, 0))}), road,
         [](const GridData& m, const Curve& c) { return !curveEndContinues(m, c, 1); }},
        {"an express end meeting a large road at 45 degrees", mapWith({armCurve(0, 0, 45, 30, 1)}), expressEnd,
         [](const GridData& m, const Curve& c) { return curveExpressTransition(m, c, 1) == -1; }},
        {"an express end meeting a large road head-on", mapWith({straightCurve(0, 0, 30, 0, 1)}), expressEnd,
         [](const GridData& m, const Curve& c) { return curveExpressTransition(m, c, 1) == 1; }},
        {"an express end meeting an avenue back to back", mapWith({straightCurve(30, 0, 0, 0, 2)}), expressEnd,
         [](const GridData& m, const Curve& c) { return curveExpressTransition(m, c, 1) == 2; }},
        {"a large road has no express transition", mapWith({straightCurve(0, 0, 30, 0, 1)}),
         straightCurve(-30, 0, 0, 0, 1), [](const GridData& m, const Curve& c) { return curveExpressTransition(m, c, 1) == -1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.check(c.map, c.curve));
        const CurveEndIndex index(c.map);
        EXPECT_EQ(curveFreeEnds(c.map, c.curve, &index), curveFreeEnds(c.map, c.curve));
    }
}

// Free ends found through the end index are those of the walk over every curve: ends just inside
// and just outside the meeting distance on either axis, a curve with no finite end, a copy of the
// curve itself, and a crowd of short roads.
TEST(CurveEnds, FreeEndsThroughTheIndex) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Curve> curves = {
        straightCurve(-10, 0, 10, 0),        straightCurve(10.19f, 0, 20, 5),  straightCurve(-10.21f, 0, -20, 5),
        straightCurve(-10, -0.19f, -20, -9), straightCurve(0, 20, 0, 30),      straightCurve(0.0f, 30.2f, 5, 40),
        straightCurve(nan, 0, 0, 20),        straightCurve(-10, 0, 10, 0),
    };
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> at(-40.0f, 40.0f), jitter(-0.3f, 0.3f);
    for (int i = 0; i < 200; ++i) {
        const Curve& prior = curves[rng() % curves.size()];
        const float x = i % 2 ? prior.endPoint[0] + jitter(rng) : at(rng), z = i % 2 ? prior.endPoint[2] + jitter(rng) : at(rng);
        curves.push_back(straightCurve(x, z, x + 3.0f + jitter(rng), z + 2.0f));
    }
    const GridData map = mapWith(curves);
    const CurveEndIndex index(map);
    int free = 0, closed = 0;
    for (std::size_t i = 0; i < map.curves.size(); ++i) {
        const CurveEnds walked = curveFreeEnds(map, map.curves[i]);
        EXPECT_EQ(curveFreeEnds(map, map.curves[i], &index), walked) << "curve " << i;
        free += (walked & kCurveStart) != 0;
        closed += (walked & kCurveStart) == 0;
    }
    const auto startFree = [&](std::size_t i) { return (curveFreeEnds(map, map.curves[i], &index) & kCurveStart) != 0; };
    EXPECT_FALSE(startFree(1));  // 0.19 from an end in x
    EXPECT_TRUE(startFree(2));   // 0.21 away
    EXPECT_FALSE(startFree(3));  // 0.19 off in z
    EXPECT_TRUE(startFree(5));   // 0.2 off is apart
    EXPECT_GT(free, 20);
    EXPECT_GT(closed, 20);
}

TEST(CurveEnds, OneWayChains) {
    const Curve a = straightCurve(-20, 0, 0, 0, 0, kCurveOneWay);
    const Curve b = straightCurve(0, 0, 20, 0, 0, kCurveOneWay);
    const Curve twoWay = straightCurve(-20, 0, 0, 0);
    struct Case {
        const char* name;
        std::vector<Curve> curves;
        Curve curve;
        float startTrim, endTrim;
        bool startOpen, endOpen;
    } cases[] = {
        {"a two-way curve", {twoWay}, twoWay, 0, 0, false, false},
        {"a two-way curve in no junction", {}, twoWay, -1, -1, false, false},
        {"a lone one-way curve", {a}, a, 0, 0, true, true},
        {"an end inside a junction", {a}, a, 0, 4, true, false},
        {"fed by another one-way curve", {a, b}, b, 0, 0, false, true},
        {"taken on by another one-way curve", {a, b}, a, 0, 0, true, false},
        {"a two-way neighbour does not take it on", {a, straightCurve(0, 0, 20, 0)}, a, 0, 0, true, true},
        {"a one-way curve head to head does not take it on", {a, reversedCurve(b)}, a, 0, 0, true, true},
        {"an end 0.19 off along x still feeds it", {a, straightCurve(0.19f, 0, 20, 0, 0, kCurveOneWay)}, a, 0, 0, true, false},
        {"an end 0.19 off along z still feeds it", {a, straightCurve(0, 0.19f, 20, 0, 0, kCurveOneWay)}, a, 0, 0, true, false},
        {"an end 0.21 off is apart", {a, straightCurve(0.21f, 0, 20, 0, 0, kCurveOneWay)}, a, 0, 0, true, true},
        {"its own copy does not take it on", {a, a}, a, 0, 0, true, true},
        {"among curves away and a two-way one at the same end", {straightCurve(40, 40, 60, 40, 0, kCurveOneWay),
                                                                  straightCurve(0, 0, 0, 20), a, b},
         a, 0, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GridData map = mapWith(c.curves);
        const CurveEndIndex index(map);
        // Every curve walked, and the ends looked up in the index: the same answer.
        for (const CurveEndIndex* given : {static_cast<const CurveEndIndex*>(nullptr), &index}) {
            SCOPED_TRACE(given ? "with the end index" : "walking every curve");
            bool startOpen = !c.startOpen, endOpen = !c.endOpen;
            curveOneWayMeets(map, c.curve, c.startTrim, c.endTrim, startOpen, endOpen, given);
            EXPECT_EQ(startOpen, c.startOpen);
            EXPECT_EQ(endOpen, c.endOpen);
        }
    }
}

// The strips index against a walk of every point: the same points meet each probe, with points
// on strip edges (multiples of 0.5 and just beside them), many on one line across, far out
// where a float's step exceeds the meeting distance, and not finite.
TEST(CurveEnds, PointStripsFindWhatAWalkFinds) {
    std::mt19937 rng(11);
    const float edges[] = {0.0f, 0.5f, -0.5f, 10.0f, -10.25f, 0.2f, 0.25f, 1e7f, -3e8f, 1e30f};
    std::uniform_real_distribution<float> nudge(-0.3f, 0.3f), line(-50.0f, 50.0f);
    std::uniform_int_distribution<int> pick(0, 9);
    auto coordinate = [&]() {
        switch (rng() % 4) {
        case 0: return edges[pick(rng)];
        case 1: return edges[pick(rng)] + nudge(rng);
        case 2: return std::nextafter(edges[pick(rng)], rng() % 2 ? 1e38f : -1e38f);
        default: return line(rng);
        }
    };
    struct P {
        float x, z;
    };
    std::vector<P> points;
    for (int i = 0; i < 3000; ++i) points.push_back({coordinate(), coordinate()});
    for (int i = 0; i < 200; ++i) points.push_back({5.0f, line(rng)});  // one line across
    points.push_back({std::numeric_limits<float>::quiet_NaN(), 0.0f});
    points.push_back({0.0f, std::numeric_limits<float>::infinity()});
    PointStrips strips;
    for (std::size_t i = 0; i < points.size(); ++i) strips.add(points[i].x, points[i].z, static_cast<int>(i));
    strips.finish();
    std::size_t met = 0;
    for (int q = 0; q < 3000; ++q) {
        const P probe = q < 2500 ? points[static_cast<std::size_t>(q)] : P{coordinate(), coordinate()};
        std::vector<int> walk, found;
        for (std::size_t i = 0; i < points.size(); ++i)
            if (curvePointsMeet(points[i].x, points[i].z, probe.x, probe.z)) walk.push_back(static_cast<int>(i));
        strips.forEachNear(probe.x, probe.z, [&](float x, float z, int id) {
            EXPECT_EQ(x, points[static_cast<std::size_t>(id)].x);
            EXPECT_EQ(z, points[static_cast<std::size_t>(id)].z);
            if (curvePointsMeet(x, z, probe.x, probe.z)) found.push_back(id);
        });
        std::sort(found.begin(), found.end());
        ASSERT_EQ(found, walk) << "probe " << probe.x << ", " << probe.z;
        met += walk.size();
    }
    EXPECT_GT(met, 3000u);  // most probes meet more than themselves
}

TEST(CurveEnds, TunnelPortals) {
    // A 30-unit small-road tunnel: 3 pieces of 10.
    const Curve t = tunnel(straightCurve(-15, 0, 15, 0));
    ASSERT_NEAR(curveLength(t), 30.0f, 1e-3);
    const GridData alone = mapWith({t});
    const GridData continued = mapWith({tunnel(straightCurve(-25, 0, -15, 0)), t, tunnel(straightCurve(15, 0, 25, 0))});
    const GridData groundNeighbours = mapWith({straightCurve(-25, 0, -15, 0), t, straightCurve(15, 0, 25, 0)});
    struct Case {
        float arc;
        bool open;
    } cases[] = {{0, true}, {9.9f, true}, {10.2f, false}, {15, false}, {19.8f, false}, {20.1f, true}, {30, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arc);
        EXPECT_EQ(curveTunnelOpen(alone, t, c.arc, 0, 0.0f), c.open);
        EXPECT_EQ(curveTunnelOpen(groundNeighbours, t, c.arc, 0, 0.0f), c.open);
        EXPECT_FALSE(curveTunnelOpen(continued, t, c.arc, 0, 0.0f));
        // Measured along a shape extended at a free start, arcs shift by the extension (3).
        EXPECT_EQ(curveTunnelOpen(alone, t, c.arc + 3.0f, kCurveStart, 0.0f), c.open);
    }
    EXPECT_TRUE(curveTunnelOpen(alone, t, 12.5f, 0, 3.0f));   // the margin widens the portal
    EXPECT_TRUE(curveTunnelOpen(alone, straightCurve(-15, 0, 15, 0), 15, 0, 0.0f));  // not a tunnel
}

TEST(RampPorts, PortsOfExpressRoads) {
    const GridData map = mapWith({straightCurve(0, 0, 30, 0, kCurveExpressRoad), straightCurve(0, 10, 36, 10, kCurveExpressRoad),
                                  straightCurve(0, 20, 36, 20, kCurveLargeRoad)});
    EXPECT_EQ(expressRampPorts(map, 0).size(), 4u);
    const std::vector<RampPort> ports = expressRampPorts(map, 1);
    ASSERT_EQ(ports.size(), 8u);
    EXPECT_TRUE(expressRampPorts(map, 2).empty());
    EXPECT_TRUE(expressRampPorts(map, -1).empty());
    EXPECT_TRUE(expressRampPorts(map, 3).empty());

    // Two pieces stretched to 18; the side vector of a road along +x points to +z.
    struct Expected {
        int piece, side;
        bool enter;
        float arc, x, z, dx, dz;
    } expected[] = {
        {0, 1, true, 9, 4.5f, 28, -0.7071f, 0.7071f},   {0, 1, false, 9, 13.5f, 28, 0.7071f, 0.7071f},
        {0, -1, true, 9, 13.5f, -8, 0.7071f, -0.7071f}, {0, -1, false, 9, 4.5f, -8, -0.7071f, -0.7071f},
        {1, 1, true, 27, 22.5f, 28, -0.7071f, 0.7071f},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const Expected& e = expected[i];
        const RampPort& p = ports[i];
        EXPECT_EQ(p.curve, 1);
        EXPECT_EQ(p.piece, e.piece);
        EXPECT_EQ(p.side, e.side);
        EXPECT_EQ(p.enter, e.enter);
        EXPECT_NEAR(p.arc, e.arc, 1e-3);
        EXPECT_NEAR(p.point.x, e.x, 1e-3);
        EXPECT_NEAR(p.point.z, e.z, 1e-3);
        EXPECT_NEAR(p.dir.x, e.dx, 1e-4);
        EXPECT_NEAR(p.dir.z, e.dz, 1e-4);
        EXPECT_EQ(p.ramp, -1);
    }
    float sideways = 0, forward = 0;
    rampPortBend(ports[0], sideways, forward);
    EXPECT_EQ(sideways, 1.0f);
    EXPECT_EQ(forward, 3.0f);
    rampPortBend(ports[2], sideways, forward);
    EXPECT_EQ(sideways, -1.0f);
    EXPECT_EQ(forward, 3.0f);
    rampPortBend(ports[3], sideways, forward);
    EXPECT_EQ(sideways, 1.0f);
    EXPECT_EQ(forward, -3.0f);
}

TEST(RampPorts, UsedPortsNameTheirRamp) {
    const Curve express = straightCurve(0, 0, 36, 0, kCurveExpressRoad);
    const GridData probe = mapWith({express});
    const std::vector<RampPort> ports = expressRampPorts(probe, 0);
    // Ramp 1 leaves the first entry port with its start; ramp 2 arrives at the second exit port.
    const Curve rampOut = straightCurve(ports[0].point.x, ports[0].point.z, ports[0].point.x - 20, ports[0].point.z + 20, kCurveRamp);
    const Curve rampIn = straightCurve(ports[7].point.x + 20, ports[7].point.z - 20, ports[7].point.x, ports[7].point.z, kCurveRamp);
    const std::vector<RampPort> used = usedRampPorts(mapWith({express, rampOut, rampIn}));
    ASSERT_EQ(used.size(), 2u);
    EXPECT_EQ(used[0].ramp, 1);
    EXPECT_EQ(used[0].rampEnd, 0);
    EXPECT_EQ(used[0].piece, 0);
    EXPECT_TRUE(used[0].enter);
    EXPECT_EQ(used[1].ramp, 2);
    EXPECT_EQ(used[1].rampEnd, 1);
    EXPECT_EQ(used[1].piece, 1);
    EXPECT_FALSE(used[1].enter);
    EXPECT_TRUE(usedRampPorts(mapWith({express})).empty());
    EXPECT_TRUE(usedRampPorts(mapWith({rampOut})).empty());
}

std::vector<Curve> star(std::initializer_list<float> degrees, int kind = 0, float length = 30.0f) {
    std::vector<Curve> out;
    for (const float d : degrees) out.push_back(armCurve(0, 0, d, length, kind));
    return out;
}

TEST(CurveJunctions, WhichEndsMakeAJunction) {
    const Curve toOrigin = straightCurve(-30, 0, 0, 0);
    struct Case {
        const char* name;
        std::vector<Curve> curves;
        std::size_t junctions, arms;
        float radius;
    } cases[] = {
        {"three small roads at 120 degrees", star({0, 120, 240}), 1, 3, 7.0f},
        {"four small roads at 90 degrees", star({0, 90, 180, 270}), 1, 4, 7.0f},
        {"a straight continuation", {toOrigin, straightCurve(0, 0, 30, 0)}, 0, 0, 0},
        {"two roads at 90 degrees", {toOrigin, armCurve(0, 0, 90, 30)}, 1, 2, 7.0f},
        {"a small road and an alley", {toOrigin, armCurve(0, 0, 90, 30, kCurveAlley)}, 0, 0, 0},
        {"a small road and a ramp", {toOrigin, armCurve(0, 0, 90, 30, kCurveRamp)}, 1, 2, 7.0f},
        {"three double tracks", star({0, 120, 240}, kCurveDoubleTrack), 0, 0, 0},
        {"three alleys", star({0, 120, 240}, kCurveAlley), 1, 3, 2.0f},
        {"large roads at 20 degrees", star({0, 20}, kCurveLargeRoad), 1, 2, 40.0f},
        {"ends 0.2 apart do not meet", {toOrigin, armCurve(0.2f, 0, 90, 30), armCurve(0, 0.2f, 200, 30)}, 0, 0, 0},
        {"a lone end", {toOrigin}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<CurveJunction> found = findCurveJunctions(mapWith(c.curves));
        ASSERT_EQ(found.size(), c.junctions);
        if (found.empty()) continue;
        EXPECT_EQ(found[0].arms.size(), c.arms);
        EXPECT_NEAR(found[0].radius, c.radius, 1e-4);
    }
}

TEST(CurveJunctions, ArmsOfThreeRoads) {
    // Listed out of angle order; one arm is shorter than the radius and one ends at the centre.
    std::vector<Curve> curves = {armCurve(0, 0, 120, 30), armCurve(0, 0, -120, 5), reversedCurve(armCurve(0, 0, 0, 30))};
    curves[2].flags = kCurveOneWay | kCurveTram;
    const GridData map = mapWith(curves);
    const std::vector<CurveJunction> found = findCurveJunctions(map);
    ASSERT_EQ(found.size(), 1u);
    const CurveJunction& j = found[0];
    EXPECT_EQ(j.kind, 0);
    EXPECT_NEAR(j.center.x, 0.0f, 1e-5);
    EXPECT_NEAR(j.center.z, 0.0f, 1e-5);
    ASSERT_EQ(j.arms.size(), 3u);
    // Sorted by angle: -120, 0, 120.
    EXPECT_EQ(j.arms[0].curve, 1);
    EXPECT_EQ(j.arms[1].curve, 2);
    EXPECT_EQ(j.arms[2].curve, 0);
    for (std::size_t i = 1; i < j.arms.size(); ++i)
        EXPECT_LT(std::atan2(j.arms[i - 1].point.z, j.arms[i - 1].point.x), std::atan2(j.arms[i].point.z, j.arms[i].point.x));

    const CurveArm& shortArm = j.arms[0];
    EXPECT_EQ(shortArm.end, 0);
    EXPECT_NEAR(shortArm.trim, curveLength(curves[1]), 1e-4);  // wholly inside the circle
    EXPECT_NEAR(shortArm.point.x, curves[1].endPoint[0], 1e-4);

    const CurveArm& oneWay = j.arms[1];
    EXPECT_EQ(oneWay.end, 1);
    EXPECT_EQ(oneWay.oneWay, 1);
    EXPECT_TRUE(oneWay.tram);
    EXPECT_NEAR(oneWay.trim, 7.0f, 0.12f);
    EXPECT_NEAR(std::hypot(oneWay.point.x, oneWay.point.z), 7.0f, 0.12f);
    EXPECT_NEAR(oneWay.dir.x, 1.0f, 1e-5);  // away from the junction
    Vec3 tram;
    EXPECT_FALSE(junctionTramEnd(j, oneWay, false, tram));
    ASSERT_TRUE(junctionTramEnd(j, oneWay, true, tram));
    EXPECT_NEAR(tram.z, -1.5f, 1e-5);  // arriving: against the arm's left normal

    const CurveArm& twoWay = j.arms[2];
    EXPECT_EQ(twoWay.oneWay, 0);
    EXPECT_FALSE(twoWay.tram);
    EXPECT_TRUE(junctionTramEnd(j, twoWay, false, tram));

    float startTrim = -1, endTrim = -1;
    curveTrims(found, 2, startTrim, endTrim);
    EXPECT_EQ(startTrim, 0.0f);
    EXPECT_EQ(endTrim, oneWay.trim);
    curveTrims(found, 9, startTrim, endTrim);
    EXPECT_EQ(startTrim + endTrim, 0.0f);
    // The table of every curve's trims gives the same, and zeros for curves in no junction.
    const std::vector<std::pair<float, float>> table = curveTrimTable(found, 12);
    ASSERT_EQ(table.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        curveTrims(found, i, startTrim, endTrim);
        EXPECT_EQ(table[static_cast<std::size_t>(i)], std::make_pair(startTrim, endTrim)) << "curve " << i;
    }
    EXPECT_EQ(table[2].second, oneWay.trim);
    EXPECT_TRUE(curveTrimTable(found, 0).empty());
}

TEST(CurveJunctions, FiltersAndCurveEnds) {
    std::vector<Curve> curves = star({0, 120, 240});
    for (const Curve& c : star({0, 90, 180, 270}, kCurveAlley)) {
        Curve moved = c;
        moved.startPoint[0] += 20;
        moved.endPoint[0] += 20;
        curves.push_back(moved);
    }
    const GridData map = mapWith(curves);
    EXPECT_EQ(findCurveJunctions(map).size(), 2u);
    const std::vector<Vec3> none;
    EXPECT_TRUE(findCurveJunctions(map, &none).empty());
    const std::vector<Vec3> nearAlleys{{20.9f, 0, -0.9f}};
    const std::vector<CurveJunction> alleys = findCurveJunctions(map, &nearAlleys);
    ASSERT_EQ(alleys.size(), 1u);
    EXPECT_EQ(alleys[0].kind, kCurveAlley);
    EXPECT_NEAR(alleys[0].radius, 2.0f, 1e-4);  // 1.5 / tan(45) + 0.5

    // A small road from the alley junction to the road junction: only the road junction is its.
    const std::vector<CurveJunction> atEnds = junctionsAtCurveEnds(map, straightCurve(20, 0, 0, 0));
    ASSERT_EQ(atEnds.size(), 1u);
    EXPECT_EQ(atEnds[0].kind, 0);
    const std::vector<CurveJunction> alleyEnds = junctionsAtCurveEnds(map, straightCurve(20, 0, 0, 0, kCurveAlley));
    ASSERT_EQ(alleyEnds.size(), 1u);
    EXPECT_EQ(alleyEnds[0].kind, kCurveAlley);

    int x0, z0, x1, z1;
    junctionCells(map, atEnds[0], x0, z0, x1, z1);
    // Outline within about 7 of the centre, widened by 3: cells of world -10 .. 10.
    EXPECT_GE(x0, 12);
    EXPECT_LE(x0, 13);
    EXPECT_GE(x1, 18);
    EXPECT_LE(x1, 19);
    junctionCells(map, CurveJunction{}, x0, z0, x1, z1);
    EXPECT_GT(x0, x1);
    EXPECT_GT(z0, z1);
}

TEST(CurveJunctions, EndsThatAreNotFiniteMeetNothing) {
    std::vector<Curve> curves = star({0, 120, 240});
    Curve broken = armCurve(0, 0, 60, 30);
    broken.startPoint[0] = std::numeric_limits<float>::quiet_NaN();
    curves.insert(curves.begin(), broken);
    const std::vector<CurveJunction> found = findCurveJunctions(mapWith(curves));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].arms.size(), 3u);
}

// Arms at angles 0 and 200 degrees, 7 from the centre: a hand-made junction for the outline.
CurveJunction twoArms(float degreesB) {
    CurveJunction j;
    j.center = {0, 2, 0};
    j.radius = 7;
    for (const float d : {degreesB, 0.0f}) {
        const float a = d * 3.14159265f / 180.0f;
        CurveArm arm;
        arm.point = {7 * std::cos(a), 2, 7 * std::sin(a)};
        arm.dir = {std::cos(a), 0, std::sin(a)};
        j.arms.push_back(arm);
    }
    return j;
}

bool holds(const std::vector<Vec3>& outline, float x, float z) {
    return std::any_of(outline.begin(), outline.end(),
                       [&](const Vec3& p) { return std::fabs(p.x - x) < 1e-4f && std::fabs(p.z - z) < 1e-4f; });
}

TEST(CurveJunctions, OutlinePassesBehindTheCentre) {
    // Sorted arms: 200 degrees (as -160) first, then 0. From arm 0 round to arm -160 is 200 degrees.
    const CurveJunction j = twoArms(-160.0f);
    const std::vector<Vec3> outline = junctionOutline(j, 1, 0.0f, 4);
    // S is 6 (the half width) to the left of arm 0's direction from the centre; T 6 to the right
    // of the other arm's.
    const float b = -160.0f * 3.14159265f / 180.0f;
    EXPECT_TRUE(holds(outline, 0.0f, 6.0f));
    EXPECT_TRUE(holds(outline, -std::sin(b) * -6.0f, std::cos(b) * -6.0f));
    for (const Vec3& p : outline) EXPECT_EQ(p.y, 2.0f);
    // Two arm points each, 4 corner points one way, S, 2 on the arc and T the other way.
    EXPECT_EQ(outline.size(), 12u);
    int onCircle = 0;
    for (const Vec3& p : outline) onCircle += std::fabs(std::hypot(p.x, p.z) - 6.0f) < 1e-4f;
    EXPECT_EQ(onCircle, 4);
    // Even without corner segments the way behind the centre keeps S and T.
    EXPECT_EQ(junctionOutline(j, 1, 0.0f, 0).size(), 6u);
    // The kerb line of small roads lies 3 out.
    EXPECT_TRUE(holds(junctionOutline(j, 0, 0.0f, 4), 0.0f, 3.0f));
    EXPECT_TRUE(insideOutline(outline, 0.0f, 0.0f));
    EXPECT_FALSE(insideOutline(outline, 0.0f, -20.0f));
}

TEST(CurveJunctions, OutlineCornersAndInsideTest) {
    const std::vector<CurveJunction> found = findCurveJunctions(mapWith(star({0, 90, 180, 270})));
    ASSERT_EQ(found.size(), 1u);
    const std::vector<Vec3> outline = junctionOutline(found[0], 1, 0.0f, 6);
    EXPECT_EQ(outline.size(), 4u * (2 + 6));
    EXPECT_TRUE(insideOutline(outline, 0, 0));
    EXPECT_TRUE(insideOutline(outline, 6.5f, 5.5f));   // on the arm beyond the corner
    EXPECT_FALSE(insideOutline(outline, 6.5f, 6.5f));  // in the rounded corner's hollow
    EXPECT_FALSE(insideOutline({}, 0, 0));
    EXPECT_TRUE(junctionOutline(CurveJunction{}, 1, 0.0f, 6).empty());
    // The corners of an inset outline lie inside the outer one (its arm points share the arm's edge line).
    const std::vector<Vec3> inset = junctionOutline(found[0], 1, -0.6f, 6);
    ASSERT_EQ(inset.size(), outline.size());
    for (std::size_t i = 0; i < inset.size(); ++i)
        if (i % 8 >= 2) {
            EXPECT_TRUE(insideOutline(outline, inset[i].x, inset[i].z)) << i;
        }

    // A corner whose angle is not finite ends (the arms' directions are NaN).
    CurveJunction broken = found[0];
    broken.arms[1].point.x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(junctionOutline(broken, 1, 0.0f, 6).empty());
}

TEST(CurveJunctions, RoundaboutAvenueRing) {
    CurveJunction j;
    for (const int end : {1, 0}) {
        CurveArm arm;
        arm.kind = kCurveAvenue;
        arm.roundabout = true;
        arm.oneWay = end == 1 ? 1 : 2;
        arm.end = end;
        const float a = end == 1 ? -1.0f : 1.0f;
        arm.point = {16 * std::cos(a), 0, 16 * std::sin(a)};
        arm.dir = {std::cos(a), 0, std::sin(a)};
        j.arms.push_back(arm);
    }
    const std::vector<Vec3> outline = junctionOutline(j, 1, 0.0f, 3);
    // Arm 0 (end 1): its left edge is the ring side, width 0, so PL is its point.
    EXPECT_NEAR(outline[1].x, j.arms[0].point.x, 1e-5);
    EXPECT_NEAR(outline[1].z, j.arms[0].point.z, 1e-5);
    // The ring corner runs through the junction: its middle point is the centre.
    EXPECT_NEAR(outline[3].x, 0.0f, 1e-4);
    EXPECT_NEAR(outline[3].z, 0.0f, 1e-4);
    EXPECT_EQ(outline.size(), 10u);  // per arm its two points and three corner points
}

// GEOS as the reference: the distance from points to a curve's sampled polyline, and points
// inside junction outlines (where the outline is a valid polygon and the point not on its edge).
TEST(CurveGeometryAgainstGeos, NearestDistanceAndInsideOutline) {
    std::mt19937 rng(57);
    std::uniform_real_distribution<float> coord(-40.0f, 40.0f), angle(-3.14159f, 3.14159f), handle(0.0f, 20.0f),
        around(-60.0f, 60.0f);
    for (int n = 0; n < 40; ++n) {
        Curve c;
        c.startPoint = {coord(rng), 0, coord(rng)};
        c.endPoint = {coord(rng), 0, coord(rng)};
        const float a0 = angle(rng), a1 = angle(rng);
        c.startDir = {std::cos(a0), std::sin(a0)};
        c.endDir = {std::cos(a1), std::sin(a1)};
        c.startHandle = handle(rng);
        c.endHandle = handle(rng);
        const std::vector<CurveSample> samples = curveSamples(c);
        PlanePoints line;
        for (const CurveSample& s : samples) line.push_back({s.position.x, s.position.z});
        for (int k = 0; k < 20; ++k) {
            const float x = around(rng), z = around(rng);
            float distance = 0, arc = 0;
            curveNearest(samples, x, z, distance, arc);
            const double reference = geosDistanceToLine(line, x, z);
            EXPECT_NEAR(std::fabs(distance), reference, 1e-3 + reference * 1e-5) << "curve " << n << " point " << x << ", " << z;
        }
    }

    int compared = 0;
    for (int n = 0; n < 40; ++n) {
        const int arms = 3 + static_cast<int>(rng() % 3);
        std::vector<Curve> curves;
        for (int k = 0; k < arms; ++k)
            curves.push_back(armCurve(0, 0, angle(rng) * 57.2958f, 30, static_cast<int>(rng() % 3)));
        const std::vector<CurveJunction> found = findCurveJunctions(mapWith(curves));
        if (found.empty()) continue;
        const int segments[] = {4, 6, 12};
        const std::vector<Vec3> outline = junctionOutline(found[0], static_cast<int>(rng() % 2), -0.2f, segments[rng() % 3]);
        PlanePoints ring;
        for (const Vec3& p : outline) ring.push_back({p.x, p.z});
        for (int k = 0; k < 50; ++k) {
            const float x = around(rng) * 0.5f, z = around(rng) * 0.5f;
            const GeosPlacement reference = geosPlacement(ring, x, z);
            if (!reference.valid || reference.distanceToRing < 1e-3) continue;
            ++compared;
            EXPECT_EQ(insideOutline(outline, x, z), reference.inside) << "junction " << n << " point " << x << ", " << z;
        }
    }
    EXPECT_GT(compared, 500);
}

// The control-point box never rules out a curve whose samples come within reach: random bends at
// several scales, points on, beside and far from them; far points are ruled out.
TEST(CurveOutOfReach, NeverRulesOutACurveWithinReach) {
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (const float scale : {1.0f, 50.0f, 1e4f}) {
        for (int n = 0; n < 16; ++n) {
            const Curve c = randomBend(rng, scale, 60, 30);
            const std::vector<CurveSample> samples = curveSamples(c);
            for (std::size_t k = 0; k < samples.size(); k += 16) {
                const Vec3& p = samples[k].position;
                for (const float spread : {0.0f, 5.0f, 40.0f}) {
                    const float x = p.x + spread * unit(rng), z = p.z + spread * unit(rng);
                    float distance = 0, arc = 0;
                    curveNearest(samples, x, z, distance, arc);
                    for (const float reach : {1.0f, 7.0f, 29.0f}) {
                        if (curveOutOfReach(c, x, z, reach)) {
                            EXPECT_GT(std::fabs(distance), reach) << "scale " << scale << " curve " << n;
                        }
                    }
                }
            }
            EXPECT_TRUE(curveOutOfReach(c, c.startPoint[0] + 500, c.startPoint[2], 29.0f));
            EXPECT_FALSE(curveOutOfReach(c, c.endPoint[0], c.endPoint[2], 0.0f));
        }
    }
}

// The index gives curveNearest's answer bit for bit, one point at a time and 16 at a time: random
// bends near and far from the origin, points on, near and far from them, a curve of zero length
// and shapes holding NaN points.
TEST(CurveNearestIndex, SameAnswerAsTheFullScan) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<std::vector<CurveSample>> shapes;
    for (const float scale : {1.0f, 50.0f, 1e5f}) {
        for (int n = 0; n < 12; ++n) {
            const Curve c = randomBend(rng, scale, 40, 20);
            shapes.push_back(curveShape(c, static_cast<CurveEnds>(n % 2 ? kCurveBothEnds : 0)));
        }
    }
    shapes.push_back(curveSamples(Curve{}));  // every sample at the origin
    std::vector<CurveSample> broken = shapes[3];
    broken[40].position.x = std::numeric_limits<float>::quiet_NaN();
    broken[200].position.z = std::numeric_limits<float>::infinity();
    shapes.push_back(broken);
    shapes.push_back({});
    shapes.push_back({shapes[0][0]});

    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const std::vector<CurveSample>& shape = shapes[i];
        const CurveNearestIndex index(shape);
        std::vector<std::pair<float, float>> points;
        for (std::size_t k = 0; k < shape.size(); k += 37) {
            const Vec3& p = shape[k].position;
            points.push_back({p.x, p.z});  // on a sample
            points.push_back({p.x + 3 * unit(rng), p.z + 3 * unit(rng)});
            points.push_back({p.x + 60 * unit(rng), p.z + 60 * unit(rng)});
        }
        points.push_back({0, 0});
        for (const auto& [x, z] : points) {
            float d1 = 0, a1 = 0, d2 = 1, a2 = 1;
            curveNearest(shape, x, z, d1, a1);
            index.nearest(x, z, d2, a2);
            EXPECT_EQ(d1, d2) << "shape " << i << " point " << x << ", " << z;
            EXPECT_EQ(a1, a2) << "shape " << i << " point " << x << ", " << z;
            for (const float limit : {0.5f, 6.0f}) {
                if (index.fartherThan(x, z, limit)) {
                    EXPECT_GT(std::fabs(d1), limit) << "shape " << i;
                }
            }
            // The 16 slots of a cell of 3 units (and of a far larger one) with this corner, all at
            // once: each the full scan's answer, or false only when every one lies beyond the limit.
            for (const float step : {0.75f, 40.0f})
                for (const float limit : {1.0f, 9.0f, -1.0f}) {
                    const float xs[4] = {x, x + step, x + 2 * step, x + 3 * step};
                    const float zs[4] = {z, z + step, z + 2 * step, z + 3 * step};
                    float ds[16], arcs[16];
                    const bool found = index.nearest16(xs, zs, limit, ds, arcs);
                    for (int k = 0; k < 16; ++k) {
                        float d = 0, a = 0;
                        curveNearest(shape, xs[k & 3], zs[k >> 2], d, a);
                        if (!found) {
                            EXPECT_GT(std::fabs(d), limit) << "shape " << i << " slot " << k;
                            continue;
                        }
                        EXPECT_EQ(ds[k], d) << "shape " << i << " point " << x << ", " << z << " slot " << k;
                        EXPECT_EQ(arcs[k], a) << "shape " << i << " point " << x << ", " << z << " slot " << k;
                    }
                }
        }
    }
}

} // namespace
