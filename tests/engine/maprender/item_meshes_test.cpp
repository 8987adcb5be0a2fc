// Static items merged per division, and animated items posed and collected.
#include "engine/maprender/render_cache.h"
#include "render/math.h"
#include "tests/engine/display_world.h"
#include "tests/engine/terrain_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unordered_map>

namespace vesk::engine {
namespace {

using test::drawTemplate;
using test::flatMap;
using test::mapItem;

// Holds a map, its cache and the models the templates point to. file() has to run before build(),
// because build() merges only what file() has placed into divisions.
struct ItemsWorld {
    // Declared before the cache so that it is destroyed after it, as the templates in the cache
    // hold pointers to objects made here.
    test::ModelHolder models;
    GridData map = flatMap(32, 32);
    TerrainCache cache;
    // Lays the cache out with `templates` (each given a model object unless it has one) and
    // files the items.
    void file(std::vector<DrawTemplate> templates, std::vector<GridData::Item> items) {
        for (DrawTemplate& t : templates) {
            // A template that brings its own model keeps it; the others get one triangle with one
            // material, so each of their items adds 3 indices.
            if (t.object) continue;
            render::ObjectData model;
            model.mesh = test::triangleMesh();
            model.materials.resize(1);
            t.object = models.make(std::move(model));
        }
        map.templateNames.assign(templates.size(), "t");
        map.items = std::move(items);
        test::layoutCache(cache, map, std::move(templates));
        // Placement works on the templates and items set up just above, so it has to stay last.
        placeGridItems(map, cache, false);
    }
    render::MeshData build(int division = 0, int level = 0) {
        render::MeshData out;
        buildGridItems(map, cache, division, level, out);
        return out;
    }
};

TEST(ItemMeshes, EmptyDivisionHasNoPartsAndInitialBounds) {
    ItemsWorld w;
    w.file({drawTemplate(1, 1)}, {});
    const render::MeshData m = w.build();
    EXPECT_TRUE(m.parts.empty());
    EXPECT_EQ(m.radius, 0.0f);
    // The bounds start inside out, minimum above maximum, so the first point added would replace
    // both. Without items they must stay that way.
    EXPECT_EQ(m.boundsMin.x, 1e30f);
    EXPECT_EQ(m.boundsMax.y, -1e30f);
}

TEST(ItemMeshes, GroupsByMaterialAndColour) {
    ItemsWorld w;
    w.file({drawTemplate(1, 1)}, {mapItem(0, 1, 1), mapItem(0, 3, 1), mapItem(0, 5, 1)});
    // One colour per item, in item order. 0 means no colour of its own and comes out as opaque
    // white.
    w.cache.itemColors = {0, 0xFF102030u, 0};
    const render::MeshData m = w.build();
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[0].material, 0);
    EXPECT_EQ(m.parts[1].material, 0);
    // The coloured item is the second of three, yet it forms a part by itself and the items around
    // it are merged. Its 3 vertices come first, so the white group starts at vertex 3.
    EXPECT_EQ(m.parts[0].color, 0xFF102030u);
    EXPECT_EQ(m.parts[1].color, 0xFFFFFFFFu);
    EXPECT_EQ(m.parts[1].indexCount, 6u) << "two items in the uncoloured group";
    EXPECT_EQ(m.parts[1].firstVertex, 3u);
    for (std::uint32_t i = m.parts[1].firstIndex; i < m.parts[1].firstIndex + m.parts[1].indexCount; ++i)
        EXPECT_GE(m.indices[i], 3u) << "indices rebased onto the group";
    EXPECT_GT(m.radius, 0.0f);
    // Placed relative to the division centre: item 0 at cell 1 of 16, half a turn.
    EXPECT_FLOAT_EQ(m.positions[m.parts[1].firstVertex * 3], ((1 * 2) + (1 - 16)) * 3.0f * 0.5f);
    // The first vertex is at (2 - 15) * 1.5 = -19.5 and the second one unit lower, at -20.5, since
    // the half turn reverses the model's x axis.
    EXPECT_FLOAT_EQ(m.positions[(m.parts[1].firstVertex + 1) * 3], ((1 * 2) + (1 - 16)) * 3.0f * 0.5f - 1.0f);
}

TEST(ItemMeshes, VariationMaterialsReplaceOnlyPartsThatAllowIt) {
    ItemsWorld w;
    render::ObjectData model;
    // The model is two triangles joined by hand: every vertex array is appended, and the second
    // part and its indices are moved on by the 3 vertices and 3 indices of the first.
    model.mesh = test::triangleMesh(0);
    render::MeshData second = test::triangleMesh(1);
    model.mesh.positions.insert(model.mesh.positions.end(), second.positions.begin(), second.positions.end());
    model.mesh.normals.insert(model.mesh.normals.end(), second.normals.begin(), second.normals.end());
    model.mesh.uv0.insert(model.mesh.uv0.end(), second.uv0.begin(), second.uv0.end());
    model.mesh.colors.insert(model.mesh.colors.end(), second.colors.begin(), second.colors.end());
    model.mesh.indices.insert(model.mesh.indices.end(), {3, 4, 5});
    render::MeshPart p = second.parts[0];
    p.firstVertex = 3;
    p.firstIndex = 3;
    model.mesh.parts.push_back(p);
    model.materials.resize(2);
    model.materials[1].flags = 0x8000000;  // keeps its own texture
    for (const bool store : {true, false}) {
        DrawTemplate t = drawTemplate(1, 1);
        // The model is copied, not moved, because the second pass of the loop needs it again.
        t.object = w.models.make(model);
        t.storeMesh = store;
        t.variationMaterial = {40, 41, -1, -1};
        GridData::Item item = mapItem(0, 1, 1);
        // Variations count from one, so 2 picks the second entry, 41.
        item.aux = 2;
        w.file({t}, {item});
        const render::MeshData m = w.build();
        // Parts come out ordered by material, not as in the model: once part 0 has become 41 it
        // follows material 1. Without storeMesh the variation is ignored and both parts keep their
        // own materials.
        std::vector<int> materials;
        for (const render::MeshPart& part : m.parts) materials.push_back(part.material);
        // Part 0 takes variation 2; part 1 keeps model material 1 (its own texture).
        if (store) EXPECT_THAT(materials, testing::ElementsAre(1, 41));
        else EXPECT_THAT(materials, testing::ElementsAre(0, 1));
    }
}

TEST(ItemMeshes, TreesCarryHeightAndARandomValue) {
    ItemsWorld w;
    w.file({drawTemplate(1, 1, kTypeTree)}, {mapItem(0, 1, 1, 0, 0, 600), mapItem(0, 7, 9, 0, 0, 600)});
    const render::MeshData m = w.build();
    // Two trees of 3 vertices, with two numbers for each vertex. The first is the height of the
    // item, 600 * 3 / 256 = 7.03, and the second the random value.
    ASSERT_EQ(m.uv1.size(), 12u);
    const float y = (600 - 512 + 512) * 3.0f / 256;
    // The set counts distinct values: a value drawn per vertex would normally give six, and one
    // shared by the whole mesh just one.
    std::set<float> values;
    for (std::size_t v = 0; v < 6; ++v) {
        EXPECT_FLOAT_EQ(m.uv1[v * 2], y);
        EXPECT_GE(m.uv1[v * 2 + 1], 0.0f);
        EXPECT_LT(m.uv1[v * 2 + 1], 1.0f);
        values.insert(m.uv1[v * 2 + 1]);
    }
    EXPECT_EQ(values.size(), 2u) << "one value per item";
}

TEST(ItemMeshes, BadPartRangesAreSkipped) {
    ItemsWorld w;
    render::ObjectData model;
    model.mesh = test::triangleMesh();
    render::MeshPart outside = model.mesh.parts[0];
    outside.vertexCount = 99;
    render::MeshPart wrongIndex = model.mesh.parts[0];
    wrongIndex.firstVertex = 1;
    wrongIndex.vertexCount = 2;  // index 0 lies before it
    render::MeshPart pastIndices = model.mesh.parts[0];
    pastIndices.firstIndex = 2;
    // The mesh has 3 vertices and 3 indices. The first part claims 99 vertices, the second leaves
    // out vertex 0 although an index uses it, and the third would read indices 2 to 4. The good
    // part is last, so a bad one must be passed over without ending the loop.
    model.mesh.parts = {outside, wrongIndex, pastIndices, model.mesh.parts[0]};
    model.materials.resize(1);
    DrawTemplate t = drawTemplate(1, 1);
    t.object = w.models.make(std::move(model));
    w.file({t}, {mapItem(0, 1, 1)});
    const render::MeshData m = w.build();
    ASSERT_EQ(m.parts.size(), 1u);
    EXPECT_EQ(m.parts[0].indexCount, 3u);
}

TEST(ItemMeshes, FarLevelHidesItemsWithoutASecondMesh) {
    ItemsWorld w;
    w.file({drawTemplate(1, 1, 20, kItemHideLod), drawTemplate(1, 1)}, {mapItem(0, 1, 1), mapItem(1, 3, 3)});
    EXPECT_EQ(w.build(0, 0).indices.size(), 6u);
    // Item 0 has the hide flag and drops out at level 1. Item 1 has no second mesh either, but
    // without the flag it is still drawn with the first.
    EXPECT_EQ(w.build(0, 1).indices.size(), 3u);
}

TEST(SkinnedItems, PosesOnlyNearAnimatedItems) {
    test::DisplayWorld world;
    ItemsWorld w;
    DrawTemplate barrier = drawTemplate(1, 1, 20, kItemCrossTrack);
    barrier.animated = true;
    barrier.doorOpenLen = 2;
    DrawTemplate windmill = drawTemplate(1, 1);
    windmill.animated = true;
    windmill.doorOpenLen = 4;
    w.file({barrier, windmill}, {mapItem(0, 1, 1), mapItem(1, 3, 3)});
    std::map<const ObjectObj*, std::shared_ptr<const std::vector<render::Mat4>>> poses;
    std::vector<render::DrawItem> out;
    // The key is the item index: item 0, the barrier, is half open.
    const std::unordered_map<unsigned, float> doors{{0u, 0.5f}};
    collectSkinnedItems(*world.display, world.vm, w.map, w.cache, 0, render::Mat4{}, 500, 0, 1.0, false, &doors, poses,
                        out);
    EXPECT_TRUE(poses.empty()) << "nothing posed at distance 500";
    collectSkinnedItems(*world.display, world.vm, w.map, w.cache, 0, render::Mat4{}, 100, 0, 1.0, false, &doors, poses,
                        out);
    // The windmill's pose is stored under its model, so more windmills of this template would
    // reuse it. The barrier depends on its own door value and must not appear in the shared map.
    EXPECT_EQ(poses.size(), 1u) << "the looping item shares one pose per template";
    EXPECT_TRUE(poses.count(w.cache.templates[1].object));
    // Animated items never enter the merged mesh.
    EXPECT_TRUE(w.build().parts.empty());
}

} // namespace
} // namespace vesk::engine
