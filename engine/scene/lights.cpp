/*
 * Turns script sun, sky and scene objects into the light and fog numbers that a SceneView carries.
 * The view is built up in place: sunLight fills one light, skyFog writes the raw fog, and
 * applySceneControls then multiplies and blends what those two left there. The order is therefore
 * binding, and the controls may be applied once per view, since a second run would scale
 * everything again. sceneLightsAndFog keeps that order and hands the finished fog colour to the
 * engine sky. sceneHookInputs works apart from this and remembers in the shared hook texture list
 * which files were already tried.
 */
#include "engine/scene/lights.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/display.h"
#include "engine/gui/texture_registry.h"
#include "engine/map/grid_object.h"
#include "engine/scene/neighbours.h"
#include "engine/scene/frame.h"
#include "engine/scene/sky.h"
#include "engine/scene/values.h"
#include "engine/sim/traffic_maps.h"
#include "render/shader_hook.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;
using script::VM;

namespace {

float byteOf(std::uint32_t c, int shift) { return static_cast<float>((c >> shift) & 0xFF) / 255.0f; }

// The weights add up to 1, so a grey keeps its value: 0.5 in all three channels gives 0.5.
float luminance(const float* c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }

void desaturate(float* c, float amount) {
    // Taken before the loop, because the loop overwrites the channels it is computed from. An
    // amount of 1 leaves three equal channels, 0 changes nothing.
    const float l = luminance(c);
    for (int i = 0; i < 3; ++i) c[i] += (l - c[i]) * amount;
}

void scale3(float* c, float s) {
    for (int i = 0; i < 3; ++i) c[i] *= s;
}

struct Quaternion {
    float x, y, z, w;
};

// The product a * b, which is not commutative: swapping the arguments gives a different rotation.
Quaternion hamilton(const Quaternion& a, const Quaternion& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// A scene control: the scene's variable when it holds a number, else the default.
float controlNumber(VM& vm, Object* scene, std::u16string_view name, float fallback) {
    const Value* slot = scene ? scene->findVar(name) : nullptr;
    if (!slot) return fallback;
    const Value v = vm.resolve(*slot);
    // A variable of another type, such as a string, counts as absent instead of being converted.
    return isNumber(v) ? vm.toFloat(v) : fallback;
}

std::uint32_t controlColor(VM& vm, Object* scene, std::u16string_view name) {
    const Value* slot = scene ? scene->findVar(name) : nullptr;
    if (!slot) return 0;
    const Value v = vm.resolve(*slot);
    // The result 0 has alpha 0, which the tint code treats as no tint. A colour written without
    // its alpha byte, such as 0xFF8000, therefore has no effect either.
    return v.is(Tag::Int) ? static_cast<std::uint32_t>(v.asInt()) : 0;
}

} // namespace

bool sunLight(VM& vm, Object* sun, render::SceneLight& out) {
    const Value lightValue = memberOrUndefined(vm, sun, u"light");
    Object* light = lightValue.is(Tag::Object) ? lightValue.objectPtr() : nullptr;
    if (!light) return false;
    // The magnitude multiplies red, green and blue but not alpha, so channels may exceed 1: the
    // default diffuse red 0x99 with magnitude 2 gives 153 * 2 / 255 = 1.2.
    const float m = numberMemberOr(vm, light, u"magnitude", 2.0f);
    struct Colour {
        const char16_t* name;
        std::uint32_t fallback;
        float* out;
    };
    for (const Colour& c : {Colour{u"diffuse", 0xFF999990u, out.diffuse}, Colour{u"ambient", 0xFF333333u, out.ambient},
                            Colour{u"specular", 0xFFFFFFE6u, out.specular}}) {
        const std::uint32_t argb = colorMemberOr(vm, light, c.name, c.fallback);
        c.out[0] = static_cast<float>((argb >> 16) & 0xFF) * m / 255.0f;
        c.out[1] = static_cast<float>((argb >> 8) & 0xFF) * m / 255.0f;
        c.out[2] = static_cast<float>(argb & 0xFF) * m / 255.0f;
        c.out[3] = static_cast<float>(argb >> 24) / 255.0f;
    }

    const float t = sunDayFraction(vm, sun);
    const float lat = sunLatitude(vm, sun);
    // Half a turn is added so that midday (t = 0.5) comes out at a full turn, which is the same
    // heading as zero.
    const auto h = static_cast<float>(6.2831854820251465 * t + 3.1415927410125732);
    const float halfPi = 1.5707964f;
    // The elevation runs linearly up to midday and down again. With latitude 0 it is -1.57 + 0.40
    // = -1.17 at t = 0 and 1.57 + 0.40 = 1.97 at t = 0.5, in radians.
    const float e = static_cast<float>(1 - 2 * std::fabs(0.5f - t)) * 2 * (halfPi - lat) + (lat - halfPi) + 0.40142575f;
    const Quaternion qx{std::sin(e / 2), 0, 0, std::cos(e / 2)};
    const Quaternion qy{0, std::sin(h / 2), 0, std::cos(h / 2)};
    const Quaternion q = hamilton(qx, qy);
    // Without a "<mesh>" variable the start vector is zero, so the light's position ends up at the
    // origin whatever the time of day.
    const float s = sun->findVar(u"<mesh>") ? 1.0f : 0.0f;
    // Conjugate * vector * q turns the z axis by -e about x, then by -h about y. The height is
    // therefore 20000 * sin(e), negative while the elevation is below zero.
    const Quaternion rotated = hamilton(hamilton({-q.x, -q.y, -q.z, q.w}, {0, 0, s, 0}), q);
    out.position = {20000 * rotated.x, 20000 * rotated.y, 20000 * rotated.z};
    return true;
}

void skyFog(VM& vm, Object* sky, float referenceDistance, float farPlane, bool overridden, render::SceneView& view) {
    if (sky) {
        const float d = numberMemberOr(vm, sky, u"fogDistance", 400.0f);
        // A distance of zero or less leaves every fog field of the view as it was.
        if (d > 0) {
            // The default has no alpha byte, so fogColor[3] becomes 0 when the sky names no
            // colour.
            const std::uint32_t c = colorMemberOr(vm, sky, u"fogColor", 0xB3CCFF);
            view.fogColor[0] = byteOf(c, 16);
            view.fogColor[1] = byteOf(c, 8);
            view.fogColor[2] = byteOf(c, 0);
            view.fogColor[3] = byteOf(c, 24);
            view.fog = 1;
            view.fogStart = numberMemberOr(vm, sky, u"fogOffset", 0.0f);
            view.fogEnd = d;
            // The first test also guards the division. With a reference of 2000 and a far plane of
            // 3000, a fog end of 400 moves to 600; `overridden` lets the fog shrink too when the
            // far plane is nearer than the reference.
            if (referenceDistance > 0 && (overridden || farPlane > referenceDistance)) {
                view.fogStart *= farPlane / referenceDistance;
                view.fogEnd *= farPlane / referenceDistance;
            }
        }
    }
    // Set outside the null test, so the view gets an emission scale even without a sky.
    view.emissionScale = skyEmissionScale(sky);
}

SceneControls sceneControls(VM& vm, Object* scene) {
    SceneControls c;
    c.lightScale = std::max(controlNumber(vm, scene, u"veskLightScale", 1), 0.0f);
    c.ambientScale = std::max(controlNumber(vm, scene, u"veskAmbientScale", 1), 0.0f);
    c.desaturate = std::clamp(controlNumber(vm, scene, u"veskLightDesaturate", 0), 0.0f, 1.0f);
    // The floor keeps the fog distances from collapsing to zero when applySceneControls multiplies
    // them.
    c.fogScale = std::max(controlNumber(vm, scene, u"veskFogScale", 1), 0.01f);
    c.surfaceDiffuse = std::max(controlNumber(vm, scene, u"veskSurfaceDiffuse", 1), 0.0f);
    c.surfaceSpecular = std::max(controlNumber(vm, scene, u"veskSurfaceSpecular", 1), 0.0f);
    c.fogTint = controlColor(vm, scene, u"veskFogTint");
    c.lightTint = controlColor(vm, scene, u"veskLightTint");
    return c;
}

void applySceneControls(const SceneControls& c, render::SceneView& view) {
    const float tintAlpha = static_cast<float>(c.lightTint >> 24) / 255.0f;
    // Blends each factor from 1 towards the tint channel by the alpha: alpha 0x80 with a channel
    // of 0 gives 1 - 0.502 = 0.498.
    const float lightTint[3] = {1 + tintAlpha * (byteOf(c.lightTint, 16) - 1),
                                1 + tintAlpha * (byteOf(c.lightTint, 8) - 1),
                                1 + tintAlpha * (byteOf(c.lightTint, 0) - 1)};
    for (render::SceneLight& light : view.lights) {
        // Desaturation comes before the tint; the other way round it would wash the tint's own
        // colour out again.
        for (float* colour : {light.ambient, light.diffuse, light.specular}) desaturate(colour, c.desaturate);
        scale3(light.ambient, c.ambientScale);
        scale3(light.diffuse, c.lightScale);
        scale3(light.specular, c.lightScale);
        // The tint reaches diffuse and specular only; ambient keeps its hue.
        if (c.lightTint >> 24) {
            for (int i = 0; i < 3; ++i) {
                light.diffuse[i] *= lightTint[i];
                light.specular[i] *= lightTint[i];
            }
        }
    }
    desaturate(view.lightModelAmbient, c.desaturate);
    scale3(view.lightModelAmbient, c.ambientScale);

    if (c.fogTint >> 24) {
        const float a = static_cast<float>(c.fogTint >> 24) / 255.0f;
        // The tint is dimmed by the brightness of the fog it replaces, so dark fog stays dark.
        // Grey fog at 0.3 gives 0.5, half the tint's brightness; from 0.6 upwards the tint is used
        // in full.
        const float l = std::clamp(luminance(view.fogColor) / 0.6f, 0.0f, 1.0f);
        const float tint[3] = {byteOf(c.fogTint, 16), byteOf(c.fogTint, 8), byteOf(c.fogTint, 0)};
        // Red, green and blue are blended; the fog's alpha stays.
        for (int i = 0; i < 3; ++i) view.fogColor[i] += a * (l * tint[i] - view.fogColor[i]);
    }
    view.fogStart *= c.fogScale;
    view.fogEnd *= c.fogScale;
    view.lightScale = c.surfaceDiffuse;
    view.specularScale = c.surfaceSpecular;
}

float skyHaze(float desaturate, float fogScale) {
    // Either control can fill the haze alone: desaturation 0.45, or fog scale 0.7 without
    // desaturation, gives 1. Part of the fog term is taken off for desaturation, so 0.18 with fog
    // scale 0.8 gives 0.4 + 0.101 / 0.3, about 0.74. Fog scales above 1 add nothing.
    return std::clamp(desaturate / 0.45f + std::max(0.0f, 1 - fogScale - 0.55f * desaturate) / 0.3f, 0.0f, 1.0f);
}

void sceneLightsAndFog(Display& display, VM& vm, Object* scene, Object* sky, const std::vector<Object*>& suns,
                       render::Vec3 eye, float drawDistance, float referenceDistance, float farPlane, bool overridden,
                       render::SceneView& view, std::vector<render::DrawItem>& items) {
    skyFog(vm, sky, referenceDistance, farPlane, overridden, view);
    const SceneControls controls = sceneControls(vm, scene);
    applySceneControls(controls, view);
    // Must follow the controls, so that the sky receives the tinted fog colour; null tells it that
    // there is no fog.
    addPortSky(display, vm, sky, suns, eye, drawDistance, view.fog ? view.fogColor : nullptr,
               skyHaze(controls.desaturate, controls.fogScale), controls.lightScale, items);
}

void sceneHookInputs(Display& display, VM& vm, Object* firstMap, render::SceneView& view) {
    view.hooks = 1;
    // The name is compared because a missing file yields the default texture's object, which must
    // not pass for the environment map.
    if (script::Ref<TextureObj> env = getTexture(vm, u"textures/envmap.dds");
        env && env->name == u"textures/envmap.dds") {
        const std::uint32_t handle = display.texture(vm, env.get());
        // A flat texture under this name is not taken, and the view keeps the envMap it had.
        if (env->isCube) view.envMap = handle;
    }
    if (firstMap) {
        gridSurfaceMap(asGrid(firstMap), view.surfaceMap, view.surfaceMapRect, &view.topMap);
        gridTrafficMaps(firstMap, view.laneTraffic, view.trafficRect, view.laneCells);
        gridFootprints(firstMap, view.footAtlas, view.footRect);
    }
    for (render::HookTexture& t : render::shaderHookTextures()) {
        if (t.requested) continue;
        // Marked before the load, so a file that is missing is neither looked up nor reported
        // again on later calls.
        t.requested = true;
        const std::u16string name = utf8ToUtf16(t.file);
        script::Ref<TextureObj> texture = getTexture(vm, name);
        // A missing file gets the default texture's object: the hook's sampler must not see it.
        t.texture = texture && texture->name == name ? display.texture(vm, texture.get()) : 0;
        if (t.texture == 0)
            logWrite(LogLevel::Warn, formatString("mods: texture %s for %s not found", t.file.c_str(), t.sampler.c_str()));
    }
}

} // namespace vesk::engine
