// The highlight overlay (cells, clip shapes, selected items) and the catchment overlay (buildings
// in the stop circles and their merged meshes).
#include "engine/map/grid_object.h"
#include "engine/maprender/render_cache.h"
#include "tests/engine/terrain_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vesk::engine {
namespace {

using test::flatMap;
using test::mapItem;

// The cases below fix how the two bits combine: bit 14 decides whether a listed cell is drawn, and
// bit 15 moves a drawn cell from the positive material to the negative one.
constexpr std::uint16_t kHighlighted = 0x4000, kNegative = 0x8000;

// Holds all that buildHighlightOverlay reads. Tests change the grid, map or cache in place and
// then call overlay(). The class info is declared before the grid object because the grid is
// constructed from its address, and members are initialised in declaration order.
struct OverlayWorld {
    script::ClassInfo gridClass{"gsGrid"};
    script::Ref<GridObj> grid{new GridObj(&gridClass)};
    GridData map;
    TerrainCache cache;
    test::ModelHolder models;

    explicit OverlayWorld(int width = 16, int height = 16) : map(flatMap(width, height, 4)) { relayout(); }
    // Sets the material numbers again after every layout, so a test that swaps templates still
    // finds 22 on the positive part and 23 on the negative one.
    void relayout(std::vector<DrawTemplate> templates = {}) {
        test::layoutCache(cache, map, std::move(templates));
        cache.positiveMaterial = 22;
        cache.negativeMaterial = 23;
        cache.dataMaterial = 24;
    }
    // Cells are numbered row by row, so (3, 4) on a 16 wide map is 4 * 16 + 3 = 67. The flags are
    // OR-ed in, and flags of 0 give a cell that is listed but not marked. Nothing checks the
    // range: x and z must lie inside the map.
    void highlight(int x, int z, std::uint16_t flags) {
        const auto c = static_cast<std::uint32_t>(z * map.width + x);
        map.cellFlags[c] |= flags;
        grid->highlightedCells.insert(c);
    }
    void highlightAll() {
        for (int z = 0; z < map.height; ++z)
            for (int x = 0; x < map.width; ++x) highlight(x, z, kHighlighted);
    }
    // Builds into a new mesh each time, so a test can change the world and call it again without
    // remains of the earlier result.
    render::MeshData overlay() {
        render::MeshData out;
        buildHighlightOverlay(map, *grid, cache, out);
        return out;
    }
};

// The area of the mesh's triangles seen from above, in square cells.
double areaInCells(const render::MeshData& m, float cs = 3) {
    double sum = 0;
    // Adding 2 to i, rather than subtracting 2 from the unsigned size, makes an empty index list
    // end the loop at once instead of wrapping round.
    for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
        const float* a = &m.positions[m.indices[i] * 3];
        const float* b = &m.positions[m.indices[i + 1] * 3];
        const float* c = &m.positions[m.indices[i + 2] * 3];
        // Half the cross product of two edges in x and z. The absolute value keeps triangles of
        // opposite winding from cancelling out, and leaving out y means slopes do not add area.
        // One cell of size 3 gives 4.5 + 4.5 = 9, which the division by 9 turns into 1.
        sum += std::fabs((b[0] - a[0]) * (c[2] - a[2]) - (c[0] - a[0]) * (b[2] - a[2])) / 2;
    }
    return sum / (cs * cs);
}

TEST(HighlightOverlay, CellsGoToThePositiveOrNegativePart) {
    struct Case {
        const char* name;
        std::uint16_t flags;
        int material;  // -1: nothing drawn
    };
    const Case cases[] = {
        {"listed without bit 14", 0, -1},
        {"highlighted", kHighlighted, 22},
        {"negative", kHighlighted | kNegative, 23},
    };
    for (const Case& c : cases) {
        // A new world for each case, since highlight() only adds flags and cells and never takes
        // them away.
        OverlayWorld w;
        w.highlight(3, 4, c.flags);
        const render::MeshData m = w.overlay();
        if (c.material < 0) {
            EXPECT_TRUE(m.parts.empty() && m.positions.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(m.parts.size(), 1u) << c.name;
        EXPECT_EQ(m.parts[0].material, c.material) << c.name;
        EXPECT_EQ(m.parts[0].vertexCount, 4u) << c.name;
        EXPECT_EQ(m.parts[0].indexCount, 6u) << c.name;
        // Three floats for each of the four vertices.
        EXPECT_EQ(m.normals.size(), 12u);
        EXPECT_THAT(m.colors, testing::Each(0xFFFFFFFFu));
        EXPECT_NEAR(areaInCells(m), 1.0, 1e-6) << c.name;
    }
}

TEST(HighlightOverlay, BothPartsPositiveFirstAndAMissingMaterialDropsItsHalf) {
    OverlayWorld w;
    // The negative cell has the lower index, 17 against 18, and is added first, so the positive
    // part can lead only because of its sign and not because of cell order.
    w.highlight(1, 1, kHighlighted | kNegative);
    w.highlight(2, 1, kHighlighted);
    render::MeshData m = w.overlay();
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[0].material, 22);
    EXPECT_EQ(m.parts[1].material, 23);
    EXPECT_EQ(m.parts[1].firstVertex, 4u);
    EXPECT_EQ(m.parts[1].firstIndex, 6u);
    // Indices count from the start of the shared vertex array, not from the part's firstVertex:
    // the second quad uses vertices 4 to 7.
    EXPECT_THAT(std::vector<std::uint32_t>(m.indices.begin() + 6, m.indices.end()), testing::Each(testing::Ge(4u)));
    // A material of -1 drops the positive cell altogether. The negative part then starts at vertex
    // 0, with no gap left for the missing half.
    w.cache.positiveMaterial = -1;
    m = w.overlay();
    ASSERT_EQ(m.parts.size(), 1u);
    EXPECT_EQ(m.parts[0].material, 23);
    EXPECT_EQ(m.parts[0].firstVertex, 0u);
}

TEST(HighlightOverlay, QuadsSitOnTheCellCornersOfAnOddMap) {
    // With odd sizes the origin is found by whole-number halves: 101 / 2 = 50 and 5 / 2 = 2, so
    // the first corner lies at x = -150 and z = -6, with no half cell of shift.
    OverlayWorld w(101, 5);
    w.map.heights[static_cast<std::size_t>(0)] = 256;  // cell (0, 0) one cell size high
    w.highlight(0, 0, kHighlighted);
    const render::MeshData m = w.overlay();
    ASSERT_EQ(m.positions.size(), 12u);
    // Corners (0, 0), (1, 0), (0, 1), (1, 1); heights clamp at the map edge.
    EXPECT_FLOAT_EQ(m.positions[0], -50 * 3.0f);
    EXPECT_FLOAT_EQ(m.positions[3], -49 * 3.0f);
    EXPECT_FLOAT_EQ(m.positions[2], -2 * 3.0f);
    // Only corner (0, 0) was raised, so it stands at 3 while its neighbour stays at 0. Both carry
    // the same lift of 0.02 above the ground.
    EXPECT_FLOAT_EQ(m.positions[1], 3.0f + 0.02f);
    EXPECT_FLOAT_EQ(m.positions[4], 0.02f);
    // The quad is split along the diagonal from corner (1, 0) to corner (0, 1), the two vertices
    // that both triangles share.
    EXPECT_THAT(m.indices, testing::ElementsAre(0, 2, 1, 1, 2, 3));
    EXPECT_FLOAT_EQ(m.boundsMin.x, -150.0f);
    EXPECT_FLOAT_EQ(m.boundsMax.y, 3.02f);
}

TEST(HighlightOverlay, ClipCircleGivesFullClippedAndEmptyCells) {
    struct Case {
        int x, z;
        const char* kind;
    };
    // Centre on the middle of cell (5, 5), radius 2.5 cells.
    const Case cases[] = {
        {5, 5, "full"}, {4, 4, "full"}, {6, 5, "full"},  {7, 5, "clipped"}, {3, 3, "clipped"},
        {7, 7, "clipped"}, {9, 5, "empty"}, {5, 9, "empty"}, {8, 8, "empty"},
    };
    // The corner distances decide the kind. The far corner of cell (4, 4) is 1.5 * sqrt(2) = 2.12
    // from the centre, so the cell is full. Cell (7, 5) has corners at 1.58 and 2.55, on both
    // sides of 2.5, so it is clipped. The nearest corner of cell (8, 8) is 3.54 away, so it is
    // empty.
    for (const Case& c : cases) {
        OverlayWorld w;
        w.grid->highlightClipCentre[0] = 5.5f;
        w.grid->highlightClipCentre[1] = 5.5f;
        w.grid->highlightClipRadius = 2.5f;
        // The clip shape counts only while its generation equals that of the highlight; without
        // this line the circle could be taken for a stale one.
        w.grid->highlightClipGeneration = w.grid->highlightGeneration;
        w.highlight(c.x, c.z, kHighlighted);
        const render::MeshData m = w.overlay();
        // Twelve floats alone do not prove a full cell, because a clipped piece can also have four
        // corners. The area has to be 1 as well.
        const std::string kind = m.positions.empty() ? "empty"
                                 : m.positions.size() == 12 && std::fabs(areaInCells(m) - 1) < 1e-5 ? "full"
                                                                                                    : "clipped";
        EXPECT_EQ(kind, c.kind) << "cell " << c.x << "," << c.z;
        if (kind == "clipped") {
            const double a = areaInCells(m);
            EXPECT_GT(a, 0.0);
            EXPECT_LT(a, 1.0);
        }
    }
}

TEST(HighlightOverlay, ClippedCellsAddUpToTheClipShape) {
    const double pi = std::numbers::pi;
    struct Case {
        const char* name;
        std::vector<std::array<float, 2>> polygon;
        float radius;
        double area;  // square cells
    };
    // The circle is clipped as a polygon drawn around it, with area n * r * r * tan(pi / n), here
    // about 19.651. The true circle has 19.635, and the tolerance of 1e-4 tells the two apart. The
    // triangle has edges (5, 1) and (2, 5), so its area is (25 - 2) / 2 = 11.5 in either winding.
    const Case cases[] = {
        {"circle: the circumscribed 64-gon", {}, 2.5f, 64 * 2.5 * 2.5 * std::tan(pi / 64)},
        {"counter-clockwise triangle", {{3, 3}, {8, 4}, {5, 8}}, 0, 11.5},
        {"clockwise triangle", {{5, 8}, {8, 4}, {3, 3}}, 0, 11.5},
        {"polygon wins over the circle", {{2, 2}, {6, 2}, {6, 5}, {2, 5}}, 2.5f, 12},
    };
    for (const Case& c : cases) {
        OverlayWorld w;
        // The centre lies off the cell grid, so the circle cuts cells unevenly. It reaches from
        // 4.8 to 9.8 in x and from 4.1 to 9.1 in z, which keeps it inside the 16 x 16 map; a shape
        // crossing the edge would lose area.
        w.grid->highlightClipCentre[0] = 7.3f;
        w.grid->highlightClipCentre[1] = 6.6f;
        w.grid->highlightClipRadius = c.radius;
        w.grid->highlightClipPolygon = c.polygon;
        w.grid->highlightGeneration = 5;
        w.grid->highlightClipGeneration = 5;
        // With every cell highlighted, the pieces must tile the clip shape. A gap between cells
        // lowers the sum and an overlap raises it.
        w.highlightAll();
        const render::MeshData m = w.overlay();
        EXPECT_NEAR(areaInCells(m), c.area, 1e-4) << c.name;
    }
}

TEST(HighlightOverlay, StaleClipShapeIsIgnored) {
    OverlayWorld w;
    w.grid->highlightClipRadius = 1;
    w.grid->highlightGeneration = 3;
    // One generation behind the highlight, so the radius of 1 must have no effect and all 256
    // cells come out as whole quads.
    w.grid->highlightClipGeneration = 2;
    w.highlightAll();
    const render::MeshData m = w.overlay();
    EXPECT_EQ(m.positions.size(), 16u * 16u * 4u * 3u);
    EXPECT_NEAR(areaInCells(m), 256, 1e-3);
}

// A building template of 2 x 2 cells whose model is one triangle.
struct ItemOverlayWorld : OverlayWorld {
    // The base constructor has already laid out the cache without templates. The model needs the
    // base's holder, so the template is made here and a second layout brings it into the cache.
    ItemOverlayWorld() : OverlayWorld(32, 32) {
        render::ObjectData model;
        model.mesh = test::triangleMesh();
        DrawTemplate t = test::drawTemplate(2, 2, kTypeBuilding);
        t.object = models.make(std::move(model));
        relayout({t});
    }
    // Returns the item's index in map.items, the number that selectedItems and the catchment lists
    // use. A typeOverride of -1 keeps the template's own type. The item is only appended here:
    // catchment tests must call placeGridItems once their items are in.
    std::uint32_t add(int x, int z, std::uint32_t flags, int typeOverride = -1) {
        GridData::Item i = mapItem(0, x, z, 0, flags);
        i.typeOverride = static_cast<std::int8_t>(typeOverride);
        map.items.push_back(i);
        return static_cast<std::uint32_t>(map.items.size() - 1);
    }
};

TEST(HighlightOverlay, SelectedItemsAndWhatKeepsThemOut) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        int typeOverride;
        int material;  // -1: not drawn
    };
    // Bit 0x100 is what makes an item in selectedItems count as selected, and kItemError moves it
    // to the negative material. The last three cases are selected too, so only their type or extra
    // flag can keep them out.
    const Case cases[] = {
        {"selected", 0x100, -1, 22},
        {"selected with an error", 0x100 | kItemError, -1, 23},
        {"not flagged selected", 0, -1, -1},
        {"a marker", 0x100, kTypeMarker, -1},
        {"special", 0x100 | kItemSpecial1, -1, -1},
        {"flag 0x400000", 0x100 | 0x400000, -1, -1},
    };
    for (const Case& c : cases) {
        ItemOverlayWorld w;
        w.grid->selectedItems.insert(w.add(4, 4, c.flags, c.typeOverride));
        const render::MeshData m = w.overlay();
        if (c.material < 0) {
            EXPECT_TRUE(m.parts.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(m.parts.size(), 1u) << c.name;
        EXPECT_EQ(m.parts[0].material, c.material) << c.name;
        EXPECT_EQ(m.positions.size(), 9u) << c.name;
        EXPECT_THAT(m.indices, testing::ElementsAre(0, 1, 2)) << c.name;
    }
}

TEST(HighlightOverlay, SelectedItemsOutsideTheMapOrListsAreSkipped) {
    ItemOverlayWorld w;
    // The building is two cells wide, so at x = 31 it would need column 32 of a 32 wide map. Index
    // 77 lies beyond the single entry in the item list.
    w.grid->selectedItems = {w.add(31, 4, 0x100), 77};  // footprint past the right edge; no item 77
    EXPECT_TRUE(w.overlay().parts.empty());
    w.map.curveAnchors.insert(w.add(4, 4, 0x100));
    // The item added just above has index 1. It fits the map and has the selected flag, which
    // leaves the curve anchor entry as the reason for not drawing it.
    w.grid->selectedItems.insert(1);
    EXPECT_TRUE(w.overlay().parts.empty()) << "curve anchors are not drawn";
}

TEST(CatchmentBuildings, StrictlyInsideAnyCircleListedOnce) {
    // Building centres at ((x + 1 - 16) * 3, (z + 1 - 16) * 3).
    ItemOverlayWorld w;
    const std::uint32_t a = w.add(9, 9, 0);    // centre (-18, -18)
    const std::uint32_t b = w.add(20, 20, 0);  // (15, 15)
    w.add(12, 20, 0, kTypeMarker);             // deactivated
    w.add(14, 20, kItemSpecial1);
    const std::uint32_t removed = w.add(16, 20, 0);
    w.map.items[removed].removed = true;
    // Placement comes after the last item is added and the removed flag is set, so that it works
    // on the final list.
    placeGridItems(w.map, w.cache, false);
    struct Case {
        const char* name;
        std::vector<float> circles;
        std::vector<std::uint32_t> expected;
    };
    // Circles are triples of centre x, centre z and radius in world units. From (-18, -12) to
    // building a is exactly 6, so radius 6 misses it and 6.01 takes it. In the case at (9, 15),
    // the marker, special and removed items lie 18, 12 and 6 away, all within 20, so distance is
    // not what excludes them.
    const Case cases[] = {
        {"exactly on the edge is out", {-18, -12, 6}, {}},
        {"just inside", {-18, -12, 6.01f}, {a}},
        {"two circles over one building", {-18, -18, 1, -17, -18, 2}, {a}},
        {"both buildings, in item order", {15, 15, 1, -18, -18, 1}, {a, b}},
        {"markers, special and removed items are out", {9, 15, 20}, {b}},
        {"no circles", {}, {}},
    };
    for (const Case& c : cases) {
        // The leftover 99 shows that the output is replaced, not appended to, even when there are
        // no circles at all.
        std::vector<std::uint32_t> out{99};
        catchmentBuildings(w.map, w.cache, c.circles.data(), c.circles.size() / 3, out);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(CatchmentBuildings, OnlyBuildingsAndTheUndergroundViewOfUnmarkedDivisions) {
    ItemOverlayWorld w;
    // Both templates are copied by value before relayout() runs, because that call replaces the
    // list they come from.
    DrawTemplate tree = w.cache.templates[0];
    tree.type = kTypeTree;
    DrawTemplate building = w.cache.templates[0];
    w.relayout({building, tree});
    w.add(9, 9, 0);
    GridData::Item t = mapItem(1, 12, 9);
    w.map.items.push_back(t);
    placeGridItems(w.map, w.cache, false);
    // The building's centre is 8 from the circle's centre and the tree's is 1, so both lie well
    // inside and only the type can separate them.
    const float circle[] = {-10, -18, 20};
    std::vector<std::uint32_t> out;
    catchmentBuildings(w.map, w.cache, circle, 1, out);
    EXPECT_THAT(out, testing::ElementsAre(0u)) << "trees are no buildings";
    // Underground, an unmarked division tests its items with view 198, which hides buildings.
    w.cache.viewMode = kViewUnderground;
    w.cache.markedDivisions.assign(w.cache.divisions.size(), 0);
    // The output still holds item 0 from the first call, so an empty result also proves that it
    // was cleared.
    catchmentBuildings(w.map, w.cache, circle, 1, out);
    EXPECT_EQ(out, std::vector<std::uint32_t>{});
}

// One part of six vertices: triangles (0 1 2), (0 1 9) naming a vertex outside, (3 4 5).
render::ObjectData brokenPartModel() {
    render::ObjectData model;
    model.mesh.positions = {0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 0, 0, 3, 0, 0, 2, 0, 1};
    model.mesh.indices = {0, 1, 2, 0, 1, 9, 3, 4, 5};
    render::MeshPart p;
    // Six vertices make 0 to 5 the valid range, which puts index 9 outside the part.
    p.vertexCount = 6;
    p.indexCount = 9;
    p.material = 1;
    model.mesh.parts.push_back(p);
    return model;
}

TEST(CatchmentMesh, APartLeavingItsRangeLosesWholeTrianglesOnly) {
    ItemOverlayWorld w;
    DrawTemplate t = w.cache.templates[0];
    t.object = w.models.make(brokenPartModel());
    t.material = 30;
    w.relayout({t});
    const std::uint32_t item = w.add(2, 2, 0);
    placeGridItems(w.map, w.cache, false);
    render::MeshData out;
    buildCatchmentBuildings(w.map, w.cache, {item}, itemDivision(w.map, w.cache, item), 0, out);
    ASSERT_EQ(out.parts.size(), 1u);
    // The template's material 30 plus the part's own material 1.
    EXPECT_EQ(out.parts[0].material, 31);
    EXPECT_EQ(out.positions.size(), 18u);
    // The middle triangle goes as a whole, leaving six of nine indices. All six vertices are kept,
    // so the remaining indices need no renumbering.
    EXPECT_THAT(out.indices, testing::ElementsAre(0, 1, 2, 3, 4, 5));
}

TEST(CatchmentMesh, HideLodWithoutAFarMeshLeavesOnlyTheNearLevel) {
    struct Case {
        const char* name;
        std::uint32_t itemFlags;
        bool farMesh;
        bool nearDrawn, farDrawn;
    };
    // Level 0 is the near one and level 1 the far one. Without the flag the render mesh also
    // serves the far level; with the flag, the far level is drawn only if the model brings its own
    // second mesh.
    const Case cases[] = {
        {"plain: the render mesh at both levels", 0, false, true, true},
        {"HIDE_LOD without far mesh", kItemHideLod, false, true, false},
        {"HIDE_LOD with a far mesh", kItemHideLod, true, true, true},
    };
    for (const Case& c : cases) {
        ItemOverlayWorld w;
        render::ObjectData model;
        model.mesh = test::triangleMesh();
        if (c.farMesh) {
            model.secondMesh = test::triangleMesh(2);
            model.hasSecondMesh = true;
        }
        DrawTemplate t = w.cache.templates[0];
        t.object = w.models.make(std::move(model));
        w.relayout({t});
        const std::uint32_t item = w.add(2, 2, c.itemFlags);
        // This item is passed in the list as well but lies in another division, so it must add no
        // vertices. One triangle of nine floats is the expected total.
        const std::uint32_t elsewhere = w.add(20, 20, 0);
        placeGridItems(w.map, w.cache, false);
        const int division = itemDivision(w.map, w.cache, item);
        for (int level = 0; level < 2; ++level) {
            render::MeshData out;
            buildCatchmentBuildings(w.map, w.cache, {item, elsewhere}, division, level, out);
            EXPECT_EQ(!out.parts.empty(), level == 0 ? c.nearDrawn : c.farDrawn) << c.name << " level " << level;
            if (!out.parts.empty()) {
                EXPECT_EQ(out.positions.size(), 9u) << c.name << ": only the item of the division";
            }
        }
    }
}

} // namespace
} // namespace vesk::engine
