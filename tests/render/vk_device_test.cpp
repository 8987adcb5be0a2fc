// The Vulkan device on lavapipe under the test X server, with the validation layer on.
#include "tests/render/live_vk.h"

#include "tests/render/live_gl.h"

#include "core/env_var.h"
#include "tests/support/child_process.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vesk::test {
namespace {

namespace gpu = render::gpu;
using gpu::Format;
using gpu::PixelLayout;

// The colour arguments follow the BGRA byte order in memory, so solid(w, h, 0, 0, 255, 255) is
// opaque red. Read-backs return the red channel alone: red images read 1.0, while blue, green and
// black ones read 0.0.
std::vector<uint8_t> solid(int width, int height, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    // Widening each factor before multiplying keeps the product out of int range limits for large
    // images.
    std::vector<uint8_t> px(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
        px[i + 3] = a;
    }
    return px;
}

// One 4x4 DXT5 block: opaque, every texel colour 0 = pure red (565 0xF800).
std::vector<uint8_t> redDxt5Block() {
    return {255, 255, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
}

using LiveVkDevice = LiveVk;

TEST_F(LiveVkDevice, CreationDescribesTheGpu) {
    EXPECT_STREQ(device->backendName(), "Vulkan");
    EXPECT_EQ(device->capsText(), "Vulkan 1.3.230 / llvmpipe (LLVM 15.0.6, 256 bits)");
    EXPECT_NE(log().find("vulkan: Vulkan 1.3.230 / llvmpipe (LLVM 15.0.6, 256 bits)\n"), std::string::npos) << log();
    EXPECT_EQ(log().find(" / ray queries"), std::string::npos);
    EXPECT_FLOAT_EQ(device->maxAnisotropy(), 16.0f);
    EXPECT_TRUE(device->validationLayer);
    EXPECT_FALSE(device->rayQueries_) << "lavapipe has no ray queries";
    EXPECT_FALSE(device->bindless);
    EXPECT_FALSE(device->bindlessSet);
    EXPECT_FALSE(device->bindlessLayout) << "programs reading vesk_Images are refused with a reason";
    EXPECT_FALSE(device->rayReflections());
    const std::string fallback = "vulkan: no bindless textures (no ray queries), raytraced reflections stay off\n";
    // The second search starts one character behind the first hit, so it finds a repeated line but
    // not the same one again.
    const size_t first = log().find(fallback);
    EXPECT_NE(first, std::string::npos) << log();
    EXPECT_EQ(log().find(fallback, first + 1), std::string::npos) << "logged once";
    EXPECT_FALSE(device->hdrAvailable()) << "lavapipe offers no HDR10";
    EXPECT_NE(log().find("vulkan: HDR10 output not offered (Windows HDR off or not supported)"), std::string::npos);
    EXPECT_EQ(log().find("this build has no glslang"), std::string::npos) << "the shader compiler is built in";
    EXPECT_EQ(device->cacheFolder, tmp / "cache");
    EXPECT_TRUE(device->swapchain);
    EXPECT_EQ(device->backBufferWidth, 96u);
    EXPECT_EQ(device->backBufferHeight, 64u);
    // The device makes these five textures for itself during creation and in this order, so ids
    // handed to callers come after them. Adding another internal texture shifts the numbers.
    EXPECT_EQ(device->backBufferColor, 1u);
    EXPECT_EQ(device->backBufferDepth, 2u);
    EXPECT_EQ(device->whiteTexture, 3u);
    EXPECT_EQ(device->whiteCube, 4u);
    EXPECT_EQ(device->depthOneTexture, 5u);
    // -1 means that no GPU time has been measured yet, which is certain before the first frame.
    EXPECT_EQ(device->gpuFrameMs(), -1.0);
    std::vector<float> white(1);
    // readTexture writes one float per pixel into the caller's array, so the vector needs width
    // times height entries, here 1.
    device->readTexture(device->whiteTexture, 1, 1, white.data());
    EXPECT_FLOAT_EQ(white[0], 1.0f);
    device->readTexture(device->depthOneTexture, 1, 1, white.data());
    EXPECT_FLOAT_EQ(white[0], 1.0f) << "the depth texture is cleared to 1";
}

TEST_F(LiveVkDevice, TextureIdsReuseTheLowestFreeSlot) {
    std::vector<unsigned> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(device->createTexture(false, 1));
    // Two holes are made so that the creates below show the order: the lower id comes back first,
    // then the higher.
    device->destroyTexture(ids[2]);
    device->destroyTexture(ids[4]);
    EXPECT_EQ(device->createTexture(false, 1), ids[2]);
    EXPECT_EQ(device->createTexture(false, 1), ids[4]);
    device->destroyTexture(0);       // ignored
    device->destroyTexture(123456);  // ignored
    device->destroyTexture(ids[0] | gpu::kRenderbufferBit); // the bit is stripped
    EXPECT_EQ(device->createTexture(false, 1), ids[0]);
}

TEST_F(LiveVkDevice, UploadsReadBackAsTheirRedChannel) {
    struct Case {
        const char* what;
        Format format;
        PixelLayout layout;
        std::vector<uint8_t> bytes;
        float red;
    };
    // Four different channel values; the expected 0.25 can only come from the first, red.
    const float f32[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    std::vector<uint8_t> floats(reinterpret_cast<const uint8_t*>(f32), reinterpret_cast<const uint8_t*>(f32) + 16);
    // The expected red comes from the bytes: 51/255 is 0.2 and 102/255 is 0.4. The 9s in the "BGRA
    // zero" row sit in blue and green, so swapped channels would not read as 0.
    const std::vector<Case> cases = {
        {"BGRA red", Format::Rgba8, PixelLayout::Bgra8, {0, 0, 255, 255}, 1.0f},
        {"BGRA into half floats", Format::Rgba16F, PixelLayout::Bgra8, {0, 0, 255, 255}, 1.0f},
        {"BGRA zero into half floats", Format::Rgba16F, PixelLayout::Bgra8, {9, 9, 0, 255}, 0.0f},
        {"BGR bytes", Format::Rgb8, PixelLayout::FromFormat, {0, 0, 51}, 0.2f},
        {"one channel", Format::R8, PixelLayout::R8, {102}, 0.4f},
        {"float RGBA", Format::Rgba32F, PixelLayout::Rgba32F, floats, 0.25f},
        {"format 12 counts as RGBA8", static_cast<Format>(12), PixelLayout::Bgra8, {0, 0, 255, 0}, 1.0f},
    };
    for (const Case& c : cases) {
        const unsigned t = device->createTexture(false, 1);
        device->textureImage(t, 0, 0, c.format, 1, 1, c.layout, c.bytes.data(), c.bytes.size());
        // -1 lies outside what these uploads can give, so a read that writes nothing fails the
        // check. The same marker is used throughout these tests.
        float out = -1;
        device->readTexture(t, 1, 1, &out);
        EXPECT_FLOAT_EQ(out, c.red) << c.what;
        device->destroyTexture(t);
    }
}

TEST_F(LiveVkDevice, LevelsAndRectanglesOutsideTheImageAreDropped) {
    const unsigned t = device->createTexture(false, 1);
    auto red = solid(8, 8, 0, 0, 255, 255);
    // A byte count of 0 is accepted for uncompressed pixels, as in most uploads here. Compressed
    // uploads are different: there the count is checked against the blocks needed.
    device->textureImage(t, 0, 0, Format::Rgba8, 8, 8, PixelLayout::Bgra8, red.data(), 0);
    auto blue = solid(8, 8, 255, 0, 0, 255);
    device->textureImage(t, 0, 2, Format::Rgba8, 8, 8, PixelLayout::Bgra8, blue.data(), 0); // no level 2
    // A level-0 rectangle past the edge is clipped: only its inside part lands.
    auto black = solid(6, 6, 0, 0, 0, 255);
    // Starting at 4,4 with 6 x 6 pixels, only columns and rows 4 to 7 lie inside the image.
    device->textureSubImage(t, 0, 4, 4, 6, 6, PixelLayout::Bgra8, black.data());
    // Columns and rows run from -3 to 0, so a single pixel, 0,0, lands inside.
    device->textureSubImage(t, 0, -3, -3, 4, 4, PixelLayout::Bgra8, black.data());
    device->textureSubImage(t, 1, 0, 0, 4, 4, PixelLayout::Bgra8, black.data()); // no level 1
    std::vector<float> out(64, -1);
    device->readTexture(t, 8, 8, out.data());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // The two clipped rectangles in terms of pixels: the bottom-right 4 x 4 block and the
            // one corner pixel. Everything else must still be red, which also shows that the
            // uploads to missing levels changed nothing.
            const bool cleared = (x >= 4 && y >= 4) || (x < 1 && y < 1);
            EXPECT_FLOAT_EQ(out[static_cast<size_t>(y * 8 + x)], cleared ? 0.0f : 1.0f) << x << "," << y;
        }

    // A mip chain whose level 1 is handed over larger than it is.
    const unsigned m = device->createTexture(false, 2);
    device->textureImage(m, 0, 0, Format::Rgba8, 8, 8, PixelLayout::Bgra8, red.data(), 0);
    // Level 1 of an 8 x 8 image is 4 x 4, but 8 x 8 pixels are passed. The upload has to fit the
    // level's real size, and the frame below submits it.
    device->textureImage(m, 0, 1, Format::Rgba8, 8, 8, PixelLayout::Bgra8, blue.data(), 0);
    frame();
}

TEST_F(LiveVkDevice, ReadsAreClampedToTheTexture) {
    const unsigned t = device->createTexture(false, 1);
    auto red = solid(256, 128, 0, 0, 255, 255);
    device->textureImage(t, 0, 0, Format::Rgba8, 256, 128, PixelLayout::Bgra8, red.data(), 0);
    // Sized for the full request, so even an unclamped read would stay inside the array and show
    // up as a changed value.
    std::vector<float> out(4096 * 4096, -1.0f);
    device->readTexture(t, 4096, 4096, out.data());
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    // Rows are packed at the texture's width of 256, not the requested 4096, so index 256 * 128 -
    // 1 holds the last pixel.
    EXPECT_FLOAT_EQ(out[256 * 128 - 1], 1.0f);
    EXPECT_FLOAT_EQ(out[256 * 128], -1.0f) << "only 256 x 128 values are written";
}

TEST_F(LiveVkDevice, AsynchronousReadsArriveFromTheNextFrame) {
    const unsigned t = device->createTexture(false, 1);
    auto px = solid(4, 2, 0, 0, 255, 255);
    device->textureImage(t, 0, 0, Format::Rgba8, 4, 2, PixelLayout::Bgra8, px.data(), 0);
    // This only records the copy. The result can be fetched once the frame that holds it has been
    // submitted and completed by the GPU.
    device->beginTextureRead(t, 4, 2);
    std::vector<float> out;
    EXPECT_FALSE(device->finishTextureRead(t, &out)) << "nothing before the frame ends";
    frame();
    device->finish(); // the previous frame is done for sure
    EXPECT_TRUE(device->finishTextureRead(t, &out));
    ASSERT_EQ(out.size(), 8u);
    EXPECT_FLOAT_EQ(out[7], 1.0f);
    EXPECT_FALSE(device->finishTextureRead(t, &out)) << "a result is handed out once";

    // A read of a destroyed texture is dropped.
    device->beginTextureRead(t, 4, 2);
    // The read is still pending when its texture goes; the two frames give it time to complete,
    // and even then no result may appear under the old id.
    device->destroyTexture(t);
    frame();
    frame();
    EXPECT_FALSE(device->finishTextureRead(t, &out));
}

TEST_F(LiveVkDevice, ReplacingAnImageKeepsItsIdAndFreesTheOldOneLater) {
    const unsigned t = device->createTexture(false, 1);
    auto red = solid(4, 4, 0, 0, 255, 255);
    device->textureImage(t, 0, 0, Format::Rgba8, 4, 4, PixelLayout::Bgra8, red.data(), 0);
    VkImage first = device->textures[t].image;
    device->textureImage(t, 0, 0, Format::Rgba8, 4, 4, PixelLayout::Bgra8, red.data(), 0);
    EXPECT_EQ(device->textures[t].image, first) << "same size and format: same image";
    auto green = solid(8, 8, 0, 255, 0, 255);
    // A new size cannot reuse the image. The old one may still be in use by recorded commands, so
    // it goes to the frame's release list instead of being destroyed at once.
    device->textureImage(t, 0, 0, Format::Rgba8, 8, 8, PixelLayout::Bgra8, green.data(), 0);
    EXPECT_NE(device->textures[t].image, first);
    EXPECT_EQ(device->frames[device->frameIndex].releases.size(), 1u) << "the old image waits for its frame";
    frame();
    frame();
    float out = -1;
    device->readTexture(t, 1, 1, &out);
    EXPECT_FLOAT_EQ(out, 0.0f);
    // reuseTexture keeps the id but drops the image; the level count of 3 takes effect with the
    // next image made for it.
    device->reuseTexture(t, 3);
    EXPECT_FALSE(device->textures[t].image);
    device->textureImage(t, 0, 0, Format::Rgba8, 8, 8, PixelLayout::Bgra8, green.data(), 0);
    EXPECT_EQ(device->textures[t].levels, 3);
}

// Uploads gather in the frame's command buffer while its staging arena holds up to 256 MiB; once
// it holds more, every further upload of the frame ends with a submit and a wait, which also runs
// the frame's release list (here the image a replaced texture gave up).
TEST_F(LiveVkDevice, AFrameWhoseStagingPassesTwoHundredFiftySixMiBSubmitsAfterEveryUpload) {
    const uint64_t mark = 256ull << 20;
    // Both lambdas look up frameIndex on each call, so they follow the device to its current
    // frame.
    auto staged = [&] { return device->frames[device->frameIndex].staging.used(); };
    auto releases = [&] { return device->frames[device->frameIndex].releases.size(); };
    const size_t before = releases();
    const unsigned small = device->createTexture(false, 1);
    const auto red = solid(4, 4, 0, 0, 255, 255), green = solid(8, 8, 0, 255, 0, 255);
    device->textureImage(small, 0, 0, Format::Rgba8, 4, 4, PixelLayout::Bgra8, red.data(), 0);
    // The larger size replaces the 4 x 4 image and puts it on the release list. That one waiting
    // entry is the marker: it disappears when the list runs, that is, after a submit and wait.
    device->textureImage(small, 0, 0, Format::Rgba8, 8, 8, PixelLayout::Bgra8, green.data(), 0);
    ASSERT_EQ(releases(), before + 1) << "the 4 x 4 image waits for its frame";

    // 32 MiB an upload: no submit while the arena stays at or below the mark.
    const unsigned big = device->createTexture(false, 1);
    // 4096 * 2048 * 4 bytes is 33554432, or 32 MiB.
    const auto blue = solid(4096, 2048, 255, 0, 0, 255);
    int uploads = 0;
    // The loop uploads only while the next 32 MiB still fit under the mark. Size and format stay
    // the same, so the big texture keeps its image and adds nothing to the release list.
    while (staged() + blue.size() <= mark) {
        device->textureImage(big, 0, 0, Format::Rgba8, 4096, 2048, PixelLayout::Bgra8, blue.data(), 0);
        ++uploads;
        ASSERT_EQ(releases(), before + 1) << "submitted at " << staged() << " staged bytes";
    }
    // Eight uploads would fill 256 MiB exactly, but the two small ones have already taken some of
    // it, so seven are enough.
    EXPECT_GE(uploads, 7);
    // The upload that passes the mark submits and waits.
    device->textureImage(big, 0, 0, Format::Rgba8, 4096, 2048, PixelLayout::Bgra8, blue.data(), 0);
    ASSERT_GT(staged(), mark);
    EXPECT_EQ(releases(), 0u) << "the release list ran";

    // The arena is not rewound within the frame: a small upload after it submits too.
    device->textureImage(small, 0, 0, Format::Rgba8, 4, 4, PixelLayout::Bgra8, red.data(), 0);
    EXPECT_EQ(releases(), 0u) << "the 8 x 8 image was released at once";
    EXPECT_GT(staged(), mark);
    float out[2] = {-1, -1};
    device->readTexture(small, 1, 1, &out[0]);
    device->readTexture(big, 1, 1, &out[1]);
    EXPECT_FLOAT_EQ(out[0], 1.0f) << "the small texture's red";
    EXPECT_FLOAT_EQ(out[1], 0.0f) << "the big texture's red";
    frame();
}

TEST_F(LiveVkDevice, SamplersFollowTheTextureState) {
    const unsigned t = device->createTexture(false, 1);
    gpu::SamplingState s;
    s.minFilter = 1;
    s.maxLevel = 5;
    device->textureSampling(t, &s);
    // The request exceeds the device's maximum of 16, and the key below holds the clamped value.
    // The second texture asks for 16 directly and so ends up with the same sampler.
    device->textureAnisotropy(t, 64.0f);
    VkSampler a = device->samplerFor(t, false);
    ASSERT_TRUE(a);
    EXPECT_EQ(device->samplers.count(gpu::samplerKey(s, false, 16.0f)), 1u) << "anisotropy clamped to 16";
    const unsigned u = device->createTexture(false, 1);
    device->textureSampling(u, &s);
    device->textureAnisotropy(u, 16.0f);
    EXPECT_EQ(device->samplerFor(u, false), a) << "the same state shares the sampler";
    EXPECT_NE(device->samplerFor(u, true), a) << "a compare sampler is another";
    // Three lookups make two samplers, the shared one and the compare one, because the cache is
    // keyed by state and not by texture.
    EXPECT_EQ(device->samplers.size(), 2u);
}

TEST_F(LiveVkDevice, CompressedUploadsMustCoverTheirBlocks) {
    ASSERT_TRUE(device->bcTextures);
    const unsigned t = device->createTexture(false, 3);
    // An 8 x 8 image is 2 x 2 blocks of 4 x 4 pixels at 16 bytes each, so level 0 needs four
    // blocks, 64 bytes.
    std::vector<uint8_t> blocks;
    for (int i = 0; i < 4; ++i) {
        auto b = redDxt5Block();
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    device->textureImage(t, 0, 0, Format::Dxt5, 8, 8, PixelLayout::Compressed, blocks.data(), blocks.size());
    EXPECT_EQ(device->textures[t].format, 5);
    // Too few bytes for the rectangle: refused rather than read past the data.
    device->textureImage(t, 0, 0, Format::Dxt5, 8, 8, PixelLayout::Compressed, blocks.data(), 16);
    // Level 1 is 4x4 and level 2 is 2x2: one block each, also when handed over as 8x8.
    device->textureImage(t, 0, 1, Format::Dxt5, 4, 4, PixelLayout::Compressed, blocks.data(), 16);
    // A 2 x 2 level still takes a whole 4 x 4 block, so the copy needs one block even though four
    // are passed.
    device->textureImage(t, 0, 2, Format::Dxt5, 8, 8, PixelLayout::Compressed, blocks.data(), blocks.size());
    // Sub-updates carry no blocks.
    device->textureSubImage(t, 0, 0, 0, 4, 4, PixelLayout::Compressed, blocks.data());
    float out = -1;
    device->readTexture(t, 1, 1, &out);
    EXPECT_FLOAT_EQ(out, -1.0f) << "block-compressed images are not read back";
    frame();
}

// A window whose returns to the foreground are counted by the test.
class CountingWindow : public ProcFilterWindow {
public:
    using ProcFilterWindow::ProcFilterWindow;
    // Set directly by the test; a changed value is what the device takes as a return to the
    // foreground.
    int polls = 0;
    int pollCount() override { return polls; }
};

TEST_F(LiveVkDevice, AReturnToTheForegroundRenewsTheSurface) {
    // The fixture's device has to go first: the new one presents to the same window, and Vulkan
    // allows a window only one live swapchain.
    device.reset();
    CountingWindow counting(*window);
    device = gpu::makeVulkanDevice(counting, true, &createError, {});
    ASSERT_TRUE(device) << createError;
    frame();
    // Cleared after a first frame, so the surface message looked for below can only come from the
    // changed poll count.
    clearLog();
    counting.polls = 1;
    // beginFrame alone must notice the new count and renew both surface and swapchain, leaving no
    // rebuild for later; the checks stand before endFrame for that reason.
    device->beginFrame(window->pixelWidth(), window->pixelHeight());
    EXPECT_NE(log().find("vulkan: new window surface"), std::string::npos) << log();
    EXPECT_TRUE(device->swapchain);
    EXPECT_FALSE(device->rebuildSwapchain);
    device->endFrame();
    // Sets the flag by hand to take the lost-surface path without a driver that reports it. The
    // frames after it must recover without an error line.
    device->surfaceLost = true;
    frame();
    frame();
    EXPECT_EQ(device->surfaceCount, 1);
    EXPECT_TRUE(device->swapchain);
    EXPECT_EQ(log().find("[error]"), std::string::npos) << log();
    // The device refers to the local window, which dies at the end of this scope, before the
    // fixture's members. The device therefore has to be destroyed here.
    device.reset();
}

TEST_F(LiveVkDevice, GpuFrameTimeIsMeasuredAfterTheSecondFrame) {
    EXPECT_EQ(device->gpuFrameMs(), -1.0);
    frame();
    // One frame is not enough: its timing is read only when a later frame picks up the finished
    // results.
    EXPECT_EQ(device->gpuFrameMs(), -1.0);
    frame();
    EXPECT_GE(device->gpuFrameMs(), 0.0);
    EXPECT_EQ(device->frameCount, 2u);
}

TEST_F(LiveVkDevice, HundredFramesWithUploads) {
    const unsigned t = device->createTexture(false, 1);
    for (int i = 0; i < 100; ++i) {
        // Allocated 17 wide, so the same pixels are enough for both widths used below.
        auto px = solid(17, 16, 0, 0, static_cast<uint8_t>(i), 255);
        device->beginFrame(window->pixelWidth(), window->pixelHeight());
        // The width alternates between 16 and 17, so every frame replaces the image while earlier
        // frames may still use the old one, and the release list is exercised a hundred times.
        device->textureImage(t, 0, 0, Format::Rgba8, 16 + (i % 2), 16, PixelLayout::Bgra8, px.data(), 0);
        device->beginTextureRead(t, 16, 16);
        device->endFrame();
    }
    std::vector<float> out;
    device->finish();
    EXPECT_TRUE(device->finishTextureRead(t, &out));
    EXPECT_FALSE(device->lost);
    // Failed Vulkan calls are logged as "vulkan: " followed by the function's name, so this prefix
    // catches any of them.
    EXPECT_EQ(log().find("vulkan: vk"), std::string::npos) << log();
}

TEST_F(LiveVkDevice, ResizeRebuildsTheSwapchainQuietly) {
    frame();
    clearLog();
    int x = 0, y = 0, w = 0, h = 0;
    window->position(&x, &y, &w, &h);
    window->place(x, y, 160, 120);
    // The window system applies the new size in its own time, so events are pumped and frames
    // drawn until both swapchain and back buffer have followed, with 50 rounds as the limit.
    for (int i = 0; i < 50 && (device->swapchainExtent.width != 160 || device->backBufferWidth != 160); ++i) {
        std::vector<platform::InputEvent> events;
        window->pollEvents(events);
        frame();
    }
    EXPECT_EQ(window->pixelWidth(), 160);
    EXPECT_EQ(device->swapchainExtent.width, 160u);
    EXPECT_EQ(device->swapchainExtent.height, 120u);
    EXPECT_EQ(device->backBufferWidth, 160u);
    EXPECT_EQ(device->backBufferHeight, 120u);
    EXPECT_EQ(log(), "") << "no message";
}

VKAPI_ATTR VkResult VKAPI_CALL minimisedCaps(VkPhysicalDevice gpu, VkSurfaceKHR surface,
                                             VkSurfaceCapabilitiesKHR* caps);
// Holds the real entry point for minimisedCaps. It must be set before the swap, since the
// replacement calls through it.
PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR gRealCaps = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL minimisedCaps(VkPhysicalDevice gpu, VkSurfaceKHR surface,
                                             VkSurfaceCapabilitiesKHR* caps) {
    VkResult r = gRealCaps(gpu, surface, caps);
    // The real query fills in all other fields, so the zero extent, which is what a minimised
    // window reports, is the only difference.
    caps->currentExtent = {0, 0};
    return r;
}

TEST_F(LiveVkDevice, AZeroExtentCreatesNothingAndDrawsWithoutPresenting) {
    frame();
    device->destroySwapchain();
    device->rebuildSwapchain = true;
    // Saved before the swap; taken afterwards it would point to minimisedCaps itself, which would
    // then call itself without end.
    gRealCaps = render::vk::vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
    {
        VkSwap<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR> swap(render::vk::vkGetPhysicalDeviceSurfaceCapabilitiesKHR,
                                                                   minimisedCaps);
        std::string error;
        // Success without a swapchain: a window with no size is a normal state, not an error, and
        // the device goes on drawing without presenting.
        EXPECT_TRUE(device->createSwapchain(&error)) << error;
        EXPECT_FALSE(device->swapchain);
        const unsigned t = device->createTexture(false, 1);
        auto px = solid(2, 2, 0, 0, 255, 255);
        device->textureImage(t, 0, 0, Format::Rgba8, 2, 2, PixelLayout::Bgra8, px.data(), 0);
        device->beginTextureRead(t, 2, 2);
        // Enough frames for the read recorded above to be submitted and come back, although none
        // of them is presented.
        for (int i = 0; i < 3; ++i) frame();
        EXPECT_FALSE(device->swapchain);
        std::vector<float> out;
        EXPECT_TRUE(device->finishTextureRead(t, &out)) << "the frame was drawn";
    }
    // The swap has ended with the block, so this frame sees the window's real size again.
    frame();
    EXPECT_TRUE(device->swapchain) << "made again once the window has a size";
    EXPECT_EQ(log().find("[error]"), std::string::npos) << log();
}

TEST_F(LiveVkDevice, VsyncAndHdrWishesRebuildOnlyWhenTheyChange) {
    frame();
    // The device starts with vsync on, so this repeats the current wish and must not cause a
    // rebuild.
    device->setVsync(true);
    EXPECT_FALSE(device->rebuildSwapchain);
    device->setVsync(false);
    EXPECT_TRUE(device->rebuildSwapchain);
    frame();
    EXPECT_FALSE(device->rebuildSwapchain);
    // The arguments are HDR on or off, paper white and peak. Going from 200 to 250 in the second
    // changes nothing in the swapchain; going from 1000 to 600 in the third asks for a new one.
    device->setHdr(true, 200, 1000);
    EXPECT_TRUE(device->rebuildSwapchain);
    frame();
    device->setHdr(true, 250, 1000);
    EXPECT_FALSE(device->rebuildSwapchain) << "paper white alone";
    device->setHdr(true, 200, 600);
    EXPECT_TRUE(device->rebuildSwapchain);
    clearLog();
    // The rebuild happens here with HDR still wished for and still not offered, and it must not
    // log that again.
    frame();
    EXPECT_FALSE(device->hdrActive()) << "the display offers no HDR10";
    EXPECT_EQ(log(), "") << "no new not-offered line";
}

TEST_F(LiveVkDevice, FencesWithInvalidHandlesDoNothing) {
    device->signalFence(0, 1);
    device->waitFence(1, 1);
    device->destroyFence(7);
    EXPECT_TRUE(device->pendingWaits.empty());
    void* out = reinterpret_cast<void*>(0x1234);
    // Either answer is accepted. On false the pointer must be left as it was, which the made-up
    // address makes visible.
    bool valid = device->frameQueryState(&out);
    if (!valid) {
        EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
    }
    EXPECT_EQ(device->reservedQueryA(), 0);
    EXPECT_EQ(device->reservedQueryB(), 0);
    frame();
}

// Reports a lost device without submitting anything, so the fence passed in is never signalled.
// VK_ERROR_DEVICE_LOST is the -4 in the expected log line.
VKAPI_ATTR VkResult VKAPI_CALL failingSubmit(VkQueue, uint32_t, const VkSubmitInfo2*, VkFence) {
    return VK_ERROR_DEVICE_LOST;
}

TEST_F(LiveVkDevice, AFailingSubmissionStopsTheDeviceWithoutHanging) {
    frame();
    const auto start = std::chrono::steady_clock::now();
    {
        VkSwap<PFN_vkQueueSubmit2> swap(render::vk::vkQueueSubmit2, failingSubmit);
        // Several frames, because a device that kept waiting on fences of the failed submits would
        // hang only when it came back to an earlier frame.
        for (int i = 0; i < 5; ++i) frame();
        device->finish();
        float out = -1;
        device->readTexture(device->whiteTexture, 1, 1, &out);
        EXPECT_FLOAT_EQ(out, -1.0f) << "a lost device reads nothing";
    }
    EXPECT_TRUE(device->lost);
    const std::string text = log();
    const std::string line = "vulkan: vkQueueSubmit2 failed (VkResult -4); the device is lost, nothing more is submitted";
    const size_t first = text.find(line);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "logged once";
    frame(); // still nothing is submitted with the real entry point back
    // The limit covers the whole test and turns a long wait on an unsignalled fence into a
    // failure.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// A window that names the surface extensions itself and supplies no loader entry, so that the
// device opens the loader on its own even where no driver would let a Vulkan window open.
class OwnLoaderWindow : public ProcFilterWindow {
public:
    using ProcFilterWindow::ProcFilterWindow;
    std::vector<const char*> vulkanInstanceExtensions() override { return {"VK_KHR_surface", "VK_KHR_xlib_surface"}; }
    // Always refuses, so a child using this window gets no further than the surface. The error
    // about the surface therefore proves that loader and instance worked without the window's
    // help.
    bool createVulkanSurface(VkInstance, VkSurfaceKHR*) override { return false; }
    platform::VulkanInstanceLookup vulkanProcAddress() override { return nullptr; }
};

// Creates a device in a child process and prints what the parent checks.
TEST_F(LiveWindowTest, DISABLED_VkChildCreate) {
    // The DISABLED_ prefix keeps this out of normal runs, and the check makes it do nothing when
    // disabled tests are run by hand. Only a child started by the test below does the work.
    if (!isChildProcess()) return;
    const bool ownLoader = std::getenv("VESK_TEST_VK_OWN_LOADER") != nullptr;
    auto d0 = vulkanDesc(64, 64);
    d0.useGl = ownLoader;
    auto inner = openWindow(d0);
    ASSERT_TRUE(inner);
    // Declared after the window it wraps and before the device, so destruction runs device,
    // wrapper, window.
    std::unique_ptr<platform::Window> wrapped;
    if (ownLoader) wrapped = std::make_unique<OwnLoaderWindow>(*inner);
    platform::Window* w = ownLoader ? wrapped.get() : inner.get();
    std::string error;
    const char* cache = std::getenv("VESK_TEST_VK_CACHE");
    auto d = gpu::makeVulkanDevice(*w, true, &error, cache ? cache : "");
    // Printed before the early return, so the parent can read the reason when creation fails. The
    // leading newline starts a line of its own after the test runner's output.
    std::printf("\nerror=%s\n", error.c_str());
    if (!d) return;
    std::printf("cache=%s validation=%d push=%d bc=%d\n", d->cacheFolder.string().c_str(), d->validationLayer,
                d->pushDescriptors, d->bcTextures);
    const unsigned t = d->createTexture(false, 1);
    auto block = redDxt5Block();
    d->textureImage(t, 0, 0, Format::Dxt5, 4, 4, PixelLayout::Compressed, block.data(), block.size());
    float out = -1;
    d->readTexture(t, 1, 1, &out);
    // With BC support the texture keeps format 5 and cannot be read back, so red stays -1; without
    // it the block is decoded to format 1 and red reads 1.
    std::printf("dxt5 format=%d red=%.3f\n", d->textures[t].format, out);
    d->beginFrame(64, 64);
    d->endFrame();
}

// One run of the child: the environment it gets, texts that must be in its standard output and
// error, and texts its error output must not have.
struct ChildCase {
    const char* what;
    std::map<std::string, std::optional<std::string>> env;
    std::vector<std::string> outHas;
    std::vector<std::string> errHas;
    std::vector<std::string> errLacks;
};

TEST_F(LiveVkDevice, SwitchesAndDriversInChildProcesses) {
    const char* icd = std::getenv("VK_ICD_FILENAMES");
    const std::string intel = "/usr/share/vulkan/icd.d/intel_icd.x86_64.json";
    const std::string cacheHere = (tmp / "child-cache").string();
    // The rows pin how values are read. An empty VESK_VK_NO_PUSH still counts as set,
    // VESK_VK_VALIDATION=true does not turn validation on, and only "0" switches the cache off,
    // while "00" keeps it. The space after a cache path marks where it ends, so "cache= " matches
    // only an empty one.
    const std::vector<ChildCase> cases = {
        {"the device opens the loader itself", {{"VESK_TEST_VK_OWN_LOADER", "1"}},
         {"error=the window could not make a Vulkan surface\n"}, {}, {}},
        {"defaults", {}, {"error=\n", "cache=" + cacheHere + " validation=1", "bc=1", "dxt5 format=5 red=-1.000"}, {},
         {"no push descriptors", "no BC"}},
        {"empty VESK_VK_NO_PUSH", {{"VESK_VK_NO_PUSH", ""}}, {"push=0"},
         {"vulkan: no push descriptors, descriptor sets per draw"}, {}},
        {"VESK_VK_NO_BC", {{"VESK_VK_NO_BC", "1"}}, {"bc=0", "dxt5 format=1 red=1.000"},
         {"vulkan: no BC texture compression, DXT textures are decoded to RGBA8"}, {}},
        {"VESK_VK_VALIDATION=true", {{"VESK_VK_VALIDATION", "true"}}, {"validation=0"}, {}, {}},
        {"VESK_VK_CACHE=00", {{"VESK_VK_CACHE", "00"}}, {"cache=" + cacheHere + " "}, {}, {}},
        {"VESK_VK_CACHE=0", {{"VESK_VK_CACHE", "0"}}, {"cache= "}, {}, {}},
        {"missing driver file",
         {{"VK_DRIVER_FILES", "/nonexistent/driver.json"},
          {"VK_ICD_FILENAMES", "/nonexistent/driver.json"},
          {"VESK_TEST_VK_OWN_LOADER", "1"}},
         {"error=vkCreateInstance failed (VkResult -9)\n"}, {}, {"vulkan: Vulkan"}},
        {"the Intel driver finds no GPU", {{"VK_DRIVER_FILES", intel}, {"VK_ICD_FILENAMES", intel}},
         {"error=no GPU with Vulkan\n"}, {}, {"vulkan: Vulkan"}},
    };
    for (const ChildCase& c : cases) {
        ChildOptions o;
        o.env = c.env;
        o.env["VESK_TEST_VK_CACHE"] = cacheHere;
        // Hands the parent's driver choice to the child, except where a case names its own driver
        // file, which must win.
        if (icd && !o.env.count("VK_DRIVER_FILES")) o.env["VK_DRIVER_FILES"] = icd;
        const ChildResult r = runTestInChild("LiveWindowTest.DISABLED_VkChildCreate", o);
        // A failed device creation still exits with 0, since the child prints the error and
        // returns; another code means a crash or a failed check.
        EXPECT_EQ(r.exitCode, 0) << c.what << "\n" << r.err << r.out;
        for (const std::string& s : c.outHas) EXPECT_NE(r.out.find(s), std::string::npos) << c.what << ": " << s << "\n" << r.out;
        for (const std::string& s : c.errHas) EXPECT_NE(r.err.find(s), std::string::npos) << c.what << ": " << s << "\n" << r.err;
        for (const std::string& s : c.errLacks) EXPECT_EQ(r.err.find(s), std::string::npos) << c.what << ": " << s;
        // Checked for every case, including those where creation fails: no validation message may
        // turn up in the child's standard output.
        EXPECT_EQ(r.out.find("Validation"), std::string::npos) << c.what << "\n" << r.out;
    }
}

} // namespace
} // namespace vesk::test
