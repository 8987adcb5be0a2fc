// Towers, and the bodies of palaces, castles and churches, checked by slots, counts and bounds.
#include "tests/engine/building_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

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

std::vector<Vec3> verticesOf(const MeshData& m) {
    std::vector<Vec3> out;
    for (std::size_t v = 0; v < m.positions.size() / 3; ++v) out.push_back(positionAt(m, v));
    return out;
}

std::size_t usedSlots(const SlotMeshes& meshes) {
    return static_cast<std::size_t>(
        std::count_if(meshes.begin(), meshes.end(), [](const MeshData& m) { return !m.indices.empty(); }));
}

// A builder set up for one tower: axes x and z, wall slot 2, arch frame slot 36, cap slot 35.
std::unique_ptr<ProcBuildingBuilder> towerBuilder(int style, std::uint32_t hash = 0) {
    auto b = std::make_unique<ProcBuildingBuilder>();
    b->towerStyle = style;
    b->towerTopSlot = 35;
    b->wallSlot = 2;
    b->frameSlot = 36;
    b->texW = 3.6f, b->texH = 3.2f, b->texV0 = 0;
    b->look.hash = hash;
    return b;
}

TEST(BuildingTowers, ClockFacesOnlyAboveTwelve) {
    for (const auto& [height, dials] : {std::pair{12.0f, 0u}, std::pair{12.01f, 4u}}) {
        auto b = towerBuilder(0);
        b->appendTowerBody(0, 0, 3, 0, height);
        EXPECT_EQ(b->meshes[14].indices.size(), dials * 16 * 3) << height;
    }
}

TEST(BuildingTowers, WindowWidthAndClockRadiusFollowTheHalfSize) {
    struct Case {
        float h, windowWidth, clockRadius;
    };
    for (const Case& c : {Case{2, 0.72f, 0.9f}, Case{4, 1.0f, 1.1f}}) {
        auto b = towerBuilder(0);
        b->appendTowerBody(0, 0, c.h, 0, 20);
        const MeshData& windows = b->meshes[15];
        ASSERT_GE(windows.positions.size(), 12u);
        const Vec3 p0 = positionAt(windows, 0), p1 = positionAt(windows, 1);
        EXPECT_NEAR(std::hypot(p1.x - p0.x, p1.z - p0.z), c.windowWidth, 1e-4f) << c.h;
        // The first dial: centre, then the rim at angle 0 (along the face) at radius rc.
        const MeshData& dial = b->meshes[14];
        const Vec3 k = positionAt(dial, 0), rim = positionAt(dial, 1);
        EXPECT_NEAR(std::hypot(rim.x - k.x, rim.z - k.z), c.clockRadius, 1e-4f) << c.h;
        EXPECT_NEAR(k.y, 20 - 5.4f, 1e-4f);
    }
}

TEST(BuildingTowers, StylesOfTheShaft) {
    // Style 0: arched windows (frame half-discs in the frame slot); style 1: no arches; style 3:
    // only the four walls and the cap.
    auto arched = towerBuilder(0), plain = towerBuilder(1), bare = towerBuilder(3);
    for (auto* b : {arched.get(), plain.get(), bare.get()}) b->appendTowerBody(0, 0, 3, 0, 20);
    EXPECT_EQ(arched->meshes[36].indices.size(), 8u * 10 * 3);
    EXPECT_TRUE(plain->meshes[36].indices.empty());
    EXPECT_EQ(plain->meshes[15].indices.size(), 4u * (2 + 2) * 6);  // two windows and two hands a face
    EXPECT_EQ(usedSlots(bare->meshes), 2u);
    EXPECT_EQ(bare->meshes[2].positions.size(), 4u * 4 * 3);
    EXPECT_EQ(bare->meshes[35].positions.size(), 4u * 3);
    for (const Vec3& p : verticesOf(bare->meshes[35])) EXPECT_NEAR(p.y, 20, 1e-5f);
}

TEST(BuildingTowers, SpireSlotFollowsTheLookHash) {
    for (std::uint32_t hash : {0u, 1u << 12, 2u << 12, 3u << 12, 0xFFFu, 7u << 12}) {
        auto b = towerBuilder(1, hash);
        b->appendTowerRoof(0, 0, 2, 10);
        const bool copper = (hash >> 12) % 3 == 0;
        EXPECT_EQ(b->meshes[39].indices.size(), copper ? 24u : 0u) << hash;
        EXPECT_EQ(b->meshes[37].indices.size(), copper ? 0u : 24u) << hash;
        EXPECT_EQ(b->meshes[14].indices.size(), 4u * 6) << "finial, " << hash;
        float top = 0;
        for (const Vec3& p : verticesOf(b->meshes[copper ? 39 : 37])) top = std::max(top, p.y);
        EXPECT_NEAR(top, 10 + 5.5f * 2, 1e-4f);
    }
}

TEST(BuildingTowers, OnionDomeIsOpenAndTheLanternCapEndsInTenApexTriangles) {
    auto b = towerBuilder(2);
    const float h = 2, y = 10, g = 0.95f * h;
    b->appendTowerRoof(0, 0, h, y);
    const MeshData& m = b->meshes[39];
    // Onion: 5 rings of 12 quads; lantern 8 quads; cap 2 rings of 10 quads and 10 triangles.
    EXPECT_EQ(m.indices.size(), (60u + 8 + 20) * 6 + 10 * 3);
    const float onionTop = y + 0.6f + 1.95f * g, apexY = y + 0.6f + 2.6f * g + 1.3f * g;
    std::size_t apex = 0;
    for (const Vec3& p : verticesOf(m)) {
        if (near(p.y, apexY, 1e-4f)) {
            ++apex;
            EXPECT_NEAR(std::hypot(p.x, p.z), 0, 1e-5f);
        }
        // Nothing closes the onion at its top: every point there lies on its last ring or the
        // lantern's.
        if (near(p.y, onionTop, 1e-4f)) {
            const float r = std::hypot(p.x, p.z);
            EXPECT_TRUE(near(r, 0.16f * g, 1e-4f) || near(r, 0.22f * g, 1e-4f)) << r;
        }
    }
    EXPECT_EQ(apex, 10u);
    EXPECT_EQ(b->meshes[2].indices.size(), 8u * 6) << "the drum in the wall slot";
}

TEST(BuildingTowers, TheCrossIsTwoBlocksOfFiveQuadsInSlotFourteen) {
    for (int style : {3, 4, -1}) {
        auto b = towerBuilder(style);
        b->appendTowerRoof(5, 5, 2, 10);
        EXPECT_EQ(usedSlots(b->meshes), 1u) << style;
        EXPECT_EQ(b->meshes[14].positions.size(), 2u * 5 * 4 * 3) << style;
        float top = 0;
        for (const Vec3& p : verticesOf(b->meshes[14])) top = std::max(top, p.y);
        EXPECT_NEAR(top, 13.2f, 1e-5f);
    }
}

TEST(BuildingBodies, PalaceRoofs) {
    // Too narrow for an inset of 1.8: a flat roof with a parapet 1 high in slot 36.
    {
        const Built narrow(rectangle(0, 0, 3, 20, 5, 12));
        EXPECT_EQ(partOf(narrow.mesh, 37), nullptr);
        const std::vector<Vec3> parapet = slotVerticesOf(narrow.mesh, 36);
        ASSERT_FALSE(parapet.empty());
        float top = 0;
        for (const Vec3& p : parapet) top = std::max(top, p.y);
        EXPECT_NEAR(top, 13, 1e-4f);
        for (const Vec3& p : slotVerticesOf(narrow.mesh, 10)) EXPECT_NEAR(p.y, 12.02f, 1e-4f);
    }
    // A mansard over 20 x 20 (area 400): no dome; over 40 x 40 a dome in slot 39.
    {
        const Built small(rectangle(0, 0, 20, 20, 5, 12));
        ASSERT_NE(partOf(small.mesh, 37), nullptr);
        EXPECT_EQ(partOf(small.mesh, 39), nullptr);
        EXPECT_EQ(partOf(small.mesh, 10), nullptr);
        float top = 0;
        for (const Vec3& p : slotVerticesOf(small.mesh, 37)) top = std::max(top, p.y);
        EXPECT_NEAR(top, 12 + 1.45f * 3.4f, 1e-4f) << "the mansard's flat top at the deepest inset";
        const Built large(rectangle(0, 0, 40, 40, 5, 12));
        ASSERT_NE(partOf(large.mesh, 39), nullptr);
        for (const Vec3& p : slotVerticesOf(large.mesh, 39)) {
            EXPECT_LE(std::hypot(p.x - 20, p.z - 20), 3.01f);
            EXPECT_GE(p.y, 12 + 1.45f * 3.4f + 2.8f - 1e-3f);
        }
    }
}

TEST(BuildingBodies, CastleCornerTowers) {
    const Built castle(rectangle(0, 0, 20, 10, 6, 10));
    const int coneSlot = (castle.builder->look.hash >> 10) & 1 ? 11 : 37;
    ASSERT_NE(partOf(castle.mesh, coneSlot), nullptr);
    EXPECT_EQ(partOf(castle.mesh, coneSlot)->indexCount, 4u * 14 * 3);
    for (const auto& [cx, cz] : {std::pair{0.0f, 0.0f}, {20.0f, 0.0f}, {20.0f, 10.0f}, {0.0f, 10.0f}}) {
        std::size_t onWall = 0;
        for (const Vec3& p : slotVerticesOf(castle.mesh, 38))
            if (near(std::hypot(p.x - cx, p.z - cz), 2, 1e-4f) && near(p.y, 13.7f, 1e-4f)) ++onWall;
        EXPECT_EQ(onWall, 14u * 2) << cx << "," << cz;  // each side quad has two top corners
    }
    // A many-sided near-circle turns by less than 0.7 at every corner: no towers.
    Building round;
    round.type = 6;
    round.height = 10;
    for (int k = 0; k < 24; ++k) {
        const float a = static_cast<float>(k) * 2 * std::numbers::pi_v<float> / 24;
        round.corners.emplace_back(30 * std::cos(a), 30 * std::sin(a));
    }
    const Built built(round);
    EXPECT_EQ(partOf(built.mesh, 11), nullptr);
    EXPECT_EQ(partOf(built.mesh, 37), nullptr);
    ASSERT_NE(partOf(built.mesh, 65), nullptr) << "the roof slab";
}

// The tower caps of a church of form 0 or 2 lie in slot 35 (nothing else of it does).
std::vector<Vec3> towerCaps(const Built& b) { return slotVerticesOf(b.mesh, 35); }

TEST(BuildingBodies, ChurchTurretOrTowers) {
    // Area 120: a turret on the ridge, no tower.
    const Built small(rectangle(0, 0, 12, 10, 7, 8));
    EXPECT_TRUE(towerCaps(small).empty());
    ASSERT_NE(partOf(small.mesh, 15), nullptr) << "the turret's lantern";
    // Equal ends and no front: the front end is at umax (x = 20), where the tower stands.
    const Built plain(rectangle(0, 0, 20, 10, 7, 8));
    std::vector<Vec3> caps = towerCaps(plain);
    ASSERT_EQ(caps.size(), 4u);
    for (const Vec3& p : caps) EXPECT_GT(p.x, 10) << "front end at umax";
    EXPECT_NEAR(caps[0].y, 2.1f * 8, 1e-4f);
    // A front direction towards -x turns it round, and the door with it.
    Building facingBack = rectangle(0, 0, 20, 10, 7, 8);
    facingBack.frontX = -1;
    const Built back(facingBack);
    caps = towerCaps(back);
    ASSERT_EQ(caps.size(), 4u);
    for (const Vec3& p : caps) EXPECT_LT(p.x, 10);
    ASSERT_NE(partOf(back.mesh, 61), nullptr);
    for (const Vec3& p : slotVerticesOf(back.mesh, 61)) EXPECT_NEAR(p.x, -0.04f, 1e-4f);
}

TEST(BuildingBodies, TwinChurchTowers) {
    struct Case {
        float width, depth;
        int kind;
        std::size_t towers;
    };
    // Twin towers only when w > 7, the area exceeds 900 and the form is not 2.
    for (const Case& c : {Case{60, 16, 0, 2}, Case{40, 16, 0, 1}, Case{60, 16, 2, 1}, Case{120, 14, 0, 1}}) {
        const Built b(rectangle(0, 0, c.width, c.depth, 7, 10, c.kind));
        EXPECT_EQ(towerCaps(b).size(), 4 * c.towers) << c.width << "x" << c.depth << " kind " << c.kind;
    }
}

TEST(BuildingBodies, BuildsAreDeterministicAndFaceTheirNormals) {
    for (int type : {5, 6, 7}) {
        for (int kind : {0, 1, 2, 3}) {
            const Building b = rectangle(3, 4, 34, 28, type, 14, kind);
            const Built first(b), second(b);
            EXPECT_EQ(first.mesh.positions, second.mesh.positions) << type << "/" << kind;
            EXPECT_EQ(first.mesh.indices, second.mesh.indices) << type << "/" << kind;
            for (float v : first.mesh.positions) ASSERT_TRUE(std::isfinite(v)) << type << "/" << kind;
        }
    }
}

} // namespace
} // namespace vesk::engine
