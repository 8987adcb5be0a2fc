// Upscaling and frame generation of the Vulkan device on lavapipe. This build has no upscaling
// kit, so the device offers neither; with a double kit installed (upscale: a blit into the
// output; frame generation: a copy of the back buffer) the whole frame-generation path runs:
// the branch of endFrame, the present thread with its pacing, and the frame dumps.
#include "render/gpu/vk/fsr.h"
#include "tests/render/device_draws.h"
#include "tests/render/live_vk.h"
#include "tests/support/child_process.h"

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace vesk::test {
namespace {

namespace gpu = render::gpu;
namespace fsr = render::fsr;
using gpu::Format;
using gpu::PixelLayout;
using Clock = std::chrono::steady_clock;

class DoubleKit : public fsr::Kit {
public:
    int upscalersMade = 0, frameGenerationsMade = 0;
    std::vector<bool> upscaleResets, generationResets;
    std::vector<uint64_t> frameIndices;

    int createUpscaler(const fsr::VulkanContext&, uint32_t, uint32_t, uint32_t, uint32_t) override {
        ++upscalersMade;
        return 0;
    }
    int dispatchUpscale(VkCommandBuffer cb, const fsr::UpscaleDesc& d, bool reset) override {
        upscaleResets.push_back(reset);
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.srcOffsets[1] = {int32_t(d.color.width), int32_t(d.color.height), 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.dstOffsets[1] = {int32_t(d.output.width), int32_t(d.output.height), 1};
        render::vk::vkCmdBlitImage(cb, d.color.image, VK_IMAGE_LAYOUT_GENERAL, d.output.image,
                                   VK_IMAGE_LAYOUT_GENERAL, 1, &blit, VK_FILTER_LINEAR);
        return 0;
    }
    void destroyUpscaler() override {}
    int createFrameGeneration(VkFormat, bool, uint32_t, uint32_t, uint32_t, uint32_t) override {
        ++frameGenerationsMade;
        return 0;
    }
    int dispatchFrameGeneration(VkCommandBuffer cb, const fsr::FrameGenDesc& d, bool reset,
                                const fsr::UpscaleDesc&) override {
        generationResets.push_back(reset);
        frameIndices.push_back(d.frameIndex);
        VkImageCopy copy{};
        copy.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.extent = {d.displayWidth, d.displayHeight, 1};
        render::vk::vkCmdCopyImage(cb, d.backBuffer.image, VK_IMAGE_LAYOUT_GENERAL, d.output.image,
                                   VK_IMAGE_LAYOUT_GENERAL, 1, &copy);
        return 0;
    }
    void destroyFrameGeneration() override {}
    unsigned jitterPhaseCount(unsigned renderWidth, unsigned displayWidth) override {
        return 8 * displayWidth / renderWidth;
    }
    void jitterOffset(unsigned phase, unsigned, float* x, float* y) override {
        *x = 0.25f * phase;
        *y = -0.25f * phase;
    }
};

std::atomic<int> gPresents{0};
PFN_vkQueuePresentKHR gRealPresent = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL countingPresent(VkQueue q, const VkPresentInfoKHR* info) {
    gPresents += static_cast<int>(info->swapchainCount);
    return gRealPresent(q, info);
}

// The present thread's fences never signal; the test's own waits go to the driver.
std::atomic<uint64_t> gLongestWait{0};
std::thread::id gTestThread;
PFN_vkWaitForFences gRealWait = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL fenceNeverSignals(VkDevice d, uint32_t n, const VkFence* f, VkBool32 all,
                                                 uint64_t timeout) {
    if (std::this_thread::get_id() == gTestThread) return gRealWait(d, n, f, all, timeout);
    uint64_t seen = gLongestWait;
    while (timeout > seen && !gLongestWait.compare_exchange_weak(seen, timeout)) {
    }
    return VK_TIMEOUT;
}

// The Vulkan device without a kit: what this build ships.
using LiveVkNoKit = LiveVk;

TEST_F(LiveVkNoKit, OffersNoUpscalingAndRecordsNothing) {
    EXPECT_EQ(device->capsText().find("FSR"), std::string::npos) << device->capsText();
    EXPECT_FALSE(device->fsrAvailable());
    EXPECT_FALSE(device->frameGenActive());
    float x = 5, y = 5;
    device->fsrJitter(3, 1280, 2560, &x, &y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    const unsigned t = device->createTexture(false, 1);
    device->textureImage(t, 0, 0, Format::Rgba16F, 8, 8, PixelLayout::FromFormat, nullptr, 0);
    device->bindFramebuffer(0);
    device->clear(true, false, 0, 0, 0, 1, 1);
    const int open = device->openPass;
    ASSERT_EQ(open, 0) << "the clear opened rendering on the back buffer";
    gpu::Device::FsrRequest r;
    r.color = r.depth = r.motion = r.output = t;
    EXPECT_FALSE(device->fsrUpscale(r));
    EXPECT_EQ(device->openPass, open) << "the open rendering was not ended: nothing was recorded";
    device->setFrameGen(true);
    frame();
    EXPECT_EQ(device->fgSubmitted, 0u);
    EXPECT_FALSE(device->presentThread.joinable()) << "no present thread without a kit";
}

class LiveVkFrameGen : public LiveVk {
protected:
    static constexpr int kWidth = 96, kHeight = 64; // the fixture's window

    void SetUp() override {
        fsr::setKit(&kit);
        LiveVk::SetUp();
        if (HasFatalFailure()) return;
        color = texture(Format::Rgba8, kWidth / 2, kHeight / 2);
        depth = texture(Format::Depth24, kWidth / 2, kHeight / 2);
        motion = texture(Format::Rgba16F, kWidth / 2, kHeight / 2);
        output = texture(Format::Rgba16F, kWidth, kHeight);
        picture = texture(Format::Rgba8, kWidth, kHeight);
        pictureFb = device->createFramebuffer(picture, 0);
    }
    void TearDown() override {
        LiveVk::TearDown();
        fsr::setKit(nullptr);
    }
    unsigned texture(Format format, int width, int height) {
        const unsigned t = device->createTexture(false, 1);
        device->textureImage(t, 0, 0, format, width, height, PixelLayout::FromFormat, nullptr, 0);
        return t;
    }
    // The picture of frame `n`: red = 2x, green = 3y, blue = n, as B, G, R, A bytes.
    static std::vector<uint8_t> pictureBytes(int n) {
        std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &bytes[(size_t(y) * kWidth + x) * 4];
                p[0] = uint8_t(n);
                p[1] = uint8_t(3 * y);
                p[2] = uint8_t(2 * x);
                p[3] = 255;
            }
        return bytes;
    }
    // One frame showing picture `n`, with an upscale of `renderWidth` (0: none) and the
    // upscaled output as frame-generation source when `source` holds.
    void drawFrame(int n, int renderWidth = kWidth / 2, bool source = true) {
        device->beginFrame(kWidth, kHeight);
        const std::vector<uint8_t> bytes = pictureBytes(n);
        device->textureSubImage(picture, 0, 0, 0, kWidth, kHeight, PixelLayout::Bgra8, bytes.data());
        device->blitFramebuffer(pictureFb, 0, 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, true, false);
        if (renderWidth) {
            gpu::Device::FsrRequest r;
            r.color = color;
            r.depth = depth;
            r.motion = motion;
            r.output = output | 0x80000000u; // bit 31 is ignored
            r.renderWidth = static_cast<uint32_t>(renderWidth);
            r.renderHeight = kHeight / 2;
            r.displayWidth = kWidth;
            r.displayHeight = kHeight;
            EXPECT_TRUE(device->fsrUpscale(r));
        }
        if (source) device->setFrameGenSource(static_cast<int>(output));
        device->endFrame();
    }
    // The present thread's clock stands still at `origin`; its sleeps are recorded and wait
    // for `open`.
    void holdClock() {
        device->presentClock.now = [this] { return origin; };
        device->presentClock.sleepUntil = [this](Clock::time_point t) {
            std::unique_lock<std::mutex> lock(gateMutex);
            sleeps.push_back(t);
            gateCv.wait(lock, [this] { return open; });
        };
    }
    void openGate() {
        {
            std::lock_guard<std::mutex> lock(gateMutex);
            open = true;
        }
        gateCv.notify_all();
    }
    size_t queued() {
        std::lock_guard<std::mutex> lock(device->presentMutex);
        return device->presentQueue.size();
    }

    DoubleKit kit;
    unsigned color = 0, depth = 0, motion = 0, output = 0, picture = 0, pictureFb = 0;
    Clock::time_point origin = Clock::now();
    std::mutex gateMutex;
    std::condition_variable gateCv;
    bool open = true;
    std::vector<Clock::time_point> sleeps;
};

TEST_F(LiveVkFrameGen, TheKitMakesUpscalingAndGenerationAvailable) {
    EXPECT_NE(device->capsText().find(" / FSR 3.1"), std::string::npos) << device->capsText();
    EXPECT_TRUE(device->fsrAvailable());
    EXPECT_TRUE(device->frameGenActive()) << "lavapipe offers storage images in both back-buffer formats";
    EXPECT_TRUE(device->presentThread.joinable());
    // Jitter: the kit's phase count for the ratio; index 0 and index = count give one offset.
    float x0 = 1, y0 = 1, x16 = 0, y16 = 0, x3 = 0, y3 = 0;
    device->fsrJitter(0, 1280, 2560, &x0, &y0);
    device->fsrJitter(16, 1280, 2560, &x16, &y16);
    device->fsrJitter(3, 1280, 2560, &x3, &y3);
    EXPECT_EQ(x0, 0.0f);
    EXPECT_EQ(x16, x0);
    EXPECT_EQ(y16, y0);
    EXPECT_EQ(x3, 0.75f);
    EXPECT_EQ(y3, -0.75f);
    // An output without storage usage is refused before the kit is called.
    gpu::Device::FsrRequest r;
    r.color = color;
    r.depth = depth;
    r.motion = motion;
    r.output = picture;
    r.renderWidth = kWidth / 2;
    r.renderHeight = kHeight / 2;
    r.displayWidth = kWidth;
    r.displayHeight = kHeight;
    EXPECT_FALSE(device->fsrUpscale(r));
    EXPECT_EQ(kit.upscalersMade, 0);
    frame();
}

TEST_F(LiveVkFrameGen, FramesWithoutUpscaleOrSourceArePresentedNormallyAndResetTheNext) {
    device->setFrameGen(true);
    EXPECT_NE(log().find("[info] vulkan: frame generation on"), std::string::npos);
    struct Step {
        const char* what;
        int renderWidth;
        bool source;
        uint64_t submitted; // fgSubmitted after the frame
    } steps[] = {
        {"first generation", kWidth / 2, true, 1},
        {"second generation", kWidth / 2, true, 2},
        {"no upscale", 0, true, 2},
        {"after a normal frame", kWidth / 2, true, 3},
        {"no source texture", kWidth / 2, false, 3},
        {"after a normal frame again", kWidth / 2, true, 4},
    };
    for (const Step& s : steps) {
        drawFrame(1, s.renderWidth, s.source);
        EXPECT_EQ(device->fgSubmitted, s.submitted) << s.what;
        EXPECT_EQ(device->fsrUpscaledThisFrame, false) << s.what;
        EXPECT_EQ(device->frameGenSource, 0u) << s.what;
    }
    EXPECT_EQ(kit.generationResets, (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(kit.frameIndices, (std::vector<uint64_t>{1, 2, 3, 4}));
    device->setFrameGen(false);
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(device->presentedGeneration, 4u);
}

TEST_F(LiveVkFrameGen, APendingPopoutPresentDisablesGenerationForThatFrame) {
    auto pop = openWindow(vulkanDesc(32, 32));
    const unsigned handle = device->attachPopout(pop.get());
    ASSERT_NE(handle, 0u);
    device->setFrameGen(true);
    drawFrame(1);
    EXPECT_EQ(device->fgSubmitted, 1u);
    device->beginFrame(kWidth, kHeight);
    device->presentPopout(handle, pictureFb, kWidth, kHeight);
    ASSERT_TRUE(device->popouts[0]->pending);
    device->setFrameGenSource(static_cast<int>(output));
    device->endFrame();
    EXPECT_EQ(device->fgSubmitted, 1u) << "presented with the pop-out";
    EXPECT_FALSE(device->popouts[0]->pending);
    drawFrame(2);
    EXPECT_EQ(device->fgSubmitted, 2u) << "only that frame";
    EXPECT_EQ(kit.generationResets, (std::vector<bool>{true, true}));
    device->setFrameGen(false);
}

TEST_F(LiveVkFrameGen, TheRealFrameIsPresentedHalfAnIntervalAfterQueuing) {
    holdClock();
    gRealPresent = render::vk::vkQueuePresentKHR;
    gPresents = 0;
    VkSwap<PFN_vkQueuePresentKHR> swap(render::vk::vkQueuePresentKHR, countingPresent);
    device->setFrameGen(true);
    device->lastFrameEnd = {};
    device->realFrameMs = 16.7;
    drawFrame(1);
    device->setFrameGen(false);
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(sleeps[0] - origin).count(), 8350);
    EXPECT_EQ(gPresents, 2) << "the generated frame, then the real one";
    EXPECT_NE(log().find("[info] vulkan: frame generation: 1 generated frames, real frames 16.7 ms apart"),
              std::string::npos)
        << log();
}

TEST_F(LiveVkFrameGen, TurningGenerationOffWaitsForBothQueuedJobs) {
    open = false;
    holdClock();
    device->setFrameGen(true);
    drawFrame(1);
    drawFrame(2);
    EXPECT_EQ(device->fgSubmitted, 2u);
    std::atomic<bool> released{false};
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        released = true;
        openGate();
    });
    device->setFrameGen(false);
    EXPECT_TRUE(released) << "returned while jobs were queued";
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(device->presentedGeneration, 2u);
    opener.join();
    EXPECT_NE(log().find("[info] vulkan: frame generation off"), std::string::npos);
}

TEST_F(LiveVkFrameGen, TheProgressLineIsLoggedForGenerationOneAndEveryThousandth) {
    device->setFrameGen(true);
    drawFrame(1);
    drawFrame(2);
    device->setFrameGen(false);
    {
        std::lock_guard<std::mutex> lock(device->presentMutex);
        device->presentedGeneration = 999;
    }
    device->fgSubmitted = 999;
    device->setFrameGen(true);
    drawFrame(3);
    device->setFrameGen(false);
    const std::string text = log();
    EXPECT_NE(text.find("vulkan: frame generation: 1 generated frames"), std::string::npos) << text;
    EXPECT_EQ(text.find("vulkan: frame generation: 2 generated frames"), std::string::npos) << text;
    EXPECT_NE(text.find("vulkan: frame generation: 1000 generated frames"), std::string::npos) << text;
}

TEST_F(LiveVkFrameGen, ARenderSizeChangeRecreatesTheContextsAndResets) {
    device->setFrameGen(true);
    drawFrame(1, kWidth / 2);
    drawFrame(2, kWidth / 2);
    drawFrame(3, kWidth / 4);
    drawFrame(4, kWidth / 4);
    device->setFrameGen(false);
    EXPECT_EQ(kit.upscalersMade, 2);
    EXPECT_EQ(kit.frameGenerationsMade, 2);
    EXPECT_EQ(kit.upscaleResets, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(kit.generationResets, (std::vector<bool>{true, false, true, false}));
    const std::string text = log();
    EXPECT_NE(text.find("[info] fsr: FSR 3.1 upscaler 48x32 -> 96x64"), std::string::npos) << text;
    EXPECT_NE(text.find("[info] fsr: FSR 3.1 upscaler 24x32 -> 96x64"), std::string::npos) << text;
    EXPECT_NE(text.find("[info] fsr: FSR 3 frame generation 96x64 (render 24x32)"), std::string::npos) << text;
}

TEST_F(LiveVkFrameGen, TeardownWithQueuedJobsPresentsEachOnce) {
    open = false;
    holdClock();
    gRealPresent = render::vk::vkQueuePresentKHR;
    gPresents = 0;
    VkSwap<PFN_vkQueuePresentKHR> swap(render::vk::vkQueuePresentKHR, countingPresent);
    device->setFrameGen(true);
    drawFrame(1);
    drawFrame(2);
    EXPECT_EQ(queued(), 2u);
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        openGate();
    });
    device.reset();
    opener.join();
    EXPECT_EQ(gPresents, 4) << "two jobs, two presents each, none twice";
}

TEST_F(LiveVkFrameGen, APresentWhoseFenceNeverSignalsIsDroppedWithinItsBound) {
    device->fenceTimeoutNs = 2'000'000'000;
    device->setFrameGen(true);
    drawFrame(1);
    device->finish();
    // Frame 1's presents done before the calls are swapped: else the present thread, still on
    // them, may meet the swapped calls half-way (a real fence wait, a counted present).
    device->drainPresentQueue();
    ASSERT_EQ(device->presentedGeneration, 1u);
    gRealPresent = render::vk::vkQueuePresentKHR;
    gPresents = 0;
    gLongestWait = 0;
    gTestThread = std::this_thread::get_id();
    gRealWait = render::vk::vkWaitForFences;
    {
        VkSwap<PFN_vkQueuePresentKHR> presents(render::vk::vkQueuePresentKHR, countingPresent);
        VkSwap<PFN_vkWaitForFences> waits(render::vk::vkWaitForFences, fenceNeverSignals);
        drawFrame(2);
        device->setFrameGen(false); // returns: the job was dropped
    }
    EXPECT_EQ(gPresents, 0);
    EXPECT_EQ(device->presentedGeneration, 2u);
    EXPECT_GT(gLongestWait.load(), 0u);
    EXPECT_LE(gLongestWait.load(), 2'000'000'000u) << "every wait is bounded";
}

// Child body: two dumped generations under VESK_FG_DUMP=120.
TEST_F(LiveVkFrameGen, DISABLED_ChildDumps) {
    if (!isChildProcess()) return;
    device->setFrameGen(true);
    device->generatedFrames = 119;
    drawFrame(7);
    drawFrame(8);
    drawFrame(9);
    device->setFrameGen(false);
    const std::filesystem::path folder = tmp / "cache" / "frame-dumps";
    const std::string header = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    for (int n : {120, 121}) {
        const std::vector<uint8_t> drawn = pictureBytes(n - 113);
        for (const char* kind : {"-gen.ppm", "-real.ppm"}) {
            const std::string name = "fg-" + std::to_string(n) + kind;
            std::ifstream f(folder / name, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
            ASSERT_EQ(bytes.size(), header.size() + size_t(kWidth) * kHeight * 3) << name;
            EXPECT_EQ(bytes.substr(0, header.size()), header) << name;
            bool same = true;
            for (int r = 0; r < kHeight && same; ++r)
                for (int x = 0; x < kWidth && same; ++x) {
                    const uint8_t* want = &drawn[(size_t(kHeight - 1 - r) * kWidth + x) * 4];
                    const char* got = &bytes[header.size() + (size_t(r) * kWidth + x) * 3];
                    same = uint8_t(got[0]) == want[2] && uint8_t(got[1]) == want[1] && uint8_t(got[2]) == want[0];
                    EXPECT_TRUE(same) << name << " row " << r << " x " << x;
                }
        }
        EXPECT_NE(log().find("[info] vulkan: frame generation dump fg-" + std::to_string(n) + "-real.ppm"),
                  std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "fg-122-gen.ppm"));
    EXPECT_FALSE(std::filesystem::exists(folder / "fg-119-gen.ppm"));
    std::printf("dumps checked\n");
}

TEST_F(LiveVkFrameGen, DumpsGoBelowTheCacheFolderForTwoGenerations) {
    TempDir cwd;
    ChildOptions o;
    o.env["VESK_FG_DUMP"] = "120";
    o.cwd = cwd.path().string();
    const ChildResult r = runTestInChild("LiveVkFrameGen.DISABLED_ChildDumps", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("dumps checked"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << "nothing in the working folder";
}

} // namespace
} // namespace vesk::test
