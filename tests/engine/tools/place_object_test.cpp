// The place-object tool driven by pointer moves over a top-down map view: the anchor cell of a
// turned object, no rebuild while cell and alignment stay, the 45-degree variant, alignment to a
// freely turned neighbour (and never to one with default extras), the 4-cell lattice, the heights
// fitted to the ground, mounting on the item under the pointer, and the commit through
// "applyTool", refused whole on a conflict.
#include "engine/map/grid_edit.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/item_controllers.h"
#include "engine/tools/item_records.h"
#include "engine/tools/object_tools.h"
#include "engine/tools/dispatch.h"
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
        float offsetX;
        bool aligned;
    } cases[] = {{0.0f, 0.0f, false}, {0.3f, 0.0f, true}, {0.3f, 0.4f, true}};
    for (const Case& c : cases) {
        std::vector<Item> items = {at(kPlCrate, 10, 10)};
        PlaceObjectGame g(items);
        g.map().items[0].angle = c.angle;
        g.map().items[0].offsetX = c.offsetX;
        g.setObject(u"toolObject", u"crate");
        g.hover(10, 11);
        ASSERT_EQ(g.state().previewItems.size(), 1u) << c.angle;
        EXPECT_EQ(g.state().placeCache.aligned, c.aligned) << c.angle;
        const engine::GridData::Item& made = g.map().items[g.state().previewItems[0]];
        EXPECT_NEAR(made.angle, c.angle, 1e-5f) << c.angle;
        EXPECT_TRUE(g.state().singleObject) << c.angle;
        if (c.aligned) {
            // The preview stands one cell from the neighbour along the neighbour's own turned
            // axis: its cell centre plus the written offsets is that point in world units.
            const auto [nx, nz] = g.cellCentre(10, 10);
            const auto [px, pz] = g.cellCentre(made.x, made.z);
            const float s = g.map().cellSize;
            EXPECT_NEAR(px + made.offsetX, nx + c.offsetX + s * std::sin(c.angle), 1e-3f) << c.offsetX;
            EXPECT_NEAR(pz + made.offsetZ, nz + s * std::cos(c.angle), 1e-3f) << c.offsetX;
            EXPECT_EQ(made.offsetX, g.state().placeCache.residualX);
            EXPECT_EQ(made.offsetZ, g.state().placeCache.residualZ);
            EXPECT_NE(made.offsetX, 0.0f);
        }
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

// A crate hovered beside a crate turned by 0.3 rad: the preview takes the neighbour's quarter turn
// nearest the wanted angle ("toolMode" steps of a quarter, or of an eighth with "toolObject2", plus
// a half turn), keeps the residual 0.3 rad, and is always the primary object.
TEST(PlaceObject, AlignmentAimsAtTheStepsOfTheToolMode) {
    const struct Case {
        int mode;
        bool second;
        int rotation;
        float degrees;
    } cases[] = {{0, false, 0, 0}, {3, false, 3, 270}, {3, true, 1, 90}, {2, true, 1, 90}};
    const float residual = 0.3f * 180.0f / 3.14159265f;
    for (const Case& c : cases) {
        PlaceObjectGame g({at(kPlCrate, 10, 10)});
        g.map().items[0].angle = 0.3f;
        g.setObject(u"toolObject", u"crate");
        if (c.second) g.setObject(u"toolObject2", u"probe");
        g.setViewInt(u"toolMode", c.mode);
        g.hover(10, 11);
        ASSERT_TRUE(g.state().placeCache.aligned) << c.mode << c.second;
        const engine::GridItemInfo p = g.preview();
        EXPECT_EQ(p.templateInfo.name, "crate") << c.mode << c.second;
        EXPECT_EQ(p.rotation, c.rotation) << c.mode << c.second;
        EXPECT_NEAR(g.map().items[p.index].angle, 0.3f, 1e-5f) << c.mode << c.second;
        const script::Value turn = g.run(u"placeToolTurn");
        ASSERT_TRUE(turn.is(script::Tag::Array));
        EXPECT_NEAR(turn.arrayObj()->elements[0].asFloat(), c.degrees + residual, 1e-3f) << c.mode << c.second;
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
        // A bridge stands a level above the picked ground (600 rounds to level 512).
        {"type = 20; flags = 0x4000", 0, 512 + 512},
        {"type = 20; flags = 0x4001", 0, 512 + 512},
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

// The 3 x 2 probe with lattice offsets (1, 2), hovered at cell (10, 10) at each turn: the anchor
// lands on the 4-cell lattice shifted by the offsets as they turn with the object.
TEST(PlaceObject, LatticeObjectsSnapToFourCells) {
    const struct Case {
        const char* members;
        int rotation;
        int x, z;
    } cases[] = {
        {"width = 3; length = 2; type = 16; offsetx = 1; offsetz = 2", 0, 9, 10},
        {"width = 3; length = 2; type = 16; offsetx = 1; offsetz = 2", 1, 10, 8},
        {"width = 3; length = 2; type = 16; offsetx = 1; offsetz = 2", 2, 8, 8},
        {"width = 3; length = 2; type = 16; offsetx = 1; offsetz = 2", 3, 8, 9},
        {"width = 3; length = 2; type = 20; flags = 0x8000000; offsetx = 1; offsetz = 2", 1, 10, 8},
        // Without the lattice the offsets do not move the anchor.
        {"width = 3; length = 2; type = 20; offsetx = 1; offsetz = 2", 0, 9, 9},
    };
    for (const Case& c : cases) {
        PlaceObjectGame g({}, c.members);
        g.setObject(u"toolObject", u"probe");
        g.setViewInt(u"toolMode", c.rotation);
        g.hover(10, 10);
        const engine::GridItemInfo p = g.preview();
        EXPECT_EQ(std::make_tuple(p.x, p.z, p.rotation), std::make_tuple(c.x, c.z, c.rotation)) << c.members << " r" << c.rotation;
    }
}

// A 2 x 2 deck raised to level 1536 over cells (10, 10) to (11, 11) of ground at 512, and the
// 1 x 1 crate hovered over it: the crate stands on the deck, unless a height offset is asked for.
// (A building is picked only when it has a display name.)
TEST(PlaceObject, APreviewMountsOnTheItemUnderThePointer) {
    const struct Case {
        int toolType;
        int height;
        int linked;
        std::uint32_t flags;
    } cases[] = {{0, 1536, 0, 0}, {1, 512 + 1, -1, 0x40000000u}};
    for (const Case& c : cases) {
        PlaceObjectGame g({at(kPlProbe, 10, 10, 1536)}, "width = 2; length = 2; type = 20; height = 1; displayName = \"Deck\"");
        g.setObject(u"toolObject", u"crate");
        g.setViewInt(u"toolType", c.toolType);
        g.hover(10, 10);
        ASSERT_EQ(g.state().previewItems.size(), 1u) << c.toolType;
        const engine::GridItemInfo p = g.preview();
        EXPECT_EQ(std::make_tuple(p.x, p.z), std::make_tuple(10, 10)) << c.toolType;
        EXPECT_EQ(p.height, c.height) << c.toolType;
        EXPECT_EQ(p.linked, c.linked) << c.toolType;
        EXPECT_EQ(g.map().items[p.index].flags & 0x40000000u, c.flags) << c.toolType;
    }
}

// An object hovered onto a standing one of its kind on the same ground cannot mount on it: the
// preview conflicts, the apply check says no and "applyTool" leaves the map's items as they were.
TEST(PlaceObject, AConflictingPreviewIsRefusedWhole) {
    PlaceObjectGame g({at(kPlProbe, 10, 10, 512)}, "type = 20; height = 1; displayName = \"Kiosk\"");
    g.setObject(u"toolObject", u"probe");
    g.hover(10, 10);
    const engine::GridItemInfo p = g.preview();
    EXPECT_EQ(p.linked, -1);
    EXPECT_NE(g.map().items[p.index].flags & engine::kItemMarked, 0u);
    EXPECT_FALSE(g.vm().call(g.vm().getMember(script::Value::object(g.view()), u"canApplyTool"), {}).toBool());
    const std::vector<engine::GridData::Item> before = g.map().items;
    g.run(u"applyPlace");
    EXPECT_EQ(g.placedItems(), std::vector<std::uint32_t>{0});
    EXPECT_TRUE(g.actions().empty());
    EXPECT_EQ(g.number(u"created"), 0);
    ASSERT_GE(g.map().items.size(), before.size());
    EXPECT_EQ(g.map().items[0].x, before[0].x);
    EXPECT_EQ(g.map().items[0].height, before[0].height);
    EXPECT_FALSE(g.map().items[0].removed);
}

// Members at the ends of the int range: a lattice offset that would carry the anchor past it and a
// height offset that would carry the height past it are held to it, never overflowed.
TEST(PlaceObject, MembersAtTheIntLimitsAreHeldToTheRange) {
    const struct Case {
        const char* members;
        int toolType;
    } cases[] = {
        {"type = 16; offsetx = 2147483647; offsetz = 2147483647", 0},
        {"type = 20", 2147483647},
        {"type = 20", -2147483647},
        // The neighbour window of a free-standing object reaches as far as the object is wide.
        {"type = 20; width = 2147483647", 0},
    };
    for (const Case& c : cases) {
        PlaceObjectGame g({}, c.members);
        g.map().heights.assign(g.map().heights.size(), 700);
        g.setObject(u"toolObject", u"probe");
        g.setViewInt(u"toolType", c.toolType);
        g.hover(10, 10);
        EXPECT_EQ(g.state().previewItems.size(), 1u) << c.members << " " << c.toolType;
        EXPECT_EQ(g.number(u"hovers"), 1) << c.members << " " << c.toolType;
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

// Each template's "onCreateInstance" fires once for the item the tool places, whichever template
// the map takes up first: on a map that uses none of them, a slab, a crate, a slab and a turned
// crate placed one after the other note their template and the controller's position in order.
TEST(PlaceObject, EachPlacedItemFiresItsTemplatesOnCreateInstanceOnce) {
    std::string script = "$order = \"\";\nfunction applyPlace() { return $mv.applyTool(); }\n";
    for (const char* name : {"slab", "crate"})
        script += std::string("event $") + name + ".onCreateInstance :: ($c) { $order = $order + \" " + name +
                  " \" + vector_x($c.position) + \",\" + vector_z($c.position); };\n";
    ObjectToolGame g({{"slab", "width = 3; length = 2; type = 20", ""}, {"crate", "type = 20", ""}}, script);
    g.build({}, {});
    g.setViewInt(u"editMode", 7);
    const struct {
        const char16_t* templ;
        int x, z, toolMode;
    } placed[] = {{u"slab", 3, 3, 0}, {u"crate", 10, 4, 0}, {u"slab", 4, 11, 0}, {u"crate", 12, 12, 1}};
    std::string expected;
    for (const auto& p : placed) {
        g.vm().setMember(script::Value::object(g.view()), u"toolObject", g.engine->root->var(p.templ));
        g.setViewInt(u"toolMode", p.toolMode);
        g.lookDownAtCell(g.view(), p.x, p.z);
        engine::toolMouseMove(g.vm(), g.control(), 5, 5, 0);
        ASSERT_TRUE(g.run(u"applyPlace").toBool());
        const std::vector<std::uint32_t> items = g.placedItems();
        ASSERT_FALSE(items.empty());
        const engine::GridItemInfo info = engine::gridItemInfo(g.vm(), g.grid(), items.back());
        EXPECT_EQ(utf8ToUtf16(info.templateInfo.name), p.templ);
        const script::Ref<script::Object> controller = engine::gridItemController(g.vm(), g.grid(), items.back());
        ASSERT_TRUE(controller);
        const script::Value at = g.vm().resolve(g.vm().getMember(script::Value::object(controller.get()), u"position"));
        expected += " " + info.templateInfo.name + " " + utf16ToUtf8(g.vm().toStr(script::Value::number(at.component(0)))) + "," +
                    utf16ToUtf8(g.vm().toStr(script::Value::number(at.component(2))));
        EXPECT_EQ(utf16ToUtf8(g.vm().toStr(g.engine->root->var(u"order"))), expected);
    }
    EXPECT_EQ(g.placedItems().size(), 4u);
}

} // namespace
