// Shadow fitting (the reference camera, frustum and ground fits, distance parameters, degenerate
// inputs), the self-test's check line, and the shadow effects' depth targets on the recording
// device.
#include "engine/scene/shadows.h"
#include "render/gpu/device.h"
#include "script/vm.h"
#include "tests/engine/scene_world.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace vesk::engine {
namespace {

// Fits shadows for one fixed camera and for altered copies of it, then checks the report line and
// the depth targets kept per effect object. A test changes a few fields of the reference input,
// calls fitShadow, and compares the result with stored numbers or with points it projects itself.
// The projecting helpers use the fit's own view and projection, so they show that corners and
// matrices agree, while the stored numbers pin the matrices themselves. The target test shares the
// container behind shadowStates() and empties it before and after use.
ShadowFitIn reference() {
    ShadowFitIn in;
    in.eye = {-0.0984f, 113.186f, 98.433f};
    in.up = {0.000755f, 0.656219f, -0.754571f};
    in.fov = 40;
    in.aspect = 1.77778f;
    in.nearDistance = 1;
    in.farDistance = 310;
    in.clipToGround = true;
    in.groundOffset = -10;
    in.margin = 0.4f;
    in.sun = {9912.35f, 14265, 9912.35f};
    in.mapWidth = in.mapHeight = 2048;
    return in;
}

// Compares exactly and relies on a default-constructed Mat4 being the identity. A NaN entry counts
// as different, because NaN is unequal to everything.
bool isIdentity(const render::Mat4& m) {
    const render::Mat4 identity;
    for (int i = 0; i < 16; ++i)
        if (m.m[i] != identity.m[i]) return false;
    return true;
}

// The sun is about 20000 from the origin, so the expected near and far distances, 19742.6 and
// 20346.48, lie on either side of that length.
TEST(ShadowFit, ReferenceCameraGivesTheStoredFit) {
    ShadowFitOut out;
    ASSERT_TRUE(fitShadow(reference(), out));
    EXPECT_NEAR(out.axisZ.x, -0.493895f, 1e-4f);
    EXPECT_NEAR(out.axisZ.y, -0.713371f, 1e-4f);
    EXPECT_NEAR(out.axisZ.z, -0.497162f, 1e-4f);
    EXPECT_NEAR(out.axisX.y, -0.571767f, 1e-4f);
    EXPECT_NEAR(out.axisX.z, 0.820416f, 1e-4f);
    EXPECT_NEAR(out.fov, 1.150648f, 1e-3f);
    EXPECT_NEAR(out.nearDistance, 19742.6f, 0.5f);
    EXPECT_NEAR(out.farDistance, 20346.48f, 0.5f);
    const float corners[4][2] = {{-0.6667f, -0.3579f}, {-0.0981f, 0.3579f}, {0.6667f, -0.3565f}, {0.5961f, 0.3559f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(out.corners[i][0], corners[i][0], 0.002f) << i;
        EXPECT_NEAR(out.corners[i][1], corners[i][1], 0.002f) << i;
    }
    EXPECT_NEAR(out.eyePoint[0], 0.5684f, 0.002f);
    EXPECT_NEAR(out.eyePoint[1], 0.2005f, 0.002f);
    EXPECT_NEAR(out.trapezoid[2][0], 1.0667f, 0.002f);
    EXPECT_NEAR(out.trapezoid[3][0], 0.9159f, 0.002f);
    const float warp[16] = {-1.15423f, 0.002435f, 0, 0.000634f, 0.336292f, -2.23167f, 0, -0.58084f,
                            0, 0, 1, 0, 0.350898f, 0.202832f, 0, 0.792519f};
    // Entries beyond 1 in size get a tolerance of 0.2 percent, smaller ones a flat 0.002: -2.23167
    // may be off by about 0.0045, while a purely relative tolerance would demand exact zeros.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(out.warp.m[i], warp[i], std::max(std::fabs(warp[i]), 1.0f) * 0.002f) << i;
    // Half a texel of the 2048 map: 0.5 / 2048 = 0.000244141. The next two are the negated far
    // distance, and the last is 20346.48 * 1.5e-10 = 3.05197e-6.
    EXPECT_NEAR(out.params[0], 0.000244141f, 1e-7f);
    EXPECT_NEAR(out.params[1], -20346.5f, 0.5f);
    EXPECT_NEAR(out.params[2], -20346.5f, 0.5f);
    EXPECT_NEAR(out.params[3], 3.05197e-6f, 1e-9f);
    // The view looks along Z from the sun: the sun sits at the origin of the light's space.
    const render::Mat4& v = out.view;
    for (int row = 0; row < 3; ++row)
        EXPECT_NEAR(v.at(row, 0) * 9912.35f + v.at(row, 1) * 14265 + v.at(row, 2) * 9912.35f + v.at(row, 3), 0, 0.05f);
    // With -1 and 0 here, w is the negated view z, so points in front of the sun have a positive
    // w.
    EXPECT_FLOAT_EQ(out.projection.at(3, 2), -1);
    EXPECT_FLOAT_EQ(out.projection.at(3, 3), 0);
}

// The four corner directions of the view, from the same frame the fit builds.
std::array<render::Vec3, 4> viewCorners(const ShadowFitIn& in) {
    const auto norm = [](render::Vec3 v) {
        const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        return render::Vec3{v.x / l, v.y / l, v.z / l};
    };
    const auto cross = [](render::Vec3 a, render::Vec3 b) {
        return render::Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    const render::Vec3 dir = norm({in.target.x - in.eye.x, in.target.y - in.eye.y, in.target.z - in.eye.z});
    const float t = std::tan(in.fov * 0.017453292f * 0.5f);
    const render::Vec3 r = norm(cross(dir, in.up));
    const render::Vec3 h = {r.x * in.aspect * t, r.y * in.aspect * t, r.z * in.aspect * t};
    // The operand order matters: h x dir points to the upper side of the view, and swapping them
    // would exchange upper and lower corners.
    render::Vec3 v = norm(cross(h, dir));
    v = {v.x * t, v.y * t, v.z * t};
    // The order is right-up, right-down, left-up, left-down, and the tests index by it. The
    // directions are not unit length: their part along dir is 1, so multiplying by a distance
    // reaches the plane at that depth.
    return {render::Vec3{dir.x + h.x + v.x, dir.y + h.y + v.y, dir.z + h.z + v.z},
            render::Vec3{dir.x + h.x - v.x, dir.y + h.y - v.y, dir.z + h.z - v.z},
            render::Vec3{dir.x - h.x + v.x, dir.y - h.y + v.y, dir.z - h.z + v.z},
            render::Vec3{dir.x - h.x - v.x, dir.y - h.y - v.y, dir.z - h.z - v.z}};
}

// A world point in the fit's light image (projection x view, divided by w).
std::pair<float, float> lightImageOf(const ShadowFitOut& out, render::Vec3 p) {
    // The matrix is stored by columns, so x takes elements 0, 4, 8 and 12. The z row is skipped
    // because the tests compare image positions.
    render::Mat4 vp;
    render::matMul(vp, out.projection, out.view);
    const float* m = vp.m;
    const float x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
    const float y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
    const float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    return {x / w, y / w};
}

render::Vec3 alongRay(render::Vec3 eye, render::Vec3 dir, float distance) {
    return {eye.x + dir.x * distance, eye.y + dir.y * distance, eye.z + dir.z * distance};
}

TEST(ShadowFit, FrustumFitKeepsTheIdentityWarpAndTakesTheFarAndNearPoints) {
    ShadowFitIn in = reference();
    in.clipToGround = false;
    ShadowFitOut out;
    ASSERT_TRUE(fitShadow(in, out));
    EXPECT_TRUE(isIdentity(out.warp));
    const std::array<render::Vec3, 4> c = viewCorners(in);
    // Without ground clipping the four fitted points come from the right side of the view: upper
    // far, upper near, lower far, lower near.
    const render::Vec3 dirs[4] = {c[0], c[0], c[1], c[1]};
    const float dist[4] = {310, 1, 310, 1};
    for (int i = 0; i < 4; ++i) {
        const auto [x, y] = lightImageOf(out, alongRay(in.eye, dirs[i], dist[i]));
        EXPECT_NEAR(out.corners[i][0], x, 1e-4f) << i;
        EXPECT_NEAR(out.corners[i][1], y, 1e-4f) << i;
        EXPECT_EQ(out.trapezoid[i][0], 0) << "no trapezoid without a warp";
    }
}

// With the horizon in view, the upper corner rays never meet the ground plane ahead: they keep
// their far points (not the plane's meeting point behind the eye), the lower ones meet the plane.
TEST(ShadowFit, GroundFitWithTheSkyInViewKeepsTheFarPointsOfRaysAboveTheHorizon) {
    // With a 50° field of view the upper edge lies 25° above the pitch: -50 gives -25, which still
    // reaches the ground, while -20 gives +5 and 0 gives +25.
    struct Case {
        const char* name;
        float pitch;  // degrees, negative looking down
        bool upperMeetGround;
    } cases[] = {
        {"looking down steeply", -50, true},
        {"the horizon in view", -20, false},
        {"level", 0, false},
    };
    for (const Case& c : cases) {
        ShadowFitIn in = reference();
        in.target = {0, 0, 0};
        in.fov = 50;
        in.up = {0, 1, 0};
        const float a = c.pitch * 0.017453292f;
        in.eye = {0, -std::sin(a) * 60, std::cos(a) * 60};  // 60 from the target
        ShadowFitOut out;
        fitShadow(in, out);
        const std::array<render::Vec3, 4> dirs = viewCorners(in);
        const float plane = in.target.y + in.groundOffset;
        for (int i = 0; i < 4; ++i) {
            const bool upper = i == 0 || i == 2;
            // Solves eye.y + along * dir.y = plane. A rising ray gives a negative result, a point
            // behind the eye: at pitch -20 the eye is at 20.5, and the upper rays give about -317.
            const float along = (plane - in.eye.y) / dirs[static_cast<std::size_t>(i)].y;
            const bool meets = along > 0;
            // Checks the test's own geometry against the table first, so that a wrong case stops
            // here instead of comparing the wrong points.
            ASSERT_EQ(meets, !upper || c.upperMeetGround) << c.name << " corner " << i;
            const auto [x, y] = lightImageOf(out, alongRay(in.eye, dirs[static_cast<std::size_t>(i)], meets ? along : in.farDistance));
            EXPECT_NEAR(out.corners[i][0], x, 1e-3f) << c.name << " corner " << i;
            EXPECT_NEAR(out.corners[i][1], y, 1e-3f) << c.name << " corner " << i;
        }
        for (float value : out.warp.m) EXPECT_TRUE(std::isfinite(value)) << c.name;
    }
}

// The maximum distance takes the place of the fitted far distance: -0.7 * 50 = -35, then -50, and
// 50 * 1.5e-10 = 7.5e-9. The width of 1 makes half a texel 0.5.
TEST(ShadowFit, MaxDistanceSetsTheParameters) {
    ShadowFitIn in = reference();
    in.maxDistance = 50;
    in.mapWidth = 0;  // counts as 1
    ShadowFitOut out;
    fitShadow(in, out);
    EXPECT_FLOAT_EQ(out.params[0], 0.5f);
    EXPECT_FLOAT_EQ(out.params[1], -35);
    EXPECT_FLOAT_EQ(out.params[2], -50);
    EXPECT_FLOAT_EQ(out.params[3], 7.5e-9f);
}

TEST(ShadowFit, DegenerateInputsGiveIdentityWarpsAndNoFault) {
    // identityWarp: 1 must be the identity, 0 may be anything finite.
    struct Case {
        const char* name;
        void (*change)(ShadowFitIn&);
        int usable;  // -1: either
        bool identityWarp;
    } const cases[] = {
        {"everything zero", [](ShadowFitIn& in) { in = ShadowFitIn{}; in.clipToGround = true; }, 0, true},
        {"eye on the target", [](ShadowFitIn& in) { in.eye = in.target; }, -1, true},
        {"no up vector", [](ShadowFitIn& in) { in.up = {0, 0, 0}; }, -1, true},
        {"field of view 0", [](ShadowFitIn& in) { in.fov = 0; }, -1, true},
        {"camera level with the ground", [](ShadowFitIn& in) { in.eye.y = -10; }, -1, true},
        {"not a number", [](ShadowFitIn& in) { in.eye.x = std::numeric_limits<float>::quiet_NaN(); }, 0, true},
        {"up along the view", [](ShadowFitIn& in) { in.up = in.eye; }, -1, false},
        {"sun inside the view", [](ShadowFitIn& in) { in.sun = {0, -10, 0}; }, -1, false},
    };
    for (const Case& c : cases) {
        ShadowFitIn in = reference();
        c.change(in);
        ShadowFitOut out;
        const bool usable = fitShadow(in, out);
        // A case marked -1 skips this check, but its warp is still examined: it must be finite
        // whether or not the fit reports success.
        if (c.usable >= 0) {
            EXPECT_EQ(usable, c.usable == 1) << c.name;
        }
        for (float value : out.warp.m) EXPECT_TRUE(std::isfinite(value)) << c.name;
        if (c.identityWarp) {
            EXPECT_TRUE(isIdentity(out.warp)) << c.name;
        }
    }
}

// The verdict comes from the numbers, not the printed text: 19743.2 and 19742.6 are 0.6 apart,
// more than 0.5. NaN has to give DIFF, although a test for "difference > tolerance" would be false
// for it.
TEST(ShadowCheck, LinesSayOkOrDiff) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* label;
        float got, want, tolerance;
        bool ok;
        const char* line;
    } const cases[] = {
        {"Z.x", -0.49389f, -0.493895f, 0.0001f, true, "Z.x                         -0.493890  want      -0.493895  ok\n"},
        {"near", 19743.2f, 19742.6f, 0.5f, false, "near                     19743.199219  want   19742.599609  DIFF\n"},
        {"warp[3]", nan, 0.000634f, 0.002f, false, "warp[3]                           nan  want       0.000634  DIFF\n"},
        {"params.w", 3.05197e-6f, 3.05197e-6f, 1e-9f, true, "params.w                     0.000003  want       0.000003  ok\n"},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a function that never writes ok fails.
        bool ok = !c.ok;
        EXPECT_EQ(shadowCheckLine(c.label, c.got, c.want, c.tolerance, ok), c.line) << c.label;
        EXPECT_EQ(ok, c.ok) << c.label;
    }
}

TEST(ShadowTargets, SizeFromTheEffectAndOneLoggedFailure) {
    test::SceneWorld w;
    shadowStates().clear();
    script::VM& vm = w.vm();
    script::Ref<script::Object> plain = vm.newObject(vm.findClass("gsModule"), nullptr);
    script::Ref<script::Object> narrow = vm.newObject(vm.findClass("gsModule"), nullptr);
    // A width of 0 is raised to 1, and 300.7 is cut to 300, not rounded. The plain object has
    // neither variable and gets 1024 x 1024.
    narrow->var(u"<width>") = script::Value::integer(0);
    narrow->var(u"<height>") = script::Value::number(300.7f);
    EXPECT_EQ(shadowTarget(*w.display, nullptr), nullptr);

    render::RenderTarget* t = shadowTarget(*w.display, plain.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 1024);
    EXPECT_EQ(t->height, 1024);
    EXPECT_TRUE(t->depthIsTexture);
    EXPECT_EQ(shadowTarget(*w.display, plain.get()), t) << "made once";
    render::RenderTarget* n = shadowTarget(*w.display, narrow.get());
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->width, 1);
    EXPECT_EQ(n->height, 300);

    script::Ref<script::Object> refused = vm.newObject(vm.findClass("gsModule"), nullptr);
    refused->var(u"<width>") = script::Value::integer(64);
    refused->var(u"<height>") = script::Value::integer(32);
    // This size matches neither target made above. The second request must also return null but
    // add no log line, so the failure has to be remembered for the object.
    w.device->failFramebufferWidth = 64;
    w.device->failFramebufferHeight = 32;
    EXPECT_EQ(shadowTarget(*w.display, refused.get()), nullptr);
    EXPECT_EQ(shadowTarget(*w.display, refused.get()), nullptr);
    EXPECT_EQ(test::occurrences(w.game.log(), "Shadowmap framebuffer creation failed"), 1u) << w.game.log();
    // The state keeps its object alive.
    EXPECT_EQ(shadowStates().at(refused.get()).object.get(), refused.get());
    // Targets are destroyed while the display exists, and the states are cleared before the world
    // goes because they hold its script objects. The refused object's state passes through this
    // loop too.
    for (auto& [object, state] : shadowStates()) w.display->renderer3d.destroyTarget(state.target);
    shadowStates().clear();
}

} // namespace
} // namespace vesk::engine
