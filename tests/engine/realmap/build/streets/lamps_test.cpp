// Street lamps along hand-made street curves on a real engine's grid: spacing by kind, sides,
// the keep-away from the furniture points' lamps, skipped curves and the model by kind.
#include "engine/curves/sampling.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/placement.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/streets/dressing.h"
#include "tests/engine/realmap/osm_street_world.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

const char* const kLampNames[] = {"street-light01", "old-streetlamp", "street-light-large"};

std::int32_t lampsIn(OsmStreetWorld& w, const std::vector<engine::OsmPoint>& lampPoints = {}) {
    return w.edit([&] { return engine::osmPlaceStreetLamps(w.vm(), w.grid(), w.state, lampPoints); });
}

// Spacing at 2.5 metres a cell and cells of 3: 28 m -> 33.6, 20 m -> 24, 32 m -> 38.4 units.
constexpr double kSmallSpacing = 33.6;
constexpr double kLargeSpacing = 38.4;

// Which side of a curve along +x a side sign means: +1 when the curve's side vectors point to +z.
double lampSideZ(OsmStreetWorld& w, int curve) {
    return engine::curveSamples(w.map().curves[static_cast<std::size_t>(curve)]).front().side.z;
}

TEST(OsmStreetLamps, UsableLengthAgainstHalfTheSpacing) {
    struct Case {
        const char* what;
        double usable;  // world units between the 4-unit margins
        int lamps;
    };
    const Case cases[] = {
        {"under half the spacing", kSmallSpacing / 2 - 0.1, 0},
        {"just over half: both ends", kSmallSpacing / 2 + 0.1, 2},
        {"one spacing and a bit", kSmallSpacing + 0.1, 3},
    };
    for (const Case& c : cases) {
        OsmStreetWorld w;
        for (const char* name : kLampNames) w.thing(name);
        const double length = c.usable + 8;
        w.street(10, 32, 10 + length / 3, 32, 0);
        EXPECT_EQ(lampsIn(w), c.lamps) << c.what;
        const std::vector<FurnishedThing> lamps = w.things();
        ASSERT_EQ(static_cast<int>(lamps.size()), c.lamps) << c.what;
        if (lamps.empty()) continue;
        // The usable stretch's ends, 3 + 0.7 units beside the centre line.
        EXPECT_NEAR(lamps.front().x, 10 + 4.0 / 3, 1e-3) << c.what;
        EXPECT_NEAR(lamps.back().x, 10 + (length - 4) / 3, 1e-3) << c.what;
        EXPECT_NEAR(std::fabs(lamps.front().z - 32), 3.7 / 3, 1e-4) << c.what;
        for (const FurnishedThing& t : lamps) {
            EXPECT_EQ(t.name, "street-light01") << c.what;
            EXPECT_EQ(t.rotation, engine::osmFrontRemap(0) & 3) << c.what << ": small roads face -z";
        }
    }
}

TEST(OsmStreetLamps, LargeRoadsBothSidesStaggeredSmallRoadsOneSideByIndex) {
    OsmStreetWorld w;
    for (const char* name : kLampNames) w.thing(name);
    // A large road of usable length 50 (lamps at 4, 29 and 54 on side +1, at 23.2 and 54 on
    // side -1), then six small roads of usable length 52 (three lamps each) on rows of their own.
    const int large = w.street(4, 8, 4 + 58.0 / 3, 8, 1);
    for (int k = 0; k < 6; ++k) w.street(10, 20 + 6 * k, 30, 20 + 6 * k, 0);
    lampsIn(w);
    const std::vector<FurnishedThing> lamps = w.things();

    std::vector<double> plus, minus;
    const double plusZ = lampSideZ(w, large) > 0 ? 1 : -1;
    for (const FurnishedThing& t : lamps) {
        if (std::fabs(t.z - 8) > 4) continue;
        EXPECT_EQ(t.name, "street-light-large");
        // Carriageway half width 6 + 0.7 out.
        EXPECT_NEAR(std::fabs(t.z - 8), 6.7 / 3, 1e-4);
        ((t.z - 8) * plusZ > 0 ? plus : minus).push_back(t.x);
    }
    ASSERT_EQ(plus.size(), 3u) << "side +1 from the start of the usable stretch";
    ASSERT_EQ(minus.size(), 2u) << "side -1 half a spacing later";
    EXPECT_NEAR(plus[0], 4 + 4.0 / 3, 1e-3);
    EXPECT_NEAR(minus[0], 4 + (4 + kLargeSpacing / 2) / 3, 1e-3);
    EXPECT_NEAR(minus[1], 4 + 54.0 / 3, 1e-3);
    EXPECT_NEAR(plus[1], 4 + 29.0 / 3, 1e-3);

    // Each small road has its lamps on one side, chosen by the hash of its index.
    for (int k = 0; k < 6; ++k) {
        const int index = large + 1 + k;
        const double row = 20 + 6 * k;
        const bool plusSide = (engine::osmFmix64(static_cast<std::uint64_t>(index) * 7919 + 3) & 1) != 0;
        const double expectZ = row + (plusSide ? 1 : -1) * (lampSideZ(w, index) > 0 ? 1 : -1) * 3.7 / 3;
        int onRow = 0;
        for (const FurnishedThing& t : lamps)
            if (std::fabs(t.z - row) < 2) {
                ++onRow;
                EXPECT_NEAR(t.z, expectZ, 1e-4) << "curve " << index;
            }
        EXPECT_EQ(onRow, 3) << "curve " << index;
    }

    // The same map gives the same lamps.
    OsmStreetWorld again;
    for (const char* name : kLampNames) again.thing(name);
    again.street(4, 8, 4 + 58.0 / 3, 8, 1);
    for (int k = 0; k < 6; ++k) again.street(10, 20 + 6 * k, 30, 20 + 6 * k, 0);
    lampsIn(again);
    EXPECT_EQ(again.snapshot(), w.snapshot());
}

TEST(OsmStreetLamps, KeepAwayFromLampPointsAcrossBucketBorders) {
    // A small road with lamps at both ends of its usable stretch: cells 11.33 and 22.2 along
    // x. The lamp points sit in other 8-cell blocks than the lamps they keep away.
    struct Case {
        const char* what;
        engine::OsmPoint point;
        int lamps;
    };
    OsmStreetWorld probe;
    probe.thing("street-light01");
    probe.street(10, 28, 10 + (kSmallSpacing - 1 + 8) / 3, 28, 0);
    lampsIn(probe);
    ASSERT_EQ(probe.things().size(), 2u);
    const FurnishedThing first = probe.things().front();
    const Case cases[] = {
        {"no lamp point", {1, 1}, 2},
        {"5.9 cells before, block 0 against 1", {first.x - 5.9, first.z}, 1},
        {"6.1 cells before", {first.x - 6.1, first.z}, 2},
        {"5.9 cells across, block 4 against 3", {first.x, first.z + 5.9}, 1},
    };
    for (const Case& c : cases) {
        OsmStreetWorld w;
        w.thing("street-light01");
        w.street(10, 28, 10 + (kSmallSpacing - 1 + 8) / 3, 28, 0);
        EXPECT_EQ(lampsIn(w, {c.point}), c.lamps) << c.what;
    }
}

TEST(OsmStreetLamps, CurvesAndKindsWithoutLamps) {
    struct Case {
        const char* what;
        int kind;
        std::uint8_t level;
        std::vector<const char*> known;
        const char* name;  // the model, null: no lamps
    };
    const Case cases[] = {
        {"small road", 0, 0, {"street-light01", "old-streetlamp", "street-light-large"}, "street-light01"},
        {"small road, second name", 0, 0, {"old-streetlamp", "street-light-large"}, "old-streetlamp"},
        {"alley", 3, 0, {"street-light01", "old-streetlamp"}, "old-streetlamp"},
        {"avenue", 2, 0, {"street-light01", "street-light-large"}, "street-light-large"},
        {"express road, second name", 7, 0, {"street-light01"}, "street-light01"},
        {"tram track", 9, 0, {"street-light-large"}, "street-light-large"},
        {"small road, its names unknown", 0, 0, {"street-light-large"}, nullptr},
        {"bridge", 0, 1, {"street-light01"}, nullptr},
        {"tunnel", 1, 2, {"street-light-large"}, nullptr},
        {"ground metro", 4, 0, {"street-light-large"}, nullptr},
        {"elevated metro", 5, 0, {"street-light-large"}, nullptr},
        {"double track", 6, 0, {"street-light-large"}, nullptr},
    };
    for (const Case& c : cases) {
        OsmStreetWorld w;
        for (const char* name : c.known) w.thing(name);
        const int i = w.street(4, 32, 60, 32, c.kind, 0, 1.5f);
        w.map().curves[static_cast<std::size_t>(i)].level = c.level;
        const std::int32_t n = lampsIn(w);
        EXPECT_EQ(n > 0, c.name != nullptr) << c.what;
        for (const FurnishedThing& t : w.things()) EXPECT_EQ(t.name, c.name) << c.what;
        // At the street's height: 1.5 units, 128 grid height units.
        for (std::int32_t index : w.state.items) EXPECT_EQ(w.itemHeight(index), 128) << c.what;
    }
    // Without the small road's names its curve goes dark while a large road beside it is lit.
    OsmStreetWorld w;
    w.thing("street-light-large");
    w.street(4, 20, 60, 20, 0);
    w.street(4, 40, 60, 40, 1);
    EXPECT_GT(lampsIn(w), 0);
    for (const FurnishedThing& t : w.things()) EXPECT_NEAR(t.z, 40, 3) << "only along the large road";
}

TEST(OsmStreetLamps, RecordWithoutAUsableScalePlacesNone) {
    // Metres per cell of 0, below 0 or not a number give no spacing: no lamps rather than one at
    // each end of every street.
    for (double scale : {0.0, -2.5, std::nan("")}) {
        OsmStreetWorld w;
        for (const char* name : kLampNames) w.thing(name);
        w.record.record->metresPerCell = scale;
        w.street(4, 32, 60, 32, 0);
        EXPECT_EQ(lampsIn(w), 0) << scale;
    }
}

TEST(OsmStreetLamps, SummaryLineAndGridRoadMode) {
    OsmStreetWorld w;
    for (const char* name : kLampNames) w.thing(name);
    // Usable lengths of 32.6: two lamps on the small road, two on each side of the large one.
    w.street(10, 32, 10 + (kSmallSpacing - 1 + 8) / 3, 32, 0);
    w.street(10, 20, 10 + (kSmallSpacing - 1 + 8) / 3, 20, 1);
    std::string log = logOf([&] { lampsIn(w); });
    EXPECT_TRUE(has(log, "osm: 6 street lamps\n")) << log;

    OsmStreetWorld g;
    for (const char* name : kLampNames) g.thing(name);
    g.street(10, 32, 40, 32, 0);
    g.state.gridRoads = true;
    std::int32_t n = -1;
    log = logOf([&] { n = lampsIn(g); });
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(has(log, "street lamps")) << log;
}

} // namespace
} // namespace vesk::test
