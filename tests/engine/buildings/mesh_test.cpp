// The procedural building mesh builder: determinism and winding of the outline, the look table,
// storey bands, front walls, the assembly of parts, passages, the size bound, and geometric
// invariants over many outlines.
#include "engine/buildings/builder.h"
#include "engine/buildings/mesh.h"

#include "tests/engine/building_fixture.h"
#include "tests/engine/slot_mesh_view.h"
#include "tests/support/log_capture.h"
#include "tests/support/outline_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using Building = GridData::ProcBuilding;
using render::MeshData;
using render::Vec3;
using test::Built;
using test::near;
using test::partOf;
using test::positionAt;
using test::normalAt;
using test::rectangle;
using test::slotsWith;
using test::Triangle;
using test::trianglesOf;
using test::wallSlotsSpanning;
using test::firstCornerWhere;

// Floats are compared for exact equality, without a tolerance, so two meshes pass only when the
// builder did the same arithmetic in the same order for both.
void expectSameMesh(const MeshData& a, const MeshData& b, const std::string& what) {
    EXPECT_EQ(a.positions, b.positions) << what;
    EXPECT_EQ(a.normals, b.normals) << what;
    EXPECT_EQ(a.uv0, b.uv0) << what;
    EXPECT_EQ(a.indices, b.indices) << what;
    // The sizes are asserted first because the loop indexes both part lists by the same i. A
    // failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(a.parts.size(), b.parts.size()) << what;
    for (std::size_t i = 0; i < a.parts.size(); ++i) {
        EXPECT_EQ(a.parts[i].firstVertex, b.parts[i].firstVertex) << what;
        EXPECT_EQ(a.parts[i].vertexCount, b.parts[i].vertexCount) << what;
        EXPECT_EQ(a.parts[i].firstIndex, b.parts[i].firstIndex) << what;
        EXPECT_EQ(a.parts[i].indexCount, b.parts[i].indexCount) << what;
        EXPECT_EQ(a.parts[i].material, b.parts[i].material) << what;
    }
}

TEST(BuildingLookHash, FromTheFirstCornerInSixteenths) {
    // z is 5 in the three calls, 80 sixteenths each time, so a difference between the hashes can
    // only come from x.
    const LookHashes a = lookHashesFor(10.01f, 5.0f), b = lookHashesFor(10.02f, 5.0f), c = lookHashesFor(10.05f, 5.0f);
    EXPECT_EQ(a.hash, b.hash);  // 160.16 and 160.32 both round to 160
    EXPECT_NE(a.hash, c.hash);  // 160.8 rounds to 161
    // k = 0 for the origin: P0 is mix(0) before its last step, 0 all the way.
    const LookHashes origin = lookHashesFor(0, 0);
    EXPECT_EQ(origin.cornerHash, 0u);
    EXPECT_EQ(origin.cornerMix, 0u);
    // Both corner values are zero here, so what remains of the hash is lookMix of the constant
    // alone.
    EXPECT_EQ(origin.hash, lookMix(0xFACADEu));
    // Halves round away from zero: -0.5/16 and -1/16 give the same corner value.
    EXPECT_EQ(lookHashesFor(-0.03125f, 0).hash, lookHashesFor(-0.0625f, 0).hash);
    // -0.03125 is -0.5 sixteenths, which becomes -1. Rounding halves up or to even would give 0
    // and the origin's hash, and this line would fail.
    EXPECT_NE(lookHashesFor(-0.03125f, 0).hash, lookHashesFor(0, 0).hash);
    // Far corners saturate instead of trapping.
    EXPECT_EQ(lookHashesFor(std::numeric_limits<float>::max(), 0).hash,
              lookHashesFor(std::numeric_limits<float>::max(), 0).hash);
}

// Builds each outline twice as given and once reversed, and wants three identical meshes. The
// second half moves the first corner slightly and wants the same choice of slots.
TEST(BuildingMesh, DeterministicAndIndependentOfWinding) {
    const test::OutlinePoints star = test::starOutline(24, 11);
    for (int type : {0, 1, 2, 3, 4, 8}) {
        Building b;
        b.corners = star;
        b.type = static_cast<std::uint8_t>(type);
        b.height = 11;
        b.frontX = 0.3f;
        b.frontZ = 1;
        // Each build gets its own empty mesh, because the builder appends to what a mesh already
        // holds.
        MeshData first, second, reversed;
        buildProcBuildingMesh(b, first);
        buildProcBuildingMesh(b, second);
        const std::string what = "type " + std::to_string(type);
        expectSameMesh(first, second, what);
        // Two empty meshes would also compare equal, so the test insists that something was built
        // before it relies on the comparison.
        ASSERT_FALSE(first.parts.empty()) << what;
        Building clockwise = b;
        // Reversing changes more than the winding: the last corner now comes first. The look hash
        // is taken from the first corner, so a builder that hashed the list as given, before
        // restoring the order, would dress the same building from another corner.
        std::reverse(clockwise.corners.begin(), clockwise.corners.end());
        buildProcBuildingMesh(clockwise, reversed);
        expectSameMesh(first, reversed, what + " clockwise");
    }
    // First corners in the same sixteenth: the same look, so the same slots.
    const Built a(rectangle(10.01f, 5, 12, 8, 8, 8)), b(rectangle(10.02f, 5, 12, 8, 8, 8));
    EXPECT_EQ(a.builder->look.hash, b.builder->look.hash);
    // Only the slots are compared. The outlines lie 0.01 apart, so their positions differ even
    // though the look is the same.
    std::vector<int> slotsA, slotsB;
    for (const auto& p : a.mesh.parts) slotsA.push_back(p.material);
    for (const auto& p : b.mesh.parts) slotsB.push_back(p.material);
    EXPECT_EQ(slotsA, slotsB);
}

TEST(BuildingMesh, FewerThanThreeCornersAppendNothing) {
    Building b = rectangle(0, 0, 10, 10, 1, 8);
    // The height, type and other fields stay valid, so the corner count alone is what stops the
    // build.
    b.corners.resize(2);
    MeshData out;
    buildProcBuildingMesh(b, out);
    // Positions are checked as well as parts, since vertices could be appended without a part that
    // covers them.
    EXPECT_TRUE(out.positions.empty());
    EXPECT_TRUE(out.parts.empty());
}

// Each row of the look table on a 12 x 8 rectangle whose first corner was searched so that the
// look hash selects the row: the foundation band lies in L, the top band in W, the cut facades in
// G and U, the window frames of the drawn facades in R.
TEST(BuildingMesh, LookTableRows) {
    // One row of the table. select says which hashes belong to the row and steers the search for a
    // first corner; want computes the expected look from the hash that the builder really got,
    // because slots such as 6 + H % 3 still vary within a row.
    struct Row {
        const char* name;
        int type;
        float height;
        int kind;
        std::function<bool(std::uint32_t)> select;
        std::function<BuildingLook(std::uint32_t)> want;
        bool framesInR;
    };
    // Cut slots by i6 = (H >> 16) % 6. The store takes its upper cut straight from here. Plaster
    // with i6 = 4 uses C[4] = 52 on both floors, while i6 = 0 and 1 have ground cuts of their own:
    // 47 under 46, and 49 under 48.
    constexpr int C[6] = {46, 48, 50, 51, 52, 53};
    auto any = [](std::uint32_t) { return true; };
    // Frame slot from the hash bits above the lowest four: H = 0x30 gives 3 % 3 = 0 and slot 15, H
    // = 0x10 gives 1 and slot 14.
    auto r = [](std::uint32_t H) { return (H >> 4) % 3 == 0 ? 15 : 14; };
    // Builds an expected look. g and u matter only with cut set; for the other rows they stay 0
    // and the loop below does not compare them.
    auto look = [](int w, int l, int frame, bool cut = false, int g = 0, int u = 0) {
        BuildingLook x;
        x.wallSlot = w, x.lowerSlot = l, x.frameSlot = frame, x.cutFacade = cut, x.groundCut = g, x.upperCut = u;
        return x;
    };
    // want is captured by value because the returned lambda outlives the call. For example, H =
    // 0x40000 gives 4 % 6 = 4 and belongs to the row with i6 = 4.
    auto i6is = [](std::uint32_t want) { return [want](std::uint32_t H) { return (H >> 16) % 6 == want; }; };
    // Some rows sit on either side of a switch: type 4 is a low shop at 7.5 but a store at 8, and
    // the office rows split three ways on (H >> 5) % 3. The [&] lambdas refer to r, look and C, so
    // the rows must not outlive this test body.
    const Row rows[] = {
        {"hall", 0, 8, 0, any, [&](std::uint32_t H) { return look(0, 0, r(H)); }, false},
        {"plaster, i6 0", 1, 8, 0, i6is(0), [&](std::uint32_t H) { return look(13, 13, r(H), true, 47, 46); }, false},
        {"plaster, i6 1", 1, 8, 0, i6is(1), [&](std::uint32_t H) { return look(13, 13, r(H), true, 49, 48); }, false},
        {"plaster, i6 4", 1, 8, 0, i6is(4), [&](std::uint32_t H) { return look(13, 13, r(H), true, C[4], C[4]); }, false},
        {"brick", 2, 8, 0, any,
         [&](std::uint32_t H) { return look(6 + int(H % 3), 6 + int(H % 3), r(H), true, 57, 57); }, false},
        {"office, o 0", 3, 8, 0, [](std::uint32_t H) { return (H >> 5) % 3 == 0; },
         [&](std::uint32_t) { return look(13, 13, 15, true, 55, 55); }, false},
        {"office, o 1", 3, 8, 0, [](std::uint32_t H) { return (H >> 5) % 3 == 1; },
         [&](std::uint32_t) { return look(13, 13, 15, true, 56, 56); }, false},
        {"office, o 2", 3, 8, 0, [](std::uint32_t H) { return (H >> 5) % 3 == 2; },
         [&](std::uint32_t H) { return look(25 + int(H % 3), 25 + int(H % 3), 15); }, false},
        {"low shop", 4, 7.5f, 0, any,
         [&](std::uint32_t H) { return look(22 + int((H >> 2) % 3), 22 + int((H >> 2) % 3), 15); }, false},
        {"store", 4, 8, 0, any, [&](std::uint32_t H) { return look(13, 13, 15, true, 54, C[(H >> 16) % 6]); }, false},
        {"palace", 5, 9, 0, any, [&](std::uint32_t H) { return look(32 + int(H % 3), 35, 36, true, 45, 44); }, false},
        {"castle", 6, 9, 0, any, [&](std::uint32_t) { return look(38, 38, 38); }, false},
        {"church 0", 7, 8, 0, any, [&](std::uint32_t) { return look(38, 38, 38); }, false},
        {"church 1", 7, 8, 1, any, [&](std::uint32_t) { return look(35, 35, 36); }, false},
        {"church 2", 7, 8, 2, any, [&](std::uint32_t H) { return look(32 + int(H % 3), 32 + int(H % 3), 36); }, false},
        {"church 5 acts as 3", 7, 8, 5, any,
         [&](std::uint32_t H) { return look(22 + int((H >> 2) % 3), 22 + int((H >> 2) % 3), 15); }, false},
        {"type 8, H & 8 set", 8, 8, 0, [](std::uint32_t H) { return (H & 8) != 0; },
         [&](std::uint32_t H) { return look(2 + int(H & 3), 13, r(H)); }, true},
        {"type 9, H & 8 clear", 9, 8, 0, [](std::uint32_t H) { return (H & 8) == 0; },
         [&](std::uint32_t H) { return look(2 + int(H & 3), 2 + int(H & 3), r(H)); }, true},
    };
    for (const Row& row : rows) {
        // Searches for an x, with z fixed at 0, whose hash satisfies the row. The search result is
        // not taken on trust: the hash of the finished building is put through select again below.
        const float x0 = firstCornerWhere(0, row.select);
        Building b = rectangle(x0, 0, 12, 8, row.type, row.height, row.kind);
        b.frontZ = 1;  // the far wall is the front: doors on one wall
        const Built built(b);
        const BuildingLook& got = built.builder->look;
        // The expectation is derived from the builder's own hash. The check against
        // lookHashesFor(x0, 0) closes the circle, since otherwise a wrong hash would simply bring
        // its own matching expectation along.
        const BuildingLook want = row.want(got.hash);
        ASSERT_TRUE(row.select(got.hash)) << row.name;
        EXPECT_EQ(got.hash, lookHashesFor(x0, 0).hash) << row.name;
        EXPECT_EQ(got.wallSlot, want.wallSlot) << row.name;
        EXPECT_EQ(got.lowerSlot, want.lowerSlot) << row.name;
        EXPECT_EQ(got.frameSlot, want.frameSlot) << row.name;
        EXPECT_EQ(got.cutFacade, want.cutFacade) << row.name;
        if (want.cutFacade) {
            EXPECT_EQ(got.groundCut, want.groundCut) << row.name;
            EXPECT_EQ(got.upperCut, want.upperCut) << row.name;
        }
        const MeshData& m = built.mesh;
        // The lowest vertices of the foundation lie 12 below the base, here at y = -12, so picking
        // vertices by that height isolates its slot.
        EXPECT_EQ(slotsWith(m, [](const Vec3& p) { return near(p.y, -12); }), std::set<int>{want.lowerSlot})
            << row.name << ": foundation";
        const auto& bands = built.builder->storeys;
        // E is the top of the last storey band and T the top of the wall. Plaster of height 8 has
        // two bands of 3.2, so E = 6.4 and a top band of 1.6 is left in the wall slot. In the hall
        // the one band reaches T, and no wall may start at E.
        const float E = bands.back().bottom + bands.back().height, T = row.height;
        if (T - E > 0.01f)
            EXPECT_EQ(wallSlotsSpanning(m, E, T), std::set<int>{want.wallSlot}) << row.name << ": top band";
        else
            EXPECT_TRUE(wallSlotsSpanning(m, E, T + 100).empty()) << row.name;
        if (want.cutFacade) {
            // bands[1] is read below, so a second storey has to exist. The heights of the cut rows
            // are chosen to give at least two.
            ASSERT_GE(bands.size(), 2u) << row.name;
            EXPECT_EQ(wallSlotsSpanning(m, 0, bands[0].height), std::set<int>{want.groundCut}) << row.name;
            EXPECT_EQ(wallSlotsSpanning(m, bands[1].bottom, bands[1].bottom + bands[1].height),
                      std::set<int>{want.upperCut})
                << row.name;
        }
        if (row.framesInR) {
            // Below the roof, strictly inside the footprint: reveals and bars (R), panes, the door.
            const std::set<int> inside = slotsWith(m, [&](const Vec3& p) {
                // The 0.01 below T keeps the roof out, and the 0.1 inset from the 12 x 8 footprint
                // keeps the outer wall faces out, so what remains belongs to the openings.
                return p.y < T - 0.01f && p.x > x0 + 0.1f && p.x < x0 + 11.9f && p.z > 0.1f && p.z < 7.9f;
            });
            // The frame slot must be present first, since the loop that follows would accept an
            // empty set. It then allows the frame, slot 9 for the door and slots 16 to 19 for the
            // panes.
            EXPECT_TRUE(inside.count(want.frameSlot)) << row.name;
            for (int s : inside) EXPECT_TRUE(s == want.frameSlot || s == 9 || (s >= 16 && s <= 19)) << row.name << " " << s;
        }
    }
}

// Bands are stacked from the base until the next one no longer fits. A small overshoot is cut to
// the wall's top, a larger one ends the list, and if not even the first band fits, one band takes
// the whole height.
TEST(BuildingMesh, StoreyBands) {
    struct Case {
        const char* name;
        int type;
        float height;
        // Bottoms are given relative to the base, while the builder reports absolute heights; the
        // loop adds the base of 2 before comparing.
        std::vector<StoreyBand> bands;
    };
    // At 9.35 a third plaster band would end at 9.6, which is 0.25 too high, so it is cut to 2.95.
    // At 9.25 the overshoot is 0.35, the band is dropped and 2.85 is left over. The cutoff lies
    // between the two. The store of 7.6 follows the same rule: 4.2 + 3.6 = 7.8, so its second band
    // becomes 3.2.
    const Case cases[] = {
        {"plaster 8", 1, 8, {{0, 3.2f}, {3.2f, 3.2f}}},
        {"plaster 9.5: the third band cut to 3.1", 1, 9.5f, {{0, 3.2f}, {3.2f, 3.2f}, {6.4f, 3.1f}}},
        {"plaster 9.35: a band 0.25 too tall is kept, cut", 1, 9.35f, {{0, 3.2f}, {3.2f, 3.2f}, {6.4f, 2.95f}}},
        {"plaster 9.25: a band 0.35 too tall ends the list", 1, 9.25f, {{0, 3.2f}, {3.2f, 3.2f}}},
        {"plaster 2: no band fits", 1, 2, {{0, 2}}},
        {"office 8", 3, 8, {{0, 4.2f}, {4.2f, 3.6f}}},
        {"low shop at exactly 7.5", 4, 7.5f, {{0, 7.5f}}},
        {"store 7.6", 4, 7.6f, {{0, 4.2f}, {4.2f, 3.2f}}},
        {"castle 9", 6, 9, {{0, 4}, {4, 4}}},
        {"hall", 0, 13, {{0, 13}}},
        {"church", 7, 13, {{0, 13}}},
    };
    for (const Case& c : cases) {
        Building b = rectangle(3, 4, 12, 8, c.type, c.height);
        // A base other than zero shows up any height that is measured from the ground instead of
        // from the base.
        b.base = 2;
        const Built built(b);
        const auto& got = built.builder->storeys;
        ASSERT_EQ(got.size(), c.bands.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].bottom, c.bands[i].bottom + 2, 1e-4f) << c.name << " band " << i;
            EXPECT_NEAR(got[i].height, c.bands[i].height, 1e-4f) << c.name << " band " << i;
        }
    }
    // Type 1 of height 8: a top band in W from base + 6.4 to base + 8; of 9.5 none.
    Building house = rectangle(3, 4, 12, 8, 1, 8);
    house.base = 2;
    const Built eight(house);
    // With the base at 2 the bands end at 2 + 6.4 = 8.4 and the wall at 2 + 8 = 10, so a wall
    // piece spanning exactly these heights is the top band.
    EXPECT_EQ(wallSlotsSpanning(eight.mesh, 8.4f, 10), std::set<int>{eight.builder->look.wallSlot});
    house.height = 9.5f;
    const Built nineAndAHalf(house);
    // At 9.5 the third band is cut to 3.1 and ends at 2 + 6.4 + 3.1 = 11.5, the top of the wall,
    // so nothing is left for a top band.
    EXPECT_TRUE(wallSlotsSpanning(nineAndAHalf.mesh, 11.4f, 11.5f).empty());
    EXPECT_TRUE(wallSlotsSpanning(nineAndAHalf.mesh, 8.4f, 11.5f).size() == 1);  // the third band's cut
    // The low shop of exactly 7.5 has no facade cuts.
    const Built lowShop(rectangle(3, 4, 12, 8, 4, 7.5f));
    EXPECT_FALSE(lowShop.builder->look.cutFacade);
    // Slot 54 is the ground cut of the taller type 4 building, the store, so its absence shows
    // that the height of exactly 7.5 still falls on the shop's side.
    EXPECT_EQ(partOf(lowShop.mesh, 54), nullptr);
}

// A cut facade repeats max(1, round(L / (aspect x band height))) times along its wall.
TEST(BuildingMesh, CutFacadeRepeatsKeepTheCutsProportions) {
    // Brick: slot 57, a cut of 140 x 68.
    const Built brick(rectangle(0, 0, 12, 2, 2, 8));
    const render::MeshPart* part = partOf(brick.mesh, 57);
    ASSERT_NE(part, nullptr);
    // A set, so that opposite walls and the two storeys of equal height collapse into one entry
    // for each wall length.
    std::set<std::pair<int, int>> lengthAndRepeats;
    const MeshData& m = brick.mesh;
    // Each cut is a quad of four vertices. The first two span the wall's length, and u at the
    // second one is the number of repeats.
    for (std::uint32_t v = part->firstVertex; v < part->firstVertex + part->vertexCount; v += 4) {
        const Vec3 a = positionAt(m, v), b = positionAt(m, v + 1);
        const float length = std::hypot(b.x - a.x, b.z - a.z);
        lengthAndRepeats.insert({static_cast<int>(std::lround(length)), static_cast<int>(std::lround(test::uvAt(m, v + 1)[0]))});
    }
    const float aspect = 140.0f / 68.0f;
    // One repeat is 140 / 68 x 3.2 = 6.59 long. The wall of 12 holds 1.82 of them and gets 2; the
    // wall of 2 holds 0.30, which rounds to 0 and is lifted to 1.
    const std::set<std::pair<int, int>> want{{12, static_cast<int>(std::lround(12 / (aspect * 3.2f)))},
                                             {2, std::max(1, static_cast<int>(std::lround(2 / (aspect * 3.2f))))}};
    EXPECT_EQ(lengthAndRepeats, want);
    // Pins the formula to plain numbers, so that a slip in the expression above cannot pass
    // unnoticed.
    EXPECT_EQ(want, (std::set<std::pair<int, int>>{{12, 2}, {2, 1}}));
}

TEST(BuildingMesh, FrontWalls) {
    // Type 8 rectangles no longer than 12 and below 300 in area: doors (slot 9) only on front walls.
    auto doorWalls = [](float fx, float fz, float width) {
        // The depth stays 8 and only the width varies, so with no front given the width alone
        // decides whether a wall is long enough to count as one.
        Building b = rectangle(0, 0, width, 8, 8, 8);
        b.frontX = fx;
        b.frontZ = fz;
        MeshData m;
        buildProcBuildingMesh(b, m);
        std::set<std::string> walls;
        const render::MeshPart* part = partOf(m, 9);
        // Without a door there is no part for slot 9, and the empty set is then the answer, not an
        // error.
        if (!part) return walls;
        for (std::uint32_t v = part->firstVertex; v < part->firstVertex + part->vertexCount; ++v) {
            const Vec3 p = positionAt(m, v);
            // Names the wall from where a door vertex lies, within 1 of one side. The order
            // matters near corners, where z is asked before x. A door vertex in the middle of the
            // building becomes \"?\" and spoils the comparison.
            walls.insert(p.z < 1 ? "south" : p.z > 7 ? "north" : p.x < 1 ? "west" : p.x > width - 1 ? "east" : "?");
        }
        return walls;
    };
    EXPECT_EQ(doorWalls(0, 1, 12), std::set<std::string>{"north"});
    // A length of 5 gives the same kind of answer as a length of 1: only the direction counts.
    EXPECT_EQ(doorWalls(0, -5, 12), std::set<std::string>{"south"});
    // Normalised, this front is about (-0.98, 0.20): nearly straight at the west wall and only
    // 0.20 along the north wall's normal, too little for doors there.
    EXPECT_EQ(doorWalls(-1, 0.2f, 12), std::set<std::string>{"west"});
    EXPECT_TRUE(doorWalls(0, 0, 12).empty());  // no front: no wall is longer than 12
    // A vector this short carries no usable direction and is treated like (0, 0).
    EXPECT_TRUE(doorWalls(1e-7f, 0, 12).empty());
    EXPECT_TRUE(doorWalls(0.6f, 0.6f, 12).size() == 2);  // 0.707 along both normals
    // No front and a wall of 20: both long walls count as fronts.
    EXPECT_EQ(doorWalls(0, 0, 20), (std::set<std::string>{"north", "south"}));
}

TEST(BuildingMesh, PartsFollowWhatTheMeshHolds) {
    MeshData out;
    // The mesh starts with two vertices, three indices and one part, so everything the builder
    // adds has to be offset: its first part begins at vertex 2 and index 3.
    out.positions = {1, 2, 3, 4, 5, 6};
    out.normals = {0, 1, 0, 0, 1, 0};
    out.uv0 = {0, 0, 1, 1};
    out.indices = {0, 1, 1};
    out.parts.push_back({0, 2, 0, 3, 99, 0});
    buildProcBuildingMesh(rectangle(0, 0, 10, 10, 8, 8), out);
    // More than two parts in total means at least two new ones, which the comparisons between
    // neighbours in the loop need.
    ASSERT_GT(out.parts.size(), 2u);
    EXPECT_EQ(out.parts[0].material, 99);
    EXPECT_EQ(out.parts[1].firstVertex, 2u);
    EXPECT_EQ(out.parts[1].firstIndex, 3u);
    for (std::size_t i = 1; i < out.parts.size(); ++i) {
        const render::MeshPart& p = out.parts[i];
        EXPECT_EQ(p.color, 0xFFFFFFFFu);
        EXPECT_GT(p.indexCount, 0u);
        // The order by material holds among the appended parts only. The first of them follows the
        // existing part with material 99, which is not compared.
        if (i > 1) {
            EXPECT_GT(p.material, out.parts[i - 1].material);
            EXPECT_EQ(p.firstVertex, out.parts[i - 1].firstVertex + out.parts[i - 1].vertexCount);
            EXPECT_EQ(p.firstIndex, out.parts[i - 1].firstIndex + out.parts[i - 1].indexCount);
        }
        // Indices count from the start of the whole mesh, not from the part's first vertex, so
        // each must fall within the part's own range of vertices.
        for (std::uint32_t k = p.firstIndex; k < p.firstIndex + p.indexCount; ++k) {
            EXPECT_GE(out.indices[k], p.firstVertex);
            EXPECT_LT(out.indices[k], p.firstVertex + p.vertexCount);
        }
    }
    // Together with the gapless parts above, this shows that no vertex or index is left over
    // behind the last part.
    EXPECT_EQ(out.positions.size() / 3, out.parts.back().firstVertex + out.parts.back().vertexCount);
    EXPECT_EQ(out.indices.size(), out.parts.back().firstIndex + out.parts.back().indexCount);

    // A slot with vertices but no indices adds no part.
    auto slots = std::make_unique<SlotMeshes>();
    (*slots)[3].positions = {0, 0, 0};
    (*slots)[3].normals = {0, 1, 0};
    (*slots)[3].uv0 = {0, 0};
    appendQuad(*slots, 7, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, 0, 0, 1, 1);
    MeshData assembled;
    appendSlotMeshes(*slots, assembled);
    ASSERT_EQ(assembled.parts.size(), 1u);
    EXPECT_EQ(assembled.parts[0].material, 7);
    // Four vertices of three floats make 12: the lone vertex of slot 3 was left out of the
    // positions too, not just denied a part.
    EXPECT_EQ(assembled.positions.size(), 12u);
}

TEST(BuildingMesh, OutOfBoundsBuildingsBuildNothing) {
    struct Case {
        const char* name;
        Building building;
        bool built;
    };
    Building huge = rectangle(0, 0, 1e6f, 10, 8, 8);
    Building tall = rectangle(0, 0, 10, 10, 8, 1000.5f);
    Building notANumber = rectangle(0, 0, 10, 10, 8, 8);
    // Comparisons with NaN are false, so a check written as \"too large\" would let this corner
    // through. The bound has to be asked as \"within the limits\" to refuse it.
    notANumber.corners[2].first = std::numeric_limits<float>::quiet_NaN();
    Building nanHeight = rectangle(0, 0, 10, 10, 8, std::numeric_limits<float>::quiet_NaN());
    // Circles of radius 800 (walls of about 1.2).
    auto circle = [](int corners) {
        Building b;
        // The scale of 40 spreads the corners so far apart that neither circle breaks the size
        // limit; 4096 against 4097 corners is the difference under test.
        b.corners = test::convexOutline(corners, 3);
        for (auto& [x, z] : b.corners) x *= 40, z *= 40;
        return b;
    };
    const Building crowded = circle(4097), manyCorners = circle(4096);
    // The limits are inclusive: 4096 corners and a height of exactly 1000 are still built, one
    // corner more or a height of 1000.5 is not.
    const Case cases[] = {
        {"4097 corners", crowded, false},
        {"4096 corners", manyCorners, true},
        {"an edge of 1e6", huge, false},
        {"height above 1000", tall, false},
        {"a corner not a number", notANumber, false},
        {"height not a number", nanHeight, false},
        {"2000 by 1000 high", rectangle(0, 0, 2000, 30, 1, 1000), true},
    };
    for (const Case& c : cases) {
        MeshData out;
        const std::string log = test::logOf([&] { buildProcBuildingMesh(c.building, out); });
        EXPECT_EQ(!out.parts.empty(), c.built) << c.name;
        // A refused building is reported exactly once, and a built one leaves no such warning in
        // the log.
        EXPECT_EQ(test::occurrences(log, "[warn] proc buildings: a building "), c.built ? 0u : 1u)
            << c.name << ": " << log;
        if (!c.built) {
            EXPECT_TRUE(test::has(log, "is too large (not built)\n")) << log;
        }
    }
}

// The passage runs along x through a 20 x 12 block from z = 4 to z = 7 (half-width 1.5).
Building::Passage throughPassage(float x0, float x1) {
    Building::Passage p;
    p.x0 = x0, p.z0 = 5.5f, p.x1 = x1, p.z1 = 5.5f;
    p.halfWidth = 1.5f;
    p.bottom = 0.05f;
    p.top = 3.6f;
    return p;
}

TEST(BuildingMesh, PassagesCutLineAndVault) {
    for (int type : {1, 2, 6, 8}) {
        Building b = rectangle(0, 0, 20, 12, type, 10);
        // From -5 to 25 the passage sticks out of the 20 long block at both ends, so both outer
        // walls get an opening.
        b.passages.push_back(throughPassage(-5, 25));
        const Built built(b);
        const MeshData& m = built.mesh;
        const std::vector<PassagePlane> planes = passageClipPlanes(b.passages[0]);
        ASSERT_EQ(planes.size(), 12u);
        // The slot expected for the lining: type 6 lines the passage with its wall slot, type 2
        // with the brick its hash chose, and types 1 and 8 with 13, whatever wall slot type 8
        // drew.
        const int lining = type == 6 ? 38 : type == 2 ? 6 + static_cast<int>(built.builder->look.hash % 3) : 13;
        const std::string what = "type " + std::to_string(type);
        std::size_t linings = 0;
        for (const Triangle& t : trianglesOf(m)) {
            const Vec3 c{(t.a.x + t.b.x + t.c.x) / 3, (t.a.y + t.b.y + t.c.y) / 3, (t.a.z + t.b.z + t.c.z) / 3};
            bool inside = true;
            // A triangle is judged by its centroid, which is inside when all twelve values are
            // negative. The margin of 1e-3 lets the lining pass, since it lies on the surface of
            // the volume itself.
            for (const PassagePlane& pl : planes) inside = inside && pl.a * c.x + pl.b * c.y + pl.c * c.z + pl.d < -1e-3f;
            EXPECT_FALSE(inside) << what << " slot " << t.slot << " (" << c.x << ", " << c.y << ", " << c.z << ")";
            // The side walls reach 0.6 below the passage floor, to 0.05 - 0.6 = -0.55. Both
            // triangles of such a quad touch its lower edge, so two walls count as 4.
            if (t.slot == lining && near(std::min({t.a.y, t.b.y, t.c.y}), 0.05f - 0.6f)) ++linings;
        }
        // Two side walls of the passage, each one quad, facing into it.
        EXPECT_EQ(linings, 4u) << what;
        // The vault: lining triangles facing down above the springing.
        const auto profile = passageArchProfile(b.passages[0]);
        // The passage is 3.55 high, and 0.45 of that is more than the half-width, so the arch
        // rises by 1.5 and springs at 3.6 - 1.5 = 2.1.
        std::size_t vault = 0;
        for (const Triangle& t : trianglesOf(m))
            if (t.slot == lining && t.normal.y < -0.1f && std::min({t.a.y, t.b.y, t.c.y}) >= profile[0].second - 1e-3f)
                ++vault;
        EXPECT_GT(vault, 0u) << what;
        test::expectTrianglesFaceNormals(m, what);
    }
    // A passage beside the building, and one of half-width 0, cut nothing.
    const Building plain = rectangle(0, 0, 20, 12, 8, 10);
    MeshData without;
    buildProcBuildingMesh(plain, without);
    Building beside = plain;
    beside.passages.push_back(throughPassage(30, 50));
    // This passage does cross the building but has no clip planes. A test against all planes of an
    // empty list holds for every point, so the empty list has to mean \"nothing to cut\" and not
    // \"everything inside\".
    Building zeroWidth = plain;
    zeroWidth.passages.push_back(throughPassage(-5, 25));
    zeroWidth.passages.back().halfWidth = 0;
    for (const Building& b : {beside, zeroWidth}) {
        MeshData with;
        buildProcBuildingMesh(b, with);
        // Equal index counts are required before the loop, which reads both triangle lists with
        // one index.
        ASSERT_EQ(with.indices.size(), without.indices.size());
        // The same triangles; a missed passage only rebuilds each slot's vertices per triangle.
        const std::vector<Triangle> a = trianglesOf(without), c = trianglesOf(with);
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].slot, c[i].slot);
            test::expectNear(a[i].a, c[i].a, "triangle");
        }
    }
}

// Every triangle along its normal, every value finite, every vertex near the outline's box and
// between the foundation and the roof's top.
TEST(BuildingMesh, InvariantsOverManyOutlines) {
    struct Shape {
        const char* name;
        test::OutlinePoints corners;
    };
    // The shapes cover right angles, concave corners, many corners, a footprint smaller than a
    // storey is high and one of 40 by 3.
    const Shape shapes[] = {
        {"rectangle", {{0, 0}, {14, 0}, {14, 9}, {0, 9}}},
        {"L", {{0, 0}, {20, 0}, {20, 8}, {8, 8}, {8, 18}, {0, 18}}},
        {"concave star", test::starOutline(17, 5)},
        {"comb", test::combOutline(22)},
        {"200 corners", test::starOutline(200, 9)},
        {"tiny triangle", {{0, 0}, {1, 0}, {0.5f, 0.8f}}},
        {"narrow", {{0, 0}, {40, 0}, {40, 3}, {0, 3}}},
    };
    for (const Shape& shape : shapes) {
        for (int type : {0, 1, 2, 3, 4, 8, 11}) {
            for (float height : {3.0f, 7.5f, 12.0f, 31.0f}) {
                for (int kind : {0, 1}) {
                    Building b;
                    b.corners = shape.corners;
                    b.type = static_cast<std::uint8_t>(type);
                    b.height = height;
                    b.kind = static_cast<std::uint8_t>(kind);
                    b.base = 4;
                    b.frontX = 1;
                    b.frontZ = -0.5f;
                    MeshData m;
                    std::string log = test::logOf([&] { buildProcBuildingMesh(b, m); });
                    const std::string what = std::string(shape.name) + " type " + std::to_string(type) + " height " +
                                             std::to_string(height) + " kind " + std::to_string(kind);
                    ASSERT_FALSE(m.parts.empty()) << what;
                    test::expectTrianglesFaceNormals(m, what);
                    float minX = 1e9f, maxX = -1e9f, minZ = 1e9f, maxZ = -1e9f;
                    for (const auto& [x, z] : b.corners) {
                        minX = std::min(minX, x), maxX = std::max(maxX, x);
                        minZ = std::min(minZ, z), maxZ = std::max(maxZ, z);
                    }
                    const float T = b.base + height;
                    // Room for whatever stands on a flat roof. The pitched case below replaces
                    // this bound.
                    float ceiling = T + 3;
                    // With kind 1 and four corners the roof may rise 0.8 for each unit of half the
                    // shorter side, plus 1. The 14 x 9 rectangle gets 0.8 x 4.5 + 1 = 4.6 above T,
                    // the narrow one only 2.2. Other corner counts keep the allowance of 3.
                    if (kind == 1 && b.corners.size() == 4) {
                        const float l01 = std::hypot(b.corners[1].first - b.corners[0].first,
                                                     b.corners[1].second - b.corners[0].second);
                        const float l12 = std::hypot(b.corners[2].first - b.corners[1].first,
                                                     b.corners[2].second - b.corners[1].second);
                        ceiling = T + 0.8f * std::min(l01, l12) / 2 + 1;
                    }
                    // Finiteness needs its own check: comparisons with NaN are false, so a NaN
                    // vertex would not be counted as outside by the loop further down.
                    bool finite = true;
                    for (float v : m.positions) finite = finite && std::isfinite(v);
                    for (float v : m.normals) finite = finite && std::isfinite(v);
                    for (float v : m.uv0) finite = finite && std::isfinite(v);
                    EXPECT_TRUE(finite) << what;
                    // Vertices are counted and reported once per building, so a broken shape gives
                    // one message instead of one per vertex.
                    std::size_t outside = 0;
                    for (std::size_t v = 0; v < m.positions.size() / 3; ++v) {
                        const Vec3 p = positionAt(m, v);
                        outside += p.x < minX - 3 || p.x > maxX + 3 || p.z < minZ - 3 || p.z > maxZ + 3 ||
                                   p.y < b.base - 12 - 1e-3f || p.y > ceiling;
                    }
                    EXPECT_EQ(outside, 0u) << what;
                    EXPECT_EQ(m.positions.size() / 3, m.normals.size() / 3) << what;
                    EXPECT_EQ(m.positions.size() / 3, m.uv0.size() / 2) << what;
                }
            }
        }
    }
}

} // namespace
} // namespace vesk::engine
