/*
 * Draws the 3D scene of one viewport in a single pass. renderViewportScene resolves the scene,
 * camera and output rectangle, gathers draw items, lights and particles, and then draws through
 * one of several effect chains. The collectors append to one shared item list that the shadow,
 * program and ray steps read, so collecting comes first. gRecord keeps the decisions of the latest
 * pass that got as far as drawing. Two scoped helpers add up phase times and hold the pipeline
 * wait count until the pass ends.
 */
#include "engine/scene/viewport_scene.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/display.h"
#include "engine/gui/control.h"
#include "engine/gui/texture_registry.h"
#include "engine/map/grid_object.h"
#include "engine/night/light_pass.h"
#include "engine/particles/collector.h"
#include "engine/scene/bloom.h"
#include "engine/scene/camera.h"
#include "engine/scene/frame_effects.h"
#include "engine/scene/frame_style.h"
#include "engine/scene/neighbours.h"
#include "engine/scene/lights.h"
#include "engine/scene/models/vehicle_collector.h"
#include "engine/scene/shading/programs.h"
#include "engine/scene/walk.h"
#include "engine/scene/shadow_pass.h"
#include "engine/scene/sky.h"
#include "engine/runtime/settings.h"
#include "engine/runtime/vec3_ops.h"
#include "render/gpu/device.h"
#include "render/renderer_3d.h"
#include "render/shader_hook.h"
#include "script/heap.h"
#include "script/vm.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace vesk::engine {

using render::Mat4;
using render::Vec3;
using script::Object;
using script::Tag;
using script::Value;
using script::VM;

namespace {

using Clock = std::chrono::steady_clock;

ViewportPassRecord gRecord;

// A destroyed object counts as absent, so callers need only a null test.
Object* liveObject(const Value& v) {
    Object* o = v.is(Tag::Object) ? v.objectPtr() : nullptr;
    return o && !o->destroyed ? o : nullptr;
}

// A missing member reads as false and is never handed to vm.truthy.
bool truthyMember(VM& vm, Object* o, std::u16string_view name) {
    const Value v = memberOrUndefined(vm, o, name);
    return !v.isUndefined() && vm.truthy(v);
}


Mat4 product(const Mat4& a, const Mat4& b) {
    Mat4 r;
    render::matMul(r, a, b);
    return r;
}

// Adds the seconds since `start` to phase timer `slot` when it goes out of scope.
class PhaseTimer {
public:
    explicit PhaseTimer(int slot) : slot_(slot), start_(Clock::now()) {}
    ~PhaseTimer() { gPhaseSeconds[slot_] += std::chrono::duration<double>(Clock::now() - start_).count(); }
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;

private:
    int slot_;
    Clock::time_point start_;
};

// Raises gWaitForPipelines for one pass and lowers it again however the pass ends.
class PipelineWait {
public:
    void raise() {
        // The flag makes a repeated raise count once, which keeps the destructor's single
        // decrement balanced.
        if (raised_) return;
        raised_ = true;
        ++render::gWaitForPipelines;
    }
    ~PipelineWait() {
        if (raised_) --render::gWaitForPipelines;
    }

private:
    bool raised_ = false;
};

// VESK_DEBUG_VIEWPORT: one line per (viewport, scene) pair seen for the first time.
void debugViewport(ControlObj* viewport, Object* scene, Object* camera) {
    static const bool on = envVar("VESK_DEBUG_VIEWPORT") != nullptr;
    if (!on) return;
    // Keyed by address for the whole run, so a new object at a freed object's address is not
    // logged again.
    static std::map<std::pair<const void*, const void*>, std::uint64_t> seen;
    if (seen[{viewport, scene}]++ != 0) return;
    logWrite(LogLevel::Info,
             formatString("viewport %p: scene %s camera %s visible %d size %.0fx%.0f", static_cast<void*>(viewport),
                          scene ? scene->cls->name.c_str() : "-", camera ? camera->cls->name.c_str() : "-",
                          (viewport->flags & Object::kVisible) ? 1 : 0, double(viewport->width),
                          double(viewport->height)));
}

struct Effects {
    Object* bloom = nullptr;
    Object* shadow = nullptr;
    TextureObj* texture = nullptr;  // the texture target's texture
};

// The viewport's "<effects>": a later effect of a class replaces an earlier one.
Effects viewportEffects(ControlObj* viewport) {
    Effects e;
    const Value* list = viewport->findVar(u"<effects>");
    if (!list || !list->is(Tag::Array)) return e;
    for (const Value& element : list->arrayObj()->elements) {
        Object* effect = liveObject(element);
        if (!effect) continue;
        const std::string& name = effect->cls->name;
        if (name == "gsBloomEffect_OGL") {
            e.bloom = effect;
        } else if (name == "gsShadowEffect_OGL") {
            e.shadow = effect;
        } else if (name == "gsTextureTarget_OGL") {
            const Value* held = effect->findVar(u"<texture>");
            if (!held) continue;
            // A variable that holds something other than a texture clears what an earlier effect
            // set, while a missing variable leaves it in place.
            e.texture = held->is(Tag::Object) ? dynamic_cast<TextureObj*>(held->objectPtr()) : nullptr;
        }
    }
    return e;
}

// The scene view every pass starts from.
render::SceneView initialView(float time) {
    render::SceneView v;
    v.lightModelAmbient[0] = v.lightModelAmbient[1] = v.lightModelAmbient[2] = 0.1f;
    v.lightModelAmbient[3] = 1;
    v.fogStart = 0;
    v.fogEnd = 1;
    v.fogColor[3] = 1;
    v.time = time;
    v.lampHeight[1] = 1;
    v.carLight[1] = 1;
    v.passengerInfo[0] = 0;
    v.passengerInfo[1] = 8;
    v.passengerInfo[2] = 2.3f;
    v.passengerInfo[3] = 1.1f;
    return v;
}

// Copies the depth of the stereo eye's scene target into the window's depth buffer.
void copyEyeDepth(const render::RenderTarget& from, int x, int y, int width, int height, int windowHeight) {
    render::gpu::Device* device = render::gpu::dev();
    // A scissor rectangle left on from earlier drawing could clip the copy.
    device->setScissorTest(false);
    const unsigned source = from.msaaFramebuffer ? from.msaaFramebuffer : from.framebuffer;
    // The destination rows count from the bottom of the window, while y counts from the top. With
    // windowHeight 1080, y 100 and height 400 the copy lands on rows 580 to 980.
    device->blitFramebuffer(source, 0, 0, 0, width, height, x, windowHeight - y - height, x + width, windowHeight - y,
                            false, true);
}

} // namespace

const ViewportPassRecord& lastViewportPass() { return gRecord; }

// Every early return comes before gRecord is written, so a pass that gives up leaves the previous
// record in place.
void renderViewportScene(Display& display, VM& vm, ControlObj* viewport, const ViewOverride* override) {
    if (!viewport) return;
    // 1-4: scene, camera, the floating camera's step and the debug line.
    Object* scene = liveObject(memberOrUndefined(vm, viewport, u"scene"));
    Object* camera = liveObject(memberOrUndefined(vm, viewport, u"camera"));
    // Skipped for a positive stereo eye, so a camera drawn once per eye does not advance by
    // frameDt twice. It runs before the null test below, so the camera moves even when the
    // viewport has no scene.
    if (!override && stereoEye() <= 0 && camera && camera->cls->isA(vm.findClass("gsFloatingCamera")))
        floatingCameraStep(vm, camera, false, vm.frameDt);
    debugViewport(viewport, scene, camera);
    if (!scene || !camera) return;

    // 5-6: effects, output rectangle and target.
    const Effects effects = viewportEffects(viewport);
    const int vw = display.window ? display.window->pixelWidth() : 0;
    const int vh = display.window ? display.window->pixelHeight() : 0;
    render::RenderTarget* target = nullptr;
    int x = 0, y = 0, width = 1, height = 1;
    if (override) {
        target = override->renderTarget;
        if (!target) return;
        width = std::max(override->width, 1);
        height = std::max(override->height, 1);
    } else {
        // Control sizes are fractions of the window height by default: a width of 1.5 in a window
        // 1080 pixels high gives 1620 pixels. pixelCoordinates takes precedence over the height of
        // a target texture.
        float scale = float(vh);
        if (truthyMember(vm, viewport, u"pixelCoordinates")) scale = display.uiScale;
        else if (effects.texture) scale = float(effects.texture->height) * display.uiScale;
        // At least one pixel each way, which keeps the aspect ratio below finite and above zero.
        width = std::max(static_cast<int>(viewport->width * scale), 1);
        height = std::max(static_cast<int>(viewport->height * scale), 1);
        if (effects.texture) {
            target = display.renderTarget(effects.texture, width, height);
            if (!target) return;
        } else {
            // Only drawing to the window is offset; a texture target is filled from its own
            // origin.
            x = static_cast<int>(viewport->desktopLeft() * scale);
            y = static_cast<int>(viewport->desktopTop() * scale);
        }
    }
    const bool offscreen = override || target;
    // Head tracking, stereo, the temporal pass, bloom and styles all depend on this, so offscreen
    // images get none of them.
    const bool toWindow = !offscreen;
    render::gpu::Device* device = render::gpu::dev();
    if (!device) return;

    // 7: the scene walk.
    std::vector<render::DrawItem> items;
    std::vector<Object*> suns;
    std::vector<GridObj*> maps;
    Object* sky = nullptr;
    {
        PhaseTimer timer(1);
        collectSceneObjects(display, vm, scene, items, suns, maps, sky, vm.findClass("gsSky"), vm.findClass("gsSun"));
    }
    const bool hasMaps = !maps.empty();

    // 8: the last map viewport, or complete pipelines for a one-off image.
    PipelineWait wait;
    // The wait also covers a window viewport without maps. It is declared at function scope
    // because the count has to stay raised through the draw.
    if (toWindow && hasMaps) noteMapViewport(vm, viewport, camera);
    else wait.raise();

    // 9-12: scene view, camera, depth range and projection.
    render::SceneView view = initialView(display.effectClock);
    Vec3 eye, look, up;
    if (override) {
        eye = override->eye;
        look = override->target;
        up = override->up;
    } else {
        cameraFrame(vm, camera, eye, look, up);
        // Moves the eye but not the point looked at, and comes before the view is stored, so the
        // matrices, culling and lights all use the tracked position.
        if (toWindow && hasMaps) headTrackCamera(eye, look);
    }
    view.eye = eye;
    view.view = lookAtMatrix(eye, look, up);
    float nearPlane = 0.1f, farPlane = 400, reference = 0;
    viewDepthRange(vm, viewport, camera, nearPlane, farPlane, &reference);
    float fov = 60;
    if (override) {
        fov = override->fov;
        // Runs after viewDepthRange because it replaces the planes found there with ones for the
        // override's own distance.
        overrideDepthRange(override->distance, fov, eye, look, nearPlane, farPlane, reference);
    } else {
        fov = numberMemberOr(vm, camera, u"fov", 60);
    }
    // Without maps both factors stay 1 and the draw distance equals the far plane. With maps, a
    // far plane of 400 and a factor of 2 give 800.
    float viewScale = 1, detailScale = 1;
    if (hasMaps) {
        viewScale = std::clamp(settingNumber(vm, u"veskViewDistance", 2), 0.5f, 4.0f);
        detailScale = std::clamp(settingNumber(vm, u"veskDetailDistance", 1), 0.5f, 4.0f);
    }
    const float drawDistance = farPlane * viewScale;
    const float aspect = float(width) / float(height);
    // Tangent of half the vertical field of view: for 60 degrees it is tan(30°), about 0.577.
    const float t = std::tan(3.14159265358979f * fov / 360.0f);
    view.proj = perspectiveMatrix(fov, aspect, nearPlane, drawDistance);

    // 13: a stereo eye.
    bool stereo = false;
    if (toWindow && stereoEye() != 0) {
        // Taken before stereoCamera is handed the projection.
        if (hasMaps) noteDepthTerms(viewport, view.proj.m[10], view.proj.m[14]);
        // Works on copies: eye and look keep the unshifted camera, which the distance tests,
        // lights and shadow setup below go on using.
        Vec3 shiftedEye = eye, shiftedTarget = look;
        stereoCamera(&vm, shiftedEye, shiftedTarget, up, view.proj);
        view.eye = shiftedEye;
        view.view = lookAtMatrix(shiftedEye, shiftedTarget, up);
        stereo = true;
    }

    // 14-15: the map collectors and the sky.
    const Mat4 viewProj = product(view.proj, view.view);
    // Distance to a point in the corner of the view divided by its depth. With aspect 16:9 and t
    // 0.577 it is about 1.545, so a corner point at depth 100 is 154.5 units away.
    const float corner = std::sqrt((aspect * aspect + 1) * t * t + 1);
    {
        PhaseTimer timer(2);
        for (GridObj* grid : maps)
            collectGrid(display, vm, grid, eye, viewProj, drawDistance, viewScale, detailScale, items, corner);
    }
    {
        PhaseTimer timer(3);
        for (GridObj* grid : maps) collectSimVehicles(display, vm, grid, eye, viewProj, drawDistance, items);
    }
    addSkyItems(display, vm, sky, suns, eye, drawDistance, items);

    // 16-19: lights, fog, the port sky and the hook inputs.
    for (Object* sun : suns) {
        render::SceneLight light;
        // A sun for which sunLight returns false adds no light, so the light count can be lower
        // than the number of suns.
        if (sunLight(vm, sun, light)) view.lights.push_back(light);
    }
    sceneLightsAndFog(display, vm, scene, sky, suns, eye, drawDistance, reference, farPlane, override != nullptr,
                      view, items);
    if (const char* topDown = envVar("VESK_DEBUG_TOPDOWN"); topDown && *topDown && view.fog) {
        // Moves the fog out by the camera's distance: with d 200 the start grows by 200 and the
        // end by 300.
        const float d = len(sub(eye, look));
        view.fogStart += d;
        view.fogEnd += 1.5f * d;
    }
    // With several maps, only the first one met in the walk feeds the hooks.
    if (hasMaps && !render::shaderHooks().empty()) sceneHookInputs(display, vm, maps.front(), view);

    // 20: particles and the lights of the night.
    render::ParticleDrawList particles;
    {
        PhaseTimer timer(4);
        // The last factor is the tangent of half the diagonal view angle, about 1.18 for 60
        // degrees at 16:9, so a cone around the view direction reaches the corners.
        collectParticles(display, vm, scene, eye, sub(look, eye), viewProj, t * std::sqrt(1 + aspect * aspect),
                         particles);
    }
    addTrafficLights(display, vm, maps, view, particles);
    {
        PhaseTimer timer(5);
        addNightLights(display, vm, maps, sky, view, particles, items);
    }
    // Set once all the collectors have run. The view only points at the local list, which
    // therefore has to outlive the draw.
    if (!particles.particles.empty()) view.particles = &particles;

    // 21-23: the pass key, the 2D batch, the shadow map and the ray setup.
    view.pass = static_cast<std::int32_t>(std::min<std::size_t>(view.lights.size(), 15) << 12);
    // 2D drawing queued so far has to reach the target before the 3D pass, or it would end up on
    // top of the scene. resume at the end is the counterpart.
    display.renderer2d.flush();
    ShadowPassInput shadowIn;
    shadowIn.viewport = viewport;
    shadowIn.effect = effects.shadow;
    // An override sets target as well, so it has to be ruled out to single out the texture effect.
    shadowIn.textureTarget = target && !override;
    shadowIn.toWindow = toWindow;
    shadowIn.hasMaps = hasMaps;
    shadowIn.suns = &suns;
    shadowIn.items = &items;
    shadowIn.eye = eye;
    shadowIn.target = look;
    shadowIn.up = up;
    shadowIn.fov = fov;
    shadowIn.aspect = aspect;
    shadowIn.nearPlane = nearPlane;
    shadowIn.farPlane = farPlane;
    shadowIn.windowWidth = vw;
    shadowIn.windowHeight = vh;
    const ShadowPassResult shadow = shadowAndRaySetup(display, vm, shadowIn, view);
    bool rayScene = shadow.rayScene;

    // 24: programs for every material of the pass, in one batch.
    const auto passKey = static_cast<std::uint32_t>(view.pass);
    {
        PhaseTimer timer(6);
        // Covers the items present now; one appended later would reach the draw without its
        // program prepared here.
        prepareScenePrograms(display, vm, items.data(), items.data() + items.size(), passKey);
        if (view.particles) prepareParticlePrograms(display, vm, particles, passKey);
    }

    // 25: the clear colour.
    std::uint32_t clear = 0;
    if (const Value c = memberOrUndefined(vm, viewport, u"clearColor"); !c.isUndefined())
        clear = static_cast<std::uint32_t>(vm.toInt(c));
    // An override is always cleared. A colour with zero alpha is replaced as a whole, so
    // 0x00FF0000 becomes opaque black, not red.
    if (override && (clear >> 24) == 0) clear = 0xFF000000u;
    const bool clearOn = (clear >> 24) != 0;
    // For the intermediate targets that are cleared in any case: without a clear colour they start
    // as transparent black.
    const std::uint32_t clearOrBlack = clearOn ? clear : 0;

    // 26: the temporal pass.
    TemporalPass temporal;
    if (toWindow && hasMaps && !stereo) {
        temporal = temporalBegin(display, vm, width, height, view, effects.bloom != nullptr);
        // Ambient occlusion needs the ray scene. It is built here only if the shadow step did not
        // do so, and a failure switches off the occlusion but keeps the temporal pass.
        if (temporal.ao && !rayScene) {
            rayScene = display.renderer3d.buildRayScene(items);
            if (!rayScene) temporal.ao = false;
        }
    }
    // The temporal pass may render at a size other than the output's; the bloom target follows
    // this size, while the style target keeps the output size.
    const int rw = temporal.active ? temporal.renderWidth : width;
    const int rh = temporal.active ? temporal.renderHeight : height;

    // 27: bloom and style targets.
    render::RenderTarget* bloomTarget = nullptr;
    render::RenderTarget* styleTarget_ = nullptr;
    bool postHooks = false;
    if (toWindow) {
        if (effects.bloom) {
            // As with the floating camera, the second stereo eye must not advance the effect
            // again.
            if (stereoEye() <= 0) bloomTick(vm, effects.bloom, vm.frameDt);
            bloomTarget = bloomSceneTarget(display, vm, effects.bloom, rw, rh);
        }
        if (hasMaps) {
            postHooks = postHooksWanted(vm, scene);
            stylePreviewSawView();
            if (styleActive(vm) || postHooks) {
                // With bloom or the temporal pass the scene is drawn into another target and the
                // style target only receives the result, so it needs no samples of its own.
                const int samples = bloomTarget || temporal.active ? 0 : display.antialiasing;
                styleTarget_ = styleTarget(display, vm, width, height, samples);
            }
        }
    }

    gRecord.passes++;
    gRecord.passKey = passKey;
    gRecord.casterPass = shadow.caster;
    gRecord.casterKey = shadow.casterKey;
    gRecord.casterCullFront = shadow.casterCullFront;
    gRecord.shadowDistance = shadow.shadowDistance;
    gRecord.rayScene = rayScene;
    gRecord.sunOn = view.sunOn;
    gRecord.sun = view.sun;
    gRecord.x = x;
    gRecord.y = y;
    gRecord.width = width;
    gRecord.height = height;
    gRecord.renderWidth = rw;
    gRecord.renderHeight = rh;
    gRecord.offscreen = offscreen;
    gRecord.stereoEye = stereo;
    gRecord.temporal = temporal.active;
    gRecord.nearPlane = nearPlane;
    gRecord.farPlane = farPlane;
    gRecord.drawDistance = drawDistance;
    // Read while this pass still holds its wait, so the count includes it.
    gRecord.waitForPipelines = render::gWaitForPipelines;

    // 28: the draw, routed through the first effect chain that applies.
    render::Renderer3D& r3 = display.renderer3d;
    render::RenderTarget* depthSource = nullptr;
    const auto drawScene = [&] {
        r3.draw(view, items);
        r3.end(vw, vh);
    };
    if (temporal.active && bloomTarget) {
        r3.begin(bloomTarget, 0, 0, rw, rh, clear, clearOn, vw, vh);
        drawScene();
        // Bloom resolves into the temporal target at render size, since the temporal pass takes
        // the finished colour as its input and does the step to the output rectangle.
        bloomFinish(display, vm, effects.bloom, 0, 0, rw, rh, vw, vh, temporal.target);
        // The scene's depth was written to the bloom target, so it is copied over before
        // temporalFinish runs.
        r3.blitDepth(*bloomTarget, *temporal.target, rw, rh);
        r3.end(vw, vh);
        temporalFinish(display, vm, temporal, x, y, width, height, vw, vh, styleTarget_);
        r3.end(vw, vh);
    } else if (temporal.active) {
        r3.begin(temporal.target, 0, 0, rw, rh, clearOrBlack, true, vw, vh);
        drawScene();
        temporalFinish(display, vm, temporal, x, y, width, height, vw, vh, styleTarget_);
        r3.end(vw, vh);
    } else if (bloomTarget) {
        r3.begin(bloomTarget, 0, 0, width, height, clear, clearOn, vw, vh);
        drawScene();
        bloomFinish(display, vm, effects.bloom, x, y, width, height, vw, vh, styleTarget_);
        // The style target received only colour from bloom, and the scene's depth is still in the
        // bloom target.
        if (styleTarget_) styleTakeDepth(display, *bloomTarget, width, height);
        r3.end(vw, vh);
        depthSource = bloomTarget;
    } else if (styleTarget_) {
        r3.begin(styleTarget_, 0, 0, width, height, clear, clearOn, vw, vh);
        drawScene();
        depthSource = styleTarget_;
    } else {
        render::RenderTarget* msaa = nullptr;
        // A nested viewport without a clear colour draws straight over what lies beneath it. A
        // separate target, which is always cleared, would cover that up.
        if (toWindow && display.antialiasing > 0 && (!viewport->parentControl() || clearOn))
            msaa = msaaTarget(display, width, height, display.antialiasing);
        if (msaa) {
            r3.begin(msaa, 0, 0, width, height, clearOrBlack, true, vw, vh);
            drawScene();
            msaaFinish(display, x, y, width, height, vh);
            r3.end(vw, vh);
            depthSource = msaa;
        } else {
            // A texture target keeps the clear colour's own alpha: what is shown of it, and what
            // its dumps open as, is what the script asked for.
            const float targetAlpha = target ? float(clear >> 24) / 255.0f : 0.0f;
            r3.begin(target, x, y, width, height, clear, clearOn, vw, vh, targetAlpha);
            // Does not use drawScene, because the dump has to read the target between draw and
            // end.
            r3.draw(view, items);
            if (const char* dump = envVar("VESK_DUMP_TARGET"); dump && target) display.dumpTarget(*target, dump);
            r3.end(vw, vh);
        }
    }
    if (styleTarget_) {
        styleFinish(display, vm, x, y, width, height, nearPlane, drawDistance, len(sub(look, eye)), vw, vh,
                    postHooks ? &view : nullptr);
        r3.end(vw, vh);
    }

    // 29-31: the stereo eye's depth, HDR expansion and the hudless copy, the 2D batch again.
    if (stereo && hasMaps && !temporal.active && depthSource) copyEyeDepth(*depthSource, x, y, width, height, vh);
    if (toWindow) {
        hdrExpandView(display, vm, x, y, width, height, vw, vh);
        temporalHudless(display, vm, x, y, width, height, vw, vh);
    }
    display.renderer2d.resume();
}

} // namespace vesk::engine
