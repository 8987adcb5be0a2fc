// Real map extracts (Debian's python-osmnx-doc) turned into Overpass answers by the converter in
// tests/support, which counts buildings, streets and one-way streets on its own; served by the
// loopback server, an import with the water, tree, city-feature and building options makes those.
#include "engine/realmap/classification.h"
#include "tests/engine/realmap/osm_world.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/overpass_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace vesk;

namespace {

const std::string kOsmnxExtracts = "/usr/share/doc/python-osmnx-doc/examples/tests/input_data/";

struct ConvertedExtract {
    std::string answer;  // Overpass JSON text
    int buildings = -1, streets = -1, oneways = -1;
    double lat = 0, lon = 0;
};

ConvertedExtract convertExtract(const std::string& file, const std::filesystem::path& folder) {
    ConvertedExtract out;
    const std::filesystem::path json = folder / "answer.json";
    const test::ChildResult r = test::runChild(
        {VESK_PYTHON, std::string(VESK_SOURCE_DIR) + "/tests/support/osm_to_overpass.py", kOsmnxExtracts + file, json.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    engine::OsmJson counts;
    engine::osmJsonParseText(counts, r.out.data(), r.out.size());
    out.buildings = static_cast<int>(engine::osmJsonNumber(counts, "buildings", -1));
    out.streets = static_cast<int>(engine::osmJsonNumber(counts, "streets", -1));
    out.oneways = static_cast<int>(engine::osmJsonNumber(counts, "oneways", -1));
    if (const engine::OsmJson* centre = engine::osmJsonMember(counts, "centre"); centre && centre->items.size() == 2) {
        out.lat = centre->items[0].number;
        out.lon = centre->items[1].number;
    }
    std::ifstream in(json, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    out.answer = text.str();
    return out;
}

struct ExtractCounts {
    int buildings = 0, streets = 0, oneways = 0;
};

ExtractCounts countsOf(const engine::ImportData& d) {
    ExtractCounts c;
    c.buildings = static_cast<int>(d.buildings.size());
    for (const engine::OsmRoad& r : d.roads) {
        if (r.kind == 5) continue;
        ++c.streets;
        c.oneways += r.oneway;
    }
    return c;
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
        ASSERT_TRUE(std::filesystem::exists(kOsmnxExtracts + file)) << "scripts/setup-deps installs python-osmnx-doc";
        test::OsmWorld w;
        test::TileSetup tiles;
        const ConvertedExtract extract = convertExtract(file, tiles.data.path());
        ASSERT_GT(extract.buildings, 0);
        ASSERT_GT(extract.streets, 0);
        tiles.server.put("/interpreter", test::bytesOf(extract.answer));
        engine::OsmServices s = engine::osmServices();
        s.elevation = "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort());  // no heights: go on
        for (std::string& url : s.overpass) url = tiles.server.base() + "/interpreter";
        engine::setOsmServices(s);
        engine::osmImportHooks().retryPauseSeconds = 0.05;

        bool started = false;
        test::ImportStatus st;
        const std::string log = test::logOf([&] {
            started = test::startImport(w, extract.lat, extract.lon, 160, 160, 0x1E);
            if (started) st = test::finishedImport(w);
        });
        ASSERT_TRUE(started);
        EXPECT_EQ(st.state, 2) << st.message;
        const std::shared_ptr<engine::ImportData> d = test::importedRecord();
        ASSERT_TRUE(d);
        const ExtractCounts got = countsOf(*d);
        EXPECT_EQ(got.buildings, extract.buildings);
        EXPECT_EQ(got.streets, extract.streets - t.sidewalks - t.carriagewaysFolded);
        EXPECT_EQ(got.oneways, extract.oneways - t.onewaysFolded);
        if (t.sidewalks > 0)
            EXPECT_TRUE(test::has(log, "more along streets left out (sidewalks)") &&
                        test::has(log, " " + std::to_string(t.sidewalks) + " more along streets")) << log;
        EXPECT_NEAR(d->metresPerCell, 3.0, 0.01);
        engine::osmImportHooks() = engine::OsmImportHooks();
        test::forgetArea();
    }
}

// The classification keeps no state between runs: one answer classified twice, the same record.
TEST(OsmClassifyImport, TheSameAnswerClassifiedTwiceGivesTheSameRecord) {
    test::TempDir folder;
    const ConvertedExtract extract = convertExtract("West-Oakland.osm.bz2", folder.path());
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
