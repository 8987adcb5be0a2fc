// Street furniture on a real engine's grid: sign templates and their switches, the advert lists,
// the built-up test and the rows of station platform pieces.
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnishing.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/engine/realmap/osm_furnish_world.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {
namespace {

const char* const kStreetStopDefaults[] = {"traffic-sign08", "traffic-sign01"};

TEST(OsmStreetFurniture, SignTemplateFromSwitchOrDefaults) {
    struct Case {
        const char* what;
        std::vector<std::string> known;
        const char* value;  // VESK_OSM_SIGN_STOP, null unset
        std::string chosen;
    };
    const Case cases[] = {
        {"unset", {"traffic-sign08", "traffic-sign01"}, nullptr, "traffic-sign08"},
        {"known value wins", {"traffic-sign08", "stop-big"}, "stop-big", "stop-big"},
        {"unknown value", {"traffic-sign08", "traffic-sign01"}, "stop-big", "traffic-sign08"},
        {"unknown value, second default", {"traffic-sign01"}, "stop-big", "traffic-sign01"},
        {"empty value", {"traffic-sign01"}, "", "traffic-sign01"},
        {"nothing known", {}, "stop-big", ""},
        {"a prefix is not the name", {"stop-big"}, "stop-bi", ""},
    };
    for (const Case& c : cases) {
        OsmApplyWorld w;
        for (const std::string& name : c.known) w.thing(name);
        if (c.value)
            setenv("VESK_OSM_SIGN_STOP", c.value, 1);
        else
            unsetenv("VESK_OSM_SIGN_STOP");
        EXPECT_EQ(engine::osmPickSignTemplate(w.grid(), "VESK_OSM_SIGN_STOP", kStreetStopDefaults, 2), c.chosen) << c.what;
        // The table of kinds reads the same switch at each call.
        EXPECT_EQ(engine::osmSignTemplates(w.grid())[static_cast<std::size_t>(engine::OsmSignKind::Stop)], c.chosen) << c.what;
    }
    unsetenv("VESK_OSM_SIGN_STOP");
}

TEST(OsmStreetFurniture, SignKindsDefaults) {
    OsmApplyWorld w;
    for (const char* name : {"traffic-lights01", "traffic-sign01", "traffic-sign08", "junctionsign", "traffic-sign09", "lights-arm"})
        w.thing(name);
    for (const char* name : {"VESK_OSM_SIGN_LIGHTS", "VESK_OSM_SIGN_LIGHTSARM", "VESK_OSM_SIGN_GIVEWAY", "VESK_OSM_SIGN_STOP",
                             "VESK_OSM_SIGN_DIRECTION", "VESK_OSM_SIGN_ONEWAY"})
        unsetenv(name);
    using Six = std::array<std::string, 6>;
    EXPECT_EQ(engine::osmSignTemplates(w.grid()),
              (Six{"traffic-lights01", "traffic-lights01", "traffic-sign01", "traffic-sign08", "junctionsign", "traffic-sign09"}));
    setenv("VESK_OSM_SIGN_LIGHTSARM", "lights-arm", 1);
    EXPECT_EQ(engine::osmSignTemplates(w.grid())[1], "lights-arm");
    EXPECT_EQ(engine::osmSignTemplates(w.grid())[0], "traffic-lights01");
    unsetenv("VESK_OSM_SIGN_LIGHTSARM");
}

TEST(OsmStreetFurniture, AdvertListsKeepKnownNamesInOrder) {
    OsmApplyWorld w;
    for (const char* name : {"wallad-06", "sliding-ad-02", "cityad-03", "street-ad-01", "wallad-01", "cityad-01"}) w.thing(name);
    const engine::OsmAdvertTemplates ads = engine::osmAdvertTemplates(w.grid());
    EXPECT_EQ(ads.city, std::vector<std::string>{"cityad-03"});
    EXPECT_EQ(ads.street, (std::vector<std::string>{"street-ad-01", "sliding-ad-02"}));
    EXPECT_EQ(ads.wall, (std::vector<std::string>{"wallad-01", "wallad-06"}));
}

TEST(OsmStreetFurniture, BuiltUpNeedsSixBuildingSamples) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> buildings;
        double x, z;
        bool builtUp;
    };
    // Around (12.5, 10.5) the samples fall on columns 6, 8 .. 18 and rows 4, 6 .. 16.
    const Case cases[] = {
        {"five", {{6, 4}, {8, 4}, {10, 10}, {18, 16}, {12, 12}}, 12.5, 10.5, false},
        {"six", {{6, 4}, {8, 4}, {10, 10}, {18, 16}, {12, 12}, {14, 6}}, 12.5, 10.5, true},
        {"six between the samples", {{7, 4}, {9, 4}, {11, 10}, {19, 16}, {13, 12}, {15, 6}}, 12.5, 10.5, false},
        // At x = 3 the columns -3 and -1 lie outside: a full row there counts five columns.
        {"left edge", {{1, 4}, {3, 4}, {5, 4}, {7, 4}, {9, 4}}, 3, 10.5, false},
        {"left edge, one more", {{1, 4}, {3, 4}, {5, 4}, {7, 4}, {9, 4}, {9, 6}}, 3, 10.5, true},
        // Around (12.5, 4.5) the rows are -2, 0, 2 .. 10: rows at or below 0 never count, nor
        // rows at or beyond L - 1 (around (12.5, 15.5) the rows run 9 .. 21).
        {"row 0 skipped", {{6, 0}, {8, 0}, {10, 0}, {12, 0}, {14, 0}, {16, 0}}, 12.5, 4.5, false},
        {"row 2 counts", {{6, 2}, {8, 2}, {10, 2}, {12, 2}, {14, 2}, {16, 2}}, 12.5, 4.5, true},
        {"last row skipped", {{6, 19}, {8, 19}, {10, 19}, {12, 19}, {14, 19}, {16, 19}}, 12.5, 15.5, false},
        {"row before the last", {{6, 17}, {8, 17}, {10, 17}, {12, 17}, {14, 17}, {16, 17}}, 12.5, 15.5, true},
    };
    for (const Case& c : cases) {
        OsmApplyWorld w;
        for (const auto& [x, z] : c.buildings) w.cell(x, z) = 3;
        EXPECT_EQ(engine::osmBuiltUpAround(24, 20, w.state, c.x, c.z), c.builtUp) << c.what;
    }
    // A state without cells, and a point far out, are not built up.
    engine::OsmApplyState empty;
    EXPECT_FALSE(engine::osmBuiltUpAround(24, 20, empty, 12, 10));
    OsmApplyWorld w;
    for (int z = 0; z < 20; ++z)
        for (int x = 0; x < 24; ++x) w.cell(x, z) = 3;
    EXPECT_TRUE(engine::osmBuiltUpAround(24, 20, w.state, 12, 10));
    EXPECT_FALSE(engine::osmBuiltUpAround(24, 20, w.state, 1e300, 10));
}

struct StationRun {
    std::int32_t placed = 0;
    std::vector<FurnishedThing> pieces;
};

StationRun stationRowIn(OsmApplyWorld& w, const std::vector<engine::OsmStreetSample>& samples, double offset, double facing) {
    engine::OsmStationRow row{w.vm(), w.grid(), w.state, "platform", {32, 20, 1, 0, 7}, 1, 0, samples, 0, 1, 0};
    w.edit([&] {
        engine::osmPlaceStationRow(row, offset, facing);
        return 0;
    });
    return {row.placed, furnishedThings(w)};
}

TEST(OsmStreetFurniture, StationRowSnapsToItsStreetAndParallels) {
    // The station at (32, 20) on street 7 running along +x; N = +z.
    std::vector<engine::OsmStreetSample> samples;
    // Its own street bends: samples at x = 10, 14 ... 54 sit 1 cell to the side.
    for (int x = 10; x <= 54; x += 4) samples.push_back({x + 0.25, 21.0, 1, 0, 7});
    // A crossing street right on the candidates (ignored), and a parallel one too far to the side.
    for (int x = 10; x <= 54; x += 4) samples.push_back({x + 0.0, 20.0, 0, 1, 9});
    for (int x = 10; x <= 54; x += 4) samples.push_back({x + 0.0, 18.4, 1, 0, 3});
    OsmApplyWorld w({64, 40, OsmGround::Flat, -1});
    w.thing("platform");
    const StationRun run = stationRowIn(w, samples, 2.5, -1);
    EXPECT_EQ(run.placed, 12);
    ASSERT_EQ(run.pieces.size(), 12u);
    for (std::size_t i = 0; i < run.pieces.size(); ++i) {
        EXPECT_NEAR(run.pieces[i].x, 10.25 + 4.0 * static_cast<double>(i), 1e-5) << i;
        EXPECT_NEAR(run.pieces[i].z, 21 + 2.5, 1e-5) << i;
        EXPECT_EQ(run.pieces[i].rotation, 2) << "facing -z";
    }
    // A nearly parallel street of another id within 1.5 of the line snaps too; with no sample
    // near the line the candidate stays on it.
    std::vector<engine::OsmStreetSample> other;
    for (int x = 10; x <= 54; x += 4) other.push_back({x + 1.0, 19.0, 0.96, 0.28, 4});
    OsmApplyWorld w2({64, 40, OsmGround::Flat, -1});
    w2.thing("platform");
    const StationRun snapped = stationRowIn(w2, other, 3.5, 1);
    ASSERT_EQ(snapped.pieces.size(), 12u);
    EXPECT_NEAR(snapped.pieces[0].x, 11, 1e-5);
    EXPECT_NEAR(snapped.pieces[0].z, 22.5, 1e-5);
    EXPECT_EQ(snapped.pieces[0].rotation, 0) << "facing +z";
    OsmApplyWorld w3({64, 40, OsmGround::Flat, -1});
    w3.thing("platform");
    const StationRun straight = stationRowIn(w3, {}, 3.5, 1);
    ASSERT_EQ(straight.pieces.size(), 12u);
    EXPECT_NEAR(straight.pieces[11].x, 54, 1e-5);
    EXPECT_NEAR(straight.pieces[11].z, 23.5, 1e-5);
}

TEST(OsmStreetFurniture, StationRowCountsOnlyPlacedPieces) {
    // A narrow grid: the pieces beyond its far edge are refused, and so are those on a building.
    OsmApplyWorld w({44, 40, OsmGround::Flat, -1});
    w.thing("platform");
    w.cell(18, 22) = 3;
    const StationRun run = stationRowIn(w, {}, 2.5, 1);
    // Candidates at x = 10 .. 54: 10 .. 42 fit, minus the one on the building at 18.
    EXPECT_EQ(run.placed, 8);
    EXPECT_EQ(run.pieces.size(), 8u);
    // Twice more on the same side: every piece is refused by the ones standing.
    EXPECT_EQ(stationRowIn(w, {}, 2.5, 1).placed, 0);
    // Without the template nothing stands.
    OsmApplyWorld none({64, 40, OsmGround::Flat, -1});
    EXPECT_EQ(stationRowIn(none, {}, 2.5, 1).placed, 0);
}

} // namespace
} // namespace vesk::test
