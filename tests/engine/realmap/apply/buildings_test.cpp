// The building phase of the applier as the scripts drive it ("veskOsmApply" call after call):
// the street-point index, landmarks, house rows and the footprint tries in order (through
// recording stand-ins of the building operations), slicing by footprint, the left-out report,
// and railway stations beside hand-made double tracks.
#include "core/text.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/realmap/import_data.h"
#include "engine/realmap/apply/applier.h"
#include "engine/realmap/apply/buildings.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/placement.h"
#include "engine/realmap/state.h"
#include "script/vm.h"
#include "tests/engine/curve_maps.h"
#include "tests/engine/item_game.h"
#include "tests/support/child_process.h"
#include "tests/support/import_record_builder.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmBuilding;
using engine::OsmPoint;
using script::Value;

// A grid of `size` cells of cell size `cell`, a player control with a timeline, an empty
// building catalogue and no plants; "house" is a 1 x 1 template.
struct BuildingsGame : ItemGame {
    explicit BuildingsGame(int size = 64, float cell = 3.0f)
        : ItemGame("$g = new_grid(this);\n$g.setSize(" + std::to_string(size) + ", " + std::to_string(size) +
                   ");\n$mv = new_gridPlayer(this);\n$mv.grid = $g;\n$tl = new_gridTimeline(this);\n$tl.grid = $g;\n"
                   "$mv.timeline = $tl;\n$catalogue = map[];\n$plants = [];\n") {
        for (const std::string& e : errors) ADD_FAILURE() << e;
        map().cellSize = cell;
        map().heights.assign(static_cast<std::size_t>(size * size), 0);
        map().cellFlags.assign(static_cast<std::size_t>(size * size), 0);
        tpl("house", Tpl{1, 1});
    }
    bool apply(double budget) {
        const Value r = ScriptedGame::call(grid(), u"veskOsmApply",
                                           {Value::object(var(u"mv")), *engine->root->findVar(u"catalogue"),
                                            *engine->root->findVar(u"plants"), Value::number(static_cast<float>(budget))});
        return vm().truthy(r);
    }
    // State, step and progress of the import, as the status native gives them.
    std::string status() {
        engine::OsmState& s = engine::osmState();
        std::lock_guard<std::mutex> lock(s.importMutex);
        char text[64];
        std::snprintf(text, sizeof text, "%d,%d,%.3f", static_cast<int>(s.importState), s.importStep, s.importProgress);
        return text;
    }
    // The live items by template with their centres in cells (to 0.01) and rotations, sorted.
    std::vector<std::string> items() {
        std::vector<std::string> out;
        const float cs = map().cellSize;
        for (const Item& i : map().items) {
            if (i.removed) continue;
            const std::string& name = map().templateNames.at(i.templateIndex);
            const Tpl& t = sizes.count(name) ? sizes[name] : Tpl{};
            const bool odd = (i.rotation & 1) != 0;
            const double w = odd ? t.length : t.width, l = odd ? t.width : t.length;
            char line[128];
            std::snprintf(line, sizeof line, "%s %.2f,%.2f r%u", name.c_str(), i.x + w / 2 + i.offsetX / cs,
                          i.z + l / 2 + i.offsetZ / cs, i.rotation);
            out.push_back(line);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The building catalogue handed to the applier: the value of $lists in `source`.
    void catalogue(const std::string& source) {
        const script::Ref<script::Code> code = vm().compileSource(utf8ToUtf16(source), u"lists.script");
        ASSERT_TRUE(code);
        const Value obj = vm().loadCompiled(code, u"lists.script", {}, {});
        engine->root->var(u"catalogue") = *obj.objectPtr()->findVar(u"lists");
    }
    void thing(const std::string& name, int width, int length) {
        tpl(name, Tpl{width, length});
        sizes[name] = Tpl{width, length};
    }
    std::map<std::string, Tpl> sizes;
};

OsmBuilding rulesFootprint(std::uint64_t id, double x, double z, std::string zone = "house") {
    OsmBuilding b;
    b.osmId = id;
    b.zone = std::move(zone);
    b.outline = ImportRecordBuilder::rect(x, z, x + 4, z + 3);
    return b;
}

// --- Recording stand-ins of the building operations ------------------------------------------------

// What each stand-in was asked, in order, and which try takes which footprint (by id): "proc",
// "strict", "loose" or "fill"; rows build as many houses as `rowHouses` gives their first id.
struct BuildingsRecorder {
    std::vector<std::string> calls;
    std::map<std::uint64_t, std::string> takes;
    std::map<std::uint64_t, int> rowHouses;
};
BuildingsRecorder& buildingsRecorder() {
    static BuildingsRecorder r;
    return r;
}

// A taken footprint stands as one "house" at its first outline point.
void recordedBuilding(script::VM& vm, engine::GridObj* grid, engine::OsmApplyState& state, const OsmBuilding& b) {
    ++state.buildingCount;
    engine::osmAddItem(vm, grid, state, "house", static_cast<std::int32_t>(b.outline[0].x), 0,
                       static_cast<std::int32_t>(b.outline[0].z), 0);
}

bool recordingProc(script::VM& vm, engine::GridObj* grid, engine::OsmApplyState& state, const OsmBuilding& b) {
    buildingsRecorder().calls.push_back("proc " + std::to_string(b.osmId));
    if (buildingsRecorder().takes[b.osmId] != "proc") return false;
    recordedBuilding(vm, grid, state, b);
    ++state.procBuildings;
    return true;
}

void recordingGame(script::VM& vm, engine::GridObj* grid, engine::OsmApplyState& state, const OsmBuilding& b,
                   const Value&, bool strict) {
    const std::string kind = strict ? "strict" : "loose";
    buildingsRecorder().calls.push_back(kind + " " + std::to_string(b.osmId));
    if (buildingsRecorder().takes[b.osmId] == kind) recordedBuilding(vm, grid, state, b);
}

std::int32_t recordingFill(script::VM& vm, engine::GridObj* grid, engine::OsmApplyState& state, const OsmBuilding& b,
                           const Value&) {
    buildingsRecorder().calls.push_back("fill " + std::to_string(b.osmId));
    if (buildingsRecorder().takes[b.osmId] != "fill") return 0;
    recordedBuilding(vm, grid, state, b);
    return 2;
}

std::int32_t recordingRows(script::VM& vm, engine::GridObj* grid, engine::OsmApplyState& state,
                           const std::vector<const OsmBuilding*>& row, const Value&) {
    std::string call = "row";
    for (const OsmBuilding* b : row) call += " " + std::to_string(b->osmId);
    buildingsRecorder().calls.push_back(call);
    const int houses = buildingsRecorder().rowHouses[row.front()->osmId];
    if (houses < 1) return 0;
    for (const OsmBuilding* b : row) {
        state.buildingDone[static_cast<std::size_t>(b - state.data->buildings.data())] = 1;
        recordedBuilding(vm, grid, state, *b);
    }
    return houses;
}

// Puts the stand-ins in place for its lifetime.
struct RecordingOps {
    RecordingOps() {
        buildingsRecorder() = {};
        engine::osmBuildingOps() = {recordingProc, recordingGame, recordingFill, recordingRows};
    }
    ~RecordingOps() { engine::osmBuildingOps() = engine::osmDefaultBuildingOps(); }
};

// --- The phase without buildings -----------------------------------------------------------------

TEST(OsmApplyBuildings, WithoutBuildingsTheIndexIsBuiltAndPhaseFourFollows) {
    BuildingsGame g;
    // A street, a footpath, a double track and a water way: only the street kinds are indexed.
    g.map().curves = {straightCurve(-60, -30, 60, -30, 0), straightCurve(-30, 40, 30, 40, 8),
                      straightCurve(-60, 10, 60, 10, 6), straightCurve(-60, 20, 60, 20, 3)};
    engine::osmRebuildStreetIndex(curveMap(4, 4, 3.0f));
    ASSERT_TRUE(engine::osmStreetIndex().points.empty());
    engine::osmPublishImport(ImportRecordBuilder(64, 64).record);
    EXPECT_FALSE(g.apply(0));  // phases 0 and 1
    EXPECT_FALSE(g.apply(0));  // 2, 3 and 4 in one call: phase 4 tests the budget
    EXPECT_EQ(g.status(), "4,7,1.000");
    const engine::OsmStreetIndex& index = engine::osmStreetIndex();
    std::map<std::int32_t, int> byKind;
    for (std::size_t i = 0; i < index.points.size(); ++i) {
        const engine::OsmStreetPoint& p = index.points[i];
        ++byKind[p.kind];
        if (i > 0 && index.points[i - 1].curve == p.curve)
            EXPECT_NEAR(p.along - index.points[i - 1].along, 2.0 / 3.0, 1e-4) << i;
    }
    EXPECT_EQ(byKind, (std::map<std::int32_t, int>{{0, 61}, {8, 31}}));
    EXPECT_TRUE(g.apply(0));
    const std::string log = g.log();
    EXPECT_TRUE(has(log, "osm: 0 of 0 blocks built as rows of city houses (0 houses)\n")) << log;
    EXPECT_TRUE(has(log, "osm: 0 procedural buildings, 0 footprints filled with several buildings, 0 buildings left out\n"))
        << log;
}

// --- The footprint tries -------------------------------------------------------------------------

// Ids by role: 1 a church the procedural try refuses, 2 a palace it takes, 3 and 4 rows 5 and 2
// (row 2 builds, row 5 not), 5 .. 8 taken by proc, strict, loose and fill, 9 nothing takes,
// 10 of zone "railway" without a station.
ImportRecordBuilder triesRecord() {
    ImportRecordBuilder r(64, 64);
    OsmBuilding church = rulesFootprint(1, 4, 4);
    church.churchStyle = 1;
    OsmBuilding palace = rulesFootprint(2, 10, 4);
    palace.castleKind = 1;
    OsmBuilding rowFive = rulesFootprint(3, 16, 4);
    rowFive.rowIndex = 5;
    OsmBuilding rowTwo = rulesFootprint(4, 22, 4);
    rowTwo.rowIndex = 2;
    r.building(church).building(palace).building(rowFive).building(rowTwo);
    for (std::uint64_t id = 5; id <= 9; ++id) r.building(rulesFootprint(id, 4 + 6.0 * static_cast<double>(id - 5), 12));
    r.building(rulesFootprint(10, 34, 12, "railway"));
    return r;
}

void triesTakes() {
    BuildingsRecorder& r = buildingsRecorder();
    r.takes = {{2, "proc"}, {5, "proc"}, {6, "strict"}, {7, "loose"}, {8, "fill"}};
    r.rowHouses = {{4, 3}};
}

const std::vector<std::string> kTriesCalls = {
    "proc 1", "proc 2", "row 4", "row 3",                                // landmarks, rows by index
    "proc 3", "strict 3", "loose 3", "fill 3",                           // the unbuilt row's footprint
    "proc 5", "proc 6", "strict 6", "proc 7", "strict 7", "loose 7",     // each stops at its taker
    "proc 8", "strict 8", "loose 8", "fill 8", "proc 9", "strict 9", "loose 9", "fill 9",
    "proc 10", "strict 10", "loose 10", "fill 10",  // railway without a station: tried as any
};

TEST(OsmApplyBuildings, EachFootprintTriesInOrderUntilOneBuilds) {
    RecordingOps ops;
    triesTakes();
    BuildingsGame g;
    engine::osmPublishImport(triesRecord().record);
    EXPECT_TRUE(g.apply(10));
    EXPECT_EQ(buildingsRecorder().calls, kTriesCalls);
    const std::string log = g.log();
    EXPECT_TRUE(has(log, "osm: 1 palaces, castles and churches placed first\n")) << log;
    EXPECT_TRUE(has(log, "osm: 1 of 2 blocks built as rows of city houses (3 houses)\n")) << log;
    // The palace is not in the count; 3, 9 and 10 are left out.
    EXPECT_TRUE(has(log, "osm: 1 procedural buildings, 1 footprints filled with several buildings, 3 buildings left out\n"))
        << log;
    EXPECT_TRUE(has(log, "osm: applied: 0 curves, 0 road pieces, 0 blocks without, 6 buildings, 0 trees\n")) << log;
}

// Budget 0: one footprint per call, progress cursor / buildings, and the same items as one call.
TEST(OsmApplyBuildings, OneFootprintPerCallAtBudgetZero) {
    RecordingOps ops;
    std::vector<std::string> whole;
    {
        triesTakes();
        BuildingsGame g;
        engine::osmPublishImport(triesRecord().record);
        ASSERT_TRUE(g.apply(10));
        whole = g.items();
        ASSERT_EQ(whole.size(), 6u);
    }
    buildingsRecorder() = {};
    triesTakes();
    BuildingsGame g;
    engine::osmPublishImport(triesRecord().record);
    EXPECT_FALSE(g.apply(0));  // phases 0 and 1
    // Footprints 0, 1 (landmarks) and 3 (row 2) are passed over without a budget test.
    for (const char* progress : {"0.300", "0.500", "0.600", "0.700", "0.800", "0.900"}) {
        ASSERT_FALSE(g.apply(0)) << progress;
        EXPECT_EQ(g.status(), std::string("4,7,") + progress);
    }
    EXPECT_FALSE(g.apply(0));  // the last footprint, the summary and phase 4
    EXPECT_EQ(g.status(), "4,7,1.000");
    EXPECT_TRUE(g.apply(0));
    EXPECT_EQ(buildingsRecorder().calls, kTriesCalls);
    EXPECT_EQ(g.items(), whole);
}

// VESK_DEBUG_OSM_PAINT is read in the phase: the report runs in a child with it set.
TEST(OsmApplyBuildingsDebug, DISABLED_LeftOutChild) {
    if (!isChildProcess()) return;
    RecordingOps ops;
    BuildingsGame g;  // cell (x, z) centres at world ((x - 32) * 3, (z - 32) * 3)
    ImportRecordBuilder r(64, 64);
    OsmBuilding near;
    near.osmId = 7;
    near.zone = "house";
    near.isTerrace = 1;
    near.outline = ImportRecordBuilder::rect(34, 38, 38, 40);  // mean at world 12, 21
    OsmBuilding far = rulesFootprint(8, 5, 5);
    r.building(near).building(far);
    // For the catalogue listings: a category by a number key, a name the grid does not know, and
    // a template without a "type".
    g.thing("kiosk", 2, 3);
    g.call(u"loadGridObject", {Value::string(u"bare"), Value::string(u"/t/a.object")});
    g.catalogue("$lists = map[\"residential\", [\"kiosk\", \"nothing\", \"house\"], 5, [\"house\"]];");
    engine::osmPublishImport(r.record);
    EXPECT_TRUE(g.apply(10));
    std::printf("%s", g.log().c_str());
}

TEST(OsmApplyBuildingsDebug, LeftOutFootprintsNearThePointAndTheListings) {
    ChildOptions options;
    options.env["VESK_DEBUG_OSM_PAINT"] = "10,20";  // radius 60 when not given
    options.env["VESK_DEBUG_OSM_BUILDINGS"] = "1";
    options.env["VESK_DEBUG_OSM_PROPS"] = "1";
    const ChildResult r = runTestInChild("OsmApplyBuildingsDebug.DISABLED_LeftOutChild", options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "osm: building 7 left out at world 12, 21: house terraced 4x2, 8 cells (free 8 road 0 bld 0 tree 0 "
                           "paved 0)\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "osm: building 8 left out")) << r.out;
    EXPECT_TRUE(has(r.out, "2 buildings left out\n")) << r.out;
    for (const char* line : {"osm: buildings 'residential': kiosk(2x3) house(1x1) \n", "osm: buildings '5': house(1x1) \n",
                             "osm: template bare 1x1 type -1\n", "osm: template house 1x1 type 20\n",
                             "osm: template kiosk 2x3 type 20\n"})
        EXPECT_TRUE(has(r.out, line)) << line << r.out;
    // The templates in name order.
    EXPECT_LT(r.out.find("osm: template bare"), r.out.find("osm: template house"));
    EXPECT_LT(r.out.find("osm: template house"), r.out.find("osm: template kiosk"));
}

// --- Stations ------------------------------------------------------------------------------------

// Cell size 2, so the tracks' samples (every 2 units) lie on whole cells: a double track along x
// on cell row 30 and, when `gap` > 0, another on row 30 - gap.
struct StationWorld : BuildingsGame {
    explicit StationWorld(double gap, bool platforms = true) : BuildingsGame(64, 2.0f) {
        thing("railway-station", 3, 2);
        if (platforms) thing("platform", 3, 1);
        thing("platformlamp02", 1, 1);
        thing("street-light01", 1, 1);
        thing("pbench-01", 1, 1);
        map().curves.push_back(straightCurve(-60, -4, 60, -4, 6));
        if (gap > 0) {
            const float z = static_cast<float>((30 - gap - 32) * 2);
            map().curves.push_back(straightCurve(-60, z, 60, z, 6));
        }
    }
};

std::vector<std::string> stationRow(const char* name, double z, int rotation, std::initializer_list<int> along) {
    std::vector<std::string> out;
    for (int s : along) {
        char line[128];
        std::snprintf(line, sizeof line, "%s %.2f,%.2f r%d", name, 32.0 + s, z, rotation);
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> stationExpected(bool island, bool platforms = true) {
    std::vector<std::string> out = {"railway-station 32.00,36.50 r0"};
    auto add = [&](std::vector<std::string> more) { out.insert(out.end(), more.begin(), more.end()); };
    const std::initializer_list<int> pieces = {-22, -18, -14, -10, -6, -2, 2, 6, 10, 14, 18, 22};
    if (platforms) {
        add(stationRow("platform", 32.5, 2, pieces));  // facing the track
        add(stationRow("platform", 33.5, 0, pieces));
        if (island) {
            add(stationRow("platform", 26.5, 0, pieces));
            add(stationRow("platform", 25.5, 2, pieces));
        }
    }
    // Benches face the track (rotation 2), lamps along it (3); the first lamp name known wins.
    for (double z : island ? std::vector<double>{33.0, 26.0} : std::vector<double>{33.0}) {
        add(stationRow("pbench-01", z, 2, {-21, -9, 3, 15}));
        add(stationRow("platformlamp02", z, 3, {-15, -3, 9}));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(OsmStations, BesideDoubleTracks) {
    struct Case {
        const char* label;
        double gap;
        double stationZ;
        bool platforms;
        const char* logLine;  // null: no line at all
        bool island;
    };
    const Case cases[] = {
        {"island 8 cells", 8, 36, true, "osm: station 'Nord' built: 48 platform pieces, with an island platform\n", true},
        {"parallel 4 cells", 4, 36, true, "osm: station 'Nord' built: 24 platform pieces\n", false},
        {"19.9 cells away", 0, 49.9, true, "osm: station 'Nord' built: 24 platform pieces\n", false},
        {"20 cells away", 0, 50, true, nullptr, false},
        {"no platform template", 8, 36, false, "osm: station 'Nord' built: 0 platform pieces, with an island platform\n", true},
    };
    for (const Case& c : cases) {
        RecordingOps ops;
        StationWorld g(c.gap, c.platforms);
        ImportRecordBuilder r(64, 64);
        r.station(32.2, c.stationZ, "Nord");
        r.building(rulesFootprint(50, 40, 44, "railway"));
        engine::osmPublishImport(r.record);
        ASSERT_TRUE(g.apply(10)) << c.label;
        const std::string log = g.log();
        if (!c.logLine) {
            EXPECT_TRUE(g.items().empty()) << c.label;
            EXPECT_FALSE(has(log, "osm: station ")) << c.label;
            // No station stands, so the railway footprint is tried (and left out).
            EXPECT_EQ(buildingsRecorder().calls, (std::vector<std::string>{"proc 50", "strict 50", "loose 50", "fill 50"}))
                << c.label;
            continue;
        }
        EXPECT_TRUE(has(log, c.logLine)) << c.label << "\n" << log;
        EXPECT_EQ(g.items(), stationExpected(c.island, c.platforms)) << c.label;
        // A station stands: the railway footprint is neither tried nor left out.
        EXPECT_TRUE(buildingsRecorder().calls.empty()) << c.label;
        EXPECT_TRUE(has(log, " 0 buildings left out\n")) << c.label;
    }
}

// --- End to end with the real building operations --------------------------------------------------

// A 96 x 96 import: a street along cell row 20, a row of six terraced houses behind it, a church,
// a palace with two wings, two large footprints, and a station by a double track on row 80 with a
// second track 8 cells beyond; the catalogue lists row houses and ordinary buildings, and the
// game has a street lamp.
struct TownWorld : BuildingsGame {
    TownWorld() : BuildingsGame(96, 3.0f) {
        thing("cityhouse01", 5, 8);
        thing("office01", 6, 6);
        thing("shed01", 4, 3);
        thing("railway-station", 6, 3);
        thing("platform", 3, 1);
        thing("platformlamp01", 1, 1);
        thing("pbench-01", 1, 1);
        thing("street-light01", 1, 1);
        catalogue("$lists = map[\"blockhouses\", [\"cityhouse01\"], \"commercial\", [\"office01\"], \"industry\", [\"shed01\"]];");
        auto world = [](double cell) { return static_cast<float>((cell - 48) * 3); };
        map().curves = {straightCurve(world(2), world(20), world(94), world(20), 0),
                        straightCurve(world(2), world(80), world(94), world(80), 6),
                        straightCurve(world(2), world(72), world(94), world(72), 6)};
    }
    static ImportRecordBuilder record() {
        ImportRecordBuilder r(96, 96);
        for (int k = 0; k < 6; ++k) {
            OsmBuilding house;
            house.osmId = 100 + static_cast<std::uint64_t>(k);
            house.zone = "residential";
            house.isTerrace = 1;
            house.rowIndex = 0;
            house.outline = ImportRecordBuilder::rect(10 + 5 * k, 23, 15 + 5 * k, 31);
            r.building(house);
        }
        OsmBuilding church;
        church.osmId = 200;
        church.zone = "religious";
        church.churchStyle = 1;
        church.outline = ImportRecordBuilder::rect(50, 26, 58, 44);
        OsmBuilding palace;
        palace.osmId = 201;
        palace.zone = "government";
        palace.castleKind = 1;
        palace.outline = {{62, 26}, {90, 26}, {90, 46}, {84, 46}, {84, 32}, {68, 32}, {68, 46}, {62, 46}};
        OsmBuilding office = rulesFootprint(300, 10, 40, "commercial");
        office.outline = ImportRecordBuilder::rect(10, 40, 30, 60);
        OsmBuilding works = rulesFootprint(301, 34, 50, "industry");
        works.outline = ImportRecordBuilder::rect(34, 50, 46, 55);
        OsmBuilding depot = rulesFootprint(302, 60, 84, "railway");
        r.building(church).building(palace).building(office).building(works).building(depot);
        r.station(40, 86, "Süd");
        return r;
    }
};

TEST(OsmApplyBuildings, ATownTwiceTheSame) {
    std::vector<std::string> first;
    std::size_t procedural = 0;
    for (int run = 0; run < 2; ++run) {
        TownWorld g;
        engine::osmPublishImport(TownWorld::record().record);
        ASSERT_TRUE(g.apply(10)) << run;
        const std::string log = g.log();
        EXPECT_TRUE(has(log, "osm: station 'Süd' built: 48 platform pieces, with an island platform\n")) << log;
        EXPECT_TRUE(has(log, "osm: 2 palaces, castles and churches placed first\n")) << log;
        EXPECT_TRUE(has(log, "osm: 1 of 1 blocks built as rows of city houses (6 houses)\n")) << log;
        EXPECT_TRUE(has(log, "osm: 1 procedural buildings, 0 footprints filled with several buildings, 0 buildings left out\n"))
            << log;
        if (run == 0) {
            first = g.items();
            procedural = g.map().procBuildings.size();
            EXPECT_EQ(procedural, 3u);
            EXPECT_EQ(std::count_if(first.begin(), first.end(), [](const std::string& i) { return i.starts_with("cityhouse01 "); }), 6);
            EXPECT_EQ(std::count_if(first.begin(), first.end(), [](const std::string& i) { return i.starts_with("shed01 "); }), 1);
            // The furnishing phase lights the street along row 20, on the same places every time.
            EXPECT_GT(std::count_if(first.begin(), first.end(), [](const std::string& i) { return i.starts_with("street-light01 "); }), 4);
        } else {
            EXPECT_EQ(g.items(), first);
            EXPECT_EQ(g.map().procBuildings.size(), procedural);
        }
    }
}

} // namespace
} // namespace vesk::test
