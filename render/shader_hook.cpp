#include "render/shader_hook.h"

#include <algorithm>

namespace vesk::render {

namespace {

std::vector<ShaderHook>& hookList() {
    static std::vector<ShaderHook> hooks;
    return hooks;
}

} // namespace

void addShaderHook(const ShaderHook& hook) { hookList().push_back(hook); }

const std::vector<ShaderHook>& shaderHooks() { return hookList(); }

bool postHooksRegistered() {
    const auto& hooks = hookList();
    return std::any_of(hooks.begin(), hooks.end(), [](const ShaderHook& h) { return h.post; });
}

HookUniforms& shaderHookUniforms() {
    static HookUniforms uniforms;
    return uniforms;
}

std::vector<HookTexture>& shaderHookTextures() {
    static std::vector<HookTexture> textures;
    return textures;
}

} // namespace vesk::render
