// The import's placing primitives on a real engine's grid: template lookups and footprints, the
// recorded add, the centred placement, the facing placement family with its cell classes, and
// the front remap from VESK_OSM_FRONT (read once, so in child processes).
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/placement.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmPoint;

constexpr std::uint8_t kFree = 0, kWater = 1, kRoad = 2, kBuilding = 3, kRail = 7;

// A placement member as a test calls it: name, centre and direction.
using PlaceFn = std::function<std::int32_t(OsmApplyWorld&, const std::string&, double, double, double, double)>;

// A square area around (x, z) for the area member, wide enough for any 1 x 1 thing.
std::vector<OsmPoint> placementSquareAround(double x, double z, double r) {
    return {{x - r, z - r}, {x + r, z - r}, {x + r, z + r}, {x - r, z + r}};
}

struct PlacementMember {
    const char* name;
    PlaceFn place;
    std::set<int> accepts;  // of the classes 0 to 9
    int writes;
};

std::vector<PlacementMember> placementMembers() {
    using W = OsmApplyWorld;
    auto plain = [](auto fn) {
        return [fn](W& w, const std::string& n, double x, double z, double dx, double dz) { return fn(w.vm(), w.grid(), w.state, n, x, z, dx, dz); };
    };
    return {
        {"facing", plain(engine::osmPlaceFacing), {0, 4, 5, 6}, 3},
        {"row house", plain(engine::osmPlaceRowHouse), {0}, 3},
        {"furniture", plain(engine::osmPlaceFurniture), {0, 2, 5, 8, 9}, 6},
        {"area thing",
         [](W& w, const std::string& n, double x, double z, double dx, double dz) {
             return engine::osmPlaceAreaThing(w.vm(), w.grid(), w.state, placementSquareAround(x, z, 3), n, x, z, dx, dz);
         },
         {0, 5}, 6},
        {"terrace thing", plain(engine::osmPlaceTerraceThing), {0, 2, 5, 8}, 6},
        {"square thing", plain(engine::osmPlaceSquareThing), {0, 5}, 6},
        {"junction sign",
         [](W& w, const std::string& n, double x, double z, double dx, double dz) {
             return engine::osmPlaceJunctionSign(w.vm(), w.grid(), w.state, n, engine::kOsmGroundHeight, x, z, dx, dz);
         },
         {0, 2, 5, 8, 9}, 6},
        {"advert", plain(engine::osmPlaceAdvert), {0, 8}, 6},
        {"yard thing", plain(engine::osmPlaceYardThing), {0}, 6},
        {"fence piece", plain(engine::osmPlaceFencePiece), {0, 2, 5, 8}, 6},
    };
}

TEST(OsmTemplates, KnownNamesInListOrder) {
    OsmApplyWorld w;
    w.thing("bench");
    w.thing("lamp");
    const char* names[] = {"fountain", "lamp", "bench", "lamp", "kiosk"};
    EXPECT_EQ(engine::osmFirstKnownTemplate(w.grid(), names, 5), "lamp");
    EXPECT_EQ(engine::osmFirstKnownTemplate(w.grid(), names, 1), "");
    EXPECT_EQ(engine::osmKnownTemplates(w.grid(), names, 5), (std::vector<std::string>{"lamp", "bench", "lamp"}));
    const char* unknown[] = {"Lamp", "lamp ", ""};
    EXPECT_EQ(engine::osmFirstKnownTemplate(w.grid(), unknown, 3), "");
    EXPECT_TRUE(engine::osmKnownTemplates(w.grid(), unknown, 3).empty());
}

// "width" and "length" as the scripts leave them: anything below 2, missing or undefined is 1.
TEST(OsmTemplates, FootprintsAreAtLeastOneCell) {
    OsmApplyWorld w;
    struct Case {
        const char* label;
        std::function<void(script::VM&, const script::Value&)> set;
        int width, length;
    };
    const Case cases[] = {
        {"missing",
         [](script::VM&, const script::Value& o) {
             for (const char16_t* member : {u"width", u"length"}) {
                 o.objectPtr()->removeVar(member);
                 o.objectPtr()->fieldValues.erase(member);
             }
         },
         1, 1},
        {"zero", [](script::VM& vm, const script::Value& o) { vm.setMember(o, u"width", script::Value::integer(0)); vm.setMember(o, u"length", script::Value::integer(0)); }, 1, 1},
        {"negative", [](script::VM& vm, const script::Value& o) { vm.setMember(o, u"width", script::Value::integer(-3)); vm.setMember(o, u"length", script::Value::integer(-1)); }, 1, 1},
        {"undefined", [](script::VM& vm, const script::Value& o) { vm.setMember(o, u"width", script::Value()); vm.setMember(o, u"length", script::Value()); }, 1, 1},
        {"float and text", [](script::VM& vm, const script::Value& o) { vm.setMember(o, u"width", script::Value::number(2.9f)); vm.setMember(o, u"length", script::Value::string(std::u16string(u"4"))); }, 2, 4},
        {"set", [](script::VM& vm, const script::Value& o) { vm.setMember(o, u"width", script::Value::integer(3)); vm.setMember(o, u"length", script::Value::integer(5)); }, 3, 5},
    };
    for (const Case& c : cases) {
        const script::Value o = w.tpl(c.label, Tpl{7, 7});
        c.set(w.vm(), o);
        const engine::OsmFootprint fp = engine::osmTemplateFootprint(w.vm(), w.grid(), c.label);
        EXPECT_EQ(fp.width, c.width) << c.label;
        EXPECT_EQ(fp.length, c.length) << c.label;
    }
    // A thing of footprint 1 x 1 covers the single cell under it.
    const std::int32_t index = w.edit([&] { return engine::osmPlaceYardThing(w.vm(), w.grid(), w.state, "undefined", 5.5, 5.5, 0, 1); });
    ASSERT_GE(index, 0);
    EXPECT_EQ(w.cellsOf(6), std::vector<std::string>{"5,5"});
}

TEST(OsmItems, AddRecordsTheIndexOnlyOnSuccess) {
    OsmApplyWorld w;
    w.thing("kiosk");
    w.edit([&] {
        EXPECT_EQ(engine::osmAddItem(w.vm(), w.grid(), w.state, "kiosk", 4, 7, 5, 6), 0);
        EXPECT_LT(engine::osmAddItem(w.vm(), w.grid(), w.state, "nothing", 4, 7, 5, 1), 0);
        EXPECT_EQ(engine::osmAddItem(w.vm(), w.grid(), w.state, "kiosk", 6, 0, 2, -1), 1);
    });
    EXPECT_EQ(w.state.items, (std::vector<std::int32_t>{0, 1}));
    ASSERT_EQ(w.map().items.size(), 2u);
    EXPECT_EQ(w.item(0).x, 4);
    EXPECT_EQ(w.item(0).z, 5);
    EXPECT_EQ(w.itemHeight(0), 7);
    EXPECT_EQ(w.item(0).rotation, 2);  // 6 modulo 4
    EXPECT_EQ(w.item(1).rotation, 3);  // -1 modulo 4
    EXPECT_TRUE(engine::osmPlacedCounts().empty());
}

TEST(OsmItems, DefaultFrontRemap) {
    // The test process runs without VESK_OSM_FRONT.
    EXPECT_EQ(engine::osmFrontRemap(0), 2);
    EXPECT_EQ(engine::osmFrontRemap(1), 1);
    EXPECT_EQ(engine::osmFrontRemap(2), 0);
    EXPECT_EQ(engine::osmFrontRemap(3), 3);
    EXPECT_EQ(engine::osmFrontRemap(5), 1);
    EXPECT_EQ(engine::osmFrontRemap(-1), 3);
}

// Centred placement on the sloped ground (heights 8x + 3z - 100): corner cell, bounds, height as
// the truncated mean of the corner's four samples, flag 0x80000, any cell class.
TEST(OsmCentred, BoundsFlagAndHeight) {
    OsmApplyWorld w({24, 20, OsmGround::Sloped, 3});
    w.thing("hydrant");
    w.thing("stall", 3, 2);
    const engine::OsmPlaceContext context{w.vm(), w.grid(), w.state};
    struct Case {
        const char* name;
        double x, z;
        bool placed;
        int x0, z0;
    };
    const Case cases[] = {
        {"hydrant", 0.9, 5.5, false, 0, 0},    // column 0
        {"hydrant", 5.5, 0.99, false, 0, 0},   // row 0
        {"hydrant", 1.0, 5.5, true, 1, 5},     // 0.5 rounds away from zero
        {"hydrant", 22.49, 5.5, true, 22, 5},  // far edge at W - 1
        {"hydrant", 23.0, 5.5, false, 0, 0},   // would reach column W
        {"hydrant", 5.5, 19.5, false, 0, 0},   // would reach row L
        {"stall", 20.4, 17.9, true, 19, 17},   // 3 x 2: up to column 21, row 18
        {"stall", 22.0, 17.9, false, 0, 0},
        {"stall", 3.5, 2.0, true, 2, 1},
        {"stall", 3.5, 0.9, false, 0, 0},
        {"hydrant", 3.5, 9.5, true, 3, 9},     // on the water column
        {"", 5.5, 5.5, false, 0, 0},
        {"unknown", 5.5, 5.5, false, 0, 0},
        {"hydrant", std::nan(""), 5.5, false, 0, 0},
        {"hydrant", 5.5, 1e300, false, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string before = w.snapshot();
        const std::size_t count = w.map().items.size();
        const bool placed = w.edit([&] { return engine::osmPlaceCentred(context, c.name, c.x, c.z); });
        EXPECT_EQ(placed, c.placed) << c.name << " at " << c.x << ", " << c.z;
        if (!c.placed) {
            EXPECT_EQ(w.snapshot(), before) << c.name << " at " << c.x << ", " << c.z;
            continue;
        }
        ASSERT_EQ(w.map().items.size(), count + 1);
        const auto index = static_cast<std::int32_t>(count);
        EXPECT_EQ(w.state.items.back(), index);
        EXPECT_EQ(w.item(index).x, c.x0) << c.name << " at " << c.x;
        EXPECT_EQ(w.item(index).z, c.z0) << c.name << " at " << c.z;
        EXPECT_EQ(w.item(index).rotation, 0);
        EXPECT_EQ(w.item(index).flags & 0x80000u, 0x80000u);
        const int sum = osmSlopeHeight(c.x0, c.z0) + osmSlopeHeight(c.x0 + 1, c.z0) + osmSlopeHeight(c.x0, c.z0 + 1) +
                        osmSlopeHeight(c.x0 + 1, c.z0 + 1);
        EXPECT_EQ(w.itemHeight(index), sum / 4) << c.name << " at " << c.x << ", " << c.z;
    }
    // The corner (1, 5) averages -77, -69, -74 and -66: -71.5, truncated toward zero.
    EXPECT_EQ(w.itemHeight(0), -71);
    EXPECT_TRUE(engine::osmPlacedCounts().empty());
    EXPECT_EQ(w.cellsOf(kFree).size() + w.cellsOf(kWater).size(), 24u * 20u);
}

// Facing along the axes: the quarter turn through the default remap, the footprint swapped by an
// odd rotation, no fine rotation or offset when the centre is the rectangle's centre.
TEST(OsmFacing, AxisDirectionsTurnAndSwapTheFootprint) {
    struct Case {
        double dx, dz;
        int rotation, x0, z0;
        std::vector<std::string> cells;
    };
    const Case cases[] = {
        {1, 0, 1, 10, 7, {"10,7", "10,8", "10,9"}},
        {-2, 0, 3, 10, 7, {"10,7", "10,8", "10,9"}},
        {0, 0.5, 0, 9, 8, {"9,8", "10,8", "11,8"}},
        {0, -1, 2, 9, 8, {"9,8", "10,8", "11,8"}},
    };
    for (const Case& c : cases) {
        OsmApplyWorld w;
        w.thing("bench", 3, 1);
        const std::int32_t index = w.edit([&] { return engine::osmPlaceFurniture(w.vm(), w.grid(), w.state, "bench", 10.5, 8.5, c.dx, c.dz); });
        ASSERT_EQ(index, 0) << c.dx << ", " << c.dz;
        EXPECT_EQ(w.item(0).rotation, c.rotation) << c.dx << ", " << c.dz;
        EXPECT_EQ(w.item(0).x, c.x0) << c.dx << ", " << c.dz;
        EXPECT_EQ(w.item(0).z, c.z0) << c.dx << ", " << c.dz;
        EXPECT_EQ(w.item(0).angle, 0.0f);
        EXPECT_EQ(w.item(0).offsetX, 0.0f);
        EXPECT_EQ(w.item(0).offsetZ, 0.0f);
        EXPECT_EQ(w.cellsOf(6), c.cells) << c.dx << ", " << c.dz;
        EXPECT_EQ(w.state.items, std::vector<std::int32_t>{0});
        EXPECT_EQ(engine::osmPlacedCounts().at("bench"), 1);
    }
}

TEST(OsmFacing, FineRotationAndOffset) {
    const auto quarterPi = static_cast<float>(std::numbers::pi / 4);
    const double halfDegree = std::numbers::pi / 360;
    struct Case {
        const char* label;
        double x, z, dx, dz;
        int rotation;
        float angle, offsetX, offsetZ;
    };
    const Case cases[] = {
        // +45 degrees: k = 1 (halves round away from zero), r = -pi/4 stored negated.
        {"+45", 10.5, 8.5, 1, 1, 0, quarterPi, 0, 0},
        // -45 degrees: k = -1, r = +pi/4.
        {"-45", 10.5, 8.5, 1, -1, 2, -quarterPi, 0, 0},
        // Just within half a degree of +z: not stored.
        {"0.49 degrees", 10.5, 8.5, std::sin(0.98 * halfDegree), std::cos(0.98 * halfDegree), 0, 0, 0, 0},
        // Just beyond it.
        {"0.51 degrees", 10.5, 8.5, std::sin(1.02 * halfDegree), std::cos(1.02 * halfDegree), 0,
         static_cast<float>(1.02 * halfDegree), 0, 0},
        // Off the cell centre: offsets in world units (cell size 3).
        {"offset", 10.8, 8.3, 0, 1, 0, 0, static_cast<float>((10.8 - 10.5) * 3.0), static_cast<float>((8.3 - 8.5) * 3.0)},
        {"offset at half a cell", 11.0, 8.0, 0, 1, 0, 0, -1.5f, -1.5f},
    };
    for (const Case& c : cases) {
        OsmApplyWorld w;
        w.thing("post");
        const std::int32_t index = w.edit([&] { return engine::osmPlaceFurniture(w.vm(), w.grid(), w.state, "post", c.x, c.z, c.dx, c.dz); });
        ASSERT_EQ(index, 0) << c.label;
        EXPECT_EQ(w.item(0).rotation, c.rotation) << c.label;
        EXPECT_FLOAT_EQ(w.item(0).angle, c.angle) << c.label;
        EXPECT_FLOAT_EQ(w.item(0).offsetX, c.offsetX) << c.label;
        EXPECT_FLOAT_EQ(w.item(0).offsetZ, c.offsetZ) << c.label;
    }
    // Exactly the float of pi/4 at 45 degrees.
    OsmApplyWorld w;
    w.thing("post");
    w.edit([&] { return engine::osmPlaceFurniture(w.vm(), w.grid(), w.state, "post", 10.5, 8.5, 3, 3); });
    EXPECT_EQ(w.item(0).angle, quarterPi);
}

// A 21 x 1 thing turned 0.4 degrees off +z: no fine rotation is stored, yet the covered cells
// follow the true turn, which lifts the row's western end off row 8.
TEST(OsmFacing, CellsFollowTheTrueResidualBelowHalfADegree) {
    OsmApplyWorld w({40, 20, OsmGround::Flat, -1});
    w.thing("hedge", 21, 1);
    const double r = 0.4 * std::numbers::pi / 180;
    const std::int32_t index =
        w.edit([&] { return engine::osmPlaceFurniture(w.vm(), w.grid(), w.state, "hedge", 20.5, 8.8, std::sin(r), std::cos(r)); });
    ASSERT_EQ(index, 0);
    EXPECT_EQ(w.item(0).angle, 0.0f);
    EXPECT_EQ(w.item(0).x, 10);
    EXPECT_EQ(w.item(0).z, 8);
    std::vector<std::string> row;
    for (int x = 13; x <= 30; ++x) row.push_back(std::to_string(x) + ",8");
    EXPECT_EQ(w.cellsOf(6), row);
}

TEST(OsmFacing, TinyThingOnACellCornerTakesTheCellBelowIt) {
    OsmApplyWorld w;
    w.thing("post");
    const std::int32_t index = w.edit([&] { return engine::osmPlaceFurniture(w.vm(), w.grid(), w.state, "post", 10.0, 8.0, 0, 1); });
    ASSERT_EQ(index, 0);
    EXPECT_EQ(w.cellsOf(6), std::vector<std::string>{"10,8"});
    // That single cell is tested like any covered cell.
    w.cell(12, 8) = kBuilding;
    const std::string before = w.snapshot();
    EXPECT_EQ(w.edit([&] { return engine::osmPlaceFurniture(w.vm(), w.grid(), w.state, "post", 12.0, 8.0, 0, 1); }), -1);
    EXPECT_EQ(w.snapshot(), before);
}

// A 3 x 3 thing whose corner cell passes is still refused when, turned 45 degrees, it covers a
// cell of the outermost ring; facing +z it stands.
TEST(OsmFacing, TheOutermostRingIsRefusedAfterTheCornerTest) {
    struct Case {
        double x, z;
    };
    const Case cases[] = {{2.0, 8.5}, {21.99, 8.5}, {10.5, 2.0}, {10.5, 17.99}};
    for (const Case& c : cases) {
        OsmApplyWorld w;
        w.thing("kiosk", 3, 3);
        const std::string before = w.snapshot();
        EXPECT_EQ(w.edit([&] { return engine::osmPlaceFurniture(w.vm(), w.grid(), w.state, "kiosk", c.x, c.z, 1, 1); }), -1)
            << c.x << ", " << c.z;
        EXPECT_EQ(w.snapshot(), before);
        EXPECT_EQ(w.edit([&] { return engine::osmPlaceFurniture(w.vm(), w.grid(), w.state, "kiosk", c.x, c.z, 0, 1); }), 0)
            << c.x << ", " << c.z;
    }
}

// Which classes each member covers, and what it leaves in the cell.
TEST(OsmFacing, ClassesAcceptedAndWrittenByEachMember) {
    OsmApplyWorld w;
    w.thing("thing");
    for (const PlacementMember& m : placementMembers())
        for (int cls = 0; cls <= 9; ++cls) {
            w.cell(5, 5) = static_cast<std::uint8_t>(cls);
            const std::string before = w.snapshot();
            const std::int32_t index = w.edit([&] { return m.place(w, "thing", 5.5, 5.5, 0, 1); });
            if (!m.accepts.count(cls)) {
                EXPECT_EQ(index, -1) << m.name << " on class " << cls;
                EXPECT_EQ(w.snapshot(), before) << m.name << " on class " << cls;
                continue;
            }
            ASSERT_GE(index, 0) << m.name << " on class " << cls;
            EXPECT_EQ(w.state.items.back(), index);
            const int kept = cls == kRoad || cls == kRail ? cls : m.writes;
            EXPECT_EQ(w.cell(5, 5), kept) << m.name << " on class " << cls;
        }
    // Every placement counted once, refused ones not at all.
    std::size_t placed = 0;
    for (const PlacementMember& m : placementMembers()) placed += m.accepts.size();
    EXPECT_EQ(engine::osmPlacedCounts().at("thing"), static_cast<std::int32_t>(placed));
    EXPECT_EQ(w.state.items.size(), placed);
}

// Street cells under a terrace thing, fence piece or furniture stay streets; free ones become 6.
TEST(OsmFacing, StreetAndRailCellsKeepTheirClass) {
    const std::vector<PlacementMember> members = placementMembers();
    for (const PlacementMember& m : members) {
        if (std::string(m.name) != "terrace thing" && std::string(m.name) != "fence piece" && std::string(m.name) != "furniture")
            continue;
        OsmApplyWorld w;
        w.thing("table", 3, 1);
        w.cell(10, 8) = kRoad;
        ASSERT_EQ(w.edit([&] { return m.place(w, "table", 10.5, 8.5, 0, 1); }), 0) << m.name;
        EXPECT_EQ(w.cellsOf(6), (std::vector<std::string>{"9,8", "11,8"})) << m.name;
        EXPECT_EQ(w.cellsOf(kRoad), std::vector<std::string>{"10,8"}) << m.name;
    }
    // A rule that takes rail cells leaves them rail too.
    OsmApplyWorld w;
    w.thing("table", 3, 1);
    w.cell(9, 8) = kRail;
    engine::OsmFacingRule rule;
    rule.accepts.set(0).set(kRail);
    rule.writes = 5;
    ASSERT_EQ(w.edit([&] { return engine::osmPlaceByRule(w.vm(), w.grid(), w.state, rule, "table", 10.5, 8.5, 0, 1); }), 0);
    EXPECT_EQ(w.cellsOf(5), (std::vector<std::string>{"10,8", "11,8"}));
    EXPECT_EQ(w.cellsOf(kRail), std::vector<std::string>{"9,8"});
}

// The area member: corners tested against the outline for the direction the thing will face.
TEST(OsmFacing, AreaThingCornersInsideTheOutline) {
    // A 3 x 1 thing facing -z spans x +- 1.35 and z +- 0.35 around (10.5, 8.5).
    const std::vector<OsmPoint> strip = {{9, 8}, {12, 8}, {12, 9}, {9, 9}};
    const std::vector<OsmPoint> clipped = {{9, 8}, {11.5, 8}, {12, 8.5}, {12, 9}, {9, 9}};
    struct Case {
        const char* label;
        std::vector<OsmPoint> outline;
        double dx, dz;
        std::int32_t result;
        int rotation;
    };
    const Case cases[] = {
        {"zero direction faces -z", strip, 0, 0, 0, 2},
        {"-z", strip, 0, -1, 0, 2},
        {"+x turns the corners out of the strip", strip, 1, 0, -1, 0},
        {"a corner pokes out", clipped, 0, 0, -1, 0},
        {"no outline", {}, 0, -1, -1, 0},
    };
    for (const Case& c : cases) {
        OsmApplyWorld w;
        w.thing("table", 3, 1);
        const std::string before = w.snapshot();
        const std::int32_t index = w.edit(
            [&] { return engine::osmPlaceAreaThing(w.vm(), w.grid(), w.state, c.outline, "table", 10.5, 8.5, c.dx, c.dz); });
        EXPECT_EQ(index, c.result) << c.label;
        if (index < 0) {
            EXPECT_EQ(w.snapshot(), before) << c.label;
            continue;
        }
        EXPECT_EQ(w.item(index).rotation, c.rotation) << c.label;
        EXPECT_EQ(w.cellsOf(6), (std::vector<std::string>{"9,8", "10,8", "11,8"})) << c.label;
    }
}

// Refusals for every reason change nothing; each placed item raises the tally by one.
TEST(OsmFacing, RefusedPlacementsChangeNothing) {
    OsmApplyWorld w({24, 20, OsmGround::Sloped, 6});
    w.thing("bench", 2, 1);
    w.cell(12, 12) = kBuilding;
    w.cell(15, 15) = 4;
    using Place = std::function<std::int32_t()>;
    auto furniture = [&](const char* name, double x, double z, double dx, double dz) -> Place {
        return [&w, name, x, z, dx, dz] { return engine::osmPlaceFurniture(w.vm(), w.grid(), w.state, name, x, z, dx, dz); };
    };
    const std::vector<std::pair<const char*, Place>> refusals = {
        {"unknown template", furniture("chair", 10, 10, 0, 1)},
        {"empty name", furniture("", 10, 10, 0, 1)},
        {"corner cell in column 0", furniture("bench", 0.9, 10, 0, 1)},
        {"far edge", furniture("bench", 23, 10, 0, 1)},
        {"water", furniture("bench", 6.5, 10.5, 1, 0)},
        {"building", furniture("bench", 12.5, 12.5, 0, 1)},
        {"not a number", furniture("bench", std::nan(""), 10, 0, 1)},
        {"no direction", furniture("bench", 10, 10, std::nan(""), 1)},
        {"infinite", furniture("bench", 10, std::numeric_limits<double>::infinity(), 0, 1)},
        {"row house on a tree", [&] { return engine::osmPlaceRowHouse(w.vm(), w.grid(), w.state, "bench", 15.5, 15.5, 1, 0); }},
    };
    w.edit([&] { return engine::osmPlaceFurniture(w.vm(), w.grid(), w.state, "bench", 4, 4, 0, 1); });
    for (const auto& [label, place] : refusals) {
        const std::string before = w.snapshot();
        EXPECT_EQ(w.edit(place), -1) << label;
        EXPECT_EQ(w.snapshot(), before) << label;
    }
    EXPECT_EQ(engine::osmPlacedCounts().at("bench"), 1);
    w.edit([&] { return engine::osmPlaceSquareThing(w.vm(), w.grid(), w.state, "bench", 9, 4, 0, 1); });
    w.edit([&] { return engine::osmPlaceAdvert(w.vm(), w.grid(), w.state, "bench", 14, 4, 0, 1); });
    EXPECT_EQ(engine::osmPlacedCounts().at("bench"), 3);
    EXPECT_EQ(w.state.items, (std::vector<std::int32_t>{0, 1, 2}));
}

// Heights on the sloped ground: the mean of the corner's samples for a 1 x 1 thing, the highest
// sample over the turned footprint's cells and far edges for a larger one; a given height wins.
TEST(OsmFacing, HeightsFromTheTerrain) {
    OsmApplyWorld w({24, 20, OsmGround::Sloped, -1});
    w.thing("post");
    w.thing("shed", 3, 2);
    const std::int32_t post = w.edit([&] { return engine::osmPlaceFurniture(w.vm(), w.grid(), w.state, "post", 1.5, 5.5, 0, 1); });
    EXPECT_EQ(w.itemHeight(post), -71);  // (-77 - 69 - 74 - 66) / 4, toward zero
    // Facing +x turns the shed to 2 x 3 on the grid: corner (9, 7), highest sample at (11, 10).
    const std::int32_t shed = w.edit([&] { return engine::osmPlaceFurniture(w.vm(), w.grid(), w.state, "shed", 10.0, 8.5, 1, 0); });
    ASSERT_GE(shed, 0);
    EXPECT_EQ(w.item(shed).x, 9);
    EXPECT_EQ(w.item(shed).z, 7);
    EXPECT_EQ(w.itemHeight(shed), osmSlopeHeight(11, 10));
    const std::int32_t sign = w.edit([&] { return engine::osmPlaceJunctionSign(w.vm(), w.grid(), w.state, "post", 77, 14.5, 5.5, 0, 1); });
    EXPECT_EQ(w.itemHeight(sign), 77);
}

// A map without terrain (an empty height list): every placement stands at height 0.
TEST(OsmFacing, WithoutTerrainEverythingStandsAtZero) {
    OsmApplyWorld w({24, 20, OsmGround::None, -1});
    ASSERT_TRUE(w.map().heights.empty());
    w.thing("post");
    w.thing("shed", 3, 2);
    for (const PlacementMember& m : placementMembers())
        for (const char* name : {"post", "shed"}) {
            std::fill(w.state.cells.begin(), w.state.cells.end(), std::uint8_t{0});
            const std::int32_t index = w.edit([&] { return m.place(w, name, 10.5, 8.5, 1, 0); });
            ASSERT_GE(index, 0) << m.name << " " << name;
            EXPECT_EQ(w.itemHeight(index), 0) << m.name << " " << name;
        }
    const engine::OsmPlaceContext context{w.vm(), w.grid(), w.state};
    ASSERT_TRUE(w.edit([&] { return engine::osmPlaceCentred(context, "shed", 5, 5); }));
    EXPECT_EQ(w.itemHeight(static_cast<std::int32_t>(w.map().items.size() - 1)), 0);
}

// Child: places a 3 x 1 thing at (10.5, 8.5) facing each quarter turn q and prints the remap,
// the stored rotation and the corner cell (which shows whether the footprint swapped).
TEST(OsmFrontRemapChild, DISABLED_Facings) {
    if (!isChildProcess()) return;
    OsmApplyWorld w;
    w.thing("bench", 3, 1);
    const double directions[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};  // q = 0, 1, 2, 3
    for (int q = 0; q < 4; ++q) {
        std::fill(w.state.cells.begin(), w.state.cells.end(), std::uint8_t{0});
        const std::int32_t index = w.edit(
            [&] { return engine::osmPlaceFurniture(w.vm(), w.grid(), w.state, "bench", 10.5, 8.5, directions[q][0], directions[q][1]); });
        std::printf("q%d remap %d stored %d corner %d,%d\n", q, engine::osmFrontRemap(q), index < 0 ? -1 : w.item(index).rotation,
                    index < 0 ? -1 : w.item(index).x, index < 0 ? -1 : w.item(index).z);
    }
    std::printf("q5 remap %d\n", engine::osmFrontRemap(5));
}

TEST(OsmFrontRemap, FromTheEnvironmentOnce) {
    // Corner (9, 8) for an even rotation (3 x 1), (10, 7) for an odd one (1 x 3).
    auto line = [](int q, int remap) {
        const bool odd = (remap & 1) != 0;
        return "q" + std::to_string(q) + " remap " + std::to_string(remap) + " stored " + std::to_string(remap & 3) +
               " corner " + (odd ? "10,7" : "9,8") + "\n";
    };
    auto lines = [&](std::array<int, 4> table) {
        std::string out;
        for (int q = 0; q < 4; ++q) out += line(q, table[static_cast<std::size_t>(q)]);
        return out + "q5 remap " + std::to_string(table[1]) + "\n";
    };
    struct Case {
        std::optional<std::string> value;
        std::array<int, 4> table;
    };
    const Case cases[] = {
        {std::nullopt, {2, 1, 0, 3}}, {"0123", {0, 1, 2, 3}}, {"2103", {2, 1, 0, 3}}, {"1", {2, 1, 0, 3}},
        {"12345", {2, 1, 0, 3}},      {"9876", {9, 8, 7, 6}}, {"/012", {-1, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        ChildOptions o;
        o.env["VESK_OSM_FRONT"] = c.value;
        const ChildResult r = runTestInChild("OsmFrontRemapChild.DISABLED_Facings", o);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(lines(c.table)), std::string::npos) << c.value.value_or("(unset)") << "\n" << r.out;
    }
}

} // namespace
} // namespace vesk::test
