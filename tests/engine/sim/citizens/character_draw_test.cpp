// The simulation's walkers on screen: the focus point, the culls (timed legs, distance, the
// underground view, the clip square), one shared upload per plain model, skinned characters posed
// near the camera only, and the stride-shot series, collected from a running city on the
// recording device.
#include "engine/display.h"
#include "engine/objects/skeleton_obj.h"
#include "engine/scene/models/vehicle_collector.h"
#include "engine/scene/models/walker_animation.h"
#include "tests/engine/particles/sim_particle_city.h"
#include "tests/support/child_process.h"
#include "tests/support/model_file_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace vesk::engine {
namespace {

using render::Vec3;
using test::SimParticleCity;

// A view-projection that puts every point at the centre of the screen, w 1.
render::Mat4 cdOnScreen() {
    // With all else zero, a point lands on clip (0, 0, 0, 1) wherever it is. The clip test then
    // drops nobody, and the other culls can be tested alone.
    render::Mat4 m;
    for (float& v : m.m) v = 0;
    m.m[15] = 1;
    return m;
}

// The city with a plain figure model ("walker") and a skinned one ("man", posed by its "walk"),
// each as a unit model of the simulation; cdModels gives their indices.
struct CdCity {
    SimParticleCity c;
    int plain = -1, skinned = -1;
    // The script runs while the city is being built and loads both templates, so they exist by the
    // time addModel looks them up by name.
    CdCity()
        : c({},
            "$man = $g.loadGridObject(\"man\", \"/metro/m/man.object\");\n"
            "$skel = $man.loadSkeleton(\"/metro/m/man.skeleton\");\n"
            "$skel.loadAnimation(\"walk\", \"walk.animation\");\n"
            "$g.loadGridObject(\"walker\", \"/metro/m/walker.object\");\n",
            cdFiles()) {
        plain = addModel("walker");
        skinned = addModel("man");
    }
    // Static because it is called while the members are still being built. The box stands on y = 0
    // and is 1.8 high. The animation lies beside the skeleton, where the script's bare name
    // "walk.animation" finds it.
    static std::vector<std::pair<std::string, std::string>> cdFiles() {
        const test::SkinnedFixture f = test::twoBoneFixture(1);
        return {{"metro/m/walker.object", test::boxModelFile("walker", {-0.3f, 0, -0.3f}, {0.3f, 1.8f, 0.3f})},
                {"metro/m/man.object", test::bytesText(f.object)},
                {"metro/m/man.skeleton", test::bytesText(f.skeleton)},
                {"metro/m/walk.animation", test::bytesText(f.animation)}};
    }
    // Returns the new model's row, which is what a walker's `model` refers to. Rows stay valid
    // because models are only added at the end.
    int addModel(const std::string& name) {
        sim::UnitModel model;
        model.templateObject = SimParticleCity::asObject(c.grid()->templateObjects[name]);
        c.s().models.push_back(model);
        return int(c.s().models.size()) - 1;
    }
    // An active walker of `model` at `pos`; its row.
    std::size_t walker(Vec3 pos, int model, float timer = 0) {
        // Adds the walker directly, with no citizen or spawn step behind it. The list may move
        // when it grows, so tests reach the newest walker through back() and finish setting it up
        // before adding another.
        sim::Walker w;
        w.active = 1;
        w.model = model;
        w.pos = pos;
        w.timer = timer;
        c.s().walkers.push_back(std::move(w));
        return c.s().walkers.size() - 1;
    }
    // Starts from an empty list on each call, so the size is the number drawn this time. The
    // defaults are wide enough that only the cull under test should act.
    std::vector<render::DrawItem> collect(const Vec3& eye, float maxDistance = 1000, const render::Mat4& vp = cdOnScreen()) {
        std::vector<render::DrawItem> items;
        sim::collectCharacters(*c.world.display, c.vm(), c.s(), eye, vp, maxDistance, items);
        return items;
    }
    // The terrain's world height at the map centre.
    float groundY() {
        // The map's centre is the world's origin, so this is the ground under (0, 0). Heights are
        // stored in 256ths of a cell size: a stored 256 is one cellSize up.
        const GridData& map = *c.grid()->data;
        const std::size_t cell = std::size_t(map.height / 2) * std::size_t(map.width) + std::size_t(map.width / 2);
        return float(map.heights[cell]) * map.cellSize / 256.0f;
    }
};

// Each limit is tested from both sides. A timer hides a walker only when it is above 0, so -1
// still draws. The given draw distance is inclusive, with 40 drawn and 40.1 not, and a fixed limit
// near 350 holds even when 1000 is asked for.
TEST(CharacterDraw, CullsTimedLegsDistanceClipAndTheUndergroundView) {
    struct Case {
        const char* name;
        Vec3 at;  // from the eye at the map centre's ground (y: below it)
        float timer;
        float maxDistance;
        std::uint32_t viewMode;
        float w;
        bool drawn;
    };
    // In the underground view a walker must stand below the terrain to be drawn, and outside the
    // map there is no terrain to be below. The w rows show some slack behind the camera plane,
    // ending between 4 and 6 units.
    const Case cases[] = {
        {"at rest", {2, 0, 0}, 0, 1000, 254, 1, true},
        {"walking", {2, 0, 0}, -1, 1000, 254, 1, true},
        {"on a timed leg", {2, 0, 0}, 0.5f, 1000, 254, 1, false},
        {"349 away, distance 1000", {349, 0, 0}, 0, 1000, 254, 1, true},
        {"351 away, distance 1000", {351, 0, 0}, 0, 1000, 254, 1, false},
        {"at the draw distance", {0, 0, 40}, 0, 40, 254, 1, true},
        {"beyond the draw distance", {0, 0, 40.1f}, 0, 40, 254, 1, false},
        {"4 behind the camera plane", {2, 0, 0}, 0, 1000, 254, -4, true},
        {"6 behind it", {2, 0, 0}, 0, 1000, 254, -6, false},
        {"underground view, on the ground", {2, 0, 0}, 0, 1000, 0x180, 1, false},
        {"underground view, in a tunnel", {2, 10, 0}, 0, 1000, 0x180, 1, true},
        {"underground view, outside the map", {200, 10, 0}, 0, 1000, 0x180, 1, false},
        {"other view, in a tunnel", {2, 10, 0}, 0, 1000, 0x100, 1, true},
    };
    for (const Case& k : cases) {
        // A new city for each case, so that it holds a single walker and the result is either one
        // item or none.
        CdCity city;
        const Vec3 eye{0, city.groundY(), 0};
        // The table gives y as a depth, so it is subtracted: 10 puts the walker 10 units under the
        // eye's ground height.
        city.walker({k.at.x, eye.y - k.at.y, k.at.z}, city.plain, k.timer);
        city.c.grid()->viewMode = k.viewMode;
        render::Mat4 vp;
        for (float& v : vp.m) v = 0;
        // The matrix has nothing but this element, so each point gets k.w as its clip w and 0 for
        // x and y.
        vp.m[15] = k.w;
        EXPECT_EQ(city.collect(eye, k.maxDistance, vp).size(), k.drawn ? 1u : 0u) << k.name;
    }
}

TEST(CharacterDraw, TheClipSquareDropsWalkersFarOffScreen) {
    CdCity city;
    const Vec3 eye{0, city.groundY(), 0};
    city.walker({10, eye.y, 0}, city.plain);
    // Clip x = world x - shift with w 10: the bound is 10 + 1 + 5 = 16.
    for (const auto& [shift, drawn] : {std::pair{-5.0f, true}, std::pair{-7.0f, false}, std::pair{27.0f, false}}) {
        // The walker's x of 10 minus the shift gives the clip x. Shift -5 makes 15, inside the
        // bound of 16; -7 makes 17, just outside; 27 makes -17, outside on the other side.
        render::Mat4 vp;
        for (float& v : vp.m) v = 0;
        vp.m[0] = 1;
        vp.m[12] = -shift;
        vp.m[15] = 10;
        EXPECT_EQ(city.collect(eye, 1000, vp).size(), drawn ? 1u : 0u) << "shift " << shift;
    }
}

TEST(CharacterDraw, TheCameraBecomesTheFocusPoint) {
    CdCity city;
    // Cleared first, to show that collecting sets it. No walker was added, so the focus point
    // follows the camera even when nothing is drawn.
    city.c.s().viewPosKnown = false;
    city.collect({3, 4, 5});
    EXPECT_TRUE(city.c.s().viewPosKnown);
    EXPECT_EQ(city.c.s().viewPos.x, 3);
    EXPECT_EQ(city.c.s().viewPos.y, 4);
    EXPECT_EQ(city.c.s().viewPos.z, 5);
}

TEST(CharacterDraw, PlainModelsShareOneUploadAndStandAtTheirHeading) {
    CdCity city;
    const Vec3 eye{0, city.groundY(), 0};
    city.walker({2, eye.y, 1}, city.plain);
    // Set before the next walker is added, since back() would then be the other one, which keeps
    // heading 0.
    city.c.s().walkers.back().heading = std::numbers::pi_v<float> / 2;  // facing +x
    city.walker({-3, eye.y, 4}, city.plain);
    const int uploads = city.c.world.device->count("createBuffer");
    const auto items = city.collect(eye);
    ASSERT_EQ(items.size(), 2u);
    // The same mesh pointer for both walkers shows that they share the upload; only their
    // transforms differ.
    EXPECT_EQ(items[0].mesh, items[1].mesh);
    EXPECT_EQ(items[0].materials, items[1].materials);
    ASSERT_NE(items[0].mesh, nullptr);
    EXPECT_EQ(items[0].bones, nullptr);
    for (float c : items[0].color) EXPECT_EQ(c, 1.0f);
    EXPECT_EQ(items[0].transform.m[12], 2);
    EXPECT_EQ(items[0].transform.m[14], 1);
    EXPECT_EQ(items[1].transform.m[12], -3);
    // Posed along the heading's direction (sin, 0, cos): the model's z axis points against it.
    EXPECT_NEAR(items[0].transform.m[8], -1, 1e-6);
    // At heading pi/2 the direction is (1, 0, 0), so the model's z axis is (-1, 0, 0). The second
    // walker, at heading 0, faces +z and gets -1 here.
    EXPECT_NEAR(items[0].transform.m[10], 0, 1e-6);
    EXPECT_NEAR(items[1].transform.m[10], -1, 1e-6);
    const int afterFirst = city.c.world.device->count("createBuffer");
    EXPECT_GT(afterFirst, uploads);
    // Collecting again must find the model already on the device, so the buffer count stays where
    // the first call left it.
    city.collect(eye);
    EXPECT_EQ(city.c.world.device->count("createBuffer"), afterFirst) << "uploaded once";
}

TEST(CharacterDraw, SkinnedCharactersArePosedWithin300UnitsOnly) {
    // Both distances are below the general limit near 350, so a character is drawn in either case.
    // Only the posing stops: at 301 the item carries no bones.
    for (const auto& [distance, posed] : {std::pair{299.0f, true}, std::pair{301.0f, false}}) {
        CdCity city;
        const Vec3 eye{0, city.groundY(), 0};
        city.walker({distance, eye.y, 0}, city.skinned);
        // The name must be that of the animation loaded by the city's script, and the blend of 1
        // gives it full weight.
        city.c.s().walkers.back().anim.current = animNameId("walk");
        city.c.s().walkers.back().anim.blend = 1;
        city.c.s().walkers.back().anim.rate = 1;
        const auto items = city.collect(eye);
        ASSERT_EQ(items.size(), 1u) << distance;
        EXPECT_EQ(items[0].bones != nullptr, posed) << distance;
        if (posed) {
            EXPECT_EQ(items[0].bones->size(), 2u);
        }
    }
}

TEST(CharacterDraw, AWalkerWhoseModelFailedToLoadDrawsNothingAndTheRestDraw) {
    // The lamp template's file is not a model.
    CdCity city;
    const int broken = city.addModel("lamp");
    const Vec3 eye{0, city.groundY(), 0};
    city.walker({1, eye.y, 0}, broken);
    // Row 999 is far past the end of the model list, so the collector has to check the index
    // before it uses it.
    city.walker({2, eye.y, 0}, 999);  // no such unit model
    // Added last on purpose: a collector that gave up at the first bad model would never reach it.
    // Its x of 3 identifies the one item left.
    city.walker({3, eye.y, 0}, city.plain);
    const auto items = city.collect(eye);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].transform.m[12], 3);
}

TEST(CharacterDraw, TheVehicleCollectorDrawsTheCharacters) {
    CdCity city;
    const Vec3 eye{0, city.groundY(), 0};
    city.walker({1, eye.y, 0}, city.plain);
    std::vector<render::DrawItem> items;
    // Goes in through the vehicle collector instead of calling the character pass directly. The
    // single item and the known focus point show that this call runs the character pass too.
    collectSimVehicles(*city.c.world.display, city.c.vm(), city.c.grid(), eye, cdOnScreen(), 100, items);
    EXPECT_EQ(items.size(), 1u);
    EXPECT_TRUE(city.c.s().viewPosKnown);
}

// --- Stride shots -----------------------------------------------------------------------------------

TEST(CharacterDraw, DISABLED_StrideShotsChild) {
    // Does nothing when started by hand with disabled tests switched on; the work is meant for the
    // child process of the test below.
    if (!test::isChildProcess()) return;
    CdCity city;
    const Vec3 eye{0, city.groundY(), 0};
    // A walker on a path: screen point (800, 450) through the identity.
    city.walker({0, 0, 0.5f}, city.plain, -1);
    // A path and a timer of -1 make this a walker on the move rather than one standing still.
    city.c.s().walkers.back().path.resize(3);
    city.c.s().walkers.back().speed = 1.25f;
    // The last of the sixteen shots falls on call 201 + 2 * 15 = 231. Going on to 260 leaves room
    // for a seventeenth to show up if the series did not stop.
    for (int call = 1; call <= 260; ++call) {
        // Emptied before each call, so a path found afterwards was requested by this very call and
        // not left over from an earlier one.
        city.c.world.display->screenshotPath.clear();
        city.collect(eye);
        if (!city.c.world.display->screenshotPath.empty())
            std::printf("%d %s\n", call, city.c.world.display->screenshotPath.string().c_str());
    }
}

TEST(CharacterDraw, StrideShotsFollowOneWalkerEverySecondFrameFromThe201stCall) {
    test::ChildOptions o;
    // Set for the child process alone, so the other tests in this program do not start taking
    // shots.
    o.env["VESK_STRIDE_SHOTS"] = "shot";
    const test::ChildResult r = test::runTestInChild("CharacterDraw.DISABLED_StrideShotsChild", o);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string expected;
    // Builds one unbroken text from "201 shot-0.png" to "231 shot-15.png". Because it is searched
    // for as a whole, a missing, extra or late shot in between breaks the match.
    for (int n = 0; n < 16; ++n) expected += std::to_string(201 + 2 * n) + " shot-" + std::to_string(n) + ".png\n";
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("shot-16"), std::string::npos) << "sixteen shots at most";
    // The search above would still succeed if the series had begun earlier, so a line for call 199
    // is ruled out here.
    EXPECT_EQ(r.out.find("199 "), std::string::npos);
    EXPECT_NE(r.err.find("sim: stride shot shot-0.png: walker at (800, 450), speed 1.25"), std::string::npos) << r.err;
}

} // namespace
} // namespace vesk::engine
