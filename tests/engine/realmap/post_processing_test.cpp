// The tidying of imported streets and tracks: sidewalks left out, divided roads folded into one
// street, double tracks and tram beds.
#include "engine/realmap/post_processing.h"

#include "core/env_var.h"
#include "engine/realmap/classification.h"
#include "tests/support/child_process.h"
#include "tests/support/geos_peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/overpass_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
// Set for an address sanitizer build, whose allocator offers the hooks used below. The conditions
// are nested because a preprocessor without __has_feature could not parse a call of it, even
// behind an && on the same line.
#define VESK_TIDY_HEAP_HOOKS 1
#endif
#endif

using namespace vesk;
using engine::OsmPoint;
using engine::OsmRoad;
using engine::OsmRoadKind;

namespace {

// The tests fill this by position, so the order of the fields matters: {Street, 1, "Allee", line,
// 2} is a one-way with two lanes. Values left out take the defaults here, so a road given without
// a class is of class 2.
struct TidyRoad {
    OsmRoadKind kind = OsmRoadKind::Street;
    std::uint8_t oneway = 0;
    std::string name;
    std::vector<OsmPoint> line;
    std::int32_t lanes = 0;
    std::int32_t roadClass = 2;
    std::uint8_t footpath = 0;
    std::uint8_t bridge = 0;
};

OsmRoad tidyRoad(const TidyRoad& r) {
    OsmRoad out;
    out.kind = r.kind;
    out.oneway = r.oneway;
    out.name = r.name;
    out.line = r.line;
    out.lanes = r.lanes;
    out.roadClass = r.roadClass;
    out.footpath = r.footpath;
    out.bridge = r.bridge;
    return out;
}

OsmRoad tidyFootpath(std::vector<OsmPoint> line) { return tidyRoad({OsmRoadKind::Pedestrian, 0, "", std::move(line), 0, 0, 1}); }

// A straight line from (x0, z) to (x1, z) with a point every `step` cells.
std::vector<OsmPoint> tidyStraight(double x0, double x1, double z, double step = 5) {
    std::vector<OsmPoint> line;
    // The count is rounded, so the real spacing may differ from step; placing points by i / n
    // avoids adding up rounding errors. With x1 below x0 the line runs backwards: 100 to 0 at step
    // 5 gives 21 points from 100 down. The two must lie at least half a step apart, so that n is 1
    // or more.
    const int n = static_cast<int>(std::round(std::abs(x1 - x0) / step));
    for (int i = 0; i <= n; ++i) line.push_back({x0 + (x1 - x0) * i / n, z});
    return line;
}

// Covers kind, one-way mark, lanes, name and points in road order. Width, class, footpath and
// bridge are not in the text, so two lists that differ in those alone compare equal.
std::string tidyDigest(const std::vector<OsmRoad>& roads) {
    std::string s;
    for (const OsmRoad& r : roads) {
        s += std::to_string(static_cast<int>(r.kind)) + "/" + std::to_string(r.oneway) + "/" + std::to_string(r.lanes) +
             "/" + r.name + ":";
        for (const OsmPoint& p : r.line) s += test::overpassNumber(p.x) + "," + test::overpassNumber(p.z) + " ";
        s += "\n";
    }
    return s;
}

#ifdef VESK_TIDY_HEAP_HOOKS
// The heap's peak while a piece of code runs, through the sanitizer allocator's hooks.
std::atomic<long long> tidyHeapNow{0}, tidyHeapPeak{0};
std::atomic<bool> tidyHeapWatching{false};
// Runs inside the allocator, so it must not allocate itself. The counters are atomic because a
// thread other than the test's may allocate at the same time. A failed exchange reloads peak, so
// the loop ends once this value is stored or another thread has stored one at least as high.
void tidyOnMalloc(const volatile void*, std::size_t size) {
    if (!tidyHeapWatching) return;
    const long long now = tidyHeapNow += static_cast<long long>(size);
    long long peak = tidyHeapPeak;
    while (now > peak && !tidyHeapPeak.compare_exchange_weak(peak, now)) {}
}
void tidyOnFree(const volatile void* p) {
    // Memory taken before the watch began is subtracted as well when it is freed during it, so the
    // count is relative to the start and may fall below zero.
    if (tidyHeapWatching && p) tidyHeapNow -= static_cast<long long>(__sanitizer_get_allocated_size(const_cast<const void*>(p)));
}
template <typename Fn>
long long tidyPeakHeapOf(Fn fn) {
    // The static installs the hooks on the first call and leaves them in place; a second
    // installation would count a block twice. Outside a measurement tidyHeapWatching keeps them
    // idle. The -1 returned without hooks fails the caller's check for a peak above 0.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(tidyOnMalloc, tidyOnFree) != 0;
    if (!installed) return -1;
    tidyHeapNow = tidyHeapPeak = 0;
    tidyHeapWatching = true;
    fn();
    tidyHeapWatching = false;
    return tidyHeapPeak;
}
#endif

} // namespace

// ---- sidewalks ---------------------------------------------------------------------------

TEST(OsmSidewalks, FootpathsBesideStreetsAreLeftOut) {
    struct Case {
        const char* name;
        std::vector<OsmRoad> roads;
        std::size_t keptRoads;
        const char* line;  // "" when no line is logged
    };
    // Metres per cell 1: the threshold is 9 cells.
    const OsmRoad street = tidyRoad({OsmRoadKind::Street, 0, "Main", tidyStraight(0, 100, 50)});
    // Samples are each segment's start and midpoint, as in the brute-force check further down. 17
    // points make 16 segments and 32 samples; 11 starts and 10 midpoints lie 5 cells from the
    // street, while the midpoint at (55, 67.5) and the samples after it are beyond 9. 21 of 32 is
    // just under the two thirds that must be exceeded (3 * 21 = 63 against 2 * 32 = 64), so the
    // path stays.
    std::vector<OsmPoint> half = tidyStraight(0, 50, 55);
    half.push_back({60, 80});
    half.push_back({70, 100});
    half.push_back({80, 120});
    half.push_back({90, 140});
    half.push_back({100, 160});
    half.push_back({110, 180});
    const Case cases[] = {
        {"5 m beside", {street, tidyFootpath(tidyStraight(0, 100, 55))}, 1,
         "osm: 0 footways and paths, 1 more along streets left out (sidewalks)"},
        {"15 m beside", {street, tidyFootpath(tidyStraight(0, 100, 65))}, 2,
         "osm: 1 footways and paths, 0 more along streets left out (sidewalks)"},
        {"half along", {street, tidyFootpath(half)}, 2, "osm: 1 footways and paths, 0 more along streets left out (sidewalks)"},
        {"one point", {street, tidyFootpath({{10, 50}})}, 2,
         "osm: 1 footways and paths, 0 more along streets left out (sidewalks)"},
        {"beside a tram line", {tidyRoad({OsmRoadKind::TramBed, 0, "", tidyStraight(0, 100, 50)}), tidyFootpath(tidyStraight(0, 100, 55))}, 2,
         "osm: 1 footways and paths, 0 more along streets left out (sidewalks)"},
        {"beside a pedestrian street",
         {tidyRoad({OsmRoadKind::Pedestrian, 0, "Mall", tidyStraight(0, 100, 50)}), tidyFootpath(tidyStraight(0, 100, 55))}, 2,
         "osm: 1 footways and paths, 0 more along streets left out (sidewalks)"},
        {"no street", {tidyFootpath(tidyStraight(0, 100, 55))}, 1,
         "osm: 1 footways and paths, 0 more along streets left out (sidewalks)"},
        {"no footpath", {street}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::ImportData d;
        d.metresPerCell = 1;
        d.roads = c.roads;
        const std::string log = test::logOf([&] { engine::osmDropSidewalks(d); });
        EXPECT_EQ(d.roads.size(), c.keptRoads);
        if (*c.line) EXPECT_TRUE(test::has(log, std::string("] ") + c.line + "\n")) << log;
        else EXPECT_FALSE(test::has(log, "sidewalks")) << log;
    }
}

// Through the classification: a footway drawn 5 m beside a residential street goes, one 15 m away stays.
TEST(OsmSidewalks, ClassifiedFootwaysBesideAStreet) {
    const test::OverpassGrid grid = test::OverpassGrid::at(48.1, 11.5, 2.5, 64, 64, 0x08);
    test::OverpassAnswer answer(grid);
    answer.way(1, {{2, 20}, {60, 20}}, {{"highway", "residential"}, {"name", "Lindenweg"}});
    answer.way(2, {{2, 22}, {60, 22}}, {{"highway", "footway"}});  // 5 m
    answer.way(3, {{2, 26}, {60, 26}}, {{"highway", "footway"}});  // 15 m
    engine::OsmJson root;
    const std::string text = answer.text();
    ASSERT_TRUE(engine::osmJsonParseText(root, text.data(), text.size()));
    engine::ImportData d;
    // metresPerCell is left at its default of 2.5, the scale the grid was made with: 2 cells are 5
    // m and 6 cells are 15 m, on either side of the 9 m limit, which is 3.6 cells.
    d.width = d.length = 64;
    d.flags = 0x08;
    engine::OsmWorkingLists lists;
    engine::osmClassifyElements(d, root, grid.request, lists);
    ASSERT_EQ(d.roads.size(), 3u);
    const std::string log = test::logOf([&] { engine::osmPostProcess(d, lists, {}); });
    ASSERT_EQ(d.roads.size(), 2u);
    EXPECT_EQ(d.roads[1].line.front().z, d.roads[1].line.back().z);
    EXPECT_NEAR(d.roads[1].line.front().z, 26, 1e-6);
    EXPECT_TRUE(test::has(log, "osm: 1 footways and paths, 1 more along streets left out (sidewalks)")) << log;
}

// A street of a whole-area answer may run kilometres beyond the grid: its bins follow the segment,
// and the binned test agrees with checking every segment against every sample.
TEST(OsmSidewalks, LongDiagonalStreetsAgreeWithABruteForceCheck) {
    std::mt19937_64 rng(126);
    std::uniform_real_distribution<double> pos(-200, 200);
    for (const double metresPerCell : {0.25, 1.0, 3.0}) {
        SCOPED_TRACE(metresPerCell);
        engine::ImportData d;
        d.metresPerCell = metresPerCell;
        // 50 km diagonal, then short random streets.
        d.roads.push_back(tidyRoad({OsmRoadKind::Street, 0, "Ring", {{-25000 / metresPerCell, -25000 / metresPerCell},
                                                   {25000 / metresPerCell, 25000 / metresPerCell}}}));
        for (int i = 0; i < 30; ++i)
            d.roads.push_back(tidyRoad({i % 7 == 0 ? OsmRoadKind::Rail : OsmRoadKind::Street, 0, "",
                                        {{pos(rng), pos(rng)}, {pos(rng), pos(rng)}}}));
        std::vector<OsmRoad> footpaths;
        for (int i = 0; i < 300; ++i) {
            const double x = pos(rng), z = pos(rng);
            footpaths.push_back(tidyFootpath({{x, z}, {x + pos(rng) / 20, z + pos(rng) / 20}}));
        }
        d.roads.insert(d.roads.end(), footpaths.begin(), footpaths.end());
        const double threshold = 9 / metresPerCell;
        std::size_t expectKept = 0;
        for (const OsmRoad& f : footpaths) {
            int near = 0, samples = 0;
            for (std::size_t i = 0; i + 1 < f.line.size(); ++i)
                for (const OsmPoint s : {f.line[i], engine::osmMidpoint(f.line[i], f.line[i + 1])}) {
                    ++samples;
                    bool hit = false;
                    // d.roads already holds the footpaths, and the footpath test skips them. A
                    // road counts as a street here when it is not Pedestrian and its kind comes
                    // before Rail, so this check depends on the order of the values in
                    // OsmRoadKind.
                    for (const OsmRoad& r : d.roads)
                        if (r.footpath == 0 && r.kind != OsmRoadKind::Pedestrian && r.kind < OsmRoadKind::Rail)
                            for (std::size_t k = 0; k + 1 < r.line.size(); ++k)
                                hit = hit || engine::osmNearestOnSegment(r.line[k], r.line[k + 1], s).distance < threshold;
                    near += hit;
                }
            // A path here is one segment with two samples, so it goes when both are near (6 > 4)
            // and stays with one (3 against 4).
            expectKept += !(3 * near > 2 * samples);
        }
        test::logOf([&] { engine::osmDropSidewalks(d); });
        // 31 is the long diagonal and the 30 random roads, none of which the step may remove.
        EXPECT_EQ(d.roads.size(), 31 + expectKept);
    }
#ifdef VESK_TIDY_HEAP_HOOKS
    // The 50 km diagonal alone, at the default 2.5 m per cell, beside one footpath.
    engine::ImportData d;
    d.metresPerCell = 2.5;
    // The path runs parallel to the street, 3 / sqrt(2) = 2.1 cells away and within the limit of
    // 3.6, so it goes. The street's bounding box is 20000 by 20000 cells: in squares of 3.6 cells
    // that is about 31 million, so bins for the whole box could not stay under the 1 MB allowed
    // below, while those along the street can.
    d.roads = {tidyRoad({OsmRoadKind::Street, 0, "Ring", {{-10000, -10000}, {10000, 10000}}}), tidyFootpath({{0, 3}, {10, 13}})};
    const long long peak = tidyPeakHeapOf([&] { test::logOf([&] { engine::osmDropSidewalks(d); }); });
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 1 << 20);
    EXPECT_EQ(d.roads.size(), 1u);
#endif
}

// ---- nearest points ----------------------------------------------------------------------

TEST(OsmNearestPoint, AgreesWithGeosOnRandomPolylines) {
    std::mt19937_64 rng(4242);
    std::uniform_real_distribution<double> pos(-50, 50);
    for (int round = 0; round < 200; ++round) {
        std::vector<OsmPoint> line;
        test::PlanePoints plane;
        const int n = 2 + round % 6;
        for (int i = 0; i < n; ++i) {
            line.push_back({pos(rng), pos(rng)});
            plane.emplace_back(line.back().x, line.back().z);
        }
        const OsmPoint p{pos(rng), pos(rng)};
        const engine::OsmNearest hit = engine::osmNearestOnPolyline(line, p);
        ASSERT_TRUE(hit.found);
        EXPECT_NEAR(hit.distance, test::geosDistanceToLine(plane, p.x, p.z), 1e-9) << "round " << round;
        EXPECT_NEAR(engine::osmPointDistance(hit.point, p), hit.distance, 1e-9);
    }
    EXPECT_FALSE(engine::osmNearestOnPolyline({{1, 1}}, {0, 0}).found);
    // Without a segment there is no nearest point. The distance of 1e30 keeps a caller that
    // compares it with a limit, and does not look at found, from taking it for a hit.
    EXPECT_EQ(engine::osmNearestOnPolyline({}, {0, 0}).distance, 1e30);
}

// ---- divided roads -----------------------------------------------------------------------

TEST(OsmDividedRoads, OppositeCarriagewaysOfOneName) {
    struct Case {
        const char* name;
        std::vector<OsmRoad> roads;
        std::size_t roadsAfter;
        double centreZ;  // of the first road's points; NaN: not checked
        OsmRoadKind kind;
    };
    // Metres per cell 1; carriageways 100 cells long.
    auto east = [](double z, const char* name = "Allee", std::int32_t lanes = 1, OsmRoadKind kind = OsmRoadKind::Street) {
        // Both helpers give one-way roads of 21 points. The order of the points alone says which
        // way the traffic runs, so east with east is the case of the same direction.
        return tidyRoad({kind, 1, name, tidyStraight(0, 100, z), lanes});
    };
    auto west = [](double z, const char* name = "Allee", std::int32_t lanes = 1, OsmRoadKind kind = OsmRoadKind::Street) {
        return tidyRoad({kind, 1, name, tidyStraight(100, 0, z), lanes});
    };
    // Tree-lined, 14 m wide, no lane count given: a main street by its width once merged.
    auto treeLinedWide = [](OsmRoad r) {
        r.treeLined = 1;
        r.width = 14;
        return r;
    };
    // First and last point are the same, which makes this a ring. It is left alone although its
    // outward part lies 20 cells from the other road and carries the same name.
    OsmRoad closedA = tidyRoad({OsmRoadKind::Street, 1, "Allee", {{0, 10}, {50, 10}, {100, 10}, {50, 12}, {0, 10}}, 1});
    const Case cases[] = {
        {"20 m apart", {east(10), west(30)}, 1, 20, OsmRoadKind::Street},
        {"60 m apart", {east(10), west(70)}, 2, 10, OsmRoadKind::Street},
        {"2 m apart", {east(10), west(12)}, 2, 10, OsmRoadKind::Street},
        {"same direction", {east(10), east(30)}, 2, 10, OsmRoadKind::Street},
        {"no name", {east(10, ""), west(30, "")}, 2, 10, OsmRoadKind::Street},
        {"pedestrian",
         {east(10, "Allee", 1, OsmRoadKind::Pedestrian), west(30, "Allee", 1, OsmRoadKind::Pedestrian)},
         2,
         10,
         OsmRoadKind::Pedestrian},
        {"closed road", {closedA, west(30)}, 2, std::nan(""), OsmRoadKind::Street},
        {"two names", {east(10, "Allee"), west(30, "Ring")}, 2, 10, OsmRoadKind::Street},
        {"two lanes each", {east(10, "Allee", 2), west(30, "Allee", 2)}, 1, 20, OsmRoadKind::MainStreet},
        {"tree-lined and wide", {treeLinedWide(east(10, "Allee", 0)), treeLinedWide(west(30, "Allee", 0))}, 1, 20,
         OsmRoadKind::TreeLinedMainStreet},
    };
    // The cases bracket the distance: 20 cells apart merge, 2 and 60 do not. The merged line lies
    // halfway, (10 + 30) / 2 = 20. Two carriageways of one lane stay a Street, two of two lanes
    // become a MainStreet.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OsmRoad> roads = c.roads;
        engine::osmMergeDividedRoads(roads, {}, 1.0);
        ASSERT_EQ(roads.size(), c.roadsAfter);
        EXPECT_EQ(roads[0].kind, c.kind);
        if (!std::isnan(c.centreZ))
            for (const OsmPoint& p : roads[0].line) EXPECT_NEAR(p.z, c.centreZ, 1e-9);
        // The merged road is two-way and keeps the point order of the first carriageway, x 0 to
        // 100; the second one ran from 100 to 0.
        if (c.roadsAfter == 1) {
            EXPECT_EQ(roads[0].oneway, 0);
            EXPECT_NEAR(roads[0].line.front().x, 0, 1e-9);
            EXPECT_NEAR(roads[0].line.back().x, 100, 1e-9);
        } else {
            EXPECT_EQ(roads[0].oneway, 1);
        }
    }
}

TEST(OsmDividedRoads, TreeRowsAndStreetClasses) {
    std::vector<OsmRoad> roads = {tidyRoad({OsmRoadKind::Street, 1, "Allee", tidyStraight(0, 100, 10), 2}),
                                  tidyRoad({OsmRoadKind::Street, 1, "Allee", tidyStraight(100, 0, 30), 2})};
    engine::osmMergeDividedRoads(roads, {{{20, 19}, {40, 21}, {60, 20}}}, 1.0);
    ASSERT_EQ(roads.size(), 1u);
    EXPECT_EQ(roads[0].kind, OsmRoadKind::TreeLinedMainStreet);

    // A tree row beside the street, not between the carriageways, lines nothing.
    roads = {tidyRoad({OsmRoadKind::Street, 1, "Allee", tidyStraight(0, 100, 10), 2}),
             tidyRoad({OsmRoadKind::Street, 1, "Allee", tidyStraight(100, 0, 30), 2})};
    engine::osmMergeDividedRoads(roads, {{{20, 40}, {60, 40}}}, 1.0);
    EXPECT_EQ(roads[0].kind, OsmRoadKind::MainStreet);

    // Street classes of the roads left alone: class 4 is a major road, a one-way of class 1 or
    // more has at least two lanes, a wide two-way street is a main street.
    OsmRoad motorway = tidyRoad({OsmRoadKind::Street, 0, "A9", tidyStraight(0, 100, 200), 0, 4});
    // A class 1 one-way with one lane is raised to two lanes but remains a Street. The four roads
    // lie 100 cells apart, too far to be folded with one another, so the indices below stay those
    // of the input.
    OsmRoad oneway = tidyRoad({OsmRoadKind::Street, 1, "", tidyStraight(0, 100, 300), 1, 1});
    OsmRoad wide = tidyRoad({OsmRoadKind::Street, 0, "", tidyStraight(0, 100, 400), 0, 1});
    wide.width = 14;
    OsmRoad narrow = tidyRoad({OsmRoadKind::Street, 0, "", tidyStraight(0, 100, 500), 0, 1});
    narrow.width = 13.9;
    roads = {motorway, oneway, wide, narrow};
    engine::osmMergeDividedRoads(roads, {}, 1.0);
    EXPECT_EQ(roads[0].kind, OsmRoadKind::Motorway);
    EXPECT_EQ(roads[1].lanes, 2);
    EXPECT_EQ(roads[1].kind, OsmRoadKind::Street);
    EXPECT_EQ(roads[2].kind, OsmRoadKind::MainStreet);
    EXPECT_EQ(roads[3].kind, OsmRoadKind::Street);
}

// One kind per name: the longer ordinary part outvotes a short main-street part.
TEST(OsmDividedRoads, OneKindPerName) {
    std::vector<OsmRoad> roads = {tidyRoad({OsmRoadKind::Street, 0, "Hauptstr", tidyStraight(0, 300, 10), 1}),
                                  tidyRoad({OsmRoadKind::Street, 0, "Hauptstr", tidyStraight(300, 350, 10), 4}),
                                  tidyRoad({OsmRoadKind::Street, 0, "Kurz", tidyStraight(0, 30, 50), 4}),
                                  tidyRoad({OsmRoadKind::Street, 0, "Kurz", tidyStraight(30, 130, 50), 1})};
    roads[3].roundabout = 1;  // roundabouts do not vote
    engine::osmMergeDividedRoads(roads, {}, 1.0);
    EXPECT_EQ(roads[0].kind, OsmRoadKind::Street);
    EXPECT_EQ(roads[1].kind, OsmRoadKind::Street);
    // Were the roundabout counted, its 100 cells of Street would outvote these 30. It does not
    // take over the outcome either: it keeps Street while the other road of its name is a
    // MainStreet.
    EXPECT_EQ(roads[2].kind, OsmRoadKind::MainStreet);
    EXPECT_EQ(roads[3].kind, OsmRoadKind::Street);
}

TEST(OsmDividedRoads, SideStreetsAndJunctionsFollowTheCentreLine) {
    // Carriageways at z 10 (east) and 30 (west); a side street ends on the west one's vertex at
    // x 52 (between the centre's vertices 50 and 55), another on its vertex at x 70; a crossing
    // street shares the east one's vertex at x 40.
    std::vector<OsmRoad> roads = {tidyRoad({OsmRoadKind::Street, 1, "Allee", tidyStraight(0, 100, 10)}),
                                  tidyRoad({OsmRoadKind::Street, 1, "Allee", tidyStraight(100, 0, 30)}),
                                  tidyRoad({OsmRoadKind::Street, 0, "Seite", {{52, 60}, {52, 30}}}),
                                  tidyRoad({OsmRoadKind::Street, 0, "Ecke", {{70.1, 60}, {70.1, 30}}}),
                                  tidyRoad({OsmRoadKind::Street, 0, "Quer", {{40, -30}, {40, 10}}})};
    // The west line runs from x 100 down in steps of 5, so index 10 is x 50 and the new point goes
    // in between 55 and 50, keeping the line in order. Index 6, used next, lies before the
    // insertion and still is x 70.
    roads[1].line.insert(roads[1].line.begin() + 10, OsmPoint{52, 30});
    roads[3].line.back() = roads[1].line[6];  // exactly the vertex at x 70
    engine::osmMergeDividedRoads(roads, {}, 1.0);
    // The west carriageway is gone, so the roads after it move down by one: Seite is 1, Ecke 2 and
    // Quer 3.
    ASSERT_EQ(roads.size(), 4u);
    const std::vector<OsmPoint>& centre = roads[0].line;
    auto hasVertex = [&](OsmPoint p) {
        for (const OsmPoint& q : centre)
            if (std::abs(q.x - p.x) < 1e-9 && std::abs(q.z - p.z) < 1e-9) return true;
        return false;
    };
    EXPECT_NEAR(roads[1].line.back().x, 52, 1e-9);
    EXPECT_NEAR(roads[1].line.back().z, 20, 1e-9);
    EXPECT_TRUE(hasVertex(roads[1].line.back())) << "inserted into the centre line";
    // 70 and 40 are already vertices of the centre line, at its spacing of 5, so these junctions
    // move from z 30 and z 10 to 20 without adding a point to it.
    EXPECT_NEAR(roads[2].line.back().x, 70, 1e-9);
    EXPECT_NEAR(roads[2].line.back().z, 20, 1e-9);
    EXPECT_NEAR(roads[3].line.back().x, 40, 1e-9);
    EXPECT_NEAR(roads[3].line.back().z, 20, 1e-9);
    EXPECT_TRUE(hasVertex(roads[3].line.back()));
    EXPECT_EQ(centre.size(), 22u);  // 21 vertices and the one inserted at x 52
}

TEST(OsmDividedRoads, DebugLinesOnlyWithTheSwitch) {
    // With the switch set in the environment the debug lines would appear, so the test then checks
    // nothing and passes.
    if (!vesk::envVar("VESK_DEBUG_OSM")) {
        std::vector<OsmRoad> roads = {tidyRoad({OsmRoadKind::Street, 1, "Allee", tidyStraight(0, 100, 10)}),
                                      tidyRoad({OsmRoadKind::Street, 1, "Allee", tidyStraight(100, 0, 30)})};
        const std::string log = test::logOf([&] { engine::osmMergeDividedRoads(roads, {}, 1.0); });
        EXPECT_EQ(log, "");
        engine::ImportData d;
        d.metresPerCell = 1;
        d.roads = {tidyRoad({OsmRoadKind::MainStreet, 0, "Ring", {{0, 0}, {100, 0}}})};
        d.tramLines = {{{50, 9}, {50, 40}}};
        EXPECT_FALSE(test::has(test::logOf([&] { engine::osmLayTramBeds(d); }), "tram bed 0"));
    }
}

TEST(OsmDividedRoadsDebug, DISABLED_LinesWithTheSwitch) {
    // GoogleTest leaves out a DISABLED_ test unless asked to include it, and even then this one
    // returns at once outside the child process. The child has to be started with VESK_DEBUG_OSM
    // set, as the next line demands.
    if (!test::isChildProcess()) return;
    ASSERT_TRUE(vesk::envVar("VESK_DEBUG_OSM"));
    std::vector<OsmRoad> roads = {tidyRoad({OsmRoadKind::Street, 1, "Allee", tidyStraight(0, 100, 10)}),
                                  tidyRoad({OsmRoadKind::Street, 1, "Allee", tidyStraight(100, 0, 30)}),
                                  tidyRoad({OsmRoadKind::Street, 1, "Gasse", tidyStraight(0, 100, 300), 1, 1})};
    const std::string log = test::logOf([&] { engine::osmMergeDividedRoads(roads, {}, 1.0); });
    // 42 points are the 21 of each carriageway.
    EXPECT_TRUE(test::has(log, "] osm: 1 divided roads merged, 42 points moved\n")) << log;
    EXPECT_TRUE(test::has(log, "] osm: one-way left: 'Gasse' cls 1 lanes 1, 21 points\n")) << log;
    // Allee has become two-way and is not listed, which leaves Gasse. Its line shows the single
    // lane given, although a class 1 one-way ends up with at least two.
    EXPECT_EQ(test::occurrences(log, "one-way left"), 1u);

    engine::ImportData d;
    d.metresPerCell = 1;
    d.roads = {tidyRoad({OsmRoadKind::MainStreet, 0, "Ring", {{0, 0}, {100, 0}}})};
    d.tramLines = {{{50, 9}, {50, 40}}};
    const std::string beds = test::logOf([&] { engine::osmLayTramBeds(d); });
    // Each end is reported with its distance to the street on z 0, 9.0 and 40.0. Neither is close
    // enough to be tied to it, as in the case "end 9 cells from a street" of InTheStreetOrOnABed.
    EXPECT_TRUE(test::has(beds, "] osm: tram bed 0 end 0 at cell 50,9: goes on 0, street near 0 (9.0, kind 1)\n")) << beds;
    EXPECT_TRUE(test::has(beds, "] osm: tram bed 0 end 1 at cell 50,40: goes on 0, street near 0 (40.0, kind 1)\n")) << beds;
}

// ---- double tracks and tram beds -----------------------------------------------------------

TEST(OsmDoubleTracks, ParallelTracks) {
    struct Case {
        const char* name;
        std::vector<OsmPoint> twin;
        std::size_t roadsAfter;
        const char* line;
    };
    // Runs 4 cells beside the first track from x 100 to 50 and then leaves it at 45 degrees. The
    // shared half is folded and the rest becomes a road of its own, so two roads remain although
    // one track was merged.
    std::vector<OsmPoint> splitting = tidyStraight(100, 50, 4);
    splitting.push_back({40, 14});
    splitting.push_back({30, 24});
    splitting.push_back({20, 34});
    const Case cases[] = {
        {"4 apart", tidyStraight(100, 0, 4), 1, "osm: 1 railway tracks merged into double tracks (0 stretches of them kept)"},
        {"5 apart", tidyStraight(100, 0, 5), 2, ""},
        {"middle third", [] {
             // Comes in from z 40, runs beside the first track for 30 of its 100 cells and leaves
             // to z -40. That is too small a share: nothing is merged, even though the distance
             // there is within 4.5.
             std::vector<OsmPoint> l{{35, 40}, {35, 30}, {35, 20}, {35, 10}};
             for (const OsmPoint& p : tidyStraight(35, 65, 4)) l.push_back(p);
             for (const OsmPoint& p : {OsmPoint{65, -10}, {65, -20}, {65, -30}, {65, -40}}) l.push_back(p);
             return l;
         }(), 2, ""},
        {"splits away", splitting, 2, "osm: 1 railway tracks merged into double tracks (1 stretches of them kept)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OsmRoad> roads = {tidyRoad({OsmRoadKind::Rail, 0, "", tidyStraight(0, 100, 0)}), tidyRoad({OsmRoadKind::Rail, 0, "", c.twin})};
        const std::string log = test::logOf([&] { engine::osmMergeDoubleTracks(roads, OsmRoadKind::Rail, 4.5); });
        ASSERT_EQ(roads.size(), c.roadsAfter);
        if (*c.line) EXPECT_TRUE(test::has(log, std::string("] ") + c.line + "\n")) << log;
        else EXPECT_EQ(log, "");
    }
    // Merged: the centre track runs halfway.
    std::vector<OsmRoad> roads = {tidyRoad({OsmRoadKind::Rail, 0, "", tidyStraight(0, 100, 0)}),
                                  tidyRoad({OsmRoadKind::Rail, 0, "", tidyStraight(100, 0, 4)})};
    test::logOf([&] { engine::osmMergeDoubleTracks(roads, OsmRoadKind::Rail, 4.5); });
    for (const OsmPoint& p : roads[0].line) EXPECT_NEAR(p.z, 2, 1e-9);
    // The diverging stretch starts on the centre line.
    roads = {tidyRoad({OsmRoadKind::Rail, 0, "", tidyStraight(0, 100, 0)}), tidyRoad({OsmRoadKind::Rail, 0, "", splitting})};
    test::logOf([&] { engine::osmMergeDoubleTracks(roads, OsmRoadKind::Rail, 4.5); });
    ASSERT_EQ(roads.size(), 2u);
    const std::vector<OsmPoint>& stretch = roads[1].line;
    // The stretch is led back to the centre line at z 2, not left at the twin's old z 4, so the
    // tracks still meet where they part. Its far end is unchanged.
    EXPECT_NEAR(stretch.front().z, 2, 1e-9);
    EXPECT_NEAR(stretch.back().x, 20, 1e-9);
    EXPECT_NEAR(stretch.back().z, 34, 1e-9);
}

TEST(OsmTramBeds, InTheStreetOrOnABed) {
    struct Case {
        const char* name;
        std::vector<OsmRoad> streets;
        std::vector<OsmPoint> tram;
        std::size_t beds;
        int joined;
    };
    // A main street along z 0 from x 0 to 100.
    const OsmRoad main = tidyRoad({OsmRoadKind::MainStreet, 0, "Ring", tidyStraight(0, 100, 0, 20)});
    // Same place and shape as main, so the last case differs from the one with an end 6 cells from
    // a street in the bridge mark alone: a bed is not tied to a bridge.
    OsmRoad bridge = main;
    bridge.bridge = 1;
    const Case cases[] = {
        {"3 cells from a main street", {main}, {{0, 3}, {100, 3}}, 0, 0},
        // Both ends lie 5 cells from the street: tied to it in the second chance.
        {"5 cells from a main street", {main}, {{0, 5}, {100, 5}}, 1, 2},
        {"short bed", {main}, {{0, 3}, {40, 3}, {40, 7}, {43, 7}, {43, 3}, {100, 3}}, 0, 0},
        // Leaves the street at x 40, runs on a bed 30 cells off and comes back at x 60.
        {"a bed between two street stretches", {main}, {{0, 0}, {40, 0}, {40, 30}, {60, 30}, {60, 0}, {100, 0}}, 1, 2},
        {"end 6 cells from a street", {main}, {{50, 6}, {50, 40}}, 1, 1},
        {"end 9 cells from a street", {main}, {{50, 9}, {50, 40}}, 1, 0},
        {"end 6 cells from a bridge", {bridge}, {{50, 6}, {50, 40}}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::ImportData d;
        d.metresPerCell = 1;
        d.roads = c.streets;
        d.tramLines = {c.tram};
        const std::string log = test::logOf([&] { engine::osmLayTramBeds(d); });
        ASSERT_EQ(d.roads.size(), c.streets.size() + c.beds);
        // The tram line stays in its own list whether or not beds were made from it; the beds are
        // added to the roads.
        EXPECT_EQ(d.tramLines.size(), 1u);
        const std::string line = "osm: 1 tram tracks, " + std::to_string(c.beds) + " stretches on their own bed (" +
                                 std::to_string(c.joined) + " ends joined to streets)\n";
        EXPECT_TRUE(test::has(log, line)) << log;
        for (std::size_t i = c.streets.size(); i < d.roads.size(); ++i) EXPECT_EQ(d.roads[i].kind, OsmRoadKind::TramBed);
    }
}

TEST(OsmTramBeds, JoinsInsertOrReuseStreetVertices) {
    engine::ImportData d;
    d.metresPerCell = 1;
    d.roads = {tidyRoad({OsmRoadKind::MainStreet, 0, "Ring", {{0, 0}, {100, 0}}})};
    // The point of the street nearest to the first bed's start is x 50, in the middle of its
    // segment; for the second it is x 99.5, half a cell from the street's last vertex.
    d.tramLines = {{{50, 6}, {50, 40}}, {{99.5, 6}, {99.5, 40}}};
    test::logOf([&] { engine::osmLayTramBeds(d); });
    ASSERT_EQ(d.roads.size(), 3u);
    // The first bed's start got a new street vertex at x 50; the second reused the end at x 100.
    EXPECT_EQ(d.roads[0].line.size(), 3u);
    EXPECT_NEAR(d.roads[0].line[1].x, 50, 1e-9);
    EXPECT_NEAR(d.roads[1].line.front().x, 50, 1e-9);
    EXPECT_NEAR(d.roads[1].line.front().z, 0, 1e-9);
    // The bed is led half a cell further to the existing vertex, so the street does not get a
    // second one at 99.5.
    EXPECT_NEAR(d.roads[2].line.front().x, 100, 1e-9);

    // Two beds meeting end to end are not tied to a street there.
    engine::ImportData e;
    e.metresPerCell = 1;
    e.roads = {tidyRoad({OsmRoadKind::Street, 0, "Weg", {{0, 0}, {100, 0}}})};
    // All four ends lie 6 cells from the street, near enough to be tied. The two at (50, 6)
    // continue each other, so 2 ends are joined, the outer ones, and not 4.
    e.tramLines = {{{20, 6}, {50, 6}}, {{50, 6}, {80, 6}}};
    const std::string log = test::logOf([&] { engine::osmLayTramBeds(e); });
    EXPECT_TRUE(test::has(log, "2 stretches on their own bed (2 ends joined to streets)")) << log;
}

// ---- the whole step ------------------------------------------------------------------------

TEST(OsmPostProcess, TheSameRecordTidiedTwiceGivesTheSameRoads) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> pos(0, 200);
    engine::ImportData d;
    d.metresPerCell = 2;
    d.flags = 0xFF;
    for (int i = 0; i < 40; ++i) {
        const double x = pos(rng), z = pos(rng);
        const double dx = pos(rng) / 4, dz = pos(rng) / 20;
        const char* names[] = {"A", "B", "C", ""};
        d.roads.push_back(tidyRoad({i % 9 == 0 ? OsmRoadKind::Rail : OsmRoadKind::Street, static_cast<std::uint8_t>(i % 2), names[i % 4],
                                    {{x, z}, {x + dx, z + dz}, {x + 2 * dx, z}}, i % 3}));
        // The partner runs the other way, 6 cells (12 m) beside the first road and under the same
        // name. It is one-way for each i, the first road for odd i, and odd i gets the name B or
        // none. So the B pairs are the candidates for folding, except i = 9, where the first road
        // is a rail.
        d.roads.push_back(tidyRoad({OsmRoadKind::Street, 1, names[i % 4], {{x + 2 * dx, z + 6}, {x + dx, z + dz + 6}, {x, z + 6}}, 2}));
        if (i % 5 == 0) d.roads.push_back(tidyFootpath({{x, z + 2}, {x + 2 * dx, z + 2}}));
        if (i % 7 == 0) d.tramLines.push_back({{x, z + 3}, {x + 3 * dx, z + 40}});
    }
    // Copied before either run, since the step changes the record in place; each run also gets
    // working lists of its own. What is compared is two runs on equal input, not a second run over
    // a record already tidied.
    engine::ImportData copy = d;
    engine::OsmWorkingLists lists, listsCopy;
    test::logOf([&] {
        engine::osmPostProcess(d, lists, {});
        engine::osmPostProcess(copy, listsCopy, {});
    });
    EXPECT_EQ(tidyDigest(d.roads), tidyDigest(copy.roads));
    EXPECT_EQ(d.tramLines.size(), copy.tramLines.size());
}
