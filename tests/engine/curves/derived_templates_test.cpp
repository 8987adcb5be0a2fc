// The derived-template kit on in-memory models: clipping and fanning of transformed triangles,
// the defaults of missing vertex attributes, model bounds and the crossing height profile.
#include "engine/curves/derived_templates.h"
#include "engine/objects/template_paths.h"
#include "render/model_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace vesk::engine {
namespace {

using render::ObjectData;
using render::Vec3;

// A model of one part holding the given triangles (positions only, unless a test adds more).
ObjectData triangles(const std::vector<Vec3>& corners, std::int32_t material = 0) {
    // Every corner gets a vertex of its own, even where positions repeat, so vertex v and index v
    // both stand for corner v. The tests rely on this when they work out expected numbers.
    ObjectData o;
    for (const Vec3& c : corners) o.mesh.positions.insert(o.mesh.positions.end(), {c.x, c.y, c.z});
    for (std::uint32_t i = 0; i < corners.size(); ++i) o.mesh.indices.push_back(i);
    render::MeshPart part;
    part.vertexCount = static_cast<std::uint32_t>(corners.size());
    part.indexCount = static_cast<std::uint32_t>(corners.size());
    part.material = material;
    part.color = 0xFFFFFFFF;
    o.mesh.parts.push_back(part);
    // The material list is made just long enough for the part's number to be valid. With the
    // default 0 it holds one entry, which is why a material appended to such a target becomes
    // number 1.
    o.materials.resize(static_cast<std::size_t>(material) + 1);
    return o;
}

// Positions are a flat list of three floats per vertex. There is no range check, so callers first
// assert the vertex or part count.
Vec3 positionOf(const ObjectData& o, std::size_t v) {
    return {o.mesh.positions[3 * v], o.mesh.positions[3 * v + 1], o.mesh.positions[3 * v + 2]};
}

void expectAt(const Vec3& got, const Vec3& want) {
    EXPECT_NEAR(got.x, want.x, 1e-6f);
    EXPECT_NEAR(got.y, want.y, 1e-6f);
    EXPECT_NEAR(got.z, want.z, 1e-6f);
}

// Leaves each vertex as it is, so a test sees the effect of the planes alone. A callable is needed
// even for this, since an empty VertexTransform makes appendClippedMesh throw.
const VertexTransform kSame = [](V&) {};

TEST(DerivedKit, ATriangleCutIntoAQuadIsFannedIntoTwo) {
    // Two corners at x = -1 are kept by x <= 0; the third at x = 1 is cut away.
    const ObjectData source = triangles({{-1, 0, 0}, {-1, 0, 2}, {1, 0, 0}});
    // The existing triangle makes each base differ from zero: new vertices and indices start at 3
    // and new materials at 1. With an empty target, a forgotten offset would go unnoticed.
    ObjectData target = triangles({{5, 0, 0}, {6, 0, 0}, {5, 0, 1}});  // one triangle there already
    appendClippedMesh(target, source, kSame, {{0, 0, false}}, false, 0);
    ASSERT_EQ(target.mesh.parts.size(), 2u);
    const render::MeshPart& part = target.mesh.parts[1];
    EXPECT_EQ(part.firstVertex, 3u);
    EXPECT_EQ(part.vertexCount, 4u);
    EXPECT_EQ(part.firstIndex, 3u);
    EXPECT_EQ(part.indexCount, 6u);
    EXPECT_EQ(part.material, 1);  // after the target's one material
    EXPECT_EQ(part.color, 0xFFFFFFFFu);
    // Four corners fan out from the first as (0, 1, 2) and (0, 2, 3). The stored indices count
    // from the start of the whole mesh, not from the part's firstVertex, hence the 3 added to
    // each.
    EXPECT_EQ(std::vector<std::uint32_t>(target.mesh.indices.begin() + 3, target.mesh.indices.end()),
              (std::vector<std::uint32_t>{3, 4, 5, 3, 5, 6}));
    expectAt(positionOf(target, 3), {-1, 0, 0});
    expectAt(positionOf(target, 4), {-1, 0, 2});
    // The edge runs from x = -1 to x = 1, so it is cut at t = 0.5, where z = 2 + 0.5 * (0 - 2) =
    // 1.
    expectAt(positionOf(target, 5), {0, 0, 1});  // on edge (-1,0,2)-(1,0,0)
    expectAt(positionOf(target, 6), {0, 0, 0});  // on edge (1,0,0)-(-1,0,0)
    EXPECT_EQ(target.materials.size(), 2u);
}

TEST(DerivedKit, PlanesKeepTrianglesOnThemAndDropWhatLiesBeyond) {
    // The expected count is the corners kept plus the crossings. One corner kept gives 1 + 2 = 3
    // vertices; the z plane keeps two corners, giving 2 + 2 = 4. The 9e-6 offsets stay inside the
    // 1e-5 tolerance, so those triangles gain no crossing vertices.
    struct Case {
        const char* name;
        std::vector<Vec3> corners;
        ClipPlane plane;
        std::size_t vertices;  // appended to the target
    } cases[] = {
        {"within 1e-5 beyond the plane passes whole", {{0, 0, 0}, {9e-6f, 0, 1}, {0, 1, 0}}, {0, 0, false}, 3},
        {"within 1e-5 below a keep-above plane", {{0, -9e-6f, 0}, {1, -9e-6f, 0}, {0, -9e-6f, 1}}, {1, 0, true}, 3},
        {"wholly beyond", {{1, 0, 0}, {2, 0, 0}, {1, 0, 1}}, {0, 0, false}, 0},
        {"one corner kept makes a triangle", {{-1, 0, 0}, {1, 0, 0}, {1, 0, 2}}, {0, 0, false}, 3},
        {"z plane", {{0, 0, -1}, {1, 0, 1}, {0, 0, 1}}, {2, 0, true}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectData target;
        appendClippedMesh(target, triangles(c.corners), kSame, {c.plane}, false, 0);
        EXPECT_EQ(target.mesh.positions.size() / 3, c.vertices);
        // When nothing survives the cut, no empty part may be left behind either.
        EXPECT_EQ(target.mesh.parts.size(), c.vertices ? 1u : 0u);
    }
}

TEST(DerivedKit, ACrossingPointInterpolatesAndTakesBonesFromTheNearerEnd) {
    // The edge from s (x = -1) to e (x = 1) crosses x = 0 at t = 0.5: bones and weights of e.
    ObjectData source = triangles({{-1, 0, 0}, {1, 0, 0}, {-1, 0, 3}});
    // Halfway between (0, 1, 0) and (1, 0, 0) lies (0.5, 0.5, 0); brought back to unit length, x
    // and y are each sqrt(0.5).
    source.mesh.normals = {0, 1, 0, 1, 0, 0, 0, 1, 0};
    source.mesh.uv0 = {0, 0, 1, 0.5f, 0, 0};
    // Four floats per vertex. The fourth goes from 1 to -1 along s-e and is 0 at the middle, and z
    // comes out as 0.5: tangents are blended but, unlike normals, not brought back to unit length.
    source.mesh.tangents = {1, 0, 0, 1, 0, 0, 1, -1, 1, 0, 0, 1};
    source.mesh.colors = {0x00000000, 0x030201FF, 0};
    // The two ends name different bones, so a copied set can be told from a mixed one. The
    // caller's bone 9 must not show up, because the source has bone numbers.
    source.mesh.boneIndices = {1, 0, 0, 0, 2, 7, 0, 0, 1, 0, 0, 0};
    source.mesh.boneWeights = {1, 0, 0, 0, 0.25f, 0.75f, 0, 0, 1, 0, 0, 0};
    ObjectData target;
    appendClippedMesh(target, source, kSame, {{0, 0, false}}, true, 9);
    // Polygon: s, the crossing on s-e, the crossing on e-third, third.
    ASSERT_EQ(target.mesh.positions.size() / 3, 4u);
    expectAt(positionOf(target, 1), {0, 0, 0});
    const float* n = &target.mesh.normals[3];
    EXPECT_NEAR(n[0], std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(n[1], std::sqrt(0.5f), 1e-6f);
    EXPECT_FLOAT_EQ(target.mesh.uv0[2], 0.5f);
    EXPECT_FLOAT_EQ(target.mesh.uv0[3], 0.25f);
    EXPECT_FLOAT_EQ(target.mesh.tangents[4 + 2], 0.5f);
    EXPECT_FLOAT_EQ(target.mesh.tangents[4 + 3], 0.0f);
    // Channels: 0xFF/2 = 127.5 rounds away from zero to 128; 1/2 to 1, 2/2 to 1, 3/2 to 2.
    EXPECT_EQ(target.mesh.colors[1], 0x02010180u);
    EXPECT_EQ(std::vector<std::uint16_t>(target.mesh.boneIndices.begin() + 4, target.mesh.boneIndices.begin() + 8),
              (std::vector<std::uint16_t>{2, 7, 0, 0}));
    EXPECT_FLOAT_EQ(target.mesh.boneWeights[5], 0.75f);
}

TEST(DerivedKit, MissingAttributesGetTheirDefaults) {
    ObjectData source = triangles({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}});
    struct Case {
        const char* name;
        bool copySkin;
        std::vector<std::uint16_t> bones;  // of the source
        std::vector<float> weights;
        std::vector<std::uint16_t> wantBones;  // of vertex 2
        float wantWeight0;
    } cases[] = {
        {"no bone numbers: the caller's bone", true, {}, {}, {5, 0, 0, 0}, 1.0f},
        {"bone numbers too short for the vertex", true, {3, 3, 3, 3, 4, 4, 4, 4}, {0.5f, 0.5f, 0, 0, 1, 0, 0, 0},
         {0, 0, 0, 0}, 1.0f},
        {"whole skin copied", true, {3, 3, 3, 3, 4, 4, 4, 4, 6, 1, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 0.5f, 0.5f, 0, 0},
         {6, 1, 0, 0}, 0.5f},
        {"no skin wanted", false, {3, 3, 3, 3}, {1, 0, 0, 0}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both skin lists are replaced for each case, since the source is shared and would
        // otherwise carry over the previous case's skin.
        source.mesh.boneIndices = c.bones;
        source.mesh.boneWeights = c.weights;
        ObjectData target;
        // An empty plane list cuts nothing, so all three vertices arrive in source order.
        appendClippedMesh(target, source, kSame, {}, c.copySkin, 5);
        const render::MeshData& m = target.mesh;
        EXPECT_EQ(m.normals, (std::vector<float>{0, 1, 0, 0, 1, 0, 0, 1, 0}));
        EXPECT_EQ(std::vector<float>(m.tangents.begin(), m.tangents.begin() + 4), (std::vector<float>{1, 0, 0, 1}));
        EXPECT_EQ(m.colors, (std::vector<std::uint32_t>(3, 0xFFFFFFFF)));
        EXPECT_EQ(m.uv0, std::vector<float>(6, 0.0f));
        EXPECT_EQ(m.uv1, std::vector<float>(6, 0.0f));
        // Without a skin both lists stay empty, so the case must end here: the checks below index
        // into them.
        if (!c.copySkin) {
            EXPECT_TRUE(m.boneIndices.empty());
            EXPECT_TRUE(m.boneWeights.empty());
            continue;
        }
        // Four slots for each of three vertices; vertex 2 starts at slot 8. In the short case the
        // source's eight numbers cover vertices 0 and 1 only, and vertex 2 falls back to bone 0
        // with weight 1, not to the caller's bone 5.
        ASSERT_EQ(m.boneIndices.size(), 12u);
        EXPECT_EQ(std::vector<std::uint16_t>(m.boneIndices.begin() + 8, m.boneIndices.end()), c.wantBones);
        EXPECT_FLOAT_EQ(m.boneWeights[8], c.wantWeight0);
    }
}

TEST(DerivedKit, DroppedShortAndBrokenPartsAddNothing) {
    ObjectData source = triangles({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {2, 0, 0}, {3, 0, 0}, {2, 0, 1}});
    source.mesh.parts[0].indexCount = 3;
    render::MeshPart two = source.mesh.parts[0];
    two.firstIndex = 3;
    two.indexCount = 2;  // below 3
    render::MeshPart past = two;
    past.indexCount = 300;  // reaches past the index list: its one whole triangle counts
    past.material = 0;
    // The braces copy the first part before the assignment replaces the list it sits in.
    source.mesh.parts = {source.mesh.parts[0], two, past};
    source.mesh.indices.push_back(40);  // a corner naming no vertex
    source.mesh.indices.push_back(0);
    source.mesh.indices.push_back(1);

    ObjectData target;
    // Only corner 2, at (0, 0, 1), matches; (2, 0, 1) has another x. One dropped corner takes its
    // whole triangle with it.
    appendClippedMesh(target, source, [](V& v) { v.drop = v.position.x == 0 && v.position.z == 1; }, {}, false, 0);
    // Part 0 is dropped by its third corner, part 1 is short, part 2 keeps (2,0,0)-(3,0,0)-(2,0,1)
    // and leaves out the triangle naming vertex 40.
    ASSERT_EQ(target.mesh.parts.size(), 1u);
    EXPECT_EQ(target.mesh.parts[0].indexCount, 3u);
    expectAt(positionOf(target, 0), {2, 0, 0});
    EXPECT_THROW(appendClippedMesh(target, source, VertexTransform{}, {}, false, 0), std::invalid_argument);
}

TEST(DerivedKit, ModelBoundsAndHeader) {
    ObjectData header;
    for (int i = 0; i < 7; ++i) header.header[i] = static_cast<float>(i + 1);
    auto model = newDerivedModel("d", header);
    EXPECT_EQ(model->name, "d");
    EXPECT_EQ(model->header[6], 7.0f);
    EXPECT_FALSE(model->hasSecondMesh);

    auto object = std::make_unique<ObjectObj>(nullptr);
    setDerivedModel(object.get(), model);
    EXPECT_EQ(object->model, model);
    // Without vertices the box stays inside out, with its minimum at 1e30 and maximum at -1e30, so
    // code reading these bounds must allow for an empty model.
    EXPECT_EQ(model->mesh.radius, 0.0f);
    EXPECT_EQ(model->mesh.boundsMin.x, 1e30f);
    EXPECT_EQ(model->mesh.boundsMin.z, 1e30f);
    EXPECT_EQ(model->mesh.boundsMax.y, -1e30f);

    auto filled = newDerivedModel("e", header);
    appendClippedMesh(*filled, triangles({{3, 4, 0}, {-1, 0, 2}, {0, -2, 0}}), kSame, {}, false, 0);
    setDerivedModel(object.get(), filled);
    EXPECT_EQ(object->model, filled);
    // The radius is measured from the model's origin, not from the middle of the box: the farthest
    // corner is (3, 4, 0), at sqrt(9 + 16) = 5.
    EXPECT_FLOAT_EQ(filled->mesh.radius, 5.0f);
    expectAt(filled->mesh.boundsMin, {-1, -2, 0});
    expectAt(filled->mesh.boundsMax, {3, 4, 2});
    EXPECT_EQ(derivedTriangles(*filled), 1u);
}

TemplatePathDef path(const char* name, std::int32_t flags, Vec3 p0, Vec3 p1, Vec3 f0, Vec3 f1) {
    return TemplatePathDef{name, flags, p0, p1, f0, f1};
}

TEST(DerivedKit, CrossingProfileTakesLevelPathsAlongX) {
    const CrossingProfile none = crossingProfile({
        path("level", 0x1000, {-6, 0, -1}, {6, 0, -1}, {1, 0, 0}, {1, 0, 0}),
        path("north", 0, {-6, 0, 1}, {6, 0, 1}, {1, 0, 0}, {1, 0, 0}),
        path("slanted", 0, {-6, 0, -1}, {6, 0, -1.5f}, {1, 0, 0}, {1, 0, 0}),
    });
    // None of the three counts: "level" carries 0x1000, "north" lies at z = 1, and "slanted"
    // drifts from z = -1 to -1.5. The profile then has no points, and height and slope fall back
    // to -0.2 and 0 at any x asked for here.
    EXPECT_TRUE(none.points.empty());
    EXPECT_EQ(none.baseHeight, -0.2f);
    EXPECT_EQ(profileHeight(none, 0), -0.2f);
    EXPECT_EQ(profileSlope(none, 3), 0.0f);

    // A rise from 0 at x = -6 to 0.3 at 0 and back, as two straight paths (their Bézier handles
    // lie on the segment, so the samples lie on it too), given right to left for the second.
    const Vec3 up = {6 / std::sqrt(36.09f), 0.3f / std::sqrt(36.09f), 0};
    // 36.09 is 6 * 6 + 0.3 * 0.3, the squared length of each segment, so both directions have unit
    // length.
    const Vec3 down = {6 / std::sqrt(36.09f), -0.3f / std::sqrt(36.09f), 0};
    const CrossingProfile hump = crossingProfile({
        path("a", 0x500, {-6, 0, -1.5f}, {0, 0.3f, -1.5f}, up, up),
        path("b", 0x500, {0, 0.3f, 0}, {6, 0, 0.005f}, down, down),
    });
    // Each path gives 33 points. Both contribute one at x = 0, and neither is removed as a
    // duplicate.
    EXPECT_EQ(hump.points.size(), 66u);
    EXPECT_FLOAT_EQ(hump.baseHeight, 0.0f);
    EXPECT_FLOAT_EQ(hump.firstX, -6.0f);
    EXPECT_FLOAT_EQ(hump.lastX, 6.0f);
    // The points must be in order, but equal neighbours are allowed because the paths meet at (0,
    // 0.3).
    for (std::size_t i = 1; i < hump.points.size(); ++i) EXPECT_LE(hump.points[i - 1], hump.points[i]);
    EXPECT_NEAR(profileHeight(hump, 0), 0.3f, 1e-5f);
    EXPECT_NEAR(profileHeight(hump, -3), 0.15f, 1e-5f);
    EXPECT_EQ(profileHeight(hump, -6), 0.0f);
    // Past lastX the height is the base height, not an extension of the last slope.
    EXPECT_EQ(profileHeight(hump, 7), 0.0f);
    EXPECT_NEAR(profileSlope(hump, -3), 0.05f, 1e-4f);

    Vec3 point{-3, 1, 2}, direction{1, 0, 0};
    // Point and direction are changed in place. The point rises by the profile's height at its x,
    // 1 + 0.15 = 1.15; the direction is tilted to the slope 0.3 / 6 = 0.05 and keeps unit length.
    liftPathPoint(hump, point, direction);
    EXPECT_NEAR(point.y, 1.15f, 1e-5f);
    EXPECT_NEAR(direction.y / direction.x, 0.05f, 1e-4f);
    EXPECT_NEAR(std::hypot(direction.x, direction.y), 1.0f, 1e-6f);
}

} // namespace
} // namespace vesk::engine
