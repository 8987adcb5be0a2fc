// A skinned object drawn for real (OpenGL on llvmpipe): the two-bone quad of the model fixture
// given a skeleton and an animation by a script, posed by its first animation, collected with
// collectSkinned and drawn by a small skinning program through an orthographic front view. The
// bind pose and the half-way pose are read back and saved as PNG files to look at.
#include "core/text.h"
#include "engine/display.h"
#include "engine/objects/model_obj.h"
#include "engine/scene/models/skinning.h"
#include "render/gpu/device.h"
#include "render/png_write.h"
#include "render/renderer_3d.h"
#include "tests/engine/scene_world.h"
#include "tests/engine/scripted_game.h"
#include "tests/platform/live_window.h"
#include "tests/support/live_gl_device.h"
#include "tests/support/model_file_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

namespace gpu = render::gpu;
using Rgb = std::array<int, 3>;

// 16 pixels per unit: pixel (i, j), rows from the bottom, is centred on
// x = -2 + (i + 0.5) / 16, y = -1 + (j + 0.5) / 16.
constexpr int kSize = 64;
constexpr Rgb kClear = {0x10, 0x20, 0x30};
constexpr Rgb kSkin = {0xFF, 0x80, 0x00};

// The palette of the non-indexed layout: eight slot weights (scaled by 32767) in two inputs.
const char* const kSkinnedVertex = R"(#version 330 core
in vec4 vesk_Vertex;
in vec4 vesk_MultiTexCoord3;
in vec4 vesk_MultiTexCoord4;
uniform mat4 vesk_ModelViewProjectionMatrix;
uniform mat4 bones[8];
void main() {
    vec4 a = vesk_MultiTexCoord3 / 32767.0;
    vec4 b = vesk_MultiTexCoord4 / 32767.0;
    mat4 m = bones[0] * a.x + bones[1] * a.y + bones[2] * a.z + bones[3] * a.w
           + bones[4] * b.x + bones[5] * b.y + bones[6] * b.z + bones[7] * b.w;
    gl_Position = vesk_ModelViewProjectionMatrix * (m * vec4(vesk_Vertex.xyz, 1.0));
}
)";
const char* const kSkinnedFragment = R"(#version 330 core
out vec4 colour;
void main() { colour = vec4(1.0, 128.0 / 255.0, 0.0, 1.0); }
)";

std::vector<std::pair<std::string, std::string>> files() {
    const test::SkinnedFixture f = test::twoBoneFixture(4);
    return {
        {"models/man/man.object", test::bytesText(f.object)},
        {"models/man/man.skeleton", test::bytesText(f.skeleton)},
        {"models/man/walk.animation", test::bytesText(f.animation)},
    };
}

const char* const kScript =
    "$man = new_object(this);\n"
    "$man.loadFromFile(\"models/man/man.object\");\n"
    "$skel = $man.loadSkeleton(\"models/man/man.skeleton\");\n"
    "$skel.loadAnimation(\"walk\", \"walk.animation\");\n"
    "$skel.playAnimation(\"walk\", 1);\n";

class LiveSkinnedDraw : public test::LiveWindowTest {
protected:
    void SetUp() override {
        game = std::make_unique<test::ScriptedGame>(kScript, files());
        ASSERT_TRUE(game->errors.empty()) << game->errors.front();
        window = openWindow(desc(kSize, kSize));
        ASSERT_TRUE(window);
        ASSERT_TRUE(test::installGlDevice(*window));
        auto d = std::make_unique<Display>();
        display = d.get();
        std::string error;
        ASSERT_TRUE(display->renderer3d.init(&error)) << error;
        installDisplay(std::move(d));
        ASSERT_TRUE(display->renderer3d.makeTarget(target, kSize, kSize, render::TargetFormat::Rgba8, true, true));
        program = display->renderer3d.linkProgram(kSkinnedVertex, kSkinnedFragment, &error);
        ASSERT_NE(program, 0u) << error;
    }
    void TearDown() override {
        if (display) {
            // The object's meshes go while the device is there.
            if (auto* man = dynamic_cast<ObjectObj*>(game->var(u"man"))) man->skinned.reset();
            display->renderer3d.destroyTarget(target);
        }
        installDisplay(nullptr);
        gpu::setDevice(nullptr);
        window.reset();
        game.reset();
    }

    // The man posed at time t (null palette: the bind pose), pixels rows from the bottom; also
    // saved as <name>.png (top row first).
    std::vector<std::uint8_t> draw(float t, bool posed, const std::string& name) {
        auto* man = dynamic_cast<ObjectObj*>(game->var(u"man"));
        EXPECT_NE(man, nullptr);
        if (!man) return {};
        std::vector<render::DrawItem> items;
        collectSkinned(*display, game->vm(), man, render::Mat4{},
                       posed ? poseFirstAnimation(game->vm(), man, t) : nullptr, items, 0, 1.0f);
        EXPECT_EQ(items.size(), 1u);
        if (items.size() != 1) return {};
        for (const render::GpuMaterial& m : *items[0].materials) m.programs[0] = {0, program};

        render::SceneView view;
        view.view.m[14] = -10;  // the eye at z 10 looking down -z
        // Orthographic: x from -2 to 2, y from -1 to 3, depth 1 to 20.
        float* p = view.proj.m;
        p[0] = p[5] = 2.0f / 4.0f;
        p[13] = -(3.0f + -1.0f) / 4.0f;
        p[10] = -2.0f / 19.0f;
        p[14] = -21.0f / 19.0f;
        view.eye = {0, 0, 10};
        const std::uint32_t clear = std::uint32_t(kClear[0]) << 16 | std::uint32_t(kClear[1]) << 8 | kClear[2];
        display->renderer3d.begin(&target, 0, 0, kSize, kSize, clear, true, 0, kSize);
        display->renderer3d.draw(view, items);
        display->renderer3d.end(kSize, kSize);
        std::vector<std::uint8_t> px(kSize * kSize * 4), top(px.size());
        gpu::dev()->readPixels(target.framebuffer, 0, 0, kSize, kSize, px.data());
        for (int y = 0; y < kSize; ++y)
            std::copy_n(px.begin() + y * kSize * 4, kSize * 4, top.begin() + (kSize - 1 - y) * kSize * 4);
        const Bytes png = render::encodePng(top.data(), kSize, kSize);
        const std::string path = (std::filesystem::path(::testing::TempDir()) / (name + ".png")).string();
        if (FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(png.data(), 1, png.size(), file);
            std::fclose(file);
        }
        return px;
    }

    static Rgb at(const std::vector<std::uint8_t>& px, int i, int j) {
        const std::uint8_t* p = &px[(static_cast<std::size_t>(j) * kSize + static_cast<std::size_t>(i)) * 4];
        return {p[0], p[1], p[2]};
    }

    std::unique_ptr<test::ScriptedGame> game;
    std::unique_ptr<platform::Window> window;
    Display* display = nullptr;
    render::RenderTarget target;
    unsigned program = 0;
};

TEST_F(LiveSkinnedDraw, PoseLeansTheUpperEdge) {
    // Bind pose: the quad covers x -1..1 (pixels 16..47) and y 0..2 (rows 16..47).
    const std::vector<std::uint8_t> bind = draw(0, false, "skinned-bind");
    ASSERT_FALSE(bind.empty());
    // Half-way through the animation the upper vertices follow "top" by +0.5 in x: the upper
    // edge spans x -0.5..1.5, the lower one stays.
    const std::vector<std::uint8_t> posed = draw(2, true, "skinned-posed");
    ASSERT_FALSE(posed.empty());

    struct Probe {
        int i, j;
        bool inBind, inPose;
    };
    const Probe probes[] = {
        {16, 17, true, true},    // lower left corner
        {47, 17, true, true},    // lower right corner
        {20, 46, true, false},   // upper left: x -0.72, y 1.91; the leaning edge is at -0.52
        {54, 46, false, true},   // upper right: x 1.41; the leaning edge is at 1.48
        {15, 30, false, false},  // left of the quad
        {32, 50, false, false},  // above it
        {32, 15, false, false},  // below it
    };
    for (const Probe& p : probes) {
        EXPECT_EQ(at(bind, p.i, p.j), p.inBind ? kSkin : kClear) << "bind " << p.i << "," << p.j;
        EXPECT_EQ(at(posed, p.i, p.j), p.inPose ? kSkin : kClear) << "posed " << p.i << "," << p.j;
    }
    // Every row of the bind pose covers exactly pixels 16..47 inside rows 16..47.
    for (int j = 0; j < kSize; ++j)
        for (int i = 0; i < kSize; ++i) {
            const bool inside = i >= 16 && i < 48 && j >= 16 && j < 48;
            ASSERT_EQ(at(bind, i, j), inside ? kSkin : kClear) << i << "," << j;
        }
}

} // namespace
} // namespace vesk::engine
