/*
 * Keeps the process-wide lists of hooks, hook uniforms and hook textures, and answers questions
 * about the hooks by scanning their list; the overloads without a list pass the registered one on.
 */
#include "render/shader_hook.h"

#include <algorithm>

namespace vesk::render {

namespace {

// Created on first use, so a hook can be registered even during static initialisation.
std::vector<ShaderHook>& hookList() {
    static std::vector<ShaderHook> hooks;
    return hooks;
}

} // namespace

void addShaderHook(const ShaderHook& hook) { hookList().push_back(hook); }

const std::vector<ShaderHook>& shaderHooks() { return hookList(); }

bool shadowHooksRegistered() {
    const auto& hooks = hookList();
    // A post hook does not count here, even with shadowPass set.
    return std::any_of(hooks.begin(), hooks.end(), [](const ShaderHook& h) { return h.shadowPass && !h.post; });
}

bool hooksReadEnvMap(const std::vector<ShaderHook>& hooks) {
    return std::any_of(hooks.begin(), hooks.end(),
                       [](const ShaderHook& h) { return !h.post && h.source.find("vesk_EnvMap") != std::string::npos; });
}

bool hooksReadEnvMap() { return hooksReadEnvMap(hookList()); }
std::string hookLibrary(bool withPost) { return hookLibrary(hookList(), withPost); }
std::string surfaceHookCode() { return surfaceHookCode(hookList()); }
std::string postHookFragment() { return postHookFragment(hookList()); }

bool postHooksRegistered() {
    const auto& hooks = hookList();
    return std::any_of(hooks.begin(), hooks.end(), [](const ShaderHook& h) { return h.post; });
}

// Callers fill this map directly; hookState sends its entries on.
HookUniforms& shaderHookUniforms() {
    static HookUniforms uniforms;
    return uniforms;
}

std::vector<HookTexture>& shaderHookTextures() {
    static std::vector<HookTexture> textures;
    return textures;
}

} // namespace vesk::render
