// Wall cells with an opening, the bay filler and the arch over an opening.
#include "engine/buildings/builder.h"
#include "engine/buildings/wall_openings.h"

#include "tests/engine/slot_mesh_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using render::MeshData;
using render::Vec3;
using test::expectNear;
using test::expectQuadAt;
using test::positionAt;
using test::vertexCount;

// Three different slots keep walls, pane and reveals in separate meshes, so each kind can be
// counted alone.
constexpr int kWall = 2, kPane = 16, kReveal = 15;

// Facade (s, y, d) is world (s, y, -d): the wall runs +x and faces -z.
const FacadeFrame kFrame{0, 0, 1, 0, 0, 0, -1};

// left and right are measured from s0, bottom and top from y0. With s0 = 4 the default opening
// starts at s = 4.5. The defaults leave wall on all four sides, and a test changes just the fields
// it is about.
struct Opening {
    float s0 = 0, width = 3, y0 = 0, height = 3;
    float left = 0.5f, right = 2, bottom = 0.8f, top = 2.5f;
    float depth = 0.2f;
    int mullions = 0, transoms = 0;
    bool sill = false;
};

// The literals 2, 4, 1 are texW, texH and texV0; 0.7 and 0.9 are the pane's UV extent. Tests that
// expect UVs rely on these numbers. Passing the same slot three times puts the parts into one
// mesh, which makes their order visible.
std::unique_ptr<SlotMeshes> build(const Opening& o, int wall = kWall, int pane = kPane, int reveal = kReveal) {
    auto meshes = std::make_unique<SlotMeshes>();
    appendWallOpening(*meshes, kFrame, wall, pane, reveal, o.sill, 2, 4, 1, o.s0, o.width, o.y0, o.height, o.left,
                      o.right, o.bottom, o.top, o.depth, o.mullions, o.transoms, 0.7f, 0.9f);
    return meshes;
}

// Quads do not share corners: each has four vertices of its own, so quad q starts at vertex 4 * q.
std::size_t quadCount(const MeshData& m) { return vertexCount(m) / 4; }

// The s (world x) and y extent of quad q.
struct Extent {
    float sMin, sMax, yMin, yMax;
};
Extent extentOf(const MeshData& m, std::size_t q) {
    // Minima start huge and maxima hugely negative, so the first corner replaces all four.
    Extent e{1e9f, -1e9f, 1e9f, -1e9f};
    for (std::size_t k = 0; k < 4; ++k) {
        const Vec3 p = positionAt(m, 4 * q + k);
        // The new extent is built completely from the old one before it is assigned, so no bound
        // is compared with a half-updated value. The depth is ignored.
        e = {std::min(e.sMin, p.x), std::max(e.sMax, p.x), std::min(e.yMin, p.y), std::max(e.yMax, p.y)};
    }
    return e;
}

TEST(WallOpening, WallPiecesAroundTheOpening) {
    struct Case {
        const char* name;
        Opening o;
        std::vector<Extent> walls;  // in append order
    };
    // Each variant moves one edge of the default opening to a border of the cell or just beside
    // it.
    Opening flushLeft, halfMillimetre, oneMillimetre, fullHeight, onFloor, flushRight;
    flushLeft.left = 0;
    halfMillimetre.left = 0.0005f;
    oneMillimetre.left = 0.001f;
    fullHeight.top = 3;
    onFloor.bottom = 0;
    flushRight.right = 3;
    // The side pieces take the full cell height, and the pieces below and above fill just the span
    // between left and right, so nothing overlaps. A piece 0.001 wide is still made, one of 0.0005
    // is dropped. The neighbours do not grow to make up for it: they still start at 0.0005.
    const Case cases[] = {
        {"all four", Opening{}, {{0, 0.5f, 0, 3}, {2, 3, 0, 3}, {0.5f, 2, 0, 0.8f}, {0.5f, 2, 2.5f, 3}}},
        {"left = 0", flushLeft, {{2, 3, 0, 3}, {0, 2, 0, 0.8f}, {0, 2, 2.5f, 3}}},
        {"left = 0.0005", halfMillimetre, {{2, 3, 0, 3}, {0.0005f, 2, 0, 0.8f}, {0.0005f, 2, 2.5f, 3}}},
        {"left = 0.001", oneMillimetre,
         {{0, 0.001f, 0, 3}, {2, 3, 0, 3}, {0.001f, 2, 0, 0.8f}, {0.001f, 2, 2.5f, 3}}},
        {"top = height", fullHeight, {{0, 0.5f, 0, 3}, {2, 3, 0, 3}, {0.5f, 2, 0, 0.8f}}},
        {"bottom = 0", onFloor, {{0, 0.5f, 0, 3}, {2, 3, 0, 3}, {0.5f, 2, 2.5f, 3}}},
        {"right = width", flushRight, {{0, 0.5f, 0, 3}, {0.5f, 3, 0, 0.8f}, {0.5f, 3, 2.5f, 3}}},
    };
    for (const Case& c : cases) {
        auto meshes = build(c.o);
        const MeshData& wall = (*meshes)[kWall];
        // The count must hold before the loop, which reads as many quads as the case expects.
        ASSERT_EQ(quadCount(wall), c.walls.size()) << c.name;
        for (std::size_t q = 0; q < c.walls.size(); ++q) {
            const Extent e = extentOf(wall, q), w = c.walls[q];
            EXPECT_FLOAT_EQ(e.sMin, w.sMin) << c.name << " piece " << q;
            EXPECT_FLOAT_EQ(e.sMax, w.sMax) << c.name << " piece " << q;
            EXPECT_FLOAT_EQ(e.yMin, w.yMin) << c.name << " piece " << q;
            EXPECT_FLOAT_EQ(e.yMax, w.yMax) << c.name << " piece " << q;
        }
        // The reveals and the pane come whatever the walls do.
        EXPECT_EQ(quadCount((*meshes)[kReveal]), 4u) << c.name;
        EXPECT_EQ(quadCount((*meshes)[kPane]), 1u) << c.name;
        test::expectTrianglesFaceNormals(wall, c.name);
    }
}

TEST(WallOpening, WallUvsAreWorldScaled) {
    // Moving the cell away from the origin shows that UVs follow the facade position, not the
    // cell: u = s / texW runs from 4 / 2 = 2 to 4.5 / 2 = 2.25, and v = (y - texV0) / texH from (3
    // - 1) / 4 = 0.5 to (6 - 1) / 4 = 1.25. Adjoining cells thus continue the pattern.
    Opening o;
    o.s0 = 4;
    o.y0 = 3;
    auto meshes = build(o);
    // texW 2, texH 4, texV0 1: the left piece from (4, 3) to (4.5, 6).
    expectQuadAt((*meshes)[kWall], 0, {{{{4, 3, 0}, {4.5f, 3, 0}, {4.5f, 6, 0}, {4, 6, 0}}}, {0, 0, -1}, 2, 0.5f, 2.25f, 1.25f},
                 "left piece");
}

TEST(WallOpening, RevealsPaneAndSill) {
    Opening o;
    o.sill = true;
    auto meshes = build(o);
    const MeshData& reveal = (*meshes)[kReveal];
    // Four reveal quads and two for the sill. The second argument of the checks below is a first
    // vertex, hence the steps of 4.
    ASSERT_EQ(quadCount(reveal), 6u);
    // The default depth. The frame points outwards along -z, so the recess lies at positive z and
    // the sill, which sticks out, at negative z.
    const float d = 0.2f;
    expectQuadAt(reveal, 0, {{{{0.5f, 0.8f, 0}, {0.5f, 0.8f, d}, {0.5f, 2.5f, d}, {0.5f, 2.5f, 0}}}, {1, 0, 0}, 0, 0, 0.1f, 1},
                 "jamb at sL");
    expectQuadAt(reveal, 4, {{{{2, 0.8f, 0}, {2, 0.8f, d}, {2, 2.5f, d}, {2, 2.5f, 0}}}, {-1, 0, 0}, 0, 0, 0.1f, 1},
                 "jamb at sR");
    expectQuadAt(reveal, 8, {{{{0.5f, 2.5f, 0}, {2, 2.5f, 0}, {2, 2.5f, d}, {0.5f, 2.5f, d}}}, {0, -1, 0}, 0, 0, 1, 0.1f},
                 "head");
    expectQuadAt(reveal, 12, {{{{0.5f, 0.8f, 0}, {2, 0.8f, 0}, {2, 0.8f, d}, {0.5f, 0.8f, d}}}, {0, 1, 0}, 0, 0, 1, 0.1f},
                 "bottom");
    // The sill reaches 0.1 past the opening on both sides (0.4 to 2.1) and 0.14 out of the wall.
    // Its front is 0.07 high, hanging down from the opening's bottom edge at 0.8 to 0.73.
    expectQuadAt(reveal, 16,
                 {{{{0.4f, 0.8f, -0.14f}, {2.1f, 0.8f, -0.14f}, {2.1f, 0.8f, 0}, {0.4f, 0.8f, 0}}}, {0, 1, 0}, 0, 0, 1, 0.1f},
                 "sill top");
    expectQuadAt(reveal, 20,
                 {{{{0.4f, 0.73f, -0.14f}, {2.1f, 0.73f, -0.14f}, {2.1f, 0.8f, -0.14f}, {0.4f, 0.8f, -0.14f}}},
                  {0, 0, -1}, 0, 0, 1, 0.1f},
                 "sill front");
    expectQuadAt((*meshes)[kPane], 0, {{{{0.5f, 0.8f, d}, {2, 0.8f, d}, {2, 2.5f, d}, {0.5f, 2.5f, d}}}, {0, 0, -1}, 0, 0, 0.7f, 0.9f},
                 "pane");
    test::expectTrianglesFaceNormals(reveal, "reveal");
}

TEST(WallOpening, GlazingBars) {
    struct Case {
        const char* name;
        int mullions, transoms;
        std::vector<float> xs, ys;  // bar centres
    };
    // Opening from s 1 to 2.5, y 1 to 3 (yt - yb = 2).
    const Case cases[] = {
        {"none", 0, 0, {}, {}},
        {"one transom", 0, 1, {}, {1 + 0.66f * 2}},
        {"two transoms", 0, 2, {}, {1 + 2.0f / 3, 1 + 4.0f / 3}},
        {"two mullions", 2, 0, {1.5f, 2.0f}, {}},
        {"one mullion and one transom", 1, 1, {1.75f}, {1 + 0.66f * 2}},
    };
    for (const Case& c : cases) {
        Opening o;
        o.left = 1;
        o.right = 2.5f;
        o.bottom = 1;
        o.top = 3;
        o.mullions = c.mullions;
        o.transoms = c.transoms;
        auto meshes = build(o);
        const MeshData& reveal = (*meshes)[kReveal];
        ASSERT_EQ(quadCount(reveal), 4 + c.xs.size() + c.ys.size()) << c.name;
        // The bars share the reveal slot and follow its four quads; this cell has no sill. q then
        // runs on from the mullions into the transoms, so the two loops must keep this order.
        std::size_t q = 4;
        for (float x : c.xs) {
            const Extent e = extentOf(reveal, q);
            EXPECT_NEAR((e.sMin + e.sMax) / 2, x, 1e-5f) << c.name;
            EXPECT_NEAR(e.sMax - e.sMin, 0.1f, 1e-5f) << c.name;
            // A mullion runs the whole height of the opening and a transom its whole width. Where
            // they cross, neither is cut.
            EXPECT_FLOAT_EQ(e.yMin, 1) << c.name;
            EXPECT_FLOAT_EQ(e.yMax, 3) << c.name;
            EXPECT_NEAR(positionAt(reveal, 4 * q).z, 0.17f, 1e-6f) << c.name << ": 0.03 in front of the pane";
            ++q;
        }
        for (float y : c.ys) {
            const Extent e = extentOf(reveal, q);
            EXPECT_NEAR((e.yMin + e.yMax) / 2, y, 1e-5f) << c.name;
            EXPECT_NEAR(e.yMax - e.yMin, 0.1f, 1e-5f) << c.name;
            EXPECT_FLOAT_EQ(e.sMin, 1) << c.name;
            EXPECT_FLOAT_EQ(e.sMax, 2.5f) << c.name;
            ++q;
        }
    }
}

// With every part in one slot the quads come in the order of the steps.
TEST(WallOpening, AppendOrder) {
    // Sill, mullion and transom are switched on so that each kind of part appears at least once.
    Opening o;
    o.sill = true;
    o.mullions = 1;
    o.transoms = 1;
    auto meshes = build(o, 5, 5, 5);
    const MeshData& m = (*meshes)[5];
    struct Step {
        const char* name;
        Vec3 normal;
        Vec3 firstCorner;
    };
    // Bars are 0.1 wide, so their first corner lies 0.05 before the centre: the mullion at 1.25 -
    // 0.05 = 1.2, the transom at 0.8 + 0.66 * 1.7 - 0.05 = 1.872. Normal and first corner together
    // tell the parts apart, since the jamb at sL and the bottom share a corner.
    const Step steps[] = {
        {"wall left", {0, 0, -1}, {0, 0, 0}},
        {"wall right", {0, 0, -1}, {2, 0, 0}},
        {"wall below", {0, 0, -1}, {0.5f, 0, 0}},
        {"wall above", {0, 0, -1}, {0.5f, 2.5f, 0}},
        {"jamb at sL", {1, 0, 0}, {0.5f, 0.8f, 0}},
        {"jamb at sR", {-1, 0, 0}, {2, 0.8f, 0}},
        {"head", {0, -1, 0}, {0.5f, 2.5f, 0}},
        {"bottom", {0, 1, 0}, {0.5f, 0.8f, 0}},
        {"pane", {0, 0, -1}, {0.5f, 0.8f, 0.2f}},
        {"mullion", {0, 0, -1}, {1.2f, 0.8f, 0.17f}},
        {"transom", {0, 0, -1}, {0.5f, 0.8f + 0.66f * 1.7f - 0.05f, 0.17f}},
        {"sill top", {0, 1, 0}, {0.4f, 0.8f, -0.14f}},
        {"sill front", {0, 0, -1}, {0.4f, 0.73f, -0.14f}},
    };
    // Four walls, four reveals, a pane, two bars and two sill quads make 13. Stopping here on a
    // mismatch keeps the loop from reading missing vertices.
    ASSERT_EQ(quadCount(m), std::size(steps));
    for (std::size_t q = 0; q < std::size(steps); ++q) {
        expectNear(test::normalAt(m, 4 * q), steps[q].normal, steps[q].name);
        expectNear(positionAt(m, 4 * q), steps[q].firstCorner, steps[q].name);
    }
}

struct BayCase {
    const char* name;
    float width, top;
    bool opens;
};

TEST(WallBay, OpensOnlyWhereTheOpeningFits) {
    const float bay = 3, floor = 3.2f;
    // Both limits belong to the fitting side. In a bay of 3 by 3.2 an opening may be 2.7 wide and
    // reach up to 3.1; 2.7001 or 3.101 closes the bay.
    const BayCase cases[] = {
        {"width exactly bay - 0.3", bay - 0.3f, 2.5f, true},
        {"width 0.0001 more", bay - 0.3f + 0.0001f, 2.5f, false},
        {"top exactly storey - 0.1", 1.5f, floor - 0.1f, true},
        {"top 0.001 more", 1.5f, floor - 0.1f + 0.001f, false},
    };
    for (const BayCase& c : cases) {
        auto b = std::make_unique<ProcBuildingBuilder>();
        // fillBay takes the bay's place, size, slots and texture scale from these fields, not from
        // its arguments, so they are set before the call.
        b->frame = kFrame;
        b->wallSlot = kWall;
        b->revealSlot = kReveal;
        b->texW = 2;
        b->texH = 4;
        b->texV0 = 1;
        b->bayStart = 6;
        b->bayWidth = bay;
        b->floorY = 3;
        b->floorHeight = floor;
        // One mullion, one transom and a sill are asked for, which makes up the count of eight
        // reveal quads at the end of the loop.
        b->fillBay(1, 1, true, kPane, c.width, 0.8f, c.top, 0.2f);
        const MeshData& wall = b->meshes[kWall];
        if (!c.opens) {
            // An opening that does not fit is left out, not shrunk: one plain quad covers the bay
            // from 6 to 9 and from 3 to 6.2, and the reveal and pane slots stay empty.
            ASSERT_EQ(quadCount(wall), 1u) << c.name;
            EXPECT_TRUE(b->meshes[kReveal].positions.empty()) << c.name;
            EXPECT_TRUE(b->meshes[kPane].positions.empty()) << c.name;
            expectQuadAt(wall, 0, {{{{6, 3, 0}, {9, 3, 0}, {9, 6.2f, 0}, {6, 6.2f, 0}}}, {0, 0, -1}, 3, 0.5f, 4.5f, 1.3f},
                         c.name);
            continue;
        }
        ASSERT_EQ(quadCount(b->meshes[kPane]), 1u) << c.name;
        // The opening centred across the bay, from floorY + bottom to floorY + top, pane UVs 1 by 1.
        const float left = 6 + (bay - c.width) / 2;
        expectQuadAt(b->meshes[kPane], 0,
                     {{{{left, 3.8f, 0.2f}, {left + c.width, 3.8f, 0.2f}, {left + c.width, 3 + c.top, 0.2f},
                        {left, 3 + c.top, 0.2f}}},
                      {0, 0, -1}, 0, 0, 1, 1},
                     c.name);
        EXPECT_EQ(quadCount(b->meshes[kReveal]), 4u + 2u + 2u) << c.name;  // reveals, bars, sill
    }
}

TEST(WallArch, TwoFansOfTenTriangles) {
    auto b = std::make_unique<ProcBuildingBuilder>();
    // The wider fan goes to frameSlot, the inner one to the slot passed in the call. The arch
    // spans s 2 to 3 at height 4, so its centre is 2.5 and the inner radius 0.5.
    b->frameSlot = 38;
    b->appendArchTop(kFrame, 16, 2, 3, 4);
    struct Fan {
        int slot;
        float radius, d;
    };
    // The frame fan is 0.13 larger and lies 0.015 in front of the wall, the inner fan 0.03. The
    // inner one therefore covers the middle of the other and leaves a rim visible, and the
    // different depths keep the two surfaces and the wall from coinciding.
    for (const Fan& fan : {Fan{38, 0.63f, 0.015f}, Fan{16, 0.5f, 0.03f}}) {
        const MeshData& m = b->meshes[fan.slot];
        const std::string name = "slot " + std::to_string(fan.slot);
        // The fans share no vertices between triangles: 10 triangles need 30 vertices as well as
        // 30 indices.
        ASSERT_EQ(m.indices.size(), 30u) << name;
        ASSERT_EQ(vertexCount(m), 30u) << name;
        for (std::size_t t = 0; t < 10; ++t) {
            // Centre, then the rim from the s1 side (k = t) over the top to the s0 side (k = t + 1).
            expectNear(positionAt(m, 3 * t), {2.5f, 4, -fan.d}, name + " centre");
            EXPECT_EQ(test::uvAt(m, 3 * t), (std::array<float, 2>{0.5f, 0})) << name;
            for (std::size_t k = 0; k < 2; ++k) {
                // Steps of 18 degrees from 0 to 180. On the frame fan the rim begins at 2.5 + 0.63
                // = 3.13 and ends at 1.87. Going this way round also fixes the winding checked
                // after the loop.
                const float a = static_cast<float>(t + k) * 3.14159265f / 10;
                const Vec3 p = positionAt(m, 3 * t + 1 + k);
                expectNear(p, {2.5f + fan.radius * std::cos(a), 4 + fan.radius * std::sin(a), -fan.d}, name + " rim");
                EXPECT_NEAR(std::hypot(p.x - 2.5f, p.y - 4), fan.radius, 1e-5f) << name;
                // UVs are offsets from the centre divided by 3, with u shifted by 0.5. Both fans
                // use the same divisor, so the larger one covers more of the texture: u goes up to
                // 0.71 on the frame and to about 0.67 on the inner fan.
                EXPECT_NEAR(test::uvAt(m, 3 * t + 1 + k)[0], (p.x - 2.5f) / 3 + 0.5f, 1e-5f) << name;
                EXPECT_NEAR(test::uvAt(m, 3 * t + 1 + k)[1], (p.y - 4) / 3, 1e-5f) << name;
            }
        }
        test::expectTrianglesFaceNormals(m, name);
    }
}

} // namespace
} // namespace vesk::engine
