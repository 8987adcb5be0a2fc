// The minimap painted on the CPU: its pictures against the Python reference of the formulas,
// the stop stamps, the thematic views, the curve coverage and its cache, and requests of odd sizes.
#include "engine/maprender/minimap.h"

#include "engine/curves/profile.h"
#include "engine/objects/model_obj.h"
#include "script/object.h"
#include "tests/engine/minimap_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace vesk;
using engine::MinimapTemplate;
using engine::renderMinimap;

namespace {

// The template table of a fixture map, with template objects made for the templates present.
struct Templates {
    // Declared first, so it is destroyed last: the objects below are constructed from its address
    // and must not outlive it.
    script::ClassInfo cls{"gsGridObject"};
    // Owns the template objects. The table holds bare pointers to them, so both have to live and
    // die together in this struct.
    std::vector<script::Ref<engine::ObjectObj>> objects;
    std::vector<MinimapTemplate> table;

    // Makes one table entry per fixture template, in the same order, so that an index into the
    // fixture list is also an index into the table. A template that is not present still gets an
    // entry, with its sizes, type and flags but without an object.
    explicit Templates(const std::vector<test::MiniTemplate>& templates) {
        for (const test::MiniTemplate& t : templates) {
            MinimapTemplate e;
            if (t.present) {
                script::Ref<engine::ObjectObj> o(new engine::ObjectObj(&cls));
                o->homePlaces = t.home;
                o->workPlaces = t.work;
                o->visitPlaces = t.visit;
                o->visitorMask = t.prevent;
                e.object = o.get();
                // The entry above took only a bare pointer. This reference keeps the object alive
                // once o goes out of scope at the end of the block.
                objects.push_back(o);
            }
            // A width or length of zero or less becomes 1, so every entry spans at least one cell.
            e.width = std::max(1, t.width);
            e.length = std::max(1, t.length);
            e.type = t.type;
            e.flags = t.flags;
            table.push_back(e);
        }
    }
};

// Builds a fresh template table for each call and paints with it. The simulation is handed over
// only when both the argument and the fixture ask for it; otherwise the painter gets a null
// pointer.
std::vector<std::uint32_t> render(const test::MiniMap& m, int w, int h, unsigned view, bool withSim = true) {
    Templates t(m.templates);
    return renderMinimap(m.map, t.table, w, h, view, withSim && m.withSim ? &m.sim : nullptr);
}

// The first differing pixel, as "(row, column) got X want Y", or "" when the pictures agree.
std::string firstDifference(const std::vector<std::uint32_t>& got, const std::vector<std::uint32_t>& want, int width) {
    // Sizes are compared first because the loop below indexes both pictures by the range of got.
    if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) {
            char b[128];
            // The index is split by the width of the picture, not of the map: with width 256,
            // index 25630 is reported as (100, 30).
            std::snprintf(b, sizeof b, "(%zu, %zu) got %08X want %08X", i / width, i % width, got[i], want[i]);
            return b;
        }
    return "";
}

TEST(Minimap, EmptyMapIsTheNoisyGroundStartingWithGeneratorValue38) {
    const test::MiniMap m = test::emptyMiniMap(256, 256);
    const std::vector<std::uint32_t> p = render(m, 256, 256, 254);
    ASSERT_EQ(p.size(), 65536u);
    // A literal pins the first pixel without help from the reference, so a mistake shared by the
    // painter and the Python formulas would still show here.
    EXPECT_EQ(p[0], 0xD0475125u);
    const auto ref = test::referencePictures({test::miniMapJson(m, 256, 256, 254)});
    EXPECT_EQ(firstDifference(p, ref[0], 256), "");
}

TEST(Minimap, PicturesEqualTheReferenceOverMapsAndViews) {
    const test::MiniMap rich = test::richMiniMap();
    const test::MiniMap wide = test::wideMiniMap();
    struct Case {
        const test::MiniMap* map;
        int w, h;
        unsigned view;
        const char* what;
    };
    // In the thematic cases the digit at 0x10000 picks the theme and the digits below it narrow
    // it: 0x70000 is catchment, 0x72000 tram catchment. The last three cases vary the shapes of
    // map and request instead.
    const Case cases[] = {
        {&rich, 256, 256, 254, "rich map, plain view"},
        {&rich, 256, 256, 0x10000, "homes"},
        {&rich, 256, 256, 0x12000, "homes of white collars"},
        {&rich, 256, 256, 0x20000, "workplaces"},
        {&rich, 256, 256, 0x34000, "shopping, students turned away"},
        {&rich, 256, 256, 0x50000, "government"},
        {&rich, 256, 256, 0x60000, "traffic"},
        {&rich, 256, 256, 0x70000, "catchment"},
        {&rich, 256, 256, 0x72000, "tram catchment"},
        {&rich, 100, 80, 254, "the whole map in a short request"},
        {&wide, 256, 256, 254, "512 x 300 spread over the grid"},
        {&wide, 400, 100, 254, "wide map, short request"},
    };
    // All descriptions are collected first, so the reference is asked once for the whole table.
    // ref[i] then belongs to cases[i].
    std::vector<std::string> descriptions;
    for (const Case& c : cases) descriptions.push_back(test::miniMapJson(*c.map, c.w, c.h, c.view));
    const auto ref = test::referencePictures(descriptions);
    // An assertion rather than an expectation, because the loop below indexes ref by the number of
    // cases.
    ASSERT_EQ(ref.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::vector<std::uint32_t> p = render(*c.map, c.w, c.h, c.view);
        // The picture is as wide as the smallest of map, request and grid. For the wide map asked
        // at 400 x 100 that is min(512, 400, 256) = 256.
        EXPECT_EQ(firstDifference(p, ref[i], std::min({c.map->map.width, c.w, 256})), "") << c.what;
    }
    // The fixture does reach the transport colours, the outline and the thematic colours.
    const std::vector<std::uint32_t> plain = render(rich, 256, 256, 254);
    // Pixels lie row by row, so this is row 100, column 30.
    EXPECT_EQ(plain[100 * 256 + 30], 0xFF4040FFu);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), 0xFF000000u) > 10, true);
    const std::vector<std::uint32_t> homes = render(rich, 256, 256, 0x12000);
    EXPECT_EQ(homes[80 * 256 + 80], 0xFF01FF00u);  // 3 white-collar homes on 4 cells: 255
}

TEST(Minimap, HomesViewColoursABuildingByItsFilteredHomes) {
    test::MiniMap m = test::emptyMiniMap(256, 256);
    // The 0x12000 view counts the second number of home. "none" has five homes in the first slot,
    // so a painter that ignored the filter would not colour it as empty.
    m.templates = {{.name = "three", .width = 2, .length = 2, .home = {0, 3}},
                   {.name = "none", .width = 2, .length = 2, .home = {5, 0}}};
    // The names stand in the order of the templates, and the first argument of miniItem is an
    // index into them: item 0 is "three" at (10, 10), item 1 is "none" at (20, 20).
    m.map.templateNames = {"three", "none"};
    m.map.items = {test::miniItem(0, 10, 10), test::miniItem(1, 20, 20)};
    const std::vector<std::uint32_t> p = render(m, 256, 256, 0x12000);
    // The item's position is the lowest corner of its building, so the 2 x 2 cells run from there
    // to one further in both directions.
    for (int dz = 0; dz < 2; ++dz)
        for (int dx = 0; dx < 2; ++dx) {
            EXPECT_EQ(p[(10 + dz) * 256 + 10 + dx], 0xFF01FF00u);  // min(255, 3 * 1024 / 4): green
            EXPECT_EQ(p[(20 + dz) * 256 + 20 + dx], 0xFFFF0000u);  // 0: red
        }
}

TEST(Minimap, StopStampsFollowTheLinearIndex) {
    struct Case {
        int x, z;
        std::set<int> marked;
    };
    // A stamp at index i marks i, i - 1, i + 1, i - 256 and i + 256, as far as these lie inside
    // the picture. At (0, 0) the indices -1 and -256 drop out, which leaves three cells.
    const Case cases[] = {
        {0, 0, {0, 1, 256}},
        {255, 0, {254, 255, 256, 511}},  // the last column reaches the next row's first cell
        {100, 100, {100 * 256 + 100, 99 * 256 + 100, 100 * 256 + 99, 100 * 256 + 101, 101 * 256 + 100}},
    };
    for (const Case& c : cases) {
        test::MiniMap m = test::emptyMiniMap(256, 256);
        m.templates = {{.name = "stop", .type = 17}};
        m.map.templateNames = {"stop"};
        m.map.items = {test::miniItem(0, c.x, c.z)};
        // Without this flag render() passes no simulation, and the entry made for item 0 on the
        // next line would never reach the painter.
        m.withSim = true;
        m.sim.stopByItem[0] = 0;
        const std::vector<std::uint32_t> p = render(m, 256, 256, 254);
        // Gathers each pixel of the stamp's colour in the whole picture, so a stray mark far from
        // the stop fails as well as a missing one.
        std::set<int> water;
        for (int i = 0; i < 65536; ++i)
            if (p[static_cast<std::size_t>(i)] == 0xFFFFFF00u) water.insert(i);
        EXPECT_EQ(water, c.marked) << c.x << "," << c.z;
        for (const int i : c.marked) {
            // The pixel to the right of a mark is black unless it is marked itself. Marks in the
            // last column are left out, since i + 1 would be in the next row: for the stop at
            // (255, 0) only index 256 is checked, against 257.
            if (i % 256 < 255 && !c.marked.count(i + 1)) {
                EXPECT_EQ(p[static_cast<std::size_t>(i + 1)], 0xFF000000u) << i;
            }
        }
    }
}

TEST(Minimap, StraightSmallRoadCoversTheCellsWithinSixUnits) {
    // Maps smaller than the grid fill the whole picture as well: every cell the road covers is
    // drawn, in its own place.
    for (const int side : {96, 200, 256}) {
        SCOPED_TRACE(side);
        test::MiniMap m = test::emptyMiniMap(side, side);
        // The same map without the road. A cell counts as covered when its pixel differs from this
        // picture, so no road colour has to be known here.
        const std::vector<std::uint32_t> bare = render(m, 256, 256, 254);
        engine::GridData::CurveRoad road;
        road.kind = 0;
        // A cell is 3 units wide and the map is centred on the origin, so its edge lies at side *
        // 1.5. For side 96 that is 144, and the road runs on to 180.
        const float reach = static_cast<float>(side) * 1.5f + 36.0f;  // past both edges of the map
        road.startPoint = {-reach, 0.0f, 10.3f};
        road.endPoint = {reach, 0.0f, 10.3f};
        road.startDir = road.endDir = {1.0f, 0.0f};
        // A third of the road's length of 2 * reach: 120 for side 96.
        road.startHandle = road.endHandle = reach * 2.0f / 3.0f;
        m.map.curves.push_back(road);
        const std::vector<std::uint32_t> p = render(m, 256, 256, 254);
        // The value of within below rests on this half width. If the profile changes, the test
        // stops here instead of failing cell by cell.
        ASSERT_EQ(engine::curveProfile(0).halfWidth, 6.0f);
        ASSERT_EQ(p.size(), static_cast<std::size_t>(side) * side);
        int covered = 0;
        for (int row = 0; row < side; ++row) {
            // World z of the centre of the row. For side 96, row 49 gives (49.5 - 48) * 3 = 4.5,
            // which is 5.8 from the road's axis and covered; row 53 gives 16.5, which is 6.2 away
            // and not covered.
            const float z = (static_cast<float>(row) + 0.5f - static_cast<float>(side) / 2.0f) * 3.0f;
            const bool within = std::fabs(z - 10.3f) <= 6.0f;
            for (int column = 0; column < side; ++column) {
                const std::size_t i = static_cast<std::size_t>(row) * side + column;
                // Checks both directions: covered cells must change and all others must stay as
                // they were. The assertion ends the test at the first wrong cell instead of
                // reporting thousands.
                ASSERT_EQ(p[i] != bare[i], within) << row << "," << column;
                covered += within;
            }
        }
        EXPECT_EQ(covered, 4 * side) << "four rows of centres within 6 units of z = 10.3";
    }
}

TEST(Minimap, CurveMaskIsComputedOnlyWhenTheCurvesChange) {
    test::MiniMap m = test::emptyMiniMap(128, 128);
    engine::GridData::CurveRoad road;
    road.kind = 1;
    road.startPoint = {-100.0f, 0.0f, 0.0f};
    road.endPoint = {100.0f, 0.0f, 50.0f};
    road.startHandle = road.endHandle = 60.0f;
    m.map.curves.push_back(road);
    // The counter may already have been raised by earlier renders in the same process, so the test
    // only compares differences from this value.
    const std::uint64_t before = engine::minimapCurveMaskBuilds();
    const std::vector<std::uint32_t> first = render(m, 128, 128, 254);
    EXPECT_EQ(engine::minimapCurveMaskBuilds(), before + 1);
    // The second picture must be equal and must come from the stored mask: the count on the next
    // line has not moved.
    EXPECT_EQ(render(m, 128, 128, 254), first);
    EXPECT_EQ(engine::minimapCurveMaskBuilds(), before + 1);
    m.map.curves[0].kind = 0;  // narrower: a new mask
    EXPECT_NE(render(m, 128, 128, 254), first);
    EXPECT_EQ(engine::minimapCurveMaskBuilds(), before + 2);
    m.map.cellFlags.pop_back();  // flags that do not cover the map: no curves drawn
    // The road is still in the map's list, so equality with a map that never had one shows that it
    // was skipped.
    EXPECT_EQ(render(m, 128, 128, 254), render(test::emptyMiniMap(128, 128), 128, 128, 254));
}

TEST(Minimap, OddSizesAndEmptyMapsGiveNothingOrAtMostTheGrid) {
    // Larger than the grid in both directions, so the results below are limited by the request or
    // by the grid of 256, never by the map.
    const test::MiniMap m = test::emptyMiniMap(400, 400);
    EXPECT_TRUE(render(m, 0, 256, 254).empty());
    EXPECT_TRUE(render(m, 256, -1, 254).empty());
    EXPECT_TRUE(render(m, -5, -5, 254).empty());
    EXPECT_EQ(render(m, 300, 300, 254).size(), 65536u);
    // 256 columns, as the grid caps the 300 asked for, times the 10 rows of the request.
    EXPECT_EQ(render(m, 300, 10, 254).size(), 2560u);
    test::MiniMap flat = test::emptyMiniMap(0, 100);
    EXPECT_TRUE(render(flat, 256, 256, 254).empty());
    test::MiniMap small = test::emptyMiniMap(10, 300);
    // Here the map limits one side and the grid the other: 10 columns times min(300, 256) rows.
    EXPECT_EQ(render(small, 256, 256, 254).size(), 2560u);
}

} // namespace
