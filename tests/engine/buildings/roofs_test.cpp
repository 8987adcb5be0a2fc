// Roofs of the ordinary building types: the pitched roof's ridge, gables and chimneys, the
// choice between the two forms, an outline that does not triangulate, objects on small roofs,
// and the rooflight strips of halls.
#include "engine/buildings/record.h"
#include "engine/map/neighbours.h"
#include "tests/engine/building_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/outline_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace vesk::engine {
namespace {

using render::MeshData;
using render::Vec3;
using test::Building;
using test::Built;
using test::near;
using test::partOf;
using test::positionAt;
using test::rectangle;
using test::slotVerticesOf;

float highest(const std::vector<Vec3>& points) {
    float y = -1e9f;
    for (const Vec3& p : points) y = std::max(y, p.y);
    return y;
}

TEST(BuildingRoofs, APitchedRoofOverATenBySixHouse) {
    struct Case {
        float roofHeight, ridgeY;
    };
    for (const Case& c : {Case{0, 8 + 2.4f}, Case{4, 8 + 4.0f}, Case{-1, 8 + 2.4f}}) {
        Building b = rectangle(5, 2, 10, 6, 1, 8, 1);
        b.roofHeight = c.roofHeight;
        const Built built(b);
        const std::vector<Vec3> slopes = slotVerticesOf(built.mesh, 11);
        ASSERT_EQ(slopes.size(), 8u) << c.roofHeight;  // two quads
        EXPECT_NEAR(highest(slopes), c.ridgeY, 1e-4f) << c.roofHeight;
        float ridgeMin = 1e9f, ridgeMax = -1e9f;
        for (const Vec3& p : slopes) {
            if (!near(p.y, c.ridgeY)) continue;
            EXPECT_NEAR(p.z, 5, 1e-4f);  // over the middle of the short sides
            ridgeMin = std::min(ridgeMin, p.x), ridgeMax = std::max(ridgeMax, p.x);
        }
        EXPECT_NEAR(ridgeMax - ridgeMin, 10, 1e-4f) << c.roofHeight;
        // Gables in W: triangles up to the ridge ends, facing out along x.
        std::size_t gables = 0;
        for (const test::Triangle& t : test::trianglesOf(built.mesh)) {
            if (t.slot != built.builder->look.wallSlot || !near(std::max({t.a.y, t.b.y, t.c.y}), c.ridgeY)) continue;
            EXPECT_NEAR(std::fabs(t.normal.x), 1, 1e-5f);
            ++gables;
        }
        EXPECT_EQ(gables, 2u) << c.roofHeight;
        // One to three chimneys: blocks with sides in slot 6 reaching rise + 0.9 above T.
        const std::vector<Vec3> chimneys = slotVerticesOf(built.mesh, 6);
        EXPECT_TRUE(chimneys.size() == 16 || chimneys.size() == 32 || chimneys.size() == 48) << chimneys.size();
        EXPECT_NEAR(highest(chimneys), c.ridgeY + 0.9f, 1e-4f);
        EXPECT_EQ(partOf(built.mesh, 10), nullptr);  // no flat roof
    }
}

TEST(BuildingRoofs, OnlyFourCornersOfKindOneArePitched) {
    struct Case {
        const char* name;
        test::OutlinePoints corners;
        int kind;
        bool pitched;
    };
    const Case cases[] = {
        {"four corners, kind 1", {{0, 0}, {10, 0}, {10, 6}, {0, 6}}, 1, true},
        {"four corners, kind 0", {{0, 0}, {10, 0}, {10, 6}, {0, 6}}, 0, false},
        {"four corners, kind 2", {{0, 0}, {10, 0}, {10, 6}, {0, 6}}, 2, false},
        {"five corners, kind 1", {{0, 0}, {10, 0}, {10, 6}, {5, 8}, {0, 6}}, 1, false},
    };
    for (const Case& c : cases) {
        Building b;
        b.corners = c.corners;
        b.type = 1;
        b.height = 8;
        b.kind = static_cast<std::uint8_t>(c.kind);
        const Built built(b);
        EXPECT_EQ(partOf(built.mesh, 11) != nullptr, c.pitched) << c.name;
        EXPECT_EQ(partOf(built.mesh, 10) != nullptr, !c.pitched) << c.name;
    }
}

TEST(BuildingRoofs, AnOutlineThatDoesNotTriangulateKeepsItsWalls) {
    // A seven-pointed star drawn in one stroke, {7/3}: every corner that turns left has another
    // corner inside its triangle.
    Building b;
    for (int i = 0; i < 7; ++i) {
        const double a = 2 * 3.141592653589793 * i * 3 / 7;
        b.corners.emplace_back(static_cast<float>(10 * std::cos(a)), static_cast<float>(10 * std::sin(a)));
    }
    b.type = 1;
    b.height = 8;
    OutlineTriangles triangles;
    ASSERT_FALSE(triangulateOutline(Outline(b.corners.begin(), b.corners.end()), triangles));
    MeshData m;
    const std::string log = test::logOf([&] { buildProcBuildingMesh(b, m); });
    EXPECT_EQ(test::occurrences(log, "[warn] proc buildings: an outline of 7 points did not triangulate (no roof)\n"),
              1u)
        << log;
    EXPECT_EQ(test::occurrences(log, "proc buildings"), 1u) << log;
    EXPECT_EQ(partOf(m, 10), nullptr);                     // no surface
    for (const Vec3& p : slotVerticesOf(m, 13)) EXPECT_LE(p.y, 8.0f);  // no parapet above T
    EXPECT_FALSE(test::slotsWith(m, [](const Vec3& p) { return near(p.y, -12); }).empty());  // walls stay
}

TEST(BuildingRoofs, ASmallRoofHasOneSkylightAtMostAndNoStairs) {
    for (float x0 : {0.0f, 1.5f, 7.25f, 20.0f, 33.0f, 101.5f}) {
        const Built built(rectangle(x0, 0, 15, 10, 1, 8));  // area 150
        EXPECT_LE(slotVerticesOf(built.mesh, 19).size(), 4u) << x0;  // one skylight's top
        EXPECT_EQ(partOf(built.mesh, 9), nullptr) << x0;        // no stair housing door
    }
    // Large roofs get more, and a stair housing once its 30 tries find room.
    std::size_t stairs = 0;
    for (float x0 : {0.0f, 1.5f, 7.25f, 20.0f, 33.0f, 101.5f}) {
        const Built built(rectangle(x0, 0, 40, 30, 1, 8));
        stairs += partOf(built.mesh, 9) != nullptr;
        EXPECT_GT(slotVerticesOf(built.mesh, 19).size(), 4u) << x0;
    }
    EXPECT_GT(stairs, 0u);
}

TEST(BuildingRoofs, RooflightStripsAcrossAHall) {
    const float z0 = 3;
    const float x0 = test::firstCornerWhere(z0, [](std::uint32_t H) { return (H & (1u << 12)) == 0; });
    const Built built(rectangle(x0, z0, 40, 30, 0, 8));
    ASSERT_EQ(built.builder->look.hash & (1u << 12), 0u);
    std::set<int> ridgeRows;
    float minX = 1e9f, maxX = -1e9f;
    for (const Vec3& p : slotVerticesOf(built.mesh, 19)) {
        if (!near(p.y, 8 + 1.3f)) continue;
        ridgeRows.insert(static_cast<int>(std::lround((p.z - z0) * 10)));
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    }
    EXPECT_EQ(ridgeRows, (std::set<int>{60, 150, 240}));
    EXPECT_NEAR(minX, x0 + 4, 1e-3f);
    EXPECT_NEAR(maxX, x0 + 36, 1e-3f);
    EXPECT_EQ(partOf(built.mesh, 20), nullptr);  // no panels on such a hall
    // A hall shorter than 14 along its long axis gets no strips.
    const Built shortHall(rectangle(x0, z0, 13.9f, 12, 0, 8));
    for (const Vec3& p : slotVerticesOf(shortHall.mesh, 19)) EXPECT_FALSE(near(p.y, 8 + 1.3f));
}

// Seconds of CPU time this thread has used.
double threadCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The first corner x (z 0) at or after `from` whose hash puts solar panels on a pitched roof.
float firstPanelCorner(float from = 0) {
    float x0 = from;
    while (x0 < from + 200 && partOf(Built(rectangle(x0, 0, 10, 6, 1, 8, 1)).mesh, 20) == nullptr) ++x0;
    return x0;
}

// Pitched roofs no real roof has, long along their slope or along their ridge: a roof height of
// 4.1e28 (where a step along the slope no longer moves) over a 10 x 6 house and over one of the
// longest ridge built (2000 x 6), and a roof height of 1e6 over a 2000 x 1000 house, as a saved
// map's record holds it. Each meshes in bounded memory and time, solar panels and all. Footprints
// of 4.1e28 x 6 (where a step along the ridge no longer moves) and 1e5 x 1000 under a roof of
// 1e6 are not built at all.
TEST(BuildingRoofs, PanelsOnAnEndlessSlopeStayBounded) {
    const float x0 = firstPanelCorner();
    ASSERT_LT(x0, 200);
    struct Case {
        float width, depth, roofHeight;
        bool fromRecord, built;
    };
    for (const Case& c : {Case{10, 6, 4.1e28f, false, true}, Case{2000, 6, 4.1e28f, false, true},
                          Case{2000, 1000, 1e6f, true, true}, Case{4.1e28f, 6, 0, false, false},
                          Case{1e5f, 1000, 1e6f, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.depth << ", roof " << c.roofHeight);
        Building b = rectangle(x0, 0, c.width, c.depth, 1, 8, 1);
        b.roofHeight = c.roofHeight;
        if (c.fromRecord) {
            Building saved;
            ASSERT_TRUE(procBuildingFromBytes(procBuildingBytes(b), saved));
            b = saved;
        }
        const double before = threadCpuSeconds();
        std::unique_ptr<Built> built;
        const std::string log = test::logOf([&] { built = std::make_unique<Built>(b); });
        EXPECT_LT(threadCpuSeconds() - before, 1.0);
        const MeshData& m = built->mesh;
        const std::size_t bytes = 4 * (m.positions.size() + m.normals.size() + m.uv0.size() + m.indices.size());
        EXPECT_LT(bytes, std::size_t{64} << 20);
        // At most 64 rows of 256 panels, four corners each: a 2000-unit ridge has room for about
        // 950 columns, which would still fit the memory bound above.
        EXPECT_LE(slotVerticesOf(m, 20).size(), std::size_t{4} * 64 * 256) << slotVerticesOf(m, 20).size();
        EXPECT_EQ(partOf(m, 20) != nullptr, c.built);
        EXPECT_EQ(partOf(m, 11) != nullptr, c.built);  // the slopes
        EXPECT_EQ(test::has(log, " is too large (not built)\n"), !c.built) << log;
    }
}

// The pitched roof of a 40 x 30 hall, real if large, holds every panel row and column its slope
// and ridge have room for: rows 1.7 apart from 0.2 to 0.7 of the slope, columns 1.05 apart over
// the middle half of the ridge.
TEST(BuildingRoofs, APitchedHallHasAllItsPanelRows) {
    const float x0 = firstPanelCorner();
    ASSERT_LT(x0, 200);
    const Built built(rectangle(x0, 0, 40, 30, 0, 8, 1));
    const float half = 15, rise = 0.8f * half, slope = std::hypot(half, rise), ridge = 40;
    int rows = 0, columns = 0;
    for (float b = 0.2f * slope; b + 1.6f < 0.7f * slope; b += 1.7f) ++rows;
    for (float a = 0.25f * ridge; a + 1.0f < 0.75f * ridge; a += 1.05f) ++columns;
    ASSERT_GE(rows, 5);
    EXPECT_EQ(slotVerticesOf(built.mesh, 20).size(), 4u * static_cast<std::size_t>(rows * columns));
}

} // namespace
} // namespace vesk::engine
