#pragma once
// A scene world with a settings object and the engine's own shader files, for the frame effects
// (stereo, HDR, temporal passes, bloom) on the recording device.
#include "engine/runtime/host.h"
#include "script/vm.h"
#include "tests/engine/scene_world.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

using EffectFiles = std::vector<std::pair<std::string, std::string>>;

// The engine's shader files at their virtual paths, less `leaveOut`.
inline EffectFiles engineShaders(const std::string& leaveOut = "") {
    EffectFiles files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(VESK_SOURCE_DIR) /
                                                                 "data/vesk/shaders")) {
        const std::string name = entry.path().filename().string();
        if (name == leaveOut) continue;
        files.emplace_back("vesk/shaders/" + name, readFile(entry.path()));
    }
    return files;
}

struct EffectsWorld : SceneWorld {
    script::Ref<script::Object> settings;
    explicit EffectsWorld(const EffectFiles& files = engineShaders()) : SceneWorld("", files) {
        settings = vm().newObject(vm().findClass("gsModule"), game.engine->root.get());
        game.engine->root->var(u"settings") = script::Value::object(settings.get());
    }
    void setting(const char16_t* key, float value) { settings->var(key) = script::Value::number(value); }
};

} // namespace vesk::test
