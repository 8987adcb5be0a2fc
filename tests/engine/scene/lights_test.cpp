// The scene pass's lights, fog, light and fog controls and hook inputs, on a fixture game with a
// display on the recording device.
#include "engine/scene/lights.h"

#include "engine/scene/sky.h"
#include "render/records.h"
#include "render/shader_hook.h"
#include "script/vm.h"
#include "tests/engine/scene_world.h"
#include "tests/support/dds_builder.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using render::SceneLight;
using render::SceneView;
using script::Object;
using script::Ref;
using script::Value;

// Checks how script objects turn into the lights and fog a scene is drawn with. sunLight and
// skyFog fill a SceneLight or SceneView from an object's members, sceneControls reads a scene's
// settings into SceneControls, and applySceneControls then changes a view that is already filled.
// LightWorld makes the objects and sets members through the VM; a test that needs a value of the
// wrong type writes fieldValues or var directly, past the setter. Some outputs get a marker value
// beforehand, to show what a call overwrites or leaves alone.
constexpr float kPi = 3.14159265358979f;

std::string ddsText(bool cube) {
    test::DdsShape shape;
    shape.width = shape.height = 2;
    shape.cube = cube;
    return test::bytesText(test::buildDdsChain(shape));
}

struct LightWorld : test::SceneWorld {
    explicit LightWorld(std::vector<std::pair<std::string, std::string>> files = {}) : SceneWorld("", files) {}
    Ref<Object> make(const char* cls) { return vm().newObject(vm().findClass(cls), game.engine->root.get()); }
    void set(Object* o, const char16_t* name, const Value& v) { vm().setMember(Value::object(o), name, v); }
    Object* sub(Object* o, const char16_t* name) {
        return vm().resolve(vm().getMember(Value::object(o), name)).objectPtr();
    }
    // Pausing comes before setting the time, so the clock stands at ms while the sun is read.
    Value clockAt(std::int32_t ms) {
        Value clock = vm().call(*vm().findGlobal(u"clock"), {});
        vm().setMember(clock, u"paused", Value::boolean(true));
        vm().setMember(clock, u"time", Value::integer(ms));
        return clock;
    }
};

// The tolerance of 0.001 is finer than one step of an 8-bit channel, 1/255 or about 0.004, so a
// colour off by one step fails.
void expectColour(const float* c, float r, float g, float b, float a, const char* what) {
    EXPECT_NEAR(c[0], r, 1e-3f) << what;
    EXPECT_NEAR(c[1], g, 1e-3f) << what;
    EXPECT_NEAR(c[2], b, 1e-3f) << what;
    EXPECT_NEAR(c[3], a, 1e-3f) << what;
}

TEST(SunLight, DefaultColoursAndNoLightWithoutALightObject) {
    LightWorld w;
    Ref<Object> sun = w.make("gsSun");
    SceneLight light;
    ASSERT_TRUE(sunLight(w.vm(), sun.get(), light));
    expectColour(light.diffuse, 1.2f, 1.2f, 1.129f, 1, "diffuse");
    expectColour(light.ambient, 0.4f, 0.4f, 0.4f, 1, "ambient");
    expectColour(light.specular, 2, 2, 1.804f, 1, "specular");
    // No "<mesh>": the light sits at the origin.
    EXPECT_EQ(light.position.x, 0);
    EXPECT_EQ(light.position.y, 0);
    EXPECT_EQ(light.position.z, 0);

    // Magnitude scales colour, not alpha; a colour of another type keeps its default.
    Object* l = w.sub(sun.get(), u"light");
    w.set(l, u"magnitude", Value::number(0.5f));
    w.set(l, u"diffuse", Value::integer(static_cast<std::int32_t>(0x80FF0000u)));
    l->fieldValues[u"ambient"] = Value::number(3.0f);
    // The colour is read as ARGB: red 255 gives 1 * 0.5, and alpha 0x80 gives 128/255 unscaled.
    // The ambient falls from 0.4 to 0.1, not 0.2, since the magnitude before was 2: the default
    // 0.2 times 2, then times 0.5.
    ASSERT_TRUE(sunLight(w.vm(), sun.get(), light));
    expectColour(light.diffuse, 0.5f, 0, 0, 128 / 255.0f, "tinted diffuse");
    expectColour(light.ambient, 0.1f, 0.1f, 0.1f, 1, "ambient of a float");

    Ref<Object> module = w.make("gsModule");
    SceneLight untouched;
    untouched.diffuse[0] = 7;
    // An object without a light returns false and leaves the output as it was, shown by the 7.
    EXPECT_FALSE(sunLight(w.vm(), module.get(), untouched));
    EXPECT_EQ(untouched.diffuse[0], 7);
}

TEST(SunLight, PositionFollowsTheClockAndLatitude) {
    LightWorld w;
    Ref<Object> sun = w.make("gsSun");
    // Without a mesh the light would stay at the origin, so it has to be generated before any
    // position is checked.
    w.vm().call(w.vm().getMember(Value::object(sun.get()), u"generateMesh"), {Value::integer(8), Value::number(1)});
    struct Case {
        const char* name;
        std::int32_t ms;
        // A day is 86400000 ms, so 43200000 is 0.5; 90000000 leaves 3600000 after a full day,
        // which is 1/24.
        float dayFraction;
    } const cases[] = {
        {"noon", 43200000, 0.5f}, {"06:00", 21600000, 0.25f}, {"25:00 wraps to 01:00", 90000000, 1 / 24.0f},
    };
    for (const Case& c : cases) {
        w.vm().setMember(Value::object(sun.get()), u"clock", w.clockAt(c.ms));
        w.set(sun.get(), u"latitude", Value::number(kPi / 4));
        EXPECT_NEAR(sunDayFraction(w.vm(), sun.get()), c.dayFraction, 1e-6f) << c.name;
        SceneLight light;
        ASSERT_TRUE(sunLight(w.vm(), sun.get(), light));
        const render::Vec3 p = light.position;
        // The light lies 20000 from the origin, so asin(y / 20000) gives its elevation back to
        // compare with sunElevation.
        EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 20000, 1) << c.name;
        // The same elevation as the cycle's sun.
        EXPECT_NEAR(std::asin(p.y / 20000), sunElevation(c.dayFraction, kPi / 4), 1e-3f) << c.name;
    }
    // Noon at 45°: the elevation is π/4 + 0.4014, in the +z half.
    w.vm().setMember(Value::object(sun.get()), u"clock", w.clockAt(43200000));
    SceneLight noon;
    sunLight(w.vm(), sun.get(), noon);
    EXPECT_NEAR(std::asin(noon.position.y / 20000), kPi / 4 + 0.4014f, 1e-3f);
    EXPECT_GT(noon.position.z, 0);
    EXPECT_NEAR(noon.position.x, 0, 1);
}

TEST(SkyFog, FogFromTheSkyAndItsDefaults) {
    LightWorld w;
    Ref<Object> sky = w.make("gsSky");
    SceneView view;
    view.fogEnd = 1;
    skyFog(w.vm(), sky.get(), 0, 1000, false, view);
    EXPECT_EQ(view.fog, 1);
    EXPECT_EQ(view.fogStart, 0);
    EXPECT_EQ(view.fogEnd, 400);
    expectColour(view.fogColor, 0xB3 / 255.0f, 0xCC / 255.0f, 1, 0, "default fog");
    EXPECT_EQ(view.emissionScale, 1);

    // A float fog colour keeps the default; a pushed-out far plane stretches the distances.
    sky->fieldValues[u"fogColor"] = Value::number(5.0f);
    w.set(sky.get(), u"fogOffset", Value::number(50));
    w.set(sky.get(), u"fogDistance", Value::number(300));
    SceneView far;
    skyFog(w.vm(), sky.get(), 500, 1000, false, far);
    expectColour(far.fogColor, 0xB3 / 255.0f, 0xCC / 255.0f, 1, 0, "float fog colour");
    // The stretch is 1000 / 500 = 2, so the fog runs from 50 * 2 to 300 * 2.
    EXPECT_EQ(far.fogStart, 100);
    EXPECT_EQ(far.fogEnd, 600);
    SceneView overridden;
    // With the flag true, a nearer plane pulls the fog in: 300 * 250 / 500 = 150.
    skyFog(w.vm(), sky.get(), 500, 250, true, overridden);
    EXPECT_EQ(overridden.fogEnd, 150);

    // No fog distance, or no sky: fog stays off.
    w.set(sky.get(), u"fogDistance", Value::number(0));
    SceneView off;
    off.fogEnd = 1;
    skyFog(w.vm(), sky.get(), 0, 1000, false, off);
    EXPECT_EQ(off.fog, 0);
    skyFog(w.vm(), nullptr, 0, 1000, false, off);
    EXPECT_EQ(off.fog, 0);
    EXPECT_EQ(off.fogEnd, 1);
}

// A view with two equal lights whose channels differ, so a light left out of a loop or a swapped
// channel shows up.
SceneView litView() {
    SceneView v;
    SceneLight l;
    const float d[4] = {0.9f, 0.3f, 0.1f, 1}, a[4] = {0.2f, 0.4f, 0.6f, 1}, s[4] = {1, 0.5f, 0, 1};
    std::copy(d, d + 4, l.diffuse);
    std::copy(a, a + 4, l.ambient);
    std::copy(s, s + 4, l.specular);
    v.lights = {l, l};
    const float ambient[4] = {0.3f, 0.1f, 0.2f, 1};
    std::copy(ambient, ambient + 4, v.lightModelAmbient);
    const float fog[4] = {0.6f, 0.3f, 0.9f, 0};
    std::copy(fog, fog + 4, v.fogColor);
    v.fog = 1;
    v.fogStart = 100;
    v.fogEnd = 500;
    return v;
}

float lum(const float* c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }

TEST(SceneControls, ReadWithDefaultsAndClamps) {
    LightWorld w;
    Ref<Object> scene = w.make("gsScene");
    SceneControls c = sceneControls(w.vm(), scene.get());
    EXPECT_EQ(c.lightScale, 1);
    EXPECT_EQ(c.desaturate, 0);
    EXPECT_EQ(c.fogScale, 1);
    EXPECT_EQ(c.fogTint, 0u);
    // These three lie outside their ranges: desaturation 2 is held at 1, fog scale 0 at 0.01 and
    // light scale -3 at 0.
    w.set(scene.get(), u"veskLightDesaturate", Value::integer(2));
    w.set(scene.get(), u"veskFogScale", Value::number(0));
    w.set(scene.get(), u"veskLightScale", Value::number(-3));
    // A string in a numeric control counts as unset and gives the default 1. It is stored
    // directly, past any conversion by setMember.
    scene->var(u"veskAmbientScale") = Value::string(u"bright");
    w.set(scene.get(), u"veskLightTint", Value::integer(static_cast<std::int32_t>(0x80FF0000u)));
    c = sceneControls(w.vm(), scene.get());
    EXPECT_EQ(c.desaturate, 1);
    EXPECT_FLOAT_EQ(c.fogScale, 0.01f);
    EXPECT_EQ(c.lightScale, 0);
    EXPECT_EQ(c.ambientScale, 1);
    EXPECT_EQ(c.lightTint, 0x80FF0000u);
}

TEST(SceneControls, DesaturateScaleTintAndFog) {
    {
        SceneView v = litView();
        SceneControls c;
        // Full desaturation replaces the channels with the colour's own brightness: 0.9, 0.3, 0.1
        // become 0.27 + 0.177 + 0.011 = 0.458 three times.
        c.desaturate = 1;
        applySceneControls(c, v);
        for (const SceneLight& l : v.lights)
            for (const float* col : {l.diffuse, l.ambient, l.specular}) {
                EXPECT_FLOAT_EQ(col[0], col[1]);
                EXPECT_FLOAT_EQ(col[1], col[2]);
            }
        EXPECT_NEAR(v.lights[0].diffuse[0], 0.9f * 0.3f + 0.3f * 0.59f + 0.1f * 0.11f, 1e-6f);
        EXPECT_NEAR(v.lightModelAmbient[1], 0.3f * 0.3f + 0.1f * 0.59f + 0.2f * 0.11f, 1e-6f);
    }
    {
        SceneView v = litView();
        SceneControls c;
        c.lightScale = 2;
        c.ambientScale = 0.5f;
        c.surfaceDiffuse = 0.7f;
        c.surfaceSpecular = 0.2f;
        c.lightTint = 0x80FF0000;  // half-way to red
        applySceneControls(c, v);
        // A channel is multiplied by 1 + alpha * (tint - 1). With alpha 128/255 and no green in
        // the tint that is 0.498; red has tint 1, so it is changed by the scale alone, 0.9 * 2 =
        // 1.8.
        const float g = 1 + (128 / 255.0f) * (0 - 1);
        EXPECT_FLOAT_EQ(v.lights[1].diffuse[0], 1.8f);
        EXPECT_FLOAT_EQ(v.lights[1].diffuse[1], 0.6f * g);
        EXPECT_FLOAT_EQ(v.lights[1].specular[1], 1.0f * g);
        EXPECT_FLOAT_EQ(v.lights[1].ambient[2], 0.3f);  // ambient is never tinted
        EXPECT_FLOAT_EQ(v.lightModelAmbient[0], 0.15f);
        // The surface factors are handed on in the view, not multiplied into the lights: the
        // diffuse 1.8 above contains no 0.7.
        EXPECT_EQ(v.lightScale, 0.7f);
        EXPECT_EQ(v.specularScale, 0.2f);
    }
    {
        // A tint of alpha 0 changes nothing, whatever its colour; fog scale 0.01 shrinks the fog.
        SceneView v = litView();
        const SceneView before = litView();
        SceneControls c;
        c.lightTint = 0x00FF0000;
        c.fogTint = 0x0000FF00;
        c.fogScale = 0.01f;
        applySceneControls(c, v);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(v.lights[0].diffuse[i], before.lights[0].diffuse[i]);
            EXPECT_EQ(v.fogColor[i], before.fogColor[i]);
        }
        EXPECT_FLOAT_EQ(v.fogStart, 1);
        EXPECT_FLOAT_EQ(v.fogEnd, 5);
    }
    {
        SceneView v = litView();
        SceneControls c;
        c.fogTint = 0xFF00FF00;  // all the way to green at the fog's brightness
        applySceneControls(c, v);
        // The fog's brightness is 0.18 + 0.177 + 0.099 = 0.456, and 0.456 / 0.6 = 0.76 is the
        // green that comes out. The cap at 1 matters for fogs brighter than 0.6.
        const float l = std::min(lum(litView().fogColor) / 0.6f, 1.0f);
        EXPECT_FLOAT_EQ(v.fogColor[0], 0);
        EXPECT_FLOAT_EQ(v.fogColor[1], l);
        EXPECT_FLOAT_EQ(v.fogColor[2], 0);
    }
}

TEST(SceneControls, HazeOfTheEngineSky) {
    struct Case {
        // Haze grows with desaturation up to 0.45 and with fog scale falling to 0.7, and is capped
        // at 1: 0.09 / 0.45 = 0.2 and (1 - 0.85) / 0.3 = 0.5.
        float desaturate, fogScale, haze;
    } const cases[] = {{0, 1, 0}, {0.45f, 1, 1}, {0, 0.7f, 1}, {0, 0.85f, 0.5f}, {0.09f, 1, 0.2f}, {1, 0.01f, 1}};
    for (const Case& c : cases)
        EXPECT_NEAR(skyHaze(c.desaturate, c.fogScale), c.haze, 1e-5f) << c.desaturate << " " << c.fogScale;
}

TEST(SceneLightsAndFog, HiddenSkyGetsTheEngineSkyWithTheFogColour) {
    LightWorld w;
    Ref<Object> scene = w.make("gsScene"), sky = w.make("gsSky");
    w.game.engine->root->var(u"sky") = Value::object(sky.get());
    sky->flags &= ~Object::kVisible;
    w.set(scene.get(), u"veskLightScale", Value::number(2));
    SceneView view;
    view.fogEnd = 1;
    std::vector<render::DrawItem> items;
    sceneLightsAndFog(*w.display, w.vm(), scene.get(), sky.get(), {}, {}, 100, 0, 100, false, view, items);
    ASSERT_EQ(items.size(), 1u);
    // Row 3 of the material's parameters holds the haze colour and, in its fourth value, the haze
    // weight.
    const auto& c = items[0].materials->at(0).custom;
    EXPECT_FLOAT_EQ(c[3][0], view.fogColor[0]);  // fog on: the haze colour is the fog's
    EXPECT_FLOAT_EQ(c[3][1], view.fogColor[1]);
    // Haze 0 and the light scale 2 counted as 1.2 reach the day's haze weight.
    EXPECT_NEAR(c[3][3], (0.915f * c[0][3] + 0.035f) * 1.2f, 1e-5f);
}

TEST(HookInputs, EnvironmentMapAndHookTexturesReportedOnce) {
    // Both rounds use the same path, so the cube flag alone decides whether the file serves as
    // environment map.
    for (bool cube : {true, false}) {
        LightWorld w({{"textures/envmap.dds", ddsText(cube)}, {"textures/hook.dds", ddsText(false)}});
        // The list is shared by the whole program, so it is emptied before and after; entries left
        // here would still be there for later tests.
        auto& textures = render::shaderHookTextures();
        textures.clear();
        textures.push_back({"vesk_hookA", "textures/hook.dds", 14, 0, false});
        textures.push_back({"vesk_hookB", "textures/missing.dds", 15, 0, false});
        SceneView view;
        const std::string log = test::logOf([&] { sceneHookInputs(*w.display, w.vm(), nullptr, view); });
        EXPECT_EQ(view.hooks, 1);
        if (cube) EXPECT_NE(view.envMap, 0u);
        else EXPECT_EQ(view.envMap, 0u);  // a flat envmap is no environment map
        EXPECT_NE(textures[0].texture, 0u);
        // A missing file still counts as requested, and the second call below does not warn about
        // it again.
        EXPECT_TRUE(textures[1].requested);
        EXPECT_EQ(textures[1].texture, 0u);
        EXPECT_EQ(test::occurrences(log, "mods: texture textures/missing.dds for vesk_hookB not found"), 1u) << log;
        EXPECT_EQ(test::occurrences(log, "hookA"), 0u) << log;
        const std::string again = test::logOf([&] { sceneHookInputs(*w.display, w.vm(), nullptr, view); });
        EXPECT_EQ(test::occurrences(again, "not found"), 0u) << again;
        // The map's surface, traffic and footprint maps are not made yet.
        EXPECT_EQ(view.surfaceMap, 0u);
        EXPECT_EQ(view.laneTraffic, 0u);
        EXPECT_EQ(view.footAtlas, 0u);
        textures.clear();
    }
}

} // namespace
} // namespace vesk::engine
