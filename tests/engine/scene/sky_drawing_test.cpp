// The sky's draw items on the recording device: the dome mesh, the sun discs and their cache,
// the engine sky that replaces a hidden dome, and the engine sky's shader parameters.
#include "engine/scene/sky.h"
#include "render/records.h"
#include "script/vm.h"
#include "tests/engine/scene_world.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using render::DrawItem;
using script::Object;
using script::Ref;
using script::Value;

// Builds sky meshes and draw items and compares them with counts, colours and transforms worked
// out by hand. DrawWorld supplies a game whose root owns a sky. Tests give it and its suns their
// mesh settings through script calls, then let addSkyItems append the game's dome and discs and
// addPortSky append the engine sky. Both append to the same list, so item counts and indices
// depend on the order of calls and on clearing the list between frames. The parameter tests call
// portSkyParams directly on plain arrays, and the switch that turns the engine sky off is tried in
// a child process.
constexpr float kPi = 3.14159265358979f;

struct DrawWorld : test::SceneWorld {
    Ref<Object> sky;
    DrawWorld() {
        sky = make("gsSky");
        // Storing the sky under this name in the root is what makes it MAIN's sky; addPortSky
        // draws nothing for a hidden sky that is not stored there.
        game.engine->root->var(u"sky") = Value::object(sky.get());
    }
    Ref<Object> make(const char* cls) { return vm().newObject(vm().findClass(cls), game.engine->root.get()); }
    // Finds the method through the object's members, as a script would, so the native is reached
    // with script values as its arguments.
    Value call(Object* o, const char16_t* method, std::vector<Value> args) {
        return vm().call(vm().getMember(Value::object(o), method), args);
    }
    SkyObj& skyObj() { return *dynamic_cast<SkyObj*>(sky.get()); }
    void show(bool visible) {
        if (visible) sky->flags |= Object::kVisible;
        else sky->flags &= ~Object::kVisible;
    }
};

TEST(SkyDome, CountsAndShape) {
    for (int n : {1, 2, 3, 12}) {
        const render::MeshData m = buildSkyDome(n);
        // There are n rings of 4n + 1 vertices, the extra one closing the seam, plus the top: 6
        // for n = 1 and 589 for n = 12. Two triangles per quad between rings and one per cap
        // segment give the index count.
        const std::size_t vertices = static_cast<std::size_t>(n * (4 * n + 1) + 1);
        EXPECT_EQ(m.positions.size(), 3 * vertices) << n;
        EXPECT_EQ(m.colors.size(), vertices) << n;
        EXPECT_EQ(m.indices.size(), static_cast<std::size_t>(6 * 4 * n * (n - 1) + 3 * 4 * n)) << n;
        for (std::uint32_t i : m.indices) EXPECT_LT(i, vertices) << n;
        ASSERT_EQ(m.parts.size(), 1u);
        EXPECT_EQ(m.parts[0].indexCount, m.indices.size());
        EXPECT_EQ(m.parts[0].vertexCount, vertices);
        // The rim hangs half a radius below the eye; the top vertex is straight up.
        EXPECT_FLOAT_EQ(m.positions[1], -0.5f);
        EXPECT_FLOAT_EQ(m.positions[3 * (vertices - 1) + 1], 1.0f);
        EXPECT_EQ(m.colors.back(), 0xFFFF0000u);  // bytes 0, 0, 255, 255
        EXPECT_EQ(m.colors.front(), 0xFFFF8080u);  // light blue at the rim
    }
    // One segment: a ring of 5 vertices at y = -0.5, the top, and 4 cap triangles to it.
    const render::MeshData one = buildSkyDome(1);
    EXPECT_EQ(one.positions.size(), 18u);
    EXPECT_EQ(one.indices, (std::vector<std::uint32_t>{0, 1, 5, 1, 2, 5, 2, 3, 5, 3, 4, 5}));
    for (int j = 0; j < 5; ++j) EXPECT_FLOAT_EQ(one.positions[3 * j + 1], -0.5f);
    // The texture's v runs from 0.95 at the rim to 0.05 at the top. Element 11 is the v of vertex
    // 5, the last one.
    EXPECT_FLOAT_EQ(one.uv0[1], 0.95f);
    EXPECT_FLOAT_EQ(one.uv0[11], 0.05f);
}

TEST(SkyDome, EngineSkyIsClosedAtTheBottom) {
    const render::MeshData m = buildEngineSkyMesh();
    EXPECT_EQ(m.positions.size() / 3, 590u);
    EXPECT_FLOAT_EQ(m.positions[3 * 589 + 1], -1.0f);
    // The dome part has 12 segments: 3168 indices between its rings and 144 in the cap, 3312
    // together. The 48 closing triangles follow it and bring the total to 3456.
    const std::size_t domeIndices = 6 * 48 * 11 + 3 * 48;
    ASSERT_EQ(m.indices.size(), domeIndices + 3 * 48);
    // The closing triangles run 1, 0, 589, against the rim's own direction, so they face the same
    // side as the dome.
    EXPECT_EQ(m.indices[domeIndices], 1u);
    EXPECT_EQ(m.indices[domeIndices + 1], 0u);
    EXPECT_EQ(m.indices[domeIndices + 2], 589u);
    EXPECT_EQ(m.parts[0].indexCount, m.indices.size());
}

TEST(SkyDome, SunDiscIsAFanInThePlaneZ1) {
    // Three segments give 4 rim vertices, the last repeating the first, and the centre as vertex
    // 4. Vertex 1 has a negative y, so the rim starts at +x and turns towards -y.
    const render::MeshData m = buildSunDisc(3, 0.5f);
    EXPECT_EQ(m.positions.size(), 15u);
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 4, 1, 2, 4, 2, 3, 4}));
    EXPECT_FLOAT_EQ(m.positions[0], 0.5f);
    EXPECT_FLOAT_EQ(m.positions[2], 1.0f);
    EXPECT_NEAR(m.positions[4], -0.5f * std::sin(2 * kPi / 3), 1e-6f);
    EXPECT_FLOAT_EQ(m.uv0[8], 0.5f);
}

TEST(SkyItems, GameDomeOnlyWhileShownSunDiscsAlways) {
    DrawWorld w;
    w.call(w.sky.get(), u"generateMesh", {Value::integer(4)});
    Ref<Object> sunA = w.make("gsSun"), sunB = w.make("gsSun"), sunC = w.make("gsSun"), bare = w.make("gsSun");
    w.call(sunA.get(), u"generateMesh", {Value::integer(2), Value::number(0.1f)});
    w.call(sunB.get(), u"generateMesh", {Value::integer(3), Value::number(0.1f)});
    w.call(sunC.get(), u"generateMesh", {Value::integer(3), Value::number(0.2f)});
    // Four suns but three discs: the bare one never had generateMesh called and must be passed
    // over without disturbing the order of the others.
    const std::vector<Object*> suns = {sunA.get(), bare.get(), sunB.get(), sunC.get()};

    std::vector<DrawItem> items;
    w.show(true);
    addSkyItems(*w.display, w.vm(), w.sky.get(), suns, {1, 2, 3}, 1000, items);
    addPortSky(*w.display, w.vm(), w.sky.get(), suns, {1, 2, 3}, 1000, nullptr, 0, 1, items);
    ASSERT_EQ(items.size(), 4u);  // dome and three discs; no engine sky
    EXPECT_EQ(items[0].mesh, w.skyObj().mesh.get());
    // The dome is scaled to 0.99 of the draw distance of 1000 and moved to the eye, here y = 2.
    // The discs, at 0.94, lie in front of it.
    EXPECT_FLOAT_EQ(items[0].transform.m[0], 990);
    EXPECT_FLOAT_EQ(items[0].transform.m[13], 2);
    EXPECT_EQ(items[0].surfaceClass, 8);
    ASSERT_EQ(w.skyObj().materials.size(), 1u);
    EXPECT_EQ(w.skyObj().materials[0].flags & 0x4000000u, 0x4000000u);
    // Meshes are shared by segment count and size. The first two discs both come to 3 segments at
    // 0.1, while the third differs in size.
    EXPECT_EQ(items[1].mesh, items[2].mesh);  // 2 segments count as 3
    EXPECT_NE(items[2].mesh, items[3].mesh);
    EXPECT_EQ(items[1].mesh->parts.at(0).indexCount, 9u);
    const render::GpuMaterial& disc = items[1].materials->at(0);
    EXPECT_EQ(disc.flags, 0x4000020u);
    EXPECT_EQ(disc.shader, "effects/sky/sun.shader");
    EXPECT_FLOAT_EQ(disc.emission[2], 30 * 224 / 255.0f);
    // No clock: 14:24 at 45°; the disc's centre is 0.94 of the draw distance along the sun.
    const render::Vec3 d = sunDirection(0.6f, kPi / 4);
    // The disc mesh lies in the plane z = 1, so the matrix's third column carries its centre from
    // the eye to the sun's place: 0.94 * 1000 = 940 along the direction. The translation holds
    // just the eye.
    EXPECT_NEAR(items[1].transform.m[8], 940 * d.x, 1e-3f);
    EXPECT_NEAR(items[1].transform.m[9], 940 * d.y, 1e-3f);
    EXPECT_NEAR(items[1].transform.m[10], 940 * d.z, 1e-3f);
    EXPECT_FLOAT_EQ(items[1].transform.m[12], 1);

    items.clear();
    w.show(false);
    addSkyItems(*w.display, w.vm(), w.sky.get(), suns, {}, 1000, items);
    ASSERT_EQ(items.size(), 3u);  // discs only
    addPortSky(*w.display, w.vm(), w.sky.get(), suns, {}, 1000, nullptr, 0, 1, items);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[3].materials->at(0).shader, "vesk/shaders/sky.shader");
    EXPECT_EQ(items[3].mesh->parts.at(0).indexCount, 6u * 48 * 11 + 3 * 48 + 3 * 48);
    // A hidden sky that is not MAIN's draws no engine sky.
    Ref<Object> other = w.make("gsSky");
    other->flags &= ~Object::kVisible;
    addPortSky(*w.display, w.vm(), other.get(), suns, {}, 1000, nullptr, 0, 1, items);
    EXPECT_EQ(items.size(), 4u);
}

TEST(SkyItems, SunDayFractionReadsTheClock) {
    DrawWorld w;
    Ref<Object> sun = w.make("gsSun");
    EXPECT_FLOAT_EQ(sunDayFraction(w.vm(), sun.get()), 0.6f);
    Value clock = w.vm().call(*w.vm().findGlobal(u"clock"), {});
    w.vm().setMember(Value::object(sun.get()), u"clock", clock);
    // Pausing before the time is set keeps the clock from moving on before it is read. 90000000 ms
    // is 25 hours, which wraps to 01:00, or 1/24 of a day.
    w.vm().setMember(clock, u"paused", Value::boolean(true));
    w.vm().setMember(clock, u"time", Value::integer(90000000));
    EXPECT_NEAR(sunDayFraction(w.vm(), sun.get()), 1 / 24.0f, 1e-6f);
}

TEST(PortSky, FixedSunAndMoonWithoutSunsAndTheActiveCycleHour) {
    DrawWorld w;
    w.show(false);
    std::vector<DrawItem> items;
    addPortSky(*w.display, w.vm(), w.sky.get(), {}, {}, 100, nullptr, 0, 1, items);
    ASSERT_EQ(items.size(), 1u);
    // This reference is read again after the list is cleared and refilled, so the test relies on
    // the second addPortSky writing to the same material.
    const auto& c = items[0].materials->at(0).custom;
    EXPECT_FLOAT_EQ(c[0][0], 0.3f);
    EXPECT_FLOAT_EQ(c[0][1], 0.6f);
    EXPECT_FLOAT_EQ(c[0][2], 0.7f);
    EXPECT_FLOAT_EQ(c[4][0], -0.3f);
    EXPECT_FLOAT_EQ(c[4][2], -0.7f);
    EXPECT_EQ(c[6][0], 0);
    EXPECT_EQ(c[7][3], 0);
    EXPECT_FLOAT_EQ(c[5][3], 0);  // the sun is high: no horizon glow

    Ref<Object> sun = w.make("gsSun");
    w.skyObj().active = true;
    w.skyObj().hour = 18;
    items.clear();
    addPortSky(*w.display, w.vm(), w.sky.get(), {sun.get()}, {}, 100, nullptr, 0, 1, items);
    // Hour 18 is 0.75 of a day, and the moon stands half a day away at 0.25. This sun has no clock
    // and would otherwise count as 0.6, so the active cycle's hour must win.
    const render::Vec3 s = sunDirection(0.75f, kPi / 4), m = sunDirection(0.25f, kPi / 4);
    EXPECT_FLOAT_EQ(c[0][0], s.x);
    EXPECT_FLOAT_EQ(c[4][0], m.x);
    // 18 * 3600 * 0.0006 = 38.88, and the second value is 0.37 of that, about 14.39.
    EXPECT_NEAR(c[6][0], std::fmod(18 * 3600 * 0.0006, 1000.0), 1e-3);
    EXPECT_NEAR(c[6][1], 0.37 * c[6][0], 1e-4);
}

TEST(PortSky, ParametersOfClearAndHazySkies) {
    struct Case {
        const char* name;
        float sunY, haze;
        float zenith[3], horizon[3];
    } const cases[] = {
        {"clear day", 0.9f, 0, {0.18f, 0.38f, 0.76f}, {0.68f, 0.79f, 0.92f}},
        {"clear night", -0.9f, 0, {0.005f, 0.009f, 0.024f}, {0.03f, 0.04f, 0.075f}},
        {"hazy day", 0.9f, 1, {0.55f, 0.57f, 0.61f}, {0.67f, 0.68f, 0.70f}},
        {"haze above 1 counts as 1", 0.9f, 3, {0.55f, 0.57f, 0.61f}, {0.67f, 0.68f, 0.70f}},
    };
    for (const Case& k : cases) {
        float c[8][4] = {};
        portSkyParams(c, {0, k.sunY, 0.3f}, {0, -k.sunY, 0}, 0, nullptr, k.haze, 1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(c[1][i], k.zenith[i], 1e-5f) << k.name;
            EXPECT_NEAR(c[2][i], k.horizon[i], 1e-5f) << k.name;
            EXPECT_EQ(c[3][i], c[2][i]) << k.name;  // no fog: the haze colour is the horizon
        }
        // Runs from 0.4 in a clear sky to 0.97 in full haze; the haze of 3 also gives 0.97.
        EXPECT_NEAR(c[1][3], 0.4f + 0.57f * std::min(k.haze, 1.0f), 1e-6f) << k.name;
    }
    // The light scale is limited to [0.4, 1.2].
    for (const auto& [given, used] : {std::pair{2.0f, 1.2f}, std::pair{0.1f, 0.4f}}) {
        float a[8][4] = {}, b[8][4] = {};
        portSkyParams(a, {0, 0.9f, 0.3f}, {}, 0, nullptr, 1, given);
        portSkyParams(b, {0, 0.9f, 0.3f}, {}, 0, nullptr, 1, used);
        for (int i = 0; i < 7; ++i)
            for (int j = 0; j < 4; ++j) EXPECT_EQ(a[i][j], b[i][j]) << given;
    }
    // The pairs above would also match if the scale were ignored. This shows that it acts: 0.55 *
    // 1.2 = 0.66.
    float bright[8][4] = {};
    portSkyParams(bright, {0, 0.9f, 0.3f}, {}, 0, nullptr, 1, 2);
    EXPECT_NEAR(bright[1][0], 0.55f * 1.2f, 1e-5f);

    const float fog[3] = {0.1f, 0.2f, 0.3f};
    float c[8][4] = {};
    // A fog colour replaces the horizon colour in row 3 even when the haze is 0.
    portSkyParams(c, {0, 0.03f, 1}, {0, 0, 0}, 0, fog, 0, 1);
    EXPECT_FLOAT_EQ(c[3][1], 0.2f);
    EXPECT_FLOAT_EQ(c[5][3], 1);  // the sun at the horizon glows fully
}

TEST(PortSky, DISABLED_NoSkySwitchChild) {
    // The prefix keeps this test out of normal runs, and the guard makes it do nothing if disabled
    // tests are run in the parent. The printed count is its result, which the parent searches for
    // word for word.
    if (!test::isChildProcess()) return;
    DrawWorld w;
    w.show(false);
    std::vector<DrawItem> items;
    addPortSky(*w.display, w.vm(), w.sky.get(), {}, {}, 100, nullptr, 0, 1, items);
    std::printf("engine sky items %zu\n", items.size());
}

TEST(PortSky, NoSkySwitchDrawsNoEngineSky) {
    // A child process keeps the variable out of the other tests. The second run, without it, must
    // print 1, which proves that the 0 comes from the switch and not from a child that failed to
    // draw.
    test::ChildOptions opts;
    opts.env["VESK_NO_SKY"] = "";
    const test::ChildResult r = test::runTestInChild("PortSky.DISABLED_NoSkySwitchChild", opts);
    EXPECT_NE(r.out.find("engine sky items 0\n"), std::string::npos) << r.out << r.err;
    const test::ChildResult without = test::runTestInChild("PortSky.DISABLED_NoSkySwitchChild");
    EXPECT_NE(without.out.find("engine sky items 1\n"), std::string::npos) << without.out << without.err;
}

} // namespace
} // namespace vesk::engine
