// The template placement mode (65): a template saved from the selection of mode 64 and loaded by
// "veskSetTemplate" follows the pointer over the map view and is stamped in on release.
#include "core/text.h"
#include "core/vfs.h"
#include "tests/engine/tools/template_game.h"
#include "tests/support/grid_file_builder.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;
using script::Value;

namespace {

constexpr int kPlaceSide = 32;

struct PlaceGame : TemplateGame {
    // A template of 4 x 3 cells saved from (2, 2) on ground of height 1,000: a house with a linked
    // part, a pond, built-up cells (also on the last row and column of samples) and, with
    // terrain, ground paint on its first cell.
    explicit PlaceGame(bool terrain = true) : TemplateGame(kSelectAreaMode) {
        // Items 3 and 4: the building on the target, around (10, 10), on ground of height 300.
        engine::GridData& m = sizedMap(kPlaceSide, {at(kHouse, 2, 2), at(kAttach, 3, 2, 512, 0, 1), at(kPond, 4, 3),
                                                    at(kHouse, 9, 10), at(kAttach, 10, 10, 512, 0, 4)});
        setHeights(2, 2, 6, 5, 1000);
        setHeights(8, 9, 12, 12, 300);
        // Ground paint on the target: inside the template's cells, and on its last column.
        m.paintEdges[(10u << 16) | 9u] = engine::PaintEdge{};
        m.paintEdges[(10u << 16) | 12u] = engine::PaintEdge{};
        for (int z = 2; z <= 5; ++z)
            for (int x = 2; x <= 6; ++x) m.cellFlags[std::size_t(z) * kPlaceSide + std::size_t(x)] = engine::kCellBuiltUp;
        drag(2, 2, 5, 4);
        std::vector<Value> args{Value::string(u"userdata/templates/t.grid")};
        if (!terrain) args.push_back(Value::boolean(false));
        EXPECT_TRUE(call(u"veskSaveTemplate", args).toBool());
        vm().vfs.rescan();
        global(u"veskClearSelection", {Value::object(grid())});
        EXPECT_TRUE(global(u"veskSetTemplate", {Value::string(u"userdata/templates/t.grid")}).toBool());
        // Map files do not carry ground paint yet: the loaded template gets its record here.
        if (terrain && engine::templateToolState().currentTemplate)
            engine::templateToolState().currentTemplate->paintEdges[0] = engine::PaintEdge{3, 1, 0, 1, 0, 0};
        vm().setMember(Value::object(view()), u"editMode", Value::integer(kPlaceTemplateMode));
    }
    std::uint16_t flagsAt(int x, int z) { return map().cellFlags[std::size_t(z) * kPlaceSide + std::size_t(x)]; }
    // The live items by (template, x, z).
    std::vector<std::tuple<int, int, int>> liveItems() {
        std::vector<std::tuple<int, int, int>> out;
        for (const Item& it : map().items)
            if (!it.removed) out.emplace_back(it.templateIndex, it.x, it.z);
        return out;
    }
};

TEST(TemplatePlace, ThePointerMarksTheTemplateCentredOnIt) {
    PlaceGame g;
    g.moveTo(10, 10);
    // 4 x 3 over (10, 10): x 8 to 11, z 9 to 11.
    for (int z = 8; z <= 12; ++z)
        for (int x = 7; x <= 12; ++x) {
            const bool inside = x >= 8 && x <= 11 && z >= 9 && z <= 11;
            EXPECT_EQ((g.flagsAt(x, z) & engine::kCellSelected) != 0, inside) << x << "," << z;
            EXPECT_EQ(g.flagsAt(x, z) & engine::kCellMarked, 0) << x << "," << z;
        }
    // The building there will be replaced: its root shows in the conflict colour.
    EXPECT_EQ(g.map().items[3].flags & 0x300u, 0x300u);

    // Near the far edge it does not fit: conflict colour, and a release changes nothing.
    const auto before = g.liveItems();
    const std::vector<std::int16_t> heights = g.map().heights;
    g.click(31, 31);
    EXPECT_NE(g.flagsAt(30, 30) & engine::kCellMarked, 0);
    EXPECT_EQ(g.liveItems(), before);
    EXPECT_EQ(g.map().heights, heights);
    EXPECT_TRUE(g.actions().empty());
}

TEST(TemplatePlace, AReleaseStampsTerrainAndObjectsAsOneGroup) {
    PlaceGame g;
    g.click(10, 10);
    // Saved where the mean was 1,000 (base 1,024), placed where it is 300 (base 256): -768.
    for (int z = 9; z <= 12; ++z)
        for (int x = 8; x <= 12; ++x) EXPECT_EQ(g.heightAt(x, z), 1000 - 768) << x << "," << z;
    EXPECT_EQ(g.heightAt(13, 10), 0);
    // Cells inside take the template's flags; the last column and row keep their own.
    EXPECT_EQ(g.flagsAt(8, 9) & engine::kCellBuiltUp, engine::kCellBuiltUp);
    EXPECT_EQ(g.flagsAt(11, 11) & engine::kCellBuiltUp, engine::kCellBuiltUp);
    EXPECT_EQ(g.flagsAt(12, 10) & engine::kCellBuiltUp, 0);
    EXPECT_EQ(g.flagsAt(10, 12) & engine::kCellBuiltUp, 0);
    EXPECT_EQ(g.map().paintEdges.count((9u << 16) | 8u), 1u);
    EXPECT_EQ(g.map().paintEdges.count((10u << 16) | 9u), 0u);
    EXPECT_EQ(g.map().paintEdges.count((10u << 16) | 12u), 1u);

    // The linked building went (root and part); the template's objects stand at the origin.
    EXPECT_TRUE(g.map().items[3].removed);
    EXPECT_TRUE(g.map().items[4].removed);
    const auto live = g.liveItems();
    EXPECT_EQ(live, (std::vector<std::tuple<int, int, int>>{{kHouse, 2, 2}, {kAttach, 3, 2}, {kPond, 4, 3},
                                                            {kHouse, 8, 9}, {kAttach, 9, 9}, {kPond, 10, 10}}));
    // Added in template order after the five: the part links to the new house.
    ASSERT_EQ(g.map().items.size(), 8u);
    EXPECT_EQ(g.map().items[6].link, 6u);
    // Level 512 over ground of 1,000 becomes 512 - 768 over ground of 232.
    EXPECT_EQ(engine::mapHeightOf(g.map(), g.map().items[7].height), 512 - 768);
    // One root event per placed object, never for the part.
    EXPECT_EQ(g.number(u"created"), 2);
    const auto actions = g.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]->groupName, "%9 t");
    EXPECT_NE(g.log().find("template t placed at 8,9 (4x3), 1 objects replaced"), std::string::npos) << g.log();
    // Nothing stays marked.
    for (int x = 8; x <= 11; ++x) EXPECT_EQ(g.flagsAt(x, 10) & (engine::kCellSelected | engine::kCellMarked), 0) << x;

    // Placing again at the same place replaces the first copy.
    g.click(10, 10);
    const auto again = g.liveItems();
    ASSERT_EQ(again.size(), 6u);
    EXPECT_EQ(std::get<1>(again[3]), 8);
    EXPECT_EQ(g.number(u"created"), 4);
    EXPECT_EQ(g.heightAt(10, 10), 1000 - 768);
}

TEST(TemplatePlace, ATemplateWithoutTerrainLeavesTheGround) {
    PlaceGame g(false);
    const std::uint16_t flags = g.flagsAt(9, 9);
    g.click(10, 10);
    EXPECT_EQ(g.heightAt(10, 10), 300);
    EXPECT_EQ(g.flagsAt(9, 9), flags);
    EXPECT_EQ(g.map().paintEdges.count((9u << 16) | 8u), 0u);
    EXPECT_EQ(g.map().paintEdges.count((10u << 16) | 9u), 1u);
    // The objects stand on the target's rounded mean, as they stood on the source's.
    EXPECT_EQ(engine::mapHeightOf(g.map(), g.map().items.back().height), 512 - 768);
}

TEST(TemplatePlace, WithoutATemplateNothingIsMarkedOrPlaced) {
    PlaceGame g;
    EXPECT_FALSE(g.global(u"veskSetTemplate", {Value::string(u"userdata/templates/none.grid")}).toBool());
    const auto before = g.liveItems();
    g.click(10, 10);
    EXPECT_EQ(g.flagsAt(10, 10) & engine::kCellSelected, 0);
    EXPECT_EQ(g.liveItems(), before);
    EXPECT_EQ(g.heightAt(10, 10), 300);
}

TEST(TemplatePlace, ItemsHangingOnARefusedItemAreLeftOut) {
    PlaceGame g;
    // 4 x 3 cells: "ghost" has no template object on this grid, the house hangs on it, the part
    // on the house; the pond stands alone.
    std::vector<std::pair<std::int16_t, std::uint16_t>> cells(20, {512, 0});
    GridHeader h;
    h.width = 5;
    h.height = 4;
    g.user.write("templates/refused.grid",
                 gridFile(h, {gridTerrain(cells),
                              gridItemSection({"ghost", "house", "attach", "pond"},
                                              {{0, 0, 0, 512, 0, 0, 0}, {1, 0, 1, 512, 0, 1, 0}, {2, 0, 2, 512, 0, 2, 0},
                                               {3, 0, 2, 512, 1, 0, 0}},
                                              {"", "", "", "Pond"})}));
    g.vm().vfs.rescan();
    ASSERT_TRUE(g.global(u"veskSetTemplate", {Value::string(u"userdata/templates/refused.grid")}).toBool());
    g.click(10, 10);
    ASSERT_EQ(g.map().items.size(), 6u);
    const Item& pond = g.map().items[5];
    EXPECT_EQ(pond.templateIndex, kPond);
    EXPECT_EQ(pond.x, 10);
    EXPECT_EQ(pond.z, 10);
    EXPECT_EQ(g.map().itemNames[5], "Pond");
    EXPECT_EQ(g.number(u"created"), 1);
}

} // namespace
