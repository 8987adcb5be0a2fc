// Fences on a real engine's grid: the rows by barrier kind, and the walk that sets the pieces
// along a line, around obstacles or stopping at them, within a budget of pieces.
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnishing.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/engine/realmap/osm_furnish_world.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmPoint;

const engine::OsmFenceRow kFencesPlainRow{"plank-fence2", 0.0, 1.0};

// A fence along z = 10.5 from x = 3 to x = 13.
const std::vector<OsmPoint> kFencesTenCells = {{3, 10.5}, {13, 10.5}};

std::int32_t fenceIn(OsmApplyWorld& w, const engine::OsmFenceRow& row, const std::vector<OsmPoint>& line, bool stop,
                     std::int32_t budget = 12000) {
    return w.edit([&] { return engine::osmPlaceFence(w.vm(), w.grid(), w.state, row, line, stop, budget); });
}

std::vector<double> fencesAlongX(OsmApplyWorld& w) {
    std::vector<double> xs;
    for (const FurnishedThing& t : furnishedThings(w)) xs.push_back(t.x);
    return xs;
}

TEST(OsmFences, RowsByKind) {
    struct Case {
        const char* what;
        std::vector<std::string> known;
        std::int32_t kind;
        const char* name;  // null: no row
        double offset;
    };
    const std::vector<std::string> all = {"plank-fence2", "chainlink-fence", "iron-fence", "farm-fence", "brick-wall", "hedge"};
    const Case cases[] = {
        {"plank", all, 0, "plank-fence2", -1.43},
        {"chain-link", all, 1, "chainlink-fence", -1.48},
        {"iron", all, 2, "iron-fence", 0.0},
        {"farm", all, 3, "farm-fence", -1.39},
        {"brick", all, 4, "brick-wall", 0.0},
        {"hedge", all, 5, "hedge", 0.0},
        {"kind 6", all, 6, nullptr, 0},
        {"kind -1", all, -1, nullptr, 0},
        {"no iron: plank", {"plank-fence2"}, 2, "plank-fence2", -1.43},
        {"neither", {"iron-fence2"}, 2, nullptr, 0},
    };
    for (const Case& c : cases) {
        OsmApplyWorld w;
        for (const std::string& name : c.known) w.thing(name);
        const std::optional<engine::OsmFenceRow> row = engine::osmFenceTemplates(w.grid(), engine::OsmBarrierKind{c.kind});
        ASSERT_EQ(row.has_value(), c.name != nullptr) << c.what;
        if (!row) continue;
        EXPECT_EQ(std::string(row->name), c.name) << c.what;
        EXPECT_DOUBLE_EQ(row->offset, c.offset) << c.what;
        EXPECT_DOUBLE_EQ(row->spacing, 1.0) << c.what;
    }
    EXPECT_EQ(std::string(engine::osmGardenFenceRow().name), "garden-fence");
    EXPECT_DOUBLE_EQ(engine::osmGardenFenceRow().offset, -1.05);
    EXPECT_DOUBLE_EQ(engine::osmGardenFenceRow().spacing, 2.0);
}

TEST(OsmFences, PiecesEverySpacingAlongTheLine) {
    OsmApplyWorld w;
    w.thing("plank-fence2");
    EXPECT_EQ(fenceIn(w, kFencesPlainRow, kFencesTenCells, false), 10);
    EXPECT_EQ(fencesAlongX(w), (std::vector<double>{3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5}));
    for (const FurnishedThing& t : furnishedThings(w)) {
        EXPECT_DOUBLE_EQ(t.z, 10.5);
        EXPECT_EQ(t.rotation, 1) << "turned along +x";
    }
    EXPECT_EQ(w.cellsOf(6).size(), 10u);

    // The garden row: 2 cells apart from 1 cell in, shifted 1.05 / 3 cells to the right of +x.
    OsmApplyWorld garden;
    garden.thing("garden-fence");
    EXPECT_EQ(fenceIn(garden, engine::osmGardenFenceRow(), kFencesTenCells, true), 5);
    EXPECT_EQ(fencesAlongX(garden), (std::vector<double>{4, 6, 8, 10, 12}));
    for (const FurnishedThing& t : furnishedThings(garden)) EXPECT_NEAR(t.z, 10.5 + 0.35, 1e-6);

    // Three segments of 0.7: the second holds none, the third one 0.1 in, 1.5 from the start.
    OsmApplyWorld short3;
    short3.thing("plank-fence2");
    EXPECT_EQ(fenceIn(short3, kFencesPlainRow, {{3, 10.5}, {3.7, 10.5}, {4.4, 10.5}, {5.1, 10.5}}, false), 2);
    const std::vector<double> xs = fencesAlongX(short3);
    ASSERT_EQ(xs.size(), 2u);
    EXPECT_NEAR(xs[0], 3.5, 1e-9);
    EXPECT_NEAR(xs[1], 4.5, 1e-9);

    // A corner: the spacing carries over it and each piece turns to its own segment.
    OsmApplyWorld corner;
    corner.thing("plank-fence2");
    EXPECT_EQ(fenceIn(corner, kFencesPlainRow, {{3, 10.5}, {5.2, 10.5}, {5.2, 14}}, false), 6);
    const std::vector<FurnishedThing> turned = furnishedThings(corner);
    // Offsets are stored as floats.
    EXPECT_NEAR(turned[2].x, 5.2, 1e-6);
    EXPECT_NEAR(turned[2].z, 10.8, 1e-6);
    EXPECT_EQ(turned[1].rotation, 1);
    EXPECT_EQ(turned[2].rotation, 0) << "turned along +z";
}

TEST(OsmFences, ObstaclesStopOrInterruptTheWalk) {
    struct Case {
        const char* what;
        std::uint8_t cls;
        std::uint16_t flags;
        bool stop;
        std::vector<double> pieces;
        std::uint8_t after;  // the class of cell (7, 10) afterwards
    };
    const std::vector<double> before = {3.5, 4.5, 5.5, 6.5};
    const std::vector<double> around = {3.5, 4.5, 5.5, 6.5, 8.5, 9.5, 10.5, 11.5, 12.5};
    const std::vector<double> through = {3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5};
    const Case cases[] = {
        {"building, stop", 3, 0, true, before, 3},
        {"building, go on", 3, 0, false, around, 3},
        {"water, stop", 1, 0, true, before, 1},
        {"rail, go on", 7, 0, false, around, 7},
        {"street", 2, 0, true, through, 2},
        {"street with bit 8", 2, 0x0100, true, before, 2},
        {"street with bit 11", 2, 0x0800, false, around, 2},
        {"street with bit 12 only", 2, 0x1000, true, through, 2},
        {"paved", 5, 0, true, through, 6},
        {"parcel", 8, 0, true, through, 6},
        // Not an obstacle but refused by the placement: the walk goes on either way.
        {"tree", 4, 0, true, around, 4},
    };
    for (const Case& c : cases) {
        OsmApplyWorld w;
        w.thing("plank-fence2");
        w.cell(7, 10) = c.cls;
        w.map().cellFlags[static_cast<std::size_t>(10 * 24 + 7)] = c.flags;
        fenceIn(w, kFencesPlainRow, kFencesTenCells, c.stop);
        EXPECT_EQ(fencesAlongX(w), c.pieces) << c.what;
        EXPECT_EQ(w.cell(7, 10), c.after) << c.what;
    }
}

TEST(OsmFences, BudgetCountsOnlyPlacedPieces) {
    struct Case {
        const char* what;
        std::vector<OsmPoint> line;
        std::int32_t budget;
        std::vector<double> pieces;
    };
    const Case cases[] = {
        {"refused pieces first", kFencesTenCells, 3, {6.5, 7.5, 8.5}},
        {"budget 0", kFencesTenCells, 0, {}},
        {"negative budget", kFencesTenCells, -5, {}},
        {"one point", {{3, 10.5}}, 10, {}},
        {"repeated point", {{6, 10.5}, {6, 10.5}, {8, 10.5}}, 10, {6.5, 7.5}},
        {"off the grid both ends", {{-1e8, 10.5}, {1e8, 10.5}}, 100, {}},
    };
    for (const Case& c : cases) {
        OsmApplyWorld w;
        w.thing("plank-fence2");
        for (int x = 3; x < 6; ++x) w.cell(x, 10) = 4;
        const std::int32_t placed = fenceIn(w, kFencesPlainRow, c.line, false, c.budget);
        const std::vector<double> xs = fencesAlongX(w);
        EXPECT_EQ(placed, static_cast<std::int32_t>(xs.size())) << c.what;
        if (c.what != std::string("off the grid both ends")) {
            EXPECT_EQ(xs, c.pieces) << c.what;
            continue;
        }
        // Only cells 1 .. 22 of the 24 columns take pieces (the trees refuse 3 .. 5).
        EXPECT_EQ(placed, 19) << c.what;
        EXPECT_DOUBLE_EQ(xs.front(), 1.5);
        EXPECT_DOUBLE_EQ(xs.back(), 22.5);
    }
    // An unknown template takes no piece and the walk ends without any; so does a row whose
    // spacing would never move the walk on.
    OsmApplyWorld w;
    EXPECT_EQ(fenceIn(w, kFencesPlainRow, kFencesTenCells, false), 0);
    w.thing("plank-fence2");
    EXPECT_EQ(fenceIn(w, {"plank-fence2", 0.0, 0.0}, kFencesTenCells, false), 0);
    EXPECT_EQ(fenceIn(w, {"plank-fence2", 0.0, -1.0}, kFencesTenCells, false), 0);
    EXPECT_TRUE(w.map().items.empty());
}

} // namespace
} // namespace vesk::test
