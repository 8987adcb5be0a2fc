// The import applier as the scripts drive it: a finished record published as ready, then the
// grid method "veskOsmApply" called frame after frame until it reports the import done. Covers
// the slicing and its progress, the start and finish, terrain and water, banks, beaches, ground
// paint with its owners and slivers, the tree lists, and the apply ending cleanly when its map
// goes away, when it is cancelled or when a phase fails.
#include "core/text.h"
#include "engine/map/grid_edit.h"
#include "engine/map/item_edits.h"
#include "engine/map/timeline.h"
#include "engine/realmap/ground_overlay.h"
#include "engine/realmap/apply/applier.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/categories.h"
#include "engine/realmap/state.h"
#include "script/binding.h"
#include "script/heap.h"
#include "tests/engine/item_game.h"
#include "tests/support/child_process.h"
#include "tests/support/import_record_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using engine::OsmCellClass;
using engine::OsmRoadKind;
using engine::OsmTreeKind;
using script::Value;

namespace {

// A 64 x 64 grid, a player control "$mv" with a timeline and one "$bare" without, plant
// templates, and a count of their creation events. The native "audio_speakers" fails with a C++
// exception: "$tl.onChange" calls it on the change numbered "$failAt", the creation handler of
// "tree5" on the creation numbered "$failCreateAt" (0: never).
const char* const kApplyInit =
    "$g = new_grid(this);\n$g.setSize(64, 64);\n"
    "$mv = new_gridPlayer(this);\n$mv.grid = $g;\n"
    "$tl = new_gridTimeline(this);\n$tl.grid = $g;\n$mv.timeline = $tl;\n"
    "$bare = new_gridPlayer(this);\n$bare.grid = $g;\n"
    "$tree1 = $g.loadGridObject(\"tree1\", \"/t/a.object\");\n$tree1.type = 19;\n"
    "$tree5 = $g.loadGridObject(\"tree5\", \"/t/a.object\");\n$tree5.type = 19;\n"
    "$street = $g.loadGridObject(\"street-tree\", \"/t/a.object\");\n$street.type = 19;\n"
    "$bush1 = $g.loadGridObject(\"bush1\", \"/t/a.object\");\n$bush1.type = 19;\n"
    "$created = 0;\n$changes = 0;\n$failAt = 0;\n$failCreateAt = 0;\n"
    "event $tree1.onCreateInstance :: ($c) { $created = $created + 1; }\n"
    "event $tree5.onCreateInstance :: ($c) { $created = $created + 1; if ($created == $failCreateAt) { audio_speakers(); } }\n"
    "event $bush1.onCreateInstance :: ($c) { $created = $created + 1; }\n"
    "event $tl.onChange :: () { $changes = $changes + 1; if ($changes == $failAt) { audio_speakers(); } }\n"
    "$catalogue = map[];\n$plants = [\"tree1\", \"bush1\"];\n";

struct ApplyGame : ItemGame {
    ApplyGame() : ItemGame(kApplyInit) {
        for (const std::string& e : errors) ADD_FAILURE() << e;
        map().heights.assign(64 * 64, 0);
        map().cellFlags.assign(64 * 64, 0);
        engine::implementGlobal(vm(), u"audio_speakers", [](script::VM&, script::Object*, int, const Value*) -> Value {
            throw std::runtime_error("the handler broke");
        });
    }
    void setVar(const char16_t* name, Value v) { engine->root->var(name) = v; }
    int number(const char16_t* name) { return vm().toInt(*engine->root->findVar(name)); }
    void setPlants(std::vector<std::u16string> names) {
        Value list = Value::newArray();
        for (const std::u16string& n : names) list.arrayObj()->elements.push_back(Value::string(n));
        setVar(u"plants", list);
    }
    // One call of the script method, as a frame of the import dialog makes it.
    bool apply(double budget, const char16_t* control = u"mv", script::Object* onGrid = nullptr) {
        const Value r = ScriptedGame::call(onGrid ? onGrid : grid(), u"veskOsmApply",
                                           {Value::object(var(control)), *engine->root->findVar(u"catalogue"),
                                            *engine->root->findVar(u"plants"), Value::number(static_cast<float>(budget))});
        return vm().truthy(r);
    }
    bool applyThreeArguments() {
        return vm().truthy(ScriptedGame::call(u"veskOsmApply", {Value::object(var(u"mv")), *engine->root->findVar(u"catalogue"),
                                                                 *engine->root->findVar(u"plants")}));
    }
    // Calls until done; the number of calls.
    int applyAll(double budget, int limit = 10000) {
        for (int calls = 1; calls <= limit; ++calls)
            if (apply(budget)) return calls;
        return -1;
    }
    std::string status() {
        const Value v = vm().call(*vm().findGlobal(u"veskOsmImportStatus"), {});
        std::string out;
        for (const Value& e : v.arrayObj()->elements) out += (out.empty() ? "" : ",") + utf16ToUtf8(vm().toStr(e));
        return out;
    }
    void cancel() { vm().call(*vm().findGlobal(u"veskOsmImportCancel"), {}); }
    bool held() { return engine::gridEditState(vm(), grid()).holdSimulation; }
    engine::OsmApplyState* running() { return engine::osmApplySlot().get(); }
    std::uint8_t cls(int x, int z) { return running()->cells[static_cast<std::size_t>(z) * 64 + x]; }
    std::int32_t area(int x, int z) { return running()->cellArea[static_cast<std::size_t>(z) * 64 + x]; }
    int h(int x, int z) { return map().heights[static_cast<std::size_t>(z) * map().width + x]; }
    std::uint16_t flags(int x, int z) { return map().cellFlags[static_cast<std::size_t>(z) * map().width + x]; }
    bool paintedAt(int x, int z) {
        return (flags(x, z) & 0x48) == 8 || map().paintEdges.count((static_cast<std::uint32_t>(z) << 16) | x) != 0;
    }
    // The live items: template, cell, rotation, height and the fine turn and offsets by their bits.
    std::string items() {
        std::string out;
        char line[160];
        for (const Item& i : map().items) {
            if (i.removed) continue;
            std::snprintf(line, sizeof line, "%s %d,%d r%u h%d %a %a %a\n", map().templateNames.at(i.templateIndex).c_str(),
                          i.x, i.z, i.rotation, i.height, i.angle, i.offsetX, i.offsetZ);
            out += line;
        }
        return out;
    }
    // The kinds of the timeline's actions, newest first, groups with their children.
    std::string actions() {
        std::string out;
        const std::function<void(const engine::ActionList&)> walk = [&](const engine::ActionList& list) {
            for (const engine::Action& a : list) {
                char kind[16];
                std::snprintf(kind, sizeof kind, "%X", a.kind & 0xFFF);
                out += kind;
                if (a.kind == engine::kActionGroup) {
                    out += "{" + a.groupName + ":";
                    walk(a.children);
                    out += "}";
                }
                out += " ";
            }
        };
        for (const auto& [day, list] : engine::timelineDataOf(var(u"tl"))) walk(list);
        return out;
    }
};

void publishRecord(const ImportRecordBuilder& b) { engine::osmPublishImport(b.record); }


// A record whose tree cells are all plantable: every kind on inner cells.
ImportRecordBuilder plantedRecord() {
    ImportRecordBuilder b(64, 64);
    for (int i = 0; i < 15; ++i) b.tree(5 + 3 * i, 7 + 2 * (i % 5), engine::OsmTreeKind{i % 5});
    return b;
}

} // namespace

TEST(OsmApplyFrame, SlicedCallsPlantWhatOneCallPlantsAndReportProgress) {
    std::string oneCall;
    {
        ApplyGame g;
        publishRecord(plantedRecord());
        EXPECT_TRUE(g.apply(10));
        EXPECT_EQ(g.status(), "5,0,1.000,");
        EXPECT_EQ(g.running(), nullptr);
        EXPECT_FALSE(g.held());
        oneCall = g.items();
        // Every import item heard its creation event.
        EXPECT_EQ(g.number(u"created"), static_cast<int>(g.map().items.size()));
        EXPECT_GE(g.map().items.size(), 15u);
    }
    ApplyGame g;
    publishRecord(plantedRecord());
    // Budget 0: phases 0-1, then 2-4, then one tree record per call.
    EXPECT_FALSE(g.apply(0));
    EXPECT_EQ(g.status(), "4,5,0.000,");
    EXPECT_FALSE(g.apply(0));
    EXPECT_EQ(g.status(), "4,7,1.000,");
    for (int k = 1; k < 15; ++k) {
        ASSERT_FALSE(g.apply(0)) << k;
        EXPECT_EQ(g.status(), "4,8," + utf16ToUtf8(g.vm().toStr(Value::number(k / 15.0f))) + ",") << k;
        EXPECT_TRUE(g.held());
    }
    EXPECT_TRUE(g.apply(0));
    EXPECT_EQ(g.status(), "5,0,1.000,");
    EXPECT_EQ(g.items(), oneCall);
    EXPECT_EQ(g.number(u"created"), static_cast<int>(g.map().items.size()));
    EXPECT_FALSE(g.held());
    // Done: nothing is ready any more, so the next call changes nothing.
    EXPECT_TRUE(g.apply(0));
    EXPECT_EQ(g.items(), oneCall);
}

TEST(OsmApplyFrame, ThreeArgumentsUseTheDefaultBudget) {
    ApplyGame g;
    publishRecord(plantedRecord());
    int calls = 1;
    while (!g.applyThreeArguments() && calls < 100) ++calls;
    // 0.03 s covers more than the one tree per call that a budget of 0 allows (17 calls).
    EXPECT_LT(calls, 17);
    EXPECT_EQ(g.status(), "5,0,1.000,");
}

TEST(OsmApplyFrame, NothingReadyChangesNothing) {
    ApplyGame g;
    using engine::OsmImportState;
    for (OsmImportState state :
         {OsmImportState::Importing, OsmImportState::Applied, OsmImportState::Idle, OsmImportState::Failed}) {
        const int number = static_cast<int>(state);
        publishImportState(state);
        EXPECT_TRUE(g.apply(0)) << number;
        EXPECT_EQ(g.status(), std::to_string(number) + ",0,0.000,") << number;
        EXPECT_EQ(g.running(), nullptr);
        EXPECT_FALSE(g.held());
    }
    // A ready record but no control object, or a grid without a map: nothing starts.
    publishRecord(plantedRecord());
    EXPECT_TRUE(g.vm().truthy(g.call(u"veskOsmApply", {Value::null(), Value::null(), Value::null()})));
    EXPECT_EQ(g.status(), "2,0,0.000,");
    EXPECT_TRUE(g.map().items.empty());
    publishImportState(engine::OsmImportState::Idle);
}

TEST(OsmApplyFrame, ARecordOfAnotherSizeFailsAndReleasesTheHold) {
    ApplyGame g;
    publishRecord(ImportRecordBuilder(64, 65).tree(5, 5, OsmTreeKind::Single));
    EXPECT_TRUE(g.apply(10));
    EXPECT_EQ(g.status(), "3,0,0.000,size");
    EXPECT_TRUE(g.log().find("[warn] osm: import failed: size: the import is 64 x 65 cells, the map 64 x 64\n") !=
                std::string::npos)
        << g.log();
    EXPECT_FALSE(g.held());
    EXPECT_EQ(g.running(), nullptr);
    EXPECT_TRUE(g.map().items.empty());
    EXPECT_TRUE(g.apply(10));
    EXPECT_EQ(g.status(), "3,0,0.000,size");
}

TEST(OsmApplyFrame, EuropeIsDecidedFromTheCentre) {
    struct Case {
        double lat, lon;
        bool europe;
    };
    const Case cases[] = {{34.0, 10, false}, {34.0001, 10, true}, {71.9999, 10, true}, {72.0, 10, false},
                          {50, -25.0, false}, {50, -24.9, true}, {50, 44.9, true}, {50, 45.0, false}};
    for (const Case& c : cases) EXPECT_EQ(engine::osmCentreInEurope(c.lat, c.lon), c.europe) << c.lat << " " << c.lon;
    // The decision lives in the running apply.
    for (const Case& c : {cases[0], cases[1]}) {
        ApplyGame g;
        publishRecord(ImportRecordBuilder(64, 64).centre(c.lat, c.lon).tree(5, 5, OsmTreeKind::Single));
        EXPECT_FALSE(g.apply(0));
        ASSERT_NE(g.running(), nullptr);
        EXPECT_EQ(g.running()->inEurope, c.europe) << c.lat;
        EXPECT_EQ(engine::osmInEurope(), c.europe) << "the building-template lists see it, " << c.lat;
        g.cancel();
    }
    engine::osmSetInEurope(false);
}

TEST(OsmApplyFrame, ClearingTheGridRemovesItemsAndProceduralBuildings) {
    for (const char16_t* control : {u"mv", u"bare"}) {
        ApplyGame g;
        {
            engine::GridEditBatch batch(g.vm(), g.grid());
            engine::gridEditAddItem(g.vm(), g.grid(), "tree5", 10, 0, 10, 0, 0, -1, false);
            engine::gridEditAddItem(g.vm(), g.grid(), "tree5", 12, 0, 10, 0, 0, -1, false);
        }
        g.map().procBuildings.emplace_back();
        const std::uint64_t procGeneration = g.grid()->procBuildingGeneration;
        publishRecord(ImportRecordBuilder(64, 64, engine::kOsmClearGrid).tree(20, 20, OsmTreeKind::Single));
        EXPECT_TRUE(g.apply(10, control));
        EXPECT_TRUE(g.map().items[0].removed);
        EXPECT_TRUE(g.map().items[1].removed);
        EXPECT_TRUE(g.map().procBuildings.empty());
        EXPECT_EQ(g.grid()->procBuildingGeneration, procGeneration + 1);
        const std::string actions = g.actions();
        if (std::u16string(control) == u"mv")
            EXPECT_EQ(actions, "10{%9 OpenStreetMap:20 40 40 } ") << "the creation, then the two deletions";
        else
            EXPECT_EQ(actions, "") << "no timeline, nothing recorded";
    }
}

// --- Phase 1 -------------------------------------------------------------------------------------

namespace {

// Runs phases 0 and 1 of `b` on a fresh game and keeps the apply running for inspection.
struct TerrainRun {
    ApplyGame g;
    explicit TerrainRun(const ImportRecordBuilder& b, const std::function<void(ApplyGame&)>& prepare = {}) {
        if (prepare) prepare(g);
        publishRecord(b);
        EXPECT_FALSE(g.apply(0));
        EXPECT_NE(g.running(), nullptr);
    }
    ~TerrainRun() { g.cancel(); }
};

} // namespace

TEST(OsmApplyTerrain, WetCellsSinkByShoreDistanceOrToTheBed) {
    struct Case {
        const char* name;
        int terrain;
        bool river;
        float distance;
        int expected;
    };
    const Case cases[] = {
        {"river -0.5", 0, true, -0.5f, -768}, {"river -0.1", 0, true, -0.1f, -410}, {"river 0", 0, true, 0.0f, -320},
        {"river 3 held at 2", 0, true, 3.0f, -128}, {"bed below -500", -500, false, 0, -768},
        {"deeper bed kept", -900, false, 0, -900},
    };
    for (const Case& c : cases) {
        ImportRecordBuilder b(64, 64, engine::kOsmWater);
        b.terrain(c.terrain).waterRect(30, 30, 33, 33);
        if (c.river) b.river(31, 31, c.distance);
        TerrainRun run(b);
        EXPECT_EQ(run.g.h(31, 31), c.expected) << c.name;
        EXPECT_EQ(run.g.flags(31, 31) & 0x203F, 0x2000) << c.name;
        EXPECT_EQ(run.g.cls(31, 31), static_cast<std::uint8_t>(OsmCellClass::Water)) << c.name;
    }
}

TEST(OsmApplyTerrain, WithoutTheWaterFlagClassesAndSurfacesStillComeIn) {
    ImportRecordBuilder b(64, 64);
    b.terrain(-500).water(30, 30).surface(10, 10, 4).surface(12, 10, 3).surface(14, 10, 1);
    TerrainRun run(b);
    EXPECT_EQ(run.g.h(30, 30), -500);
    EXPECT_EQ(run.g.flags(30, 30) & 0x2000, 0);
    EXPECT_EQ(run.g.cls(30, 30), static_cast<std::uint8_t>(OsmCellClass::Water));
    // Code 4 paints code 2 and leaves the cell free; other codes paint code - 1 and pave it.
    EXPECT_EQ(run.g.flags(10, 10) & 0x3F, 0xA);
    EXPECT_EQ(run.g.cls(10, 10), static_cast<std::uint8_t>(OsmCellClass::Free));
    EXPECT_EQ(run.g.flags(12, 10) & 0x3F, 0xA);
    EXPECT_EQ(run.g.cls(12, 10), static_cast<std::uint8_t>(OsmCellClass::Paved));
    EXPECT_EQ(run.g.flags(14, 10) & 0x3F, 0x8);
    EXPECT_EQ(run.g.cls(14, 10), static_cast<std::uint8_t>(OsmCellClass::Paved));
}

TEST(OsmApplyTerrain, BanksSlopeDownToTheWaterAwayFromDryGround) {
    struct Case {
        const char* name;
        std::function<void(ImportRecordBuilder&)> dry;
        int expected;  // at cell (20, 20), water at (21, 21)
    };
    const Case cases[] = {
        {"diagonal neighbour", {}, -180},
        {"building two cells off", [](ImportRecordBuilder& b) { b.building(ImportRecordBuilder::rect(16, 16, 19, 19)); }, 0},
        {"building three cells off", [](ImportRecordBuilder& b) { b.building(ImportRecordBuilder::rect(14, 14, 18, 18)); }, -180},
        {"road band", [](ImportRecordBuilder& b) { b.road(OsmRoadKind::Street, {{10.5, 18.5}, {17.5, 18.5}}); }, 0},
        {"road band three cells off", [](ImportRecordBuilder& b) { b.road(OsmRoadKind::Street, {{10.5, 18.5}, {15.5, 18.5}}); }, -180},
        {"bridge", [](ImportRecordBuilder& b) { b.road(OsmRoadKind::Street, {{10.5, 18.5}, {17.5, 18.5}}, true); }, -180},
        {"paved area", [](ImportRecordBuilder& b) { b.paved(ImportRecordBuilder::rect(8, 22, 19, 24), 1); }, 0},
        {"street strip", [](ImportRecordBuilder& b) { b.paved(ImportRecordBuilder::rect(8, 22, 19, 24), 0x101); }, -180},
        {"far outside the map",
         [](ImportRecordBuilder& b) {
             b.building(ImportRecordBuilder::rect(-1e300, -1e300, 1e300, -1e299));
             b.road(OsmRoadKind::Street, {{1e300, 1e300}, {2e300, 1e300}}).road(OsmRoadKind::Street, {{-1e12, 18.5}, {-1e11, 18.5}});
             b.beach(ImportRecordBuilder::rect(1e200, 1e200, 2e200, 2e200));
         },
         -180},
    };
    for (const Case& c : cases) {
        ImportRecordBuilder b(64, 64, engine::kOsmWater);
        b.terrain(0).water(21, 21);
        if (c.dry) c.dry(b);
        TerrainRun run(b);
        EXPECT_EQ(run.g.h(20, 20), c.expected) << c.name;
        EXPECT_EQ(run.g.h(21, 21), -768) << c.name;
    }
    // Water nearest at (+4, +2): 5.15 cells off, beyond the bank.
    ImportRecordBuilder far(64, 64, engine::kOsmWater);
    far.terrain(100).water(24, 22);
    TerrainRun run(far);
    EXPECT_EQ(run.g.h(20, 20), 100);
    EXPECT_LT(run.g.h(21, 21), 100);
}

TEST(OsmApplyTerrain, BeachCellsAreShapedAndMarked) {
    ImportRecordBuilder b(64, 64, engine::kOsmWater);
    b.terrain(200).waterRect(0, 40, 63, 63).beach(ImportRecordBuilder::rect(10, 30, 50, 40));
    TerrainRun run(b);
    // Sand slopes down towards the water, each shaped cell marked with bit 7.
    EXPECT_EQ(run.g.flags(30, 35) & 0x80, 0x80);
    EXPECT_LT(run.g.h(30, 38), run.g.h(30, 32));
    EXPECT_LT(run.g.h(30, 32), 200);
    EXPECT_GE(run.g.h(30, 38), -296);
    // Inland, far from the beach, nothing changes.
    EXPECT_EQ(run.g.h(30, 5), 200);
    EXPECT_EQ(run.g.flags(30, 5) & 0x80, 0);
    // Shallow water before the beach, 34 deeper for each cell away from the land.
    EXPECT_GT(run.g.h(30, 42), -768);
    EXPECT_EQ(run.g.h(30, 41) - run.g.h(30, 42), 34);
    EXPECT_EQ(run.g.h(30, 42) - run.g.h(30, 44), 68);
}

// Sand from -295 up is shaped (down to -296 beside the water); below it stays as it is.
TEST(OsmApplyTerrain, BeachSandIsShapedFromMinus295Up) {
    for (const int ground : {-295, -300}) {
        ImportRecordBuilder low(64, 64, engine::kOsmWater);
        low.terrain(ground).waterRect(0, 40, 63, 63).beach(ImportRecordBuilder::rect(10, 30, 50, 40));
        TerrainRun lowRun(low);
        EXPECT_EQ(lowRun.g.h(30, 39), ground == -295 ? -296 : ground) << ground;
        EXPECT_EQ(lowRun.g.flags(30, 39) & 0x80, 0x80) << ground;
    }
}

TEST(OsmApplyPaint, CellsBelongToTheirAreas) {
    ImportRecordBuilder b(64, 64);
    using R = ImportRecordBuilder;
    // Areas 0, 1, 3 and 4 elsewhere; area 2 ends inside cell column 20 (rows 10..14), which lies
    // wholly inside area 5; at cell column 40 (rows 30..34) the edges of areas 6 and 7 meet.
    b.paved(R::rect(2, 2, 4, 4), 1).paved(R::rect(6, 2, 8, 4), 1);
    b.paved(R::rect(10.0, 10, 20.5, 15), 1);
    b.paved(R::rect(50, 2, 52, 4), 1).paved(R::rect(54, 2, 56, 4), 1);
    b.paved(R::rect(19.5, 10, 30, 15), 3);
    b.paved(R::rect(30, 30, 40.5, 35), 0x101);  // area 6, a pedestrian strip
    b.paved(R::rect(40.5, 30, 50, 35), 2);      // area 7
    TerrainRun run(b);
    EXPECT_EQ(run.g.area(20, 12), 5) << "edge of 2, wholly inside 5";
    EXPECT_EQ(run.g.area(15, 12), 2);
    EXPECT_EQ(run.g.area(25, 12), 5);
    EXPECT_EQ(run.g.area(40, 32), 6) << "edges of 6 and 7: the first keeps it";
    EXPECT_EQ(run.g.area(35, 32), 6);
    // The strip is painted and owned but stays free.
    EXPECT_TRUE(run.g.paintedAt(35, 32));
    EXPECT_EQ(run.g.cls(35, 32), static_cast<std::uint8_t>(OsmCellClass::Free));
    EXPECT_EQ(run.g.cls(15, 12), static_cast<std::uint8_t>(OsmCellClass::Paved));
    EXPECT_EQ(run.g.area(60, 60), -1);
}

TEST(OsmApplyPaint, SliversBetweenDifferentAreasClose) {
    using R = ImportRecordBuilder;
    ImportRecordBuilder b(64, 64);
    // A car park (code 1) and a square (code 3) with a one-cell strip at column 20 between them;
    // one area (code 2) of two parts with a one-cell gap at column 45. Their sides end inside
    // cells, so the strip and gap cells themselves carry no paint edge.
    b.paved(R::rect(10.2, 10.2, 19.9, 19.8), 1).paved(R::rect(21.1, 10.2, 30.9, 19.8), 3);
    engine::OsmPavedArea split;
    split.rings = {R::rect(35.2, 10.2, 44.9, 19.8), R::rect(46.1, 10.2, 56, 19.8)};
    split.kind = 2;
    b.record->pavedAreas.push_back(split);
    b.record->pavedAreaLabels.push_back("split");
    TerrainRun run(b);
    for (int z = 11; z < 19; ++z) {
        EXPECT_EQ(run.g.flags(20, z) & 0xF, 0x9) << "strip row " << z << ": the lower code";
        EXPECT_EQ(run.g.flags(45, z) & 0x8, 0) << "gap row " << z;
    }
    // Plain ground with paint on one side only stays plain.
    EXPECT_EQ(run.g.flags(9, 15) & 0x8, 0);
    EXPECT_EQ(run.g.flags(32, 15) & 0x8, 0);
    // The whole map went on the timeline as one patch and one paint-edge record.
    EXPECT_EQ(run.g.actions(), "10{%9 OpenStreetMap:C0 90 } ");
}

TEST(OsmApplyPaint, TheSliverRuleOnItsOwn) {
    // Straight on the map model: cells painted with codes by flag, the areas given.
    engine::GridData map;
    map.width = 8;
    map.height = 3;
    map.cellFlags.assign(24, 0);
    std::vector<std::int32_t> areas(24, -1);
    const auto paint = [&](int x, int z, int code, int area) {
        map.cellFlags[static_cast<std::size_t>(z * 8 + x)] = static_cast<std::uint16_t>(8 | code);
        areas[static_cast<std::size_t>(z * 8 + x)] = area;
    };
    // Row 1: code 4 (area 0) | gap | code 6 (no area) | gap gap | code 4 (area 1) ... two-cell gap.
    paint(0, 1, 4, 0);
    paint(2, 1, 6, -1);
    paint(5, 1, 4, 1);
    std::vector<std::uint16_t> patch(24, 0);
    EXPECT_EQ(engine::osmCloseSlivers(map, areas, {}, &patch), 3);
    EXPECT_EQ(map.cellFlags[9], 8 | 4) << "between code 4 and code 6: tie to the lower";
    EXPECT_EQ(map.cellFlags[11], 8 | 4) << "two cells from both sides";
    EXPECT_EQ(map.cellFlags[12], 8 | 4);
    EXPECT_EQ(patch[9], 8 | 4);
    EXPECT_EQ(map.cellFlags[14], 0) << "one side only";
    // Water cells, cells with bit 5 or 7 and cells with a paint edge never close.
    for (std::size_t i : {9u, 11u, 12u}) map.cellFlags[i] = 0;
    map.cellFlags[9] = 0x20;
    std::vector<std::uint8_t> water(24, 0);
    water[11] = 1;
    map.cellFlags[12] = 0x80;
    EXPECT_EQ(engine::osmCloseSlivers(map, areas, water, nullptr), 0);
    map.cellFlags[9] = 0;
    map.paintEdges[(1u << 16) | 1u] = engine::PaintEdge{};
    EXPECT_EQ(engine::osmCloseSlivers(map, areas, water, nullptr), 0);
}

// --- Phase 5 -------------------------------------------------------------------------------------

TEST(OsmApplyTrees, SkippedCellsAndTheTemplateLists) {
    ApplyGame g;
    g.setPlants({u"tree1", u"tree5", u"street-tree", u"bush1", u"unknown"});
    ImportRecordBuilder b(64, 64);
    b.surface(30, 30, 3).water(31, 30);
    for (const auto& [x, z] : {std::pair{0, 10}, {10, 0}, {63, 10}, {10, 63}, {30, 30}, {31, 30}})
        b.tree(x, z, OsmTreeKind::Single);
    std::set<std::pair<int, int>> woods, orchard, singles;
    for (int i = 0; i < 40; ++i) {
        b.tree(2 + i, 20, OsmTreeKind::Wood).tree(2 + i, 24, OsmTreeKind::Orchard).tree(2 + i, 28, OsmTreeKind::Single);
        woods.insert({2 + i, 20});
        orchard.insert({2 + i, 24});
        singles.insert({2 + i, 28});
    }
    publishRecord(b);
    EXPECT_TRUE(g.apply(10));
    std::map<std::string, int> inWoods, inOrchard, inSingles;
    for (const Item& i : g.map().items) {
        const std::string& name = g.map().templateNames.at(i.templateIndex);
        ASSERT_TRUE(woods.count({i.x, i.z}) || orchard.count({i.x, i.z}) || singles.count({i.x, i.z})) << i.x << "," << i.z;
        (woods.count({i.x, i.z}) ? inWoods : orchard.count({i.x, i.z}) ? inOrchard : inSingles)[name]++;
    }
    // Woods: tree1 (the tall and street trees left out) and bushes as second plants.
    EXPECT_EQ(inWoods.count("tree5") + inWoods.count("street-tree"), 0u);
    EXPECT_GT(inWoods["tree1"], 0);
    EXPECT_EQ(inOrchard, (std::map<std::string, int>{{"tree1", 40}}));
    EXPECT_GT(inSingles["tree1"], 0);
    EXPECT_GT(inSingles["tree5"], 0);
    EXPECT_GT(inSingles["street-tree"], 0);
    EXPECT_EQ(inSingles.count("bush1"), 0u);
}

TEST(OsmApplyTrees, ABushOnlyCatalogueServesEveryKind) {
    ApplyGame g;
    g.setPlants({u"bush1"});
    ImportRecordBuilder b(64, 64);
    for (int kind = 0; kind < 6; ++kind)
        for (int i = 0; i < 5; ++i) b.tree(5 + 3 * i, 5 + 4 * kind, engine::OsmTreeKind{kind});
    publishRecord(b);
    EXPECT_TRUE(g.apply(10));
    EXPECT_GE(g.map().items.size(), 30u);
    for (const Item& i : g.map().items) EXPECT_EQ(g.map().templateNames.at(i.templateIndex), "bush1");
}

TEST(OsmApplyTrees, NoKnownPlantMovesOn) {
    ApplyGame g;
    g.setPlants({u"palm"});
    publishRecord(plantedRecord());
    EXPECT_TRUE(g.apply(0) || g.apply(0) || g.apply(0));
    EXPECT_TRUE(g.map().items.empty());
    EXPECT_EQ(g.status(), "5,0,1.000,");
}

// --- Phase 4 -------------------------------------------------------------------------------------

TEST(OsmApplyFurnishing, TheWholePhaseRunsInOneCallAndLeavesNothingBehind) {
    ApplyGame g;
    g.tpl("pbench-01", Tpl{});
    publishRecord(ImportRecordBuilder(64, 64).furniture(20.5, 20.5, 1).furniture(30.5, 20.5, 1).furniture(40.5, 20.5, 13)
                      .tree(10, 40, OsmTreeKind::Single));
    EXPECT_FALSE(g.apply(0));  // phases 0 and 1
    EXPECT_FALSE(g.apply(0));  // phases 2 to 4, then the budget test
    EXPECT_EQ(g.status(), "4,7,1.000,");
    EXPECT_EQ(g.running()->phase, engine::OsmApplyPhase::Trees);
    EXPECT_EQ(g.running()->cursor, 0u);
    // The two benches of the furniture points first; then the place pass furnishes the playground
    // point (kind 13) inside the 8 x 8 square around it.
    const std::string items = g.items();
    const std::string points = "pbench-01 20,20 r2 h0 0x0p+0 0x0p+0 0x0p+0\npbench-01 30,20 r2 h0 0x0p+0 0x0p+0 0x0p+0\n";
    ASSERT_EQ(items.rfind(points, 0), 0u) << items;
    std::istringstream playground(items.substr(points.size()));
    int playgroundThings = 0;
    for (std::string line; std::getline(playground, line); ++playgroundThings) {
        int x = -1, z = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "%*s %d,%d", &x, &z), 2) << line;
        EXPECT_TRUE(x >= 36 && x <= 44 && z >= 16 && z <= 24) << line;
    }
    EXPECT_GT(playgroundThings, 0);
    EXPECT_EQ(g.cls(20, 20), static_cast<std::uint8_t>(OsmCellClass::Object));
    // The batch of the phase is closed and the tally is empty for whatever comes next.
    EXPECT_EQ(engine::gridEditState(g.vm(), g.grid()).depth, 0);
    EXPECT_TRUE(engine::osmPlacedCounts().empty());
    const std::string log = g.log();
    EXPECT_NE(log.find("osm: 2 of 3 furniture points placed\n"), std::string::npos) << log;
    EXPECT_NE(log.find("osm: people: 0 carriers in 0 procedural buildings, 0 visitor places at 0 sights\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(g.apply(0) || g.apply(0));
    EXPECT_EQ(g.status(), "5,0,1.000,");
}

TEST(OsmApplyFurnishing, APhaseThatPaintedNothingRecordsNoPatch) {
    // With time to spare the tree phase follows in the same call.
    for (const char16_t* control : {u"mv", u"bare"}) {
        ApplyGame g;
        g.tpl("pbench-01", Tpl{});
        publishRecord(ImportRecordBuilder(64, 64).furniture(20.5, 20.5, 1).tree(10, 40, OsmTreeKind::Single));
        EXPECT_TRUE(g.apply(10, control));
        EXPECT_EQ(g.status(), "5,0,1.000,");
        EXPECT_TRUE(engine::osmPlacedCounts().empty());
        // The record brings no terrain: only the creations of the bench and the tree, no patch.
        EXPECT_EQ(g.actions(), std::u16string(control) == u"mv" ? "10{%9 OpenStreetMap:20 20 } " : "") << g.actions();
    }
}

// --- Phase 6 -------------------------------------------------------------------------------------

TEST(OsmApplyFinish, RemovedItemsGetNoEventAndAFailingHandlerIsLogged) {
    ApplyGame g;
    g.setPlants({u"tree1"});
    publishRecord(ImportRecordBuilder(64, 64)
                      .tree(10, 10, OsmTreeKind::Single)
                      .tree(20, 10, OsmTreeKind::Single)
                      .tree(30, 10, OsmTreeKind::Single));
    EXPECT_FALSE(g.apply(0));
    EXPECT_FALSE(g.apply(0));
    EXPECT_FALSE(g.apply(0));  // the first tree
    ASSERT_EQ(g.map().items.size(), 1u);
    {
        // The player removes it before the import is done.
        engine::GridEditBatch batch(g.vm(), g.grid());
        engine::gridEditRemoveItem(g.vm(), g.grid(), 0);
    }
    EXPECT_GT(g.applyAll(0), 0);
    EXPECT_EQ(g.number(u"created"), 2);
}

TEST(OsmApplyFinish, AThrowingHandlerCostsOnlyItsItem) {
    ApplyGame g;
    g.setPlants({u"tree5"});
    g.setVar(u"failCreateAt", Value::integer(1));
    publishRecord(ImportRecordBuilder(64, 64)
                      .tree(10, 10, OsmTreeKind::Single)
                      .tree(20, 10, OsmTreeKind::Single)
                      .tree(30, 10, OsmTreeKind::Single));
    EXPECT_TRUE(g.apply(10));
    EXPECT_EQ(g.number(u"created"), 3);
    EXPECT_EQ(g.status(), "5,0,1.000,");
    const std::string log = g.log();
    std::size_t lines = 0;
    for (std::size_t at = log.find("onCreateInstance: the handler broke"); at != std::string::npos;
         at = log.find("onCreateInstance: the handler broke", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

TEST(OsmApplyFinish, WithoutATimelineEventsAndOverlayStillHappen) {
    ApplyGame g;
    g.setPlants({u"tree1"});
    engine::GroundOverlay& overlay = engine::groundOverlay();
    overlay.shown = true;
    const std::uint64_t revision = overlay.revision;
    publishRecord(ImportRecordBuilder(64, 64).tree(10, 10, OsmTreeKind::Single).satellite(4, 2, 10, 20, 30));
    EXPECT_TRUE(g.apply(10, u"bare"));
    EXPECT_EQ(g.actions(), "");
    EXPECT_EQ(g.number(u"created"), 1);
    EXPECT_EQ(overlay.width, 4);
    EXPECT_EQ(overlay.height, 2);
    EXPECT_EQ(overlay.pixels.size(), 32u);
    EXPECT_EQ(overlay.pixels[2], 30);
    EXPECT_FALSE(overlay.shown);
    EXPECT_EQ(overlay.revision, revision + 1);
    EXPECT_EQ(overlay.gridSerial, static_cast<std::int64_t>(g.grid()->mapGeneration));
    EXPECT_TRUE(g.log().find("osm: applied: 0 curves, 0 road pieces, 0 blocks without, 0 buildings, 1 trees") !=
                std::string::npos)
        << g.log();

    // A record without a picture leaves the overlay alone.
    publishRecord(ImportRecordBuilder(64, 64).tree(12, 10, OsmTreeKind::Single));
    EXPECT_TRUE(g.apply(10));
    EXPECT_EQ(overlay.revision, revision + 1);
    EXPECT_EQ(overlay.width, 4);
}

// --- Ending an apply that cannot go on ------------------------------------------------------------

TEST(OsmApplyEnds, AMapLoadedMidwayStaysUntouched) {
    ApplyGame g;
    publishRecord(plantedRecord());
    EXPECT_FALSE(g.apply(0));
    EXPECT_FALSE(g.apply(0));
    EXPECT_FALSE(g.apply(0));
    EXPECT_TRUE(g.held());
    // The script loads another map into the same grid.
    g.call(u"setSize", {Value::integer(64), Value::integer(80)});
    ASSERT_EQ(g.map().height, 80);
    EXPECT_TRUE(g.apply(0));
    EXPECT_EQ(g.status(), "3,0,0.000,map changed");
    EXPECT_TRUE(g.map().items.empty());
    EXPECT_EQ(g.running(), nullptr);
    EXPECT_FALSE(g.held());
    // The import's group is closed: the next edit group is a new one at the top.
    EXPECT_FALSE(engine::timelineGroupState(g.var(u"tl")).open);
    EXPECT_TRUE(g.apply(0));
    EXPECT_TRUE(g.map().items.empty());
}

TEST(OsmApplyEnds, ACallOnAnotherGridEndsTheApply) {
    ApplyGame g;
    publishRecord(plantedRecord());
    EXPECT_FALSE(g.apply(0));
    const Value other = g.vm().call(*g.vm().findGlobal(u"new_grid"), {Value::object(g.engine->root.get())});
    g.vm().call(g.vm().getMember(other, u"setSize"), {Value::integer(64), Value::integer(64)});
    EXPECT_TRUE(g.apply(0, u"mv", other.objectPtr()));
    EXPECT_EQ(g.status(), "3,0,0.000,map changed");
    EXPECT_FALSE(g.held());
    EXPECT_TRUE(engine::asGrid(other.objectPtr())->data->items.empty());
}

TEST(OsmApplyEnds, ACancelEndsTheApplyAndANewImportCanStart) {
    ApplyGame g;
    publishRecord(plantedRecord());
    EXPECT_FALSE(g.apply(0));
    EXPECT_FALSE(g.apply(0));
    EXPECT_TRUE(g.held());
    g.cancel();
    EXPECT_EQ(g.status(), "0,0,0.000,");
    EXPECT_EQ(g.running(), nullptr);
    EXPECT_FALSE(g.held());
    EXPECT_FALSE(engine::timelineGroupState(g.var(u"tl")).open);
    EXPECT_TRUE(g.apply(0)) << "nothing ready";
    // A new record is applied from its start.
    publishRecord(ImportRecordBuilder(64, 64).tree(40, 40, OsmTreeKind::Single));
    EXPECT_TRUE(g.apply(10));
    EXPECT_EQ(g.status(), "5,0,1.000,");
}

TEST(OsmApplyEnds, AFailingPhaseEndsTheApplyCleanly) {
    // The timeline tells its handlers of the group opened at the start (change 1) and of the
    // group closed at the finish (change 2); nothing in between while the group is open.
    for (int failAt : {1, 2}) {
        ApplyGame g;
        g.setVar(u"failAt", Value::integer(failAt));
        publishRecord(ImportRecordBuilder(64, 64).terrain(100).tree(10, 10, OsmTreeKind::Single));
        EXPECT_TRUE(g.apply(10)) << failAt;
        EXPECT_EQ(g.status(), "3,0,0.000,the handler broke") << failAt;
        EXPECT_EQ(g.running(), nullptr);
        EXPECT_FALSE(g.held());
        EXPECT_EQ(engine::gridEditState(g.vm(), g.grid()).depth, 0) << failAt;
        EXPECT_FALSE(engine::timelineGroupState(g.var(u"tl")).open) << failAt;
        // The map keeps what it received before the failure.
        EXPECT_EQ(g.map().items.size(), failAt == 1 ? 0u : 1u) << failAt;
        // It does not come back on the next frame.
        EXPECT_TRUE(g.apply(10));
        EXPECT_EQ(g.status(), "3,0,0.000,the handler broke");
        EXPECT_TRUE(g.log().find("[error] osm: import failed: the handler broke: an exception ended the apply in phase ") !=
                    std::string::npos)
            << g.log();
    }
}

TEST(OsmApplyEnds, AnEngineGoingAwayMidwayLeavesNothingBehind) {
    {
        ApplyGame g;
        publishRecord(plantedRecord());
        EXPECT_FALSE(g.apply(0));
        ASSERT_NE(g.running(), nullptr);
    }
    EXPECT_EQ(engine::osmApplySlot().get(), nullptr);
    ApplyGame g;
    EXPECT_EQ(g.status(), "0,0,0.000,");
    publishRecord(plantedRecord());
    EXPECT_TRUE(g.apply(10));
    EXPECT_EQ(g.status(), "5,0,1.000,");
}

// --- The debug log (VESK_DEBUG_OSM and VESK_DEBUG_OSM_PAINT are read once per process) ---------------

TEST(OsmApplyDebug, DISABLED_LogChild) {
    if (!isChildProcess()) return;
    ApplyGame g;
    g.map().cellSize = 3.0f;
    using R = ImportRecordBuilder;
    ImportRecordBuilder b(64, 64, engine::kOsmWater);
    b.terrain(100).waterRect(0, 50, 63, 63).beach(R::rect(10, 40, 50, 50));
    b.paved(R::rect(10.2, 10.2, 19.9, 19.8), 1, "car park").paved(R::rect(21.1, 10.2, 30.9, 19.8), 3, "square");
    b.tree(30, 30, OsmTreeKind::Single);
    g.tpl("pbench-01", Tpl{});
    b.furniture(40.5, 30.5, 1).furniture(44.5, 30.5, 1);
    publishRecord(b);
    EXPECT_TRUE(g.apply(10));
    std::printf("%s", g.log().c_str());
}

TEST(OsmApplyDebug, PhasesLogWhatTheyDid) {
    ChildOptions options;
    options.env["VESK_DEBUG_OSM"] = "1";
    options.env["VESK_DEBUG_OSM_PAINT"] = "20,-51";  // radius 60: the square's centre, not the car park's
    const ChildResult r = runTestInChild("OsmApplyDebug.DISABLED_LogChild", options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* line : {"osm: 1 beaches, ", "osm: 10 grass slivers between paved areas closed\n",
                             "osm: 2 areas painted with exact edges (", "osm: paint 1 type 3 at world -18, -51, 94 cells: square\n",
                             "osm: tree templates: tree1 bush1 \n", "osm: trees slice 1: 1 of 1 cells, 1 trees, ",
                             "osm: 3 objects on the timeline in ", "osm: 0 things floating\n",
                             "osm: ground above pavement at the end: -1000000000.00 (curve -1)\n",
                             "osm: their creation events after ", "osm: placed: pbench-01 2, \n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    EXPECT_EQ(r.out.find("osm: paint 0 "), std::string::npos) << r.out;
}
