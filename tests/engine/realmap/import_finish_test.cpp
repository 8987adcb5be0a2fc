// The last steps of the import: water cells, the shore field and ground heights, trees by kind,
// building zones with castle grounds and palace wings, and the rows of wall-to-wall buildings.
#include "engine/realmap/import_finish.h"

#include "core/env_var.h"
#include "engine/realmap/classification.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace vesk;
using engine::ImportData;
using engine::OsmBuilding;
using engine::OsmPoint;
using engine::OsmSegment;
using engine::OsmTreeKind;
using engine::OsmWorkingLists;

namespace {

// Only waterCells is sized here, since finWater indexes it even when a step writes no water. The
// cast comes before the multiplication so the cell count is computed as size_t. riverDistance and
// drawnWaterCells stay empty until osmPostProcess fills them, so finCorner and finDrawn may be
// called only after a run with kOsmWater.
ImportData finRecord(int width, int length, int flags, double metresPerCell = 2.5) {
    ImportData d;
    d.width = width;
    d.length = length;
    d.flags = flags;
    d.metresPerCell = metresPerCell;
    d.waterCells.assign(static_cast<std::size_t>(width) * length, 0);
    return d;
}

// The closed outline's edges.
std::vector<OsmSegment> finRing(const std::vector<OsmPoint>& points) {
    std::vector<OsmSegment> edges;
    // The modulo joins the last point back to the first, so n points give n edges and an empty
    // outline gives none. Without that closing edge the even-odd crossing count would be wrong for
    // rows that pass the gap.
    for (std::size_t i = 0; i < points.size(); ++i) edges.push_back({points[i], points[(i + 1) % points.size()]});
    return edges;
}

// The corners run around the box, so finRing makes its four sides and no diagonals. A cell belongs
// to an area when its centre does: a box from 8 to 12 holds the centres 8.5 to 11.5, which are
// cells 8..11.
std::vector<OsmPoint> finBox(double x0, double z0, double x1, double z1) { return {{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}}; }

// Several rings share one flat edge list with no marks between them. Even-odd counting needs no
// more than that, and it lets an inner ring cut a hole simply by being appended.
void finAppend(std::vector<OsmSegment>& to, const std::vector<OsmSegment>& edges) { to.insert(to.end(), edges.begin(), edges.end()); }

// Cells are stored row by row, z first: on a grid 20 wide, cell (3, 2) is entry 43.
int finWater(const ImportData& d, int x, int z) { return d.waterCells[static_cast<std::size_t>(z) * d.width + x]; }
// The field uses the same row layout as the cells, but its values belong to grid corners: entry
// (x, z) is the corner where cells x-1 and x meet cells z-1 and z.
float finCorner(const ImportData& d, int x, int z) { return d.riverDistance[static_cast<std::size_t>(z) * d.width + x]; }
int finDrawn(const ImportData& d, int x, int z) { return d.drawnWaterCells[static_cast<std::size_t>(z) * d.width + x]; }

std::size_t finWaterCount(const ImportData& d) {
    std::size_t n = 0;
    // Cells hold 0 or 1, so their sum is the number of water cells.
    for (auto w : d.waterCells) n += w;
    return n;
}

// Runs the clean-up steps as the import does.
std::string finPostProcess(ImportData& d, OsmWorkingLists& lists, const std::vector<double>& heights = {}) {
    // An empty height list stands for an import without height data, which the pond and low-ground
    // rules treat differently from flat ground. The returned log lets tests check figures that are
    // not stored in the record.
    return test::logOf([&] { engine::osmPostProcess(d, lists, heights); });
}

} // namespace

// ---- water cells --------------------------------------------------------------------------------

// A 20 x 20 grid whose last row lies at 0 m (the lowest 2 %) and the rest at `ground`, with a
// small pond (8..12 square) on it.
TEST(OsmWaterCells, PondsHighOverTheWaterLevelBecomeBasins) {
    struct Case {
        double ground;
        bool basin;
    };
    // The limit lies above 2 m and below 3 m over the water level: 3.0 makes a basin, while 2.0
    // still counts as an ordinary pond.
    for (const Case c : {Case{3.0, true}, Case{1.0, false}, Case{2.0, false}}) {
        SCOPED_TRACE(c.ground);
        ImportData d = finRecord(20, 20, engine::kOsmWater);
        std::vector<double> heights(400, c.ground);
        // One row is 20 of 400 cells, or 5 %, so it more than fills the lowest 2 % (8 cells) and
        // the water level comes out at exactly 0 m.
        for (int x = 0; x < 20; ++x) heights[19 * 20 + x] = 0;
        OsmWorkingLists lists;
        const std::vector<OsmPoint> pond = finBox(8, 8, 12, 12);
        lists.smallPonds.push_back({pond, finRing(pond)});
        const std::string log = finPostProcess(d, lists, heights);
        EXPECT_TRUE(test::has(log, std::string("] osm: 1 small ponds, ") + (c.basin ? "1" : "0") +
                                       " of them high over the water level: ornamental basins\n"))
            << log;
        // A basin replaces the water instead of adding to it: the pond's outline becomes a paved
        // area, a piece of furniture goes to its middle, (8 + 12) / 2 = 10 both ways, and no cell
        // turns to water. Areas and labels are parallel lists, so both must grow together.
        if (c.basin) {
            ASSERT_EQ(d.pavedAreas.size(), 1u);
            EXPECT_EQ(d.pavedAreas[0].kind, 2);
            ASSERT_EQ(d.pavedAreaLabels.size(), 1u);
            EXPECT_EQ(d.pavedAreaLabels[0], "basin");
            ASSERT_EQ(d.furniturePoints.size(), 1u);
            EXPECT_EQ(d.furniturePoints[0].kind, 0);
            EXPECT_DOUBLE_EQ(d.furniturePoints[0].x, 10);
            EXPECT_DOUBLE_EQ(d.furniturePoints[0].z, 10);
            EXPECT_EQ(finWaterCount(d), 0u);
        } else {
            EXPECT_TRUE(d.pavedAreas.empty());
            EXPECT_TRUE(d.furniturePoints.empty());
            EXPECT_EQ(finWaterCount(d), 16u);  // cells 8..11 both ways
            EXPECT_EQ(finWater(d, 8, 8), 1);
            EXPECT_EQ(finWater(d, 12, 12), 0);
        }
    }
}

TEST(OsmWaterCells, ABasinInTheOuterRingHasNoFountainAndNoHeightsMeansNoBasin) {
    std::vector<double> heights(400, 5);
    for (int x = 0; x < 20; ++x) heights[19 * 20 + x] = 0;
    const std::vector<OsmPoint> corner = finBox(0, 0, 1.8, 1.8);  // middle 0.9: in the outer ring
    {
        // The ground is 5 m over the water level, so this pond does become a basin. Only the
        // furniture is left out, because the middle at 0.9 falls in cell 0, on the rim of the
        // grid.
        ImportData d = finRecord(20, 20, engine::kOsmWater);
        OsmWorkingLists lists;
        lists.smallPonds.push_back({corner, finRing(corner)});
        finPostProcess(d, lists, heights);
        EXPECT_EQ(d.pavedAreas.size(), 1u);
        EXPECT_TRUE(d.furniturePoints.empty());
    }
    {
        ImportData d = finRecord(20, 20, engine::kOsmWater);
        OsmWorkingLists lists;
        lists.smallPonds.push_back({corner, finRing(corner)});
        // The pond is the same as above and only the heights are missing, so the difference in
        // outcome comes from them alone. Cell (0, 0) is water because its centre (0.5, 0.5) lies
        // inside the 1.8 box.
        finPostProcess(d, lists);  // no heights: every pond is water
        EXPECT_TRUE(d.pavedAreas.empty());
        EXPECT_EQ(finWater(d, 0, 0), 1);
    }
}

TEST(OsmWaterCells, WaterAreasFillByTheEvenOddRule) {
    ImportData d = finRecord(20, 20, engine::kOsmWater);
    OsmWorkingLists lists;
    finAppend(lists.waterEdges, finRing(finBox(2, 2, 18, 18)));
    // A ray to the right from the centre of cell (10, 10) crosses the island's side at x = 12 and
    // the lake's at x = 18. Two crossings are even, so the cell is dry. From cell (7, 10) it
    // crosses x = 8, 12 and 18, an odd number, so that cell is water.
    finAppend(lists.waterEdges, finRing(finBox(8, 8, 12, 12)));  // the island, an inner ring
    finPostProcess(d, lists);
    EXPECT_EQ(finWater(d, 1, 1), 0);
    EXPECT_EQ(finWater(d, 2, 2), 1);
    EXPECT_EQ(finWater(d, 17, 17), 1);
    EXPECT_EQ(finWater(d, 18, 18), 0);
    EXPECT_EQ(finWater(d, 7, 10), 1);
    EXPECT_EQ(finWater(d, 10, 10), 0);
    EXPECT_EQ(finWaterCount(d), 16u * 16 - 4 * 4);
}

TEST(OsmWaterCells, RiversPaintTheCellsWithinHalfTheirWidth) {
    ImportData d = finRecord(20, 20, engine::kOsmWater);
    OsmWorkingLists lists;
    // The centres of rows 9 and 10 lie at z 9.5 and 10.5, exactly 0.5 from the line, so the limit
    // must include equality. With a strict comparison this river would paint nothing. Sixteen
    // columns in two rows make the 32 cells counted below.
    lists.rivers.push_back({{{2, 10}, {18, 10}}, 1.0});  // 1 cell wide: 0.5 either side
    lists.rivers.push_back({{{5, 3}}, 8.0});              // one point: no river
    finPostProcess(d, lists);
    for (int x = 2; x < 18; ++x) {
        EXPECT_EQ(finWater(d, x, 9), 1) << x;
        EXPECT_EQ(finWater(d, x, 10), 1) << x;
    }
    EXPECT_EQ(finWater(d, 1, 9), 0);    // centre 0.71 from the line's end
    EXPECT_EQ(finWaterCount(d), 32u);   // nothing from the one-point river
}

// A coastline across a 20 x 20 grid along z = 10: the sea lies right of the drawn direction.
TEST(OsmWaterCells, TheSeaFloodsFromTheWaterSideOfTheCoastline) {
    // The cells under the coastline act as a barrier to the flood and are not counted as sea. With
    // x to the east and z to the south, the right-hand side of an eastward line is the south.
    struct Case {
        const char* name;
        std::vector<OsmPoint> coast;
        std::size_t seaCells;
        int waterAtNorth, waterAtSouth, waterOnCoast;
    };
    // The barrier is row 10, so the first case floods rows 11..19 (9 * 20 = 180 cells) and the
    // reversed one rows 0..9 (200 cells). The short coast blocks only cells 0..10 of the row, 11
    // in number, and the flood passes its end and takes the other 389. The long segment must give
    // the same result as the first case, although stepping along it cell by cell would take about
    // 2e12 steps.
    const std::vector<Case> cases = {
        {"drawn west to east: the sea in the south", {{-5, 10}, {8, 10}, {25, 10}}, 9 * 20, 0, 1, 0},
        {"drawn the wrong way: the land floods", {{25, 10}, {8, 10}, {-5, 10}}, 10 * 20, 1, 0, 0},
        {"stops short: the sea runs round its end", {{-5, 10}, {10, 10}}, 400 - 11, 1, 1, 1},
        {"one segment far longer than the grid", {{-1e12, 10}, {1e12, 10}}, 9 * 20, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportData d = finRecord(20, 20, engine::kOsmWater);
        OsmWorkingLists lists;
        // A coast is an open line, so n points give n - 1 edges. finRing would add an edge back
        // from the end to the start.
        for (std::size_t i = 0; i + 1 < c.coast.size(); ++i) lists.coastEdges.push_back({c.coast[i], c.coast[i + 1]});
        const std::string log = finPostProcess(d, lists);
        EXPECT_TRUE(test::has(log, "] osm: sea " + std::to_string(c.seaCells) + " cells\n")) << log;
        EXPECT_EQ(finWater(d, 3, 2), c.waterAtNorth);
        // The probes at x = 3 stand clear of the short coast's end at x = 10, so in that case the
        // water there can only have come around the end.
        EXPECT_EQ(finWater(d, 3, 17), c.waterAtSouth);
        EXPECT_EQ(finWater(d, 3, 10), c.waterOnCoast);  // a barrier cell with sea on two sides is water
    }
}

TEST(OsmWaterCells, BarrierCellsBetweenSeaCellsBecomeWater) {
    // A diagonal coastline: its stair of barrier cells has sea on two sides at each step.
    ImportData d = finRecord(20, 20, engine::kOsmWater);
    OsmWorkingLists lists;
    // The line is z = x + 0.5 and starts and ends outside the grid, so the flood cannot run around
    // an end. What water appears on the far side of the barrier would show a leak in the stair.
    lists.coastEdges.push_back({{-2.5, -2}, {22.5, 23}});
    const std::string log = finPostProcess(d, lists);
    ASSERT_TRUE(test::has(log, "] osm: sea ")) << log;
    // The text searched for is 11 characters long, so the number starts right after it, and stoul
    // stops at the blank that follows the digits. The ASSERT above guarantees that find succeeds.
    std::size_t seaFromLog = std::stoul(log.substr(log.find("] osm: sea ") + 11));
    EXPECT_GT(finWaterCount(d), seaFromLog);  // barrier cells count as water, not as sea
}

TEST(OsmWaterCells, WithoutCoastlineLowGroundIsSea) {
    ImportData d = finRecord(20, 20, engine::kOsmWater);
    std::vector<double> heights(400, 3);
    // The limit is strict: -10.5 m is sea and exactly -10 m is land. This rule marks cells one by
    // one without a flood, so a lone low cell is enough and no sea line reaches the log.
    heights[5 * 20 + 5] = -10.5;
    heights[6 * 20 + 6] = -10;  // not below
    OsmWorkingLists lists;
    const std::string log = finPostProcess(d, lists, heights);
    EXPECT_EQ(finWater(d, 5, 5), 1);
    EXPECT_EQ(finWater(d, 6, 6), 0);
    EXPECT_EQ(finWaterCount(d), 1u);
    EXPECT_FALSE(test::has(log, "osm: sea"));
}

TEST(OsmWaterCells, PavedPlacesDryTheCellsTheyCoverWholly) {
    ImportData d = finRecord(20, 20, engine::kOsmWater);
    OsmWorkingLists lists;
    finAppend(lists.waterEdges, finRing(finBox(0, 0, 20, 20)));  // a harbour over everything
    // The box covers cells 5..9 completely, while cell 4 (from 4 to 5) and cell 10 (from 10 to 11)
    // each stick out by half. Those stay water, so 5 * 5 = 25 cells dry and the quay's edge still
    // meets the harbour.
    d.pavedAreas.push_back({{finBox(4.5, 4.5, 10.5, 10.5)}, 2});
    d.pavedAreaLabels.push_back("?");
    // This square is just as large as the first and differs only in its kind, so the water left
    // beneath it shows that the kind decides whether an area dries cells.
    d.pavedAreas.push_back({{finBox(12.5, 12.5, 18.5, 18.5)}, 0x102});  // a pedestrian street's strip
    d.pavedAreaLabels.push_back("?");
    finPostProcess(d, lists);
    for (int z = 5; z <= 9; ++z)
        for (int x = 5; x <= 9; ++x) EXPECT_EQ(finWater(d, x, z), 0) << x << "," << z;
    EXPECT_EQ(finWater(d, 4, 7), 1);   // partly covered
    EXPECT_EQ(finWater(d, 10, 7), 1);
    EXPECT_EQ(finWater(d, 15, 15), 1); // under the strip
    EXPECT_EQ(finWaterCount(d), 400u - 25);
}

TEST(OsmWaterCells, WithoutTheWaterOptionNothingIsWater) {
    ImportData d = finRecord(20, 20, engine::kOsmTrees);
    OsmWorkingLists lists;
    finAppend(lists.waterEdges, finRing(finBox(2, 2, 18, 18)));
    // Both sources of water are offered, a lake outline and ground at -20 m, well below the -10 m
    // limit. Without kOsmWater neither may act, and the shore field and drawn cells are not even
    // allocated.
    finPostProcess(d, lists, std::vector<double>(400, -20));
    EXPECT_EQ(finWaterCount(d), 0u);
    EXPECT_TRUE(d.riverDistance.empty());
    EXPECT_TRUE(d.drawnWaterCells.empty());
}

// ---- shore field and ground heights ---------------------------------------------------------------

TEST(OsmShoreField, DistancesAroundALake) {
    ImportData d = finRecord(40, 40, engine::kOsmWater);
    OsmWorkingLists lists;
    finAppend(lists.waterEdges, finRing(finBox(10, 10, 30, 30)));
    const std::string log = finPostProcess(d, lists);
    struct Corner {
        int x, z;
        float value;
    };
    // Values are signed distances in cells to the nearest edge, positive on land and negative in
    // water, clamped to 4 either way. Corner (8, 20) is 2 from the side at x = 10; corner (20, 20)
    // is 10 from each side and is cut to -4; corner (37, 37) is about 9.9 from the lake's corner
    // and is cut to 4.
    for (const Corner c : {Corner{8, 20, 2.0f}, Corner{12, 20, -2.0f}, Corner{20, 20, -4.0f}, Corner{2, 20, 4.0f},
                           Corner{20, 7, 3.0f}, Corner{20, 29, -1.0f}, Corner{37, 37, 4.0f}, Corner{10, 20, 0.0f}})
        EXPECT_FLOAT_EQ(finCorner(d, c.x, c.z), c.value) << c.x << "," << c.z;
    // Corner (10, 20) lies on the edge: two water cells of its four leave its 0 alone.
    EXPECT_TRUE(test::has(log, "] osm: shore: 400 water cells, ")) << log;
    EXPECT_TRUE(test::has(log, ", 0 rivers, 4 area edges\n")) << log;
}

TEST(OsmShoreField, RiversAndTheWaterCellsAroundCorners) {
    struct Case {
        const char* name;
        double lineZ;
        double width;
        bool paved;  // the river's cells cut out by a paved square
        std::vector<std::pair<std::pair<int, int>, float>> corners;
    };
    // A corner's value is its distance to the river's line less half the width, again clamped to
    // 4. For the line at z = 20, corner row 18 gives 2 - 1.5 = 0.5 and row 27 gives 5.5, cut to 4.
    // In the paved case the line alone would give -1.5 and -0.5, but a corner whose four cells are
    // dry is lifted to 0.6, so the ground does not sink under the paving.
    const std::vector<Case> cases = {
        {"3 cells wide on a corner row", 20, 3, false, {{{20, 20}, -1.5f}, {{20, 18}, 0.5f}, {{20, 25}, 3.5f}, {{20, 27}, 4.0f}}},
        {"3 cells wide between corner rows", 20.5, 3, false, {{{20, 19}, 0.0f}, {{20, 22}, 0.0f}, {{20, 20}, -1.0f}}},
        {"paved over", 20, 3, true, {{{20, 20}, 0.6f}, {{20, 19}, 0.6f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportData d = finRecord(40, 40, engine::kOsmWater);
        OsmWorkingLists lists;
        // The line runs 3 cells past the grid on either side, so the corners tested are measured
        // against the river's length and not its ends.
        lists.rivers.push_back({{{-3, c.lineZ}, {43, c.lineZ}}, c.width});
        if (c.paved) {
            // The square covers cells 10..29 by 15..24 completely, which takes in the four cells
            // around each corner checked, (20, 19) and (20, 20).
            d.pavedAreas.push_back({{finBox(9.5, 14.5, 30.5, 25.5)}, 2});
            d.pavedAreaLabels.push_back("?");
        }
        const std::string log = finPostProcess(d, lists);
        for (const auto& [at, value] : c.corners)
            EXPECT_FLOAT_EQ(finCorner(d, at.first, at.second), value) << at.first << "," << at.second;
        EXPECT_TRUE(test::has(log, "] osm: shore: river of 2 points, 3.0 cells wide\n")) << log;
    }
}

TEST(OsmShoreField, CellsAreDrawnWhenACornerLiesUnderWater) {
    ImportData d = finRecord(40, 40, engine::kOsmWater);
    OsmWorkingLists lists;
    // The river reaches from z 18.8 to 21.8. Row 18 has its centre at 18.5, outside, so it is not
    // water, but its lower corners at z = 19 are inside at 1.3 - 1.5 = -0.2. It has to be drawn,
    // or the water surface would end short of the shore. Row 22 starts at 1.7 - 1.5 = 0.2 and
    // needs no drawing.
    lists.rivers.push_back({{{-3, 20.3}, {43, 20.3}}, 3});  // water rows 19..21
    finPostProcess(d, lists);
    EXPECT_EQ(finWater(d, 20, 18), 0);
    EXPECT_EQ(finDrawn(d, 20, 18), 1);  // its corner (20, 19) lies 0.2 inside the river
    EXPECT_EQ(finDrawn(d, 20, 19), 1);  // water
    EXPECT_EQ(finDrawn(d, 20, 22), 0);  // its corners lie 0.2 outside
    EXPECT_EQ(finDrawn(d, 20, 17), 0);
}

TEST(OsmShoreField, CornersAmidTheSeaAreUnderWaterAndTheCoastBendsTheField) {
    ImportData d = finRecord(40, 40, engine::kOsmWater);
    OsmWorkingLists lists;
    lists.coastEdges.push_back({{-5, 10}, {45, 10}});  // the sea south of z = 10
    finPostProcess(d, lists);
    // At 20 cells from the coast the line no longer sets the depth. The corner is pushed to -0.6
    // because the four cells around it are water, the mirror image of the 0.6 given to corners
    // amid dry cells. Near the coast the plain signed distance holds, as at z = 12 with -2.
    EXPECT_FLOAT_EQ(finCorner(d, 20, 30), -0.6f);  // far from the coast, amid water
    EXPECT_FLOAT_EQ(finCorner(d, 20, 5), 4.0f);
    EXPECT_FLOAT_EQ(finCorner(d, 20, 8), 2.0f);
    EXPECT_FLOAT_EQ(finCorner(d, 20, 12), -2.0f);
}

TEST(OsmGroundHeights, HeightsFromTheLowestDryGround) {
    struct Case {
        const char* name;
        int flags;
        double expectAt0;  // the grid unit of a cell at 0 m
    };
    // Half the grid lies at -20 m under a lake; the dry half at 0 m, one cell at 5 m, one at -10 m.
    for (const Case c : {Case{"water and terrain: the base is the dry ground", engine::kOsmTerrain | engine::kOsmWater, 512},
                         Case{"terrain only: the base spans all cells", engine::kOsmTerrain, 512 + 20 * 256 / 2.5}}) {
        SCOPED_TRACE(c.name);
        ImportData d = finRecord(20, 20, c.flags);
        std::vector<double> heights(400, 0);
        for (int z = 10; z < 20; ++z)
            for (int x = 0; x < 20; ++x) heights[z * 20 + x] = -20;
        heights[2 * 20 + 2] = 5;
        // One low cell among 200 dry ones must not become the base: if it did, ground at 0 m would
        // come out at 1536 instead of 512. The base is therefore a low rank of the dry heights and
        // not their minimum.
        heights[3 * 20 + 3] = -10;
        OsmWorkingLists lists;
        // The outline reaches past the grid on three sides, so it fills rows 10..19 from edge to
        // edge, exactly the rows at -20 m.
        finAppend(lists.waterEdges, finRing(finBox(-1, 10, 21, 21)));
        finPostProcess(d, lists, heights);
        ASSERT_EQ(d.terrainHeights.size(), 400u);
        EXPECT_EQ(d.terrainHeights[0], static_cast<std::int16_t>(c.expectAt0));
        if (c.flags & engine::kOsmWater) {
            // 5 m gives 512 + 512 = 1024. The cell at -10 m would give 512 - 1024 = -512 and the
            // lake bed even less, so both are held at the lower bound of 384.
            EXPECT_EQ(d.terrainHeights[2 * 20 + 2], 1024);
            EXPECT_EQ(d.terrainHeights[3 * 20 + 3], 384);
            EXPECT_EQ(d.terrainHeights[15 * 20 + 3], 384);
        }
    }
    ImportData d = finRecord(20, 20, engine::kOsmTerrain);
    OsmWorkingLists lists;
    // Ten heights cannot cover 400 cells. The step must test the size before it indexes, and it
    // leaves terrainHeights empty instead of filling a part of it.
    finPostProcess(d, lists, std::vector<double>(10, 0));  // a grid of the wrong size: left alone
    EXPECT_TRUE(d.terrainHeights.empty());
}

TEST(OsmGroundHeights, RanksAreSelectedNotSorted) {
    // Ranks count from 0 in ascending order. An empty list gives 0, and a rank past the end gives
    // the largest value, so callers may work out a rank from a percentage without checking it
    // against the size.
    EXPECT_EQ(engine::osmValueAtRank({}, 3), 0);
    EXPECT_EQ(engine::osmValueAtRank({5, 1, 4, 2, 3}, 0), 1);
    EXPECT_EQ(engine::osmValueAtRank({5, 1, 4, 2, 3}, 2), 3);
    EXPECT_EQ(engine::osmValueAtRank({5, 1, 4, 2, 3}, 9), 5);
}

// ---- trees -------------------------------------------------------------------------------------

TEST(OsmTreesByKind, AWoodCoversEveryFreeDryInnerCell) {
    ImportData d = finRecord(20, 20, engine::kOsmTrees | engine::kOsmWater);
    // This tree is in the list before the areas are planted. It must hold its cell against the
    // wood and stay first in the list, which the last check of the test relies on.
    d.trees.push_back({5, 5, OsmTreeKind::Single});
    OsmWorkingLists lists;
    lists.treeAreas.push_back({finRing(finBox(-5, -5, 25, 25)), 1.0, OsmTreeKind::Wood});
    finAppend(lists.waterEdges, finRing(finBox(9, 9, 12, 12)));  // a lake in the wood
    finPostProcess(d, lists);
    std::set<std::pair<int, int>> cells;
    for (const engine::OsmTree& t : d.trees) {
        // The second member that insert returns is false when the cell is already in the set,
        // which is how a doubled tree shows up.
        EXPECT_TRUE(cells.insert({t.x, t.z}).second) << "two trees on " << t.x << "," << t.z;
        EXPECT_GE(t.x, 1);
        EXPECT_GE(t.z, 1);
        EXPECT_LE(t.x, 18);
        EXPECT_LE(t.z, 18);
        EXPECT_EQ(finWater(d, t.x, t.z), 0);
    }
    // The outer ring stays free, leaving cells 1..18 both ways, 324 in all. The lake takes cells
    // 9..11 both ways, so 324 - 9 = 315 trees remain, the single one included. This also requires
    // the water to be settled before the trees are planted.
    EXPECT_EQ(d.trees.size(), 18u * 18 - 9 + 0);  // the single tree's cell is counted once
    EXPECT_EQ(d.trees[0].kind, OsmTreeKind::Single);
}

TEST(OsmTreesByKind, ParksAreSparseAndAlwaysTheSame) {
    // 40 x 25 = 1000 inner cells at density 0.08.
    std::vector<engine::OsmTree> first;
    for (int run = 0; run < 2; ++run) {
        ImportData d = finRecord(60, 60, engine::kOsmTrees);
        OsmWorkingLists lists;
        lists.treeAreas.push_back({finRing(finBox(10, 10, 50, 35)), 0.08, OsmTreeKind::Park});
        finPostProcess(d, lists);
        // The expected number is 1000 * 0.08 = 80, and the bounds allow 24 either way. Since the
        // choice of cells repeats exactly, this check cannot pass on one run and fail on the next.
        EXPECT_GT(d.trees.size(), 55u);
        EXPECT_LT(d.trees.size(), 105u);
        if (run == 0) first = d.trees;
        else {
            // The sizes are asserted first because the loop indexes both lists by the length of
            // the first run.
            ASSERT_EQ(d.trees.size(), first.size());
            for (std::size_t i = 0; i < first.size(); ++i)
                EXPECT_TRUE(d.trees[i].x == first[i].x && d.trees[i].z == first[i].z && d.trees[i].kind == OsmTreeKind::Park);
        }
    }
    // The area's number in the list counts empty entries too: one before it picks other cells.
    ImportData d = finRecord(60, 60, engine::kOsmTrees);
    OsmWorkingLists lists;
    // Skipping empty areas while planting is fine, but removing them from the list would renumber
    // the later ones and move their trees.
    lists.treeAreas.push_back({{}, 1.0, OsmTreeKind::Wood});
    lists.treeAreas.push_back({finRing(finBox(10, 10, 50, 35)), 0.08, OsmTreeKind::Park});
    finPostProcess(d, lists);
    bool same = d.trees.size() == first.size();
    // The size comparison above starts the flag, so with lists of different length the loop does
    // not run and nothing is read past an end.
    for (std::size_t i = 0; same && i < first.size(); ++i) same = d.trees[i].x == first[i].x && d.trees[i].z == first[i].z;
    EXPECT_FALSE(same);
}

TEST(OsmTreesByKind, OverlapsKeepTheFirstAreaAndOrchardsKeepTheirRaster) {
    ImportData d = finRecord(40, 40, engine::kOsmTrees);
    OsmWorkingLists lists;
    lists.treeAreas.push_back({finRing(finBox(2, 2, 20, 20)), 1.0, OsmTreeKind::Wood});
    // The two squares overlap in cells 10..19 both ways. These 100 cells keep their wood, which
    // leaves 400 - 100 = 300 for the scrub.
    lists.treeAreas.push_back({finRing(finBox(10, 10, 30, 30)), 1.0, OsmTreeKind::Scrub});
    lists.treeAreas.push_back({finRing(finBox(2, 30, 39, 39)), 1.0, OsmTreeKind::Orchard});
    finPostProcess(d, lists);
    int wood = 0, scrub = 0, orchard = 0;
    for (const engine::OsmTree& t : d.trees) {
        const bool inFirst = t.x >= 2 && t.x < 20 && t.z >= 2 && t.z < 20;
        if (t.kind == OsmTreeKind::Wood) ++wood;
        if (t.kind == OsmTreeKind::Scrub) {
            ++scrub;
            EXPECT_FALSE(inFirst) << t.x << "," << t.z;
        }
        if (t.kind == OsmTreeKind::Orchard) {
            ++orchard;
            // The raster is tied to the grid's origin and not to the orchard's own corner at (2,
            // 30), so the first tree stands at (4, 32).
            EXPECT_TRUE(t.x % 4 == 0 && t.z % 4 == 0) << t.x << "," << t.z;
        }
    }
    EXPECT_EQ(wood, 18 * 18);
    EXPECT_EQ(scrub, 20 * 20 - 10 * 10);
    EXPECT_EQ(orchard, 9 * 2);  // x 4, 8, ..., 36 and z 32, 36
}

TEST(OsmTreesByKind, TheCapKeepsExactly70000TheSameWayEachTime) {
    // Each index gets a cell of its own, 1000 to a row, so a tree's position tells where it stood
    // in the list. 70001 trees reach row 70, which is why the marker array below has 71 * 1000
    // entries.
    const auto many = [](std::size_t n) {
        std::vector<engine::OsmTree> trees;
        for (std::size_t i = 0; i < n; ++i)
            trees.push_back({static_cast<std::int32_t>(i % 1000), static_cast<std::int32_t>(i / 1000), OsmTreeKind::Single});
        return trees;
    };
    // One tree over the limit is the smallest input that triggers the cap, and exactly 70000 is
    // the largest that must pass through untouched.
    std::vector<engine::OsmTree> a = many(70001), b = many(70001), c = many(70000);
    engine::osmCapTrees(a);
    engine::osmCapTrees(b);
    engine::osmCapTrees(c);
    ASSERT_EQ(a.size(), 70000u);
    ASSERT_EQ(c.size(), 70000u);
    bool sameAsB = true, shuffled = false, unchanged = true;
    std::vector<std::uint8_t> seen(71000, 0);
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sameAsB = sameAsB && a[i].x == b[i].x && a[i].z == b[i].z;
        // Any tree that is not at its original index proves the list was mixed. Cutting off the
        // tail instead would leave the first 70000 in place and always drop the areas listed last.
        shuffled = shuffled || a[i].x != static_cast<int>(i % 1000) || a[i].z != static_cast<int>(i / 1000);
        std::uint8_t& slot = seen[static_cast<std::size_t>(a[i].z) * 1000 + static_cast<std::size_t>(a[i].x)];
        distinct += slot == 0;
        slot = 1;
        unchanged = unchanged && c[i].x == static_cast<int>(i % 1000) && c[i].z == static_cast<int>(i / 1000);
    }
    EXPECT_TRUE(sameAsB);
    EXPECT_TRUE(shuffled);
    EXPECT_TRUE(unchanged) << "70000 trees stay as they are";
    EXPECT_EQ(distinct, 70000u);  // a shuffle: nothing doubled
}

TEST(OsmTreesByKind, NoDebugLineWithoutTheSwitch) {
    // With the switch set in the surrounding environment the line would rightly appear, so the
    // test has nothing to check.
    if (vesk::envVar("VESK_DEBUG_OSM")) return;
    ImportData d = finRecord(20, 20, engine::kOsmTrees);
    OsmWorkingLists lists;
    lists.treeAreas.push_back({finRing(finBox(2, 2, 6, 6)), 1.0, OsmTreeKind::Wood});
    EXPECT_FALSE(test::has(finPostProcess(d, lists), "trees by kind"));
}

// Run by the engine/realmap_debug_osm test, with the switch set.
TEST(OsmTreesByKindDebug, DISABLED_CountsByKind) {
    // The DISABLED_ prefix keeps the test out of ordinary runs, and this check makes it do nothing
    // when someone asks for disabled tests by hand, without the child process that sets the
    // switch.
    if (!test::isChildProcess()) return;
    ASSERT_TRUE(vesk::envVar("VESK_DEBUG_OSM"));
    ImportData d = finRecord(20, 20, engine::kOsmTrees);
    d.trees.push_back({15, 15, OsmTreeKind::Single});
    OsmWorkingLists lists;
    lists.treeAreas.push_back({finRing(finBox(2, 2, 6, 6)), 1.0, OsmTreeKind::Wood});
    lists.treeAreas.push_back({{}, 0.08, OsmTreeKind::Park});
    // The number in brackets counts areas and not trees, so the empty park and this empty area
    // each add 1 while planting nothing. A kind outside the known range has to be caught before it
    // is used to pick a counter.
    lists.treeAreas.push_back({{}, 1.0, OsmTreeKind{9}});  // above 4 counts as an orchard
    const std::string log = finPostProcess(d, lists);
    EXPECT_TRUE(test::has(log, "] osm: trees by kind: wood 16 (1 areas), scrub 0 (0), park 0 (1), single 1, orchard 0 (1)\n"))
        << log;
}

// ---- zones, castle grounds and palace wings -------------------------------------------------

namespace {

OsmBuilding finHouse(std::vector<OsmPoint> outline, std::string zone = "?", int levels = 0) {
    OsmBuilding b;
    b.zone = std::move(zone);
    b.levels = levels;
    b.outline = std::move(outline);
    // Houses are ways unless a test says otherwise, because a relation's member is not taken up as
    // a palace wing. The zone "?" marks a building whose zone is still undecided.
    b.isWay = 1;
    return b;
}

} // namespace

TEST(OsmBuildingZones, UndecidedZonesFromLanduseAndLevels) {
    struct Case {
        const char* name;
        OsmPoint at;
        int levels;
        bool emptyOutline;
        const char* zone;
    };
    // Commercial: two overlapping squares (0..20) and (10..30) on z 0..10; industrial 0..40 on z 0..20.
    const std::vector<Case> cases = {
        {"commercial and industrial", {5, 5}, 0, false, "commercial"},
        {"two overlapping commercial outlines", {15, 5}, 0, false, "industry"},
        {"industrial only", {35, 15}, 0, false, "industry"},
        {"4 levels outside every zone", {50, 50}, 4, false, "blockhouses"},
        {"3 levels outside every zone", {50, 50}, 3, false, "residential"},
        {"empty outline, 5 levels", {5, 5}, 5, true, "blockhouses"},
    };
    OsmWorkingLists lists;
    finAppend(lists.commercialEdges, finRing(finBox(0, 0, 20, 10)));
    finAppend(lists.commercialEdges, finRing(finBox(10, 0, 30, 10)));
    finAppend(lists.industrialEdges, finRing(finBox(0, 0, 40, 20)));
    ImportData d = finRecord(64, 64, engine::kOsmBuildings);
    // Each house is a 2 x 2 box around the point, which puts its middle exactly on the position
    // the case names.
    for (const Case& c : cases)
        d.buildings.push_back(finHouse(c.emptyOutline ? std::vector<OsmPoint>{}
                                                       : finBox(c.at.x - 1, c.at.z - 1, c.at.x + 1, c.at.z + 1),
                                       "?", c.levels));
    d.buildings.push_back(finHouse(finBox(4, 4, 6, 6), "farm"));  // decided: left alone
    std::string log = test::logOf([&] { engine::osmSettleBuildingZones(d, lists); });
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(d.buildings[i].zone, cases[i].zone) << cases[i].name;
    EXPECT_EQ(d.buildings.back().zone, "farm");
    EXPECT_FALSE(test::has(log, "castle areas")) << "no castles, no line";
}

TEST(OsmBuildingZones, CastleGroundsTakeTheFirstAreaAndSpareChurches) {
    ImportData d = finRecord(64, 64, engine::kOsmBuildings);
    // The list order decides in the overlap: the middle (15, 5) is in both areas and takes kind 2
    // from the first, not the lower kind.
    d.castleAreas.push_back({finBox(0, 0, 20, 20), 2});
    d.castleAreas.push_back({finBox(10, 0, 40, 20), 1});
    d.buildings.push_back(finHouse(finBox(14, 4, 16, 6)));   // in both: the castle
    d.buildings.push_back(finHouse(finBox(30, 4, 32, 6)));   // the palace grounds only
    OsmBuilding church = finHouse(finBox(4, 4, 6, 6));
    // The church stands well inside the castle area, with its middle at (5, 5), so only
    // churchStyle keeps its castleKind at 0. It is also left out of the count in the log.
    church.churchStyle = 1;
    d.buildings.push_back(church);
    d.buildings.push_back(finHouse(finBox(50, 50, 52, 52)));  // outside
    const std::string log = test::logOf([&] { engine::osmSettleBuildingZones(d, OsmWorkingLists{}); });
    EXPECT_EQ(d.buildings[0].castleKind, 2);
    EXPECT_EQ(d.buildings[1].castleKind, 1);
    EXPECT_EQ(d.buildings[2].castleKind, 0);
    EXPECT_EQ(d.buildings[3].castleKind, 0);  // far from the palace building
    EXPECT_TRUE(test::has(log, "] osm: 2 castle areas, 2 palace and castle buildings\n")) << log;
}

TEST(OsmBuildingZones, PalaceWingsSpreadThreeRoundsAlongAChain) {
    ImportData d = finRecord(64, 64, engine::kOsmBuildings);
    OsmBuilding palace = finHouse(finBox(0, 0, 10, 10));
    palace.castleKind = 1;
    d.buildings.push_back(palace);
    // Five terraced houses, each 1 cell from the one before, listed nearest first: a wing found in
    // a round counts as a palace only from the next round on, so three rounds make three wings.
    for (int k = 0; k < 5; ++k) d.buildings.push_back(finHouse(finBox(11 + 5 * k, 0, 15 + 5 * k, 10)));
    OsmBuilding member = finHouse(finBox(0, 11, 10, 15));  // a relation's member beside the palace
    // It lies 1 cell from the palace, as near as the first house, so isWay alone keeps it from
    // becoming a wing.
    member.isWay = 0;
    d.buildings.push_back(member);
    OsmBuilding castle = finHouse(finBox(40, 40, 50, 50));
    castle.castleKind = 2;
    d.buildings.push_back(castle);
    d.buildings.push_back(finHouse(finBox(51, 40, 55, 50)));  // next to the castle: castles do not spread
    const std::string log = test::logOf([&] { engine::osmSettleBuildingZones(d, OsmWorkingLists{}); });
    // Palace, three wings, two houses beyond the third round, the relation's member, the castle
    // and its neighbour. The five nonzero entries are the five buildings in the log line.
    const int expected[] = {1, 1, 1, 1, 0, 0, 0, 2, 0};
    for (std::size_t i = 0; i < d.buildings.size(); ++i) EXPECT_EQ(d.buildings[i].castleKind, expected[i]) << i;
    EXPECT_TRUE(test::has(log, "] osm: 0 castle areas, 5 palace and castle buildings\n")) << log;
}

TEST(OsmBuildingZones, WingsJoinPalacesOfAnySizeAndOnlyTheirNeighbours) {
    ImportData d = finRecord(64, 64, engine::kOsmBuildings);
    // A search that only looked near a palace's middle or corners would miss the house at x 2500.
    // The whole length of the outline has to count, however many buckets it spans.
    OsmBuilding longPalace = finHouse(finBox(0, 0, 5000, 10));  // wider than any bucket range
    longPalace.castleKind = 1;
    OsmBuilding palace = finHouse(finBox(100, 100, 110, 110));
    palace.castleKind = 1;
    // The last house lies 20 cells from the long palace and 15 from the wing found at z 11..15. It
    // stays plain although that wing spreads in the next round, so the reach is well under 15
    // cells.
    d.buildings = {longPalace, palace,
                   finHouse(finBox(5001, 0, 5005, 10)),   // beside the long palace's far end
                   finHouse(finBox(2500, 11, 2504, 15)),  // beside its middle
                   finHouse(finBox(111, 100, 115, 110)),  // beside the small palace
                   finHouse(finBox(140, 100, 145, 110)),  // 30 cells away
                   finHouse(finBox(2500, 30, 2504, 34))};
    test::logOf([&] { engine::osmSettleBuildingZones(d, OsmWorkingLists{}); });
    const int expected[] = {1, 1, 1, 1, 1, 0, 0};
    for (std::size_t i = 0; i < d.buildings.size(); ++i) EXPECT_EQ(d.buildings[i].castleKind, expected[i]) << i;
}

// The banded even-odd test used for the zones answers as the plain walk over every edge does.
TEST(OsmBuildingZones, BandedInsideTestAgreesWithThePlainOne) {
    // The fixed seed gives the same shapes on each run, so a set and point named in a failure can
    // be found again.
    std::mt19937 random(127);
    std::uniform_real_distribution<double> coordinate(-50, 250), offset(-3, 3);
    for (int set = 0; set < 20; ++set) {
        std::vector<OsmSegment> edges;
        const int polygons = 1 + set % 5;
        for (int k = 0; k < polygons; ++k) {
            std::vector<OsmPoint> ring;
            const OsmPoint centre{coordinate(random), coordinate(random)};
            // Rings have 3 to 11 points scattered up to 60 cells from the centre and may cross
            // themselves. Even-odd counting is defined for those too, so both tests must still
            // agree.
            for (int i = 0; i < 3 + (set + k) % 9; ++i) ring.push_back({centre.x + 20 * offset(random), centre.z + 20 * offset(random)});
            finAppend(edges, finRing(ring));
        }
        // The triangle is 80000 cells high, so its edges have to be found from whichever band a
        // point falls in. Filing an edge only under the band of one end would lose it elsewhere.
        if (set % 4 == 0) finAppend(edges, finRing({{0, -40000}, {30, -40000}, {30, 40000}}));  // spans every band
        if (set % 7 == 0) edges.push_back({{10, 10}, {40, 10}});                                // flat
        const engine::OsmEdgeBands bands(edges);
        for (int i = 0; i < 500; ++i) {
            // A point at an edge's start sits on the height where two edges meet. Both tests must
            // give that shared height to the same edges, or the crossing count would differ by
            // one.
            const OsmPoint p = i % 10 == 0 ? edges[static_cast<std::size_t>(i) % edges.size()].a  // on a corner
                                           : OsmPoint{coordinate(random), coordinate(random)};
            ASSERT_EQ(bands.inside(p), engine::osmInsideEdges(edges, p)) << "set " << set << " at " << p.x << "," << p.z;
        }
    }
    // Without edges there is no lowest or highest z to lay bands over, so the constructor and the
    // lookup both have to manage an empty list.
    const std::vector<OsmSegment> none;
    EXPECT_FALSE(engine::OsmEdgeBands(none).inside({0, 0}));
}

// ---- wall-to-wall rows ------------------------------------------------------------------------

TEST(OsmBuildingRows, HousesSharingAWallFormRows) {
    struct Case {
        const char* name;
        std::vector<OsmBuilding> buildings;
        std::vector<int> terrace;
        std::vector<int> rows;
        const char* line;
    };
    OsmBuilding farm = finHouse(finBox(4, 0, 8, 4), "farm");
    OsmBuilding palace = finHouse(finBox(4, 0, 8, 4), "residential");
    palace.castleKind = 1;
    OsmBuilding tagged = finHouse(finBox(40, 40, 44, 44), "residential");
    tagged.isTerrace = 1;
    // Rows need two buildings that qualify. A house against a farm building is flagged as a
    // terrace but stays at row -1, and the farm itself gets neither. A palace does not even flag
    // its neighbour. In the last case buildings 0 and 2 form row 0, while 1, 3 and 4 form row 1: 1
    // and 4 share no wall and are joined through 3.
    const std::vector<Case> cases = {
        {"a shared wall of two points",
         {finHouse(finBox(0, 0, 4, 4), "residential"), finHouse(finBox(4, 0, 8, 4), "residential")},
         {1, 1}, {0, 0}, "2 buildings wall to wall, 1 rows"},
        {"a single shared corner",
         {finHouse(finBox(0, 0, 4, 4), "residential"), finHouse(finBox(4, 4, 8, 8), "residential")},
         {0, 0}, {-1, -1}, "0 buildings wall to wall, 0 rows"},
        {"touching only a farm building", {finHouse(finBox(0, 0, 4, 4), "residential"), farm}, {1, 0}, {-1, -1},
         "1 buildings wall to wall, 0 rows"},
        {"beside a palace", {finHouse(finBox(0, 0, 4, 4), "residential"), palace}, {0, 0}, {-1, -1},
         "0 buildings wall to wall, 0 rows"},
        {"tagged as a terrace, alone", {tagged}, {1}, {-1}, "1 buildings wall to wall, 0 rows"},
        {"rows numbered by their lowest building",
         {finHouse(finBox(100, 0, 104, 4), "residential"), finHouse(finBox(0, 0, 4, 4), "residential"),
          finHouse(finBox(104, 0, 108, 4), "residential"), finHouse(finBox(4, 0, 8, 4), "residential"),
          finHouse(finBox(8, 0, 12, 4), "residential")},
         {1, 1, 1, 1, 1}, {0, 1, 0, 1, 1}, "5 buildings wall to wall, 2 rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportData d = finRecord(128, 128, engine::kOsmBuildings);
        // The buildings are copied, because osmBuildingRows writes its flags and row numbers into
        // the record and the cases are const.
        d.buildings = c.buildings;
        const std::string log = test::logOf([&] { engine::osmBuildingRows(d); });
        for (std::size_t i = 0; i < c.terrace.size(); ++i) {
            EXPECT_EQ(d.buildings[i].isTerrace, c.terrace[i]) << i;
            EXPECT_EQ(d.buildings[i].rowIndex, c.rows[i]) << i;
        }
        EXPECT_TRUE(test::has(log, std::string("] osm: ") + c.line + "\n")) << log;
    }
}

TEST(OsmBuildingRows, TheToleranceIsHalfAMetre) {
    for (const auto& [gap, joined] : {std::pair{0.15, true}, std::pair{0.17, false}}) {
        SCOPED_TRACE(gap);
        // At 3 m per cell, half a metre is 0.1667 cells. A gap of 0.15 is 0.45 m and joins, while
        // 0.17 is 0.51 m and does not. Using a scale other than the default shows that the
        // tolerance is converted from metres and is not a fixed share of a cell.
        ImportData d = finRecord(64, 64, engine::kOsmBuildings, 3.0);  // 1/6 cell
        d.buildings = {finHouse(finBox(0, 0, 4, 4), "residential"), finHouse(finBox(4 + gap, 0, 8, 4), "residential")};
        test::logOf([&] { engine::osmBuildingRows(d); });
        EXPECT_EQ(d.buildings[0].isTerrace, joined ? 1 : 0);
        EXPECT_EQ(d.buildings[0].rowIndex, joined ? 0 : -1);
    }
}
