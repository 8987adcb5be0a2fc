// The map module's natives as the scripts call them: the import status and cancel, the area, the
// ground overlay and the layer switch.
#include "core/text.h"
#include "engine/realmap/ground_overlay.h"
#include "engine/realmap/state.h"
#include "tests/engine/realmap/osm_world.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/child_process.h"
#include "tests/support/import_record_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vesk;
using script::Value;

namespace {

std::string statusText(test::OsmWorld& w) {
    const Value v = w.call(u"veskOsmImportStatus");
    if (!v.is(script::Tag::Array)) return "not an array";
    std::string out;
    for (const Value& e : v.arrayObj()->elements) out += utf16ToUtf8(w.vm.toStr(e)) + "|";
    return out;
}

} // namespace

// A fresh process: nothing imported, no area, the view at its start.
TEST(OsmNatives, DISABLED_FreshProcessChild) {
    if (!test::isChildProcess()) return;
    test::OsmWorld w;
    EXPECT_EQ(statusText(w), "0|0|0.000||");
    EXPECT_TRUE(w.call(u"veskOsmArea").is(script::Tag::Null));
    EXPECT_FALSE(w.vm.truthy(w.call(u"veskOsmHitArea", {128.0, 128.0})));
    EXPECT_EQ(w.vm.toInt(w.call(u"veskOsmLayer")), 1);
    EXPECT_EQ(w.numbers(w.call(u"veskOsmCenter")), (std::vector<double>{0.0, 0.0, 2.0}));
    EXPECT_EQ(w.vm.toInt(w.call(u"veskOsmSearchState")), 0);
    const Value hits = w.call(u"veskOsmSearchResult");
    ASSERT_TRUE(hits.is(script::Tag::Array));
    EXPECT_TRUE(hits.arrayObj()->elements.empty());
}

TEST(OsmNatives, FreshProcessHasNoImportNoAreaAndTheStartView) {
    const test::ChildResult r = test::runTestInChild("OsmNatives.DISABLED_FreshProcessChild");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("1 test"), std::string::npos) << r.out;
}

// The status the scripts see around an import: a start without an area is refused, a cancel
// returns a ready import to idle and leaves an apply alone.
TEST(OsmNatives, ImportStatusStartAndCancel) {
    test::OsmWorld w;
    w.call(u"veskOsmClearArea");
    test::publishImportState(engine::OsmImportState::Idle);
    EXPECT_EQ(statusText(w), "0|0|0.000||");
    EXPECT_FALSE(w.vm.truthy(w.call(u"veskOsmImportStart", {256.0, 256.0, 63.0})));
    EXPECT_EQ(statusText(w), "0|0|0.000||");

    test::publishImportState(engine::OsmImportState::Ready);
    w.call(u"veskOsmImportCancel");
    EXPECT_EQ(statusText(w), "0|0|0.000||");
    EXPECT_TRUE(engine::osmState().importCancel.load());

    test::publishImportState(engine::OsmImportState::Applying);
    w.call(u"veskOsmImportCancel");
    EXPECT_EQ(statusText(w), "4|0|0.000||");
    test::publishImportState(engine::OsmImportState::Idle);
}

TEST(OsmNatives, ImportStatusThroughAScript) {
    test::publishImportState(engine::OsmImportState::Idle);
    test::ScriptedGame game("$s = veskOsmImportStatus();\n"
                            "print(\"status \", $s[0], \" \", $s[1], \" \", $s[2], \" [\", $s[3], \"]\");\n");
    ASSERT_EQ(game.printed.size(), 1u) << game.log();
    EXPECT_EQ(game.printed[0], "status 0 0 0.000 []");
}

// Sizes are at least 16 cells, the scale 0.25..20; the area reports its ground size in km.
TEST(OsmNatives, AreaSizeAndGroundSize) {
    test::OsmWorld w;
    struct Case {
        double width, length, scale;
        double km[2];
    } cases[] = {
        {8, 8, 0.1, {16 * 3 * 0.25 / 1000, 16 * 3 * 0.25 / 1000}},
        {300, 200, 50, {300 * 3 * 20.0 / 1000, 200 * 3 * 20.0 / 1000}},
        {256, 256, 1, {0.768, 0.768}},
        {-5, 100000, 0.25, {16 * 3 * 0.25 / 1000, 100000 * 3 * 0.25 / 1000}},
    };
    w.call(u"veskOsmPlaceArea", {48.0, 11.0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        w.call(u"veskOsmAreaSize", {c.width, c.length, c.scale});
        const std::vector<double> area = w.numbers(w.call(u"veskOsmArea"));
        ASSERT_EQ(area.size(), 4u);
        EXPECT_NEAR(area[0], 48.0, 1e-4);
        EXPECT_NEAR(area[1], 11.0, 1e-4);
        EXPECT_NEAR(area[2], c.km[0], 1e-5);
        EXPECT_NEAR(area[3], c.km[1], 1e-5);
    }
    w.call(u"veskOsmClearArea");
    EXPECT_TRUE(w.call(u"veskOsmArea").is(script::Tag::Null));
    EXPECT_FALSE(w.vm.truthy(w.call(u"veskOsmHitArea", {128.0, 128.0})));
    w.call(u"veskOsmAreaSize", {256.0, 256.0, 1.0});
}

// The hit test reaches six view pixels beyond the exact edge, in both directions; a rectangle
// far too small to see is hit only within its exact size plus six pixels.
TEST(OsmNatives, HitTestReachesSixPixelsBeyondTheEdge) {
    test::OsmWorld w;
    w.sizeView(256, 256);
    // Square and not: the width reaches along x, the length along y.
    for (const auto& [width, length] : {std::pair{256.0, 256.0}, std::pair{256.0, 128.0}, std::pair{96.0, 256.0}})
        for (int zoom : {16, 19, 3}) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(length) + " at zoom " + std::to_string(zoom));
            w.call(u"veskOsmAreaSize", {width, length, 1.0});
            w.call(u"veskOsmPlaceArea", {0.0, 0.0});
            w.call(u"veskOsmGoto", {0.0, 0.0, static_cast<double>(zoom)});
            const double worldPixels = 256.0 * std::ldexp(1.0, zoom);
            const double halfX = width * 3.0 / 40075016.686 * 0.5 * worldPixels;
            const double halfY = length * 3.0 / 40075016.686 * 0.5 * worldPixels;
            for (double sign : {1.0, -1.0}) {
                const double inX = 128 + sign * (halfX + 5.9), outX = 128 + sign * (halfX + 6.1);
                const double inY = 128 + sign * (halfY + 5.9), outY = 128 + sign * (halfY + 6.1);
                EXPECT_TRUE(w.vm.truthy(w.call(u"veskOsmHitArea", {inX, 128.0}))) << inX;
                EXPECT_FALSE(w.vm.truthy(w.call(u"veskOsmHitArea", {outX, 128.0}))) << outX;
                EXPECT_TRUE(w.vm.truthy(w.call(u"veskOsmHitArea", {128.0, inY}))) << inY;
                EXPECT_FALSE(w.vm.truthy(w.call(u"veskOsmHitArea", {128.0, outY}))) << outY;
            }
        }
    w.call(u"veskOsmAreaSize", {256.0, 256.0, 1.0});
}

// Placing or dragging the area towards a pole keeps its centre within y 0.01..0.99.
TEST(OsmNatives, AreaCentreStaysOffThePoles) {
    test::OsmWorld w;
    w.sizeView(256, 256);
    const double northLat = engine::mercatorLat(0.01), southLat = engine::mercatorLat(0.99);
    w.call(u"veskOsmGoto", {85.0, 0.0, 2.0});
    w.call(u"veskOsmSetArea", {128.0, 0.0});
    EXPECT_NEAR(w.numbers(w.call(u"veskOsmArea"))[0], northLat, 1e-3);
    w.call(u"veskOsmPlaceArea", {-89.0, 10.0});
    EXPECT_NEAR(w.numbers(w.call(u"veskOsmArea"))[0], southLat, 1e-3);
    w.call(u"veskOsmPlaceArea", {0.0, 0.0});
    w.call(u"veskOsmMoveArea", {0.0, -100000.0});
    EXPECT_NEAR(w.numbers(w.call(u"veskOsmArea"))[0], northLat, 1e-3);
    w.call(u"veskOsmClearArea");
}

TEST(OsmNatives, LayerSwitch) {
    test::OsmWorld w;
    struct Case {
        std::vector<double> arg;
        int expected;
    } cases[] = {{{5}, 1}, {{}, 1}, {{-1}, 0}, {{}, 0}, {{0}, 0}, {{1}, 1}};
    for (const Case& c : cases) {
        std::vector<Value> args;
        for (double a : c.arg) args.push_back(Value::integer(static_cast<int>(a)));
        EXPECT_EQ(w.vm.toInt(w.call(u"veskOsmLayer", args)), c.expected) << (c.arg.empty() ? -99 : c.arg[0]);
    }
}

// Showing the overlay flips `shown` once per change; the state reads 0 without a grid in
// "MAIN"."grid", without a picture or for a grid whose map was replaced since.
TEST(OsmNatives, OverlayStateAndShowing) {
    test::ScriptedGame game("$grid = new_grid(this);\n$grid.setSize(64, 64);\n");
    script::VM& vm = game.vm();
    auto call = [&](const char16_t* name, std::vector<Value> args = {}) { return vm.call(vm.globals.at(name), args); };
    engine::GroundOverlay& overlay = engine::groundOverlay();
    overlay = engine::GroundOverlay{};

    const std::uint64_t before = overlay.revision;
    call(u"veskOsmShowOverlay", {Value::integer(1)});
    call(u"veskOsmShowOverlay", {Value::integer(1)});
    EXPECT_EQ(overlay.revision, before + 1);
    call(u"veskOsmShowOverlay", {Value::boolean(false)});
    EXPECT_EQ(overlay.revision, before + 2);
    EXPECT_EQ(vm.toInt(call(u"veskOsmOverlay")), 0) << "no picture";

    engine::GridObj* grid = engine::asGrid(game.var(u"grid"));
    ASSERT_NE(grid, nullptr);
    // What the applier leaves behind once an import is built into this grid.
    overlay.pixels.assign(16, 200);
    overlay.width = overlay.height = 2;
    overlay.gridSerial = static_cast<std::int64_t>(grid->mapGeneration);
    EXPECT_EQ(vm.toInt(call(u"veskOsmOverlay")), 1);
    call(u"veskOsmShowOverlay", {Value::integer(1)});
    EXPECT_EQ(vm.toInt(call(u"veskOsmOverlay")), 2);

    overlay.gridSerial = static_cast<std::int64_t>(grid->mapGeneration) + 1;
    EXPECT_EQ(vm.toInt(call(u"veskOsmOverlay")), 0) << "another map";
    overlay.gridSerial = static_cast<std::int64_t>(grid->mapGeneration);
    game.engine->root->var(u"grid") = Value::integer(3);
    EXPECT_EQ(vm.toInt(call(u"veskOsmOverlay")), 0) << "not a grid";
    game.engine->root->var(u"grid") = Value::object(grid);
    const Value main = vm.globals.at(u"MAIN");
    vm.globals[u"MAIN"] = Value::null();
    EXPECT_EQ(vm.toInt(call(u"veskOsmOverlay")), 0) << "no MAIN";
    vm.globals[u"MAIN"] = main;
    overlay = engine::GroundOverlay{};
}
