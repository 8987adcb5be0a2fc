// The night-light pass on a map: built-up cells and market stands, the lamp map's updates and
// uploads, the vehicles' light plan and its render on the recording device, and the night values
// that a pass hands to the scene view.
#include "engine/map/grid_object.h"
#include "engine/map/item_stamps.h"
#include "engine/night/light_map.h"
#include "engine/night/neighbours.h"
#include "engine/night/light_pass.h"
#include "engine/night/lights.h"
#include "engine/scene/camera.h"
#include "engine/scene/sky.h"
#include "render/records.h"
#include "tests/engine/cache_world.h"
#include "tests/engine/night/fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Template names of the night city's map, in template-index order.
enum NightCityTemplate : std::uint16_t { kHouse = 0, kLamp = 1, kMarket = 2, kSite = 3 };

// A map of 64 x 48 cells of 3 units with a 2 x 3 house, a street lamp (one head 3.75 above its
// cell's corner, 0.4 and 0.2 across), a 4 x 2-unit market stand and a building site that is not a
// building, on the recording device.
struct NightCity : test::CacheWorld {
    // The sky objects made by sky() refer to this class, so it has to live as long as they do.
    script::ClassInfo skyClass{"gsSky"};

    explicit NightCity(int cellsX = 64, int cellsZ = 48) {
        test::NightMesh lamp;
        lamp.part(0, {test::uprightQuad(-0.05f, 0, 0.05f, 4, 0)});
        lamp.part(0, {test::downSquare(0.4f, 3.8f, 0.2f, 0.3f)});
        render::ObjectData lampModel;
        lampModel.mesh = lamp.mesh;
        lampModel.materials.resize(1);
        render::ObjectData market;
        // The triangle matters just for its bounding box, from which the stand's light takes its
        // centre, radius and height.
        market.mesh = test::triangleMesh();
        market.mesh.positions = {-2, 0.5f, -1, 2, 0.5f, -1, 2, 2.5f, 1};  // 4 wide, 2 deep, base 0.5
        market.materials.resize(1);

        templateObject("buildings/house_a")->var(u"width") = script::Value::integer(2);
        // Unturned, the width runs along x and the length along z: a house at (10, 20) covers x 10
        // to 11 and z 20 to 22.
        grid->templateObjects["buildings/house_a"]->var(u"length") = script::Value::integer(3);
        templateObject("props/streetlamp")->model = std::make_shared<render::ObjectData>(std::move(lampModel));
        templateObject("marketstand_a")->model = std::make_shared<render::ObjectData>(std::move(market));
        // The site gets a width like a real house, so that its name alone keeps it from being
        // counted.
        templateObject("building_site")->var(u"width") = script::Value::integer(2);
        GridData map = test::flatMap(cellsX, cellsZ);
        // Items name their template by index, so this order must match NightCityTemplate.
        map.templateNames = {"buildings/house_a", "props/streetlamp", "marketstand_a", "building_site"};
        install(std::move(map));
        // These accessors return references to state shared by the whole process; without the
        // reset a test would start from what the last one left.
        vehicleNight01() = 0;
        vehicleCycleOn() = false;
        extraNightLights().clear();
        resetVehicleBeams();
    }
    GridData& map() { return *grid->data; }
    // Adds an item and records the change, as an edit batch does.
    std::uint32_t add(std::uint16_t t, int x, int z, int rotation = 0) {
        // The returned index stays valid for the fixture's other edits, because remove() only
        // flags an item and shifts nothing.
        map().items.push_back(test::mapItem(t, x, z, rotation));
        const auto i = static_cast<std::uint32_t>(map().items.size() - 1);
        // The incremental updates go by the recorded changes; an edit that is not recorded would
        // go unnoticed by them.
        recordItemChanges(grid.get(), {i});
        return i;
    }
    void remove(std::uint32_t i) {
        map().items[i].removed = true;
        recordItemChanges(grid.get(), {i});
    }
    void move(std::uint32_t i, int x, int z) {
        map().items[i].x = static_cast<std::int16_t>(x);
        map().items[i].z = static_cast<std::int16_t>(z);
        // Just the new place is in the item by now, so the caches must know from their own records
        // where it stood before.
        recordItemChanges(grid.get(), {i});
    }
    // Reads the state as it is: call builtUp() after an edit to bring it up to date. The
    // coordinates are not checked against the map.
    int count(int x, int z) {
        const BuiltUpState& s = builtUpStateOf(*grid);
        return s.counts[static_cast<std::size_t>(z) * s.width + x];
    }
    // The terrain cache for the current map, without capturing the log (callers may).
    void cacheMap() { ensureGridCache(*display, vm(), grid.get()); }
    // The terrain cache comes first, then the update. The state belongs to the grid, so a
    // reference returned earlier shows the later counts too.
    BuiltUpState& builtUp() {
        cacheMap();
        BuiltUpState& s = builtUpStateOf(*grid);
        updateBuiltUpCells(*grid, s);
        return s;
    }
    // One night-light pass of the scene as the scene pass runs it.
    render::ParticleDrawList pass(script::Object* sky, render::SceneView& view) {
        // The cache must fit the current map before the lights are added. The draw items are
        // thrown away; the tests look at the view and the particles.
        cacheMap();
        render::ParticleDrawList particles;
        std::vector<render::DrawItem> items;
        addNightLights(*display, vm(), {grid.get()}, sky, view, particles, items);
        return particles;
    }
    script::Ref<SkyObj> sky(float night, double hour) {
        script::Ref<SkyObj> s(new SkyObj(&skyClass));
        s->active = true;
        s->nightFactor = night;
        s->hour = hour;
        return s;
    }
    // World x (z) of a cell's corner on this map.
    float cellX(int x) { return mapOriginOf(map().width, 3.0f, 16) + 3.0f * static_cast<float>(x); }
    // With 48 cells of 3 units the origin is -72, so cell 20 begins at z = -12.
    float cellZ(int z) { return mapOriginOf(map().height, 3.0f, 16) + 3.0f * static_cast<float>(z); }
};

// A view from `height` above (x, z), looking straight down.
render::SceneView topViewAt(float x, float z, float height = 300) {
    render::SceneView v;
    v.eye = {x, height, z};
    // The up vector is +z: with the usual +y it would be parallel to the line of sight and the
    // matrix would degenerate.
    v.view = lookAtMatrix(v.eye, {x, 0, z}, {0, 0, 1});
    v.proj = perspectiveMatrix(60, 1, 1, 2000);
    return v;
}

// What test `name` prints, run in a child process with the item caches' checks on.
std::string checkedChildOutput(const char* name) {
    // The variable is set for the child alone, so the checks do not alter the logs and timings of
    // the other tests in this process.
    test::ChildOptions options;
    options.env["VESK_DEBUG_ITEM_CACHES"] = "1";
    return test::runTestInChild(name, options).out;
}

// --- Built-up cells ----------------------------------------------------------------------------

TEST(BuiltUpCells, BuildingsCountPerCellThroughEditsAndMoves) {
    NightCity c;
    c.add(kSite, 0, 0);
    const BuiltUpState& first = c.builtUp();
    EXPECT_EQ(first.width, 64);
    EXPECT_EQ(first.height, 48);
    EXPECT_EQ(c.count(0, 0), 0) << "building_site: no \"/buildings/\" in its name";

    const std::uint32_t a = c.add(kHouse, 10, 20);
    c.builtUp();
    // The loops run one cell past the footprint on every side, so a count that spills over is
    // caught as well as one that is absent.
    for (int z = 19; z <= 23; ++z)
        for (int x = 9; x <= 12; ++x)
            EXPECT_EQ(c.count(x, z), x >= 10 && x <= 11 && z >= 20 && z <= 22 ? 1 : 0) << x << ", " << z;
    // This house covers x 11 to 12 and z 21 to 23 and overlaps the first at (11, 21). Cells hold
    // counts and not flags for this reason: removing one of two houses must leave the other's
    // cells built up.
    const std::uint32_t b = c.add(kHouse, 11, 21);
    c.builtUp();
    EXPECT_EQ(c.count(11, 21), 2);
    EXPECT_EQ(c.count(12, 23), 1);
    c.remove(b);
    c.builtUp();
    EXPECT_EQ(c.count(11, 21), 1);
    EXPECT_EQ(c.count(12, 23), 0);

    // A house moved by an edit leaves no count behind where it stood.
    c.move(a, 30, 30);
    c.builtUp();
    EXPECT_EQ(c.count(10, 20), 0);
    EXPECT_EQ(c.count(11, 22), 0);
    // The far corner of the moved house, which covers x 30 to 31 and z 30 to 32.
    EXPECT_EQ(c.count(31, 32), 1);

    // A house at the last column counts only that column; a turned one is 3 wide.
    // A house at the first column of the next row: what lies past the east edge of row 0 in memory.
    c.add(kHouse, 63, 0);
    // Turned once, the 2 x 3 house covers x 0 to 2 and z 40 to 41, so (2, 41) counts and (2, 42)
    // does not.
    c.add(kHouse, 0, 40, 1);
    c.add(kHouse, 0, 1);
    const BuiltUpState& s = c.builtUp();
    EXPECT_EQ(c.count(63, 0), 1);
    EXPECT_EQ(c.count(2, 41), 1);
    EXPECT_EQ(c.count(2, 42), 0);
    EXPECT_EQ(c.count(0, 1), 1);
    EXPECT_TRUE(s.builtUpAt(c.cellX(63) + 1, c.cellZ(0) + 1));
    // Column 64 of row 0 would be index 64, the same element as column 0 of row 1, which holds a
    // house. False can therefore come only from a check of the column, not from an empty cell.
    EXPECT_FALSE(s.builtUpAt(c.cellX(64) + 1, c.cellZ(0) + 1)) << "outside the map";
    EXPECT_TRUE(s.builtUpAt(c.cellX(0) + 1, c.cellZ(1) + 1));
}

TEST(BuiltUpCells, MarketStandsLightTheirFootprintCentre) {
    NightCity c;
    c.add(kMarket, 5, 6);
    const BuiltUpState& s = c.builtUp();
    ASSERT_EQ(s.marketLights.size(), 1u);
    const MarketLight& m = s.marketLights[0];
    EXPECT_FLOAT_EQ(m.radius, 3.6f) << "0.65 x 4 + 1";
    // The key comes from the stand's cell and not from its item index, so a stand keeps its
    // switch-on moment when other items change.
    EXPECT_EQ(m.key, (5u * 73856093u) ^ (6u * 19349663u));
    EXPECT_EQ(m.item, 0u);
    EXPECT_NEAR(m.x, c.cellX(5) + 1.5f, 1e-4f) << "the model's box centre at the cell's centre";
    EXPECT_NEAR(m.z, c.cellZ(6) + 1.5f, 1e-4f);
    // Copied out now: `m` points into the list of market lights, which the next update changes.
    const float ground = m.y - 0.5f;
    c.add(kMarket, 20, 6);
    // An addition and a removal reach the state in one update. The remaining stand is still item
    // 1, as indices do not close up.
    c.remove(0);
    const BuiltUpState& t = c.builtUp();
    ASSERT_EQ(t.marketLights.size(), 1u);
    EXPECT_EQ(t.marketLights[0].item, 1u);
    EXPECT_NEAR(t.marketLights[0].y - 0.5f, ground, 1e-4f);
}

TEST(BuiltUpCells, ANewMapOrANewGridAtTheSameAddressStartsAfresh) {
    NightCity c;
    c.add(kHouse, 10, 20);
    c.builtUp();
    EXPECT_EQ(c.count(10, 20), 1);
    GridData other = test::flatMap(32, 32);
    // The names are copied over so that kHouse means the same template on the new map.
    other.templateNames = c.map().templateNames;
    other.items = {test::mapItem(kHouse, 3, 3)};
    // The new map is smaller, so counts kept from the old one would be read with the wrong row
    // width.
    c.install(std::move(other));
    c.builtUp();
    EXPECT_EQ(builtUpStateOf(*c.grid).width, 32);
    EXPECT_EQ(c.count(3, 3), 1);
    EXPECT_EQ(c.count(10, 20), 0);

    // The states go by the grid's serial: a grid at the same address with the same counters
    // (generation 1, stamp 0) does not see the old one's cells.
    script::ClassInfo gridClass{"gsGrid"};
    alignas(GridObj) unsigned char storage[sizeof(GridObj)];
    auto* first = new (storage) GridObj(&gridClass);
    BuiltUpState& old = builtUpStateOf(*first);
    old.generation = 1;
    old.stamp = 0;
    old.counts = {1};
    first->~GridObj();
    auto* second = new (storage) GridObj(&gridClass);
    EXPECT_EQ(builtUpStateOf(*second).generation, BuiltUpState::kNone);
    EXPECT_TRUE(builtUpStateOf(*second).counts.empty());
    second->~GridObj();
}

TEST(BuiltUpCells, DISABLED_CheckedEdits) {
    // GoogleTest skips tests with the DISABLED_ prefix unless told otherwise; this guard also
    // makes a run in the parent process do nothing, where the checks are not switched on.
    if (!test::isChildProcess()) return;
    NightCity c;
    c.add(kHouse, 10, 20);
    c.add(kMarket, 4, 4);
    // The first build walks all items and is kept out of the captured log; what follows can then
    // be done as incremental updates.
    c.builtUp();
    const std::string log = test::logOf([&] {
        c.add(kHouse, 11, 21);
        c.builtUp();
        c.remove(0);
        c.builtUp();
        // Item 2 is the house added just above: the first house is 0 and the first stand 1.
        c.move(2, 40, 40);
        c.builtUp();
        // Two edits before one update, so the check also covers a batch that adds and removes.
        c.add(kMarket, 8, 8);
        c.remove(1);
        c.builtUp();
    });
    // The parent gets nothing from the child but its output, so the captured log is printed.
    std::printf("%s", log.c_str());
}

TEST(BuiltUpCells, CheckedEditsMatchAFullBuild) {
    const std::string out = checkedChildOutput("BuiltUpCells.DISABLED_CheckedEdits");
    EXPECT_THAT(out, HasSubstr("item caches: built-up cells 1 incremental updates checked, 0 differ"));
    // This covers the whole log: not one of the updates may differ, even if an early summary line
    // reports no difference.
    EXPECT_THAT(out, Not(HasSubstr("differs from a full walk")));
}

// --- Lamp map ----------------------------------------------------------------------------------

TEST(LampMapUpdates, OneLampIsPaintedUploadedAndLogged) {
    NightCity c;
    c.add(kLamp, 20, 20);
    c.ensure();
    LampMapState& s = lampMapStateOf(*c.grid);
    // Marks the end of the earlier device calls, so that only this update's uploads are collected.
    const std::size_t before = c.world.device->calls.size();
    std::string log = test::logOf([&] { EXPECT_EQ(updateLampMap(*c.display, *c.grid, s), LampMapUpdate::All); });
    EXPECT_THAT(log, HasSubstr("night lights: 1 lamp heads, lamp map 128x96 (all 128x96 texels) in "));
    EXPECT_EQ(s.width, 128);
    EXPECT_EQ(s.height, 96);
    EXPECT_FLOAT_EQ(s.texelX, 1.5f);
    ASSERT_EQ(s.lights.size(), 1u);
    const LampLight& l = s.lights[0];
    // The head stands 0.4 and 0.2 units off the centre of the lamp's cell.
    EXPECT_NEAR(std::fabs(l.x - (c.cellX(20) + 1.5f)), 0.4f, 1e-4f);
    // The absolute value leaves open to which side of the cell's centre the head points.
    EXPECT_NEAR(std::fabs(l.z - (c.cellZ(20) + 1.5f)), 0.2f, 1e-4f);
    EXPECT_FLOAT_EQ(s.base, l.y - 30);
    EXPECT_FLOAT_EQ(s.span, 120);
    render::RenderTarget* target = lightMapTarget(*c.display);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(s.texture, target->color);
    std::vector<std::string> uploads;
    for (std::size_t i = before; i < c.world.device->calls.size(); ++i)
        if (c.world.device->calls[i].rfind("textureSubImage", 0) == 0) uploads.push_back(c.world.device->calls[i]);
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_THAT(uploads[0], HasSubstr(" 0 0 2048 2048x2048")) << "the upper half cleared first";
    // The order matters: clearing after this upload would wipe the lamps again. Row 2048 is where
    // the lamp map begins in the shared texture.
    EXPECT_THAT(uploads[1], HasSubstr(" 0 0 2048 128x96"));

    // Nothing changed: one test of two numbers.
    log = test::logOf([&] { EXPECT_EQ(updateLampMap(*c.display, *c.grid, s), LampMapUpdate::Unchanged); });
    // An unchanged map must not log either, since the update runs on every pass.
    EXPECT_EQ(log, "");

    // The texel holding the lamp (its centre 0.35 and 0.55 units off): alpha is the lamp's height.
    const int j = static_cast<int>((l.x - s.transform[0]) / s.texelX);
    // The lamp lies inside the map, so both quotients are positive and the cast rounds down to the
    // texel that contains it.
    const int i = static_cast<int>((l.z - s.transform[1]) / s.texelZ);
    const std::uint8_t* px = &s.pixels[(static_cast<std::size_t>(i) * s.width + j) * 4];
    EXPECT_EQ(px[3], 64) << "30 / 120 of the range";
    // A lamp exactly over a texel centre gives red 189; this one is a little off, so a lower bound
    // is used.
    EXPECT_GE(px[2], 180);
    // Ten texels of 1.5 are 15 units. Even with the lamp's 0.35 offset toward this texel that is
    // more than the reach of 14.
    const std::uint8_t* far = &s.pixels[(static_cast<std::size_t>(i) * s.width + j + 10) * 4];
    EXPECT_EQ(far[0] | far[1] | far[2] | far[3], 0) << "15 units away";
}

TEST(LampMapUpdates, ANewLampRepaintsItsRowsAndAHighOneRebuildsAll) {
    NightCity c;
    c.add(kLamp, 20, 20);
    c.ensure();
    LampMapState& s = lampMapStateOf(*c.grid);
    updateLampMap(*c.display, *c.grid, s);
    // A copy from before the edit, to prove later that rows outside the upload kept their bytes.
    const std::vector<std::uint8_t> before = s.pixels;

    c.add(kLamp, 40, 30);
    const std::size_t from = c.world.device->calls.size();
    std::string log = test::logOf([&] { EXPECT_EQ(updateLampMap(*c.display, *c.grid, s), LampMapUpdate::Area); });
    EXPECT_THAT(log, HasSubstr("night lights: 2 lamp heads, lamp map 128x96 (area "));
    std::vector<std::string> uploads;
    for (std::size_t i = from; i < c.world.device->calls.size(); ++i)
        if (c.world.device->calls[i].rfind("textureSubImage", 0) == 0) uploads.push_back(c.world.device->calls[i]);
    // One upload and no clearing: the rest of the texture still holds the picture of the last
    // update.
    ASSERT_EQ(uploads.size(), 1u);
    // The rows within 14 units and one texel of the head: about 21 of 96, at full width.
    int x = 0, y = 0, w = 0, h = 0;
    unsigned texture = 0;
    int level = 0;
    ASSERT_EQ(std::sscanf(uploads[0].c_str(), "textureSubImage %u %d %d %d %dx%d", &texture, &level, &x, &y, &w, &h), 6)
        << uploads[0];
    // Whole rows are sent even where few columns changed, so the width is the map's and not the
    // lamp's.
    EXPECT_EQ(w, 128);
    EXPECT_GE(h, 19);
    EXPECT_LE(h, 23);
    // The lights are in item order, so the added lamp is the second.
    const float headZ = s.lights[1].z;
    // y counts rows of the texture; less 2048 it is a row of the lamp map. Together the two checks
    // say that the band covers the full disc, 14 units to either side of the head.
    EXPECT_LE(s.transform[1] + static_cast<float>(y - 2048) * s.texelZ, headZ - 14);
    EXPECT_GE(s.transform[1] + static_cast<float>(y - 2048 + h) * s.texelZ, headZ + 14);
    // Only those rows changed, and they hold what a full paint gives.
    LampMapState full = s;
    paintLampMap(full, 0, 0, full.width - 1, full.height - 1);
    EXPECT_EQ(full.pixels, s.pixels);
    for (int row = 0; row < s.height; ++row) {
        // The uploaded band is skipped; the comparison with the full paint has covered it.
        if (row >= y - 2048 && row < y - 2048 + h) continue;
        const auto at = static_cast<std::ptrdiff_t>(row) * s.width * 4;
        ASSERT_TRUE(std::equal(before.begin() + at, before.begin() + at + s.width * 4, s.pixels.begin() + at)) << row;
    }

    // A lamp 130 units above the others leaves the height range: all is rebuilt.
    c.map().items.push_back(test::mapItem(kLamp, 50, 10, 0, 0, 512 + 130 * 256 / 3));
    // add() takes no height, so the item is pushed directly and its change has to be recorded here
    // as well.
    recordItemChanges(c.grid.get(), {static_cast<std::uint32_t>(c.map().items.size() - 1)});
    // The range of 120 starts 30 below the low lamps and ends 90 above them, so a lamp 130 up does
    // not fit. The new span is about 130 + 60 = 190, which changes the meaning of each height
    // byte, so a partial repaint would mix two scales.
    log = test::logOf([&] { EXPECT_EQ(updateLampMap(*c.display, *c.grid, s), LampMapUpdate::All); });
    EXPECT_THAT(log, HasSubstr("(all 128x96 texels)"));
    EXPECT_GT(s.span, 120);

    // Removing every lamp leaves zero bytes.
    for (std::uint32_t i = 0; i < 3; ++i) c.remove(i);
    updateLampMap(*c.display, *c.grid, s);
    EXPECT_TRUE(s.lights.empty());
    // The height bytes must be gone too, not just the colours.
    EXPECT_EQ(std::count(s.pixels.begin(), s.pixels.end(), 0), static_cast<std::ptrdiff_t>(s.pixels.size()));
}

TEST(LampMapUpdates, DISABLED_CheckedLampEdits) {
    if (!test::isChildProcess()) return;
    NightCity c;
    c.add(kLamp, 20, 20);
    // Four cells are 12 units, less than a lamp's reach, so the two discs overlap and moving one
    // lamp means painting part of the other again.
    c.add(kLamp, 24, 20);
    c.ensure();
    LampMapState& s = lampMapStateOf(*c.grid);
    updateLampMap(*c.display, *c.grid, s);
    const std::string log = test::logOf([&] {
        c.add(kLamp, 30, 30);
        updateLampMap(*c.display, *c.grid, s);
        c.move(0, 22, 22);
        // A second update after a move: the lamp's old texels have to go dark while the
        // neighbour's light on them stays.
        updateLampMap(*c.display, *c.grid, s);
    });
    std::printf("%s", log.c_str());
}

TEST(LampMapUpdates, CheckedLampEditsMatchAFullPaint) {
    const std::string out = checkedChildOutput("LampMapUpdates.DISABLED_CheckedLampEdits");
    EXPECT_THAT(out, HasSubstr("item caches: lamp heads 1 incremental updates checked, 0 differ"));
    // Two caches are checked apart from each other: the list of lamp heads and the painted
    // picture. A right list could still go with a wrong repaint.
    EXPECT_THAT(out, HasSubstr("item caches: lamp map 1 incremental updates checked, 0 differ"));
    EXPECT_THAT(out, Not(HasSubstr("differs from a full walk")));
}

// --- The pass --------------------------------------------------------------------------------

TEST(NightPass, NightValuesLampMapAndGlowMaterialGoToTheView) {
    NightCity c;
    c.add(kLamp, 20, 20);
    script::Ref<SkyObj> sky = c.sky(0.5f, 18.25);
    render::SceneView view = topViewAt(0, 0);
    const render::ParticleDrawList particles = c.pass(sky.get(), view);
    EXPECT_NEAR(view.night[0], 0.637f, 1e-3f);
    EXPECT_NEAR(view.night[1], 0.505f, 1e-5f);
    // The view gets the lamp factor 1.231 / 1.9 of nightValuesAt multiplied by 1.9.
    EXPECT_NEAR(view.night[2], 1.231f, 1e-3f);
    EXPECT_FLOAT_EQ(view.night[3], 0.5f);
    EXPECT_NEAR(view.shop, 0.90f, 1e-5f);
    const LampMapState& s = lampMapStateOf(*c.grid);
    EXPECT_NE(view.lampMap, 0u);
    EXPECT_EQ(view.lampMap, s.texture);
    EXPECT_FLOAT_EQ(view.lampMapXf[0], s.transform[0]);
    EXPECT_FLOAT_EQ(view.lampHeight[1], 120);
    // The part of the 2048 x 4096 texture that this map fills, as fractions of its width and
    // height.
    EXPECT_FLOAT_EQ(view.lampHeight[2], 128.0f / 2048);
    EXPECT_FLOAT_EQ(view.lampHeight[3], 96.0f / 4096);
    // The pass also stores the night value and the cycle flag in shared state, from where code
    // outside the scene view can read them.
    EXPECT_FLOAT_EQ(vehicleNight01(), 0.5f);
    EXPECT_TRUE(vehicleCycleOn());
    ASSERT_EQ(particles.styles.size(), 1u);
    EXPECT_EQ(particles.styles[0].flags, 0x100);
    EXPECT_EQ(particles.styles[0].material->flags, 0x5300u);
    EXPECT_EQ(particles.styles[0].material->shader, "shaders/particles/particles.shader");

    // Night 0.1: windows only, no street light.
    script::Ref<SkyObj> dusk = c.sky(0.1f, 18.25);
    render::SceneView early = topViewAt(0, 0);
    c.pass(dusk.get(), early);
    EXPECT_EQ(early.night[0], 0.0f);
    EXPECT_EQ(early.night[2], 0.0f);
    // At this night value the lamp strength is 0, so the view gets no lamp map although the pass
    // before made one.
    EXPECT_EQ(early.lampMap, 0u);
}

TEST(NightPass, NoSkyTheUndergroundViewOrAnEmptyMapLightNothing) {
    NightCity c;
    script::Ref<SkyObj> sky = c.sky(0.9f, 23);
    render::SceneView emptyView = topViewAt(0, 0);
    EXPECT_TRUE(c.pass(sky.get(), emptyView).styles.empty()) << "a map without items";
    EXPECT_EQ(vehicleNight01(), 0.0f);

    c.add(kLamp, 20, 20);
    render::SceneView view = topViewAt(0, 0);
    // A value left by an earlier pass: without a sky the pass has to reset it, or vehicles would
    // keep their night lights.
    vehicleNight01() = 0.7f;
    const render::ParticleDrawList none = c.pass(nullptr, view);
    EXPECT_EQ(vehicleNight01(), 0.0f);
    EXPECT_FALSE(vehicleCycleOn());
    EXPECT_TRUE(none.styles.empty());
    EXPECT_EQ(lampMapStateOf(*c.grid).generation, LampMapState::kNone) << "the lamp map is not touched";

    c.ensure();
    // Set after ensure(), because the view mode is kept in the cache that this call makes.
    c.cache().viewMode = 384;
    render::SceneView under = topViewAt(0, 0);
    EXPECT_TRUE(c.pass(sky.get(), under).styles.empty());
    EXPECT_EQ(vehicleNight01(), 0.0f) << "no night lighting underground";
    EXPECT_EQ(under.lampMap, 0u);
    // The view's own lampMap is 0 above, so the map is kept up to date but not handed over.
    EXPECT_NE(lampMapStateOf(*c.grid).texture, 0u) << "but the lamp map is kept";
}

// --- Vehicles' light plan ----------------------------------------------------------------------

// A vehicle at (x, z) heading along +z, with lamps 1.2 apart 0.8 up.
VehicleLightSource carAt(float x, float z, std::int32_t slot, std::uint32_t hash = 0) {
    // The front is at z and the rear 4 behind it. With hash 0 the lamps have the earliest
    // threshold, 0.12, so they are fully on at the night of 0.9 that the plans use by default.
    VehicleLightSource v;
    v.frontPoint = {x, 0, z};
    v.rearPoint = {x, 0, z - 4};
    v.frontDir = {0, 0, 1};
    v.rearDir = {0, 0, 1};
    v.halfWidth = 0.9f;
    v.frontHeight = 0.8f;
    v.rearHeight = 0.9f;
    v.speed = 10;
    v.slot = slot;
    v.hash = hash;
    return v;
}

struct PlanCase {
    // Both states start empty, so nothing blocks a beam until a test fills them in.
    BuiltUpState cells;
    LampMapState lamps;
    render::SceneView view = topViewAt(0, 0);
    VehicleLightPlan plan(const std::vector<VehicleLightSource>& cars, float night = 0.9f, float dt = 0.1f,
                          const std::function<bool(const render::ObjectData&, bool)>& masked = nullptr) {
        // At hour 12 market stands are dark and add no shapes. 7 is the style that the sprites
        // must carry.
        return planVehicleLights(cars, cells, lamps, view, dt, night, 12, 7, masked);
    }
};

// The beam of the vehicle with `slot` after a few passes that let its smoothing settle.
float settledBeamFree(PlanCase& p, const std::vector<VehicleLightSource>& cars, std::size_t which) {
    // The beams' smoothing is kept between passes and starts blocked. Each pass of 0.1 moves it at
    // a rate of 3 x 0.1, so 40 passes bring it well within the tolerance of its goal.
    resetVehicleBeams();
    VehicleLightPlan plan;
    // The last plan counts; the earlier ones just move the smoothing on.
    for (int i = 0; i < 40; ++i) plan = p.plan(cars);
    for (const LightShape& s : plan.shapes)
        if (std::fabs(s.originX - cars[which].frontPoint.x) < 1e-3f && std::fabs(s.originZ - cars[which].frontPoint.z - 0.1f) < 1e-3f)
            return (s.w1 - 3.4f) / 1.4f;
    // No beam starts 0.1 ahead of this vehicle. -1 lies outside the range 0 to 1 of the free
    // value, so it cannot be taken for a blocked beam. The return above solves w1 = 3.4 + 1.4 x
    // free.
    return -1;
}

TEST(VehicleLightPlans, OtherVehiclesAheadBlockTheBeam) {
    PlanCase p;
    struct Case {
        const char* name;
        std::vector<VehicleLightSource> cars;
        float free;
    };
    VehicleLightSource beside = carAt(10, 5, 2);
    // The car at z = 24 has its rear at 20, which is what the beam meets. Ten units to the side is
    // outside the beam's path. In the last case both entries share slot 1, and a vehicle must not
    // block itself.
    const Case cases[] = {
        {"alone", {carAt(0, 0, 1)}, 1.0f},
        {"20 behind another", {carAt(0, 0, 1), carAt(0, 24, 2)}, 0.0f},
        {"10 beside, 5 ahead", {carAt(0, 0, 1), beside}, 1.0f},
        {"its own rear does not count", {carAt(0, 0, 1), carAt(0, 24, 1)}, 1.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(settledBeamFree(p, c.cars, 0), c.free, 1e-3f) << c.name;
}

TEST(VehicleLightPlans, LitStreetsAndHousesAheadBlockTheBeam) {
    PlanCase p;
    // A lamp map of 1.5-unit texels from (-48, -48), red 60 in one texel row.
    p.lamps.width = p.lamps.height = 64;
    // 64 texels of 1.5 make 96 units, from -48 to 48.
    p.lamps.texelX = p.lamps.texelZ = 1.5f;
    p.lamps.transform[0] = p.lamps.transform[1] = -48;
    p.lamps.pixels.assign(64 * 64 * 4, 0);
    auto litRowAt = [&](float z, std::uint8_t red) {
        std::fill(p.lamps.pixels.begin(), p.lamps.pixels.end(), 0);
        // At z = 4 this is 52 / 1.5 = 34.67, so row 34, which covers z from 3 to 4.5.
        const int row = static_cast<int>((z + 48) / 1.5f);
        for (int j = 0; j < 64; ++j) p.lamps.pixels[(static_cast<std::size_t>(row) * 64 + j) * 4 + 2] = red;
    };
    // The front is at -40, near the map's edge, so that points 44 and 50 ahead (z = 4 and z = 10)
    // both lie on the lamp map.
    const std::vector<VehicleLightSource> car = {carAt(0, -40, 1)};
    litRowAt(-40 + 44, 51);
    EXPECT_NEAR(settledBeamFree(p, car, 0), 0.0f, 1e-3f) << "lit within 44";
    litRowAt(-40 + 44, 50);
    EXPECT_NEAR(settledBeamFree(p, car, 0), 1.0f, 1e-3f) << "red 50 is not lit";
    litRowAt(-40 + 50, 255);
    EXPECT_NEAR(settledBeamFree(p, car, 0), 1.0f, 1e-3f) << "lit only beyond 44";
    // Dark again, so that the house alone can shorten the beam in what follows.
    std::fill(p.lamps.pixels.begin(), p.lamps.pixels.end(), 0);

    // A house 8 ahead: the beam is eased toward 0 at 3 dt a pass and stops 1.5 past its wall.
    p.cells.width = p.cells.height = 40;
    // 40 cells of 3 units, from -60 to 60.
    p.cells.originX = p.cells.originZ = -60;
    p.cells.cellSize = 3;
    p.cells.counts.assign(40 * 40, 0);
    p.cells.counts[static_cast<std::size_t>((-32 + 60) / 3) * 40 + 20] = 1;  // z in [-33, -30), x in [0, 3)
    // The steps above left the beam fully free; a new start is needed to see the first pass of the
    // easing.
    resetVehicleBeams();
    VehicleLightPlan first = p.plan(car);
    ASSERT_EQ(first.shapes.size(), 1u);
    EXPECT_NEAR(first.shapes[0].w1, 3.4f, 1e-5f) << "new vehicles start blocked";
    // The cell begins at z = -33 and the front is at -40, hence 7. The length follows the wall at
    // once, while the width goes through the smoothing.
    EXPECT_NEAR(first.shapes[0].length, 8.5f, 1e-4f) << "first built-up cell 7 ahead, plus 1.5";
    // With the house gone the goal is a free beam, but one pass may cover only part of the way.
    p.cells.counts.assign(40 * 40, 0);
    const VehicleLightPlan second = p.plan(car);
    EXPECT_NEAR(second.shapes[0].w1, 3.4f + 1.4f * 0.3f, 1e-5f) << "free eased up by 3 x 0.1";
}

TEST(VehicleLightPlans, StrengthFadesWithDistanceAndWindowEdge) {
    PlanCase p;
    // No time passes (dt 0): the beam-free value stays 0, so the strength is fe x level x fd.
    auto strength = [&](float x, float z) {
        resetVehicleBeams();
        // With no time passing, the blocked start value cannot change, so the distance and the
        // window's edge are all that alters the strength.
        const VehicleLightPlan plan = p.plan({carAt(x, z, 1)}, 0.9f, 0.0f);
        // A beam that has faded out is left out of the plan, so an empty list reads as strength 0.
        return plan.shapes.empty() ? 0.0f : plan.shapes[0].intensity;
    };
    EXPECT_NEAR(strength(0, 0), 1.0f, 1e-6f);
    // 600 below the eye: fd = smoothstep(50 / 130); none at 650.
    p.view = topViewAt(0, 0, 600);
    // The eye's height is its distance here, as it is right above the car.
    EXPECT_NEAR(strength(0, 0), 0.33f, 1e-4f);
    p.view = topViewAt(0, 0, 650);
    EXPECT_EQ(strength(0, 0), 0.0f);
    // 60 inside the left edge of the window (-480, -480): fe = smoothstep(0.4) = 0.352.
    p.view = topViewAt(0, 0);
    EXPECT_NEAR(strength(-420, 0), 0.352f, 1e-4f);
    // This car is 35 inside the edge at -480, where the fade has reached 0. The light must be gone
    // before the border, or it would be cut off there.
    EXPECT_EQ(strength(-445, 0), 0.0f) << "within 40 of the edge";
}

TEST(VehicleLightPlans, SpritesLevelsAndMasks) {
    PlanCase p;
    resetVehicleBeams();
    const std::vector<VehicleLightSource> car = {carAt(0, 0, 1)};
    VehicleLightPlan night = p.plan(car, 0.9f, 0.0f);
    // Two front lamps come first, then two rear ones; the indices below rely on that order.
    ASSERT_EQ(night.sprites.size(), 4u);
    EXPECT_EQ(night.sprites[0].color, 0xFFFFF4E0u);
    EXPECT_EQ(night.sprites[0].style, 7);
    EXPECT_NEAR(night.sprites[0].position.x, -0.612f, 1e-5f) << "0.68 x 0.9 to the side";
    EXPECT_NEAR(night.sprites[0].position.y, 0.8f, 1e-5f);
    EXPECT_NEAR(night.sprites[0].position.z, 0.04f, 1e-5f);
    EXPECT_FLOAT_EQ(night.sprites[0].size, 0.32f);
    // The top byte is the alpha: 0.7 x 255 = 178.5 becomes 179, which is B3.
    EXPECT_EQ(night.sprites[2].color, 0xB3FF1E0Cu) << "moving: 0.7 of full, 178.5 rounded";
    EXPECT_FLOAT_EQ(night.sprites[2].size, 0.2f);
    // The rear is at z = -4, and the sprite sits 0.04 behind it so that the body does not hide it;
    // the front one is the same distance ahead.
    EXPECT_NEAR(night.sprites[2].position.z, -4.04f, 1e-5f);

    EXPECT_TRUE(p.plan(car, 0.12f).sprites.empty()) << "night 0.12: every vehicle still off";
    EXPECT_TRUE(p.plan(car, 0.12f).shapes.empty());

    // A front unit with lamp masks draws no front sprites, but still its beam.
    render::ObjectData model;
    VehicleLightSource masked = car[0];
    masked.frontModel = &model;
    masked.speed = 0;
    // The callback tells whether a model has lamp masks at the given end (true for the rear). Here
    // just the front has them. The rear unit has no model, so its sprites stay.
    const VehicleLightPlan m = p.plan({masked}, 0.9f, 0.1f, [](const render::ObjectData&, bool rear) { return !rear; });
    ASSERT_EQ(m.sprites.size(), 2u);
    EXPECT_EQ(m.sprites[0].color, 0xFFFF1E0Cu) << "standing: rear lamps at full";
    EXPECT_FLOAT_EQ(m.sprites[0].size, 0.28f);
    EXPECT_EQ(m.shapes.size(), 1u);

    // A model with lamp masks at its rear end only, as first and last unit: the first unit leads
    // with its front end (a reversed one with its rear), the last trails with its rear end (a
    // reversed one with its front). A masked end draws no sprites.
    struct EndCase {
        const char* name;
        bool frontReversed, rearReversed;
        std::vector<std::uint32_t> colors;
    };
    // Traced: unreversed, the first unit shows its unmasked front and the last its masked rear, so
    // two white sprites. With the first reversed both ends shown are masked rears. With the last
    // reversed both are unmasked fronts, so two white and two red.
    const EndCase ends[] = {
        {"neither reversed: front sprites only", false, false, {0xFFFFF4E0u, 0xFFFFF4E0u}},
        {"first reversed: none", true, false, {}},
        {"last reversed: both ends", false, true, {0xFFFFF4E0u, 0xFFFFF4E0u, 0xFFFF1E0Cu, 0xFFFF1E0Cu}},
    };
    for (const EndCase& e : ends) {
        SCOPED_TRACE(e.name);
        // The copy keeps speed 0, so the expected red has full alpha.
        VehicleLightSource train = masked;
        train.rearModel = &model;
        train.frontReversed = e.frontReversed ? 1 : 0;
        train.rearReversed = e.rearReversed ? 1 : 0;
        const VehicleLightPlan t = p.plan({train}, 0.9f, 0.1f, [](const render::ObjectData&, bool rear) { return rear; });
        std::vector<std::uint32_t> colors;
        for (const auto& s : t.sprites) colors.push_back(s.color);
        EXPECT_EQ(colors, e.colors);
    }

    // Out of view: no sprites.
    p.view = topViewAt(0, 0);
    EXPECT_TRUE(p.plan({carAt(400, 400, 1)}).sprites.empty());
}

TEST(VehicleLightPlans, MarketStandsAndSignalLampsAddDiscs) {
    PlanCase p;
    // The stand's curve is near 0.88 at 7:00, far above this key's ramp, so the stand is fully on
    // and its intensity is the plain factor 0.75.
    p.cells.marketLights = {MarketLight{10, 2, 10, 3.6f, 0, 4}};  // key 0: threshold 0.1
    VehicleLightPlan morning = planVehicleLights({}, p.cells, p.lamps, p.view, 0.1f, 0.9f, 7, 0, nullptr);
    ASSERT_EQ(morning.shapes.size(), 1u);
    const LightShape& d = morning.shapes[0];
    // A length of 0 marks a disc, with w0 as its radius.
    EXPECT_EQ(d.length, 0);
    EXPECT_FLOAT_EQ(d.w0, 3.6f);
    EXPECT_FLOAT_EQ(d.intensity, 0.75f);
    EXPECT_FLOAT_EQ(d.height, 1.4f);
    EXPECT_EQ(d.warm, 1);
    EXPECT_TRUE(planVehicleLights({}, p.cells, p.lamps, p.view, 0.1f, 0.9f, 12, 0, nullptr).shapes.empty())
        << "no market light at noon";

    p.cells.marketLights.clear();
    // The third lamp is 2 units inside the window's edge at -480, less than its radius of 3.2. Its
    // disc would be cut off, so it is dropped.
    extraNightLights() = {ExtraNightLight{5, 4, 5, 3.2f, 0.32f, 1}, ExtraNightLight{-6, 4, 5, 3.2f, 0.32f, 0},
                          ExtraNightLight{-478, 4, 0, 3.2f, 0.32f, 1}};
    const VehicleLightPlan signals = planVehicleLights({}, p.cells, p.lamps, p.view, 0.1f, 0.25f, 12, 0, nullptr);
    // Cleared before the assertions: a failing ASSERT leaves the test at once, and the shared list
    // would carry the lamps into the next one.
    extraNightLights().clear();
    ASSERT_EQ(signals.shapes.size(), 2u) << "the third is within its radius of the window's edge";
    EXPECT_NEAR(signals.shapes[0].intensity, 0.32f * 0.5f, 1e-6f) << "dusk ramp at night 0.25";
    EXPECT_EQ(signals.shapes[0].warm, 1);
    // The last field of the extra light is passed on to the shape, here for the lamp that is not
    // warm.
    EXPECT_EQ(signals.shapes[1].warm, 0);
}

// --- The render on the recording device --------------------------------------------------------

TEST(VehicleLightRender, OneDrawIntoTheLowerHalfAndTheViewPointsAtIt) {
    test::DisplayWorld w;
    render::SceneView view;
    LightShape disc;
    disc.originX = 10;
    disc.originZ = 20;
    disc.w0 = 3.2f;
    disc.intensity = 1;
    disc.height = 25;
    // A second shape at another height, to show that the base follows the lower one and that both
    // go into one draw.
    LightShape high = disc;
    high.height = 40;
    ASSERT_TRUE(renderVehicleLights(*w.display, {disc, high}, -470, -460, view));
    render::RenderTarget* target = lightMapTarget(*w.display);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(w.device->draws.size(), 1u);
    const auto& draw = w.device->draws[0];
    EXPECT_EQ(draw.framebuffer, target->framebuffer);
    // The scissor keeps the draw, and any clear it covers, out of rows 2048 and up, where the lamp
    // map is stored.
    EXPECT_EQ(std::vector<int>(draw.scissor, draw.scissor + 4), (std::vector<int>{0, 0, 2048, 2048}));
    EXPECT_EQ(draw.blendSrc, 1);
    // Both factors are one, so overlapping lights add up and do not replace each other.
    EXPECT_EQ(draw.blendDst, 1);
    // Two shapes, each a quad of two triangles: 2 x 6 indices.
    EXPECT_EQ(draw.indices.size(), 12u);
    EXPECT_EQ(view.carMap, target->color);
    EXPECT_FLOAT_EQ(view.carMapXf[0], -470);
    // The inverse of the window's width, which turns world units from the origin into 0 to 1
    // across the window.
    EXPECT_FLOAT_EQ(view.carMapXf[2], 1.0f / 960);
    EXPECT_FLOAT_EQ(view.carLight[0], 16) << "heights 25 and 40: base 16";
    EXPECT_FLOAT_EQ(view.carLight[2], 3.2f);
}

// The pass stays off for the rest of a process once it failed: the failure runs in a child.
TEST(VehicleLightRender, DISABLED_AFailedBuild) {
    if (!test::isChildProcess()) return;
    NightCity c;
    // Makes the recording device refuse a program whose text contains this name, as a driver would
    // with a shader it cannot compile.
    c.world.device->failBuildText = "lightShapeA";
    render::SceneView view;
    LightShape disc;
    disc.w0 = 3;
    disc.intensity = 1;
    const std::string log = test::logOf([&] {
        std::printf("render %d\n", renderVehicleLights(*c.display, {disc}, 0, 0, view) ? 1 : 0);
        // The second call shows that the pass does not try and warn again.
        std::printf("render %d\n", renderVehicleLights(*c.display, {disc}, 0, 0, view) ? 1 : 0);
    });
    std::printf("%scar map %u\n", log.c_str(), view.carMap);
    PlanCase p;
    // The plan does not depend on the render, so the vehicle still gets its four sprites.
    std::printf("sprites %zu\n", p.plan({carAt(0, 0, 1)}).sprites.size());
}

TEST(VehicleLightRender, AProgramThatDoesNotBuildWarnsOnceAndSpritesStillCome) {
    const test::ChildResult r = test::runTestInChild("VehicleLightRender.DISABLED_AFailedBuild", {});
    EXPECT_THAT(r.out, HasSubstr("[warn] night lights: the vehicles' light map pass is not available (0:1(1): error: "
                                 "injected failure)"));
    // The first and the last match are at the same place, so the warning occurs once; the check
    // above makes sure that it occurs at all.
    EXPECT_EQ(r.out.find("not available"), r.out.rfind("not available")) << "once";
    EXPECT_THAT(r.out, Not(HasSubstr("render 1")));
    // The view must not point at a texture that was not drawn.
    EXPECT_THAT(r.out, HasSubstr("car map 0\n"));
    EXPECT_THAT(r.out, HasSubstr("sprites 4\n"));
}

} // namespace
} // namespace vesk::engine
