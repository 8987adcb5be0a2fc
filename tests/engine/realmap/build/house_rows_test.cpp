// Rows of terraced houses along the streets of an imported block: rows from runs of footprints,
// corner houses, the fill of a row, and what a row leaves behind for the yards.
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/categories.h"
#include "engine/realmap/build/yards.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/engine/realmap/osm_building_lists.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {
namespace {

// A 60 x 60 building phase whose import holds the footprints given, all one block.
struct HouseRowWorld : OsmBuildingWorld {
    std::map<std::string, std::pair<int, int>> sizes;
    explicit HouseRowWorld(const std::vector<std::pair<std::string, std::pair<int, int>>>& templates)
        : OsmBuildingWorld(listSource(templates), OsmGround::Flat, 60, 60) {
        for (const auto& [name, size] : templates) {
            thing(name, size.first, size.second);
            sizes[name] = size;
        }
    }
    static std::string listSource(const std::vector<std::pair<std::string, std::pair<int, int>>>& templates) {
        std::string s = "$lists = map[\"blockhouses\", [";
        for (std::size_t i = 0; i < templates.size(); ++i) s += (i ? ", \"" : "\"") + templates[i].first + "\"";
        return s + "]];";
    }
    void footprint(double x0, double z0, double x1, double z1) {
        state.data->buildings.push_back(osmFootprintRecord(osmRectOutline(x0, z0, x1, z1), 1000 + state.data->buildings.size()));
    }
    std::int32_t build() {
        state.buildingDone.assign(state.data->buildings.size(), 0);
        std::vector<const engine::OsmBuilding*> block;
        for (const engine::OsmBuilding& b : state.data->buildings) block.push_back(&b);
        return edit([&] { return engine::osmBuildHouseRows(vm(), grid(), state, block, table); });
    }
    // The placed items' template names in order of placing.
    std::vector<std::string> placedNames() {
        std::vector<std::string> out;
        for (std::int32_t i : state.items) out.push_back(map().templateNames.at(item(i).templateIndex));
        return out;
    }
    int placedWidth() {
        int total = 0;
        for (const std::string& n : placedNames()) total += sizes.at(n).first;
        return total;
    }
    int doneCount() const {
        int n = 0;
        for (std::uint8_t d : state.buildingDone) n += d;
        return n;
    }
};

TEST(OsmHouseFamily, Keys) {
    const std::pair<const char*, const char*> cases[] = {
        {"cityhouse05", "base"},     {"small-townbuilding02", "base"}, {"terrace-03", "terrace"},
        {"row12-4", "row"},          {"123-", ""},                     {"house", "house"},
        {"house-b", "house-b"},      {"", ""},
    };
    for (const auto& [name, family] : cases) EXPECT_EQ(engine::osmHouseFamily(name), family) << name;
}

// Two streets in an L meeting at (10, 10) and six 5 x 8 terraced footprints along each.
TEST(OsmHouseRows, LOfTwoStreetsWithACorner) {
    HouseRowWorld w({{"cityhouse01", {5, 8}}, {"cornerhouse03", {6, 8}}});
    osmStreetBetween(w, 4, 10, 58, 10);
    osmStreetBetween(w, 10, 4, 10, 58);
    for (int k = 0; k < 6; ++k) w.footprint(20 + 5 * k, 13, 25 + 5 * k, 21);
    for (int k = 0; k < 6; ++k) w.footprint(13, 22 + 5 * k, 21, 27 + 5 * k);

    EXPECT_EQ(w.build(), 12);
    EXPECT_EQ(w.state.buildingCount, 13);  // the corner house counts here only
    EXPECT_EQ(w.doneCount(), 12);
    const std::vector<std::string> names = w.placedNames();
    ASSERT_EQ(names.size(), 13u);
    EXPECT_EQ(names[0], "cornerhouse03");
    // Each row's houses share one rotation, the two rows different ones.
    std::set<int> rowA, rowB;
    for (std::size_t i = 1; i < 7; ++i) rowA.insert(w.item(w.state.items[i]).rotation);
    for (std::size_t i = 7; i < 13; ++i) rowB.insert(w.item(w.state.items[i]).rotation);
    ASSERT_EQ(rowA.size(), 1u);
    ASSERT_EQ(rowB.size(), 1u);
    // Fronts to the street: the row south of the street along x faces -z (rotation 2), the row
    // east of the street along z faces -x (rotation 3).
    EXPECT_EQ(*rowA.begin(), 2);
    EXPECT_EQ(*rowB.begin(), 3);
    // The corner takes x 13..19 by z 13..21; the rows start behind it and touch nothing of it.
    EXPECT_EQ(w.cellsOf(3).size(), 12u * 40u + 48u);
    for (int x = 13; x < 19; ++x)
        for (int z = 13; z < 21; ++z) EXPECT_EQ(w.cell(x, z), 3) << x << "," << z;

    ASSERT_EQ(w.state.rowFrontStrips.size(), 2u);
    // Row along x: houses from x = 19 (behind the corner) to 49, rear line at z = 21.
    const auto& a = w.state.rowFrontStrips[0];
    ASSERT_EQ(a.size(), 4u);
    EXPECT_NEAR(a[0].z, 20.8, 0.05);
    EXPECT_NEAR(a[2].z, 23.2, 0.05);
    EXPECT_NEAR(std::min(a[0].x, a[1].x), 19.0, 0.05);
    // Row along z: shortened to start at z = 21, rear line at x = 21.
    const auto& b = w.state.rowFrontStrips[1];
    ASSERT_EQ(b.size(), 4u);
    EXPECT_NEAR(b[0].x, 20.8, 0.05);
    EXPECT_NEAR(b[2].x, 23.2, 0.05);
    EXPECT_NEAR(std::min(b[0].z, b[1].z), 21.0, 0.05);
    // Gapless rows: one join between each pair of neighbours, on the rear line.
    ASSERT_EQ(w.state.yardJoins.size(), 10u);
    EXPECT_NEAR(w.state.yardJoins[0].at.z, 21.0, 0.05);
    EXPECT_NEAR(w.state.yardJoins[0].direction.z, 1.0, 1e-9);
    // Seed points one per cell along each row, 1.5 behind the rear line.
    ASSERT_EQ(w.state.rowBackPoints.size(), 62u);
    EXPECT_NEAR(w.state.rowBackPoints[0].z, 22.5, 0.05);
}

// One street along x at z = 10; every footprint on its far side.
struct RowCase {
    const char* what;
    std::vector<std::pair<std::string, std::pair<int, int>>> templates;
    std::vector<std::array<double, 4>> footprints;
    std::int32_t houses;
    std::size_t strips;
};

TEST(OsmHouseRows, RowsAndFill) {
    const RowCase cases[] = {
        {"2.9 cells along the street: dropped", {{"cityhouse01", {2, 6}}}, {{20, 13, 22.9, 19}}, 0, 0},
        {"3.0 cells along the street: a row", {{"cityhouse01", {2, 6}}}, {{20, 13, 23, 19}}, 1, 1},
        {"only unusable templates", {{"house-b", {4, 8}}, {"diagonal-house", {4, 8}}, {"wide01", {8, 8}}},
         {{20, 13, 40, 21}}, 0, 0},
        {"a cityhouse 12 wide is base", {{"cityhouse01", {12, 8}}}, {{20, 13, 40, 21}}, 1, 1},
        {"centroids 15.33 apart along the street: one run", {{"cityhouse01", {3, 6}}},
         {{18.5, 13, 21.5, 19}, {33.8333333, 13, 36.8333333, 19}}, 6, 1},
        {"centroids 16 apart: two runs", {{"cityhouse01", {3, 6}}}, {{18.5, 13, 21.5, 19}, {34.5, 13, 37.5, 19}}, 2, 2},
    };
    for (const RowCase& c : cases) {
        HouseRowWorld w(c.templates);
        osmStreetBetween(w, 2, 10, 58, 10);
        for (const auto& f : c.footprints) w.footprint(f[0], f[1], f[2], f[3]);
        EXPECT_EQ(w.build(), c.houses) << c.what;
        EXPECT_EQ(w.state.rowFrontStrips.size(), c.strips) << c.what;
        EXPECT_EQ(w.state.buildingCount, c.houses) << c.what;
    }
}

TEST(OsmHouseRows, DepthIsClampedToFourToFourteen) {
    struct Case {
        const char* what;
        double depth;
        std::vector<std::pair<std::string, std::pair<int, int>>> templates;
        const char* only;
    };
    // Candidates are the templates no longer than depth + 2: after the clamp only the first fits.
    const Case cases[] = {
        {"2.5 deep reads as 4", 2.5, {{"cityhouse01", {3, 6}}, {"cityhouse02", {3, 7}}}, "cityhouse01"},
        {"20 deep reads as 14", 20, {{"cityhouse01", {3, 16}}, {"cityhouse02", {3, 17}}}, "cityhouse01"},
    };
    for (const Case& c : cases) {
        HouseRowWorld w(c.templates);
        osmStreetBetween(w, 2, 10, 58, 10);
        w.footprint(10, 13, 40, 13 + c.depth);
        EXPECT_EQ(w.build(), 10) << c.what;
        for (const std::string& n : w.placedNames()) EXPECT_EQ(n, c.only) << c.what;
    }
}

TEST(OsmHouseRows, StreetTurningSplitsRuns) {
    // One street bending by `turn` degrees over 14 cells, a 3 x 3 footprint by each end, 11 cells
    // apart along it: their street directions differ by most of the turn.
    struct Case {
        const char* what;
        double turn;
        std::size_t rows;
    };
    const Case cases[] = {{"8 degrees: one run", 8, 1}, {"40 degrees: two runs", 40, 2}};
    for (const Case& c : cases) {
        HouseRowWorld w({{"cityhouse01", {1, 4}}});
        const double a = c.turn * 3.14159265358979323846 / 180.0, r = 14.0 / a;
        const engine::OsmPoint start{10, 10}, end{10 + r * std::sin(a), 10 + r * (1 - std::cos(a))};
        Curve street;
        street.startPoint = {static_cast<float>((start.x - 30) * 3), 0, static_cast<float>((start.z - 30) * 3)};
        street.endPoint = {static_cast<float>((end.x - 30) * 3), 0, static_cast<float>((end.z - 30) * 3)};
        street.startDir = {1, 0};
        street.endDir = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
        street.startHandle = street.endHandle = static_cast<float>(4.0 / 3.0 * std::tan(a / 4) * r * 3);
        w.map().curves.push_back(street);
        engine::osmRebuildStreetIndex(w.map());
        const engine::OsmPoint inward{-std::sin(a), std::cos(a)}, along{std::cos(a), std::sin(a)};
        const engine::OsmPoint near{end.x - 1.5 * along.x + 4.5 * inward.x, end.z - 1.5 * along.z + 4.5 * inward.z};
        w.footprint(10, 13, 13, 16);
        w.footprint(near.x - 1.5, near.z - 1.5, near.x + 1.5, near.z + 1.5);
        w.build();
        EXPECT_EQ(w.state.rowFrontStrips.size(), c.rows) << c.what;
    }
}

TEST(OsmHouseRows, SpanTenWithWidthsThreeAndFourFillsTen) {
    HouseRowWorld w({{"cityhouse01", {3, 8}}, {"cityhouse02", {4, 8}}});
    osmStreetBetween(w, 2, 10, 58, 10);
    w.footprint(20, 13, 30, 21);
    EXPECT_GE(w.build(), 3);
    // Three 3s leave 1.0 over, which widens one of them: the picks always add up to 10.
    EXPECT_EQ(w.placedWidth(), 10);
}

TEST(OsmHouseRows, RowWhereEveryPlacementFailsLeavesNoTrace) {
    HouseRowWorld w({{"cityhouse01", {5, 8}}});
    osmStreetBetween(w, 2, 10, 58, 10);
    w.footprint(20, 13, 40, 21);
    for (int z = 11; z < 40; ++z)
        for (int x = 1; x < 59; ++x) w.cell(x, z) = 2;
    EXPECT_EQ(w.build(), 0);
    EXPECT_TRUE(w.state.items.empty());
    EXPECT_TRUE(w.state.rowFrontStrips.empty());
    EXPECT_TRUE(w.state.rowBackPoints.empty());
    EXPECT_TRUE(w.state.yardJoins.empty());
    EXPECT_EQ(w.doneCount(), 0);
}

TEST(OsmHouseRows, NoStreetWithinTwelveLeavesTheCacheAlone) {
    HouseRowWorld w({{"cityhouse01", {5, 8}}});
    osmStreetBetween(w, 2, 10, 58, 10);
    w.footprint(20, 30, 40, 38);  // centroid 24 from the street's centre, 22 from its edge
    EXPECT_EQ(w.build(), 0);
    EXPECT_EQ(engine::osmCategoryCache().size(), 0u);
    EXPECT_TRUE(w.state.items.empty());
}

TEST(OsmHouseRows, OutlineReachingFarBeyondTheMapSeedsOnlyTheMap) {
    HouseRowWorld w({{"cityhouse01", {5, 8}}});
    osmStreetBetween(w, 2, 10, 58, 10);
    // Its centroid lies by the street, its ends a billion cells away on both sides.
    w.state.data->buildings.push_back(osmFootprintRecord({{20, 13}, {1e9, 13}, {25, 21}, {-1e9 + 50, 21}}, 7));
    EXPECT_GT(w.build(), 0);
    ASSERT_FALSE(w.state.rowBackPoints.empty());
    EXPECT_LE(w.state.rowBackPoints.size(), 61u);
    for (const engine::OsmPoint& p : w.state.rowBackPoints) {
        EXPECT_GE(p.x, 0.0);
        EXPECT_LE(p.x, 60.0);
    }
}

TEST(OsmHouseRows, SameDataSameHouses) {
    osmExpectSameTwice([] {
        HouseRowWorld w({{"cityhouse01", {3, 8}}, {"cityhouse02", {4, 8}}, {"terrace-01", {5, 8}}, {"cornerhouse03", {6, 8}}});
        osmStreetBetween(w, 4, 10, 58, 10);
        osmStreetBetween(w, 10, 4, 10, 58);
        w.footprint(20, 13, 50, 21);
        w.footprint(13, 22, 21, 52);
        w.build();
        return w.snapshot();
    });
}

} // namespace
} // namespace vesk::test
