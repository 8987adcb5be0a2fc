// Draws through the Vulkan device on lavapipe: the picture against the OpenGL device's, the
// window's content through the X server, the dynamic state a draw sends, default textures,
// descriptor pools and the pipeline policies as draws meet them. The validation layer fails
// the run on any message.
#include "core/log.h"
#include "render/gpu/opengl.h"
#include "tests/render/device_draws.h"
#include "tests/render/live_vk.h"
#include "tests/support/child_process.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::test {
namespace {

namespace gpu = render::gpu;
using gpu::Format;
using gpu::PixelLayout;

int gDraws = 0;
PFN_vkCmdDraw realDraw = nullptr;
VKAPI_ATTR void VKAPI_CALL countingDraw(VkCommandBuffer cb, uint32_t vertices, uint32_t instances, uint32_t first,
                                        uint32_t firstInstance) {
    ++gDraws;
    realDraw(cb, vertices, instances, first, firstInstance);
}

// The triangle of the OpenGL device's render-target test: (16, 16), (48, 16), (32, 48) in a
// 64 x 64 target cleared blue.
Pixels drawRedTriangle(gpu::Device& device) {
    const unsigned texture = device.createTexture(false, 1);
    device.textureImage(texture, 0, 0, Format::Rgba8, 64, 64, PixelLayout::Bgra8, nullptr, 0);
    const unsigned fb = device.createFramebuffer(texture, 0);
    EXPECT_NE(fb, 0u);
    const unsigned program = flatProgram(device);
    const unsigned layout = triangleLayout(device, {-0.5f, -0.5f, 0.5f, -0.5f, 0.0f, 0.5f});
    device.bindFramebuffer(fb);
    device.viewport(0, 0, 64, 64);
    device.clear(true, false, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
    device.useProgram(program);
    device.uniform4f(device.uniformLocation(program, "color"), 1.0f, 0.0f, 0.0f, 1.0f);
    device.bindVertexLayout(layout);
    device.drawArrays(0, 0, 3);
    device.bindFramebuffer(0);
    return readTarget(device, fb, 64, 64);
}

// A 1 x 1 texture of one BGRA pixel.
unsigned pixelTexture(gpu::Device& device, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    const uint8_t bgra[4] = {b, g, r, a};
    const unsigned t = device.createTexture(false, 1);
    device.textureImage(t, 0, 0, Format::Rgba8, 1, 1, PixelLayout::Bgra8, bgra, 4);
    return t;
}

// A width x 8 target cleared blue and covered by one triangle of a position-only program of `fs`,
// its samplers on the units given. `bind` sets the units up before the target is bound.
Pixels drawStrips(gpu::Device& device, int width, const char* fs, const std::vector<std::pair<const char*, int>>& samplers,
                  const std::function<void()>& bind) {
    const unsigned texture = device.createTexture(false, 1);
    device.textureImage(texture, 0, 0, Format::Rgba8, width, 8, PixelLayout::Bgra8, nullptr, 0);
    const unsigned fb = device.createFramebuffer(texture, 0);
    EXPECT_NE(fb, 0u);
    const unsigned program = positionProgram(device, fs);
    bind();
    device.bindFramebuffer(fb);
    device.viewport(0, 0, width, 8);
    device.clear(true, false, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
    device.useProgram(program);
    for (const auto& [name, unit] : samplers) device.uniform1i(device.uniformLocation(program, name), unit);
    device.bindVertexLayout(triangleLayout(device, {-1, -1, 3, -1, -1, 3}));
    device.drawArrays(0, 0, 3);
    device.bindFramebuffer(0);
    return readTarget(device, fb, width, 8);
}

// Three strips of a 24 x 8 target sampled with no texture: unit 0 bound to a red texture and
// then to texture 0, unit 1 bound to texture 0 as a cube, unit 5 never bound. Each strip tints
// the sample (yellow, cyan, magenta), so black samples show as black strips.
Pixels drawWithoutTextures(gpu::Device& device) {
    const char* fs = "#version 330 core\n"
                     "uniform sampler2D plain;\n"
                     "uniform samplerCube cube;\n"
                     "uniform sampler2D never;\n"
                     "out vec4 frag;\n"
                     "void main() {\n"
                     "    if (gl_FragCoord.x < 8.0) frag = texture(plain, vec2(0.5)) * vec4(1.0, 1.0, 0.0, 1.0);\n"
                     "    else if (gl_FragCoord.x < 16.0) frag = texture(cube, vec3(1.0, 0.0, 0.0)) * vec4(0.0, 1.0, 1.0, 1.0);\n"
                     "    else frag = texture(never, vec2(0.5)) * vec4(1.0, 0.0, 1.0, 1.0);\n"
                     "}\n";
    return drawStrips(device, 24, fs, {{"plain", 0}, {"cube", 1}, {"never", 5}}, [&] {
        device.bindTexture(0, pixelTexture(device, 0, 0, 255, 255), false);
        device.bindTexture(0, 0, false);
        device.bindTexture(1, 0, true);
    });
}

// Two strips of a 16 x 8 target: unit 2 held a green texture that was destroyed while bound, and
// unit 0 is sampled after a texture was read back (the OpenGL device binds it on unit 0 to read
// it and unbinds it after). Both sample as no texture, opaque white: the strips come out yellow
// and cyan, black where a device samples black and green or red where a unit kept a dead id.
Pixels drawAfterDestroyAndRead(gpu::Device& device) {
    const char* fs = "#version 330 core\n"
                     "uniform sampler2D gone;\n"
                     "uniform sampler2D read;\n"
                     "out vec4 frag;\n"
                     "void main() {\n"
                     "    if (gl_FragCoord.x < 8.0) frag = texture(gone, vec2(0.5)) * vec4(1.0, 1.0, 0.0, 1.0);\n"
                     "    else frag = texture(read, vec2(0.5)) * vec4(0.0, 1.0, 1.0, 1.0);\n"
                     "}\n";
    return drawStrips(device, 16, fs, {{"gone", 2}, {"read", 0}}, [&] {
        const unsigned green = pixelTexture(device, 0, 255, 0, 255);
        device.bindTexture(2, green, false);
        device.destroyTexture(green);
        // Made after the green one went, so it may get the same id.
        const unsigned readBack = pixelTexture(device, 0, 0, 255, 255);
        float value = 0;
        device.readTexture(readBack, 1, 1, &value);
    });
}


class LiveVkDraws : public LiveVk {
protected:
    // A target of that size on the Vulkan device, bound, with the viewport over it.
    unsigned boundTarget(int width, int height, bool depth = false) {
        const unsigned t = device->createTexture(false, 1);
        device->textureImage(t, 0, 0, Format::Rgba8, width, height, PixelLayout::Bgra8, nullptr, 0);
        const unsigned d = depth ? device->createRenderbuffer(Format::Depth24, width, height, 1) : 0;
        const unsigned fb = device->createFramebuffer(t, d);
        EXPECT_NE(fb, 0u);
        device->bindFramebuffer(fb);
        device->viewport(0, 0, width, height);
        return fb;
    }
    // The flat program drawing a full-target triangle in `color`.
    void useFlat(float r, float g, float b) {
        const unsigned program = flatProgram(*device);
        device->useProgram(program);
        device->uniform4f(device->uniformLocation(program, "color"), r, g, b, 1.0f);
        device->bindVertexLayout(triangleLayout(*device, {-1, -1, 3, -1, -1, 3}));
    }
    // What `draw` gives on an OpenGL device of a hidden 64 x 64 window, closed again after it.
    template <class Draw>
    Pixels onOpenGl(Draw draw) {
        auto glDesc = desc(64, 64);
        glDesc.visible = false;
        auto glWindow = openWindow(glDesc);
        EXPECT_TRUE(glWindow);
        if (!glWindow) return Pixels();
        std::string error;
        auto gl = gpu::createGlDevice(*glWindow, &error);
        EXPECT_TRUE(gl) << error;
        if (!gl) return Pixels();
        return draw(*gl);
    }
};

TEST_F(LiveVkDraws, TheRedTriangleMatchesTheOpenGlDevice) {
    const Pixels expected = onOpenGl([](gpu::Device& gl) { return drawRedTriangle(gl); });
    ASSERT_FALSE(HasFailure());

    const Pixels got = drawRedTriangle(*device);
    savePng(expected, "gl_triangle_reference");
    savePng(got, "vk_red_triangle");
    const float tri[6] = {16, 16, 48, 16, 32, 48};
    int red = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const float cx = x + 0.5f, cy = y + 0.5f;
            red += got.at(x, y) == 0xFF0000FFu;
            if (insideBy(cx, cy, tri, 1.0f) || !insideBy(cx, cy, tri, -1.0f)) {
                EXPECT_EQ(got.at(x, y), expected.at(x, y)) << x << "," << y;
            }
        }
    }
    EXPECT_NEAR(red, 32 * 32 / 2, 32);
}

TEST_F(LiveVkDraws, TheWindowShowsTheClearColourExactly) {
    for (int i = 0; i < 3; ++i) {
        device->beginFrame(window->pixelWidth(), window->pixelHeight());
        device->bindFramebuffer(0);
        device->clear(true, true, 0.2f, 0.4f, 0.6f, 1.0f, 1.0f);
        device->endFrame();
    }
    device->finish();
    int x = 0, y = 0, w = 0, h = 0;
    window->position(&x, &y, &w, &h);
    ASSERT_GT(w, 0);
    const std::string ppm = (tmp / "screen.ppm").string();
    const ChildResult r = runChild({"/bin/sh", "-c", "xwd -root -silent | xwdtopnm 2>/dev/null | pnmdepth 255 > " + ppm});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    in.get();
    ASSERT_EQ(magic, "P6");
    ASSERT_EQ(maxValue, 255);
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    ASSERT_TRUE(in);
    int wrong = 0;
    for (int row = y; row < y + h && row < height; ++row)
        for (int col = x; col < x + w && col < width; ++col) {
            const uint8_t* p = &rgb[(static_cast<size_t>(row) * width + col) * 3];
            wrong += !(p[0] == 51 && p[1] == 102 && p[2] == 153);
        }
    EXPECT_EQ(wrong, 0) << "of " << w << " x " << h << " window pixels at " << x << "," << y;
}

TEST_F(LiveVkDraws, NoTextureSamplesOpaqueWhiteOnBothDevices) {
    const Pixels onGl = onOpenGl([](gpu::Device& gl) { return drawWithoutTextures(gl); });
    ASSERT_FALSE(HasFailure());
    const Pixels onVulkan = drawWithoutTextures(*device);
    savePng(onGl, "gl_no_texture");
    savePng(onVulkan, "vk_no_texture");
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 24; ++x) {
            const uint32_t want = x < 8 ? 0xFFFF00FFu : x < 16 ? 0x00FFFFFFu : 0xFF00FFFFu;
            EXPECT_EQ(onGl.at(x, y), want) << "OpenGL at " << x << "," << y;
            EXPECT_EQ(onVulkan.at(x, y), want) << "Vulkan at " << x << "," << y;
        }
    }
}

TEST_F(LiveVkDraws, ADestroyedOrReadBackTextureSamplesWhiteOnBothDevices) {
    const Pixels onGl = onOpenGl([](gpu::Device& gl) { return drawAfterDestroyAndRead(gl); });
    ASSERT_FALSE(HasFailure());
    const Pixels onVulkan = drawAfterDestroyAndRead(*device);
    savePng(onGl, "gl_destroyed_texture");
    savePng(onVulkan, "vk_destroyed_texture");
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            const uint32_t want = x < 8 ? 0xFFFF00FFu : 0x00FFFFFFu;
            EXPECT_EQ(onGl.at(x, y), want) << "OpenGL at " << x << "," << y;
            EXPECT_EQ(onVulkan.at(x, y), want) << "Vulkan at " << x << "," << y;
        }
    }
}

TEST_F(LiveVkDraws, DynamicStateFollowsTheTarget) {
    realDraw = render::vk::vkCmdDraw;
    VkSwap<PFN_vkCmdDraw> swap(render::vk::vkCmdDraw, countingDraw);
    gDraws = 0;
    const unsigned fb = boundTarget(100, 100);
    useFlat(1, 0, 0);
    device->setScissorTest(true);
    device->scissor(-10, -10, 20, 20);
    device->viewport(0, 0, 100, 0);
    device->setDepthTest(true);
    device->drawArrays(0, 0, 3);
    EXPECT_EQ(gDraws, 1);
    const VkRect2D s = device->lastSent.scissor;
    EXPECT_EQ(s.offset.x, 0);
    EXPECT_EQ(s.offset.y, 0);
    EXPECT_EQ(s.extent.width, 10u);
    EXPECT_EQ(s.extent.height, 10u);
    EXPECT_EQ(device->lastSent.viewport.height, 1.0f) << "a viewport height of 0 is sent as 1";
    EXPECT_FALSE(device->lastSent.depthTest) << "no depth target";
    EXPECT_FALSE(device->lastSent.depthWrite);

    device->endRenderPass();
    device->scissor(10, 10, 0, 20);
    device->drawArrays(0, 0, 3);
    EXPECT_EQ(gDraws, 1) << "an empty scissor records no draw";
    EXPECT_EQ(device->openPass, static_cast<int>(fb)) << "but the pass was opened";
    device->setScissorTest(false);
    device->viewport(0, 0, 100, 100);

    boundTarget(100, 100, true);
    useFlat(1, 0, 0);
    device->drawArrays(0, 0, 3);
    EXPECT_TRUE(device->lastSent.depthTest);
    EXPECT_TRUE(device->lastSent.depthWrite);
    device->depthMask(false);
    device->drawArrays(0, 0, 3);
    EXPECT_FALSE(device->lastSent.depthWrite);
    device->depthMask(true);
    device->setDepthTest(false);
    device->drawArrays(0, 0, 3);
    EXPECT_FALSE(device->lastSent.depthTest);
    EXPECT_FALSE(device->lastSent.depthWrite) << "writes need the test";
    EXPECT_EQ(gDraws, 4);
    device->drawArrays(0, 0, 0);
    device->bindVertexLayout(0);
    device->drawArrays(0, 0, 3);
    EXPECT_EQ(gDraws, 4) << "no count, no layout: nothing";
}

TEST_F(LiveVkDraws, MissingInputsAndTexturesHaveDefaults) {
    const char* vs = "#version 330 core\n"
                     "in vec2 pos;\n"
                     "in vec4 extra;\n"
                     "out vec4 vExtra;\n"
                     "void main() { vExtra = extra; gl_Position = vec4(pos, 0.0, 1.0); }\n";
    const char* fs = "#version 330 core\n"
                     "in vec4 vExtra;\n"
                     "out vec4 frag;\n"
                     "void main() { frag = vExtra; }\n";
    std::string log;
    const unsigned fb = boundTarget(8, 8);
    device->clear(true, false, 1, 0, 0, 0.5f, 1);
    const unsigned missing = device->buildProgram(vs, fs, {{0, "pos"}, {1, "extra"}}, &log);
    ASSERT_NE(missing, 0u) << log;
    device->useProgram(missing);
    device->bindVertexLayout(triangleLayout(*device, {-1, -1, 3, -1, -1, 3}));
    device->drawArrays(0, 0, 3);
    EXPECT_EQ(readTarget(*device, fb, 8, 8).at(4, 4), 0x000000FFu) << "an input without attribute reads (0, 0, 0, 1)";

    // An input declared but never read still has a source in the pipeline (the validation layer
    // would report it otherwise).
    const char* vsIdle = "#version 330 core\n"
                         "in vec2 pos;\n"
                         "in vec4 idle;\n"
                         "void main() { gl_Position = vec4(pos, 0.0, 1.0); }\n";
    const char* fsWhite = "#version 330 core\n"
                          "out vec4 frag;\n"
                          "void main() { frag = vec4(1.0); }\n";
    const unsigned idle = device->buildProgram(vsIdle, fsWhite, {{0, "pos"}, {1, "idle"}}, &log);
    ASSERT_NE(idle, 0u) << log;
    device->useProgram(idle);
    device->drawArrays(0, 0, 3);
    EXPECT_EQ(readTarget(*device, fb, 8, 8).at(4, 4), 0xFFFFFFFFu);

    const char* fsTextures = "#version 330 core\n"
                             "uniform samplerCube cube;\n"
                             "uniform sampler2DShadow shadow;\n"
                             "uniform sampler2D plain;\n"
                             "out vec4 frag;\n"
                             "void main() {\n"
                             "    frag = vec4(texture(cube, vec3(1.0, 0.0, 0.0)).r,\n"
                             "                texture(shadow, vec3(0.5, 0.5, 0.5)),\n"
                             "                texture(plain, vec2(0.5)).g, 1.0);\n"
                             "}\n";
    const char* vsPlain = "#version 330 core\n"
                          "in vec2 pos;\n"
                          "void main() { gl_Position = vec4(pos, 0.0, 1.0); }\n";
    const unsigned sampling = device->buildProgram(vsPlain, fsTextures, {{0, "pos"}}, &log);
    ASSERT_NE(sampling, 0u) << log;
    device->useProgram(sampling);
    device->uniform1i(device->uniformLocation(sampling, "cube"), 0);
    device->uniform1i(device->uniformLocation(sampling, "shadow"), 1);
    device->uniform1i(device->uniformLocation(sampling, "plain"), 2);
    const unsigned red = pixelTexture(*device, 0, 0, 255, 255);
    device->bindTexture(0, red, true);   // a 2D texture at a cube binding
    device->bindTexture(1, red, false);  // a colour texture at a shadow binding
    device->bindTexture(2, pixelTexture(*device, 0, 128, 0, 255), false);
    device->bindTexture(16, red, false); // beyond the units: ignored
    device->drawArrays(0, 0, 3);
    EXPECT_EQ(readTarget(*device, fb, 8, 8).at(4, 4), 0xFFFF80FFu) << "the white cube and the depth-1 texture";
    // A cube of 2x1 faces (Vulkan, as OpenGL, wants square ones): left without an image, so the
    // binding samples as an empty one, and the validation layer has nothing to report.
    const unsigned flat = device->createTexture(true, 1);
    const uint8_t faces[8] = {0, 0, 255, 255, 0, 0, 255, 255};
    for (int face = 0; face < 6; ++face)
        device->textureImage(flat, face, 0, Format::Rgba8, 2, 1, PixelLayout::Bgra8, faces, sizeof faces);
    device->bindTexture(0, flat, true);
    device->drawArrays(0, 0, 3);
    EXPECT_EQ(readTarget(*device, fb, 8, 8).at(4, 4), 0xFFFF80FFu) << "the non-square cube samples as the empty one";
    device->bindTexture(0, red, true);

    // A real depth texture of 0 at the shadow binding: the comparison fails.
    const float zero = 0.0f;
    const unsigned depth = device->createTexture(false, 1);
    device->textureImage(depth, 0, 0, Format::Depth24, 1, 1, PixelLayout::FromFormat, &zero, 4);
    gpu::SamplingState compare;
    compare.depthCompare = 1;
    device->textureSampling(depth, &compare);
    device->bindFramebuffer(fb);
    device->bindTexture(1, depth, false);
    device->drawArrays(0, 0, 3);
    const Pixels p = readTarget(*device, fb, 8, 8);
    savePng(p, "vk_default_textures");
    EXPECT_EQ(p.at(4, 4), 0xFF0080FFu);
}

TEST_F(LiveVkDraws, AsynchronousDrawsSkipANewMaterialUntilItsPipelineIsMade) {
    const unsigned fb = boundTarget(8, 8);
    device->clear(true, false, 0, 0, 1, 1, 1);
    useFlat(1, 0, 0);
    // Every worker is held busy, so the pipeline job cannot finish between the two draws: a
    // job done that early would rightly be drawn with at once.
    std::atomic<bool> release{false};
    std::atomic<size_t> holding{0};
    const auto hold = [&] {
        ++holding;
        while (!release.load()) std::this_thread::yield();
    };
    std::vector<std::shared_ptr<gpu::WorkerPool::Job>> holds{device->pool.submit(hold)};
    while (holds.size() < device->pool.threadCount()) holds.push_back(device->pool.submit(hold));
    while (holding.load() < holds.size()) std::this_thread::yield();
    device->setAsyncPipelines(true);
    device->drawArrays(0, 0, 3);
    device->drawArrays(0, 0, 3);
    EXPECT_EQ(device->inflight.size(), 1u) << "the key is submitted once";
    EXPECT_EQ(readTarget(*device, fb, 8, 8).at(4, 4), 0x0000FFFFu) << "skipped in its first frame";
    release = true;
    for (const auto& job : holds) device->pool.wait(job);
    frame();
    device->pool.wait(device->inflight.front().job);
    device->bindFramebuffer(fb);
    device->drawArrays(0, 0, 3);
    EXPECT_TRUE(device->inflight.empty());
    EXPECT_EQ(readTarget(*device, fb, 8, 8).at(4, 4), 0xFF0000FFu) << "drawn once made";
    EXPECT_EQ(device->pipelinesMade(), 1);
    device->setAsyncPipelines(false);
}

// A GPU slower than any bounded wait (a software rasterizer on a busy machine): every wait
// with a time limit times out, even once the work is done.
PFN_vkWaitForFences realWait = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL slowGpuWait(VkDevice device, uint32_t count, const VkFence* fences, VkBool32 all,
                                           uint64_t timeout) {
    const VkResult r = realWait(device, count, fences, all, UINT64_MAX);
    return r == VK_SUCCESS && timeout != UINT64_MAX ? VK_TIMEOUT : r;
}

TEST_F(LiveVkDraws, ASlowFrameIsWaitedForNotTakenForALostDevice) {
    const unsigned fb = boundTarget(8, 8);
    device->clear(true, false, 0, 0, 1, 1, 1);
    useFlat(1, 0, 0);
    device->drawArrays(0, 0, 3);
    realWait = render::vk::vkWaitForFences;
    Pixels read, later;
    {
        VkSwap<PFN_vkWaitForFences> waits(render::vk::vkWaitForFences, slowGpuWait);
        read = readTarget(*device, fb, 8, 8);
        frame();
        frame();
        device->bindFramebuffer(fb);
        device->clear(true, false, 0, 1, 0, 1, 1);
        later = readTarget(*device, fb, 8, 8);
    }
    EXPECT_FALSE(device->lost) << log();
    EXPECT_EQ(read.at(4, 4), 0xFF0000FFu) << "the read waits for the draw";
    EXPECT_EQ(later.at(4, 4), 0x00FF00FFu) << "frames go on after it";
    EXPECT_EQ(log().find("lost"), std::string::npos) << log();
}

TEST_F(LiveVkDraws, WithoutRayQueriesNoStructuresAreMade) {
    EXPECT_FALSE(device->rayQueries());
    EXPECT_FALSE(device->rayReflections());
    const float xyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint32_t indices[3] = {0, 1, 2};
    const unsigned vb = device->createBuffer(), ib = device->createBuffer();
    device->bufferData(vb, sizeof xyz, xyz, false);
    device->bufferData(ib, sizeof indices, indices, false);
    const gpu::Device::IndexRange range{0, 3, 0, 0};
    EXPECT_EQ(device->createBlas(vb, 12, 3, ib, &range, 1), 0u);
    gpu::Device::Instance instance;
    instance.blas = 1;
    device->buildScene(&instance, 1);
    EXPECT_FALSE(device->frames[device->frameIndex].sceneBuilt);
    device->destroyBlas(1);
    EXPECT_TRUE(device->hitTable.records().empty());
}

// Child body: a frame of many draws under the parent's switches; prints the descriptor pools
// the frame needed and a digest of the picture.
TEST_F(LiveVkDraws, DISABLED_ChildDraws) {
    if (!isChildProcess()) return;
    logSetFile("");
    const unsigned fb = boundTarget(64, 64);
    device->clear(true, false, 0, 0, 0, 1, 1);
    const unsigned program = flatProgram(*device);
    device->useProgram(program);
    const int color = device->uniformLocation(program, "color");
    device->bindVertexLayout(triangleLayout(*device, {-1, -1, 1, -1, -1, 1}));
    for (int i = 0; i < 2100; ++i) {
        device->viewport(i % 64, (i / 64) % 64, 64 - i % 64, 64 - (i / 64) % 64);
        device->uniform4f(color, (i % 7) / 7.0f, (i % 11) / 11.0f, (i % 13) / 13.0f, 1.0f);
        device->setCulling(i % 3 == 0);
        device->cullFace(i % 2);
        device->drawArrays(i % 3 == 2 ? 2 : 0, 0, 3);
    }
    std::printf("pools=%zu\n", device->frames[device->frameIndex].descriptorPools.size());
    const Pixels p = readTarget(*device, fb, 64, 64);
    uint64_t digest = 1469598103934665603ull;
    for (uint8_t b : p.rgba) digest = (digest ^ b) * 1099511628211ull;
    std::printf("digest=%016llx\n", static_cast<unsigned long long>(digest));
}

TEST_F(LiveVkDraws, SwitchesInChildProcesses) {
    struct Case {
        const char* what;
        std::map<std::string, std::optional<std::string>> env;
        const char* pools;
    } cases[] = {
        {"push descriptors", {}, "pools=0\n"},
        {"record all", {{"VESK_VK_RECORD_ALL", "1"}}, "pools=0\n"},
        {"descriptor sets", {{"VESK_VK_NO_PUSH", "1"}}, "pools=2\n"},
    };
    std::string digest;
    for (const Case& c : cases) {
        ChildOptions o;
        o.env = c.env;
        const ChildResult r = runTestInChild("LiveVkDraws.DISABLED_ChildDraws", o);
        EXPECT_EQ(r.exitCode, 0) << c.what << r.err;
        EXPECT_NE(r.out.find(c.pools), std::string::npos) << c.what << r.out;
        EXPECT_EQ(r.out.find("Validation"), std::string::npos) << c.what << r.out;
        const size_t at = r.out.find("digest=");
        ASSERT_NE(at, std::string::npos) << c.what << r.out;
        const std::string mine = r.out.substr(at, 23);
        if (digest.empty()) digest = mine;
        EXPECT_EQ(mine, digest) << c.what << ": the same pixels";
    }
}

} // namespace
} // namespace vesk::test
