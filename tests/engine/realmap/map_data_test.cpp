// The map data step against five loopback Overpass servers: the queries sent, the order and
// retry rules, the acceptance test, the answer cache and the filter of a whole-area answer.
#include "engine/realmap/map_data_fetch.h"
#include "engine/realmap/place_search.h"
#include "tests/engine/realmap/osm_world.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/overpass_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>

using namespace vesk;

namespace {

// A whole-area answer: a park (matched by the city-feature and the tree selectors), a building,
// a bench, a track (no selector), an untagged node and a tagged relation of water.
const char* kWholeAreaAnswer = R"({"version":0.6,"elements":[
{"type":"way","id":1,"tags":{"leisure":"park"},"geometry":[{"lat":1,"lon":2}]},
{"type":"way","id":2,"tags":{"building":"yes"}},
{"type":"node","id":3,"tags":{"amenity":"bench"}},
{"type":"way","id":4,"tags":{"highway":"track"}},
{"type":"node","id":5,"lat":1,"lon":2},
{"type":"relation","id":6,"tags":{"natural":"water","type":"multipolygon"}}
]})";

std::string paddedTo(std::string text, std::size_t size) {
    const std::size_t brace = text.rfind('}');
    text.insert(brace, ",\"pad\":\"" + std::string(size > text.size() + 10 ? size - text.size() - 10 : 0, 'x') + "\"");
    return text;
}

struct OverpassServers : test::TileSetup {
    // Server n (1..5) is <base>/s<n> + its path; "refused" ones point where nothing listens.
    explicit OverpassServers(std::initializer_list<int> refused = {}) {
        engine::OsmServices s = engine::osmServices();
        const int closed = test::unusedLoopbackPort();
        for (int n = 1; n <= 5; ++n) {
            const bool down = std::find(refused.begin(), refused.end(), n) != refused.end();
            s.overpass[static_cast<std::size_t>(n - 1)] =
                (down ? "http://127.0.0.1:" + std::to_string(closed) : server.base()) + path(n);
        }
        engine::setOsmServices(s);
        engine::osmImportHooks().retryPauseSeconds = 0.05;
    }
    ~OverpassServers() {
        engine::osmImportHooks() = engine::OsmImportHooks();
        test::forgetArea();
    }
    static std::string path(int n) {
        return "/s" + std::to_string(n) + (n == 4 ? "/osm/tools/overpass/api/interpreter" : "/api/interpreter");
    }
    // Requests that reached the five servers.
    int overpassHits() const {
        int n = 0;
        for (int i = 1; i <= 5; ++i) n += server.hits(path(i));
        return n;
    }
    std::filesystem::path answers() const { return data.path() / "cache" / "osm" / "overpass"; }
    std::vector<std::filesystem::path> answerFiles() const {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(answers(), ec)) out.push_back(e.path());
        return out;
    }
};

// The warnings of failed servers, in order: "<server number> <label> <status>".
std::vector<std::string> overpassWarnings(const std::string& log, const OverpassServers& servers) {
    std::vector<std::string> out;
    static const std::regex line(R"(\[warn\] osm: overpass (\S+) \(([a-z ]+)\): status (\d+) )");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        const std::string url = (*it)[1];
        std::string which = "?";
        for (int n = 1; n <= 5; ++n)
            if (url.ends_with(OverpassServers::path(n))) which = std::to_string(n);
        out.push_back(which + " " + (*it)[2].str() + " " + (*it)[3].str());
    }
    (void)servers;
    return out;
}

const int kCity = 0x08, kBuildings = 0x10, kWater = 0x02, kTrees = 0x04;

} // namespace

TEST(OsmMapData, QueriesAndTheirCacheNames) {
    const std::string bbox = engine::osmBoundingBoxText(52.5, 13.4, 52.51, 13.42);
    EXPECT_EQ(bbox, "(52.5000000,13.4000000,52.5100000,13.4200000)");
    EXPECT_EQ(engine::osmWholeAreaQuery(bbox),
              "[out:json][timeout:180];(node" + bbox + "(if:count_tags()>0);way" + bbox +
                  ";relation[\"type\"=\"multipolygon\"]" + bbox + ";relation[\"building\"]" + bbox + ";);out geom;");
    const std::string b = bbox + ";";
    EXPECT_EQ(engine::osmSelectedQuery(engine::osmSelectorsFor(kWater), bbox),
              "[out:json][timeout:120];(way[\"natural\"~\"^(water|coastline)$\"]" + b +
                  "relation[\"natural\"=\"water\"]" + b + "way[\"landuse\"~\"^(reservoir|basin)$\"]" + b +
                  "way[\"waterway\"~\"^(river|canal|riverbank|dock)$\"]" + b + "relation[\"waterway\"=\"riverbank\"]" + b +
                  "way[\"natural\"=\"beach\"]" + b + "way[\"leisure\"=\"beach_resort\"]" + b + ");out geom;");
    // Groups in the order city features, buildings, water, trees, whatever the bits.
    struct Case {
        int flags;
        std::size_t count;
        const char* first;
        const char* last;
    };
    for (const Case& c : {Case{kCity, 27, "highway", "historic"}, Case{kBuildings, 5, "building", "historic"},
                          Case{kTrees | kWater, 14, "natural", "natural"},
                          Case{0x1E, 46, "highway", "natural"}, Case{0x61, 0, "", ""}}) {
        const std::vector<engine::OsmSelector> s = engine::osmSelectorsFor(c.flags);
        ASSERT_EQ(s.size(), c.count) << c.flags;
        if (!c.count) continue;
        EXPECT_EQ(s.front().key, c.first) << c.flags;
        EXPECT_EQ(s.back().key, c.last) << c.flags;
    }
    EXPECT_EQ(engine::osmSelectorsFor(kBuildings)[0].op, "");
    EXPECT_EQ(engine::osmSelectedQuery(engine::osmSelectorsFor(kBuildings), "()").substr(0, 46),
              "[out:json][timeout:120];(way[\"building\"]();rel");

    // FNV-1a with the module's own offset basis, 16 hex digits.
    engine::host().dataFolder = "/data";
    EXPECT_EQ(engine::osmAnswerCachePath("").string(), "/data/cache/osm/overpass/14650fb0739d0383.json");
    EXPECT_EQ(engine::osmAnswerCachePath("a").filename().string(), "44bd8ad473cd9906.json");
    engine::host().dataFolder.clear();
}

// Server 1 refuses, 2 answers 504, 3 a short runtime error: three warnings, then server 4's
// answer is cached byte for byte and filtered.
TEST(OsmMapData, ServersInOrderUntilOneAnswersAndTheAnswerIsCached) {
    test::OsmWorld w;
    OverpassServers servers({1});
    servers.server.status(OverpassServers::path(2), 504);
    servers.server.put(OverpassServers::path(3), test::bytesOf(paddedTo(R"({"remark":"runtime error: out of memory"})", 300)));
    servers.server.put(OverpassServers::path(4), test::bytesOf(kWholeAreaAnswer));
    servers.server.put(OverpassServers::path(5), test::bytesOf("{\"elements\":[]}"));

    std::string log = test::logOf([&] {
        ASSERT_TRUE(test::startImport(w, 48.1, 11.5, 64, 64, kCity | kTrees));
        EXPECT_EQ(test::finishedImport(w).state, engine::OsmImportState::Ready);
    });
    EXPECT_EQ(overpassWarnings(log, servers),
              (std::vector<std::string>{"1 whole area 0", "2 whole area 504", "3 whole area 413"}));
    EXPECT_TRUE(test::has(log, "osm: the whole area's 6 elements, 2 of them read")) << log;
    EXPECT_TRUE(test::has(log, "osm: " + std::to_string(std::string(kWholeAreaAnswer).size()) +
                                   " bytes of map data (the whole area)"))
        << log;
    EXPECT_EQ(servers.server.hits(OverpassServers::path(5)), 0);

    const engine::OsmAreaFrame f = test::placedAreaFrame(64, 64);
    const std::string wholeQuery =
        engine::osmWholeAreaQuery(engine::osmBoundingBoxText(f.south, f.west, f.north, f.east));
    EXPECT_EQ(servers.server.lastPost(OverpassServers::path(4)), "data=" + engine::osmPercentEncode(wholeQuery));
    const std::vector<std::filesystem::path> files = servers.answerFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("[0-9a-f]{16}\\.json")));
    EXPECT_EQ(files[0], engine::osmAnswerCachePath(wholeQuery));
    EXPECT_EQ(test::readFile(files[0]), kWholeAreaAnswer);

    // The same area with other options: served from the file, filtered for those options.
    const int before = servers.overpassHits();
    log = test::logOf([&] {
        ASSERT_TRUE(test::startImport(w, 48.1, 11.5, 64, 64, kBuildings | kWater));
        EXPECT_EQ(test::finishedImport(w).state, engine::OsmImportState::Ready);
    });
    EXPECT_EQ(servers.overpassHits(), before) << "no request";
    EXPECT_TRUE(test::has(log, "osm: the whole area's 6 elements, 2 of them read")) << log;
    EXPECT_TRUE(test::has(log, " bytes of map data (the whole area)\n")) << log;
}

// A timed-out query answers 200 with partial data and a root remark: refused at any size (as
// status 413) and never cached; the next server's answer is.
TEST(OsmMapData, PartialAnswersAreRefusedAtAnySize) {
    test::OsmWorld w;
    OverpassServers servers;
    const std::string partial = paddedTo(
        R"({"elements":[{"type":"way","id":1,"tags":{"building":"yes"}}],"remark":"runtime error: Query timed out in \"query\" at line 1 after 180 seconds."})",
        200000);
    servers.server.put(OverpassServers::path(1), test::bytesOf(partial));
    // A large answer that merely mentions the words in its data is whole.
    const std::string whole = paddedTo(R"({"elements":[{"type":"way","id":1,"tags":{"name":"runtime error"}}]})", 5000);
    servers.server.put(OverpassServers::path(2), test::bytesOf(whole));
    const std::string log = test::logOf([&] {
        ASSERT_TRUE(test::startImport(w, -12.0, -77.0, 32, 32, kBuildings));
        EXPECT_EQ(test::finishedImport(w).state, engine::OsmImportState::Ready);
    });
    EXPECT_EQ(overpassWarnings(log, servers), (std::vector<std::string>{"1 whole area 413"}));
    const std::vector<std::filesystem::path> files = servers.answerFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(test::readFile(files[0]), whole);
}

TEST(OsmMapData, AllServersFailingEndTheImport) {
    test::OsmWorld w;
    {
        OverpassServers servers({1, 2, 3, 4, 5});
        const std::string log = test::logOf([&] {
            ASSERT_TRUE(test::startImport(w, 30.0, 31.0, 32, 32, kCity));
            const test::ImportStatus st = test::finishedImport(w);
            EXPECT_EQ(st.state, engine::OsmImportState::Failed);
            EXPECT_EQ(st.step, 2);
            EXPECT_EQ(st.message, "connection");
        });
        // The last attempt, server 5 with the selected features, and its transport error.
        EXPECT_TRUE(test::has(log, "[warn] osm: import failed: connection: no server gave the map data; the last, http://127.0.0.1:"))
            << log;
        EXPECT_TRUE(test::has(log, OverpassServers::path(5) + " (selected), request failed (")) << log;
        const std::vector<std::string> warnings = overpassWarnings(log, servers);
        ASSERT_EQ(warnings.size(), 20u) << log;
        for (std::size_t i = 0; i < 20; ++i)
            EXPECT_EQ(warnings[i], std::to_string(i % 5 + 1) + ((i / 5) % 2 ? " selected 0" : " whole area 0")) << i;
        EXPECT_TRUE(servers.answerFiles().empty());
    }
    {
        OverpassServers servers;
        for (int n = 1; n <= 5; ++n) servers.server.status(OverpassServers::path(n), 504);
        const std::string log = test::logOf([&] {
            ASSERT_TRUE(test::startImport(w, 30.0, 31.0, 32, 32, kCity));
            const test::ImportStatus st = test::finishedImport(w);
            EXPECT_EQ(st.state, engine::OsmImportState::Failed);
            EXPECT_EQ(st.message, "server 504");
        });
        EXPECT_EQ(servers.overpassHits(), 20);
        EXPECT_TRUE(test::has(log, "[warn] osm: import failed: server 504: no server gave the map data; the last, " +
                                       servers.server.base() + OverpassServers::path(5) + " (selected), status 504\n"))
            << log;
    }
    {
        // A downloaded answer that is not JSON fails with "data" and is not kept.
        OverpassServers servers;
        servers.server.put(OverpassServers::path(1), test::bytesOf("{\"elements\":[{key:1}]}"));
        const std::string log = test::logOf([&] {
            ASSERT_TRUE(test::startImport(w, 30.0, 31.0, 32, 32, kCity));
            EXPECT_EQ(test::finishedImport(w).message, "data");
        });
        EXPECT_TRUE(test::has(log, "[warn] osm: import failed: data: not JSON at byte 14 (a key without quotes) (the whole "
                                   "area answer of " + servers.server.base() + OverpassServers::path(1) + ")\n"))
            << log;
        EXPECT_TRUE(servers.answerFiles().empty());
    }
}

TEST(OsmMapData, CachedAnswersExpireAndBrokenOnesAreReplaced) {
    test::OsmWorld w;
    OverpassServers servers;
    const std::string fresh = "{\"elements\":[]}";
    servers.server.setDefault(test::bytesOf(fresh));

    w.call(u"veskOsmPlaceArea", {60.0, 25.0});
    const engine::OsmAreaFrame f = test::placedAreaFrame(32, 32);
    const std::string bbox = engine::osmBoundingBoxText(f.south, f.west, f.north, f.east);
    const std::filesystem::path wholeFile = engine::osmAnswerCachePath(engine::osmWholeAreaQuery(bbox));
    const std::filesystem::path selectedFile =
        engine::osmAnswerCachePath(engine::osmSelectedQuery(engine::osmSelectorsFor(kBuildings), bbox));

    // An expired whole-area file and a fresh selected one: the selected one serves.
    const std::string selected = R"({"elements":[{"type":"way","tags":{"building":"yes"}}]})";
    test::writeFile(wholeFile, kWholeAreaAnswer);
    test::writeFile(selectedFile, selected);
    std::filesystem::last_write_time(wholeFile, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 8));
    std::string log = test::logOf([&] {
        ASSERT_TRUE(test::startImport(w, 60.0, 25.0, 32, 32, kBuildings));
        EXPECT_EQ(test::finishedImport(w).state, engine::OsmImportState::Ready);
    });
    EXPECT_EQ(servers.overpassHits(), 0);
    EXPECT_TRUE(test::has(log, "osm: " + std::to_string(selected.size()) + " bytes of map data\n")) << log;

    // A whole-area file that does not parse is deleted and downloaded again.
    test::writeFile(wholeFile, "<html>busy</html>");
    std::filesystem::remove(selectedFile);
    log = test::logOf([&] {
        ASSERT_TRUE(test::startImport(w, 60.0, 25.0, 32, 32, kBuildings));
        EXPECT_EQ(test::finishedImport(w).state, engine::OsmImportState::Ready);
    });
    EXPECT_EQ(servers.server.hits(OverpassServers::path(1)), 1);
    EXPECT_EQ(test::readFile(wholeFile), fresh);
    EXPECT_TRUE(test::has(log, " bytes of map data (the whole area)\n")) << log;
}

// The filter keeps tagged elements that a selector matches, once each, in document order.
TEST(OsmMapData, WholeAreaFilter) {
    engine::OsmJson root;
    ASSERT_TRUE(engine::osmJsonParseText(root, kWholeAreaAnswer, std::strlen(kWholeAreaAnswer)));
    struct Case {
        int flags;
        std::vector<double> ids;
    };
    const Case cases[] = {
        {kCity | kTrees, {1, 3}},   // the park once, the bench
        {kTrees, {1}},              //
        {kBuildings | kWater, {2, 6}},
        {kCity, {1, 3}},
        {0, {}},
    };
    for (const Case& c : cases) {
        engine::OsmJson answer = root;
        const std::vector<engine::OsmSelector> selectors = engine::osmSelectorsFor(c.flags);
        std::vector<std::regex> patterns;
        for (const engine::OsmSelector& s : selectors) patterns.emplace_back(s.op == "~" ? s.value : "");
        EXPECT_EQ(engine::osmFilterElements(answer, selectors, patterns), 6u) << c.flags;
        std::vector<double> ids;
        for (const engine::OsmJson& e : engine::osmJsonMember(answer, "elements")->items())
            ids.push_back(engine::osmJsonNumber(e, "id", -1));
        EXPECT_EQ(ids, c.ids) << c.flags;
        EXPECT_EQ(engine::osmJsonMember(root, "elements")->items().size(), 6u) << "the copy is filtered, not the tree";
    }
    // "~" searches within the value; "=" compares it whole; a tag that is not a string never matches.
    const char* nodes = R"({"elements":[{"type":"node","id":1,"tags":{"traffic_sign":"DE:310,DE:311"}},
        {"type":"node","id":2,"tags":{"advertising":"column "}},
        {"type":"node","id":3,"tags":{"barrier":["bollard"]}},
        {"type":"way","id":4,"tags":{"railway":"station"}}]})";
    engine::OsmJson list;
    ASSERT_TRUE(engine::osmJsonParseText(list, nodes, std::strlen(nodes)));
    const std::vector<engine::OsmSelector> selectors = engine::osmSelectorsFor(kCity);
    std::vector<std::regex> patterns;
    for (const engine::OsmSelector& s : selectors) patterns.emplace_back(s.op == "~" ? s.value : "");
    engine::osmFilterElements(list, selectors, patterns);
    const engine::OsmJson& kept = *engine::osmJsonMember(list, "elements");
    ASSERT_EQ(kept.items().size(), 1u);
    EXPECT_EQ(engine::osmJsonNumber(kept.items()[0], "id"), 1);
}

namespace {

// An Overpass server whose answers need not be whole: "/close/..." sends the file `body` without
// a length and closes the connection after it; "/short/..." gives a length 1000 bytes beyond the
// file's; "/huge/..." streams one byte more than 256 MiB without a length.
struct RawOverpassServer : test::TileSetup {
    test::TempDir folder;
    std::unique_ptr<test::LoopbackHttpServer> raw;
    explicit RawOverpassServer(const std::string& mode, std::initializer_list<int> refused = {}) {
        const std::string handler = R"PY(
class Handler(AnsweringHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(200)
        if self.path.startswith("/short/"):
            body = open(BODY, "rb").read()
            self.send_header("Content-Length", str(len(body) + 1000))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.path.startswith("/huge/"):
            chunk = b" " * (1 << 20)
            for i in range(256):
                self.wfile.write(chunk)
            self.wfile.write(b" ")
        elif self.path.startswith("/short/"):
            self.wfile.write(body)
        else:
            self.wfile.write(open(BODY, "rb").read())
        self.close_connection = True
)PY";
        std::string source = handler;
        source.replace(source.find("BODY"), 4, "\"" + (folder.path() / "body").string() + "\"");
        source.replace(source.find("BODY"), 4, "\"" + (folder.path() / "body").string() + "\"");
        raw = std::make_unique<test::LoopbackHttpServer>(source, 120);
        engine::OsmServices s = engine::osmServices();
        const int closed = test::unusedLoopbackPort();
        for (int n = 1; n <= 5; ++n) {
            const bool down = std::find(refused.begin(), refused.end(), n) != refused.end();
            s.overpass[static_cast<std::size_t>(n - 1)] =
                down ? "http://127.0.0.1:" + std::to_string(closed) + "/api" : raw->url("/" + mode + "/api/interpreter");
        }
        engine::setOsmServices(s);
        engine::osmImportHooks().retryPauseSeconds = 0.05;
    }
    ~RawOverpassServer() {
        engine::osmImportHooks() = engine::OsmImportHooks();
        test::forgetArea();
    }
    void serve(const std::string& body) const { test::writeFile(folder.path() / "body", body); }
    std::vector<std::filesystem::path> answerFiles() const {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(data.path() / "cache" / "osm" / "overpass", ec))
            out.push_back(e.path());
        return out;
    }
};

// Imports the area of these tests from the "close" server of `servers`: it fails with the
// scripts' word "data", one log line names `detail` and the answer's server, nothing is cached and
// nothing imported.
void expectImportFailsAsData(test::OsmWorld& w, const RawOverpassServer& servers, const std::string& detail) {
    const std::string log = test::logOf([&] {
        ASSERT_TRUE(test::startImport(w, 30.0, 31.0, 32, 32, kBuildings | kWater));
        const test::ImportStatus st = test::finishedImport(w);
        EXPECT_EQ(st.state, engine::OsmImportState::Failed);
        EXPECT_EQ(st.message, "data");
    });
    EXPECT_EQ(test::occurrences(log, "osm: import failed: "), 1u) << log;
    EXPECT_TRUE(test::has(log, "[warn] osm: import failed: data: " + detail + " (the whole area answer of " +
                                   servers.raw->url("/close/api/interpreter") + ")\n"))
        << log;
    EXPECT_TRUE(servers.answerFiles().empty());
    EXPECT_EQ(test::importedRecord(), nullptr);
}

} // namespace

// An answer cut off anywhere (without a length header to tell) fails the import by name and is
// never cached, so the next import asks again; the whole answer then imports and is kept.
TEST(OsmMapData, CutAnswersFailByNameAndAreNotCached) {
    test::OsmWorld w;
    RawOverpassServer servers("close");
    ASSERT_TRUE(servers.raw->running()) << servers.raw->startError();
    const std::string whole = kWholeAreaAnswer;
    struct Case {
        const char* name;
        std::size_t length;
    };
    const std::size_t afterElement = whole.find("},\n") + 2;
    const std::size_t inNumber = whole.find("\"id\":3") + 6;
    for (const Case& c : {Case{"after one byte", 1}, Case{"after an element", afterElement}, Case{"inside a number", inNumber},
                          Case{"before the last brace", whole.size() - 1}}) {
        SCOPED_TRACE(c.name);
        servers.serve(whole.substr(0, c.length));
        const std::string log = test::logOf([&] {
            ASSERT_TRUE(test::startImport(w, 30.0, 31.0, 32, 32, kBuildings | kWater));
            const test::ImportStatus st = test::finishedImport(w);
            EXPECT_EQ(st.state, engine::OsmImportState::Failed);
            EXPECT_EQ(st.message, "data");
        });
        EXPECT_TRUE(test::has(log, "[warn] osm: import failed: data: cut off after " + std::to_string(c.length) +
                                       " bytes (the whole area answer of "))
            << log;
        EXPECT_TRUE(servers.answerFiles().empty());
    }
    servers.serve(whole);
    ASSERT_TRUE(test::startImport(w, 30.0, 31.0, 32, 32, kBuildings | kWater));
    EXPECT_EQ(test::finishedImport(w).state, engine::OsmImportState::Ready);
    ASSERT_EQ(servers.answerFiles().size(), 1u);

    // A cut answer in the cache (an older version kept them) is not used but replaced.
    const std::filesystem::path file = servers.answerFiles()[0];
    test::writeFile(file, whole.substr(0, afterElement));
    const std::string log = test::logOf([&] {
        ASSERT_TRUE(test::startImport(w, 30.0, 31.0, 32, 32, kBuildings | kWater));
        EXPECT_EQ(test::finishedImport(w).state, engine::OsmImportState::Ready);
    });
    EXPECT_TRUE(test::has(log, "is not usable (cut off after " + std::to_string(afterElement) + " bytes); downloading")) << log;
    EXPECT_EQ(test::readFile(file), whole);
}

// An answer the reader stops in before its end (a bad separator, junk after the root, a page of
// another kind) would import as a smaller area: it fails by name, once in the log, is not cached
// and imports nothing; a cached one is replaced by a download.
TEST(OsmMapData, AnswersReadOnlyInPartFailByNameAndAreNotCached) {
    test::OsmWorld w;
    RawOverpassServer servers("close");
    ASSERT_TRUE(servers.raw->running()) << servers.raw->startError();
    const test::OverpassGrid grid = test::OverpassGrid::at(30.0, 31.0, 3.0, 32, 32, kBuildings | kWater);
    test::OverpassAnswer answer(grid);
    for (std::uint64_t id = 1; id <= 1000; ++id)
        answer.way(id, {{1.0 + id % 20, 2.0}, {2.0 + id % 20, 2.0}, {2.0 + id % 20, 3.0}}, {{"building", "yes"}});
    const std::string whole = answer.text();
    std::string semicolon = whole;
    std::size_t tenth = 0;
    for (int i = 0; i < 10; ++i) tenth = semicolon.find("},\n{", tenth) + 1;
    semicolon[tenth] = ';';
    struct Case {
        const char* name;
        std::string body;
        std::string detail;
    };
    std::string deep = "{\"elements\":";
    for (int i = 0; i < 202; ++i) deep += "[";
    const Case cases[] = {
        {"one separator changed", semicolon, "malformed at byte " + std::to_string(tenth)},
        {"junk after the answer", whole + "#", "malformed at byte " + std::to_string(whole.size())},
        {"a comment after the answer", whole + "/**/\n", "malformed at byte " + std::to_string(whole.size())},
        {"an HTML page", "<!DOCTYPE html>\n<html><body>Service busy</body></html>\n", "not JSON: an HTML page"},
        {"nothing", "nothing", "malformed at byte 4"},
        {"not json", "not json", "malformed at byte 4"},
        {"a list", " [{\"elements\":[]}]", "malformed at byte 1"},
        // 200 levels below the root are read; the next bracket is one too many.
        {"202 levels", deep + std::string(202, ']') + "}", "too deep at byte 212 (more than 200 levels)"},
        {"a key without quotes", "{\"elements\":[], remark:1}", "not JSON at byte 16 (a key without quotes)"},
        {"a word for a value", "{\"elements\":[1, -]}", "not JSON at byte 16 (no value there)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        servers.serve(c.body);
        expectImportFailsAsData(w, servers, c.detail);
    }
    servers.serve(whole);
    ASSERT_TRUE(test::startImport(w, 30.0, 31.0, 32, 32, kBuildings | kWater));
    EXPECT_EQ(test::finishedImport(w).state, engine::OsmImportState::Ready);
    ASSERT_EQ(servers.answerFiles().size(), 1u);

    const std::filesystem::path file = servers.answerFiles()[0];
    test::writeFile(file, semicolon);
    const std::string log = test::logOf([&] {
        ASSERT_TRUE(test::startImport(w, 30.0, 31.0, 32, 32, kBuildings | kWater));
        EXPECT_EQ(test::finishedImport(w).state, engine::OsmImportState::Ready);
    });
    EXPECT_TRUE(test::has(log, "is not usable (malformed at byte " + std::to_string(tenth) + "); downloading")) << log;
    EXPECT_EQ(test::readFile(file), whole);
}

// An answer of status 200 whose root holds no "elements" list (an error object, an empty one, a
// list of another kind) or holds two would import as an empty or smaller area: it fails with
// "data" and the reason in the log, is not cached, and the next import asks again; a cached one
// is replaced by a download.
TEST(OsmMapData, AnswersWithoutOneElementsListFailAndAreNotCached) {
    test::OsmWorld w;
    RawOverpassServer servers("close");
    ASSERT_TRUE(servers.raw->running()) << servers.raw->startError();
    const test::OverpassGrid grid = test::OverpassGrid::at(30.0, 31.0, 3.0, 32, 32, kBuildings | kWater);
    test::OverpassAnswer answer(grid);
    answer.way(7, {{4, 4}, {9, 4}, {9, 9}, {4, 9}, {4, 4}}, {{"building", "yes"}});
    const std::string valid = answer.text();
    struct Case {
        const char* body;
        const char* detail;
    };
    const Case cases[] = {
        {R"({"error":"rate limited","status":429})", "no elements list"},
        {"{}", "no elements list"},
        {R"({"elements":null})", "no elements list"},
        {R"({"elements":{}})", "no elements list"},
        {R"({"elements":"none"})", "no elements list"},
        {R"({"elements":[],"elements":[{"type":"way","id":1,"tags":{"building":"yes"}}]})", "2 elements lists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        servers.serve(c.body);
        expectImportFailsAsData(w, servers, c.detail);

        // The server mended: the next import fetches its answer and imports it.
        servers.serve(valid);
        ASSERT_TRUE(test::startImport(w, 30.0, 31.0, 32, 32, kBuildings | kWater));
        ASSERT_EQ(test::finishedImport(w).state, engine::OsmImportState::Ready);
        ASSERT_NE(test::importedRecord(), nullptr);
        EXPECT_EQ(test::importedRecord()->buildings.size(), 1u);
        const std::vector<std::filesystem::path> files = servers.answerFiles();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(test::readFile(files[0]), valid);

        // Kept in the cache (an older version kept such answers), it is downloaded anew.
        test::writeFile(files[0], c.body);
        const std::string again = test::logOf([&] {
            ASSERT_TRUE(test::startImport(w, 30.0, 31.0, 32, 32, kBuildings | kWater));
            EXPECT_EQ(test::finishedImport(w).state, engine::OsmImportState::Ready);
        });
        EXPECT_TRUE(test::has(again, std::string("is not usable (") + c.detail + "); downloading")) << again;
        EXPECT_EQ(test::readFile(files[0]), valid);
        ASSERT_NE(test::importedRecord(), nullptr);
        EXPECT_EQ(test::importedRecord()->buildings.size(), 1u);
        std::filesystem::remove(files[0]);
    }
}

// A body shorter than its length header, and an answer over the size limit, fail on every
// server; the message names which, and nothing is cached.
TEST(OsmMapData, ShortAndOversizedAnswersAreNamed) {
    test::OsmWorld w;
    {
        RawOverpassServer servers("short");
        servers.serve(kWholeAreaAnswer);
        const std::string log = test::logOf([&] {
            ASSERT_TRUE(test::startImport(w, 30.0, 31.0, 32, 32, kCity));
            const test::ImportStatus st = test::finishedImport(w);
            EXPECT_EQ(st.state, engine::OsmImportState::Failed);
            EXPECT_EQ(st.message, "connection");  // no server gave a whole answer
        });
        EXPECT_TRUE(test::has(log, "[warn] osm: import failed: connection: no server gave the map data; the last, " +
                                       servers.raw->url("/short/api/interpreter") + " (selected), cut off: shorter than its length ("))
            << log;
        EXPECT_TRUE(servers.answerFiles().empty());
    }
    {
        // Only server 5 answers, four times: the last attempt decides the message.
        RawOverpassServer servers("huge", {1, 2, 3, 4});
        const std::string log = test::logOf([&] {
            ASSERT_TRUE(test::startImport(w, 30.0, 31.0, 32, 32, kCity));
            const test::ImportStatus st = test::finishedImport(w, 180.0);
            EXPECT_EQ(st.state, engine::OsmImportState::Failed);
            EXPECT_EQ(st.message, "connection");
        });
        EXPECT_TRUE(test::has(log, "[warn] osm: import failed: connection: no server gave the map data; the last, " +
                                       servers.raw->url("/huge/api/interpreter") + " (selected), an answer larger than 256 MiB ("))
            << log;
        EXPECT_TRUE(servers.answerFiles().empty());
    }
}

// Answers whose tree would outgrow the reader's budget are refused by name, quickly, without the
// memory such a tree takes (a 16 MB array of zeros once took 890 MB).
TEST(OsmMapData, AnswersTooLargeForTheTreeAreRefused) {
    test::OsmWorld w;
    RawOverpassServer servers("close");
    std::string zeros = "{\"elements\":[0";
    zeros.reserve(16u << 20);
    while (zeros.size() < (16u << 20)) zeros += ",0";
    zeros += "]}";
    servers.serve(zeros);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string log = test::logOf([&] {
        ASSERT_TRUE(test::startImport(w, 30.0, 31.0, 32, 32, kCity));
        const test::ImportStatus st = test::finishedImport(w);
        EXPECT_EQ(st.state, engine::OsmImportState::Failed);
        EXPECT_EQ(st.message, "data");
    });
    EXPECT_TRUE(test::has(log, "[warn] osm: import failed: data: its tree would pass 96 MiB (the whole area answer of ")) << log;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 30.0);
    EXPECT_TRUE(servers.answerFiles().empty());
}
