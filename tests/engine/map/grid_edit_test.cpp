// Item change stamps and edit batches: the stamp log on its own, and batches on a real engine's
// grid whose simulation runs, with the other neighbours' notices replaced by recorders.
#include "engine/map/grid_edit.h"
#include "engine/map/item_stamps.h"
#include "engine/maprender/render_cache.h"
#include "engine/objects/model_obj.h"
#include "engine/tools/item_controllers.h"
#include "engine/tools/picking.h"
#include "script/binding.h"
#include "tests/engine/scripted_game.h"
#include "tests/engine/sim_edit_probe.h"
#include "tests/support/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <new>
#include <numeric>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using script::Value;
using testing::ElementsAre;
using testing::HasSubstr;
using Items = std::vector<std::uint32_t>;

namespace {

// A grid object without a VM, for the stamp log.
struct BareGrid {
    script::ClassInfo cls{"gsGrid"};
    script::Ref<GridObj> grid{new GridObj(&cls)};
};

Items touchedSince(const GridObj* grid, std::uint64_t since, bool* ok = nullptr) {
    Items out{999};
    const bool answer = gridItemsTouchedSince(grid, since, out);
    if (ok) *ok = answer;
    return answer ? out : Items{0xDEAD};
}

TEST(ItemStamps, TouchedItemsOfTheBatchesSinceAStamp) {
    BareGrid b;
    GridObj* g = b.grid.get();
    EXPECT_EQ(touchedSince(g, 0), Items{});
    recordItemChanges(g, {5, 2, 5});
    recordItemChanges(g, {3, 2});
    EXPECT_EQ(g->itemStamp, 2u);
    EXPECT_EQ(touchedSince(g, 0), (Items{2, 3, 5}));
    EXPECT_EQ(touchedSince(g, 1), (Items{2, 3}));
    EXPECT_EQ(touchedSince(g, 2), Items{});
    EXPECT_EQ(touchedSince(g, 3), Items{0xDEAD});  // a stamp ahead of the grid's: rebuild
    recordItemChanges(g, {});  // terrain only: the stamp still advances
    EXPECT_EQ(touchedSince(g, 1), (Items{2, 3}));
    gridItemsChangedOutsideBatch(g, {9, 1});
    EXPECT_EQ(touchedSince(g, 3), (Items{1, 9}));
    EXPECT_EQ(g->itemChangeLog.back().stamp, g->itemStamp);
}

TEST(ItemStamps, TheLogKeepsSixtyFourBatchesAndFourThousandItems) {
    BareGrid b;
    GridObj* g = b.grid.get();
    for (std::uint32_t i = 0; i < 65; ++i) recordItemChanges(g, {i});
    EXPECT_EQ(g->itemChangeLog.size(), 64u);
    bool ok = true;
    touchedSince(g, 0, &ok);  // 65 back
    EXPECT_FALSE(ok);
    Items expected(64);
    std::iota(expected.begin(), expected.end(), 1u);
    EXPECT_EQ(touchedSince(g, 1, &ok), expected);  // 64 back
    EXPECT_TRUE(ok);

    // 4097 items empty the log; the next batch starts a new one.
    Items big(4097);
    std::iota(big.begin(), big.end(), 0u);
    recordItemChanges(g, Items(big));
    EXPECT_TRUE(g->itemChangeLog.empty());
    EXPECT_EQ(g->itemStamp, 66u);
    touchedSince(g, 65, &ok);
    EXPECT_FALSE(ok);
    recordItemChanges(g, {7});
    EXPECT_EQ(g->itemChangeLog.front().stamp, 67u);
    EXPECT_EQ(touchedSince(g, 66), Items{7});
    touchedSince(g, 65, &ok);
    EXPECT_FALSE(ok);

    // Answers are capped at 4096 items: three of 2000 are too many, two are not.
    BareGrid c;
    for (std::uint32_t k = 0; k < 3; ++k) {
        Items part(2000);
        std::iota(part.begin(), part.end(), k * 2000);
        recordItemChanges(c.grid.get(), std::move(part));
    }
    touchedSince(c.grid.get(), 0, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(touchedSince(c.grid.get(), 1, &ok).size(), 4000u);
    EXPECT_TRUE(ok);
}

TEST(ItemStamps, CacheChecksLogTheFirstAndEveryFiftiethAgreementAndEachDifference) {
    TempDir dir;
    logSetFile(pathToUtf8(dir / "log.txt"));
    for (int i = 0; i < 100; ++i) gridItemCacheChecked("picking-test", true);
    std::string log = readFile(dir / "log.txt");
    EXPECT_THAT(log, HasSubstr("[info] item caches: picking-test 1 incremental updates checked, 0 differ\n"));
    EXPECT_THAT(log, HasSubstr("[info] item caches: picking-test 50 incremental updates checked, 0 differ\n"));
    EXPECT_THAT(log, HasSubstr("[info] item caches: picking-test 100 incremental updates checked, 0 differ\n"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
    gridItemCacheChecked("picking-test", false);
    log = readFile(dir / "log.txt");
    EXPECT_THAT(log, HasSubstr("[error] item caches: picking-test after live edits differs from a full walk (1 of 101)\n"));
    logSetFile("");
    EXPECT_EQ(itemCacheChecks().at("picking-test").checks, 101);
    EXPECT_EQ(itemCacheChecks().at("picking-test").differ, 1);
}

TEST(ItemStamps, DISABLED_DebugSwitch) {
    if (!isChildProcess()) return;
    std::printf("debug caches %d\n", gridDebugItemCaches() ? 1 : 0);
}

TEST(ItemStamps, TheDebugSwitchCountsWhenSetEvenEmpty) {
    ChildOptions on;
    on.env["VESK_DEBUG_ITEM_CACHES"] = "";
    EXPECT_THAT(runTestInChild("ItemStamps.DISABLED_DebugSwitch", on).out, HasSubstr("debug caches 1"));
    ChildOptions off;
    off.env["VESK_DEBUG_ITEM_CACHES"] = std::nullopt;
    EXPECT_THAT(runTestInChild("ItemStamps.DISABLED_DebugSwitch", off).out, HasSubstr("debug caches 0"));
}

// What the neighbours other than the simulation were told, through their test overrides, for as
// long as it lives. The simulation itself runs: what it did is read from its log lines and from
// the walk cells it stamped again (sim_edit_probe.h).
struct Recorder {
    std::vector<std::array<int, 4>> cover;
    Items controllersRemoved;
    Items divisionAsked;

    Recorder() {
        fixGridCoverAreaOverride = [this](script::VM&, GridObj*, int x0, int z0, int x1, int z1) {
            cover.push_back({x0, z0, x1, z1});
        };
        itemDivisionOverride = [this](const GridData& map, const TerrainCache& cache, std::uint32_t item) {
            divisionAsked.push_back(item);
            if (item >= map.items.size()) return -1;
            return (map.items[item].z / cache.divisionCells) * cache.divisionsX + map.items[item].x / cache.divisionCells;
        };
        gridItemControllerRemovedOverride = [this](script::VM&, GridObj*, std::uint32_t item) {
            controllersRemoved.push_back(item);
        };
    }
    ~Recorder() {
        fixGridCoverAreaOverride = nullptr;
        itemDivisionOverride = nullptr;
        gridItemControllerRemovedOverride = nullptr;
    }
};

using EditCounts = std::vector<std::array<int, 2>>;

// A 64 x 64 map with templates "house" (2 x 3) and "preview" (1 x 1, template flag GRID_ITEM_TEMP)
// and a render cache of 4 x 4 divisions of 16 cells.
struct EditGame : ScriptedGame {
    EditGame() : ScriptedGame("$g = new_grid(this);\n$g.setSize(64, 64);\n", {{"t/a.object", "m"}}) {
        const Value house = call(u"loadGridObject", {Value::string(u"house"), Value::string(u"/t/a.object")});
        vm().setMember(house, u"width", Value::integer(2));
        vm().setMember(house, u"length", Value::integer(3));
        const Value preview = call(u"loadGridObject", {Value::string(u"preview"), Value::string(u"/t/a.object")});
        vm().setMember(preview, u"flags", Value::integer(0x100000));
        grid()->data->templateNames = {"house", "preview"};
        auto cache = std::make_shared<TerrainCache>();
        cache->divisionsX = cache->divisionsZ = 4;
        grid()->renderCache = cache;
    }
    GridData& map() { return *grid()->data; }
    GridEditState& state() { return gridEditState(vm(), grid()); }
    // The (added, removed) counts of the simulation's "sim: map edit" lines so far.
    EditCounts simEdits() const { return simEditLines(log()).edits; }
    // Appends an item as the item edits do, and marks it added.
    std::uint32_t add(std::uint16_t templateIndex, int x, int z, std::uint8_t rotation = 0, std::uint32_t flags = 0) {
        GridData::Item item;
        item.templateIndex = templateIndex;
        item.x = static_cast<std::int16_t>(x);
        item.z = static_cast<std::int16_t>(z);
        item.rotation = rotation;
        item.flags = flags;
        map().items.push_back(item);
        const auto index = static_cast<std::uint32_t>(map().items.size() - 1);
        state().addedItems.push_back(index);
        return index;
    }
    void remove(std::uint32_t item) {
        map().items[item].removed = true;
        state().removedItems.push_back(item);
    }
    void begin() { gridEditBegin(vm(), grid()); }
    void end() { gridEditEnd(vm(), grid()); }
    void hold(bool on) { gridEditHoldSimulation(vm(), grid(), on); }
    Items lastTouched() { return grid()->itemChangeLog.empty() ? Items{0xDEAD} : grid()->itemChangeLog.back().items; }
};

TEST(EditBatches, NestedBatchesApplyOnceWithBothItemsInOrder) {
    Recorder rec;
    EditGame g;
    const std::uint64_t stamp = g.grid()->itemStamp;
    g.begin();
    g.begin();
    const std::uint32_t a = g.add(0, 5, 5);
    g.end();
    EXPECT_EQ(g.simEdits(), EditCounts{});
    EXPECT_EQ(g.grid()->itemStamp, stamp);
    EXPECT_EQ(g.state().depth, 1);
    const std::uint32_t b = g.add(0, 40, 40);
    g.end();
    EXPECT_EQ(g.simEdits(), (EditCounts{{2, 0}}));
    EXPECT_EQ(g.grid()->itemStamp, stamp + 1);
    EXPECT_EQ(g.lastTouched(), (Items{a, b}));
    EXPECT_TRUE(rec.cover.empty());  // adds alone leave the cover to the item edits' own marks
    EXPECT_EQ(g.state().depth, 0);
    EXPECT_TRUE(g.state().addedItems.empty());
    // An end without a begin applies at once and leaves the depth at 0.
    g.remove(a);
    g.end();
    EXPECT_EQ(g.simEdits(), (EditCounts{{2, 0}, {0, 1}}));
    EXPECT_EQ(rec.controllersRemoved, Items{a});
    EXPECT_EQ(g.state().depth, 0);
}

TEST(EditBatches, AnInPlaceChangeRefreshesCoverAndItsDivisionButNotTheSimulation) {
    Recorder rec;
    EditGame g;
    g.map().items.push_back({.templateIndex = 0, .rotation = 1, .x = 30, .z = 17});  // 3 x 2 when turned
    const std::uint32_t item = 0;
    WalkProbe walk(g.grid());
    const std::array<int, 4> terrain{0, 60, 63, 63};  // the terrain rectangle below, on the map
    walk.mark({30, 17, 32, 18});
    walk.mark(terrain);
    walk.mark({0, 59, 0, 59});  // the row above it
    g.begin();
    gridEditItemChanged(g.grid(), item);
    g.end();
    EXPECT_THAT(rec.cover, ElementsAre(std::array<int, 4>{30, 17, 32, 18}));
    const TerrainCache& cache = *g.grid()->renderCache;
    // Columns (29 / 16) .. (33 / 16) = 1..2, rows (16 / 16) .. (19 / 16) = 1..1.
    EXPECT_THAT(cache.dirtyTerrain, ElementsAre(5, 6));
    EXPECT_THAT(cache.dirtyItems, ElementsAre(5));
    EXPECT_EQ(rec.divisionAsked, Items{item});
    EXPECT_EQ(g.lastTouched(), Items{item});
    EXPECT_EQ(g.simEdits(), EditCounts{});
    EXPECT_FALSE(walk.stamped(30, 17)) << "the walk surface is not stamped again";
    EXPECT_FALSE(walk.stamped(0, 60));
    // Terrain marks reach the simulation too (its walk surface is stamped again in the rectangle,
    // clipped to the map); cover rectangles clamp their divisions to the cache.
    g.begin();
    gridEditCellsChanged(g.grid(), -5, 60, 70, 70, true);
    g.end();
    EXPECT_EQ(walk.stampedExactly(terrain), "");
    EXPECT_FALSE(walk.stamped(0, 59));
    EXPECT_THAT(cache.dirtyTerrain, ElementsAre(5, 6, 12, 13, 14, 15));
}

TEST(EditBatches, PreviewItemsUpdateCoverAndStampsButNeverTheSimulation) {
    Recorder rec;
    EditGame g;
    const std::uint32_t old = g.add(1, 3, 3);  // template flag
    g.end();
    EXPECT_EQ(g.simEdits(), EditCounts{});
    g.begin();
    const std::uint32_t temp = g.add(0, 8, 8, 0, 0x100000);  // item flag
    g.remove(old);
    gridEditCellsChanged(g.grid(), 3, 3, 9, 10, false);
    g.end();
    EXPECT_EQ(g.simEdits(), EditCounts{});
    EXPECT_THAT(rec.cover, ElementsAre(std::array<int, 4>{3, 3, 9, 10}));
    EXPECT_EQ(g.lastTouched(), (Items{old, temp}));
    EXPECT_EQ(rec.controllersRemoved, Items{old});
    // Added items mark their divisions too: old when it came, then temp (added) and old (removed).
    EXPECT_EQ(rec.divisionAsked, (Items{old, temp, old}));
}

TEST(EditBatches, HeldNoticesAreDeliveredOnceAtTheRelease) {
    Recorder rec;
    EditGame g;
    const std::uint32_t before = g.add(0, 1, 1);
    g.end();
    ASSERT_EQ(g.simEdits(), (EditCounts{{1, 0}}));
    WalkProbe walk(g.grid());
    // The cells of the terrain mark and the curve rectangle below, and the footprints (2 x 3) of
    // the items "brief" and "stays".
    const std::array<int, 4> terrain{4, 4, 6, 6}, curves{20, 30, 22, 33}, briefCells{10, 10, 11, 12},
        staysCells{20, 20, 21, 22};
    for (const auto& r : {terrain, curves, briefCells, staysCells}) walk.mark(r);

    g.hold(true);
    g.begin();
    const std::uint32_t brief = g.add(0, 10, 10);
    const std::uint32_t stays = g.add(0, 20, 20);
    gridEditCellsChanged(g.grid(), 4, 4, 6, 6, true);
    g.end();
    g.begin();
    g.remove(brief);   // added and removed while held: neither is reported
    g.remove(before);  // added before the hold: reported as removed
    g.grid()->curveChangePending = true;
    g.grid()->curveChangeRects = {curves};
    g.end();
    EXPECT_EQ(g.simEdits().size(), 1u);
    EXPECT_FALSE(walk.stamped(4, 4));
    EXPECT_FALSE(walk.stamped(20, 30));
    EXPECT_FALSE(walk.stamped(20, 20));
    EXPECT_EQ(simEditLines(g.log()).curveRebuilds, 0u);
    EXPECT_EQ(rec.controllersRemoved, (Items{brief, before}));  // not held back
    EXPECT_EQ(g.grid()->itemStamp, 3u);

    // An item held as added and removed in a batch still open at the release: left out now,
    // reported as removed when that batch closes.
    g.begin();
    const std::uint32_t late = g.add(0, 30, 30);
    g.end();
    g.begin();
    g.remove(late);
    g.hold(false);
    // Added: stays (its cells are stamped again); removed: before. Brief never reaches it.
    EXPECT_EQ(g.simEdits(), (EditCounts{{1, 0}, {1, 1}}));
    EXPECT_EQ(walk.stampedExactly(staysCells), "") << stays;
    EXPECT_FALSE(walk.stamped(10, 10)) << brief;
    EXPECT_EQ(walk.stampedExactly(terrain), "");
    EXPECT_EQ(walk.stampedExactly(curves), "");
    EXPECT_EQ(simEditLines(g.log()).curveRebuilds, 1u);
    EXPECT_FALSE(g.grid()->curveChangePending);
    g.end();
    EXPECT_EQ(g.simEdits(), (EditCounts{{1, 0}, {1, 1}, {0, 1}}));
    // Releasing again does nothing.
    g.hold(false);
    EXPECT_EQ(g.simEdits().size(), 3u);
    EXPECT_EQ(simEditLines(g.log()).curveRebuilds, 1u);
}

TEST(EditBatches, AMapReplacedMidBatchDropsTheMarksButKeepsTheDepth) {
    Recorder rec;
    EditGame g;
    g.begin();
    g.add(0, 2, 2);
    g.grid()->curveChangePending = false;
    g.call(u"setSize", {Value::integer(32), Value::integer(32)});
    EXPECT_EQ(g.state().depth, 1);
    EXPECT_TRUE(g.state().addedItems.empty());
    g.end();
    EXPECT_EQ(g.state().depth, 0);
    EXPECT_EQ(g.simEdits(), EditCounts{});
    g.begin();
    g.add(0, 2, 2);
    g.end();
    EXPECT_EQ(g.simEdits(), (EditCounts{{1, 0}}));
}

TEST(EditBatches, TheItemIndexFollowsTheMap) {
    Recorder rec;
    EditGame g;
    g.call(u"setSize", {Value::integer(600), Value::integer(300), Value::integer(12)});
    GridData& map = g.map();
    map.templateNames = {"house", "preview", "house"};
    map.items = {{.x = 300, .z = 100}, {.x = 700, .z = -5, .link = 1}, {.x = 10, .z = 10}, {.x = 5, .z = 260, .link = 1}};
    map.items[2].removed = true;
    g.grid()->data = std::make_shared<GridData>(map);  // a new map object: the index is rebuilt
    GridEditState& s = g.state();
    EXPECT_EQ(s.bucketShift, 8);
    EXPECT_EQ(s.bucketColumns, 3);
    EXPECT_EQ(s.bucketRows, 2);
    EXPECT_EQ(s.buckets[1], Items{0});     // (300 >> 8, 100 >> 8)
    EXPECT_EQ(s.buckets[2], Items{1});     // clamped into the last column and the first row
    EXPECT_EQ(s.buckets[0], Items{});      // item 2 is removed
    EXPECT_EQ(s.buckets[3], Items{3});
    EXPECT_EQ(s.linkedFrom.at(0), (Items{1, 3}));
    EXPECT_EQ(s.templateByName.at("house"), 0u);  // a name listed twice keeps its first index
    ASSERT_EQ(s.templates.size(), 3u);
    EXPECT_EQ(s.templates[2].width, 2);
    EXPECT_EQ(s.templates[1].flags, 0x100000u);

    g.call(u"setSize", {Value::integer(0), Value::integer(10)});
    EXPECT_EQ(g.state().bucketColumns, 1);
    EXPECT_EQ(g.state().bucketShift, 4);
}

TEST(EditBatches, TemplatePropertiesFromTheTemplateObject) {
    EditGame g;
    const Value t = g.call(u"loadGridObject", {Value::string(u"t"), Value::string(u"/t/a.object")});
    const TemplateInfo defaults = readTemplateInfo(g.vm(), g.grid(), "t");
    EXPECT_TRUE(defaults.known);
    EXPECT_EQ(defaults.width, 1);
    EXPECT_EQ(defaults.height, 256);
    EXPECT_EQ(defaults.object, dynamic_cast<ObjectObj*>(t.objectPtr()));
    EXPECT_FALSE(defaults.isSwitch);
    g.vm().setMember(t, u"width", Value::integer(0));
    g.vm().setMember(t, u"length", Value::integer(4));
    g.vm().setMember(t, u"type", Value::integer(21));
    t.objectPtr()->var(u"height") = Value::number(-1.7f);
    t.objectPtr()->var(u"veskSwitch") = Value::integer(1);
    g.vm().setMember(t, u"offsetx", Value::integer(-2));
    g.vm().setMember(t, u"diagonals", Value::integer(0x11));
    const TemplateInfo info = readTemplateInfo(g.vm(), g.grid(), "t");
    EXPECT_EQ(info.width, 1);
    EXPECT_EQ(info.length, 4);
    EXPECT_EQ(info.type, 21);
    EXPECT_EQ(info.offsetX, -2);
    EXPECT_EQ(info.diagonals, 0x11u);
    EXPECT_TRUE(info.isSwitch);
    // "height" is declared an int field; the variable's float is taken when the field has no value.
    EXPECT_EQ(info.height, static_cast<std::int32_t>(-1.7f * 256.0));
    const TemplateInfo unknown = readTemplateInfo(g.vm(), g.grid(), "nothing");
    EXPECT_FALSE(unknown.known);
    EXPECT_EQ(unknown.height, 256);
    EXPECT_EQ(unknown.object, nullptr);
}

TEST(EditBatches, AnErrorInsideANativesBatchStillClosesIt) {
    Recorder rec;
    EditGame g;
    implement(g.vm(), "gsGrid", u"testFailingEdit", [](script::VM& vm, script::Object* self, int, const Value*) -> Value {
        GridEditBatch batch(vm, asGrid(self));
        gridEditState(vm, asGrid(self)).addedItems.push_back(0);
        script::VM::error(18, "edit failed");
    });
    g.map().items.push_back({});
    EXPECT_THROW(g.call(u"testFailingEdit", {}), script::ScriptError);
    EXPECT_EQ(g.state().depth, 0);
    EXPECT_EQ(g.simEdits(), (EditCounts{{1, 0}}));  // what the batch had recorded was applied on the way out
    g.begin();
    g.add(0, 1, 1);
    g.end();
    EXPECT_EQ(g.simEdits().size(), 2u);  // later batches of the grid still apply
}

TEST(EditBatches, ARecordDiesWithItsGrid) {
    EditGame g;
    const script::ClassInfo* cls = g.vm().findClass("gsGrid");
    alignas(GridObj) unsigned char storage[sizeof(GridObj)];
    auto* first = new (storage) GridObj(cls);
    gridEditBegin(g.vm(), first);
    EXPECT_EQ(gridEditState(g.vm(), first).depth, 1);
    first->~GridObj();
    auto* second = new (storage) GridObj(cls);  // the same address
    EXPECT_EQ(gridEditState(g.vm(), second).depth, 0);
    second->~GridObj();
}

TEST(EditBatches, ItemControllersAreMadeOnceAndDestroyedWithTheirItem) {
    EditGame g;
    g.map().items.resize(3);
    g.map().items[2].removed = true;
    const script::Ref<script::Object> c = gridItemController(g.vm(), g.grid(), 1);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->cls->name, "gsGridItemController");
    EXPECT_EQ(c->findVar(u"<item>")->asInt(), 1);
    EXPECT_EQ(gridItemController(g.vm(), g.grid(), 1), c);
    EXPECT_FALSE(gridItemController(g.vm(), g.grid(), 2));
    EXPECT_FALSE(gridItemController(g.vm(), g.grid(), 3));
    g.map().items[1].removed = true;
    gridItemControllerRemoved(g.vm(), g.grid(), 1);
    EXPECT_TRUE(c->destroyed);
    EXPECT_TRUE(engine::pickCache(g.vm(), g.grid()).controllers.empty());
    gridItemControllerRemoved(g.vm(), g.grid(), 0);  // none: nothing happens
}

} // namespace
