// Frame pacing of one GUI scene on the OpenGL device (llvmpipe) and the Vulkan device (lavapipe),
// with vertical sync off and on: the time per frame, the CPU time of drawing it, the time of the
// device's endFrame and, on Vulkan, endFrame split into the acquire, the submission, the present
// call (the driver's) and the wait for the reused frame's fence. Needs an X server
// (xvfb-run -a -s "-screen 0 1280x1024x24" ./bench_frame_pacing_bench [frames]).
//
// The scene: 20 controls of an 800x450 window, each a textured panel, a one-pixel frame and a
// ten-glyph label, drawn through the 2D batcher as the GUI pass draws them. Two variants: every
// quad from one atlas (one batch a frame, the friendly case) and frames drawn untextured between
// panel and label (three texture switches per control, 60 batches a frame).
//
// Closing note (Xvfb 1280x1024, Mesa 22.3 llvmpipe/lavapipe, the sanitized -O1 build, 300
// frames, a shared and loaded machine, so single figures move by a third from run to run):
//
//   scene, vsync            OpenGL frame  Vulkan frame  Vulkan present call  Vulkan / OpenGL  without present
//   1 batch, off                21.7          27.1           23.3                1.25             0.18
//   1 batch, on                 17.2          22.3           20.0                1.30             0.13
//   60 batches, off            111.2          12.0           10.2                0.11             0.02
//   60 batches, on             110.6          19.6           14.3                0.18             0.05
//
// Nothing of the device's own was found to remove: the wish for vertical sync gives FIFO, which
// the software presenter of lavapipe does not pace (on and off differ only by noise, as the
// swap interval does on llvmpipe); the swapchain has the driver's minimum of 3 images plus one;
// the fence waited in endFrame is that of the frame before, and the wait costs 0.01 ms. The
// ratio is therefore the same before and after this benchmark. What remains is the driver's:
// the present call of lavapipe's software presenter holds the frame's rendering (it moves with
// the "gpu" column: the presenter waits for the image before it copies it to the X server),
// where OpenGL's llvmpipe rasterises inside the draw calls ("render") and the buffer swap.
// Without the present call Vulkan is well inside 1.5x of OpenGL. With many texture switches
// llvmpipe's OpenGL spends ~100 ms a frame in the draws (a flush at every batch, by the render
// column), which lavapipe does not.
#include "platform/window.h"
#include "render/gpu/device.h"
#include "render/gpu/opengl.h"
#include "render/gpu/vk/vk_device.h"
#include "render/renderer_2d.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace gpu = vesk::render::gpu;
using vesk::render::GuiVertex;
using vesk::render::Prim;
using PacingClock = std::chrono::steady_clock;

constexpr int kPacingWidth = 800, kPacingHeight = 450;
constexpr int kControls = 20;

double msSince(PacingClock::time_point t) {
    return std::chrono::duration<double, std::milli>(PacingClock::now() - t).count();
}

void quad(vesk::render::Renderer2D& r, unsigned texture, float x, float y, float w, float h, float u0, float v0,
          float u1, float v1, uint32_t colour) {
    const GuiVertex v[4] = {{x, y, u0, v0, colour}, {x + w, y, u1, v0, colour}, {x + w, y + h, u1, v1, colour},
                            {x, y + h, u0, v1, colour}};
    r.draw(texture, Prim::Quads, v, 4);
}

void drawControls(vesk::render::Renderer2D& r, unsigned atlas, int frame, bool switches) {
    // The atlas's top-left texel stands for untextured quads when nothing switches.
    const unsigned plain = switches ? 0 : atlas;
    for (int i = 0; i < kControls; ++i) {
        const float x = 20.0f + static_cast<float>(i % 5) * 155.0f;
        const float y = 20.0f + static_cast<float>(i / 5) * 105.0f + static_cast<float>(frame % 8);
        quad(r, atlas, x, y, 145, 95, 0, 0, 0.5f, 0.5f, 0xE0FFFFFFu);
        const uint32_t edge = 0xFF202020u;
        quad(r, plain, x, y, 145, 1, 0, 0, 0, 0, edge);
        quad(r, plain, x, y + 94, 145, 1, 0, 0, 0, 0, edge);
        quad(r, plain, x, y, 1, 95, 0, 0, 0, 0, edge);
        quad(r, plain, x + 144, y, 1, 95, 0, 0, 0, 0, edge);
        for (int g = 0; g < 10; ++g) {
            const float u = 0.5f + static_cast<float>((g + i) % 8) / 16.0f;
            quad(r, atlas, x + 8 + static_cast<float>(g) * 9, y + 8, 8, 14, u, 0.5f, u + 1.0f / 16, 0.5f + 1.0f / 8,
                 0xFFE8E8E8u);
        }
    }
}

struct Figures {
    std::string what;
    double frameMs = 0, frameMedianMs = 0, renderMs = 0, endFrameMs = 0, gpuMs = -1;
    double acquireMs = -1, submitMs = -1, presentMs = -1, fenceMs = -1;
    std::string error;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Figures run(bool vulkan, bool vsync, bool switches, int frames) {
    Figures out;
    out.what = std::string(vulkan ? "Vulkan" : "OpenGL") + (vsync ? ", vsync on" : ", vsync off") +
               (switches ? ", 60 batches" : ", 1 batch");
    auto window = vesk::platform::createWindow();
    vesk::platform::WindowDesc d;
    d.width = kPacingWidth;
    d.height = kPacingHeight;
    d.vsync = vsync;
    d.useGl = !vulkan;
    d.title = u"vesk frame pacing";
    if (!window->open(d, &out.error)) return out;
    gpu::VkDeviceImpl* vk = nullptr;
    if (vulkan) {
        auto made = gpu::makeVulkanDevice(*window, vsync, &out.error, {});
        if (!made) return out;
        vk = made.get();
        gpu::setDevice(std::move(made));
    } else {
        auto made = gpu::createGlDevice(*window, &out.error);
        if (!made) return out;
        gpu::setDevice(std::move(made));
    }
    gpu::Device* dev = gpu::dev();
    {
        vesk::render::Renderer2D r;
        if (!r.init(&out.error)) {
            gpu::setDevice(nullptr);
            return out;
        }
        std::vector<uint8_t> pixels(256 * 256 * 4);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
        const unsigned atlas = r.createTextureBGRA(pixels.data(), 256, 256);
        const int warm = 30;
        std::vector<double> frameTimes, renderTimes, endTimes;
        gpu::VkDeviceImpl::EndFrameSplit before;
        PacingClock::time_point last = PacingClock::now();
        for (int i = 0; i < warm + frames; ++i) {
            if (i == warm && vk) before = vk->endFrameSplit;
            const PacingClock::time_point start = PacingClock::now();
            r.beginFrame(window->pixelWidth(), window->pixelHeight(), 0x304050u, true);
            drawControls(r, atlas, i, switches);
            r.endFrame();
            const double renderMs = msSince(start);
            const PacingClock::time_point endStart = PacingClock::now();
            dev->endFrame();
            const double endMs = msSince(endStart);
            std::vector<vesk::platform::InputEvent> events;
            window->pollEvents(events);
            const PacingClock::time_point now = PacingClock::now();
            if (i >= warm) {
                frameTimes.push_back(std::chrono::duration<double, std::milli>(now - last).count());
                renderTimes.push_back(renderMs);
                endTimes.push_back(endMs);
            }
            last = now;
        }
        auto mean = [](const std::vector<double>& v) {
            double s = 0;
            for (double x : v) s += x;
            return v.empty() ? 0 : s / static_cast<double>(v.size());
        };
        out.frameMs = mean(frameTimes);
        out.frameMedianMs = median(frameTimes);
        out.renderMs = mean(renderTimes);
        out.endFrameMs = mean(endTimes);
        out.gpuMs = dev->gpuFrameMs();
        if (vk) {
            const gpu::VkDeviceImpl::EndFrameSplit& after = vk->endFrameSplit;
            const double n = static_cast<double>(after.frames - before.frames);
            out.acquireMs = (after.acquireMs - before.acquireMs) / n;
            out.submitMs = (after.submitMs - before.submitMs) / n;
            out.presentMs = (after.presentMs - before.presentMs) / n;
            out.fenceMs = (after.fenceWaitMs - before.fenceWaitMs) / n;
        }
    }
    gpu::setDevice(nullptr);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "x11", 0);
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    std::vector<Figures> rows;
    for (bool switches : {false, true})
        for (bool vsync : {false, true})
            for (bool vulkan : {false, true}) rows.push_back(run(vulkan, vsync, switches, frames));
    std::printf("%d frames of %d controls at %dx%d; ms per frame (means; the median of the frame time)\n", frames,
                kControls, kPacingWidth, kPacingHeight);
    std::printf("%-32s %8s %8s %8s %8s %8s | %8s %8s %8s %8s\n", "device", "frame", "median", "render", "endFrame",
                "gpu", "acquire", "submit", "present", "fence");
    for (const Figures& f : rows) {
        if (!f.error.empty()) {
            std::printf("%-32s failed: %s\n", f.what.c_str(), f.error.c_str());
            continue;
        }
        std::printf("%-32s %8.2f %8.2f %8.2f %8.2f %8.2f", f.what.c_str(), f.frameMs, f.frameMedianMs, f.renderMs,
                    f.endFrameMs, f.gpuMs);
        if (f.acquireMs >= 0)
            std::printf(" | %8.2f %8.2f %8.2f %8.2f\n", f.acquireMs, f.submitMs, f.presentMs, f.fenceMs);
        else
            std::printf(" | %8s %8s %8s %8s\n", "-", "-", "-", "-");
    }
    // The Vulkan frame without the driver's present call, against the OpenGL frame.
    for (size_t i = 0; i + 1 < rows.size(); i += 2) {
        const Figures& g = rows[i];
        const Figures& v = rows[i + 1];
        if (!g.error.empty() || !v.error.empty() || g.frameMs <= 0) continue;
        std::printf("%s: Vulkan / OpenGL frame time %.2f, without the present call %.2f\n", g.what.c_str() + 8,
                    v.frameMs / g.frameMs, (v.frameMs - v.presentMs) / g.frameMs);
    }
    return 0;
}
