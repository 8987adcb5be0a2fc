// The fences of the furnishing phase on a test world: the imported barriers shortest first within
// their budget, the seven-cell fences between back yards chosen by a hash of the join, stopping at
// the first obstacle, and the fence line before the yards' own summary.
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnishing_phase.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/place_rules.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/engine/realmap/osm_furnish_world.h"
#include "tests/support/import_record_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmBarrierKind;
using engine::OsmPoint;

// A W x L test world with an import record and the furnishing phase's working data over them.
struct FenceYardWorld : FurnishWorld {
    explicit FenceYardWorld(int width = 64, int length = 64)
        : FurnishWorld(width, length) {}
    void know(std::initializer_list<const char*> names) {
        for (const char* n : names) thing(n);
    }
    void run() {
        edit([&] {
            engine::osmPlaceFencesAndYards(phase);
            return 0;
        });
    }
    // The things standing on cell row z, by name.
    std::vector<std::string> namesOnRow(int z) {
        std::vector<std::string> out;
        for (const FurnishedThing& t : furnishedThings(*this))
            if (static_cast<int>(t.z) == z) out.push_back(t.name);
        return out;
    }
    int countOnRow(int z, double fromX = -1e9, double toX = 1e9) {
        int n = 0;
        for (const FurnishedThing& t : furnishedThings(*this))
            n += static_cast<int>(t.z) == z && t.x >= fromX && t.x < toX ? 1 : 0;
        return n;
    }
};

bool fenceYardJoinChosen(std::int32_t tag, OsmPoint at) {
    const std::uint64_t key = static_cast<std::uint64_t>(static_cast<std::int64_t>(tag)) * 977u +
                              static_cast<std::uint64_t>(std::llround(at.x * 16)) * 31u +
                              static_cast<std::uint64_t>(std::llround(at.z * 16));
    return (engine::osmFmix64(key) & 0xFFFFFFFFu) % 3 != 0;
}

TEST(OsmFencesAndYards, BarriersShortestFirstByKind) {
    FenceYardWorld w;
    w.know({"plank-fence2", "chainlink-fence", "hedge"});
    // Listed first but longest: the hedge over its first five cells goes first and takes them.
    w.record.barrier({{3, 10.5}, {20, 10.5}}, OsmBarrierKind::WireFence);
    w.record.barrier({{3, 10.5}, {8, 10.5}}, OsmBarrierKind::Hedge);
    // Kinds outside 0..5 make nothing; the iron fence falls back to planks.
    w.record.barrier({{3, 20.5}, {9, 20.5}}, OsmBarrierKind{6});
    w.record.barrier({{3, 22.5}, {9, 22.5}}, OsmBarrierKind{-1});
    w.record.barrier({{3, 24.5}, {7, 24.5}}, OsmBarrierKind::Railing);
    w.run();
    EXPECT_EQ(w.countOnRow(10, 0, 8), 5);
    EXPECT_EQ(w.countOnRow(10, 8, 20), 12);
    for (const FurnishedThing& t : furnishedThings(w))
        if (static_cast<int>(t.z) == 10) EXPECT_EQ(t.name, t.x < 8 ? "hedge" : "chainlink-fence") << t.x;
    EXPECT_TRUE(w.namesOnRow(20).empty());
    EXPECT_TRUE(w.namesOnRow(22).empty());
    EXPECT_EQ(w.namesOnRow(24), (std::vector<std::string>(4, "plank-fence2")));
    EXPECT_NE(w.log().find("osm: fences: 5 OSM barriers (21 pieces), 0 pieces between yards (0 joins)\n"), std::string::npos)
        << w.log();
}

TEST(OsmFencesAndYards, BarrierBudgetKeepsTheShortWhole) {
    // 63 rows of 189 pieces and short ones of 10 and 5 take 11922 of the 12000: the second longest
    // row keeps the 78 left, the longest (listed first) gets none.
    FenceYardWorld w(204, 70);
    w.know({"plank-fence2"});
    w.record.barrier({{1, 67.5}, {201, 67.5}}, OsmBarrierKind::PlankFence);
    w.record.barrier({{1, 66.5}, {196, 66.5}}, OsmBarrierKind::PlankFence);
    for (int z = 2; z < 65; ++z) w.record.barrier({{1, z + 0.5}, {190, z + 0.5}}, OsmBarrierKind::PlankFence);
    w.record.barrier({{1, 1.5}, {11, 1.5}}, OsmBarrierKind::PlankFence);
    w.record.barrier({{1, 65.5}, {6, 65.5}}, OsmBarrierKind::PlankFence);
    w.run();
    EXPECT_EQ(w.countOnRow(1), 10);
    EXPECT_EQ(w.countOnRow(65), 5);
    EXPECT_EQ(w.countOnRow(30), 189);
    EXPECT_EQ(w.countOnRow(66), 12000 - 10 - 5 - 63 * 189);
    EXPECT_EQ(w.countOnRow(67), 0);
    EXPECT_NE(w.log().find("osm: fences: 67 OSM barriers (12000 pieces)"), std::string::npos);
}

TEST(OsmFencesAndYards, YardJoinsTwoInThreeByTheirHash) {
    struct Case {
        std::int32_t tag;
        const char* name;  // the row of its last digit
        int pieces;
    };
    // Tags by last digit; -1 counts as 4294967295, whose last digit is 5.
    const Case cases[] = {
        {0, "plank-fence2", 7},  {13, "plank-fence2", 7}, {4, "plank-fence2", 7},  {25, "hedge", 7},
        {36, "hedge", 7},        {17, "hedge", 7},        {-1, "hedge", 7},        {28, "garden-fence", 4},
        {49, "chainlink-fence", 7}, {1000001, "plank-fence2", 7}, {58, "garden-fence", 4}, {69, "chainlink-fence", 7},
        {77, "hedge", 7},        {42, "plank-fence2", 7}, {108, "garden-fence", 4}, {7, "hedge", 7},
    };
    int chosen = 0;
    for (bool garden : {true, false}) {
        FenceYardWorld w;
        w.know({"plank-fence2", "chainlink-fence", "hedge"});
        if (garden) w.know({"garden-fence"});
        int row = 0;
        for (const Case& c : cases) w.state.yardJoins.push_back({{4, 2.5 + 3 * row++}, {1, 0}, c.tag});
        w.run();
        row = 0;
        for (const Case& c : cases) {
            const int z = 2 + 3 * row;
            const bool fenced = fenceYardJoinChosen(c.tag, {4, z + 0.5});
            chosen += fenced ? 1 : 0;
            ++row;
            std::string name = c.name;
            int pieces = c.pieces;
            if (!garden && name == "garden-fence") {
                name = "plank-fence2";
                pieces = 7;
            }
            const std::vector<std::string> want = fenced ? std::vector<std::string>(static_cast<std::size_t>(pieces), name)
                                                         : std::vector<std::string>{};
            EXPECT_EQ(w.namesOnRow(z), want) << "tag " << c.tag;
        }
        // Seven cells from 0.3 off the join: the first piece half a spacing further.
        for (const FurnishedThing& t : furnishedThings(w)) EXPECT_GE(t.x, 4.3 + 0.5 - 1e-5);
    }
    // The fixture holds both outcomes.
    EXPECT_GT(chosen, 0);
    EXPECT_LT(chosen, 2 * static_cast<int>(std::size(cases)));
}

TEST(OsmFencesAndYards, YardFencesEndAtTheFirstObstacle) {
    struct Case {
        const char* what;
        std::uint8_t cls;
        std::uint16_t flags;
        int pieces;
    };
    const Case cases[] = {
        {"building", 3, 0, 3}, {"water", 1, 0x2000, 3}, {"rail", 7, 0, 3}, {"street with bit 9", 2, 0x0200, 3},
        {"plain street", 2, 0, 7}, {"paved", 5, 0, 7},
    };
    for (const Case& c : cases) {
        FenceYardWorld w;
        w.know({"plank-fence2"});
        // Find a join position that the hash fences, along row 10.
        double x = 4;
        while (!fenceYardJoinChosen(0, {x, 10.5})) x += 1;
        w.state.yardJoins.push_back({{x, 10.5}, {1, 0}, 0});
        // The obstacle under the fourth piece (x + 3.8).
        const int ox = static_cast<int>(x + 3.8);
        w.cell(ox, 10) = c.cls;
        w.map().cellFlags[static_cast<std::size_t>(10 * 64 + ox)] = c.flags;
        w.run();
        EXPECT_EQ(w.countOnRow(10), c.pieces) << c.what;
        EXPECT_NE(w.log().find("pieces between yards (1 joins)"), std::string::npos) << c.what;
    }
}

TEST(OsmFencesAndYards, FenceLineThenTheYardsAlsoWithGridRoads) {
    for (bool gridRoads : {false, true}) {
        FenceYardWorld w;
        w.state.gridRoads = gridRoads;
        w.know({"hedge"});
        // No plank fence: the wire fence has no row, the hedge its own.
        w.record.barrier({{3, 10.5}, {9, 10.5}}, OsmBarrierKind::WireFence).barrier({{3, 12.5}, {9, 12.5}}, OsmBarrierKind::Hedge);
        w.run();
        EXPECT_TRUE(w.namesOnRow(10).empty());
        EXPECT_EQ(w.namesOnRow(12), (std::vector<std::string>(6, "hedge")));
        const std::string log = w.log();
        const std::size_t fences = log.find("osm: fences: 2 OSM barriers (6 pieces), 0 pieces between yards (0 joins)");
        const std::size_t yards = log.find("osm: 0 yards furnished");
        ASSERT_NE(fences, std::string::npos) << log;
        EXPECT_NE(yards, std::string::npos) << log;
        EXPECT_LT(fences, yards);
    }
}

} // namespace
} // namespace vesk::test
