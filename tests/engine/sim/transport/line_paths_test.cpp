// The transport lines' path strips: the segments between stops, the temporary-path material, the
// strip shapes of road, boat and helicopter legs, the cache keyed by the leg and the line type, the
// distance cull and the switch that hides them, on the recording device.
#include "engine/scene/models/line_paths.h"
#include "engine/scene/models/vehicle_collector.h"
#include "tests/engine/particles/sim_particle_city.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace vesk::engine {
namespace {

using render::Vec3;
using script::Value;
using test::SimParticleCity;

// A line of `stops` stops on the city's graph whose every leg runs over `legNodes` lane nodes
// (taken in graph order); its object is a visible "gsTransportLine".
sim::LineState& lpLine(SimParticleCity& c, int stops, int legNodes = 2, sim::LineType type = sim::LineType::Bus) {
    sim::LineState line;
    line.type = type;
    // Both the object and its `visible` field are needed: a line lacking either is skipped by the
    // collector, as LinesThatShowNothing checks.
    line.object = c.vm().newObject(c.vm().findClass("gsTransportLine"), nullptr);
    c.vm().setMember(Value::object(line.object.get()), u"visible", Value::boolean(true));
    for (int i = 0; i < stops; ++i) {
        sim::LineStopState stop;
        stop.legPath.resize(std::size_t(legNodes));
        // Leg i takes the next block of node indices: with two nodes per leg, stop 0 gets 0 and 1,
        // stop 1 gets 2 and 3. The last stop gets a leg as well, so whether that leg is drawn
        // depends on `closed` alone. legNodes must be at least 1, because front() and back() are
        // taken next.
        std::iota(stop.legPath.begin(), stop.legPath.end(), i * legNodes);
        stop.legStart = stop.legPath.front();
        stop.legEnd = stop.legPath.back();
        stop.legReachable = 1;
        line.stops.push_back(std::move(stop));
    }
    c.s().lines.push_back(std::move(line));
    // The reference points into the vector of lines and would dangle if a second line made it
    // grow, so the tests add one line per city.
    return c.s().lines.back();
}

std::vector<render::DrawItem> lpCollect(SimParticleCity& c, const Vec3& camera = {0, 0, 0}, float drawDistance = 1000) {
    std::vector<render::DrawItem> items;
    // The items point at meshes and materials owned by the line, so they are usable only as long
    // as the line keeps them.
    collectLinePaths(*c.world.display, c.vm(), c.s(), camera, drawDistance, items);
    return items;
}

std::size_t lpVertices(const render::MeshData& mesh) { return mesh.positions.size() / 3; }

TEST(LinePaths, OneSegmentPerStopPairAndTheCircularLineClosesTheLoop) {
    for (const auto& [closed, segments] : {std::pair{0, 2u}, std::pair{1, 3u}}) {
        SimParticleCity c;
        sim::LineState& line = lpLine(c, 3);
        line.closed = std::uint8_t(closed);
        const auto items = lpCollect(c);
        ASSERT_EQ(items.size(), segments) << "closed " << closed;
        for (std::size_t i = 0; i < segments; ++i) {
            // Comparing addresses shows that the item draws the strip cached on the stop where the
            // segment starts.
            EXPECT_EQ(items[i].mesh, line.stops[i].strip.get()) << i;
            EXPECT_EQ(items[i].materials, &line.pathMaterial) << i;
            EXPECT_EQ(items[i].transform.m[12], 0);
        }
        ASSERT_EQ(line.pathMaterial.size(), 1u);
        ASSERT_EQ(line.tempPathMaterial.size(), 1u);
        if (!closed) EXPECT_FALSE(line.stops[2].strip) << "the last stop has no segment";
    }
}

TEST(LinePaths, ASegmentNextToATemporaryStopUsesTheTemporaryMaterial) {
    SimParticleCity c;
    sim::LineState& line = lpLine(c, 3);
    // One temporary stop in the middle touches both segments: it ends the first and starts the
    // second.
    line.stops[1].temporary = sim::kTemporaryStopBit;
    const auto items = lpCollect(c);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].materials, &line.tempPathMaterial) << "ends at the temporary stop";
    EXPECT_EQ(items[1].materials, &line.tempPathMaterial) << "starts at it";
    line.stops[1].temporary = 0;
    // The material is chosen again at each collection and is not stored with the strip, so
    // clearing the flag takes effect at once.
    EXPECT_EQ(lpCollect(c)[0].materials, &line.pathMaterial);
}

TEST(LinePaths, LinesThatShowNothing) {
    struct Case {
        const char* name;
        // Each case breaks one thing in a line that would otherwise show two segments, so an empty
        // result can be put down to that one change.
        void (*spoil)(SimParticleCity&, sim::LineState&);
    };
    const Case cases[] = {
        {"invisible", [](SimParticleCity& c, sim::LineState& l) {
             c.vm().setMember(Value::object(l.object.get()), u"visible", Value::boolean(false));
         }},
        {"deleted", [](SimParticleCity&, sim::LineState& l) { l.deleted = 1; }},
        {"no object", [](SimParticleCity&, sim::LineState& l) { l.object = nullptr; }},
        {"one stop", [](SimParticleCity&, sim::LineState& l) { l.stops.resize(1); }},
        {"no legs", [](SimParticleCity&, sim::LineState& l) {
             for (auto& s : l.stops) s.legReachable = 0;
         }},
        {"legs without nodes", [](SimParticleCity&, sim::LineState& l) {
             for (auto& s : l.stops) s.legPath.clear();
         }},
    };
    for (const Case& k : cases) {
        SimParticleCity c;
        sim::LineState& line = lpLine(c, 3);
        k.spoil(c, line);
        EXPECT_TRUE(lpCollect(c).empty()) << k.name;
    }
}

TEST(LinePaths, AStopThatLosesItsLegDropsItsStrip) {
    SimParticleCity c;
    sim::LineState& line = lpLine(c, 2);
    // The first collection has to build the strip, otherwise the final check would pass without
    // anything having been dropped.
    ASSERT_EQ(lpCollect(c).size(), 1u);
    ASSERT_TRUE(line.stops[0].strip);
    line.stops[0].legReachable = 0;
    EXPECT_TRUE(lpCollect(c).empty());
    EXPECT_FALSE(line.stops[0].strip);
}

TEST(LinePaths, StripShapesFollowTheLineType) {
    struct Case {
        const char* name;
        sim::LineType type;
        int legNodes;
        std::size_t points;
    };
    // Points per leg: a node drawn by itself gives 5, so 3 nodes give 15. Boat legs switch to
    // smoothed pieces of 17 points at 16 nodes, with one piece for every eight nodes: 24 nodes
    // make 3 pieces, or 51 points. A helicopter arc has 25 points however far it goes.
    const Case cases[] = {
        {"bus leg, node by node", sim::LineType::Bus, 3, 3 * 5},
        {"boat leg of 15 nodes, node by node", sim::LineType::Water, 15, 15 * 5},
        {"boat leg of 16 nodes, two smoothed pieces", sim::LineType::Water, 16, 2 * 17},
        {"boat leg of 24 nodes, three pieces", sim::LineType::Water, 24, 3 * 17},
        {"helicopter leg, one arc", sim::LineType::Air, 2, 25},
    };
    for (const Case& k : cases) {
        SimParticleCity c;
        sim::LineState& line = lpLine(c, 2, k.legNodes, k.type);
        const render::MeshData mesh = stripMeshData(c.s(), line, line.stops[0]);
        // Each point becomes a left and a right vertex, hence twice the number of points.
        EXPECT_EQ(lpVertices(mesh), 2 * k.points) << k.name;
        ASSERT_EQ(mesh.parts.size(), 1u) << k.name;
        EXPECT_EQ(mesh.parts[0].indexCount, mesh.indices.size()) << k.name;
        for (std::uint32_t i : mesh.indices) EXPECT_LT(i, lpVertices(mesh)) << k.name;
        // The radius is the largest absolute value of any single coordinate, not the length of the
        // longest position vector.
        float bound = 0;
        for (float v : mesh.positions) bound = std::max(bound, std::fabs(v));
        EXPECT_EQ(mesh.radius, bound) << k.name;
    }
}

TEST(LinePaths, ARoadLegPassesThroughItsNodesEnds) {
    SimParticleCity c;
    sim::LineState& line = lpLine(c, 2, 2);
    const render::MeshData mesh = stripMeshData(c.s(), line, line.stops[0]);
    ASSERT_EQ(lpVertices(mesh), 20u);
    // Each node's first and last points: the midpoint of their vertex pair is the node's end.
    for (int n = 0; n < 2; ++n) {
        const LaneNode& node = c.s().graph.nodes[std::size_t(line.stops[0].legPath[std::size_t(n)])];
        // With five points per node, node 0 owns points 0 to 4 and node 1 points 5 to 9, so its
        // ends are 5n and 5n + 4.
        for (const auto& [point, at] : {std::pair{5 * n, node.p0}, std::pair{5 * n + 4, node.p1}}) {
            // A point takes six floats: x, y, z of the left vertex, then of the right one.
            const float* l = &mesh.positions[std::size_t(6 * point)];
            EXPECT_NEAR((l[0] + l[3]) / 2, at.x, 1e-4) << n;
            EXPECT_NEAR((l[2] + l[5]) / 2, at.z, 1e-4) << n;
            EXPECT_NEAR(std::hypot(l[0] - l[3], l[2] - l[5]), 2, 1e-4) << "two units wide";
        }
    }
    // Texture v grows by a sixteenth of the node's length per point, across nodes.
    const LaneNode& first = c.s().graph.nodes[std::size_t(line.stops[0].legPath[0])];
    // Two vertices of two floats each make four floats per point, so this reads v at point 4. Four
    // steps of length / 16 add up to length / 4.
    EXPECT_NEAR(mesh.uv0[2 * 2 * 4 + 1], first.length / 4, 1e-4);
    EXPECT_NEAR(mesh.uv0[2 * 2 * 5 + 1], first.length / 4, 1e-4) << "the next node starts where it ended";
}

TEST(LinePaths, AHelicopterLegMissingANodeDrawsNothing) {
    SimParticleCity c;
    sim::LineState& line = lpLine(c, 2, 2, sim::LineType::Air);
    // The arc is spanned between the leg's two end nodes, so both indices must name a node. -1 and
    // the node count, one past the last index, are the nearest values outside the range.
    line.stops[0].legEnd = -1;
    EXPECT_TRUE(lpCollect(c).empty());
    EXPECT_FALSE(line.stops[0].strip);
    line.stops[0].legEnd = int(c.s().graph.nodes.size());
    EXPECT_TRUE(lpCollect(c).empty());
}

TEST(LinePaths, StripsAreReusedUntilTheLegOrTheLineTypeChanges) {
    SimParticleCity c;
    sim::LineState& line = lpLine(c, 2, 3);
    lpCollect(c);
    // Holding a shared pointer keeps the old strip alive. Otherwise a new strip could be allocated
    // at the freed address and compare equal to the old one.
    const std::shared_ptr<void> first = line.stops[0].strip;
    ASSERT_TRUE(first);
    const int uploads = c.world.device->count("createBuffer");
    lpCollect(c);
    EXPECT_EQ(line.stops[0].strip, first);
    // An unchanged count of created buffers shows that the second collection uploaded nothing.
    EXPECT_EQ(c.world.device->count("createBuffer"), uploads);
    line.type = sim::LineType::Tram;
    lpCollect(c);
    EXPECT_NE(line.stops[0].strip, first) << "a new line type";
    const std::shared_ptr<void> second = line.stops[0].strip;
    // Only the node list changes here; legStart and legEnd keep their values, so comparing the
    // ends alone would miss it.
    line.stops[0].legPath.pop_back();
    lpCollect(c);
    EXPECT_NE(line.stops[0].strip, second) << "a changed leg";
}

TEST(LinePaths, FarSegmentsAreNotDrawnButKeepTheirStrips) {
    SimParticleCity c;
    sim::LineState& line = lpLine(c, 2);
    const Vec3 start = c.s().graph.nodes[std::size_t(line.stops[0].legStart)].p0;
    // No earlier collection has run, so the strip found below was built by the very call that
    // culled the segment.
    EXPECT_TRUE(lpCollect(c, {start.x + 700, start.y, start.z}, 50).empty());
    EXPECT_TRUE(line.stops[0].strip);
    // At 649 units the segment is still drawn with a draw distance of 50, so the cull allows a
    // wide margin beyond that distance.
    EXPECT_EQ(lpCollect(c, {start.x + 649, start.y, start.z}, 50).size(), 1u);
}

TEST(LinePaths, StripPairsJoinIntoTriangles) {
    render::MeshData mesh;
    addStripPair(mesh, {0, 0, 0}, {1, 0, 0}, false, 0);
    // A zero direction has no sideways vector, so the pair falls back to the x axis: around (1, 0,
    // 0) it gives (2, 0, 0) and (0, 0, 0). For the first pair, the direction (1, 0, 0) gives
    // offsets of one unit along z.
    addStripPair(mesh, {1, 0, 0}, {0, 0, 0}, true, 2);
    addStripPair(mesh, {5, 0, 0}, {0, 0, 1}, false, 3);
    const std::vector<float> positions = {0, 0, 1, 0, 0, -1, 2, 0, 0, 0, 0, 0, 4, 0, 0, 6, 0, 0};
    EXPECT_EQ(mesh.positions, positions);
    // Only a pair that is joined to its predecessor adds triangles. The second pair, vertices 2
    // and 3, joins 0 and 1 with two triangles, while the third adds vertices 4 and 5 and no
    // indices.
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{2, 1, 0, 3, 1, 2})) << "the third point starts a piece";
    EXPECT_EQ(mesh.uv0, (std::vector<float>{0, 0, 1, 0, 0, 2, 1, 2, 0, 3, 1, 3}));
    for (std::size_t i = 0; i < mesh.normals.size(); i += 3) EXPECT_EQ(mesh.normals[i + 1], 1.0f);
}

TEST(LinePaths, TheVehicleCollectorDrawsThePaths) {
    SimParticleCity c;
    lpLine(c, 2);
    std::vector<render::DrawItem> items;
    // The city has a line but no vehicles on it, so the single item is the path segment.
    collectSimVehicles(*c.world.display, c.vm(), c.grid(), {0, 0, 0}, render::Mat4{}, 1000, items);
    EXPECT_EQ(items.size(), 1u);
}

// The prefix keeps this out of normal runs, and the guard makes it do nothing if disabled tests
// are run by hand. The parent test starts it by name and reads the printed count.
TEST(LinePaths, DISABLED_HiddenChild) {
    if (!test::isChildProcess()) return;
    SimParticleCity c;
    lpLine(c, 2);
    std::printf("segments %zu\n", lpCollect(c).size());
}

TEST(LinePaths, TheHideSwitchTurnsThemOff) {
    // The switch is an environment variable, so each case runs in a process of its own. The
    // newline in the expected text keeps "segments 1" from matching a longer number such as 10.
    for (const auto& [hide, shown] : {std::pair{true, "segments 0\n"}, std::pair{false, "segments 1\n"}}) {
        test::ChildOptions o;
        // The second case removes the variable explicitly, since a value inherited from the
        // surrounding shell would otherwise hide the paths there too.
        if (hide)
            o.env["VESK_HIDE_LINE_PATHS"] = "1";
        else
            o.env["VESK_HIDE_LINE_PATHS"] = std::nullopt;
        const test::ChildResult r = test::runTestInChild("LinePaths.DISABLED_HiddenChild", o);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
    }
}

} // namespace
} // namespace vesk::engine
