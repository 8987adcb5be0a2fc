// Imports started as the scripts start them, against a loopback tile server: terrain heights
// from terrarium tiles of a plane, the satellite picture from one-colour aerial tiles, the
// failures and cancels the scripts see, and the zoom choices of both tile steps.
#include "engine/realmap/import_thread.h"
#include "engine/realmap/satellite_picture.h"
#include "platform/image_decode.h"
#include "tests/engine/realmap/osm_world.h"
#include "tests/support/log_capture.h"
#include "tests/support/png_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vesk;

namespace {

// The terrain plane over a block of tiles whose north-west tile is (firstX, firstY): metres at
// block pixel (gx, gy), a multiple of 1/256 m at whole pixels, so terrarium holds it exactly.
double planeMetres(double gx, double gy) { return 100.0 + 0.25 * gx + 0.5 * gy; }

std::vector<std::uint8_t> terrariumPlaneTile(int tileX, int tileY, int firstX, int firstY) {
    std::vector<std::uint8_t> rgba(256 * 256 * 4);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const double metres = planeMetres((tileX - firstX) * 256.0 + x, (tileY - firstY) * 256.0 + y);
            const auto v = static_cast<std::uint32_t>(std::lround((metres + 32768.0) * 256.0));
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * 256 + x) * 4];
            p[0] = static_cast<std::uint8_t>(v >> 16);
            p[1] = static_cast<std::uint8_t>(v >> 8);
            p[2] = static_cast<std::uint8_t>(v);
            p[3] = 255;
        }
    }
    return test::encodePngRgba(256, 256, rgba);
}

struct ImportTiles : test::TileSetup {
    std::vector<std::uint8_t> aerialJpeg = test::magickTile("jpg", 256, {40, 160, 90});
    std::array<int, 3> aerialBgr{};  // the tile's colour as the tile service decodes it
    ImportTiles() {
        server.setDefault(aerialJpeg);
        int w = 0, h = 0;
        std::vector<std::uint8_t> pixels;
        if (engine::platformDecodeImage(aerialJpeg, w, h, pixels) && !pixels.empty())
            aerialBgr = {pixels[0], pixels[1], pixels[2]};
        engine::osmImportHooks().retryPauseSeconds = 0.05;
    }
    ~ImportTiles() {
        engine::osmImportHooks() = engine::OsmImportHooks();
        test::forgetArea();
    }
    // The terrarium tiles of zoom 14 around the one under (x, y), as one plane.
    void terrainPlaneAround(double x, double y) {
        const int cx = static_cast<int>(std::floor(x * 16384)), cy = static_cast<int>(std::floor(y * 16384));
        for (int ty = cy - 1; ty <= cy + 1; ++ty)
            for (int tx = cx - 1; tx <= cx + 1; ++tx)
                server.put("/elevation-tiles-prod/terrarium/14/" + std::to_string(tx) + "/" + std::to_string(ty) + ".png",
                           terrariumPlaneTile(tx, ty, cx - 1, cy - 1));
    }
    // Every `stride`th picture pixel within one of the tile's colour (the mix truncates), alpha 255.
    ::testing::AssertionResult pictureInTileColour(const engine::ImportData& d, std::size_t stride = 1) const {
        for (std::size_t i = 0; i < d.satellite.size(); i += 4 * stride) {
            for (int c = 0; c < 3; ++c) {
                const int v = d.satellite[i + c];
                if (v > aerialBgr[c] || v < aerialBgr[c] - 1)
                    return ::testing::AssertionFailure() << "pixel " << i / 4 << " channel " << c << " is " << v;
            }
            if (d.satellite[i + 3] != 255) return ::testing::AssertionFailure() << "alpha at " << i / 4;
        }
        return ::testing::AssertionSuccess();
    }
};

} // namespace

// Terrain and picture: the heights are the plane at each cell's north-west corner.
TEST(OsmImport, TerrainFromTerrariumTilesAndTheSatellitePicture) {
    test::OsmWorld w;
    ImportTiles tiles;
    ASSERT_TRUE(tiles.server.running());
    ASSERT_FALSE(tiles.aerialJpeg.empty());
    std::vector<double> heights;
    engine::osmImportHooks().heightGrid = [&](const std::vector<double>& h, std::int32_t, std::int32_t) { heights = h; };

    w.call(u"veskOsmPlaceArea", {0.02, 0.02});
    tiles.terrainPlaneAround(engine::osmState().areaX, engine::osmState().areaY);
    const std::string log = test::logOf([&] {
        ASSERT_TRUE(test::startImport(w, 0.02, 0.02, 64, 64, 0x21));
        EXPECT_FALSE(w.vm.truthy(w.call(u"veskOsmImportStart", {script::Value::integer(64), script::Value::integer(64),
                                                                 script::Value::integer(0x21)})))
            << "a second start while one runs";
        const test::ImportStatus st = test::finishedImport(w);
        EXPECT_EQ(st.state, engine::OsmImportState::Ready) << st.message;
        EXPECT_EQ(st.step, 3);
    });
    EXPECT_TRUE(test::has(log, "osm: import data: 0 roads, 0 buildings, 0 trees, 0 areas, 0 furniture points, "
                               "terrain 1, satellite 256x256"))
        << log;

    const engine::OsmAreaFrame f = test::placedAreaFrame(64, 64);
    const int firstX = static_cast<int>(std::floor(f.x * 16384)) - 1, firstY = static_cast<int>(std::floor(f.y * 16384)) - 1;
    ASSERT_EQ(heights.size(), 64u * 64u);
    for (int r = 0; r < 64; ++r) {
        for (int c = 0; c < 64; ++c) {
            const double x = f.x + (c - 32) * f.cell, y = f.y + (r - 32) * f.cell;
            const double expected = planeMetres(x * 256 * 16384 - 256.0 * firstX - 0.5, y * 256 * 16384 - 256.0 * firstY - 0.5);
            ASSERT_NEAR(heights[static_cast<std::size_t>(r) * 64 + c], expected, 1e-6) << r << "," << c;
        }
    }

    const std::shared_ptr<engine::ImportData> d = test::importedRecord();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 64);
    EXPECT_EQ(d->length, 64);
    EXPECT_EQ(d->flags, 0x21);
    EXPECT_NEAR(d->centreLat, 0.02, 1e-5);
    EXPECT_NEAR(d->centreLon, 0.02, 1e-5);
    EXPECT_EQ(d->waterCells.size(), 64u * 64u);
    // The heights in grid units from the lowest 2 % of the cells (no water: all of them count),
    // 256 units a cell and ground level at 512.
    std::vector<double> sorted = heights;
    std::sort(sorted.begin(), sorted.end());
    const double base = sorted[sorted.size() / 50];
    ASSERT_EQ(d->terrainHeights.size(), 64u * 64u);
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const double units = std::clamp((heights[i] - base) * 256 / d->metresPerCell + 512, 384.0, 28672.0);
        ASSERT_EQ(d->terrainHeights[i], static_cast<std::int16_t>(std::trunc(units))) << i;
    }
    EXPECT_EQ(d->satelliteWidth, 256);
    EXPECT_EQ(d->satelliteHeight, 256);
    ASSERT_EQ(d->satellite.size(), 256u * 256u * 4u);
    EXPECT_TRUE(tiles.pictureInTileColour(*d));
}

// Only the terrain option makes failed elevation tiles fail the import; water goes on without
// heights (its map data from the one server that answers).
TEST(OsmImport, ElevationFailureFailsOnlyTheTerrainOption) {
    test::OsmWorld w;
    ImportTiles tiles;
    engine::OsmServices s = engine::osmServices();
    s.elevation = "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort());
    for (std::string& url : s.overpass) url = tiles.server.base() + "/interpreter";
    engine::setOsmServices(s);
    tiles.server.put("/interpreter", test::bytesOf("{\"elements\":[]}"));
    bool heightsSeen = false;
    engine::osmImportHooks().heightGrid = [&](const std::vector<double>&, std::int32_t, std::int32_t) { heightsSeen = true; };

    test::ImportStatus st;
    const std::string log = test::logOf([&] {
        ASSERT_TRUE(test::startImport(w, 10.0, 20.0, 32, 32, 0x01));
        st = test::finishedImport(w);
    });
    EXPECT_EQ(st.state, engine::OsmImportState::Failed);
    EXPECT_EQ(st.step, 1);
    EXPECT_EQ(st.message, "elevation");
    EXPECT_TRUE(test::has(log, "[warn] osm: import failed: elevation: the elevation tiles of zoom 14 failed (more than a "
                               "quarter of them)\n"))
        << log;
    EXPECT_FALSE(test::importedRecord());

    ASSERT_TRUE(test::startImport(w, 10.0, 20.0, 32, 32, 0x02));
    st = test::finishedImport(w);
    EXPECT_EQ(st.state, engine::OsmImportState::Ready) << st.message;
    EXPECT_EQ(st.message, "");
    EXPECT_FALSE(heightsSeen);
    EXPECT_EQ(tiles.server.hits("/interpreter"), 1);

    // Nothing to fetch at all: straight to the end, with no picture.
    ASSERT_TRUE(test::startImport(w, 10.0, 20.0, 32, 32, 0x40));
    st = test::finishedImport(w);
    EXPECT_EQ(st.state, engine::OsmImportState::Ready);
    ASSERT_TRUE(test::importedRecord());
    EXPECT_EQ(test::importedRecord()->satelliteWidth, 0);
    EXPECT_TRUE(test::importedRecord()->satellite.empty());
}

// A cancel while a tile is still on its way: the state is idle at once and stays so when the
// thread ends, with no message and no summary; the next start works again.
TEST(OsmImport, CancelDuringATileFetch) {
    test::OsmWorld w;
    ImportTiles tiles;
    struct Case {
        int flags;
        int step;
        const char* delayedPath;
    };
    w.call(u"veskOsmPlaceArea", {-30.0, 100.0});
    const engine::OsmAreaFrame f = test::placedAreaFrame(16, 16);
    const int terrainZoom = engine::osmTerrainZoom(f);
    const int aerialZoom = engine::osmSatelliteZoom(64, f);
    const std::string terrainTile = "/elevation-tiles-prod/terrarium/" + std::to_string(terrainZoom) + "/" +
                                    std::to_string(static_cast<int>(std::floor(f.xmin * std::ldexp(1.0, terrainZoom)))) + "/" +
                                    std::to_string(static_cast<int>(std::floor(f.ymin * std::ldexp(1.0, terrainZoom)))) + ".png";
    const std::string aerialTile = "/ArcGIS/rest/services/World_Imagery/MapServer/tile/" + std::to_string(aerialZoom) + "/" +
                                   std::to_string(static_cast<int>(std::floor(f.ymin * std::ldexp(1.0, aerialZoom)))) + "/" +
                                   std::to_string(static_cast<int>(std::floor(f.xmin * std::ldexp(1.0, aerialZoom))));
    tiles.server.delay(terrainTile, 1.5);
    tiles.server.delay(aerialTile, 1.5);
    for (const Case& c : {Case{0x01, 1, terrainTile.c_str()}, Case{0x20, 3, aerialTile.c_str()}}) {
        SCOPED_TRACE(c.flags);
        const std::string log = test::logOf([&] {
            ASSERT_TRUE(test::startImport(w, -30.0, 100.0, 16, 16, c.flags));
            ASSERT_TRUE(test::waitFor([&] { return tiles.server.hits(c.delayedPath) > 0; }, 10));
            EXPECT_EQ(test::importStatus(w).step, c.step);
            w.call(u"veskOsmImportCancel");
            EXPECT_EQ(test::importStatus(w).state, engine::OsmImportState::Idle);
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // the delayed tile came, the thread ended
        });
        const test::ImportStatus st = test::importStatus(w);
        EXPECT_EQ(st.state, engine::OsmImportState::Idle);
        EXPECT_EQ(st.message, "");
        EXPECT_FALSE(test::has(log, "osm: import data:")) << log;
    }
    ASSERT_TRUE(test::startImport(w, -30.0, 100.0, 16, 16, 0x20));
    EXPECT_EQ(test::finishedImport(w).state, engine::OsmImportState::Ready);
}

TEST(OsmImport, StartRefusesSizesOutsideItsRangeAndNoArea) {
    test::OsmWorld w;
    ImportTiles tiles;
    struct Case {
        int width, length;
        bool started;
    };
    const Case cases[] = {{15, 64, false},   {64, 15, false},    {8193, 16, false}, {16, 8193, false},
                          {-16, 16, false},  {0x7fffffff, 0x7fffffff, false},       {16, 16, true},
                          {8192, 16, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.length));
        w.call(u"veskOsmPlaceArea", {1.0, 1.0});
        EXPECT_EQ(w.vm.truthy(w.call(u"veskOsmImportStart", {script::Value::integer(c.width),
                                                             script::Value::integer(c.length), script::Value::integer(0)})),
                  c.started);
        const test::ImportStatus st = test::finishedImport(w);
        if (c.started) {
            EXPECT_EQ(st.state, engine::OsmImportState::Ready);
            ASSERT_TRUE(test::importedRecord());
            EXPECT_EQ(test::importedRecord()->waterCells.size(), static_cast<std::size_t>(c.width) * c.length);
        }
    }
    w.call(u"veskOsmClearArea");
    EXPECT_FALSE(w.vm.truthy(w.call(u"veskOsmImportStart", {script::Value::integer(64), script::Value::integer(64),
                                                             script::Value::integer(0)})));
}

// Four pixels per cell, at most 4096 each way.
TEST(OsmImport, SatellitePictureSizes) {
    test::OsmWorld w;
    ImportTiles tiles;
    struct Case {
        int width, length;
        int pictureWidth, pictureHeight;
    };
    for (const Case& c : {Case{256, 256, 1024, 1024}, Case{2000, 500, 4096, 2000}}) {
        SCOPED_TRACE(c.width);
        ASSERT_TRUE(test::startImport(w, 45.0, 7.0, c.width, c.length, 0x20));
        ASSERT_EQ(test::finishedImport(w).state, engine::OsmImportState::Ready);
        const std::shared_ptr<engine::ImportData> d = test::importedRecord();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->satelliteWidth, c.pictureWidth);
        EXPECT_EQ(d->satelliteHeight, c.pictureHeight);
        EXPECT_EQ(d->satellite.size(), static_cast<std::size_t>(c.pictureWidth) * c.pictureHeight * 4);
        EXPECT_TRUE(tiles.pictureInTileColour(*d, 7));
    }
}

namespace {

std::int64_t frameTileCount(const engine::OsmAreaFrame& f, int zoom) {
    const double n = std::ldexp(1.0, zoom);
    return static_cast<std::int64_t>((std::floor(f.xmax * n) - std::floor(f.xmin * n) + 1) *
                                     (std::floor(f.ymax * n) - std::floor(f.ymin * n) + 1));
}

double cellAt(double lat, double scale) { return 3.0 * scale / engine::mercatorMetresPerUnit(lat); }

} // namespace

// An area 256 cells wide and 128 long reaches half its width east and west and half its length
// north and south; the Mercator y grows southwards.
TEST(OsmImport, AFrameIsItsWidthAcrossAndItsLengthDown) {
    const double y50 = engine::mercatorY(50.0), cell = cellAt(50, 1);
    const engine::OsmAreaFrame f = engine::osmAreaFrame(0.5377, y50, cell, 256, 128);
    EXPECT_DOUBLE_EQ(f.xmin, 0.5377 - 128 * cell);
    EXPECT_DOUBLE_EQ(f.xmax, 0.5377 + 128 * cell);
    EXPECT_DOUBLE_EQ(f.ymin, y50 - 64 * cell);
    EXPECT_DOUBLE_EQ(f.ymax, y50 + 64 * cell);
    EXPECT_DOUBLE_EQ(f.north, engine::mercatorLat(y50 - 64 * cell));
    EXPECT_DOUBLE_EQ(f.south, engine::mercatorLat(y50 + 64 * cell));
    // About 192 m each way north and south, 384 m east and west.
    EXPECT_NEAR((f.north - 50.0) * 111195.0, 192.0, 1.0);
    EXPECT_NEAR((f.east - engine::mercatorLon(0.5377)) * 111195.0 * std::cos(50.0 * 3.14159265358979 / 180), 384.0, 1.0);
}

TEST(OsmImport, TileZooms) {
    // Terrain: 256 cells of 3 m at 50 degrees north fit zoom 14; 4096 cells at scale 20 need 9 or 8.
    const double y50 = engine::mercatorY(50.0);
    EXPECT_EQ(engine::osmTerrainZoom(engine::osmAreaFrame(0.5377, y50, cellAt(50, 1), 256, 256)), 14);
    for (double x : {0.5, 0.5377, 0.61}) {
        const int z = engine::osmTerrainZoom(engine::osmAreaFrame(x, y50, cellAt(50, 20), 4096, 4096));
        EXPECT_TRUE(z == 9 || z == 8) << x << ": " << z;
        EXPECT_LE(frameTileCount(engine::osmAreaFrame(x, y50, cellAt(50, 20), 4096, 4096), z), 36);
    }
    // Only areas thousands of km wide come down to zoom 4.
    EXPECT_EQ(engine::osmTerrainZoom(engine::osmAreaFrame(0.5, 0.5, 0.25 / 8192, 8192, 8192)), 4);

    // Satellite: a picture wanting just over a power of two of tiles across would need about
    // 33 x 33 tiles at the zoom it asks for; it gets the zoom below, within 900 tiles.
    const double span = 16.0 / std::ldexp(1.0, 10) / std::exp2(0.01);
    const engine::OsmAreaFrame big = engine::osmAreaFrame(0.3, 0.4, span / 1024, 1024, 1024);
    EXPECT_GT(frameTileCount(big, 11), 900);
    EXPECT_EQ(engine::osmSatelliteZoom(4096, big), 10);
    EXPECT_LE(frameTileCount(big, 10), 900);
    // A tiny area stops at zoom 19; a huge one at zoom 1.
    EXPECT_EQ(engine::osmSatelliteZoom(64, engine::osmAreaFrame(0.5, 0.5, 1e-10, 16, 16)), 19);
    EXPECT_EQ(engine::osmSatelliteZoom(64, engine::osmAreaFrame(0.5, 0.5, 0.9 / 16, 16, 16)), 1);
}
