// The ground clean-up at the end of the furnishing phase on a test world: grass slivers between
// the phase's pavings of different paint numbers, pockets of plain ground paved by their size,
// contacts and votes, and the debug lines of both passes.
#include "engine/map/grid.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnishing_phase.h"
#include "engine/realmap/build/place_rules.h"
#include "engine/realmap/build/yards.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/engine/realmap/osm_furnish_world.h"
#include "tests/support/child_process.h"
#include "tests/support/import_record_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmCellClass;

constexpr int kTidySize = 64;

// A 64 x 64 test world with an import record and the furnishing phase's working data over them.
struct GroundTidyWorld : OsmApplyWorld {
    ImportRecordBuilder record{kTidySize, kTidySize};
    engine::OsmFurnishing phase{vm(), grid(), state, {}, {}, engine::osmPathPaintContext(map(), state)};

    GroundTidyWorld() : OsmApplyWorld(OsmWorldShape{kTidySize, kTidySize}) { state.data = record.record; }

    std::uint16_t& flags(int x, int z) { return map().cellFlags[static_cast<std::size_t>(z * kTidySize + x)]; }
    void setCell(int x, int z, OsmCellClass cls, std::uint16_t f = 0) {
        cell(x, z) = static_cast<std::uint8_t>(cls);
        flags(x, z) = f;
    }
    // The ring of cells just outside x0..x1 by z0..z1.
    void ring(int x0, int z0, int x1, int z1, OsmCellClass cls, std::uint16_t f = 0) {
        for (int z = z0 - 1; z <= z1 + 1; ++z)
            for (int x = x0 - 1; x <= x1 + 1; ++x)
                if ((x < x0 || x > x1 || z < z0 || z > z1) && x >= 0 && z >= 0 && x < kTidySize && z < kTidySize)
                    setCell(x, z, cls, f);
    }
    // A yard painted by the phase under a paint number of its own (code 1).
    void yard(double x0, double z0, double x1, double z1) { engine::osmPaintPath(phase.paint, furnishRect(x0, z0, x1, z1), {}); }
    void tidy() {
        edit([&] {
            engine::osmTidyFurnishedGround(phase);
            return 0;
        });
    }
    // The cells of x0..x1 by z0..z1 whose flags are not `f`.
    int cellsOtherThan(int x0, int z0, int x1, int z1, std::uint16_t f) {
        int n = 0;
        for (int z = z0; z <= z1; ++z)
            for (int x = x0; x <= x1; ++x) n += flags(x, z) != f ? 1 : 0;
        return n;
    }
};

TEST(OsmGroundTidy, SliversBetweenDifferentYardsClose) {
    // Two yards of their own paint numbers; the first one's far column (x = 20) holds only paint
    // edges, so the plain strip x = 21, 22 lies between them: it closes in both columns.
    GroundTidyWorld two;
    two.yard(10, 10, 20, 20);
    two.yard(23, 10, 33, 20);
    two.tidy();
    EXPECT_EQ(two.cellsOtherThan(21, 10, 22, 19, 0x0009), 0);
    EXPECT_EQ(two.flags(21, 9), 0);
    EXPECT_EQ(two.flags(21, 21), 0);
    // Without VESK_DEBUG_OSM the passes log nothing.
    EXPECT_EQ(two.log().find("grass slivers"), std::string::npos);
    EXPECT_EQ(two.log().find("pockets of plain ground"), std::string::npos);

    // One yard of two parts under one paint number: the strip stays grass.
    GroundTidyWorld one;
    engine::osmPaintPolygons(one.phase.paint, {furnishRect(10, 10, 20, 20), furnishRect(23, 10, 33, 20)}, 1, {});
    one.tidy();
    EXPECT_EQ(one.cellsOtherThan(21, 10, 22, 19, 0), 0);

    // The scan covers the phase's rectangle (cells 10..12 here, the last holding paint edges) and
    // two cells around it: an earlier paving two cells past it closes a cell with the yard (a
    // tie, to the lower code); a water cell never closes, and a strip farther away is not looked
    // at.
    GroundTidyWorld near;
    near.yard(10, 10, 12, 12);
    for (int z : {10, 11}) {
        near.flags(16, z) = 0x000A;
        near.state.cellArea[static_cast<std::size_t>(z * kTidySize + 16)] = 7;
    }
    near.setCell(14, 10, OsmCellClass::Water, 0x2000);
    for (int z = 40; z < 44; ++z)
        for (int x : {40, 42}) {
            near.flags(x, z) = 0x000A;
            near.state.cellArea[static_cast<std::size_t>(z * kTidySize + x)] = x;
        }
    near.tidy();
    EXPECT_EQ(near.flags(14, 11), 0x0009);
    EXPECT_EQ(near.flags(13, 11), 0);
    EXPECT_EQ(near.flags(15, 11), 0);
    EXPECT_EQ(near.flags(14, 10), 0x2000);
    EXPECT_EQ(near.cellsOtherThan(41, 40, 41, 43, 0), 0);
}

TEST(OsmGroundTidy, PocketsPavedBySizeAndEdge) {
    struct Case {
        const char* what;
        std::function<void(GroundTidyWorld&)> build;
        int x0, z0, x1, z1;  // the pocket
        bool paved;
    };
    const Case cases[] = {
        {"900 cells among buildings", [](GroundTidyWorld& w) { w.ring(5, 5, 34, 34, OsmCellClass::Building); }, 5, 5, 34,
         34, true},
        {"901 cells",
         [](GroundTidyWorld& w) {
             w.ring(5, 5, 35, 34, OsmCellClass::Building);
             for (int z = 6; z <= 34; ++z) w.setCell(35, z, OsmCellClass::Building);
         },
         5, 5, 34, 34, false},
        {"closed streets and rails around",
         [](GroundTidyWorld& w) {
             w.ring(20, 20, 24, 22, OsmCellClass::Road, 0x0F00);
             for (int x = 19; x <= 25; ++x) w.setCell(x, 23, OsmCellClass::Rail);
         },
         20, 20, 24, 22, true},
        {"touching the map edge",
         [](GroundTidyWorld& w) {
             w.ring(0, 5, 9, 14, OsmCellClass::Building);
         },
         0, 5, 9, 14, false},
        // A street cell whose four flag bits are not all set is plain ground: the pocket runs out.
        {"open street in the ring",
         [](GroundTidyWorld& w) {
             w.ring(20, 20, 24, 22, OsmCellClass::Road, 0x0F00);
             w.setCell(25, 21, OsmCellClass::Road, 0x0700);
         },
         20, 20, 24, 22, false},
        // Two of eight contacts are water: three quarters are city.
        {"three quarters city",
         [](GroundTidyWorld& w) {
             w.ring(30, 30, 31, 31, OsmCellClass::Building);
             w.setCell(29, 30, OsmCellClass::Water, 0x2000);
             w.setCell(29, 31, OsmCellClass::Water, 0x2000);
         },
         30, 30, 31, 31, true},
        {"less than three quarters",
         [](GroundTidyWorld& w) {
             w.ring(30, 30, 31, 31, OsmCellClass::Building);
             w.setCell(29, 30, OsmCellClass::Water, 0x2000);
             w.setCell(29, 31, OsmCellClass::Water, 0x2000);
             w.setCell(30, 29, OsmCellClass::Water, 0x2000);
         },
         30, 30, 31, 31, false},
        {"inside a park",
         [](GroundTidyWorld& w) {
             w.ring(30, 30, 31, 31, OsmCellClass::Building);
             for (int z = 30; z <= 31; ++z)
                 for (int x = 30; x <= 31; ++x) w.record.green(x, z);
         },
         30, 30, 31, 31, false},
        // Twelve contacts, one of them green: eleven city ones are enough; a two-cell pocket's six are not.
        {"touching a park, long",
         [](GroundTidyWorld& w) {
             w.ring(30, 30, 34, 30, OsmCellClass::Building);
             w.setCell(29, 30, OsmCellClass::Free);
             w.record.green(29, 30);
         },
         30, 30, 34, 30, true},
        {"touching a park, short",
         [](GroundTidyWorld& w) {
             w.ring(30, 30, 31, 30, OsmCellClass::Building);
             w.setCell(32, 30, OsmCellClass::Free);
             w.record.green(32, 30);
         },
         30, 30, 31, 30, false},
    };
    for (const Case& c : cases) {
        GroundTidyWorld w;
        c.build(w);
        w.tidy();
        const int cells = (c.x1 - c.x0 + 1) * (c.z1 - c.z0 + 1);
        EXPECT_EQ(w.cellsOtherThan(c.x0, c.z0, c.x1, c.z1, 0x000A), c.paved ? 0 : cells) << c.what;
        if (!c.paved) continue;
        // The phase's rectangle takes the paved cells in, for the commit.
        EXPECT_LE(w.phase.paint.minCell[0], c.x0) << c.what;
        EXPECT_LE(w.phase.paint.minCell[1], c.z0) << c.what;
        EXPECT_GE(w.phase.paint.maxCell[0], c.x1) << c.what;
        EXPECT_GE(w.phase.paint.maxCell[1], c.z1) << c.what;
    }
}

TEST(OsmGroundTidy, PaintedNeighboursVoteForThePocketsCode) {
    struct Case {
        std::vector<std::uint16_t> codes;  // of the six neighbours of the two-cell pocket; 0xFF: a building
        std::uint16_t code;
    };
    const Case cases[] = {
        {{1, 1, 1, 2, 2, 2}, 2},
        {{1, 1, 3, 3, 0xFF, 0xFF}, 1},
        {{3, 3, 3, 2, 2, 0}, 3},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 2},
        {{0, 0, 2, 2, 0xFF, 0xFF}, 2},
        {{5, 6, 6, 0xFF, 0xFF, 5}, 5},
    };
    const int nx[] = {9, 12, 10, 11, 10, 11};
    const int nz[] = {10, 10, 9, 9, 11, 11};
    for (const Case& c : cases) {
        GroundTidyWorld w;
        for (int i = 0; i < 6; ++i) {
            if (c.codes[i] == 0xFF) w.setCell(nx[i], nz[i], OsmCellClass::Building);
            else w.flags(nx[i], nz[i]) = static_cast<std::uint16_t>(0x0008 | c.codes[i]);
        }
        w.flags(10, 10) = 0x0114;  // bits 4 and 8 stay, the unmarked paint value goes
        w.tidy();
        EXPECT_EQ(w.flags(10, 10), 0x0118 | c.code) << c.codes[0] << c.codes[2];
        EXPECT_EQ(w.flags(11, 10), 0x0008 | c.code) << c.codes[0] << c.codes[2];
    }
    // A paint-edge record in the pocket goes; one on a closed street beside it votes.
    GroundTidyWorld w;
    w.ring(10, 10, 11, 10, OsmCellClass::Building);
    w.setCell(12, 10, OsmCellClass::Road, 0x0F00);
    w.map().paintEdges[(10u << 16) | 12u] = engine::PaintEdge{4};
    w.setCell(11, 10, OsmCellClass::Paved);
    w.map().paintEdges[(10u << 16) | 11u] = engine::PaintEdge{6};
    w.tidy();
    EXPECT_EQ(w.flags(10, 10), 0x0008 | 4);
    EXPECT_EQ(w.flags(11, 10), 0x0008 | 4);
    EXPECT_EQ(w.map().paintEdges.count((10u << 16) | 11u), 0u);
    EXPECT_EQ(w.map().paintEdges.count((10u << 16) | 12u), 1u);
}

// The debug lines; run with VESK_DEBUG_OSM in a process of their own, which sets the cell and
// pocket switches before anything reads them.
TEST(OsmGroundTidyDebug, CellsPocketsAndCounts) {
    if (!test::isChildProcess()) return;
    ::setenv("VESK_DEBUG_OSM_CELLS", "50,41;-88,-88;500,500", 1);
    ::setenv("VESK_DEBUG_OSM_POCKETS", "-30,-30,20", 1);
    GroundTidyWorld w;
    w.yard(40, 40, 48, 56);
    w.yard(50, 40, 58, 56);
    w.setCell(2, 2, OsmCellClass::Road, 0x0F00);
    w.ring(5, 5, 35, 35, OsmCellClass::Building);
    w.ring(10, 45, 11, 46, OsmCellClass::Building);
    const std::vector<std::uint16_t> before = w.map().cellFlags;
    w.tidy();
    // Every cell changed but the paved pocket's is a closed sliver (the gap between the yards and
    // a few of their edge cells).
    int changed = 0;
    for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != w.map().cellFlags[i] ? 1 : 0;
    ASSERT_GE(changed - 4, 32);
    const std::string log = w.log();
    const std::string slivers = "osm: " + std::to_string(changed - 4) + " grass slivers by the yards' paving closed\n";
    const char* const lines[] = {
        "osm: cell at 50,41: flags 0009 edge 1 allow 1 green 0 urban 0 open 0\n",
        "osm: cell at -88,-88: flags 0f00 edge 0 allow 0 green 0 urban 1 open 0\n",
        "osm: pocket left at -36,-36: 961 cells, edge 0, urban 124 other 0 (green 0)\n",
        "osm: 1 pockets of plain ground paved (4 cells)\n",
        slivers.c_str(),
    };
    std::size_t at = 0;
    for (const char* line : lines) {
        const std::size_t found = log.find(line);
        ASSERT_NE(found, std::string::npos) << line << log;
        EXPECT_GE(found, at) << line;
        at = found;
    }
    EXPECT_EQ(log.find("cell at 500"), std::string::npos);
}

} // namespace
} // namespace vesk::test
