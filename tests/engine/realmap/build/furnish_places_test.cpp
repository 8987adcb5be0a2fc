// The place pass of the furnishing phase on a test world with an import record: sports pitches
// as rows of courts with their animations and the thing limit, allotment bands with their path
// paint and plots, markets by kind and name, the places summary line, and the squares' fountain,
// bench ring, edge lamps and filling.
#include "core/env_var.h"
#include "engine/map/grid.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnishing_phase.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/harvest.h"
#include "engine/realmap/build/place_rules.h"
#include "engine/realmap/build/placement.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/engine/realmap/osm_furnish_world.h"
#include "tests/engine/realmap/osm_harvest_world.h"
#include "tests/support/child_process.h"
#include "tests/support/import_record_builder.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmCellClass;
using engine::OsmPoint;

// A 64 x 64 world with its import record and the phase's working data, the pass run on demand.
struct PlacePassWorld : FurnishWorld {
    // The market set is reached through a free function and keyed by the address of an area in a
    // record, so it does not belong to this world. Without the clearing, entries would outlive the
    // record they point into, and a test that builds one world after another could meet them.
    ~PlacePassWorld() { engine::osmMarketAreas().clear(); }
    // Every cell whose centre lies outside the outline becomes a building.
    void buildAround(const std::vector<OsmPoint>& outline) {
        // Cell (x, z) is judged by its centre (x + 0.5, z + 0.5), so a cell the outline merely
        // grazes becomes a building unless its centre lies inside. The bounds are the fixed 64 x
        // 64 of this world.
        for (int z = 0; z < 64; ++z)
            for (int x = 0; x < 64; ++x)
                if (!engine::osmInsidePolygon(outline, {x + 0.5, z + 0.5}))
                    cell(x, z) = static_cast<std::uint8_t>(OsmCellClass::Building);
    }
    // All names in one call share one footprint. Templates of different sizes need separate calls,
    // as the pitch test does with 3 x 2 courts and 1 x 1 animations.
    void know(std::initializer_list<const char*> names, int width = 1, int length = 1) {
        for (const char* n : names) thing(n, width, length);
    }
    // Runs the place pass; returns what it logged.
    std::string furnish() {
        // `edit` passes on its callback's result, so the callback returns a dummy 0. The text
        // handed back is the log of this one run, and the tests search it for the summary line.
        return logOf([&] {
            edit([&] {
                engine::osmFurnishPlaces(phase);
                return 0;
            });
        });
    }
    // The order of `furnishedThings` is kept, which lets a test take front() as the first one
    // placed. `sizes` gives width and length for templates larger than one cell, needed where a
    // thing's centre is compared with another's.
    std::vector<FurnishedThing> named(const std::string& name, const std::map<std::string, std::pair<int, int>>& sizes = {}) {
        std::vector<FurnishedThing> out;
        for (const FurnishedThing& t : furnishedThings(*this, sizes))
            if (t.name == name) out.push_back(t);
        return out;
    }
    // A painted cell is known by a value that reaches beyond the low 24 bits of its area entry.
    // The index is row by row with the fixed width of 64, so this helper fits no other grid size.
    bool painted(int x, int z) { return state.cellArea[static_cast<std::size_t>(z * 64 + x)] >= 0x1000000; }
};

// The low 32 bits of the 64-bit mix. Callers do their sums in 32-bit unsigned arithmetic first, so
// a large seed wraps around before it is mixed; doing the sum in 64 bits would give other hashes.
std::uint32_t placePassTestHash(std::uint32_t v) { return static_cast<std::uint32_t>(engine::osmFmix64(v)); }

// A failure is recorded by the EXPECT but does not end the test, so the caller still gets a box
// back and goes on with it.
engine::OsmBox placePassTestBox(const std::vector<OsmPoint>& outline) {
    engine::OsmBox box;
    EXPECT_TRUE(engine::osmOrientedBox(outline.data(), outline.data() + outline.size(), box));
    return box;
}

// --- Pitches ------------------------------------------------------------------------------------

TEST(OsmPlacePass, PitchCourtsBySportAndSize) {
    struct Case {
        const char* what;
        double length, width;
        int sub;
        const char* court;
        int courts;  // 3 x 2 courts: 2.5 cells along the pitch, 3.5 across
    };
    // Exact multiples are not enough room: 10 cells of length give 3 courts and not 10 / 2.5 = 4,
    // 7 cells of width give one row and not two, and 3.5 give none. For 12 x 9 that makes 4 along
    // by 2 across, 8 courts. Without a tag the size picks the sport; with one, the tag wins
    // whatever the size.
    const Case cases[] = {
        {"untagged 12 x 7: tennis", 12, 7, 0, "tenniscourt", 4},
        {"untagged 12 x 9: basketball", 12, 9, 0, "basketball-field", 8},
        {"untagged 10 x 7: too short for tennis", 10, 7, 0, "basketball-field", 3},
        {"tennis tag on any size", 12, 9, 1, "tenniscourt", 8},
        {"soccer", 12, 9, 3, "football-anim", 8},
        {"basketball tag", 12, 7, 2, "basketball-field", 4},
        {"too narrow for one court", 12, 3.5, 2, "basketball-field", 0},
    };
    for (const Case& c : cases) {
        PlacePassWorld w;
        w.know({"tenniscourt", "basketball-field", "football-anim"}, 3, 2);
        w.record.area(furnishRect(10, 10, 10 + c.length, 10 + c.width), 6, c.sub);
        const std::string log = w.furnish();
        const std::vector<FurnishedThing> all = furnishedThings(w);
        EXPECT_EQ(static_cast<int>(all.size()), c.courts) << c.what;
        for (const FurnishedThing& t : all) EXPECT_EQ(t.name, c.court) << c.what;
        // A pitch counts once however many courts it holds, and not at all when none fits. The
        // commas on both sides pin the whole number, so 11 pitches could not pass for 1.
        EXPECT_TRUE(has(log, c.courts > 0 ? ", 1 pitches," : ", 0 pitches,")) << c.what << "\n" << log;
    }
}

TEST(OsmPlacePass, PitchAnimationsByEachCourtsOwnHashNeverOnSoccer) {
    // Sport 1 is the tennis case and 3 the soccer case. Both animations are known to the world in
    // either run, so a missing one is a decision of the pass and not an unknown template.
    for (int sub : {1, 3}) {
        PlacePassWorld w;
        w.know({"tenniscourt", "football-anim"}, 3, 2);
        w.know({"tennisanim", "basketball-anim"});
        const std::vector<OsmPoint> outline = furnishRect(10, 10, 22, 19);
        w.record.area(outline, 6, sub);
        w.furnish();
        // The 3 x 2 size must be passed for the courts, since their centres are compared with
        // those of the 1 x 1 animations below.
        const std::vector<FurnishedThing> courts =
            w.named(sub == 1 ? "tenniscourt" : "football-anim", {{"tenniscourt", {3, 2}}, {"football-anim", {3, 2}}});
        ASSERT_EQ(courts.size(), 8u) << sub;
        EXPECT_TRUE(w.named("basketball-anim").empty()) << sub;
        if (sub == 3) {
            EXPECT_TRUE(w.named("tennisanim").empty()) << "a soccer pitch never gets an animation";
            continue;
        }
        // Courts i = 0 .. 3 along, j = 0 .. 1 across; the animation stands on its court.
        const std::uint32_t s = engine::osmPlaceSeed(outline.front());
        int expected = 0;
        // The pass's own rule worked out again: court (i, j) brings an animation when the lowest
        // bit of the hash of s + 17 * i + j is set. The step of 17 keeps the sums of different
        // rows apart while j stays below 17.
        for (std::uint32_t i = 0; i < 4; ++i)
            for (std::uint32_t j = 0; j < 2; ++j) expected += placePassTestHash(s + 17 * i + j) & 1u;
        const std::vector<FurnishedThing> animations = w.named("tennisanim");
        EXPECT_EQ(static_cast<int>(animations.size()), expected);
        // These two bounds guard the sample itself. If all 8 courts or none had an animation, the
        // count would also match a pass that ignores the hash.
        EXPECT_GT(expected, 0);
        EXPECT_LT(expected, 8);
        for (const FurnishedThing& a : animations) {
            bool onCourt = false;
            for (const FurnishedThing& c : courts) onCourt |= std::hypot(a.x - c.x, a.z - c.z) < 1e-3;
            EXPECT_TRUE(onCourt) << a.x << ", " << a.z;
        }
    }
}

// The limit is tested before a court is set, and a court adds one thing or two. From 23 things, a
// court alone ends at 24, while a court with its animation ends at 25; no pitch can go higher.
TEST(OsmPlacePass, PitchStopsAtTwentyFourThingsOrOneMoreForTheLastCourtsAnimation) {
    // A 10 x 8 pitch of 1 x 1 courts has room for 6 x 5 = 30. Where the pitch lies decides its
    // seed and so which courts bring an animation: look for one ending at 24 and one at 25.
    bool saw24 = false, saw25 = false;
    // Each step moves the pitch by a quarter cell, which changes the seed but not the 10 x 8 size.
    // The search ends as soon as both totals have been seen, and every pitch tried on the way is
    // checked as well.
    for (int shift = 0; shift < 12 && !(saw24 && saw25); ++shift) {
        const std::vector<OsmPoint> outline = furnishRect(10 + shift * 0.25, 10, 20 + shift * 0.25, 18);
        const std::uint32_t s = engine::osmPlaceSeed(outline.front());
        // Things, not courts, are counted here: 1 for the court plus the lowest hash bit for its
        // animation. Once the sum reaches 24 the remaining rows add nothing, as their inner loop
        // fails at once.
        int expected = 0;
        for (std::uint32_t i = 0; i < 6; ++i)
            for (std::uint32_t j = 0; j < 5 && expected < 24; ++j) expected += 1 + (placePassTestHash(s + 17 * i + j) & 1u);
        // (The inner loop's test stops a row; the outer row loop meets the same test.)
        PlacePassWorld w;
        w.know({"basketball-field", "basketball-anim"});
        w.record.area(outline, 6, 2);
        w.furnish();
        const int things = static_cast<int>(furnishedThings(w).size());
        EXPECT_EQ(things, expected) << shift;
        saw24 |= things == 24;
        saw25 |= things == 25;
    }
    // Without this the test would pass even if no shift had reached one of the two totals, and the
    // edge case would go unchecked.
    EXPECT_TRUE(saw24 && saw25);
}

// --- Allotments ---------------------------------------------------------------------------------

const std::initializer_list<const char*> kAllotmentThings = {"garden-shed", "flowerbed-01", "flowerbed-02", "gnome",
                                                             "gardenswing", "hedge",        "cherry-tree"};

// Each band takes 10.5 cells of width and each of its plots gets one shed. A width of 20.9 still
// holds a single band with 4 sheds, and 21 is exactly two bands with 8. The 30 cells of length
// take 4 plots of 7, using 28.
TEST(OsmPlacePass, AllotmentBandsNeedTenAndAHalfCells) {
    struct Case {
        double width;
        int sheds;
    };
    // 30 cells long: 4 plots a band.
    for (const Case& c : {Case{10.4, 0}, Case{10.5, 4}, Case{20.9, 4}, Case{21, 8}}) {
        PlacePassWorld w;
        w.know(kAllotmentThings);
        w.record.area(furnishRect(10, 10, 40, 10 + c.width), 5);
        w.furnish();
        EXPECT_EQ(static_cast<int>(w.named("garden-shed").size()), c.sheds) << c.width;
        int paintedCells = 0;
        for (int z = 0; z < 64; ++z)
            for (int x = 0; x < 64; ++x) paintedCells += w.painted(x, z) ? 1 : 0;
        // Paint and sheds must come together: an area too narrow for a band gets no path either.
        EXPECT_EQ(paintedCells > 0, c.sheds > 0) << c.width;
    }
}

// The two plots take 14 of the 20 cells and are centred, so they start 3 cells in, at 13.3, meet
// at 20.3 and end at 27.3. The hedge and shed checks below rest on these three numbers.
TEST(OsmPlacePass, AllotmentPlotsCentredWithHedgesBetweenThem) {
    PlacePassWorld w;
    w.know(kAllotmentThings);
    // Along x: 20 cells hold 2 plots of 7 with 3 left over; its path runs along one long side.
    const std::vector<OsmPoint> outline = furnishRect(10.3, 10.3, 30.3, 20.8);
    w.record.area(outline, 5);
    // One road cell on each long side, because the path may run along either of them. Whichever
    // side it takes, the strip then meets a cell that was not free.
    w.cell(15, 10) = static_cast<std::uint8_t>(OsmCellClass::Road);
    w.cell(15, 20) = static_cast<std::uint8_t>(OsmCellClass::Road);
    w.furnish();
    // A hedge row belongs between a plot and the next one, so the last plot of a band has none
    // after it. Two plots therefore give one row, of 3 hedges.
    const std::vector<FurnishedThing> hedges = w.named("hedge");
    ASSERT_EQ(hedges.size(), 3u) << "the hedge row after the first plot only";
    for (const FurnishedThing& h : hedges) EXPECT_NEAR(h.x, 20.3, 1e-3) << "between the two plots";
    const std::vector<FurnishedThing> sheds = w.named("garden-shed");
    ASSERT_EQ(sheds.size(), 2u);
    for (const FurnishedThing& s : sheds) EXPECT_TRUE(s.x > 13.3 && s.x < 27.3) << "1.5 cells left free at each end";
    // The path: cells with their centre inside the outline and free before, one strip deep.
    int paintedCells = 0;
    // The whole grid is walked, so paint outside the outline would be found too. Rows 10 and 11 or
    // 19 and 20 are accepted, since the test does not fix which long side has the path.
    for (int z = 0; z < 64; ++z)
        for (int x = 0; x < 64; ++x) {
            if (!w.painted(x, z)) continue;
            ++paintedCells;
            EXPECT_TRUE(engine::osmInsidePolygon(outline, {x + 0.5, z + 0.5})) << x << "," << z;
            EXPECT_TRUE(z == 10 || z == 11 || z == 19 || z == 20) << x << "," << z;
        }
    // A row of the outline has 20 cell centres inside, columns 10 to 29, and 19 once the road cell
    // is left out. The bound is lower than that, and mainly shows that the path runs along the
    // side and is not a few stray cells.
    EXPECT_GT(paintedCells, 15);
    EXPECT_FALSE(w.painted(15, 10) || w.painted(15, 20)) << "a road cell in the strip stays unpainted";
    // Column 30 has its centre at 30.5, just past the outline's end at 30.3. The odd 0.3 in the
    // coordinates is what makes such a cell, partly covered but not counted, exist.
    EXPECT_FALSE(w.painted(30, 10) || w.painted(30, 20)) << "the cell whose centre lies outside";
}

// If a skipped plot did use up a number, the middle plot would take the second hash instead of the
// first. The test finds an outline where the two hashes put the shed in different places and then
// looks where it stands.
TEST(OsmPlacePass, ASkippedAllotmentPlotUsesNoPlotNumber) {
    // 27 x 10.5 cells: 3 plots. The end where the plots start has its corners cut off, so the
    // first plot is skipped, the middle one is furnished first and takes the first hash.
    const auto cutOutline = [](double x0, double z0, bool cutLeft) -> std::vector<OsmPoint> {
        // Both shapes fill the same 27 x 10.5 rectangle, with two corners of 4 x 4 cells cut from
        // one end. They differ in which end is cut and also in the first vertex, so they have
        // different seeds.
        if (cutLeft)
            return {{x0 + 4, z0}, {x0 + 27, z0}, {x0 + 27, z0 + 10.5}, {x0 + 4, z0 + 10.5}, {x0, z0 + 6.5}, {x0, z0 + 4}};
        return {{x0, z0}, {x0 + 23, z0}, {x0 + 27, z0 + 4}, {x0 + 27, z0 + 6.5}, {x0 + 23, z0 + 10.5}, {x0, z0 + 10.5}};
    };
    bool discriminated = false;
    // Moving the outline changes the seed. The loop goes on until one position can tell the two
    // hashes apart; only that one is furnished.
    for (int shift = 0; shift < 16 && !discriminated; ++shift) {
        const double x0 = 10 + shift * 0.125, z0 = 10;
        std::vector<OsmPoint> outline = cutOutline(x0, z0, true);
        // The long axis of a box may point either way along x, and the plots are laid in its
        // direction. When it points to -x they begin at the high end, so the outline is replaced
        // by the one cut there.
        if (placePassTestBox(outline).longX < 0) outline = cutOutline(x0, z0, false);
        // The left-cut outline starts at x0 + 4 and the right-cut one at x0, so the first vertex
        // tells which is in use. The box is worked out anew, which also catches an axis that
        // turned round with the other shape.
        ASSERT_EQ(placePassTestBox(outline).longX < 0, outline.front().x == x0) << "the plots start at the cut end";
        // Plot numbers begin at 1 and are added to the seed times 97, with 32-bit wrap-around. The
        // seed must be taken after the choice of outline above, since that changes the first
        // vertex.
        const std::uint32_t s97 = engine::osmPlaceSeed(outline.front()) * 97u;
        const std::uint32_t first = placePassTestHash(s97 + 1), second = placePassTestHash(s97 + 2);
        // The lowest bit chooses the shed's place along the plot. With equal bits both hashes give
        // the same place, and the check would prove nothing.
        if ((first & 1u) == (second & 1u)) continue;
        discriminated = true;
        PlacePassWorld w;
        w.know(kAllotmentThings);
        w.record.area(outline, 5);
        w.furnish();
        const engine::OsmBox box = placePassTestBox(outline);
        ASSERT_NEAR(box.longSide, 27, 1e-9);
        const std::vector<FurnishedThing> sheds = w.named("garden-shed");
        ASSERT_EQ(sheds.size(), 2u);
        // The middle plot spans -3.5 .. 3.5 along the box, its band from -3.75 across.
        const double along = -3.5 + ((first & 1u) ? 1.6 : 5.4), across = -3.75 + 7.4;
        // From box coordinates to the grid: the centre plus the amounts along the two axes. Along
        // is -3.5 + 1.6 = -1.9 for an odd hash and -3.5 + 5.4 = 1.9 for an even one, so the two
        // outcomes lie 3.8 cells apart, far beyond the tolerance. Across is -3.75 + 7.4 = 3.65.
        const OsmPoint expected{box.centreX + along * box.longX + across * box.shortX,
                                box.centreZ + along * box.longZ + across * box.shortZ};
        EXPECT_NEAR(sheds.front().x, expected.x, 1e-3);
        EXPECT_NEAR(sheds.front().z, expected.z, 1e-3);
        EXPECT_EQ(w.named("hedge").size(), 3u) << "only the middle plot is followed by another";
    }
    // Fails if none of the 16 positions gave hashes with different lowest bits; the loop would
    // then have checked no shed at all.
    EXPECT_TRUE(discriminated);
}

// --- Playgrounds, beer gardens, terraces -------------------------------------------------------

TEST(OsmPlacePass, PlaygroundPointInsideAMappedPlaygroundIsNotFurnishedAgain) {
    struct Case {
        const char* what;
        OsmPoint point;
        int playgrounds;
    };
    // The mapped area covers 8 to 20 both ways, so (14, 14) is its centre and (40, 40) is well
    // outside. The number in the summary line tells whether the point made a playground of its
    // own.
    const Case cases[] = {
        {"inside the mapped playground", {14, 14}, 1},
        {"on open ground elsewhere", {40, 40}, 2},
    };
    for (const Case& c : cases) {
        PlacePassWorld w;
        w.know({"merry-go-round", "sandbox", "gardenswing", "sandpile", "pbench-01", "street-litterbin"});
        w.record.area(furnishRect(8, 8, 20, 20), 3).furniture(c.point.x, c.point.z, 13);
        const std::string log = w.furnish();
        EXPECT_TRUE(has(log, ", " + std::to_string(c.playgrounds) + " playgrounds,")) << c.what << "\n" << log;
    }
}

TEST(OsmPlacePass, BeerGardenPointMovesToTheFirstSideRectangleFreeEnough) {
    // No street nearby: the rectangles run along x, the side offsets along z. Around (30, 30)
    // 65 % is free, around (30, 36) 80 %, around (30, 24) 75 %: the offset +6 is tried first.
    PlacePassWorld w;
    w.know({"markettableset", "marketumbrella", "beergardensign"});
    // Turns the first `cells` cells of row z, counted from x = 25, into building. A full 10 covers
    // the width of the rectangles tried, which is 25 to 35.
    const auto block = [&](int z, int cells) {
        for (int x = 25; x < 25 + cells; ++x) w.cell(x, z) = static_cast<std::uint8_t>(OsmCellClass::Building);
    };
    // Each rectangle is 10 x 8 = 80 cells. Around (30, 30) it takes rows 26 to 33, of which 10 +
    // 10 + 8 = 28 are blocked, leaving 52 of 80. Around (30, 36) rows 38 and 39 block 16, leaving
    // 64. Around (30, 24) rows 26 and 27 block 20, leaving 60.
    block(26, 10);
    block(27, 10);
    block(28, 8);
    block(38, 10);
    block(39, 6);
    w.record.furniture(30, 30, 20);
    const std::string log = w.furnish();
    const std::vector<FurnishedThing> all = furnishedThings(w);
    ASSERT_FALSE(all.empty());
    for (const FurnishedThing& t : all) {
        // These bounds are the rectangle around (30, 36): 5 cells to each side along x and 4 along
        // z. A thing left at the mapped point itself, with z = 30, would fail.
        EXPECT_TRUE(t.x >= 25 && t.x <= 35 && t.z >= 32 && t.z <= 40) << t.name << " at " << t.x << ", " << t.z;
    }
    EXPECT_TRUE(has(log, ", 1 beer gardens and seating,")) << log;
}

// A street along x at row 30 and an eatery of `kind` at (20.5, 20.25) with free ground before it
// from row `freeFrom`, the rows between building; the street's own rows are road.
const OsmPoint kTerraceEatery{20.5, 20.25};
// The eatery's own cell, in row 20, is a building. Going towards the street one meets building up
// to `freeFrom`, free ground up to row 28, then road, so 28 - freeFrom is the depth left for a
// front terrace.
struct TerraceWorld : PlacePassWorld {
    explicit TerraceWorld(int freeFrom, int kind) {
        know({"markettableset", "marketumbrella", "flowerpot-01", "flowerpot-02", "beergardensign"});
        furnishStreetAlongX(*this, 30);
        // Written after the street is laid, so these classes are the ones that count from row 20
        // down to the end of the grid, whatever stood there before. The outermost columns are left
        // alone.
        for (int z = 20; z < 64; ++z)
            for (int x = 1; x < 63; ++x)
                cell(x, z) = static_cast<std::uint8_t>(z < freeFrom ? OsmCellClass::Building
                                                       : z < 28   ? OsmCellClass::Free
                                                                  : OsmCellClass::Road);
        record.furniture(kTerraceEatery.x, kTerraceEatery.z, 19, kind);
    }
};

// With free ground from row 22 there are 6 cells of depth, enough for a terrace in front. The
// number of sets depends on the hash of the eatery's position: 2 to 4 for the café and the pub, 2
// to 5 for the restaurant, and a fixed 2 for fast food.
TEST(OsmPlacePass, FrontTerraceTableSetsByEateryKind) {
    struct Case {
        const char* what;
        int kind;
        std::uint32_t modulo, fixed;  // wanted = hash % modulo + 2, or `fixed` when modulo is 0
        bool umbrellas;
    };
    const Case cases[] = {
        {"café", 1, 3, 0, true},
        {"restaurant", 2, 4, 0, false},
        {"pub", 3, 3, 0, false},
        {"fast food", 4, 0, 2, false},
    };
    for (const Case& c : cases) {
        TerraceWorld w(22, c.kind);
        w.furnish();
        const std::uint32_t h = engine::osmPlaceSeed(kTerraceEatery);
        const std::size_t wanted = c.modulo ? h % c.modulo + 2 : c.fixed;
        const std::vector<FurnishedThing> sets = w.named("markettableset");
        // Half-cell steps from the eatery at 20.25 go 20.75, 21.25, 21.75 and then 22.25, the
        // first on free ground. One cell further is 23.25.
        ASSERT_EQ(sets.size(), wanted) << c.what;
        // In a row across the front, one cell past the first free half-cell step (22.25).
        for (const FurnishedThing& t : sets) EXPECT_NEAR(t.z, 23.25, 0.05) << c.what;
        // The café gets an umbrella for every set but one; the other kinds get none even though
        // the template is known.
        EXPECT_EQ(w.named("marketumbrella").size(), c.umbrellas ? wanted - 1 : 0u) << c.what;
        if (c.kind == 3) EXPECT_EQ(w.named("beergardensign").size(), 1u) << c.what;
    }
}

// One free cell is too shallow for a front terrace and two are enough. The kind is a restaurant in
// both runs, so only the depth decides between the front and the sidewalk.
TEST(OsmPlacePass, WithoutRoomInFrontTheTablesGoOnTheSidewalk) {
    // Rows 27 and 26..27 free: runs of 1 and 2 cells before the road (steps at 26.25, 26.75, ...).
    for (int freeFrom : {27, 26}) {
        TerraceWorld w(freeFrom, 2);
        const engine::OsmStreetPoint* s = engine::osmNearestStreet(kTerraceEatery.x, kTerraceEatery.z, 14);
        ASSERT_NE(s, nullptr);
        // What is left of the street's half width beyond the carriageway, on one side and in
        // cells.
        const double sidewalk = s->halfWidth - s->carriageHalfWidth;
        w.furnish();
        const std::vector<FurnishedThing> sets = w.named("markettableset");
        if (freeFrom == 26) {
            ASSERT_FALSE(sets.empty());
            EXPECT_NEAR(sets.front().z, 27.25, 0.05) << "a front terrace, one cell into its ground";
            continue;
        }
        ASSERT_GE(sidewalk, 0.6) << "a small street has a sidewalk";
        ASSERT_FALSE(sets.empty());
        // The row lies on the eatery's side of the street, hence the minus. Measured from the
        // carriageway's edge it is 0.55 of the sidewalk, but at least 0.45 cells short of the
        // outer edge. The two terms meet at a sidewalk of 1 cell, both 0.55; on a narrower one the
        // second is smaller, such as 0.217 instead of 0.367 for 2/3.
        const double rowZ = s->z - (s->carriageHalfWidth + std::min(0.55 * sidewalk, sidewalk - 0.45));
        for (const FurnishedThing& t : sets) EXPECT_NEAR(t.z, rowZ, 0.05);
    }
}

// The sidewalk's width is fixed in world units, so larger cells make it narrower in cells: 3 / 3 =
// 1, 3 / 4.5 = 0.67 and 3 / 6 = 0.5. Only the last of these falls below 0.6.
TEST(OsmPlacePass, ASidewalkNarrowerThanSixTenthsOfACellGetsNoTerrace) {
    struct Case {
        const char* what;
        float cellSize;
        int streetKind;
        bool tables;
    };
    // A small road's sidewalk is 3 units wide, an express road has none.
    const Case cases[] = {
        {"1 cell", 3.0f, 0, true},
        {"2/3 cell", 4.5f, 0, true},
        {"1/2 cell", 6.0f, 0, false},
        {"express road", 3.0f, 7, false},
    };
    for (const Case& c : cases) {
        // A café with one free cell before the street: no front terrace.
        TerraceWorld w(27, 1);
        // The cell size must be set before the street is laid again, because the street's widths
        // are kept in cells and follow from it. The street of the constructor was laid with the
        // former size and the default kind.
        w.map().cellSize = c.cellSize;
        furnishStreetAlongX(w, 30, c.streetKind);
        const engine::OsmStreetPoint* s = engine::osmNearestStreet(kTerraceEatery.x, kTerraceEatery.z, 14);
        ASSERT_NE(s, nullptr) << c.what;
        const double sidewalk = s->halfWidth - s->carriageHalfWidth;
        // Checks the setup before the pass runs: each case must really lie on the side of the 0.6
        // limit that it claims.
        EXPECT_EQ(sidewalk >= 0.6, c.tables) << c.what << " " << sidewalk;
        const std::string log = w.furnish();
        const std::vector<FurnishedThing> sets = w.named("markettableset");
        if (!c.tables) {
            // No terrace means no item of any kind, so a sign, pot or umbrella left behind without
            // its tables would be found here.
            EXPECT_TRUE(w.state.items.empty()) << c.what;
            EXPECT_TRUE(has(log, ", 0 terraces\n")) << c.what << log;
            continue;
        }
        ASSERT_FALSE(sets.empty()) << c.what;
        const double rowZ = s->z - (s->carriageHalfWidth + std::min(0.55 * sidewalk, sidewalk - 0.45));
        for (const FurnishedThing& t : sets) EXPECT_NEAR(t.z, rowZ, 0.05) << c.what;
        // A café on the sidewalk gets a single umbrella, however many sets there are, unlike in
        // front of the house.
        EXPECT_EQ(w.named("marketumbrella").size(), 1u) << c.what;
        EXPECT_TRUE(has(log, ", 1 terraces\n")) << c.what << log;
    }
}

// --- Markets and the summary --------------------------------------------------------------------

const std::initializer_list<const char*> kMarketThings = {"marketstand01", "marketstand02", "marketstand03",
                                                          "marketstand04", "marketbasket01", "marketbasket02",
                                                          "marketsign",    "markettableset", "marketumbrella"};

// A name, the area's kind or a market point inside it can each make a market. "Mark" alone does
// not count as a market name. Size can still rule it out: 10 x 3.9 = 39 cells of kind 2 are no
// market, while 80 are.
TEST(OsmPlacePass, MarketsByKindNameOrPointAndSize) {
    struct Case {
        const char* name;
        int kind;
        double width;  // of a 10-cell-long area
        bool marketPoint;
        bool market;
    };
    const Case cases[] = {
        {"Marktplatz", 0, 8, false, true},
        {"Marché aux fleurs", 0, 8, false, true},
        {"Market Street Square", 0, 8, false, true},
        {"Mark Square", 0, 8, false, false},
        {"", 2, 8, false, true},
        {"", 2, 3.9, false, false},
        {"Town Square", 0, 8, true, true},
    };
    for (const Case& c : cases) {
        PlacePassWorld w;
        w.know(kMarketThings);
        w.record.area(furnishRect(20, 20, 30, 20 + c.width), c.kind, 0, c.name);
        if (c.marketPoint) w.record.furniture(25, 23, 21);
        const std::string log = w.furnish();
        // The set holds addresses, so the area must be looked up in the record itself; a copy
        // would not be found. The address is taken after all areas have been added, as a growing
        // vector could move them.
        const engine::OsmArea* area = &w.record.record->areas.front();
        EXPECT_EQ(engine::osmMarketAreas().count(area), c.market ? 1u : 0u) << c.name << c.kind << c.width;
        EXPECT_TRUE(has(log, c.market ? "osm: places: 1 markets" : "osm: places: 0 markets")) << c.name << "\n" << log;
        if (!c.market) EXPECT_TRUE(w.named("marketstand01").empty()) << c.name;
    }
}

// The line mixes two ways of counting: pitches by area, allotments by the things set on them. No
// animation template is known, so the 6 x 4 pitch yields just its 3 x 2 = 6 courts, and all other
// items belong to the allotment.
TEST(OsmPlacePass, SummaryLineCountsEachKindOfPlace) {
    PlacePassWorld w;
    w.know({"basketball-field"});
    w.know(kAllotmentThings);
    w.record.area(furnishRect(4, 4, 10, 8), 6, 2);
    w.record.area(furnishRect(4, 40, 4.5, 41), 6, 2);  // no room: not counted
    w.record.area(furnishRect(20, 30, 40, 40.5), 5);
    const std::string log = w.furnish();
    ASSERT_EQ(w.named("basketball-field").size(), 6u);
    const std::int32_t allotment = static_cast<std::int32_t>(w.state.items.size()) - 6;
    ASSERT_GT(allotment, 0);
    EXPECT_TRUE(has(log, "osm: places: 0 markets, 0 playgrounds, 1 pitches, " + std::to_string(allotment) +
                             " allotment things, 0 beer gardens and seating, 0 terraces\n"))
        << log;
}

// --- Squares ------------------------------------------------------------------------------------

const std::initializer_list<const char*> kSquareThings = {"garden-fountain-01", "pbench-01",   "street-litterbin",
                                                          "street-flowerbed-01", "street-flowerbed-02", "old-streetlamp",
                                                          "street-tree",        "ad-pole",     "kiosk-02"};

TEST(OsmPlacePass, SquareCentreFountainBenchRingAndFlowerbeds) {
    PlacePassWorld w;
    w.know(kSquareThings);
    w.thing("large-fountain", 12, 12);  // does not fit on the square
    // 16 x 10 = 160 square cells, named "basin": never filled, so the benches are the ring's.
    w.record.area(furnishRect(20, 20, 36, 30), 0, 0, "basin");
    // With everything around it built over, the square has no free ground beyond its outline, and
    // what the pass sets has to find its place on the square.
    w.buildAround(furnishRect(20, 20, 36, 30));
    w.furnish();
    EXPECT_TRUE(w.named("large-fountain").empty());
    const std::vector<FurnishedThing> fountains = w.named("garden-fountain-01");
    ASSERT_EQ(fountains.size(), 1u);
    EXPECT_NEAR(fountains[0].x, 28, 1e-3);
    EXPECT_NEAR(fountains[0].z, 25, 1e-3);
    const std::vector<FurnishedThing> benches = w.named("pbench-01");
    ASSERT_EQ(benches.size(), 4u);
    // The benches form a ring of radius 2.9 around the fountain at (28, 25), the middle of the 16
    // x 10 square. The flowerbeds lie on a smaller ring of 1.7, between the fountain and the
    // benches.
    for (const FurnishedThing& b : benches) EXPECT_NEAR(std::hypot(b.x - 28, b.z - 25), 2.9, 1e-3);
    EXPECT_EQ(w.named("street-litterbin").size(), 2u) << "beside the even benches";
    // Which of the two flowerbed templates is used for a bed is left open; only their sum is
    // fixed.
    const std::size_t beds = w.named("street-flowerbed-01").size() + w.named("street-flowerbed-02").size();
    EXPECT_EQ(beds, 4u);
    for (const char* name : {"street-flowerbed-01", "street-flowerbed-02"})
        for (const FurnishedThing& b : w.named(name)) EXPECT_NEAR(std::hypot(b.x - 28, b.z - 25), 1.7, 1e-3);
    EXPECT_EQ(w.phase.thingsFillingSquares, 0);
    EXPECT_EQ(w.phase.squaresFurnished, 1);
}

// The 15 x 10 outline is 50 long and has room for 8 lamps, at 3, 9 and so on to 45. The one at 15
// falls on a corner, which leaves 7. The 20 x 10 outline is 60 long with corners at 20, 30 and 50,
// so none of its 10 is lost that way, and the tree at 18 takes the one at 21.
TEST(OsmPlacePass, SquareEdgeLampsEverySixUnitsTreesFromTwoHundredCells) {
    struct Case {
        const char* what;
        std::vector<OsmPoint> outline;
        int kind;
        bool fountainPoint;
        int lamps;  // at 3, 9, 15, ... along the edge, less those whose foot is a corner
    };
    const Case cases[] = {
        {"market of 150 cells", furnishRect(20, 20, 35, 30), 2, false, 7},
        {"square with a mapped fountain, 150 cells", furnishRect(20, 20, 35, 30), 0, true, 7},
        // The lamp at 21 would stand on the cell of the tree planted at 18.
        {"market of 200 cells", furnishRect(20, 20, 40, 30), 2, false, 9},
    };
    for (const Case& c : cases) {
        PlacePassWorld w;
        w.know(kSquareThings);
        // Trees are drawn from this list of the phase's planting data, so knowing the template is
        // not enough by itself.
        w.phase.planting.trees = {"street-tree"};
        w.record.area(c.outline, c.kind, 0, "basin");
        if (c.fountainPoint) w.record.furniture(27, 25, 0);
        w.furnish();
        // Neither a marketplace nor a square that already has a mapped fountain gets a centre, so
        // the fountain and its bench ring must both be missing.
        EXPECT_TRUE(w.named("garden-fountain-01").empty()) << c.what;
        EXPECT_TRUE(w.named("pbench-01").empty()) << c.what;
        const std::vector<FurnishedThing> lamps = w.named("old-streetlamp");
        const engine::OsmBounds b = engine::osmOutlineBounds(c.outline);
        EXPECT_EQ(static_cast<int>(lamps.size()), c.lamps) << c.what;
        for (const FurnishedThing& l : lamps) {
            bool besideAnEdge = false;
            // A lamp stands 1.5 cells inside its edge. The distance to each of the four sides is
            // tried, and one match is enough, since the outline is a plain rectangle.
            for (double edge : {l.x - b.minX, b.maxX - l.x, l.z - b.minZ, b.maxZ - l.z}) besideAnEdge |= std::fabs(edge - 1.5) < 1e-3;
            EXPECT_TRUE(besideAnEdge) << c.what << ": " << l.x << ", " << l.z;
        }
        const std::size_t trees = w.named("street-tree").size();
        if (b.maxX - b.minX < 20) EXPECT_EQ(trees, 0u) << c.what;
        else EXPECT_GT(trees, 0u) << c.what;
    }
}

// Both upper limits agree with one thing for every 20 cells, rounded down: 9.83 x 6 = 58.98 cells
// give 2, and 400 give 20. The lower limit of 0 for the small square allows a filling that finds
// no place.
TEST(OsmPlacePass, SquareFillingLimitsAndSkips) {
    struct Case {
        const char* what;
        std::vector<OsmPoint> outline;
        int kind;
        const char* name;
        int least, most;  // filling things
    };
    const Case cases[] = {
        {"7.9 cells: nothing at all", furnishRect(20, 20, 23.95, 22), 0, "", 0, 0},
        {"59 cells: at most 2", furnishRect(20, 20, 29.83, 26), 0, "", 0, 2},
        {"400 cells: at most 20", furnishRect(20, 20, 40, 40), 0, "", 1, 20},
        {"basin: never filled", furnishRect(20, 20, 40, 40), 0, "basin", 0, 0},
        {"a marketplace: never filled", furnishRect(20, 20, 40, 40), 2, "", 0, 0},
    };
    for (const Case& c : cases) {
        PlacePassWorld w;
        w.know(kSquareThings);
        w.phase.planting.trees = {"street-tree"};
        w.record.area(c.outline, c.kind, 0, c.name);
        w.furnish();
        EXPECT_GE(w.phase.thingsFillingSquares, c.least) << c.what;
        EXPECT_LE(w.phase.thingsFillingSquares, c.most) << c.what;
        // A square is counted as handled even when it is too small or of a sort that gets no
        // filling.
        EXPECT_EQ(w.phase.squaresFurnished, 1) << c.what;
    }
    // Below 8 square cells nothing at all: no centre and no edge either.
    PlacePassWorld w;
    // The tree list stays empty here, and the check is on all items instead of the filling's own
    // counter, so a centre or an edge lamp would show up too.
    w.know(kSquareThings);
    w.record.area(furnishRect(20, 20, 23.95, 22), 0);
    w.furnish();
    EXPECT_TRUE(w.state.items.empty());
}

// The base is 64 cells around z = 22 and the arms are 96 around z = 30, so the centroid's z is (64
// * 22 + 96 * 30) / 160 = 26.8. A fountain set there would stand between the arms, outside the
// square.
TEST(OsmPlacePass, UShapedSquareCentreAtTheInsidePointNearestItsCentroid) {
    PlacePassWorld w;
    w.know(kSquareThings);
    // A U open towards +z: arms 4 wide, 16 deep, base 4 deep; its centroid lies in the gap.
    const std::vector<OsmPoint> u = {{20, 20}, {36, 20}, {36, 36}, {32, 36}, {32, 24}, {24, 24}, {24, 36}, {20, 36}};
    w.record.area(u, 0, 0, "basin");
    w.furnish();
    const std::vector<FurnishedThing> fountains = w.named("garden-fountain-01");
    ASSERT_EQ(fountains.size(), 1u);
    EXPECT_TRUE(engine::osmInsidePolygon(u, {fountains[0].x, fountains[0].z}));
    // Confirms that the centroid really is outside; otherwise the search for a nearest inside
    // point would not be needed and the test would show nothing.
    EXPECT_FALSE(engine::osmInsidePolygon(u, {28, 26.8}));
    // The centroid (28, 26.8) lies in the gap; the candidates 3/6 of the way from (20, 20) and from
    // (36, 20) are equally near it: the first vertex's wins.
    EXPECT_NEAR(fountains[0].x, 24, 1e-3);
    // Half way from (20, 20) to (28, 26.8) is (24, 23.4), still within the base, which ends at z =
    // 24. One sixth further is about (25.3, 24.5), already in the gap.
    EXPECT_NEAR(fountains[0].z, 23.4, 1e-3);
}

TEST(OsmPlacePass, AMatchingHarvestedSquareIsCopiedInsteadOfACentre) {
    HarvestWorld w;
    w.serve("metro/maps/berlin.grid", harvestBerlin());
    w.harvest();
    ASSERT_EQ(engine::osmAreaTemplates().squares.size(), 1u);  // 8 x 8 cells, 5 things
    w.thing("garden-fountain-01");
    w.thing("pbench-01");
    ImportRecordBuilder record(64, 48);
    // The state refers to the builder's record, so areas added to the builder afterwards are part
    // of what the pass reads. The builder has to outlive the pass.
    w.state.data = record.record;
    // The same 8 x 8 cells (IoU 1), and a marketplace of the same shape, which never takes one.
    record.area(furnishRect(20, 20, 28, 28), 0, 0, "basin").area(furnishRect(40, 20, 48, 28), 2);
    // This world has no phase of its own, so one is put together here after the record is
    // attached, and the squares' step is called directly instead of the whole place pass.
    engine::OsmFurnishing phase{w.vm(), w.grid(), w.state, {}, {}, engine::osmPathPaintContext(w.map(), w.state)};
    w.edit([&] {
        engine::osmFurnishSquares(phase);
        return 0;
    });
    int copied = 0;
    for (const FurnishedThing& t : furnishedThings(w)) {
        // The two areas do not overlap along x, 20 to 28 against 40 to 48, so x alone tells them
        // apart.
        const bool onSquare = t.x >= 20 && t.x <= 28;
        if (onSquare) {
            // Names of the harvested map only. The fountain and the "pbench-01" of an ordinary
            // centre are known to the world as well, so their absence here shows that the copy
            // took the centre's place.
            EXPECT_TRUE(t.name == "bench" || t.name == "lamp-01" || t.name == "tree1") << t.name;
            ++copied;
        } else {
            EXPECT_TRUE(t.name != "bench" && t.name != "sign-01") << t.name << " on the marketplace";
        }
    }
    // The template has 5 things, but not every one needs to find room on the square; a few are
    // enough to prove the copy.
    EXPECT_GE(copied, 3);
    EXPECT_EQ(phase.squaresFurnished, 2);
}

TEST(OsmPlacePass, AHarvestedTemplateIsTurnedByTheSquaresLongAxis) {
    // A 12 x 6 painted square of the game's map with four things placed unevenly.
    HarvestWorld w;
    HarvestSourceMap source(30, 30);
    // The painted area is 12 x 6 cells with houses around it. Its things are placed without
    // symmetry, so that a half turn gives a different layout and the test can tell the two
    // directions apart.
    source.paint(3, 3, 15, 9);
    source.ring("house", 3, 3, 15, 9);
    source.item("bench", 4, 4);
    source.item("bench", 13, 4, 1);
    source.item("lamp-01", 8, 7);
    source.item("tree1", 12, 7);
    w.serve("metro/maps/vienna.grid", source);
    w.harvest();
    ASSERT_EQ(engine::osmAreaTemplates().squares.size(), 1u);
    // The things' centres from the template cells' centre (9, 6).
    const std::vector<std::pair<std::string, OsmPoint>> layout = {
        {"bench", {-4.5, -1.5}}, {"bench", {4.5, -1.5}}, {"lamp-01", {-0.5, 1.5}}, {"tree1", {3.5, 1.5}}};
    w.thing("garden-fountain-01");
    ImportRecordBuilder record(64, 48);
    w.state.data = record.record;
    // The same shape turned by 30 degrees about (32, 24).
    const double a = std::numbers::pi / 6;
    // u is the rectangle's long direction and v its short one, both of length 1 and at right
    // angles. The corners are then 6 along u and 3 along v from (32, 24).
    const OsmPoint u{std::cos(a), std::sin(a)}, v{-std::sin(a), std::cos(a)};
    std::vector<OsmPoint> outline;
    for (const auto& [su, sv] : {std::pair{-6.0, -3.0}, {6.0, -3.0}, {6.0, 3.0}, {-6.0, 3.0}})
        outline.push_back({32 + su * u.x + sv * v.x, 24 + su * u.z + sv * v.z});
    record.area(outline, 0, 0, "basin");
    engine::OsmFurnishing phase{w.vm(), w.grid(), w.state, {}, {}, engine::osmPathPaintContext(w.map(), w.state)};
    w.edit([&] {
        engine::osmFurnishSquares(phase);
        return 0;
    });
    const std::vector<FurnishedThing> things = furnishedThings(w);
    ASSERT_GE(things.size(), 3u);
    // Every thing stands where its template place lands turned by 30 degrees (or by 210, the
    // rectangle's other matching turn), all by the same turn; near, as the square's cells only
    // approximate its outline.
    int turnsFitting = 0;
    // For each of the two turns, every thing must lie within 0.75 cells of a turned template place
    // of the same name. One misfit rules the turn out as a whole, so a mixture of both turns
    // fails.
    for (const double turn : {a, a + std::numbers::pi}) {
        const double c = std::cos(turn), s = std::sin(turn);
        bool all = true;
        for (const FurnishedThing& t : things) {
            bool fits = false;
            for (const auto& [name, o] : layout)
                fits = fits || (name == t.name && std::hypot(32 + c * o.x - s * o.z - t.x, 24 + s * o.x + c * o.z - t.z) < 0.75);
            all = all && fits;
        }
        turnsFitting += all ? 1 : 0;
    }
    // Exactly one, not at least one: a half turn would bring the lamp from (-0.5, 1.5) to (0.5,
    // -1.5), where the template has no lamp. If both turns fitted, the check would be too loose to
    // show the direction.
    EXPECT_EQ(turnsFitting, 1);
    for (const FurnishedThing& t : things) EXPECT_NE(t.name, "garden-fountain-01");
}

// --- The whole pass ----------------------------------------------------------------------------

TEST(OsmPlacePass, TwoAppliesOfTheSameRecordGiveTheSameItems) {
    std::string snapshots[2];
    for (std::string& snapshot : snapshots) {
        PlacePassWorld w;
        w.know(kAllotmentThings);
        w.know(kSquareThings);
        w.know(kMarketThings);
        w.know({"tenniscourt", "tennisanim"});
        // Covers the pass's main branches in one record: an untagged 12 x 7 pitch, which becomes
        // tennis, a 24 x 11 allotment, a square to be filled and a market known by its name.
        w.record.area(furnishRect(4, 4, 16, 11), 6)
            .area(furnishRect(4, 20, 28, 31), 5)
            .area(furnishRect(34, 34, 58, 58), 0, 0, "Platz")
            .area(furnishRect(34, 4, 50, 14), 0, 0, "Marktplatz");
        w.furnish();
        snapshot = w.snapshot();
    }
    EXPECT_EQ(snapshots[0], snapshots[1]);
    // Two empty snapshots would be equal as well; this makes sure that something was placed.
    EXPECT_NE(snapshots[0].find("item"), std::string::npos);
}

// --- Debug lines (a child process with VESK_DEBUG_OSM set) --------------------------------------

TEST(OsmPlacePassDebug, DISABLED_SquareAndFillingLines) {
    // The test is disabled for ordinary runs and meant for a child process. Should it be run
    // directly with the disabled tests included, it ends here instead of failing on the missing
    // variable.
    if (!isChildProcess()) return;
    ASSERT_TRUE(vesk::envVar("VESK_DEBUG_OSM"));
    PlacePassWorld w;
    w.know(kSquareThings);
    w.phase.planting.trees = {"street-tree"};
    w.record.area(furnishRect(20, 20, 40, 40), 0, 0, "Platz")
        .area(furnishRect(2, 2, 12, 10), 0, 0, "Marktplatz")
        .area(furnishRect(44, 2, 54, 10), 0, 0, "Mark Square");
    const std::string log = w.furnish();
    // Each square writes its name, its size in cells and whether it is a market. The two smaller
    // ones have the same 80 cells, so their names alone decide between 1 and 0.
    for (const char* line : {"osm: square Platz, 400 cells, market 0\n", "osm: square Marktplatz, 80 cells, market 1\n",
                             "osm: square Mark Square, 80 cells, market 0\n"})
        EXPECT_TRUE(has(log, line)) << line << log;
    // The filling of the 400-cell square, at the outline mean (30, 30): world (-6, -6).
    const std::size_t at = log.find("osm: square filled at world -6, -6 (");
    ASSERT_NE(at, std::string::npos) << log;
    // Searched from the position found above, so that an earlier line with the same ending cannot
    // satisfy it. The number of things is left open.
    EXPECT_NE(log.find(" things, 400 cells)\n", at), std::string::npos) << log;
}

} // namespace
} // namespace vesk::test
