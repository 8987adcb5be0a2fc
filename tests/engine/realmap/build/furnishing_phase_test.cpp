// The start of the furnishing phase on a test world: the tree and bush lists from the offered
// plant templates, the imported furniture points by kind (turned to the nearest street and moved
// off its carriageway), statues with real model files scaled to their height, the people
// carriers inside procedural buildings and the visitor places around sights; and its end: the
// floating report, the commit of the painted ground and the placement inventory.
#include "core/env_var.h"
#include "core/text.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/item_edits.h"
#include "engine/map/neighbours.h"
#include "engine/map/timeline.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnishing_phase.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/place_rules.h"
#include "engine/realmap/build/placement.h"
#include "engine/realmap/build/yards.h"
#include "engine/tools/laying/ground_paint.h"
#include "script/heap.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/engine/realmap/osm_furnish_world.h"
#include "tests/support/child_process.h"
#include "tests/support/import_record_builder.h"
#include "tests/support/model_file_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmCellClass;
using engine::OsmPoint;

// A 64 x 64 test world with its import record and the phase's working data over them.
struct FurnishPhaseWorld : FurnishWorld {
    explicit FurnishPhaseWorld(std::vector<std::pair<std::string, std::string>> files = {})
        : FurnishWorld(64, 64, std::move(files)) {}

    void know(std::initializer_list<const char*> names) {
        for (const char* n : names) thing(n);
    }
    std::int32_t placePoints() {
        return edit([&] { return engine::osmPlaceFurniturePoints(phase); });
    }
    void placePeople() {
        edit([&] {
            engine::osmPlacePeople(phase);
            return 0;
        });
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const FurnishedThing& t : furnishedThings(*this)) out.push_back(t.name);
        return out;
    }
    bool logged(const std::string& line) { return log().find(line) != std::string::npos; }
};

// --- Start of the phase ---------------------------------------------------------------------------

TEST(OsmFurnishingStart, TreeAndBushListsFromTheOfferedTemplates) {
    struct Case {
        std::vector<std::u16string> offered;
        std::vector<std::string> trees, bushes;
    };
    const Case cases[] = {
        // Only the four tree names count as trees; unknown names are left out.
        {{u"tree5", u"tree1", u"bush2", u"street-tree", u"tree9", u"palm", u"bush1"},
         {"tree1", "street-tree"},
         {"bush2", "bush1"}},
        // "tree2" is offered but the catalogue does not know it: the bush serves as a tree too.
        {{u"tree2", u"bush1"}, {"bush1"}, {"bush1"}},
        {{u"tree3"}, {"tree3"}, {"tree3"}},
        {{}, {}, {}},
    };
    FurnishPhaseWorld w;
    w.know({"tree1", "tree3", "tree5", "tree9", "street-tree", "bush1", "bush2"});
    for (const Case& c : cases) {
        script::Value list = script::Value::newArray();
        for (const std::u16string& n : c.offered) list.arrayObj()->elements.push_back(script::Value::string(n));
        const engine::OsmTreeLists lists = engine::osmFurnishingTreeLists(w.vm(), w.grid(), list);
        EXPECT_EQ(lists.trees, c.trees) << utf16ToUtf8(c.offered.empty() ? u"" : c.offered[0]);
        EXPECT_EQ(lists.bushes, c.bushes) << utf16ToUtf8(c.offered.empty() ? u"" : c.offered[0]);
    }
    // Not an array: no lists.
    const engine::OsmTreeLists none = engine::osmFurnishingTreeLists(w.vm(), w.grid(), script::Value::integer(3));
    EXPECT_TRUE(none.trees.empty() && none.bushes.empty());
}

// --- Furniture points ---------------------------------------------------------------------------

TEST(OsmFurniturePoints, EachKindTakesTheFirstKnownTemplateOfItsRow) {
    FurnishPhaseWorld w;
    // Where a row's first name is unknown, its second is used; bicycle holders are unknown.
    w.know({"gardenbench", "street-litterbin", "phone-booth", "mailbox01", "public-toilet", "kiosk-01", "street-clock",
            "pavillion", "markettableset", "areasign-01", "ad-pole", "pollard02", "garden-fountain-02"});
    const int kinds[] = {1, 2, 3, 4, 5, 6, 11, 12, 13, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 0};
    int i = 0;
    for (int kind : kinds) {
        w.record.furniture(4.5 + (i % 11) * 5, 6.5 + (i / 11) * 8, kind);
        ++i;
    }
    EXPECT_EQ(w.placePoints(), 13);
    EXPECT_EQ(w.names(), (std::vector<std::string>{"gardenbench", "street-litterbin", "phone-booth", "mailbox01",
                                                   "public-toilet", "kiosk-01", "street-clock", "pavillion",
                                                   "markettableset", "areasign-01", "ad-pole", "pollard02",
                                                   "garden-fountain-02"}));
    // Without a street everything faces -z.
    for (const FurnishedThing& t : furnishedThings(w)) EXPECT_EQ(t.rotation, engine::osmFrontRemap(0) & 3) << t.name;
    EXPECT_TRUE(w.logged("osm: 13 of 22 furniture points placed\n")) << w.log();
    EXPECT_TRUE(w.phase.lampPoints.empty());
}

TEST(OsmFurniturePoints, TaxiStandsRecyclingAndVendingMachines) {
    struct Case {
        std::vector<const char*> known;
        int kind;
        std::vector<std::pair<std::string, double>> things;  // name and x of its centre (z stays)
    };
    const Case cases[] = {
        // Two taxi ranks 1.5 cells either side across the facing.
        {{"taxirank2"}, 15, {{"taxirank2", 21.5}, {"taxirank2", 18.5}}},
        {{"trash-container", "trash-container-open"},
         16,
         {{"trash-container", 18.9}, {"trash-container-open", 20.0}, {"trash-container", 21.1}}},
        // Without the open container the middle one is a closed one.
        {{"trash-container"}, 16, {{"trash-container", 18.9}, {"trash-container", 20.0}, {"trash-container", 21.1}}},
        {{"trash-container-open"}, 16, {{"trash-container-open", 20.0}}},
    };
    for (const Case& c : cases) {
        FurnishPhaseWorld w;
        for (const char* n : c.known) w.thing(n);
        w.record.furniture(20.0, 30.5, c.kind);
        EXPECT_EQ(w.placePoints(), static_cast<int>(c.things.size())) << c.known[0];
        const std::vector<FurnishedThing> things = furnishedThings(w);
        ASSERT_EQ(things.size(), c.things.size()) << c.known[0];
        for (std::size_t k = 0; k < things.size(); ++k) {
            EXPECT_EQ(things[k].name, c.things[k].first) << k;
            EXPECT_NEAR(things[k].x, c.things[k].second, 1e-4) << k;
            EXPECT_NEAR(things[k].z, 30.5, 1e-4) << k;
        }
    }
    // The vending machine follows the hash of the point's position.
    FurnishPhaseWorld w;
    w.know({"vending-machine-01", "vending-machine-02", "vending-machine-03"});
    w.record.furniture(10.5, 30.5, 14).furniture(20.5, 30.5, 14).furniture(28.5, 30.5, 14);
    EXPECT_EQ(w.placePoints(), 3);
    EXPECT_EQ(w.names(), (std::vector<std::string>{"vending-machine-03", "vending-machine-02", "vending-machine-01"}));
}

TEST(OsmFurniturePoints, PointsOnTheCarriagewayMoveToItsEdgeAndFaceTheStreet) {
    {
        FurnishPhaseWorld w;
        w.know({"pbench-01", "street-light01", "street-light-large", "old-streetlamp"});
        furnishStreetAlongX(w, 10.0);  // a small street along row 10
        const engine::OsmStreetPoint* small = engine::osmNearestStreet(12.0, 10.0, 3.0);
        ASSERT_NE(small, nullptr);
        const double edge = small->carriageHalfWidth;

        // On the carriageway: moved to its edge + 0.4, facing the street (-z).
        w.record.furniture(12.0, 10.5, 1);
        // Beside it: stays, still facing the street.
        w.record.furniture(20.0, 10.0 + edge + 0.6, 1);
        // A lamp by the small street faces it and is moved like the bench.
        w.record.furniture(30.0, 9.8, 7);
        // A lamp far from any street: the lone lamp, turned a quarter from -z.
        w.record.furniture(40.0, 30.0, 7);
        EXPECT_EQ(w.placePoints(), 4);
        const std::vector<FurnishedThing> things = furnishedThings(w);
        ASSERT_EQ(things.size(), 4u);
        const int facingStreet = engine::osmFrontRemap(0) & 3;  // -z, below a street along +z
        EXPECT_EQ(things[0].name, "pbench-01");
        EXPECT_NEAR(things[0].x, 12.0, 0.02);
        EXPECT_NEAR(things[0].z, 10.0 + edge + 0.4, 0.02);
        EXPECT_EQ(things[0].rotation, facingStreet);
        EXPECT_NEAR(things[1].z, 10.0 + edge + 0.6, 1e-4);
        EXPECT_EQ(things[1].rotation, facingStreet);
        EXPECT_EQ(things[2].name, "street-light01");
        EXPECT_NEAR(things[2].z, 10.0 - edge - 0.4, 0.02);  // moved to the near side: it lay above the centre line
        EXPECT_EQ(things[2].rotation, engine::osmFrontRemap(2) & 3);  // facing +z, towards the street
        EXPECT_EQ(things[3].name, "old-streetlamp");
        EXPECT_EQ(things[3].rotation, engine::osmFrontRemap(3) & 3);  // (fz, -fx) = (-1, 0)
        ASSERT_EQ(w.phase.lampPoints.size(), 2u);
        EXPECT_NEAR(w.phase.lampPoints[0].z, 10.0 - edge - 0.4, 0.02);
        EXPECT_NEAR(w.phase.lampPoints[1].x, 40.0, 1e-9);
    }
    // A lamp beside an avenue: the large light, turned a quarter from the street's facing.
    FurnishPhaseWorld a;
    a.know({"street-light01", "street-light-large"});
    furnishStreetAlongX(a, 40.0, 2);
    const engine::OsmStreetPoint* avenue = engine::osmNearestStreet(30.0, 40.0, 3.0);
    ASSERT_NE(avenue, nullptr);
    ASSERT_NE(avenue->kind, 0);
    const double avenueEdge = avenue->carriageHalfWidth;
    const double avenueHalf = avenue->halfWidth;
    a.record.furniture(30.0, 40.0 + avenueHalf + 0.5, 7);
    EXPECT_EQ(a.placePoints(), 1);
    const std::vector<FurnishedThing> lamp = furnishedThings(a);
    ASSERT_EQ(lamp.size(), 1u);
    EXPECT_EQ(lamp[0].name, "street-light-large");
    EXPECT_EQ(lamp[0].rotation, engine::osmFrontRemap(3) & 3);  // f = (0, -1) turned to (-1, 0)
    EXPECT_NEAR(lamp[0].z, 40.0 + avenueHalf + 0.5, 1e-4);
    EXPECT_GT(avenueHalf, avenueEdge);
    EXPECT_EQ(a.phase.lampPoints.size(), 1u);
}

TEST(OsmFurniturePoints, FountainsInLargeAreasAreLarge) {
    struct Case {
        double side;  // of a square area around the point, cells
        int areaKind;
        bool largeKnown;
        const char* placed;
    };
    const Case cases[] = {
        {14.2, 0, true, "large-fountain"},        // about 200 square cells
        {10.0, 0, true, "garden-fountain-01"},    // 100
        {14.2, 1, true, "garden-fountain-01"},    // a car park does not count
        {14.2, 3, false, "garden-fountain-01"},   // the large one is unknown
    };
    for (const Case& c : cases) {
        FurnishPhaseWorld w;
        w.know({"garden-fountain-01", "garden-fountain-02"});
        if (c.largeKnown) w.thing("large-fountain", 2, 2);
        w.record.area(furnishRect(30 - c.side / 2, 30 - c.side / 2, 30 + c.side / 2, 30 + c.side / 2), c.areaKind);
        w.record.furniture(30.0, 30.0, 0);
        EXPECT_EQ(w.placePoints(), 1) << c.side << " " << c.areaKind;
        EXPECT_EQ(w.names(), std::vector<std::string>{c.placed}) << c.side << " " << c.areaKind;
    }
}

// --- Statues ------------------------------------------------------------------------------------

// A world whose statue templates have real models: "obelisk" 3.5 m tall, "standing-statue" 1 m,
// "garden-statue-01" 2 m, at 3 metres per cell of 3 world units. Model heights are kept per name
// for the process, so each name has one model in every test.
struct StatueWorld : FurnishPhaseWorld {
    StatueWorld()
        : FurnishPhaseWorld({{"t/obelisk.object", boxModelFile("obelisk", {0, 0, 0}, {1, 3.5f, 0})},
                             {"t/standing.object", boxModelFile("standing", {0, 0, 0}, {1, 1, 0})},
                             {"t/garden.object", boxModelFile("garden", {0, 0, 0}, {1, 2, 0})}}) {
        record.metresPerCell(3.0);
    }
    void statue(const char* name, const char16_t* model) {
        const std::u16string n = utf8ToUtf16(name);
        const script::Value obj = call(u"loadGridObject", {script::Value::string(n), script::Value::string(model)});
        vm().setMember(obj, u"width", script::Value::integer(1));
        vm().setMember(obj, u"length", script::Value::integer(1));
    }
    float scaleOf(std::size_t k) { return item(state.items.at(k)).scale; }
};

TEST(OsmStatues, ScaledToTheirHeightTarget) {
    struct Case {
        std::vector<std::pair<const char*, const char16_t*>> known;
        int kind, sub;
        double height;
        const char* placed;
        float scale;
    };
    const Case cases[] = {
        // A monument as an obelisk: 7 m wanted of a 3.5 m model.
        {{{"obelisk", u"/t/obelisk.object"}, {"standing-statue", u"/t/standing.object"}}, 9, 0, 0, "obelisk", 2.0f},
        // 5.5 m of a 1 m model: held at 3.
        {{{"standing-statue", u"/t/standing.object"}}, 9, 0, 0, "standing-statue", 3.0f},
        // A bust: 2.4 m usual, 3 m given, 2.05 m given is close enough to leave.
        {{{"garden-statue-01", u"/t/garden.object"}}, 8, 2, 0, "garden-statue-01", 1.2f},
        {{{"garden-statue-01", u"/t/garden.object"}}, 10, 2, 3.0, "garden-statue-01", 1.5f},
        {{{"garden-statue-01", u"/t/garden.object"}}, 8, 2, 2.05, "garden-statue-01", 1.0f},
        // An obelisk-shaped memorial: 4.5 m usual.
        {{{"obelisk", u"/t/obelisk.object"}}, 8, 3, 0, "obelisk", static_cast<float>(4.5 / 3.5)},
        {{{"standing-statue", u"/t/standing.object"}}, 10, 7, 0.2, "standing-statue", 0.35f},
    };
    for (const Case& c : cases) {
        StatueWorld w;
        for (const auto& [name, model] : c.known) w.statue(name, model);
        w.record.furniture(20.5, 20.5, c.kind, c.sub, c.height);
        EXPECT_EQ(w.placePoints(), 1) << c.kind << "/" << c.sub << " " << c.height;
        ASSERT_EQ(w.names(), std::vector<std::string>{c.placed}) << c.kind << "/" << c.sub << " " << c.height;
        EXPECT_FLOAT_EQ(w.scaleOf(0), c.scale) << c.kind << "/" << c.sub << " " << c.height;
        EXPECT_EQ(w.cell(20, 20), static_cast<std::uint8_t>(OsmCellClass::Object));
    }
}

TEST(OsmStatues, SearchedInRingsAndDroppedWithoutRoom) {
    StatueWorld w;
    w.statue("obelisk", u"/t/obelisk.object");
    // The point's own cell is built: the first cell of ring 1 (one up and one left) takes it.
    w.cell(20, 20) = static_cast<std::uint8_t>(OsmCellClass::Building);
    w.record.furniture(20.5, 20.5, 9);
    // Everything within three cells of this one is water: no statue.
    for (int z = 37; z <= 43; ++z)
        for (int x = 37; x <= 43; ++x) w.cell(x, z) = static_cast<std::uint8_t>(OsmCellClass::Water);
    w.record.furniture(40.5, 40.5, 9);
    // Paved ground takes a statue.
    w.cell(10, 40) = static_cast<std::uint8_t>(OsmCellClass::Paved);
    w.record.furniture(10.5, 40.5, 9);
    EXPECT_EQ(w.placePoints(), 2);
    const std::vector<FurnishedThing> things = furnishedThings(w);
    ASSERT_EQ(things.size(), 2u);
    EXPECT_NEAR(things[0].x, 19.5, 1e-4);
    EXPECT_NEAR(things[0].z, 19.5, 1e-4);
    EXPECT_NEAR(things[1].x, 10.5, 1e-4);
    EXPECT_EQ(w.cell(10, 40), static_cast<std::uint8_t>(OsmCellClass::Object));
    EXPECT_TRUE(w.logged("osm: 2 of 3 furniture points placed\n")) << w.log();
}

TEST(OsmStatues, ScaleLimits) {
    const std::pair<std::pair<double, double>, double> cases[] = {
        {{7.0, 3.5}, 2.0}, {{7.0, 1.0}, 3.0}, {{0.5, 3.5}, 0.35}, {{4.0, 0.2}, 1.0}, {{4.0, 0.0}, 1.0},
    };
    for (const auto& [in, s] : cases) EXPECT_DOUBLE_EQ(engine::osmStatueScale(in.first, in.second), s) << in.first;
}

// --- People ---------------------------------------------------------------------------------------

// A procedural building over the cells x0..x1 by z0..z1 of a 64 x 64 map of cell size 3.
void furnishProcBuilding(engine::GridData& map, double x0, double z0, double x1, double z1, float height,
                         std::uint8_t use) {
    engine::GridData::ProcBuilding b;
    for (const OsmPoint& p : furnishRect(x0, z0, x1, z1))
        b.corners.emplace_back(static_cast<float>((p.x - 32) * 3), static_cast<float>((p.z - 32) * 3));
    b.height = height;
    b.type = use;
    map.procBuildings.push_back(std::move(b));
}

TEST(OsmPeople, CarriersByUseAndSizeAndVisitorsAroundSights) {
    FurnishPhaseWorld w;
    w.know({"apartment01", "officebuilding01", "marketstand01", "sculpture-01"});
    w.record.metresPerCell(2.0);  // 4 m² per square cell
    engine::GridData& map = w.map();
    struct Building {
        double x0, z0, x1, z1;
        float height;
        std::uint8_t use;
        const char* carrier;
        int count;
    };
    const Building buildings[] = {
        {2, 2, 7, 7, 9.6f, 1, "apartment01", 1},        // 100 m², 3 floors: 0.43 raised to 1
        {10, 2, 30, 27, 19.2f, 2, "apartment01", 12},   // 2000 m², 6 floors: 17 held at 12
        {34, 2, 54, 27, 40.0f, 6, "sculpture-01", 5},   // castle, 2000 m²: 2, and 3 for the sight inside
        {2, 35, 12, 45, 8.0f, 0, "sculpture-01", 2},    // industry: only its sight's 2
        {14, 35, 24, 45, 32.0f, 3, "officebuilding01", 1},  // 400 m², 10 floors: 0.67
        {26, 35, 31, 40, 3.2f, 4, "marketstand01", 1},  // 100 m², one floor: 0.5 rounds up
        {2, 50, 6, 54, 8.0f, 0, "", 0},                 // industry without a sight
    };
    for (const Building& b : buildings) furnishProcBuilding(map, b.x0, b.z0, b.x1, b.z1, b.height, b.use);
    w.record.sight(44.0, 14.0, 5).sight(5.0, 40.0, 2);
    // A sight of 4 in open ground; water, road and rail cells around it are skipped.
    w.record.sight(40.5, 45.5, 4);
    w.cell(38, 43) = static_cast<std::uint8_t>(OsmCellClass::Water);
    w.cell(42, 43) = static_cast<std::uint8_t>(OsmCellClass::Road);
    w.cell(38, 47) = static_cast<std::uint8_t>(OsmCellClass::Rail);
    w.placePeople();

    const std::vector<FurnishedThing> things = furnishedThings(w);
    std::vector<std::pair<double, double>> visitors;
    for (const Building& b : buildings) {
        int inside = 0;
        for (const FurnishedThing& t : things)
            if (t.x > b.x0 && t.x < b.x1 && t.z > b.z0 && t.z < b.z1) {
                ++inside;
                EXPECT_EQ(t.name, b.carrier) << b.x0 << "," << b.z0;
            }
        EXPECT_EQ(inside, b.count) << b.x0 << "," << b.z0;
    }
    for (const FurnishedThing& t : things)
        if (t.z > 41 && t.z < 50 && t.x > 35) visitors.emplace_back(t.x, t.z);
    EXPECT_EQ(visitors, (std::vector<std::pair<double, double>>{{40.5, 45.5}, {42.5, 47.5}, {36.5, 41.5}, {40.5, 41.5}}));
    EXPECT_EQ(things.size(), 22u + 4u);
    EXPECT_TRUE(w.logged("osm: people: 22 carriers in 7 procedural buildings, 4 visitor places at 3 sights\n")) << w.log();
}

TEST(OsmPeople, CarrierCounts) {
    struct Case {
        int use;
        double area, height;
        int count;
    };
    const Case cases[] = {
        {1, 100, 9.6, 1},   {2, 2000, 19.2, 12}, {2, 700, 3.2, 1},   {2, 1050, 3.2, 2},   {3, 6000, 12.8, 4},
        {3, 90000, 32, 6},  {4, 100, 1.0, 1},    {4, 1000, 6.4, 10}, {4, 5000, 6.4, 16},  {5, 2000, 100, 2},
        {6, 10000, 3, 5},   {7, 100, 3, 1},      {0, 5000, 30, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::osmCarrierCount(c.use, c.area, c.height), c.count) << c.use << " " << c.area << " " << c.height;
    // Figures from a broken map file: the cap, or one.
    const double nan = std::nan("");
    EXPECT_EQ(engine::osmCarrierCount(2, 1e300, 1e300), 12);
    EXPECT_EQ(engine::osmCarrierCount(3, nan, 3.2), 6);
    EXPECT_EQ(engine::osmCarrierCount(4, 100, nan), 1);
    EXPECT_EQ(engine::osmCarrierCount(6, -500, 3), 1);
}

TEST(OsmPeople, AFootprintFarBeyondTheMapKeepsItsCarriersOnTheMap) {
    FurnishPhaseWorld w;
    w.know({"apartment01"});
    // A building of a map file reaching ten million cells out on every side.
    furnishProcBuilding(w.map(), -1e7, -1e7, 1e7, 1e7, 9.6f, 1);
    w.placePeople();
    const std::vector<FurnishedThing> things = furnishedThings(w);
    EXPECT_GE(things.size(), 1u);
    EXPECT_LE(things.size(), 12u);
    for (const FurnishedThing& t : things) {
        EXPECT_TRUE(t.x > 1 && t.x < 63 && t.z > 1 && t.z < 63) << t.x << "," << t.z;
        EXPECT_EQ(t.name, "apartment01");
    }
}

// --- End of the phase -----------------------------------------------------------------------------

// The patch and paint-edge actions recorded on the world's timeline, oldest first: kind, x, z,
// width, length.
std::vector<std::vector<int>> furnishGroundActions(FurnishPhaseWorld& w) {
    std::vector<std::vector<int>> out;
    for (const auto& [day, list] : engine::timelineDataOf(w.var(u"t")))
        for (auto a = list.rbegin(); a != list.rend(); ++a) {
            if (a->kind == engine::kActionPatch) {
                const auto u16 = [&](std::size_t at) { return a->payload[at] | (a->payload[at + 1] << 8); };
                out.push_back({0, u16(0), u16(2), u16(4), u16(6)});
            } else if (a->kind == engine::kActionPaintEdges) {
                engine::GridData copy = w.map();
                int x = 0, z = 0, width = 0, length = 0;
                EXPECT_TRUE(engine::applyPaintEdgeAction(copy, a->payload, x, z, width, length));
                out.push_back({1, x, z, width, length});
            }
        }
    return out;
}

TEST(OsmFurnishingEnd, TheChangedRectangleIsOnePatchWithItsPaintEdges) {
    for (bool timeline : {true, false}) {
        FurnishPhaseWorld w;
        if (!timeline) w.state.timeline = nullptr;
        // Nothing painted: nothing recorded.
        w.edit([&] {
            engine::osmCommitFurnishedGround(w.phase);
            return 0;
        });
        EXPECT_TRUE(furnishGroundActions(w).empty());
        // Two polygons: the rectangle spans both, partly covered cells included.
        w.edit([&] {
            engine::osmPaintPath(w.phase.paint, furnishRect(10.5, 12.2, 13.6, 15.5), {});
            engine::osmPaintPath(w.phase.paint, furnishRect(19.5, 8.3, 21.5, 9.6), {});
            engine::osmCommitFurnishedGround(w.phase);
            // The ground cover of the rectangle is refreshed; the heights are not touched.
            const engine::GridEditState& edits = engine::gridEditState(w.vm(), w.grid());
            EXPECT_EQ(std::vector<int>({edits.coverRect.minX, edits.coverRect.minZ, edits.coverRect.maxX, edits.coverRect.maxZ}),
                      std::vector<int>({10, 8, 21, 15}));
            EXPECT_TRUE(edits.terrainRect.empty());
            return 0;
        });
        EXPECT_EQ(w.phase.paint.minCell, (std::array<std::int32_t, 2>{10, 8}));
        EXPECT_EQ(w.phase.paint.maxCell, (std::array<std::int32_t, 2>{21, 15}));
        const std::vector<std::vector<int>> expected{{0, 10, 8, 12, 8}, {1, 10, 8, 12, 8}};
        EXPECT_EQ(furnishGroundActions(w), timeline ? expected : std::vector<std::vector<int>>{}) << timeline;
        // The paint stays in the map either way.
        EXPECT_EQ(w.map().cellFlags[static_cast<std::size_t>(13 * 64 + 11)] & 0xF, 0x9) << timeline;
        EXPECT_EQ(w.map().paintEdges.count((9u << 16) | 21u), 1u) << timeline;
    }
}

TEST(OsmFurnishingEnd, InventoryTextInNameOrder) {
    EXPECT_EQ(engine::osmPlacedInventory({}), "");
    EXPECT_EQ(engine::osmPlacedInventory({{"pbench-01", 3}, {"gazebo", 1}, {"street-light01", 12}}),
              "gazebo 1, pbench-01 3, street-light01 12, ");
}

// --- Debug lines (VESK_DEBUG_OSM, read once per process; run by the ctest entry that sets it) -----

TEST(OsmFurnishingDebug, DISABLED_FloatingThingsAndStatueLines) {
    if (!isChildProcess()) return;
    ASSERT_TRUE(vesk::envVar("VESK_DEBUG_OSM"));
    StatueWorld w;
    w.statue("obelisk", u"/t/obelisk.object");
    w.thing("lantern");
    w.record.furniture(20.5, 20.5, 9).furniture(30.5, 20.5, 8, 1, 4.0);
    EXPECT_EQ(w.placePoints(), 1);
    // 50 things at 200 over flat ground (2.3 m at cell size 3), one at 100 and one removed.
    w.edit([&] {
        for (int k = 0; k < 52; ++k) engine::osmAddItem(w.vm(), w.grid(), w.state, "lantern", 2 + k % 50, k < 51 ? 200 : 100, 40 + k / 50 * 4, 0);
        engine::gridEditRemoveItem(w.vm(), w.grid(), static_cast<std::uint32_t>(w.state.items[50]));
        return 0;
    });
    EXPECT_EQ(engine::osmReportFloating(w.phase), 50);
    const std::string log = w.log();
    EXPECT_NE(log.find("osm: statue obelisk: model 3.5 m, usual 7.0 m, scale 2.00\n"), std::string::npos) << log;
    EXPECT_NE(log.find("osm: floating lantern at world -88, 26: 2.3 over the ground\n"), std::string::npos) << log;
    EXPECT_NE(log.find("osm: 50 things floating\n"), std::string::npos) << log;
    std::size_t named = 0;
    for (std::size_t at = log.find("osm: floating "); at != std::string::npos; at = log.find("osm: floating ", at + 1)) ++named;
    EXPECT_EQ(named, 40u) << log;
}

} // namespace
} // namespace vesk::test
