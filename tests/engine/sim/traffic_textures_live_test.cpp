// The traffic textures on real devices under the test X server: the lane texture and the
// footprint texture read back from OpenGL (llvmpipe) and Vulkan (lavapipe, validation layer on)
// hold what the recording device received for the same map. A shader hook must be registered
// (never removed), so each device runs in a child process of its own.
#include "engine/sim/movers.h"
#include "engine/sim/traffic_maps.h"
#include "render/gpu/device.h"
#include "render/gpu/vulkan.h"
#include "render/shader_hook.h"
#include "script/vm.h"
#include "tests/engine/sim_fixture.h"
#include "tests/platform/live_window.h"
#include "tests/support/child_process.h"
#include "tests/support/live_gl_device.h"
#include "tests/support/recording_device.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace vesk::test {
namespace {

using engine::TrafficMaps;

// One channel of a texture's level as floats: channel 0 of each RGBA32F texel, or each R8 byte / 255.
struct ReadBack {
    int width = 0, height = 0;
    std::vector<float> red;
    bool bytes = false;  // R8: compared as whole bytes
};

// A small map with lanes, a busy lane and footprints; the two textures uploaded through whatever
// device is installed, with what the recording device would hold when it is one.
struct TrafficScene {
    SimGame game;
    std::uint32_t laneTexture = 0, footTexture = 0;
    TrafficScene() {
        if (render::shaderHooks().empty()) {
            render::ShaderHook hook;
            hook.function = "veskLiveTrafficHook";
            hook.source = "void veskLiveTrafficHook(inout vec3 c, VeskSurface s) {}\n";
            hook.name = "test/live-traffic.glsl";
            render::addShaderHook(hook);
        }
        for (int i = 0; i < 300; ++i) {
            const float x = -90.0f + float(i % 60) * 3, z = -90.0f + float(i / 60) * 3;
            game.lane({x, 0, z}, {x + 0.5f, 0, z + 2});
        }
        const int m = engine::sim::newMover(game.s);
        engine::sim::Mover& mv = game.s.movers[std::size_t(m)];
        mv.state = engine::sim::MoverState::Active;
        mv.units.assign(1, engine::sim::Unit{});
        mv.track.nodes = {7};
        mv.track.starts = {0};
        engine::sim::Walker w;
        w.active = 1;
        w.kind = 0;
        w.timer = -1;
        w.pos = {3, 0, 4};
        game.s.walkers.push_back(w);
        game.vm().setMember(script::Value::object(game.grid()), u"veskFootprints", script::Value::number(60));
        for (int i = 0; i < 30; ++i) {
            game.s.walkers[0].pos.x += 0.2f;
            engine::simTrafficMapsTick(game.vm(), game.grid(), game.s, 0.1f);
        }
        float rect[4], cells[4];
        EXPECT_TRUE(engine::gridTrafficMaps(game.grid(), laneTexture, rect, cells));
        EXPECT_TRUE(engine::gridFootprints(game.grid(), footTexture, rect));
    }
    ~TrafficScene() { game.s.trafficMaps.reset(); }
    const TrafficMaps& maps() { return *game.s.trafficMaps; }
};

ReadBack recordedRed(const RecordingDevice& dev, std::uint32_t texture) {
    const RecordingDevice::TextureLevel& l = dev.textures.at(texture).images.at({0, 0});
    const bool floats = l.format == render::gpu::Format::Rgba32F;
    ReadBack r{l.width, l.height, {}, !floats};
    for (int i = 0; i < l.width * l.height; ++i) {
        if (floats) {
            float v = 0;
            std::memcpy(&v, &l.bytes[std::size_t(i) * 16], 4);
            r.red.push_back(v);
        } else {
            r.red.push_back(float(l.bytes[std::size_t(i)]) / 255.0f);
        }
    }
    return r;
}

// The expected textures, from the recording device.
std::pair<ReadBack, ReadBack> recordedTextures() {
    auto owned = std::make_unique<RecordingDevice>();
    RecordingDevice* dev = owned.get();
    render::gpu::setDevice(std::move(owned));
    std::pair<ReadBack, ReadBack> out;
    {
        TrafficScene scene;
        out = {recordedRed(*dev, scene.laneTexture), recordedRed(*dev, scene.footTexture)};
    }
    render::gpu::setDevice(nullptr);
    return out;
}

class LiveTrafficTextures : public LiveWindowTest {};

// Run by DevicesHoldWhatTheRecordingDeviceGot with VESK_RENDERER naming the device.
TEST_F(LiveTrafficTextures, DISABLED_Child) {
    if (!isChildProcess()) return;
    const std::pair<ReadBack, ReadBack> expected = recordedTextures();
    const bool vulkan = std::getenv("VESK_RENDERER") && std::string(std::getenv("VESK_RENDERER")) == "vulkan";
    platform::WindowDesc d = desc(64, 64);
    d.useGl = !vulkan;
    std::unique_ptr<platform::Window> window = openWindow(d);
    ASSERT_TRUE(window);
    ASSERT_TRUE(installLiveDevice(*window, vulkan));
    render::gpu::dev()->beginFrame(64, 64);
    {
        TrafficScene scene;
        const ReadBack* want[2] = {&expected.first, &expected.second};
        const std::uint32_t textures[2] = {scene.laneTexture, scene.footTexture};
        const char* names[2] = {"lane", "footprint"};
        for (int k = 0; k < 2; ++k) {
            const ReadBack& w = *want[k];
            std::vector<float> got(std::size_t(w.width) * std::size_t(w.height));
            render::gpu::dev()->readTexture(textures[k], w.width, w.height, got.data());
            std::size_t differ = 0, nonzero = 0;
            for (std::size_t i = 0; i < got.size(); ++i) {
                differ += w.bytes ? std::lround(got[i] * 255) != std::lround(w.red[i] * 255) : got[i] != w.red[i];
                nonzero += w.red[i] != 0;
            }
            EXPECT_EQ(differ, 0u) << names[k];
            EXPECT_GT(nonzero, 20u) << names[k];
            std::printf("%s %dx%d ok\n", names[k], w.width, w.height);
        }
        if (!vulkan) {
            using GetError = unsigned (*)();
            const auto glError = reinterpret_cast<GetError>(SDL_GL_GetProcAddress("glGetError"));
            ASSERT_TRUE(glError);
            EXPECT_EQ(glError(), 0u);
        }
    }
    render::gpu::dev()->endFrame();
    std::printf("backend %s\n", render::gpu::dev()->backendName());
    render::gpu::setDevice(nullptr);
}

TEST_F(LiveTrafficTextures, DevicesHoldWhatTheRecordingDeviceGot) {
    for (const char* renderer : {"gl", "vulkan"}) {
        ChildOptions o = std::string(renderer) == "vulkan" ? vulkanValidated() : ChildOptions{};
        if (std::string(renderer) == "gl") o.env["VESK_RENDERER"] = "gl";
        const ChildResult r = runTestInChild("LiveTrafficTextures.DISABLED_Child", o);
        EXPECT_EQ(r.exitCode, 0) << renderer << r.out << r.err;
        for (const char* line : {"lane 1024x", "footprint ", "backend "})
            EXPECT_NE(r.out.find(line), std::string::npos) << renderer << ": " << line << r.out << r.err;
        EXPECT_EQ(r.out.find("[  FAILED  ]"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace vesk::test
