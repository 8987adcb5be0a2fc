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
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/map_tiles.h"
#include "tests/support/overpass_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
        // whole length, far beyond any footpath, until the memory ran out. Its point off the world
        // is left out as it is read, and a street of one point is none.
        {"a street through a point off the planet",
         R"({"type":"way","id":95,"tags":{"highway":"residential"},"geometry":[{"lat":52.5,"lon":13.4},{"lat":52.5,"lon":199926217788988}]})",
         1,
         "osm: 1 points outside the world left out (a longitude beyond 180 or a latitude beyond 90 degrees; the first in way 95)\n"},
        // On the world, but on its far side: binned near the footpaths only.
        {"a street to the far side of the world",
         R"({"type":"way","id":95,"tags":{"highway":"residential"},"geometry":[{"lat":52.5,"lon":13.4},{"lat":52.5,"lon":-166.6}]})",
         1, nullptr, 2},
        // A tram line to 0, 0 on the street that goes there: the street's curves inside the map
        // still carry the tracks, and the tracks are looked for there alone.
        {"tram tracks tens of degrees long",
         R"({"type":"way","id":93,"tags":{"railway":"tram"},"geometry":[{"lat":52.5,"lon":13.4},{"lat":0,"lon":0}]},)"
         R"({"type":"way","id":92,"tags":{"highway":"residential"},"geometry":[{"lat":52.5,"lon":13.4},{"lat":0,"lon":0}]})",
         1, "osm: 1 tram lines, 1 street curves with tram tracks\n", 2},
        // A footpath along its first stretch is still found out as a sidewalk.
        {"the same beside a footpath",
         R"({"type":"way","id":95,"tags":{"highway":"residential"},"geometry":[{"lat":52.5,"lon":13.4},{"lat":52.5,"lon":-166.6}]},)"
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

// A tram line with one point off the world, or on its far side, as a broken or hostile answer
// has it: a point off the world is left out as it is read, with one warning for the answer, and
// the tracks are made dense only over the grid and its margin, so the line costs no more than the
// grid: the import and every apply call stay short (one such point once took 5 GB and 21 s in two
// calls). The cases run in a child process whose peak memory the parent measures.
TEST(OsmBrokenAnswers, DISABLED_TramPointsFarOffCostOnlyTheGridChild) {
    if (!isChildProcess()) return;
    // The tram way starts in the grid; the street, the house and the tree of answerWith stay.
    const auto tram = [](std::uint64_t id, const std::string& far) {
        return R"({"type":"way","id":)" + std::to_string(id) +
               R"(,"tags":{"railway":"tram"},"geometry":[{"lat":52.5001,"lon":13.3995},{"lat":52.5001,"lon":13.4005},)" + far +
               "]}";
    };
    const std::string offWorld =
        "osm: 1 points outside the world left out (a longitude beyond 180 or a latitude beyond 90 degrees; the first in way 93)\n";
    struct Case {
        const char* name;
        std::string elements;
        std::string warning;  // empty: none
    };
    const Case cases[] = {
        {"longitude 1000", tram(93, R"({"lat":52.5,"lon":1000})"), offWorld},
        {"longitude 1e5", tram(93, R"({"lat":52.5,"lon":1e5})"), offWorld},
        {"latitude 852", tram(93, R"({"lat":852,"lon":13.4})"), offWorld},
        {"all three in one line",
         tram(93, R"({"lat":52.5,"lon":1000},{"lat":52.5,"lon":1e5},{"lat":852,"lon":13.4})"),
         "osm: 3 points outside the world left out (a longitude beyond 180 or a latitude beyond 90 degrees; the first in way 93)\n"},
        // On the world but 166 degrees or 37 degrees of latitude off: two lines side by side, whose
        // double-track merge compares every point of one with the other.
        {"twin lines to the far side", tram(93, R"({"lat":52.5,"lon":-166.6})") + "," + tram(94, R"({"lat":52.50002,"lon":-166.6})"), ""},
        {"twin lines to the pole", tram(93, R"({"lat":89.9,"lon":13.4})") + "," + tram(94, R"({"lat":89.9,"lon":13.40002})"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrokenAnswerGame g;
        g.server.put("/interpreter", bytesOf(answerWith(c.elements)));
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(g.import(), 2) << g.status()[3];
        const double importSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::shared_ptr<engine::ImportData> record = g.record();
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->tramLines.empty());
        EXPECT_EQ(record->buildings.size(), 1u);
        const double longest = g.applyAll();
        ASSERT_GE(longest, 0) << "the apply did not finish";
        EXPECT_LT(longest, 1.0) << "seconds of the longest veskOsmApply call";
        EXPECT_LT(importSeconds, 20.0);
        if (!c.warning.empty()) {
            EXPECT_NE(g.log().find(c.warning), std::string::npos) << g.log();
            EXPECT_EQ(occurrences(g.log(), "points outside the world"), 1u) << g.log();
        } else {
            EXPECT_EQ(g.log().find("points outside the world"), std::string::npos) << g.log();
        }
        EXPECT_EQ(g.status()[0], "5");
        EXPECT_GE(g.liveItems("house"), 1);
        EXPECT_EQ(g.liveItems("tree1"), 1);
        std::printf("%s: import %.2f s, longest apply call %.3f s\n", c.name, importSeconds, longest);
    }
}

TEST(OsmBrokenAnswers, TramPointsFarOffCostOnlyTheGrid) {
    ChildOptions o;
    o.timeoutSeconds = 280;
    const ChildResult r = runTestInChild("OsmBrokenAnswers.DISABLED_TramPointsFarOffCostOnlyTheGridChild", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.testsPassed, 1) << r.out << r.err;
    EXPECT_LT(r.maxRssKiB, 512 * 1024) << "peak memory of the imports and applies, KiB";
    std::printf("peak memory %ld MB\n", r.maxRssKiB / 1024);
    for (std::size_t at = r.out.find("longest apply call"); at != std::string::npos; at = r.out.find("longest apply call", at + 1)) {
        const std::size_t from = r.out.rfind('\n', at) + 1;
        std::printf("%s\n", r.out.substr(from, r.out.find('\n', at) - from).c_str());
    }
}

} // namespace vesk::test
