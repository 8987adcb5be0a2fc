/*
 * Prepares a scene view for shadows and ray tracing before the scene itself is drawn.
 * shadowAndRaySetup first renders the scene from the sun into the effect's map, with the light
 * camera that fitShadow computes, and then adds pass bits, matrices and sun data to the view. Ray
 * shadows and ray reflections share one ray scene, which the result records as built so that the
 * second user does not build it again. The shadow step must come first, since reflections look at
 * the ray scene and the sun it leaves behind.
 */
#include "engine/scene/shadow_pass.h"

#include "core/env_var.h"
#include "engine/display.h"
#include "engine/particles/collector.h"
#include "engine/scene/frame.h"
#include "engine/scene/lights.h"
#include "engine/scene/shading/programs.h"
#include "engine/scene/shadows.h"
#include "engine/scene/values.h"
#include "engine/runtime/settings.h"
#include "render/gpu/device.h"
#include "script/vm.h"

#include <cstdlib>

namespace vesk::engine {

using render::Mat4;
using script::Object;
using script::Tag;
using script::Value;
using script::VM;

namespace {

// a * b: applied to a point, b acts first. The warp therefore goes on the left of the light's
// matrix.
Mat4 product(const Mat4& a, const Mat4& b) {
    Mat4 r;
    render::matMul(r, a, b);
    return r;
}

// The light of the last sun whose "light" is `light`; false when none gives one.
bool castingSun(VM& vm, const std::vector<Object*>& suns, Object* light, render::SceneLight& out) {
    // Without this test a null light would match a sun whose own light comes out null.
    if (!light) return false;
    bool found = false;
    for (Object* sun : suns) {
        if (objectOf(memberOrUndefined(vm, sun, u"light")) != light) continue;
        render::SceneLight record;
        if (sunLight(vm, sun, record)) {
            out = record;
            found = true;
        }
    }
    return found;
}

// Whether the pass traces shadows: a window pass with maps, a shadow effect and ray queries,
// switched on by VESK_RT_SHADOWS or, when that is unset, by the "veskRtShadows" setting.
bool rayShadowsWanted(VM& vm, const ShadowPassInput& in) {
    if (!in.effect || !in.toWindow || !in.hasMaps || !render::gpu::dev()->rayQueries()) return false;
    // A variable that is set decides alone: VESK_RT_SHADOWS=0 turns ray shadows off even when the
    // setting is above 0. Text that is not a number counts as 0.
    if (envVar("VESK_RT_SHADOWS")) return rtSwitch("VESK_RT_SHADOWS", 0) != 0;
    return settingNumber(vm, u"veskRtShadows", 0) > 0;
}

bool rayReflectionsWanted(VM& vm) {
    if (envVar("VESK_RT_REFLECTIONS")) return rtSwitch("VESK_RT_REFLECTIONS", 0) != 0;
    return settingNumber(vm, u"veskRtReflections", 0) > 0;
}

// The shadow map pass; false when the effect does not apply or a piece is missing.
bool renderShadowMap(Display& display, VM& vm, const ShadowPassInput& in, bool rt, ShadowPassResult& result,
                     render::SceneView& view) {
    // The effect must not be null here; shadowAndRaySetup checks that. The tests that can fail
    // come before the first change to the view's pass bits, so a false return leaves the view
    // without shadow state.
    Object* effect = in.effect;
    if (objectOf(memberOrUndefined(vm, effect, u"viewport")) != in.viewport) return false;
    render::SceneLight sun;
    if (!castingSun(vm, *in.suns, objectOf(memberOrUndefined(vm, effect, u"light")), sun)) return false;
    render::RenderTarget* target = shadowTarget(display, effect);
    if (!target) return false;

    const Value maxValue = memberOrUndefined(vm, effect, u"maxDistance");
    // -1 stands for no limit, the value fitShadow tests for.
    const float maxDistance = isNumber(maxValue) ? vm.toFloat(maxValue) : -1.0f;
    ShadowFitIn fit;
    fit.eye = in.eye;
    fit.target = in.target;
    fit.up = in.up;
    fit.fov = in.fov;
    fit.aspect = in.aspect;
    fit.nearDistance = in.nearPlane;
    // The nearer of the two distances: with a far plane at 4000, a limit of 500 gives 500 and one
    // of 9000 gives 4000. fit.maxDistance below keeps the unclipped value for the shader
    // parameters.
    fit.farDistance = maxDistance != -1.0f && maxDistance < in.farPlane ? maxDistance : in.farPlane;
    const Value clip = memberOrUndefined(vm, effect, u"clipYPlane");
    fit.clipToGround = !clip.isUndefined() && vm.truthy(clip);
    fit.groundOffset = numberMemberOr(vm, effect, u"yPlane", 0);
    fit.margin = numberMemberOr(vm, effect, u"safeMargin", 0);
    fit.maxDistance = maxDistance;
    fit.sun = sun.position;
    fit.mapWidth = target->width;
    fit.mapHeight = target->height;
    ShadowFitOut out;
    if (!fitShadow(fit, out)) return false;
    result.shadowDistance = fit.farDistance;

    const Value backValue = memberOrUndefined(vm, effect, u"useBackSide");
    const bool back = !backValue.isUndefined() && vm.truthy(backValue);
    const Mat4 lightViewProj = product(out.projection, out.view);
    // A copy, so that the light's camera, cleared lights and disabled fog stay out of the main
    // view. Its pass bits are replaced, not extended.
    render::SceneView caster = view;
    caster.view = out.view;
    caster.proj = out.projection;
    caster.pass = static_cast<std::int32_t>(kPassShadowCaster | (back ? kPassCasterBackFaces : 0));
    // The pass bit and the cull flag both follow `back` and have to agree: drawing back faces
    // means culling front ones.
    caster.cullFront = back ? 1 : 0;
    caster.shadowWarp = out.warp;
    caster.lights.clear();
    caster.fog = 0;
    caster.casterMode = rt ? 1 : 0;
    static const bool noCasterCull = envVar("VESK_DEBUG_NO_CASTER_CULL") != nullptr;
    if (!noCasterCull) {
        // Two volumes, with and without the warp. The debug variable leaves the values copied from
        // the main view in place; it is read once, on the first pass.
        caster.cascadeCount = 2;
        caster.cascades[0] = product(out.warp, lightViewProj);
        caster.cascades[1] = lightViewProj;
    }

    const std::vector<render::DrawItem>& items = *in.items;
    const auto casterKey = static_cast<std::uint32_t>(caster.pass);
    // Programs are cached by pass key, so the key has to equal caster.pass. Doing this before
    // begin() keeps program builds out of the open render pass.
    prepareScenePrograms(display, vm, items.data(), items.data() + items.size(), casterKey);
    if (view.particles) prepareParticlePrograms(display, vm, *view.particles, casterKey);
    display.renderer3d.begin(target, 0, 0, target->width, target->height, 0, false, in.windowWidth,
                             in.windowHeight);
    display.renderer3d.draw(caster, items);
    display.renderer3d.end(in.windowWidth, in.windowHeight);
    result.caster = true;
    result.casterKey = casterKey;
    result.casterCullFront = caster.cullFront;

    // Set after the caster copy was taken and drawn, so the map is not read while it is being
    // written.
    view.pass |= static_cast<std::int32_t>(kPassShadowMap);
    // If the ray scene cannot be built, the view keeps the shadow map alone.
    if (rt && display.renderer3d.buildRayScene(items)) {
        // The value 2 keeps ray shadows on but clears sunOn; when the variable is unset, rtSwitch
        // gives 0 and the sun stays on.
        static const bool sunOff = rtSwitch("VESK_RT_SHADOWS", 0) == 2;
        view.pass |= static_cast<std::int32_t>(kPassRayShadows);
        view.sun = sun.position;
        view.sunOn = sunOff ? 0 : 1;
        result.rayScene = true;
    }
    view.shadowMap = target->depthIsTexture ? target->depth : target->depthTexture;
    // Leads from the view's eye space to the light's clip space: back to the world, then through
    // the light's matrices. rigidInverse suits a view of rotation and translation, without scale.
    // The warp is passed separately.
    view.shadowTransform = product(lightViewProj, render::rigidInverse(view.view));
    view.shadowWarp = out.warp;
    for (int i = 0; i < 4; ++i) view.shadowParams[i] = out.params[i];
    return true;
}

} // namespace

// `unset` is returned when the variable is missing; a variable that is present but not numeric
// gives 0.
int rtSwitch(const char* name, int unset) {
    const char* value = envVar(name);
    return value ? std::atoi(value) : unset;
}

ShadowPassResult shadowAndRaySetup(Display& display, VM& vm, const ShadowPassInput& in, render::SceneView& view) {
    const bool rt = rayShadowsWanted(vm, in);
    ShadowPassResult result;
    // The return value is not needed: on failure the result keeps its defaults and the reflections
    // below can still be set up.
    if (in.effect && !in.textureTarget) renderShadowMap(display, vm, in, rt, result, view);

    if (in.toWindow && in.hasMaps && render::gpu::dev()->rayReflections() && rayReflectionsWanted(vm)) {
        // Reuses the scene built for ray shadows when there is one.
        if (!result.rayScene) result.rayScene = display.renderer3d.buildRayScene(*in.items);
        if (result.rayScene) {
            view.pass |= static_cast<std::int32_t>(kPassRayReflections);
            // With sunOn set, view.sun already holds the casting sun. Otherwise the first sun that
            // yields a light supplies the position, while sunOn stays 0; castingSun, in contrast,
            // takes the last match.
            if (!view.sunOn) {
                for (Object* sunObject : *in.suns) {
                    render::SceneLight sun;
                    if (!sunLight(vm, sunObject, sun)) continue;
                    view.sun = sun.position;
                    break;
                }
            }
        }
    }
    return result;
}

} // namespace vesk::engine
