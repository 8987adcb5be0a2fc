// The footprint fill: what it refuses outright, the order of its templates and zones, its limits
// (24 buildings, 85 % of the hull checked between templates), the parcel ground it leaves and a
// later fill builds on, and the same items from the same input.
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/categories.h"
#include "engine/realmap/build/plots.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/engine/realmap/osm_building_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmBuilding;

OsmBuilding fillFootprint(std::vector<engine::OsmPoint> outline, const char* zone = "residential") {
    return osmFootprintRecord(std::move(outline), 1, zone);
}

struct FillWorld : OsmBuildingWorld {
    using OsmBuildingWorld::OsmBuildingWorld;
    std::int32_t fill(const OsmBuilding& b) {
        return edit([&] { return engine::osmFillFootprint(vm(), grid(), state, b, table); });
    }
    // The template names of the placed items, in order.
    std::string names() {
        std::string out;
        for (std::int32_t index : state.items) out += (out.empty() ? "" : " ") + map().templateNames.at(item(index).templateIndex);
        return out;
    }
};

TEST(OsmFillFootprint, RefusedFootprintsChangeNothing) {
    struct Case {
        const char* what;
        std::vector<engine::OsmPoint> outline;
        const char* table;
    };
    const Case cases[] = {
        {"two points", {{10, 10}, {20, 12}}, "$lists = map[\"residential\", [\"t\"]];"},
        {"a side under 2 cells", osmRectOutline(10, 10, 20, 11.9), "$lists = map[\"residential\", [\"t\"]];"},
        {"only templates under 6 cells", osmRectOutline(10, 10, 20, 20), "$lists = map[\"residential\", [\"small\", \"thin\"]];"},
        {"templates larger than the box", osmRectOutline(10, 10, 20, 13), "$lists = map[\"residential\", [\"huge\"]];"},
        {"no list", osmRectOutline(10, 10, 20, 20), "$lists = map[\"farm\", [\"t\"]];"},
    };
    for (const Case& c : cases) {
        FillWorld w(c.table);
        w.thing("t", 2, 3);
        w.thing("small", 2, 2);
        w.thing("thin", 1, 5);
        w.thing("huge", 4, 4);
        const std::string before = w.snapshot();
        EXPECT_EQ(w.fill(fillFootprint(c.outline)), 0) << c.what;
        EXPECT_EQ(w.snapshot(), before) << c.what;
        EXPECT_EQ(w.state.buildingCount, 0) << c.what;
    }
}

TEST(OsmFillFootprint, ZonesAndTheirFallback) {
    struct Case {
        const char* zone;
        const char* table;
        const char* first;
    };
    const Case cases[] = {
        {"harbour", "$lists = map[\"harbour\", [\"crane\"], \"residential\", [\"house\"]];", "crane"},
        {"harbour", "$lists = map[\"residential\", [\"house\"]];", "house"},
        {"government", "$lists = map[\"blockhouses\", [\"block\"], \"commercial\", [\"office\"]];", "office"},
        {"government", "$lists = map[\"blockhouses\", [\"block\"]];", "block"},
        {"commercial", "$lists = map[\"blockhouses\", [\"block\"], \"workplace\", [\"office\"]];", "office"},
    };
    for (const Case& c : cases) {
        FillWorld w(c.table);
        for (const char* name : {"crane", "house", "block", "office"}) w.thing(name, 2, 3);
        EXPECT_GT(w.fill(fillFootprint(osmRectOutline(10, 10, 14, 13), c.zone)), 0) << c.zone << " " << c.table;
        EXPECT_EQ(w.names().substr(0, w.names().find(' ')), c.first) << c.zone << " " << c.table;
    }
}

TEST(OsmFillFootprint, AtMost24Buildings) {
    FillWorld w("$lists = map[\"residential\", [\"t\", \"u\"]];");
    w.thing("t", 2, 3);
    w.thing("u", 3, 3);
    EXPECT_EQ(w.fill(fillFootprint(osmRectOutline(5, 5, 45, 35))), 24);
    EXPECT_EQ(w.state.buildingCount, 24);
    EXPECT_EQ(w.state.items.size(), 24u);
    // The larger template first, as often as it fits.
    EXPECT_EQ(engine::osmPlacedCounts(), (std::map<std::string, std::int32_t>{{"u", 24}}));
}

TEST(OsmFillFootprint, AreaTargetCheckedBetweenTemplates) {
    // A 6 x 4 footprint (target 20.4 cells): the first template goes on past the target, the
    // second is never tried.
    FillWorld w("$lists = map[\"residential\", [\"a\", \"b\"]];");
    w.thing("a", 2, 3);
    w.thing("b", 3, 2);
    EXPECT_EQ(w.fill(fillFootprint(osmRectOutline(10, 10, 16, 14))), 4);
    EXPECT_EQ(w.names(), "a a a a");
    EXPECT_EQ(engine::osmPlacedCounts(), (std::map<std::string, std::int32_t>{{"a", 4}}));
}

TEST(OsmFillFootprint, ParcelGroundLeftForLaterFills) {
    for (const std::uint8_t under : {std::uint8_t{8}, std::uint8_t{5}}) {
        FillWorld w("$lists = map[\"farm\", [\"barn\"], \"industry\", [\"works\"]];");
        w.thing("barn", 2, 3);
        w.thing("works", 3, 3);
        // A 3 x 2 footprint holds no 2 x 3 barn whichever way it turns: nothing stands, and its
        // free cells inside become parcel ground.
        EXPECT_EQ(w.fill(fillFootprint(osmRectOutline(10, 10, 13, 12), "farm")), 0);
        EXPECT_EQ(w.cellsOf(8), (std::vector<std::string>{"10,10", "11,10", "12,10", "10,11", "11,11", "12,11"}));
        EXPECT_TRUE(w.state.items.empty());
        for (int z = 10; z <= 11; ++z)
            for (int x = 10; x <= 12; ++x) w.cell(x, z) = under;
        // A later footprint over it builds on parcel ground, not on paved ground.
        const std::int32_t placed = w.fill(fillFootprint(osmRectOutline(10, 10, 13, 13), "industry"));
        EXPECT_EQ(placed, under == 8 ? 1 : 0);
        EXPECT_EQ(w.cellsOf(3).size(), under == 8 ? 9u : 0u);
    }
}

TEST(OsmFillFootprint, HeightOfTheCoveredCells) {
    struct Case {
        OsmGround ground;
        bool sloped;
    };
    for (const Case& c : {Case{OsmGround::Flat, false}, Case{OsmGround::None, false}, Case{OsmGround::Sloped, true}}) {
        FillWorld w("$lists = map[\"residential\", [\"works\"]];", c.ground);
        w.thing("works", 3, 3);
        ASSERT_EQ(w.fill(fillFootprint(osmRectOutline(10, 10, 13, 13))), 1);
        const Item& item = w.item(w.state.items[0]);
        // The highest of x0 .. x0 + 3 by z0 .. z0 + 3.
        EXPECT_EQ(w.itemHeight(w.state.items[0]), c.sloped ? osmSlopeHeight(item.x + 3, item.z + 3) : 0);
    }
}

TEST(OsmFillFootprint, SameInputSameItems) {
    osmExpectSameTwice([] {
        FillWorld w("$lists = map[\"residential\", [\"a\", \"b\", \"c\"], \"industry\", [\"c\"]];");
        w.thing("a", 4, 3);
        w.thing("b", 2, 3);
        w.thing("c", 3, 3);
        osmStreetBetween(w, 5, 30, 50, 30);
        w.fill(fillFootprint(osmTurnedRect(20, 20, 12, 8, 17)));
        w.fill(fillFootprint(osmTurnedRect(24, 22, 10, 9, 62), "industry"));
        w.fill(fillFootprint({{35, 10}, {45, 12}, {43, 20}, {36, 18}}));
        return w.snapshot();
    });
}

} // namespace
} // namespace vesk::test
