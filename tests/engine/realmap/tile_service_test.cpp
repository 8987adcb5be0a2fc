// Map tiles against a loopback tile server: one tile from the web or the disk cache, the view's
// tile threads (one fetch per key, stale requests dropped, the table trimmed) and the import's
// tile pool.
#include "engine/realmap/map_data_fetch.h"
#include "engine/realmap/state.h"
#include "engine/realmap/tile_service.h"
#include "tests/engine/realmap/osm_world.h"
#include "tests/support/child_process.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/planted_link.h"
#include "tests/support/png_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <sys/resource.h>

using namespace vesk;
using engine::OsmTileKey;
using script::Value;

namespace {

std::vector<std::uint8_t> tileFileBytes(const std::filesystem::path& p) {
    const std::string s = test::readFile(p);
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// The B, G, R bytes of a 256 x 256 tile's pixel.
std::array<int, 3> tilePixel(const std::vector<std::uint8_t>& pixels, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * 256 + x) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2]};
}

std::size_t tileTableSize() {
    engine::OsmState& s = engine::osmState();
    std::lock_guard<std::mutex> hold(s.tileMutex);
    return s.tiles.size();
}

// The state of a key in the tile table, -1 when absent.
int tileTableState(const OsmTileKey& key) {
    engine::OsmState& s = engine::osmState();
    std::lock_guard<std::mutex> hold(s.tileMutex);
    auto it = s.tiles.find(key);
    return it == s.tiles.end() ? -1 : it->second.state;
}

// True when no tile of `zoom` waits for a fetch.
bool zoomSettled(int zoom) {
    engine::OsmState& s = engine::osmState();
    std::lock_guard<std::mutex> hold(s.tileMutex);
    for (const auto& [key, tile] : s.tiles)
        if (key.zoom == zoom && tile.state == engine::kTileWanted) return false;
    return true;
}

std::set<OsmTileKey> keysOfZoom(int zoom) {
    engine::OsmState& s = engine::osmState();
    std::lock_guard<std::mutex> hold(s.tileMutex);
    std::set<OsmTileKey> out;
    for (const auto& [key, tile] : s.tiles)
        if (key.zoom == zoom) out.insert(key);
    return out;
}

} // namespace

TEST(TileService, UrlsAndCachePathsPerLayer) {
    test::TempDir data;
    engine::OsmServices s;
    s.street = "https://street.example";
    s.aerial = "https://aerial.example";
    s.elevation = "https://elevation.example/" + std::string(300, 'e');
    engine::setOsmServices(s);
    engine::host().dataFolder = data.path();
    struct Case {
        OsmTileKey key;
        std::string url, file;
    } cases[] = {
        {{0, 5, 17, 11}, "https://street.example/5/17/11.png", "osm/5/17/11.img"},
        {{1, 5, 17, 11}, "https://aerial.example/ArcGIS/rest/services/World_Imagery/MapServer/tile/5/11/17",
         "esri/5/17/11.img"},
        // Any other layer is the elevation service; a base of any length is kept whole.
        {{2, 5, 17, 11}, s.elevation + "/elevation-tiles-prod/terrarium/5/17/11.png", "terrarium/5/17/11.img"},
        {{7, 5, 17, 11}, s.elevation + "/elevation-tiles-prod/terrarium/5/17/11.png", "terrarium/5/17/11.img"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.layer);
        EXPECT_EQ(engine::osmTileUrl(c.key), c.url);
        EXPECT_EQ(engine::osmTilePath(c.key), data.path() / "cache" / "osm" / c.file);
    }
    engine::host().dataFolder.clear();
    const std::filesystem::path user = engine::host().userFolder;
    engine::host().userFolder = data.path();
    EXPECT_EQ(engine::osmCacheRoot(), data.path() / "Velmoor" / "cache" / "osm");
    engine::host().userFolder = user;
}

// One tile from the web: what is cached, what is logged, and what a second fetch asks.
TEST(TileService, FetchOneTile) {
    test::TileSetup t;
    ASSERT_TRUE(t.server.running());
    const auto red = test::magickTile("png", 256, {200, 30, 40});
    const auto blue = test::magickTile("jpg", 256, {20, 40, 220});
    ASSERT_FALSE(red.empty());
    ASSERT_FALSE(blue.empty());
    t.server.put("/2/3/1.png", red);
    t.server.put("/2/0/1.png", blue);
    t.server.status("/2/1/1.png", 404);
    t.server.status("/2/2/1.png", 500);
    t.server.put("/2/2/2.png", test::magickTile("png", 512, {1, 2, 3}));
    t.server.put("/2/3/2.png", std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    // Of the right width but not the right height: the tile sampler reads 256 x 256 pixels.
    t.server.put("/2/1/2.png", test::magickTile("png", 256, 128, {4, 5, 6}));
    t.server.put("/2/0/2.png", test::magickTile("png", 256, 512, {4, 5, 6}));

    std::vector<std::uint8_t> pixels;
    ASSERT_TRUE(engine::osmFetchTile({0, 2, 3, 1}, pixels));
    EXPECT_EQ(tilePixel(pixels, 128, 128), (std::array<int, 3>{40, 30, 200}));
    EXPECT_EQ(tileFileBytes(t.data / "cache/osm/osm/2/3/1.img"), red);
    ASSERT_TRUE(engine::osmFetchTile({0, 2, 3, 1}, pixels));
    EXPECT_EQ(t.server.hits("/2/3/1.png"), 1) << "the second fetch reads the cache";

    ASSERT_TRUE(engine::osmFetchTile({0, 2, 0, 1}, pixels));
    EXPECT_EQ(tileFileBytes(t.data / "cache/osm/osm/2/0/1.img"), blue);

    struct Failure {
        OsmTileKey key;
        std::string logLine;  // empty: nothing logged
        std::string reason = "";  // the line before it that says why a 200 body is no tile
    } failures[] = {
        {{0, 2, 1, 1}, ""},
        {{0, 2, 2, 1}, "osm: tile " + t.server.base() + "/2/2/1.png: status 500 "},
        {{0, 2, 2, 2}, "osm: tile " + t.server.base() + "/2/2/2.png: status 200 ",
         "osm: tile " + t.server.base() + "/2/2/2.png: image of 512x512 pixels, not 256x256"},
        {{0, 2, 3, 2}, "osm: tile " + t.server.base() + "/2/3/2.png: status 200 ",
         "osm: tile " + t.server.base() + "/2/3/2.png: not a PNG or JPEG image"},
        {{0, 2, 1, 2}, "osm: tile " + t.server.base() + "/2/1/2.png: status 200 ",
         "osm: tile " + t.server.base() + "/2/1/2.png: image of 256x128 pixels, not 256x256"},
        {{0, 2, 0, 2}, "osm: tile " + t.server.base() + "/2/0/2.png: status 200 ",
         "osm: tile " + t.server.base() + "/2/0/2.png: image of 256x512 pixels, not 256x256"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.key.x * 10 + f.key.y);
        bool ok = true;
        const std::string log = test::logOf([&] { ok = engine::osmFetchTile(f.key, pixels); });
        EXPECT_FALSE(ok);
        EXPECT_TRUE(pixels.empty());
        if (f.logLine.empty()) EXPECT_EQ(log, "");
        else EXPECT_TRUE(test::has(log, (f.reason.empty() ? "" : f.reason + "\n[warn] ") + f.logLine + "\n")) << log;
        EXPECT_FALSE(std::filesystem::exists(engine::osmTilePath(f.key)));
    }

    // Nothing listens: the transport's reason is logged.
    engine::OsmServices gone = engine::osmServices();
    gone.street = "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort());
    engine::setOsmServices(gone);
    const std::string log = test::logOf([&] { EXPECT_FALSE(engine::osmFetchTile({0, 2, 1, 3}, pixels)); });
    EXPECT_TRUE(test::has(log, "osm: tile " + gone.street + "/2/1/3.png: status 0 request failed (")) << log;
}

// A cached file of the wrong size is fetched again and replaced by the download.
TEST(TileService, WrongSizeCacheFileIsReplaced) {
    test::TileSetup t;
    const auto big = test::magickTile("png", 512, {10, 10, 10});
    const auto good = test::magickTile("png", 256, {90, 180, 30});
    test::writeFile(t.data / "cache/osm/esri/4/5/6.img", std::string(big.begin(), big.end()));
    t.server.put("/ArcGIS/rest/services/World_Imagery/MapServer/tile/4/6/5", good);
    std::vector<std::uint8_t> pixels;
    ASSERT_TRUE(engine::osmFetchTile({1, 4, 5, 6}, pixels));
    EXPECT_EQ(tilePixel(pixels, 3, 250), (std::array<int, 3>{30, 180, 90}));
    EXPECT_EQ(t.server.hits("/ArcGIS/rest/services/World_Imagery/MapServer/tile/4/6/5"), 1);
    EXPECT_EQ(tileFileBytes(t.data / "cache/osm/esri/4/5/6.img"), good);
    // No temporary file is left beside it.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(t.data / "cache/osm/esri/4/5")) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

// Two views that need the same tile cause one request; the tile then draws.
TEST(TileService, ViewRequestsEachTileOnce) {
    test::OsmWorld w;
    test::TileSetup t;
    t.server.setDefault(test::magickTile("png", 256, {70, 140, 210}));
    w.call(u"veskOsmLayer", {Value::integer(0)});
    w.call(u"veskOsmGoto", {0.0, 0.0, 9.0});
    script::Ref<engine::TextureObj> tex = w.world.looseTexture(u"osm-view");
    const std::vector<Value> args{Value::object(tex.get()), Value::integer(64), Value::integer(64)};
    EXPECT_TRUE(w.vm.truthy(w.call(u"veskOsmView", args)));
    w.call(u"veskOsmView", args);
    ASSERT_TRUE(test::waitFor([&] { return !w.vm.truthy(w.call(u"veskOsmView", args)); }));
    // The view's 64 x 64 pixels around the centre of the world touch the four middle tiles.
    for (const char* path : {"/9/255/255.png", "/9/256/255.png", "/9/255/256.png", "/9/256/256.png"})
        EXPECT_EQ(t.server.hits(path), 1) << path;
    EXPECT_EQ(t.server.totalHits(), 4);
}

// A request nobody renewed for more than 3 s is dropped when a tile thread reaches it.
TEST(TileService, StaleRequestIsDroppedUnfetched) {
    test::OsmWorld w;
    test::TileSetup t;
    t.server.setDefault(test::magickTile("png", 256, {1, 2, 3}));
    t.server.delay("/10/100/100.png", 4.5);
    t.server.delay("/10/300/300.png", 4.5);
    w.call(u"veskOsmLayer", {Value::integer(0)});
    script::Ref<engine::TextureObj> tex = w.world.looseTexture(u"osm-view");
    const std::vector<Value> args{Value::object(tex.get()), Value::integer(16), Value::integer(16)};
    auto showTile = [&](int x, int y) {
        w.call(u"veskOsmGoto", {engine::mercatorLat((y + 0.5) / 1024.0), engine::mercatorLon((x + 0.5) / 1024.0), 10.0});
        w.call(u"veskOsmView", args);
    };
    // Both tile threads wait on a slow answer while the third tile is asked for once.
    showTile(100, 100);
    ASSERT_TRUE(test::waitFor([&] { return t.server.hits("/10/100/100.png") == 1; }, 5));
    showTile(300, 300);
    ASSERT_TRUE(test::waitFor([&] { return t.server.hits("/10/300/300.png") == 1; }, 5));
    showTile(500, 500);
    const OsmTileKey stale{0, 10, 500, 500};
    EXPECT_EQ(tileTableState(stale), 0);
    ASSERT_TRUE(test::waitFor([&] { return tileTableState({0, 10, 300, 300}) == 1; }, 15));
    ASSERT_TRUE(test::waitFor([&] { return tileTableState(stale) == -1; }, 5));
    EXPECT_EQ(t.server.hits("/10/500/500.png"), 0);
}

// Over 700 entries after a fetch, the table keeps the 600 most recently wanted finished tiles
// (and those still wanted): the tiles of the oldest view go first.
TEST(TileService, TableIsTrimmedToTheMostRecentlyWanted) {
    test::OsmWorld w;
    test::TileSetup t;  // every tile is missing: quick 404s, no pixels kept
    w.call(u"veskOsmLayer", {Value::integer(0)});
    script::Ref<engine::TextureObj> tex = w.world.looseTexture(u"osm-view");
    const std::vector<Value> args{Value::object(tex.get()), Value::integer(4096), Value::integer(4096)};
    const int zoom = 8;
    std::vector<std::set<OsmTileKey>> batches;
    for (double lon : {-120.0, 0.0, 120.0}) {
        const std::set<OsmTileKey> before = keysOfZoom(zoom);
        w.call(u"veskOsmGoto", {0.0, lon, static_cast<double>(zoom)});
        // Shown again until every tile of this view is fetched, so none goes stale meanwhile.
        ASSERT_TRUE(test::waitFor([&] {
            w.call(u"veskOsmView", args);
            return zoomSettled(zoom);
        }, 60));
        std::set<OsmTileKey> batch;
        for (const OsmTileKey& k : keysOfZoom(zoom))
            if (!before.count(k)) batch.insert(k);
        batches.push_back(batch);
    }
    ASSERT_GE(batches[0].size() + batches[1].size() + batches[2].size(), 701u);
    // Each fetch past 700 entries cut the finished ones down to 600, until the table held 700.
    EXPECT_EQ(tileTableSize(), 700u);
    for (int b : {1, 2})
        for (const OsmTileKey& k : batches[b]) EXPECT_NE(tileTableState(k), -1) << b << " " << k.x << "," << k.y;
    std::size_t firstKept = 0;
    for (const OsmTileKey& k : batches[0]) firstKept += tileTableState(k) != -1;
    EXPECT_EQ(firstKept, 700 - batches[1].size() - batches[2].size() - (tileTableSize() - keysOfZoom(zoom).size()));
}

// The pool wraps columns across longitude 180, reports progress and fills the disk cache; a
// second run over the same rectangle sends no request.
TEST(TileService, PoolAcrossTheDateLine) {
    test::TileSetup t;
    const auto east = test::magickTile("png", 256, {250, 0, 0});
    const auto west = test::magickTile("png", 256, {0, 0, 250});
    t.server.put("/2/3/1.png", east);
    t.server.put("/2/0/1.png", west);
    engine::OsmTileSet set;
    engine::osmState().importCancel.store(false);
    ASSERT_TRUE(engine::osmFetchTiles(set, 2, 0, 3, 0.9, 0.3, 1.1, 0.3));
    EXPECT_EQ(set.firstX, 3);
    EXPECT_EQ(set.firstY, 1);
    EXPECT_EQ(set.countX, 2);
    EXPECT_EQ(set.countY, 1);
    ASSERT_EQ(set.tiles.size(), 2u);
    EXPECT_EQ(tilePixel(set.tiles[0], 0, 0), (std::array<int, 3>{0, 0, 250}));
    EXPECT_EQ(tilePixel(set.tiles[1], 0, 0), (std::array<int, 3>{250, 0, 0}));
    EXPECT_EQ(tileFileBytes(t.data / "cache/osm/osm/2/3/1.img"), east);
    {
        engine::OsmState& s = engine::osmState();
        std::lock_guard<std::mutex> hold(s.importMutex);
        EXPECT_EQ(s.importStep, 3);
        EXPECT_EQ(s.importProgress, 1.0f);
    }
    EXPECT_EQ(t.server.totalHits(), 2);
    ASSERT_TRUE(engine::osmFetchTiles(set, 2, 0, 3, 0.9, 0.3, 1.1, 0.3));
    EXPECT_EQ(t.server.totalHits(), 2);
}

// The pool succeeds while at most a quarter of its tiles fail, and stops on a cancel.
TEST(TileService, PoolFailsOnMoreThanAQuarterOfFailures) {
    for (int failing : {9, 10}) {
        SCOPED_TRACE(failing);
        test::TileSetup t;
        t.server.setDefault(test::magickTile("png", 256, {5, 6, 7}));
        for (int i = 0; i < failing; ++i)
            t.server.status("/ArcGIS/rest/services/World_Imagery/MapServer/tile/3/" + std::to_string(i % 6) + "/" +
                                std::to_string(i / 6),
                            i % 2 ? 404 : 500);
        engine::OsmTileSet set;
        engine::osmState().importCancel.store(false);
        const bool ok = engine::osmFetchTiles(set, 3, 1, 1, 0.01, 0.01, 5.5 / 8, 5.5 / 8);
        EXPECT_EQ(ok, failing <= 9);
        ASSERT_EQ(set.tiles.size(), 36u);
        int empty = 0;
        for (const auto& tile : set.tiles) empty += tile.empty();
        EXPECT_EQ(empty, failing);
        EXPECT_EQ(t.server.totalHits(), 36);
    }
    test::TileSetup t;
    engine::OsmTileSet set;
    engine::osmState().importCancel.store(true);
    EXPECT_FALSE(engine::osmFetchTiles(set, 3, 1, 1, 0.01, 0.01, 5.5 / 8, 5.5 / 8));
    EXPECT_EQ(t.server.totalHits(), 0);
    engine::osmState().importCancel.store(false);
}

TEST(TileService, VersionWrapsToThirtyOneBits) {
    test::OsmWorld w;
    for (std::uint64_t stored : {(std::uint64_t{1} << 31) + 5, (std::uint64_t{7} << 32) + 0x7ffffff0u}) {
        engine::osmSetTilesVersionForTest(stored);
        const std::int32_t seen = w.vm.toInt(w.call(u"veskOsmTilesVersion"));
        EXPECT_GE(seen, static_cast<std::int32_t>(stored & 0x7fffffff));
        EXPECT_LT(seen, static_cast<std::int32_t>(stored & 0x7fffffff) + 8);
    }
}

// The services file: keys replace their defaults, a trailing slash is dropped, comments and
// blank lines are skipped, and a bad line is logged and changes nothing.
TEST(TileService, ServicesFileLines) {
    engine::OsmServices s;
    const engine::OsmServices defaults;
    const std::string log = test::logOf([&] {
        engine::parseOsmServices("# local services\n\n  street   http://127.0.0.1:81/tiles/ \r\n"
                                 "aerial http://a\nelevation http://e\ngeocoder http://g\noverpass3 http://o3\n"
                                 "overpass6 http://o6\nconnect-timeout 1500\ntotal-timeout -4\nstreet\ncolour red\n",
                                 s);
    });
    EXPECT_EQ(s.street, "http://127.0.0.1:81/tiles");
    EXPECT_EQ(s.aerial, "http://a");
    EXPECT_EQ(s.elevation, "http://e");
    EXPECT_EQ(s.geocoder, "http://g");
    EXPECT_EQ(s.overpass[2], "http://o3");
    EXPECT_EQ(s.overpass[0], defaults.overpass[0]);
    EXPECT_EQ(s.connectTimeoutMs, 1500);
    EXPECT_EQ(s.totalTimeoutMs, defaults.totalTimeoutMs);
    for (const char* line : {"osm: services line 8: unknown key", "osm: services line 10: bad number",
                             "osm: services line 11: no value", "osm: services line 12: unknown key"})
        EXPECT_TRUE(test::has(log, line)) << line << "\n" << log;
}

// A tile that failed keeps the view incomplete, and is not asked for again within 20 s.
TEST(TileService, FailedTileIsNotAskedForAgainAtOnce) {
    test::OsmWorld w;
    test::TileSetup t;
    t.server.status("/11/1024/1024.png", 500);
    w.call(u"veskOsmLayer", {Value::integer(0)});
    w.call(u"veskOsmGoto", {engine::mercatorLat(1024.5 / 2048), engine::mercatorLon(1024.5 / 2048), 11.0});
    script::Ref<engine::TextureObj> tex = w.world.looseTexture(u"osm-view");
    const std::vector<Value> args{Value::object(tex.get()), Value::integer(16), Value::integer(16)};
    EXPECT_TRUE(w.vm.truthy(w.call(u"veskOsmView", args)));
    ASSERT_TRUE(test::waitFor([&] { return tileTableState({0, 11, 1024, 1024}) == engine::kTileFailed; }));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(w.vm.truthy(w.call(u"veskOsmView", args)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(t.server.hits("/11/1024/1024.png"), 1);
}

// The tile threads never read the host's folders, which the main thread replaces while a fetch
// runs (each engine sets its user folder): the tile lands under the folder it was asked for with,
// and the ThreadSanitizer build sees no race.
TEST(TileService, FolderReplacedWhileATileIsFetched) {
    test::OsmWorld w;
    test::TileSetup t;
    test::TempDir other;
    t.server.setDefault(test::magickTile("png", 256, {9, 8, 7}));
    t.server.delay("/11/1023/1023.png", 0.4);
    w.call(u"veskOsmLayer", {Value::integer(0)});
    w.call(u"veskOsmGoto", {engine::mercatorLat(1023.5 / 2048.0), engine::mercatorLon(1023.5 / 2048.0), 11.0});
    script::Ref<engine::TextureObj> tex = w.world.looseTexture(u"osm-view");
    const std::vector<Value> args{Value::object(tex.get()), Value::integer(8), Value::integer(8)};
    w.call(u"veskOsmView", args);
    ASSERT_TRUE(test::waitFor([&] { return t.server.hits("/11/1023/1023.png") == 1; }, 5));
    engine::host().dataFolder = other.path();
    ASSERT_TRUE(test::waitFor([&] { return tileTableState({0, 11, 1023, 1023}) == 1; }, 10));
    EXPECT_TRUE(std::filesystem::exists(t.data.path() / "cache/osm/osm/11/1023/1023.img"));
    EXPECT_FALSE(std::filesystem::exists(other.path() / "cache"));
}

namespace {

// Seconds of CPU time this thread has used.
double threadCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Serves the file VESK_CUT_BODY cut in three ways: "/length" names the whole length but sends
// half, "/chunked" ends inside its one chunk, "/close" sends half without a length and closes.
const char* kCuttingHandler = R"PY(
import os
BODY = open(os.environ["VESK_CUT_BODY"], "rb").read()
HALF = BODY[:len(BODY) // 2]
class Handler(AnsweringHandler):
    def do_GET(self):
        mode = self.path.split("/")[1]
        self.send_response(200)
        if mode == "length":
            self.send_header("Content-Length", str(len(BODY)))
            self.end_headers()
            self.wfile.write(HALF)
        elif mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"%x\r\n" % len(BODY) + HALF)
        else:
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(HALF)
        self.wfile.flush()
        self.close_connection = True
)PY";

} // namespace

// A tile whose body is cut short fails with the reason in its warning and leaves no cache file.
TEST(TileService, CutTilesFailAndAreNotCached) {
    test::TempDir data, body;
    const auto tile = test::magickTile("png", 256, {200, 30, 40});
    ASSERT_FALSE(tile.empty());
    const std::filesystem::path bodyFile = test::writeFile(body / "tile.png", std::string(tile.begin(), tile.end()));
    setenv("VESK_CUT_BODY", bodyFile.c_str(), 1);
    test::LoopbackHttpServer server(kCuttingHandler);
    unsetenv("VESK_CUT_BODY");
    ASSERT_TRUE(server.running()) << server.startError();
    engine::host().dataFolder = data.path();
    struct Case {
        const char* mode;
        std::string reason;
    } cases[] = {
        {"length", "request failed (Transferred a partial file)"},
        {"chunked", "request failed (Transferred a partial file)"},
        {"close", "PNG chunk runs past the end of the data"},
    };
    int zoom = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        engine::OsmServices s;
        s.street = server.url(std::string("/") + c.mode);
        engine::setOsmServices(s);
        const OsmTileKey key{0, ++zoom, 1, 1};
        std::vector<std::uint8_t> pixels;
        bool ok = true;
        const std::string log = test::logOf([&] { ok = engine::osmFetchTile(key, pixels); });
        EXPECT_FALSE(ok);
        EXPECT_TRUE(pixels.empty());
        EXPECT_TRUE(test::has(log, "osm: tile " + engine::osmTileUrl(key) + ": status ")) << log;
        EXPECT_TRUE(test::has(log, c.reason + "\n")) << log;
        EXPECT_EQ(test::regularFilesBelow(data.path()), std::vector<std::string>{}) << "no cache file, no temporary";
    }
    engine::host().dataFolder.clear();
}

// A small file naming an 8192 x 8192 image, downloaded for each layer or planted in the cache, is
// refused by its header: no decode, so no gigabyte of pixels and no seconds of work.
TEST(TileService, HugeImagesAreRefusedBeforeDecoding) {
    const auto huge = test::encodeBlankPng(8192, 8192);
    ASSERT_FALSE(huge.empty());
    ASSERT_LT(huge.size(), 2u << 20);
    test::TileSetup t;
    t.server.setDefault(huge);
    const std::string reason = "image of 8192x8192 pixels, not 256x256\n";
    for (int layer : {0, 1, 2}) {
        SCOPED_TRACE(layer);
        const OsmTileKey key{layer, 5, 4, 3};
        std::vector<std::uint8_t> pixels;
        bool ok = true;
        const double before = threadCpuSeconds();
        const std::string log = test::logOf([&] { ok = engine::osmFetchTile(key, pixels); });
        EXPECT_LT(threadCpuSeconds() - before, 1.0);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(test::has(log, reason)) << log;
        EXPECT_FALSE(std::filesystem::exists(engine::osmTilePath(key)));
    }
    // Planted in the cache: passed over at the same cost, and the download (also too big) fails.
    const OsmTileKey planted{1, 6, 7, 8};
    test::writeFile(engine::osmTilePath(planted), std::string(huge.begin(), huge.end()));
    std::vector<std::uint8_t> pixels;
    const double before = threadCpuSeconds();
    test::logOf([&] { EXPECT_FALSE(engine::osmFetchTile(planted, pixels)); });
    EXPECT_LT(threadCpuSeconds() - before, 1.0);
    EXPECT_EQ(t.server.totalHits(), 4);
}

// A link planted at any folder level of the tile cache or the answer cache leads no file out: the
// tile is still shown (and not cached), the answer is not cached.
TEST(TileService, LinksPlantedInTheCacheLeadNoFileOut) {
    struct Case {
        const char* linkAt;  // below the cache root
        bool tile;           // a tile fetch, else an answer written
    } cases[] = {
        {"osm", true}, {"osm/2", true}, {"osm/2/3", true}, {"overpass", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linkAt);
        test::TileSetup t;
        test::OutsideFolder outside;
        t.server.setDefault(test::magickTile("png", 256, {10, 200, 30}));
        const std::filesystem::path root = engine::osmCacheRoot();
        outside.plantLinkAt(root / c.linkAt);
        if (c.tile) {
            std::vector<std::uint8_t> pixels;
            EXPECT_TRUE(engine::osmFetchTile({0, 2, 3, 1}, pixels));
            EXPECT_EQ(pixels.size(), 256u * 256 * 4);
        } else {
            engine::osmWriteFile(engine::osmAnswerCachePath("[out:json];node(1);out;"), {'{', '}'});
        }
        EXPECT_EQ(outside.files(), std::vector<std::string>{});
        if (!c.tile) {
            // A file that stands behind the link is neither read as the cached answer nor
            // removed as an unusable one.
            const std::filesystem::path answer = engine::osmAnswerCachePath("[out:json];node(2);out;");
            test::writeFile(outside.path() / answer.filename(), "{");
            std::vector<std::uint8_t> bytes;
            EXPECT_FALSE(engine::osmReadFile(answer, bytes));
            engine::osmRemoveFile(answer);
            EXPECT_EQ(outside.files(), std::vector<std::string>{answer.filename().string()});
        }
    }
    // Without a link both are written where they belong.
    test::TileSetup t;
    t.server.setDefault(test::magickTile("png", 256, {10, 200, 30}));
    std::vector<std::uint8_t> pixels;
    EXPECT_TRUE(engine::osmFetchTile({0, 2, 3, 1}, pixels));
    const std::filesystem::path answer = engine::osmAnswerCachePath("[out:json];node(1);out;");
    engine::osmWriteFile(answer, {'{', '}'});
    const std::string name = answer.filename().string();
    EXPECT_EQ(test::regularFilesBelow(engine::osmCacheRoot()),
              (std::vector<std::string>{"osm/2/3/1.img", "overpass/" + name}));
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(engine::osmReadFile(answer, bytes));
    engine::osmRemoveFile(answer);
    EXPECT_EQ(test::regularFilesBelow(engine::osmCacheRoot()), (std::vector<std::string>{"osm/2/3/1.img"}));
}

namespace {

// A 256 x 256 JPEG tile followed by `scans` more scans of its first component, each with no
// data: 10 bytes a scan.
std::vector<std::uint8_t> jpegOfEmptyScans(std::size_t scans) {
    std::vector<std::uint8_t> jpeg = test::magickTile("jpg", 256, {20, 40, 220});
    if (jpeg.size() < 4 || jpeg[jpeg.size() - 2] != 0xFF || jpeg.back() != 0xD9) return {};
    const std::uint8_t scan[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.end() - 2);
    out.reserve(out.size() + scans * sizeof scan + 2);
    for (std::size_t i = 0; i < scans; ++i) out.insert(out.end(), std::begin(scan), std::end(scan));
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

} // namespace

// A tile of exactly as many scans as a JPEG may have decodes; one scan more is refused.
TEST(TileService, AJpegOfFiveHundredScansDecodes) {
    test::TileSetup t;
    ASSERT_TRUE(t.server.running());
    struct Case {
        OsmTileKey key;
        std::size_t added;  // the tile itself holds one scan
        bool taken;
        std::string reason;
    } cases[] = {
        {{1, 5, 9, 1}, 499, true, ""},
        {{1, 5, 9, 2}, 500, false, "JPEG image of 501 scans, more than 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.added);
        const auto jpeg = jpegOfEmptyScans(c.added);
        ASSERT_FALSE(jpeg.empty());
        t.server.put(engine::osmTileUrl(c.key).substr(t.server.base().size()), jpeg);
        std::vector<std::uint8_t> pixels;
        bool ok = !c.taken;
        const std::string log = test::logOf([&] { ok = engine::osmFetchTile(c.key, pixels); });
        EXPECT_EQ(ok, c.taken) << log;
        EXPECT_EQ(pixels.size(), c.taken ? 256u * 256 * 4 : 0u);
        if (!c.taken) {
            EXPECT_TRUE(test::has(log, "osm: tile " + engine::osmTileUrl(c.key) + ": " + c.reason + "\n")) << log;
        }
        EXPECT_EQ(std::filesystem::exists(engine::osmTilePath(c.key)), c.taken);
    }
}

// Tiles whose header is right but whose data costs gigabytes or minutes: a PNG whose image data
// inflates to 768 MiB (in one data chunk, in two, in many small ones; as an Apple CgBI picture,
// whose stream is raw deflate; or with a depth its colour type does not allow, for which the
// decoder still inflates the whole stream), a JPEG of a million empty scans, downloaded, and some
// of the PNGs planted in the cache. Run in a child so that its peak memory is the fetches' own.
TEST(TileService, DISABLED_DataBombsChild) {
    if (!test::isChildProcess()) return;
    constexpr std::uint64_t kData = std::uint64_t{768} << 20;
    const auto inflating = test::encodePngOfZeroData(256, 256, kData);
    const auto bomb = [&](int depth, int colourType, std::vector<std::size_t> chunkBytes, bool cgbi) {
        test::ZeroDataPng png;
        png.dataBytes = kData;
        png.depth = depth;
        png.colourType = colourType;
        png.chunkBytes = chunkBytes;
        png.cgbi = cgbi;
        return test::encodePngOfZeroData(png);
    };
    // Split so that the first chunk alone (64 bytes, some 60 KB of zeros) is a stream cut short
    // within the image's size: only the whole stream holds too much.
    const auto inTwo = bomb(8, 6, {64}, false);
    const auto inMany = bomb(8, 6, std::vector<std::size_t>(20000, 64), false);
    const auto cgbi = bomb(8, 6, {}, true);
    const auto rgb4 = bomb(4, 2, {}, false);
    const auto greyAlpha1 = bomb(1, 4, {}, false);
    const auto rgba2 = bomb(2, 6, {}, false);
    const auto scans = jpegOfEmptyScans(1'000'000);
    for (const auto* png : {&inflating, &inTwo, &inMany, &cgbi, &rgb4, &greyAlpha1, &rgba2}) {
        ASSERT_FALSE(png->empty());
        ASSERT_LT(png->size(), 1u << 20);
    }
    ASSERT_EQ(inTwo.size(), inflating.size() + 12);
    ASSERT_GT(inMany.size(), inflating.size() + 12 * 10000);
    ASSERT_FALSE(scans.empty());
    test::TileSetup t;
    ASSERT_TRUE(t.server.running());
    const OsmTileKey planted{1, 6, 7, 8}, plantedCgbi{1, 6, 7, 9}, plantedDepth{1, 6, 7, 10};
    test::writeFile(engine::osmTilePath(planted), std::string(inflating.begin(), inflating.end()));
    test::writeFile(engine::osmTilePath(plantedCgbi), std::string(cgbi.begin(), cgbi.end()));
    test::writeFile(engine::osmTilePath(plantedDepth), std::string(rgb4.begin(), rgb4.end()));
    const std::string tooLong = "PNG image data holds more than 256x256 pixels";
    struct Case {
        OsmTileKey key;
        const std::vector<std::uint8_t>& served;
        std::string reason;
    } cases[] = {
        {{1, 5, 4, 3}, inflating, tooLong},
        {{1, 5, 4, 5}, inTwo, tooLong},
        {{1, 5, 4, 6}, inMany, tooLong},
        {{1, 5, 4, 7}, cgbi, tooLong},
        {{1, 5, 4, 8}, rgb4, "PNG image of depth 4 and colour type 2"},
        {{1, 5, 4, 9}, greyAlpha1, "PNG image of depth 1 and colour type 4"},
        {{1, 5, 4, 10}, rgba2, "PNG image of depth 2 and colour type 6"},
        {{1, 5, 4, 4}, scans, "JPEG image of 1000001 scans, more than 500"},
        {planted, inflating, tooLong},  // passed over, then downloaded
        {plantedCgbi, cgbi, tooLong},
        {plantedDepth, rgb4, "PNG image of depth 4 and colour type 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(engine::osmTileUrl(c.key) + ": " + c.reason);
        t.server.put(engine::osmTileUrl(c.key).substr(t.server.base().size()), c.served);
        std::vector<std::uint8_t> pixels;
        bool ok = true;
        const double before = threadCpuSeconds();
        const std::string log = test::logOf([&] { ok = engine::osmFetchTile(c.key, pixels); });
        EXPECT_LT(threadCpuSeconds() - before, 10.0);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(pixels.empty());
        EXPECT_TRUE(test::has(log, "osm: tile " + engine::osmTileUrl(c.key) + ": " + c.reason + "\n")) << log;
    }
    EXPECT_EQ(test::regularFilesBelow(t.data.path()),
              (std::vector<std::string>{"cache/osm/esri/6/7/10.img", "cache/osm/esri/6/7/8.img",
                                        "cache/osm/esri/6/7/9.img"}))
        << "nothing cached but the planted files";
}

TEST(TileService, TilesWhoseDataCostsGigabytesAreRefused) {
    test::ChildOptions o;
    o.timeoutSeconds = 300;
    const test::ChildResult r = test::runTestInChild("TileService.DISABLED_DataBombsChild", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.testsPassed, 1) << r.out << r.err;
    EXPECT_LT(r.maxRssKiB, 512 * 1024) << "peak memory of the fetches";
}
