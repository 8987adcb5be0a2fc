// The scene renderer's CPU work per pass: drawList over 20,000 items on a device that does
// nothing (every uniform present, so every per-draw uniform is computed and handed over).
// No outside peer: the number is the renderer's own cost of choosing, culling, sorting and
// setting up draws.
// - colour: a colour pass (solid, alpha-tested and blended lists, scene and built-in programs);
// - caster: a shadow-caster pass culled against two cascades.
#include "render/gpu/device.h"
#include "render/renderer_3d.h"
#include "tests/support/null_device.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using vesk::render::DrawItem;
using vesk::render::GpuMaterial;
using vesk::render::GpuMesh;
using vesk::render::MeshData;
using vesk::render::Renderer3D;
using vesk::render::SceneView;

constexpr int kItems = 20000;

struct Scene {
    Renderer3D renderer;
    std::vector<GpuMesh> meshes;
    std::vector<std::vector<GpuMaterial>> lists;
    std::vector<DrawItem> items;
    SceneView colour, caster;
};

// A box of three parts (sides, top, bottom) of half-size `s`.
MeshData box(float s) {
    MeshData m;
    for (int i = 0; i < 8; ++i) m.positions.insert(m.positions.end(), {i & 1 ? s : -s, i & 2 ? s : -s, i & 4 ? s : -s});
    m.indices = {0, 1, 5, 0, 5, 4, 1, 3, 7, 1, 7, 5, 3, 2, 6, 3, 6, 7, 2, 0, 4, 2, 4, 6,  // sides
                 4, 5, 7, 4, 7, 6,                                                      // top
                 0, 2, 3, 0, 3, 1};                                                     // bottom
    m.parts = {{0, 8, 0, 24, 0, 0}, {0, 8, 24, 6, 1, 0xFF808080}, {0, 8, 30, 6, 2, 0}};
    return m;
}

std::unique_ptr<Scene> makeScene() {
    auto device = std::make_unique<vesk::test::NullDevice>();
    device->everyLocation = 0;
    vesk::render::gpu::setDevice(std::move(device));
    auto scene = std::make_unique<Scene>();
    Renderer3D& r = scene->renderer;
    std::string error;
    r.init(&error);
    unsigned programs[6];
    for (unsigned& p : programs) p = r.linkProgram("v", "f", &error);
    for (int i = 0; i < 64; ++i) scene->meshes.push_back(r.upload(box(1.0f + 0.05f * float(i)), {}));
    // Material lists: mostly opaque, some alpha-tested, blended or decal parts, a few without a
    // program of their own.
    const uint32_t flags[8] = {0, 0, 0x2, 0, 0x1, 0x4000, 0x8000, 0x2};
    for (int l = 0; l < 16; ++l) {
        std::vector<GpuMaterial> list(3);
        for (int k = 0; k < 3; ++k) {
            GpuMaterial& m = list[size_t(k)];
            m.flags = flags[(l + k) % 8];
            m.textures = {uint32_t(100 + l), uint32_t(200 + k)};
            if ((l + k) % 7 != 6) {
                m.programs[0] = {0, programs[(l + k) % 6]};
                m.programs[1] = {4, programs[(l * 3 + k) % 6]};
            }
            m.surfaceClass = uint8_t((l + k) % 10 == 9 ? 9 : 0);
        }
        scene->lists.push_back(std::move(list));
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> spread(-300.0f, 300.0f);
    for (int i = 0; i < kItems; ++i) {
        DrawItem it;
        it.mesh = &scene->meshes[size_t(i) % scene->meshes.size()];
        it.materials = &scene->lists[size_t(i) % scene->lists.size()];
        it.transform.m[12] = spread(rng);
        it.transform.m[14] = spread(rng);
        it.alpha = i % 50 == 0 ? 0.5f : 1.0f;
        scene->items.push_back(it);
    }
    SceneView& c = scene->colour;
    c.view.m[14] = -20;
    c.proj.m[11] = -1;
    c.proj.m[15] = 0;
    c.eye = {0, 20, 0};
    c.lights.resize(2);
    c.fog = 1;
    c.fogStart = 100;
    c.fogEnd = 400;
    SceneView& s = scene->caster;
    s = c;
    s.pass = 4;
    s.cascadeCount = 2;
    // Orthographic cascades over the middle and a wider square.
    s.cascades[0].m[0] = s.cascades[0].m[5] = 1 / 100.0f;
    s.cascades[1].m[0] = s.cascades[1].m[5] = 1 / 200.0f;
    return scene;
}

void drawListPass(benchmark::State& state) {
    auto scene = makeScene();
    const SceneView& view = state.range(0) == 0 ? scene->colour : scene->caster;
    for (auto _ : state) scene->renderer.drawList(view, scene->items);
    state.SetItemsProcessed(state.iterations() * kItems);
    state.SetLabel(state.range(0) == 0 ? "colour pass" : "caster pass, two cascades");
    for (GpuMesh& m : scene->meshes) scene->renderer.destroy(m);
    scene.reset();
    vesk::render::gpu::setDevice(nullptr);
}

} // namespace

BENCHMARK(drawListPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
