// The street phase of the applier as the scripts drive it: a record with roads published as
// ready, then "veskOsmApply" called until the import is done; the street curves in the map, the
// summary line, track spurs that end in the open, and the road cells under every item.
#include "core/bytes.h"
#include "core/text.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid.h"
#include "engine/map/grid_file.h"
#include "engine/realmap/apply/applier.h"
#include "engine/realmap/apply_state.h"
#include "script/binding.h"
#include "tests/engine/item_game.h"
#include "tests/engine/piece_kit.h"
#include "tests/support/child_process.h"
#include "tests/support/import_record_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using engine::OsmRoadKind;
using script::Value;

namespace {

std::string streetsApplyInit(int size) {
    const std::string n = std::to_string(size);
    return "$g = new_grid(this);\n$g.setSize(" + n + ", " + n + ");\n"
           "$mv = new_gridPlayer(this);\n$mv.grid = $g;\n"
           "$tl = new_gridTimeline(this);\n$tl.grid = $g;\n$mv.timeline = $tl;\n"
           "$catalogue = map[];\n$plants = [];\n";
}

// A square map of `size` cells, flat at height 0, with a player and a timeline for the import.
struct StreetsApplyGame : ItemGame {
    explicit StreetsApplyGame(int size = 64) : ItemGame(streetsApplyInit(size)) {
        for (const std::string& e : errors) ADD_FAILURE() << e;
        map().heights.assign(static_cast<std::size_t>(size) * size, 0);
        map().cellFlags.assign(static_cast<std::size_t>(size) * size, 0);
        map().cellSize = 3.0f;
    }
    bool apply(double budget) {
        const Value r = ScriptedGame::call(grid(), u"veskOsmApply",
                                           {Value::object(var(u"mv")), *engine->root->findVar(u"catalogue"),
                                            *engine->root->findVar(u"plants"), Value::number(static_cast<float>(budget))});
        return vm().truthy(r);
    }
    engine::OsmApplyState* running() { return engine::osmApplySlot().get(); }
    // The import status as the dialog reads it: state, step, progress, message.
    std::string status() {
        const Value v = vm().call(*vm().findGlobal(u"veskOsmImportStatus"), {});
        std::string out;
        for (const Value& e : v.arrayObj()->elements) out += (out.empty() ? "" : ",") + utf16ToUtf8(vm().toStr(e));
        return out;
    }
};

} // namespace

// The curve pass is skipped without roads; a map with one street gets it as a curve.
TEST(OsmApplyStreets, AStreetBecomesACurveAndTheSummaryCountsIt) {
    StreetsApplyGame g;
    ImportRecordBuilder b(64, 64);
    b.road(OsmRoadKind::Street, {{20, 30}, {44, 30}});
    engine::osmPublishImport(b.record);
    EXPECT_TRUE(g.apply(10));
    ASSERT_EQ(g.map().curves.size(), 1u);
    const engine::GridData::CurveRoad& c = g.map().curves[0];
    EXPECT_EQ(c.kind, 0);
    EXPECT_EQ(c.level, 0);
    EXPECT_NEAR(c.startPoint[0], (20 - 32) * 3.0f, 0.01f);
    EXPECT_NEAR(c.endPoint[0], (44 - 32) * 3.0f, 0.01f);
    EXPECT_NE(g.log().find("osm: streets: 1 curves, 0 edge stubs, "), std::string::npos) << g.log();
    EXPECT_NE(g.log().find("osm: applied: 1 curves, "), std::string::npos) << g.log();
}

// Tracks that end in the open inside the map go; one that reaches the edge zone stays.
TEST(OsmApplyStreets, TrackChainsEndingInTheOpen) {
    struct Case {
        const char* name;
        std::vector<engine::OsmPoint> line;
        std::size_t curves;
        bool droppedLine;
    };
    const std::vector<Case> cases = {
        {"isolated inside", {{10, 30}, {50, 30}}, 0, true},
        {"reaching the edge zone", {{1, 30}, {50, 30}}, 1, false},
    };
    for (const Case& c : cases) {
        StreetsApplyGame g;
        ImportRecordBuilder b(64, 64);
        b.road(OsmRoadKind::Rail, c.line);
        engine::osmPublishImport(b.record);
        EXPECT_TRUE(g.apply(10)) << c.name;
        EXPECT_EQ(g.map().curves.size(), c.curves) << c.name;
        EXPECT_EQ(g.log().find("track legs ending in the open dropped") != std::string::npos, c.droppedLine)
            << c.name << g.log();
    }
}

// Without roads, blocks or runs the phase only marks the cells under every item, also those that
// stood before the import, as road, and the buildings phase follows in the same call.
TEST(OsmApplyStreets, WithoutRoadsOnlyRoadCellsAreMarked) {
    StreetsApplyGame g;
    g.tpl("box", Tpl{2, 3});
    g.build({"box"}, {at(0, 10, 12)});
    ImportRecordBuilder b(64, 64);
    engine::osmPublishImport(b.record);
    EXPECT_FALSE(g.apply(0));  // phases 0 and 1
    EXPECT_FALSE(g.apply(0));  // phases 2, 3 and 4
    ASSERT_NE(g.running(), nullptr);
    EXPECT_GE(g.running()->phase, engine::OsmApplyPhase::Furnishing);
    std::vector<std::string> road;
    for (int z = 0; z < 64; ++z)
        for (int x = 0; x < 64; ++x)
            if (g.running()->cells[static_cast<std::size_t>(z) * 64 + x] == static_cast<std::uint8_t>(engine::OsmCellClass::Road))
                road.push_back(std::to_string(x) + "," + std::to_string(z));
    EXPECT_EQ(road, (std::vector<std::string>{"10,12", "11,12", "10,13", "11,13", "10,14", "11,14"}));
    EXPECT_TRUE(g.map().curves.empty());
}

// A roundabout with four arms becomes a ring of four one-way quarter arcs whose handles make
// circular arcs of radius 4 + 4.5 x 4 = 22; the arms end on the ring.
TEST(OsmApplyStreets, ARoundaboutBecomesARingOfArcs) {
    StreetsApplyGame g;
    ImportRecordBuilder b(64, 64);
    std::vector<engine::OsmPoint> ring;
    for (int k = 0; k <= 8; ++k) {
        const double a = k * 3.14159265358979 / 4;
        ring.push_back({32 + 4 * std::cos(a), 32 + 4 * std::sin(a)});
    }
    b.road(OsmRoadKind::Street, ring);
    b.record->roads.back().roundabout = 1;
    b.record->roads.back().lanes = 2;
    b.road(OsmRoadKind::Street, {{36, 32}, {52, 32}})
        .road(OsmRoadKind::Street, {{28, 32}, {12, 32}})
        .road(OsmRoadKind::Street, {{32, 36}, {32, 52}})
        .road(OsmRoadKind::Street, {{32, 28}, {32, 12}});
    engine::osmPublishImport(b.record);
    EXPECT_TRUE(g.apply(10));
    std::vector<const engine::GridData::CurveRoad*> arcs;
    for (const engine::GridData::CurveRoad& c : g.map().curves)
        if (c.flags & 0x80) arcs.push_back(&c);
    ASSERT_EQ(arcs.size(), 4u) << g.log();
    const float handle = static_cast<float>(std::tan(3.14159265358979 / 8) * 22 * 4 / 3);
    for (const engine::GridData::CurveRoad* c : arcs) {
        EXPECT_EQ(c->flags, 0xA0);
        EXPECT_EQ(c->kind, 0);
        EXPECT_NEAR(c->startHandle, handle, 1e-3f);
        EXPECT_NEAR(c->endHandle, handle, 1e-3f);
        // Both ends on the circle of radius 22 around the ring's centre.
        EXPECT_NEAR(std::hypot(c->startPoint[0], c->startPoint[2]), 22.0f, 0.05f);
        EXPECT_NEAR(std::hypot(c->endPoint[0], c->endPoint[2]), 22.0f, 0.05f);
    }
    EXPECT_EQ(g.map().curves.size(), 8u) << g.log();
}

// A street sampled along a tram line over 60 % of its length gets tram tracks (flag bit 2);
// about half of it does not. The street runs from cell 20 to 44, one sample per cell, and a
// sample counts within 2.5 cells of the line.
TEST(OsmApplyStreets, TramTracksOnStreetsAlongATramLine) {
    struct Case {
        double tramEnd;
        std::uint8_t flags;
        const char* line;
    };
    for (const Case& c : {Case{36, 0x04, "osm: 1 tram lines, 1 street curves with tram tracks"},
                          Case{30, 0x00, "osm: 1 tram lines, 0 street curves with tram tracks"}}) {
        StreetsApplyGame g;
        ImportRecordBuilder b(64, 64);
        b.road(OsmRoadKind::Street, {{20, 30}, {44, 30}});
        b.record->tramLines.push_back({{20, 30.5}, {c.tramEnd, 30.5}});
        engine::osmPublishImport(b.record);
        EXPECT_TRUE(g.apply(10));
        ASSERT_EQ(g.map().curves.size(), 1u) << c.tramEnd;
        EXPECT_EQ(g.map().curves[0].flags & 0x04, c.flags) << c.tramEnd;
        EXPECT_NE(g.log().find(c.line), std::string::npos) << c.tramEnd << g.log();
    }
}

// The tram lines are looked for in buckets of 8 x 8 cells over the streets' extent: a street
// within one bucket column, and one whose tram runs only over its east-most column (cells 40 to
// 47, 8 of its 10 samples), still get their tracks.
TEST(OsmApplyStreets, TramTracksAtTheEdgeOfTheStreetsBuckets) {
    struct Case {
        const char* name;
        std::vector<engine::OsmPoint> street, tram;
    };
    const Case cases[] = {
        {"a short street in one bucket", {{17, 30}, {23, 30}}, {{17, 30.5}, {23, 30.5}}},
        {"the tram over the east-most bucket", {{38, 30}, {47, 30}}, {{40, 30.5}, {60, 30.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreetsApplyGame g;
        ImportRecordBuilder b(64, 64);
        b.road(engine::OsmRoadKind::Street, c.street);
        b.record->tramLines.push_back(c.tram);
        engine::osmPublishImport(b.record);
        EXPECT_TRUE(g.apply(10));
        ASSERT_EQ(g.map().curves.size(), 1u);
        EXPECT_EQ(g.map().curves[0].flags & 0x04, 0x04);
        EXPECT_NE(g.log().find("osm: 1 tram lines, 1 street curves with tram tracks"), std::string::npos) << g.log();
    }
}
namespace {

constexpr double kStreetsPi = 3.14159265358979323846;

// Whether the log holds `line` as a whole line.
bool streetsLogHas(const std::string& log, const std::string& line) {
    return log.find(" " + line + "\n") != std::string::npos;
}

// The world coordinate of a cell coordinate on a square map of `size` cells of 3 units.
float streetsWorld(double cell, int size) { return static_cast<float>((cell - size / 2.0) * 3.0); }

std::size_t streetsCountKind(const engine::GridData& map, int kind) {
    std::size_t n = 0;
    for (const engine::GridData::CurveRoad& c : map.curves) n += c.kind == kind ? 1 : 0;
    return n;
}

std::vector<const engine::GridData::CurveRoad*> streetsRingArcs(const engine::GridData& map) {
    std::vector<const engine::GridData::CurveRoad*> arcs;
    for (const engine::GridData::CurveRoad& c : map.curves)
        if (c.flags & 0x80) arcs.push_back(&c);
    return arcs;
}

// A two-lane roundabout of `radius` cells around (cx, cz) with one straight arm of `armLength`
// cells leaving each of the ring points at `armDegrees`; the ring has a point every 30 degrees too.
void streetsRoundabout(ImportRecordBuilder& b, double cx, double cz, double radius, std::vector<double> armDegrees,
                       double armLength) {
    std::vector<double> ringDegrees = armDegrees;
    for (int k = 0; k < 12; ++k) ringDegrees.push_back(30.0 * k);
    std::sort(ringDegrees.begin(), ringDegrees.end());
    ringDegrees.erase(std::unique(ringDegrees.begin(), ringDegrees.end()), ringDegrees.end());
    const auto at = [&](double degrees, double r) {
        const double a = degrees * kStreetsPi / 180.0;
        return engine::OsmPoint{cx + r * std::cos(a), cz + r * std::sin(a)};
    };
    std::vector<engine::OsmPoint> ring;
    for (double d : ringDegrees) ring.push_back(at(d, radius));
    ring.push_back(ring.front());
    b.road(OsmRoadKind::Street, ring);
    b.record->roads.back().roundabout = 1;
    b.record->roads.back().lanes = 2;
    for (double d : armDegrees) b.road(OsmRoadKind::Street, {at(d, radius), at(d, radius + armLength)});
}

} // namespace

// A track spur is measured from its open end to the junction it leaves: under 120 cells it goes,
// over it stays. An isolated track inside the map goes under 400 cells. The through line reaches
// the edge zone and always stays.
TEST(OsmApplyStreets, TrackSpursAndIsolatedTracksByLength) {
    struct Case {
        const char* name;
        std::vector<std::vector<engine::OsmPoint>> tracks;
        std::size_t curves;
        const char* dropped;  // the log line, or nullptr
    };
    const std::vector<engine::OsmPoint> through = {{0, 120}, {20, 120}, {128, 120}};
    const std::vector<Case> cases = {
        {"spur of 100 cells", {through, {{20, 120}, {20, 20}}}, 2, "osm: 1 track legs ending in the open dropped"},
        {"spur of 130 cells", {through, {{20, 120}, {20, 20}, {50, 20}}}, 4, nullptr},
        {"isolated, 390 cells",
         {{{10, 10}, {110, 10}, {110, 40}, {10, 40}, {10, 70}, {110, 70}, {110, 100}}},
         0,
         "osm: 6 track legs ending in the open dropped"},
        {"isolated, 410 cells", {{{10, 10}, {110, 10}, {110, 40}, {10, 40}, {10, 70}, {110, 70}, {110, 120}}}, 6, nullptr},
    };
    for (const Case& c : cases) {
        StreetsApplyGame g(128);
        ImportRecordBuilder b(128, 128);
        for (const std::vector<engine::OsmPoint>& t : c.tracks) b.road(OsmRoadKind::Rail, t);
        engine::osmPublishImport(b.record);
        EXPECT_TRUE(g.apply(10)) << c.name;
        EXPECT_EQ(streetsCountKind(g.map(), 6), c.curves) << c.name << g.log();
        if (c.dropped)
            EXPECT_TRUE(streetsLogHas(g.log(), c.dropped)) << c.name << g.log();
        else
            EXPECT_EQ(g.log().find("ending in the open"), std::string::npos) << c.name << g.log();
    }
}

// Each pass drops one chain, and there are 400 passes: of 401 short tracks inside the map the
// last one stays.
TEST(OsmApplyStreets, AtMostOneTrackChainGoesPerPass) {
    StreetsApplyGame g(128);
    ImportRecordBuilder b(128, 128);
    int made = 0;
    for (int z = 10; z <= 118 && made < 401; z += 4)
        for (int x = 10; x <= 110 && made < 401; x += 6, ++made) b.road(OsmRoadKind::Rail, {{double(x), double(z)}, {x + 4.0, double(z)}});
    ASSERT_EQ(made, 401);
    const engine::OsmPoint last = b.record->roads.back().line.front();
    engine::osmPublishImport(b.record);
    EXPECT_TRUE(g.apply(10));
    EXPECT_TRUE(streetsLogHas(g.log(), "osm: 400 track legs ending in the open dropped")) << g.log();
    ASSERT_EQ(g.map().curves.size(), 1u);
    EXPECT_NEAR(g.map().curves[0].startPoint[0], streetsWorld(last.x, 128), 0.01f);
    EXPECT_NEAR(g.map().curves[0].startPoint[2], streetsWorld(last.z, 128), 0.01f);
}

// The ring's radius is 4 + 4.5 per arm, at least the mean radius of the imported ring, and
// between 10 and 40: a small ring with one arm is widened to 10, a wide one with 8 arms held at 40.
TEST(OsmApplyStreets, RoundaboutRadiusIsClamped) {
    struct Case {
        std::vector<double> arms;
        double ringCells;
        std::size_t arcs;
        float radius;
    };
    for (const Case& c : {Case{{0}, 2, 4, 10.0f}, Case{{0, 45, 90, 135, 180, 225, 270, 315}, 16, 8, 40.0f}}) {
        StreetsApplyGame g(128);
        ImportRecordBuilder b(128, 128);
        streetsRoundabout(b, 64, 64, c.ringCells, c.arms, 24);
        engine::osmPublishImport(b.record);
        EXPECT_TRUE(g.apply(10));
        const std::vector<const engine::GridData::CurveRoad*> arcs = streetsRingArcs(g.map());
        ASSERT_EQ(arcs.size(), c.arcs) << c.arms.size() << g.log();
        float mx = 0, mz = 0;
        for (const engine::GridData::CurveRoad* a : arcs) {
            mx += a->startPoint[0] / static_cast<float>(arcs.size());
            mz += a->startPoint[2] / static_cast<float>(arcs.size());
        }
        for (const engine::GridData::CurveRoad* a : arcs) {
            EXPECT_NEAR(std::hypot(a->startPoint[0] - mx, a->startPoint[2] - mz), c.radius, 0.05f) << c.arms.size();
            EXPECT_NEAR(std::hypot(a->endPoint[0] - mx, a->endPoint[2] - mz), c.radius, 0.05f) << c.arms.size();
        }
        EXPECT_EQ(g.map().curves.size(), c.arcs + c.arms.size()) << g.log();
    }
}

// Arms within 20 degrees of each other meet the ring at one point; the ring gets further points
// so that no arc turns by more than a quarter circle.
TEST(OsmApplyStreets, RingPointsAreSharedAndArcsStayWithinAQuarterCircle) {
    struct Case {
        const char* name;
        std::vector<double> arms;
        std::size_t arcs;
        std::size_t ringEndsOfArms;  // distinct points where the arms meet the ring
    };
    for (const Case& c : {Case{"arms 15 degrees apart", {0, 15}, 4, 1}, Case{"opposite arms", {0, 180}, 4, 2},
                          Case{"arms 25 degrees apart", {0, 25}, 5, 2}}) {
        StreetsApplyGame g(128);
        ImportRecordBuilder b(128, 128);
        streetsRoundabout(b, 64, 64, 5, c.arms, 24);
        engine::osmPublishImport(b.record);
        EXPECT_TRUE(g.apply(10));
        const std::vector<const engine::GridData::CurveRoad*> arcs = streetsRingArcs(g.map());
        ASSERT_EQ(arcs.size(), c.arcs) << c.name << g.log();
        for (const engine::GridData::CurveRoad* a : arcs) {
            // The tangents at the two ends of a circular arc turn by the arc's angle.
            const float turn = a->startDir[0] * a->endDir[0] + a->startDir[1] * a->endDir[1];
            EXPECT_GE(turn, -1e-4f) << c.name;
        }
        std::vector<std::pair<float, float>> ends;
        for (const engine::GridData::CurveRoad& curve : g.map().curves) {
            if (curve.flags & 0x80) continue;
            const std::pair<float, float> p{std::round(curve.startPoint[0] * 100), std::round(curve.startPoint[2] * 100)};
            if (std::find(ends.begin(), ends.end(), p) == ends.end()) ends.push_back(p);
        }
        EXPECT_EQ(ends.size(), c.ringEndsOfArms) << c.name;
    }
}

// Legs too short for a curve of their kind go (streets under 6 units, footpaths under 3) and are
// counted in the summary; a footpath of 3 units and a street of 6 stay.
TEST(OsmApplyStreets, ShortLegsByKind) {
    struct Case {
        const char* name;
        OsmRoadKind roadKind;
        double cells;
        std::size_t curves;
        const char* summary;
    };
    const std::vector<Case> cases = {
        {"street of 5 units", OsmRoadKind::Street, 5 / 3.0, 0, "osm: streets: 0 curves, 0 edge stubs, 0 legs merged, 1 dropped, 0 bends made junctions"},
        {"street of 6 units", OsmRoadKind::Street, 2, 1, "osm: streets: 1 curves, 0 edge stubs, 0 legs merged, 0 dropped, 0 bends made junctions"},
        {"footpath of 3 units", OsmRoadKind::Pedestrian, 1, 1, "osm: streets: 1 curves, 0 edge stubs, 0 legs merged, 0 dropped, 0 bends made junctions"},
        {"footpath of 2.4 units", OsmRoadKind::Pedestrian, 0.8, 0, "osm: streets: 0 curves, 0 edge stubs, 0 legs merged, 1 dropped, 0 bends made junctions"},
    };
    for (const Case& c : cases) {
        StreetsApplyGame g;
        ImportRecordBuilder b(64, 64);
        b.road(c.roadKind, {{30, 30}, {30 + c.cells, 30}});
        engine::osmPublishImport(b.record);
        EXPECT_TRUE(g.apply(10)) << c.name;
        EXPECT_EQ(g.map().curves.size(), c.curves) << c.name;
        EXPECT_TRUE(streetsLogHas(g.log(), c.summary)) << c.name << g.log();
        EXPECT_EQ(g.log().find("streets: curve dropped"), std::string::npos) << c.name;
    }
}

// A track's curve is committed even where its bends are tighter than the track profile allows.
TEST(OsmApplyStreets, ATightTrackCurveIsKept) {
    StreetsApplyGame g;
    ImportRecordBuilder b(64, 64);
    b.road(OsmRoadKind::Rail, {{0, 30}, {30, 30}, {35, 37.14}, {64, 37.14}});
    engine::osmPublishImport(b.record);
    EXPECT_TRUE(g.apply(10));
    ASSERT_EQ(g.map().curves.size(), 3u) << g.log();
    float tightest = 1e9f;
    for (const engine::GridData::CurveRoad& c : g.map().curves) tightest = std::min(tightest, engine::curveMinRadius(c));
    EXPECT_LT(tightest, 19.95f);
    EXPECT_TRUE(streetsLogHas(g.log(), "osm: streets: 3 curves, 0 edge stubs, 0 legs merged, 0 dropped, 0 bends made junctions"))
        << g.log();
}

// At a track switch the through line runs on straight: track arms are not spread like the arms
// of a street junction.
TEST(OsmApplyStreets, TrackSwitchRunsStraightThrough) {
    StreetsApplyGame g;
    ImportRecordBuilder b(64, 64);
    b.road(OsmRoadKind::Rail, {{0, 40}, {32, 40}, {64, 40}});
    b.road(OsmRoadKind::Rail, {{32, 40}, {64, 52}});
    engine::osmPublishImport(b.record);
    EXPECT_TRUE(g.apply(10));
    const engine::GridData::CurveRoad* east = nullptr;
    for (const engine::GridData::CurveRoad& c : g.map().curves)
        if (std::fabs(c.startPoint[0]) < 0.01f && std::fabs(c.endPoint[2] - c.startPoint[2]) < 0.01f) east = &c;
    ASSERT_NE(east, nullptr) << g.log();
    EXPECT_NEAR(east->startDir[0], 1.0f, 1e-5f);
    EXPECT_NEAR(east->startDir[1], 0.0f, 1e-5f);
}

// A node by the water stands 0.2 above the dry ground around it. A short leg (at most 30 units)
// ending in a hollow by the water, more than 2 units below the ground around, is carried on a
// bridge: both its ends rise to the deck, 1 above the highest ground under the leg.
TEST(OsmApplyStreets, ShortLegsIntoHollowsByTheWaterBecomeBridges) {
    struct Case {
        const char* name;
        double junctionX;
        int hollow;  // terrain of the hollow and the river bed, height units
        int level;
        float endHeight;
        float junctionHeight;
    };
    const std::vector<Case> cases = {
        {"25 units into a hollow 3 deep", 21, -256, 1, 1.0f, 1.0f},
        {"25 units into a hollow 1.5 deep", 21, -128, 0, -1.3f, 0.0f},
        {"35 units into a hollow 3 deep", 17 + 2 / 3.0, -256, 0, -2.8f, 0.0f},
    };
    for (const Case& c : cases) {
        StreetsApplyGame g;
        ImportRecordBuilder b(64, 64);
        b.terrain(0);
        for (int z = 0; z < 64; ++z)
            for (int x = 26; x <= 34; ++x) b.terrainAt(x, z, c.hollow);
        b.waterRect(30, 0, 34, 63);
        const double end = 29 + 1 / 3.0;
        b.road(OsmRoadKind::Street, {{10, 20}, {c.junctionX, 20}, {end, 20}});
        b.road(OsmRoadKind::Street, {{c.junctionX, 10}, {c.junctionX, 20}});
        engine::osmPublishImport(b.record);
        EXPECT_TRUE(g.apply(10)) << c.name;
        const engine::GridData::CurveRoad* leg = nullptr;
        for (const engine::GridData::CurveRoad& curve : g.map().curves)
            if (std::fabs(curve.endPoint[0] - streetsWorld(end, 64)) < 0.01f) leg = &curve;
        ASSERT_NE(leg, nullptr) << c.name << g.log();
        EXPECT_EQ(leg->level, c.level) << c.name;
        EXPECT_NEAR(leg->endPoint[1], c.endHeight, 1e-4f) << c.name;
        EXPECT_NEAR(leg->startPoint[1], c.junctionHeight, 1e-4f) << c.name;
        EXPECT_EQ(g.log().find("bridge runs"), std::string::npos) << c.name;
    }
}

// Bridges made by the street graph get their deck height here: 1 above the highest ground under
// them, 6 when an imported bridge passes over a street.
TEST(OsmApplyStreets, BridgeDeckHeights) {
    struct Case {
        const char* name;
        bool river;
        std::vector<engine::OsmPoint> bridge;
        bool tagged;
        float deck;
    };
    const std::vector<Case> cases = {
        {"street across a river", true, {{10, 40}, {54, 40}}, false, 1.0f},
        {"bridge over a street", false, {{20, 32}, {44, 32}}, true, 6.0f},
    };
    for (const Case& c : cases) {
        StreetsApplyGame g;
        ImportRecordBuilder b(64, 64);
        b.terrain(0);
        if (c.river) {
            b.waterRect(30, 0, 34, 63);
            for (int z = 0; z < 64; ++z)
                for (int x = 30; x <= 34; ++x) b.terrainAt(x, z, -768);
        } else {
            b.road(OsmRoadKind::Street, {{32, 14}, {32, 50}});
        }
        b.road(OsmRoadKind::Street, c.bridge, c.tagged);
        engine::osmPublishImport(b.record);
        EXPECT_TRUE(g.apply(10)) << c.name;
        std::size_t bridges = 0;
        for (const engine::GridData::CurveRoad& curve : g.map().curves) {
            if (curve.level != 1) continue;
            ++bridges;
            EXPECT_NEAR(curve.startPoint[1], c.deck, 1e-4f) << c.name;
            EXPECT_NEAR(curve.endPoint[1], c.deck, 1e-4f) << c.name;
        }
        EXPECT_EQ(bridges, 1u) << c.name << g.log();
    }
}

// With VESK_DEBUG_OSM (run by the engine/realmap_debug_osm test): the roundabout, the bridge
// runs and the ground above the pavement are logged.
TEST(OsmApplyStreetsDebug, DISABLED_RoundaboutAndBridgeLines) {
    if (!test::isChildProcess()) return;
    StreetsApplyGame g(128);
    ImportRecordBuilder b(128, 128);
    streetsRoundabout(b, 64, 64, 16, {0, 45, 90, 135, 180, 225, 270, 315}, 24);
    b.road(OsmRoadKind::Street, {{10, 110}, {118, 110}}, true);
    engine::osmPublishImport(b.record);
    EXPECT_TRUE(g.apply(10));
    const std::string log = g.log();
    EXPECT_NE(log.find(" osm: roundabout at world "), std::string::npos) << log;
    EXPECT_NE(log.find(", radius 40.0, 8 arms\n"), std::string::npos) << log;
    EXPECT_TRUE(streetsLogHas(log, "osm: 1 bridge runs")) << log;
    EXPECT_NE(log.find(" osm: ground above pavement: "), std::string::npos) << log;
}

namespace {

// "osm: streets: N curves, ..." -> N, or -1 without the line.
long streetsSummaryCurves(const std::string& log) {
    const std::string key = " osm: streets: ";
    const std::size_t at = log.find(key);
    return at == std::string::npos ? -1 : std::stol(log.substr(at + key.size()));
}

} // namespace

// A whole city import: a roundabout, a street over a river, a divided road, a tram street and
// two tracks side by side become street curves of their own kinds and flags, as many as the
// summary names; saved and read again, the map holds the same curves.
TEST(OsmApplyStreets, ACityImportCommitsItsStreetsAndKeepsThemThroughASave) {
    StreetsApplyGame g(128);
    ImportRecordBuilder b(128, 128);
    b.terrain(0);
    b.waterRect(60, 60, 64, 100);
    for (int z = 60; z <= 100; ++z)
        for (int x = 60; x <= 64; ++x) b.terrainAt(x, z, -768);
    streetsRoundabout(b, 30, 40, 5, {0, 90, 180, 270}, 12);
    b.road(OsmRoadKind::Street, {{44, 90}, {84, 90}});  // across the river
    b.road(OsmRoadKind::MainStreet, {{76, 30}, {112, 30}});  // a divided road, merged into one two-way road
    b.record->roads.back().lanes = 2;
    b.road(OsmRoadKind::Street, {{20, 80}, {50, 80}});
    b.record->tramLines.push_back({{20, 80.5}, {50, 80.5}});
    b.road(OsmRoadKind::Rail, {{0, 110}, {128, 110}}).road(OsmRoadKind::Rail, {{0, 114}, {128, 114}});
    engine::osmPublishImport(b.record);
    EXPECT_TRUE(g.apply(10));

    const std::vector<engine::GridData::CurveRoad> curves = g.map().curves;
    EXPECT_EQ(streetsSummaryCurves(g.log()), static_cast<long>(curves.size())) << g.log();
    EXPECT_NE(g.log().find(" osm: applied: " + std::to_string(curves.size()) + " curves, "), std::string::npos) << g.log();
    struct Tally {
        int arcs = 0, bridges = 0, tram = 0;
    } tally;
    for (const engine::GridData::CurveRoad& c : curves) {
        if (c.flags & 0x80) {
            ++tally.arcs;
            EXPECT_EQ(c.flags, 0xA0);
        }
        tally.bridges += c.level == 1 ? 1 : 0;
        tally.tram += (c.flags & 0x04) ? 1 : 0;
    }
    EXPECT_EQ(tally.arcs, 4);
    EXPECT_EQ(tally.bridges, 1);
    EXPECT_EQ(tally.tram, 1);
    EXPECT_EQ(streetsCountKind(g.map(), 1), 1u);
    EXPECT_EQ(streetsCountKind(g.map(), 6), 2u);
    // Ring arcs and arms, three pieces over the river, the divided road, the tram street, two tracks.
    EXPECT_EQ(curves.size(), 15u) << g.log();

    Bytes saved;
    ASSERT_TRUE(engine::savedGridFile(g.vm(), *g.grid(), saved));
    engine::GridData loaded;
    std::string error;
    ASSERT_TRUE(engine::parseGridFile(saved, loaded, &error)) << error;
    ASSERT_EQ(loaded.curves.size(), curves.size());
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const engine::GridData::CurveRoad& a = curves[i];
        const engine::GridData::CurveRoad& l = loaded.curves[i];
        EXPECT_EQ(l.startPoint, a.startPoint) << i;
        EXPECT_EQ(l.endPoint, a.endPoint) << i;
        EXPECT_EQ(l.startDir, a.startDir) << i;
        EXPECT_EQ(l.endDir, a.endDir) << i;
        EXPECT_EQ(l.startHandle, a.startHandle) << i;
        EXPECT_EQ(l.endHandle, a.endHandle) << i;
        EXPECT_EQ(l.kind, a.kind) << i;
        EXPECT_EQ(l.flags, a.flags) << i;
        EXPECT_EQ(l.level, a.level) << i;
    }
}

// A street bending by 55 degrees runs smoothly through the bend; where its legs are too short for
// that the bend becomes a junction, and both legs stay, as straight curves into it.
TEST(OsmApplyStreets, TightBendsBecomeJunctions) {
    struct Case {
        double legCells;
        std::size_t bends;
        float chordTurn;  // how far the first curve's end turns from its chord, degrees
    };
    for (const Case& c : {Case{3.2, 1, 0}, Case{6, 0, 27.5f}}) {
        StreetsApplyGame g;
        ImportRecordBuilder b(64, 64);
        const double a = 55 * kStreetsPi / 180;
        b.road(OsmRoadKind::Street, {{20, 30}, {20 + c.legCells, 30}, {20 + c.legCells * (1 + std::cos(a)), 30 + c.legCells * std::sin(a)}});
        engine::osmPublishImport(b.record);
        EXPECT_TRUE(g.apply(10)) << c.legCells;
        ASSERT_EQ(g.map().curves.size(), 2u) << c.legCells << g.log();
        EXPECT_TRUE(streetsLogHas(g.log(), "osm: streets: 2 curves, 0 edge stubs, 0 legs merged, 0 dropped, " +
                                               std::to_string(c.bends) + " bends made junctions"))
            << c.legCells << g.log();
        const engine::GridData::CurveRoad& first = g.map().curves[0];
        const float turn = std::atan2(first.endDir[1], first.endDir[0]) * 180.0f / static_cast<float>(kStreetsPi);
        EXPECT_NEAR(turn, c.chordTurn, 0.01f) << c.legCells;
    }
}

// A street leaving the map ends 8 cells inside the border on the 4-cell raster, where its stub
// blocks are laid. The road pieces at hand close the stub with a dead end, and a dead end does
// not pin the street: the curve keeps its own end direction and no pinned-end flag.
TEST(OsmApplyStreets, BorderStubsAreLaidButADeadEndDoesNotPin) {
    struct Case {
        const char* name;
        std::vector<engine::OsmPoint> line;
        int blockX, blockZ;  // the stub's dead end
        float endX, endZ;    // world position of the street's end
    };
    const std::vector<Case> cases = {
        {"west", {{30, 31}, {-5, 31}}, 4, 28, -72, -6},
        {"east", {{30, 31}, {70, 31}}, 56, 28, 72, -6},
        {"north", {{31, 30}, {31, -5}}, 28, 4, -6, -72},
        {"south", {{31, 30}, {31, 70}}, 28, 56, -6, 72},
    };
    for (const Case& c : cases) {
        StreetsApplyGame g;
        addPieceKit(g);
        ImportRecordBuilder b(64, 64);
        b.road(OsmRoadKind::Street, c.line);
        engine::osmPublishImport(b.record);
        EXPECT_TRUE(g.apply(10)) << c.name;
        std::vector<std::string> items;
        for (const engine::GridData::Item& it : g.map().items)
            if (!it.removed)
                items.push_back(g.map().templateNames[it.templateIndex] + " " + std::to_string(it.x) + "," + std::to_string(it.z));
        EXPECT_EQ(items, std::vector<std::string>{"road_end " + std::to_string(c.blockX) + "," + std::to_string(c.blockZ)})
            << c.name;
        ASSERT_EQ(g.map().curves.size(), 1u) << c.name;
        const engine::GridData::CurveRoad& curve = g.map().curves[0];
        EXPECT_NEAR(curve.endPoint[0], c.endX, 1e-4f) << c.name;
        EXPECT_NEAR(curve.endPoint[2], c.endZ, 1e-4f) << c.name;
        EXPECT_EQ(curve.flags & 0x03, 0) << c.name;
        EXPECT_TRUE(streetsLogHas(g.log(), "osm: streets: 1 curves, 0 edge stubs, 0 legs merged, 0 dropped, 0 bends made junctions"))
            << c.name << g.log();
        EXPECT_NE(g.log().find(" osm: applied: 1 curves, 1 road pieces, "), std::string::npos) << c.name;
    }
}

namespace {

// A map with a straight road block at cells (4..8, 24..28), along x (the open ends face west and
// east) or along z, and one street leaving the map west past it.
void streetsStubGame(StreetsApplyGame& g, bool blockAlongX, std::vector<engine::OsmPoint> street) {
    addPieceKit(g);
    g.build({"road_straight"}, {at(0, 4, 24, 512, 0, 0, blockAlongX ? 1 : 0)});
    g.map().cellSize = 3.0f;
    ImportRecordBuilder b(64, 64);
    b.road(OsmRoadKind::Street, std::move(street));
    engine::osmPublishImport(b.record);
}

} // namespace

// The street's end on the border raster (cell 8, 26) is pinned by an open road end there only
// when that end faces along the street's way into the map; the pinned end fixes the curve's end
// direction, and a curve too tight for that is dropped.
TEST(OsmApplyStreets, AnOpenRoadEndPinsABorderStreetOnlyWhenItFacesIt) {
    struct Case {
        const char* name;
        bool blockAlongX;
        std::vector<engine::OsmPoint> street;
        std::uint8_t pinnedFlags;
        const char* summary;
    };
    const std::vector<Case> cases = {
        {"end turned away", false, {{14, 25}, {-5, 31}}, 0x00,
         "osm: streets: 1 curves, 0 edge stubs, 0 legs merged, 0 dropped, 0 bends made junctions"},
        {"end facing the street", true, {{14, 25}, {-5, 31}}, 0x02,
         "osm: streets: 1 curves, 1 edge stubs, 0 legs merged, 0 dropped, 0 bends made junctions"},
        {"a short street turned 45 degrees to the end", true, {{11, 23}, {-5, 39}}, 0x00,
         "osm: streets: 0 curves, 0 edge stubs, 0 legs merged, 1 dropped, 0 bends made junctions"},
    };
    for (const Case& c : cases) {
        StreetsApplyGame g;
        streetsStubGame(g, c.blockAlongX, c.street);
        EXPECT_TRUE(g.apply(10)) << c.name;
        EXPECT_TRUE(streetsLogHas(g.log(), c.summary)) << c.name << g.log();
        EXPECT_EQ(g.log().find("streets: curve dropped"), std::string::npos) << c.name;
        if (g.map().curves.empty()) continue;
        const engine::GridData::CurveRoad& curve = g.map().curves[0];
        EXPECT_NEAR(curve.endPoint[0], -72.0f, 1e-4f) << c.name;
        EXPECT_NEAR(curve.endPoint[2], -18.0f, 1e-4f) << c.name;
        EXPECT_EQ(curve.flags & 0x03, c.pinnedFlags) << c.name;
        if (c.pinnedFlags) {
            EXPECT_NEAR(curve.endDir[0], -1.0f, 1e-6f) << c.name;
            EXPECT_NEAR(curve.endDir[1], 0.0f, 1e-6f) << c.name;
        }
    }
}

// With VESK_DEBUG_OSM (run by the engine/realmap_debug_osm test): the dropped curve is logged.
TEST(OsmApplyStreetsDebug, DISABLED_ADroppedCurveIsLogged) {
    if (!test::isChildProcess()) return;
    StreetsApplyGame g;
    streetsStubGame(g, true, {{11, 23}, {-5, 39}});
    EXPECT_TRUE(g.apply(10));
    EXPECT_TRUE(streetsLogHas(g.log(), "streets: curve dropped at (-63,-27)-(-72,-18) kind 0 radius 4.3 length 14.7"))
        << g.log();
}
