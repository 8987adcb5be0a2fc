// Terrain meshes of divisions: ground by material and cover, clipping by paint edges, water,
// skirts, the underground floor and base walls.
#include "engine/maprender/render_cache.h"
#include "tests/engine/terrain_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace vesk::engine {
namespace {

using test::drawTemplate;
using test::flatMap;
using test::layoutCache;
using test::mapItem;

// Builds the terrain mesh of one division from a small synthetic map and checks the triangles,
// normals, colours and heights it gets per material. The tests prepare a map, lay out the cache,
// adjust map or cache state, then build and query the result by material number. Materials 0 to 16
// count as ground here, 17 is water, 18 skirts, 19 the underground floor, 20 base walls and 21
// water sides. A material without a part reads as zero triangles and no indices, so absence can be
// asserted directly.
struct Built {
    render::MeshData mesh;
    // The result points into mesh.parts, so it is valid only while this object lives and its parts
    // are unchanged; null means the mesh has no such material.
    const render::MeshPart* part(int material) const {
        for (const render::MeshPart& p : mesh.parts)
            if (p.material == material) return &p;
        return nullptr;
    }
    std::size_t triangles(int material) const {
        const render::MeshPart* p = part(material);
        return p ? p->indexCount / 3 : 0;
    }
    const float* position(std::uint32_t i) const { return &mesh.positions[i * 3]; }
    const float* normal(std::uint32_t i) const { return &mesh.normals[i * 3]; }
    std::uint32_t color(std::uint32_t i) const { return mesh.colors[i]; }
    // Indices of the part's triangles.
    std::vector<std::uint32_t> indices(int material) const {
        const render::MeshPart* p = part(material);
        if (!p) return {};
        return {mesh.indices.begin() + p->firstIndex, mesh.indices.begin() + p->firstIndex + p->indexCount};
    }
    // Summed ground-plane area of the part's triangles.
    double area(int material) const {
        // Half the cross product of two edges in x and z gives each triangle's area. Taking the
        // absolute value makes winding irrelevant, so overlapping triangles add up instead of
        // cancelling.
        double sum = 0;
        const std::vector<std::uint32_t> idx = indices(material);
        for (std::size_t i = 0; i + 2 < idx.size(); i += 3) {
            const float *a = position(idx[i]), *b = position(idx[i + 1]), *c = position(idx[i + 2]);
            sum += std::abs((b[0] - a[0]) * (c[2] - a[2]) - (c[0] - a[0]) * (b[2] - a[2])) / 2;
        }
        return sum;
    }
};

Built build(GridData& map, TerrainCache& cache, int division, int lod) {
    Built b;
    buildDivisionTerrain(map, cache, division, lod, b.mesh);
    return b;
}

// A one-cell map with one-cell divisions.
struct OneCell {
    GridData map = flatMap(1, 1, 0);
    TerrainCache cache;
    OneCell() {
        // With a cell size of 1 the cell covers an area of 1, so areas can be read as fractions of
        // the cell.
        map.cellSize = 1;
        layoutCache(cache, map);
    }
    // The mesh is built anew on each call, so edits a test makes to the map after the
    // constructor's layout still take effect.
    Built at(int lod) { return build(map, cache, 0, lod); }
};

TEST(DivisionTerrain, UncoveredCellIsTwoTrianglesFarAndFourNear) {
    OneCell c;
    EXPECT_EQ(c.at(1).triangles(0), 2u);
    const Built nearMesh = c.at(0);
    ASSERT_EQ(nearMesh.triangles(0), 4u);
    // The centre is the one vertex shared by all four triangles.
    const std::vector<std::uint32_t> idx = nearMesh.indices(0);
    // Four triangles have 12 indices: the centre takes 4 and each of the four corners 2. Counting
    // finds the centre without relying on vertex order.
    std::map<std::uint32_t, int> uses;
    for (std::uint32_t i : idx) ++uses[i];
    std::uint32_t centre = 0;
    for (const auto& [i, n] : uses)
        if (n == 4) centre = i;
    EXPECT_FLOAT_EQ(nearMesh.mesh.uv0[centre * 2], 0.0625f);
    EXPECT_FLOAT_EQ(nearMesh.mesh.uv0[centre * 2 + 1], 0.0625f);
    EXPECT_FLOAT_EQ(nearMesh.position(centre)[0], 0.0f) << "the middle of the one-cell division";
    for (int m = 1; m <= 16; ++m) EXPECT_EQ(nearMesh.triangles(m), 0u) << m;
}

TEST(DivisionTerrain, CoverRemovesGround) {
    struct Case {
        std::uint16_t flags;
        std::size_t triangles;
    };
    // Each of the four bits in 0xF00 takes away one quarter of the cell. One bit leaves 3
    // triangles even at lod 1, where an uncovered cell has only 2, so a partly covered cell has to
    // be split around its centre at both levels.
    for (const Case& k : {Case{0xF00, 0}, Case{0x100, 3}, Case{0x300, 2}})
        for (int lod = 0; lod < 2; ++lod) {
            OneCell c;
            c.map.cellFlags[0] = k.flags;
            const Built b = c.at(lod);
            std::size_t ground = 0;
            // Summing over the ground materials keeps the water, skirt and wall parts out of the
            // count.
            for (int m = 0; m <= 16; ++m) ground += b.triangles(m);
            EXPECT_EQ(ground, k.triangles) << std::hex << k.flags << " lod " << lod;
        }
}

TEST(DivisionTerrain, CornerDivisionHasOutwardSkirtsOnTheMapEdgesOnly) {
    GridData map = flatMap(32, 32);
    TerrainCache cache;
    layoutCache(cache, map);
    const Built b = build(map, cache, 0, 1);
    const std::vector<std::uint32_t> idx = b.indices(18);
    ASSERT_EQ(idx.size(), 2u * 2 * 16 * 3) << "two sides of 16 steps";
    std::set<std::pair<float, float>> normals;
    float lowest = 0;
    for (std::size_t i = 0; i < idx.size(); i += 3) {
        const float *A = b.position(idx[i]), *B = b.position(idx[i + 1]), *C = b.position(idx[i + 2]);
        const float u[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]}, v[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
        const float cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const float* n = b.normal(idx[i]);
        // The cross product follows the winding, so a positive dot product means the winding
        // agrees with the stored normal. A flipped triangle would fail here even if its normal
        // were right.
        EXPECT_GT(cross[0] * n[0] + cross[1] * n[1] + cross[2] * n[2], 0.0f) << "triangle " << i / 3;
        normals.insert({n[0], n[2]});
        for (int k = 0; k < 3; ++k) lowest = std::min(lowest, b.position(idx[i + k])[1]);
    }
    EXPECT_THAT(normals, testing::UnorderedElementsAre(std::pair{0.0f, -1.0f}, std::pair{-1.0f, 0.0f}));
    // Heights become world units as height * cell size / 256, so the skirt bottom lies at -96 with
    // the cell size of 3.
    EXPECT_FLOAT_EQ(lowest, -8192 * 3.0f / 256);
}

TEST(DivisionTerrain, UndergroundFloorAndCutSkirts) {
    GridData map = flatMap(32, 32);
    map.cellFlags.assign(map.cells(), 0x20);  // field paint everywhere
    TerrainCache cache;
    layoutCache(cache, map);
    cache.viewMode = kViewUnderground;
    // The map has four divisions of 16 by 16 cells, one entry each; only division 0 is marked.
    cache.markedDivisions = {1, 0, 0, 0};
    const Built marked = build(map, cache, 0, 1);
    ASSERT_EQ(marked.triangles(19), 2u * 16 * 16);
    for (std::uint32_t i : marked.indices(19)) EXPECT_FLOAT_EQ(marked.position(i)[1], -2048 * 3.0f / 256);
    std::set<std::pair<float, float>> normals;
    for (std::uint32_t i : marked.indices(18)) normals.insert({marked.normal(i)[0], marked.normal(i)[2]});
    // Map edges face out (low z, low x); toward the unmarked neighbours (high z, high x) the
    // skirts face back into the division.
    EXPECT_THAT(normals, testing::UnorderedElementsAre(std::pair{0.0f, -1.0f}, std::pair{-1.0f, 0.0f}));
    // The cut sides repeat the two normals of the map edges, so the set above cannot show that
    // they exist. The count does: four sides of 16 steps with two triangles each, 128 in all.
    EXPECT_EQ(marked.triangles(18), 4u * 2 * 16);

    // An unmarked division gets the same material as a flat layer at height 0 instead of -24, and
    // its field paint yields no ground.
    const Built plain = build(map, cache, 1, 1);
    EXPECT_EQ(plain.triangles(19), 2u * 16 * 16) << "plain earth in view mode 198";
    for (int m = 0; m <= 16; ++m) EXPECT_EQ(plain.triangles(m), 0u) << m;
    for (std::uint32_t i : plain.indices(19)) EXPECT_FLOAT_EQ(plain.position(i)[1], 0.0f);
}

TEST(DivisionTerrain, WaterAlphaIsTheDepth) {
    // The water surface is at -320 and alpha is a quarter of the depth: -400 is 80 deep and gives
    // 20, -1340 is 1020 deep and gives exactly 255, and ground level with the surface gives 0.
    for (const auto& [height, alpha] : {std::pair{-1340, 255u}, std::pair{-320, 0u}, std::pair{-400, 20u}}) {
        OneCell c;
        c.map.cellFlags[0] = kCellWater;
        c.map.heights[0] = static_cast<std::int16_t>(height);
        const Built b = c.at(1);
        ASSERT_EQ(b.triangles(17), 2u);
        for (std::uint32_t i : b.indices(17)) {
            EXPECT_EQ(b.color(i) >> 24, alpha) << height;
            EXPECT_FLOAT_EQ(b.position(i)[1], -320.0f / 256);
        }
        // The sides are expected at zero depth too, since this runs for all three heights.
        EXPECT_EQ(b.triangles(21), 4u * 2) << "water side on all four map edges";
    }
}

struct BaseWalls {
    GridData map = flatMap(16, 16);
    TerrainCache cache;
    Built run(int itemHeight, std::uint32_t diagonals = 0, int w = 2, int l = 2) {
        map.templateNames = {"base"};
        // An itemHeight of 0 puts the base level with the flat ground, so the argument is the
        // signed difference between the two.
        map.items = {mapItem(0, 4, 4, 0, 0, itemHeight + map.baseHeight - 512)};
        layoutCache(cache, map, {drawTemplate(w, l, 20, kItemEnableBase, diagonals)});
        // Items are placed after the layout that supplies their templates and before the build
        // that turns their bases into walls.
        placeGridItems(map, cache, false);
        return build(map, cache, 0, 1);
    }
};

TEST(DivisionTerrain, BaseWallsOnlyWhereGroundAndBaseDiffer) {
    BaseWalls flat;
    EXPECT_EQ(flat.run(0).triangles(20), 0u);

    BaseWalls raised;
    const Built b = raised.run(1);
    // Four sides of two steps, two triangles each.
    ASSERT_EQ(b.triangles(20), 4u * 2 * 2);
    for (std::uint32_t i : b.indices(20)) {
        const float* p = b.position(i);
        const float* n = b.normal(i);
        // Facing out of the footprint: from the footprint centre (cells 4..6, local -4..-2 of
        // the 16-cell division centred at 0) toward the point.
        const float cx = (5 - 8) * 3.0f, cz = (5 - 8) * 3.0f;
        // A wall on the low-x side lies at x = (4 - 8) * 3 = -12, which is -3 from the centre;
        // times its normal of -1 that gives 3.
        EXPECT_GT((p[0] - cx) * n[0] + (p[2] - cz) * n[2], 0.0f);
    }
}

TEST(DivisionTerrain, BaseWallsFollowCutCorners) {
    BaseWalls pit;
    // A footprint of 3 by 3 leaves a middle cell on each side between the cut corners, so straight
    // walls remain beside the diagonal ones.
    const Built b = pit.run(-300, 0x1111, 3, 3);
    std::set<std::pair<float, float>> normals;
    // The set compares floats exactly, so walls facing one way must carry identical normals or the
    // count would exceed 8.
    for (std::uint32_t i : b.indices(20)) normals.insert({b.normal(i)[0], b.normal(i)[2]});
    EXPECT_EQ(normals.size(), 8u) << "four sides and four cuts";
    // A pit: the inward normals.
    EXPECT_TRUE(normals.count({0.0f, 1.0f})) << "low-z side faces +z";
    EXPECT_TRUE(normals.count({0.70710677f, 0.70710677f})) << "cut 3";
}

TEST(DivisionTerrain, PaintEdgesSplitACellWithoutLosingArea) {
    struct Case {
        const char* name;
        PaintEdge edge;
    };
    // A line paints the side where a * u + b * v + c >= 0. With two lines, combine 0 paints where
    // both hold and 1 where either does: for u >= 0.3 and v >= 0.6 that is 0.7 * 0.4 = 0.28 of the
    // cell against 1 - 0.3 * 0.6 = 0.82.
    auto edge = [](int lines, int combine, float a1, float b1, float c1, float a2 = 0, float b2 = 0, float c2 = 0) {
        PaintEdge e;
        e.kind = 2;  // yard variant 2: material 3
        e.lines = static_cast<std::uint8_t>(lines);
        e.combine = static_cast<std::uint8_t>(combine);
        e.a1 = a1, e.b1 = b1, e.c1 = c1, e.a2 = a2, e.b2 = b2, e.c2 = c2;
        return e;
    };
    const Case cases[] = {
        {"one line", edge(1, 0, 1, 0, -0.3f)},
        {"diagonal", edge(1, 0, 1, 1, -0.7f)},
        {"two lines, both", edge(2, 0, 1, 0, -0.3f, 0, 1, -0.6f)},
        {"two lines, either", edge(2, 1, 1, 0, -0.3f, 0, 1, -0.6f)},
    };
    for (const Case& k : cases)
        for (int lod = 0; lod < 2; ++lod) {
            OneCell c;
            c.map.paintEdges[0] = k.edge;
            const Built b = c.at(lod);
            // Both materials must be present, because an unsplit cell would also pass the sum
            // check below.
            EXPECT_GT(b.area(3), 0.0) << k.name;
            EXPECT_GT(b.area(0), 0.0) << k.name;
            // A gap between the clipped pieces would bring the sum below 1, an overlap above it.
            EXPECT_NEAR(b.area(0) + b.area(3), 1.0, 1e-5) << k.name << " lod " << lod;
        }
    // One line u >= 0.3: the paint takes 70 %.
    OneCell c;
    c.map.paintEdges[0] = cases[0].edge;
    EXPECT_NEAR(c.at(0).area(3), 0.7, 1e-5);
}

TEST(DivisionTerrain, GroundNormalsOfItemsReplaceHeightNormals) {
    OneCell c;
    c.map.heights[0] = 100;
    // One packed normal per cell. Of its three bytes only 96 is well below mid-range, which fits
    // the negative x expected below.
    c.map.cellNormals = {(96u << 16) | (250u << 8) | 127u};
    const Built b = c.at(1);
    ASSERT_EQ(b.triangles(0), 2u);
    for (std::uint32_t i : b.indices(0)) {
        EXPECT_LT(b.normal(i)[0], -0.2f);
        EXPECT_EQ(b.color(i), 0xFF000000u) << "ground-normal vertices are black";
    }
}

} // namespace
} // namespace vesk::engine
