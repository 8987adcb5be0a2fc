#pragma once
// glslangValidator and spirv-val, the reference compiler and validator of GLSL and SPIR-V, run
// on program texts the renderer generates.
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

// Compiles one stage ("vert" or "frag") as OpenGL GLSL. Empty when it compiles, else the
// compiler's output.
std::string glslangOpenGl(const std::string& text, const std::string& stage);
// Compiles one stage for Vulkan 1.2 with relaxed rules and automatic locations and bindings,
// then validates the SPIR-V with spirv-val. Empty when both pass, else their output.
std::string glslangVulkan(const std::string& text, const std::string& stage);
// Validates SPIR-V words with spirv-val for `targetEnv` (such as "vulkan1.3"). Empty when valid,
// else the validator's output.
std::string spirvValidate(const std::vector<uint32_t>& words, const std::string& targetEnv);

} // namespace vesk::test
