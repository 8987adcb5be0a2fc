// The sky object and its day/night cycle, the sky's draw items and the engine sky's parameters,
// on a fixture game with a display on the recording device.
#include "engine/gui/control.h"
#include "engine/scene/sky.h"
#include "render/records.h"
#include "script/vm.h"
#include "tests/engine/scene_world.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using script::Object;
using script::Ref;
using script::Value;

// Checks the sun's path, the light derived from it, the tick that moves the hour, and the script
// natives for meshes and tracer fading. Elevation and direction are tested as plain functions
// first; skyLighting then turns an hour and two palettes into packed colours, and the tick writes
// the result to the sun's light. SkyWorld reaches objects through script members, and CycleWorld
// adds the named root objects that the tick looks for, with both clocks paused so that time moves
// just by the seconds passed in.
constexpr float kSkyPi = 3.14159265358979f;
// One degree in radians: dividing an angle by it gives degrees.
constexpr float kDeg = kSkyPi / 180;

struct SkyWorld : test::SceneWorld {
    explicit SkyWorld(const std::string& init = "") : SceneWorld(init) {}
    Object* main() { return game.engine->root.get(); }
    Ref<Object> make(const char* cls) { return vm().newObject(vm().findClass(cls), main()); }
    // The root variable both keeps the object referenced and gives it the name under which the
    // engine code finds it.
    void keep(const char16_t* name, Object* o) { main()->var(name) = Value::object(o); }
    Value call(Object* o, const char16_t* method, std::vector<Value> args = {}) {
        return vm().call(vm().getMember(Value::object(o), method), args);
    }
    void set(Object* o, const char16_t* name, const Value& v) { vm().setMember(Value::object(o), name, v); }
    Value get(Object* o, const char16_t* name) { return vm().resolve(vm().getMember(Value::object(o), name)); }
    // Returns a bare pointer, so the owner has to go on holding the object while it is used.
    Object* sub(Object* o, const char16_t* name) { return get(o, name).objectPtr(); }
};

// At 45° the values fit 23° plus or minus 45°: 68 at noon, -22 at midnight and 23 at 06:00. At
// latitude 0 noon would be 23 + 90 = 113, past the zenith, which is a height of 67. A time of 1
// equals 0.
TEST(SkyPath, ElevationFollowsTheHourAndLatitude) {
    struct Case {
        float t, lat, degrees;
    } const cases[] = {
        {0.5f, kSkyPi / 4, 68}, {0.0f, kSkyPi / 4, -22}, {0.5f, 0, 67}, {1.0f, kSkyPi / 4, -22}, {0.25f, kSkyPi / 4, 23},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(sunElevation(c.t, c.lat) / kDeg, c.degrees, 0.01f) << c.t << " " << c.lat;
        const render::Vec3 d = sunDirection(c.t, c.lat);
        EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1, 1e-5f);
        // The direction's y is the sine of the elevation, which holds because the length was found
        // to be 1 just before.
        EXPECT_NEAR(std::asin(d.y), sunElevation(c.t, c.lat), 1e-4f);
    }
    // 06:00 along +x, noon in the +z half, 18:00 along -x.
    EXPECT_GT(sunDirection(0.25f, kSkyPi / 4).x, 0.9f);
    EXPECT_GT(sunDirection(0.5f, kSkyPi / 4).z, 0.3f);
    EXPECT_LT(sunDirection(0.75f, kSkyPi / 4).x, -0.9f);
}

TEST(SkyPath, LightLevelFadesAtTwilightAndReturnsAsMoonlight) {
    struct Case {
        float e, level;
    } const cases[] = {{-0.04f, 0}, {0.10f, 1}, {0.5f, 1}, {-0.18f, 1}, {-1.0f, 1}, {0.03f, 0.5f}, {-0.11f, 0.5f}};
    for (const Case& c : cases) EXPECT_NEAR(skyLightLevel(c.e), c.level, 1e-4f) << c.e;
}

TEST(SkyCycle, AllZeroColoursGiveTheSmallestMagnitude) {
    SkyWorld w;
    Ref<Object> made = w.make("gsSky");
    auto* sky = dynamic_cast<SkyObj*>(made.get());
    ASSERT_NE(sky, nullptr);
    sky->hour = 12;
    SkyPalette out;
    skyLighting(*sky, kSkyPi / 4, out);
    // This is 1/255: black light still gets a magnitude above 0. The light colours come out black
    // with full alpha, while the fog colour keeps an alpha of 0.
    EXPECT_FLOAT_EQ(out.magnitude, 0.00392157f);
    EXPECT_EQ(out.diffuse, 0xFF000000u);
    EXPECT_EQ(out.ambient, 0xFF000000u);
    EXPECT_EQ(out.specular, 0xFF000000u);
    EXPECT_EQ(out.fogColor, 0u);
}

TEST(SkyCycle, DuskTintsTheLightAndTheNightUsesTheNightPalette) {
    SkyWorld w;
    Ref<Object> made = w.make("gsSky");
    auto* sky = dynamic_cast<SkyObj*>(made.get());
    sky->day = kDefaultDayPalette;
    sky->night = kDefaultNightPalette;
    sky->saved.skyDiffuse = 0x80000000;
    SkyPalette out;
    float day = 0, dusk = 0;
    // Midnight: sun 22° below, full night, moonlight level 1 from the night palette.
    sky->hour = 0;
    // The result is 12, half a day from the hour that was set, as the moon is half a day from the
    // sun.
    EXPECT_DOUBLE_EQ(skyLighting(*sky, kSkyPi / 4, out, &day, &dusk), 12.0);
    EXPECT_EQ(day, 0);
    EXPECT_EQ(dusk, 0);
    EXPECT_FLOAT_EQ(out.magnitude, 1);  // the blue of the night diffuse and specular
    EXPECT_EQ(out.diffuse, 0xFF8080FFu);
    EXPECT_EQ(out.specular, 0xFFDDDDFFu);
    EXPECT_EQ(out.ambient, 0xFF706080u);  // no sky light without day
    EXPECT_EQ(out.fogColor, 0x00080808u);
    EXPECT_EQ(out.skyDiffuse, 0x80101010u);         // the night sky colour with the saved alpha
    // The sun 3° up: full dusk takes green and blue out of the diffuse light.
    sky->hour = 3.31;
    // An even climb from -22° at midnight to 23° at 06:00 puts hour 3.31 at about 2.8°. Colours
    // are packed with red in bits 16 to 23 and blue in the lowest byte, so the next check compares
    // red with blue.
    skyLighting(*sky, kSkyPi / 4, out, &day, &dusk);
    EXPECT_NEAR(dusk, 1, 0.01f);
    EXPECT_GT((out.diffuse >> 16) & 0xFF, 1.6 * (out.diffuse & 0xFF));
}

// The cycle's tick on a fixture scene: speed, day length and the switch in the settings.
struct CycleWorld : SkyWorld {
    // The constructor stores each of these in the root as well. A tick that finds no scene clock
    // there leaves the sky inactive, so a new test of the cycle needs the full set.
    Ref<Object> sky, sun, sceneClock, mainClock, settings;
    CycleWorld() {
        sky = make("gsSky");
        sun = make("gsSun");
        settings = make("gsModule");
        keep(u"sky", sky.get());
        keep(u"sun", sun.get());
        keep(u"settings", settings.get());
        sceneClock = vm().call(*vm().findGlobal(u"clock"), {}).objectPtr();
        mainClock = vm().call(*vm().findGlobal(u"clock"), {}).objectPtr();
        keep(u"sceneClock", sceneClock.get());
        keep(u"mainClock", mainClock.get());
        set(sceneClock.get(), u"paused", Value::boolean(true));
        set(mainClock.get(), u"paused", Value::boolean(true));
        set(sun.get(), u"latitude", Value::number(kSkyPi / 4));
        sub(sun.get(), u"light");
    }
    SkyObj& skyObj() { return *dynamic_cast<SkyObj*>(sky.get()); }
};

// The expected rate is 1440 minutes of sky time over the day length in seconds: 1440 / (12 * 60) =
// 2 minutes per second. A length of 0.25 is raised to 1, giving 1440 / 60 = 24. The rate also
// grows with the main clock's speed, where 10000 is the normal pace.
TEST(SkyCycle, DayLengthAndSpeedSetHowFastTheHourMoves) {
    struct Case {
        const char* name;
        float length;
        float speed;
        bool paused;
        double minutes;  // per second of frame time
    } const cases[] = {
        {"speed 10000, 12 minutes a day", 12, 10000, false, 2},
        {"a day below 1 minute counts as 1", 0.25f, 10000, false, 24},
        {"double speed", 12, 20000, false, 4},
        {"paused main clock", 12, 10000, true, 0},
    };
    for (const Case& c : cases) {
        CycleWorld w;
        w.settings->var(u"veskDayLength") = Value::number(c.length);
        w.set(w.mainClock.get(), u"speed", Value::number(c.speed));
        w.set(w.mainClock.get(), u"paused", Value::boolean(c.paused));
        w.set(w.sceneClock.get(), u"time", Value::integer(10 * 3600000));
        // The first tick activates the cycle and takes the hour from the scene clock, 36000000 ms
        // being 10:00. Passing 0 seconds keeps that start exact, so the next tick's movement can
        // be measured from it.
        w.skyObj().tick(w.vm(), 0);
        ASSERT_TRUE(w.skyObj().active) << c.name;
        EXPECT_DOUBLE_EQ(w.skyObj().hour, 10) << c.name;
        w.skyObj().tick(w.vm(), 1);
        EXPECT_NEAR((w.skyObj().hour - 10) * 60, c.minutes, 1e-4) << c.name;
        // The light is rewritten every frame, moving or not.
        w.set(w.sub(w.sun.get(), u"light"), u"diffuse", Value::integer(0));
        // The diffuse colour was just set to 0, so a nonzero value after a tick of 0 seconds can
        // come from nothing but this rewrite. The paused case has to pass this too.
        w.skyObj().tick(w.vm(), 0);
        EXPECT_NE(w.get(w.sub(w.sun.get(), u"light"), u"diffuse").asInt(), 0) << c.name;
    }
}

TEST(SkyCycle, MissingObjectsFreezeTheCycle) {
    CycleWorld w;
    // The sky itself is still in place and visible to the tick; losing this one object is enough
    // to keep it inactive.
    w.main()->var(u"sceneClock") = Value::null();
    w.skyObj().tick(w.vm(), 1);
    EXPECT_FALSE(w.skyObj().active);
    // A second sky that is not MAIN's does nothing at all.
    CycleWorld v;
    Ref<Object> other = v.make("gsSky");
    dynamic_cast<SkyObj*>(other.get())->tick(v.vm(), 1);
    EXPECT_FALSE(dynamic_cast<SkyObj*>(other.get())->active);
}

TEST(SkyQueries, IdleAndNullSkiesAndTheActiveNightLevel) {
    SkyWorld w;
    for (Object* o : {static_cast<Object*>(nullptr), w.make("gsSky").get(), w.make("gsModule").get()}) {
        // Null, an idle sky and an object that is no sky give the same neutral answer: noon, no
        // night and an unchanged emission, so callers need no check of their own.
        const SkyNightState s = skyNightState(o);
        EXPECT_FALSE(s.active);
        EXPECT_EQ(s.night, 0);
        EXPECT_EQ(s.hour, 12.0);
        EXPECT_EQ(skyEmissionScale(o), 1);
    }
    Ref<Object> made = w.make("gsSky");
    auto* sky = dynamic_cast<SkyObj*>(made.get());
    sky->active = true;
    sky->nightFactor = 0.5f;
    sky->hour = 3;
    // The saved flag turns the effect round: with the same night factor of 0.5, emission is raised
    // to 1.75 without it and lowered to 0.7 with it.
    EXPECT_FLOAT_EQ(skyEmissionScale(sky), 1.75f);
    sky->savedNight = true;
    EXPECT_FLOAT_EQ(skyEmissionScale(sky), 0.7f);
    const SkyNightState s = skyNightState(sky);
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.night, 0.5f);
    EXPECT_EQ(s.hour, 3.0);
}

TEST(SkyNatives, TracerFadeFollowsTheFourDistances) {
    SkyWorld w;
    Ref<Object> made = w.make("gsTracerCtrl");
    auto* control = dynamic_cast<ControlObj*>(made.get());
    ASSERT_NE(control, nullptr);
    tracerFade(w.vm(), control, {}, {5, 0, 0});
    EXPECT_FALSE(control->distanceFadeSet);  // no "<fade>" yet
    // The fade rises from 10 to 20, stays at 1 up to 100 and falls to 0 at 200. At 15 it is (15 -
    // 10) / 10 = 0.5, and at 150 it is (200 - 150) / 100 = 0.5.
    w.call(control, u"enableFade", {Value::integer(10), Value::number(20), Value::integer(100), Value::integer(200)});
    struct Case {
        float d, fade;
    } const cases[] = {{5, 0}, {10, 0}, {15, 0.5f}, {50, 1}, {150, 0.5f}, {200, 0}, {250, 0}};
    for (const Case& c : cases) {
        // The offsets 0.6 and 0.8 make the distance between the points exactly d, and starting at
        // (1, 1, 1) shows that the difference is measured, not one point's own length.
        tracerFade(w.vm(), control, {1, 1, 1}, {1, 1 + c.d * 0.6f, 1 + c.d * 0.8f});
        EXPECT_TRUE(control->distanceFadeSet);
        EXPECT_NEAR(control->distanceFade, c.fade, 1e-5f) << c.d;
    }
    // A plain number is not a usable set of distances. At 15 the earlier settings would give 0.5,
    // so the 0.25 that remains shows the control was left alone.
    control->var(u"<fade>") = Value::integer(3);
    control->distanceFade = 0.25f;
    tracerFade(w.vm(), control, {}, {15, 0, 0});
    EXPECT_EQ(control->distanceFade, 0.25f);
    // Nothing is compared here: a null control just has to return without a crash.
    tracerFade(w.vm(), nullptr, {}, {});
}

TEST(SkyNatives, GenerateMeshSetsTheDomeTheSkyMaterialAndTheSunDisc) {
    SkyWorld w;
    Ref<Object> made = w.make("gsSky");
    auto* sky = dynamic_cast<SkyObj*>(made.get());
    ASSERT_NE(sky, nullptr);
    // Segment counts below 1 are raised to 1, and fractions are cut, so 6.7 becomes 6.
    w.call(sky, u"generateMesh", {Value::integer(0)});
    EXPECT_EQ(sky->meshSegments, 1);
    w.call(sky, u"generateMesh", {Value::number(6.7f)});
    EXPECT_EQ(sky->meshSegments, 6);
    Object* material = w.sub(sky, u"material");
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->findVar(u"<shader>")->str(), u"effects/sky/sky.shader");
    EXPECT_EQ(material->findVar(u"<texture0>")->str(), u"textures/envmap.dds");
    // Script integers are signed 32-bit values, so the packed colour is cast before comparing. The
    // -1 below is 0xFFFFFFFF, opaque white.
    EXPECT_EQ(w.get(material, u"illumination").asInt(), static_cast<std::int32_t>(0xFF202020u));
    EXPECT_EQ(w.get(material, u"diffuse").asInt(), -1);

    Ref<Object> sun = w.make("gsSun");
    w.call(sun.get(), u"generateMesh", {Value::integer(16), Value::number(0.05f)});
    EXPECT_TRUE(sun->findVar(u"<mesh>")->asBool());
    EXPECT_EQ(sun->findVar(u"<meshSegments>")->asInt(), 16);
    EXPECT_FLOAT_EQ(sun->findVar(u"<meshSize>")->asFloat(), 0.05f);
    // Leaving out the size stores 0 and does not keep the 0.05 of the earlier call.
    w.call(sun.get(), u"generateMesh", {Value::integer(5)});
    EXPECT_EQ(sun->findVar(u"<meshSize>")->asFloat(), 0.0f);

    // On a receiver that is no SkyObj the sky's native does nothing.
    Ref<Object> plain = w.make("gsModule");
    const Value four = Value::integer(4);
    // Takes the native from the sky's class and calls its body directly, which allows a receiver
    // of another class. The argument is passed by pointer with its count, hence the named value.
    EXPECT_TRUE(w.vm().findClass("gsSky")->findMethod(u"generateMesh")->body(w.vm(), plain.get(), 1, &four).isUndefined());
    EXPECT_EQ(plain->findVar(u"material"), nullptr);
}

} // namespace
} // namespace vesk::engine
