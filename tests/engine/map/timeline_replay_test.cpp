// Replay of the edit timeline onto the map of a running engine: a recorded session replayed onto
// its start state, previews and their marks, the days a call walks, and the faults a file could
// cause (huge days, patch sizes, link walks, deep groups).
#include "engine/buildings/record.h"
#include "engine/map/grid_edit.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_shapes.h"
#include "engine/map/terrain_brushes.h"
#include "engine/map/timeline.h"
#include "engine/map/timeline_replay.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/grid_file_builder.h"
#include "tests/support/timeline_file_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using script::Value;

namespace {

// A 64 x 64 flat map (height 0) with templates made by the start script, a timeline "$t" on the
// grid, and counters of the replay's events.
const char* const kReplayInit =
    "$g = new_grid(this);\n$g.setSize(64, 64);\n"
    "$t = new_gridTimeline(this);\n$t.grid = $g;\n"
    "$house = $g.loadGridObject(\"house\", \"/t/a.object\");\n$house.width = 2;\n$house.length = 2;\n$house.type = 20;\n"
    "$shop = $g.loadGridObject(\"shop\", \"/t/a.object\");\n$shop.width = 2;\n$shop.length = 2;\n$shop.type = 20;\n"
    "$pad = $g.loadGridObject(\"pad\", \"/t/a.object\");\n$pad.width = 2;\n$pad.length = 3;\n$pad.type = 20;\n"
    "$pad.flags = 12;\n"
    "$tree = $g.loadGridObject(\"tree\", \"/t/a.object\");\n$tree.type = 19;\n"
    "$created = 0;\n$constructed = 0;\n$demolished = 0;\n$renamed = 0;\n"
    "event $shop.onCreateInstance :: ($c) { $created = $created + 1; }\n"
    "event $shop.onConstructInstance :: ($c) { $constructed = $constructed + 1; }\n"
    "event $g.forcedDemolish :: ($c) { $demolished = $demolished + 1; }\n"
    "event $g.objectRenamed :: ($c) { $renamed = $renamed + 1; }\n";

struct ReplayGame : ScriptedGame {
    ReplayGame() : ScriptedGame(kReplayInit, {{"t/a.object", "m"}}) {
        map().heights.assign(64 * 64, 0);
        map().cellFlags.assign(64 * 64, 0);
    }
    GridData& map() { return *grid()->data; }
    script::Object* timeline() { return var(u"t"); }
    TimelineData& days() { return timelineDataOf(timeline()); }
    int counter(const char16_t* name) { return engine->root->findVar(name)->toInt(); }
    void setDay(int day) { vm().setMember(Value::object(timeline()), u"currentDay", Value::integer(day)); }
    std::int32_t add(const std::string& name, int x, int z, int height = 0, std::uint32_t flags = 0) {
        return gridEditAddItem(vm(), grid(), name, x, height, z, 0, flags, -1, true);
    }
    Value apply(int from, int to, int preview) {
        return ScriptedGame::call(timeline(), u"applyChanges", {Value::integer(from), Value::integer(to), Value::integer(preview)});
    }
    // A fresh copy of `start` as the grid's map (the edit record is rebuilt for it).
    void install(const GridData& start) { grid()->data = std::make_shared<GridData>(start); }
    std::int16_t h(int x, int z) { return map().heights[static_cast<std::size_t>(z) * 64 + x]; }
};

ItemSnapshot snap(const std::string& name, int x, int z, int height = 0) {
    return ItemSnapshot{.templateName = name, .x = static_cast<std::uint16_t>(x), .height = static_cast<std::int16_t>(height),
                        .z = static_cast<std::uint16_t>(z)};
}

Action createOf(const ItemSnapshot& s) {
    Action a(kActionCreate);
    a.item = s;
    return a;
}

// The live items as text, by snapshot and the fields a replay sets, sorted; names by item.
std::vector<std::string> itemsOf(const GridData& map) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < map.items.size(); ++i) {
        const GridData::Item& it = map.items[i];
        if (it.removed) continue;
        std::ostringstream s;
        s << map.templateNames[it.templateIndex] << " " << it.x << "," << it.z << " h" << mapHeightOf(map, it.height)
          << " r" << int{it.rotation} << " f" << std::hex << it.flags << std::dec << " aux" << it.aux << " a" << it.angle
          << " o" << it.offsetX << "," << it.offsetZ << " s" << it.scale << " link"
          << (it.link ? map.templateNames[map.items[it.link - 1].templateIndex] : std::string("-")) << " name'"
          << (i < map.itemNames.size() ? map.itemNames[i] : std::string()) << "'";
        out.push_back(s.str());
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(TimelineReplay, ARecordedSessionReplayedOntoItsStartGivesTheSameMap) {
    ReplayGame g;
    script::VM& vm = g.vm();
    script::Object* t = g.timeline();
    const GridData start = g.map();

    g.setDay(1);
    gridEditBegin(vm, g.grid());
    const std::int32_t house = g.add("house", 5, 5);
    g.map().items[static_cast<std::size_t>(house)].aux = 2;
    g.map().items[static_cast<std::size_t>(house)].offsetX = 0.5f;
    timelineRecordCreate(vm, t, g.grid(), static_cast<unsigned>(house));
    const std::int32_t pad = g.add("pad", 20, 20, 64);  // levels its corners to 64
    timelineRecordCreate(vm, t, g.grid(), static_cast<unsigned>(pad));
    const std::int32_t doomed = g.add("shop", 40, 40);
    timelineRecordCreate(vm, t, g.grid(), static_cast<unsigned>(doomed));
    const std::int32_t child = gridEditAddItem(vm, g.grid(), "tree", 44, 0, 44, 1, 0, house, true);
    timelineRecordCreate(vm, t, g.grid(), static_cast<unsigned>(child));
    gridRoundBrush(g.grid(), 20, 2.5f, 10.0f, 30.0f, 150, false, 0, nullptr);
    timelineRecordBrush(vm, t, 0x54, 2, 80, 150, 240);
    gridRoundBrush(g.grid(), 20, 2.5f, 21.0f, 21.0f, 300, false, 0, nullptr);  // the pad's corners stay
    timelineRecordBrush(vm, t, 0x54, 2, 168, 300, 168);
    gridEditEnd(vm, g.grid());

    g.setDay(2);
    gridEditBegin(vm, g.grid());
    timelineBeginGroup(vm, t, "%7");
    timelineRecordDelete(vm, t, g.grid(), static_cast<unsigned>(doomed));
    gridEditRemoveItem(vm, g.grid(), static_cast<std::uint32_t>(doomed));
    timelineEndGroup(vm, t);
    std::vector<short> heights;
    std::vector<unsigned short> flags;
    for (int z = 5; z <= 6; ++z)
        for (int x = 50; x <= 52; ++x) {
            heights.push_back(-500);
            flags.push_back(0x0003);
            g.map().heights[static_cast<std::size_t>(z) * 64 + x] = -500;
            g.map().cellFlags[static_cast<std::size_t>(z) * 64 + x] = 0x0003;
        }
    gridEditCellsChanged(g.grid(), 49, 4, 53, 7, true);
    timelineRecordPatch(vm, t, 50, 5, 3, 2, heights, flags);
    ASSERT_TRUE(gridSetWaterFlag(g.grid(), 51, 5, true));
    timelineRecordWater(vm, t, 51, 5, true);
    g.map().itemNames[static_cast<std::size_t>(house)] = "Depot";
    timelineRecordName(vm, t, g.grid(), static_cast<unsigned>(house), "Depot");
    g.map().items[static_cast<std::size_t>(pad)].aux = 3;
    timelineRecordVariation(vm, t, g.grid(), static_cast<unsigned>(pad), 3);
    {
        Action level(kActionBrush);
        level.brushKind = 19;
        level.brushSize = 2;
        level.brushAmount = 80;
        level.brushPoints = {{35, 10}};
        TimelineReplay direct(vm, g.grid());
        replayTimelineBrush(direct, level, false);
        timelineRecordBrush(vm, t, 19, 2, 35, 80, 10);
    }
    gridEditEnd(vm, g.grid());
    const GridData edited = g.map();
    ASSERT_EQ(g.days().size(), 2u);

    g.install(start);
    EXPECT_TRUE(g.apply(0, 2, 0).isUndefined());  // no preview, no centre
    EXPECT_EQ(itemsOf(g.map()), itemsOf(edited));
    EXPECT_EQ(g.map().heights, edited.heights);
    EXPECT_EQ(g.map().cellFlags, edited.cellFlags);
    EXPECT_EQ(g.h(21, 21), 64);
    EXPECT_EQ(g.counter(u"renamed"), 1);
    // Through a file the same.
    g.install(start);
    const Bytes file = writeTimelineFile(vm, t);
    ASSERT_TRUE(readTimelineFile(vm, t, file));
    g.apply(0, 2, 0);
    EXPECT_EQ(itemsOf(g.map()), itemsOf(edited));
    EXPECT_EQ(g.map().heights, edited.heights);
}

TEST(TimelineReplay, PreviewsMarkAndTheRealDaysReplace) {
    ReplayGame g;
    gridEditBegin(g.vm(), g.grid());
    const std::int32_t e = g.add("house", 10, 10);
    const std::int32_t f = g.add("house", 30, 30);
    gridEditEnd(g.vm(), g.grid());
    ASSERT_TRUE(e >= 0 && f >= 0);
    g.days()[2].push_front(createOf(snap("nosuch", 3, 3)));
    g.days()[2].push_front(createOf(snap("shop", 10, 10)));
    g.days()[2].push_front(createOf(snap("nosuch", 4, 4)));
    Action remove(kActionDelete);
    remove.item = snap("house", 30, 30);
    g.days()[3].push_front(remove);

    // Day 1 previews days 1 to 3: the shop is placed as a preview and the house under it marked;
    // the deleted house is marked as such.
    const Value centre = g.apply(1, 1, 2);
    ASSERT_TRUE(centre.is(script::Tag::Vector));
    EXPECT_FLOAT_EQ(centre.component(0), 3.0f * (10 + 1 - 32));
    EXPECT_FLOAT_EQ(centre.component(1), 0.0f);
    EXPECT_FLOAT_EQ(centre.component(2), 3.0f * (10 + 1 - 32));
    const GridData& map = g.map();
    EXPECT_EQ(map.items[static_cast<std::size_t>(e)].flags, 0x10000000u);
    EXPECT_EQ(map.items[static_cast<std::size_t>(f)].flags, 0x20000000u);
    ASSERT_EQ(map.items.size(), 3u);
    EXPECT_EQ(map.items[2].flags, 0x500000u);
    EXPECT_EQ(g.counter(u"constructed"), 1);
    EXPECT_EQ(g.counter(u"demolished"), 0);
    auto unknownLines = [&] {
        const std::string text = g.log();
        std::size_t n = 0;
        for (std::size_t p = text.find("timeline: Unknown object: nosuch"); p != std::string::npos;
             p = text.find("timeline: Unknown object: nosuch", p + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(unknownLines(), 1u);  // once per call, though the day names it twice

    // The real days: the shop replaces the marked house (firing "forcedDemolish") and its own
    // preview, the delete removes the other house.
    g.apply(2, 3, 0);
    EXPECT_EQ(unknownLines(), 2u);
    EXPECT_TRUE(map.items[static_cast<std::size_t>(e)].removed);
    EXPECT_TRUE(map.items[static_cast<std::size_t>(f)].removed);
    EXPECT_TRUE(map.items[2].removed);
    ASSERT_EQ(itemsOf(map), std::vector<std::string>{"shop 10,10 h0 r0 f0 aux0 a0 o0,0 s1 link- name''"});
    g.engine->frame(1.0f / 60.0f);
    EXPECT_EQ(g.counter(u"demolished"), 1);
    EXPECT_EQ(g.counter(u"created"), 1);
}

TEST(TimelineReplay, PreviewDaysAreEachPreviewedOnceInOneCallOrDayByDay) {
    for (const bool byDay : {false, true}) {
        ReplayGame g;
        for (int d = 1; d <= 5; ++d) g.days()[static_cast<std::uint32_t>(d)].push_front(createOf(snap("house", 8 * d, 50)));
        if (byDay) {
            for (int d = 1; d <= 3; ++d) g.apply(d, d, 2);
        } else {
            g.apply(1, 3, 2);
        }
        const GridData& map = g.map();
        for (int d = 1; d <= 5; ++d) {
            int previews = 0, live = 0;
            for (const GridData::Item& it : map.items) {
                if (it.x != 8 * d) continue;
                previews += (it.flags & 0x500000u) == 0x500000u;
                live += !it.removed && it.flags == 0;
            }
            EXPECT_EQ(previews, 1) << "day " << d << (byDay ? " day by day" : " in one call");
            EXPECT_EQ(live, d <= 3 ? 1 : 0) << "day " << d;
        }
        EXPECT_EQ(map.items.size(), 8u);
    }
}

TEST(TimelineReplay, CallsThatDoNothing) {
    ReplayGame g;
    EXPECT_TRUE(g.apply(0, 10, 0).isUndefined());  // an empty timeline
    g.days()[4].push_front(createOf(snap("house", 1, 1)));
    EXPECT_TRUE(g.apply(5, 3, 0).isUndefined());
    EXPECT_TRUE(g.apply(5, 10, 0).isUndefined());  // past the highest day
    EXPECT_TRUE(g.map().items.empty());
    g.vm().setMember(Value::object(g.timeline()), u"grid", Value::integer(3));
    EXPECT_TRUE(g.apply(0, 10, 0).isUndefined());
    EXPECT_TRUE(g.map().items.empty());
}

TEST(TimelineReplay, ADayNearTwoToThe31ReturnsAtOnce) {
    ReplayGame g;
    g.days()[1].push_front(createOf(snap("house", 1, 1)));
    g.days()[2147483646u].push_front(createOf(snap("house", 9, 9)));
    const auto start = std::chrono::steady_clock::now();
    g.apply(0, 2147483647, 0);
    g.apply(2, 2147483647, 2147483647);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(itemsOf(g.map()).size(), 2u);
}

TEST(TimelineReplay, PatchesWithinTheMapAndTheirSizesIn64Bits) {
    ReplayGame g;
    auto patch = [](int x, int z, int w, int l, std::size_t entries) {
        Action a(kActionPatch);
        std::string p;
        putLe16(p, static_cast<std::uint16_t>(x));
        putLe16(p, static_cast<std::uint16_t>(z));
        putLe16(p, static_cast<std::uint16_t>(w));
        putLe16(p, static_cast<std::uint16_t>(l));
        for (std::size_t i = 0; i < entries; ++i) {
            putLe16(p, static_cast<std::uint16_t>(-400));
            putLe16(p, 0xFFFF);
        }
        a.payload.assign(p.begin(), p.end());
        return a;
    };
    g.map().cellFlags[63 * 64 + 62] = 0x1040;
    g.days()[1].push_front(patch(62, 63, 3, 2, 6));        // hangs over the corner
    g.days()[1].push_front(patch(0, 0, 32768, 32768, 1));  // 8 + 4 * 2^30 bytes would wrap to 8 in 32 bits
    gridEditState(g.vm(), g.grid());
    g.apply(1, 1, 0);
    EXPECT_EQ(g.h(62, 63), -400);
    EXPECT_EQ(g.h(63, 63), -400);
    EXPECT_EQ(g.h(0, 0), 0);
    EXPECT_EQ(g.map().cellFlags[63 * 64 + 62], 0x1040 | 0x20BF);  // bits 6 and 12 kept
}

TEST(TimelineReplay, PaintEdgeActionsReplaceTheirRectangle) {
    ReplayGame g;
    g.map().paintEdges[(5u << 16) | 4u] = PaintEdge{.kind = 6};   // inside the rectangle: replaced
    g.map().paintEdges[(9u << 16) | 9u] = PaintEdge{.kind = 6};   // outside: kept
    Action a(kActionPaintEdges);
    const std::string record = gridPaintAction(3, 4, 4, 3, {{.x = 2, .z = 2, .kind = 3, .lines = 0x01, .planes = {1, 0, -0.5f, 0, 0, 0}}});
    a.payload.assign(record.begin(), record.end());
    g.days()[1].push_front(a);
    gridEditState(g.vm(), g.grid());
    g.apply(1, 1, 0);
    std::vector<std::uint32_t> keys;
    for (const auto& [key, edge] : g.map().paintEdges) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::uint32_t>{(6u << 16) | 5u, (9u << 16) | 9u}));
    EXPECT_EQ(g.map().paintEdges.at((6u << 16) | 5u).kind, 3);
    EXPECT_EQ(g.map().paintEdges.at((6u << 16) | 5u).c1, -0.5f);
}

TEST(TimelineReplay, ALinkedWalkStopsAtALinkBeyondTheItems) {
    ReplayGame g;
    gridEditBegin(g.vm(), g.grid());
    const std::int32_t parent = g.add("house", 10, 10, 0, kItemOptional);
    gridEditEnd(g.vm(), g.grid());
    g.map().items[static_cast<std::size_t>(parent)].link = 999;  // damaged
    Action create = createOf(snap("tree", 11, 14));
    create.linked = snap("house", 10, 10);
    g.days()[1].push_front(create);
    g.apply(1, 1, 0);
    ASSERT_EQ(g.map().items.size(), 2u);
    EXPECT_EQ(g.map().items[1].link, static_cast<std::uint32_t>(parent) + 1);
}

TEST(TimelineReplay, DeeplyNestedGroupsReplayWithoutRecursion) {
    ReplayGame g;
    Action root(kActionGroup);
    Action* inner = &root;
    for (int i = 0; i < 100000; ++i) inner = &inner->children.emplace_back(kActionGroup);
    inner->children.push_front(createOf(snap("house", 7, 7)));
    g.days()[1].push_front(std::move(root));
    g.apply(1, 1, 0);
    EXPECT_EQ(itemsOf(g.map()).size(), 1u);
    g.ScriptedGame::call(g.timeline(), u"veskShift", {Value::integer(1), Value::integer(2)});
    const Action* a = &g.days()[1].front();
    while (!a->children.empty()) a = &a->children.front();
    EXPECT_EQ(a->item.x, 8);
    EXPECT_EQ(a->item.z, 9);
}

TEST(TimelineReplay, ABuildingReplayedTwiceIsAppendedOnce) {
    ReplayGame g;
    GridBuildingRecord record;
    record.corners = {{0, 0}, {6, 0}, {6, 6}, {0, 6}};
    const std::string bytes = gridBuildingRecord(record);
    Action building(kActionProcBuilding);
    building.payload.assign(bytes.begin(), bytes.end());
    g.days()[1].push_front(building);
    g.days()[2].push_front(building);
    Action broken = building;
    broken.payload.push_back(0);  // one trailing byte: not a record
    g.days()[2].push_front(broken);
    const std::uint64_t revision = g.grid()->procBuildingGeneration;
    g.apply(1, 2, 0);
    ASSERT_EQ(g.map().procBuildings.size(), 1u);
    EXPECT_EQ(g.map().procBuildings[0].corners.size(), 4u);
    EXPECT_EQ(g.grid()->procBuildingGeneration, revision + 1);
    // The render cache learns which building came: the one appended.
    std::vector<std::uint32_t> changed;
    ASSERT_TRUE(g.grid()->procBuildingsChangedSince(revision, changed));
    EXPECT_EQ(changed, std::vector<std::uint32_t>{0});
}

// Water needs the lowest corner of its cell at -321 or below: a recorded water edit replays only
// there, and a terrain brush drains the cells whose corners all ended at -320 or above.
TEST(TimelineReplay, WaterFollowsTheSurfaceAtMinus321) {
    struct Case {
        const char* name;
        std::int16_t lowest;
        bool set;
    };
    const Case edits[] = {{"-321 takes water", -321, true}, {"-320 takes none", -320, false}, {"-400 takes water", -400, true}};
    for (const Case& c : edits) {
        ReplayGame g;
        const GridData start = g.map();
        g.setDay(1);
        timelineRecordWater(g.vm(), g.timeline(), 20, 30, true);
        g.install(start);
        g.map().heights[static_cast<std::size_t>(31) * 64 + 21] = c.lowest;  // corner (x + 1, z + 1)
        g.map().heights[static_cast<std::size_t>(30) * 64 + 20] = -100;
        g.apply(0, 1, 0);
        EXPECT_EQ((g.map().cellFlags[static_cast<std::size_t>(30) * 64 + 20] & kCellWater) != 0, c.set) << c.name;
    }
    // Level ground all at one height: the smoothing brush keeps it, and drains the cells that are
    // not below -320.
    const Case drains[] = {{"-321 keeps its water", -321, true}, {"-320 is drained", -320, false}};
    for (const Case& c : drains) {
        ReplayGame g;
        g.map().heights.assign(64 * 64, c.lowest);
        for (int z = 8; z <= 12; ++z)
            for (int x = 8; x <= 12; ++x) g.map().cellFlags[static_cast<std::size_t>(z) * 64 + x] = kCellWater;
        const GridData start = g.map();
        g.setDay(1);
        timelineRecordBrush(g.vm(), g.timeline(), 21, 1, 10, 50, 10);
        g.install(start);
        g.apply(0, 1, 0);
        EXPECT_EQ(g.map().heights, start.heights) << c.name;
        for (int z = 9; z <= 11; ++z)
            for (int x = 9; x <= 11; ++x)
                EXPECT_EQ((g.map().cellFlags[static_cast<std::size_t>(z) * 64 + x] & kCellWater) != 0, c.set)
                    << c.name << " at " << x << "," << z;
        EXPECT_EQ(g.map().cellFlags[static_cast<std::size_t>(8) * 64 + 8], kCellWater) << c.name << ": outside the brush";
    }
}

// Each template's handlers fire once for each item of it that a replay creates, in the order the
// replay creates them, whichever template the map takes up first in the replay's edit batch: a
// 2 x 2 item, a 1 x 1 item linked to it, a turned 1 x 1 item and a group of a 2 x 2 and a 1 x 1
// item, all of day 2. The start script loads the templates (not in the order of use), gives each
// handlers that note the template and the controller's position, loads the timeline file, and
// replays day 2 on one grid, and on another previews it from day 1 and then replays it, which
// replaces the previews.
TEST(TimelineReplay, EveryTemplatesHandlersFireForItsItemsInTheOrderCreated) {
    // Records newest first, as a day's list holds them: the replay applies them from the back.
    const std::string records =
        timelineGroup("%3", timelineCreate(timelineSnapshot("turned", 12, 0, 12, 0, 0)) +
                                timelineCreate(timelineSnapshot("square", 4, 0, 12, 0, 0))) +
        timelineCreate(timelineSnapshot("turned", 16, 0, 4, 1, 0)) +
        timelineCreate(timelineSnapshot("single", 10, 0, 4, 0, 0), timelineSnapshot("square", 4, 0, 4, 0, 0)) +
        timelineCreate(timelineSnapshot("square", 4, 0, 4, 0, 0));
    // Two grids, each with its templates and a timeline on the file: "A" replays day 2 at once,
    // "B" previews it from day 1 and then replays it.
    std::string init = "$order = \"\";\n";
    for (const std::string grid : {"A", "B"}) {
        init += "$g" + grid + " = new_grid(this);\n$g" + grid + ".setSize(64, 64);\n$t" + grid + " = new_gridTimeline(this);\n$t" +
                grid + ".grid = $g" + grid + ";\n";
        for (const auto& [name, side] : {std::pair<std::string, int>{"turned", 1}, {"single", 1}, {"square", 2}}) {
            const std::string v = "$" + name + grid;
            init += v + " = $g" + grid + ".loadGridObject(\"" + name + "\", \"/t/a.object\");\n" + v + ".width = " +
                    std::to_string(side) + ";\n" + v + ".length = " + std::to_string(side) + ";\n" + v + ".type = 20;\n" +
                    "event " + v + ".onConstructInstance :: ($c) { $order = $order + \" preview " + name +
                    " \" + vector_x($c.position) + \",\" + vector_z($c.position); }\n" + "event " + v +
                    ".onCreateInstance :: ($c) { $order = $order + \" " + name +
                    " \" + vector_x($c.position) + \",\" + vector_z($c.position); }\n";
        }
    }
    init += "print(\"loaded \" + $tA.loadFromFile(\"maps/days.timeline\") + \" \" + $tB.loadFromFile(\"maps/days.timeline\"));\n"
            "$tA.applyChanges(2, 2, 0);\nprint(\"created\" + $order);\n$order = \"\";\n"
            "$tB.applyChanges(1, 1, 1);\nprint(\"previewed\" + $order);\n$order = \"\";\n"
            "$tB.applyChanges(2, 2, 0);\nprint(\"replaced\" + $order);\n";
    ScriptedGame g(init, {{"t/a.object", "m"}, {"maps/days.timeline", timelineFile(1, 2, timelineDay(2, records))}});
    EXPECT_TRUE(g.errors.empty()) << (g.errors.empty() ? "" : g.errors[0]);
    // Positions are world units of the item's middle: cells of 3 units about the middle of the map.
    const struct {
        const char* name;
        int x, z, side;
    } created[] = {{"square", 4, 4, 2}, {"single", 10, 4, 1}, {"turned", 16, 4, 1}, {"square", 4, 12, 2}, {"turned", 12, 12, 1}};
    std::string order, previewed;
    for (const auto& c : created) {
        const auto shown = [&](int cell) {
            return utf16ToUtf8(g.vm().toStr(Value::number(3.0f * static_cast<float>(2 * cell + c.side - 64) / 2)));
        };
        const std::string item = std::string(c.name) + " " + shown(c.x) + "," + shown(c.z);
        order += " " + item;
        previewed += " preview " + item;
    }
    EXPECT_THAT(g.printed, testing::ElementsAre("loaded true true", "created" + order, "previewed" + previewed, "replaced" + order));
    for (const char16_t* grid : {u"gA", u"gB"}) {
        std::size_t live = 0;
        for (const GridData::Item& it : asGrid(g.var(grid))->data->items) live += !it.removed;
        EXPECT_EQ(live, 5u) << "the real items replaced their previews";
    }
}

} // namespace
