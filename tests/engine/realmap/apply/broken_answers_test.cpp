// Broken map-data answers taken the whole way, as the import dialog takes them: served by a
// loopback Overpass server, imported by "veskOsmImportStart" and applied by "veskOsmApply" call
// after call. A broken element costs that element only, and every call ends within its budget.
#include "core/text.h"
#include "engine/realmap/area_selection.h"
#include "engine/realmap/import_data.h"
#include "engine/runtime/host.h"
#include "engine/realmap/services.h"
#include "engine/realmap/state.h"
#include "script/vm.h"
#include "tests/engine/item_game.h"
#include "tests/support/bytes_text.h"
#include "tests/support/map_tiles.h"
#include "tests/support/overpass_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {
namespace {

using script::Value;

constexpr double kLat = 52.5, kLon = 13.4;
constexpr int kSize = 64;
// Trees, city features, buildings and tram tracks: no terrain to fetch.
constexpr int kFlags = 0x04 | 0x08 | 0x10 | 0x80;

// A 64 x 64 grid of 3-m cells, a control with a timeline, a catalogue of one 1 x 1 house and one
// tree, and the map services on a loopback server that serves `answer` for every query.
struct BrokenAnswerGame : ItemGame {
    TempDir data;
    TileServer server;
    BrokenAnswerGame()
        : ItemGame("$g = new_grid(this);\n$g.setSize(64, 64);\n$mv = new_gridPlayer(this);\n$mv.grid = $g;\n"
                   "$tl = new_gridTimeline(this);\n$tl.grid = $g;\n$mv.timeline = $tl;\n"
                   "$catalogue = map[\"residential\", [\"house\"]];\n$plants = [\"tree1\"];\n") {
        for (const std::string& e : errors) ADD_FAILURE() << e;
        map().cellSize = 3.0f;
        map().heights.assign(kSize * kSize, 0);
        map().cellFlags.assign(kSize * kSize, 0);
        tpl("house", Tpl{1, 1, 20});
        tpl("tree1", Tpl{1, 1, 19});
        engine::OsmServices s;
        s.street = s.aerial = s.elevation = server.base();
        for (std::string& url : s.overpass) url = server.base() + "/interpreter";
        s.connectTimeoutMs = 5'000;
        s.totalTimeoutMs = 30'000;
        engine::setOsmServices(s);
        engine::host().dataFolder = data.path();
    }
    ~BrokenAnswerGame() {
        engine::host().dataFolder.clear();
        engine::osmClearArea();
        engine::osmAreaSize(256, 256, 1.0);
    }
    Value global(const char16_t* name, std::vector<Value> args) { return vm().call(*vm().findGlobal(name), args); }
    std::vector<std::string> status() {
        std::vector<std::string> out;
        const Value v = global(u"veskOsmImportStatus", {});
        for (const Value& e : v.arrayObj()->elements) out.push_back(utf16ToUtf8(vm().toStr(e)));
        return out;
    }
    // Places the area, starts the import and waits for it; the state it ended in.
    int import() {
        global(u"veskOsmPlaceArea", {Value::number(static_cast<float>(kLat)), Value::number(static_cast<float>(kLon))});
        global(u"veskOsmAreaSize", {Value::integer(kSize), Value::integer(kSize), Value::integer(1)});
        if (!vm().truthy(global(u"veskOsmImportStart", {Value::integer(kSize), Value::integer(kSize), Value::integer(kFlags)})))
            return -1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (status()[0] == "1" && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::stoi(status()[0]);
    }
    std::shared_ptr<engine::ImportData> record() {
        engine::OsmState& s = engine::osmState();
        std::lock_guard<std::mutex> hold(s.importMutex);
        return s.importResult;
    }
    // Applies call after call with a budget of 0.05 s; the longest call in seconds, or -1 when
    // 2000 calls did not finish.
    double applyAll() {
        double longest = 0;
        for (int calls = 0; calls < 2000; ++calls) {
            const auto t0 = std::chrono::steady_clock::now();
            const Value done = call(u"veskOsmApply", {Value::object(var(u"mv")), *engine->root->findVar(u"catalogue"),
                                                      *engine->root->findVar(u"plants"), Value::number(0.05f)});
            longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            if (vm().truthy(done)) return longest;
        }
        return -1;
    }
    int liveItems(const std::string& name) {
        int n = 0;
        for (const Item& i : map().items)
            if (!i.removed && map().templateNames.at(i.templateIndex) == name) ++n;
        return n;
    }
};

// A street across the map, a square house footprint, a tree and `broken` in between.
std::string answerWith(const std::string& broken) {
    OverpassAnswer a(OverpassGrid::at(kLat, kLon, 3.0, kSize, kSize, kFlags));
    a.way(1, {{2, 40}, {62, 40}}, {{"highway", "residential"}});
    a.way(2, {{20, 20}, {28, 20}, {28, 28}, {20, 28}, {20, 20}}, {{"building", "yes"}});
    a.raw(broken);
    a.node(3, {45, 20}, {{"natural", "tree"}});
    return a.text();
}

} // namespace

// A building way whose points lack coordinates, or whose outline through points read as 0
// spans half a continent: the import and the apply end in seconds with the rest in place.
TEST(OsmBrokenAnswers, AFarFlungBuildingCostsOnlyItself) {
    struct Case {
        const char* name;
        std::string element;
        std::size_t buildings;  // in the record
        const char* warning;
        std::size_t roads = 1;
    };
    const Case cases[] = {
        {"points without coordinates",
         R"({"type":"way","id":99,"tags":{"building":"yes"},"geometry":[null,{},{"lat":52.5},{"lon":13.4}]})", 1,
         "osm: 1 elements dropped for points without usable coordinates (the first: way 99)"},
        {"coordinates that are no numbers",
         R"({"type":"way","id":98,"tags":{"building":"yes"},"geometry":[{"lat":true,"lon":13.4},{"lat":"north","lon":13.4},{"lat":52.5,"lon":[1]}]})",
         1, "osm: 1 elements dropped for points without usable coordinates (the first: way 98)"},
        {"a node without them", R"({"type":"node","id":97,"tags":{"natural":"tree"}})", 1,
         "osm: 1 elements dropped for points without usable coordinates (the first: node 97)"},
        {"one coordinate of text that is no number",
         R"({"type":"way","id":90,"tags":{"building":"yes"},"geometry":[{"lat":52.5,"lon":13.4},{"lat":"north","lon":13.4},{"lat":52.5001,"lon":13.4001}]})",
         1, "osm: 1 elements dropped for points without usable coordinates (the first: way 90)"},
        {"a relation member's point without its latitude",
         R"({"type":"relation","id":91,"tags":{"type":"multipolygon","building":"yes"},"members":[{"type":"way","ref":5,"role":"outer",)"
         R"("geometry":[{"lat":52.5,"lon":13.4},{"lon":13.4001},{"lat":52.5001,"lon":13.4001},{"lat":52.5,"lon":13.4}]}]})",
         1, "osm: 1 elements dropped for points without usable coordinates (the first: relation 91)"},
        // Found by the applier's fuzz target: the sidewalk filter binned this street along its
        // whole length, far beyond any footpath, until the memory ran out.
        {"a street through a point off the planet",
         R"({"type":"way","id":95,"tags":{"highway":"residential"},"geometry":[{"lat":52.5,"lon":13.4},{"lat":52.5,"lon":199926217788988}]})",
         1, nullptr, 2},
        // A tram line to 0, 0 on the street that goes there: the street's curves inside the map
        // still carry the tracks, and the tracks are looked for there alone.
        {"tram tracks tens of degrees long",
         R"({"type":"way","id":93,"tags":{"railway":"tram"},"geometry":[{"lat":52.5,"lon":13.4},{"lat":0,"lon":0}]},)"
         R"({"type":"way","id":92,"tags":{"highway":"residential"},"geometry":[{"lat":52.5,"lon":13.4},{"lat":0,"lon":0}]})",
         1, "osm: 1 tram lines, 1 street curves with tram tracks\n", 2},
        // A footpath along its first stretch is still found out as a sidewalk.
        {"the same beside a footpath",
         R"({"type":"way","id":95,"tags":{"highway":"residential"},"geometry":[{"lat":52.5,"lon":13.4},{"lat":52.5,"lon":199926217788988}]},)"
         R"({"type":"way","id":94,"tags":{"highway":"footway"},"geometry":[{"lat":52.5,"lon":13.4},{"lat":52.5001,"lon":13.4001}]})",
         1, "osm: 0 footways and paths, 1 more along streets left out (sidewalks)", 2},
        // Numbers, but 0: the outline reaches from the equator to the area, tens of degrees.
        {"an outline tens of degrees wide",
         R"({"type":"way","id":96,"tags":{"building":"yes"},"geometry":[{"lat":0,"lon":0},{"lat":52.5,"lon":0},{"lat":0,"lon":13.4},{"lat":0,"lon":0}]})",
         2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrokenAnswerGame g;
        g.server.put("/interpreter", bytesOf(answerWith(c.element)));
        ASSERT_EQ(g.import(), 2) << g.status()[3];
        const std::shared_ptr<engine::ImportData> record = g.record();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->buildings.size(), c.buildings);
        EXPECT_EQ(record->roads.size(), c.roads);
        const double longest = g.applyAll();
        if (c.warning) EXPECT_NE(g.log().find(c.warning), std::string::npos) << g.log();
        ASSERT_GE(longest, 0) << "the apply did not finish";
        // The budget is 0.05 s; a sanitizer build and a busy machine get generous room.
        EXPECT_LT(longest, 5.0);
        EXPECT_EQ(g.status()[0], "5");
        EXPECT_GE(g.liveItems("house"), 1);
        EXPECT_EQ(g.liveItems("tree1"), 1);
    }
}

} // namespace vesk::test
