// The street-curve list committed into a real engine's grid: the terrain blended toward the
// streets with shore and item-held points kept, the curve bookkeeping and timeline records (a
// replay gives the same heights), the cells stamped as street or rail, and the ground measured
// above the street surfaces.
#include "engine/curves/ends.h"
#include "engine/curves/profile.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/timeline.h"
#include "engine/realmap/apply_state.h"
#include "engine/map/neighbours.h"
#include "engine/realmap/build/level_crossings.h"
#include "tests/engine/curve_maps.h"
#include "tests/engine/osm_apply_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmCurveList;

// A 64 x 64 sloped map with a column of water at 40, as the commit tests use it.
OsmWorldShape commitShape(OsmGround ground = OsmGround::Sloped) { return {64, 64, ground, 40}; }

// A straight small road along x through world z at height y, from x = -60 to 60 (columns 12 to 52).
Curve commitStreet(float z, float y, int kind = engine::kCurveSmallRoad) { return straightCurve(-60, z, 60, z, kind, 0, y); }

int commitHeight(OsmApplyWorld& w, int c, int r) { return w.map().heights[static_cast<std::size_t>(r * 64 + c)]; }

// The street's target height (0.25 below it) in height units, rounded.
int streetTarget(float y) { return static_cast<int>(std::lround((y - 0.25) * 256.0 / 3.0)); }

void commitCurves(OsmApplyWorld& w, const OsmCurveList& curves, bool recorded = true) {
    engine::osmCommitStreetCurves(w.vm(), w.grid(), recorded ? w.state.timeline.get() : nullptr, curves);
}

// The timeline's actions of one kind (all days, groups not opened).
int timelineActions(script::Object* timeline, std::uint32_t kind) {
    int n = 0;
    for (const auto& [day, actions] : engine::timelineDataOf(timeline))
        for (const engine::Action& a : actions) n += a.kind == kind ? 1 : 0;
    return n;
}

TEST(OsmStreetCommit, TerrainMeetsTheStreetAndFadesOut) {
    struct Case {
        const char* name;
        float streetZ;
        int row;  // of the height point in column 32 (world x 0)
        double eased;  // share of the way to the target
    };
    const Case cases[] = {
        {"2 units from the edge", 1.0f, 35, 1.0},
        {"3 units from the edge", 0.0f, 35, 1.0},
        {"6 units from the edge", 0.0f, 36, 0.5},
        {"12 units from the edge", 0.0f, 38, 0.0},
        {"under the street", 1.0f, 32, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OsmApplyWorld w(commitShape());
        const int old = commitHeight(w, 32, c.row);
        commitCurves(w, {commitStreet(c.streetZ, 3.0f)});
        const double target = (3.0 - 0.25) * 256.0 / 3.0;
        EXPECT_EQ(commitHeight(w, 32, c.row), static_cast<int>(std::lround(old + (target - old) * c.eased)));
    }
}

TEST(OsmStreetCommit, NearerEdgeSetsTheTargetAndTiesKeepTheEarlierCurve) {
    struct Case {
        const char* name;
        OsmCurveList curves;
        int expected;
    };
    // The point at world z 9 (row 35): 3 units from the edge of a street at z 0 or z 18, 0 from
    // one at z 15.
    const Case cases[] = {
        {"nearer later curve", {commitStreet(0, 3.0f), commitStreet(15, 6.0f)}, streetTarget(6.0f)},
        {"nearer earlier curve", {commitStreet(15, 6.0f), commitStreet(0, 3.0f)}, streetTarget(6.0f)},
        {"tie, first at z 0", {commitStreet(0, 3.0f), commitStreet(18, 6.0f)}, streetTarget(3.0f)},
        {"tie, first at z 18", {commitStreet(18, 6.0f), commitStreet(0, 3.0f)}, streetTarget(6.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OsmApplyWorld w(commitShape());
        commitCurves(w, c.curves);
        EXPECT_EQ(commitHeight(w, 32, 35), c.expected);
    }
}

TEST(OsmStreetCommit, ShoreAndItemHeldPointsKeepTheirHeights) {
    OsmApplyWorld w(commitShape());
    // An item holds the terrain of cell (30, 35), 3 units from the street's edge.
    w.map().cellFlags[35 * 64 + 30] |= engine::kCellHeightFixed;
    const std::vector<std::int16_t> before = w.map().heights;
    // The street runs over the water column and ends in a junction with a second street there.
    commitCurves(w, {commitStreet(0, 3.0f), straightCurve(24, 0, 24, 60, engine::kCurveSmallRoad, 0, 3.0f),
                     straightCurve(-60, 0, -60, -60, engine::kCurveSmallRoad, 0, 3.0f)});
    for (int r = 0; r < 64; ++r)
        for (const int c : {40, 41}) EXPECT_EQ(commitHeight(w, c, r), before[static_cast<std::size_t>(r * 64 + c)]) << c << "," << r;
    EXPECT_EQ(commitHeight(w, 30, 35), before[35 * 64 + 30]);
    // Its neighbour without the flag moved.
    EXPECT_EQ(commitHeight(w, 31, 35), streetTarget(3.0f));
}

TEST(OsmStreetCommit, HeightsBeyondTheRangeAreHeldAtItsEnds) {
    for (const float y : {400.0f, -400.0f}) {
        SCOPED_TRACE(y);
        OsmApplyWorld w(commitShape(OsmGround::Flat));
        commitCurves(w, {commitStreet(0, y)});
        // Beside the street (not levelled under it): held at the end of the range, not wrapped.
        EXPECT_EQ(commitHeight(w, 32, 35), y > 0 ? 32767 : -32767);
        EXPECT_EQ(commitHeight(w, 20, 35), y > 0 ? 32767 : -32767);
    }
}

TEST(OsmStreetCommit, CurvesJoinTheMapAsOneCurveEdit) {
    for (const bool recorded : {true, false}) {
        for (const std::size_t count : {std::size_t{0}, std::size_t{2}}) {
            SCOPED_TRACE(std::to_string(count) + (recorded ? " recorded" : " not recorded"));
            OsmApplyWorld w(commitShape());
            const OsmCurveList all = {commitStreet(0, 3.0f), commitStreet(30, 3.0f)};
            const OsmCurveList curves(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
            const std::uint64_t generation = w.grid()->curveGeneration;
            // Inside the applier's own batch, where the changes wait for its close.
            w.edit([&] {
                commitCurves(w, curves, recorded);
                EXPECT_EQ(w.grid()->curveGeneration, generation + 1);
                ASSERT_EQ(w.grid()->curveChangeRects.size(), 1u);
                EXPECT_EQ(w.grid()->curveChangeRects.back(), (std::array<int, 4>{0, 0, 63, 63}));
                EXPECT_TRUE(w.grid()->curveChangePending);
                EXPECT_EQ(engine::gridEditState(w.vm(), w.grid()).depth, 1) << "its own batch is closed";
            });
            EXPECT_FALSE(w.grid()->curveChangePending) << "delivered when the outer batch closed";
            ASSERT_EQ(w.map().curves.size(), count);
            for (std::size_t i = 0; i < count; ++i) EXPECT_TRUE(engine::sameCurve(w.map().curves[i], curves[i]));
            script::Object* timeline = w.state.timeline.get();
            EXPECT_EQ(timelineActions(timeline, engine::kActionCurve), recorded ? static_cast<int>(count) : 0);
            EXPECT_EQ(timelineActions(timeline, engine::kActionPatch), recorded ? 1 : 0);
            if (count > 0) EXPECT_EQ(commitHeight(w, 32, 35), streetTarget(3.0f)) << "the map changes either way";
        }
    }
}

TEST(OsmStreetCommit, ReplayOfTheRecordsGivesTheSameTerrain) {
    OsmApplyWorld w(commitShape());
    const engine::GridData before = w.map();
    // A junction of three streets, one over the water, one ending on the sloped ground.
    commitCurves(w, {commitStreet(0, 3.0f), straightCurve(0, 0, 0, 60, engine::kCurveSmallRoad, 0, 3.0f),
                     straightCurve(24, -60, 24, 60, engine::kCurveLargeRoad, 0, 5.0f)});
    const std::vector<std::int16_t> committed = w.map().heights;
    ASSERT_NE(committed, before.heights);
    w.grid()->data = std::make_shared<engine::GridData>(before);
    w.call(w.state.timeline.get(), u"applyChanges", {script::Value::integer(0), script::Value::integer(1), script::Value::integer(0)});
    EXPECT_EQ(w.map().curves.size(), 3u);
    EXPECT_EQ(w.map().heights, committed);
}

TEST(OsmStreetCommit, MapWithoutTerrainTakesTheCurvesOnly) {
    OsmApplyWorld w(commitShape(OsmGround::None));
    commitCurves(w, {commitStreet(0, 3.0f)});
    EXPECT_EQ(w.map().curves.size(), 1u);
    EXPECT_TRUE(w.map().heights.empty());
    EXPECT_EQ(timelineActions(w.state.timeline.get(), engine::kActionPatch), 0);
    EXPECT_EQ(timelineActions(w.state.timeline.get(), engine::kActionCurve), 1);
}

// --- Cell stamping -------------------------------------------------------------------------------

// The rows of column 32 that hold `cls`.
std::vector<int> stampedRows(const std::vector<std::uint8_t>& cells, std::uint8_t cls) {
    std::vector<int> rows;
    for (int r = 0; r < 64; ++r)
        if (cells[static_cast<std::size_t>(r * 64 + 32)] == cls) rows.push_back(r);
    return rows;
}

TEST(OsmCurveCells, ReachByLevel) {
    struct Case {
        const char* name;
        int kind;
        int level;
        int firstRow, lastRow;  // of column 32 (cell centres within the reach + 1 of the line)
    };
    // Cell centres of rows 28..35 lie 10.5, 7.5, 4.5, 1.5 units from the line at z 0.
    const Case cases[] = {
        {"ground road: 6 + 2.5", engine::kCurveSmallRoad, 0, 29, 34},
        {"tunnel road: 6 + 2.5", engine::kCurveSmallRoad, 2, 29, 34},
        {"bridge road: 6 + 5", engine::kCurveSmallRoad, 1, 28, 35},
        {"large road on the ground: 12 + 2.5", engine::kCurveLargeRoad, 0, 27, 36},
        {"ground rail: 3 + 2.5", engine::kCurveDoubleTrack, 0, 30, 33},
        {"bridge rail: 3 + 5", engine::kCurveDoubleTrack, 1, 29, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const engine::GridData map = curveMap(64, 64, 3.0f);
        Curve curve = commitStreet(0, 0, c.kind);
        curve.level = static_cast<std::uint8_t>(c.level);
        std::vector<std::uint8_t> cells(64 * 64, 0);
        engine::osmMarkCurveCells(map, &curve, &curve + 1, cells);
        const bool rail = c.kind == engine::kCurveDoubleTrack;
        std::vector<int> expected;
        for (int r = c.firstRow; r <= c.lastRow; ++r) expected.push_back(r);
        EXPECT_EQ(stampedRows(cells, rail ? 7 : 2), expected);
        // Nothing beyond the line's ends (x +-60 lies at columns 12 and 52, reach at most 15).
        for (int r = 0; r < 64; ++r) {
            EXPECT_EQ(cells[static_cast<std::size_t>(r * 64 + 4)], 0);
            EXPECT_EQ(cells[static_cast<std::size_t>(r * 64 + 60)], 0);
        }
    }
}

TEST(OsmCurveCells, StreetCellsStayStreet) {
    const engine::GridData map = curveMap(64, 64, 3.0f);
    const Curve road = commitStreet(0, 0);
    const Curve rail = straightCurve(0, -60, 0, 60, engine::kCurveDoubleTrack);
    for (const bool railFirst : {false, true}) {
        SCOPED_TRACE(railFirst ? "rail, then road" : "road, then rail");
        const std::vector<Curve> list = railFirst ? std::vector<Curve>{rail, road} : std::vector<Curve>{road, rail};
        std::vector<std::uint8_t> cells(64 * 64, 4);  // trees everywhere
        engine::osmMarkCurveCells(map, list.data(), list.data() + list.size(), cells);
        // Where both reach, the street's class is there in either order.
        EXPECT_EQ(cells[32 * 64 + 32], 2);
        EXPECT_EQ(cells[31 * 64 + 31], 2);
        // The rail alone, and the street alone, elsewhere; the trees beyond both.
        EXPECT_EQ(cells[10 * 64 + 32], 7);
        EXPECT_EQ(cells[32 * 64 + 20], 2);
        EXPECT_EQ(cells[10 * 64 + 20], 4);
    }
    std::vector<std::uint8_t> wrongSize(100, 0);
    engine::osmMarkCurveCells(map, &road, &road + 1, wrongSize);
    EXPECT_EQ(wrongSize, std::vector<std::uint8_t>(100, 0));
}

// --- Ground above the street surfaces ---------------------------------------------------------------

TEST(OsmGroundAbove, LargestRiseAndItsCurve) {
    engine::GridData map = curveMap(64, 64, 3.0f);
    int index = 7;
    EXPECT_EQ(engine::osmGroundAboveCurves(map, {}, index), -1e9f);
    EXPECT_EQ(index, -1);

    // Terrain 256 (3 units) everywhere, a hill of 512 beside the second street's edge only.
    map.heights.assign(map.heights.size(), 256);
    map.heights[38 * 64 + 32] = 512 + 256;  // z 18: 3 from the centre of a street at z 15
    const OsmCurveList curves = {commitStreet(0, 1.0f), commitStreet(15, 2.0f)};
    EXPECT_NEAR(engine::osmGroundAboveCurves(map, curves, index), 9.0f - 2.0f, 1e-4f);
    EXPECT_EQ(index, 1);
    EXPECT_NEAR(engine::osmGroundAboveCurves(map, {curves[0]}, index), 3.0f - 1.0f, 1e-4f);
    EXPECT_EQ(index, 0);
}

} // namespace
} // namespace vesk::test
