// The object scripts' natives called from script: an item's turned connection mask, the ground
// level under a rectangle (clamped to the map, its corners summed without overflow) and the turn
// the place tool shows.
#include "engine/map/grid_edit.h"
#include "engine/map/item_edits.h"
#include "engine/tools/item_controllers.h"
#include "script/heap.h"
#include "tests/engine/tools/object_tool_game.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

using namespace vesk;
using namespace vesk::test;

namespace {

const std::vector<ScriptTemplate> kNativeTemplates = {{"crossing", "type = 2; connections = 0x40100401", ""}};
const char* kNativeCalls =
    "function averageY($x, $z, $w, $l) { return $g.getAverageY($x, $z, $w, $l); }\n"
    "function connectionsOf($c) { return $c.getConnections(); }\n"
    "function placeTurn($v) { return veskPlaceToolTurn($v); }\n"
    "function placeTurnOfView() { return veskPlaceToolTurn($mv); }\n"
    "function namesNear($p, $prefer) { return $g.findNames($p, $prefer); }\n";

TEST(ObjectNatives, ConnectionsAreTurnedAndZeroForARemovedItem) {
    ObjectToolGame g(kNativeTemplates, kNativeCalls);
    g.build({"crossing"}, {at(0, 3, 3), at(0, 6, 6, 512, 0, 0, 1)});
    const script::Ref<script::Object> plain(engine::itemController(g.vm(), g.grid(), 0));
    const script::Ref<script::Object> turned(engine::itemController(g.vm(), g.grid(), 1));
    ASSERT_TRUE(plain && turned);
    EXPECT_EQ(g.run(u"connectionsOf", {script::Value::object(plain.get())}).toInt(), 0x40100401);
    EXPECT_EQ(g.run(u"connectionsOf", {script::Value::object(turned.get())}).toInt(), 0x10040140);
    {
        engine::GridEditBatch batch(g.vm(), g.grid());
        engine::gridEditRemoveItem(g.vm(), g.grid(), 1);
    }
    EXPECT_EQ(g.run(u"connectionsOf", {script::Value::object(turned.get())}).toInt(), 0);
    EXPECT_EQ(g.run(u"connectionsOf", {script::Value::object(plain.get())}).toInt(), 0x40100401);
}

TEST(ObjectNatives, AverageYIsTheMidpointOfTheExtremeCorners) {
    ObjectToolGame g(kNativeTemplates, kNativeCalls);
    engine::GridData& m = g.build({"crossing"}, {});
    m.heights.assign(m.heights.size(), std::int16_t{512});
    // Two bumps inside the rectangle (2..5, 2..5), one just outside it.
    m.heights[3 * m.width + 4] = 100;
    m.heights[5 * m.width + 5] = 900;
    m.heights[6 * m.width + 6] = 5000;
    const struct Case {
        int x, z, w, l;
        float want;
    } cases[] = {
        {8, 8, 4, 4, 2.0f},                      // flat ground at 512
        {2, 2, 3, 3, (100 + 900) / 512.0f},      // width + 1 corners: 5 and 5 are included
        {2, 2, 2, 2, (100 + 512) / 512.0f},      // the far bump lies beyond the last corner
        {-5, -5, 9, 9, (100 + 512) / 512.0f},    // clamped at the map's near edge
        {40, 40, 3, 3, 0.0f},                    // wholly outside
        {-20, -20, 3, 3, 0.0f},
        {INT_MAX, 0, INT_MAX, 1, 0.0f},          // the far corner would overflow 32 bits
        {6, 6, INT_MAX, INT_MAX, (512 + 5000) / 512.0f},
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0.0f},
    };
    for (const Case& c : cases) {
        const script::Value got = g.run(u"averageY", {script::Value::integer(c.x), script::Value::integer(c.z),
                                                      script::Value::integer(c.w), script::Value::integer(c.l)});
        ASSERT_TRUE(got.is(script::Tag::Float)) << c.x << "," << c.z;
        EXPECT_FLOAT_EQ(got.asFloat(), c.want) << c.x << "," << c.z << " " << c.w << "x" << c.l;
    }
}

// A marker (type 21), a building, a large office with a display name, a small shed with one and a
// named stop, all on cell (8, 8) or beside it, and a named street passing the centre of (8, 8).
const std::vector<ScriptTemplate> kNameTemplates = {
    {"marker", "type = 21", ""},
    {"hall", "type = 20", ""},
    {"office", "type = 20; displayName = \"Office Park\"", ""},
    {"shed", "type = 20; displayName = \"Shed\"", ""},
    {"stop", "type = 2; flags = 0x2000", ""},
};
enum : std::uint16_t { kNmMarker, kNmHall, kNmOffice, kNmShed, kNmStop };

struct NamesGame : ObjectToolGame {
    NamesGame() : ObjectToolGame(kNameTemplates, std::string(kNativeCalls) + "$office.addWorkPlaces(2, 20);\n$shed.addWorkPlaces(2, 19);\n") {
        engine::GridData& m = build({"marker", "hall", "office", "shed", "stop"},
                                    {at(kNmMarker, 8, 8), at(kNmHall, 8, 8), at(kNmOffice, 9, 8), at(kNmShed, 7, 8), at(kNmStop, 8, 9)});
        m.itemNames = {"Market Stop", "High Street", "", "", "Stop Name"};
        engine::GridData::CurveRoad street;
        street.startPoint = {1.5f, 6.0f, -20.0f};
        street.endPoint = {1.5f, 6.0f, 20.0f};
        street.startDir = street.endDir = {0.0f, 1.0f};
        street.startHandle = street.endHandle = 10.0f;
        street.name = "High Street";
        m.curves.push_back(street);
    }
    std::vector<std::string> names(const script::Value& p, const script::Value& prefer) {
        std::vector<std::string> out;
        const script::Value got = run(u"namesNear", {p, prefer});
        EXPECT_TRUE(got.is(script::Tag::Array));
        if (!got.is(script::Tag::Array)) return out;
        for (const script::Value& e : got.arrayObj()->elements) out.push_back(std::string(e.str().begin(), e.str().end()));
        return out;
    }
};

TEST(ObjectNatives, FindNamesRanksNearbyNamesByKind) {
    NamesGame g;
    // The centre of cell (8, 8) at the items' height: marker and hall both at distance 0.
    const script::Value centre = script::Value::vector(1.5f, 6.0f, 1.5f);
    // Preferring markers: the marker's own name first; the street, an item's and a curve's name,
    // once; the large office's display name; never the small shed's or the stop's.
    EXPECT_EQ(g.names(centre, script::Value::boolean(true)),
              (std::vector<std::string>{"Market Stop", "High Street", "Office Park"}));
    EXPECT_EQ(g.names(centre, script::Value::boolean(false)),
              (std::vector<std::string>{"High Street", "Office Park", "Market Stop"}));
}

TEST(ObjectNatives, FindNamesOfBadPositionsIsEmpty) {
    NamesGame g;
    const float inf = std::numeric_limits<float>::infinity();
    const struct Case {
        const char* name;
        script::Value p;
    } cases[] = {
        {"far off the map", script::Value::vector(1e30f, 0, 1e30f)},
        {"far the other way", script::Value::vector(-1e30f, 0, -1e30f)},
        {"not a number", script::Value::vector(std::nanf(""), 0, 1.5f)},
        {"infinite", script::Value::vector(1.5f, 0, inf)},
        {"a number", script::Value::number(1.5f)},
    };
    for (const Case& c : cases) EXPECT_TRUE(g.names(c.p, script::Value::boolean(true)).empty()) << c.name;
}

std::vector<float> turnValues(const script::Value& v) {
    std::vector<float> out;
    if (!v.is(script::Tag::Array)) return out;
    for (const script::Value& e : v.arrayObj()->elements) out.push_back(e.is(script::Tag::Int) ? float(e.asInt()) : e.toFloat());
    return out;
}

TEST(ObjectNatives, PlaceToolTurnFollowsModeAndStep) {
    const struct Case {
        const char* name;
        int mode;
        bool second;  // a "toolObject2" is set
        std::vector<float> want;
    } cases[] = {
        {"quarter turns", 3, false, {270, 0, 0, 0}},
        {"eighth turns with a second object", 3, true, {135, 0, 0, 0}},
        {"wrapped past a full turn", 5, false, {90, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        ObjectToolGame g(kNativeTemplates, kNativeCalls);
        g.build({"crossing"}, {});
        g.setViewInt(u"toolMode", c.mode);
        if (c.second) g.vm().setMember(script::Value::object(g.view()), u"toolObject2", g.engine->root->var(u"crossing"));
        EXPECT_EQ(turnValues(g.run(u"placeTurnOfView")), c.want) << c.name;
    }
    ObjectToolGame g(kNativeTemplates, kNativeCalls);
    g.build({"crossing"}, {});
    // A member that is not an object counts as absent; so does a null argument.
    g.setViewInt(u"toolMode", 1);
    g.setViewInt(u"toolObject2", 7);
    EXPECT_EQ(turnValues(g.run(u"placeTurnOfView")), (std::vector<float>{90, 0, 0, 0}));
    EXPECT_EQ(turnValues(g.run(u"placeTurn", {script::Value::null()})), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(turnValues(g.run(u"placeTurn", {script::Value::integer(3)})), (std::vector<float>{0, 0, 0, 0}));
}

} // namespace
