// The snowplow equipment: the blade's geometry, the flashing light, and the one mesh per display
// and car model that the vehicle drawing adds to every plow.
#include "engine/scene/models/plow_parts.h"
#include "engine/scene/models/vehicle_collector.h"
#include "tests/engine/particles/sim_particle_city.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vesk::engine {
namespace {

using render::Vec3;
using sim::Unit;
using test::SimParticleCity;

TEST(PlowParts, TheBladeSpansTheCarAndFacesForward) {
    // A car 1.8 wide and 4 long, its front at z = -2.
    const render::MeshData mesh = plowPartsMesh({-0.9f, 0, -2, 0.9f, 1.5f, 2});
    ASSERT_EQ(mesh.parts.size(), 4u);
    EXPECT_EQ(mesh.parts[0].material, 0);
    EXPECT_EQ(mesh.parts[0].indexCount, 7u * 10 * 6);  // the cells above the bottom row
    EXPECT_EQ(mesh.parts[1].material, 1);
    EXPECT_EQ(mesh.parts[1].indexCount, 10u * 6 + 3 * 36);  // the bottom strip, the arms and the bar
    EXPECT_EQ(mesh.parts[2].material, 1);
    EXPECT_EQ(mesh.parts[2].indexCount, 36u);  // the light base
    EXPECT_EQ(mesh.parts[3].material, 2);
    EXPECT_EQ(mesh.parts[3].indexCount, 36u);
    // The face's first row: 11 vertices across 2.25, normals towards -z.
    for (int j = 0; j < 11; ++j) {
        EXPECT_NEAR(mesh.positions[std::size_t(j) * 3], -1.125f + float(j) * 0.225f, 1e-5) << j;
        EXPECT_NEAR(mesh.positions[std::size_t(j) * 3 + 1], 0.06f, 1e-6) << j;
    }
    for (std::size_t v = 0; v < 99; ++v) {
        EXPECT_LT(mesh.normals[v * 3 + 2], -0.5f) << v;
        const float l = std::hypot(mesh.normals[v * 3], mesh.normals[v * 3 + 1], mesh.normals[v * 3 + 2]);
        EXPECT_NEAR(l, 1.0f, 1e-5) << v;
    }
    // The light sits on the roof.
    float top = 0;
    for (std::size_t v = 1; v < mesh.positions.size(); v += 3) top = std::max(top, mesh.positions[v]);
    EXPECT_FLOAT_EQ(top, 1.5f + 0.13f);
    float radius = 0;
    for (float p : mesh.positions) radius = std::max(radius, std::fabs(p));
    EXPECT_FLOAT_EQ(mesh.radius, radius);
}

// The renderer culls faces wound clockwise on screen: every triangle, the blade's as the boxes',
// must turn counter-clockwise seen from the side its normals point to, or the blade vanishes when
// seen from ahead.
TEST(PlowParts, EveryTriangleFacesWhereItsNormalsPoint) {
    const render::MeshData mesh = plowPartsMesh({-0.9f, 0, -2, 0.9f, 1.5f, 2});
    const auto at = [&](const std::vector<float>& values, std::uint32_t v) {
        return Vec3{values[v * 3], values[v * 3 + 1], values[v * 3 + 2]};
    };
    std::vector<std::uint32_t> backwards;  // the first index of each triangle wound the wrong way
    for (const render::MeshPart& part : mesh.parts)
        for (std::uint32_t k = part.firstIndex; k < part.firstIndex + part.indexCount; k += 3) {
            const std::uint32_t a = mesh.indices[k], b = mesh.indices[k + 1], c = mesh.indices[k + 2];
            const Vec3 pa = at(mesh.positions, a), pb = at(mesh.positions, b), pc = at(mesh.positions, c);
            const Vec3 e1{pb.x - pa.x, pb.y - pa.y, pb.z - pa.z}, e2{pc.x - pa.x, pc.y - pa.y, pc.z - pa.z};
            const Vec3 face{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
            const Vec3 n = at(mesh.normals, a);
            if (!(face.x * n.x + face.y * n.y + face.z * n.z > 0)) backwards.push_back(k);
        }
    EXPECT_TRUE(backwards.empty()) << backwards.size() << " triangles face away from their normals, the first at index "
                                   << (backwards.empty() ? 0 : backwards[0]);
}

TEST(PlowParts, TheLightFlashesTwiceAPeriod) {
    const std::pair<double, bool> cases[] = {{0, true}, {0.1, false}, {0.18, true}, {0.25, false}, {1.0 / 1.4, true}, {-0.1, true}};
    for (const auto& [time, lit] : cases) EXPECT_EQ(plowLightLit(time), lit) << time;
}

// A city whose car is a small box; plows of it on two streets.
SimParticleCity plowCity() {
    return SimParticleCity({}, "", {{"metro/m/car.object", test::boxModelFile("car", {-0.9f, 0, -2}, {0.9f, 1.5f, 2})}});
}

std::vector<render::DrawItem> plowItems(SimParticleCity& c) {
    std::vector<render::DrawItem> items;
    render::Mat4 vp;  // identity: everything near the origin is in view
    for (float& v : vp.m) v = 0;
    vp.m[15] = 1;
    collectSimVehicles(*c.world.display, c.vm(), c.grid(), {0, 0, 0}, vp, 1e6f, items);
    std::erase_if(items, [](const render::DrawItem& i) { return i.custom4FromItem == 1; });  // the cars themselves
    return items;
}

int placePlow(SimParticleCity& c, int skip) {
    const int m = c.place({Unit{c.city.carModel}}, c.laneAlong(kLaneRoad, 1, 0, skip), 1, 0);
    c.mover(m).plow = 1;
    return m;
}

TEST(PlowParts, PlowsOfOneModelShareOneMesh) {
    SimParticleCity c = plowCity();
    placePlow(c, 0);
    placePlow(c, 1);
    c.place({Unit{c.city.carModel}}, c.laneAlong(kLaneRoad, 1, 0, 2), 1, 0);  // no plow
    const auto items = plowItems(c);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].mesh, items[1].mesh);
    EXPECT_EQ(items[0].materials, items[1].materials);
    ASSERT_NE(items[0].mesh, nullptr);
    EXPECT_EQ(items[0].mesh->parts.size(), 4u);
    EXPECT_EQ(items[0].color[0], 1.0f);
    EXPECT_EQ(items[0].materials->size(), 3u);
}

TEST(PlowParts, ADisplayClosedAndAnotherOpenedBuildsAfresh) {
    SimParticleCity c = plowCity();
    placePlow(c, 0);
    const auto first = plowItems(c);
    ASSERT_EQ(first.size(), 1u);
    const std::uint32_t oldBuffer = first[0].mesh->vertexBuffer;
    EXPECT_TRUE(c.world.device->buffers.count(oldBuffer));
    // Installing another display closes the first: its plow mesh goes with it.
    auto next = std::make_unique<Display>();
    std::string error;
    ASSERT_TRUE(next->renderer3d.init(&error)) << error;
    c.world.display = next.get();
    installDisplay(std::move(next));
    EXPECT_FALSE(c.world.device->buffers.count(oldBuffer));
    const auto second = plowItems(c);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(c.world.device->buffers.count(second[0].mesh->vertexBuffer));
}

} // namespace
} // namespace vesk::engine
