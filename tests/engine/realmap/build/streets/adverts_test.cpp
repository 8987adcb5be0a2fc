// Wall posters, billboards and advertising columns along hand-made street curves in built-up
// cells, on a real engine's grid.
#include "engine/realmap/apply_state.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/streets/dressing.h"
#include "tests/engine/realmap/osm_street_world.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

namespace {

using engine::OsmCellClass;

engine::OsmAdvertCounts advertsIn(OsmStreetWorld& w) {
    return w.edit([&] { return engine::osmPlaceStreetAdverts(w.vm(), w.grid(), w.state); });
}

// What lies beside the street's pavement on its upper side.
enum class AdvertRow {
    None,         // no buildings anywhere: not built up
    WallGaps,     // row 36: every third cell a building; rows 37..44 buildings
    OpenGround,   // rows 36..38 free; rows 39..44 buildings
    ObjectGaps,   // as OpenGround, but every third cell of row 36 holds an object
};

// A street of `kind` along x through cell row 32 (half a cell off the cell raster along x), its
// cells rows 28..35 marked as street, and the lower side built over (rows 19..27).
void advertStreet(OsmStreetWorld& w, int kind, AdvertRow row) {
    w.street(2.5, 32, 62.5, 32, kind);
    w.mark(0, 28, 63, 35, OsmCellClass::Road);
    if (row == AdvertRow::None) return;
    w.mark(0, 19, 63, 27, OsmCellClass::Building);
    if (row == AdvertRow::WallGaps) {
        w.mark(0, 37, 63, 44, OsmCellClass::Building);
        for (int x = 0; x < 64; x += 3) w.mark(x, 36, x, 36, OsmCellClass::Building);
    } else {
        w.mark(0, 39, 63, 44, OsmCellClass::Building);
        if (row == AdvertRow::ObjectGaps)
            for (int x = 0; x < 64; x += 3) w.mark(x, 36, x, 36, OsmCellClass::Object);
    }
}

void advertTemplates(OsmStreetWorld& w, const std::vector<const char*>& names) {
    for (const char* name : names) w.thing(name);
}

double advertClosestPair(const std::vector<FurnishedThing>& things) {
    double best = 1e9;
    for (std::size_t i = 0; i < things.size(); ++i)
        for (std::size_t j = i + 1; j < things.size(); ++j)
            best = std::min(best, std::hypot(things[i].x - things[j].x, things[i].z - things[j].z));
    return best;
}

TEST(OsmStreetAdverts, WallPostersBesideBuildingsPastThePavement) {
    struct Case {
        const char* what;
        int kind;
        AdvertRow row;
        bool some;          // posters expected at all
        bool fromWallList;  // some of them from the wall-poster list
    };
    const Case cases[] = {
        {"large road", 1, AdvertRow::WallGaps, true, true},
        {"small road: posters list only", 0, AdvertRow::WallGaps, true, false},
        {"not built up", 1, AdvertRow::None, false, false},
        {"no building beside the free cell", 1, AdvertRow::OpenGround, false, false},
    };
    for (const Case& c : cases) {
        OsmStreetWorld w;
        advertTemplates(w, {"street-ad-01", "street-ad-02", "wallad-01"});
        advertStreet(w, c.kind, c.row);
        const std::vector<std::uint8_t> before = w.state.cells;
        const engine::OsmAdvertCounts n = advertsIn(w);
        const std::vector<FurnishedThing> posters = w.things();
        EXPECT_EQ(n.wallPosters, static_cast<int>(posters.size())) << c.what;
        EXPECT_EQ(n.billboards + n.columns, 0) << c.what;
        EXPECT_EQ(!posters.empty(), c.some) << c.what;
        if (posters.size() > 1) EXPECT_GE(advertClosestPair(posters), 10.0) << c.what;
        bool wallList = false;
        for (const FurnishedThing& t : posters) {
            wallList = wallList || t.name == "wallad-01";
            // On the first free cell past the pavement, its centre, with a building along the street.
            EXPECT_NEAR(t.z, 36.5, 1e-4) << c.what;
            EXPECT_NEAR(t.x - std::floor(t.x), 0.5, 1e-4) << c.what;
            const int x = static_cast<int>(std::floor(t.x));
            EXPECT_EQ(before[static_cast<std::size_t>(36 * 64 + x)], 0) << c.what;
            EXPECT_TRUE(before[static_cast<std::size_t>(36 * 64 + x - 1)] == 3 || before[static_cast<std::size_t>(36 * 64 + x + 1)] == 3)
                << c.what;
            EXPECT_EQ(w.cell(x, 36), static_cast<std::uint8_t>(OsmCellClass::Object)) << c.what;
        }
        EXPECT_EQ(wallList, c.fromWallList) << c.what;
    }
}

TEST(OsmStreetAdverts, BillboardsOnOpenGroundBesideLargerStreets) {
    struct Case {
        const char* what;
        int kind;
        std::vector<const char*> names;
        bool some;
        double z;  // q + 0.4: the walk starts half a cell past the half width (4 or 5 cells)
        AdvertRow row = AdvertRow::OpenGround;
    };
    const Case cases[] = {
        {"large road", 1, {"cityad-03", "street-ad-01"}, true, 36.9},
        {"avenue", 2, {"cityad-03"}, true, 37.9},
        {"small road", 0, {"cityad-03", "street-ad-01"}, false, 0},
        {"no billboard known", 1, {"street-ad-01"}, false, 0},
        {"a cell along the street taken", 1, {"cityad-03"}, false, 0, AdvertRow::ObjectGaps},
    };
    for (const Case& c : cases) {
        OsmStreetWorld w;
        advertTemplates(w, c.names);
        advertStreet(w, c.kind, c.row);
        const engine::OsmAdvertCounts n = advertsIn(w);
        const std::vector<FurnishedThing> boards = thingsNamed(w.things(), "cityad");
        EXPECT_EQ(n.billboards, static_cast<int>(boards.size())) << c.what;
        EXPECT_EQ(!boards.empty(), c.some) << c.what;
        if (boards.size() > 1) EXPECT_GE(advertClosestPair(boards), 45.0) << c.what;
        for (const FurnishedThing& t : boards) EXPECT_NEAR(t.z, c.z, 1e-4) << c.what << ": 0.4 out from the free cell";
        EXPECT_EQ(n.wallPosters, 0) << c.what;
    }
}

// A four-arm junction of small roads (arms of 30 units) at cell (cx, cz) with buildings in its
// four corners, 4 cells and more from the centre on both axes.
void advertJunction(OsmStreetWorld& w, int cx, int cz, std::vector<float> degrees) {
    for (float a : degrees) w.arm(cx, cz, a, 30, 0);
    for (int z = cz - 12; z <= cz + 12; ++z)
        for (int x = cx - 12; x <= cx + 12; ++x)
            if (std::abs(x - cx) >= 4 && std::abs(z - cz) >= 4) w.cell(x, z) = static_cast<std::uint8_t>(OsmCellClass::Building);
}

// The junction centres (on cells 20..44) whose hash lets a column stand, and those whose does not.
struct ColumnCentres {
    engine::OsmPoint yes, no;
};
ColumnCentres columnCentres() {
    ColumnCentres c{{-1, -1}, {-1, -1}};
    for (int z = 20; z <= 44; ++z)
        for (int x = 20; x <= 44; ++x) {
            const std::uint64_t key = static_cast<std::uint64_t>(x * 16) * 7 + static_cast<std::uint64_t>(z * 16) * 13;
            engine::OsmPoint& slot = (engine::osmFmix64(key) & 3) == 0 ? c.yes : c.no;
            if (slot.x < 0) slot = {static_cast<double>(x), static_cast<double>(z)};
        }
    return c;
}

TEST(OsmStreetAdverts, ColumnsAtSomeBuiltUpJunctions) {
    const ColumnCentres centres = columnCentres();
    ASSERT_GE(centres.yes.x, 0);
    ASSERT_GE(centres.no.x, 0);
    struct Case {
        const char* what;
        engine::OsmPoint centre;
        std::vector<float> degrees;
        bool builtUp;
        int columns;
    };
    const Case cases[] = {
        {"four arms", centres.yes, {0, 90, 180, 270}, true, 1},
        {"the hash says no", centres.no, {0, 90, 180, 270}, true, 0},
        {"not built up", centres.yes, {0, 90, 180, 270}, false, 0},
        {"first two arms adjacent", centres.yes, {-90, 0, 90}, true, 1},
        {"first two arms opposite", centres.yes, {-90, 90, 180}, true, 0},
    };
    for (const Case& c : cases) {
        OsmStreetWorld w;
        advertTemplates(w, {"ad-pole"});
        const int cx = static_cast<int>(c.centre.x), cz = static_cast<int>(c.centre.z);
        if (c.builtUp) advertJunction(w, cx, cz, c.degrees);
        else
            for (float a : c.degrees) w.arm(cx, cz, a, 30, 0);
        EXPECT_EQ(advertsIn(w).columns, c.columns) << c.what;
        const std::vector<FurnishedThing> columns = w.things();
        ASSERT_EQ(static_cast<int>(columns.size()), c.columns) << c.what;
        if (columns.empty()) continue;
        // In the corner between the arms at -90 and 0 degrees: 0.4 x 6 + radius 7 out, in cells of 3.
        const double r = 9.4 / 3 / std::sqrt(2.0);
        EXPECT_NEAR(columns.front().x, cx + r, 1e-4) << c.what;
        EXPECT_NEAR(columns.front().z, cz - r, 1e-4) << c.what;
        EXPECT_EQ(columns.front().name, "ad-pole");
    }
}

TEST(OsmStreetAdverts, EmptyListDropsOnlyItsKindAndSummaryLine) {
    // No poster is known: billboards still stand, and the line counts no posters.
    OsmStreetWorld w;
    advertTemplates(w, {"cityad-02", "old-ad-pole"});
    advertStreet(w, 1, AdvertRow::OpenGround);
    engine::OsmAdvertCounts n;
    const std::string log = logOf([&] { n = advertsIn(w); });
    EXPECT_GT(n.billboards, 0);
    EXPECT_EQ(n.wallPosters + n.columns, 0);
    EXPECT_TRUE(has(log, "osm: advertising: 0 posters on side walls, " + std::to_string(n.billboards) +
                             " billboards, 0 advertising columns\n"))
        << log;

    // Only the second column name is known: the columns stand without any other list.
    const ColumnCentres centres = columnCentres();
    OsmStreetWorld j;
    advertTemplates(j, {"old-ad-pole"});
    advertJunction(j, static_cast<int>(centres.yes.x), static_cast<int>(centres.yes.z), {0, 90, 180, 270});
    EXPECT_EQ(advertsIn(j).columns, 1);
    EXPECT_EQ(furnishedCount(j.things(), "old-ad-pole"), 1);

    OsmStreetWorld none;
    advertTemplates(none, {"cityad-02", "street-ad-01", "wallad-01", "ad-pole"});
    advertStreet(none, 1, AdvertRow::None);
    const std::string empty = logOf([&] { advertsIn(none); });
    EXPECT_TRUE(has(empty, "osm: advertising: 0 posters on side walls, 0 billboards, 0 advertising columns\n")) << empty;
    EXPECT_TRUE(none.things().empty());
    none.state.gridRoads = true;
    EXPECT_FALSE(has(logOf([&] { advertsIn(none); }), "advertising")) << "grid-road mode logs nothing";
}

} // namespace
} // namespace vesk::test
