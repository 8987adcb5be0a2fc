// The place-object tool driven by pointer moves over a top-down map view: the anchor cell of a
// turned object, no rebuild while cell and alignment stay, the 45-degree variant, alignment to a
// freely turned neighbour (and never to one with default extras), the heights fitted to the
// ground, and the commit through "applyTool".
#include "engine/map/grid_edit.h"
#include "engine/tools/item_records.h"
#include "engine/tools/object_tools.h"
#include "engine/tools/tool_dispatch.h"
#include "script/heap.h"
#include "tests/engine/tools/object_tool_game.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk;
using namespace vesk::test;

namespace {

const char* kPlaceScript =
    "$hovers = 0;\n"
    "event $mv.onHoverConstruct :: () { $hovers = $hovers + 1; };\n"
    "event $slab.onCreateInstance :: ($c) { $created = $created + 1; };\n"
    "function applyPlace() { return $mv.applyTool(); }\n"
    "function placeToolTurn() { return veskPlaceToolTurn($mv); }\n";

std::vector<ScriptTemplate> placeTemplates(const std::string& probeMembers = "type = 20") {
    return {
        {"slab", "width = 3; length = 2; type = 20", ""},
        {"slab45", "width = 3; length = 2; type = 20", ""},
        {"crate", "type = 20", ""},
        {"probe", probeMembers, ""},
    };
}
const std::vector<std::string> kPlaceNames = {"slab", "slab45", "crate", "probe"};
enum : std::uint16_t { kPlSlab, kPlSlab45, kPlCrate, kPlProbe };

struct PlaceObjectGame : ObjectToolGame {
    explicit PlaceObjectGame(std::vector<Item> items = {}, const std::string& probeMembers = "type = 20")
        : ObjectToolGame(placeTemplates(probeMembers), kPlaceScript) {
        build(kPlaceNames, std::move(items));
        setViewInt(u"editMode", 7);
    }
    void setObject(const char16_t* member, const char16_t* templateVar) {
        vm().setMember(script::Value::object(view()), member, engine->root->var(templateVar));
    }
    void hover(int x, int z) {
        lookDownAtCell(view(), x, z);
        engine::toolMouseMove(vm(), control(), 5, 5, 0);
    }
    engine::GridItemInfo preview(std::size_t i = 0) {
        EXPECT_GT(state().previewItems.size(), i);
        if (state().previewItems.size() <= i) return {};
        return engine::gridItemInfo(vm(), grid(), state().previewItems[i]);
    }
};

TEST(PlaceObject, ATurnedObjectIsAnchoredByItsHalfSizes) {
    PlaceObjectGame g;
    g.setObject(u"toolObject", u"slab");
    g.setViewInt(u"toolMode", 1);
    g.hover(10, 10);
    const engine::GridItemInfo p = g.preview();
    EXPECT_EQ(p.templateInfo.name, "slab");
    EXPECT_EQ(std::make_tuple(p.x, p.z, p.rotation), std::make_tuple(9, 9, 1));
    EXPECT_EQ(g.number(u"hovers"), 1);
    // The same cell and no alignment: nothing is rebuilt.
    const std::uint64_t stamp = g.grid()->itemStamp;
    g.hover(10, 10);
    EXPECT_EQ(g.number(u"hovers"), 1);
    EXPECT_EQ(g.grid()->itemStamp, stamp);
    // Applied: one item in one group named after the template, and one "onCreateInstance".
    g.run(u"applyPlace");
    ASSERT_EQ(g.placedItems().size(), 1u);
    const std::vector<const engine::Action*> actions = g.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]->groupName, "%9 slab");
    EXPECT_EQ(g.number(u"created"), 1);
}

TEST(PlaceObject, OddStepsPlaceTheSecondObject) {
    PlaceObjectGame g;
    g.setObject(u"toolObject", u"slab");
    g.setObject(u"toolObject2", u"slab45");
    g.setViewInt(u"toolMode", 3);
    g.hover(10, 10);
    const engine::GridItemInfo p = g.preview();
    EXPECT_EQ(p.templateInfo.name, "slab45");
    EXPECT_EQ(p.rotation, 1);
    // Not aligned: the shown turn is three eighth turns.
    const script::Value turn = g.run(u"placeToolTurn");
    ASSERT_TRUE(turn.is(script::Tag::Array));
    EXPECT_FLOAT_EQ(turn.arrayObj()->elements[0].asFloat(), 135.0f);
}

TEST(PlaceObject, AlignsOnlyToAFreelyTurnedNeighbour) {
    const struct Case {
        float angle;
        bool aligned;
    } cases[] = {{0.0f, false}, {0.3f, true}};
    for (const Case& c : cases) {
        std::vector<Item> items = {at(kPlCrate, 10, 10)};
        PlaceObjectGame g(items);
        g.map().items[0].angle = c.angle;
        g.setObject(u"toolObject", u"crate");
        g.hover(10, 11);
        ASSERT_EQ(g.state().previewItems.size(), 1u) << c.angle;
        EXPECT_EQ(g.state().placeCache.aligned, c.aligned) << c.angle;
        const engine::GridData::Item& made = g.map().items[g.state().previewItems[0]];
        EXPECT_NEAR(made.angle, c.angle, 1e-5f) << c.angle;
        EXPECT_TRUE(g.state().singleObject) << c.angle;
        const script::Value turn = g.run(u"placeToolTurn");
        ASSERT_TRUE(turn.is(script::Tag::Array));
        const auto& e = turn.arrayObj()->elements;
        if (c.aligned) {
            EXPECT_NEAR(e[0].asFloat(), 0.3f * 180.0f / 3.14159265f, 1e-3f);
            EXPECT_FLOAT_EQ(e[1].asFloat(), 1.0f);
            EXPECT_EQ(e[3].asInt(), 1);
        } else {
            EXPECT_FLOAT_EQ(e[0].asFloat(), 0.0f);
            EXPECT_EQ(e[3].asInt(), 0);
        }
    }
}

// Footprint corners of a 1 x 1 probe hovered at cell (10, 10): row 10 at 600, row 11 at 700.
TEST(PlaceObject, HeightsFollowTheTemplateRules) {
    const struct Case {
        const char* members;
        int toolSize;  // 0: not set
        int want;
    } cases[] = {
        {"type = 20; flags = 0x1", 0, 700},
        {"type = 17; flags = 0x1", 0, 512},
        {"type = 1; flags = 0x8", 0, (650 + 32) & ~63},
        {"type = 17; flags = 0x8", 0, 512},
        {"type = 20; flags = 0x8", 0, (650 + 64) & ~127},
        {"type = 20; flags = 0x40000000", 0, 0},
        {"type = 20", 0, 650},
        {"type = 20; flags = 0x8000", 3, 1536},
    };
    for (const Case& c : cases) {
        PlaceObjectGame g({}, c.members);
        for (int x = 0; x < g.map().width; ++x) {
            g.map().heights[static_cast<std::size_t>(10) * g.map().width + x] = 600;
            g.map().heights[static_cast<std::size_t>(11) * g.map().width + x] = 700;
        }
        g.setObject(u"toolObject", u"probe");
        if (c.toolSize) g.setViewInt(u"toolSize", c.toolSize);
        g.hover(10, 10);
        const engine::GridItemInfo p = g.preview();
        EXPECT_EQ(std::make_pair(p.x, p.z), std::make_pair(10, 10)) << c.members;
        EXPECT_EQ(p.height, c.want) << c.members;
    }
}

TEST(PlaceObject, ALevelOfMinus64PicksAsWithoutALevel) {
    PlaceObjectGame g({}, "type = 20; flags = 0x8000");
    g.setObject(u"toolObject", u"probe");
    g.setViewInt(u"toolSize", -64);
    g.hover(6, 7);
    const engine::GridItemInfo p = g.preview();
    EXPECT_EQ(std::make_pair(p.x, p.z), std::make_pair(6, 7));
}

TEST(PlaceObject, WithoutAnObjectOrATemplateNothingHappens) {
    PlaceObjectGame g;
    g.hover(10, 10);
    EXPECT_TRUE(g.state().previewItems.empty());
    EXPECT_EQ(g.number(u"hovers"), 0);
    g.setViewInt(u"toolObject", 4);
    g.hover(10, 11);
    EXPECT_EQ(g.number(u"hovers"), 0);
    EXPECT_EQ(g.map().items.size(), 0u);
}

} // namespace
