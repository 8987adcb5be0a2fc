// The map collector and the surface map painter:
//
// - BM_CollectGrid/<side>/<case>: one collectGrid call over a flat side x side map of 16-cell
//   divisions seen from 300 above its centre, on a device that does nothing. Case 0 is the steady
//   frame (every division built, only culling and draw items); case 1 changes the view mode
//   before each call, so that every division mesh is released and the whole build budget (64 + 6
//   divisions, time limits off as while the loading screen prewarms) is spent. The time column is
//   milliseconds per call. No outside peer collects map draws.
// - BM_SurfaceMapPaint/<triangles>: surfaceMapPaint of a flat grid mesh of about that many
//   triangles over a 512 x 512 unit surface map (1024 x 1024 class texels);
//   BM_LlvmpipeR8/<triangles>: the same triangles drawn by llvmpipe into an R8 target of that size
//   through the OpenGL device (needs an X server: xvfb-run -a). Counter "paint_over_llvmpipe" on
//   the paint case is the time ratio, both measured in the same run.
#include "engine/display.h"
#include "engine/map/grid_object.h"
#include "engine/maprender/render_cache.h"
#include "engine/maprender/surface_map.h"
#include "platform/window.h"
#include "render/gpu/device.h"
#include "render/gpu/opengl.h"
#include "render/renderer_3d.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/null_device.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

using namespace vesk;

namespace {

// --- collectGrid ------------------------------------------------------------------------------

struct CollectWorld {
    std::unique_ptr<test::ScriptedGame> game;
    script::ClassInfo gridClass{"gsGrid"};
    script::Ref<engine::GridObj> grid;
    render::Mat4 viewProjection;
    render::Vec3 camera{0, 300, 0};

    explicit CollectWorld(int side) {
        render::gpu::setDevice(std::make_unique<test::NullDevice>());
        game = std::make_unique<test::ScriptedGame>("");
        auto display = std::make_unique<engine::Display>();
        std::string error;
        display->renderer2d.init(&error);
        display->renderer3d.init(&error);
        engine::installDisplay(std::move(display));
        grid = script::Ref<engine::GridObj>(new engine::GridObj(&gridClass));
        auto map = std::make_shared<engine::GridData>();
        map->width = map->height = side;
        map->heights.assign(static_cast<std::size_t>(side) * side, 0);
        map->cellFlags.assign(static_cast<std::size_t>(side) * side, 0);
        grid->data = map;
        ++grid->mapGeneration;
        // Looking straight down with a 90-degree frustum: x and z within the height (300) of the
        // centre pass; everything else is culled.
        std::fill(std::begin(viewProjection.m), std::end(viewProjection.m), 0.0f);
        viewProjection.m[0] = 1;   // clip x = world x
        viewProjection.m[9] = 1;   // clip y = world z
        viewProjection.m[6] = -1;  // clip z from the depth below the camera
        viewProjection.m[7] = -1;  // w = 300 - y
        viewProjection.m[15] = 300;
        // Everything in reach built before timing.
        ++render::gWaitForPipelines;
        for (int i = 0; i < 40; ++i) collect();
        --render::gWaitForPipelines;
    }
    ~CollectWorld() {
        grid = {};
        engine::installDisplay(nullptr);
        game.reset();
        render::gpu::setDevice(nullptr);
    }
    std::size_t collect() {
        std::vector<render::DrawItem> out;
        engine::collectGrid(*engine::display(), game->vm(), grid.get(), camera, viewProjection, 4000, 2, 1, out, 1.2f);
        return out.size();
    }
};

void BM_CollectGrid(benchmark::State& state) {
    CollectWorld w(static_cast<int>(state.range(0)));
    const bool rebuild = state.range(1) == 1;
    if (rebuild) ++render::gWaitForPipelines;
    std::size_t items = 0;
    for (auto _ : state) {
        if (rebuild) ++w.grid->viewGeneration;
        items = w.collect();
        benchmark::DoNotOptimize(items);
    }
    if (rebuild) --render::gWaitForPipelines;
    state.counters["draw_items"] = static_cast<double>(items);
}
BENCHMARK(BM_CollectGrid)->Args({256, 0})->Args({512, 0})->Args({512, 1})->Unit(benchmark::kMillisecond);

// --- surface map painting against llvmpipe ------------------------------------------------------

constexpr float kExtent = 512;

// A flat grid mesh of about `triangles` triangles over the extent, one part of material 0.
render::MeshData gridMesh(int triangles) {
    const int cells = static_cast<int>(std::sqrt(triangles / 2.0));
    const int n = cells + 1;
    render::MeshData m;
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x)
            m.positions.insert(m.positions.end(), {x * kExtent / cells, 0.0f, z * kExtent / cells});
    for (int z = 0; z < cells; ++z)
        for (int x = 0; x < cells; ++x) {
            const auto a = static_cast<std::uint32_t>(z * n + x), b = a + 1, c = a + static_cast<std::uint32_t>(n), d = c + 1;
            m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
        }
    render::MeshPart part;
    part.vertexCount = static_cast<std::uint32_t>(n * n);
    part.indexCount = static_cast<std::uint32_t>(m.indices.size());
    m.parts.push_back(part);
    return m;
}

double paintSeconds(engine::SurfaceMap& map, const render::MeshData& mesh) {
    static const std::vector<render::GpuMaterial> materials = [] {
        std::vector<render::GpuMaterial> m(1);
        m[0].surfaceClass = 1;
        return m;
    }();
    const auto t0 = std::chrono::steady_clock::now();
    engine::surfaceMapPaint(map, mesh, render::Mat4{}, materials, false);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// llvmpipe drawing the mesh's triangles (x, z as clip x, y) into an R8 target of the class map's size.
struct Llvmpipe {
    std::unique_ptr<platform::Window> window;
    std::unique_ptr<render::gpu::Device> device;
    unsigned program = 0, layout = 0, framebuffer = 0;
    int indices = 0, size = 0;
    std::string error;

    bool open(int texels) {
        if (device) return program != 0;
        setenv("LP_NUM_THREADS", "0", 0);  // rasterise on this thread, like the painter
        window = platform::createWindow();
        platform::WindowDesc d;
        d.width = d.height = 64;
        d.visible = false;
        d.vsync = false;
        d.title = u"vesk bench";
        if (!window->open(d, &error)) return false;
        device = render::gpu::createGlDevice(*window, &error);
        if (!device) return false;
        render::gpu::Device& g = *device;
        program = g.buildProgram("#version 330 core\nin vec3 pos;\nvoid main() { gl_Position = vec4(pos.x / 256.0 - 1.0, "
                                 "pos.z / 256.0 - 1.0, 0.0, 1.0); }\n",
                                 "#version 330 core\nout vec4 o;\nvoid main() { o = vec4(1.0 / 255.0); }\n",
                                 {{0, "pos"}}, &error);
        const unsigned target = g.createTexture(false, 1);
        g.textureImage(target, 0, 0, render::gpu::Format::R8, texels, texels, render::gpu::PixelLayout::R8, nullptr, 0);
        framebuffer = g.createFramebuffer(target, 0);
        size = texels;
        return program != 0;
    }
    // Takes the mesh's triangles as the ones drawn.
    void load(const render::MeshData& mesh) {
        render::gpu::Device& g = *device;
        const unsigned vb = g.createBuffer();
        g.bufferData(vb, mesh.positions.size() * 4, mesh.positions.data(), false);
        const unsigned ib = g.createBuffer();
        g.bufferData(ib, mesh.indices.size() * 4, mesh.indices.data(), false);
        render::gpu::VertexAttribute a{0, 3, 0, vb, 12, 0};
        layout = g.createVertexLayout(&a, 1, ib);
        indices = static_cast<int>(mesh.indices.size());
    }
    double drawSeconds() {
        render::gpu::Device& g = *device;
        const auto t0 = std::chrono::steady_clock::now();
        g.bindFramebuffer(framebuffer);
        g.viewport(0, 0, size, size);
        g.useProgram(program);
        g.bindVertexLayout(layout);
        g.drawElements(0, indices, 0);
        g.finish();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

// Lives as long as the process: its window and context are never torn down after the video
// layer has shut down at exit.
Llvmpipe& llvmpipe() {
    static Llvmpipe* l = new Llvmpipe;
    return *l;
}

engine::SurfaceMap freshMap() {
    engine::SurfaceMap map;
    engine::surfaceMapInit(map, 0, 0, kExtent, kExtent);
    return map;
}

void BM_SurfaceMapPaint(benchmark::State& state) {
    const render::MeshData mesh = gridMesh(static_cast<int>(state.range(0)));
    engine::SurfaceMap map = freshMap();
    Llvmpipe& peer = llvmpipe();
    const bool withPeer = peer.open(map.width);
    if (withPeer) peer.load(mesh);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t = paintSeconds(map, mesh);
        state.SetIterationTime(t);
        ours += t;
        // The peer in the same run, outside the timed part.
        if (withPeer) {
            state.PauseTiming();
            theirs += peer.drawSeconds();
            state.ResumeTiming();
        }
    }
    state.counters["triangles"] = static_cast<double>(mesh.indices.size() / 3);
    if (withPeer && theirs > 0) state.counters["paint_over_llvmpipe"] = ours / theirs;
    else state.SetLabel("no llvmpipe: " + peer.error);
}
BENCHMARK(BM_SurfaceMapPaint)->Arg(25000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LlvmpipeR8(benchmark::State& state) {
    const render::MeshData mesh = gridMesh(static_cast<int>(state.range(0)));
    Llvmpipe& peer = llvmpipe();
    if (!peer.open(freshMap().width)) {
        state.SkipWithError(("no llvmpipe: " + peer.error).c_str());
        return;
    }
    peer.load(mesh);
    for (auto _ : state) state.SetIterationTime(peer.drawSeconds());
    state.counters["triangles"] = static_cast<double>(mesh.indices.size() / 3);
}
BENCHMARK(BM_LlvmpipeR8)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
