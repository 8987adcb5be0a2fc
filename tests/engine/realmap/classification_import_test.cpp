// Real map extracts turned into Overpass answers (osm_extracts.h) and served by the loopback
// server: an import with the water, tree, city-feature and building options makes those.
#include "engine/realmap/classification.h"
#include "engine/realmap/json.h"
#include "tests/engine/realmap/osm_extracts.h"
#include "tests/engine/realmap/osm_world.h"
#include "tests/support/log_capture.h"
#include "tests/support/overpass_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace vesk;

namespace {

struct ExtractCounts {
    int buildings = 0, streets = 0, oneways = 0;
};

ExtractCounts countsOf(const engine::ImportData& d) {
    ExtractCounts c;
    c.buildings = static_cast<int>(d.buildings.size());
    for (const engine::OsmRoad& r : d.roads) {
        if (r.kind == engine::OsmRoadKind::Rail) continue;
        ++c.streets;
        c.oneways += r.oneway;
    }
    return c;
}

// What one import of a served Overpass answer gave: the status, the log and the published record.
struct ServedImport {
    bool started = false;
    test::ImportStatus status;
    std::string log;
    std::shared_ptr<engine::ImportData> record;
};

// Serves the answer on the loopback server and imports a 160 x 160 area around (lat, lon) with the
// water, tree, city-feature and building options, without heights.
ServedImport importServedAnswer(const std::string& answer, double lat, double lon) {
    ServedImport r;
    test::OsmWorld w;
    test::TileSetup tiles;
    tiles.server.put("/interpreter", test::bytesOf(answer));
    engine::OsmServices s = engine::osmServices();
    s.elevation = "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort());  // no heights: go on
    for (std::string& url : s.overpass) url = tiles.server.base() + "/interpreter";
    engine::setOsmServices(s);
    engine::osmImportHooks().retryPauseSeconds = 0.05;
    r.log = test::logOf([&] {
        r.started = test::startImport(w, lat, lon, 160, 160, 0x1E);
        if (r.started) r.status = test::finishedImport(w);
    });
    r.record = test::importedRecord();
    engine::osmImportHooks() = engine::OsmImportHooks();
    test::forgetArea();
    return r;
}

} // namespace

// The import tidies what the classification made: the converter's streets less the footpaths left
// out as sidewalks (the import logs their number) and the carriageways folded into their partners
// (West Oakland: two divided roads, one of three carriageways and one of two, which also takes
// all five of its one-ways).
TEST(OsmClassifyImport, RealExtractsGiveTheConvertersCountsTidied) {
    struct Tidied {
        const char* file;
        int sidewalks, carriagewaysFolded, onewaysFolded;
    };
    for (const Tidied& t : {Tidied{"planet_10.068,48.135_10.071,48.137.osm", 0, 0, 0},
                            Tidied{"West-Oakland.osm.bz2", 1, 3, 5}}) {
        const char* file = t.file;
        SCOPED_TRACE(file);
        ASSERT_TRUE(std::filesystem::exists(test::kOsmnxExtracts + file)) << "scripts/setup-deps installs python-osmnx-doc";
        test::TempDir folder;
        const test::ConvertedExtract extract = test::convertExtract(file, folder.path());
        ASSERT_GT(extract.buildings, 0);
        ASSERT_GT(extract.streets, 0);
        const ServedImport run = importServedAnswer(extract.answer, extract.lat, extract.lon);
        const std::string& log = run.log;
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.status.state, engine::OsmImportState::Ready) << run.status.message;
        const std::shared_ptr<engine::ImportData> d = run.record;
        ASSERT_TRUE(d);
        const ExtractCounts got = countsOf(*d);
        EXPECT_EQ(got.buildings, extract.buildings);
        EXPECT_EQ(got.streets, extract.streets - t.sidewalks - t.carriagewaysFolded);
        EXPECT_EQ(got.oneways, extract.oneways - t.onewaysFolded);
        if (t.sidewalks > 0)
            EXPECT_TRUE(test::has(log, "more along streets left out (sidewalks)") &&
                        test::has(log, " " + std::to_string(t.sidewalks) + " more along streets")) << log;
        EXPECT_NEAR(d->metresPerCell, 3.0, 0.01);
        EXPECT_TRUE(test::has(log, " buildings wall to wall, ") && test::has(log, "] osm: shore: ")) << log;
    }
}

// The classification keeps no state between runs: one answer classified twice, the same record.
TEST(OsmClassifyImport, TheSameAnswerClassifiedTwiceGivesTheSameRecord) {
    test::TempDir folder;
    const test::ConvertedExtract extract = test::convertExtract("West-Oakland.osm.bz2", folder.path());
    engine::OsmJson root;
    ASSERT_TRUE(engine::osmJsonParseText(root, extract.answer.data(), extract.answer.size()));
    const test::OverpassGrid grid = test::OverpassGrid::at(extract.lat, extract.lon, 3.0, 160, 160, 0xFF);
    std::string digests[2];
    for (std::string& digest : digests) {
        engine::ImportData d;
        d.width = d.length = 160;
        d.flags = 0xFF;
        engine::OsmWorkingLists lists;
        engine::osmClassifyElements(d, root, grid.request, lists);
        EXPECT_GT(d.roads.size(), 0u);
        digest = test::importDigest(d, lists);
    }
    EXPECT_EQ(digests[0], digests[1]);
}

namespace {

std::vector<engine::OsmPoint> importBoxRing(double x0, double z0, double x1, double z1) {
    return {{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}, {x0, z0}};
}

} // namespace

// A small town served by the loopback server: a lake with an island, a river, a coastline, a park,
// an orchard, a palace with a chain of four houses beside it and two rows of town houses. The
// import runs every step to the end and reports what the water, castle and row steps made.
TEST(OsmClassifyImport, ASyntheticTownRunsEveryStep) {
    const double lat = 48.1, lon = 11.5;
    const test::OverpassGrid grid = test::OverpassGrid::at(lat, lon, 3.0, 160, 160, 0x1E);
    test::OverpassAnswer answer(grid);
    answer.relation(1, {{"outer", importBoxRing(20, 20, 60, 60)}, {"inner", importBoxRing(35, 35, 45, 45)}},
                    {{"type", "multipolygon"}, {"natural", "water"}});
    answer.way(2, {{0, 90}, {100, 90}}, {{"waterway", "river"}, {"width", "12"}});  // 4 cells wide
    answer.way(3, {{-10, 140.5}, {170, 140.5}}, {{"natural", "coastline"}});       // the sea to the south
    answer.way(4, importBoxRing(100, 20, 140, 45), {{"leisure", "park"}});         // 1000 inner cells
    answer.way(5, importBoxRing(100, 50, 140, 70), {{"landuse", "orchard"}});      // 10 x 5 raster points
    answer.way(10, importBoxRing(20, 100, 40, 110), {{"building", "palace"}});
    for (int k = 0; k < 4; ++k)  // 1.5 m apart: three rounds make three wings, the fourth stays
        answer.way(11 + k, importBoxRing(40.5 + 8 * k, 100, 48 + 8 * k, 110), {{"building", "yes"}});
    for (const double x : {80.0, 88.0, 96.0})
        answer.way(20 + static_cast<std::uint64_t>(x), importBoxRing(x, 120, x + 8, 128), {{"building", "house"}});
    for (const double x : {120.0, 128.0})
        answer.way(200 + static_cast<std::uint64_t>(x), importBoxRing(x, 120, x + 8, 128), {{"building", "house"}});

    const ServedImport run = importServedAnswer(answer.text(), lat, lon);
    const std::string& log = run.log;
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.status.state, engine::OsmImportState::Ready) << run.status.message;
    const std::shared_ptr<engine::ImportData> d = run.record;
    ASSERT_TRUE(d);

    const auto water = [&](int x, int z) { return d->waterCells[static_cast<std::size_t>(z) * 160 + x]; };
    EXPECT_EQ(water(25, 25), 1);   // the lake
    EXPECT_EQ(water(40, 40), 0);   // its island
    EXPECT_EQ(water(50, 90), 1);   // the river
    EXPECT_EQ(water(50, 93), 0);
    EXPECT_EQ(water(80, 150), 1);  // the sea
    EXPECT_EQ(water(80, 130), 0);
    EXPECT_TRUE(test::has(log, "] osm: sea 3040 cells\n")) << log;  // rows 141..159
    EXPECT_TRUE(test::has(log, ", 1 rivers, 8 area edges\n")) << log;
    EXPECT_TRUE(test::has(log, "] osm: shore: river of 2 points, 4.0 cells wide\n")) << log;
    EXPECT_EQ(d->riverDistance.size(), 160u * 160);
    EXPECT_EQ(d->drawnWaterCells.size(), 160u * 160);

    int park = 0, orchard = 0;
    for (const engine::OsmTree& t : d->trees) {
        park += t.kind == engine::OsmTreeKind::Park;
        orchard += t.kind == engine::OsmTreeKind::Orchard;
    }
    EXPECT_GT(park, 55);
    EXPECT_LT(park, 105);
    EXPECT_EQ(orchard, 50);

    EXPECT_TRUE(test::has(log, "] osm: 0 castle areas, 4 palace and castle buildings\n")) << log;
    EXPECT_TRUE(test::has(log, "] osm: 5 buildings wall to wall, 2 rows\n")) << log;
    ASSERT_EQ(d->buildings.size(), 10u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(d->buildings[i].castleKind, i < 4 ? 1 : 0) << i;
    for (std::size_t i = 5; i < 10; ++i) EXPECT_EQ(d->buildings[i].rowIndex, i < 8 ? 0 : 1) << i;
    EXPECT_TRUE(test::has(log, "] osm: import data: 0 roads, 10 buildings, " + std::to_string(d->trees.size()) +
                                   " trees, 0 areas, 0 furniture points, terrain 0, satellite 0x0\n"))
        << log;
}
