// Cameras, floating-camera smoothing, depth ranges, view and projection matrices, and the scene
// frame state, on script objects of a fixture game.
#include "engine/scene/camera.h"

#include "engine/gui/control.h"
#include "engine/scene/frame.h"
#include "script/vm.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace vesk::engine {
namespace {

using render::Quat;
using render::Vec3;
using script::Object;
using script::Ref;
using script::Value;

// Absolute tolerance for coordinates that went through a rotation: sine and cosine of a float
// angle do not give exact zeros and ones.
constexpr float kTolerance = 1e-4f;

// The do/while makes the three checks one statement, so the macro also works as the body of an if.
// Its first argument is evaluated three times: a call passed here, such as cameraPivot(...), runs
// once per component and must give the same answer each time.
#define EXPECT_VEC(v, ex, ey, ez)              \
    do {                                       \
        EXPECT_NEAR((v).x, (ex), kTolerance);  \
        EXPECT_NEAR((v).y, (ey), kTolerance);  \
        EXPECT_NEAR((v).z, (ez), kTolerance);  \
    } while (0)

// A game with an empty start script, so the cameras and viewports in a test are the ones the test
// makes. Members are set through the VM, as a script assignment would do it, and not by writing to
// the object's variables.
struct CameraWorld {
    test::ScriptedGame game{""};
    script::VM& vm() { return game.vm(); }
    Ref<Object> make(const char* cls) { return vm().newObject(vm().findClass(cls), nullptr); }
    void set(Object* o, const char16_t* name, const Value& v) { vm().setMember(Value::object(o), name, v); }
    static Value vec(float x, float y, float z) { return Value::vector(x, y, z); }
    struct Frame {
        Vec3 eye, target, up;
    };
    // `camera` may be null; cameraFrame then fills in a default view.
    Frame frame(Object* camera) {
        Frame f;
        cameraFrame(vm(), camera, f.eye, f.target, f.up);
        return f;
    }
};

// A rotation of `degrees` about the x axis (negative looks down from a camera facing -z).
Value pitchQuat(float degrees) {
    // A quaternion holds the sine and cosine of half the angle. Dividing by 360 instead of 180
    // converts to radians and halves in one step: -90 degrees gives h = -0.785 and the quaternion
    // (-0.707, 0, 0, 0.707).
    const float h = degrees * 3.14159265f / 360.0f;
    return Value::quat(std::sin(h), 0, 0, std::cos(h));
}

// The eye is the pivot plus the offset, which is first turned by the orientation. The camera looks
// at the pivot, with a minimum distance of one unit between eye and target.
TEST(CameraFrame, PlainCameras) {
    CameraWorld w;
    Ref<Object> cam = w.make("gsFixedCamera");
    w.set(cam.get(), u"position", CameraWorld::vec(0, 10, 0));
    w.set(cam.get(), u"offset", CameraWorld::vec(0, 0, 20));
    CameraWorld::Frame f = w.frame(cam.get());
    EXPECT_VEC(f.eye, 0, 10, 20);
    EXPECT_VEC(f.target, 0, 10, 0);
    EXPECT_VEC(f.up, 0, 1, 0);
    EXPECT_VEC(cameraPivot(w.vm(), cam.get()), 0, 10, 0);

    // Closer than one unit behind the pivot: the target is one unit ahead of the eye.
    w.set(cam.get(), u"offset", CameraWorld::vec(0, 0, 0.5f));
    f = w.frame(cam.get());
    EXPECT_VEC(f.eye, 0, 10, 0.5f);
    // The offset is 0.5 and the target is kept one unit ahead, so it passes the pivot: 0.5 - 1 =
    // -0.5. This keeps a usable view direction when eye and pivot nearly coincide.
    EXPECT_VEC(f.target, 0, 10, -0.5f);

    // Looking back turns the view from -z to +z.
    w.set(cam.get(), u"offset", CameraWorld::vec(0, 0, 20));
    w.set(cam.get(), u"lookback", Value::boolean(true));
    f = w.frame(cam.get());
    // The offset is turned together with the view, so the eye moves to the other side of the pivot
    // and the pivot stays in the picture.
    EXPECT_VEC(f.eye, 0, 10, -20);
    EXPECT_VEC(f.target, 0, 10, 0);
    EXPECT_GT(f.target.z - f.eye.z, 0);
    EXPECT_VEC(f.up, 0, 1, 0);

    // Orientation: pitched down by 90 degrees, the offset lifts the eye above the pivot.
    w.set(cam.get(), u"lookback", Value::boolean(false));
    w.set(cam.get(), u"orientation", pitchQuat(-90));
    f = w.frame(cam.get());
    // Turned by -90 degrees about x, the offset (0, 0, 20) becomes (0, 20, 0), and 10 + 20 = 30.
    // The up vector turns along, from +y to -z, so it stays at right angles to the view.
    EXPECT_VEC(f.eye, 0, 30, 0);
    EXPECT_VEC(f.target, 0, 10, 0);
    EXPECT_VEC(f.up, 0, 0, -1);

    // No camera: from the origin down -z.
    f = w.frame(nullptr);
    EXPECT_VEC(f.eye, 0, 0, 0);
    EXPECT_VEC(f.target, 0, 0, -1);
    EXPECT_VEC(f.up, 0, 1, 0);
}

// Where the pivot comes from: an object in "target" takes precedence over the camera's own
// position, and values of the wrong type fall back to defaults without an error.
TEST(CameraFrame, TargetObjectsAndMistypedMembers) {
    CameraWorld w;
    Ref<Object> cam = w.make("gs3DCamera");
    w.set(cam.get(), u"position", CameraWorld::vec(1, 2, 3));
    // A target that is not an object leaves the pivot at the position.
    w.set(cam.get(), u"target", Value::integer(5));
    EXPECT_VEC(cameraPivot(w.vm(), cam.get()), 1, 2, 3);
    // A target object without a vector "position" puts the pivot at the origin.
    Ref<Object> plain = w.vm().newObject(nullptr, nullptr);
    w.set(cam.get(), u"target", Value::object(plain.get()));
    EXPECT_VEC(cameraPivot(w.vm(), cam.get()), 0, 0, 0);
    Ref<Object> thing = w.make("gsObject");
    w.set(thing.get(), u"position", CameraWorld::vec(7, 0, -2));
    w.set(cam.get(), u"target", Value::object(thing.get()));
    // The camera's own position (1, 2, 3) no longer counts. No offset is set, so the eye in the
    // next check sits on the pivot.
    EXPECT_VEC(cameraPivot(w.vm(), cam.get()), 7, 0, -2);
    EXPECT_VEC(w.frame(cam.get()).eye, 7, 0, -2);

    // Members of another type count as absent.
    Ref<Object> odd = w.make("gs3DCamera");
    w.set(odd.get(), u"position", Value::integer(4));
    w.set(odd.get(), u"orientation", CameraWorld::vec(1, 2, 3));
    w.set(odd.get(), u"offset", Value::string(u"far"));
    const CameraWorld::Frame f = w.frame(odd.get());
    // With all three members ignored, the pivot is the origin, the offset zero and the orientation
    // unturned, which gives the same view as having no camera.
    EXPECT_VEC(f.eye, 0, 0, 0);
    EXPECT_VEC(f.target, 0, 0, -1);
}

// A floating camera keeps smoothed copies of its members in variables of the object, with names in
// angle brackets. Each step mixes them as old * k + member * (1 - k), where k is the smoothness
// raised to the power of the elapsed seconds.
TEST(FloatingCamera, StepsTowardTheMembers) {
    CameraWorld w;
    Ref<Object> cam = w.make("gsFloatingCamera");
    w.set(cam.get(), u"position", CameraWorld::vec(0, 0, 0));
    w.set(cam.get(), u"offset", CameraWorld::vec(0, 0, 10));
    w.set(cam.get(), u"minDistance", Value::number(2));
    // The class alone does not make a camera float. It counts as floating once a step has created
    // the smoothed state.
    EXPECT_FALSE(isFloatingCamera(w.vm(), cam.get()));

    // The first step takes the members as they are.
    floatingCameraStep(w.vm(), cam.get(), false, 1.0f / 60);
    ASSERT_TRUE(isFloatingCamera(w.vm(), cam.get()));
    EXPECT_VEC(w.frame(cam.get()).eye, 0, 0, 10);
    // No maxDistance was set, and -1 stands for that in the smoothed state.
    EXPECT_EQ(cam->findVar(u"<maxDistance>")->asFloat(), -1.0f);
    EXPECT_EQ(cam->findVar(u"<minDistance>")->asFloat(), 2.0f);

    // smoothness 0.1 (the default) at 1/60 s keeps k = 0.9624 of the old state.
    const float k = std::pow(0.1f, 1.0f / 60);
    EXPECT_NEAR(k, 0.9624f, 1e-4f);
    w.set(cam.get(), u"offset", CameraWorld::vec(0, 0, 20));
    w.set(cam.get(), u"minDistance", Value::number(4));
    floatingCameraStep(w.vm(), cam.get(), false, 1.0f / 60);
    // With k = 0.9624 the offset goes from 10 to about 10.38, and the minimum distance below from
    // 2 to about 2.08.
    EXPECT_NEAR(cam->findVar(u"<offset>")->component(2), 10 * k + 20 * (1 - k), 1e-4f);
    EXPECT_NEAR(cam->findVar(u"<minDistance>")->asFloat(), 2 * k + 4 * (1 - k), 1e-4f);

    // A negative time step moves nothing.
    const float before = cam->findVar(u"<offset>")->component(2);
    // Put into the formula, -1 s would give k = 0.1^-1 = 10, a factor outside 0 to 1 that throws
    // the state far away from the member.
    floatingCameraStep(w.vm(), cam.get(), false, -1.0f);
    EXPECT_EQ(cam->findVar(u"<offset>")->component(2), before);

    // A smoothness set by the script, and the orientation turning by (1 - k) of the way.
    w.set(cam.get(), u"smoothness", Value::number(0.5f));
    EXPECT_EQ(w.vm().getMember(Value::object(cam.get()), u"smoothness").asFloat(), 0.5f);
    w.set(cam.get(), u"orientation", Value::quat(0, std::sin(0.5f), 0, std::cos(0.5f)));  // 1 radian about y
    floatingCameraStep(w.vm(), cam.get(), false, 1.0f);
    const Value orient = *cam->findVar(u"<orient>");
    // The y component is the sine of half the angle, so 2 * asin gives the angle itself: 0.5
    // radian, half of the 1 radian asked for.
    EXPECT_NEAR(2 * std::asin(orient.component(1)), 0.5f, 1e-4f);
    EXPECT_NEAR(cam->findVar(u"<offset>")->component(2), before * 0.5f + 20 * 0.5f, 1e-4f);

    // lockOrient keeps the smoothed orientation.
    w.set(cam.get(), u"lockOrient", Value::boolean(true));
    floatingCameraStep(w.vm(), cam.get(), false, 1.0f);
    EXPECT_EQ(cam->findVar(u"<orient>")->component(1), orient.component(1));

    // reset copies the members exactly.
    floatingCameraStep(w.vm(), cam.get(), true, 0.0f);
    EXPECT_EQ(cam->findVar(u"<offset>")->component(2), 20.0f);
    EXPECT_EQ(cam->findVar(u"<orient>")->component(1), std::sin(0.5f));
    EXPECT_EQ(cam->findVar(u"<minDistance>")->asFloat(), 4.0f);
}

// The position is treated differently from the other members: it is smoothed only on request.
TEST(FloatingCamera, SmoothedPositionIsThePivot) {
    CameraWorld w;
    Ref<Object> cam = w.make("gsFloatingCamera");
    w.set(cam.get(), u"position", CameraWorld::vec(0, 0, 0));
    floatingCameraStep(w.vm(), cam.get(), false, 0.1f);
    w.set(cam.get(), u"position", CameraWorld::vec(100, 0, 0));
    floatingCameraStep(w.vm(), cam.get(), false, 1.0f);
    // Without smoothPosition the pivot follows the member at once.
    EXPECT_VEC(cameraPivot(w.vm(), cam.get()), 100, 0, 0);
    w.set(cam.get(), u"smoothPosition", Value::boolean(true));
    // The result of 90 also shows that the step before, taken with smoothPosition off, left the
    // stored position at 0. Had it moved to 90 then, this step would arrive at 99.
    floatingCameraStep(w.vm(), cam.get(), false, 1.0f);
    EXPECT_VEC(cameraPivot(w.vm(), cam.get()), 90, 0, 0);  // 0.1 x 0 + 0.9 x 100
}

// The limits of viewport and camera are combined to the narrower range: the larger minimum and the
// smaller maximum.
TEST(ViewDepth, RangesOfViewportsAndCameras) {
    CameraWorld w;
    Ref<Object> viewport = w.make("gsViewPort");
    Ref<Object> cam = w.make("gsFixedCamera");
    float nearPlane = 0, farPlane = 0, reference = 0;
    viewDepthRange(w.vm(), viewport.get(), cam.get(), nearPlane, farPlane, &reference);
    EXPECT_FLOAT_EQ(nearPlane, 0.1f);
    EXPECT_FLOAT_EQ(farPlane, 400.0f);
    EXPECT_FLOAT_EQ(reference, 400.0f);
    // Viewport, camera and the reference output may each be null; the defaults of 0.1 and 400 then
    // apply.
    viewDepthRange(w.vm(), nullptr, nullptr, nearPlane, farPlane, nullptr);
    EXPECT_FLOAT_EQ(nearPlane, 0.1f);
    EXPECT_FLOAT_EQ(farPlane, 400.0f);

    // A smaller camera minimum does not lower the near plane; a camera maximum caps the far one.
    w.set(cam.get(), u"minDistance", Value::number(0.05f));
    // An integer is accepted as a distance just as a float is.
    w.set(cam.get(), u"maxDistance", Value::integer(300));
    viewDepthRange(w.vm(), viewport.get(), cam.get(), nearPlane, farPlane, &reference);
    EXPECT_FLOAT_EQ(nearPlane, 0.1f);
    EXPECT_FLOAT_EQ(farPlane, 300.0f);
    w.set(cam.get(), u"minDistance", Value::number(2));
    w.set(viewport.get(), u"maxDistance", Value::number(250));
    // Now the camera's 2 is above the viewport's 0.1, and the viewport's 250 is below the camera's
    // 300, so each side supplies one limit.
    viewDepthRange(w.vm(), viewport.get(), cam.get(), nearPlane, farPlane, &reference);
    EXPECT_FLOAT_EQ(nearPlane, 2.0f);
    EXPECT_FLOAT_EQ(farPlane, 250.0f);
}

// For a floating camera the range also depends on the view: the near plane moves in when the pivot
// is close, and the far plane moves out when the view reaches toward the horizon.
TEST(ViewDepth, FloatingCamerasNearPlaneAndHorizon) {
    CameraWorld w;
    Ref<Object> viewport = w.make("gsViewPort");
    w.set(viewport.get(), u"minDistance", Value::number(5));
    Ref<Object> cam = w.make("gsFloatingCamera");
    w.set(cam.get(), u"offset", CameraWorld::vec(0, 0, 25));
    w.set(cam.get(), u"orientation", pitchQuat(-90));
    // The range is computed from the smoothed state, so each change of a member needs a reset step
    // before it shows.
    floatingCameraStep(w.vm(), cam.get(), true, 0);
    float nearPlane = 0, farPlane = 0, reference = 0;
    viewDepthRange(w.vm(), viewport.get(), cam.get(), nearPlane, farPlane, &reference);
    EXPECT_FLOAT_EQ(nearPlane, 2.5f);  // 25 units from the pivot
    EXPECT_FLOAT_EQ(farPlane, 400.0f);

    // Straight down from 100 units with fov 60: H = cos 30 x 100 / sin 60 = 100, far stays.
    w.set(cam.get(), u"offset", CameraWorld::vec(0, 0, 100));
    floatingCameraStep(w.vm(), cam.get(), true, 0);
    viewDepthRange(w.vm(), viewport.get(), cam.get(), nearPlane, farPlane, &reference);
    EXPECT_FLOAT_EQ(nearPlane, 5.0f);
    EXPECT_FLOAT_EQ(farPlane, 400.0f);
    w.set(viewport.get(), u"maxDistance", Value::number(50));
    // The viewport's limit of 50 would end the picture before the ground 100 units below, so the
    // far plane goes beyond it. The reference keeps the limit of 50.
    viewDepthRange(w.vm(), viewport.get(), cam.get(), nearPlane, farPlane, &reference);
    EXPECT_NEAR(farPlane, 115.0f, 1e-2f);  // below H: 1.15 x 100
    EXPECT_FLOAT_EQ(reference, 50.0f);

    // At the horizon H = 4000: the far plane opens to 4000.
    w.set(cam.get(), u"orientation", Value::quat(0, 0, 0, 1));
    floatingCameraStep(w.vm(), cam.get(), true, 0);
    // A level view does not meet the ground, so H takes its upper value. The reference is again
    // 50: opening the far plane does not change it.
    viewDepthRange(w.vm(), viewport.get(), cam.get(), nearPlane, farPlane, &reference);
    EXPECT_FLOAT_EQ(farPlane, 4000.0f);
    EXPECT_FLOAT_EQ(reference, 50.0f);

    // The smoothed camera limits stand in for the members once the camera floats.
    w.set(cam.get(), u"maxDistance", Value::number(30));
    viewDepthRange(w.vm(), viewport.get(), cam.get(), nearPlane, farPlane, &reference);
    // The new limit is on the member but not yet in the smoothed state, so the old reference still
    // holds.
    EXPECT_FLOAT_EQ(reference, 50.0f);
    floatingCameraStep(w.vm(), cam.get(), true, 0);
    viewDepthRange(w.vm(), viewport.get(), cam.get(), nearPlane, farPlane, &reference);
    EXPECT_FLOAT_EQ(reference, 30.0f);
}

// Here the range comes from a given distance D, the field of view and the view direction, without
// a camera object.
TEST(ViewDepth, OverrideDepth) {
    float nearPlane = 0, farPlane = 0, reference = 0;
    overrideDepthRange(5, 60, Vec3{0, 0, 5}, Vec3{0, 0, 0}, nearPlane, farPlane, reference);
    EXPECT_FLOAT_EQ(nearPlane, 1.0f);
    EXPECT_FLOAT_EQ(farPlane, 4000.0f);  // level view: H = 4000
    // `reference` is read as well as written: passed in as 0 it takes the far plane's value, while
    // the 300 passed in below comes back unchanged.
    EXPECT_FLOAT_EQ(reference, 4000.0f);
    reference = 300;
    overrideDepthRange(1000, 60, Vec3{0, 1000, 0}, Vec3{0, 0, 0}, nearPlane, farPlane, reference);
    EXPECT_FLOAT_EQ(nearPlane, 30.0f);
    // H = cos 30 x 1000 / sin 60 = 1000, and D + 160 = 1160 is larger. In the first call D + 160
    // is 165, so the horizon's 4000 decides there.
    EXPECT_FLOAT_EQ(farPlane, 1160.0f);  // straight down: H = 1000 below D + 160
    EXPECT_FLOAT_EQ(reference, 300.0f);
}

TEST(ViewMatrices, LookAtAndPerspective) {
    const render::Mat4 view = lookAtMatrix(Vec3{0, 0, 5}, Vec3{0, 0, 0}, Vec3{0, 1, 0});
    // Matrices are stored column by column, so the translation is in elements 12 to 14. The world
    // origin lies 5 units in front of the eye, at z = -5 in view space.
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(view.m[i], expected[i]) << i;
    // f points from the target back to the eye, since a view looks down its own -z. With the eye
    // at x = 3 that is +x, and element 14 is -(f . eye) = -3.
    const render::Mat4 side = lookAtMatrix(Vec3{3, 0, 0}, Vec3{0, 0, 0}, Vec3{0, 1, 0});
    EXPECT_FLOAT_EQ(side.m[2], 1.0f);   // f = +x
    EXPECT_FLOAT_EQ(side.m[8], -1.0f);  // s = up x f = -z
    EXPECT_FLOAT_EQ(side.m[14], -3.0f);

    // The field of view is vertical: 1 / tan 45 = 1 for y, divided by the aspect of 2 for x. Depth
    // maps to -1 at the near plane and 1 at the far plane: for z = -1 it is 1.02 - 2.02 = -1, with
    // w = 1 from element 11.
    const render::Mat4 p = perspectiveMatrix(90, 2, 1, 101);
    EXPECT_NEAR(p.m[0], 0.5f, 1e-6f);
    EXPECT_NEAR(p.m[5], 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(p.m[10], 102.0f / -100.0f);
    EXPECT_FLOAT_EQ(p.m[11], -1.0f);
    EXPECT_FLOAT_EQ(p.m[14], 2.0f * 101.0f / -100.0f);
    EXPECT_EQ(p.m[15], 0.0f);
}

// VESK_DEBUG_TOPDOWN is read through the per-thread environment cache: these run in a child.
TEST(CameraChild, DISABLED_TopDownDebugCamera) {
    CameraWorld w;
    Ref<Object> cam = w.make("gsFloatingCamera");
    w.set(cam.get(), u"offset", CameraWorld::vec(0, 0, 20));
    Ref<Object> fixed = w.make("gsFixedCamera");
    w.set(fixed.get(), u"offset", CameraWorld::vec(0, 0, 20));
    // A step is needed first, because the debug view replaces a camera that has begun to float.
    floatingCameraStep(w.vm(), cam.get(), true, 0);
    // The parent test sets the variable before it starts the child; the conversion to std::string
    // needs a pointer that is not null.
    const std::string mode = std::getenv("VESK_DEBUG_TOPDOWN");
    const CameraWorld::Frame f = w.frame(cam.get());
    if (mode == "10,20") {
        // With two numbers they are the x and z of the point looked at, and the eye is 200 units
        // above it. The view goes straight down, so up cannot be +y and is -z.
        EXPECT_VEC(f.eye, 10, 200, 20);
        EXPECT_VEC(f.target, 10, 0, 20);
        EXPECT_VEC(f.up, 0, 0, -1);
    } else {
        // With "1,2,50,10,5,90" the target is at x = 1, z = 2 and height 5. The eye is 50 above
        // that, at 55, and 10 to the side along x, at 11.
        EXPECT_VEC(f.eye, 11, 55, 2);
        EXPECT_VEC(f.target, 1, 5, 2);
        EXPECT_VEC(f.up, 0, 1, 0);
    }
    // Only floating cameras are replaced.
    EXPECT_VEC(w.frame(fixed.get()).eye, 0, 0, 20);
    Ref<Object> viewport = w.make("gsViewPort");
    float nearPlane = 0, farPlane = 0;
    viewDepthRange(w.vm(), viewport.get(), cam.get(), nearPlane, farPlane, nullptr);
    EXPECT_FLOAT_EQ(nearPlane, 0.1f);
    // The far plane is checked as a lower bound: it has to open far enough for the view from
    // above, well beyond the usual 400.
    EXPECT_GE(farPlane, 8000.0f);
}

TEST(CameraChild, TopDownDebugCamera) {
    // One value of the short form and one of the long form, each in a process of its own.
    for (const char* value : {"10,20", "1,2,50,10,5,90"}) {
        test::ChildOptions o;
        o.env["VESK_DEBUG_TOPDOWN"] = value;
        const test::ChildResult r = test::runTestInChild("CameraChild.DISABLED_TopDownDebugCamera", o);
        EXPECT_EQ(r.exitCode, 0) << value << "\n" << r.out << r.err;
        // The exit code is not enough: GoogleTest also returns 0 when the filter matches no test,
        // for instance after a rename. This line shows that the test really ran.
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
    }
}

// The last map viewport and its camera outlast the frame that noted them, so code can still ask
// for them in a frame that draws no map.
TEST(SceneFrame, LastMapViewportForTwoMoreFrames) {
    CameraWorld w;
    Ref<Object> viewport = w.make("gsViewPort");
    auto* control = dynamic_cast<ControlObj*>(viewport.get());
    ASSERT_NE(control, nullptr);
    Ref<Object> cam = w.make("gsFloatingCamera");
    sceneFrameBegin();
    noteMapViewport(w.vm(), control, cam.get());
    // Frame 0 is the one that noted the viewport, 1 and 2 are the two further frames. The third
    // sceneFrameBegin after the note, at the end of the last pass, clears both.
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(lastMapViewport(), control) << frame;
        EXPECT_EQ(lastMapCamera(), cam.get()) << frame;
        sceneFrameBegin();
    }
    EXPECT_EQ(lastMapViewport(), nullptr);
    EXPECT_EQ(lastMapCamera(), nullptr);

    noteMapViewport(w.vm(), control, cam.get());
    // Destroying an object clears the pointer to it at once, although the Ref in this test still
    // holds the object. The viewport is kept, because the two are tracked separately.
    w.vm().destroy(cam.get());
    EXPECT_EQ(lastMapViewport(), control);
    EXPECT_EQ(lastMapCamera(), nullptr);
    w.vm().destroy(viewport.get());
    EXPECT_EQ(lastMapViewport(), nullptr);
}

// Unlike the map viewport, depth terms are gone with the next frame. They belong to one viewport,
// and asking for another one finds nothing.
TEST(SceneFrame, DepthTermsLiveForTheFrame) {
    CameraWorld w;
    Ref<Object> stereo = w.make("gsViewPort");
    Ref<Object> mono = w.make("gsViewPort");
    auto* s = dynamic_cast<ControlObj*>(stereo.get());
    auto* m = dynamic_cast<ControlObj*>(mono.get());
    sceneFrameBegin();
    noteDepthTerms(s, -1.5f, -2.5f);
    // Marker values that show the outputs stay as they were when there are no terms.
    float a = 7, b = 8;
    EXPECT_FALSE(mapViewDepthTerms(m, a, b));
    EXPECT_FALSE(mapViewDepthTerms(nullptr, a, b));
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 8);
    EXPECT_TRUE(mapViewDepthTerms(s, a, b));
    EXPECT_EQ(a, -1.5f);
    EXPECT_EQ(b, -2.5f);
    sceneFrameBegin();
    EXPECT_FALSE(mapViewDepthTerms(s, a, b));
}

// The frame state lives outside the VM, so it has to drop its pointers when the VM goes away, or
// the next reader would get a dangling one.
TEST(SceneFrame, TheFrameStateLetsGoOfADyingVm) {
    // Held by a pointer so that the VM can be destroyed in the middle of the test.
    auto w = std::make_unique<CameraWorld>();
    Ref<Object> viewport = w->make("gsViewPort");
    sceneFrameBegin();
    noteMapViewport(w->vm(), dynamic_cast<ControlObj*>(viewport.get()), nullptr);
    // Releases the test's own reference first, so that no Ref outlives the VM it came from.
    viewport = Ref<Object>();
    ASSERT_NE(lastMapViewport(), nullptr);
    w.reset();
    EXPECT_EQ(lastMapViewport(), nullptr);
}

// The readers differ in what they do with a member that is absent: viewportScene gives null,
// objectMember raises the script error, and memberOrUndefined gives undefined.
TEST(SceneFrame, MembersAndScenes) {
    CameraWorld w;
    Ref<Object> viewport = w.make("gsViewPort");
    auto* control = dynamic_cast<ControlObj*>(viewport.get());
    EXPECT_EQ(viewportScene(w.vm(), control), nullptr);
    EXPECT_EQ(viewportScene(w.vm(), nullptr), nullptr);
    Ref<Object> scene = w.make("gsScene");
    w.set(viewport.get(), u"scene", Value::object(scene.get()));
    EXPECT_EQ(viewportScene(w.vm(), control), scene.get());
    // A scene that is not an object counts as no scene, the same as none being set.
    w.set(viewport.get(), u"scene", Value::integer(3));
    EXPECT_EQ(viewportScene(w.vm(), control), nullptr);

    // Variables by "$" name; a missing member is the VM's error, or undefined for default readers.
    viewport->var(u"depth") = Value::integer(12);
    // The "$" in the name selects the object's variables; the variable itself is stored as
    // "depth".
    EXPECT_EQ(objectMember(w.vm(), viewport.get(), u"$depth").asInt(), 12);
    EXPECT_THROW(objectMember(w.vm(), viewport.get(), u"nothing"), script::ScriptError);
    EXPECT_TRUE(memberOrUndefined(w.vm(), viewport.get(), u"nothing").isUndefined());
    EXPECT_TRUE(memberOrUndefined(w.vm(), viewport.get(), u"minDistance").isUndefined());
    // The field itself reads its default while no script has set it.
    EXPECT_EQ(objectMember(w.vm(), viewport.get(), u"minDistance").asFloat(), 0.1f);
    w.set(viewport.get(), u"minDistance", Value::integer(0));
    // A 0 set by the script is a value and not the same as unset, so a caller that supplies its
    // own default must not replace it.
    EXPECT_EQ(memberOrUndefined(w.vm(), viewport.get(), u"minDistance").asFloat(), 0.0f);
}

} // namespace
} // namespace vesk::engine
