// Stereo output, HDR output, the temporal passes, bloom and MSAA targets and the effect sweep on
// the recording device: settings and switches to state, pass inputs, fallbacks and messages.
#include "engine/scene/bloom.h"
#include "engine/scene/frame_effects.h"
#include "engine/scene/frame_style.h"
#include "engine/scene/shadows.h"
#include "engine/scene/style_state.h"
#include "engine/scene/viewport_scene.h"
#include "tests/engine/effects_world.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/shader_family.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using script::Value;

// The switch is placed in a child's environment, so it cannot reach the other tests of this
// process.
test::ChildOptions withEnv(const char* name, const std::string& value) {
    test::ChildOptions options;
    options.env[name] = value;
    return options;
}

// The common ground of these tests: a script game and a display on a recording device. A test
// writes settings, calls the effect functions in the order a frame would, then looks at the
// recorded draws and calls and at the log. The effect state outlives a world, so it is forgotten
// at both ends. The destructor's body runs before the base is destroyed, so references to script
// objects held in that state are dropped while the virtual machine still exists.
struct FxWorld : test::EffectsWorld {
    explicit FxWorld(const test::EffectFiles& files = test::engineShaders()) : EffectsWorld(files) { forget(); }
    ~FxWorld() { forget(); }
    static void forget() {
        stereoResetForTests();
        hdrResetForTests();
        temporalResetForTests();
        bloomResetForTests();
        resetStyleState();
        shadowStates().clear();
    }
    static std::vector<float> uniform(const test::RecordingDevice::Draw& d, const std::string& name) {
        auto it = d.uniforms.find(name);
        // A uniform the draw did not set gives an empty vector, so comparing the whole vector
        // fails with a readable difference.
        return it == d.uniforms.end() ? std::vector<float>{} : it->second;
    }
};

// --- stereo ---

TEST(Stereo, DepthAndConvergenceSettingsAreClamped) {
    // Depth is held to 0 to 100 and gives separation = depth / 100 x 0.05: 200 becomes 100 and so
    // 0.05, 50 gives 0.025. Convergence is held to 25 to 400 percent, so 10 and 24.9 both give
    // 0.25 and 1000 gives 4.
    struct Case {
        float depth, convergence, separation, factor;
    } const cases[] = {{200, 10, 0.05f, 0.25f}, {-5, 1000, 0, 4}, {50, 100, 0.025f, 1}, {100, 24.9f, 0.05f, 0.25f}};
    for (const Case& c : cases) {
        FxWorld w;
        w.setting(u"veskStereoDepth", c.depth);
        w.setting(u"veskStereoConvergence", c.convergence);
        // The call reads depth and convergence into the state even while stereo is off, so the
        // values below can be checked without choosing a mode. The mode stays 0, hence no change
        // is logged.
        EXPECT_EQ(stereoFrameMode(w.vm()), 0) << "the fallback -1 and no autostereo display: off";
        EXPECT_FLOAT_EQ(stereoSeparation(), c.separation) << c.depth;
        EXPECT_FLOAT_EQ(stereoConvergence(), c.factor) << c.convergence;
        EXPECT_FALSE(test::has(w.game.log(), "stereo 3D")) << w.game.log();
    }
}

TEST(Stereo, ModeChangesAreLoggedOnceAndTurnFrameGenerationOff) {
    FxWorld w;
    w.setting(u"veskStereo", 4);
    EXPECT_EQ(stereoFrameMode(w.vm()), 4);
    // A second call with the same setting must neither log nor touch frame generation again; the
    // counts below cover both calls.
    EXPECT_EQ(stereoFrameMode(w.vm()), 4);
    EXPECT_EQ(test::occurrences(w.game.log(), "stereo 3D: mode 0 -> 4"), 1u) << w.game.log();
    EXPECT_EQ(w.device->count("setFrameGen"), 1);
    EXPECT_FALSE(w.device->frameGenOn);
    // 13 and -3 lie outside the range of modes and count as off. The first of the three values
    // makes the change from 4 to 0 and the others stay at 0, so a single line is logged.
    for (float mode : {12.0f, 13.0f, -3.0f}) {  // 12: the autostereo display fails in this build
        w.setting(u"veskStereo", mode);
        EXPECT_EQ(stereoFrameMode(w.vm()), 0) << mode;
    }
    EXPECT_EQ(test::occurrences(w.game.log(), "stereo 3D: mode 4 -> 0"), 1u) << w.game.log();
    // The test mode overrides the setting, which is still -3, until -1 takes the override away
    // again.
    stereoTestMode(7);
    EXPECT_EQ(stereoFrameMode(w.vm()), 7);
    stereoTestMode(-1);
    EXPECT_EQ(stereoFrameMode(w.vm()), 0);
}

TEST(Stereo, EnvironmentModeWinsOverTheSetting) {
    // With "13" the variable is out of range but still wins: the result is mode 0, not the 5 from
    // the child's setting. mode[1] is the terminating zero for "3" and a digit for "13", which
    // selects the expected values of the two cases.
    for (const char* mode : {"3", "13"}) {
        const test::ChildResult r = test::runTestInChild("Stereo.DISABLED_EnvironmentModeChild",
                                                         withEnv("VESK_STEREO", mode));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(test::has(r.out, std::string("mode=") + (mode[1] ? "0" : "3"))) << r.out;
        EXPECT_EQ(test::occurrences(r.out, "stereo 3D: mode 0 -> 3"), mode[1] ? 0u : 1u) << r.out << r.err;
    }
}

// The disabled name keeps this out of normal runs, and the guard returns when someone runs
// disabled tests by hand. The parent reads the printed mode and log, and the three calls let it
// see that the change is logged once.
TEST(Stereo, DISABLED_EnvironmentModeChild) {
    if (!test::isChildProcess()) return;
    FxWorld w;
    w.setting(u"veskStereo", 5);
    int mode = 0;
    for (int i = 0; i < 3; ++i) mode = stereoFrameMode(w.vm());
    std::printf("mode=%d\n%s\n", mode, w.game.log().c_str());
}

TEST(Stereo, EyesShiftInParallelAndAgreeAtTheConvergenceDistance) {
    FxWorld w;
    w.setting(u"veskStereo", 1);
    w.setting(u"veskStereoMiniature", 0);
    stereoFrameMode(w.vm());
    render::Mat4 proj;
    // A perspective matrix in which w is -z, with an infinite far plane; the near distance is -0.2
    // / (-1 - 1) = 0.1. The shift depends on at(0, 0) = 1.5, the horizontal scale.
    proj.at(0, 0) = 1.5f;
    proj.at(1, 1) = 2.0f;
    proj.at(2, 2) = -1.0f;
    proj.at(3, 2) = -1.0f;
    proj.at(2, 3) = -0.2f;
    proj.at(3, 3) = 0;
    const render::Vec3 eye0{0, 0, 10}, target0{0, 0, 0}, up{0, 1, 0};
    render::Vec3 eye = eye0, target = target0;
    render::Mat4 p = proj;
    // Eye 0 is the centre: neither the camera nor any depth is shifted, so the mono picture is
    // unchanged.
    stereoSetEye(0);
    stereoCamera(nullptr, eye, target, up, p);
    EXPECT_EQ(eye.x, 0.0f);
    EXPECT_EQ(stereoEyeShift(eye0, target0, 1.5f, 2.0f, 5), 0.0f);

    stereoSetEye(1);
    stereoCamera(nullptr, eye, target, up, p);
    // With the default settings the separation is 0.025 and the convergence lies at the target's
    // distance, 10, so s is 0.1667. Eye and target move by the same amount, which keeps the
    // viewing directions of the two eyes parallel.
    const float s = 10 * 0.025f / 1.5f;  // c = d, s = c x separation / m00
    EXPECT_NEAR(eye.x, s, 1e-6f) << "right = (T - E) x up points to +x here";
    EXPECT_NEAR(target.x, s, 1e-6f);
    // A point at the convergence distance keeps its screen position.
    EXPECT_NEAR(stereoEyeShift(eye0, target0, 1.5f, 2.0f, 10), 0.0f, 1e-7f);
    // The general form is (1 / convergence - 1 / depth) x s x 1.5. At depth 5 that is (0.1 - 0.2)
    // x 0.1667 x 1.5 = -0.025, so for the right eye a nearer point moves to the left.
    EXPECT_NEAR(stereoEyeShift(eye0, target0, 1.5f, 2.0f, 5), (0.1f - 0.2f) * s * 1.5f, 1e-6f);
    // The matrix is skewed by 1.5 x 0.1667 / 10 = 0.025 to bring the parallel views together at
    // the convergence distance. at(3, 2) is -1, so the entry goes down by 0.025.
    EXPECT_NEAR(p.at(0, 2), proj.at(0, 2) + proj.at(3, 2) * (1.5f * s / 10), 1e-6f);
    stereoSetEye(-1);
    EXPECT_NEAR(stereoEyeShift(eye0, target0, 1.5f, 2.0f, 5), -(0.1f - 0.2f) * s * 1.5f, 1e-6f);

    // The view direction is parallel to up here, so their cross product is zero and there is no
    // right vector to move along. The camera must stay put instead of dividing by zero.
    render::Vec3 straightDown{0, 10, 0}, below{0, 0, 0};
    render::Mat4 q = proj;
    stereoCamera(nullptr, straightDown, below, up, q);
    EXPECT_EQ(straightDown.x, 0.0f) << "looking along up: not shifted";
    // The current eye is global state, so it is put back to the centre at the end.
    stereoSetEye(0);
}

TEST(Stereo, MiniatureSeparationIsBoundedByTheViewDistance) {
    FxWorld w;
    w.setting(u"veskStereo", 1);
    w.setting(u"veskStereoMiniature", 100);
    stereoFrameMode(w.vm());
    stereoSetEye(1);
    const float d = 100;
    // The camera looks down at 45 degrees from a distance of 100. The sideways movement may then
    // be at most 100 x 0.065 = 6.5, however strong the miniature setting.
    const render::Vec3 eye{0, d * std::sqrt(0.5f), d * std::sqrt(0.5f)}, target{0, 0, 0};
    // A depth of a million stands in for infinity, where 1 / depth vanishes from the shift.
    const float shift = stereoEyeShift(eye, target, 1.5f, 2.0f, 1e6f);
    // At an infinite depth the shift is s x m00 / c; s is at most d x 1 x 0.065.
    EXPECT_GT(shift, 0.0f);
    render::Vec3 e = eye, t = target;
    render::Mat4 p;
    p.at(0, 0) = 1.5f;
    p.at(1, 1) = 2.0f;
    stereoCamera(nullptr, e, t, {0, 1, 0}, p);
    EXPECT_LE(std::fabs(e.x), d * 0.065f + 1e-4f);
    EXPECT_GT(std::fabs(e.x), 0.0f);
    stereoSetEye(0);
}

TEST(Stereo, EyeTargetsFollowTheWindowAndComposeDrawsBoth) {
    FxWorld w;
    w.setting(u"veskStereo", 1);
    stereoFrameMode(w.vm());
    // Composition needs both eyes at the asked size. Until then it returns false, and each of the
    // following checks takes away one of these conditions.
    EXPECT_FALSE(stereoCompose(*w.display, w.vm(), 1, 64, 32, 0, false)) << "no eyes kept yet";
    stereoKeepEye(*w.display, -1, 64, 32);
    EXPECT_FALSE(stereoCompose(*w.display, w.vm(), 1, 64, 32, 0, false)) << "the right eye is missing";
    stereoKeepEye(*w.display, 1, 64, 32);
    EXPECT_EQ(w.device->count("blitFramebuffer"), 2);
    w.device->draws.clear();
    w.setting(u"veskStereoSwap", 1);
    // The swap setting is taken over by stereoFrameMode, so that must run after the setting
    // changes and before the composition.
    stereoFrameMode(w.vm());
    ASSERT_TRUE(stereoCompose(*w.display, w.vm(), 3, 64, 32, 0, true));
    ASSERT_EQ(w.device->draws.size(), 1u);
    // Points into the device's list of draws, so it is used up before the next composition adds to
    // that list.
    const auto& d = w.device->draws[0];
    EXPECT_EQ(FxWorld::uniform(d, "custom0"), (std::vector<float>{3, 64, 32, 0}));
    ASSERT_EQ(d.textures.size(), 2u);
    EXPECT_NE(d.textures[0].texture, d.textures[1].texture);
    EXPECT_FALSE(d.scissorTest);
    EXPECT_EQ((std::vector<int>(d.viewport, d.viewport + 4)), (std::vector<int>{0, 0, 64, 32}));

    const size_t before = w.device->calls.size();
    stereoKeepEye(*w.display, 1, 80, 32);  // the window grew: remade
    // Just the eye being kept is made again, hence one framebuffer destroyed. The left eye stays
    // 64 wide until its own turn, and composing in between would mix two sizes.
    EXPECT_EQ(w.device->countSince(before, "destroyFramebuffer"), 1);
    EXPECT_FALSE(stereoCompose(*w.display, w.vm(), 1, 80, 32, 0, false)) << "the left eye still has the old width";
    stereoKeepEye(*w.display, -1, 80, 32);
    EXPECT_TRUE(stereoCompose(*w.display, w.vm(), 1, 80, 32, 0, false));
    stereoReset(*w.display);
    EXPECT_FALSE(stereoCompose(*w.display, w.vm(), 1, 80, 32, 0, false));
}

TEST(Stereo, AMissingComposeShaderLogsOnceThenStaysMono) {
    FxWorld w(test::engineShaders("stereo.fragment"));
    w.setting(u"veskStereo", 2);
    // The missing file is not noticed here: the mode is still reported as 2, and the failure comes
    // out at the first composition.
    EXPECT_EQ(stereoFrameMode(w.vm()), 2);
    // Both eyes are kept first, so a missing eye cannot be the reason for the refusal below.
    stereoKeepEye(*w.display, -1, 16, 16);
    stereoKeepEye(*w.display, 1, 16, 16);
    EXPECT_FALSE(stereoCompose(*w.display, w.vm(), 2, 16, 16, 0, false));
    EXPECT_FALSE(stereoCompose(*w.display, w.vm(), 2, 16, 16, 0, false));
    EXPECT_EQ(test::occurrences(w.game.log(),
                                "stereo 3D: vesk/shaders/stereo.fragment or post.vertex missing; stereo stays off"),
              1u)
        << w.game.log();
    // The failure is remembered. The setting still says 2, but the mode is now 0, so the following
    // frames are drawn once and not per eye.
    EXPECT_EQ(stereoFrameMode(w.vm()), 0);
}

// --- HDR ---

TEST(Hdr, PaperWhiteAndPeakAreKeptInRange) {
    // Paper white is held to 80 to 500 and the peak to 400 to 10000, and the peak may not fall
    // below paper white. For 450 and 420 the limits leave both as they are, and the last rule
    // lifts the peak to 450.
    struct Case {
        float paper, peak, wantPaper, wantPeak;
    } const cases[] = {{50, 1000, 80, 1000}, {900, 1000, 500, 1000}, {200, 300, 200, 400},
                       {200, 20000, 200, 10000}, {450, 420, 450, 450}};
    for (const Case& c : cases) {
        FxWorld w;
        w.setting(u"veskHdrPaperWhite", c.paper);
        w.setting(u"veskHdrPeak", c.peak);
        hdrSync(*w.display, w.vm());
        EXPECT_EQ(hdrPaperWhite(), c.wantPaper) << c.paper << " " << c.peak;
        EXPECT_EQ(hdrPeak(), c.wantPeak) << c.paper << " " << c.peak;
        // rfind with position 0 matches at the start of the string alone, so this asks whether the
        // last call begins with "setHdr 0 ". HDR is not switched on here, yet the device is still
        // told.
        EXPECT_EQ(w.device->calls.back().rfind("setHdr 0 ", 0), 0u) << w.device->calls.back();
    }
}

TEST(Hdr, ExpandAndEncodeOnAnActiveDevice) {
    FxWorld w;
    w.device->caps.hdr = true;
    w.setting(u"veskHdr", 1);
    hdrSync(*w.display, w.vm());
    EXPECT_TRUE(w.device->hdrActive());
    w.device->draws.clear();
    hdrExpandView(*w.display, w.vm(), 10, 5, 0, 20, 200, 100);
    EXPECT_TRUE(w.device->draws.empty()) << "a zero-width viewport is untouched";
    EXPECT_EQ(w.device->count("blitFramebuffer"), 0);
    // The view is given from the top of the window and the device counts from the bottom: a view
    // 20 high at 5 in a window 100 high starts at 100 - 5 - 20 = 75.
    hdrExpandView(*w.display, w.vm(), 10, 5, 60, 20, 200, 100);
    ASSERT_EQ(w.device->draws.size(), 1u);
    const auto& expand = w.device->draws[0];
    const std::vector<float> gain = FxWorld::uniform(expand, "custom0");
    ASSERT_EQ(gain.size(), 4u);
    EXPECT_NEAR(gain[0], 2.3333f, 1e-4f);
    EXPECT_EQ(gain[1], 0.6f);
    EXPECT_TRUE(expand.scissorTest);
    EXPECT_EQ((std::vector<int>(expand.viewport, expand.viewport + 4)), (std::vector<int>{10, 75, 60, 20}));
    // The pass narrows the viewport to the view and must leave it at the whole window for whatever
    // is drawn next.
    EXPECT_EQ(w.device->calls.back(), "viewport 0 0 200 100");

    hdrEncode(*w.display, w.vm(), 200, 100);
    ASSERT_EQ(w.device->draws.size(), 2u);
    // The two numbers are paper white and peak, here at their defaults because neither setting was
    // written.
    EXPECT_EQ(FxWorld::uniform(w.device->draws[1], "custom0"), (std::vector<float>{200, 1000, 0, 0}));
    // The copy target grew to 200 x 100 and keeps that size for a smaller window.
    hdrEncode(*w.display, w.vm(), 100, 50);
    EXPECT_FALSE(w.device->draws[2].vertices.empty());
    // A source texture gives the handle of an encoded copy. Handle 0 means there is no source, and
    // the result is 0 as well.
    EXPECT_NE(hdrEncodeTexture(*w.display, w.vm(), 5, 32, 16), 0u);
    EXPECT_EQ(hdrEncodeTexture(*w.display, w.vm(), 0, 32, 16), 0u);
}

TEST(Hdr, ProgramsThatDoNotBuildKeepTheOutputStandardRange) {
    FxWorld w(test::engineShaders("hdrencode.fragment"));
    w.device->caps.hdr = true;
    w.setting(u"veskHdr", 1);
    hdrSync(*w.display, w.vm());
    hdrEncode(*w.display, w.vm(), 64, 64);
    // The second attempt must not log again, and after the failure the device is switched back to
    // standard range.
    hdrEncode(*w.display, w.vm(), 64, 64);
    EXPECT_EQ(test::occurrences(w.game.log(), "hdr: the HDR programs do not build, the output stays SDR"), 1u)
        << w.game.log();
    EXPECT_FALSE(w.device->hdrActive());
    // The setting still asks for HDR. A sync that simply followed it would turn the output on
    // again with no program to encode it, so the remembered failure has to win here too.
    hdrSync(*w.display, w.vm());
    EXPECT_EQ(w.device->calls.back().rfind("setHdr 0 ", 0), 0u);
}

TEST(Hdr, EnvironmentSwitchWinsOverTheSetting) {
    const test::ChildResult r =
        test::runTestInChild("Hdr.DISABLED_EnvironmentChild", withEnv("VESK_HDR", "0"));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(test::has(r.out, "hdr=0")) << r.out;
}

TEST(Hdr, DISABLED_EnvironmentChild) {
    if (!test::isChildProcess()) return;
    FxWorld w;
    // The device can do HDR and the setting asks for it, which leaves the environment variable as
    // the reason for the printed 0.
    w.device->caps.hdr = true;
    w.setting(u"veskHdr", 1);
    hdrSync(*w.display, w.vm());
    std::printf("hdr=%d\n", w.device->hdrActive() ? 1 : 0);
}

// --- temporal ---

render::SceneView perspectiveView() {
    // The matrix encodes numbers the upscaler test reads back: near = -0.20002 / (-1.0002 - 1) =
    // 0.1, far = -0.20002 / (-1.0002 + 1), about 1000, and a vertical angle of 2 x atan(1 / 2.0).
    render::SceneView view;
    view.proj.at(0, 0) = 1.5f;
    view.proj.at(1, 1) = 2.0f;
    view.proj.at(2, 2) = -1.0002f;
    view.proj.at(3, 2) = -1.0f;
    view.proj.at(2, 3) = -0.20002f;
    view.proj.at(3, 3) = 0;
    return view;
}

TEST(Temporal, RenderScaleSettingGivesTheRenderSize) {
    // The scale is held to 50 to 100 percent: 30 becomes 50 and gives 100 x 50. 150 becomes 100,
    // and at full size without antialiasing there is nothing to do, so the pass is inactive and
    // its size is not checked.
    struct Case {
        float scale;
        int width, height;
        bool active;
    } const cases[] = {{30, 100, 50, true}, {150, 200, 100, false}, {100, 200, 100, false}, {75, 150, 75, true}};
    for (const Case& c : cases) {
        FxWorld w;
        w.setting(u"veskRenderScale", c.scale);
        render::SceneView view = perspectiveView();
        const TemporalPass pass = temporalBegin(*w.display, w.vm(), 200, 100, view, false);
        EXPECT_EQ(pass.active, c.active) << c.scale;
        if (!c.active) continue;
        EXPECT_EQ(pass.renderWidth, c.width);
        EXPECT_EQ(pass.renderHeight, c.height);
        ASSERT_NE(pass.target, nullptr);
        EXPECT_EQ(pass.target->width, c.width);
        EXPECT_NE(pass.target->depthTexture, 0u);
    }
}

TEST(Temporal, EnvironmentRenderScaleWinsOverTheSetting) {
    const test::ChildResult r = test::runTestInChild("Temporal.DISABLED_RenderScaleChild",
                                                     withEnv("VESK_RENDER_SCALE", "75"));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(test::has(r.out, "render=150x75")) << r.out;
}

TEST(Temporal, DISABLED_RenderScaleChild) {
    if (!test::isChildProcess()) return;
    FxWorld w;
    // Full scale alone would leave the pass inactive, so the 150 x 75 the parent looks for can
    // come from the variable alone.
    w.setting(u"veskRenderScale", 100);
    render::SceneView view = perspectiveView();
    const TemporalPass pass = temporalBegin(*w.display, w.vm(), 200, 100, view, false);
    std::printf("render=%dx%d\n", pass.renderWidth, pass.renderHeight);
}

TEST(Temporal, JitterFollowsTheHaltonSequenceAndANegativeCounterIsHandled) {
    // The jitter is (h - 0.5) x 2 / size, where h is the Halton value for i = counter mod 8 + 1,
    // in base 2 for x and base 3 for y. Counter 1 gives i = 2, h = 1/4 and 2/3, so -0.5 and 1/3.
    // With the top bit set h is expected to be 0, which gives -1. Counters 7 and 0x7FFFFFFF are
    // compared in their own branches, not with the columns here.
    struct Case {
        std::uint32_t counter;
        float x, y;  // times width, height
    } const cases[] = {
        {0, 0, -1.0f / 3},          {1, -0.5f, 1.0f / 3},  {7, 0, -1.0f / 3 - 0 * 1.0f},
        {8, 0, -1.0f / 3},          {0x7FFFFFFFu, 0.875f - 0.5f + 0.875f - 0.5f, 0},
        {0x80000000u, -1, -1},      {0xFFFFFFFFu, -1, -1},
    };
    for (const Case& c : cases) {
        float x = 0, y = 0;
        temporalJitter(c.counter, 100, 50, x, y);
        if (c.counter == 7) {  // i = 8: (1/16, 8 in base 3 = 22 -> 2/3 + 2/9)
            EXPECT_NEAR(x * 100, (1.0f / 16 - 0.5f) * 2, 1e-5f);
            EXPECT_NEAR(y * 50, (8.0f / 9 - 0.5f) * 2, 1e-5f);
            continue;
        }
        if (c.counter == 0x7FFFFFFFu) {  // mod 8 = 7: i = 8 again
            EXPECT_NEAR(x * 100, (1.0f / 16 - 0.5f) * 2, 1e-5f);
            continue;
        }
        // Multiplying by the size undoes the division, so the table can hold values that do not
        // depend on 100 x 50.
        EXPECT_NEAR(x * 100, c.x, 1e-5f) << c.counter;
        EXPECT_NEAR(y * 50, c.y, 1e-5f) << c.counter;
    }
}

TEST(Temporal, TaaJittersTheProjectionAndTheCounterWrapsWithoutFault) {
    FxWorld w;
    w.setting(u"veskTaa", 1);
    // Four frames starting here use the counters 0xFFFFFFFE, 0xFFFFFFFF, 0 and 1, which takes the
    // sequence across the wrap.
    temporalResetForTests(0xFFFFFFFEu);
    for (int frame = 0; frame < 4; ++frame) {
        // The pass changes the projection it is given, so each frame needs a fresh view; a reused
        // one would add up the jitter of earlier frames.
        render::SceneView view = perspectiveView();
        const float m20 = view.proj.at(0, 2), m21 = view.proj.at(1, 2);
        const TemporalPass pass = temporalBegin(*w.display, w.vm(), 64, 32, view, false);
        ASSERT_TRUE(pass.active && pass.taa);
        float x, y;
        temporalJitter(0xFFFFFFFEu + static_cast<std::uint32_t>(frame), 64, 32, x, y);
        // The jitter is subtracted because w is -z: lowering this entry by x moves each point by
        // +x on the screen after the division.
        EXPECT_FLOAT_EQ(view.proj.at(0, 2), m20 - x) << frame;
        EXPECT_FLOAT_EQ(view.proj.at(1, 2), m21 - y) << frame;
        temporalFinish(*w.display, w.vm(), pass, 0, 0, 64, 32, 64, 32, nullptr);
    }
}

TEST(Temporal, TaaResolveAndUpscaleInputs) {
    FxWorld w;
    w.setting(u"veskTaa", 1);
    w.setting(u"veskRenderScale", 50);
    render::SceneView view = perspectiveView();
    TemporalPass pass = temporalBegin(*w.display, w.vm(), 64, 32, view, false);
    ASSERT_TRUE(pass.taa);
    // Cleared after the beginning of the pass, so that the draws numbered 0 and 1 are the resolve
    // and the upscale made by the finish.
    w.device->draws.clear();
    temporalFinish(*w.display, w.vm(), pass, 4, 2, 64, 32, 100, 50, nullptr);
    ASSERT_EQ(w.device->draws.size(), 2u);
    const auto& resolve = w.device->draws[0];
    ASSERT_EQ(resolve.textures.size(), 3u);
    const std::vector<float> c1 = FxWorld::uniform(resolve, "custom1");
    // The last number tells the shader whether it may blend with the history. It is 0 on the first
    // frame, since there is no earlier picture, and 1 on the next frame of the same size.
    EXPECT_EQ(c1, (std::vector<float>{1.0f / 64, 1.0f / 32, 0.1f, 0})) << "no valid history on the first frame";
    const auto& upscale = w.device->draws[1];
    EXPECT_EQ(FxWorld::uniform(upscale, "custom0"), (std::vector<float>{1.0f / 64, 1.0f / 32, 1.0f, 0}));
    EXPECT_TRUE(upscale.scissorTest);
    // The view is 32 high and lies 2 below the top of a window 50 high, so it starts at 50 - 2 -
    // 32 = 16 from the bottom.
    EXPECT_EQ((std::vector<int>(upscale.viewport, upscale.viewport + 4)), (std::vector<int>{4, 16, 64, 32}));
    EXPECT_EQ(w.device->calls.back(), "viewport 0 0 100 50");
    EXPECT_TRUE(temporalHistoryValid());

    view = perspectiveView();
    pass = temporalBegin(*w.display, w.vm(), 64, 32, view, false);
    w.device->draws.clear();
    temporalFinish(*w.display, w.vm(), pass, 4, 2, 64, 32, 100, 50, nullptr);
    EXPECT_EQ(FxWorld::uniform(w.device->draws[0], "custom1")[3], 1.0f);
    view = perspectiveView();
    // Two pixels more in width are enough: the stored picture no longer matches pixel for pixel,
    // and blending with it would smear.
    pass = temporalBegin(*w.display, w.vm(), 66, 32, view, false);
    w.device->draws.clear();
    temporalFinish(*w.display, w.vm(), pass, 4, 2, 66, 32, 100, 50, nullptr);
    EXPECT_EQ(FxWorld::uniform(w.device->draws[0], "custom1")[3], 0.0f) << "a size change drops the history";
}

TEST(Temporal, FsrRequestFailureAndFallback) {
    FxWorld w;
    w.device->caps.fsr = true;
    w.setting(u"veskUpscaler", 1);
    w.setting(u"veskRenderScale", 50);
    render::SceneView view = perspectiveView();
    TemporalPass pass = temporalBegin(*w.display, w.vm(), 64, 32, view, false);
    ASSERT_TRUE(pass.fsr);
    // FSR does its own temporal accumulation and takes the place of the engine's resolve, so the
    // two flags are not set together here.
    EXPECT_FALSE(pass.taa);
    temporalFinish(*w.display, w.vm(), pass, 0, 0, 64, 32, 64, 32, nullptr);
    const auto& r = w.device->lastFsr;
    EXPECT_EQ(r.renderWidth, 32u);
    EXPECT_EQ(r.displayWidth, 64u);
    EXPECT_FLOAT_EQ(r.frameTimeMs, 16.7f);
    EXPECT_FLOAT_EQ(r.sharpness, 0.4f);
    // The first frame has no history, so the upscaler is told to start afresh.
    EXPECT_TRUE(r.reset);
    EXPECT_NEAR(r.cameraNear, 0.1f, 1e-4f);
    EXPECT_NEAR(r.cameraFar, 1000.0f, 1.0f) << "from m22 and m32";
    EXPECT_NEAR(r.fovY, 2 * std::atan(0.5f), 1e-6f);
    EXPECT_TRUE(temporalHistoryValid());

    w.device->failFsr = true;
    // The first of these frames tries FSR, fails and logs. The other two no longer ask for it, so
    // with the successful frame before them the device sees two calls in all.
    for (int frame = 0; frame < 3; ++frame) {
        view = perspectiveView();
        pass = temporalBegin(*w.display, w.vm(), 64, 32, view, false);
        temporalFinish(*w.display, w.vm(), pass, 0, 0, 64, 32, 64, 32, nullptr);
    }
    EXPECT_EQ(test::occurrences(w.game.log(), "temporal: FSR failed, back to the port's upscaler"), 1u)
        << w.game.log();
    EXPECT_EQ(w.device->count("fsrUpscale"), 2);
    EXPECT_FALSE(pass.fsr) << "later frames use the engine's path";
    // The render scale is still 50 percent, so the pass must go on with the engine's own upscale
    // or the view would stay at half size.
    EXPECT_TRUE(pass.active);
}

TEST(Temporal, SwitchingFsrDropsTheHistoryForOneFrame) {
    FxWorld w;
    w.device->caps.fsr = true;
    w.setting(u"veskTaa", 1);
    w.setting(u"veskRenderScale", 50);
    // Per frame: the upscaler setting, and whether the resolve is told of a valid history.
    struct Frame {
        float upscaler;
        // The two paths keep separate kinds of history, so each switch makes the first frame after
        // it invalid. The fifth frame returns to the engine's resolve and must not use the picture
        // stored before FSR ran.
        bool valid;
    } const frames[] = {{0, false}, {0, true}, {1, false}, {1, true}, {0, false}, {0, true}};
    int index = 0;
    for (const Frame& f : frames) {
        w.setting(u"veskUpscaler", f.upscaler);
        render::SceneView view = perspectiveView();
        const TemporalPass pass = temporalBegin(*w.display, w.vm(), 64, 32, view, false);
        ASSERT_EQ(pass.fsr, f.upscaler == 1) << index;
        w.device->draws.clear();
        temporalFinish(*w.display, w.vm(), pass, 0, 0, 64, 32, 64, 32, nullptr);
        if (pass.fsr) {
            EXPECT_EQ(w.device->lastFsr.reset, !f.valid) << index;
            // In the FSR path the first draw writes motion, and the flag sits in the first
            // component. Without a valid earlier frame there is no previous camera to measure
            // against, and the motion is switched off.
            EXPECT_EQ(FxWorld::uniform(w.device->draws[0], "custom1")[0], f.valid ? 1.0f : 0.0f) << "motion, " << index;
        } else {
            EXPECT_EQ(FxWorld::uniform(w.device->draws[0], "custom1")[3], f.valid ? 1.0f : 0.0f) << index;
        }
        ++index;
    }
}

TEST(Temporal, FsrOnADeviceWithoutItFallsBackSilently) {
    FxWorld w;
    w.setting(u"veskUpscaler", 1);
    w.setting(u"veskTaa", 1);
    render::SceneView view = perspectiveView();
    const TemporalPass pass = temporalBegin(*w.display, w.vm(), 64, 32, view, false);
    // The device does not offer FSR, so the request is dropped at the beginning of the pass.
    // Antialiasing, which FSR would have replaced, is used after all, and a missing ability is not
    // reported as a failure.
    EXPECT_FALSE(pass.fsr);
    EXPECT_TRUE(pass.taa);
    EXPECT_FALSE(test::has(w.game.log(), "temporal:")) << w.game.log();
}

TEST(Temporal, FrameGenerationGetsTheHudlessCopy) {
    FxWorld w;
    w.device->caps.fsr = true;
    w.device->caps.frameGen = true;
    w.setting(u"veskUpscaler", 1);
    w.setting(u"veskFrameGen", 1);
    render::SceneView view = perspectiveView();
    const TemporalPass pass = temporalBegin(*w.display, w.vm(), 64, 32, view, false);
    EXPECT_TRUE(w.device->frameGenOn);
    temporalFinish(*w.display, w.vm(), pass, 0, 0, 64, 32, 64, 32, nullptr);
    // The copy is taken once the view is finished, and the submit hands it to the device and uses
    // it up. The second submit finds no new copy and must not send the old one again.
    temporalHudless(*w.display, w.vm(), 0, 0, 64, 32, 64, 32);
    temporalFrameGenSubmit(*w.display, w.vm(), 64, 32);
    EXPECT_EQ(w.device->count("setFrameGenSource"), 1);
    temporalFrameGenSubmit(*w.display, w.vm(), 64, 32);
    EXPECT_EQ(w.device->count("setFrameGenSource"), 1) << "one copy per frame";
}

TEST(Temporal, AllFallbacksLeaveThePassInactive) {
    FxWorld w;
    render::SceneView view = perspectiveView();
    const float m20 = view.proj.at(0, 2);
    EXPECT_FALSE(temporalBegin(*w.display, w.vm(), 64, 32, view, false).active);
    // With no temporal setting the projection must be left exactly alone. A jitter without a
    // resolve would make the picture shake.
    EXPECT_EQ(view.proj.at(0, 2), m20);
}

TEST(Temporal, ProgramsThatDoNotBuildTurnTheTemporalPassesOff) {
    FxWorld w(test::engineShaders("upscale.fragment"));
    // Antialiasing alone is asked for and the missing file belongs to the upscale, yet the pass is
    // off: both programs are needed before either effect is used.
    w.setting(u"veskTaa", 1);
    for (int i = 0; i < 2; ++i) {
        render::SceneView view = perspectiveView();
        EXPECT_FALSE(temporalBegin(*w.display, w.vm(), 64, 32, view, false).active);
    }
    EXPECT_EQ(test::occurrences(w.game.log(), "temporal: the TAA / upscaling programs do not build, both stay off"),
              1u)
        << w.game.log();
}

// --- bloom, MSAA, sweep, reset ---

TEST(Bloom, LevelsFitTheView) {
    // The levels are twice as wide as high, and the view is fitted into them without distortion. A
    // narrower view gets g = width / (2 x height), 1920 / 2160 = 0.889; a wider one gets f = 2 x
    // height / width, 2000 / 2560 = 0.78125. At exactly 2:1 both are 1.
    struct Case {
        int width, height;
        float g, f;
    } const cases[] = {{1920, 1080, 1920.0f / 2160, 1}, {2560, 1000, 1, 0.78125f}, {200, 100, 1, 1}};
    for (const Case& c : cases) {
        float g = 0, f = 0;
        bloomFit(c.width, c.height, g, f);
        EXPECT_FLOAT_EQ(g, c.g) << c.width;
        EXPECT_FLOAT_EQ(f, c.f) << c.width;
    }
    float g, f;
    bloomFit(1920, 1080, g, f);
    EXPECT_NEAR(g, 0.889f, 0.0005f);
}

script::Ref<script::Object> bloomObject(script::VM& vm) {
    script::Ref<script::Object> bloom = vm.newObject(vm.findClass("gsModule"), nullptr);
    // A fixed positive scale makes the composition independent of the measured brightness; -1
    // would ask for the measured one. The caller must hold the returned reference, as a sweep
    // frees the targets of an object nobody else refers to.
    bloom->var(u"scale") = Value::number(0.5f);
    return bloom;
}

// The engine's shader files and the game's four bloom shaders, less `leaveOut`.
test::EffectFiles withBloom(const std::string& leaveOut = "") {
    test::EffectFiles files = test::engineShaders();
    for (const auto& [path, text] : test::bloomShaders())
        if (path != leaveOut) files.emplace_back(path, text);
    return files;
}

// Vertex `i` of a quad draw: x, y, z, then the corner's four texture coordinates.
std::array<float, 7> quadVertex(const test::RecordingDevice::Draw& d, int i) {
    std::array<float, 7> v{};
    // The vertices are recorded as raw bytes, 28 for each vertex, so they are copied out and not
    // cast. A vertex beyond the recorded data comes back as zeros.
    if (d.vertices.size() >= static_cast<size_t>(i + 1) * sizeof v) std::memcpy(v.data(), &d.vertices[i * sizeof v], sizeof v);
    return v;
}

std::vector<int> viewportOf(const test::RecordingDevice::Draw& d) { return {d.viewport, d.viewport + 4}; }

TEST(Bloom, PassesFitTheViewIntoTheLevelsAndCompositeIntoTheWindow) {
    struct Case {
        int width, height;
        float g, f;
    } const cases[] = {{1920, 1080, 1920.0f / 2160, 1}, {2560, 1000, 1, 0.78125f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        FxWorld w(withBloom());
        script::Ref<script::Object> bloom = bloomObject(w.vm());
        bloom->var(u"lightness") = Value::number(0.8f);
        bloom->var(u"saturation") = Value::number(0.75f);
        bloom->var(u"saturationWeight") = Value::number(0.5f);
        render::RenderTarget* scene = bloomSceneTarget(*w.display, w.vm(), bloom.get(), c.width, c.height);
        ASSERT_NE(scene, nullptr) << w.game.log();
        EXPECT_EQ(scene->width, c.width);
        const BloomState& s = bloomStates().at(bloom.get());
        // One array holds two chains of four: entries 0 to 3 take the finished blur of each level,
        // entries 4 to 7 the intermediate result of the same size. The sizes halve from 512 x 256
        // down to 64 x 32.
        const render::RenderTarget* a = s.levels;
        const render::RenderTarget* b = s.levels + 4;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(a[i].width, 512 >> i);
            EXPECT_EQ(b[i].height, 256 >> i);
        }

        w.device->draws.clear();
        // The window is larger than the view by different amounts, so the expected bottom edge, 60
        // - 20 = 40, cannot be confused with the top offset of 20.
        const int fbw = c.width + 40, fbh = c.height + 60;
        bloomFinish(*w.display, w.vm(), bloom.get(), 10, 20, c.width, c.height, fbw, fbh, nullptr);
        ASSERT_EQ(w.device->draws.size(), 11u) << "scale, 4 x 2 blurs, add, final";
        const auto& d = w.device->draws;

        EXPECT_EQ(d[0].framebuffer, a[0].framebuffer);
        EXPECT_EQ(viewportOf(d[0]), (std::vector<int>{0, 0, 512, 256}));
        EXPECT_FALSE(d[0].scissorTest);
        EXPECT_EQ(d[0].textures[0].texture, scene->color);
        // The offset is a quarter of a texel of the level: 1 / (4 x 512) across and 1 / (4 x 256)
        // down.
        EXPECT_EQ(FxWorld::uniform(d[0], "custom0"), (std::vector<float>{1.0f / 2048, 1.0f / 1024, 0, 0}));
        // The quad covers (0, 0, g, f) of the level, y downwards from the top.
        EXPECT_NEAR(quadVertex(d[0], 2)[0], 2 * c.g - 1, 1e-6f);
        EXPECT_NEAR(quadVertex(d[0], 1)[1], 1 - 2 * c.f, 1e-6f);
        EXPECT_EQ(quadVertex(d[0], 0)[4], 1.0f) << "the whole scene target: sv = 1";

        for (int i = 0; i < 4; ++i) {
            const auto& across = d[1 + 2 * i];
            const auto& down = d[2 + 2 * i];
            EXPECT_EQ(across.framebuffer, b[i].framebuffer) << i;
            // Level 0 blurs the scaled scene that is already in it; each further level starts from
            // the finished blur of the one before. The order of the draws therefore matters: level
            // 2 reads what level 1 has just written.
            EXPECT_EQ(across.textures[0].texture, a[i == 0 ? 0 : i - 1].color) << i;
            EXPECT_EQ(viewportOf(across), (std::vector<int>{0, 0, 512 >> i, 256 >> i})) << i;
            EXPECT_EQ(FxWorld::uniform(across, "custom0"), (std::vector<float>{1.0f / float(512 >> i), 0, c.g, c.f}));
            EXPECT_EQ(down.framebuffer, a[i].framebuffer) << i;
            EXPECT_EQ(down.textures[0].texture, b[i].color) << i;
            EXPECT_EQ(FxWorld::uniform(down, "custom0"), (std::vector<float>{0, 1.0f / float(256 >> i), c.g, c.f}));
            EXPECT_EQ(quadVertex(down, 2)[3], c.g) << "level corners (g, f)";
        }
        const auto& add = d[9];
        // The sum of the four levels goes into the first intermediate target. That is free again
        // after the blurs, and it is not among the four textures being read.
        EXPECT_EQ(add.framebuffer, b[0].framebuffer);
        ASSERT_EQ(add.textures.size(), 4u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(add.textures[i].texture, a[i].color);

        const auto& composite = d[10];
        EXPECT_EQ(composite.framebuffer, 0u);
        EXPECT_EQ(viewportOf(composite), (std::vector<int>{10, fbh - 20 - c.height, c.width, c.height}));
        EXPECT_TRUE(composite.scissorTest);
        EXPECT_EQ((std::vector<int>(composite.scissor, composite.scissor + 4)), viewportOf(composite));
        ASSERT_GE(composite.textures.size(), 2u);
        EXPECT_EQ(composite.textures[0].texture, scene->color);
        EXPECT_EQ(composite.textures[1].texture, b[0].color);
        // The first factor is 0.8 / 1.6 = 0.5. The third is what saturation leaves over times its
        // weight: (1 - 0.75) x 0.5 = 0.125.
        EXPECT_EQ(FxWorld::uniform(composite, "custom0"), (std::vector<float>{0.8f / (0.5f * 3 + 0.1f), 0.75f,
                                                                               0.25f * 0.5f, 0}));
        const std::array<float, 7> topRight = quadVertex(composite, 2);
        // The scene is read up to (1, 1) and the bloom up to (g, f), because the view fills the
        // scene target but just a part of the level.
        EXPECT_EQ((std::vector<float>(topRight.begin() + 3, topRight.end())), (std::vector<float>{1, 1, c.g, c.f}));
        EXPECT_EQ(w.device->calls.back(), "viewport 0 0 " + std::to_string(fbw) + " " + std::to_string(fbh));

        // Into a target: at its origin, whatever the window rectangle.
        render::RenderTarget out;
        ASSERT_TRUE(w.display->renderer3d.makeTarget(out, c.width, c.height, render::TargetFormat::Rgba8, false, true));
        w.device->draws.clear();
        bloomFinish(*w.display, w.vm(), bloom.get(), 10, 20, c.width, c.height, fbw, fbh, &out);
        ASSERT_EQ(w.device->draws.size(), 11u);
        EXPECT_EQ(w.device->draws[10].framebuffer, out.framebuffer);
        // The offsets 10 and 20 belong to the window and are not applied to a target of the
        // caller.
        EXPECT_EQ(viewportOf(w.device->draws[10]), (std::vector<int>{0, 0, c.width, c.height}));
        // The test made this target itself, so no effect state will free it.
        w.display->renderer3d.destroyTarget(out);
    }
}

TEST(Bloom, TheMeasuredBrightnessArrivesByTheSecondFrame) {
    const float nan = std::nanf("");
    struct Case {
        float red;  // every texel of the smallest level
        // The result is the square root of the average: 0.5 gives 0.7071 and 4 gives 2. Zero, a
        // negative value and a value that is not a number have no usable root here and give 1,
        // which keeps the later division sound.
        float measured;
    } const cases[] = {{0.5f, std::sqrt(0.5f)}, {4, 2}, {0, 1}, {-1, 1}, {nan, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.red);
        FxWorld w(withBloom());
        script::Ref<script::Object> bloom = bloomObject(w.vm());
        ASSERT_NE(bloomSceneTarget(*w.display, w.vm(), bloom.get(), 128, 64), nullptr) << w.game.log();
        BloomState& s = bloomStates().at(bloom.get());
        // The brightness is taken from the smallest finished level, 64 x 32. It is filled by hand
        // because the recording device does not run the shaders.
        w.device->textures[s.levels[3].color].red.assign(64 * 32, c.red);
        bloomFinish(*w.display, w.vm(), bloom.get(), 0, 0, 128, 64, 128, 64, nullptr);
        EXPECT_EQ(s.measured, 0.0f) << "the first frame only asks";
        bloomFinish(*w.display, w.vm(), bloom.get(), 0, 0, 128, 64, 128, 64, nullptr);
        EXPECT_EQ(s.measured, 0.0f) << "a read not done leaves it";
        // Lets the device finish the read that was started. The value is collected by the next
        // finish, not at this moment.
        w.device->completeReads();
        bloomFinish(*w.display, w.vm(), bloom.get(), 0, 0, 128, 64, 128, 64, nullptr);
        EXPECT_FLOAT_EQ(s.measured, c.measured);
        // "scale" -1 composes with the measured brightness.
        bloom->var(u"scale") = Value::number(-1);
        w.device->draws.clear();
        bloomFinish(*w.display, w.vm(), bloom.get(), 0, 0, 128, 64, 128, 64, nullptr);
        // The factor 0.9 is the default lightness. For a measured brightness of 2 the result is
        // 0.9 / (2 x 3 + 0.1) = 0.1475.
        EXPECT_FLOAT_EQ(FxWorld::uniform(w.device->draws.back(), "custom0")[0], 0.9f / (c.measured * 3 + 0.1f));
    }
}

TEST(Bloom, TheSceneTargetGrowsFollowsTheSamplesAndIsRebuiltAfterAResize) {
    FxWorld w(withBloom());
    script::Ref<script::Object> bloom = bloomObject(w.vm());
    auto target = [&](int width, int height) {
        return bloomSceneTarget(*w.display, w.vm(), bloom.get(), width, height);
    };
    render::RenderTarget* t = target(200, 100);
    ASSERT_NE(t, nullptr) << w.game.log();
    EXPECT_EQ(t->samples, 0);
    EXPECT_EQ(w.device->textures.at(t->color).images.at({0, 0}).format, render::gpu::Format::Rgba16F);
    EXPECT_EQ(t->depthTexture, 0u);
    // The framebuffer handle tells whether the target was kept or made again, which the size alone
    // would not show.
    const unsigned first = t->framebuffer;
    t = target(100, 50);
    EXPECT_EQ(t->framebuffer, first) << "never shrunk";
    EXPECT_EQ(t->width, 200);
    t = target(300, 80);
    EXPECT_NE(t->framebuffer, first);
    EXPECT_EQ(t->width, 300);
    EXPECT_EQ(t->height, 100) << "the larger of old and asked in each direction";

    // Another antialiasing value: made again at the asked size, with as many samples as work.
    w.display->antialiasing = 8;
    // The setting asks for 8 samples and the device stops at 4, so the target has to settle for
    // what works and the state records 4.
    w.device->caps.maxSamples = 4;
    t = target(120, 60);
    ASSERT_NE(t, nullptr);
    // A changed setting starts over with the asked size. The earlier growth to 300 x 100 is not
    // carried along as it is when just a larger view is asked for.
    EXPECT_EQ(t->width, 120);
    EXPECT_EQ(t->samples, 4);
    EXPECT_EQ(bloomStates().at(bloom.get()).samples, 4);

    // A resize drops it; the next use makes it again, smaller too.
    resetSizedEffects(*w.display);
    // -1 matches no antialiasing setting, so the next use sees a difference and makes the target
    // anew, at a smaller size if asked.
    EXPECT_EQ(bloomStates().at(bloom.get()).sampleSetting, -1);
    t = target(64, 32);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 64);
    EXPECT_EQ(t->height, 32);
    EXPECT_EQ(t->samples, 4);
    EXPECT_FALSE(test::has(w.game.log(), "initialization failed")) << w.game.log();
}

TEST(Bloom, WhatCannotBeMadeTurnsBloomOffForTheObject) {
    struct Case {
        const char* name;
        std::string leaveOut;
        // 128 x 64 is the size of the third level, 512 >> 2 by 256 >> 2, so this case fails in the
        // middle of making the levels. 300 x 200 is the size the scene target is asked for.
        int failWidth, failHeight;  // framebuffers of this size fail
        const char* message;
    } const cases[] = {
        {"a missing shader", "shaders/bloom/final.shader", 0, 0, "Bloom initialization failed!"},
        {"a level target", "", 128, 64, "Bloom initialization failed!"},
        {"the scene target", "", 300, 200, "Framebuffer initialization failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FxWorld w(withBloom(c.leaveOut));
        w.display->antialiasing = 4;
        w.device->failFramebufferWidth = c.failWidth;
        w.device->failFramebufferHeight = c.failHeight;
        script::Ref<script::Object> bloom = bloomObject(w.vm());
        EXPECT_EQ(bloomSceneTarget(*w.display, w.vm(), bloom.get(), 300, 200), nullptr);
        // The second request must return at once. The failure is kept per object, so neither the
        // attempt nor the message is repeated each frame.
        EXPECT_EQ(bloomSceneTarget(*w.display, w.vm(), bloom.get(), 300, 200), nullptr);
        EXPECT_EQ(test::occurrences(w.game.log(), c.message), 1u) << w.game.log();
        w.device->draws.clear();
        // The caller may still finish the frame for such an object; with no targets to read this
        // must draw nothing at all.
        bloomFinish(*w.display, w.vm(), bloom.get(), 0, 0, 300, 200, 300, 200, nullptr);
        EXPECT_TRUE(w.device->draws.empty());
        EXPECT_TRUE(bloomStates().at(bloom.get()).failed);
    }
}

TEST(Bloom, ScaleEasesTowardsTheMeasuredBrightness) {
    FxWorld w;
    script::Ref<script::Object> bloom = bloomObject(w.vm());
    // The state is filled in by hand, without any targets, because the tick needs just the
    // measured value and the object's variable.
    bloomStates()[bloom.get()].object = bloom;
    bloomStates()[bloom.get()].measured = 1.5f;
    bloomTick(w.vm(), bloom.get(), 1.0f);
    // The step covers 1 - 2^-t of the distance. After one second that is one half: 0.5 + (1.5 -
    // 0.5) x 0.5 = 1.
    EXPECT_FLOAT_EQ(w.vm().toFloat(*bloom->findVar(u"scale")), 1.0f);
    bloom->var(u"scale") = Value::number(-1);
    bloomTick(w.vm(), bloom.get(), 0.016f);
    // -1 means no scale has been set yet, so the measured value is taken over at once instead of
    // being eased towards.
    EXPECT_FLOAT_EQ(w.vm().toFloat(*bloom->findVar(u"scale")), 1.5f);
    bloom->var(u"scale") = Value::number(0.5f);
    bloomStates()[bloom.get()].measured = -4;
    bloomTick(w.vm(), bloom.get(), 0.5f);
    const float eased = 0.5f + (-4 - 0.5f) * (1 - std::exp2(-0.5f));
    // The step gives 0.5 - 4.5 x 0.2929 = -0.818. A scale of zero or less is not usable, and 1 is
    // stored in its place.
    EXPECT_FLOAT_EQ(w.vm().toFloat(*bloom->findVar(u"scale")), eased > 0 ? eased : 1.0f);
}

TEST(Bloom, SweepDropsTargetsOfObjectsNoLongerReferenced) {
    FxWorld w(withBloom());
    script::Ref<script::Object> kept = bloomObject(w.vm());
    script::Ref<script::Object> dropped = bloomObject(w.vm());
    script::Ref<script::Object> deleted = bloomObject(w.vm());  // still held here, but deleted
    std::vector<unsigned> keptTargets, goneTargets;
    for (script::Object* o : {kept.get(), dropped.get(), deleted.get()}) {
        ASSERT_NE(bloomSceneTarget(*w.display, w.vm(), o, 32, 16), nullptr) << w.game.log();
        const BloomState& s = bloomStates().at(o);
        auto& list = o == kept.get() ? keptTargets : goneTargets;
        list.push_back(s.scene.framebuffer);
        for (const render::RenderTarget& level : s.levels) list.push_back(level.framebuffer);
    }
    script::Ref<script::Object> shadowKept = w.vm().newObject(w.vm().findClass("gsModule"), nullptr);
    script::Ref<script::Object> shadowDropped = w.vm().newObject(w.vm().findClass("gsModule"), nullptr);
    ASSERT_NE(shadowTarget(*w.display, shadowKept.get()), nullptr);
    ASSERT_NE(shadowTarget(*w.display, shadowDropped.get()), nullptr);
    // The handle is noted beforehand, because the entry it comes from is gone after the sweep.
    const unsigned shadowGone = shadowStates().at(shadowDropped.get()).target.framebuffer;
    // Dropping these references leaves the effect state as the last holder of the objects, which
    // is how the sweep recognises them. The deleted object is the other case: it is still
    // referenced here but no longer alive for the scripts.
    dropped = nullptr;
    shadowDropped = nullptr;
    w.vm().destroy(deleted.get());

    sweepEffects(*w.display);
    EXPECT_EQ(bloomStates().size(), 1u);
    EXPECT_EQ(bloomStates().count(kept.get()), 1u);
    for (unsigned fb : keptTargets) EXPECT_EQ(w.device->framebuffers.count(fb), 1u) << fb;
    // Two objects with one scene target and eight levels each: 2 x 9 = 18.
    ASSERT_EQ(goneTargets.size(), 18u);
    for (unsigned fb : goneTargets) EXPECT_EQ(w.device->framebuffers.count(fb), 0u) << fb;
    EXPECT_EQ(deleted->count, 1) << "the state's count on the object is released";
    EXPECT_EQ(shadowStates().size(), 1u);
    EXPECT_EQ(shadowStates().count(shadowKept.get()), 1u);
    EXPECT_EQ(w.device->framebuffers.count(shadowGone), 0u);
}

// Sets of handles are compared, not counts, so freeing a wrong framebuffer and leaking another
// cannot cancel out.
std::set<unsigned> liveFramebuffers(const test::RecordingDevice& d) {
    std::set<unsigned> out;
    for (const auto& [handle, fb] : d.framebuffers) out.insert(handle);
    return out;
}

std::set<unsigned> liveRenderbuffers(const test::RecordingDevice& d) {
    std::set<unsigned> out;
    for (const auto& [handle, rb] : d.renderbuffers) out.insert(handle);
    return out;
}

// Every effect target made once on the recording device: a bloom scene with its levels, the
// style target, MSAA, the temporal low-resolution target and history, the HDR copy and encode
// targets, both eyes and a shadow target.
struct AllEffectTargets {
    // The references keep both objects alive for as long as the test looks at their state.
    script::Ref<script::Object> bloom, shadow;
    std::set<unsigned> levels;  // the bloom levels' and the shadow's framebuffers

    // Uses the EXPECT checks throughout, because a fatal ASSERT returns from the function and
    // cannot be used in a constructor. After a failure the construction therefore goes on, and the
    // shadow target is tested for null before use.
    explicit AllEffectTargets(FxWorld& w) {
        w.device->caps.hdr = true;
        w.setting(u"veskHdr", 1);
        // HDR has to be active on the device before the expand pass further down is asked for its
        // copy target.
        hdrSync(*w.display, w.vm());
        bloom = bloomObject(w.vm());
        EXPECT_NE(bloomSceneTarget(*w.display, w.vm(), bloom.get(), 64, 32), nullptr) << w.game.log();
        for (const render::RenderTarget& t : bloomStates().at(bloom.get()).levels) levels.insert(t.framebuffer);
        EXPECT_NE(styleTarget(*w.display, w.vm(), 8, 8, 0), nullptr) << w.game.log();
        EXPECT_NE(msaaTarget(*w.display, 8, 8, 4), nullptr);
        w.setting(u"veskTaa", 1);
        w.setting(u"veskRenderScale", 50);
        render::SceneView view = perspectiveView();
        const TemporalPass pass = temporalBegin(*w.display, w.vm(), 64, 32, view, false);
        EXPECT_TRUE(pass.taa);
        temporalFinish(*w.display, w.vm(), pass, 0, 0, 64, 32, 64, 32, nullptr);
        hdrExpandView(*w.display, w.vm(), 0, 0, 32, 16, 64, 32);
        EXPECT_NE(hdrEncodeTexture(*w.display, w.vm(), 5, 32, 16), 0u);
        w.setting(u"veskStereo", 1);
        stereoFrameMode(w.vm());
        stereoKeepEye(*w.display, -1, 8, 8);
        stereoKeepEye(*w.display, 1, 8, 8);
        EXPECT_TRUE(stereoCompose(*w.display, w.vm(), 1, 8, 8, 0, false));
        shadow = w.vm().newObject(w.vm().findClass("gsModule"), nullptr);
        const render::RenderTarget* depth = shadowTarget(*w.display, shadow.get());
        EXPECT_NE(depth, nullptr);
        if (depth) levels.insert(depth->framebuffer);
    }
};

TEST(Bloom, ResizeFreesTheSizedTargetsOnly) {
    FxWorld w(withBloom());
    // Taken before any effect target is made, so framebuffers that belong to the world itself are
    // not mistaken for leftovers.
    const std::set<unsigned> baseFramebuffers = liveFramebuffers(*w.device);
    const std::set<unsigned> baseRenderbuffers = liveRenderbuffers(*w.device);
    AllEffectTargets made(w);
    // Makes sure that there was something to free. Without it the comparisons below could succeed
    // although the targets had never been made.
    ASSERT_GT(w.device->framebuffers.size(), baseFramebuffers.size() + 16);
    resetSizedEffects(*w.display);
    std::set<unsigned> expected = baseFramebuffers;
    expected.insert(made.levels.begin(), made.levels.end());
    EXPECT_EQ(liveFramebuffers(*w.device), expected) << "only the bloom levels and the shadow target stay";
    // The levels and the shadow target that stay have no renderbuffers, so this set must return to
    // its starting point completely.
    EXPECT_EQ(liveRenderbuffers(*w.device), baseRenderbuffers);
    EXPECT_EQ(bloomStates().at(made.bloom.get()).sampleSetting, -1);
    EXPECT_FALSE(temporalHistoryValid());
    EXPECT_FALSE(stereoCompose(*w.display, w.vm(), 1, 8, 8, 0, false)) << "eye targets freed";
}

TEST(EffectTargets, ClosingTheDisplayFreesThemAndTheNextDisplayMakesItsOwn) {
    FxWorld w(withBloom());
    const std::set<unsigned> baseFramebuffers = liveFramebuffers(*w.device);
    const std::set<unsigned> baseRenderbuffers = liveRenderbuffers(*w.device);
    AllEffectTargets made(w);
    const size_t before = w.device->calls.size();
    // Closes the display while its device still exists, since handles can be freed on the device
    // that made them and on no other. The world's display pointer must not be used until it is set
    // again below.
    installDisplay(nullptr);
    EXPECT_EQ(liveFramebuffers(*w.device), baseFramebuffers) << "nothing of the effects is left on the device";
    EXPECT_EQ(liveRenderbuffers(*w.device), baseRenderbuffers);
    // Freeing must not build anything: a cleanup that fetched its programs first would create new
    // ones on a device about to go.
    EXPECT_EQ(w.device->countSince(before, "buildProgram"), 0);

    // A display on a new device: the effects build their programs and targets on it.
    w.device = test::installRecordingDevice();
    w.device->caps.hdr = true;
    auto reopened = std::make_unique<Display>();
    // The plain pointer is taken before ownership moves to installDisplay, which leaves the local
    // pointer empty.
    w.display = reopened.get();
    std::string error;
    ASSERT_TRUE(w.display->renderer2d.init(&error)) << error;
    ASSERT_TRUE(w.display->renderer3d.init(&error)) << error;
    installDisplay(std::move(reopened));
    // The device is new and its HDR output starts switched off, so the setting has to be sent to
    // it again before the expand pass.
    hdrSync(*w.display, w.vm());
    w.device->draws.clear();
    render::SceneView view = perspectiveView();
    const TemporalPass pass = temporalBegin(*w.display, w.vm(), 64, 32, view, false);
    ASSERT_TRUE(pass.taa);
    EXPECT_EQ(w.device->framebuffers.count(pass.target->framebuffer), 1u);
    temporalFinish(*w.display, w.vm(), pass, 0, 0, 64, 32, 64, 32, nullptr);
    hdrExpandView(*w.display, w.vm(), 0, 0, 32, 16, 64, 32);
    stereoKeepEye(*w.display, -1, 8, 8);
    stereoKeepEye(*w.display, 1, 8, 8);
    EXPECT_TRUE(stereoCompose(*w.display, w.vm(), 1, 8, 8, 0, false));
    ASSERT_EQ(w.device->draws.size(), 4u) << "resolve, upscale, expand, compose";
    // A program handle remembered from the old device would not be known to the new one, and the
    // lookup would return null.
    for (const auto& d : w.device->draws) EXPECT_NE(w.device->program(d.program), nullptr) << d.program;
    ASSERT_NE(bloomSceneTarget(*w.display, w.vm(), made.bloom.get(), 64, 32), nullptr);
    for (const render::RenderTarget& t : bloomStates().at(made.bloom.get()).levels)
        EXPECT_EQ(w.device->framebuffers.count(t.framebuffer), 1u);
    EXPECT_NE(shadowTarget(*w.display, made.shadow.get()), nullptr);
    EXPECT_NE(msaaTarget(*w.display, 8, 8, 4), nullptr);
}

TEST(Msaa, FewerSamplesWarnOnce) {
    FxWorld w;
    w.device->caps.maxSamples = 4;
    for (int i = 0; i < 3; ++i) {
        render::RenderTarget* t = msaaTarget(*w.display, 64, 32, 8);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->samples, 4);
    }
    EXPECT_EQ(test::occurrences(w.game.log(), "antialiasing: 8 samples unavailable, using 4"), 1u) << w.game.log();
    // Resolved, then copied into the window's rectangle (y from the top).
    const render::RenderTarget* t = msaaTarget(*w.display, 64, 32, 8);
    const size_t before = w.device->calls.size();
    msaaFinish(*w.display, 4, 6, 64, 32, 100);
    // A multisampled picture cannot be copied straight to its place here: it is first resolved at
    // its own size, and the result is then copied into the window.
    ASSERT_EQ(w.device->countSince(before, "blitFramebuffer"), 2);
    // The view is 32 high and starts 6 below the top of a window 100 high, so it covers the rows
    // 100 - 6 - 32 = 62 to 94 and the columns 4 to 68.
    EXPECT_EQ(w.device->calls.back(), "blitFramebuffer " + std::to_string(t->framebuffer) + " 0 0 0 64 32 4 62 68 94 color");
    EXPECT_EQ(msaaTarget(*w.display, 64, 32, 0), nullptr);
    // The pointer still refers to the kept target record; just its contents were freed, which
    // shows as handle 0.
    EXPECT_EQ(t->framebuffer, 0u) << "no samples: freed";
    // Nothing works: nothing is kept, so the next frame tries again.
    w.device->failFramebufferSamples = 2;
    EXPECT_EQ(msaaTarget(*w.display, 64, 32, 4), nullptr);
    const size_t again = w.device->calls.size();
    EXPECT_EQ(msaaTarget(*w.display, 64, 32, 4), nullptr);
    // Each attempt makes two renderbuffers, and 4 and then 2 samples are tried: 2 x 2 = 4. Unlike
    // bloom, a failure here is not remembered, so a later frame can succeed.
    EXPECT_EQ(w.device->countSince(again, "createRenderbuffer"), 4) << "4 and 2 samples tried again";
}

} // namespace
} // namespace vesk::engine
