// The imported ground picture over the terrain: its mesh, holes, reuse rule, texture and draw item.
#include "engine/map/grid_object.h"
#include "engine/maprender/render_cache.h"
#include "engine/realmap/ground_overlay.h"
#include "tests/engine/display_world.h"
#include "tests/engine/slot_mesh_view.h"
#include "tests/engine/terrain_fixture.h"
#include "tests/engine/uploaded_mesh.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

// A display, a grid and a shown 4 x 4 picture that belong together, so that collect() yields a
// draw item straight after construction. Each test then changes one thing. The picture lives in
// the shared record behind groundOverlay(), which outlasts the struct and has to be reset around
// each use.
struct DrawingWorld {
    test::DisplayWorld world;
    Display* display = nullptr;
    script::ClassInfo gridClass{"gsGrid"};
    script::Ref<GridObj> grid{new GridObj(&gridClass)};

    explicit DrawingWorld(GridData map) {
        display = world.installAsCurrent();
        // Drops whatever an earlier user of the shared record left behind, before the new picture
        // is set up.
        forgetGroundOverlay();
        grid->data = std::make_shared<GridData>(std::move(map));
        // Must equal gridSerial below. The overlay is drawn only on the map it was made for, and
        // the "another map" case breaks just this match.
        grid->mapGeneration = 7;
        GroundOverlay& o = groundOverlay();
        // Puts all fields back to their defaults, so those not set below, such as the opacity, do
        // not carry over from another test.
        o = GroundOverlay{};
        o.pixels = picture(0x40);
        o.width = o.height = 4;
        o.shown = true;
        o.revision = 1;
        o.gridSerial = 7;
    }
    // The body runs before the members are destroyed, so the overlay is forgotten while the
    // display world and its device still exist.
    ~DrawingWorld() { forgetGroundOverlay(); }
    // Four rows of four pixels with four bytes each, 64 bytes, all with the same value. The size
    // has to agree with the width and height set in the constructor.
    static std::vector<std::uint8_t> picture(std::uint8_t fill) { return std::vector<std::uint8_t>(4 * 4 * 4, fill); }
    // Starts from an empty list each time, so the result holds what this one call added. An empty
    // result means that nothing is drawn.
    std::vector<render::DrawItem> collect() {
        std::vector<render::DrawItem> out;
        collectGroundOverlay(*display, grid.get(), out);
        return out;
    }
    render::Vec3 position(const render::DrawItem& item, std::size_t v) {
        return test::uploadedPosition(*world.device, *item.mesh, v);
    }
};

TEST(GroundOverlay, MeshOfAFourByTwoMapWithHoles) {
    GridData map = test::flatMap(4, 2);
    // Heights lie row by row, z * width + x, and 256 stands for one cell side of 3 units. With the
    // lift of 0.03 over the terrain, the vertices of this cell come out at 3.03.
    map.heights[1 * 4 + 3] = 256;  // cell (3, 1): one cell side up
    DrawingWorld w(std::move(map));
    std::vector<render::DrawItem> items = w.collect();
    ASSERT_EQ(items.size(), 1u);
    const render::GpuMesh& mesh = *items[0].mesh;
    // Vertices stand on cell corners, one more than the cells in each direction: 5 * 3 = 15.
    EXPECT_EQ(mesh.vertexCount, 15u);
    ASSERT_EQ(mesh.parts.size(), 1u);
    EXPECT_EQ(mesh.parts[0].indexCount, 48u) << "8 cells, 2 triangles each";
    EXPECT_EQ(mesh.parts[0].material, 0);
    // Far beyond the 12 x 6 units that the mesh spans, so the radius is not measured from the
    // vertices.
    EXPECT_GE(mesh.radius, 1000000.0f);
    // The mesh is centred on the origin: 4 cells of 3 units start at x = -6, 2 cells at z = -3.
    test::expectNear(w.position(items[0], 0), {-6.0f, 0.03f, -3.0f}, "position");
    test::expectNear(w.position(items[0], 14), {6.0f, 3.03f, 3.0f}, "position");
    // Vertices of row 2 and column 4 repeat the heights of the last cell row and column.
    for (std::size_t v : {8u, 9u, 13u, 14u}) EXPECT_NEAR(w.position(items[0], v).y, 3.03f, 1e-5f) << v;
    // Vertex 12 is column 2 of row 2. It takes its height from cell (2, 1), which is flat, though
    // its right neighbour is raised.
    EXPECT_NEAR(w.position(items[0], 12).y, 0.03f, 1e-5f);
    // Five vertices to a row make vertex 7 the one at column 2, row 1. Floats 6 and 7 of a vertex
    // are its texture coordinates, which run from 0 to 1 over the whole map.
    EXPECT_NEAR(test::uploadedFloat(*w.world.device, mesh, 7, 6), 2.0f / 4, 1e-6f) << "u of vertex (2, 1)";
    EXPECT_NEAR(test::uploadedFloat(*w.world.device, mesh, 7, 7), 1.0f / 2, 1e-6f) << "v of vertex (2, 1)";
    const std::vector<std::uint32_t> first(test::uploadedIndices(*w.world.device, mesh));
    // A cell whose first corner is c gives the triangles (c, c + 5, c + 1) and (c + 1, c + 5, c +
    // 6). The hole checks below rely on this order: cell (2, 1) has c = 7 and so 7, 12, 8 and 8,
    // 12, 13.
    EXPECT_EQ((std::vector<std::uint32_t>(first.begin(), first.begin() + 6)), (std::vector<std::uint32_t>{0, 5, 1, 1, 5, 6}));

    // A cell with an item cover bit and one under a curved road leave two-triangle holes.
    w.grid->data->cellFlags[1] = kCoverTop;
    // One byte per cell, in the same order as the heights; index 6 is cell (2, 1).
    w.grid->data->curveCover.assign(8, 0);
    w.grid->data->curveCover[1 * 4 + 2] = 1;
    // Makes the next collect() rebuild the mesh at once, so that it picks up both changes made
    // above.
    ++w.grid->curveGeneration;
    items = w.collect();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].mesh->vertexCount, 15u) << "corner vertices stay";
    const std::vector<std::uint32_t> holes = test::uploadedIndices(*w.world.device, *items[0].mesh);
    // Two of the eight cells are gone, with six indices each: 48 - 12 = 36.
    ASSERT_EQ(holes.size(), 36u);
    for (std::size_t t = 0; t < holes.size(); t += 3) {
        const std::vector<std::uint32_t> tri(holes.begin() + t, holes.begin() + t + 3);
        EXPECT_NE(tri, (std::vector<std::uint32_t>{1, 6, 2})) << "cell (1, 0)";
        EXPECT_NE(tri, (std::vector<std::uint32_t>{2, 6, 7})) << "cell (1, 0)";
        EXPECT_NE(tri, (std::vector<std::uint32_t>{7, 12, 8})) << "cell (2, 1)";
        EXPECT_NE(tri, (std::vector<std::uint32_t>{8, 12, 13})) << "cell (2, 1)";
    }
}

TEST(GroundOverlay, OddWidthStartsHalfACellOff) {
    DrawingWorld w(test::flatMap(5, 3));
    const std::vector<render::DrawItem> items = w.collect();
    ASSERT_EQ(items.size(), 1u);
    // Five cells of 3 units are 15 wide, so the edge is at -7.5, halfway between two multiples of
    // the cell side. Three rows put z at -4.5 in the same way.
    test::expectNear(w.position(items[0], 0), {-7.5f, 0.03f, -4.5f}, "position");
    // With six vertices to a row, index 5 is the last one of the first row.
    test::expectNear(w.position(items[0], 5), {7.5f, 0.03f, -4.5f}, "position");
}

TEST(GroundOverlay, DrawsOnlyAShownPictureOfThisMap) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, because the lambdas in the table capture nothing and
        // get both objects as arguments.
        void (*change)(GroundOverlay&, GridObj&);
    };
    // The fixture draws without any change, so each row's single change must be what stops it. For
    // "short picture", a width of 5 would need 5 * 4 * 4 = 80 bytes where only 64 are held.
    const Case cases[] = {
        {"hidden", [](GroundOverlay& o, GridObj&) { o.shown = false; }},
        {"no picture", [](GroundOverlay& o, GridObj&) { o.pixels.clear(); }},
        {"another map", [](GroundOverlay& o, GridObj&) { o.gridSerial = 6; }},
        {"no serial", [](GroundOverlay& o, GridObj&) { o.gridSerial = -1; }},
        {"no heights", [](GroundOverlay&, GridObj& g) { g.data->heights.clear(); }},
        {"short picture", [](GroundOverlay& o, GridObj&) { o.width = 5; }},
        {"no map", [](GroundOverlay&, GridObj& g) { g.data.reset(); }},
    };
    for (const Case& c : cases) {
        // A new world per case puts the shared record and the grid back in order, so the changes
        // do not add up.
        DrawingWorld w(test::flatMap(4, 2));
        c.change(groundOverlay(), *w.grid);
        EXPECT_TRUE(w.collect().empty()) << c.what;
    }
}

TEST(GroundOverlay, MaterialAndDrawItem) {
    DrawingWorld w(test::flatMap(4, 2));
    groundOverlay().opacity = 0.5f;
    std::vector<render::DrawItem> items = w.collect();
    ASSERT_EQ(items.size(), 1u);
    const render::DrawItem& d = items[0];
    EXPECT_FLOAT_EQ(d.alpha, 0.5f);
    EXPECT_EQ(d.surfaceClass, 8);
    for (float c : d.color) EXPECT_EQ(c, 1.0f);
    ASSERT_EQ(d.materials->size(), 1u);
    const render::GpuMaterial& m = (*d.materials)[0];
    EXPECT_EQ(m.flags, 0x4004001u);
    ASSERT_EQ(m.textures.size(), 1u);
    // Texture id 0 means no texture.
    EXPECT_NE(m.textures[0], 0u);
    EXPECT_EQ(m.diffuse[0], 0.0f);
    EXPECT_EQ(m.ambient[3], 1.0f);
    EXPECT_EQ(m.emission[0], 1.0f);
    EXPECT_EQ(m.depthOffset, -0.3f);
    EXPECT_EQ(m.surfaceClass, 8);
    const auto& level = w.world.device->textures.at(m.textures[0]).images.at({0, 0});
    EXPECT_EQ(level.width, 4);
    // The fixture's fill byte arrives on the device unaltered.
    EXPECT_EQ(level.bytes[0], 0x40);

    // The opacity follows the record every call, without a rebuild.
    const unsigned buffer = d.mesh->vertexBuffer;
    groundOverlay().opacity = 0.25f;
    items = w.collect();
    EXPECT_FLOAT_EQ(items[0].alpha, 0.25f);
    EXPECT_EQ(items[0].mesh->vertexBuffer, buffer);
}

TEST(GroundOverlay, HeightsAloneAreNoticedWithinThirtyCalls) {
    DrawingWorld w(test::flatMap(4, 2));
    // The first call builds the mesh. The id of its vertex buffer then serves as the sign of a
    // rebuild: a new mesh brings a new id.
    const unsigned built = w.collect()[0].mesh->vertexBuffer;
    // Written straight into the data without raising any stamp or generation, so only the periodic
    // hash of the heights can notice it.
    w.grid->data->heights[0] = 256;
    for (int call = 1; call <= 29; ++call) {
        const std::vector<render::DrawItem> items = w.collect();
        ASSERT_EQ(items[0].mesh->vertexBuffer, built) << "call " << call << " draws the old mesh";
    }
    std::vector<render::DrawItem> items = w.collect();
    EXPECT_NE(items[0].mesh->vertexBuffer, built) << "the 30th call hashes the heights";
    EXPECT_NEAR(w.position(items[0], 0).y, 3.03f, 1e-5f);
    // Unchanged heights: the hash matches at the next check and nothing is rebuilt.
    const unsigned again = items[0].mesh->vertexBuffer;
    // 61 calls are more than two spans of thirty, so the check comes round at least twice.
    for (int call = 0; call < 61; ++call) items = w.collect();
    EXPECT_EQ(items[0].mesh->vertexBuffer, again);
}

TEST(GroundOverlay, OtherChangesRebuildAtOnce) {
    struct Case {
        const char* what;
        void (*change)(GroundOverlay&, GridObj&);
    };
    // Each row raises a counter, which is compared on every call, unlike the heights. "new map"
    // raises the serial of the picture together with the generation of the grid, 7 to 8 for both;
    // if they differed, nothing would be drawn and there would be no first item to look at.
    const Case cases[] = {
        {"items", [](GroundOverlay&, GridObj& g) { ++g.itemStamp; }},
        {"curves", [](GroundOverlay&, GridObj& g) { ++g.curveGeneration; }},
        {"new map", [](GroundOverlay& o, GridObj& g) { ++g.mapGeneration, ++o.gridSerial; }},
        {"new picture", [](GroundOverlay& o, GridObj&) { ++o.revision; }},
    };
    for (const Case& c : cases) {
        DrawingWorld w(test::flatMap(4, 2));
        const unsigned built = w.collect()[0].mesh->vertexBuffer;
        c.change(groundOverlay(), *w.grid);
        EXPECT_NE(w.collect()[0].mesh->vertexBuffer, built) << c.what;
    }
}

TEST(GroundOverlay, ANewPictureOfTheSameSizeKeepsItsTexture) {
    DrawingWorld w(test::flatMap(4, 2));
    const unsigned texture = (*w.collect()[0].materials)[0].textures[0];
    groundOverlay().pixels = DrawingWorld::picture(0x90);
    // The new pixels alone are not the signal: the revision tells collect() that the picture has
    // changed.
    ++groundOverlay().revision;
    const std::vector<render::DrawItem> items = w.collect();
    // The same id with new bytes: the texture is filled again, not replaced by another one.
    EXPECT_EQ((*items[0].materials)[0].textures[0], texture);
    EXPECT_EQ(w.world.device->textures.at(texture).images.at({0, 0}).bytes[0], 0x90) << "contents replaced";
}

} // namespace
} // namespace vesk::engine
