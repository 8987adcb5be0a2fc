// Traffic-light glows: lamp layouts read from a model's texture, junctions and phases, the signal
// cycle, sprite culling and night points, and the per-map item list on a fixture grid.
#include "engine/map/grid_object.h"
#include "engine/map/item_stamps.h"
#include "engine/maprender/traffic_lights.h"
#include "engine/night/lights.h"
#include "engine/scene/camera.h"
#include "render/image.h"
#include "tests/engine/display_world.h"
#include "tests/engine/terrain_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/dds_builder.h"
#include "tests/support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using ::testing::HasSubstr;

// --- Lamp layouts -----------------------------------------------------------------------------

struct Rgb {
    uint8_t r, g, b;
};
// Grey has three equal channels, so it stands for housing that belongs to no lamp. kAmber and
// kGreen equal the sprite colours expected further down (0xFFFFB414 is 255, 180, 20 and 0xFF28FF6E
// is 40, 255, 110), but kRed does not: the red sprite is 0xFFFF2A14.
constexpr Rgb kRed{255, 0, 0}, kAmber{255, 180, 20}, kGreen{40, 255, 110}, kGrey{128, 128, 128};

// A 16 x 12 texture: rows 0-2 red, 3-5 amber, 6-8 green, 9-11 grey; `greenTexels` limits how many
// texels of row 6 are green (the rest of the green rows grey) when not negative.
std::vector<uint8_t> signalTexture(int greenTexels = -1) {
    std::vector<uint8_t> bgra;
    for (int row = 0; row < 12; ++row) {
        for (int col = 0; col < 16; ++col) {
            Rgb c = row < 3 ? kRed : row < 6 ? kAmber : row < 9 ? kGreen : kGrey;
            // With greenTexels = 3, row 6 keeps columns 0 to 2 and rows 7 and 8 turn grey, which
            // leaves the 3 green texels of the "48/48/3" log line. The default of -1 skips this
            // and keeps 3 x 16 = 48.
            if (greenTexels >= 0 && row >= 6 && row < 9 && (row > 6 || col >= greenTexels)) c = kGrey;
            bgra.insert(bgra.end(), {c.b, c.g, c.r, 255});
        }
    }
    test::DdsShape shape;
    shape.width = 16;
    shape.height = 12;
    return test::buildDds(shape, bgra);
}

// A signal head: one quad facing +x at x = 0.3, y from 3.4 (v = 1) to 4.6 (v = 0), z from 0.4
// (u = 0) to 0.6 (u = 1), textured with `texture`; a second quad facing -x that must be ignored.
render::ObjectData signalModel(const std::string& texture) {
    render::ObjectData model;
    model.name = "signal";
    render::MeshData& m = model.mesh;
    auto vertex = [&](float x, float y, float z, float nx, float u, float v) {
        m.positions.insert(m.positions.end(), {x, y, z});
        m.normals.insert(m.normals.end(), {nx, 0.0f, 0.0f});
        m.uv0.insert(m.uv0.end(), {u, v});
    };
    // Twelve rows over 1.2 units of height give 0.1 per row, and sixteen columns over 0.2 units
    // give 0.0125 per column. Rows 0 to 2 centre 1.5 rows down, so red sits at y = 4.6 - 0.15 =
    // 4.45; amber and green follow at 4.15 and 3.85, and the columns centre on z = 0.5.
    vertex(0.3f, 4.6f, 0.4f, 1, 0, 0);
    vertex(0.3f, 4.6f, 0.6f, 1, 1, 0);
    vertex(0.3f, 3.4f, 0.6f, 1, 1, 1);
    vertex(0.3f, 3.4f, 0.4f, 1, 0, 1);
    // The reverse side repeats the front's texture coordinates, so the texture cannot tell the two
    // apart; the sign of the normal and of x can.
    vertex(-0.3f, 4.6f, 0.4f, -1, 0, 0);
    vertex(-0.3f, 4.6f, 0.6f, -1, 1, 0);
    vertex(-0.3f, 3.4f, 0.6f, -1, 1, 1);
    // Vertices 4, 5 and 6 form one triangle on the reverse side. The single part below spans all
    // nine indices, so the analysis meets both sides and has to choose between them itself.
    m.indices = {0, 1, 2, 0, 2, 3, 4, 5, 6};
    render::MeshPart part;
    part.indexCount = 9;
    m.parts.push_back(part);
    render::MaterialDef material;
    material.textures = {texture};
    model.materials.push_back(material);
    return model;
}

// Runs the analysis on a full texture, one with too little green and one that does not exist. Too
// few texels of one colour send all three lamps to the default layout, not just the green one:
// few-green still has 48 red and 48 amber texels, yet its red lamp is expected at the default
// place.
TEST(LampLayouts, LampsAreFoundOnTheTextureOrTakenByDefault) {
    test::GuiWorld w(false);
    w.put("textures/signal.dds", signalTexture());
    w.put("textures/few-green.dds", signalTexture(3));
    struct Case {
        const char* texture;
        const char* line;
    };
    const Case cases[] = {
        {"textures/signal.dds",
         "traffic lights: signal: lamps from the texture (red 0.33 4.45 0.50 r 0.14, amber 0.33 4.15 0.50, "
         "green 0.33 3.85 0.50; 48/48/48 texels)"},
        {"textures/few-green.dds",
         "traffic lights: signal: lamps by default (red 0.43 4.19 -0.16 r 0.14, amber 0.43 3.82 -0.16, "
         "green 0.43 3.45 -0.16; 48/48/3 texels)"},
        {"textures/missing.dds",
         "traffic lights: signal: lamps by default (red 0.43 4.19 -0.16 r 0.14, amber 0.43 3.82 -0.16, "
         "green 0.43 3.45 -0.16; 0/0/0 texels)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texture);
        LampLayout layout;
        const std::string log = test::logOf([&] { layout = analyseLampLayout(*w.vm, signalModel(c.texture)); });
        EXPECT_THAT(log, HasSubstr(std::string("[info] ") + c.line + "\n"));
        // The expected flag is read from the expected log line, so the wording in the table and
        // the returned layout cannot drift apart unnoticed.
        EXPECT_EQ(layout.fromTexture, std::string(c.line).find("from the texture") != std::string::npos);
        if (layout.fromTexture) {
            EXPECT_NEAR(layout.red.y, 4.45f, 1e-4f);
            EXPECT_NEAR(layout.green.z, 0.5f, 1e-4f);
            // Three rows 0.1 apart and sixteen columns 0.0125 apart: sqrt(2 (var y + var z)).
            const double spread = std::sqrt(2.0 * (0.02 / 3.0 + 0.0125 * 0.0125 * 255.0 / 12.0));
            // Three rows have variance 0.1 x 0.1 x 2 / 3, and sixteen evenly spaced columns have
            // step squared x (16 x 16 - 1) / 12. The result is about 0.1413, so the tolerance of
            // 1e-4 still separates it from the default radius of 0.14, although the log prints
            // both as 0.14.
            EXPECT_NEAR(layout.amberRadius, spread, 1e-4);
        } else {
            EXPECT_FLOAT_EQ(layout.red.y, 4.19f);
            EXPECT_FLOAT_EQ(layout.amberRadius, 0.14f);
        }
    }
}

// --- Junctions and phases ---------------------------------------------------------------------

// A light at (x, z) facing along (fx, fz), without a model (the default layout).
TrafficLightItem light(float x, float z, float fx, float fz, uint32_t item) {
    TrafficLightItem l;
    // Elements 0 to 2 hold the model's x axis in the world, which is the facing, and 8 to 10 its z
    // axis, a quarter turn from it. (fx, fz) must have length 1, or the lamp offsets would be
    // scaled along with the turn.
    l.transform.m[0] = fx;
    l.transform.m[2] = fz;
    l.transform.m[8] = -fz;
    l.transform.m[10] = fx;
    l.transform.m[12] = x;
    l.transform.m[14] = z;
    l.position = {x, 0, z};
    l.facing = {fx, 0, fz};
    l.item = item;
    return l;
}

std::vector<TrafficLamp> lampsOf(const std::vector<TrafficLightItem>& items) {
    test::GuiWorld w(false);
    bool missing = false;
    std::vector<TrafficLamp> lamps = trafficLamps(*w.vm, items, missing);
    // The flag reports that at least one layout had no model to read, which is what lets the map
    // code try again later. These tests check positions and phases alone, so the default layout is
    // enough.
    EXPECT_TRUE(missing) << "items without a model take the default layout";
    return lamps;
}

TEST(TrafficJunctions, LightsLessThanThirtyApartShareAJunction) {
    struct Case {
        const char* name;
        std::vector<TrafficLightItem> items;
        bool sameAsFirst;  // the last light shares the first one's offset
    };
    // In the third case the ends are 31 apart but the middle light is 15 from one and 16 from the
    // other, so membership passes along a chain. In the last case the steps of 20 and 21 make a
    // distance of exactly 29, while a limit on the sum of the steps would split the pair.
    const Case cases[] = {
        {"29 apart", {light(1.5f, 0, 1, 0, 0), light(30.5f, 0, 1, 0, 1)}, true},
        {"31 apart", {light(1.5f, 0, 1, 0, 0), light(32.5f, 0, 1, 0, 1)}, false},
        {"31 apart, linked by a third", {light(1.5f, 0, 1, 0, 0), light(16.5f, 0, 1, 0, 1), light(32.5f, 0, 1, 0, 2)},
         true},
        {"29 apart across cells diagonally", {light(31.0f, 31.0f, 1, 0, 0), light(51.0f, 52.0f, 1, 0, 1)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TrafficLamp> lamps = lampsOf(c.items);
        ASSERT_EQ(lamps.size(), c.items.size());
        // The first light seeds its junction: its offset is -(x dx + z dz) / 12 along its own facing.
        const float seed = std::fmod(-(c.items[0].position.x) / 12.0f + 40.0f, 40.0f);
        // For x = 1.5 the seed is -0.125 + 40 = 39.875; adding 40 before fmod moves the negative
        // value into the cycle. The z term is left out because the lights in the table face +x.
        EXPECT_NEAR(lamps[0].phaseOffset, seed, 1e-4f);
        if (c.sameAsFirst) {
            // The last light takes the seed's offset and not one from its own place: at x = 30.5
            // its own would be about 37.46 against 39.875.
            EXPECT_FLOAT_EQ(lamps.back().phaseOffset, lamps[0].phaseOffset);
        } else {
            // A light in a junction of its own is a seed too, so the same formula applies at its
            // own x: for 32.5 that is about 37.29.
            EXPECT_NEAR(lamps.back().phaseOffset, std::fmod(-(c.items.back().position.x) / 12.0f + 40.0f, 40.0f), 1e-4f);
        }
    }
}

// Puts five lights in one junction and compares each with the seed. The split depends on the size
// of the cosine between the facings and not its sign, so a light turned right round shares the
// seed's phase, while one across gets half of the 40 second cycle.
TEST(TrafficJunctions, CrossingLightsRunTwentySecondsLaterAndParallelOnesTogether) {
    const std::vector<TrafficLamp> lamps = lampsOf({
        light(0, 0, 1, 0, 0),        // the seed, facing +x
        light(10, 0, -1, 0, 1),      // facing the other way along the same axis
        light(0, 10, 0, 1, 2),       // across
        light(10, 10, 0.6f, 0.8f, 3),  // |cos| 0.6: across
        light(5, 5, 0.8f, 0.6f, 4),  // |cos| 0.8: along
    });
    ASSERT_EQ(lamps.size(), 5u);
    EXPECT_FLOAT_EQ(lamps[0].phaseOffset, 0.0f);
    // The light stands 10 units along the axis and still gets 0, since a light that is not the
    // seed takes no delay from its own position.
    EXPECT_FLOAT_EQ(lamps[1].phaseOffset, 0.0f);
    EXPECT_FLOAT_EQ(lamps[2].phaseOffset, 20.0f);
    EXPECT_FLOAT_EQ(lamps[3].phaseOffset, 20.0f);
    EXPECT_FLOAT_EQ(lamps[4].phaseOffset, 0.0f);
    // Facings are normalised in the x-z plane; lamps sit where the default layout puts them.
    EXPECT_FLOAT_EQ(lamps[3].facing.x, 0.6f);
    // Facing -x is a half turn, so the default red lamp at (0.43, 4.19, -0.16) has both x and z
    // negated before the position is added: 10 - 0.43 and 0 + 0.16.
    EXPECT_NEAR(lamps[1].red.x, 10 - 0.43f, 1e-5f);
    EXPECT_NEAR(lamps[1].red.y, 4.19f, 1e-5f);
    EXPECT_NEAR(lamps[1].red.z, 0.16f, 1e-5f);
}

// Probes each boundary from both sides: a phase belongs to the stage that starts there, so 16 is
// already amber and 15.99 still green. The stages add up to 16 + 3 + 20 + 1 = 40 seconds.
TEST(TrafficCycle, GreenSixteenAmberThreeRedTwentyThenRedWithAmberOne) {
    struct Case {
        float phase;
        // The values are bits and can be combined: 3 at phase 39 means red and amber together.
        int lit;  // 1 red, 2 amber, 4 green
    };
    for (const Case c : {Case{0, 4}, Case{15.99f, 4}, Case{16, 2}, Case{18.99f, 2}, Case{19, 1}, Case{38.99f, 1},
                         Case{39, 3}, Case{39.99f, 3}}) {
        EXPECT_EQ(litTrafficLamps(c.phase), c.lit) << "at " << c.phase;
    }
}

// --- Sprites and night points ------------------------------------------------------------------

// A view from (0, 5, 0) down -z, 60 degrees, square, far plane 2000.
render::SceneView frontView() {
    render::SceneView v;
    // The view looks straight along -z, so clip w equals the distance ahead: a lamp at z = -50 has
    // w = 50. The distances in the test below rely on this.
    v.view = lookAtMatrix({0, 5, 0}, {0, 5, -1}, {0, 1, 0});
    v.proj = perspectiveMatrix(60, 1, 1, 2000);
    v.eye = {0, 5, 0};
    return v;
}

TrafficLamp lampAt(float x, float z, float fx, float fz, float phaseOffset = 0) {
    TrafficLamp l;
    l.position = {x, 0, z};
    // Heights and radii differ from lamp to lamp, so a sprite's position and size reveal which
    // lamp it was made from.
    l.red = {x, 5.4f, z};
    l.amber = {x, 5, z};
    l.green = {x, 4.6f, z};
    l.redRadius = 0.2f, l.amberRadius = 0.14f, l.greenRadius = 0.1f;
    l.facing = {fx, 0, fz};
    l.phaseOffset = phaseOffset;
    return l;
}

// Sprites and night points are culled by separate rules, and the table covers all four
// combinations. A lamp behind the camera or outside the view still lights the ground near the eye,
// whereas one 600 ahead is drawn but is too far away to add a night point.
TEST(TrafficSprites, OnlyLampsInViewFacingTheEyeGetSpritesWhileNearOnesLightTheNight) {
    struct Case {
        const char* name;
        TrafficLamp lamp;
        bool sprite;
        bool nightPoint;
    };
    // A 60 degree view scales x by about 1.732. At x = 29.5 that gives 51.1 against a limit of
    // 1.05 x 50 = 52.5, so the lamp is kept; at x = 200 it gives about 346 and is culled. The
    // margin beyond w itself lets a glow reach in from just outside the edge. A lamp seen exactly
    // from the side still counts as facing the eye.
    const Case cases[] = {
        {"ahead, facing the eye", lampAt(0, -50, 0, 1), true, true},
        {"behind the camera", lampAt(0, 30, 0, 1), false, true},
        {"beside the eye (w below 0.1)", lampAt(3, -0.05f, 0, 1), false, true},
        {"beyond clip w 900", lampAt(0, -950, 0, 1), false, false},
        {"within w 900 but beyond 420", lampAt(0, -600, 0, 1), true, false},
        {"outside the view on x", lampAt(200, -50, 0, 1), false, true},
        {"just inside 1.05 w on x", lampAt(29.5f, -50, 0, 1), true, true},
        {"facing away", lampAt(0, -50, 0, -1), false, true},
        {"facing sideways", lampAt(0, -50, 1, 0), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        render::ParticleDrawList list;
        std::vector<ExtraNightLight> lights;
        appendTrafficLampSprites({c.lamp}, 0, 0.5f, frontView(), 3, list, lights);
        ASSERT_EQ(list.particles.size(), c.sprite ? 1u : 0u);
        if (c.sprite) {
            const render::ParticleSprite& s = list.particles[0];
            EXPECT_EQ(s.color, 0xFF28FF6Eu) << "green at phase 0";
            EXPECT_EQ(s.style, 3);
            EXPECT_FLOAT_EQ(s.position.y, 4.6f);
            // The size is the lamp's radius x 1.6 x (1 + night): 0.1 x 1.6 x 1.5 = 0.24 at night
            // 0.5.
            EXPECT_FLOAT_EQ(s.size, 0.1f * 1.6f * 1.5f);
        }
        ASSERT_EQ(lights.size(), c.nightPoint ? 1u : 0u);
        if (c.nightPoint) {
            // The night point lies 1.6 in front of the lamp along its facing, not at the post.
            EXPECT_FLOAT_EQ(lights[0].x, c.lamp.position.x + 1.6f * c.lamp.facing.x);
            EXPECT_FLOAT_EQ(lights[0].z, c.lamp.position.z + 1.6f * c.lamp.facing.z);
            EXPECT_FLOAT_EQ(lights[0].radius, 3.2f);
            EXPECT_FLOAT_EQ(lights[0].intensity, 0.32f);
            EXPECT_FLOAT_EQ(lights[0].state, 0.0f);
        }
    }
}

TEST(TrafficSprites, PhasesChooseTheLampsAndNightDoublesTheSize) {
    const TrafficLamp lamp = lampAt(0, -50, 0, 1, 10);
    struct Case {
        float time;
        std::vector<uint32_t> colours;
        float state;
    };
    const Case cases[] = {
        {0, {0xFF28FF6Eu}, 0},                 // phase 10
        {7, {0xFFFFB414u}, 1},                 // phase 17
        {20, {0xFFFF2A14u}, 1},                // phase 30
        {29.5f, {0xFFFF2A14u, 0xFFFFB414u}, 1},  // phase 39.5
        {30.5f, {0xFF28FF6Eu}, 0},             // phase 0.5 of the next cycle
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("time " + std::to_string(c.time));
        render::ParticleDrawList list;
        std::vector<ExtraNightLight> lights;
        appendTrafficLampSprites({lamp}, c.time, 1.0f, frontView(), 0, list, lights);
        std::vector<uint32_t> colours;
        for (const auto& s : list.particles) colours.push_back(s.color);
        // The order counts too: red is appended before amber when both are lit.
        EXPECT_EQ(colours, c.colours);
        // One night point is made per light, not per lit lamp, so phase 39.5 gives two sprites but
        // a single point. Its state is 0 while green is lit and 1 in the other stages.
        ASSERT_EQ(lights.size(), 1u);
        EXPECT_EQ(lights[0].state, c.state);
    }
    render::ParticleDrawList day, night;
    std::vector<ExtraNightLight> dayLights, nightLights;
    appendTrafficLampSprites({lamp}, 0, 0.0f, frontView(), 0, day, dayLights);
    appendTrafficLampSprites({lamp}, 0, 1.0f, frontView(), 0, night, nightLights);
    ASSERT_EQ(day.particles.size(), 1u);
    ASSERT_EQ(night.particles.size(), 1u);
    EXPECT_FLOAT_EQ(day.particles[0].size, 0.1f * 1.6f);
    EXPECT_FLOAT_EQ(night.particles[0].size, 0.1f * 3.2f);
    EXPECT_TRUE(dayLights.empty()) << "no night points by day";
}

TEST(TrafficGlow, TheSpriteIsARoundGlowWithAnAveragedMipChain) {
    const render::Image image = trafficGlowImage();
    ASSERT_EQ(image.mipCount, 7);
    // Halving 64 down to 1 takes seven levels, and the last is a single texel of 4 bytes.
    ASSERT_EQ(image.levels.size(), 7u);
    EXPECT_EQ(image.levels[6].size(), 4u);
    const Bytes& top = image.levels[0];
    auto alpha = [&](int row, int col) { return top[static_cast<size_t>(row * 64 + col) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0) << "outside the circle";
    // The middle texels lie 0.015625 off the centre on both axes. The formula below gives about
    // 1.19 there, so the value has to be clamped before it is stored in a byte.
    EXPECT_EQ(alpha(32, 32), 255) << "the centre saturates";
    // The corner has zero alpha but keeps a full colour channel; the shape is carried by alpha.
    EXPECT_EQ(top[0], 255);
    // Row 32, column 48: x = 0.515625, y = 0.015625.
    const double q = 0.515625 * 0.515625 + 0.015625 * 0.015625;
    // Texel centres map to -1 to 1, so column 48 is 48.5 / 32 - 1 = 0.515625. Here q is about
    // 0.266 and the alpha about 0.116, which is stored as 30.
    const double a = (0.95 * std::exp(-9 * q) + 0.25 * std::exp(-2.5 * q)) * (1 - q) * (1 - q);
    EXPECT_EQ(alpha(32, 48), std::lround(255 * a));
    const Bytes& second = image.levels[1];
    const int sum = alpha(40, 40) + alpha(40, 41) + alpha(41, 40) + alpha(41, 41);
    // Texel (20, 20) of the 32 wide level covers rows and columns 40 and 41 of the top one. Adding
    // 2 before dividing by 4 rounds to the nearest value instead of down.
    EXPECT_EQ(second[static_cast<size_t>(20 * 32 + 20) * 4 + 3], (sum + 2) / 4);
}

// --- The map's lights ---------------------------------------------------------------------------

constexpr float kCell = 3.0f;

// A 64 x 64 map (one division centred at (96, 96)) whose template 0 is a traffic light (the
// signal model) and template 1 a house; itemDivision is replaced by one that counts its calls.
struct LightsWorld : test::DisplayWorld {
    script::ClassInfo gridClass{"gsGrid"};
    test::ModelHolder models;
    // Collecting a light asks for its division, so the calls counted per item show which items
    // were collected again and which came from the kept list.
    std::map<uint32_t, int> divisionCalls;
    std::shared_ptr<GridData> map;
    std::shared_ptr<TerrainCache> cache;

    LightsWorld() {
        gui.put("textures/signal.dds", signalTexture());
        map = std::make_shared<GridData>(test::flatMap(64, 64, 6));
        map->templateNames = {"signal", "house"};
        DrawTemplate signal = test::drawTemplate(1, 1), house = test::drawTemplate(1, 1);
        ObjectObj* signalObject = models.make(signalModel("textures/signal.dds"));
        signalObject->modelPath = "objects/traffic-lights/signal.object";
        signal.object = signalObject;
        ObjectObj* houseObject = models.make(render::ObjectData{});
        houseObject->modelPath = "objects/houses/house.object";
        house.object = houseObject;
        cache = std::make_shared<TerrainCache>();
        test::layoutCache(*cache, *map, {signal, house});
        // 64 cells of 3 units make 192, so the single division is centred at 96 on both axes.
        cache->divisions[0].transform.m[12] = 96;
        cache->divisions[0].transform.m[14] = 96;
        // The hook is global and captures this object, so the destructor has to clear it;
        // otherwise a later test would call into a destroyed fixture.
        itemDivisionOverride = [this](const GridData&, const TerrainCache&, uint32_t item) {
            ++divisionCalls[item];
            return 0;
        };
        // The night value is shared by the whole process, so it is set to day here rather than
        // inherited from an earlier test.
        vehicleNight01() = 0.0f;
    }
    ~LightsWorld() { itemDivisionOverride = nullptr; }

    void attach(GridObj& grid) {
        // The grid shares the map and the cache with the fixture, so tests edit w.map directly and
        // then have to announce the change with recordItemChanges.
        grid.data = map;
        grid.renderCache = cache;
        grid.mapGeneration = 1;
    }
    // A view from high above the map's centre looking down, seeing all of it.
    static render::SceneView topView() {
        render::SceneView v;
        v.view = lookAtMatrix({96, 300, 140}, {96, 0, 96}, {0, 1, 0});
        v.proj = perspectiveMatrix(60, 1, 1, 2000);
        return v;
    }
    render::ParticleDrawList draw(GridObj& grid) {
        render::ParticleDrawList list;
        std::vector<GridObj*> maps = {&grid};
        addTrafficLights(*display, vm, maps, topView(), list);
        return list;
    }
};

// World position of a 1 x 1 item at cell (x, z).
float cellCentre(int cell) { return (static_cast<float>(cell) + 0.5f) * kCell; }

TEST(TrafficLightMaps, TrafficLightItemsAreCollectedWithTheirPlacementAndLampsFromTheTexture) {
    LightsWorld w;
    w.map->items = {test::mapItem(0, 10, 20, 1), test::mapItem(1, 11, 20), test::mapItem(0, 12, 22, 1),
                    test::mapItem(0, 40, 40, 1)};
    w.map->items[3].removed = true;
    script::Ref<GridObj> grid(new GridObj(&w.gridClass));
    w.attach(*grid);
    render::ParticleDrawList list;
    const std::string log = test::logOf([&] { list = w.draw(*grid); });
    EXPECT_THAT(log, HasSubstr("traffic lights: signal: lamps from the texture"));
    ASSERT_TRUE(grid->trafficLights);
    const TrafficLightCache& lights = *grid->trafficLights;
    ASSERT_EQ(lights.items.size(), 2u);
    EXPECT_EQ(lights.items[0].item, 0u);
    // The list keeps indices into the map's items, not positions among the lights: item 1 is a
    // house and item 3 is removed, so the second light is item 2.
    EXPECT_EQ(lights.items[1].item, 2u);
    EXPECT_FLOAT_EQ(lights.items[0].position.x, cellCentre(10));
    EXPECT_FLOAT_EQ(lights.items[0].position.z, cellCentre(20));
    EXPECT_EQ(w.divisionCalls, (std::map<uint32_t, int>{{0, 1}, {2, 1}})) << "only traffic lights are placed";
    // Quarter turn 1 faces +z: the model's +x side looks along +z, so the lamps' model x (0.33)
    // becomes world z and their model z (0.5) world -x.
    ASSERT_EQ(lights.lamps.size(), 2u);
    EXPECT_NEAR(lights.lamps[0].red.z, cellCentre(20) + 0.33f, 1e-4f);
    EXPECT_NEAR(lights.lamps[0].red.x, cellCentre(10) - 0.5f, 1e-4f);
    EXPECT_FLOAT_EQ(lights.lamps[0].facing.z, 1.0f);
    // Cells (10, 20) and (12, 22) are 6 units apart on each axis, about 8.5 in all and well under
    // 30.
    EXPECT_FLOAT_EQ(lights.lamps[0].phaseOffset, lights.lamps[1].phaseOffset) << "one junction, same direction";

    // One style with the glow material, then one or two sprites per light, all at its lamps.
    ASSERT_EQ(list.styles.size(), 1u);
    EXPECT_EQ(list.styles[0].flags, 0x100);
    const render::GpuMaterial& glow = *list.styles[0].material;
    EXPECT_EQ(glow.flags, 0x5300u);
    EXPECT_EQ(glow.shader, "shaders/particles/particles.shader");
    ASSERT_EQ(glow.textures.size(), 1u);
    const auto texture = w.device->textures.find(glow.textures[0]);
    ASSERT_NE(texture, w.device->textures.end());
    EXPECT_EQ(texture->second.images.size(), 7u) << "the whole mip chain";
    // The test does not fix the time, so the stage is unknown. Two lights give 2 sprites in most
    // stages and 4 while red and amber are lit together.
    EXPECT_GE(list.particles.size(), 2u);
    EXPECT_LE(list.particles.size(), 4u);
    for (const auto& s : list.particles) EXPECT_EQ(s.style, 0);
}

TEST(TrafficLightMaps, EditingOneItemRecollectsOnlyThatItem) {
    LightsWorld w;
    // Items 3, 7, 11 and so on are houses, 10 out of 40, which leaves 30 lights.
    for (int i = 0; i < 40; ++i) w.map->items.push_back(test::mapItem(i % 4 == 3 ? 1 : 0, i, i % 7, 1));
    script::Ref<GridObj> grid(new GridObj(&w.gridClass));
    w.attach(*grid);
    w.draw(*grid);
    ASSERT_EQ(grid->trafficLights->items.size(), 30u);
    w.divisionCalls.clear();
    w.draw(*grid);
    EXPECT_TRUE(w.divisionCalls.empty()) << "unchanged stamps reuse the list";

    w.map->items[5].x = 50;
    // The item is edited in place, so this call is what tells the next draw that the kept list is
    // out of date.
    recordItemChanges(grid.get(), {5});
    w.map->items[7].templateIndex = 0;  // the house becomes a light
    recordItemChanges(grid.get(), {7});
    w.draw(*grid);
    EXPECT_EQ(w.divisionCalls, (std::map<uint32_t, int>{{5, 1}, {7, 1}}));
    const TrafficLightCache& lights = *grid->trafficLights;
    ASSERT_EQ(lights.items.size(), 31u);
    for (size_t i = 1; i < lights.items.size(); ++i) EXPECT_LT(lights.items[i - 1].item, lights.items[i].item);
    // Items 0, 1, 2, 4 and 5 are lights, so item 5 is at index 4. The converted item 7 goes in
    // after item 6, at index 6: a new light is merged in item order and not appended.
    EXPECT_EQ(lights.items[4].item, 5u);
    EXPECT_FLOAT_EQ(lights.items[4].position.x, cellCentre(50));
    EXPECT_EQ(lights.items[6].item, 7u);

    w.map->items[5].removed = true;
    recordItemChanges(grid.get(), {5});
    w.draw(*grid);
    EXPECT_EQ(grid->trafficLights->items.size(), 30u);

    // A new generation rebuilds everything.
    w.divisionCalls.clear();
    grid->mapGeneration = 2;
    w.draw(*grid);
    // Still 30 lights: the first 30, plus the converted item 7, minus the removed item 5.
    EXPECT_EQ(w.divisionCalls.size(), 30u);
}

// Does its work in a child process, where the parent test sets the variable that turns on the
// check. The first draw builds the list in full, and the single recorded edit makes the second one
// incremental.
TEST(TrafficLightMaps, DISABLED_CheckedIncrementalUpdate) {
    // Returns at once when disabled tests are run directly, since the variable would not be set
    // there.
    if (!test::isChildProcess()) return;
    LightsWorld w;
    for (int i = 0; i < 20; ++i) w.map->items.push_back(test::mapItem(0, 2 * i, 3, 1));
    script::Ref<GridObj> grid(new GridObj(&w.gridClass));
    w.attach(*grid);
    w.draw(*grid);
    w.map->items[4].z = 9;
    recordItemChanges(grid.get(), {4});
    const std::string log = test::logOf([&] { w.draw(*grid); });
    // The parent reads the child's standard output, so the captured log has to be printed again.
    std::printf("%s", log.c_str());
}

TEST(TrafficLightMaps, TheCheckedUpdateReportsTrafficLightsConsistent) {
    test::ChildOptions options;
    options.env["VESK_DEBUG_ITEM_CACHES"] = "1";
    const test::ChildResult r = test::runTestInChild("TrafficLightMaps.DISABLED_CheckedIncrementalUpdate", options);
    EXPECT_THAT(r.out, HasSubstr("item caches: traffic lights 1 incremental updates checked, 0 differ"));
}

TEST(TrafficLightMaps, ANewGridAtTheOldAddressShowsNoneOfTheOldLamps) {
    LightsWorld w;
    // Building both grids in the same storage guarantees an equal address, which the heap would
    // give only by chance. Anything remembered by address, generation and stamp would then take
    // the second grid for the first.
    alignas(GridObj) unsigned char storage[sizeof(GridObj)];
    auto* first = new (storage) GridObj(&w.gridClass);
    w.map->items = {test::mapItem(0, 10, 10, 1), test::mapItem(0, 12, 10, 1)};
    w.attach(*first);
    EXPECT_FALSE(w.draw(*first).particles.empty());
    first->~GridObj();

    // Another map with the same counters (generation 1, stamp 0) and its lights elsewhere.
    auto* second = new (storage) GridObj(&w.gridClass);
    w.map = std::make_shared<GridData>(*w.map);
    w.map->items = {test::mapItem(0, 40, 44, 1)};
    w.attach(*second);
    const render::ParticleDrawList list = w.draw(*second);
    ASSERT_TRUE(second->trafficLights);
    ASSERT_EQ(second->trafficLights->items.size(), 1u);
    EXPECT_FLOAT_EQ(second->trafficLights->items[0].position.x, cellCentre(40));
    ASSERT_FALSE(list.particles.empty());
    for (const auto& s : list.particles) EXPECT_NEAR(s.position.z, cellCentre(44) + 0.33f, 1e-3f);
    second->~GridObj();
}

TEST(TrafficLightMaps, NoMapNoItemsOrTheUndergroundViewAddNothing) {
    LightsWorld w;
    // A leftover night point shows that the list is emptied even when there is no grid to draw.
    extraNightLights() = {ExtraNightLight{1, 2, 3, 4, 5, 1}};
    render::ParticleDrawList list;
    addTrafficLights(*w.display, w.vm, {nullptr}, LightsWorld::topView(), list);
    EXPECT_TRUE(extraNightLights().empty()) << "emptied whatever happens";
    EXPECT_TRUE(list.styles.empty());

    script::Ref<GridObj> grid(new GridObj(&w.gridClass));
    w.attach(*grid);
    EXPECT_TRUE(w.draw(*grid).styles.empty()) << "an empty map";

    w.map->items = {test::mapItem(1, 3, 3)};
    EXPECT_TRUE(w.draw(*grid).styles.empty()) << "no traffic lights: not even the style";

    w.map->items = {test::mapItem(0, 3, 3, 1)};
    recordItemChanges(grid.get(), {0});
    w.cache->viewMode = 0x180 | 0x7000;
    EXPECT_TRUE(w.draw(*grid).styles.empty()) << "the underground view";
    w.cache->viewMode = kViewDefault;
    // The same grid draws again once the view is back to default, so the underground view hides
    // the lights without losing them.
    EXPECT_EQ(w.draw(*grid).styles.size(), 1u);
}

// Without a model the light is still shown with the default layout, and the list is marked dirty
// so that the next draw makes it again although no item has changed.
TEST(TrafficLightMaps, AnItemWhoseModelIsNotLoadedYetIsMadeAgainUntilItIs) {
    LightsWorld w;
    w.map->items = {test::mapItem(0, 10, 10, 1)};
    ObjectObj* signal = w.cache->templates[0].object;
    // This copy keeps the model alive while the object's own pointer is empty, so the same model
    // can be put back later.
    const std::shared_ptr<render::ObjectData> model = signal->model;
    signal->model.reset();
    script::Ref<GridObj> grid(new GridObj(&w.gridClass));
    w.attach(*grid);
    w.draw(*grid);
    EXPECT_TRUE(grid->trafficLights->dirty);
    EXPECT_NEAR(grid->trafficLights->lamps[0].red.y - grid->trafficLights->items[0].position.y, 4.19f, 1e-4f);
    signal->model = model;
    w.draw(*grid);
    EXPECT_FALSE(grid->trafficLights->dirty);
    // The lamp height moves from the default 4.19 to the 4.45 read from the texture, which proves
    // that the layout was analysed again and not reused.
    EXPECT_NEAR(grid->trafficLights->lamps[0].red.y - grid->trafficLights->items[0].position.y, 4.45f, 1e-4f);
}

} // namespace
} // namespace vesk::engine
