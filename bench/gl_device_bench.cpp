// 10 000 mixed state changes and draws through the OpenGL device and the Vulkan device against
// the same GL calls made straight through the entry point table, in one run. Needs an X server
// and a Vulkan driver (xvfb-run -a ./bench_gl_device_bench); the paired run reports the
// device / raw time ratios.
#include "platform/window.h"
#include "render/gpu/gl/gl_device.h"
#include "render/gpu/opengl.h"
#include "render/gpu/vulkan.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

namespace gpu = vesk::render::gpu;
namespace gl = vesk::gl;

constexpr int kOps = 10000;

// The objects one device draws with.
struct Handles {
    unsigned program = 0, layout = 0, target = 0, framebuffer = 0;
    unsigned textures[3] = {};
    int color = -1;
};

// One window, device and scene per device for the whole run; the GL handles of `gl` are the
// raw path's too.
struct Scene {
    std::unique_ptr<vesk::platform::Window> window;
    std::unique_ptr<gpu::Device> device;
    std::unique_ptr<vesk::platform::Window> vkWindow;
    std::unique_ptr<gpu::Device> vkDevice;
    Handles gl, vk;
    std::string error, vkError;
};

Handles prepare(gpu::Device& dev) {
    Handles s;
    std::string log;
    s.program = dev.buildProgram(
        "#version 330 core\nin vec2 pos;\nvoid main() { gl_Position = vec4(pos, 0.0, 1.0); }\n",
        "#version 330 core\nuniform vec4 color;\nout vec4 o;\nvoid main() { o = color; }\n", {{0, "pos"}}, &log);
    s.color = dev.uniformLocation(s.program, "color");
    // A triangle of about one pixel, so that a draw costs the driver's work, not rasterising.
    const float tri[6] = {0.0f, 0.0f, 0.03f, 0.0f, 0.0f, 0.03f};
    const unsigned vb = dev.createBuffer();
    dev.bufferData(vb, sizeof tri, tri, false);
    const uint32_t index[3] = {0, 1, 2};
    const unsigned ib = dev.createBuffer();
    dev.bufferData(ib, sizeof index, index, false);
    gpu::VertexAttribute a{0, 2, 0, vb, 8, 0};
    s.layout = dev.createVertexLayout(&a, 1, ib);
    for (unsigned& t : s.textures) {
        t = dev.createTexture(false, 1);
        const uint8_t px[4] = {1, 2, 3, 4};
        dev.textureImage(t, 0, 0, gpu::Format::Rgba8, 1, 1, gpu::PixelLayout::Bgra8, px, 0);
    }
    s.target = dev.createTexture(false, 1);
    dev.textureImage(s.target, 0, 0, gpu::Format::Rgba8, 64, 64, gpu::PixelLayout::Bgra8, nullptr, 0);
    s.framebuffer = dev.createFramebuffer(s.target, 0);
    return s;
}

Scene& scene() {
    static Scene s = [] {
        Scene s;
        // llvmpipe rasterises on the calling thread: no rasteriser threads competing with the
        // machine's other work for the timed runs (a setting of the caller's wins).
        setenv("LP_NUM_THREADS", "0", 0);
        s.window = vesk::platform::createWindow();
        vesk::platform::WindowDesc d;
        d.width = d.height = 64;
        d.visible = false;
        d.vsync = false;
        d.title = u"vesk bench";
        if (!s.window->open(d, &s.error)) return s;
        s.device = gpu::createGlDevice(*s.window, &s.error);
        if (!s.device) return s;
        s.gl = prepare(*s.device);
        s.vkWindow = vesk::platform::createWindow();
        d.useGl = false;
        if (!s.vkWindow->open(d, &s.vkError)) return s;
        s.vkDevice = gpu::createVulkanDevice(*s.vkWindow, false, &s.vkError, {});
        if (s.vkDevice) s.vk = prepare(*s.vkDevice);
        s.window->makeGlCurrent();
        return s;
    }();
    return s;
}

// The mix: every op changes some state; every fourth draws. The state flips between two
// settings every eight ops, so that llvmpipe meets few distinct combinations and the time is
// the calls', not its shader compiler's. Texture units change at every bind, the case the
// device's remembered unit helps least.
void throughDevice(gpu::Device& d, const Handles& s) {
    d.bindFramebuffer(s.framebuffer);
    d.viewport(0, 0, 64, 64);
    for (int i = 0; i < kOps; ++i) {
        const bool on = ((i / 8) & 1) != 0;
        const int group = i / 8;
        switch (i % 8) {
        case 0: d.setBlend(on); d.blendFunc(on ? 2 : 1, on ? 3 : 0); break;
        case 1: d.setDepthTest(on); d.depthFunc(on); d.depthMask(on); break;
        case 2: d.bindTexture(group % 4, s.textures[group % 3], false); break;
        case 3: d.useProgram(s.program); d.uniform4f(s.color, 1, 0, 0, 1); d.bindVertexLayout(s.layout); d.drawArrays(0, 0, 3); break;
        case 4: d.setScissorTest(on); d.scissor(0, 0, on ? 48 : 32, 32); break;
        case 5: d.setCulling(on); d.cullFace(on ? 0 : 1); d.polygonOffset(on, 1.0f, 1.0f); break;
        case 6: d.bindTexture((group + 1) % 4, s.textures[(group + 1) % 3], false); break;
        case 7: d.drawElements(0, 3, 0); break;
        }
    }
    d.bindFramebuffer(0);
    d.finish();
}

void enable(GLenum cap, bool on) { on ? gl::Enable(cap) : gl::Disable(cap); }

void throughGl(Scene& s) { throughDevice(*s.device, s.gl); }
void throughVulkan(Scene& s) { throughDevice(*s.vkDevice, s.vk); }

void rawGl(Scene& scene) {
    const Handles& s = scene.gl;
    gl::BindFramebuffer(GL_FRAMEBUFFER, s.framebuffer);
    gl::Viewport(0, 0, 64, 64);
    for (int i = 0; i < kOps; ++i) {
        const bool on = ((i / 8) & 1) != 0;
        const int group = i / 8;
        switch (i % 8) {
        case 0:
            enable(GL_BLEND, on);
            gl::BlendFunc(on ? GL_SRC_ALPHA : GL_ONE, on ? GL_ONE_MINUS_SRC_ALPHA : GL_ZERO);
            break;
        case 1:
            enable(GL_DEPTH_TEST, on);
            gl::DepthFunc(on ? GL_LEQUAL : GL_LESS);
            gl::DepthMask(on);
            break;
        case 2:
            gl::ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(group % 4));
            gl::BindTexture(GL_TEXTURE_2D, s.textures[group % 3]);
            break;
        case 3:
            gl::UseProgram(s.program);
            gl::Uniform4f(s.color, 1, 0, 0, 1);
            gl::BindVertexArray(s.layout);
            gl::DrawArrays(GL_TRIANGLES, 0, 3);
            break;
        case 4:
            enable(GL_SCISSOR_TEST, on);
            gl::Scissor(0, 0, on ? 48 : 32, 32);
            break;
        case 5:
            enable(GL_CULL_FACE, on);
            gl::CullFace(on ? GL_BACK : GL_FRONT);
            enable(GL_POLYGON_OFFSET_FILL, on);
            if (on) gl::PolygonOffset(1.0f, 1.0f);
            break;
        case 6:
            gl::ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>((group + 1) % 4));
            gl::BindTexture(GL_TEXTURE_2D, s.textures[(group + 1) % 3]);
            break;
        case 7: gl::DrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, nullptr); break;
        }
    }
    gl::BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl::Finish();
}

// llvmpipe builds a shader variant per blend, depth and cull combination the first times it
// meets one; both paths run a few times before anything is timed.
bool warmed(benchmark::State& state) {
    Scene& s = scene();
    if (!s.device || s.gl.framebuffer == 0) {
        state.SkipWithError(("no OpenGL device (run under an X server): " + s.error).c_str());
        return false;
    }
    if (!s.vkDevice || s.vk.framebuffer == 0) {
        state.SkipWithError(("no Vulkan device: " + s.vkError).c_str());
        return false;
    }
    static const bool once = [&s] {
        for (int i = 0; i < 3; ++i) {
            throughGl(s);
            throughVulkan(s);
            rawGl(s);
        }
        return true;
    }();
    return once;
}

template <void (*Run)(Scene&)>
void mixed(benchmark::State& state) {
    if (!warmed(state)) return;
    Scene& s = scene();
    for (auto _ : state) Run(s);
    state.SetItemsProcessed(state.iterations() * kOps);
}

void BM_MixedOps_GlDevice(benchmark::State& state) { mixed<throughGl>(state); }
void BM_MixedOps_VkDevice(benchmark::State& state) { mixed<throughVulkan>(state); }
void BM_MixedOps_RawGl(benchmark::State& state) { mixed<rawGl>(state); }
BENCHMARK(BM_MixedOps_GlDevice)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MixedOps_VkDevice)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MixedOps_RawGl)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both in turn in every iteration, so that the machine's load falls on both alike; the
// counters give each one's time and their ratio.
void BM_MixedOps_Paired(benchmark::State& state) {
    if (!warmed(state)) return;
    Scene& s = scene();
    double deviceSeconds = 0, vkSeconds = 0, rawSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        throughGl(s);
        const auto t1 = std::chrono::steady_clock::now();
        throughVulkan(s);
        const auto t2 = std::chrono::steady_clock::now();
        rawGl(s);
        const auto t3 = std::chrono::steady_clock::now();
        deviceSeconds += std::chrono::duration<double>(t1 - t0).count();
        vkSeconds += std::chrono::duration<double>(t2 - t1).count();
        rawSeconds += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(std::chrono::duration<double>(t3 - t0).count());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["device_ms"] = deviceSeconds * 1000 / n;
    state.counters["vk_ms"] = vkSeconds * 1000 / n;
    state.counters["raw_ms"] = rawSeconds * 1000 / n;
    state.counters["ratio"] = rawSeconds > 0 ? deviceSeconds / rawSeconds : 0;
    state.counters["vk_ratio"] = rawSeconds > 0 ? vkSeconds / rawSeconds : 0;
}
BENCHMARK(BM_MixedOps_Paired)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
