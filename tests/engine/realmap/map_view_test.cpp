// The map view: its picture as uploaded to the recording device (tiles, coarser stand-ins,
// background, the repeated world, the area) and how the view moves.
#include "core/text.h"
#include "engine/realmap/state.h"
#include "platform/home_region.h"
#include "tests/engine/realmap/osm_world.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <tuple>

using namespace vesk;
using script::Value;

namespace {

const std::string kAerialPath = "/ArcGIS/rest/services/World_Imagery/MapServer/tile/";

std::string aerialTile(int zoom, int x, int y) {
    return kAerialPath + std::to_string(zoom) + "/" + std::to_string(y) + "/" + std::to_string(x);
}

// A view the tests draw into, with the device texture it ends up in.
struct UploadedView {
    test::OsmWorld& w;
    engine::Display* display;
    script::Ref<engine::TextureObj> texture;
    explicit UploadedView(test::OsmWorld& world)
        : w(world), display(world.world.installAsCurrent()), texture(world.world.looseTexture(u"osm-view")) {}
    bool show(int width, int height) {
        return w.vm.truthy(w.call(u"veskOsmView", {Value::object(texture.get()), Value::integer(width),
                                                   Value::integer(height)}));
    }
    // B, G, R of a picture pixel as the device holds it.
    std::array<int, 3> pixel(int x, int y) {
        const auto& t = w.world.device->textures.at(texture->deviceTexture);
        const auto& level = t.images.at({0, 0});
        const std::size_t at = (static_cast<std::size_t>(y) * level.width + x) * 4;
        return {level.bytes[at], level.bytes[at + 1], level.bytes[at + 2]};
    }
};

std::array<int, 3> bgr(test::Rgb c) { return {c.b, c.g, c.r}; }

} // namespace

// One texture is made for the view and then updated in place while the size holds; sizes are
// clamped to 16..4096.
TEST(MapView, UploadsIntoOneTextureAndClampsTheSize) {
    test::OsmWorld w;
    UploadedView view(w);
    w.call(u"veskOsmLayer", {Value::integer(0)});
    w.call(u"veskOsmGoto", {-60.0, -150.0, 18.0});
    const std::size_t before = w.world.device->textures.size();
    view.show(64, 48);
    const unsigned first = view.texture->deviceTexture;
    ASSERT_NE(first, 0u);
    EXPECT_EQ(w.world.device->textures.size(), before + 1);
    view.show(64, 48);
    view.show(64, 48);
    EXPECT_EQ(view.texture->deviceTexture, first);
    EXPECT_EQ(w.world.device->textures.at(first).subImages, 2);
    EXPECT_EQ(view.pixel(10, 10), (std::array<int, 3>{48, 42, 38}));

    view.show(5, 10000);
    EXPECT_EQ(view.texture->width, 16);
    EXPECT_EQ(view.texture->height, 4096);
    EXPECT_EQ(w.world.device->textures.count(first), 0u) << "the old texture is freed";
    EXPECT_EQ(w.world.device->textures.size(), before + 1);
    view.show(-3, 17);
    EXPECT_EQ(view.texture->width, 16);
    EXPECT_EQ(view.texture->height, 17);
}

// Tiles of the current zoom draw as they arrive; until then a loaded coarser tile stands in,
// scaled up from the right part of it.
TEST(MapView, DelayedTileShowsItsParentScaledUp) {
    test::OsmWorld w;
    test::TileSetup t;
    UploadedView view(w);
    const test::Rgb quadrants[4] = {{250, 0, 0}, {0, 250, 0}, {0, 0, 250}, {250, 250, 0}};
    const test::Rgb child{30, 60, 90};
    t.server.put(aerialTile(5, 10, 12), test::magickQuadrants("png", 256, {quadrants[0], quadrants[1], quadrants[2],
                                                                           quadrants[3]}));
    // The child below the parent's top-right quadrant, late.
    t.server.put(aerialTile(6, 21, 24), test::magickTile("png", 256, child));
    t.server.delay(aerialTile(6, 21, 24), 1.5);
    w.call(u"veskOsmLayer", {Value::integer(1)});
    auto centreOn = [&](double x, double y, int zoom) {
        w.call(u"veskOsmGoto", {engine::mercatorLat(y), engine::mercatorLon(x), static_cast<double>(zoom)});
    };
    // The middle of the parent's top-right quadrant at zoom 5.
    centreOn((10 + 0.75) / 32.0, (12 + 0.25) / 32.0, 5);
    ASSERT_TRUE(test::waitFor([&] { return !view.show(32, 32); }));
    EXPECT_EQ(view.pixel(16, 16), bgr(quadrants[1]));
    centreOn((10 + 0.75) / 32.0, (12 + 0.25) / 32.0, 6);
    EXPECT_TRUE(view.show(32, 32));
    EXPECT_EQ(view.pixel(16, 16), bgr(quadrants[1])) << "the parent stands in";
    EXPECT_EQ(view.pixel(0, 0), bgr(quadrants[1]));
    ASSERT_TRUE(test::waitFor([&] { return !view.show(32, 32); }));
    EXPECT_EQ(view.pixel(16, 16), bgr(child));
}

// At zoom 2 a view larger than the world repeats it side by side; rows beyond the world stay
// background.
TEST(MapView, RepeatedWorldAndBackgroundRows) {
    test::OsmWorld w;
    test::TileSetup t;
    UploadedView view(w);
    const test::Rgb columns[4] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {200, 200, 200}};
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) t.server.put(aerialTile(2, x, y), test::magickTile("png", 256, columns[x]));
    w.call(u"veskOsmLayer", {Value::integer(1)});
    w.call(u"veskOsmGoto", {0.0, 0.0, 2.0});
    ASSERT_TRUE(test::waitFor([&] { return !view.show(4096, 1536); }));
    // left = 512 - 2048: picture column p shows world column (p - 1536) mod 1024.
    for (int p : {0, 255, 256, 700, 1100, 1536, 2100, 3000, 4095}) {
        const int world = ((p - 1536) % 1024 + 1024) % 1024;
        EXPECT_EQ(view.pixel(p, 600), bgr(columns[world / 256])) << p;
        EXPECT_EQ(view.pixel(p, 255), (std::array<int, 3>{48, 42, 38})) << p;
        EXPECT_EQ(view.pixel(p, 1280), (std::array<int, 3>{48, 42, 38})) << p;
        EXPECT_EQ(view.pixel(p, 256), bgr(columns[world / 256])) << p;
    }
}

// Outside the area the picture darkens to 0.55 of itself; a frame two pixels wide marks it, at
// least six pixels across however far out the view is.
TEST(MapView, AreaIsFramedAndTheRestDarkened) {
    test::OsmWorld w;
    test::TileSetup t;
    UploadedView view(w);
    t.server.setDefault(test::magickTile("png", 256, {200, 200, 200}));
    w.call(u"veskOsmLayer", {Value::integer(0)});
    w.call(u"veskOsmGoto", {0.0, 0.0, 2.0});
    w.call(u"veskOsmAreaSize", {256.0, 256.0, 1.0});
    w.call(u"veskOsmClearArea");
    ASSERT_TRUE(test::waitFor([&] { return !view.show(64, 64); }));
    EXPECT_EQ(view.pixel(32, 32), (std::array<int, 3>{200, 200, 200}));
    w.call(u"veskOsmSetArea", {32.0, 32.0});
    view.show(64, 64);
    const std::array<int, 3> dark{110, 110, 110}, frame{96, 200, 232}, plain{200, 200, 200};
    // The area is far below a pixel: columns and rows 29..34, the inner 2 x 2 left as they are.
    for (int x = 0; x < 64; ++x) {
        for (int y = 0; y < 64; ++y) {
            const bool inside = x >= 29 && x < 35 && y >= 29 && y < 35;
            const bool inner = x >= 31 && x < 33 && y >= 31 && y < 33;
            const std::array<int, 3> expected = !inside ? dark : inner ? plain : frame;
            ASSERT_EQ(view.pixel(x, y), expected) << x << "," << y;
        }
    }

    // At zoom 12 the 768 m of the area are 20.1 pixels: columns and rows 22 to 41. No tile of
    // that zoom is in yet, so the background shows, darkened outside.
    w.call(u"veskOsmGoto", {0.0, 0.0, 12.0});
    w.call(u"veskOsmPlaceArea", {0.0, 0.0});
    view.show(64, 64);
    const std::array<int, 3> darkBackground{48 * 55 / 100, 42 * 55 / 100, 38 * 55 / 100};
    for (const auto& [x, y, expected] : std::vector<std::tuple<int, int, std::array<int, 3>>>{
             {21, 32, darkBackground}, {22, 32, frame}, {23, 32, frame}, {24, 32, {48, 42, 38}},
             {40, 32, frame}, {41, 32, frame}, {42, 32, darkBackground}, {32, 21, darkBackground},
             {32, 22, frame}, {32, 41, frame}, {32, 42, darkBackground}})
        EXPECT_EQ(view.pixel(x, y), expected) << x << "," << y;

    // 256 cells wide and 128 long: 20.1 pixels across as before, 10.05 down, rows 27 to 36.
    w.call(u"veskOsmAreaSize", {256.0, 128.0, 1.0});
    view.show(64, 64);
    for (const auto& [x, y, expected] : std::vector<std::tuple<int, int, std::array<int, 3>>>{
             {21, 32, darkBackground}, {22, 32, frame}, {41, 32, frame}, {42, 32, darkBackground},
             {32, 26, darkBackground}, {32, 27, frame}, {32, 28, frame}, {32, 29, {48, 42, 38}},
             {32, 34, {48, 42, 38}}, {32, 35, frame}, {32, 36, frame}, {32, 37, darkBackground}})
        EXPECT_EQ(view.pixel(x, y), expected) << x << "," << y;
    w.call(u"veskOsmAreaSize", {256.0, 256.0, 1.0});
    w.call(u"veskOsmClearArea");
}

// Zooming keeps the point under the cursor; panning wraps around the world and stops at the
// poles; going somewhere clamps the zoom and the latitude.
TEST(MapView, ZoomPanAndGoto) {
    test::OsmWorld w;
    w.sizeView(256, 256);
    struct Case {
        const char* name;
        double lat, lon;
        int zoom;
        const char16_t* native;
        std::vector<double> args;
        int result;  // the zoom returned, -1 for none
        double expectLat, expectLon;
        int expectZoom;
    };
    const double quarterRight = engine::mercatorLon(0.5 + 64.0 / 2048 - 64.0 / 4096);
    const double dateLine = engine::mercatorLon(std::fmod(engine::mercatorX(179.9) + 2000.0 / 262144 + 1, 1));
    const Case cases[] = {
        {"zoom in at the top keeps 19 and the place", 10, 20, 19, u"veskOsmZoom", {1, 200, 50}, 19, 10, 20, 19},
        {"zoom out below 2", 0, 0, 4, u"veskOsmZoom", {-5, 128, 128}, 2, 0, 0, 2},
        {"zoom in around a point", 0, 0, 3, u"veskOsmZoom", {1, 192, 128}, 4, 0, quarterRight, 4},
        {"pan across the date line", 0, 179.9, 10, u"veskOsmPan", {-2000, 0}, -1, 0, dateLine, 10},
        {"pan past the north pole", 0, 0, 3, u"veskOsmPan", {0, 1e7}, -1, 85.0511288, 0, 3},
        {"pan past the south pole", 0, 0, 3, u"veskOsmPan", {0, -1e7}, -1, -85.0511288, 0, 3},
        {"pan more than a world", 0, 0, 2, u"veskOsmPan", {1792, 0}, -1, 0, -270, 2},
        {"goto clamps zoom and latitude", 0, 0, 5, u"veskOsmGoto", {89, 10, 25}, -1, 85.0511288, 10, 19},
        {"goto clamps a low zoom", 0, 0, 5, u"veskOsmGoto", {-30, -60, 0}, -1, -30, -60, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.call(u"veskOsmGoto", {c.lat, c.lon, static_cast<double>(c.zoom)});
        std::vector<Value> args;
        for (double a : c.args) args.push_back(Value::number(static_cast<float>(a)));
        const Value r = w.call(c.native, args);
        if (c.result >= 0) EXPECT_EQ(w.vm.toInt(r), c.result);
        else EXPECT_TRUE(r.isUndefined());
        const std::vector<double> centre = w.numbers(w.call(u"veskOsmCenter"));
        ASSERT_EQ(centre.size(), 3u);
        EXPECT_NEAR(centre[0], c.expectLat, 1e-3);
        EXPECT_NEAR(centre[1], c.expectLon, 1e-3);
        EXPECT_EQ(centre[2], c.expectZoom);
    }
}

// The start view of a fresh process, for the name in OSM_START_NAME; prints "centre lat lon zoom"
// before and after a pan and a second start view, and the home region when there is one.
TEST(MapView, DISABLED_StartViewChild) {
    if (!test::isChildProcess()) return;
    test::OsmWorld w;
    const std::u16string name = utf8ToUtf16(std::getenv("OSM_START_NAME"));
    w.call(u"veskOsmStartView", {Value::string(name)});
    auto print = [&](const char* label) {
        const std::vector<double> c = w.numbers(w.call(u"veskOsmCenter"));
        std::printf("%s %.3f %.3f %.0f\n", label, c[0], c[1], c[2]);
    };
    print("centre");
    w.call(u"veskOsmPan", {Value::integer(0), Value::integer(0)});
    w.call(u"veskOsmStartView", {Value::string(u"berlin")});
    print("again");
    double lat = 0, lon = 0;
    if (engine::platformHomeRegion(lat, lon)) std::printf("home %.3f %.3f\n", lat, lon);
}

TEST(MapView, StartViewFromRegionWordHomeRegionOrDefault) {
    struct Case {
        const char* name;
        const char* lang;
        int zoom;
        bool home;  // at the home region the child reports
        const char* place;  // else the expected "lat lon"
    } cases[] = {
        {"maps\\europe/BerLin", "C", 12, false, "52.520 13.405"},
        {"Vienna", "de_DE.UTF-8", 12, false, "48.208 16.373"},
        {"Nowhere", "de_DE.UTF-8", 6, true, ""},
        {"Nowhere", "fr_FR.UTF-8", 6, true, ""},
        {"Nowhere", "C", 5, false, "52.520 13.405"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.lang);
        test::ChildOptions o;
        o.env["OSM_START_NAME"] = c.name;
        o.env["LANG"] = c.lang;
        o.env["LC_ALL"] = std::nullopt;
        o.env["LC_MESSAGES"] = std::nullopt;
        o.env["LANGUAGE"] = std::nullopt;
        const test::ChildResult r = test::runTestInChild("MapView.DISABLED_StartViewChild", o);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        std::istringstream lines(r.out);
        std::string line, centre, again, home;
        while (std::getline(lines, line)) {
            if (line.starts_with("centre ")) centre = line.substr(7);
            if (line.starts_with("again ")) again = line.substr(6);
            if (line.starts_with("home ")) home = line.substr(5);
        }
        const std::string place = c.home ? home : std::string(c.place);
        ASSERT_FALSE(place.empty()) << r.out;
        EXPECT_EQ(centre, place + " " + std::to_string(c.zoom));
        EXPECT_EQ(again, centre) << "a moved view stays";
    }
}
