// Generated curve and junction geometry: cutting, bending and placing template pieces, the
// small-road mesh, planar UV fitting and junction meshes, with the rules every generated mesh keeps.
#include "engine/curves/ends.h"
#include "engine/curves/junctions.h"
#include "engine/curves/mesh.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/curves/junction_mesh.h"
#include "engine/curves/mesh_shaping.h"
#include "engine/curves/planar_uv.h"
#include "render/gpu/device.h"
#include "render/renderer_3d.h"
#include "tests/engine/curve_maps.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::engine;
using namespace vesk::test;
using render::MeshData;
using render::MeshPart;
using render::Vec3;

namespace {

// Small meshes made by hand, or curve and junction meshes built from records, go through the
// shaping and building functions, and their vertices, indices and parts are read back. The
// builders append to a mesh owned by the caller, so one mesh can collect several layers, and the
// tests tell the layers apart by material number. Curve meshes are made through `build`, and
// junction meshes through `junctionMesh` from either a detected or a hand-made junction. Many
// finished meshes then pass through one shared check of winding, UV sets and part ranges. The
// final test also installs a render device for the whole process and removes it again at its end.
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

// `k` is a vertex number, not an offset into the float array, and nothing checks its range.
// Callers must keep it below positions.size() / 3.
Vec3 position(const MeshData& m, std::uint32_t k) {
    return {m.positions[3 * k], m.positions[3 * k + 1], m.positions[3 * k + 2]};
}
Vec3 normal(const MeshData& m, std::uint32_t k) { return {m.normals[3 * k], m.normals[3 * k + 1], m.normals[3 * k + 2]}; }
float u0(const MeshData& m, std::uint32_t k) { return m.uv0[2 * k]; }
float v0(const MeshData& m, std::uint32_t k) { return m.uv0[2 * k + 1]; }

// One triangle per part: vertices (x, y, z) triples; no normals or UVs unless given.
MeshData triangleMesh(const std::vector<float>& positions, int material = 0) {
    // Each vertex is used once, in order, so vertex number and index position coincide. A single
    // part covers everything.
    MeshData m;
    m.positions = positions;
    for (std::uint32_t i = 0; i < positions.size() / 3; ++i) m.indices.push_back(i);
    // The fields are first vertex, vertex count, first index, index count, material and colour.
    // The odd colour lets a test see whether a function keeps the source's colour or writes white.
    m.parts.push_back({0, static_cast<std::uint32_t>(positions.size() / 3), 0,
                       static_cast<std::uint32_t>(m.indices.size()), material, 0x12345678u});
    return m;
}

// The rules every generated curve and junction mesh keeps: each triangle faces along its
// vertices' normals, both UV sets are equal, every part ends in 0xFFFFFFFF and lies in range.
void expectGeneratedMeshRules(const MeshData& m) {
    const std::size_t n = m.positions.size() / 3;
    // A failed ASSERT leaves only this helper, not the calling test. It has to stop here because
    // the loop below reads normals by vertex number and would run past a shorter array.
    ASSERT_EQ(m.normals.size(), 3 * n);
    ASSERT_EQ(m.uv0.size(), 2 * n);
    EXPECT_EQ(m.uv0, m.uv1);
    EXPECT_TRUE(m.tangents.empty());
    ASSERT_EQ(m.indices.size() % 3, 0u);
    int against = 0;
    for (std::size_t t = 0; t < m.indices.size(); t += 3) {
        const std::uint32_t a = m.indices[t], b = m.indices[t + 1], c = m.indices[t + 2];
        // Indices count from the start of the whole mesh, not of their part, so the total vertex
        // count is the limit. The check comes before the positions are read.
        ASSERT_LT(std::max({a, b, c}), n);
        const Vec3 pa = position(m, a), pb = position(m, b), pc = position(m, c);
        const Vec3 e1{pb.x - pa.x, pb.y - pa.y, pb.z - pa.z}, e2{pc.x - pa.x, pc.y - pa.y, pc.z - pa.z};
        const Vec3 cr{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
        const Vec3 na = normal(m, a), nb = normal(m, b), nc = normal(m, c);
        const Vec3 ref{na.x + nb.x + nc.x, na.y + nb.y + nc.y, na.z + nb.z + nc.z};
        // Only the sign of the dot product matters, so neither vector is normalised. The small
        // negative limit lets triangles of no area and rounding pass. Offenders are counted, so a
        // bad mesh gives one failure instead of thousands.
        if (cr.x * ref.x + cr.y * ref.y + cr.z * ref.z < -1e-5f) ++against;
    }
    EXPECT_EQ(against, 0);
    for (const MeshPart& p : m.parts) {
        EXPECT_EQ(p.color, kWhite);
        // Generated meshes must not contain an empty part. Slicing is different and does keep one,
        // as a test below shows.
        EXPECT_GT(p.indexCount, 0u);
        EXPECT_LE(p.firstIndex + p.indexCount, m.indices.size());
        EXPECT_LE(p.firstVertex + p.vertexCount, n);
    }
}

// The parts keep their order, so comparing this list checks the order of the layers as well as
// which are present.
std::vector<int> materials(const MeshData& m) {
    std::vector<int> out;
    for (const MeshPart& p : m.parts) out.push_back(p.material);
    return out;
}

// The vertices of part p.
std::vector<std::uint32_t> partVertices(const MeshData& m, const MeshPart& p) {
    // The vertex range is half open. Reading a part this way relies on its vertices being
    // contiguous, which the builders ensure by appending them together.
    std::vector<std::uint32_t> out;
    for (std::uint32_t k = p.firstVertex; k < p.firstVertex + p.vertexCount; ++k) out.push_back(k);
    return out;
}

// ---- cutting, bending, placing ----

TEST(MeshShaping, SlicingCutsEveryTriangleIntoSlabs) {
    // The triangle is 4 wide along x. With slabs of 1.5 the planes at 1.5 and 3 cut it into the
    // ranges 0 to 1.5, 1.5 to 3 and 3 to 4.
    const MeshData wide = triangleMesh({0, 0, 0, 4, 0, 0, 0, 0, 1});
    const MeshData cut = sliceMeshAlongX(wide, 1.5f, 0);
    ASSERT_EQ(cut.parts.size(), 1u);
    EXPECT_EQ(cut.parts[0].material, 0);
    EXPECT_EQ(cut.parts[0].color, 0x12345678u);  // the further value is kept
    // Three polygons: a triangle, then two quads, each a fan; no shared vertices.
    EXPECT_EQ(cut.positions.size() / 3, 3u + 4u + 4u);
    // Only the tip beyond x = 3 is still a triangle. The two wider slabs hold quads of two
    // triangles each, so there are 5 triangles and 15 indices.
    EXPECT_EQ(cut.indices.size(), 3u * (1 + 2 + 2));
    std::set<float> cutAt;
    for (std::size_t t = 0; t < cut.indices.size(); t += 3) {
        float lo = 1e9f, hi = -1e9f;
        for (int j = 0; j < 3; ++j) {
            const float x = cut.positions[3 * cut.indices[t + j]];
            lo = std::min(lo, x), hi = std::max(hi, x);
        }
        // The slab number comes from the triangle's lowest x. A triangle starting at 1.5 is in
        // slab 1 and may reach 3 but not beyond.
        const float slab = std::floor(lo / 1.5f);
        EXPECT_LE(hi, (slab + 1) * 1.5f) << "triangle " << t / 3 << " crosses a slab plane";
    }
    for (std::size_t k = 0; k < cut.positions.size() / 3; ++k) cutAt.insert(cut.positions[3 * k]);
    // Exact lookup works because 1.5 and 3 have exact float values and cut vertices must lie on
    // the plane itself. A vertex slightly off would leave a crack between slabs.
    EXPECT_TRUE(cutAt.count(1.5f));
    EXPECT_TRUE(cutAt.count(3.0f));
    // Missing normals and UVs come out as (0, 1, 0) and (0, 0), in both UV sets.
    for (std::size_t k = 0; k < cut.positions.size() / 3; ++k) {
        EXPECT_EQ(normal(cut, static_cast<std::uint32_t>(k)).y, 1.0f);
        EXPECT_EQ(cut.uv0[2 * k], 0.0f);
        EXPECT_EQ(cut.uv1[2 * k + 1], 0.0f);
    }
    // The triangle's orientation survives the cut.
    for (std::size_t t = 0; t < cut.indices.size(); t += 3) {
        const Vec3 a = position(cut, cut.indices[t]), b = position(cut, cut.indices[t + 1]),
                   c = position(cut, cut.indices[t + 2]);
        // This is the y part of the triangle's cross product. The source triangle gives 0 * 0 - 4
        // * 1 = -4, so no piece may come out positive, which would mean its winding had flipped.
        EXPECT_LE((b.z - a.z) * (c.x - a.x) - (b.x - a.x) * (c.z - a.z), 1e-6f);
    }
}

// Vertices made on a cut plane take a linear blend of all attributes of the two edge ends. With
// only the first UV set given, the second has to come out as a copy of it.
TEST(MeshShaping, SlicingInterpolatesEveryAttribute) {
    MeshData m = triangleMesh({0, 0, 0, 3, 3, 0, 0, 0, 3});
    m.normals = {0, 0, 1, 1, 0, 0, 0, 0, 1};
    m.uv0 = {0, 0, 1, 1, 0, 0};  // no second set: it copies the first
    const MeshData cut = sliceMeshAlongX(m, 1.5f, 0);
    bool seen = false;
    for (std::size_t k = 0; k < cut.positions.size() / 3; ++k) {
        // The edge from vertex 1 to vertex 2 also passes through x = 1.5 at height 1.5. Vertices 0
        // and 2 share a normal and a UV, so the expected values hold for that point too.
        if (cut.positions[3 * k] != 1.5f || cut.positions[3 * k + 1] != 1.5f) continue;
        seen = true;  // the middle of the edge from vertex 0 to vertex 1
        EXPECT_FLOAT_EQ(cut.normals[3 * k], 0.5f);
        EXPECT_FLOAT_EQ(cut.normals[3 * k + 2], 0.5f);  // not renormalised
        EXPECT_FLOAT_EQ(cut.uv0[2 * k], 0.5f);
        EXPECT_FLOAT_EQ(cut.uv1[2 * k], 0.5f);
    }
    // Without this flag the test would pass even if no vertex matched the filter.
    EXPECT_TRUE(seen);
}

// A face lying exactly in a slab plane touches two slabs. It must come out once: dropping it would
// leave a hole, and giving it to both slabs would double it.
TEST(MeshShaping, FacesOnSlabPlanesAndShortParts) {
    struct Case {
        const char* name;
        std::vector<float> positions;
        int axis;
        std::size_t triangles;
    } cases[] = {
        {"end wall at x = 3", {3, 0, 0, 3, 1, 0, 3, 0, 1}, 0, 1},
        {"end wall at x = 0", {0, 0, 0, 0, 1, 0, 0, 0, 1}, 0, 1},
        {"end wall at x = -1.5", {-1.5f, 0, 0, -1.5f, 1, 0, -1.5f, 0, 1}, 0, 1},
        {"floor at y = 0 cut along y", {0, 0, 0, 1, 0, 0, 0, 0, 1}, 1, 1},
        {"wall at x = 1 between planes", {1, 0, 0, 1, 1, 0, 1, 0, 1}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MeshData cut = sliceMeshAlongX(triangleMesh(c.positions), 1.5f, c.axis);
        ASSERT_EQ(cut.parts.size(), 1u);
        EXPECT_EQ(cut.parts[0].indexCount, 3 * c.triangles);
        // Nine floats are three vertices, so the face passed through uncut.
        EXPECT_EQ(cut.positions.size(), 9u);
    }
    // A part with two indices still yields its part, empty, with its material.
    MeshData shortPart = triangleMesh({0, 0, 0, 4, 0, 0, 0, 0, 1}, 7);
    // Two indices make no triangle. The part still has to appear, so that the parts of the result
    // stay in step with those of the source.
    shortPart.parts[0].indexCount = 2;
    // The second part uses the same vertices and the first three indices, so it is cut like the
    // wide triangle above, into 15 indices.
    shortPart.parts.push_back({0, 3, 0, 3, 8, 0});
    const MeshData cut = sliceMeshAlongX(shortPart, 1.5f, 0);
    ASSERT_EQ(cut.parts.size(), 2u);
    EXPECT_EQ(cut.parts[0].material, 7);
    EXPECT_EQ(cut.parts[0].indexCount, 0u);
    EXPECT_EQ(cut.parts[0].vertexCount, 0u);
    EXPECT_EQ(cut.parts[1].material, 8);
    EXPECT_EQ(cut.parts[1].indexCount, 15u);
    // Hostile pieces: indices past the vertices, a triangle a billion slabs wide, a NaN.
    MeshData bad = triangleMesh({0, 0, 0, 1e9f, 0, 0, 0, 0, 1, NAN, 0, 0, 1, 0, 0, 0, 0, 1});
    // The third triangle names vertex 99, although only six vertices exist.
    bad.indices.insert(bad.indices.end(), {0, 1, 99});
    // The helper set the part's count to 6 before the extra indices were added, so it has to be
    // raised for the third triangle to be seen at all.
    bad.parts[0].indexCount = 9;
    const MeshData survived = sliceMeshAlongX(bad, 1.5f, 0);
    // The triangle with the bad index is dropped. The one 1e9 wide would need some 670 million
    // slabs, so it is passed on uncut, as is the one with a NaN.
    EXPECT_EQ(survived.parts[0].indexCount, 6u);  // the two real triangles, kept whole
    // A slab width of zero gives no planes to cut at, so the mesh keeps its one triangle.
    EXPECT_EQ(sliceMeshAlongX(triangleMesh({0, 0, 0, 4, 0, 0, 0, 0, 1}), 0.0f, 0).indices.size(), 3u);
}

// The arguments after the polygon are the axis, whether the side at or above the plane is kept,
// and the position of the plane. Vertices on the plane count as inside for either side, so a face
// that ends on it is not lost.
TEST(MeshShaping, ClippingKeepsVerticesOnThePlane) {
    const std::vector<MeshVertexRecord> square{{0, 0, 0}, {2, 0, 0}, {2, 0, 2}, {0, 0, 2}};
    EXPECT_EQ(clipVerticesAtPlane(square, 0, true, 0.0f).size(), 4u);
    // Only the edge on the plane stays: each end is emitted with its intersection, degenerate.
    EXPECT_EQ(clipVerticesAtPlane(square, 0, false, 0.0f).size(), 4u);
    // The square spans x from 0 to 2, so keeping x >= 1 leaves a rectangle. Its two new corners
    // lie on the edges that cross the plane.
    const auto half = clipVerticesAtPlane(square, 0, true, 1.0f);
    ASSERT_EQ(half.size(), 4u);
    EXPECT_EQ(half[0][0], 1.0f);  // the intersection follows the inside-going edge's start
    // The whole square lies below z = 3, and nothing inside means an empty list.
    EXPECT_TRUE(clipVerticesAtPlane(square, 2, true, 3.0f).empty());
}

// The material argument is a base added to the source's own material numbers. A negative base
// turns the call off and leaves the target untouched, as an empty source does.
TEST(MeshShaping, PlacingShiftsIndicesAndMaterials) {
    MeshData source = triangleMesh({1, 0, 0, 0, 2, 0, 0, 0, 3}, 1);
    source.normals = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // After the parts and indices are cleared, the target holds one loose vertex. This shows that
    // new indices are offset by the vertices already present, not by the indices.
    MeshData target = triangleMesh({9, 9, 9}, 0);
    target.parts.clear();
    target.indices.clear();
    const MeshData before = target;
    appendPlacedMesh(source, -1, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, target);
    EXPECT_EQ(target.positions, before.positions);
    EXPECT_TRUE(target.parts.empty());
    appendPlacedMesh(MeshData{}, 3, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, target);
    EXPECT_EQ(target.positions, before.positions);

    // Turned a quarter: x along +z, z along -x, moved to (10, 1, 20).
    appendPlacedMesh(source, 4, {10, 1, 20}, {0, 0, 1}, {-1, 0, 0}, target);
    ASSERT_EQ(target.positions.size(), 12u);
    // Source vertex 0 at (1, 0, 0) moves one unit along the new x axis, +z, to (10, 1, 21). Source
    // vertex 2 at (0, 0, 3) moves three units along -x, to x = 7. Normals turn with the axes but
    // are not moved.
    const Vec3 p1 = position(target, 1), p3 = position(target, 3), n1 = normal(target, 1);
    EXPECT_EQ(p1.x, 10); EXPECT_EQ(p1.y, 1); EXPECT_EQ(p1.z, 21);
    EXPECT_EQ(p3.x, 7); EXPECT_EQ(p3.z, 20);
    EXPECT_EQ(n1.z, 1);
    // Filling in the missing normal keeps the arrays in step. Otherwise the appended normals would
    // belong to the wrong vertices.
    EXPECT_EQ(normal(target, 0).y, 1);  // the target's vertex without a normal counts as up
    EXPECT_EQ(target.indices, (std::vector<std::uint32_t>{1, 2, 3}));
    ASSERT_EQ(target.parts.size(), 1u);
    EXPECT_EQ(target.parts[0].firstVertex, 1u);
    // Base 4 plus the source's material 1.
    EXPECT_EQ(target.parts[0].material, 5);
    EXPECT_EQ(target.parts[0].color, kWhite);
}

TEST(MeshShaping, BendingFollowsTheCurve) {
    // A curve along +x from (0, 2, 0) to (30, 2, 0): side vector +z.
    const std::vector<CurveSample> samples = curveSamples(straightCurve(0, 0, 30, 0, 0, 0, 2.0f));
    // The lateral values expected below depend on this: a positive z in the piece moves a vertex
    // towards +z in the world only while the side vector points that way.
    ASSERT_NEAR(samples[0].side.z, 1.0f, 1e-6);
    MeshData piece = triangleMesh({0, 0, 0, 1, 0, 1, 0, 1, 0}, 2);
    piece.normals = {1, 0, 0, 0, 0, 1, 0, 1, 0};
    struct Case {
        const char* name;
        float direction, lateral, scale, lift;
        Vec3 first, second, secondNormal;
    } cases[] = {
        {"forwards", 1, 0, 1, 0.5f, {10, 2.5f, 0}, {11, 2.5f, 1}, {0, 0, 1}},
        {"backwards: +x to the start, +z on the left", -1, 0, 1, 0, {10, 2, 0}, {9, 2, -1}, {0, 0, -1}},
        {"shifted and stretched", 1, 2, 2, 0, {10, 2, 2}, {12, 2, 3}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshData target;
        // A piece's x becomes an arc position, its z a sideways offset and its y a height above
        // the curve. Vertex (1, 0, 1) placed at arc 10 with scale 2 and lateral 2 lands at arc 12
        // and z = 3: the scale stretches the length only.
        appendBentMesh(piece, 1, samples, 10.0f, c.direction, c.lateral, target, c.scale, c.lift);
        ASSERT_EQ(target.positions.size(), 9u);
        const Vec3 a = position(target, 0), b = position(target, 1), nb = normal(target, 1);
        EXPECT_NEAR(a.x, c.first.x, 1e-4); EXPECT_NEAR(a.y, c.first.y, 1e-4); EXPECT_NEAR(a.z, c.first.z, 1e-4);
        EXPECT_NEAR(b.x, c.second.x, 1e-4); EXPECT_NEAR(b.y, c.second.y, 1e-4); EXPECT_NEAR(b.z, c.second.z, 1e-4);
        // Going backwards reverses both the length and the sideways offset. That is a half turn,
        // not a mirror image, so the winding of the triangles stays valid.
        EXPECT_NEAR(nb.x, c.secondNormal.x, 1e-5); EXPECT_NEAR(nb.z, c.secondNormal.z, 1e-5);
        ASSERT_EQ(target.parts.size(), 1u);
        // Base 1 plus the piece's own material 2.
        EXPECT_EQ(target.parts[0].material, 3);
    }
    MeshData untouched;
    appendBentMesh(piece, -1, samples, 10.0f, 1, 0, untouched, 1, 0);
    EXPECT_TRUE(untouched.positions.empty());
}

// Whole triangles are kept or dropped by the z of their centroid, with a little slack below zero.
// A centroid at -0.00667 is kept and one at -0.02 is dropped, so a triangle on the centre line is
// not lost to rounding.
TEST(MeshShaping, RightHalfKeepsTrianglesOnThePositiveSide) {
    MeshData m = triangleMesh({0, 0, -1, 1, 0, -1, 0, 0, -2, 0, 0, 1, 1, 0, 1, 0, 0, -2.02f}, 3);
    // The helper made one part for both triangles. It is cut down to the first, and the next line
    // adds a part of another material for the second.
    m.parts[0].indexCount = 3;
    m.parts.push_back({3, 3, 3, 3, 4, 0});
    const MeshData right = rightHalfOf(m);
    // All vertices stay, even those no longer used, so the remaining indices need no renumbering.
    EXPECT_EQ(right.positions, m.positions);
    ASSERT_EQ(right.parts.size(), 1u);  // the first part is wholly on the left
    EXPECT_EQ(right.parts[0].material, 4);
    // The dropped part's indices are gone, so the surviving part now starts at 0 instead of 3.
    EXPECT_EQ(right.parts[0].firstIndex, 0u);
    EXPECT_EQ(right.indices, (std::vector<std::uint32_t>{3, 4, 5}));  // centroid z = -0.00667

    MeshData left = triangleMesh({0, 0, -0.02f, 1, 0, -0.02f, 0, 0, -0.02f});
    const MeshData none = rightHalfOf(left);
    EXPECT_EQ(none.positions.size(), 9u);
    EXPECT_TRUE(none.parts.empty());
    EXPECT_TRUE(none.indices.empty());
}

// ---- planar UV fitting ----

TEST(PlanarUVFit, ReproducesAnAffineLayout) {
    MeshData m = triangleMesh({0, 0, 0, 2, 0, 0, 0, 0, 3}, 1);
    // The fit must recover the slopes behind these pairs. u rises from 0.1 to 0.9 over 2 units of
    // x, so dUdx is 0.4; v falls from 0.2 to -0.4 over 3 units of z, so dVdz is -0.2. The cross
    // terms are zero.
    m.uv0 = {0.1f, 0.2f, 0.9f, 0.2f, 0.1f, -0.4f};
    const PlanarUV fit = fitPlanarUV(m, 1);
    ASSERT_TRUE(fit.valid);
    for (std::uint32_t k = 0; k < 3; ++k) {
        const Vec3 p = position(m, k);
        EXPECT_NEAR(fit.uOffset + fit.dUdx * p.x + fit.dUdz * p.z, u0(m, k), 1e-5);
        EXPECT_NEAR(fit.vOffset + fit.dVdx * p.x + fit.dVdz * p.z, v0(m, k), 1e-5);
    }
    // The bounds are the footprint of the fitted vertices in x and z, not a range of texture
    // coordinates.
    EXPECT_EQ(fit.minX, 0); EXPECT_EQ(fit.maxX, 2); EXPECT_EQ(fit.minZ, 0); EXPECT_EQ(fit.maxZ, 3);
}

TEST(PlanarUVFit, FailedFitsGiveTheDefault) {
    // A failed fit has zero slopes and bounds of 0 to 1, so the bounds never describe an empty
    // area. Callers have to look at `valid`, since the numbers alone do not report the failure.
    auto expectDefault = [](const PlanarUV& f) {
        EXPECT_FALSE(f.valid);
        EXPECT_EQ(f.uOffset, 0); EXPECT_EQ(f.dUdx, 0); EXPECT_EQ(f.dVdz, 0);
        EXPECT_EQ(f.minX, 0); EXPECT_EQ(f.maxX, 1); EXPECT_EQ(f.minZ, 0); EXPECT_EQ(f.maxZ, 1);
    };
    // All three points have z = 2, so nothing determines how the UVs change along z.
    MeshData collinear = triangleMesh({5, 0, 2, 7, 0, 2, 9, 0, 2});
    collinear.uv0 = {0, 0, 1, 0, 2, 0};
    expectDefault(fitPlanarUV(collinear, 0));
    // These points are not on one line, but they span only 0.05 along x. A slope taken over so
    // short a distance would magnify any error in the UVs, and the fit is refused.
    MeshData narrow = triangleMesh({0, 0, 0, 0.05f, 0, 0, 0, 0, 3});
    narrow.uv0 = {0, 0, 1, 0, 2, 0};
    expectDefault(fitPlanarUV(narrow, 0));
    MeshData good = triangleMesh({0, 0, 0, 2, 0, 0, 0, 0, 3});
    good.uv0 = {0, 0, 1, 0, 0, 1};
    expectDefault(fitPlanarUV(good, 5));  // no part of that material
    MeshData shortUV = good;
    // Four floats are two UV pairs, and an affine fit needs three points.
    shortUV.uv0.resize(4);  // the third vertex has no UV pair: two samples left
    expectDefault(fitPlanarUV(shortUV, 0));
    MeshData empty = good;
    empty.parts[0].indexCount = 0;
    expectDefault(fitPlanarUV(empty, 0));
}

// ---- the small-road mesh ----

struct BuiltCurve {
    MeshData mesh;
    // Gives the first part with the material, or null. The pointer leads into this object's mesh,
    // so the BuiltCurve must stay alive while it is used.
    const MeshPart* part(int material) const {
        for (const MeshPart& p : mesh.parts)
            if (p.material == material) return &p;
        return nullptr;
    }
};

// The numbers are distinct and do not match the order of the parts, so a part found by material
// cannot be confused with a part found by position.
constexpr int kSurface = 10, kMarking = 11, kPavement = 12, kTram = 20;

// The defaults describe an untrimmed road with the tram material supplied. The trims come before
// the tram material here, while buildCurveMesh takes them after it.
BuiltCurve build(const Curve& c, CurveEnds ends, float trimStart = 0, float trimEnd = 0, int tram = kTram,
                 bool shiftStart = false, bool shiftEnd = false) {
    BuiltCurve b;
    buildCurveMesh(c, ends, kSurface, kMarking, kPavement, b.mesh, tram, trimStart, trimEnd, shiftStart, shiftEnd);
    return b;
}

TEST(CurveMesh, StationsAreAtMostOneAndAHalfApart) {
    // Stations divide a range into equal steps of at most 1.5 and include both ends. From 1 to 4.1
    // is 3.1 units, which needs 3 steps and so 4 stations. An empty range still gives its two
    // ends, here equal.
    EXPECT_EQ(curveStations(0, 3), (std::vector<float>{0, 1.5f, 3}));
    EXPECT_EQ(curveStations(1, 4.1f).size(), 4u);
    EXPECT_EQ(curveStations(2, 2), (std::vector<float>{2, 2}));
}

TEST(CurveMesh, CapsOfAFreeEnd) {
    // The free start is already extended here, so the first sample lies at x = -3, and the cap is
    // placed from that point.
    const std::vector<CurveSample> shape = curveShape(straightCurve(0, 0, 20, 0), kCurveStart);
    MeshData mesh;
    CurveMeshBuilder b{mesh, shape, shape.back().arc, 0, 0, 0, 0, 0, -1, 0, shape.back().arc, {}};
    // Opening a part, appending to it and closing it have to happen in this order, as each open
    // and close pair produces one part. The builder writes straight into `mesh`, which is why the
    // counts can be read from it afterwards.
    openCurveMeshPart(b, 4);
    appendCurveCap(b, shape.front().position, {-1, 0, 0}, false);
    closeCurveMeshPart(b);
    // The counts fit a fan of one centre and 17 rim points, which has 16 triangles.
    EXPECT_EQ(mesh.positions.size() / 3, 18u);
    EXPECT_EQ(mesh.indices.size() / 3, 16u);
    float reach = 0;
    for (std::size_t k = 0; k < 18; ++k) reach = std::min(reach, mesh.positions[3 * k]);
    EXPECT_NEAR(reach, -6.0f, 1e-5);  // 3 beyond the start, radius 3
    openCurveMeshPart(b, 5);
    appendCurveCap(b, shape.front().position, {-1, 0, 0}, true);
    closeCurveMeshPart(b);
    ASSERT_EQ(mesh.parts.size(), 2u);
    // The last argument of the cap call chooses the pavement ring. Its counts fit three strips of
    // 17 vertex pairs, each with 32 triangles.
    EXPECT_EQ(mesh.parts[1].vertexCount, 102u);
    EXPECT_EQ(mesh.parts[1].indexCount, 3u * 96);
    expectGeneratedMeshRules(mesh);

    // Through the builder: the surface part holds the strip plus 18 vertices, the pavement the
    // strips and kerbs plus 102.
    const BuiltCurve capped = build(straightCurve(0, 0, 20, 0), kCurveStart);
    const BuiltCurve open = build(straightCurve(-3, 0, 20, 0), 0);  // the same extent, no cap
    ASSERT_NE(capped.part(kSurface), nullptr);
    // Both roads cover x from -3 to 20, so their strips match and the difference between the parts
    // is the cap alone.
    EXPECT_EQ(capped.part(kSurface)->vertexCount, open.part(kSurface)->vertexCount + 18);
    EXPECT_EQ(capped.part(kSurface)->indexCount, open.part(kSurface)->indexCount + 3 * 16);
    EXPECT_EQ(capped.part(kPavement)->vertexCount, open.part(kPavement)->vertexCount + 102);
    EXPECT_EQ(capped.part(kPavement)->indexCount, open.part(kPavement)->indexCount + 3 * 96);
    expectGeneratedMeshRules(capped.mesh);
}

// Arc positions (x of a curve along +x from 0) of the vertices whose UV is (u, v).
std::vector<float> xsWithUV(const MeshData& m, const MeshPart& p, float u, float v) {
    // Each marking takes its own spot in the texture, so a UV pair picks out one corner of one
    // kind of marking. The positions come back in vertex order, which the callers rely on.
    std::vector<float> out;
    for (const std::uint32_t k : partVertices(m, p))
        if (std::fabs(u0(m, k) - u) < 1e-6f && std::fabs(v0(m, k) - v) < 1e-6f) out.push_back(position(m, k).x);
    return out;
}

TEST(CurveMesh, TwoWayRoadPartsAndDashes) {
    const BuiltCurve b = build(straightCurve(0, 0, 40, 0), 0);
    EXPECT_EQ(materials(b.mesh), (std::vector<int>{kSurface, kMarking, kPavement}));
    // Dashes begin at 2 and repeat every 6 units. The last one starts at 38 and would run to
    // 40.27, beyond the end of the road.
    const std::vector<float> dashes = xsWithUV(b.mesh, *b.part(kMarking), 0.4317f, 0.1099f);
    EXPECT_EQ(dashes, (std::vector<float>{2, 8, 14, 20, 26, 32, 38}));
    // Each dash runs 2.27 of its 6-long piece: the farthest vertex of its edge (v 0.1099) lies
    // there; the last dash is cut by the road's end.
    std::vector<float> edge;
    for (const std::uint32_t k : partVertices(b.mesh, *b.part(kMarking)))
        if (std::fabs(v0(b.mesh, k) - 0.1099f) < 1e-6f) edge.push_back(position(b.mesh, k).x);
    // The dash at 38 is left out because it is cut short. The window of 6 units keeps the search
    // for the far end from reaching the next dash.
    for (const float start : {2.0f, 8.0f, 14.0f, 20.0f, 26.0f, 32.0f}) {
        float end = start;
        for (const float x : edge)
            if (x >= start && x < start + 6) end = std::max(end, x);
        EXPECT_NEAR(end - start, 2.27f, 1e-4f) << "dash at " << start;
    }
    // Carriageway at -0.2 from -3 to 3; pavements reach 6.
    float lo = 0, hi = 0;
    // The road is centred on z = 0, so z is directly the distance across it.
    for (const std::uint32_t k : partVertices(b.mesh, *b.part(kSurface))) {
        EXPECT_FLOAT_EQ(position(b.mesh, k).y, -0.2f);
        lo = std::min(lo, position(b.mesh, k).z), hi = std::max(hi, position(b.mesh, k).z);
    }
    EXPECT_FLOAT_EQ(lo, -3); EXPECT_FLOAT_EQ(hi, 3);
    // Kerbs face the carriageway, skirts away from the road.
    for (const std::uint32_t k : partVertices(b.mesh, *b.part(kPavement))) {
        const Vec3 p = position(b.mesh, k), n = normal(b.mesh, k);
        // Top faces point up and are skipped, which leaves the upright faces.
        if (n.y != 0) continue;
        const bool kerb = std::fabs(std::fabs(p.z) - 3) < 1e-4f;
        // The product of normal and position is negative for a face that looks at the centre line.
        // A kerb at z = 3 has normal -z, giving -3. A skirt on the same side looks outwards, so
        // the factor -1 brings it under the same test.
        EXPECT_LT(n.z * p.z * (kerb ? 1 : -1), 0) << "at z " << p.z;
    }
    expectGeneratedMeshRules(b.mesh);
}

TEST(CurveMesh, ArrowsOfOneWayRoads) {
    // L = 100 with both ends free: the curve's own 94 plus 3 at each end.
    const Curve twoLanes = straightCurve(0, 0, 94, 0, 0, 0x20);
    const BuiltCurve b = build(twoLanes, kCurveBothEnds);
    const MeshPart& marks = *b.part(kMarking);
    // This UV pair marks one corner of an arrow, so every arrow gives one entry. Four rows on two
    // lanes make 8.
    std::vector<float> starts = xsWithUV(b.mesh, marks, 0.027f, 0.977f);
    std::vector<float> laterals;
    for (const std::uint32_t k : partVertices(b.mesh, marks))
        if (u0(b.mesh, k) == 0.027f && v0(b.mesh, k) == 0.977f) laterals.push_back(position(b.mesh, k).z + 0.5f);
    ASSERT_EQ(starts.size(), 8u);
    for (std::size_t i = 0; i < 4; ++i) {
        // Adding 3 turns x on the curve into arc on the extended shape. The rows lie at 10.5,
        // 35.5, 60.5 and 85.5, a spacing of a quarter of the 100 units.
        for (std::size_t j = 0; j < 2; ++j) EXPECT_NEAR(starts[2 * i + j] + 3, 10.5f + 25 * i, 1e-3);
        // The corner lies 0.5 to the side of the arrow's middle. With that added back, the arrows
        // sit on the lane centres at -1.5 and 1.5.
        EXPECT_NEAR(laterals[2 * i], -1.5f, 1e-4);
        EXPECT_NEAR(laterals[2 * i + 1], 1.5f, 1e-4);
    }
    EXPECT_FALSE(xsWithUV(b.mesh, marks, 0.4317f, 0.1099f).empty());

    // The added flag bit leaves one lane: the arrows move to the centre line, where their corner
    // is at z = -0.5, and the lane dashes disappear.
    const BuiltCurve single = build(straightCurve(0, 0, 94, 0, 0, 0x60), kCurveBothEnds);
    const MeshPart& singleMarks = *single.part(kMarking);
    EXPECT_TRUE(xsWithUV(single.mesh, singleMarks, 0.4317f, 0.1099f).empty());  // no dashes
    std::size_t arrows = 0;
    for (const std::uint32_t k : partVertices(single.mesh, singleMarks))
        if (u0(single.mesh, k) == 0.027f && v0(single.mesh, k) == 0.977f) {
            ++arrows;
            EXPECT_NEAR(position(single.mesh, k).z, -0.5f, 1e-4);
        }
    EXPECT_EQ(arrows, 4u);

    // 15 units plus two extensions of 3 make a shape of 21, which gets no arrows.
    const BuiltCurve shortRoad = build(straightCurve(0, 0, 15, 0, 0, 0x20), kCurveBothEnds);
    EXPECT_TRUE(xsWithUV(shortRoad.mesh, *shortRoad.part(kMarking), 0.027f, 0.977f).empty());
    expectGeneratedMeshRules(b.mesh);
    expectGeneratedMeshRules(single.mesh);
}

TEST(CurveMesh, TrimsTramsAndLimits) {
    const Curve road = straightCurve(0, 0, 30, 0);
    // Trims of 15 and 15 use up the 30 units exactly, and the next case makes them overlap.
    // Neither may leave an empty part or a strip running backwards.
    EXPECT_TRUE(build(road, 0, 15, 15).mesh.parts.empty());  // the trims leave no range
    EXPECT_TRUE(build(road, 0, 20, 20).mesh.positions.empty());
    // Strips run from trimStart to L - trimEnd.
    const BuiltCurve trimmed = build(road, 0, 5, 7);
    float lo = 1e9f, hi = -1e9f;
    for (const std::uint32_t k : partVertices(trimmed.mesh, *trimmed.part(kSurface)))
        lo = std::min(lo, position(trimmed.mesh, k).x), hi = std::max(hi, position(trimmed.mesh, k).x);
    // 30 - 7 = 23.
    EXPECT_NEAR(lo, 5, 1e-4); EXPECT_NEAR(hi, 23, 1e-4);

    const Curve tram = straightCurve(0, 0, 30, 0, 0, 0x04);
    EXPECT_EQ(materials(build(tram, kCurveBothEnds).mesh), (std::vector<int>{kSurface, kMarking, kPavement, kTram}));
    // A track needs both the tram flag on the curve and a tram material of zero or more. This case
    // lacks the material and the next lacks the flag, so both have three parts.
    EXPECT_EQ(build(tram, 0, 0, 0, -1).mesh.parts.size(), 3u);
    EXPECT_EQ(build(road, 0, 0, 0, kTram).mesh.parts.size(), 3u);
    // The track ends at the curve's own end points, not at the extended shape's.
    const BuiltCurve t = build(tram, kCurveBothEnds);
    // The shape itself reaches from -3 to 33 here, so a track built over its full extent would
    // fail these bounds.
    for (const std::uint32_t k : partVertices(t.mesh, *t.part(kTram))) {
        EXPECT_GE(position(t.mesh, k).x, -1e-4f);
        EXPECT_LE(position(t.mesh, k).x, 30 + 1e-4f);
        EXPECT_FLOAT_EQ(position(t.mesh, k).y, -0.18f);
    }
    // One-way single lane: the centre track swings to +1.5 at a shifted end.
    const Curve single = straightCurve(0, 0, 30, 0, 0, 0x64);
    // Only the start is shifted, so the track has to move back to the centre line before it
    // reaches the far end.
    const BuiltCurve swung = build(single, 0, 0, 0, kTram, true, false);
    float zAtStart = -9, zAtEnd = -9;
    for (const std::uint32_t k : partVertices(swung.mesh, *swung.part(kTram))) {
        const Vec3 p = position(swung.mesh, k);
        // This v value selects one edge of the track. The starting value of -9 remains if no such
        // vertex is found, which fails the checks below.
        if (p.x == 0 && v0(swung.mesh, k) == 0.0625f) zAtStart = p.z;
        if (std::fabs(p.x - 30) < 1e-4f && v0(swung.mesh, k) == 0.0625f) zAtEnd = p.z;
    }
    // The edge lies half the 1.4 track width from its middle: 1.5 + 0.7 at the shifted start and 0
    // + 0.7 at the end.
    EXPECT_NEAR(zAtStart, 2.2f, 1e-5);
    EXPECT_NEAR(zAtEnd, 0.7f, 1e-5);
    expectGeneratedMeshRules(swung.mesh);

    // A shape of a million units appends nothing and says so.
    MeshData huge;
    // The length has to be checked before anything is appended. The target may already hold other
    // roads, so it must not be left with half of this one.
    const std::string log = logOf(
        [&] { buildCurveMesh(straightCurve(0, 0, 1e6f, 0), kCurveBothEnds, 1, 2, 3, huge, 4, 0, 0, false, false); });
    EXPECT_TRUE(huge.positions.empty());
    EXPECT_TRUE(has(log, "longer than 100000")) << log;
}

// ---- junction meshes ----

constexpr int kJSurface = 30, kJMarking = 31, kJPavement = 32, kJTram = 40;

// A fit whose footprint is 12 x 12 from (-6, -6) with u along x and v along z.
PlanarUV squareFit(float width = 12.0f) {
    // The offsets of 0.5 put the middle of the tile at the origin. With a width of 12, x = -6 has
    // u = 0 and x = 6 has u = 1.
    PlanarUV f;
    f.uOffset = 0.5f, f.dUdx = 1.0f / width, f.vOffset = 0.5f, f.dVdz = 1.0f / 12.0f;
    f.minX = -width / 2, f.maxX = width / 2, f.minZ = -6, f.maxZ = 6;
    f.valid = true;
    return f;
}

// The curves replace whatever the map had, so indices into the vector passed in are also the curve
// indices of the map.
GridData mapWithCurves(std::vector<Curve> curves) {
    GridData map = curveMap(64, 64, 3.0f);
    map.curves = std::move(curves);
    return map;
}

// Small roads leaving (x, z) at the given angles, the ones in `tram` with tram tracks.
std::vector<Curve> starAt(float x, float z, std::vector<float> degrees, int kind = 0, std::set<float> tram = {}) {
    // The float lookup is exact, so a tram angle has to be written with the same value as in the
    // list of angles. Each arm is 30 long.
    std::vector<Curve> out;
    for (const float d : degrees) out.push_back(armCurve(x, z, d, 30, kind, tram.count(d) ? 0x04 : 0));
    return out;
}

// EXPECT does not stop the test, so the empty junction returned on failure avoids reading the
// first element of an empty list.
CurveJunction onlyJunction(const GridData& map) {
    const std::vector<CurveJunction> found = findCurveJunctions(map);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? CurveJunction{} : found[0];
}

MeshData junctionMesh(const CurveJunction& j, const PlanarUV& fit, int pavement = kJPavement, int marking = kJMarking,
                      int tram = kJTram, int surface = kJSurface) {
    // The order of the arguments differs from buildJunctionMesh, where the surface comes first and
    // the output mesh stands between pavement and marking. Passing -1 as a material turns its
    // layer off.
    MeshData m;
    buildJunctionMesh(j, surface, fit, pavement, m, marking, tram);
    return m;
}

const MeshPart* partOf(const MeshData& m, int material) {
    // The pointer leads into `m`. With a temporary mesh it may only be compared with null inside
    // the same expression.
    for (const MeshPart& p : m.parts)
        if (p.material == material) return &p;
    return nullptr;
}

// A hand-made junction at the origin whose arms leave at `point`s along `dir`s.
CurveArm arm(Vec3 point, Vec3 dir, int kind = 0, bool tram = false) {
    // Fields not set here, such as `oneWay` and `roundabout`, keep their defaults, and tests that
    // need them change them afterwards.
    CurveArm a;
    a.point = point, a.dir = dir, a.kind = kind, a.tram = tram;
    return a;
}

bool nearPoint(Vec3 a, Vec3 b, float tolerance = 1e-3f) {
    return std::fabs(a.x - b.x) < tolerance && std::fabs(a.y - b.y) < tolerance && std::fabs(a.z - b.z) < tolerance;
}

TEST(JunctionMesh, FourArmsWithTramsLayersInOrder) {
    const CurveJunction j = onlyJunction(mapWithCurves(starAt(0, 0, {0, 90, 180, 270}, 0, {0, 180})));
    ASSERT_EQ(j.arms.size(), 4u);
    const MeshData m = junctionMesh(j, squareFit());
    // The tram track is a layer between pavement and markings, unlike on a curve, where it comes
    // last.
    EXPECT_EQ(materials(m), (std::vector<int>{kJSurface, kJPavement, kJTram, kJMarking}));
    expectGeneratedMeshRules(m);
    // The carriageway surface lies 0.2 below the centre.
    for (const std::uint32_t k : partVertices(m, *partOf(m, kJSurface))) EXPECT_FLOAT_EQ(position(m, k).y, -0.2f);

    // Two rail paths: from each tram arm's -1.5 side to the other's +1.5 side.
    std::vector<Vec3> entries, exits;
    for (const CurveArm& a : j.arms) {
        if (!a.tram) continue;
        // The side vector of an arm that points outwards. For the arm along +x it is +z, so trams
        // enter there at z = -1.5. The arm along -x has side -z and its exit is at z = -1.5 too,
        // so the path between them is straight.
        const Vec3 n{-a.dir.z, 0, a.dir.x};
        entries.push_back({a.point.x - 1.5f * n.x, -0.18f, a.point.z - 1.5f * n.z});
        exits.push_back({a.point.x + 1.5f * n.x, -0.18f, a.point.z + 1.5f * n.z});
    }
    const MeshPart& rails = *partOf(m, kJTram);
    std::size_t starts = 0, ends = 0;
    // A rail is a row of cross-sections of two vertices each, so the loop moves in pairs and
    // compares the midpoint with the expected ends.
    for (std::uint32_t k = rails.firstVertex; k + 1 < rails.firstVertex + rails.vertexCount; k += 2) {
        const Vec3 a = position(m, k), b = position(m, k + 1);
        const Vec3 mid{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
        EXPECT_NEAR(std::hypot(b.x - a.x, b.z - a.z), 1.4f, 1e-4);
        // A path starts with u = 1 and counts down, so the u test keeps other sections at the same
        // place from being counted as starts.
        for (const Vec3& e : entries) starts += nearPoint(mid, e) && u0(m, k) == 1.0f;
        for (const Vec3& e : exits) ends += nearPoint(mid, e);
    }
    EXPECT_EQ(starts, 2u);
    EXPECT_EQ(ends, 2u);

    // Kerbs face the centre, skirts away from it.
    const MeshPart& pavement = *partOf(m, kJPavement);
    std::size_t kerbs = 0, skirts = 0;
    for (const std::uint32_t k : partVertices(m, pavement)) {
        const Vec3 p = position(m, k), n = normal(m, k);
        // The junction is at the origin, so the direction to its centre from any vertex is the
        // negated position.
        const float toCentre = -(n.x * p.x + n.z * p.z);
        // The lower edges identify the upright faces: kerbs stand on the carriageway at -0.2, and
        // skirts reach down to -0.6.
        if (std::fabs(p.y + 0.2f) < 1e-5f) {
            ++kerbs;
            EXPECT_GT(toCentre, 0);
        }
        if (std::fabs(p.y + 0.6f) < 1e-5f) {
            ++skirts;
            EXPECT_LT(toCentre, 0);
        }
    }
    EXPECT_EQ(kerbs, 4u * 14);
    EXPECT_EQ(skirts, 4u * 14);
    // Crossings: six stripes on each small-road arm.
    std::size_t stripeVertices = 0;
    // This v value belongs to the near edge of a stripe, which has two corners, so half the count
    // is the number of stripes.
    for (const std::uint32_t k : partVertices(m, *partOf(m, kJMarking))) stripeVertices += v0(m, k) == 0.5466f;
    EXPECT_EQ(stripeVertices / 2, 4u * 6);
}

TEST(JunctionMesh, CrossingStripesByArm) {
    struct Case {
        const char* name;
        int kind;
        bool roundabout;
        std::size_t stripes;
    } cases[] = {
        {"small road", 0, false, 6},  {"large road", 1, false, 12}, {"ramp", 8, false, 0},
        {"tram track", 9, false, 0},  {"small roundabout", 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurveJunction j;
        j.kind = 0;
        // The first arm is the same small road in every case and adds 6 stripes. Anything beyond
        // that comes from the second arm, whose kind or roundabout flag varies.
        j.arms = {arm({-8, 0, 0}, {-1, 0, 0}), arm({0, 0, 8}, {0, 0, 1}, c.kind)};
        j.arms[1].roundabout = c.roundabout;
        const MeshData m = junctionMesh(j, squareFit());
        std::size_t stripeVertices = 0;
        for (const std::uint32_t k : partVertices(m, *partOf(m, kJMarking))) stripeVertices += v0(m, k) == 0.5466f;
        EXPECT_EQ(stripeVertices / 2, 6 + c.stripes);
        expectGeneratedMeshRules(m);
    }
}

// Each arm's stripes, four corners a stripe (near edge left and right, far edge right and left),
// lead the marking part, arm by arm. Stripes 0.61 wide with gaps of 0.32 span 0.93 n - 0.32
// centred on the arm's centre line, from 0.17 to 2.88 before its point; their u columns repeat
// every five stripes.
TEST(JunctionMesh, CrossingStripesSpanTheCarriagewayWithTheirUColumns) {
    struct ArmCase {
        const char* name;
        Vec3 point, dir;
        int kind;
        int stripes;
        float span;
    } arms[] = {
        {"small road, kerb offset 3", {-8, 0, 0}, {-1, 0, 0}, kCurveSmallRoad, 6, 5.26f},
        {"large road, kerb offset 6", {0, 0, 8}, {0, 0, 1}, kCurveLargeRoad, 12, 10.84f},
        {"alley, kerb offset 0", {8, 0, 0}, {1, 0, 0}, kCurveAlley, 1, 0.61f},
        {"small road at an angle", {0, 0, -8}, {0.6f, 0, -0.8f}, kCurveSmallRoad, 6, 5.26f},
    };
    // The columns are 0.033 apart and each stripe is 0.0215 wide in u. The sixth stripe starts
    // again at the first column.
    const float kColumns[5] = {0.1587f, 0.1917f, 0.2247f, 0.2577f, 0.2907f};
    CurveJunction j;
    j.kind = kCurveSmallRoad;
    // The order matters, because the loop below reads the stripes in the order of the arms.
    for (const ArmCase& a : arms) j.arms.push_back(arm(a.point, a.dir, a.kind));
    const MeshData m = junctionMesh(j, squareFit());
    expectGeneratedMeshRules(m);
    const MeshPart* marking = partOf(m, kJMarking);
    ASSERT_NE(marking, nullptr);
    // `k` runs on through all arms and is never reset. After the last stripe it stands on the
    // first vertex of the edge lines, which the final check uses.
    std::uint32_t k = marking->firstVertex;
    for (const ArmCase& a : arms) {
        SCOPED_TRACE(a.name);
        const Vec3 d = a.dir, sv{-d.z, 0, d.x};
        // At -0.19 the stripes lie 0.01 above the carriageway at -0.2, so the two surfaces do not
        // fight for the same depth.
        const Vec3 nearEdge{a.point.x - 0.17f * d.x, -0.19f, a.point.z - 0.17f * d.z};
        // Offsets along the side vector from the centre line, and along the arm from its point.
        auto across = [&](Vec3 p) { return (p.x - nearEdge.x) * sv.x + (p.z - nearEdge.z) * sv.z; };
        // The sign is reversed because `dir` points out of the junction while the stripes lie on
        // the inner side of the arm's point.
        auto along = [&](Vec3 p) { return -((p.x - a.point.x) * d.x + (p.z - a.point.z) * d.z); };
        // Too few vertices must stop the test here, before the corners are read past the end of
        // the part.
        ASSERT_LE(k + 4 * a.stripes, marking->firstVertex + marking->vertexCount);
        EXPECT_NEAR(across(position(m, k)), -a.span / 2, 1e-4) << "the first stripe's outer edge";
        EXPECT_NEAR(across(position(m, k + 4 * (a.stripes - 1) + 1)), a.span / 2, 1e-4) << "the last stripe's";
        for (int i = 0; i < a.stripes; ++i, k += 4) {
            SCOPED_TRACE(i);
            // The step of 0.93 is one stripe of 0.61 and one gap of 0.32. On the small road the
            // first stripe starts at -2.63 and the second at -1.70.
            const float o = -a.span / 2 + 0.93f * static_cast<float>(i);
            const struct {
                float across, along, u, v;
            } corners[4] = {
                {o, 0.17f, kColumns[i % 5], 0.5466f},
                {o + 0.61f, 0.17f, kColumns[i % 5] + 0.0215f, 0.5466f},
                {o + 0.61f, 2.88f, kColumns[i % 5] + 0.0215f, 0.3492f},
                {o, 2.88f, kColumns[i % 5], 0.3492f},
            };
            for (std::uint32_t c = 0; c < 4; ++c) {
                const Vec3 p = position(m, k + c);
                EXPECT_NEAR(across(p), corners[c].across, 1e-4) << "corner " << c;
                EXPECT_NEAR(along(p), corners[c].along, 1e-4) << "corner " << c;
                EXPECT_FLOAT_EQ(p.y, -0.19f) << "corner " << c;
                EXPECT_NEAR(u0(m, k + c), corners[c].u, 1e-6) << "corner " << c;
                EXPECT_EQ(v0(m, k + c), corners[c].v) << "corner " << c;
                EXPECT_EQ(normal(m, k + c).y, 1.0f) << "corner " << c;
            }
        }
    }
    // The edge lines follow.
    EXPECT_EQ(v0(m, k), 0.0722f);
}

TEST(JunctionMesh, RailRepeatsEverySixUnits) {
    CurveJunction j;
    // The two arm points are 13 units apart and face each other, so both rail paths are straight
    // and distances can be read from x.
    j.arms = {arm({-6.5f, 0, 0}, {-1, 0, 0}, 0, true), arm({6.5f, 0, 0}, {1, 0, 0}, 0, true)};
    const MeshData m = junctionMesh(j, squareFit(), kJPavement, -1, kJTram);
    const MeshPart& rails = *partOf(m, kJTram);
    // One path: a start, 16 ends of segments, two repeat boundaries of two sections each.
    const std::uint32_t pathVertices = 2 * (1 + 16 + 2 * 2);
    // There are two paths of equal size, one in each direction between the arms.
    ASSERT_EQ(rails.vertexCount, 2 * pathVertices);
    std::vector<float> boundaries;
    // The step of 2 visits each section once, and the limit keeps to the first path, which starts
    // at x = -6.5. Adding 6.5 therefore gives the distance travelled.
    for (std::uint32_t k = rails.firstVertex; k < rails.firstVertex + pathVertices; k += 2)
        if (u0(m, k) == 0.0f) boundaries.push_back(position(m, k).x + 6.5f);
    ASSERT_EQ(boundaries.size(), 2u);
    EXPECT_NEAR(boundaries[0], 6, 1e-4);
    EXPECT_NEAR(boundaries[1], 12, 1e-4);
    // After the boundary at 12 one unit remains, and u falls from 1 to 0 over 6 units, so the path
    // ends at 1 - 1/6.
    EXPECT_NEAR(u0(m, rails.firstVertex + pathVertices - 1), 1 - 1.0f / 6, 1e-4);
    expectGeneratedMeshRules(m);

    // One-way arms: entries only where traffic arrives, exits only where it leaves.
    j.arms[0].oneWay = 2;  // leaves into arm 0: no path starts there
    const MeshData oneWay = junctionMesh(j, squareFit(), kJPavement, -1, kJTram);
    // The path into arm 0 remains and the one out of it is gone.
    EXPECT_EQ(partOf(oneWay, kJTram)->vertexCount, pathVertices);
    // With value 1 traffic only arrives from an arm. Set on both arms, it leaves no exit, so the
    // tram part must be missing altogether and not merely empty.
    j.arms[1].oneWay = 1;
    j.arms[0].oneWay = 1;  // nothing leaves: no path at all, no part
    EXPECT_EQ(partOf(junctionMesh(j, squareFit(), kJPavement, -1, kJTram), kJTram), nullptr);
}

TEST(JunctionMesh, SwitchedOffLayersAndAlleys) {
    const CurveJunction road = onlyJunction(mapWithCurves(starAt(0, 0, {0, 120, 240}, 0, {0, 120})));
    // Turning the pavement off also removes tram track and markings, although their materials are
    // still passed in.
    EXPECT_EQ(materials(junctionMesh(road, squareFit(), -1)), (std::vector<int>{kJSurface}));
    // An invalid fit costs only the surface; the layers that do not use the tile's UVs are still
    // built.
    EXPECT_EQ(materials(junctionMesh(road, PlanarUV{})), (std::vector<int>{kJPavement, kJTram, kJMarking}));
    EXPECT_EQ(materials(junctionMesh(road, squareFit(), kJPavement, -1, -1)), (std::vector<int>{kJSurface, kJPavement}));

    const CurveJunction alley = onlyJunction(mapWithCurves(starAt(0, 0, {0, 90, 180, 270}, kCurveAlley)));
    ASSERT_EQ(alley.kind, kCurveAlley);
    const MeshData paved = junctionMesh(alley, squareFit(3.0f), -1, -1, -1);
    // An alley junction puts its border in a second part with the same material as its surface.
    EXPECT_EQ(materials(paved), (std::vector<int>{kJSurface, kJSurface}));  // surface, border
    expectGeneratedMeshRules(paved);
    // A tile only 0.4 wide is too small to pave with, so nothing is built. The next two cases
    // remove the fit and then the surface material, with the same result.
    EXPECT_TRUE(junctionMesh(alley, squareFit(0.4f), -1, -1, -1).positions.empty());
    EXPECT_TRUE(junctionMesh(alley, PlanarUV{}, -1, -1, -1).positions.empty());
    EXPECT_TRUE(junctionMesh(alley, squareFit(3.0f), -1, -1, -1, -1).positions.empty());
}

TEST(JunctionMesh, AlleyMouthsFollowRaisedArms) {
    CurveJunction alley = onlyJunction(mapWithCurves(starAt(0, 0, {0, 90, 180, 270}, kCurveAlley)));
    // Only this copy of the junction is changed, after detection, so one mouth is higher than the
    // centre while the arms stay where they were found.
    alley.arms[0].point.y = 1.0f;
    const MeshData m = junctionMesh(alley, squareFit(3.0f), -1, -1, -1);
    float top = 0, bottom = 1;
    for (std::size_t k = 0; k < m.positions.size() / 3; ++k) {
        // The starting values 0 and 1 are the reverse of the expected result, so both have to be
        // replaced or confirmed by real vertices.
        top = std::max(top, m.positions[3 * k + 1]);
        bottom = std::min(bottom, m.positions[3 * k + 1]);
    }
    EXPECT_FLOAT_EQ(top, 1.0f);
    EXPECT_FLOAT_EQ(bottom, 0.0f);  // nothing sinks below the centre
    expectGeneratedMeshRules(m);
}

TEST(JunctionMesh, WholeTileMovesKeepTheTexture) {
    const std::vector<float> angles{10, 100, 200, 290};
    auto surfaceUVs = [&](float dx, float dz) {
        // Turning the pavement off leaves only the surface part, so the UV list contains nothing
        // else.
        const MeshData m = junctionMesh(onlyJunction(mapWithCurves(starAt(dx, dz, angles))), squareFit(), -1);
        return std::vector<float>(m.uv0.begin(), m.uv0.end());
    };
    // The tile is 12 by 12, so (24, -12) is a whole number of tiles and (5, 0) is not. The texture
    // is tied to the world grid, so only whole-tile moves may leave it unchanged.
    const std::vector<float> home = surfaceUVs(0, 0), moved = surfaceUVs(24, -12), off = surfaceUVs(5, 0);
    ASSERT_EQ(home.size(), moved.size());
    float worst = 0;
    // The UVs are compared directly, not by their fractions. A move of 24 would add 2 to u if
    // whole repeats were not taken off.
    for (std::size_t i = 0; i < home.size(); ++i) worst = std::max(worst, std::fabs(home[i] - moved[i]));
    EXPECT_LT(worst, 1e-4f);
    EXPECT_NE(home, off);
}

// The curves of a junction map and its junction, built as the map renderer does, upload with their
// parts and materials on the recording device.
TEST(JunctionMesh, UploadsOnTheRecordingDevice) {
    // The device has to be installed before the renderer is initialised. `rec` stays a plain
    // pointer for reading back the recorded buffers while the device is in place.
    RecordingDevice* rec = installRecordingDevice();
    render::Renderer3D renderer;
    std::string error;
    ASSERT_TRUE(renderer.init(&error)) << error;
    const GridData map = mapWithCurves(starAt(0, 0, {0, 90, 180, 270}, 0, {0, 180}));
    const std::vector<CurveJunction> junctions = findCurveJunctions(map);
    MeshData all;
    for (std::size_t i = 0; i < map.curves.size(); ++i) {
        float trimStart = 0, trimEnd = 0;
        // The trims tell how much of each end the junction covers, so the road mesh stops where
        // the junction mesh begins and the two do not overlap.
        curveTrims(junctions, static_cast<int>(i), trimStart, trimEnd);
        buildCurveMesh(map.curves[i], curveFreeEnds(map, map.curves[i]), 0, 1, 2, all, 3, trimStart, trimEnd, false,
                       false);
    }
    // Junctions go into the same mesh, with the same material numbers as the curves. Their indices
    // must therefore be offset by the curve vertices, which the shared check below covers.
    for (const CurveJunction& j : junctions) buildJunctionMesh(j, 0, squareFit(), 2, all, 1, 3);
    expectGeneratedMeshRules(all);
    render::GpuMesh gpu = renderer.upload(all, render::SkinLayout{});
    EXPECT_EQ(gpu.vertexCount, all.positions.size() / 3);
    ASSERT_EQ(gpu.parts.size(), all.parts.size());
    for (std::size_t i = 0; i < all.parts.size(); ++i) {
        EXPECT_EQ(gpu.parts[i].material, all.parts[i].material);
        EXPECT_EQ(gpu.parts[i].indexCount, all.parts[i].indexCount);
        EXPECT_EQ(gpu.parts[i].color, kWhite);
    }
    // Indices are uploaded as 32-bit values, four bytes each.
    EXPECT_EQ(rec->buffers.at(gpu.indexBuffer).size(), 4 * all.indices.size());
    // The GPU mesh is released while the device still exists. Only then is the device removed, so
    // that it does not remain in place for later tests.
    renderer.destroy(gpu);
    render::gpu::setDevice(nullptr);
}

} // namespace
