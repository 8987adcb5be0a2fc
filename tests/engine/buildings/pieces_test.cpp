// Quads, triangles, blocks and the builder's solid pieces: winding, index bases, corner order,
// normals and UV rectangles.
#include "engine/buildings/builder.h"
#include "engine/buildings/mesh_pieces.h"

#include "tests/engine/slot_mesh_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace vesk::engine {
namespace {

using render::MeshData;
using render::Vec3;
using test::expectNear;
using test::expectQuadAt;
using test::QuadWant;
using test::vertexCount;

// make_unique value-initialises the set, so the first piece appended to a slot gets indices that
// start at 0. The index lists expected below rely on that.
std::unique_ptr<SlotMeshes> emptySlots() { return std::make_unique<SlotMeshes>(); }

// A slot counts once it holds positions; one with only indices or UVs would not. Next to a vertex
// check on the target slot, the count shows that a piece put no vertices in other slots.
std::size_t slotsWithVertices(const SlotMeshes& meshes) {
    std::size_t n = 0;
    for (const MeshData& m : meshes) n += m.positions.empty() ? 0 : 1;
    return n;
}

// Winding depends on the sign of c, the dot product of (p1 - p0) x (p2 - p0) with the given
// normal. A positive c keeps the order 0, 1, 2, 0, 2, 3; anything else swaps the last two indices
// of both triangles. The corners themselves are stored in the order they were passed.
TEST(BuildingQuad, IndicesFollowTheNormalNotTheCornerOrder) {
    // A NaN normal makes c NaN, and a comparison such as c > 0 is then false, so this case lands
    // on the same branch as c = 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::array<Vec3, 4> corners;
        Vec3 normal;
        std::vector<std::uint32_t> indices;
    };
    // The square (0,0,0), (1,0,0), (1,0,1), (0,0,1) has (p1 - p0) x (p2 - p0) = (0, -1, 0).
    const std::array<Vec3, 4> floorSquare{{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}};
    // Floor square against (0, -1, 0) gives c = 1 and keeps the order; against (0, 1, 0) it gives
    // c = -1 and swaps. The collinear case has a zero cross product, hence c = 0 and a swap: the
    // fourth corner has no say, although it is the one that gives the quad its area.
    const Case cases[] = {
        {"cross along the normal", floorSquare, {0, -1, 0}, {0, 1, 2, 0, 2, 3}},
        {"cross against the normal", floorSquare, {0, 1, 0}, {0, 2, 1, 0, 3, 2}},
        {"normal in the plane (c = 0)", floorSquare, {1, 0, 0}, {0, 2, 1, 0, 3, 2}},
        {"three corners on a line", {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}}}, {0, 0, 1}, {0, 2, 1, 0, 3, 2}},
        {"normal not a number", floorSquare, {nan, 1, 0}, {0, 2, 1, 0, 3, 2}},
    };
    for (const Case& c : cases) {
        auto meshes = emptySlots();
        appendQuad(*meshes, 7, c.corners[0], c.corners[1], c.corners[2], c.corners[3], c.normal, 0.5f, 0.25f, 2, 3);
        const MeshData& m = (*meshes)[7];
        EXPECT_EQ(m.indices, c.indices) << c.name;
        // The NaN case is checked by its indices alone, because a NaN component never compares
        // near to anything, itself included.
        if (!std::isnan(c.normal.x)) expectQuadAt(m, 0, {c.corners, c.normal, 0.5f, 0.25f, 2, 3}, c.name);
        EXPECT_EQ(slotsWithVertices(*meshes), 1u) << c.name;
        // Plain pieces fill positions, normals, uv0 and indices only; the optional streams must
        // stay empty.
        EXPECT_TRUE(m.tangents.empty() && m.uv1.empty() && m.parts.empty()) << c.name;
    }
}

TEST(BuildingQuad, IndicesStartAtTheSlotsVertexCount) {
    auto meshes = emptySlots();
    (*meshes)[65].positions.assign(30, 0.0f);  // ten vertices already there
    // Positions take three floats per vertex, so 30 floats make the base 10. Only positions were
    // filled beforehand, which pins the base to that array and not to the normals or UVs. Here c =
    // 1, so the order is kept.
    appendQuad(*meshes, 65, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, 0, 0, 1, 1);
    EXPECT_EQ((*meshes)[65].indices, (std::vector<std::uint32_t>{10, 11, 12, 10, 12, 13}));
    EXPECT_EQ(vertexCount((*meshes)[65]), 14u);

    // The quad raised the count from 10 to 14, so the triangle starts at 14. Its cross product
    // points to +z and the normal to -z, which turns 14, 15, 16 into 14, 16, 15.
    appendTriangle(*meshes, 65, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, -1}, {0, 0}, {1, 0}, {1, 1});
    // Skips the six indices of the quad to compare only those of the triangle.
    EXPECT_EQ(std::vector<std::uint32_t>((*meshes)[65].indices.begin() + 6, (*meshes)[65].indices.end()),
              (std::vector<std::uint32_t>{14, 16, 15}));
}

// The corners give a cross product of (0, 0, 1). A zero normal yields c = 0 and takes the swapped
// order, as for quads, and is stored as given.
TEST(BuildingTriangle, WindingAndUvs) {
    struct Case {
        const char* name;
        Vec3 normal;
        std::vector<std::uint32_t> indices;
    };
    const Case cases[] = {
        {"counter-clockwise seen from the normal", {0, 0, 1}, {0, 1, 2}},
        {"clockwise seen from the normal", {0, 0, -1}, {0, 2, 1}},
        {"zero normal", {0, 0, 0}, {0, 2, 1}},
    };
    for (const Case& c : cases) {
        auto meshes = emptySlots();
        appendTriangle(*meshes, 3, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, c.normal, {0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f});
        const MeshData& m = (*meshes)[3];
        EXPECT_EQ(m.indices, c.indices) << c.name;
        // The UVs keep corner order in the swapped cases too, since only the indices change; each
        // vertex keeps its own pair.
        EXPECT_EQ(m.uv0, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f})) << c.name;
        for (std::size_t v = 0; v < 3; ++v) expectNear(test::normalAt(m, v), c.normal, c.name);
    }
}

// Planar quads in random planes, corners in either order: both triangles face the normal.
TEST(BuildingQuad, TrianglesFaceTheNormalWhateverTheCornerOrder) {
    auto meshes = emptySlots();
    // The fixed seed gives the same 200 quads on every run, so a failure can be repeated.
    std::uint32_t s = 12345;
    auto rnd = [&] {
        // Unsigned arithmetic wraps modulo 2^32, which is well defined and is what keeps the
        // sequence going.
        s = s * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly. Dividing by 2^24 gives
        // [0, 1), then scaling and shifting gives [-1, 1).
        return static_cast<float>(s >> 8) / 16777216.0f * 2 - 1;
    };
    for (int i = 0; i < 200; ++i) {
        // Braced initialisers are evaluated left to right, so the nine draws reach the same
        // components with any compiler.
        const Vec3 u{rnd(), rnd(), rnd()}, v{rnd(), rnd(), rnd()}, o{rnd() * 10, rnd() * 10, rnd() * 10};
        auto at = [&](float a, float b) { return Vec3{o.x + u.x * a + v.x * b, o.y + u.y * a + v.y * b, o.z + u.z * a + v.z * b}; };
        // u x v is perpendicular to every quad built from at(), but it is not unit length: the
        // winding needs only the sign of c.
        Vec3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
        // Odd rounds reverse the normal and every third round reverses the corner order. Rounds 0
        // to 3 already cover all four combinations.
        if (i % 2) n = {-n.x, -n.y, -n.z};
        if (i % 3 == 0)
            appendQuad(*meshes, 0, at(0, 0), at(0, 1), at(1, 1), at(1, 0), n, 0, 0, 1, 1);
        else
            appendQuad(*meshes, 0, at(0, 0), at(1, 0), at(1, 1), at(0, 1), n, 0, 0, 1, 1);
    }
    // All quads share slot 0, so this also covers growing index bases: the last quad starts at
    // vertex 199 * 4 = 796.
    test::expectTrianglesFaceNormals((*meshes)[0], "random quads");
}

// The normalised cross product is negated only when its y is below zero. The slope shows it: (2,
// 0, 0) x (0, 2, 2) = (0, -4, 4), normalised (0, -h, h), then turned to (0, h, -h). With y = 0 the
// winding alone decides the direction, and a degenerate triangle gives zero, not NaN.
TEST(BuildingUpwardNormal, PointsUpWhateverTheWinding) {
    struct Case {
        const char* name;
        Vec3 p0, p1, p2, want;
    };
    const float h = std::sqrt(0.5f);
    const Case cases[] = {
        {"counter-clockwise from above", {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {"clockwise from above", {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {"slope, normalised", {0, 0, 0}, {2, 0, 0}, {0, 2, 2}, {0, h, -h}},
        {"vertical keeps +z", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"vertical keeps -z", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {"degenerate", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}},
    };
    for (const Case& c : cases) expectNear(upwardNormal(c.p0, c.p1, c.p2), c.want, c.name);
}

TEST(BuildingBlock, SidesTopAndSlots) {
    auto meshes = emptySlots();
    // Centre (10, 5), axis +x: A = (8, 4), B = (12, 4), C = (12, 6), D = (8, 6).
    appendBlock(*meshes, 4, 5, 10, 5, 1, 3, 1, 0, 2, 1);
    const MeshData& sides = (*meshes)[4];
    const MeshData& top = (*meshes)[5];
    // ASSERT ends the test here on a wrong count, so the checks below do not read vertices that do
    // not exist.
    ASSERT_EQ(vertexCount(sides), 16u);
    ASSERT_EQ(vertexCount(top), 4u);
    EXPECT_EQ(slotsWithVertices(*meshes), 2u);
    // Ground corners with y left at 0; the side lambda puts in the bottom height 1 and the top
    // height 3.
    const Vec3 a{8, 0, 4}, b{12, 0, 4}, c{12, 0, 6}, d{8, 0, 6};
    // Each side runs p, q along the bottom and q, p back along the top. The UV rectangle is the
    // same for the sides of length 4 and of length 2, so it does not scale with length.
    auto side = [](Vec3 p, Vec3 q, Vec3 n) {
        return QuadWant{{{{p.x, 1, p.z}, {q.x, 1, q.z}, {q.x, 3, q.z}, {p.x, 3, p.z}}}, n, 0, 0, 1, 0.3f};
    };
    expectQuadAt(sides, 0, side(a, b, {0, 0, -1}), "A-B");
    expectQuadAt(sides, 4, side(b, c, {1, 0, 0}), "B-C");
    expectQuadAt(sides, 8, side(c, d, {0, 0, 1}), "C-D");
    expectQuadAt(sides, 12, side(d, a, {-1, 0, 0}), "D-A");
    expectQuadAt(top, 0, {{{{8, 3, 4}, {12, 3, 4}, {12, 3, 6}, {8, 3, 6}}}, {0, 1, 0}, 0, 0, 1, 1}, "top");
    test::expectTrianglesFaceNormals(sides, "sides");
    test::expectTrianglesFaceNormals(top, "top");
}

// With no width, A-B and C-D have no direction to face, and their normals must come out as zero
// instead of NaN from a division by zero length. The sides are still emitted, so the vertex
// offsets 4 and 8 keep their meaning.
TEST(BuildingBlock, ZeroHalfWidthLeavesZeroNormals) {
    auto meshes = emptySlots();
    appendBlock(*meshes, 4, 5, 0, 0, 0, 1, 0, 1, 1, 0);
    const MeshData& sides = (*meshes)[4];
    ASSERT_EQ(vertexCount(sides), 16u);
    expectNear(test::normalAt(sides, 0), {0, 0, 0}, "A-B");
    expectNear(test::normalAt(sides, 8), {0, 0, 0}, "C-D");
    expectNear(test::normalAt(sides, 4), {0, 0, 1}, "B-C, zero area, along the axis");
}

TEST(BuildingFacadeBox, FiveFacesWithTheirUvRectangles) {
    auto builder = std::make_unique<ProcBuildingBuilder>();
    // Wall along +z from (1, 2), facing +x: facade (s, y, d) is world (1 + d, y, 2 + s).
    const FacadeFrame f{1, 2, 0, 1, 1, 0, 0};
    // The box spans s 1 to 3, y 2 to 2.5 and d 0 to 0.2. The face against the wall at d = 0 is
    // left out, which leaves one front quad and four others in the second slot.
    builder->appendFacadeBox(f, 30, 31, 8, 1, 3, 2, 0.5f, 0.2f);
    const MeshData& front = builder->meshes[30];
    const MeshData& sides = builder->meshes[31];
    ASSERT_EQ(vertexCount(front), 4u);
    ASSERT_EQ(vertexCount(sides), 16u);
    auto w = [&](float s, float y, float d) { return f.at(s, y, d); };
    expectQuadAt(front, 0, {{{w(1, 2, 0.2f), w(3, 2, 0.2f), w(3, 2.5f, 0.2f), w(1, 2.5f, 0.2f)}}, {1, 0, 0}, 0.25f, 0, 0.75f, 1},
                 "front");
    expectQuadAt(sides, 0, {{{w(1, 2.5f, 0.2f), w(3, 2.5f, 0.2f), w(3, 2.5f, 0), w(1, 2.5f, 0)}}, {0, 1, 0}, 0, 0, 2, 0.1f},
                 "top");
    expectQuadAt(sides, 4, {{{w(1, 2, 0), w(3, 2, 0), w(3, 2, 0.2f), w(1, 2, 0.2f)}}, {0, -1, 0}, 0, 0, 2, 0.1f},
                 "bottom");
    // Both ends list their corners from the wall outwards, so their cross products both point to
    // +z. This end faces -z and needs swapped indices, the one at s1 does not; the facing check at
    // the end covers both.
    expectQuadAt(sides, 8, {{{w(1, 2, 0), w(1, 2, 0.2f), w(1, 2.5f, 0.2f), w(1, 2.5f, 0)}}, {0, 0, -1}, 0, 0, 0.1f, 0.1f},
                 "end at s0");
    expectQuadAt(sides, 12, {{{w(3, 2, 0), w(3, 2, 0.2f), w(3, 2.5f, 0.2f), w(3, 2.5f, 0)}}, {0, 0, 1}, 0, 0, 0.1f, 0.1f},
                 "end at s1");
    test::expectTrianglesFaceNormals(front, "front");
    test::expectTrianglesFaceNormals(sides, "sides");
}

TEST(BuildingRoofBlock, WorldScaledUvsInFixedSlots) {
    auto builder = std::make_unique<ProcBuildingBuilder>();
    // The same footprint as in the block test, from height 6 to 9. UVs are world coordinates over
    // 6, so v runs from 6/6 = 1 to 9/6 = 1.5, and neighbouring blocks continue one texture
    // pattern.
    builder->appendRoofBlock(10, 5, 6, 9, 1, 0, 2, 1);
    const MeshData& sides = builder->meshes[38];
    const MeshData& top = builder->meshes[35];
    ASSERT_EQ(vertexCount(sides), 16u);
    // The top is two separate triangles with A and C stored twice, so it has six vertices where a
    // quad has four.
    ASSERT_EQ(vertexCount(top), 6u);
    EXPECT_EQ(top.indices.size(), 6u);
    // A-B runs +x from (8, 4) to (12, 4): u = x/6; B-C runs +z from (12, 4) to (12, 6): u = z/6.
    expectQuadAt(sides, 0, {{{{8, 6, 4}, {12, 6, 4}, {12, 9, 4}, {8, 9, 4}}}, {0, 0, -1}, 8.0f / 6, 1, 2, 1.5f}, "A-B");
    expectQuadAt(sides, 4, {{{{12, 6, 4}, {12, 6, 6}, {12, 9, 6}, {12, 9, 4}}}, {1, 0, 0}, 4.0f / 6, 1, 1, 1.5f}, "B-C");
    // Top: (A, B, C) then (A, C, D), UV (x/6, z/6).
    const Vec3 want[6] = {{8, 9, 4}, {12, 9, 4}, {12, 9, 6}, {8, 9, 4}, {12, 9, 6}, {8, 9, 6}};
    for (std::size_t v = 0; v < 6; ++v) {
        expectNear(test::positionAt(top, v), want[v], "top vertex " + std::to_string(v));
        EXPECT_FLOAT_EQ(test::uvAt(top, v)[0], want[v].x / 6);
        EXPECT_FLOAT_EQ(test::uvAt(top, v)[1], want[v].z / 6);
    }
    test::expectTrianglesFaceNormals(top, "top");
    EXPECT_EQ(slotsWithVertices(builder->meshes), 2u);
}

TEST(BuildingPilaster, NeedsOneUnitOfHeight) {
    struct Case {
        float yBase, yTop;
        std::size_t vertices;
    };
    // yb = yBase + 0.3, yt = yTop - 0.75.
    const Case cases[] = {{-0.3f, 1.74f, 0}, {-0.3f, 1.75f, 12}, {0.7f, 5.0f, 12}, {3, 1, 0}};
    // -0.3 to 1.74 leaves 0.99 and emits nothing; 1.75 leaves exactly 1 and emits, so the limit is
    // inclusive. In the last case yb = 3.3 lies above yt = 0.25, and the negative height emits
    // nothing either.
    for (const Case& c : cases) {
        auto builder = std::make_unique<ProcBuildingBuilder>();
        builder->frame = {0, 0, 1, 0, 0, 0, -1};
        builder->yBase = c.yBase;
        builder->yTop = c.yTop;
        builder->appendPilaster(2, 0.25f);
        EXPECT_EQ(vertexCount(builder->meshes[36]), c.vertices) << c.yBase << ".." << c.yTop;
        EXPECT_EQ(slotsWithVertices(builder->meshes), c.vertices ? 1u : 0u);
    }
    auto builder = std::make_unique<ProcBuildingBuilder>();
    const FacadeFrame f{0, 0, 1, 0, 0, 0, -1};  // facade (s, y, d) = world (s, y, -d)
    // appendPilaster takes the frame and both heights from the builder, so they must be set before
    // the call.
    builder->frame = f;
    builder->yBase = -0.3f;
    builder->yTop = 2.75f;  // yb = 0, yt = 2
    // Centre s = 2 with half width 0.25 spans 1.75 to 2.25. Three quads follow, a front and two
    // sides, with no top, bottom or back.
    builder->appendPilaster(2, 0.25f);
    const MeshData& m = builder->meshes[36];
    expectQuadAt(m, 0, {{{f.at(1.75f, 0, 0.14f), f.at(2.25f, 0, 0.14f), f.at(2.25f, 2, 0.14f), f.at(1.75f, 2, 0.14f)}},
                        {0, 0, -1}, 0, 0, 0.25f, 2.0f / 3},
                 "front");
    expectQuadAt(m, 4, {{{f.at(1.75f, 0, 0), f.at(1.75f, 0, 0.14f), f.at(1.75f, 2, 0.14f), f.at(1.75f, 2, 0)}},
                        {-1, 0, 0}, 0, 0, 0.1f, 1},
                 "start side");
    expectQuadAt(m, 8, {{{f.at(2.25f, 0, 0), f.at(2.25f, 0, 0.14f), f.at(2.25f, 2, 0.14f), f.at(2.25f, 2, 0)}},
                        {1, 0, 0}, 0, 0, 0.1f, 1},
                 "far side");
    test::expectTrianglesFaceNormals(m, "pilaster");
}

TEST(BuildingLathe, RingsCloseInTrianglesOnlyBelowOneMillimetre) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, float>> profile;
        int segments;
        std::size_t vertices, indices;
    };
    // Each pair of neighbouring profile points (radius, height) makes one band. A band whose upper
    // radius is below 0.001 uses 3 vertices and 3 indices per segment, any other 4 and 6. A small
    // lower radius changes nothing, as the start at radius 0 shows. Two rings then a point with 4
    // segments gives 16 + 12 = 28 vertices.
    const Case cases[] = {
        {"ends at radius 0.0005", {{1, 0}, {0.0005f, 1}}, 8, 8 * 3, 8 * 3},
        {"ends at radius 0.001", {{1, 0}, {0.001f, 1}}, 8, 8 * 4, 8 * 6},
        {"starts at radius 0", {{0, 0}, {1, 1}}, 6, 6 * 4, 6 * 6},
        {"two rings then a point", {{2, 0}, {1, 1}, {0, 2}}, 4, 4 * 4 + 4 * 3, 4 * 6 + 4 * 3},
        {"one point", {{1, 0}}, 8, 0, 0},
        {"no point", {}, 8, 0, 0},
        {"zero segments", {{1, 0}, {0, 1}}, 0, 0, 0},
        {"negative segments", {{1, 0}, {0, 1}}, -3, 0, 0},
    };
    for (const Case& c : cases) {
        auto builder = std::make_unique<ProcBuildingBuilder>();
        builder->appendLatheSurface(c.profile, c.segments, 5, 7, 10);
        const MeshData& m = builder->meshes[39];
        EXPECT_EQ(vertexCount(m), c.vertices) << c.name;
        EXPECT_EQ(m.indices.size(), c.indices) << c.name;
        EXPECT_EQ(slotsWithVertices(builder->meshes), c.vertices ? 1u : 0u) << c.name;
        test::expectTrianglesFaceNormals(m, c.name);
    }
}

TEST(BuildingLathe, QuadCornersNormalsAndUvs) {
    auto builder = std::make_unique<ProcBuildingBuilder>();
    const std::pair<float, float> profile[] = {{2, 1}, {2, 3}};  // an upright cylinder wall
    // The last three arguments are centre x, centre z and base height: profile point (2, 1) at
    // angle 0 becomes (5 + 2, 10 + 1, 7).
    builder->appendLatheSurface(profile, 4, 5, 7, 10);
    const MeshData& m = builder->meshes[39];
    ASSERT_EQ(vertexCount(m), 16u);
    // First segment from angle 0 (+x) to 90 degrees (+z); its normal at 45 degrees, horizontal.
    const float h = std::sqrt(0.5f);
    // All four corners share the normal of the segment's middle, so the wall is shaded flat. The v
    // values 0.5 and 1.5 are half the profile heights 1 and 3; the base height 10 does not enter.
    expectQuadAt(m, 0, {{{{7, 11, 7}, {5, 11, 9}, {5, 13, 9}, {7, 13, 7}}}, {h, 0, h}, 0, 0.5f, 0.4f, 1.5f},
                 "first segment");
    test::expectTrianglesFaceNormals(m, "cylinder");

    // A cone rising to a point: the closing triangles face up even where the computed normal
    // points down (a profile widening upwards to the tip).
    auto tip = std::make_unique<ProcBuildingBuilder>();
    // The radius grows from 0 to 0.0005 going up, so the outward normal would tilt down. The upper
    // radius is still below 0.001, so the band closes in triangles.
    const std::pair<float, float> cup[] = {{0, 0}, {0.0005f, 1}};
    tip->appendLatheSurface(cup, 4, 0, 0, 0);
    const MeshData& t = tip->meshes[39];
    ASSERT_EQ(vertexCount(t), 12u);
    for (std::size_t v = 0; v < 12; ++v) EXPECT_GE(test::normalAt(t, v).y, 0.0f) << v;
    // uv0 holds two floats per vertex, so elements 4 and 5 are the UV of the first triangle's
    // third vertex.
    EXPECT_EQ(t.uv0[4], 0.15f);
    EXPECT_EQ(t.uv0[5], 0.3f);
}

} // namespace
} // namespace vesk::engine
