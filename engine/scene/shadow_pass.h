#pragma once
// The shadow map and ray-tracing setup that a viewport pass runs before its main draw (internal
// to engine/scene). Main thread only.
#include "render/math.h"
#include "render/records.h"

#include <cstdint>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class Display;

// What the viewport pass knows when it reaches its shadow step.
struct ShadowPassInput {
    script::Object* viewport = nullptr;
    script::Object* effect = nullptr;  // the viewport's shadow effect, or null
    bool textureTarget = false;        // drawn into a texture target without an override
    bool toWindow = false;             // no override and no texture target
    bool hasMaps = false;
    const std::vector<script::Object*>* suns = nullptr;
    const std::vector<render::DrawItem>* items = nullptr;
    render::Vec3 eye, target, up;  // the camera, not shifted for a stereo eye
    float fov = 60;                // degrees
    float aspect = 1;
    float nearPlane = 0.1f, farPlane = 400;  // far before the view-distance scale
    int windowWidth = 0, windowHeight = 0;
};

// Pass-key bits of the caster pass.
inline constexpr std::uint32_t kPassShadowCaster = 0x4;
inline constexpr std::uint32_t kPassCasterBackFaces = 0x20;

struct ShadowPassResult {
    bool rayScene = false;  // the frame's ray-tracing scene was built here
    bool caster = false;    // the shadow map was drawn
    std::uint32_t casterKey = 0;
    std::uint8_t casterCullFront = 0;
    float shadowDistance = 0;
};

// Renders the shadow map when the effect applies, sets the shadow fields and key bits of `view`
// and, for a window pass with maps, the ray-traced shadow and reflection bits.
ShadowPassResult shadowAndRaySetup(Display& display, script::VM& vm, const ShadowPassInput& in,
                                   render::SceneView& view);

// The integer value of a VESK_RT_* switch: `unset` when it is not set.
int rtSwitch(const char* name, int unset);

} // namespace vesk::engine
