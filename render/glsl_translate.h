#pragma once
// Turns one stage of the game's GLSL 1.10 shaders into a GLSL 3.30 core program text: the
// fixed-function built-ins become engine uniforms and inputs, the game's main is renamed and a new
// main adds the alpha test, the world position, the data attachment and, when mods registered
// them, the surface hooks. Purely textual; main thread (the switches are read once per process).
#include "render/shader_hook.h"

#include <string>
#include <vector>

namespace vesk::render {

// Bits of the `rays` argument; they act on the fragment stage only.
enum RayBits : unsigned { kRayShadows = 1, kRayReflections = 2 };

// The program text, or empty when a built-in that has no replacement remains; then `error`
// (when not null) holds that built-in's name alone.
std::string translateGlsl110(const std::string& source, bool fragment, std::string* error, bool hooks,
                             unsigned rays);
// The same with a given hook list in place of the registry.
std::string translateGlsl110(const std::vector<ShaderHook>& hookList, const std::string& source, bool fragment,
                             std::string* error, bool hooks, unsigned rays);

// The records, uniforms and "vesk_smoothstep" that stand in for the fixed-function state.
const std::string& glslCompatBlock();

} // namespace vesk::render
