// Ear clipping, the inside test of roof rectangles, roof panels, passage volumes and the
// polygon clip, with generated outlines checked against the shoelace area and against Clipper.
#include "engine/buildings/builder.h"
#include "engine/buildings/outline_geometry.h"

#include "tests/engine/slot_mesh_view.h"
#include "tests/support/outline_shapes.h"

#include <clipper.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using render::MeshData;
using render::Vec3;
using Passage = GridData::ProcBuilding::Passage;
using Triple = std::array<std::uint64_t, 3>;

// Counter-clockwise with x to the right and z up, the winding that triangulateOutline and the roof
// fill need.
const Outline kUnitSquare{{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// The square shows the order of the result: corner 0 is the first ear, written as previous, tip,
// next = (3, 0, 1), and the three corners left form the last triple. In the clockwise square no
// corner turns left, so there is no ear and the call fails with nothing appended.
TEST(OutlineTriangulation, SmallOutlines) {
    struct Case {
        const char* name;
        Outline outline;
        bool ok;
        std::vector<Triple> triangles;
    };
    // Three corners are passed on without a look at their winding, and this triangle is in fact
    // clockwise. Fewer than three count as success with nothing to do, while a line of four points
    // fails because its cross products are all zero.
    const Case cases[] = {
        {"counter-clockwise square", kUnitSquare, true, {{3, 0, 1}, {1, 2, 3}}},
        {"clockwise square", {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, false, {}},
        {"triangle, taken as it is", {{0, 0}, {0, 1}, {1, 0}}, true, {{0, 1, 2}}},
        {"two points", {{0, 0}, {1, 0}}, true, {}},
        {"no point", {}, true, {}},
        {"all on one line", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, false, {}},
    };
    for (const Case& c : cases) {
        OutlineTriangles out{{7, 8, 9}};  // appended to, never cleared
        EXPECT_EQ(triangulateOutline(c.outline, out), c.ok) << c.name;
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.front(), (Triple{7, 8, 9})) << c.name;
        // Skips the triple that was there beforehand and compares only what the call appended,
        // including the order of the triangles.
        EXPECT_EQ(OutlineTriangles(out.begin() + 1, out.end()), c.triangles) << c.name;
    }
}

// A corner in the middle of a straight edge has a zero cross product: it is never the tip of an
// ear, and can only end in the last triple.
TEST(OutlineTriangulation, StraightCornerIsNeverAnEarTip) {
    // In the first outline corner 1 lies halfway between (0, 0) and (1, 0). Cutting it off as an
    // ear would give a triangle without area.
    const Outline outlines[] = {
        {{0, 0}, {0.5f, 0}, {1, 0}, {1, 1}, {0, 1}},
        {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {2, 1}, {1, 1}, {0, 1}},
        test::combOutline(43),
    };
    for (const Outline& o : outlines) {
        OutlineTriangles out;
        ASSERT_TRUE(triangulateOutline(o, out)) << o.size();
        // Each ear removes one corner and the last three make one triangle, so n corners give n -
        // 2.
        ASSERT_EQ(out.size(), o.size() - 2);
        // Stops before the last triple, which is what remains after the final ear and was not
        // chosen by its cross product.
        for (std::size_t t = 0; t + 1 < out.size(); ++t) {
            const auto p = o[out[t][0]], c = o[out[t][1]], n = o[out[t][2]];
            // The tip is the middle entry of the triple. The differences are taken in double, so
            // that rounding in float does not blur a cross product close to the limit of 1e-9.
            const double cross = (double(c.first) - p.first) * (double(n.second) - p.second) -
                                  (double(c.second) - p.second) * (double(n.first) - p.first);
            EXPECT_GT(cross, 1e-9) << "ear " << t << " of " << o.size();
        }
    }
}

// Pins the limit from both sides: 1024 corners give 1022 triangles, and one corner more is refused
// before anything is appended.
TEST(OutlineTriangulation, RefusesMoreThan1024Corners) {
    OutlineTriangles out;
    EXPECT_TRUE(triangulateOutline(test::convexOutline(1024, 5), out));
    EXPECT_EQ(out.size(), 1022u);
    out.clear();
    EXPECT_FALSE(triangulateOutline(test::convexOutline(1025, 5), out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(triangulateOutline(test::convexOutline(65535, 5), out));
    EXPECT_TRUE(out.empty());
}

// Positive for a counter-clockwise triple. For (3, 0, 1) of the unit square it is 0.5, half the
// square.
double signedTriangleArea(const Outline& o, const Triple& t) {
    const auto a = o[t[0]], b = o[t[1]], c = o[t[2]];
    return 0.5 * ((double(b.first) - a.first) * (double(c.second) - a.second) -
                  (double(b.second) - a.second) * (double(c.first) - a.first));
}

struct Shape {
    std::string name;
    Outline outline;
};

// The seeds depend on n alone, so each run tests the same outlines. The sizes go up to 1024, the
// largest count the triangulation takes, and make 26 shapes in total.
std::vector<Shape> generatedShapes() {
    std::vector<Shape> shapes;
    for (int n : {3, 4, 5, 7, 16, 33, 100, 257, 1024}) {
        shapes.push_back({"convex " + std::to_string(n), test::convexOutline(n, 17u + n)});
        shapes.push_back({"star " + std::to_string(n), test::starOutline(n, 91u + n)});
        // A comb is only asked for from four corners on, so n = 3 adds two shapes instead of
        // three.
        if (n >= 4) shapes.push_back({"comb " + std::to_string(n), test::combOutline(n)});
    }
    return shapes;
}

// Both checks are needed. When corners are clipped one by one, the signed areas add up to the
// outline's area even if triangles overlap, because a clockwise triangle makes up for the excess.
// Only the check on each triangle exposes that.
TEST(OutlineTriangulation, GeneratedOutlinesCoverTheirArea) {
    for (const Shape& s : generatedShapes()) {
        OutlineTriangles out;
        ASSERT_TRUE(triangulateOutline(s.outline, out)) << s.name;
        ASSERT_EQ(out.size(), s.outline.size() - 2) << s.name;
        double sum = 0;
        for (const Triple& t : out) {
            const double a = signedTriangleArea(s.outline, t);
            EXPECT_GE(a, -1e-9) << s.name << ": clockwise triangle";
            sum += a;
        }
        const double area = test::shoelaceTwice(s.outline) / 2;
        ASSERT_GT(area, 0) << s.name;
        // The tolerance is relative, as the generated outlines differ in size.
        EXPECT_NEAR(sum, area, 1e-4 * area) << s.name;
    }
}

TEST(OutlineFill, UpwardTrianglesWithMatrixUvs) {
    auto b = std::make_unique<ProcBuildingBuilder>();
    // The four entries are the rows of the matrix: u = 1x + 2z and v = 0x + 1z, each then divided
    // by the last argument of the call. The corner (2, 2) gets u = 6 / 2 = 3 and v = 1.
    b->uvMatrix = {1, 2, 0, 1};
    const Outline square{{2, 0}, {4, 0}, {4, 2}, {2, 2}};
    b->appendOutlineFill(square, 10, 3, 2);
    const MeshData& m = b->meshes[10];
    // Six vertices for two triangles: the corners on the shared diagonal are written twice, not
    // reused through the indices.
    ASSERT_EQ(m.indices.size(), 6u);
    ASSERT_EQ(test::vertexCount(m), 6u);
    // Triangles (3, 0, 1) and (1, 2, 3); u = (x + 2z)/2, v = z/2.
    const std::size_t order[] = {3, 0, 1, 1, 2, 3};
    for (std::size_t v = 0; v < 6; ++v) {
        const auto [x, z] = square[order[v]];
        test::expectNear(test::positionAt(m, v), {x, 3, z}, "vertex");
        test::expectNear(test::normalAt(m, v), {0, 1, 0}, "normal");
        EXPECT_FLOAT_EQ(test::uvAt(m, v)[0], (x + 2 * z) / 2);
        EXPECT_FLOAT_EQ(test::uvAt(m, v)[1], z / 2);
    }
    test::expectTrianglesFaceNormals(m, "fill");

    // Each refusal goes to a slot of its own, so the checks below can tell which one left vertices
    // behind. The two points are no failure of the triangulation; they simply yield no triangles.
    b->appendOutlineFill({{0, 1}, {1, 1}, {1, 0}, {0, 0}}, 11, 3, 2);  // clockwise
    b->appendOutlineFill(test::convexOutline(1025, 3), 12, 3, 2);
    b->appendOutlineFill({{0, 0}, {1, 0}}, 13, 3, 2);
    EXPECT_TRUE(b->meshes[11].positions.empty());
    EXPECT_TRUE(b->meshes[12].positions.empty());
    EXPECT_TRUE(b->meshes[13].positions.empty());
}

// The rectangle is given by its centre, half sizes along the axes u and v, and a margin that
// widens it on all sides. With half sizes of 0 it shrinks to a point, which shows how a point on
// the outline itself is treated.
TEST(RoofRectangle, EvenOddInsideTest) {
    struct Case {
        const char* name;
        Outline outline;
        float ux, uz, vx, vz;
        float x, z, halfU, halfV, margin;
        bool inside;
    };
    const float h = std::sqrt(0.5f);
    const Outline big{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // A point on the left side counts as inside, one on the right side as outside. With the margin
    // of 1.5 the half size 4 becomes 5.5 and reaches from -0.5 to 10.5, past the 10 wide square.
    // On turned axes a corner lies at 5 + 0.7071 x (6.5 + 0.5) = 9.95, still inside; with halfV =
    // 1 it is at 10.30.
    const Case cases[] = {
        {"empty outline", {}, 1, 0, 0, 1, 0, 0, 0, 0, 0, false},
        {"point on the left side", kUnitSquare, 1, 0, 0, 1, 0, 0.5f, 0, 0, 0, true},
        {"point on the right side", kUnitSquare, 1, 0, 0, 1, 1, 0.5f, 0, 0, 0, false},
        {"rectangle well inside", big, 1, 0, 0, 1, 5, 5, 2, 1, 0.5f, true},
        {"margin pushes a corner out", big, 1, 0, 0, 1, 5, 5, 4, 1, 1.5f, false},
        {"turned axes keep the diagonal in", big, h, h, -h, h, 5, 5, 6.5f, 0.5f, 0, true},
        {"turned axes push a corner out", big, h, h, -h, h, 5, 5, 6.5f, 1, 0, false},
        {"concave notch", {{0, 0}, {10, 0}, {10, 10}, {6, 10}, {6, 4}, {4, 4}, {4, 10}, {0, 10}}, 1, 0, 0, 1, 5, 6, 0.5f,
         0.5f, 0, false},
    };
    for (const Case& c : cases) {
        auto b = std::make_unique<ProcBuildingBuilder>();
        b->outline = c.outline;
        // Only the outline and the two axes are set, as the inside test works without a full
        // build.
        b->ux = c.ux, b->uz = c.uz, b->vx = c.vx, b->vz = c.vz;
        EXPECT_EQ(b->rectInsideOutline(c.x, c.z, c.halfU, c.halfV, c.margin), c.inside) << c.name;
    }
}

// A builder set up by hand with just what the panel placement reads. The axes keep their defaults,
// which the tests below take as u along x and v along z. vMin and vMax can be changed afterwards
// without moving the outline.
std::unique_ptr<ProcBuildingBuilder> flatRoof(float size) {
    auto b = std::make_unique<ProcBuildingBuilder>();
    b->outline = {{0, 0}, {size, 0}, {size, size}, {0, size}};
    b->uMin = b->vMin = 0;
    b->uMax = b->vMax = size;
    b->roofY = 12;
    return b;
}

TEST(RoofPanels, GridRowsAndLimits) {
    struct Case {
        const char* name;
        float vMax;
        int maxCount;
        std::size_t placed;
    };
    // On a 20 by 20 roof: u at 1.5 + 1.9k for k = 0..8, every second one (1.9 < 0.9 + 1.1);
    // rows at v = 2 + 2.4k for k = 0..6.
    const Case cases[] = {
        {"full roof", 20, 1000, 35},
        {"limited", 20, 7, 7},
        {"maxCount 0", 20, 0, 0},
        {"v extent 3.5", 3.5f, 1000, 0},
        {"v extent 3.6, one row", 3.6f, 1000, 5},
    };
    // Ten vertices per panel in slot 13 are a back quad of four and two side triangles of three.
    for (const Case& c : cases) {
        auto b = flatRoof(20);
        b->vMax = c.vMax;
        b->placeRoofPanels(c.maxCount);
        EXPECT_EQ(b->roofObjects.size(), c.placed) << c.name;
        EXPECT_EQ(test::vertexCount(b->meshes[20]), 4 * c.placed) << c.name;
        EXPECT_EQ(test::vertexCount(b->meshes[13]), 10 * c.placed) << c.name;
        // A placed panel is itself recorded as a roof object of radius 0.9, and that is what keeps
        // the next grid point, 1.9 away, free.
        for (const RoofObject& o : b->roofObjects) EXPECT_EQ(o.radius, 0.9f) << c.name;
    }
    auto b = flatRoof(20);
    b->placeRoofPanels(1000);
    // Object 1 is the second panel of the first row, two grid steps on at 5.3. Object 5 opens the
    // second row at 4.4.
    EXPECT_NEAR(b->roofObjects[1].x, 1.5f + 2 * 1.9f, 1e-4f);
    EXPECT_NEAR(b->roofObjects[5].z, 2 + 2.4f, 1e-4f);
    test::expectTrianglesFaceNormals(b->meshes[20], "panels");
    test::expectTrianglesFaceNormals(b->meshes[13], "panel backs");
}

// The scan must end by itself. At 2.4 a row the first extent would take over 400 million rows, and
// around 1e9 neighbouring floats are 64 apart, so adding 2.4 changes nothing and a loop waiting
// for v to grow would not finish.
TEST(RoofPanels, AnAbsurdExtentEndsTheScanWithTheUsualPanels) {
    // Extents from bad data: far too long to scan, and so far out that a step rounds away.
    const std::pair<float, float> extents[] = {{0, 1e9f}, {1e9f, 1e9f + 20}};
    for (const auto& [from, to] : extents) {
        auto b = flatRoof(20);
        b->vMin = from;
        b->vMax = to;
        b->placeRoofPanels(1000);
        // In the first case vMax no longer holds the eighth row back, only the outline does, so
        // there are 8 x 5 = 40 panels. In the second the rows lie far outside the outline and none
        // is placed.
        if (from == 0) EXPECT_EQ(b->roofObjects.size(), 40u);  // the outline allows an eighth row at 18.8
        else EXPECT_TRUE(b->roofObjects.empty());
    }
}

TEST(RoofPanels, ObjectsBlockUpToRadiusPlusClearance) {
    struct Case {
        const char* name;
        RoofObject object;
        float firstX;
    };
    // The first grid point is (1.5, 2); 0.4 + 1.1 = 1.5 exactly.
    const Case cases[] = {
        {"at exactly radius + 1.1", {1.5f, 3.5f, 0.4f}, 1.5f},
        {"0.01 nearer", {1.5f, 3.49f, 0.4f}, 3.4f},
    };
    for (const Case& c : cases) {
        auto b = flatRoof(20);
        // The obstacle takes index 0, so the panel placed by the call is found at index 1.
        b->roofObjects = {c.object};
        b->placeRoofPanels(1);
        ASSERT_EQ(b->roofObjects.size(), 2u) << c.name;
        EXPECT_NEAR(b->roofObjects[1].x, c.firstX, 1e-5f) << c.name;
        EXPECT_NEAR(b->roofObjects[1].z, 2, 1e-5f) << c.name;
    }
}

TEST(RoofPanels, PanelFaces) {
    auto b = flatRoof(20);
    b->placeRoofPanels(1);
    // G = (1.5, 2), U = +x, V = +z, e = 1: c1 = (2.35, 2.55), c2 = (2.35, 1.45), c3 = (0.65, 1.45),
    // c4 = (0.65, 2.55); the panel's high edge is c3-c2 (towards -z).
    const MeshData& panel = b->meshes[20];
    // The low edge is 0.25 and the high edge 0.9 above the roof at 12.
    const Vec3 c3High{0.65f, 12.9f, 1.45f}, c2High{2.35f, 12.9f, 1.45f}, c1Low{2.35f, 12.25f, 2.55f},
        c4Low{0.65f, 12.25f, 2.55f};
    test::expectQuadAt(panel, 0, {{{c3High, c2High, c1Low, c4Low}}, upwardNormal(c3High, c2High, c1Low), 0, 0, 1, 1},
                       "panel");
    // The panel drops 0.65 over a depth of 1.1, so its normal is about (0, 0.86, 0.51): up, and
    // leaning away from the high edge.
    EXPECT_GT(test::normalAt(panel, 0).y, 0.5f);
    EXPECT_GT(test::normalAt(panel, 0).z, 0.0f);
    const MeshData& back = b->meshes[13];
    // The back closes the gap below the high edge, from the roof up to 12.9, and faces away from
    // the panel's slope.
    test::expectQuadAt(back, 0, {{{{0.65f, 12, 1.45f}, {2.35f, 12, 1.45f}, c2High, c3High}}, {0, 0, -1}, 0, 0, 1, 0.2f},
                       "back");
    // Vertices 0 to 3 belong to the back, 4 to 6 to the side at c3 and 7 to 9 to the side at c2.
    test::expectNear(test::positionAt(back, 4), {0.65f, 12, 1.45f}, "side at c3");
    test::expectNear(test::normalAt(back, 4), {-1, 0, 0}, "side at c3");
    test::expectNear(test::positionAt(back, 9), {2.35f, 12, 2.55f}, "side at c2, third corner c1");
    test::expectNear(test::normalAt(back, 7), {1, 0, 0}, "side at c2");
    // uv0 holds two floats per vertex, so 2 * 5 + 1 is v of vertex 5.
    EXPECT_EQ(back.uv0[2 * 5 + 1], 0.2f);
}

// The rise is 0.45 of the passage's height, but at least 0.2 and at most 1 times the half-width.
// Height 4 gives 1.8; height 10 would give 4.5 and is capped at 2; height 0.5 with half-width 5
// would give 0.225 and is lifted to 1.
TEST(PassageArch, ProfilePoints) {
    struct Case {
        const char* name;
        float halfWidth, bottom, top;
        float rise;
    };
    const Case cases[] = {
        {"half-width 2, 0 to 4", 2, 0, 4, 1.8f},
        {"height 1 takes 0.45, not 0.2w", 2, 0, 1, 0.45f},
        {"height 10 is capped at w", 2, 0, 10, 2},
        {"low and wide takes 0.2w", 5, 1, 1.5f, 1},
    };
    for (const Case& c : cases) {
        const auto p = passageArchProfile({0, 0, 10, 0, c.halfWidth, c.bottom, c.top});
        ASSERT_EQ(p.size(), 9u) << c.name;
        // The end points must match exactly, not just nearly, so that the vault starts on the side
        // walls without a gap.
        EXPECT_EQ(p.front().first, -c.halfWidth) << c.name;
        EXPECT_EQ(p.back().first, c.halfWidth) << c.name;
        EXPECT_NEAR(p.front().second, c.top - c.rise, 1e-5f) << c.name;
        EXPECT_NEAR(p.back().second, c.top - c.rise, 1e-5f) << c.name;
        EXPECT_NEAR(p[4].first, 0, 1e-6f) << c.name;
        EXPECT_NEAR(p[4].second, c.top, 1e-5f) << c.name;
        // The inner points lie on the circle through the ends and the top.
        const float r = (c.halfWidth * c.halfWidth + c.rise * c.rise) / (2 * c.rise);
        for (int i = 1; i < 8; ++i) {
            EXPECT_NEAR(std::hypot(p[i].first, p[i].second - (c.top - r)), r, 1e-4f) << c.name << " point " << i;
            EXPECT_LT(p[i - 1].first, p[i].first) << c.name;
        }
    }
    const auto p = passageArchProfile({0, 0, 10, 0, 2, 0, 4});
    EXPECT_NEAR(p[0].second, 2.2f, 1e-6f);
    // The points are spaced evenly by angle, not across the width. Point 1 is at three quarters of
    // the half angle, at about -1.79; even steps across would put it at -1.5.
    EXPECT_NEAR(p[1].first, -2.011111f * std::sin(3 * std::asin(2 / 2.011111f) / 4), 1e-4f);
}

TEST(PassageArch, RefusesPassagesWithoutWidthOrHeight) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The first eight cases spoil the half-width, bottom or top, on which the arch depends. The
    // last two spoil an end point, which matters only for the planes.
    const Passage cases[] = {
        {0, 0, 10, 0, 0, 0, 4},  {0, 0, 10, 0, -1, 0, 4},  {0, 0, 10, 0, 2, 4, 4},    {0, 0, 10, 0, 2, 5, 4},
        {0, 0, 10, 0, nan, 0, 4}, {0, 0, 10, 0, 2, nan, 4}, {0, 0, 10, 0, 2, 0, inf}, {0, 0, 10, 0, 2, -inf, 4},
        {nan, 0, 10, 0, 2, 0, 4}, {0, 0, inf, 0, 2, 0, 4},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const bool fieldsOfTheArch = i < 8;
        if (fieldsOfTheArch) {
            EXPECT_TRUE(passageArchProfile(cases[i]).empty()) << "case " << i;
        }
        EXPECT_TRUE(passageClipPlanes(cases[i]).empty()) << "case " << i;
    }
}

// The comparison is strict, so a point on a plane is outside, and the negated form also puts a NaN
// value outside. An empty list would accept any point, which is why the test first asserts the
// count of planes.
bool insideAll(const std::vector<PassagePlane>& planes, Vec3 p) {
    for (const PassagePlane& pl : planes)
        if (!(pl.a * p.x + pl.b * p.y + pl.c * p.z + pl.d < 0)) return false;
    return true;
}

// Two sides, two ends and the eight chords between the nine points of the arch make twelve. The
// volume is convex, so a point is inside exactly when it is on the inner side of each plane.
TEST(PassageVolume, TwelvePlanesAroundTheVault) {
    // Along +x from (0, 0) to (10, 0): the offset across is z.
    struct Case {
        const char* name;
        Passage passage;
        Vec3 point;
        bool inside;
    };
    const Passage straight{0, 0, 10, 0, 2, 0, 4};
    const Passage diagonal{5, 5, 15, 15, 1.5f, 1, 4};
    const float k = std::sqrt(0.5f);
    // The vault is bounded by chords, not by the circle. At 1.9 across, the outermost chord is
    // about 2.54 high, so 2.5 is inside and 3.0 is not. For the diagonal passage the offset is
    // measured along (-k, k), and 1.4 and 1.6 lie on either side of the half-width 1.5.
    const Case cases[] = {
        {"middle, low", straight, {5, 1, 0}, true},
        {"under the crown", straight, {5, 3.9f, 0}, true},
        {"over the crown", straight, {5, 4.1f, 0}, false},
        {"beside the side", straight, {5, 1, 2.1f}, false},
        {"within the other side", straight, {5, 1, -1.9f}, true},
        {"beyond the end", straight, {10.1f, 1, 0}, false},
        {"before the start", straight, {-0.1f, 1, 0}, false},
        {"low in the haunch", straight, {5, 2.5f, 1.9f}, true},
        {"high in the haunch", straight, {5, 3.0f, 1.9f}, false},
        {"diagonal, on the centre line", diagonal, {10, 2, 10}, true},
        {"diagonal, 1.4 across", diagonal, {10 - 1.4f * k, 2, 10 + 1.4f * k}, true},
        {"diagonal, 1.6 across", diagonal, {10 - 1.6f * k, 2, 10 + 1.6f * k}, false},
    };
    for (const Case& c : cases) {
        const auto planes = passageClipPlanes(c.passage);
        ASSERT_EQ(planes.size(), 12u) << c.name;
        EXPECT_EQ(insideAll(planes, c.point), c.inside) << c.name;
    }
    const auto planes = passageClipPlanes(straight);
    // For this passage the first plane reads z - 2 < 0 and the third x - 10 < 0. The test fixes
    // their order as well as their values.
    EXPECT_EQ(planes[0].c, 1.0f);  // s < w first
    EXPECT_EQ(planes[0].d, -2.0f);
    EXPECT_EQ(planes[2].a, 1.0f);  // then the end
    EXPECT_EQ(planes[2].d, -10.0f);
}

TEST(PolygonClip, CasesOfTheClip) {
    struct Case {
        const char* name;
        Outline polygon;
        std::vector<PassagePlane> planes;
        Outline want;
    };
    const Outline tri{{0, 0}, {2, 0}, {0, 2}};
    // A point with plane value 0 is not inside. For the plane through (0, 0) the first edge enters
    // there and the last edge leaves there, and each adds its crossing point, so the vertex comes
    // twice. Without planes the input is returned as it is, even with two points.
    const Case cases[] = {
        {"no planes: unchanged", tri, {}, tri},
        {"no planes, two points: unchanged", {{0, 0}, {1, 1}}, {}, {{0, 0}, {1, 1}}},
        {"through a vertex: it comes twice", tri, {{-1, 0, -1, 0}}, {{0, 0}, {2, 0}, {0, 2}, {0, 0}}},
        {"wholly inside", tri, {{1, 0, 0, -5}}, tri},
        {"wholly outside", tri, {{1, 0, 0, 5}}, {}},
        {"two points are not a polygon", {{0, 0}, {1, 1}}, {{1, 0, 0, -5}}, {}},
        {"x < 1 cuts a corner off", tri, {{1, 0, 0, -1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 2}}},
        {"b is not used", tri, {{1, 1000, 0, -1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 2}}},
        {"a second plane after the first", tri, {{1, 0, 0, -1}, {0, 0, 1, -0.5f}},
         {{0, 0}, {1, 0}, {1, 0.5f}, {0, 0.5f}}},
        {"emptied by the first plane", tri, {{1, 0, 0, 5}, {0, 0, 1, -0.5f}}, {}},
    };
    for (const Case& c : cases) {
        const Outline got = clipPolygonByPlanes(c.polygon, c.planes);
        // Points are compared by index, so the clip must also keep the starting corner and the
        // direction of the polygon.
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].first, c.want[i].first, 1e-6f) << c.name << " point " << i;
            EXPECT_NEAR(got[i].second, c.want[i].second, 1e-6f) << c.name << " point " << i;
        }
    }
}

// The clip of a generated outline by a turned rectangle's four half-planes, against Clipper's
// intersection of the same two polygons (on integer coordinates scaled by 2^20).
TEST(PolygonClip, AreasMatchClipper) {
    // Clipper works on integers. With this scale a coordinate is kept to about one millionth, far
    // finer than the tolerance of the comparison.
    constexpr double kScale = 1 << 20;
    auto toPath = [&](const Outline& o) {
        ClipperLib::Path path;
        for (const auto& [x, z] : o)
            path.emplace_back(static_cast<ClipperLib::cInt>(std::llround(x * kScale)),
                              static_cast<ClipperLib::cInt>(std::llround(z * kScale)));
        return path;
    };
    // A fixed seed, so that a failing box can be reproduced from the shape's name and the box
    // number.
    test::ShapeRandom rnd(2024);
    int cut = 0;
    for (const Shape& s : generatedShapes()) {
        float xMin = 1e9f, xMax = -1e9f, zMin = 1e9f, zMax = -1e9f;
        for (const auto& [x, z] : s.outline) {
            xMin = std::min(xMin, x), xMax = std::max(xMax, x), zMin = std::min(zMin, z), zMax = std::max(zMax, z);
        }
        for (int box = 0; box < 6; ++box) {
            const double cx = xMin + (xMax - xMin) * rnd.next(), cz = zMin + (zMax - zMin) * rnd.next();
            // The 0.05 keeps the rectangle from shrinking to nothing when the random value is
            // close to zero. Box 0 of each shape stays parallel to the axes, the others are
            // turned.
            const double hu = (xMax - xMin) * (0.05 + 0.5 * rnd.next()), hv = (zMax - zMin) * (0.05 + 0.5 * rnd.next());
            const double angle = box == 0 ? 0 : 3.14159 * rnd.next();
            const double ca = std::cos(angle), sa = std::sin(angle);
            Outline rect;
            for (const auto& [fu, fv] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}})
                rect.emplace_back(static_cast<float>(cx + fu * hu * ca - fv * hv * sa),
                                  static_cast<float>(cz + fu * hu * sa + fv * hv * ca));
            // Inside of the counter-clockwise edge A -> B is its left: the plane value is
            // -((B - A) x (Q - A)).
            std::vector<PassagePlane> planes;
            for (std::size_t i = 0; i < 4; ++i) {
                const auto a = rect[i], b = rect[(i + 1) % 4];
                const float ex = b.first - a.first, ez = b.second - a.second;
                // For A = (0, 0) and B = (1, 0) this gives the value -z, negative to the left of
                // the edge. The coefficients are not normalised, as the clip depends only on the
                // sign and on the ratio of two values.
                planes.push_back({ez, 0, -ex, ex * a.second - ez * a.first});
            }
            const Outline clipped = clipPolygonByPlanes(s.outline, planes);
            // A concave outline can fall into several pieces, which the clip returns as one
            // polygon joined along the cutting line. The joining edges run there and back and add
            // no area, so the sum still matches Clipper's separate paths.
            const double ours = clipped.empty() ? 0 : test::shoelaceTwice(clipped) / 2;

            ClipperLib::Clipper clipper;
            clipper.AddPath(toPath(s.outline), ClipperLib::ptSubject, true);
            clipper.AddPath(toPath(rect), ClipperLib::ptClip, true);
            ClipperLib::Paths solution;
            ASSERT_TRUE(clipper.Execute(ClipperLib::ctIntersection, solution, ClipperLib::pftNonZero,
                                        ClipperLib::pftNonZero));
            double theirs = 0;
            // Coordinates carry the scale once and areas twice, hence the division by its square.
            for (const auto& path : solution) theirs += ClipperLib::Area(path) / (kScale * kScale);

            const double whole = test::shoelaceTwice(s.outline) / 2;
            // The tolerance is relative to the intersection but does not drop below 1e-4 of one
            // hundredth of the outline. With an outline of area 100 and an overlap of 0.01 it is
            // 1e-4, not 1e-6, which rounding alone could exceed.
            EXPECT_NEAR(ours, theirs, 1e-4 * std::max(std::abs(theirs), 0.01 * whole)) << s.name << " box " << box;
            // Counts the boxes that really cut: the overlap is not empty, and at least one
            // hundredth of the outline is gone.
            cut += theirs > 0 && theirs < whole * 0.99 ? 1 : 0;
        }
    }
    // Guards against a test that passes on trivial cases, where the outline is missed or kept
    // whole. There are 26 x 6 = 156 boxes.
    EXPECT_GT(cut, 40);  // most boxes cut through their outline
}

} // namespace
} // namespace vesk::engine
