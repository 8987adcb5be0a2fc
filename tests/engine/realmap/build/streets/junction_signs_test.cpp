// Junction signs, traffic lights, direction and one-way signs, signposts and the sign test rows,
// on a real engine's grid with hand-made junctions of street curves.
#include "core/env_var.h"
#include "engine/curves/junctions.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/placement.h"
#include "engine/realmap/build/streets/dressing.h"
#include "tests/engine/realmap/osm_street_world.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

const char* const kJunctionSignNames[] = {"traffic-lights01", "traffic-lights02", "traffic-sign01", "traffic-sign08",
                                          "junctionsign", "traffic-sign09", "signpost"};

void junctionSignSwitchesOff() {
    for (const char* name : {"VESK_OSM_SIGN_LIGHTS", "VESK_OSM_SIGN_LIGHTSARM", "VESK_OSM_SIGN_GIVEWAY", "VESK_OSM_SIGN_STOP",
                             "VESK_OSM_SIGN_DIRECTION", "VESK_OSM_SIGN_ONEWAY", "VESK_OSM_SIGNTEST"})
        unsetenv(name);
}

// A 64 x 64 map that knows every sign model, with the switches cleared.
struct SignWorld : OsmStreetWorld {
    SignWorld() {
        for (const char* name : kJunctionSignNames) thing(name);
        junctionSignSwitchesOff();
    }
    engine::OsmJunctionSignCounts place() {
        return edit([&] { return engine::osmPlaceJunctionSigns(vm(), grid(), state); });
    }
    // Names of the things placed, sorted.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const FurnishedThing& t : things()) out.push_back(t.name);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Arms of `kinds` leaving cell (32, 32) every 90 degrees from `first`, `length` world units.
    void cross(const std::vector<int>& kinds, float length = 40, float first = 0) {
        for (std::size_t k = 0; k < kinds.size(); ++k) arm(32, 32, first + 90.0f * static_cast<float>(k), length, kinds[k]);
    }
    // The arm, among every junction's, that leaves in the direction `degrees`.
    engine::CurveArm armAt(float degrees) {
        const double a = degrees * 3.14159265358979 / 180;
        for (const engine::CurveJunction& j : engine::findCurveJunctions(map()))
            for (const engine::CurveArm& arm : j.arms)
                if (arm.dir.x * std::cos(a) + arm.dir.z * std::sin(a) > 0.999) return arm;
        ADD_FAILURE() << "no arm at " << degrees;
        return {};
    }
    // The cell position of the point `along` world units up the arm and `across` to its right
    // (the (D.z, -D.x) side).
    engine::OsmPoint armPoint(const engine::CurveArm& a, double along, double across) {
        return engine::osmCellOfWorld(map(), a.point.x + along * a.dir.x + across * a.dir.z,
                                      a.point.z + along * a.dir.z - across * a.dir.x);
    }
};

TEST(OsmJunctionSigns, LightsOrSignsByArmsAndNodes) {
    struct Node {
        double along;  // cells from the point 3 units up the arm at `degrees`, along that arm
        float degrees;
        int kind;
    };
    struct Case {
        const char* what;
        std::vector<int> kinds;  // arms at 0, 90, 180, 270 degrees
        std::vector<Node> nodes;
        int signalAt;  // a signal node this many cells beyond the centre along x, -1 none
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"three major", {1, 1, 1}, {}, -1, {}},
        {"three major, signal near", {1, 1, 1}, {}, 7, {"traffic-lights02", "traffic-lights02", "traffic-lights02"}},
        {"three major, signal too far", {1, 1, 1}, {}, 8, {}},
        {"four arms, three major", {1, 1, 1, 0}, {}, -1,
         {"traffic-lights01", "traffic-lights02", "traffic-lights02", "traffic-lights02"}},
        {"four arms, two major", {1, 0, 1, 0}, {}, -1, {"traffic-sign01", "traffic-sign01"}},
        {"minor meets two major", {1, 0, 1}, {}, -1, {"traffic-sign01"}},
        {"minor meets one major", {1, 0, 0}, {}, -1, {}},
        {"stop node on the minor arm", {1, 0, 1}, {{3.9, 90, 23}}, -1, {"traffic-sign08"}},
        {"stop node just out of reach", {1, 0, 1}, {{4.1, 90, 23}}, -1, {"traffic-sign01"}},
        {"give-way node on a major arm", {1, 1, 1}, {{0, 0, 24}}, -1, {"traffic-sign01"}},
        {"the last node wins", {1, 1, 1}, {{0, 0, 24}, {1, 0, 23}}, -1, {"traffic-sign08"}},
        {"ramp arm", {1, 8, 1}, {}, -1, {}},
        {"tram track arm", {1, 9, 1, 1}, {}, -1, {}},
    };
    for (const Case& c : cases) {
        SignWorld w;
        setenv("VESK_OSM_SIGN_LIGHTSARM", "traffic-lights02", 1);
        w.cross(c.kinds);
        for (const Node& n : c.nodes) {
            const engine::CurveArm a = w.armAt(n.degrees);
            const engine::OsmPoint p = w.armPoint(a, 3 + n.along * 3, 0);
            w.record.trafficNode(p.x, p.z, n.kind);
        }
        // Junction radius 13 (cells of 3): the signal counts within 13 / 3 + 3 cells.
        if (c.signalAt >= 0) w.record.trafficNode(32 + c.signalAt, 32, 22);
        w.place();
        unsetenv("VESK_OSM_SIGN_LIGHTSARM");
        EXPECT_EQ(w.names(), c.names) << c.what;
    }
}

TEST(OsmJunctionSigns, RoundaboutArmStopsTheJunction) {
    SignWorld w;
    w.arm(32, 32, 0, 40, 1);
    w.arm(32, 32, 90, 40, 0);
    w.arm(32, 32, 180, 40, 1, 0xA0);
    const engine::OsmJunctionSignCounts n = w.place();
    EXPECT_EQ(n.lights + n.signs + n.direction + n.oneWay, 0);
    EXPECT_TRUE(w.things().empty());
}

TEST(OsmJunctionSigns, CornerSignPlaceAndFacing) {
    SignWorld w;
    w.cross({1, 0, 1});
    w.place();
    const engine::CurveArm minor = w.armAt(90);
    // Kind 0: half width 6, carriageway 3, so m = min(5.7, 3.7).
    const engine::OsmPoint at = w.armPoint(minor, 0.8, 3.7);
    ASSERT_EQ(w.things().size(), 1u);
    const FurnishedThing sign = w.things().front();
    EXPECT_NEAR(sign.x, at.x, 1e-4);
    EXPECT_NEAR(sign.z, at.z, 1e-4);
    // Signs face along D (here +z, away from the junction).
    EXPECT_EQ(sign.rotation, engine::osmFrontRemap(2) & 3);
}

TEST(OsmJunctionSigns, DirectionSignsUpLongMainStreets) {
    struct Case {
        const char* what;
        std::vector<int> kinds;
        float length;
        int direction;
    };
    const Case cases[] = {
        {"three major, long", {1, 1, 1}, 50, 3},
        {"three major, 44 long", {1, 1, 1}, 44, 0},
        {"two major and a minor", {1, 0, 1}, 50, 0},
        {"three major and a minor", {1, 0, 1, 1}, 50, 3},
    };
    for (const Case& c : cases) {
        SignWorld w;
        w.cross(c.kinds, c.length);
        EXPECT_EQ(w.place().direction, c.direction) << c.what;
        EXPECT_EQ(furnishedCount(w.things(), "junctionsign"), c.direction) << c.what;
    }
    SignWorld w;
    w.cross({1, 1, 1}, 50);
    w.place();
    const engine::OsmPoint at = w.armPoint(w.armAt(0), 25, 11.5);
    int near = 0;
    for (const FurnishedThing& t : thingsNamed(w.things(), "junctionsign"))
        near += std::hypot(t.x - at.x, t.z - at.z) < 1e-4 ? 1 : 0;
    EXPECT_EQ(near, 1) << "25 up the arm, half width less 0.5 to its right";
}

TEST(OsmJunctionSigns, OneWaySignOnlyWhereTheStreetStarts) {
    // Two T junctions, 24 cells apart, joined by a one-way small road from the left to the right.
    SignWorld w;
    for (double x : {20.0, 44.0}) {
        w.arm(x, 32, 90, 40, 1);
        w.arm(x, 32, -90, 40, 1);
    }
    w.street(20, 32, 44, 32, 0, 0x20);
    const engine::OsmJunctionSignCounts n = w.place();
    EXPECT_EQ(n.oneWay, 1);
    EXPECT_EQ(n.signs, 1);
    const std::vector<FurnishedThing> oneWay = thingsNamed(w.things(), "traffic-sign09");
    const std::vector<FurnishedThing> giveWay = thingsNamed(w.things(), "traffic-sign01");
    ASSERT_EQ(oneWay.size(), 1u);
    ASSERT_EQ(giveWay.size(), 1u);
    EXPECT_LT(oneWay.front().x, 32) << "at the start";
    EXPECT_GT(giveWay.front().x, 32) << "where it arrives, the usual give-way sign";

    // Three long major streets, one of them one-way from the junction: its arm gets the one-way
    // sign only, not a corner sign asked for by a node nor a direction sign.
    SignWorld v;
    v.arm(32, 32, 0, 50, 1, 0x20);
    v.arm(32, 32, 90, 50, 1);
    v.arm(32, 32, 180, 50, 1);
    const engine::OsmPoint near = v.armPoint(v.armAt(0), 3, 0);
    v.record.trafficNode(near.x, near.z, 23);
    const engine::OsmJunctionSignCounts m = v.place();
    EXPECT_EQ(m.oneWay, 1);
    EXPECT_EQ(m.signs, 0);
    EXPECT_EQ(m.direction, 2);
    const engine::OsmPoint at = v.armPoint(v.armAt(0), 1.2, -6.7);
    const std::vector<FurnishedThing> sign = thingsNamed(v.things(), "traffic-sign09");
    ASSERT_EQ(sign.size(), 1u);
    EXPECT_NEAR(sign.front().x, at.x, 1e-4);
    EXPECT_NEAR(sign.front().z, at.z, 1e-4);
}

// Footpath crossings (four alleys of 9 units) at ten places of the map.
std::vector<engine::OsmPoint> signpostCrossings(SignWorld& w) {
    std::vector<engine::OsmPoint> centres;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 5; ++i) {
            const double x = 12 + 10 * i, z = 16 + 24 * j;
            for (float a : {0.0f, 90.0f, 180.0f, 270.0f}) w.arm(x, z, a, 9, 3);
            centres.push_back({x, z});
        }
    return centres;
}

TEST(OsmJunctionSigns, SignpostsAtAboutHalfTheGreenFootpathCrossings) {
    struct Case {
        const char* what;
        bool green;    // every cell green
        int greenRow;  // or only cells of this row, -1 none
    };
    const Case cases[] = {{"all green", true, -1},
                          {"no green layer", false, -1},
                          {"green around the lower row", false, 16},
                          {"a green layer shorter than the map", false, -2}};
    std::vector<std::pair<double, double>> allGreen;
    for (const Case& c : cases) {
        SignWorld w;
        const std::vector<engine::OsmPoint> centres = signpostCrossings(w);
        for (int z = 0; z < 64; ++z)
            for (int x = 0; x < 64; ++x)
                if (c.green || z == c.greenRow) w.record.green(x, z);
        // A record whose green layer ends in the first row: the crossings lie past its end.
        if (c.greenRow == -2) w.record.record->greenCells.assign(64, 1);
        const engine::OsmJunctionSignCounts n = w.place();
        const std::vector<FurnishedThing> posts = w.things();
        EXPECT_EQ(n.signs, static_cast<int>(posts.size())) << c.what;
        for (const FurnishedThing& t : posts) {
            EXPECT_EQ(t.name, "signpost") << c.what;
            double nearest = 1e9, nearestZ = 0;
            for (const engine::OsmPoint& p : centres)
                if (std::hypot(t.x - p.x, t.z - p.z) < nearest) {
                    nearest = std::hypot(t.x - p.x, t.z - p.z);
                    nearestZ = p.z;
                }
            // Footpath half width 1.5 + junction radius 2 + 0.8, in cells of 3.
            EXPECT_NEAR(nearest, 4.3 / 3, 1e-4) << c.what;
            if (c.greenRow >= 0) EXPECT_EQ(nearestZ, c.greenRow) << c.what;
            EXPECT_NE(c.greenRow, -2) << c.what;
        }
        if (c.green) {
            EXPECT_GT(posts.size(), 1u) << "about half of ten";
            EXPECT_LT(posts.size(), 9u) << "about half of ten";
            for (const FurnishedThing& t : posts) allGreen.emplace_back(t.x, t.z);
        }
        if (!c.green && c.greenRow < 0) EXPECT_TRUE(posts.empty()) << c.what;
    }
    // The same crossings choose the same way on another run.
    SignWorld again;
    signpostCrossings(again);
    for (int z = 0; z < 64; ++z)
        for (int x = 0; x < 64; ++x) again.record.green(x, z);
    again.place();
    std::vector<std::pair<double, double>> second;
    for (const FurnishedThing& t : again.things()) second.emplace_back(t.x, t.z);
    EXPECT_EQ(second, allGreen);
}

TEST(OsmJunctionSigns, SummaryLine) {
    SignWorld w;
    w.cross({1, 1, 1, 0});
    w.arm(12, 12, 0, 30, 1);
    w.arm(12, 12, 90, 30, 0);
    w.arm(12, 12, 180, 30, 1);
    w.record.trafficNode(60, 60, 22).trafficNode(2, 60, 23);
    const std::string log = logOf([&] { w.place(); });
    EXPECT_TRUE(has(log, "osm: 4 traffic lights, 1 signs, 0 direction signs, 0 one-way signs at 2 junctions (2 OSM traffic "
                         "nodes)\n"))
        << log;
}

TEST(OsmJunctionSigns, SignTestRowsReadAtEachCall) {
    // Only some of the row names are known: the others leave gaps.
    SignWorld rows;
    for (const char* name : {"traffic-sign03", "parking-sign"}) rows.thing(name);
    setenv("VESK_OSM_SIGNTEST", "-30,-30", 1);
    std::string log;
    log = logOf([&] { rows.place(); });
    unsetenv("VESK_OSM_SIGNTEST");
    EXPECT_TRUE(has(log, "osm: 0 traffic lights, 0 signs, 0 direction signs, 0 one-way signs at 0 junctions (0 OSM traffic "
                         "nodes)\n"))
        << log;
    struct Expect {
        const char* name;
        double x, z;  // from the origin cell (22, 22)
    };
    // Row 1 at 0 and 2.5, row 2 at 5 and 7.5, row 3 at 10 and 12.5; 1.6 cells per place.
    const Expect expected[] = {
        {"traffic-sign01", 0, 0},    {"traffic-sign03", 3.2, 0},   {"traffic-sign08", 9.6, 0},
        {"traffic-sign01", 0, 2.5},  {"traffic-sign03", 3.2, 2.5}, {"traffic-sign08", 9.6, 2.5},
        {"traffic-sign09", 0, 5},    {"traffic-lights01", 6.4, 5}, {"traffic-lights02", 8.0, 5}, {"junctionsign", 9.6, 5},
        {"traffic-sign09", 0, 7.5},  {"traffic-lights01", 6.4, 7.5}, {"traffic-lights02", 8.0, 7.5}, {"junctionsign", 9.6, 7.5},
        {"parking-sign", 3.2, 10},   {"signpost", 4.8, 10},        {"parking-sign", 3.2, 12.5}, {"signpost", 4.8, 12.5},
    };
    const std::vector<FurnishedThing> things = rows.things();
    ASSERT_EQ(things.size(), std::size(expected));
    for (std::size_t i = 0; i < things.size(); ++i) {
        EXPECT_EQ(things[i].name, expected[i].name) << i;
        EXPECT_NEAR(things[i].x, 22 + expected[i].x, 1e-4) << i;
        EXPECT_NEAR(things[i].z, 22 + expected[i].z, 1e-4) << i;
    }
    // The switch is read at each call: cleared, no rows.
    rows.place();
    EXPECT_EQ(rows.things().size(), std::size(expected));
}

TEST(OsmJunctionSigns, GridRoadModePlacesAndLogsNothing) {
    SignWorld w;
    w.cross({1, 1, 1, 0});
    w.state.gridRoads = true;
    const std::string log = logOf([&] { w.place(); });
    EXPECT_TRUE(w.things().empty());
    EXPECT_FALSE(has(log, "traffic lights")) << log;
}

// With VESK_DEBUG_OSM (read once per process): each corner sign placed is logged with its
// junction.
TEST(OsmStreetDressingDebug, DISABLED_CornerSignLine) {
    if (!isChildProcess()) return;
    ASSERT_TRUE(vesk::envVar("VESK_DEBUG_OSM"));
    SignWorld w;
    w.cross({1, 0, 1});
    const std::string log = logOf([&] { w.place(); });
    const engine::CurveArm minor = w.armAt(90);
    const double x = minor.point.x + 0.8 * minor.dir.x + 3.7 * minor.dir.z, z = minor.point.z + 0.8 * minor.dir.z - 3.7 * minor.dir.x;
    char line[128];
    std::snprintf(line, sizeof line, "osm: traffic-sign01 at world %.0f, %.0f (junction at 0, 0)\n", x, z);
    EXPECT_EQ(occurrences(log, "junction at"), 1u) << log;
    EXPECT_TRUE(has(log, line)) << line << log;
}

} // namespace
} // namespace vesk::test
