#pragma once
// Shader hooks of mods and the values the scripts hand to them. Hooks are GLSL 3.30 core code
// that the renderer splices into the programs it generates: surface hooks take the colour and the
// surface record, post hooks feed post-processing. The three tables here are process-wide, only
// grow, and belong to the main thread.
#include <array>
#include <map>
#include <string>
#include <vector>

namespace vesk::render {

struct ShaderHook {
    std::string function;     // name of the GLSL function the hook file defines
    std::string source;       // the hook file's text, as read
    std::string name;         // mod id, "/", and the file as written in "mod.json"
    bool shadowPass = false;  // a surface hook that also runs while shadow maps are drawn
    bool post = false;        // a post-processing hook instead of a surface hook
};

// A texture bound for the hooks to sample: `sampler` is set to `unit` in every program that has
// it, with `texture` bound there.
struct HookTexture {
    std::string sampler;     // sampler uniform name (UTF-8)
    std::string file;        // texture name as the scripts name textures (UTF-8)
    int unit = 0;            // texture unit
    unsigned texture = 0;    // GPU texture id; 0 while none is loaded
    bool requested = false;  // the scene pass has tried to load `file`
};

// Four floats set as a vec4 uniform of that name in every program that has it.
using HookUniforms = std::map<std::string, std::array<float, 4>>;

// Appends a copy to shaderHooks(); no check, no removal.
void addShaderHook(const ShaderHook& hook);
// The registered hooks, in registration order.
const std::vector<ShaderHook>& shaderHooks();
// Whether any registered hook is a post-processing hook.
bool postHooksRegistered();

HookUniforms& shaderHookUniforms();
std::vector<HookTexture>& shaderHookTextures();

// Whether a surface hook's text names "vesk_EnvMap" anywhere (comments included).
bool hooksReadEnvMap();
// Whether a surface hook also runs in shadow-map passes.
bool shadowHooksRegistered();
// The GLSL library every hook is compiled against, then the surface hooks' files and, with
// `withPost`, the post hooks' files; each file once, in registration order.
std::string hookLibrary(bool withPost);
// What a scene fragment program gets appended when hooks are on: the hook inputs, the library
// with the surface hooks and the dispatcher "vesk_hooks".
std::string surfaceHookCode();
// The whole fragment program of the post-hook pass.
std::string postHookFragment();

// The same texts for a given hook list instead of the registry.
bool hooksReadEnvMap(const std::vector<ShaderHook>& hooks);
std::string hookLibrary(const std::vector<ShaderHook>& hooks, bool withPost);
std::string surfaceHookCode(const std::vector<ShaderHook>& hooks);
std::string postHookFragment(const std::vector<ShaderHook>& hooks);

} // namespace vesk::render
