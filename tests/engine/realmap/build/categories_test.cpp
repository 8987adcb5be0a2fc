// The category template lists of the building list table: the name filters, the Europe set,
// footprints, tables of the wrong shape, holes in the scripts' tables, and the cache that keeps
// a category's list for the rest of a building phase.
#include "engine/realmap/build/categories.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/engine/realmap/osm_building_lists.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmCategoryList;

// "name wxl, ..." of a list.
std::string categoryListText(const OsmCategoryList& list) {
    std::string out;
    for (const engine::OsmCategoryTemplate& t : list)
        out += (out.empty() ? "" : ", ") + t.name + " " + std::to_string(t.width) + "x" + std::to_string(t.length);
    return out;
}

struct CategoryWorld : OsmBuildingWorld {
    std::string list(const std::string& tableSource, const std::string& category) {
        return categoryListText(engine::osmCategoryTemplates(vm(), grid(), osmListTable(*this, tableSource), category));
    }
};

TEST(OsmCategoryTemplates, NameFilters) {
    CategoryWorld w;
    for (const char* name : {"house-a", "shop-sign", "designershop", "house-b", "villa", "pagoda"}) w.thing(name, 2, 3);
    const std::string table =
        "$lists = map[\"residential\", [\"house-a\", \"shop-sign\", \"designershop\", \"house-b\", \"Villa\", \"nowhere\"],"
        " \"commercial\", [\"pagoda\"]];";
    // "sign" anywhere drops a name; a name known only in another case, or not at all, drops too.
    EXPECT_EQ(w.list(table, "residential"), "house-a 2x3, house-b 2x3");
    EXPECT_EQ(w.list(table, "Residential"), "");
    EXPECT_EQ(w.list(table, "farm"), "");
}

TEST(OsmCategoryTemplates, ExcludedNamesOnlyInEurope) {
    CategoryWorld w;
    w.thing("pagoda", 4, 4);
    w.thing("house", 2, 2);
    const std::string table = "$lists = map[\"commercial\", [\"pagoda\", \"house\"]];";
    engine::osmSetExcludedTemplates({"pagoda"});
    EXPECT_EQ(w.list(table, "commercial"), "pagoda 4x4, house 2x2");
    engine::osmSetInEurope(true);
    EXPECT_TRUE(engine::osmInEurope());
    EXPECT_EQ(w.list(table, "commercial"), "house 2x2");
    // Nothing is excluded by default.
    engine::osmSetExcludedTemplates({});
    EXPECT_EQ(w.list(table, "commercial"), "pagoda 4x4, house 2x2");
}

TEST(OsmCategoryTemplates, Footprints) {
    CategoryWorld w;
    struct Case {
        const char* name;
        std::optional<std::string> width, length;
        const char* expect;
    };
    const Case cases[] = {
        {"plain", "3", "4", "plain 3x4"},
        {"zero", "0", "5", "zero 1x5"},
        {"negative", "-2", "2", "negative 1x2"},
        {"missing", std::nullopt, std::nullopt, "missing 1x1"},
        {"undefined", "$nothing", "$nothing", "undefined 1x1"},
        {"fraction", "2.9", "1.9", "fraction 2x1"},
        {"text", "\"6\"", "2", "text 6x2"},
    };
    std::string names, expect;
    for (const Case& c : cases) {
        osmScriptTemplate(w, c.name, c.width, c.length);
        names += std::string(names.empty() ? "" : ", ") + "\"" + c.name + "\"";
        expect += std::string(expect.empty() ? "" : ", ") + c.expect;
    }
    EXPECT_EQ(w.list("$lists = map[\"farm\", [" + names + "]];", "farm"), expect);
}

TEST(OsmCategoryTemplates, TableShapes) {
    CategoryWorld w;
    w.thing("a", 2, 2);
    w.thing("b", 3, 2);
    struct Case {
        const char* source;
        const char* category;
        const char* expect;
    };
    const Case cases[] = {
        {"$lists = [\"a\", \"b\"];", "farm", ""},
        {"$lists = \"a\";", "farm", ""},
        {"$x = 1;", "farm", ""},  // $lists undefined
        {"$lists = map[\"farm\", \"a\"];", "farm", ""},
        {"$lists = map[\"farm\", map[\"a\", 1]];", "farm", ""},
        // Duplicates and order stay.
        {"$lists = map[\"farm\", [\"b\", \"a\", \"b\"]];", "farm", "b 3x2, a 2x2, b 3x2"},
        // Every key that prints as the category adds its array, in the map's order.
        {"$lists = map[5, [\"a\"], \"5\", [\"b\"]];", "5", "a 2x2, b 3x2"},
        // Holes in the scripts' arrays are skipped, the rest is kept.
        {"$arr = [\"a\"]; $arr[2] = \"b\"; $lists = map[\"farm\", $arr];", "farm", "a 2x2, b 3x2"},
        {"$lists = map[\"farm\", [$nothing, \"a\", $nothing]];", "farm", "a 2x2"},
    };
    for (const Case& c : cases) {
        std::string got;
        EXPECT_NO_THROW(got = w.list(c.source, c.category)) << c.source;
        EXPECT_EQ(got, c.expect) << c.source;
    }
    for (const std::string& e : w.errors) ADD_FAILURE() << e;
}

TEST(OsmCategoryCache, EachCategoryBuiltOncePerPhase) {
    CategoryWorld w;
    w.thing("a", 2, 2);
    const script::Value table = osmListTable(w, "$lists = map[\"farm\", [\"a\", \"b\"], \"industry\", [\"c\"]];");
    EXPECT_EQ(engine::osmCategoryCache().find("farm"), nullptr);
    EXPECT_EQ(categoryListText(engine::osmCategoryList(w.vm(), w.grid(), table, "farm")), "a 2x2");
    EXPECT_EQ(categoryListText(engine::osmCategoryList(w.vm(), w.grid(), table, "industry")), "");
    // Templates that arrive later in the phase change nothing: both lists, the empty one too,
    // come from the cache.
    w.thing("b", 3, 3);
    w.thing("c", 4, 4);
    EXPECT_EQ(categoryListText(engine::osmCategoryList(w.vm(), w.grid(), table, "farm")), "a 2x2");
    EXPECT_EQ(categoryListText(engine::osmCategoryList(w.vm(), w.grid(), table, "industry")), "");
    ASSERT_NE(engine::osmCategoryCache().find("industry"), nullptr);
    EXPECT_TRUE(engine::osmCategoryCache().find("industry")->empty());
    // Insertion never replaces.
    EXPECT_EQ(categoryListText(engine::osmCategoryCache().insert("farm", {{"z", 1, 1}})), "a 2x2");
    // A new phase builds them again.
    engine::osmCategoryCache().clear();
    EXPECT_EQ(categoryListText(engine::osmCategoryList(w.vm(), w.grid(), table, "farm")), "a 2x2, b 3x3");
    EXPECT_EQ(categoryListText(engine::osmCategoryList(w.vm(), w.grid(), table, "industry")), "c 4x4");
}

} // namespace
} // namespace vesk::test
