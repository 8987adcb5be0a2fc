#pragma once
// A fixture game with an installed display on the recording device: enough for the scene's
// programs, materials and model objects without a window.
#include "engine/display.h"
#include "render/gpu/device.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/recording_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

struct SceneWorld {
    ScriptedGame game;
    RecordingDevice* device = nullptr;
    engine::Display* display = nullptr;

    explicit SceneWorld(const std::string& init = "", const std::vector<std::pair<std::string, std::string>>& files = {})
        : game(init, files) {
        device = installRecordingDevice();
        auto d = std::make_unique<engine::Display>();
        display = d.get();
        std::string error;
        EXPECT_TRUE(display->renderer2d.init(&error)) << error;
        EXPECT_TRUE(display->renderer3d.init(&error)) << error;
        engine::installDisplay(std::move(d));
    }
    ~SceneWorld() {
        engine::installDisplay(nullptr);
        render::gpu::setDevice(nullptr);
    }
    script::VM& vm() { return game.vm(); }
};

// Files given as bytes, for the fixture's list of (path, text).
inline std::string bytesText(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

} // namespace vesk::test
