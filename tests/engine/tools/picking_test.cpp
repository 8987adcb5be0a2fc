// Picking on a real engine's 32 x 32 grid (cell size 3): segments against map items, terrain and
// stand-in vehicles; the walkers of a loaded town; the map view's camera ray as a script sets it
// up; the item controllers, the select mode and the interaction natives as scripts use them.
#include "engine/gui/control.h"
#include "engine/map/grid_edit.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_stamps.h"
#include "engine/sim/citizens/controllers.h"
#include "engine/sim/pick_views.h"
#include "engine/sim/transport/line_natives.h"
#include "engine/tools/item_controllers.h"
#include "engine/tools/map_view_input.h"
#include "engine/tools/picking.h"
#include "engine/tools/modes.h"
#include "script/script_error.h"
#include "tests/engine/citizen_town.h"
#include "tests/engine/item_game.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using engine::Hit;
using render::Vec3;
using script::Object;
using script::Tag;
using script::Value;
using testing::HasSubstr;

namespace {

constexpr std::uint32_t kPickOnLevel = 0x8000;

// Templates of PickGame::place, in this order: a 2 x 2 "box" (type 4, one cell high), a 1 x 1
// "sign" (type 20, pickable only by its display name), a 2 x 2 "ramp" that may be picked on a level.
enum PickTemplate : std::uint16_t { kBox = 0, kSign = 1, kRamp = 2 };

// A map view ("gsGridPlayer") editing the grid; the script counts the view's events.
struct PickGame : ItemGame {
    explicit PickGame(const std::string& extra = "")
        : ItemGame("$g = new_grid(this);\n$g.setSize(32, 32);\n"
                   "$mv = new_gridPlayer(this);\n$mv.grid = $g;\n"
                   "$hovers = 0; $hover = 0; $picked = 0; $selects = 0; $modeChanges = 0; $oldMode = -5;\n"
                   "event $mv.onHoverObject :: ($o) { $hovers = $hovers + 1; $hover = $o; };\n"
                   "event $mv.onSelectObject :: ($o) { $selects = $selects + 1; $picked = $o; };\n"
                   "event $mv.onModeChange :: ($m) { $modeChanges = $modeChanges + 1; $oldMode = $m; };\n" +
                   extra) {
        for (const std::string& e : errors) ADD_FAILURE() << e;
    }
    // The script's event handlers hold the root: destroying it drops them.
    ~PickGame() {
        if (engine && engine->root) vm().destroy(engine->root.get());
    }
    // Fresh template objects and a fresh map (so the picking index starts afresh).
    engine::GridData& place(std::vector<Item> items, int baseHeight = 512, const std::string& signName = "") {
        tpl("box", {.width = 2, .length = 2, .type = 4});
        tpl("sign", {.type = 20});
        vm().setMember(objects["sign"], u"displayName", Value::string(std::u16string(signName.begin(), signName.end())));
        tpl("ramp", {.width = 2, .length = 2, .type = 4, .flags = kPickOnLevel});
        return build({"box", "sign", "ramp"}, std::move(items), baseHeight);
    }
    Object* view() { return var(u"mv"); }
    engine::ControlObj* control() { return dynamic_cast<engine::ControlObj*>(view()); }
    // Straight down through world (x, z), from 100 above the ground to 100 below.
    Hit down(float x, float z, bool sims = false, int level = engine::kNoPickLevel) {
        return engine::intersectGrid(vm(), grid(), {x, 100, z}, {x, -100, z}, false, sims, level);
    }
    Hit downOnCell(int x, int z, bool sims = false, int level = engine::kNoPickLevel) {
        const auto [wx, wz] = cellCentre(x, z);
        return down(wx, wz, sims, level);
    }
    // Raises the terrain corners of cell (x, z) to `h` height units.
    void flatten(int x, int z, std::int16_t h) {
        for (int dz = 0; dz <= 1; ++dz)
            for (int dx = 0; dx <= 1; ++dx) map().heights[static_cast<std::size_t>(z + dz) * map().width + (x + dx)] = h;
    }
    void setViewMode(int mode) { vm().setMember(Value::object(grid()), u"viewMode", Value::integer(mode)); }
    int number(const char16_t* name) { return vm().resolve(engine->root->var(name)).toInt(); }
    Value rootVar(const char16_t* name) { return vm().resolve(engine->root->var(name)); }
    void moveTo(float x, float y) { control()->mouseMove(vm(), x, y, 0, 0, 0); }
};

// Stand-in vehicles for the simulation's vehicle views while the test runs; given a cull, as the
// simulation, only those standing on its cell range.
struct FakeVehicles {
    std::vector<engine::SimVehicleView> views;
    FakeVehicles() {
        engine::forEachSimVehicleOverride = [this](engine::GridObj*, const std::function<void(const engine::SimVehicleView&)>& fn,
                                                   const engine::SimPickCull* cull) {
            for (const engine::SimVehicleView& v : views) {
                if (cull) {
                    const int c = static_cast<int>(std::floor((cull->columnOffset + v.pos.x) / cull->cellSize));
                    const int r = static_cast<int>(std::floor((cull->rowOffset + v.pos.z) / cull->cellSize));
                    if (c < cull->minColumn || c > cull->maxColumn || r < cull->minRow || r > cull->maxRow) continue;
                }
                fn(v);
            }
        };
    }
    ~FakeVehicles() { engine::forEachSimVehicleOverride = nullptr; }
    // A vehicle facing +x at `pos`, its box centred on it.
    void add(Object* object, Vec3 pos) {
        engine::SimVehicleView v;
        v.object = object;
        v.pos = v.centre = pos;
        v.dir = {1, 0, 0};
        v.halfSize = {1, 1, 2};
        views.push_back(v);
    }
};

// For the parent test to read: how often each named debug comparison ran and how often it differed.
void printCacheChecks(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const auto found = engine::itemCacheChecks().find(name);
        const engine::ItemCacheChecks c = found != engine::itemCacheChecks().end() ? found->second : engine::ItemCacheChecks{};
        std::printf("%s: checks %d differ %d\n", name, c.checks, c.differ);
    }
}

TEST(Picking, AVerticalSegmentMeetsTheItemThenTheCellUnderIt) {
    PickGame g;
    // Stored heights are file units: with base height 600 the item at 700 stands at map height 612.
    g.place({at(kBox, 10, 10, 700)}, 600);
    g.flatten(11, 11, 300);
    const Hit onItem = g.downOnCell(11, 11);
    EXPECT_EQ(onItem.item, 0);
    EXPECT_EQ(onItem.cellX, 11);
    EXPECT_EQ(onItem.cellZ, 11);
    EXPECT_EQ(onItem.level, 700 - 600 + 512);
    // The plate: (stored height + template height x 256 / 16) x cell size / 256 above the ground.
    EXPECT_NEAR(onItem.t, (100.0f - (700 + 16) * 3.0f / 256.0f) / 200.0f, 1e-6f);
    EXPECT_EQ(onItem.vehicle, nullptr);

    // Without view bit 0x10 the box is hidden; the terrain under it is hit, its level the cell's
    // height rounded to a whole cell: (300 + 128) & ~255.
    g.setViewMode(254 & ~0x10);
    const Hit ground = g.downOnCell(11, 11);
    EXPECT_EQ(ground.item, -1);
    EXPECT_EQ(ground.cellX, 11);
    EXPECT_EQ(ground.cellZ, 11);
    EXPECT_EQ(ground.level, 256);
    EXPECT_NEAR(ground.t, (100.0f - 300 * 3.0f / 256.0f) / 200.0f, 1e-6f);

    // Beside the map nothing is hit.
    const Hit outside = g.down(500, 500);
    EXPECT_FALSE(outside.t < 1.0f);
    EXPECT_EQ(outside.cellX, -1);
}

// Ground raised over a box's plate: in the default view mode (bit 1 set) the terrain is met by
// distance and hides the box; with bit 1 cleared the box wins whatever terrain lies before it.
TEST(Picking, RaisedGroundOverAnItemHidesItUnlessViewBit1IsCleared) {
    PickGame g;
    g.place({at(kBox, 10, 10)});
    g.flatten(11, 11, 1024);  // 12 units up; the plate lies at (512 + 16) x 3 / 256
    ASSERT_EQ(g.grid()->viewMode, 254u);
    const Hit ground = g.downOnCell(11, 11);
    EXPECT_EQ(ground.item, -1);
    EXPECT_EQ(ground.cellX, 11);
    EXPECT_EQ(ground.cellZ, 11);
    EXPECT_NEAR(ground.t, (100.0f - 12.0f) / 200.0f, 1e-6f);
    g.setViewMode(254 & ~0x2);
    const Hit item = g.downOnCell(11, 11);
    EXPECT_EQ(item.item, 0);
    EXPECT_NEAR(item.t, (100.0f - (512 + 16) * 3.0f / 256.0f) / 200.0f, 1e-6f);
}

// On a map of cell size 8 the plates and the terrain stand at their heights x 8 / 256: the bounds
// the pick skips by (the highest plate, each terrain tile's lowest and highest corner) scale too.
// Straight down onto each, and along shallow segments 40 units long that meet the high plate and
// the raised ground half-way, nowhere lower than 8 units under them.
TEST(Picking, ACellSizeOf8ScalesPlatesAndTerrain) {
    PickGame g;
    g.place({at(kBox, 10, 10, 2048), at(kBox, 20, 20)});
    g.map().cellSize = 8;
    g.flatten(5, 5, 1024);
    g.flatten(26, 6, -1024);
    const struct {
        const char* name;
        int x, z;
        bool slanted;
        int item;
        float y;  // of the hit
    } cases[] = {
        {"a high plate", 11, 11, false, 0, (2048 + 16) * 8.0f / 256.0f},
        {"a high plate along a shallow segment", 11, 11, true, 0, (2048 + 16) * 8.0f / 256.0f},
        {"a plate", 21, 21, false, 1, (512 + 16) * 8.0f / 256.0f},
        {"raised ground", 5, 5, false, -1, 32},
        {"raised ground along a shallow segment", 5, 5, true, -1, 32},
        {"a pit", 26, 6, false, -1, -32},
    };
    for (const auto& c : cases) {
        const auto [x, z] = g.cellCentre(c.x, c.z);
        const Hit h = c.slanted ? engine::intersectGrid(g.vm(), g.grid(), {x - 20, c.y + 4, z}, {x + 20, c.y - 4, z}, false, false,
                                                        engine::kNoPickLevel)
                                : g.down(x, z);
        EXPECT_EQ(h.item, c.item) << c.name;
        EXPECT_EQ(h.cellX, c.x) << c.name;
        EXPECT_NEAR(h.t, c.slanted ? 0.5f : (100.0f - c.y) / 200.0f, 1e-5f) << c.name;
    }
    // Level across the pit below the ground around it, from over its floor: the wall rising from
    // -32 to the ground's 16 over the next cell is met a third of the way up, 4 + 8/3 units on
    // (the pit's tile reaches down to its floor at this cell size).
    const auto [x, z] = g.cellCentre(26, 6);
    const Hit wall = engine::intersectGrid(g.vm(), g.grid(), {x, -16, z}, {x + 400, -16, z}, false, false, engine::kNoPickLevel);
    EXPECT_EQ(wall.item, -1);
    EXPECT_EQ(wall.cellX, 27);
    EXPECT_NEAR(wall.t, (4 + 8 / 3.0f) / 400, 1e-6f);
}

// What the pick passes over by its bounds, met where the bounds are closest, on every pick (the
// whole map's terrain range is used from the second pick on the same heights on):
// - the highest plate: a template 4 cells high (its plate 64 height units over the item's 512)
//   at cell size 16 lies at y 36 over cells 10 and 11, x -96 .. -64; shallow segments over the
//   two blocks of 16 cells meet it at x -80, half-way, and come below the plate's height only
//   over the other block;
// - a tile's lowest and highest corner: corner (10, 10) at 1500 and its neighbours at 512 make
//   cell (10, 10) a saddle whose fourth corner lies at 512 + 512 - 1500, below every corner; a
//   level segment at y 2 along v 0.95 from u 0.95 to 0.2 meets its surface
//   1500 - 988 u - 988 v = 2 x 256 / 3. The same mirrored about 512 (y 6): corner (10, 10) at
//   -476, the fourth corner at 1500 above every corner, the segment at y 10 meets it at that u;
// - the whole map's range at cell size 8: a 24 x 24 pit at -1024 (floor at y -32) on ground at
//   512, a segment inside it from y -29 to -33 meets the floor three quarters along.
TEST(Picking, WhatThePickPassesOverByItsBoundsIsMetAtTheirEdges) {
    struct Case {
        const char* name;
        void (*setUp)(PickGame&);
        Vec3 from, to;
        int item, cellX, cellZ;
        float t;
    };
    const auto tower = [](PickGame& g) {
        g.tpl("tower", {.width = 2, .length = 2, .type = 4, .height = 4});
        g.build({"tower"}, {at(0, 10, 10)});
        g.map().cellSize = 16;
    };
    const auto raisedCorner = [](PickGame& g) {
        g.place({});
        g.map().heights[10 * 32 + 10] = 1500;
    };
    const auto sunkCorner = [](PickGame& g) {
        g.place({});
        g.map().heights[10 * 32 + 10] = -476;
    };
    const auto pit = [](PickGame& g) {
        g.place({});
        g.map().cellSize = 8;
        for (int z = 4; z <= 28; ++z)
            for (int x = 4; x <= 28; ++x) g.map().heights[static_cast<std::size_t>(z) * 32 + x] = -1024;
    };
    const float u = (1500 - 0.95f * 988 - 2 * 256 / 3.0f) / 988;  // near 0.40
    const Case cases[] = {
        {"a template 4 cells high, a segment falling 6", tower, {-330, 39, -80}, {170, 33, -80}, 0, 11, 11, 0.5f},
        {"a template 4 cells high, a segment falling 1", tower, {-330, 36.5f, -80}, {170, 35.5f, -80}, 0, 11, 11, 0.5f},
        {"a saddle cell's low fourth corner", raisedCorner, {-18 + 3 * 0.95f, 2, -18 + 3 * 0.95f}, {-18 + 3 * 0.2f, 2, -18 + 3 * 0.95f},
         -1, 10, 10, (0.95f - u) / 0.75f},
        {"a saddle cell's high fourth corner", sunkCorner, {-18 + 3 * 0.95f, 10, -18 + 3 * 0.95f},
         {-18 + 3 * 0.2f, 10, -18 + 3 * 0.95f}, -1, 10, 10, (0.95f - u) / 0.75f},
        {"the floor of a wide pit at cell size 8", pit, {-90, -29, 4}, {90, -33, 4}, -1, 21, 16, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PickGame g;
        c.setUp(g);
        for (int pick = 0; pick < 3; ++pick) {
            SCOPED_TRACE(pick);
            const Hit h = engine::intersectGrid(g.vm(), g.grid(), c.from, c.to, false, false, engine::kNoPickLevel);
            EXPECT_EQ(h.item, c.item);
            EXPECT_EQ(h.cellX, c.cellX);
            EXPECT_EQ(h.cellZ, c.cellZ);
            EXPECT_NEAR(h.t, c.t, 1e-5f);
        }
    }
}

// Of items met at exactly one distance the lower index wins, with and without the vehicle pass.
TEST(Picking, OfTwoItemsAtOneDistanceTheLowerIndexWins) {
    PickGame g;
    g.place({at(kBox, 4, 4, 700), at(kBox, 22, 22), at(kBox, 22, 22), at(kBox, 21, 21)});
    for (const bool sims : {false, true}) {
        EXPECT_EQ(g.downOnCell(23, 23, sims).item, 1) << sims;
        EXPECT_EQ(g.downOnCell(22, 22, sims).item, 1) << sims;
        EXPECT_EQ(g.downOnCell(21, 21, sims).item, 3) << sims;
    }
}

TEST(Picking, WhichItemsTheTypeAndMarkersLetThrough) {
    const struct Case {
        const char* name;
        int type;
        const char* displayName;
        bool markers;
        bool hit;
    } cases[] = {
        {"an ordinary type", 4, "", false, true},
        {"type 20 without a name", 20, "", false, false},
        {"type 20 with a name", 20, "Town hall", false, true},
        {"type 20 with markers shown", 20, "", true, true},
        {"a marker (21) with a name", 21, "Depot", false, false},
        {"a marker (21) with markers shown", 21, "", true, true},
        {"type 0 without a name", 0, "", false, false},
        {"type 0 with a name", 0, "Park", false, true},
    };
    for (const Case& c : cases) {
        PickGame g;
        g.place({at(kSign, 5, 5)}, 512, c.displayName);
        g.vm().setMember(g.objects["sign"], u"type", Value::integer(c.type));
        g.vm().setMember(Value::object(g.grid()), u"showMarkers", Value::boolean(c.markers));
        EXPECT_EQ(g.downOnCell(5, 5).item == 0, c.hit) << c.name;
    }
}

TEST(Picking, AVehicleAtTheItemsDistanceWinsAndPicksOnlyWithSims) {
    PickGame g;
    g.place({at(kBox, 10, 10)});
    const auto [x, z] = g.cellCentre(11, 11);
    const Hit item = g.down(x, z, true);
    ASSERT_EQ(item.item, 0);
    // The vehicle's roof plane (0.8 above its position) lies 2 units below the plate: pulled 2
    // units toward the eye, its hit falls on the item's, and the vehicles are looked at first.
    const float plateY = (512 + 16) * 3.0f / 256.0f;
    FakeVehicles vehicles;
    script::Ref<Object> tram = g.vm().newObject(g.vm().findClass("gsObject"), nullptr);
    vehicles.add(tram.get(), {x, plateY - 2.8f, z});
    const Hit tie = g.down(x, z, true);
    EXPECT_NEAR(tie.t, item.t, 1e-6f);
    EXPECT_EQ(tie.vehicle, tram.get());
    EXPECT_EQ(tie.item, -1);
    EXPECT_EQ(tie.cellX, 11);
    EXPECT_EQ(tie.level, static_cast<int>(std::lround((plateY - 2.8f) / 3.0f * 256.0f)));
    // Lower by a tenth, it lies behind the plate.
    vehicles.views[0].pos.y = vehicles.views[0].centre.y = plateY - 2.9f;
    EXPECT_EQ(g.down(x, z, true).item, 0);
    vehicles.views[0].pos.y = vehicles.views[0].centre.y = plateY + 5;
    // Without the sims step, and through the tool pick, vehicles are never reported.
    EXPECT_EQ(g.down(x, z, false).item, 0);
    g.lookDownAt(g.view(), x, z);
    const engine::ToolPick pick = engine::toolPick(g.vm(), g.control(), 5, 5, false);
    EXPECT_TRUE(pick.hit);
    EXPECT_EQ(pick.item, 0);
    EXPECT_NEAR(pick.point.y, plateY, 1e-3f);
    // Far from the segment's cells the vehicle is not looked at.
    vehicles.views[0].pos = vehicles.views[0].centre = {x + 30, plateY + 5, z};
    EXPECT_EQ(g.down(x, z, true).item, 0);
}

// A vehicle met at exactly the item's distance wins. The vehicle's roof lies 2 units below the
// plate (its hit is pulled 2 units toward the eye); the segment's top and the vehicle's height are
// moved by a few floats until the vehicle's hit, with the box hidden, falls on the very float of
// the box's hit.
TEST(Picking, AVehicleExactlyTiedWithAnItemWins) {
    PickGame g;
    g.place({at(kBox, 10, 10)});
    const auto [cx, cz] = g.cellCentre(11, 11);
    const float x = cx, z = cz;
    float top = 64;
    const auto down = [&] { return engine::intersectGrid(g.vm(), g.grid(), {x, top, z}, {x, -64, z}, false, true, engine::kNoPickLevel); };
    FakeVehicles vehicles;
    script::Ref<Object> tram = g.vm().newObject(g.vm().findClass("gsObject"), nullptr);
    const float plateY = (512 + 16) * 3.0f / 256.0f;
    vehicles.add(tram.get(), {x, plateY - 2.8f, z});
    Hit item;
    bool tied = false;
    for (int j = 0; j < 64 && !tied; ++j) {
        top = 64.0f + 0.001f * static_cast<float>(j);
        vehicles.views[0].pos.x = vehicles.views[0].centre.x = x + 30;
        g.setViewMode(254);
        item = down();
        ASSERT_EQ(item.item, 0);
        vehicles.views[0].pos.x = vehicles.views[0].centre.x = x;
        g.setViewMode(254 & ~0x10);
        for (int k = -24; k <= 24 && !tied; ++k) {
            float y = plateY - 2.8f;
            for (int i = 0; i < std::abs(k); ++i) y = std::nextafter(y, k > 0 ? 100.0f : -100.0f);
            vehicles.views[0].pos.y = vehicles.views[0].centre.y = y;
            const Hit alone = down();
            tied = alone.vehicle == tram.get() && alone.t == item.t;
        }
    }
    ASSERT_TRUE(tied);
    g.setViewMode(254);
    const Hit tie = down();
    EXPECT_EQ(tie.t, item.t);
    EXPECT_EQ(tie.vehicle, tram.get());
    EXPECT_EQ(tie.item, -1);
}

TEST(Picking, LinkedPartsReportTheEndOfTheirChain) {
    PickGame g;
    // Item 1 stands for its parent (link bits 0x2000000 | 0x4000000): the hit reports item 0 with
    // the level of item 1; its plate lies 1 unit higher for the link.
    g.place({at(kBox, 2, 2), at(kBox, 10, 10, 768, 0x6000000, 1)});
    const Hit h = g.downOnCell(11, 11);
    EXPECT_EQ(h.item, 0);
    EXPECT_EQ(h.level, 768);
    EXPECT_NEAR(h.t, (100.0f - (1 + (768 + 16) * 3.0f / 256.0f)) / 200.0f, 1e-6f);
    // Two parts that name each other: the pick still ends, on one of them.
    g.place({at(kBox, 2, 2, 512, 0x6000000, 2), at(kBox, 10, 10, 768, 0x6000000, 1)});
    const int item = g.downOnCell(11, 11).item;
    EXPECT_TRUE(item == 0 || item == 1) << item;
}

TEST(Picking, ALevelPicksOnItsPlaneAndOnlyLevelItems) {
    PickGame g;
    // The ramp's plate stands above the level's plane; the box's would too.
    g.place({at(kBox, 4, 4, 1536), at(kRamp, 20, 20, 1536)});
    const int level = 1024;
    const Hit box = g.downOnCell(5, 5, false, level);
    EXPECT_EQ(box.item, -1);
    EXPECT_EQ(box.cellX, 5);
    EXPECT_EQ(box.level, level);
    EXPECT_NEAR(box.t, (100.0f - 12.0f) / 200.0f, 1e-6f);  // the plane at 1024 x 3 / 256
    const Hit ramp = g.downOnCell(21, 21, false, level);
    EXPECT_EQ(ramp.item, 1);
    EXPECT_EQ(ramp.level, 1536);
    // Without a level the box is hit too.
    EXPECT_EQ(g.downOnCell(5, 5).item, 0);
}

TEST(Picking, ARemovedItemIsMissedThroughTheIncrementalUpdate) {
    PickGame g;
    g.place({at(kBox, 10, 10), at(kBox, 20, 20)});
    ASSERT_EQ(g.downOnCell(10, 10).item, 0);
    const std::uint64_t stamp = engine::pickCache(g.vm(), g.grid()).changeStamp;
    const std::vector<std::uint32_t> before = engine::pickCache(g.vm(), g.grid()).buckets[0];
    {
        engine::GridEditBatch batch(g.vm(), g.grid());
        engine::gridEditRemoveItem(g.vm(), g.grid(), 0);
    }
    ASSERT_TRUE(g.map().items[0].removed);
    EXPECT_EQ(g.downOnCell(10, 10).item, -1);
    EXPECT_EQ(g.downOnCell(21, 21).item, 1);
    const engine::PickCache& cache = engine::pickCache(g.vm(), g.grid());
    EXPECT_GT(cache.changeStamp, stamp);
    EXPECT_EQ(cache.blockSize, 16);
    EXPECT_EQ(before, std::vector<std::uint32_t>{0});
    EXPECT_TRUE(cache.buckets[0].empty());
}

// Run by TheCheckedUpdateAgreesWithARebuild with VESK_DEBUG_ITEM_CACHES set.
TEST(PickingChild, DISABLED_CheckedIncrementalUpdate) {
    if (!test::isChildProcess()) return;
    PickGame g;
    g.place({at(kBox, 10, 10), at(kBox, 20, 20)});
    g.downOnCell(10, 10);
    {
        engine::GridEditBatch batch(g.vm(), g.grid());
        engine::gridEditRemoveItem(g.vm(), g.grid(), 0);
    }
    std::printf("after the removal: item %d\n", g.downOnCell(10, 10).item);
    const engine::ItemCacheChecks checks = engine::itemCacheChecks().at("picking");
    std::printf("picking checks %d differ %d\n", checks.checks, checks.differ);
}

TEST(Picking, TheCheckedUpdateAgreesWithARebuild) {
    test::ChildOptions o;
    o.env["VESK_DEBUG_ITEM_CACHES"] = "1";
    const test::ChildResult r = test::runTestInChild("PickingChild.DISABLED_CheckedIncrementalUpdate", o);
    EXPECT_THAT(r.out, HasSubstr("after the removal: item -1\n"));
    EXPECT_THAT(r.out, HasSubstr("picking checks 1 differ 0\n"));
}

// Run by TheFastPickAgreesWithThePlainPass with VESK_DEBUG_ITEM_CACHES set: every pick is made
// both by the blocks' plate trees and by the plain pass over every item of the blocks (and the
// cells walk both stopping past the hit and to its end), and the two compared. The map's 2 x 2
// blocks of 16 cells meet at cells 16: boxes straddle the seams, overlap at one height across
// them (items 8 and 9: the first block's box wins the tie), lie twice on one spot (the lower index wins), stand on
// other heights and on the level plane; items are removed and added between the sweeps, and
// stand-in vehicles move. The picks with vehicles are also made with the vehicles first on the
// whole segment, then the items, then the cells, and compared.
TEST(PickingChild, DISABLED_FastPickAgainstThePlainPass) {
    if (!test::isChildProcess()) return;
    PickGame g;
    std::vector<Item> items;
    for (int x = 12; x <= 19; ++x) items.push_back(at(kBox, x, 15, 512 + 40 * (x % 3)));
    items.push_back(at(kBox, 15, 8));
    items.push_back(at(kBox, 16, 8));
    items.push_back(at(kBox, 22, 22));
    items.push_back(at(kBox, 22, 22));
    items.push_back(at(kBox, 15, 15, 700));
    items.push_back(at(kBox, 0, 0));
    items.push_back(at(kBox, 30, 30));
    items.push_back(at(kSign, 16, 16, 600));
    items.push_back(at(kRamp, 8, 20, 512, kPickOnLevel));
    items.push_back(at(kRamp, 16, 24, 512, kPickOnLevel));
    // Raises the top of the second block's tree above the first's, so that a steep segment looks
    // in the second block first and meets item 9 before item 8 at the same distance.
    items.push_back(at(kBox, 28, 4, 900));
    g.place(items, 512, "Kiosk");
    for (int z = 0; z <= 32; ++z)
        for (int x = 0; x <= 32; ++x)
            g.map().heights[static_cast<std::size_t>(std::min(z, 31)) * 32 + std::min(x, 31)] =
                static_cast<std::int16_t>(200 * std::sin(x * 0.4) + 150 * std::cos(z * 0.3));
    g.vm().setMember(Value::object(g.view()), u"editMode", Value::integer(1));
    FakeVehicles vehicles;
    script::Ref<Object> bus = g.vm().newObject(g.vm().findClass("gsObject"), nullptr);
    vehicles.add(bus.get(), {0, 8, 0});
    std::uint64_t picks = 0, segments = 0, hits = 0;
    const auto sweep = [&](float step) {
        // The pointer over the view from above three spots, then slanted segments with the
        // vehicles and on a level.
        for (const auto& [cx, cz] : {std::pair{16, 16}, std::pair{8, 24}, std::pair{23, 9}}) {
            g.lookDownAtCell(g.view(), cx, cz);
            for (float y = 0; y <= 10; y += 0.37f)
                for (float x = 0; x <= 10; x += 0.37f) g.moveTo(x, y), ++picks;
        }
        for (float a = 0; a < 6.2831853f; a += step) {
            vehicles.views[0].pos = vehicles.views[0].centre = {12 * std::cos(a), 6, 12 * std::sin(3 * a)};
            for (float r = 0; r <= 40; r += 2.5f) {
                const Vec3 from{r * std::cos(a) - 20, 40, r * std::sin(2 * a)};
                const Vec3 to{from.x + 60 * std::cos(a + 1), -30, from.z + 60 * std::sin(a + 1)};
                for (const int level : {engine::kNoPickLevel, 600}) {
                    hits += engine::intersectGrid(g.vm(), g.grid(), from, to, false, true, level).t < 1.0f;
                    ++picks, ++segments;
                }
            }
        }
    };
    sweep(0.05f);
    {
        engine::GridEditBatch batch(g.vm(), g.grid());
        engine::gridEditRemoveItem(g.vm(), g.grid(), 3);
        engine::gridEditRemoveItem(g.vm(), g.grid(), 9);
        engine::gridEditAddItem(g.vm(), g.grid(), "box", 16, 650, 14, 0, 0, -1, false);
        engine::gridEditAddItem(g.vm(), g.grid(), "box", 3, 512, 28, 1, 0, -1, false);
    }
    sweep(0.07f);
    g.setViewMode(254 | 0x2);
    sweep(0.11f);
    // Straight down onto a corner of the standing bus's rectangle (y 8.8, x and z within 2 and
    // 1.3 of it), ending short of it: met while the pulled-back hit still lies on the segment.
    vehicles.views[0].pos = vehicles.views[0].centre = {0, 8, 0};
    std::printf("short of the bus:");
    for (const float gap : {0.5f, 1.5f, 1.99f, 2.1f}) {
        const engine::Hit h = engine::intersectGrid(g.vm(), g.grid(), {1.95f, 30, 1.25f}, {1.95f, 8.8f + gap, 1.25f}, false, true,
                                                    engine::kNoPickLevel);
        std::printf(" %s", h.vehicle == bus.get() ? "bus" : "none");
        ++picks;
    }
    std::printf("\n");
    std::printf("picks %llu segments %llu hits %llu\n", static_cast<unsigned long long>(picks),
                static_cast<unsigned long long>(segments), static_cast<unsigned long long>(hits));
    printCacheChecks({"pick tree", "pick cells", "pick vehicles", "pick order"});
}

TEST(Picking, TheFastPickAgreesWithThePlainPass) {
    test::ChildOptions o;
    o.env["VESK_DEBUG_ITEM_CACHES"] = "1";
    const test::ChildResult r = test::runTestInChild("PickingChild.DISABLED_FastPickAgainstThePlainPass", o);
    int picks = 0, segments = 0, hits = 0, treeChecks = 0, treeDiffer = -1, cellChecks = 0, cellDiffer = -1;
    int vehicleChecks = 0, vehicleDiffer = -1, orderChecks = 0, orderDiffer = -1;
    const std::size_t p = r.out.find("picks "), t = r.out.find("pick tree: "), c = r.out.find("pick cells: ");
    const std::size_t v = r.out.find("pick vehicles: "), o2 = r.out.find("pick order: ");
    ASSERT_NE(p, std::string::npos) << r.out << r.err;
    ASSERT_NE(t, std::string::npos) << r.out << r.err;
    ASSERT_NE(c, std::string::npos) << r.out << r.err;
    ASSERT_NE(v, std::string::npos) << r.out << r.err;
    std::sscanf(r.out.c_str() + p, "picks %d segments %d hits %d", &picks, &segments, &hits);
    std::sscanf(r.out.c_str() + t, "pick tree: checks %d differ %d", &treeChecks, &treeDiffer);
    std::sscanf(r.out.c_str() + c, "pick cells: checks %d differ %d", &cellChecks, &cellDiffer);
    std::sscanf(r.out.c_str() + v, "pick vehicles: checks %d differ %d", &vehicleChecks, &vehicleDiffer);
    ASSERT_NE(o2, std::string::npos) << r.out << r.err;
    std::sscanf(r.out.c_str() + o2, "pick order: checks %d differ %d", &orderChecks, &orderDiffer);
    EXPECT_THAT(r.out, HasSubstr("short of the bus: bus bus bus none\n"));
    EXPECT_GT(orderChecks, segments);
    EXPECT_EQ(orderDiffer, 0) << r.out;
    EXPECT_GT(vehicleChecks, segments);
    EXPECT_EQ(vehicleDiffer, 0) << r.out;
    EXPECT_GT(segments, 5000);
    EXPECT_GT(hits, segments / 2);
    EXPECT_EQ(treeChecks, picks);
    EXPECT_GT(cellChecks, picks / 4);
    EXPECT_EQ(treeDiffer, 0) << r.out;
    EXPECT_EQ(cellDiffer, 0) << r.out;
}

// Run by TheFastPickAgreesWithThePlainPassOnAWideMap with VESK_DEBUG_ITEM_CACHES set: on a map of
// 10 x 6 blocks with plates wider than a block's seam (5 x 3 halls, turned, and 3 x 1 masts whose
// plate reaches a cell below their anchor), long segments in every direction, along block seams
// and straight along x or z, are picked with and without the vehicles, the items both by the
// blocks near the segment and by the plain pass over every block of its box; items are removed
// and added (some higher than any before) between the sweeps as the tools edit them.
TEST(PickingChild, DISABLED_WideMapAgainstThePlainPass) {
    if (!test::isChildProcess()) return;
    ItemGame g("$g = new_grid(this);\n$g.setSize(160, 96);\n");
    g.tpl("hall", {.width = 5, .length = 3, .type = 4});
    g.tpl("box", {.width = 2, .length = 2, .type = 4});
    g.tpl("mast", {.width = 3, .length = 1, .type = 21, .height = 5});
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> cellX(0, 159), cellZ(0, 95), height(0, 1400), turn(0, 3), kind(0, 2);
    std::vector<Item> items;
    for (int i = 0; i < 500; ++i)
        items.push_back(at(static_cast<std::uint16_t>(kind(rng)), cellX(rng), cellZ(rng), height(rng), 0, 0, turn(rng)));
    // On block seams and the map's edges.
    for (const auto& [x, z] : {std::pair{15, 15}, std::pair{16, 31}, std::pair{47, 0}, std::pair{159, 95}, std::pair{0, 80}})
        items.push_back(at(0, x, z, 900, 0, 0, 1));
    g.build({"hall", "box", "mast"}, items);
    for (int z = 0; z < 96; ++z)
        for (int x = 0; x < 160; ++x)
            g.map().heights.set(static_cast<std::size_t>(z) * 160 + x, static_cast<std::int16_t>(250 * std::sin(x * 0.3) * std::cos(z * 0.2)));
    g.vm().setMember(Value::object(g.grid()), u"showMarkers", Value::boolean(true));
    g.vm().setMember(Value::object(g.grid()), u"viewMode", Value::integer(254));
    FakeVehicles vehicles;
    std::uniform_real_distribution<float> spotX(-250, 250), spotZ(-150, 150), unit(0, 1);
    std::uint64_t picks = 0, itemHits = 0;
    const auto sweep = [&] {
        for (int i = 0; i < 1200; ++i) {
            Vec3 from{spotX(rng), 20 + 30 * unit(rng), spotZ(rng)};
            const float a = unit(rng) * 6.2831853f, reach = 20 + 250 * unit(rng);
            Vec3 to{from.x + reach * std::cos(a), -10 * unit(rng), from.z + reach * std::sin(a)};
            switch (i % 4) {
            case 0:  // straight along z
                to.x = from.x;
                break;
            case 1:  // straight along x, on a block seam
                from.z = to.z = (16.0f * static_cast<float>(i % 6) - 48) * 3;
                break;
            default:
                break;
            }
            const engine::Hit h = engine::intersectGrid(g.vm(), g.grid(), from, to, false, (i & 8) != 0, engine::kNoPickLevel);
            itemHits += h.item >= 0;
            ++picks;
        }
    };
    sweep();
    {
        engine::GridEditBatch batch(g.vm(), g.grid());
        for (std::uint32_t i = 0; i < 500; i += 7) engine::gridEditRemoveItem(g.vm(), g.grid(), i);
        for (int i = 0; i < 60; ++i)
            engine::gridEditAddItem(g.vm(), g.grid(), i % 2 ? "hall" : "mast", cellX(rng), height(rng), cellZ(rng), turn(rng), 0, -1, false);
        // Higher than any item before: the segments starting low pass under them.
        for (int i = 0; i < 40; ++i)
            engine::gridEditAddItem(g.vm(), g.grid(), "hall", cellX(rng), 2400 + 40 * i, cellZ(rng), turn(rng), 0, -1, false);
    }
    sweep();
    std::printf("picks %llu item hits %llu\n", static_cast<unsigned long long>(picks), static_cast<unsigned long long>(itemHits));
    printCacheChecks({"pick tree", "pick cells"});
}

TEST(Picking, TheFastPickAgreesWithThePlainPassOnAWideMap) {
    test::ChildOptions o;
    o.env["VESK_DEBUG_ITEM_CACHES"] = "1";
    const test::ChildResult r = test::runTestInChild("PickingChild.DISABLED_WideMapAgainstThePlainPass", o);
    int picks = 0, itemHits = 0, treeChecks = 0, treeDiffer = -1, cellChecks = 0, cellDiffer = -1;
    const std::size_t p = r.out.find("picks "), t = r.out.find("pick tree: "), c = r.out.find("pick cells: ");
    ASSERT_NE(p, std::string::npos) << r.out << r.err;
    ASSERT_NE(t, std::string::npos) << r.out << r.err;
    ASSERT_NE(c, std::string::npos) << r.out << r.err;
    std::sscanf(r.out.c_str() + p, "picks %d item hits %d", &picks, &itemHits);
    std::sscanf(r.out.c_str() + t, "pick tree: checks %d differ %d", &treeChecks, &treeDiffer);
    std::sscanf(r.out.c_str() + c, "pick cells: checks %d differ %d", &cellChecks, &cellDiffer);
    EXPECT_EQ(picks, 2400);
    EXPECT_GT(itemHits, picks / 10) << r.out;
    EXPECT_LT(itemHits, picks / 2) << r.out;
    EXPECT_EQ(treeChecks, picks);
    EXPECT_GT(cellChecks, picks / 10);
    EXPECT_EQ(treeDiffer, 0) << r.out;
    EXPECT_EQ(cellDiffer, 0) << r.out;
}

// Run by TerrainEditsBetweenPicksAgreeWithTheWholeWalk with VESK_DEBUG_ITEM_CACHES set: every
// pick walks the cells both to the segment's end testing each and the fast way (stopping past
// the hit, passing by the terrain tiles the segment misses), and orders vehicles, items and cells
// both ways. Random segments (steep, slanted, grazing just above the ground, along tile seams, across
// creases) sweep rolling terrain; between sweeps the terrain tool's shift drag raises and lowers a hill as the
// pointer events arrive, and a drag back restores the saved terrain; a last sweep is made with
// view mode bit 1 clear.
TEST(PickingChild, DISABLED_TerrainEditsAgainstTheWholeWalk) {
    if (!test::isChildProcess()) return;
    PickGame g;
    g.place({at(kBox, 6, 6, 900), at(kBox, 20, 12, 1400), at(kRamp, 12, 24, 512, kPickOnLevel)});
    // Rolling, with one 8 x 8 tile of creases (cells 24..31, 0..7): there a cell rises to 400
    // on two corners from 0 on the third, so that its surface's fourth corner stands at 800.
    for (int z = 0; z < 32; ++z)
        for (int x = 0; x < 32; ++x)
            g.map().heights.set(static_cast<std::size_t>(z) * 32 + x,
                                x >= 24 && z < 8 ? static_cast<std::int16_t>(400 * ((x + z) % 2))
                                                 : static_cast<std::int16_t>(300 * std::sin(x * 0.5) * std::cos(z * 0.35)));
    FakeVehicles vehicles;
    script::Ref<Object> bus = g.vm().newObject(g.vm().findClass("gsObject"), nullptr);
    vehicles.add(bus.get(), {-20, 4, 10});
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> spot(-52, 52), unit(0, 1);
    std::uint64_t segments = 0, walked = 0, terrainHits = 0;
    const auto ground = [&](float x, float z) {
        const int cx = std::clamp(static_cast<int>(x / 3 + 16), 0, 31), cz = std::clamp(static_cast<int>(z / 3 + 16), 0, 31);
        return static_cast<float>(g.map().heights[static_cast<std::size_t>(cz) * 32 + cx]) * 3 / 256;
    };
    const auto sweep = [&] {
        for (int i = 0; i < 1500; ++i) {
            const float x = spot(rng), z = spot(rng), a = unit(rng) * 6.2831853f, reach = 2 + 80 * unit(rng);
            Vec3 from{x, 0, z}, to{x + reach * std::cos(a), 0, z + reach * std::sin(a)};
            switch (i % 5) {
            case 0:  // steep
                from.y = 30 + 20 * unit(rng), to.y = -20;
                break;
            case 1:  // slanted
                from.y = 10 + 10 * unit(rng), to.y = -5 * unit(rng);
                break;
            case 2:  // grazing: from just above the ground to just above or below it
                from.y = ground(from.x, from.z) + 0.05f + unit(rng), to.y = ground(to.x, to.z) - 0.5f + unit(rng);
                break;
            case 3:  // along a seam of the 8-cell tiles, straight or slightly slanted
                from.x = (8.0f * static_cast<float>(i % 7) - 16) * 3, to.x = from.x + (i % 3) * 0.001f;
                from.y = 8, to.y = -8;
                break;
            default:  // across the creases, below the tops of their surfaces and above their corners
                from = {20, 4.8f + 4.5f * unit(rng), -47 + 22 * unit(rng)};
                to = {50, from.y - 0.5f + unit(rng), -47 + 22 * unit(rng)};
            }
            const Hit h = engine::intersectGrid(g.vm(), g.grid(), from, to, false, (i & 8) != 0, engine::kNoPickLevel);
            const bool onTerrain = h.item < 0 && !h.vehicle;
            walked += onTerrain;
            terrainHits += onTerrain && h.t < 1.0f;
            ++segments;
        }
    };
    sweep();
    g.vm().setMember(Value::object(g.view()), u"editMode", Value::integer(2));
    g.vm().setMember(Value::object(g.view()), u"toolSize", Value::integer(3));
    const std::vector<std::int16_t> saved = g.map().heights;
    g.lookDownAt(g.view(), 0, 0);  // the grid point (16, 16), where the round brush centres
    g.moveTo(5, 5);
    g.control()->mouseDown(g.vm(), 5, 5, 0x8F, 0);
    for (const float y : {-25.0f, -60.0f, 40.0f, 5.0f}) {
        g.moveTo(5, y);
        std::printf("drag to %g: centre %d\n", static_cast<double>(y), g.map().heights[16 * 32 + 16] - saved[16 * 32 + 16]);
        sweep();
    }
    g.control()->mouseUp(g.vm(), 5, 5, 0x8F, 0);
    std::printf("restored %s\n", g.map().heights == saved ? "yes" : "no");
    // Without view mode bit 1 the terrain counts only when nothing else is met.
    g.setViewMode(254 & ~0x2);
    sweep();
    std::printf("segments %llu walked %llu terrain %llu\n", static_cast<unsigned long long>(segments),
                static_cast<unsigned long long>(walked), static_cast<unsigned long long>(terrainHits));
    printCacheChecks({"pick cells", "pick order"});
}

TEST(Picking, TerrainEditsBetweenPicksAgreeWithTheWholeWalk) {
    test::ChildOptions o;
    o.env["VESK_DEBUG_ITEM_CACHES"] = "1";
    const test::ChildResult r = test::runTestInChild("PickingChild.DISABLED_TerrainEditsAgainstTheWholeWalk", o);
    // The drag raises the centre, lowers it, and back at the press height the terrain is as it was.
    EXPECT_THAT(r.out, HasSubstr("drag to -25: centre 512\ndrag to -60: centre 1024\ndrag to 40: centre -512\ndrag to 5: centre 0\n"))
        << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("restored yes\n"));
    int segments = 0, walked = 0, terrain = 0, cellChecks = 0, cellDiffer = -1, orderChecks = 0, orderDiffer = -1;
    const std::size_t p = r.out.find("segments "), c = r.out.find("pick cells: "), o2 = r.out.find("pick order: ");
    ASSERT_NE(p, std::string::npos) << r.out << r.err;
    ASSERT_NE(c, std::string::npos) << r.out << r.err;
    ASSERT_NE(o2, std::string::npos) << r.out << r.err;
    std::sscanf(r.out.c_str() + p, "segments %d walked %d terrain %d", &segments, &walked, &terrain);
    std::sscanf(r.out.c_str() + c, "pick cells: checks %d differ %d", &cellChecks, &cellDiffer);
    std::sscanf(r.out.c_str() + o2, "pick order: checks %d differ %d", &orderChecks, &orderDiffer);
    EXPECT_EQ(segments, 9000);
    EXPECT_GT(terrain, segments / 3);
    EXPECT_GE(cellChecks, walked);
    EXPECT_GT(orderChecks, segments / 3);
    EXPECT_EQ(cellDiffer, 0) << r.out;
    EXPECT_EQ(orderDiffer, 0) << r.out;
}

// A segment that passes above flat ground, picked until the walk knows the ground's heights; the
// terrain tool then raises a hill under it, and the segment meets the hill.
TEST(Picking, AHillRaisedAfterPicksIsMet) {
    PickGame g;
    g.place({});
    for (std::size_t i = 0; i < 32 * 32; ++i) g.map().heights.set(i, 0);
    const Vec3 from{-40, 6, 0.5f}, to{40, 5, 0.5f};
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(engine::intersectGrid(g.vm(), g.grid(), from, to, false, false, engine::kNoPickLevel).t < 1.0f);
    g.vm().setMember(Value::object(g.view()), u"editMode", Value::integer(2));
    g.vm().setMember(Value::object(g.view()), u"toolSize", Value::integer(3));
    g.lookDownAt(g.view(), 0, 0);
    g.moveTo(5, 5);
    g.control()->mouseDown(g.vm(), 5, 5, 0x8F, 0);
    g.moveTo(5, -60);
    g.control()->mouseUp(g.vm(), 5, -60, 0x8F, 0);
    ASSERT_EQ(g.map().heights[16 * 32 + 16], 1024);
    for (int i = 0; i < 3; ++i) {
        const Hit h = engine::intersectGrid(g.vm(), g.grid(), from, to, false, false, engine::kNoPickLevel);
        EXPECT_LT(h.t, 1.0f);
        EXPECT_LT(std::abs(h.cellX - 16), 4) << h.cellX;
        EXPECT_EQ(h.cellZ, 16);
    }
}

// Run by the cull switch tests with VESK_DEBUG_NO_PICK_CULL set: a stand-in simulation that
// passes over every vehicle when given a cull (wrongly: one lies on the segment) prints what each
// pick was given and found.
TEST(PickingChild, DISABLED_CullSwitch) {
    if (!test::isChildProcess()) return;
    PickGame g;
    g.place({});
    script::Ref<Object> bus = g.vm().newObject(g.vm().findClass("gsObject"), nullptr);
    engine::SimVehicleView v;
    v.object = bus.get();
    v.pos = v.centre = {1.5f, 10, 1.5f};  // above the ground at height 512 (y 6)
    v.dir = {1, 0, 0};
    v.halfSize = {1, 1, 2};
    engine::forEachSimVehicleOverride = [&](engine::GridObj*, const std::function<void(const engine::SimVehicleView&)>& fn,
                                            const engine::SimPickCull* cull) {
        std::printf("cull %s\n", cull ? "given" : "none");
        if (!cull) fn(v);
    };
    const Hit h = g.down(1.5f, 1.5f, true);
    std::printf("vehicle %s\n", h.vehicle == bus.get() ? "hit" : "missed");
    engine::forEachSimVehicleOverride = nullptr;
}

TEST(Picking, TheCullSwitch) {
    const struct {
        const char* value;
        const char* calls;
        const char* found;
        bool logged;
    } cases[] = {
        {nullptr, "cull given\n", "vehicle missed\n", false},
        {"check", "cull given\ncull none\n", "vehicle missed\n", true},
        {"1", "cull none\n", "vehicle hit\n", false},
    };
    for (const auto& c : cases) {
        test::ChildOptions o;
        if (c.value) o.env["VESK_DEBUG_NO_PICK_CULL"] = c.value;
        const test::ChildResult r = test::runTestInChild("PickingChild.DISABLED_CullSwitch", o);
        const std::string which = c.value ? c.value : "unset";
        EXPECT_THAT(r.out, HasSubstr(c.calls)) << which << "\n" << r.out;
        EXPECT_THAT(r.out, HasSubstr(c.found)) << which;
        const std::string all = r.out + r.err;
        EXPECT_EQ(all.find("pick cull: t 1.00000 vehicle (nil) character (nil), without the cull t 0.") != std::string::npos,
                  c.logged)
            << which << "\n" << all;
    }
}

// Run by TheDebugSwitchLogsNewPicks with VESK_DEBUG_PICK set: the select mode over the box, twice.
TEST(PickingChild, DISABLED_DebugPick) {
    if (!test::isChildProcess()) return;
    PickGame g;
    g.place({at(kBox, 10, 10)});
    g.lookDownAtCell(g.view(), 11, 11);
    g.moveTo(5, 5);
    g.moveTo(5, 5);
}

TEST(Picking, TheDebugSwitchLogsNewPicks) {
    test::ChildOptions o;
    o.env["VESK_DEBUG_PICK"] = "1";
    const test::ChildResult r = test::runTestInChild("PickingChild.DISABLED_DebugPick", o);
    EXPECT_THAT(r.out + r.err, HasSubstr("pick (5,5): t 0.1173 cell 11,11 item 0 box vehicle"));
    EXPECT_EQ(test::occurrences(r.out + r.err, "pick (5,5)"), 1u) << "only a new object is logged";
}

TEST(Picking, FarAndNonFiniteSegmentsAreHandled) {
    PickGame g;
    g.place({at(kBox, 10, 10)});
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const struct Case {
        const char* name;
        Vec3 from, to;
    } empty[] = {
        {"an eye at 1e30", {1e30f, 1e30f, 1e30f}, {0, -100, 0}},
        {"an eye at NaN", {nan, 50, 0}, {0, -100, 0}},
        {"an end at infinity", {0, 50, 0}, {inf, -100, 0}},
    };
    for (const Case& c : empty) {
        const Hit h = engine::intersectGrid(g.vm(), g.grid(), c.from, c.to, false, true, engine::kNoPickLevel);
        EXPECT_FALSE(h.t < 1.0f) << c.name;
        EXPECT_EQ(h.cellX, -1) << c.name;
    }
    // A long segment that starts far off the map still finds the ground it crosses.
    const auto [x, z] = g.cellCentre(20, 20);
    const Hit far = engine::intersectGrid(g.vm(), g.grid(), {x - 1e7f, 1e6f, z}, {x + 1e7f, -1e6f, z}, false, false,
                                          engine::kNoPickLevel);
    EXPECT_TRUE(far.t < 1.0f);
    EXPECT_EQ(far.cellZ, 20);
}

TEST(Picking, WalkersAreHitWithinOneUnitOfTheLine) {
    std::vector<SimCitizen> people{townCitizen(10, 0)};
    people[0].walker = 1;
    SimWalker walker = townWalker(0, 0, {}, 0);
    walker.pos[0] = -20.5f;
    walker.pos[2] = 1.5f;
    TownMap map = Citizenry::map(people);
    map.sections[1] = walkersSection({"walker"}, {walker});
    Town t(map);
    engine::GridObj* grid = t.g.grid();
    ASSERT_FALSE(t.s().walkers.empty());
    const Vec3 feet = t.s().walkers[0].pos;
    auto across = [&](float dz) {
        // A segment along x, one unit above the feet, `dz` beside the walker.
        return engine::intersectGrid(t.g.vm(), grid, {feet.x - 10, feet.y + 1, feet.z + dz},
                                     {feet.x + 10, feet.y + 1, feet.z + dz}, true, true, engine::kNoPickLevel);
    };
    const Hit near = across(0.5f);
    ASSERT_NE(near.character, nullptr);
    EXPECT_EQ(near.character, engine::simCharacterController(grid, 0));
    EXPECT_EQ(near.vehicle, nullptr);
    // Hit value (|eye - point| - 2 + distance to the line) / segment length.
    EXPECT_NEAR(near.t, (std::sqrt(100.0f + 0.25f) - 2 + 0.5f) / 20.0f, 1e-5f);
    EXPECT_EQ(across(1.0f).character, nullptr);
    EXPECT_EQ(across(-1.0f).character, nullptr);
    EXPECT_NE(across(-0.99f).character, nullptr);
}

TEST(CameraRay, FieldOfViewViewDistanceAndViewport) {
    PickGame g("$settings = this;\n");
    g.place({});
    g.lookDownAt(g.view(), 0, 0, 100);
    auto ray = [&](float px, float py) {
        Vec3 from, to;
        const bool ok = engine::cameraRay(g.vm(), g.view(), from, to, px, py);
        return std::make_pair(ok, to);
    };
    // Straight down, far plane 400 x the default stretch 2.
    auto [ok, centre] = ray(5, 5);
    ASSERT_TRUE(ok);
    EXPECT_NEAR(centre.x, 0, 1e-3f);
    EXPECT_NEAR(centre.y, 100 - 800, 1e-3f);
    // The right edge: tan(30 degrees) of the far distance to the side, without "fov".
    EXPECT_NEAR(ray(10, 5).second.x, 800 * std::tan(std::numbers::pi_v<float> / 6), 1e-2f);
    // The top edge looks toward -z.
    EXPECT_NEAR(ray(5, 0).second.z, -800 * std::tan(std::numbers::pi_v<float> / 6), 1e-2f);
    const struct {
        float setting;
        float far;
    } stretches[] = {{10, 1600}, {0.1f, 200}, {3, 1200}};
    for (const auto& s : stretches) {
        g.engine->root->var(u"veskViewDistance") = Value::number(s.setting);
        EXPECT_NEAR(ray(5, 5).second.y, 100 - s.far, 1e-2f) << s.setting;
    }
    g.engine->root->removeVar(u"veskViewDistance");
    g.vm().setMember(g.vm().getMember(Value::object(g.view()), u"camera"), u"fov", Value::number(90));
    EXPECT_NEAR(ray(10, 5).second.x, 800, 1e-2f);
    // A viewport without width gives no ray and an empty pick.
    g.vm().setMember(g.vm().getMember(Value::object(g.view()), u"viewport"), u"width", Value::number(0));
    EXPECT_FALSE(ray(5, 5).first);
    const engine::ToolPick none = engine::toolPick(g.vm(), g.control(), 5, 5, false);
    EXPECT_FALSE(none.hit);
    EXPECT_EQ(none.cellX, -1);
    EXPECT_EQ(none.item, -1);
    EXPECT_EQ(none.level, engine::kNoPickLevel);
    g.engine->root->removeVar(u"settings");  // the root would hold itself
}

TEST(CameraRay, WorldPositionMeetsTheGround) {
    PickGame g;
    g.place({});
    g.lookDownAt(g.view(), 12, -6, 50);
    const Value p = g.call(g.view(), u"getWorldPosition", {Value::number(5), Value::number(5)});
    ASSERT_TRUE(p.is(Tag::Vector));
    EXPECT_NEAR(p.component(0), 12, 1e-3f);
    EXPECT_EQ(p.component(1), 0.0f);
    EXPECT_NEAR(p.component(2), -6, 1e-3f);
    // Without a camera: the zero vector.
    g.vm().setMember(Value::object(g.view()), u"camera", Value::null());
    const Value none = g.call(g.view(), u"getWorldPosition", {Value::number(5), Value::number(5)});
    EXPECT_EQ(none.component(0), 0.0f);
    EXPECT_EQ(none.component(2), 0.0f);
}

TEST(ItemControllers, MadeOnceWithTheirPlaceAndTurn) {
    PickGame g;
    g.place({at(kBox, 10, 10, 768, 0, 0, 2), at(kBox, 4, 6), at(kSign, 1, 1)});
    Object* c = engine::itemController(g.vm(), g.grid(), 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cls->name, "gsGridItemController");
    EXPECT_EQ(engine::itemController(g.vm(), g.grid(), 0), c);
    EXPECT_EQ(engine::gridItemController(g.vm(), g.grid(), 0).get(), c);
    EXPECT_EQ(c->parent, g.grid());
    const Value q = g.vm().resolve(g.vm().getMember(Value::object(c), u"orientation"));
    EXPECT_NEAR(q.component(0), 0, 1e-6f);
    EXPECT_NEAR(q.component(1), -1, 1e-6f);
    EXPECT_NEAR(q.component(2), 0, 1e-6f);
    EXPECT_NEAR(q.component(3), 0, 1e-6f);
    // The footprint's centre: ((2 + 20 - 32) x 1.5, 768 x 3 / 256, same on z).
    const Value pos = g.vm().resolve(g.vm().getMember(Value::object(c), u"position"));
    EXPECT_EQ(pos.component(0), -15.0f);
    EXPECT_EQ(pos.component(1), 9.0f);
    EXPECT_EQ(pos.component(2), -15.0f);
    EXPECT_EQ(g.call(c, u"getModel", {}).objectPtr(), g.objects["box"].objectPtr());
    EXPECT_EQ(g.call(c, u"getPos", {}).toInt(), (10 << 16) | 10);
    EXPECT_EQ(g.call(c, u"getSize", {}).toInt(), (2 << 16) | 2);
    EXPECT_TRUE(g.call(c, u"hasInstance", {}).toBool());

    // A removed item has no controller, though its old one still sits in the cache; after the
    // removal's notice it is destroyed.
    const script::Ref<Object> keep(c);
    g.map().items[0].removed = true;
    EXPECT_FALSE(engine::gridItemController(g.vm(), g.grid(), 0));
    engine::gridItemControllerRemoved(g.vm(), g.grid(), 0);
    EXPECT_TRUE(keep->destroyed);
    EXPECT_FALSE(engine::gridItemController(g.vm(), g.grid(), 7));
}

TEST(ItemControllers, ANameGrowsTheNameList) {
    std::vector<Item> items(12, at(kBox, 0, 0));
    for (int i = 0; i < 12; ++i) items[static_cast<std::size_t>(i)].x = static_cast<std::int16_t>(2 * i);
    PickGame g;
    g.place(items);
    g.map().itemNames.assign(4, "old");
    Object* c = engine::itemController(g.vm(), g.grid(), 10);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(g.vm().toStr(g.vm().getMember(Value::object(c), u"name")), u"");
    g.vm().setMember(Value::object(c), u"name", Value::string(u"Gare du Nord"));
    ASSERT_EQ(g.map().itemNames.size(), 11u);
    EXPECT_EQ(g.map().itemNames[10], "Gare du Nord");
    for (std::size_t i = 4; i < 10; ++i) EXPECT_EQ(g.map().itemNames[i], "") << i;
    EXPECT_EQ(g.vm().toStr(g.vm().getMember(Value::object(c), u"name")), u"Gare du Nord");
    // "setColor" queues the colour for the renderer.
    g.call(c, u"setColor", {Value::integer(0x7F102030)});
    ASSERT_EQ(g.grid()->itemStateChanges.size(), 1u);
    EXPECT_EQ(g.grid()->itemStateChanges[0].item, 10u);
    EXPECT_EQ(g.grid()->itemStateChanges[0].value, 0x7F102030u);
}

TEST(ItemControllers, ActivityIsStoredLoggedAndReported) {
    PickGame g;
    g.place({at(kBox, 3, 3)});
    Object* c = engine::itemController(g.vm(), g.grid(), 0);
    ASSERT_NE(c, nullptr);
    const std::uint64_t stamp = g.grid()->itemStamp;
    std::string log = logOf([&] { g.call(c, u"activate", {}); });
    EXPECT_EQ(log, "");  // already active
    EXPECT_EQ(g.grid()->itemStamp, stamp);
    log = logOf([&] { g.call(c, u"deactivate", {}); });
    EXPECT_THAT(log, HasSubstr("grid item 0 (3,3): deactivated"));
    EXPECT_EQ(g.map().items[0].typeOverride, 21);
    EXPECT_GT(g.grid()->itemStamp, stamp);
    log = logOf([&] { g.call(c, u"activate", {}); });
    EXPECT_THAT(log, HasSubstr("grid item 0 (3,3): activated"));
    EXPECT_EQ(g.map().items[0].typeOverride, -1);
}

TEST(ItemControllers, AKnownStopGetsTheSimulationsObject) {
    Town t(Citizenry::map({}));
    engine::GridObj* grid = t.g.grid();
    const std::uint32_t stop = 3;  // the town's bus stop
    Object* simulation = engine::simStopController(grid, static_cast<int>(stop));
    ASSERT_NE(simulation, nullptr) << "the town registers its stops";
    EXPECT_EQ(engine::itemController(t.g.vm(), grid, stop), simulation);
    EXPECT_EQ(engine::itemController(t.g.vm(), grid, stop), simulation);
}

TEST(MapView, EditModeCancelsTheToolEvenWhenUnchanged) {
    PickGame g;
    g.place({});
    Object* v = g.view();
    g.vm().setMember(Value::object(v), u"editMode", Value::integer(3));
    EXPECT_EQ(g.number(u"oldMode"), 1);
    g.vm().setMember(Value::object(v), u"toolMode", Value::integer(4));
    g.vm().setMember(Value::object(v), u"toolObject", Value::object(v));
    g.vm().setMember(Value::object(v), u"toolLine", Value::object(v));
    g.vm().setMember(Value::object(v), u"editMode", Value::integer(3));
    EXPECT_EQ(g.number(u"modeChanges"), 2);
    EXPECT_EQ(g.number(u"oldMode"), 3);
    EXPECT_EQ(g.vm().resolve(g.vm().getMember(Value::object(v), u"toolMode")).toInt(), 0);
    EXPECT_TRUE(g.vm().resolve(g.vm().getMember(Value::object(v), u"toolObject")).is(Tag::Null));
    EXPECT_TRUE(g.vm().resolve(g.vm().getMember(Value::object(v), u"toolLine")).is(Tag::Null));
    EXPECT_EQ(g.vm().resolve(g.vm().getMember(Value::object(v), u"editMode")).toInt(), 3);
}

TEST(MapView, ViewModeBitZeroChangesOnlyTheValue) {
    PickGame g;
    g.place({});
    const std::uint64_t generation = g.grid()->viewGeneration;
    std::string log = logOf([&] { g.setViewMode(255); });
    EXPECT_EQ(g.grid()->viewMode, 255u);
    EXPECT_EQ(g.grid()->findVar(u"viewMode")->toInt(), 255);
    EXPECT_EQ(g.grid()->viewGeneration, generation);
    EXPECT_THAT(log, testing::Not(HasSubstr("grid: viewMode")));
    log = logOf([&] { g.setViewMode(0x180); });
    EXPECT_EQ(g.grid()->viewGeneration, generation + 1);
    EXPECT_THAT(log, HasSubstr("grid: viewMode 0x180"));
    EXPECT_EQ(g.vm().resolve(g.vm().getMember(Value::object(g.grid()), u"viewMode")).toInt(), 0x180);
}

TEST(MapView, PlaceCountsAndValuelessArguments) {
    PickGame g("$t = $g.loadGridObject(\"inn\", \"/t/a.object\");\n"
               "$t.addHomePlaces(6, 2);\n$t.addVisitPlaces(12, 3);\n"
               "$h6 = $t.getHomePlaces(6); $h7 = $t.getHomePlaces(7); $v12 = $t.getVisitPlaces(12);\n"
               "$w0 = $t.getWorkPlaces(0);\n");
    EXPECT_EQ(g.number(u"h6"), 2);
    EXPECT_EQ(g.number(u"h7"), 0);
    EXPECT_EQ(g.number(u"v12"), 3);
    EXPECT_EQ(g.number(u"w0"), 0);
    // A value that does not convert raises the VM's error, which ends the calling script.
    try {
        g.call(g.var(u"t"), u"getVisitPlaces", {Value()});
        ADD_FAILURE() << "no error";
    } catch (const script::ScriptError& e) {
        EXPECT_STREQ(e.what(), "Cannot read valueless variant!");
    }
    // The view mode setter raises before anything changes.
    g.place({});
    const std::uint64_t generation = g.grid()->viewGeneration;
    EXPECT_THROW(g.vm().setMember(Value::object(g.grid()), u"viewMode", Value()), script::ScriptError);
    EXPECT_EQ(g.grid()->viewMode, 254u);
    EXPECT_EQ(g.grid()->viewGeneration, generation);
}

TEST(SelectMode, HoverOverTheBoxThenSelectIt) {
    PickGame g;
    g.place({at(kBox, 10, 10)});
    g.vm().setMember(Value::object(g.view()), u"editMode", Value::integer(1));
    g.lookDownAtCell(g.view(), 11, 11);
    g.moveTo(5, 5);
    Object* box = engine::itemController(g.vm(), g.grid(), 0);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(g.number(u"hovers"), 1);
    EXPECT_EQ(g.rootVar(u"hover").objectPtr(), box);
    g.moveTo(5.1f, 5);  // the same object: no event
    EXPECT_EQ(g.number(u"hovers"), 1);
    EXPECT_TRUE(engine::toolFinish(g.vm(), g.view()));
    EXPECT_EQ(g.number(u"selects"), 1);
    EXPECT_EQ(g.rootVar(u"picked").objectPtr(), box);
    EXPECT_TRUE(g.view()->findVar(u"hoverObject")->is(Tag::Null));
    EXPECT_EQ(g.number(u"hovers"), 1);
    // Finishing with nothing hovered fires nothing.
    EXPECT_TRUE(engine::toolFinish(g.vm(), g.view()));
    EXPECT_EQ(g.number(u"selects"), 1);

    // Over bare ground every move reports null.
    g.lookDownAtCell(g.view(), 25, 25);
    g.moveTo(5, 5);
    g.moveTo(5, 5);
    EXPECT_EQ(g.number(u"hovers"), 3);
    EXPECT_TRUE(g.rootVar(u"hover").is(Tag::Null));
}

TEST(SelectMode, AThrowingToolIsLoggedAndSwallowed) {
    PickGame g;
    g.place({});
    engine::ToolMode thrower;
    thrower.move = [](script::VM&, engine::ControlObj*, engine::GridObj*, float, float) {
        throw std::runtime_error("tool broke");
    };
    engine::registerToolMode(77, thrower);
    g.vm().setMember(Value::object(g.view()), u"editMode", Value::integer(77));
    const std::string log = logOf([&] { engine::gridPlayerMouseMove(g.vm(), g.control(), 1, 1, 0); });
    EXPECT_THAT(log, HasSubstr("gsGridPlayer: tool broke"));
}

} // namespace
