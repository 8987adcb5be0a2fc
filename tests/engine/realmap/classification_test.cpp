// The classification of map elements: Overpass answers of one or a few elements, as JSON text,
// read and classified into an import record, one table per rule family.
#include "engine/realmap/classification.h"
#include "tests/support/geos_peer.h"
#include "tests/support/overpass_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace vesk;
using engine::ImportData;
using engine::OsmPoint;
using engine::OsmRoadKind;
using engine::OsmWorkingLists;

namespace {

// 64 x 64 cells of 2.5 m: 100 m are 40 cells.
constexpr int kClassifyGrid = 64;
// Converts the metres in the tags and line lengths below to the cells the records hold: a width of
// 30 m is 30 / 2.5 = 12 cells, and a setback of 3 m is 1.2 cells.
constexpr double kClassifyMetres = 2.5;
// Tolerance in cells, 2.5 micrometres on the ground. The test points travel through the answer as
// latitude and longitude text and are turned back into cells, so positions are compared with this
// slack and not exactly.
constexpr double kClassifyNear = 1e-6;

// The cases share this place. Some raw JSON elements below spell out 48.137 and 11.575 themselves,
// so a change of either number here would move the grid away from them.
test::OverpassGrid classifyGrid(int flags, double lat = 48.137) {
    return test::OverpassGrid::at(lat, 11.575, kClassifyMetres, kClassifyGrid, kClassifyGrid, flags);
}

// Both outputs of one classification, returned together by value: the import record and the
// working lists that the later import steps read.
struct ClassifiedAnswer {
    ImportData data;
    OsmWorkingLists lists;
};

// Runs the parser and the classification without a server or an import. Width, length and flags
// are copied from the grid's request before the call, so the record and the request describe the
// same area and the same options.
ClassifiedAnswer classifyText(const std::string& text, const test::OverpassGrid& grid) {
    ClassifiedAnswer out;
    engine::OsmJson root;
    engine::osmJsonParseText(root, text.data(), text.size());
    out.data.width = grid.request.width;
    out.data.length = grid.request.length;
    out.data.flags = grid.request.flags;
    engine::osmClassifyElements(out.data, root, grid.request, out.lists);
    return out;
}

// One row of a table. The answer function adds elements to an empty answer, and the expect
// function looks at what came of them. Expect returns nothing because the ASSERT macros need a
// void function; a failed ASSERT leaves that lambda alone, and the remaining rows still run.
struct ClassifyCase {
    const char* name;
    int flags;
    // The rows may pass generic lambdas (auto&) here, because std::function instantiates them for
    // this one argument type.
    std::function<void(test::OverpassAnswer&)> answer;
    std::function<void(const ImportData&, const OsmWorkingLists&)> expect;
};

// Each row gets its own grid, answer and record, so rows cannot influence each other and may be
// reordered. The row name goes into the trace, which is how a failure tells which row it came
// from.
void runClassifyCases(const std::vector<ClassifyCase>& cases) {
    for (const ClassifyCase& k : cases) {
        SCOPED_TRACE(k.name);
        const test::OverpassGrid grid = classifyGrid(k.flags);
        test::OverpassAnswer answer(grid);
        k.answer(answer);
        const ClassifiedAnswer c = classifyText(answer.text(), grid);
        // Three rules hold whatever the row contains. Labels run parallel to the paved areas and
        // bridge marks parallel to the tram lines, entry by entry. The green cells cover the whole
        // grid even when nothing is green, so the expect functions may index them as z * 64 + x.
        EXPECT_EQ(c.data.pavedAreaLabels.size(), c.data.pavedAreas.size());
        EXPECT_EQ(c.data.tramLineBridges.size(), c.data.tramLines.size());
        EXPECT_EQ(c.data.greenCells.size(), std::size_t{kClassifyGrid} * kClassifyGrid);
        k.expect(c.data, c.lists);
    }
}

// Everything the classification can write, empty.
bool classifiedNothing(const ImportData& d, const OsmWorkingLists& w) {
    // The green cells are left out, since they have their full size after every run, and the
    // labels and bridge marks are tied to their partner lists by the size checks in
    // runClassifyCases. A new output list has to be added here, or the rows that expect nothing
    // would not notice it being filled.
    return d.areas.empty() && d.furniturePoints.empty() && d.pavedAreas.empty() && d.tramLines.empty() &&
           d.beaches.empty() && d.barriers.empty() && d.sights.empty() && d.trafficNodes.empty() &&
           d.fastFoodPoints.empty() && d.castleAreas.empty() && d.trees.empty() && d.roads.empty() &&
           d.stations.empty() && d.buildings.empty() && w.treeRows.empty() && w.waterEdges.empty() &&
           w.smallPonds.empty() && w.rivers.empty() && w.coastEdges.empty() && w.treeAreas.empty() &&
           w.commercialEdges.empty() && w.industrialEdges.empty() && w.greenOutlines.empty();
}

// A straight line of `metres` eastwards from (10, 20), with `points` points.
std::vector<OsmPoint> eastLine(double metres, int points = 2, double z = 20) {
    // The points are evenly spaced and include both ends: eastLine(100, 3) gives x = 10, 30 and
    // 50. At least two points are needed, because points - 1 is the divisor. A line of 200 m ends
    // at x = 90, beyond the 64 cells of the grid.
    std::vector<OsmPoint> line;
    for (int i = 0; i < points; ++i) line.push_back({10 + metres / kClassifyMetres * i / (points - 1), z});
    return line;
}

// A closed square way (first point repeated) with its corner at (x, z).
std::vector<OsmPoint> closedSquare(double x, double z, double side) {
    // The side is in cells, unlike the metres of eastLine. The ring runs from the x direction
    // towards the z direction, so its shoelace sum is positive;
    // RoundCornersKeepsTurnsAgainstTheRingAndShortEdges uses a ring of the other sense.
    return {{x, z}, {x + side, z}, {x + side, z + side}, {x, z + side}, {x, z}};
}

// Returns a copy of ring i. A missing ring throws from at() and fails the test, where plain
// indexing would read past the end.
std::vector<OsmPoint> pointsOf(const std::vector<std::vector<OsmPoint>>& rings, std::size_t i) { return rings.at(i); }

} // namespace

// Covers what comes before the tag rules proper: which elements are read, when a way counts as
// closed, how relation members are put together, which positions are accepted and how green shapes
// become cells.
TEST(OsmClassify, WalkGeometryAndDispatch) {
    const std::vector<ClassifyCase> cases = {
        {"flags 0x20 only classify nothing and leave zero green cells", 0x20,
         [](auto& a) {
             // Both elements would leave something under other options: parks are green with 0x04
             // and benches are furniture with 0x08. Neither bit is set in this row.
             a.way(1, closedSquare(10, 10, 20), {{"leisure", "park"}});
             a.node(2, {30, 30}, {{"amenity", "bench"}});
         },
         [](const ImportData& d, const OsmWorkingLists& w) {
             EXPECT_TRUE(classifiedNothing(d, w));
             // The cells are present and zero, 4096 of them, not missing. Code that reads them
             // need not ask first which options were set.
             EXPECT_EQ(std::count(d.greenCells.begin(), d.greenCells.end(), 0), kClassifyGrid * kClassifyGrid);
         }},
        {"three distinct points are open, four with the first repeated are closed", 0x08,
         [](auto& a) {
             // Same tag, two outcomes. The open way shrinks to a furniture point, and the closed
             // one keeps its shape as an area.
             a.way(1, {{10, 10}, {20, 10}, {15, 20}}, {{"leisure", "playground"}});
             a.way(2, {{30, 30}, {40, 30}, {35, 40}, {30, 30}}, {{"leisure", "playground"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             ASSERT_EQ(d.areas.size(), 1u);
             EXPECT_EQ(d.areas[0].kind, 3);
             // The outline starting at x = 30 shows that the second way became the area and not
             // the first.
             EXPECT_NEAR(d.areas[0].outline[0].x, 30, kClassifyNear);
             ASSERT_EQ(d.furniturePoints.size(), 1u);  // the open one: a point at its centre
             EXPECT_EQ(d.furniturePoints[0].kind, 13);
             // The mean of the corners: x = (10 + 20 + 15) / 3 = 15 and z = (10 + 10 + 20) / 3 =
             // 40 / 3.
             EXPECT_NEAR(d.furniturePoints[0].x, 15, kClassifyNear);
             EXPECT_NEAR(d.furniturePoints[0].z, 40.0 / 3, kClassifyNear);
         }},
        {"no geometry, one point, or a relation of inner members only: skipped", 0x18,
         [](auto& a) {
             // Buildings are switched on and the objects here carry building=yes, so one that got
             // past the geometry or type check would show up as a building. The odd ones are a way
             // without a geometry key, an outer member without points, an element of type area and
             // an array in place of an object.
             a.raw(R"({"type":"way","id":1,"tags":{"building":"yes"}})");
             a.way(2, {{10, 10}}, {{"building", "yes"}});
             a.relation(3, {{"inner", closedSquare(10, 10, 5)}}, {{"building", "yes"}});
             a.relation(4, {{"outer", {}}}, {{"building", "yes"}});
             a.raw(R"({"type":"area","id":5,"geometry":[{"lat":1,"lon":1},{"lat":2,"lon":2}],"tags":{"building":"yes"}})");
             a.raw(R"([1,2,3])");
         },
         [](const ImportData& d, const OsmWorkingLists& w) { EXPECT_TRUE(classifiedNothing(d, w)); }},
        {"a relation of two outer ways and one inner: one outline, three rings", 0x18,
         [](auto& a) {
             // The two outer members are halves of one square and meet at (30, 30) and (10, 10).
             // For a paved area they stay separate rings, so with the inner member there are
             // three.
             a.relation(1,
                        {{"outer", {{10, 10}, {30, 10}, {30, 30}}},
                         {"outer", {{30, 30}, {10, 30}, {10, 10}}},
                         {"inner", closedSquare(15, 15, 5)}},
                        {{"place", "square"}});
             // For a building the points of the outer members are joined in member order into one
             // outline: (40, 40), (50, 40), then (50, 50), (40, 50). The inner point adds nothing
             // to the four.
             a.relation(2, {{"outer", {{40, 40}, {50, 40}}}, {"outer", {{50, 50}, {40, 50}}}, {"inner", {{44, 44}}}},
                        {{"building", "yes"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             ASSERT_EQ(d.pavedAreas.size(), 1u);
             EXPECT_EQ(d.pavedAreas[0].rings.size(), 3u);
             EXPECT_TRUE(d.areas.empty()) << "a square relation makes no area";
             ASSERT_EQ(d.buildings.size(), 1u);
             ASSERT_EQ(d.buildings[0].outline.size(), 4u);
             // Index 2 is the first point of the second member, which shows that the members were
             // appended in order.
             EXPECT_NEAR(d.buildings[0].outline[2].x, 50, kClassifyNear);
             EXPECT_NEAR(d.buildings[0].outline[2].z, 50, kClassifyNear);
             EXPECT_EQ(d.buildings[0].isWay, 0);
         }},
        {"sights: a museum node weighs 3, a 100 m square museum 5, one near the edge none", 0x08,
         [](auto& a) {
             // Records keep the order of the answer. Node 3 is too close to the edge and leaves
             // none, so indices 2 and 3 below belong to nodes 4 and 5.
             a.node(1, {20.5, 30.5}, {{"tourism", "museum"}});
             a.way(2, closedSquare(10, 10, 40), {{"tourism", "museum"}});
             // Sights need more distance from the edge than street furniture: x = 1.5 is refused
             // here, while a bench or a traffic signal 1.5 cells from the edge is kept in later
             // cases.
             a.node(3, {1.5, 30}, {{"historic", "castle"}});
             a.node(4, {30, 30}, {{"tourism", "gallery"}});
             // The hotel tag does not end the search for a sight: with historic=palace beside it
             // the node still counts, with weight 2.
             a.node(5, {40, 40}, {{"tourism", "hotel"}, {"historic", "palace"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             ASSERT_EQ(d.sights.size(), 4u);
             EXPECT_NEAR(d.sights[0].x, 20.5, kClassifyNear);
             EXPECT_NEAR(d.sights[0].z, 30.5, kClassifyNear);
             EXPECT_EQ(d.sights[0].weight, 3);
             EXPECT_EQ(d.sights[1].weight, 5);
             EXPECT_NEAR(d.sights[1].x, 26, kClassifyNear);  // the mean of five points, the corner twice
             EXPECT_EQ(d.sights[2].weight, 1);
             EXPECT_EQ(d.sights[3].weight, 2);
         }},
        {"a position that is not a number is skipped", 0x1C,
         [](auto& a) {
             // The coordinates are strings that a C number parser accepts as not-a-number or
             // infinity. One bad coordinate is enough to lose the point, as in node 2, whose
             // latitude is fine.
             a.raw(R"({"type":"node","id":1,"lat":"nan","lon":11.575,"tags":{"natural":"tree"}})");
             a.raw(R"({"type":"node","id":2,"lat":48.137,"lon":"inf","tags":{"amenity":"bench"}})");
             a.raw(R"({"type":"node","id":3,"lat":"nan","lon":"nan","tags":{"tourism":"museum"}})");
             // Points 2 and 4 of this way are unusable, points 1 and 3 are good. The bad points
             // are dropped one by one and the way survives with the other two.
             a.raw(R"({"type":"way","id":4,"geometry":[{"lat":48.137,"lon":11.575},{"lat":"-nan","lon":1},)"
                   R"({"lat":48.1371,"lon":11.5751},{"lat":48.1371,"lon":"infinity"}],"tags":{"building":"yes"}})");
             // Here each point has a bad coordinate, so no geometry is left and the way gives no
             // road.
             a.raw(R"({"type":"way","id":5,"geometry":[{"lat":"nan","lon":1},{"lat":1,"lon":"nan"}],"tags":{"highway":"primary"}})");
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             EXPECT_TRUE(d.trees.empty());
             EXPECT_TRUE(d.furniturePoints.empty());
             EXPECT_TRUE(d.sights.empty());
             EXPECT_TRUE(d.roads.empty());
             ASSERT_EQ(d.buildings.size(), 1u);
             ASSERT_EQ(d.buildings[0].outline.size(), 2u);
             for (const OsmPoint& p : d.buildings[0].outline) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.z));
         }},
        {"a park marks the cells whose centre lies between two crossings, ends included", 0x04,
         [](auto& a) { a.way(1, {{10.5, 5}, {20.5, 5}, {20.5, 8}, {10.5, 8}, {10.5, 5}}, {{"leisure", "park"}}); },
         [](const ImportData& d, const OsmWorkingLists& w) {
             // The park is kept twice, as a green outline and as an area for trees, besides
             // marking its cells.
             ASSERT_EQ(w.greenOutlines.size(), 1u);
             ASSERT_EQ(w.treeAreas.size(), 1u);
             // The window is wider than the park on each side, so a row or column marked too many
             // is caught. Rows 5 to 7 have their centres at 5.5 to 7.5, inside z = 5 to 8. Columns
             // 10 and 20 have their centres exactly on the crossings at 10.5 and 20.5 and still
             // count.
             for (int z = 4; z <= 8; ++z)
                 for (int x = 8; x <= 23; ++x)
                     EXPECT_EQ(d.greenCells[static_cast<std::size_t>(z) * kClassifyGrid + x],
                               (z >= 5 && z <= 7 && x >= 10 && x <= 20) ? 1 : 0)
                         << x << "," << z;
             // Columns 10 to 20 are 11, times 3 rows makes 33. Counting over the whole grid also
             // rules out marks outside the window checked above.
             EXPECT_EQ(std::count(d.greenCells.begin(), d.greenCells.end(), 1), 33);
         }},
        {"an open green line and a green shape far beyond the grid mark nothing", 0x04,
         [](auto& a) {
             // An open line has no inside, so it makes no green outline; the single outline
             // expected below is that of the far shape.
             a.way(1, {{10, 10}, {20, 10}, {20, 20}}, {{"leisure", "park"}});
             // A third of the world away (points farther off, off the world, are not read at all).
             a.way(2, {{-4e6, -1e5}, {-4e6 + 5, -1e5}, {-4e6 + 5, -1e5 + 5}, {-4e6, -1e5}}, {{"landuse", "grass"}});
         },
         [](const ImportData& d, const OsmWorkingLists& w) {
             // The far shape is kept as an outline although it touches no cell. Being outside the
             // grid affects the marking, not the list.
             EXPECT_EQ(w.greenOutlines.size(), 1u);
             EXPECT_EQ(std::count(d.greenCells.begin(), d.greenCells.end(), 1), 0);
         }},
        {"a green shape larger than the grid fills it", 0x04,
         [](auto& a) { a.way(1, {{-1e6, -1e6}, {1e6, -1e6}, {1e6, 1e6}, {-1e6, 1e6}, {-1e6, -1e6}}, {{"natural", "wood"}}); },
         [](const ImportData& d, const OsmWorkingLists&) {
             // The crossings lie a million cells to either side, so the marked span has to be cut
             // to columns 0 to 63 before any cell is written.
             EXPECT_EQ(std::count(d.greenCells.begin(), d.greenCells.end(), 1), kClassifyGrid * kClassifyGrid);
         }},
    };
    runClassifyCases(cases);
}

// The second grid is a copy of the first with one value taken from a grid at 60 degrees north. The
// cosine of 60 degrees is 0.5, so 2.5 m per cell become 1.25.
TEST(OsmClassify, MetresPerCellFollowTheCentreLatitude) {
    test::OverpassGrid equator = classifyGrid(0x08, 0.0);
    test::OverpassGrid north = equator;
    north.request.cz = classifyGrid(0x08, 60.0).request.cz;
    // An answer without elements is enough here: the metres per cell and the green cells are set
    // even when there is nothing to classify.
    const ClassifiedAnswer a = classifyText("{}", equator), b = classifyText("{}", north);
    EXPECT_NEAR(a.data.metresPerCell, kClassifyMetres, 1e-9);
    EXPECT_NEAR(b.data.metresPerCell, a.data.metresPerCell / 2, 1e-9);
    EXPECT_EQ(a.data.greenCells.size(), std::size_t{kClassifyGrid} * kClassifyGrid);
}

// An area 96 cells wide and 48 long: points and outlines keep their cells in both directions, and
// the green cells cover width x length.
TEST(OsmClassify, ANonSquareAreaKeepsEveryPointInItsCell) {
    // Width and length differ, so a mix-up of the two shows.
    const test::OverpassGrid grid = test::OverpassGrid::at(48.137, 11.575, kClassifyMetres, 96, 48, 0x08);
    test::OverpassAnswer answer(grid);
    // x = 70 is inside the width of 96 but beyond the length of 48. With the two swapped the bench
    // would fall off the grid.
    answer.node(1, {70, 40}, {{"amenity", "bench"}});
    answer.way(2, {{80, 5}, {90, 5}, {90, 12}, {80, 12}, {80, 5}}, {{"leisure", "playground"}});
    const ClassifiedAnswer c = classifyText(answer.text(), grid);
    ASSERT_EQ(c.data.furniturePoints.size(), 1u);
    EXPECT_NEAR(c.data.furniturePoints[0].x, 70, kClassifyNear);
    EXPECT_NEAR(c.data.furniturePoints[0].z, 40, kClassifyNear);
    ASSERT_EQ(c.data.areas.size(), 1u);
    EXPECT_NEAR(c.data.areas[0].outline[0].x, 80, kClassifyNear);
    EXPECT_NEAR(c.data.areas[0].outline[0].z, 5, kClassifyNear);
    // A corner away from the first one checks the scale along z and not just the offset.
    EXPECT_NEAR(c.data.areas[0].outline[2].z, 12, kClassifyNear);
    EXPECT_EQ(c.data.greenCells.size(), 96u * 48u);
}

// Street rules run with 0x10 or 0x08, rails need 0x08, and trams need 0x08 and 0x80 together; the
// rows vary these bits as well as the tags.
TEST(OsmClassify, StreetsRailsTramsAndTrafficNodes) {
    const std::vector<ClassifyCase> cases = {
        {"oneway=-1 reverses the points", 0x10,
         [](auto& a) {
             // The tag says that traffic runs against the drawing order. The points are turned
             // round and the road becomes an ordinary one-way, so later code needs no third case.
             a.way(1, {{10, 10}, {20, 10}, {30, 12}}, {{"highway", "residential"}, {"oneway", "-1"}, {"name", "Gasse"}});
             // No oneway tag and no name: the motorway is one-way by its class, and its ref stands
             // in for the name.
             a.way(2, eastLine(50), {{"highway", "motorway"}, {"ref", "A 9"}, {"lanes", "3"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             ASSERT_EQ(d.roads.size(), 2u);
             const engine::OsmRoad& r = d.roads[0];
             EXPECT_EQ(r.oneway, 1);
             ASSERT_EQ(r.line.size(), 3u);
             // The line now starts at the point that was drawn last, x = 30, and ends at x = 10.
             EXPECT_NEAR(r.line[0].x, 30, kClassifyNear);
             EXPECT_NEAR(r.line[2].x, 10, kClassifyNear);
             EXPECT_EQ(r.name, "Gasse");
             EXPECT_EQ(r.kind, OsmRoadKind::Street);
             EXPECT_EQ(d.roads[1].oneway, 1);
             EXPECT_EQ(d.roads[1].roadClass, 4);
             EXPECT_EQ(d.roads[1].lanes, 3);
             EXPECT_EQ(d.roads[1].name, "A 9");
         }},
        {"tunnels: 60 m kept, 100 m dropped, layer -1 and building passages are tunnels", 0x10,
         [](auto& a) {
             // The two tunnels tagged yes differ in length alone: 60 m stays and 100 m goes. The
             // longer one is made of two 50 m segments, each shorter than the tunnel that stays,
             // so it is the length of the whole line that counts.
             a.way(1, eastLine(60, 3), {{"highway", "primary"}, {"tunnel", "yes"}});
             a.way(2, eastLine(100, 3), {{"highway", "primary"}, {"tunnel", "yes"}});
             a.way(3, eastLine(40), {{"highway", "secondary"}, {"layer", "-1"}});
             a.way(4, eastLine(20), {{"highway", "tertiary"}, {"tunnel", "building_passage"}});
             // At 200 m this street would be dropped if its layer were taken for one below ground.
             // Its width is unusable too and is stored as 0, the value for no width.
             a.way(5, eastLine(200), {{"highway", "unclassified"}, {"layer", "nan"}, {"width", "inf"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             // Way 2 is gone, so index 1 is the street on layer -1 and index 2 the building
             // passage.
             ASSERT_EQ(d.roads.size(), 4u);
             EXPECT_EQ(d.roads[0].tunnel, 1);
             EXPECT_EQ(d.roads[0].roadClass, 3);
             EXPECT_EQ(d.roads[1].tunnel, 1);
             EXPECT_EQ(d.roads[1].roadClass, 2);
             EXPECT_EQ(d.roads[2].tunnel, 1);
             EXPECT_EQ(d.roads[2].roadClass, 1);
             EXPECT_EQ(d.roads[3].tunnel, 0) << "a layer that is not a number counts as none";
             EXPECT_EQ(d.roads[3].width, 0);
         }},
        {"footpaths: sidewalks, closed paths and areas give nothing", 0x10,
         [](auto& a) {
             // Ways 1 to 4 each have a different reason to be left out: a sidewalk, no access, a
             // crossing, and an area instead of a line. Ways 5 and 6 are the two roads expected.
             a.way(1, eastLine(30), {{"highway", "footway"}, {"footway", "sidewalk"}});
             a.way(2, eastLine(30), {{"highway", "path"}, {"access", "no"}});
             a.way(3, eastLine(30), {{"highway", "cycleway"}, {"cycleway", "crossing"}});
             a.way(4, closedSquare(10, 10, 10), {{"highway", "service"}, {"area", "yes"}});
             a.way(5, eastLine(30), {{"highway", "footway"}, {"bridge", "viaduct"}, {"junction", "roundabout"}});
             a.way(6, eastLine(30), {{"highway", "pedestrian"}, {"median", "trees and grass"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             ASSERT_EQ(d.roads.size(), 2u);
             EXPECT_EQ(d.roads[0].kind, OsmRoadKind::Pedestrian);
             // The footway and the pedestrian street share the kind Pedestrian; the footpath mark
             // is what tells them apart.
             EXPECT_EQ(d.roads[0].footpath, 1);
             EXPECT_EQ(d.roads[0].bridge, 1);
             EXPECT_EQ(d.roads[0].roundabout, 1);
             EXPECT_EQ(d.roads[1].kind, OsmRoadKind::Pedestrian);
             EXPECT_EQ(d.roads[1].footpath, 0);
             // The median tag is free text here and the word about trees inside it is enough to
             // make the street tree-lined.
             EXPECT_EQ(d.roads[1].treeLined, 1);
         }},
        {"widths are read as atof reads them", 0x10,
         [](auto& a) {
             // Reading stops at the first character that does not fit a number, so the comma in
             // "7,5" ends it and 7 is stored. Heights of point features follow another rule, where
             // "3,5" means 3.5.
             a.way(1, eastLine(30), {{"highway", "primary"}, {"width", "7.5"}});
             a.way(2, eastLine(30), {{"highway", "primary"}, {"width", "7,5"}});
             a.way(3, eastLine(30), {{"highway", "primary"}, {"tree_lined", "both"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             ASSERT_EQ(d.roads.size(), 3u);
             EXPECT_EQ(d.roads[0].width, 7.5);
             EXPECT_EQ(d.roads[1].width, 7);
             // Without a width tag the value is 0, so code that uses the width has to treat 0 as
             // unknown.
             EXPECT_EQ(d.roads[2].width, 0);
             EXPECT_EQ(d.roads[2].treeLined, 1);
         }},
        {"service roads are streets only without city features", 0x10,
         [](auto& a) { a.way(1, eastLine(30), {{"highway", "service"}}); },
         [](const ImportData& d, const OsmWorkingLists&) {
             // The service road is kept with the lowest class, 0. The next row gives the same way
             // with 0x08 in place of 0x10 and gets nothing.
             ASSERT_EQ(d.roads.size(), 1u);
             EXPECT_EQ(d.roads[0].kind, OsmRoadKind::Street);
             EXPECT_EQ(d.roads[0].roadClass, 0);
         }},
        {"with city features a service road is no road", 0x08,
         [](auto& a) { a.way(1, eastLine(30), {{"highway", "service"}}); },
         [](const ImportData& d, const OsmWorkingLists&) { EXPECT_TRUE(d.roads.empty()); }},
        {"rails: sidings dropped, a light-rail viaduct kept", 0x08,
         [](auto& a) {
             // Six ways, two records: the viaduct of way 2 and the track of way 6.
             a.way(1, eastLine(30), {{"railway", "rail"}, {"service", "siding"}});
             a.way(2, eastLine(30), {{"railway", "light_rail"}, {"bridge", "viaduct"}, {"name", "S1"}});
             // Rails get no allowance for short tunnels: 30 m are dropped here, while a street
             // tunnel of 60 m is kept.
             a.way(3, eastLine(30), {{"railway", "rail"}, {"tunnel", "yes"}});
             a.way(4, eastLine(30), {{"railway", "rail"}, {"layer", "-1"}});
             a.way(5, eastLine(30), {{"railway", "tram"}});
             // The railway value is not one of the rail kinds, so it does not claim the way, and
             // the highway tag is looked at next.
             a.way(6, eastLine(30), {{"railway", "abandoned"}, {"highway", "track"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             ASSERT_EQ(d.roads.size(), 2u);
             EXPECT_EQ(d.roads[0].kind, OsmRoadKind::Rail);
             EXPECT_EQ(d.roads[0].bridge, 1);
             EXPECT_EQ(d.roads[0].name, "S1");
             EXPECT_EQ(d.roads[1].kind, OsmRoadKind::Street) << "another railway value goes on to the streets";
             EXPECT_TRUE(d.tramLines.empty()) << "trams need 0x80";
         }},
        {"tram tracks with 0x80: a tunnel tag of any value drops them", 0x88,
         [](auto& a) {
             // The presence of the key decides, so even tunnel=no loses the track. The bridge tag
             // is read by its value: bridge=no in way 3 leaves the mark at 0.
             a.way(1, eastLine(30), {{"railway", "tram"}, {"tunnel", "no"}});
             a.way(2, eastLine(30), {{"railway", "tram"}, {"bridge", "yes"}});
             a.way(3, eastLine(30), {{"railway", "tram"}, {"bridge", "no"}});
             a.way(4, eastLine(30), {{"railway", "tram"}, {"layer", "-2"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             ASSERT_EQ(d.tramLines.size(), 2u);
             // The marks belong to ways 2 and 3 in that order, since ways 1 and 4 gave no line.
             // Tram tracks have their own list and do not appear among the roads.
             EXPECT_EQ(d.tramLineBridges, (std::vector<std::uint8_t>{1, 0}));
             EXPECT_TRUE(d.roads.empty());
         }},
        {"without city features no rail, tram or traffic node, but streets", 0x94,
         [](auto& a) {
             // 0x94 contains the tram bit 0x80 but not the city-feature bit 0x08. The tram bit
             // alone brings no track.
             a.way(1, eastLine(30), {{"railway", "rail"}});
             a.way(2, eastLine(30), {{"railway", "tram"}});
             a.node(3, {30, 30}, {{"highway", "traffic_signals"}});
             a.way(4, eastLine(30), {{"highway", "residential"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             ASSERT_EQ(d.roads.size(), 1u);
             EXPECT_EQ(d.roads[0].kind, OsmRoadKind::Street);
             EXPECT_TRUE(d.tramLines.empty());
             EXPECT_TRUE(d.trafficNodes.empty());
         }},
        {"traffic nodes inside the outer cell row only", 0x08,
         [](auto& a) {
             // The limits are tried from both sides: 0.5 is out and 1.5 is in at the low end, 62.5
             // is in and 63.5 is out at the high end of the 64 cells.
             a.node(1, {30.5, 0.5}, {{"highway", "traffic_signals"}});
             a.node(2, {30.5, 1.5}, {{"highway", "traffic_signals"}});
             a.node(3, {30.5, 62.5}, {{"highway", "stop"}});
             a.node(4, {63.5, 40}, {{"highway", "give_way"}, {"amenity", "bench"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             ASSERT_EQ(d.trafficNodes.size(), 2u);
             EXPECT_EQ(d.trafficNodes[0].kind, 22);
             EXPECT_NEAR(d.trafficNodes[0].z, 1.5, kClassifyNear);
             EXPECT_EQ(d.trafficNodes[1].kind, 23);
             EXPECT_TRUE(d.furniturePoints.empty()) << "the sign node is done even when not recorded";
         }},
    };
    runClassifyCases(cases);
}

// Most rows come from four small factories, so that a row names just the tags and the result. All
// run with 0x10 alone, except the last row, which has the other options and not this one.
TEST(OsmClassify, BuildingsCastlesChurchesAndFastFood) {
    // The returned function is stored in the table and run after this call has ended, so it
    // captures its arguments by value; references would be dangling by then.
    const auto building = [](std::uint64_t id, engine::OsmPoint corner, test::OverpassTags tags) {
        return [=](test::OverpassAnswer& a) { a.way(id, closedSquare(corner.x, corner.z, 8), tags); };
    };
    // An empty zone in a row means that no building is expected. The check then returns before
    // buildings[0] is read. The castle kinds in the rows are 0 for none, 1 for the palace type and
    // 2 for the defensive type.
    const auto zoneCase = [&](const char* name, test::OverpassTags tags, std::string zone, int castleKind) {
        return ClassifyCase{name, 0x10, building(7, {10, 10}, tags), [=](const ImportData& d, const OsmWorkingLists&) {
                                ASSERT_EQ(d.buildings.size(), zone.empty() ? 0u : 1u);
                                if (zone.empty()) return;
                                EXPECT_EQ(d.buildings[0].zone, zone);
                                EXPECT_EQ(d.buildings[0].castleKind, castleKind);
                            }};
    };
    // The id is a parameter because it matters: a church with neither a known architecture nor a
    // usable date gets its style from its id, so changing the id in such a row can change the
    // result. A style of -1 marks a building that is no church.
    const auto churchCase = [&](const char* name, std::uint64_t id, test::OverpassTags tags, int style) {
        return ClassifyCase{name, 0x10, building(id, {10, 10}, tags), [=](const ImportData& d, const OsmWorkingLists&) {
                                ASSERT_EQ(d.buildings.size(), 1u);
                                EXPECT_EQ(d.buildings[0].churchStyle, style);
                            }};
    };
    // The same tags are tried on a building and on a separate node, so both ways of recognising a
    // chain have to agree: a mark on the building, and a point for the node.
    const auto chainCase = [&](const char* name, test::OverpassTags tags, bool chain) {
        return ClassifyCase{name, 0x10,
                            [=](test::OverpassAnswer& a) {
                                // Captured values are const inside a lambda that is not mutable,
                                // so the building tag is added to a copy. The node below uses the
                                // tags without it.
                                test::OverpassTags withBuilding = tags;
                                withBuilding.push_back({"building", "yes"});
                                a.way(1, closedSquare(10, 10, 8), withBuilding);
                                a.node(2, {40.5, 40.5}, tags);
                            },
                            [=](const ImportData& d, const OsmWorkingLists&) {
                                ASSERT_EQ(d.buildings.size(), 1u);
                                EXPECT_EQ(d.buildings[0].fastFood, chain ? 1 : 0);
                                EXPECT_EQ(d.fastFoodPoints.size(), chain ? 1u : 0u);
                            }};
    };
    // Rows worth knowing: a castle name counts when "Schloss" is followed by a blank, so
    // Schlossberg is no castle. A church date is read from its leading digits, so "1100-05" is
    // 1100 and gives style 0; 1720 gives 2, 1890 gives 1 and 1960 gives 3. A date too large for an
    // int counts as late, not as an error. A castle tag beats the church rule.
    const std::vector<ClassifyCase> cases = {
        zoneCase("garage", {{"building", "garage"}}, "", 0),
        zoneCase("castle ruins", {{"building", "ruins"}, {"historic", "castle"}}, "government", 2),
        zoneCase("house", {{"building", "house"}}, "residential", 0),
        zoneCase("apartments", {{"building", "apartments"}}, "blockhouses", 0),
        zoneCase("station", {{"building", "train_station"}}, "railway", 0),
        zoneCase("barn", {{"building", "barn"}}, "farm", 0),
        zoneCase("a shop", {{"building", "yes"}, {"shop", "bakery"}}, "commercial", 0),
        zoneCase("a cafe", {{"building", "yes"}, {"amenity", "cafe"}}, "commercial", 0),
        zoneCase("an office", {{"building", "yes"}, {"office", "company"}}, "workplace", 0),
        zoneCase("plain", {{"building", "yes"}}, "?", 0),
        zoneCase("stately castle", {{"building", "castle"}, {"castle_type", "stately"}}, "?", 1),
        zoneCase("defensive castle", {{"building", "castle"}, {"castle_type", "defensive"}}, "?", 2),
        zoneCase("palace", {{"building", "palace"}}, "?", 1),
        zoneCase("Schloss and a blank", {{"building", "yes"}, {"name", "Schloss Nymphenburg"}}, "?", 1),
        zoneCase("Schloss without a blank", {{"building", "yes"}, {"name", "Schlossberg"}}, "?", 0),
        zoneCase("Burg", {{"building", "yes"}, {"name", "Burg Eltz"}}, "?", 2),
        zoneCase("Residenzschloss", {{"building", "yes"}, {"name", "Residenzschloss Dresden"}}, "?", 1),
        churchCase("Gothic in any case", 5, {{"building", "church"}, {"building:architecture", "Late GOTHIC"}}, 1),
        churchCase("start_date 1720", 5, {{"building", "church"}, {"start_date", "1720"}}, 2),
        churchCase("start_date 1890", 5, {{"building", "chapel"}, {"start_date", "1890"}}, 1),
        churchCase("start_date 1100", 5, {{"building", "chapel"}, {"start_date", "1100-05"}}, 0),
        churchCase("start_date 1960", 5, {{"building", "chapel"}, {"start_date", "1960"}}, 3),
        churchCase("a date beyond int", 5, {{"building", "chapel"}, {"start_date", "99999999999999999999"}}, 3),
        churchCase("a date not starting with a digit: the id decides (9)", 1,
                   {{"building", "church"}, {"start_date", "c. 1500"}}, 0),
        churchCase("the id decides (6)", 4, {{"building", "church"}}, 2),
        churchCase("a basilica", 1, {{"building", "basilica"}}, 1),
        churchCase("place of worship", 1, {{"building", "yes"}, {"amenity", "place_of_worship"}, {"building:architecture", "brutalist"}}, 3),
        churchCase("another religion", 1, {{"building", "yes"}, {"amenity", "place_of_worship"}, {"religion", "muslim"}}, -1),
        churchCase("a castle is no church", 1, {{"building", "church"}, {"historic", "castle"}}, -1),
        chainCase("Burger King", {{"amenity", "fast_food"}, {"brand", "Burger King"}}, true),
        chainCase("Q38076 without a name", {{"amenity", "fast_food"}, {"brand:wikidata", "Q38076"}}, true),
        chainCase("McDonald's by name", {{"amenity", "fast_food"}, {"name", "McDonald's"}}, true),
        chainCase("a restaurant named like a chain", {{"amenity", "restaurant"}, {"name", "KFC"}}, false),
        chainCase("an unknown kebab", {{"amenity", "fast_food"}, {"name", "Kebab Haus"}}, false),
        {"a closed way loses its repeated point; terrace and levels", 0x10,
         [](auto& a) { a.way(42, closedSquare(10, 10, 8), {{"building", "terrace"}, {"building:levels", "3.7"}}); },
         [](const ImportData& d, const OsmWorkingLists&) {
             // Buildings store each corner once, so the five points of the closed way become four.
             // Castle grounds and beaches keep the repeated point.
             ASSERT_EQ(d.buildings.size(), 1u);
             const engine::OsmBuilding& b = d.buildings[0];
             EXPECT_EQ(b.outline.size(), 4u);
             EXPECT_EQ(b.osmId, 42u);
             EXPECT_EQ(b.isWay, 1);
             EXPECT_EQ(b.isTerrace, 1);
             // 3.7 levels are cut to 3, not rounded to 4.
             EXPECT_EQ(b.levels, 3);
             // No row yet. The classification leaves -1, and the row step of the import numbers
             // the rows later.
             EXPECT_EQ(b.rowIndex, -1);
             EXPECT_EQ(b.zone, "residential");
         }},
        {"castle grounds without a building tag; with one it is a building", 0x10,
         [](auto& a) {
             // The tag castle_type=palace gives kind 1. The castle of way 2 has no type and gets
             // kind 2. Way 3 is open, so it encloses no grounds and is left out.
             a.way(1, closedSquare(10, 10, 20), {{"historic", "castle"}, {"castle_type", "palace"}});
             a.way(2, closedSquare(40, 40, 10), {{"historic", "castle"}, {"building", "yes"}});
             a.way(3, {{10, 40}, {20, 40}, {10, 50}}, {{"historic", "castle"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             ASSERT_EQ(d.castleAreas.size(), 1u);
             EXPECT_EQ(d.castleAreas[0].kind, 1);
             // Five points: the repeated first corner stays in the outline of the grounds.
             EXPECT_EQ(d.castleAreas[0].outline.size(), 5u);
             ASSERT_EQ(d.buildings.size(), 1u);
             EXPECT_EQ(d.buildings[0].castleKind, 2);
         }},
        {"without 0x10 no building, castle or fast food", 0x0E,
         [](auto& a) {
             // 0x0E has the water, tree and city-feature bits, so this row shows that none of them
             // brings in a building, castle grounds or a chain restaurant.
             a.way(1, closedSquare(10, 10, 8), {{"building", "yes"}});
             a.way(2, closedSquare(30, 30, 8), {{"historic", "castle"}});
             a.node(3, {40.5, 40.5}, {{"amenity", "fast_food"}, {"brand", "KFC"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             EXPECT_TRUE(d.buildings.empty());
             EXPECT_TRUE(d.castleAreas.empty());
             EXPECT_TRUE(d.fastFoodPoints.empty());
         }},
    };
    runClassifyCases(cases);
}

// Paved areas and plain areas are two lists with separate kind numbers. A square is paved kind 2
// and area kind 0; a car park is paved kind 0 and area kind 1. Comparing the kinds across the
// lists would mix them up.
TEST(OsmClassify, PlacesAreasBeachesAndBarriers) {
    const std::vector<ClassifyCase> cases = {
        {"fences by length and type; walls and hedges", 0x08,
         [](auto& a) {
             // Without a fence_type the length decides: 100 m become a wire fence and 50 m a plank
             // fence. This line consists of two 50 m segments, so the sum over the line is what is
             // measured.
             a.way(1, eastLine(100, 3), {{"barrier", "fence"}});
             a.way(2, eastLine(50), {{"barrier", "fence"}});
             // A known fence_type goes before the length: 100 m of wood are planks, although an
             // untyped fence of that length is wire.
             a.way(3, eastLine(100), {{"barrier", "fence"}, {"fence_type", "wood"}});
             a.way(4, eastLine(10), {{"barrier", "fence"}, {"fence_type", "railing"}});
             a.way(5, eastLine(10), {{"barrier", "fence"}, {"fence_type", "split_rail"}});
             a.way(6, eastLine(10), {{"barrier", "city_wall"}});
             a.way(7, eastLine(10), {{"barrier", "hedge"}});
             // A city wall is stored as a plain Wall. The fence node after the hedge has no line
             // and gives no barrier, hence seven kinds for eight elements.
             a.node(8, {30, 30}, {{"barrier", "fence"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             using K = engine::OsmBarrierKind;
             std::vector<K> kinds;
             for (const auto& b : d.barriers) kinds.push_back(b.kind);
             EXPECT_EQ(kinds, (std::vector<K>{K::WireFence, K::PlankFence, K::PlankFence, K::Railing, K::RailFence,
                                              K::Wall, K::Hedge}));
             // The middle point lies on the straight line and is still kept; barriers are not
             // simplified here.
             EXPECT_EQ(d.barriers[0].line.size(), 3u);
         }},
        {"a wall without city features is claimed and dropped", 0x16,
         [](auto& a) { a.way(1, closedSquare(10, 10, 8), {{"barrier", "wall"}, {"building", "yes"}}); },
         [](const ImportData& d, const OsmWorkingLists& w) { EXPECT_TRUE(classifiedNothing(d, w)); }},
        {"beaches: private ones and relations are not beaches", 0x02,
         [](auto& a) {
             // One beach out of four: way 2 is private, element 3 is a relation and way 4 is open.
             a.way(1, closedSquare(10, 10, 8), {{"natural", "beach"}});
             a.way(2, closedSquare(30, 30, 8), {{"natural", "beach"}, {"access", "private"}});
             a.relation(3, {{"outer", closedSquare(40, 40, 8)}}, {{"leisure", "beach_resort"}});
             a.way(4, eastLine(30), {{"natural", "beach"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             ASSERT_EQ(d.beaches.size(), 1u);
             EXPECT_EQ(d.beaches[0].size(), 5u);
         }},
        {"a square of four corners: 7 points per rounded corner, the repeated one sharp", 0x08,
         [](auto& a) { a.way(7, closedSquare(10, 10, 20), {{"place", "square"}, {"name", "Marktplatz"}}); },
         [](const ImportData& d, const OsmWorkingLists&) {
             ASSERT_EQ(d.pavedAreas.size(), 1u);
             EXPECT_EQ(d.pavedAreas[0].kind, 2);
             const std::vector<OsmPoint> ring = pointsOf(d.pavedAreas[0].rings, 0);
             // The first and last points coincide, so the edge between them has no length and that
             // corner cannot be rounded. They stay as two sharp points, and the other three
             // corners give 7 points each: 2 + 21 = 23.
             ASSERT_EQ(ring.size(), 2u + 3 * 7);
             EXPECT_NEAR(ring.front().x, 10, kClassifyNear);
             EXPECT_NEAR(ring.front().z, 10, kClassifyNear);
             EXPECT_NEAR(ring.back().x, 10, kClassifyNear);
             // The fillet at (30, 10): from 1.6 cells before the corner to 1.6 after (r = 1.6, tan 45 = 1).
             EXPECT_NEAR(ring[1].x, 28.4, kClassifyNear);
             EXPECT_NEAR(ring[1].z, 10, kClassifyNear);
             // Points 1 to 7 form the first fillet, so index 7 is its end: 1.6 cells down the next
             // side, at z = 10 + 1.6.
             EXPECT_NEAR(ring[7].x, 30, kClassifyNear);
             EXPECT_NEAR(ring[7].z, 11.6, kClassifyNear);
             // The same way also gives a plain area, which carries the name. A square relation
             // gives the paved area alone.
             ASSERT_EQ(d.areas.size(), 1u);
             EXPECT_EQ(d.areas[0].kind, 0);
             EXPECT_EQ(d.areas[0].name, "Marktplatz");
             // Tags that are not set appear with nothing after the equals sign, so a label has the
             // same fields for each paved area.
             EXPECT_EQ(d.pavedAreaLabels, (std::vector<std::string>{"way 7 square area:highway= place=square name=Marktplatz"}));
             EXPECT_TRUE(d.roads.empty());
         }},
        {"a 100 m pedestrian street of three points: two strips, an octagon, its street", 0x08,
         [](auto& a) { a.way(3, eastLine(100, 3), {{"highway", "pedestrian"}}); },
         [](const ImportData& d, const OsmWorkingLists&) {
             // The points are (10, 20), (30, 20) and (50, 20). Each of the two segments becomes a
             // strip of four corners, and the octagon covers the joint at (30, 20), where the
             // strips meet.
             ASSERT_EQ(d.pavedAreas.size(), 3u);
             for (const auto& p : d.pavedAreas) EXPECT_EQ(p.kind, 258);
             ASSERT_EQ(d.pavedAreas[0].rings.at(0).size(), 4u);
             // The strip reaches 1.2 cells to each side of the line, 6 m in all. The octagon below
             // has the same reach from its centre, x = 30 + 1.2 at its first corner.
             EXPECT_NEAR(d.pavedAreas[0].rings[0][0].z, 20 + 1.2, kClassifyNear);  // 3 m to the side
             EXPECT_EQ(d.pavedAreas[1].rings.at(0).size(), 4u);
             ASSERT_EQ(d.pavedAreas[2].rings.at(0).size(), 8u);
             EXPECT_NEAR(d.pavedAreas[2].rings[0][0].x, 30 + 1.2, kClassifyNear);
             // The label is repeated for each of the three pieces, which keeps the labels parallel
             // to the paved areas.
             EXPECT_EQ(d.pavedAreaLabels,
                       std::vector<std::string>(3, "way 3 pedestrian area:highway= place= name="));
             // Paving the street does not use it up: the way still goes on to become a road.
             ASSERT_EQ(d.roads.size(), 1u);
             EXPECT_EQ(d.roads[0].kind, OsmRoadKind::Pedestrian);
         }},
        {"car park and marketplace: paved areas, areas and the labels naming them", 0x08,
         [](auto& a) {
             // Each way is recorded in both lists, and the index pairs below show that the kinds
             // differ between the lists.
             a.way(1, closedSquare(10, 10, 10), {{"amenity", "parking"}});
             a.way(2, closedSquare(30, 30, 10), {{"amenity", "marketplace"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             ASSERT_EQ(d.pavedAreas.size(), 2u);
             EXPECT_EQ(d.pavedAreas[0].kind, 0);
             EXPECT_EQ(d.pavedAreas[1].kind, 2);
             EXPECT_EQ(d.pavedAreaLabels[1], "way 2 marketplace area:highway= place= name=");
             ASSERT_EQ(d.areas.size(), 2u);
             EXPECT_EQ(d.areas[0].kind, 1);
             EXPECT_EQ(d.areas[1].kind, 2);
         }},
        {"an underground car park paves nothing and goes no further", 0x18,
         [](auto& a) { a.way(1, closedSquare(10, 10, 10), {{"amenity", "parking"}, {"parking", "underground"}, {"building", "yes"}}); },
         [](const ImportData& d, const OsmWorkingLists& w) { EXPECT_TRUE(classifiedNothing(d, w)); }},
        {"areas of closed ways: pitch, allotments, beer garden, outdoor seating", 0x08,
         [](auto& a) {
             // The sport sets the sub value of a pitch: soccer 3, tennis 1. The other kinds in
             // this row leave it at 0.
             a.way(1, closedSquare(10, 10, 10), {{"leisure", "pitch"}, {"sport", "soccer"}});
             a.way(2, closedSquare(10, 10, 10), {{"leisure", "pitch"}, {"sport", "tennis"}});
             a.way(3, closedSquare(10, 10, 10), {{"landuse", "allotments"}});
             a.way(4, closedSquare(10, 10, 10), {{"amenity", "biergarten"}});
             a.way(5, closedSquare(10, 10, 10), {{"leisure", "outdoor_seating"}});
             // A closed service way with area=yes is paved like a car park, with kind 0, but it
             // adds no entry to the plain areas and no road.
             a.way(6, closedSquare(10, 10, 10), {{"highway", "service"}, {"area", "yes"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             std::vector<std::pair<int, int>> kinds;
             for (const auto& area : d.areas) kinds.push_back({area.kind, area.sub});
             EXPECT_EQ(kinds, (std::vector<std::pair<int, int>>{{6, 3}, {6, 1}, {5, 0}, {4, 0}, {7, 0}}));
             ASSERT_EQ(d.pavedAreas.size(), 1u);
             EXPECT_EQ(d.pavedAreas[0].kind, 0);
             EXPECT_TRUE(d.roads.empty());
         }},
        {"a fountain way: a point at the mean of its points, the repeated one twice", 0x08,
         [](auto& a) {
             // The repeated corner pulls the mean towards it: (10 + 20 + 20 + 10 + 10) / 5 = 14,
             // not the middle of the square at 15.
             a.way(1, {{10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}}, {{"amenity", "fountain"}});
             a.way(2, eastLine(20), {{"amenity", "cafe"}});
             // This line lies on the outermost row at z = 63.5, so its mean is refused just like a
             // node there would be. Two points remain from three ways.
             a.way(3, eastLine(20, 2, 63.5), {{"amenity", "biergarten"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             ASSERT_EQ(d.furniturePoints.size(), 2u);
             EXPECT_EQ(d.furniturePoints[0].kind, 0);
             EXPECT_NEAR(d.furniturePoints[0].x, 14, kClassifyNear);
             EXPECT_NEAR(d.furniturePoints[0].z, 14, kClassifyNear);
             EXPECT_EQ(d.furniturePoints[1].kind, 19);
             EXPECT_EQ(d.furniturePoints[1].sub, 1);
         }},
        {"a square relation: rounded rings, no area", 0x08,
         [](auto& a) {
             // The tag area:highway=pedestrian makes a square just as place=square does. The inner
             // member stays as a second ring, so the opening is not paved over.
             a.relation(1, {{"outer", closedSquare(10, 10, 30)}, {"inner", closedSquare(20, 20, 5)}},
                        {{"area:highway", "pedestrian"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             ASSERT_EQ(d.pavedAreas.size(), 1u);
             EXPECT_EQ(d.pavedAreas[0].rings.size(), 2u);
             EXPECT_TRUE(d.areas.empty());
             EXPECT_EQ(d.pavedAreaLabels[0], "relation 1 square area:highway=pedestrian place= name=");
         }},
    };
    runClassifyCases(cases);
}

TEST(OsmClassify, RoundCornersKeepsTurnsAgainstTheRingAndShortEdges) {
    // A ring turning the other way round still rounds (the test is against its own area sign);
    // a reflex corner of an L-shape stays sharp.
    const std::vector<OsmPoint> clockwise{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    // Six corners, one of them at (5, 5) turning inwards. Five are rounded to 7 points and this
    // one stays a single point: 36 in all.
    const std::vector<OsmPoint> lShape{{0, 0}, {10, 0}, {10, 5}, {5, 5}, {5, 10}, {0, 10}};
    const auto rounded = engine::osmRoundCorners({clockwise, lShape, {{0, 0}, {1, 1}}}, 2.5);
    ASSERT_EQ(rounded.size(), 3u);
    EXPECT_EQ(rounded[0].size(), 4u * 7);
    EXPECT_EQ(rounded[1].size(), 5u * 7 + 1);
    // Two points make no corner to round, and the ring comes back with both of them.
    EXPECT_EQ(rounded[2].size(), 2u);
    EXPECT_EQ(engine::osmRoundCorners({clockwise}, -1)[0].size(), 4u) << "a radius below zero: unchanged";
}

// Point features are tried with trees and city features both on (0x0C), so a node that could be
// either shows which rule claims it.
TEST(OsmClassify, PointFeaturesStationsTreesAndTreeRows) {
    const auto furnitureCase = [](const char* name, test::OverpassTags tags, std::uint64_t id, int kind, int sub,
                                  double height = 0) {
        // Position (30.5, 30.5) is far from the edge, so a missing record is due to the tags or
        // the id and not to the place. A negative kind means that no furniture is expected.
        return ClassifyCase{name, 0x0C, [=](test::OverpassAnswer& a) { a.node(id, {30.5, 30.5}, tags); },
                            [=](const ImportData& d, const OsmWorkingLists&) {
                                EXPECT_TRUE(d.trees.empty());
                                if (kind < 0) {
                                    EXPECT_TRUE(d.furniturePoints.empty());
                                    return;
                                }
                                ASSERT_EQ(d.furniturePoints.size(), 1u);
                                EXPECT_EQ(d.furniturePoints[0].kind, kind);
                                EXPECT_EQ(d.furniturePoints[0].sub, sub);
                                // Heights are compared exactly: the values used, 0 and 3.5, have
                                // exact binary forms.
                                EXPECT_EQ(d.furniturePoints[0].height, height);
                            }};
    };
    // The ids count here too: a restaurant with id 1 gets outdoor seating and one with id 2 does
    // not, and fast food gets it with id 3 but not with id 1. A height accepts a decimal comma.
    // Values such as 120 m or nan are stored as 0 while the object itself stays. With bench and
    // lamp on one node the bench wins.
    const std::vector<ClassifyCase> cases = {
        furnitureCase("memorial=plaque, not even a tree", {{"historic", "memorial"}, {"memorial", "plaque"}, {"natural", "tree"}}, 1, -1, 0),
        furnitureCase("bust", {{"historic", "memorial"}, {"memorial", "bust"}}, 1, 8, 2),
        furnitureCase("sculpture 3,5 m", {{"tourism", "artwork"}, {"artwork_type", "sculpture"}, {"height", "3,5"}}, 1, 10, 4, 3.5),
        furnitureCase("sculpture 120 m", {{"tourism", "artwork"}, {"artwork_type", "sculpture"}, {"height", "120"}}, 1, 10, 4, 0),
        furnitureCase("monument", {{"historic", "monument"}, {"height", "nan"}}, 1, 9, 0, 0),
        furnitureCase("cafe", {{"amenity", "cafe"}}, 2, 19, 1),
        furnitureCase("pub without seating", {{"amenity", "pub"}, {"outdoor_seating", "no"}}, 1, -1, 0),
        furnitureCase("restaurant, id 1", {{"amenity", "restaurant"}}, 1, 19, 2),
        furnitureCase("restaurant, id 2", {{"amenity", "restaurant"}}, 2, -1, 0),
        furnitureCase("fast food, id 3", {{"amenity", "fast_food"}}, 3, 19, 4),
        furnitureCase("fast food, id 1", {{"amenity", "fast_food"}}, 1, -1, 0),
        furnitureCase("bench and lamp", {{"amenity", "bench"}, {"highway", "street_lamp"}}, 1, 1, 0),
        furnitureCase("lamp", {{"highway", "street_lamp"}}, 1, 7, 0),
        furnitureCase("clock", {{"amenity", "clock"}}, 1, 12, 0),
        furnitureCase("city limit", {{"traffic_sign", "city_limit"}}, 1, 25, 0),
        furnitureCase("DE:310,DE:385", {{"traffic_sign", "DE:310,DE:385"}}, 1, 25, 0),
        furnitureCase("column", {{"advertising", "column"}}, 1, 26, 0),
        furnitureCase("bollard", {{"barrier", "bollard"}}, 1, 27, 0),
        furnitureCase("picnic table", {{"leisure", "picnic_table"}}, 1, 18, 0),
        furnitureCase("beer garden", {{"amenity", "biergarten"}}, 1, 20, 0),
        furnitureCase("marketplace", {{"amenity", "marketplace"}}, 1, 21, 0),
        {"a bench on the second row is kept, on the outermost not; a single tree", 0x0C,
         [](auto& a) {
             // The outermost ring of cells takes neither furniture nor trees: z = 0.5, x = 63.2
             // and x = 0.7 are all refused.
             a.node(1, {30.5, 1.5}, {{"amenity", "bench"}});
             a.node(2, {30.5, 0.5}, {{"amenity", "bench"}});
             a.node(3, {63.2, 30.5}, {{"amenity", "bench"}, {"natural", "tree"}});
             a.node(4, {12.7, 30.2}, {{"natural", "tree"}});
             a.node(5, {0.7, 30.2}, {{"natural", "tree"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             ASSERT_EQ(d.furniturePoints.size(), 1u);
             EXPECT_NEAR(d.furniturePoints[0].z, 1.5, kClassifyNear);
             ASSERT_EQ(d.trees.size(), 1u);
             // Trees stand in whole cells, so 12.7 and 30.2 are cut to 12 and 30. Furniture keeps
             // its exact position.
             EXPECT_EQ(d.trees[0].x, 12);
             EXPECT_EQ(d.trees[0].z, 30);
             EXPECT_EQ(d.trees[0].kind, engine::OsmTreeKind::Single);
         }},
        {"stations", 0x08,
         [](auto& a) {
             // Stations may stand in the outermost cells: x = 0.5 is kept, where a bench would not
             // be. The halt at 64.5 is outside the 64 cells and is dropped.
             a.node(1, {0.5, 30}, {{"railway", "station"}, {"name", "Hauptbahnhof"}, {"amenity", "bench"}});
             a.node(2, {64.5, 30}, {{"railway", "halt"}});
         },
         [](const ImportData& d, const OsmWorkingLists&) {
             ASSERT_EQ(d.stations.size(), 1u);
             EXPECT_EQ(d.stations[0].name, "Hauptbahnhof");
             EXPECT_TRUE(d.furniturePoints.empty());
         }},
        {"tree rows: 20 m two trees, 5 m one in the middle", 0x04,
         [](auto& a) {
             a.way(1, {{10, 10.5}, {18, 10.5}}, {{"natural", "tree_row"}});
             a.way(2, {{10, 20.5}, {12, 20.5}}, {{"natural", "tree_row"}});
         },
         [](const ImportData& d, const OsmWorkingLists& w) {
             ASSERT_EQ(d.trees.size(), 3u);
             // The row is 8 cells or 20 m long, and 20 / 8 leaves room for two trees. They stand
             // in the middle of equal shares: 10 + 2 = 12 and 10 + 6 = 16.
             EXPECT_EQ(d.trees[0].x, 12);  // 10 + 8 / 4
             EXPECT_EQ(d.trees[1].x, 16);
             // 5 m are less than one spacing of 8 m, yet a row gets at least one tree, in its
             // middle at x = 11.
             EXPECT_EQ(d.trees[2].x, 11);
             EXPECT_EQ(d.trees[2].z, 20);
             // Planting does not use the rows up. Both stay in the working lists, as the next case
             // shows for a run without 0x04.
             EXPECT_EQ(w.treeRows.size(), 2u);
         }},
        {"tree rows without 0x04 plant nothing and are still kept", 0x08,
         [](auto& a) { a.way(1, {{10, 10.5}, {18, 10.5}}, {{"natural", "tree_row"}}); },
         [](const ImportData& d, const OsmWorkingLists& w) {
             EXPECT_TRUE(d.trees.empty());
             EXPECT_EQ(w.treeRows.size(), 1u);
         }},
        {"a tree row reaching far beyond the grid plants only over it, at once", 0x04,
         [](auto& a) { a.way(1, {{10.5, 10.5}, {10.5 + 4e6, 10.5}}, {{"natural", "tree_row"}}); },
         [](const ImportData& d, const OsmWorkingLists&) {
             // The row is 10,000 km long, which at this spacing means 1.25 million trees. The last
             // one over the grid is k = 15 at 10.5 + 3.2 x 15.5 = 60.1; k = 16 would be at 63.3,
             // in the refused outermost column.
             ASSERT_FALSE(d.trees.empty());
             // One tree every 8 m = 3.2 cells: the trees at 10.5 + 3.2 (k + 0.5) inside 1 .. 62.
             EXPECT_EQ(d.trees.size(), 16u);
             for (const auto& t : d.trees) EXPECT_TRUE(t.x >= 1 && t.x < 63 && t.z == 10) << t.x;
         }},
    };
    runClassifyCases(cases);
}

// These rows look mostly at the working lists, which hold edges for the later water and tree
// steps, and less at the record itself.
TEST(OsmClassify, WaterWoodsAndLanduse) {
    // A closed square way of `cells` square cells.
    const auto squareOf = [](double cells) { return closedSquare(5, 5, std::sqrt(cells)); };
    const std::vector<ClassifyCase> cases = {
        {"ponds: a tagged pond of 1,000 cells is water, an untagged 200 a pond, 300 water", 0x02,
         [&](auto& a) {
             // Size and tag decide together. Without a water tag the change from pond to water
             // lies between 200 and 300 cells, and even a tagged pond counts as water at 1,000.
             // The side is the square root of the cells, 31.6 for 1,000, so the squares fit the
             // grid.
             a.way(1, squareOf(1000), {{"natural", "water"}, {"water", "pond"}});
             a.way(2, squareOf(200), {{"natural", "water"}});
             a.way(3, squareOf(300), {{"natural", "water"}});
             a.way(4, squareOf(100), {{"natural", "water"}, {"waterway", "riverbank"}});
             a.way(5, squareOf(800), {{"natural", "water"}, {"water", "basin"}});
         },
         [](const ImportData&, const OsmWorkingLists& w) {
             ASSERT_EQ(w.smallPonds.size(), 2u);
             EXPECT_EQ(w.smallPonds[0].outline.size(), 5u);
             EXPECT_EQ(w.smallPonds[0].edges.size(), 4u);
             // Each square has four edges, so 12 edges mean three water areas. Ponds carry their
             // edges in their own entry and add none here.
             EXPECT_EQ(w.waterEdges.size(), 3u * 4);
         }},
        {"rivers and canals: widths in cells, culverts nothing", 0x02,
         [](auto& a) {
             // 30 m / 2.5 = 12 cells. Without a usable width a canal gets 4 cells (10 m) and a
             // river 6 cells (15 m). Ways 3 and 4 run below ground and give no river.
             a.way(1, eastLine(100), {{"waterway", "river"}, {"width", "30"}});
             a.way(2, eastLine(100), {{"waterway", "canal"}});
             a.way(3, eastLine(100), {{"waterway", "river"}, {"tunnel", "culvert"}});
             a.way(4, eastLine(100), {{"waterway", "river"}, {"layer", "-1"}});
             a.way(5, eastLine(100), {{"waterway", "river"}, {"width", "inf"}});
         },
         [](const ImportData& d, const OsmWorkingLists& w) {
             ASSERT_EQ(w.rivers.size(), 3u);
             EXPECT_NEAR(w.rivers[0].widthCells, 12, 1e-6);
             EXPECT_NEAR(w.rivers[1].widthCells, 4, 1e-6);
             EXPECT_NEAR(w.rivers[2].widthCells, 6, 1e-6) << "a width that is not a number counts as none";
             EXPECT_TRUE(d.roads.empty());
             EXPECT_TRUE(w.treeAreas.empty());
             EXPECT_TRUE(w.waterEdges.empty());
         }},
        {"coastline: its segments open; one point is nothing", 0x02,
         [](auto& a) {
             // Three points give two segments; no closing edge from the last point back to the
             // first is added, since a coast is a line and not a shape.
             a.way(1, {{10, 10}, {20, 10}, {20, 20}}, {{"natural", "coastline"}});
             a.way(2, {{30, 30}}, {{"natural", "coastline"}});
         },
         [](const ImportData&, const OsmWorkingLists& w) { EXPECT_EQ(w.coastEdges.size(), 2u); }},
        {"woods: a relation's edges of all members; scrub, orchard, garden", 0x04,
         [](auto& a) {
             // The edges of the outer and the inner ring go into one flat list, 4 + 4 = 8.
             a.relation(1, {{"outer", closedSquare(10, 10, 30)}, {"inner", closedSquare(20, 20, 5)}}, {{"natural", "wood"}});
             a.way(2, closedSquare(10, 10, 5), {{"natural", "scrub"}});
             a.way(3, closedSquare(10, 10, 5), {{"landuse", "orchard"}});
             a.way(4, closedSquare(10, 10, 5), {{"leisure", "garden"}});
             // An open forest line has no inside and gives no tree area, so four areas come from
             // five elements.
             a.way(5, eastLine(30, 3), {{"landuse", "forest"}});
         },
         [](const ImportData&, const OsmWorkingLists& w) {
             ASSERT_EQ(w.treeAreas.size(), 4u);
             EXPECT_EQ(w.treeAreas[0].edges.size(), 8u);
             EXPECT_EQ(w.treeAreas[0].density, 1.0);
             EXPECT_EQ(w.treeAreas[0].kind, engine::OsmTreeKind::Wood);
             EXPECT_EQ(w.treeAreas[1].kind, engine::OsmTreeKind::Scrub);
             EXPECT_EQ(w.treeAreas[2].kind, engine::OsmTreeKind::Orchard);
             EXPECT_EQ(w.treeAreas[3].kind, engine::OsmTreeKind::Park);
             // A garden is planted like a park but thinly: density 0.08 against 1.0 for a wood.
             EXPECT_EQ(w.treeAreas[3].density, 0.08);
         }},
        {"landuse zones close their outline and go on", 0x10,
         [](auto& a) {
             // The same three open points gave two coast segments above. Here the edge from (20,
             // 20) back to (10, 10) is added, which makes three.
             a.way(1, {{10, 10}, {20, 10}, {20, 20}}, {{"landuse", "retail"}});
             a.way(2, closedSquare(30, 30, 10), {{"landuse", "industrial"}, {"natural", "wood"}});
         },
         [](const ImportData&, const OsmWorkingLists& w) {
             EXPECT_EQ(w.commercialEdges.size(), 3u);
             EXPECT_EQ(w.industrialEdges.size(), 4u);
             // The industrial zone does not claim its way, so natural=wood is read as well. The
             // tree area is listed even though this row has just 0x10 set.
             EXPECT_EQ(w.treeAreas.size(), 1u);
         }},
    };
    runClassifyCases(cases);
}

// The green cells of a concave wood with a clearing are the cells whose centre GEOS places inside
// the outer ring and outside the inner one.
TEST(OsmClassify, GreenCellsAreTheCentresInsideTheShapeAsGeosPlacesThem) {
    // The corners have fractional parts and the outline has inward turns, so a row of cells can
    // cross it more than twice. A test with squares would not reach that.
    const std::vector<OsmPoint> outer{{5.3, 7.1},   {40.7, 3.9},  {58.2, 30.4}, {35.6, 22.8}, {44.1, 55.3},
                                      {20.2, 60.6}, {3.7, 41.2},  {18.9, 28.4}, {5.3, 7.1}};
    const std::vector<OsmPoint> clearing{{12.2, 12.3}, {25.9, 10.4}, {21.4, 20.7}, {12.2, 12.3}};
    const test::OverpassGrid grid = classifyGrid(0x04);
    test::OverpassAnswer answer(grid);
    answer.relation(1, {{"outer", outer}, {"inner", clearing}}, {{"natural", "wood"}});
    const ClassifiedAnswer c = classifyText(answer.text(), grid);
    ASSERT_EQ(c.lists.greenOutlines.size(), 1u);

    // The ring GEOS sees is the one the classification read back from the answer.
    const auto planeRing = [](const std::vector<engine::OsmSegment>& edges, std::size_t first, std::size_t count) {
        // Takes the start point of each of count edges beginning at first. As the edges follow
        // each other round the ring, that lists each corner once, without the repeated first
        // point.
        test::PlanePoints ring;
        for (std::size_t i = first; i < first + count; ++i) ring.push_back({edges[i].a.x, edges[i].a.z});
        return ring;
    };
    const std::vector<engine::OsmSegment>& edges = c.lists.greenOutlines[0];
    // The outer ring has 8 edges and the clearing 3, together 11. The slices below rely on this
    // count and on the outer edges coming first, so a mismatch ends the test here.
    ASSERT_EQ(edges.size(), outer.size() - 1 + clearing.size() - 1);
    const test::PlanePoints outerRing = planeRing(edges, 0, outer.size() - 1);
    // The clearing starts right after the 8 outer edges, so the slice covers edges 8 to 10.
    const test::PlanePoints innerRing = planeRing(edges, outer.size() - 1, clearing.size() - 1);
    int marked = 0;
    for (int z = 0; z < kClassifyGrid; ++z) {
        for (int x = 0; x < kClassifyGrid; ++x) {
            // A cell is judged by its centre, hence the half added to both indices.
            const test::GeosPlacement o = test::geosPlacement(outerRing, x + 0.5, z + 0.5);
            const test::GeosPlacement i = test::geosPlacement(innerRing, x + 0.5, z + 0.5);
            ASSERT_TRUE(o.valid && i.valid);
            // A centre practically on a ring is left out of the comparison. The marking counts the
            // ends of a span as inside, and a rounding step could tip such a centre either way.
            if (o.distanceToRing < 1e-6 || i.distanceToRing < 1e-6) continue;
            const int want = o.inside && !i.inside ? 1 : 0;
            // Counts the cells that GEOS expects to be green, not those the classification marked.
            marked += want;
            EXPECT_EQ(c.data.greenCells[static_cast<std::size_t>(z) * kClassifyGrid + x], want) << x << "," << z;
        }
    }
    // Guards the comparison itself: if GEOS placed nothing inside, a grid of zeros would agree
    // with it everywhere and the loop would prove nothing.
    EXPECT_GT(marked, 500);
}
