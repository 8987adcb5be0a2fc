// Facades of the drawn building types: bays, doors, gates, shop windows, sign boards, plain
// short walls and the order in which windows take their panes.
#include "tests/engine/building_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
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
using test::wallSlotsSpanning;

struct Range {
    float min = 1e9f, max = -1e9f;
    void add(float v) { min = std::min(min, v), max = std::max(max, v); }
};

struct Extent {
    Range x, y, z;
    std::size_t vertices = 0;
};

Extent extentOf(const MeshData& m, int slot) {
    Extent e;
    if (const render::MeshPart* p = partOf(m, slot)) {
        for (std::uint32_t v = p->firstVertex; v < p->firstVertex + p->vertexCount; ++v) {
            const Vec3 q = positionAt(m, v);
            e.x.add(q.x), e.y.add(q.y), e.z.add(q.z);
            ++e.vertices;
        }
    }
    return e;
}

// The centres of consecutive four-vertex groups of a slot, in the slot's order.
std::vector<Vec3> quadCentres(const MeshData& m, int slot) {
    std::vector<Vec3> out;
    const render::MeshPart* p = partOf(m, slot);
    if (!p) return out;
    for (std::uint32_t v = p->firstVertex; v + 3 < p->firstVertex + p->vertexCount; v += 4) {
        Vec3 c;
        for (std::uint32_t k = 0; k < 4; ++k) {
            const Vec3 q = positionAt(m, v + k);
            c.x += q.x / 4, c.y += q.y / 4, c.z += q.z / 4;
        }
        out.push_back(c);
    }
    return out;
}

TEST(BuildingFacades, AHallFrontWallOf13HasItsGateInTheSecondBay) {
    Building b = rectangle(0, 0, 13, 8, 0, 7);
    b.frontZ = -1;  // the wall from (0, 0) to (13, 0) faces the front
    const Built built(b);
    // The gate's pane (slot 1) lies 0.35 into the wall, centred in bay 1 of 6.5.
    const Extent gate = extentOf(built.mesh, 1);
    ASSERT_EQ(gate.vertices, 4u);
    EXPECT_NEAR(gate.x.min, 6.5f + 0.85f, 1e-4f);
    EXPECT_NEAR(gate.x.max, 6.5f + 5.65f, 1e-4f);
    EXPECT_NEAR(gate.z.min, 0.35f, 1e-4f);
    EXPECT_NEAR(gate.y.max, 4.6f, 1e-4f);
    // Its lamp: a block whose top (slot 17, beside the ribbon panes) lies over the bay's middle.
    std::vector<Vec3> lampTops;
    for (const Vec3& c : quadCentres(built.mesh, 17))
        if (near(c.y, 5.0f)) lampTops.push_back(c);
    ASSERT_EQ(lampTops.size(), 1u);
    EXPECT_NEAR(lampTops[0].x, 9.75f, 1e-4f);
    EXPECT_NEAR(lampTops[0].z, -0.14f, 1e-4f);
}

TEST(BuildingFacades, ALowShopFrontWallOf9) {
    Building b = rectangle(0, 0, 9, 6, 4, 7);
    b.frontZ = -1;
    const Built built(b);
    // Three shop windows of pane 17, one per bay of 3, 0.3 into the wall.
    const std::vector<Vec3> panes = quadCentres(built.mesh, 17);
    ASSERT_EQ(panes.size(), 3u);
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(panes[static_cast<std::size_t>(j)].x, 3.0f * j + 1.5f, 1e-4f) << j;
        EXPECT_NEAR(panes[static_cast<std::size_t>(j)].z, 0.3f, 1e-4f) << j;
    }
    // The sign board in its slot: 28 + ((H >> 9) & 3), from s 2.25 to 6.75, T - 1.7 to T - 0.6.
    const int signSlot = 28 + static_cast<int>((built.builder->look.hash >> 9) & 3);
    const Extent sign = extentOf(built.mesh, signSlot);
    ASSERT_EQ(sign.vertices, 4u);
    EXPECT_NEAR(sign.x.min, 2.25f, 1e-4f);
    EXPECT_NEAR(sign.x.max, 6.75f, 1e-4f);
    EXPECT_NEAR(sign.y.min, 7 - 1.7f, 1e-4f);
    EXPECT_NEAR(sign.y.max, 7 - 0.6f, 1e-4f);
    EXPECT_NEAR(sign.z.min, -0.15f, 1e-4f);
    // The same shop with a front wall of 8 has no sign board.
    Building narrow = rectangle(0, 0, 8, 6, 4, 7);
    narrow.frontZ = -1;
    const Built small(narrow);
    for (int s = 28; s <= 31; ++s) EXPECT_EQ(partOf(small.mesh, s), nullptr) << s;
}

// Walls under 1.2 are one plain quad per band, whatever the type draws elsewhere.
TEST(BuildingFacades, ShortWallsArePlain) {
    for (int type : {0, 3, 4, 6, 8}) {
        const float x0 = test::firstCornerWhere(0, [type](std::uint32_t H) { return type != 3 || (H >> 5) % 3 == 2; });
        Building b;
        b.corners = {{x0, 0}, {x0 + 1, 0}, {x0 + 0.5f, 0.8f}};
        b.type = static_cast<std::uint8_t>(type);
        b.height = type == 4 ? 7.0f : 9.0f;  // a shop above 7.5 is a store, with cut facades
        b.frontZ = -1;
        const Built built(b);
        const std::string what = "type " + std::to_string(type);
        ASSERT_FALSE(built.builder->look.cutFacade) << what;
        const auto& bands = built.builder->storeys;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            const int slot = i == 0 ? built.builder->look.lowerSlot : built.builder->look.wallSlot;
            EXPECT_EQ(wallSlotsSpanning(built.mesh, bands[i].bottom, bands[i].bottom + bands[i].height),
                      std::set<int>{slot})
                << what << " band " << i;
        }
        for (int s : {1, 9, 16, 17, 18, 19, 41}) EXPECT_EQ(partOf(built.mesh, s), nullptr) << what << " slot " << s;
    }
}

TEST(BuildingFacades, ACastleWallOf10WithoutAFrontHasNoDoor) {
    const Built noFront(rectangle(0, 0, 10, 8, 6, 9));
    EXPECT_EQ(partOf(noFront.mesh, 9), nullptr);
    Building fronted = rectangle(0, 0, 10, 8, 6, 9);
    fronted.frontZ = -1;
    const Built door(fronted);
    const Extent e = extentOf(door.mesh, 9);  // the door and its arch, on the front wall
    ASSERT_GT(e.vertices, 0u);
    EXPECT_LE(e.z.max, 0.8f);
}

// A hall 12 x 10 with ribbon windows in every bay and no door: each window takes the pane of
// the window counter in wall order, bay order.
TEST(BuildingFacades, PanesTakeTheWindowCounterInWallOrder) {
    for (float x0 : {0.0f, 3.5f, 17.25f}) {
        const Building b = rectangle(x0, 0, 12, 10, 0, 6);
        const Built built(b);
        const std::uint32_t H0 = built.builder->look.cornerMix;
        std::map<int, std::vector<Vec3>> want;
        std::uint32_t c = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const auto [ax, az] = b.corners[i];
            const auto [bx, bz] = b.corners[(i + 1) % 4];
            const float length = std::hypot(bx - ax, bz - az), dx = (bx - ax) / length, dz = (bz - az) / length;
            const int m = std::max(1, static_cast<int>(std::lround(length / 6)));
            const float w = length / static_cast<float>(m);
            for (int j = 0; j < m; ++j) {
                const std::uint32_t h = lookMix(c++ * 0x9E3779B9u ^ H0);
                const int slot = h % 100 < 32 ? 16 : 17 + static_cast<int>(((h >> 8) ^ (h >> 24)) % 3);
                const float s = (static_cast<float>(j) + 0.5f) * w;
                // 0.14 into the wall (against the outward normal (dz, -dx)).
                want[slot].push_back({ax + dx * s - dz * 0.14f, 6 - 1.7f, az + dz * s + dx * 0.14f});
            }
        }
        EXPECT_EQ(c, 8u);
        std::size_t seen = 0;
        for (int slot : {16, 17, 18, 19}) {
            const std::vector<Vec3> got = quadCentres(built.mesh, slot);
            if (slot == 19) continue;  // shared with the roof's lights
            ASSERT_EQ(got.size(), want[slot].size()) << "slot " << slot;
            for (std::size_t k = 0; k < got.size(); ++k) test::expectNear(got[k], want[slot][k], "pane", 1e-3f);
            seen += got.size();
        }
        EXPECT_EQ(seen + want[19].size(), 8u);
    }
}


// Quads of a slot whose four corners all lie at height y, as their centres.
std::vector<Vec3> levelQuadsAt(const MeshData& m, int slot, float y) {
    std::vector<Vec3> out;
    const render::MeshPart* p = partOf(m, slot);
    if (!p) return out;
    for (std::uint32_t v = p->firstVertex; v + 3 < p->firstVertex + p->vertexCount; v += 4) {
        Vec3 c;
        bool level = true;
        for (std::uint32_t k = 0; k < 4; ++k) {
            const Vec3 q = positionAt(m, v + k);
            level = level && near(q.y, y);
            c.x += q.x / 4, c.y += q.y / 4, c.z += q.z / 4;
        }
        if (level) out.push_back(c);
    }
    return out;
}

// The glazed office's entrance: 9 bays of 14/9 on the front wall, the door in bay 4, a canopy
// 1.3 out whose top lies 3.9 + 0.28 up, on two columns 2.35 out.
TEST(BuildingFacades, AGlazedOfficeEntrance) {
    const float x0 = test::firstCornerWhere(0, [](std::uint32_t H) { return (H >> 5) % 3 == 2; });
    Building b = rectangle(x0, 0, 14, 10, 3, 12);
    b.frontZ = -1;
    const Built built(b);
    ASSERT_FALSE(built.builder->look.cutFacade);
    const float w = 14.0f / 9, mid = x0 + 4.5f * w;
    const std::vector<Vec3> canopy = levelQuadsAt(built.mesh, 13, 4.18f);
    ASSERT_EQ(canopy.size(), 1u);
    EXPECT_NEAR(canopy[0].x, mid, 1e-3f);
    EXPECT_NEAR(canopy[0].z, -1.3f, 1e-3f);
    // The column caps: eight triangles each at the canopy's underside, around x = mid -+ 2.15.
    std::set<int> columns;
    for (const test::Triangle& t : test::trianglesOf(built.mesh))
        if (t.slot == 13 && near(t.a.y, 3.9f) && near(t.b.y, 3.9f) && near(t.c.y, 3.9f) && t.normal.y > 0.9f &&
            near(t.a.z, -2.35f))
            columns.insert(static_cast<int>(std::lround((t.a.x - mid) * 100)));
    EXPECT_EQ(columns, (std::set<int>{-215, 215}));
    // The door bay's shop-front pane is 17; upper bands glaze every bay.
    const std::vector<Vec3> doorPane = quadCentres(built.mesh, 17);
    EXPECT_TRUE(std::any_of(doorPane.begin(), doorPane.end(),
                            [&](const Vec3& c) { return near(c.x, mid) && near(c.z, 0.25f); }));
    EXPECT_NE(partOf(built.mesh, 41), nullptr);  // most upper panes mirror the sky
}

// A door of the other types: the door pane (9) 1.4 wide and 2.45 high, 0.3 in; the fanlight (17)
// above it; the step (13) reaching 0.45 out.
TEST(BuildingFacades, ADoorWithFanlightAndStep) {
    Building b = rectangle(0, 0, 12, 8, 8, 8);  // round(12 / 3.6) = 3 bays of 4, the door in bay 1
    b.frontZ = -1;
    const Built built(b);
    const std::vector<Vec3> door = quadCentres(built.mesh, 9);
    ASSERT_EQ(door.size(), 1u);
    test::expectNear(door[0], {6, 2.45f / 2, 0.3f}, "door pane", 1e-3f);
    bool fanlight = false;
    for (const Vec3& c : quadCentres(built.mesh, 17))
        fanlight = fanlight || (near(c.x, 6 - 0.7f + 0.1f + 0.6f) && near(c.y, 2.725f) && near(c.z, -0.01f));
    EXPECT_TRUE(fanlight);
    const std::vector<Vec3> stepTop = levelQuadsAt(built.mesh, 13, 0.15f);
    ASSERT_EQ(stepTop.size(), 1u);
    EXPECT_NEAR(stepTop[0].x, 6, 1e-3f);
    EXPECT_NEAR(stepTop[0].z, -0.225f, 1e-3f);
}

} // namespace
} // namespace vesk::engine
