// The viewport scene pass on the recording device: the order of its decisions (pass key, shadow
// caster pass, ray-tracing bits, output rectangle and target, clear colour, effect routing,
// pipeline waits, temporal pass and stereo depth terms), read from the pass record and from the
// device's calls.
#include "core/text.h"
#include "engine/gui/control.h"
#include "engine/scene/bloom.h"
#include "engine/scene/frame_effects.h"
#include "engine/scene/frame.h"
#include "engine/scene/lights.h"
#include "engine/scene/shadows.h"
#include "engine/scene/viewport_scene.h"
#include "render/renderer_3d.h"
#include "tests/engine/display_world.h"
#include "tests/engine/effects_world.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/model_file_builder.h"
#include "tests/support/shader_family.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

using script::Object;
using script::Ref;
using script::Value;

// The model gets one material named paint, and only the family's entries below shaders/ are added
// to the engine's own shaders.
test::EffectFiles passFiles() {
    test::EffectFiles files = test::engineShaders();
    test::MaterialRecord paint;
    paint.name = "paint";
    files.emplace_back("models/box.object", test::bytesText(test::quadsObjectFile({paint})));
    // A default shader, so that materials have programs and cast shadows.
    for (const auto& [path, text] : test::shaderFamily())
        if (path.starts_with("shaders/")) files.emplace_back(path, text);
    return files;
}

// A window 1280 x 1080 with a viewport control covering it (geometry in fractions of the window
// height), a scene holding a model and a sun whose "light" is `light`, and a "gs3DCamera".
struct PassWorld : test::EffectsWorld {
    // Borrowed from the display, which owns the window once the constructor has moved it there.
    test::ScriptedWindow* window = nullptr;
    // Holds a reference to every object the helpers make. The raw pointers they return, and
    // viewport below, stay valid only because of this list.
    std::vector<Ref<Object>> kept;
    Ref<Object> video, scene, camera, light;
    ControlObj* viewport = nullptr;

    // Parents come before children: the video before the viewport, the scene before the model and
    // the sun. Each test therefore starts with exactly one lit sun, no map and no effects.
    PassWorld() : EffectsWorld(passFiles()) {
        auto w = std::make_unique<test::ScriptedWindow>();
        w->width = 1280;
        w->height = 1080;
        // Taken before the move below, which leaves w empty.
        window = w.get();
        display->window = std::move(w);
        video = make("gsVideo_OGL", nullptr);
        viewport = newViewport();
        scene = make("gsScene", nullptr);
        camera = make("gs3DCamera", nullptr);
        Ref<Object> model = make("gsObject", scene.get());
        EXPECT_TRUE(call(model.get(), u"loadFromFile", {Value::string(u"models/box.object")}).asBool());
        light = make("gsLight", nullptr);
        addSun(light.get());
        show(viewport, scene.get(), camera.get());
        set(camera.get(), u"offset", Value::vector(0, 0, 30));
        set(camera.get(), u"orientation", Value::quat(-0.5f, 0, 0, 0.8660254f));  // 60° down
        sceneFrameBegin();
    }
    // Shadow states, bloom states and the stereo eye live outside the world, so what one test
    // leaves behind would reach the next one in the same process. The body runs before the base
    // class is destroyed, so the display and the device still exist here.
    ~PassWorld() {
        shadowStates().clear();
        bloomResetForTests();
        stereoSetEye(0);
        // Effects name their viewport and sit in its effect list: emptying the members breaks
        // those cycles.
        for (const Ref<Object>& o : kept) {
            if (!o) continue;
            // References can sit both in variables and in field values, so both are emptied. The
            // list still holds every object, so clearing one cannot free another that the loop has
            // yet to reach.
            for (script::Variable& v : o->vars) v.value = Value();
            o->fieldValues.clear();
        }
        kept.clear();
    }

    // The parent may be null for objects that stand alone, such as a camera or a light. Objects
    // are made visible unless the caller says otherwise.
    Ref<Object> make(const char* cls, Object* parent, bool visible = true) {
        Ref<Object> o = vm().newObject(vm().findClass(cls), parent);
        EXPECT_NE(o.get(), nullptr) << cls;
        if (visible) o->flags |= Object::kVisible;
        kept.push_back(o);
        return o;
    }
    ControlObj* newViewport() {
        auto* c = dynamic_cast<ControlObj*>(make("gsViewPort", video.get()).get());
        EXPECT_NE(c, nullptr);
        // Both sizes are fractions of the height: 1280 / 1080 is about 1.185, and 1.185 times 1080
        // gives back the full 1280 pixels.
        c->width = 1280.0f / 1080.0f;
        c->height = 1;
        return c;
    }
    void show(ControlObj* c, Object* s, Object* cam) {
        set(c, u"scene", Value::object(s));
        set(c, u"camera", Value::object(cam));
    }
    // The default latitude is a quarter of pi, 45 degrees in radians. Suns may share one light
    // object, which the ray-traced shadow test relies on.
    Object* addSun(Object* lightObject, float latitude = 0.7853982f) {
        Ref<Object> sun = make("gsSun", scene.get());
        sun->var(u"light") = Value::object(lightObject);  // read-only field: scripts share no lights
        set(sun.get(), u"latitude", Value::number(latitude));
        sun->var(u"<mesh>") = Value::boolean(true);
        return sun.get();
    }
    // A grid in the scene is what these tests call a map. Ray-traced shadows, background pipeline
    // compiling, the temporal pass and the stereo depth terms are all tested with one present.
    void addMap() { make("gsGrid", scene.get()); }
    // Assigns through the script machine as a script would, unlike the direct writes to the light
    // variable in addSun and shadowEffect.
    void set(Object* o, const char16_t* member, const Value& v) { vm().setMember(Value::object(o), member, v); }
    Value call(Object* o, const char16_t* method, std::vector<Value> args = {}) {
        return vm().call(vm().getMember(Value::object(o), method), args);
    }
    // Holds a made object for the test.
    Object* keep(const Value& made) {
        EXPECT_TRUE(made.is(script::Tag::Object));
        // The value passed in is usually a temporary. Without this reference the object could be
        // released at the end of the caller's statement and the returned pointer would dangle.
        kept.emplace_back(made.objectPtr());
        return made.objectPtr();
    }
    void addEffect(ControlObj* c, Object* effect) { call(c, u"addEffect", {Value::object(effect)}); }
    // Makes an effect with a 256 x 256 shadow map but does not attach it; the caller does that
    // with addEffect. The viewport named here may differ from the one it is attached to, which is
    // how the mismatch case is built.
    Object* shadowEffect(Object* forViewport, Object* lightObject) {
        Object* e = keep(call(video.get(), u"new_shadowEffect", {Value::integer(256), Value::integer(256)}));
        set(e, u"viewport", Value::object(forViewport));
        e->var(u"light") = Value::object(lightObject);  // what the field reads
        return e;
    }
    // Attaching the result to a viewport with addEffect turns that viewport's pass into an
    // offscreen one.
    Object* textureTarget(int width, int height) {
        return keep(call(video.get(), u"new_textureTarget", {Value::integer(width), Value::integer(height)}));
    }
    // Draws the viewport; whether the pass reached its draw.
    bool pass(ControlObj* c = nullptr, const ViewOverride* override = nullptr) {
        // The record outlives a single call, so success is read from its counter going up by
        // exactly one. Check the result before reading last(): a call that gave up has not counted
        // a pass of its own.
        const std::uint64_t before = lastViewportPass().passes;
        renderViewportScene(*display, vm(), c ? c : viewport, override);
        return lastViewportPass().passes == before + 1;
    }
    const ViewportPassRecord& last() const { return lastViewportPass(); }
};

// The light count sits in the pass key from bit 12 upwards: one sun gives 0x1000. Twenty suns are
// held at 15, giving 0xF000; a plain 20 << 12 would be 0x14000 and spill into bit 16.
TEST(ViewportScenePass, PassKeyCountsAtMostFifteenLights) {
    PassWorld w;
    ASSERT_TRUE(w.pass());
    EXPECT_EQ(w.last().passKey, 1u << 12);
    for (int i = 1; i < 20; ++i) w.addSun(w.light.get());
    // A sun without a light object gives no light.
    Ref<Object> dark = w.make("gsSun", w.scene.get());
    ASSERT_TRUE(w.pass());
    EXPECT_EQ(w.last().passKey, 15u << 12);
    EXPECT_FALSE(w.last().casterPass);
    EXPECT_EQ(w.last().passKey & 2u, 0u);
}

// The shadow distance is the smaller of maxDistance and the far plane at 400: 1000 becomes 400,
// 150 stays 150, and an unset maximum gives 400. Drawing back sides adds 0x20 to the caster key
// 0x4 and switches culling to front faces.
TEST(ViewportScenePass, ShadowCasterPassFromTheEffect) {
    struct Case {
        const char* name;
        Value maxDistance;  // undefined: not set
        bool backSide;
        float distance;
        std::uint32_t casterKey;
    };
    const Case cases[] = {
        {"far beyond the far plane", Value::integer(1000), false, 400, 0x4},
        {"nearer than the far plane", Value::number(150), true, 150, 0x24},
        {"no maximum", Value(), false, 400, 0x4},
    };
    for (const Case& c : cases) {
        // A fresh world for each case, so neither the effect nor the recorded draws of the
        // previous case are seen.
        PassWorld w;
        Object* effect = w.shadowEffect(w.viewport, w.light.get());
        if (!c.maxDistance.isUndefined()) w.set(effect, u"maxDistance", c.maxDistance);
        if (c.backSide) w.set(effect, u"useBackSide", Value::boolean(true));
        w.addEffect(w.viewport, effect);
        // Marks the end of the calls made so far, so that the count at the end of the case covers
        // this pass alone.
        const std::size_t from = w.device->calls.size();
        ASSERT_TRUE(w.pass()) << c.name;
        EXPECT_TRUE(w.last().casterPass) << c.name;
        EXPECT_EQ(w.last().casterKey, c.casterKey) << c.name;
        EXPECT_EQ(w.last().casterCullFront, c.backSide ? 1 : 0) << c.name;
        EXPECT_FLOAT_EQ(w.last().shadowDistance, c.distance) << c.name;
        // One light plus the shadow bit: 0x1000 | 2 = 0x1002. The caster's own options do not show
        // up in the main pass key.
        EXPECT_EQ(w.last().passKey, (1u << 12) | 2u) << c.name;
        // The caster pass drew into the effect's depth target before the main pass.
        const render::RenderTarget& target = shadowStates().at(effect).target;
        // Framebuffer 0 is the window. If the target had that number, the main pass's draws would
        // match in the loop below and be taken for caster draws.
        ASSERT_NE(target.framebuffer, 0u);
        bool casterDraw = false;
        for (const test::RecordingDevice::Draw& d : w.device->draws)
            if (d.framebuffer == target.framebuffer) {
                casterDraw = true;
                EXPECT_EQ(d.viewport[2], 256);
                EXPECT_EQ(d.cullFace, c.backSide ? 1 : 0) << c.name;
            }
        // The checks inside the loop run only for matching draws, so without this flag a pass with
        // no caster draw would go unnoticed.
        EXPECT_TRUE(casterDraw) << c.name;
        EXPECT_GT(w.device->countSince(from, "bindFramebuffer"), 0);
    }
}

TEST(ViewportScenePass, ShadowEffectOnlyForItsViewportAndSun) {
    PassWorld w;
    // Named for another viewport: no caster pass, no shadow bit.
    ControlObj* other = w.newViewport();
    // The effect hangs on the drawn viewport while its viewport member names the other one; the
    // member decides.
    w.addEffect(w.viewport, w.shadowEffect(other, w.light.get()));
    ASSERT_TRUE(w.pass());
    EXPECT_FALSE(w.last().casterPass);
    EXPECT_EQ(w.last().passKey & 2u, 0u);
    // A rejected effect gets no shadow state at all, so no depth target is made for it either.
    EXPECT_TRUE(shadowStates().empty());

    // A light no sun carries: none either. The later effect replaces the earlier one.
    Ref<Object> lonely = w.make("gsLight", nullptr);
    w.addEffect(w.viewport, w.shadowEffect(w.viewport, lonely.get()));
    ASSERT_TRUE(w.pass());
    EXPECT_FALSE(w.last().casterPass);
    // The two unsuitable effects are still in the list. The caster pass returns because the last
    // one added decides.
    w.addEffect(w.viewport, w.shadowEffect(w.viewport, w.light.get()));
    ASSERT_TRUE(w.pass());
    EXPECT_TRUE(w.last().casterPass);
}

// A viewport with a texture target skips the shadow map even when a matching effect is attached.
// An override that supplies its own render target is also offscreen but does draw one.
TEST(ViewportScenePass, TextureTargetsDrawNoShadowMapOverridesDo) {
    PassWorld w;
    Object* target = w.textureTarget(64, 32);
    w.addEffect(w.viewport, target);
    w.addEffect(w.viewport, w.shadowEffect(w.viewport, w.light.get()));
    ASSERT_TRUE(w.pass());
    EXPECT_TRUE(w.last().offscreen);
    EXPECT_FALSE(w.last().casterPass);
    EXPECT_EQ(w.last().passKey & 2u, 0u);

    // This viewport shares the scene and camera but has no texture target, so the override is the
    // only thing that sends its pass offscreen.
    ControlObj* popped = w.newViewport();
    w.show(popped, w.scene.get(), w.camera.get());
    w.addEffect(popped, w.shadowEffect(popped, w.light.get()));
    render::RenderTarget out;
    ASSERT_TRUE(w.display->renderer3d.makeTarget(out, 32, 16, render::TargetFormat::Rgba8, true, true));
    ViewOverride o;
    // The eye is about 28.28 units from the origin, which the distance of 28 roughly matches.
    o.eye = {0, 20, 20};
    o.distance = 28;
    o.renderTarget = &out;
    o.width = 32;
    o.height = 16;
    ASSERT_TRUE(w.pass(popped, &o));
    EXPECT_TRUE(w.last().casterPass);
    EXPECT_EQ(w.last().passKey & 2u, 2u);
    // The target belongs to the test, not to the world, so it is given back while the renderer
    // still exists.
    w.display->renderer3d.destroyTarget(out);
}

// The ray bits need a window pass with a map, a device with ray queries and the wish.
TEST(ViewportScenePass, RayTracedShadowsUseTheLaterSunOfTheLight) {
    PassWorld w;
    w.device->caps.rayQueries = true;
    w.setting(u"veskRtShadows", 1);
    w.addMap();
    // Three suns now carry the effect's light, counting the constructor's, and a fourth carries
    // another. The expected one is the last with the effect's light, not the last in the scene.
    Object* first = w.addSun(w.light.get(), 0.2f);
    Object* later = w.addSun(w.light.get(), 1.0f);
    Ref<Object> otherLight = w.make("gsLight", nullptr);
    w.addSun(otherLight.get(), 0.5f);
    w.addEffect(w.viewport, w.shadowEffect(w.viewport, w.light.get()));
    ASSERT_TRUE(w.pass());
    render::SceneLight a, b;
    ASSERT_TRUE(sunLight(w.vm(), first, a));
    ASSERT_TRUE(sunLight(w.vm(), later, b));
    // Guards the comparison below: with equal heights it could not tell which sun was picked.
    ASSERT_NE(a.position.y, b.position.y);
    EXPECT_TRUE(w.last().rayScene);
    // 0x40000000 marks ray-traced shadows and 2 the shadow effect. Masking keeps the light count
    // out of the comparison.
    EXPECT_EQ(w.last().passKey & 0x40000002u, 0x40000002u);
    EXPECT_EQ(w.last().sunOn, 1);
    EXPECT_EQ(w.last().sun.x, b.position.x);
    EXPECT_EQ(w.last().sun.y, b.position.y);
    EXPECT_EQ(w.last().sun.z, b.position.z);

    // Without ray queries (lavapipe) the bits stay clear and the pass still draws its shadow map.
    w.device->caps.rayQueries = false;
    ASSERT_TRUE(w.pass());
    EXPECT_FALSE(w.last().rayScene);
    // The mask covers both ray bits: 0x40000000 for shadows and 0x20000000 for reflections.
    EXPECT_EQ(w.last().passKey & 0x60000000u, 0u);
    EXPECT_TRUE(w.last().casterPass);
    // Reflections need the bindless set as well; the sun is then taken from the first lit sun.
    w.device->caps.rayQueries = w.device->caps.rayReflections = true;
    w.setting(u"veskRtShadows", 0);
    w.setting(u"veskRtReflections", 1);
    ASSERT_TRUE(w.pass());
    // With the shadow setting off and reflections on, only the reflection bit remains, and sunOn
    // is 0 although an effect is still attached.
    EXPECT_EQ(w.last().passKey & 0x60000000u, 0x20000000u);
    EXPECT_EQ(w.last().sunOn, 0);
}

// Run by RayShadowSwitch with VESK_RT_SHADOWS set.
TEST(ViewportScenePass, DISABLED_RayShadowSwitchChild) {
    // Does nothing when disabled tests are run directly, where the parent's environment variable
    // would be absent.
    if (!test::isChildProcess()) return;
    PassWorld w;
    w.device->caps.rayQueries = true;
    w.setting(u"veskRtShadows", 1);
    w.addMap();
    w.addEffect(w.viewport, w.shadowEffect(w.viewport, w.light.get()));
    ASSERT_TRUE(w.pass());
    // The parent searches for this text literally, so the format, the mask and its expected
    // strings must change together. The mask drops the light count and keeps the two ray bits and
    // the shadow bit.
    std::printf("key %x sunOn %d rays %d\n", w.last().passKey & 0x60000002u, w.last().sunOn, w.last().rayScene ? 1 : 0);
}

// Each value gets its own process, so the variable is in place before any engine code runs. The
// child asks for ray shadows by setting, yet 0 turns them off and leaves the plain shadow bit, 2
// keeps the ray scene with sunOn at 0, and 1 has both.
TEST(ViewportScenePass, RayShadowSwitch) {
    struct Case {
        const char* value;
        const char* want;
    };
    for (const Case& c : {Case{"0", "key 2 sunOn 0 rays 0"}, Case{"2", "key 40000002 sunOn 0 rays 1"},
                          Case{"1", "key 40000002 sunOn 1 rays 1"}}) {
        test::ChildOptions options;
        options.env["VESK_RT_SHADOWS"] = c.value;
        const test::ChildResult r = test::runTestInChild("ViewportScenePass.DISABLED_RayShadowSwitchChild", options);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.want), std::string::npos) << c.value << ": " << r.out;
    }
}

TEST(ViewportScenePass, OutputRectangleAndTarget) {
    PassWorld w;
    // Fractions of the 1080-pixel window height.
    w.viewport->left = 0.1f;
    w.viewport->top = 0.2f;
    w.viewport->width = 0.5f;
    w.viewport->height = 0.25f;
    ASSERT_TRUE(w.pass());
    // All four numbers scale with the window's height, the horizontal ones too: 0.5 x 1080 = 540,
    // 0.25 x 1080 = 270, 0.1 x 1080 = 108 and 0.2 x 1080 = 216.
    EXPECT_EQ(w.last().width, 540);
    EXPECT_EQ(w.last().height, 270);
    EXPECT_EQ(w.last().x, 108);
    EXPECT_EQ(w.last().y, 216);
    EXPECT_FALSE(w.last().offscreen);
    // The device's viewport has its origin at the bottom left.
    bool drawnThere = false;
    // The rectangle's top is 216 down, so its lower edge is 1080 - 216 - 270 = 594 pixels above
    // the window's bottom.
    for (const test::RecordingDevice::Draw& d : w.device->draws)
        if (d.viewport[0] == 108 && d.viewport[1] == 1080 - 216 - 270 && d.viewport[2] == 540 && d.viewport[3] == 270)
            drawnThere = true;
    EXPECT_TRUE(drawnThere);

    // Below one pixel: one.
    w.viewport->width = 0.0001f;
    // 0.0001 x 1080 is about 0.1 of a pixel, which would otherwise leave an empty rectangle.
    ASSERT_TRUE(w.pass());
    EXPECT_EQ(w.last().width, 1);
    // In UI points.
    w.set(w.viewport, u"pixelCoordinates", Value::boolean(true));
    // In this mode the window height plays no part: 100 points x 1.5 = 150 pixels, and 50 x 1.5 =
    // 75.
    w.display->uiScale = 1.5f;
    w.viewport->width = 100;
    w.viewport->height = 50;
    ASSERT_TRUE(w.pass());
    EXPECT_EQ(w.last().width, 150);
    EXPECT_EQ(w.last().height, 75);
}

TEST(ViewportScenePass, OverridesAndMissingPieces) {
    PassWorld w;
    render::RenderTarget out;
    ASSERT_TRUE(w.display->renderer3d.makeTarget(out, 8, 8, render::TargetFormat::Rgba8, true, true));
    ViewOverride o;
    o.eye = {0, 10, 10};
    o.distance = 14;
    o.renderTarget = &out;
    // A zero and a negative size are both raised to one pixel.
    o.width = 0;
    o.height = -3;
    w.set(w.viewport, u"clearColor", Value::integer(0x336699));
    ASSERT_TRUE(w.pass(nullptr, &o));
    EXPECT_EQ(w.last().width, 1);
    EXPECT_EQ(w.last().height, 1);
    EXPECT_TRUE(w.last().offscreen);
    // Alpha 0 with an override: cleared to black.
    const float* cleared = w.device->framebuffers.at(out.framebuffer).clearColor;
    EXPECT_EQ((std::vector<float>{cleared[0], cleared[1], cleared[2]}), (std::vector<float>{0, 0, 0}));
    // Without an override the same colour clears nothing.
    const std::size_t from = w.device->calls.size();
    ASSERT_TRUE(w.pass());
    for (std::size_t i = from; i < w.device->calls.size(); ++i)
        EXPECT_FALSE(w.device->calls[i].starts_with("clear color")) << w.device->calls[i];
    // An alpha byte clears.
    w.set(w.viewport, u"clearColor", Value::integer(static_cast<std::int32_t>(0xFF336699u)));
    ASSERT_TRUE(w.pass());
    // Framebuffer 0 is the window. Red comes from 0x33 and blue from 0x99, so the colour is read
    // with alpha in the top byte, then red, green and blue.
    const float* window = w.device->framebuffers.at(0).clearColor;
    EXPECT_NEAR(window[0], 0x33 / 255.0f, 1e-6f);
    EXPECT_NEAR(window[2], 0x99 / 255.0f, 1e-6f);

    // An override without a target has nowhere to draw, and the pass does not fall back to the
    // window.
    o.renderTarget = nullptr;
    EXPECT_FALSE(w.pass(nullptr, &o));
    w.display->renderer3d.destroyTarget(out);

    // A camera that is not an object, a destroyed scene, no scene: nothing.
    w.set(w.viewport, u"camera", Value::integer(3));
    EXPECT_FALSE(w.pass());
    // Restoring the pair and drawing once shows that the camera alone caused the failure above,
    // and gives the next case a working start.
    w.show(w.viewport, w.scene.get(), w.camera.get());
    EXPECT_TRUE(w.pass());
    Ref<Object> gone = w.make("gsScene", nullptr);
    w.show(w.viewport, gone.get(), w.camera.get());
    w.vm().destroy(gone.get());
    EXPECT_FALSE(w.pass());
    // The pass helper replaces a null viewport with the world's own, so the null case calls the
    // function directly and compares the counter by hand.
    const std::uint64_t passes = w.last().passes;
    renderViewportScene(*w.display, w.vm(), nullptr, nullptr);
    EXPECT_EQ(w.last().passes, passes);
}

// The variable "<orient>" appears on a floating camera once it has been stepped, so its presence
// or absence is the evidence throughout. Each case uses a new camera because the variable stays
// after a step.
TEST(ViewportScenePass, FloatingCameraStepsOnlyWhenDrawnForItsViewport) {
    PassWorld w;
    Ref<Object> floating = w.make("gsFloatingCamera", nullptr);
    w.set(floating.get(), u"offset", Value::vector(0, 0, 30));
    w.show(w.viewport, w.scene.get(), floating.get());
    ASSERT_TRUE(w.pass());
    EXPECT_NE(floating->findVar(u"<orient>"), nullptr);  // stepped: its smoothed state exists

    Ref<Object> unstepped = w.make("gsFloatingCamera", nullptr);
    w.set(w.viewport, u"camera", Value::object(unstepped.get()));
    w.set(w.viewport, u"scene", Value::integer(0));
    EXPECT_FALSE(w.pass());
    EXPECT_NE(unstepped->findVar(u"<orient>"), nullptr);  // stepped before the pass gave up
    // A destroyed camera, the right eye and an override never step it.
    w.set(w.viewport, u"scene", Value::object(w.scene.get()));
    Ref<Object> gone = w.make("gsFloatingCamera", nullptr);
    w.set(w.viewport, u"camera", Value::object(gone.get()));
    w.vm().destroy(gone.get());
    EXPECT_FALSE(w.pass());
    // The destroyed camera can still be inspected because the test holds a reference to it.
    EXPECT_EQ(gone->findVar(u"<orient>"), nullptr);
    Ref<Object> right = w.make("gsFloatingCamera", nullptr);
    w.set(w.viewport, u"camera", Value::object(right.get()));
    // Stepping for the right eye as well would advance the smoothing between the two views of one
    // frame.
    stereoSetEye(1);
    EXPECT_TRUE(w.pass());
    // Back to mono before the override case, so that only the override can be what prevents the
    // step.
    stereoSetEye(0);
    EXPECT_EQ(right->findVar(u"<orient>"), nullptr);
    render::RenderTarget out;
    ASSERT_TRUE(w.display->renderer3d.makeTarget(out, 4, 4, render::TargetFormat::Rgba8, true, true));
    ViewOverride o;
    o.eye = {0, 5, 5};
    o.renderTarget = &out;
    EXPECT_TRUE(w.pass(nullptr, &o));
    EXPECT_EQ(right->findVar(u"<orient>"), nullptr);
    w.display->renderer3d.destroyTarget(out);
}

TEST(ViewportScenePass, LaterBloomEffectIsUsed) {
    PassWorld w;
    Object* first = w.keep(w.call(w.video.get(), u"new_bloomEffect"));
    Object* second = w.keep(w.call(w.video.get(), u"new_bloomEffect"));
    w.addEffect(w.viewport, first);
    w.addEffect(w.viewport, second);
    ASSERT_TRUE(w.pass());
    // A bloom state is made only for an effect that is used, so the missing entry shows that the
    // first one was passed over.
    EXPECT_EQ(bloomStates().count(first), 0u);
    EXPECT_EQ(bloomStates().count(second), 1u);
}

TEST(ViewportScenePass, PipelineWaitsForOneOffImages) {
    PassWorld w;
    // No map: a one-off image.
    ASSERT_TRUE(w.pass());
    EXPECT_EQ(w.last().waitForPipelines, 1);
    // The record holds the value during the pass, the global the value after it. It must be back
    // at zero, or later on-screen passes would wait too.
    EXPECT_EQ(render::gWaitForPipelines, 0);
    EXPECT_EQ(lastMapViewport(), nullptr);
    // An on-screen map pass lets pipelines compile in the background and becomes the map viewport.
    w.addMap();
    ASSERT_TRUE(w.pass());
    EXPECT_EQ(w.last().waitForPipelines, 0);
    EXPECT_EQ(lastMapViewport(), w.viewport);
    EXPECT_EQ(lastMapCamera(), w.camera.get());
    // Offscreen map passes wait.
    w.addEffect(w.viewport, w.textureTarget(16, 16));
    // The map is still there and the viewport is the same; the texture target alone brings the
    // waiting back.
    ASSERT_TRUE(w.pass());
    EXPECT_EQ(w.last().waitForPipelines, 1);
    EXPECT_EQ(render::gWaitForPipelines, 0);
}

TEST(ViewportScenePass, TemporalPassOnlyOnScreenAndMono) {
    PassWorld w;
    w.addMap();
    w.setting(u"veskTaa", 1);
    w.setting(u"veskRenderScale", 50);
    // Temporal history is kept outside the world, so leftovers from an earlier test are dropped
    // first.
    temporalResetForTests();
    ASSERT_TRUE(w.pass());
    EXPECT_TRUE(w.last().temporal);
    // A render scale of 50 percent halves the drawn width, 1280 to 640, while the output keeps its
    // full 1280.
    EXPECT_EQ(w.last().renderWidth, 640);
    EXPECT_EQ(w.last().width, 1280);

    stereoSetEye(1);
    ASSERT_TRUE(w.pass());
    EXPECT_TRUE(w.last().stereoEye);
    EXPECT_FALSE(w.last().temporal);
    stereoSetEye(0);

    // The eye is already back to mono, so the texture target is the only reason left for the
    // temporal pass to be skipped.
    w.addEffect(w.viewport, w.textureTarget(16, 16));
    ASSERT_TRUE(w.pass());
    EXPECT_FALSE(w.last().temporal);
    // Needs the display, so it has to run before the world is destroyed.
    temporalReset(*w.display);
}

TEST(ViewportScenePass, StereoDepthTermsOnlyForEyesWithMaps) {
    PassWorld w;
    float a = 0, b = 0;
    stereoSetEye(-1);
    ASSERT_TRUE(w.pass());
    EXPECT_FALSE(mapViewDepthTerms(w.viewport, a, b));  // no map
    w.addMap();
    ASSERT_TRUE(w.pass());
    ASSERT_TRUE(mapViewDepthTerms(w.viewport, a, b));
    // The terms of the projection before the eye shift: near 0.1 and the far plane times the
    // view-distance scale 2.
    const float n = w.last().nearPlane, f = w.last().drawDistance;
    // These are the two depth terms of the usual OpenGL perspective matrix. With n = 0.1 and f =
    // 400, a is about -1.0005 and b about -0.2.
    EXPECT_FLOAT_EQ(a, (n + f) / (n - f));
    EXPECT_FLOAT_EQ(b, 2 * f * n / (n - f));
    stereoSetEye(0);
    // A new frame drawn in mono: the map is still in the scene, so the missing eye is what leaves
    // no terms.
    sceneFrameBegin();
    ASSERT_TRUE(w.pass());
    EXPECT_FALSE(mapViewDepthTerms(w.viewport, a, b));
}

// Run by DumpTargetOnlyForOffscreenTargets with VESK_DUMP_TARGET set.
TEST(ViewportScenePass, DISABLED_DumpTargetChild) {
    if (!test::isChildProcess()) return;
    PassWorld w;
    ASSERT_TRUE(w.pass());
    // The file must not exist yet: a pass to the window writes no dump. The same check after the
    // texture target is added must find it.
    std::printf("window %d\n", std::filesystem::exists(std::getenv("VESK_DUMP_TARGET")) ? 1 : 0);
    w.addEffect(w.viewport, w.textureTarget(16, 8));
    ASSERT_TRUE(w.pass());
    std::printf("target %d\n", std::filesystem::exists(std::getenv("VESK_DUMP_TARGET")) ? 1 : 0);
}

TEST(ViewportScenePass, DumpTargetOnlyForOffscreenTargets) {
    test::TempDir dir;
    test::ChildOptions options;
    // The folder is new for this test, so a dump left by an earlier run cannot satisfy or spoil
    // the child's checks.
    options.env["VESK_DUMP_TARGET"] = (dir.path() / "dump.png").string();
    const test::ChildResult r = test::runTestInChild("ViewportScenePass.DISABLED_DumpTargetChild", options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("window 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("target 1"), std::string::npos) << r.out;
}

// Run by DebugViewportLogsEachPairOnce with VESK_DEBUG_VIEWPORT set.
TEST(ViewportScenePass, DISABLED_DebugViewportChild) {
    if (!test::isChildProcess()) return;
    PassWorld w;
    w.viewport->flags |= Object::kVisible;
    w.viewport->width = 2;
    w.viewport->height = 0.5f;
    ASSERT_TRUE(w.pass());
    // The same scene and camera a second time; the parent expects a single log line for both
    // passes.
    ASSERT_TRUE(w.pass());
    Ref<Object> other = w.make("gsScene", nullptr);
    w.set(w.viewport, u"scene", Value::object(other.get()));
    w.set(w.viewport, u"camera", Value::null());
    // The pass fails for want of a camera, but the new pair is still logged, with a dash in the
    // camera's place.
    EXPECT_FALSE(w.pass());
    std::printf("%s", w.game.log().c_str());
    // The log names the viewport by its address, which differs from run to run, so the child
    // prints it for the parent to build the expected lines.
    std::printf("viewport at %p\n", static_cast<void*>(w.viewport));
}

TEST(ViewportScenePass, DebugViewportLogsEachPairOnce) {
    test::ChildOptions options;
    options.env["VESK_DEBUG_VIEWPORT"] = "";
    const test::ChildResult r = test::runTestInChild("ViewportScenePass.DISABLED_DebugViewportChild", options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::size_t at = r.out.find("viewport at ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // 12 is the length of "viewport at "; the address runs from there to the end of the line.
    const std::string address = r.out.substr(at + 12, r.out.find('\n', at) - at - 12);
    // Sizes are logged as whole numbers, so the height of 0.5 appears as 0.
    const std::string first = "viewport " + address + ": scene gsScene camera gs3DCamera visible 1 size 2x0";
    const std::string second = "viewport " + address + ": scene gsScene camera - visible 1 size 2x0";
    EXPECT_EQ(test::occurrences(r.out, first), 1u) << r.out;
    EXPECT_EQ(test::occurrences(r.out, second), 1u) << r.out;
}

} // namespace
} // namespace vesk::engine
