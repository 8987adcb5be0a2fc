#pragma once
// The scene pass's lights, fog and shader-hook inputs: a directional light per sun, fog from the
// sky object, the scene's "vesk" light and fog controls, and the textures hooks read on map
// scenes. The pass calls these in this order. Main thread only.
#include "render/records.h"

#include <cstdint>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class Display;

// Fills `out` from the sun's light object and its place in the sky; false (out untouched) when
// the sun's "light" is not an object.
bool sunLight(script::VM& vm, script::Object* sun, render::SceneLight& out);

// Fog from the sky (null: fog stays off), scaled by far / referenceDistance when the far plane
// was pushed out; and the emission scale of the sky's night level.
void skyFog(script::VM& vm, script::Object* sky, float referenceDistance, float farPlane, bool overridden,
            render::SceneView& view);

// The scene's light and fog controls, read with their defaults and clamps.
struct SceneControls {
    float lightScale = 1;
    float ambientScale = 1;
    float desaturate = 0;  // 0 .. 1
    float fogScale = 1;    // at least 0.01
    float surfaceDiffuse = 1;
    float surfaceSpecular = 1;
    std::uint32_t fogTint = 0;    // 0xAARRGGBB; alpha 0 leaves the fog alone
    std::uint32_t lightTint = 0;  // 0xAARRGGBB; alpha 0 leaves the lights alone
};
SceneControls sceneControls(script::VM& vm, script::Object* scene);

// Applies the controls to the view's lights, ambient colour, fog and surface scales.
void applySceneControls(const SceneControls& controls, render::SceneView& view);
// How hazy the engine sky looks for a desaturation and fog scale: 0 .. 1.
float skyHaze(float desaturate, float fogScale);

// The whole lighting step after the suns' lights are in the view: fog from the sky, the scene's
// controls, then the engine sky with the haze and light scale they give.
void sceneLightsAndFog(Display& display, script::VM& vm, script::Object* scene, script::Object* sky,
                       const std::vector<script::Object*>& suns, render::Vec3 eye, float drawDistance,
                       float referenceDistance, float farPlane, bool overridden, render::SceneView& view,
                       std::vector<render::DrawItem>& items);

// The inputs of shader hooks for a map scene: the environment map, the first map's surface,
// traffic and footprint maps, and the hook textures not tried yet (a missing one is reported
// once).
void sceneHookInputs(Display& display, script::VM& vm, script::Object* firstMap, render::SceneView& view);

} // namespace vesk::engine
