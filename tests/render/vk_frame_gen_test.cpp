// Upscaling and frame generation of the Vulkan device on lavapipe. This build has no upscaling
// kit, so the device offers neither; with a double kit installed (upscale: a blit into the
// output; frame generation: a copy of the back buffer) the whole frame-generation path runs:
// the branch of endFrame, the present thread with its pacing, and the frame dumps.
#include "render/gpu/vk/fsr.h"
#include "tests/render/device_draws.h"
#include "tests/render/double_kit.h"
#include "tests/render/live_vk.h"
#include "tests/support/child_process.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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

// Counts swapchains handed to the driver, not calls: one vkQueuePresentKHR with two swapchains
// adds 2. It is atomic because the present thread raises it while the test thread reads it.
std::atomic<int> gPresents{0};
// Has to hold the driver's entry before countingPresent is swapped in, since a present arriving
// earlier would call through null.
PFN_vkQueuePresentKHR gRealPresent = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL countingPresent(VkQueue q, const VkPresentInfoKHR* info) {
    gPresents += static_cast<int>(info->swapchainCount);
    return gRealPresent(q, info);
}

// The present thread's fences never signal; the test's own waits go to the driver.
std::atomic<uint64_t> gLongestWait{0};
// Set before fenceNeverSignals is swapped in. The replacement compares against it to tell the
// test's own waits from those of the present thread.
std::thread::id gTestThread;
PFN_vkWaitForFences gRealWait = nullptr;
// Returns VK_TIMEOUT at once without sleeping, so a bound of two seconds costs the test no time.
// The timeout that was asked for is kept as a running maximum.
VKAPI_ATTR VkResult VKAPI_CALL fenceNeverSignals(VkDevice d, uint32_t n, const VkFence* f, VkBool32 all,
                                                 uint64_t timeout) {
    if (std::this_thread::get_id() == gTestThread) return gRealWait(d, n, f, all, timeout);
    uint64_t seen = gLongestWait;
    // A failed exchange reloads `seen`, so the loop ends when the store succeeds or another thread
    // has stored a value at least as large. With 5 stored and a timeout of 9, 9 is written; a
    // following 7 leaves it alone.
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
    // Both start at 5, so the zeros expected below show that fsrJitter wrote them and did not
    // merely return.
    float x = 5, y = 5;
    device->fsrJitter(3, 1280, 2560, &x, &y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    const unsigned t = device->createTexture(false, 1);
    device->textureImage(t, 0, 0, Format::Rgba16F, 8, 8, PixelLayout::FromFormat, nullptr, 0);
    device->bindFramebuffer(0);
    device->clear(true, false, 0, 0, 0, 1, 1);
    // Kept for the comparison after the refused upscale: an upscale that recorded commands would
    // have to end this rendering first, which would change openPass.
    const int open = device->openPass;
    ASSERT_EQ(open, 0) << "the clear opened rendering on the back buffer";
    gpu::Device::FsrRequest r;
    r.color = r.depth = r.motion = r.output = t;
    EXPECT_FALSE(device->fsrUpscale(r));
    EXPECT_EQ(device->openPass, open) << "the open rendering was not ended: nothing was recorded";
    // Asking for generation without a kit has to be harmless: the frame takes the normal path, no
    // generation is submitted and no thread is started.
    device->setFrameGen(true);
    frame();
    EXPECT_EQ(device->fgSubmitted, 0u);
    EXPECT_FALSE(device->presentThread.joinable()) << "no present thread without a kit";
}

// Runs the device with the double kit. The tests draw through drawFrame and read the kit's
// counters and the device's own fields; holdClock and openGate control when the present thread may
// go on. Results of that thread are read after setFrameGen(false) or a drain, which wait for the
// queue.
class LiveVkFrameGen : public LiveVk {
protected:
    static constexpr int kWidth = 96, kHeight = 64; // the fixture's window

    void SetUp() override {
        // The kit has to be in place before the base fixture sets up the device, because what the
        // device offers depends on it.
        fsr::setKit(&kit);
        LiveVk::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // texture calls below would run on a device that may not exist.
        if (HasFatalFailure()) return;
        // The upscaler's inputs are half the window, 48x32, and its output is the full 96x64.
        // `picture` is the 8-bit texture that one test passes as an output in order to have it
        // refused.
        color = texture(Format::Rgba8, kWidth / 2, kHeight / 2);
        depth = texture(Format::Depth24, kWidth / 2, kHeight / 2);
        motion = texture(Format::Rgba16F, kWidth / 2, kHeight / 2);
        output = texture(Format::Rgba16F, kWidth, kHeight);
        picture = texture(Format::Rgba8, kWidth, kHeight);
        pictureFb = device->createFramebuffer(picture, 0);
    }
    void TearDown() override {
        // The reverse order of SetUp: the base fixture is taken down while the kit is still
        // installed. The pointer is then cleared because it refers to a member that dies with this
        // fixture.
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
                // No coordinate wraps its byte: red reaches at most 2 * 95 = 190 and green 3 * 63
                // = 189. `n` has to stay below 256 for frames to remain distinguishable in blue.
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
        // The upload and the blit put the picture into the back buffer itself. The upscale below
        // works on separate textures, so the visible picture does not depend on it.
        device->textureSubImage(picture, 0, 0, 0, kWidth, kHeight, PixelLayout::Bgra8, bytes.data());
        device->blitFramebuffer(pictureFb, 0, 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, true, false);
        // Only the width varies between callers; the height stays 32. Passing kWidth / 4 therefore
        // gives a render size of 24x32, which is enough to count as a new size.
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
        // Needed in each frame that is to be generated, because endFrame resets the source to 0.
        if (source) device->setFrameGenSource(static_cast<int>(output));
        device->endFrame();
    }
    // The present thread's clock stands still at `origin`; its sleeps are recorded and wait
    // for `open`.
    void holdClock() {
        // Both lambdas run on the present thread, so tests install them before the first frame is
        // queued.
        device->presentClock.now = [this] { return origin; };
        device->presentClock.sleepUntil = [this](Clock::time_point t) {
            std::unique_lock<std::mutex> lock(gateMutex);
            sleeps.push_back(t);
            // The predicate makes this return at once when the gate is already open, so an open
            // gate only records the requested time. While it waits, the mutex is released and
            // openGate can take it.
            gateCv.wait(lock, [this] { return open; });
        };
    }
    void openGate() {
        {
            // The flag changes under the mutex, so a present thread that has just found the gate
            // closed cannot miss the notification before it starts to wait.
            std::lock_guard<std::mutex> lock(gateMutex);
            open = true;
        }
        gateCv.notify_all();
    }
    size_t queued() {
        // The present thread works on the same queue, so even reading its size needs the lock.
        std::lock_guard<std::mutex> lock(device->presentMutex);
        return device->presentQueue.size();
    }

    DoubleKit kit;
    unsigned color = 0, depth = 0, motion = 0, output = 0, picture = 0, pictureFb = 0;
    Clock::time_point origin = Clock::now();
    std::mutex gateMutex;
    std::condition_variable gateCv;
    // Open by default, so holdClock alone does not block. Tests that want a blocked present thread
    // clear it before holdClock, when no other thread reads it yet.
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
    // The pairs compared below start at different values, 1 and 0, so an fsrJitter that left its
    // outputs untouched would fail the comparisons. Index 16 comes round to index 0, as this ratio
    // has 16 phases.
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
    // A zero count shows that the device itself refused the request, before any upscaler was made.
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
    // fgSubmitted is cumulative, so a frame that lacks its upscale or its source shows as an
    // unchanged number: 1, 2, 2, 3, 3, 4.
    for (const Step& s : steps) {
        drawFrame(1, s.renderWidth, s.source);
        EXPECT_EQ(device->fgSubmitted, s.submitted) << s.what;
        // Checked after both kinds of frame: endFrame clears the per-frame state on the normal
        // path too, so an upscale or source cannot carry over into the next frame.
        EXPECT_EQ(device->fsrUpscaledThisFrame, false) << s.what;
        EXPECT_EQ(device->frameGenSource, 0u) << s.what;
    }
    // Six frames give four entries, as the two normal ones do not reach the kit. Each generation
    // after a normal frame resets, because its predecessor is not the frame shown last. The
    // indices still run on without a gap.
    EXPECT_EQ(kit.generationResets, (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(kit.frameIndices, (std::vector<uint64_t>{1, 2, 3, 4}));
    // Waits until the queued jobs are presented, which makes the two reads below final.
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
    // Two entries for three frames: the frame with the pop-out did not reach the kit, so the frame
    // after it starts with a reset.
    EXPECT_EQ(kit.generationResets, (std::vector<bool>{true, true}));
    device->setFrameGen(false);
}

TEST_F(LiveVkFrameGen, TheRealFrameIsPresentedHalfAnIntervalAfterQueuing) {
    holdClock();
    gRealPresent = render::vk::vkQueuePresentKHR;
    gPresents = 0;
    VkSwap<PFN_vkQueuePresentKHR> swap(render::vk::vkQueuePresentKHR, countingPresent);
    device->setFrameGen(true);
    // With no earlier frame end to measure from, the interval set on the next line is the one that
    // paces this frame.
    device->lastFrameEnd = {};
    device->realFrameMs = 16.7;
    drawFrame(1);
    // Waits for the job, so `sleeps` can then be read without its mutex.
    device->setFrameGen(false);
    ASSERT_EQ(sleeps.size(), 1u);
    // Half of 16.7 ms is 8.35 ms, or 8350 microseconds. The clock stands still at `origin`, so the
    // difference is exact and does not depend on the machine's speed.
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
        // Set before the gate opens: if setFrameGen(false) came back early, the flag would still
        // be false when it is checked.
        released = true;
        openGate();
    });
    // Blocks here, since the present thread is held at the closed gate until `opener` lets it go.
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
        // Moved to 999 while the queue is empty, together with fgSubmitted below, so the two
        // counters agree as they do after any drain. The next frame is then generation 1000
        // without a thousand frames being drawn.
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
    // Frames 1 and 2 render at 48x32, frames 3 and 4 at 24x32. The first frame at each size resets
    // and the second continues, for the upscaler and the generation alike.
    EXPECT_EQ(kit.upscaleResets, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(kit.generationResets, (std::vector<bool>{true, false, true, false}));
    const std::string text = log();
    EXPECT_NE(text.find("[info] fsr: FSR 3.1 upscaler 48x32 -> 96x64"), std::string::npos) << text;
    EXPECT_NE(text.find("[info] fsr: FSR 3.1 upscaler 24x32 -> 96x64"), std::string::npos) << text;
    EXPECT_NE(text.find("[info] fsr: FSR 3 frame generation 96x64 (render 24x32)"), std::string::npos) << text;
}

TEST_F(LiveVkFrameGen, ABackBufferOfAnotherSizeThanTheUpscalersOutputGetsNoGeneratedFrame) {
    // 192x128, twice the back buffer in both directions. The upscale itself is valid and succeeds;
    // only the generation that follows has to be refused.
    const unsigned wide = texture(Format::Rgba16F, 2 * kWidth, 2 * kHeight);
    device->setFrameGen(true);
    device->beginFrame(kWidth, kHeight);
    gpu::Device::FsrRequest r;
    r.color = color;
    r.depth = depth;
    r.motion = motion;
    r.output = wide;
    r.renderWidth = kWidth / 2;
    r.renderHeight = kHeight / 2;
    r.displayWidth = 2 * kWidth;
    r.displayHeight = 2 * kHeight;
    EXPECT_TRUE(device->fsrUpscale(r));
    device->setFrameGenSource(static_cast<int>(output)); // of the back buffer's size
    device->endFrame();
    EXPECT_EQ(device->fgSubmitted, 0u);
    // The sizes are compared before any context is made, so the refusal leaves nothing to destroy.
    EXPECT_EQ(kit.opticalFlowsMade, 0);
    EXPECT_NE(log().find("[error] fsr: frame generation: the display size differs from the upscaler's output\n"),
              std::string::npos)
        << log();
    drawFrame(2);
    EXPECT_EQ(device->fgSubmitted, 1u) << "an upscale to the back buffer's size is generated again";
    device->setFrameGen(false);
}

std::atomic<int> gIdleWaits{0};
PFN_vkDeviceWaitIdle gRealIdle = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL countingIdle(VkDevice d) {
    ++gIdleWaits;
    return gRealIdle(d);
}

TEST_F(LiveVkFrameGen, SwitchingHdrOnWaitsForTheDeviceAndRemakesGenerationForHdr) {
    device->setFrameGen(true);
    drawFrame(1);
    ASSERT_EQ(kit.interpolationsMade.size(), 1u);
    EXPECT_FALSE(kit.interpolationsMade[0].second);
    // The swap goes into the function table of the fsr code, so only idle waits made through that
    // table are counted.
    fsr::VulkanFunctions& vulkan = fsr::vulkanFunctions();
    ASSERT_NE(vulkan.deviceWaitIdle, nullptr);
    gRealIdle = vulkan.deviceWaitIdle;
    gIdleWaits = 0;
    VkSwap<PFN_vkDeviceWaitIdle> swap(vulkan.deviceWaitIdle, countingIdle);
    // Stays at -1 if the destroy hook does not run, which tells that case apart from a destroy
    // without a wait (0).
    int waitsBeforeDestroy = -1;
    // Takes the count at the moment of destruction. Reading it after the frames would show that a
    // wait took place, but not that it came first.
    kit.onDestroyFrameGeneration = [&] { waitsBeforeDestroy = gIdleWaits; };
    // HDR10 output as the swapchain takes it on an HDR display (Xvfb offers none): the next
    // frame's back buffer holds 16-bit floats.
    device->hdrActive_ = true;
    drawFrame(2);
    drawFrame(3);
    device->setFrameGen(false);
    EXPECT_EQ(waitsBeforeDestroy, 1) << "the old contexts are destroyed after the device is idle";
    EXPECT_EQ(kit.frameGenerationDestroys, 1);
    ASSERT_EQ(kit.interpolationsMade.size(), 2u);
    EXPECT_EQ(kit.interpolationsMade[1], std::make_pair(VK_FORMAT_R16G16B16A16_SFLOAT, true));
    EXPECT_EQ(kit.opticalFlowsMade, 2);
    // Frame 1 starts the history, frame 2 has new contexts and starts it again, and frame 3
    // continues it. The optical flow has to reset in the same frames as the interpolation.
    EXPECT_EQ(kit.generationResets, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(kit.opticalFlowResets, kit.generationResets);
    EXPECT_EQ(device->fgSubmitted, 3u);
    EXPECT_EQ(kit.upscalersMade, 1) << "the upscaler is kept";
    const std::string text = log();
    EXPECT_NE(text.find("[info] fsr: FSR 3 frame generation 96x64 (render 48x32)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[info] fsr: FSR 3 frame generation 96x64 (render 48x32), HDR10\n"), std::string::npos)
        << text;
}

TEST_F(LiveVkFrameGen, AFailedDispatchCostsThatFrameOnly) {
    struct Case {
        const char* what;
        // A pointer to member lets one loop set and clear a different error field of the kit for
        // each case.
        int DoubleKit::*error;
        const char* text;
    } cases[] = {
        {"optical flow", &DoubleKit::opticalFlowDispatchError, "ffxOpticalflowContextDispatch failed (5)"},
        {"interpolation", &DoubleKit::interpolationDispatchError, "ffxFrameInterpolationDispatch failed (5)"},
    };
    device->setFrameGen(true);
    drawFrame(1);
    uint64_t submitted = 1;
    for (const Case& c : cases) {
        clearLog();
        device->frameGenErrorLogged = false; // the device logs its first failure only
        // The value comes back in the log text, which is why the expected messages end in (5).
        kit.*c.error = 5;
        drawFrame(2);
        EXPECT_EQ(device->fgSubmitted, submitted) << c.what;
        EXPECT_NE(log().find(std::string("[error] fsr: frame generation: ") + c.text + "\n"), std::string::npos)
            << c.what << "\n"
            << log();
        kit.*c.error = 0;
        drawFrame(3);
        // The failed frame added nothing, so the count goes from 1 to 2 in the first case and to 3
        // in the second.
        EXPECT_EQ(device->fgSubmitted, ++submitted) << c.what << ": the next frame is generated";
    }
    device->setFrameGen(false);
    EXPECT_EQ(kit.opticalFlowsMade, 1) << "a failed dispatch keeps the contexts";
    EXPECT_EQ(kit.frameGenerationDestroys, 0);
}

// Child body: the frame-generation contexts fail to be made at the step FSR_FAILING_STEP names;
// later frames, a new upscaler among them, stay without generation.
TEST_F(LiveVkFrameGen, DISABLED_ChildCreationFails) {
    // When disabled tests are run in the parent process, the body does nothing and passes.
    if (!isChildProcess()) return;
    const char* step = std::getenv("FSR_FAILING_STEP");
    // Has to be fatal, since building a std::string from a null pointer is undefined.
    ASSERT_NE(step, nullptr);
    const std::string failing = step;
    kit.opticalFlowCreateError = failing == "optical flow" ? 7 : 0;
    kit.interpolationCreateError = failing == "interpolation" ? 7 : 0;
    kit.resourcesFail = failing == "resources";
    device->setFrameGen(true);
    drawFrame(1);
    EXPECT_EQ(device->fgSubmitted, 0u);
    // The parent looks for this exact line. It is printed before the later frames, so it counts
    // only the failed attempt.
    std::printf("made %d %d destroyed %d\n", kit.opticalFlowsMade, kit.frameGenerationsMade,
                kit.frameGenerationDestroys);
    // From here a new attempt would succeed, so an unchanged count of optical flows shows that
    // none was made, not that another one failed.
    kit.opticalFlowCreateError = kit.interpolationCreateError = 0;
    kit.resourcesFail = false;
    const int opticalFlows = kit.opticalFlowsMade;
    drawFrame(2);
    drawFrame(3, kWidth / 4); // a new upscaler
    drawFrame(4, kWidth / 4);
    device->setFrameGen(false);
    EXPECT_EQ(kit.upscalersMade, 2);
    EXPECT_EQ(kit.opticalFlowsMade, opticalFlows) << "no new attempt";
    EXPECT_EQ(device->fgSubmitted, 0u) << "frame generation stays off";
    // Hands the log to the parent, which searches the child's output for the error line.
    std::printf("log:\n%s", log().c_str());
}

TEST_F(LiveVkFrameGen, AFailedCreationTurnsGenerationOffForTheProcess) {
    struct Case {
        const char* step;
        const char* text;
        const char* counts; // contexts made (optical flow, interpolation), destroys
    } cases[] = {
        {"optical flow", "ffxOpticalflowContextCreate failed (7)", "made 0 0 destroyed 0"},
        {"interpolation", "ffxFrameInterpolationContextCreate failed (7)", "made 1 0 destroyed 1"},
        {"resources", "the optical flow's resources could not be created", "made 1 1 destroyed 1"},
    };
    // Each step gets its own process, because a failed creation turns generation off for the whole
    // process and would take it from the tests that run afterwards here.
    for (const Case& c : cases) {
        ChildOptions o;
        o.env["FSR_FAILING_STEP"] = c.step;
        const ChildResult r = runTestInChild("LiveVkFrameGen.DISABLED_ChildCreationFails", o);
        EXPECT_EQ(r.exitCode, 0) << c.step << "\n" << r.out << r.err;
        // The counts follow the order of creation: the optical flow first, then the interpolation,
        // then the resources. A failure at the second or third step has to destroy what was
        // already made; at the first there is nothing to destroy.
        EXPECT_NE(r.out.find(c.counts), std::string::npos) << c.step << "\n" << r.out;
        const std::string line = std::string("[error] fsr: frame generation: ") + c.text + "\n";
        const size_t at = r.out.find(line);
        EXPECT_NE(at, std::string::npos) << c.step << "\n" << r.out;
        // The search starts behind the first match, so a second message from one of the three
        // later frames would be found.
        EXPECT_EQ(r.out.find("fsr: frame generation:", at + line.size()), std::string::npos) << c.step << ": logged once";
        EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
    }
}

TEST_F(LiveVkFrameGen, TheKitsDeviceLookupFindsPromotedFunctionsByTheirCoreName) {
    // The device enables neither extension: the driver knows these by their core names.
    for (const char* name : {"vkCmdPipelineBarrier2KHR", "vkCmdBeginRenderingKHR", "vkQueueSubmit2KHR"}) {
        EXPECT_NE(fsr::kitDeviceLookup(device->device, name), nullptr) << name;
        // The backend's own vkGetDeviceProcAddr has to give the same pointers, as that is the name
        // through which the kit's code asks.
        EXPECT_EQ(fsr::backend::vkGetDeviceProcAddr(device->device, name),
                  fsr::kitDeviceLookup(device->device, name))
            << name;
    }
    // Dropping the suffix does not give a known name here either, so the lookup has to report null
    // and not some other function.
    EXPECT_EQ(fsr::kitDeviceLookup(device->device, "vkNoSuchFunctionKHR"), nullptr);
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
    // Both jobs are still counted while the gate is closed, so the teardown below meets a queue
    // that is not empty.
    EXPECT_EQ(queued(), 2u);
    // Started before the reset, which waits for the present thread; with the gate still closed and
    // no opener, it would not return.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        openGate();
    });
    device.reset();
    opener.join();
    EXPECT_EQ(gPresents, 4) << "two jobs, two presents each, none twice";
}

TEST_F(LiveVkFrameGen, APresentWhoseFenceNeverSignalsIsDroppedWithinItsBound) {
    // The device's bound for a fence wait, two seconds in nanoseconds, and the limit that the
    // longest recorded wait is held against at the end.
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
    // This and the saved entry on the next line are plain variables that the replacement reads on
    // the present thread, so they are set before the swap.
    gTestThread = std::this_thread::get_id();
    gRealWait = render::vk::vkWaitForFences;
    {
        VkSwap<PFN_vkQueuePresentKHR> presents(render::vk::vkQueuePresentKHR, countingPresent);
        VkSwap<PFN_vkWaitForFences> waits(render::vk::vkWaitForFences, fenceNeverSignals);
        drawFrame(2);
        // Has to stay inside the block: it waits until the job is dropped, so the present thread
        // is finished with the replaced calls before the real ones are put back.
        device->setFrameGen(false); // returns: the job was dropped
    }
    EXPECT_EQ(gPresents, 0);
    // A dropped job still advances the counter; otherwise a wait for that generation would not
    // end.
    EXPECT_EQ(device->presentedGeneration, 2u);
    // Shows that the present thread did reach the replaced wait, without which the upper bound
    // below would hold trivially.
    EXPECT_GT(gLongestWait.load(), 0u);
    EXPECT_LE(gLongestWait.load(), 2'000'000'000u) << "every wait is bounded";
}

// Child body: two dumped generations under VESK_FG_DUMP=120.
TEST_F(LiveVkFrameGen, DISABLED_ChildDumps) {
    if (!isChildProcess()) return;
    device->setFrameGen(true);
    // The next generation is then number 120, the one VESK_FG_DUMP names. Pictures 7, 8 and 9
    // become generations 120, 121 and 122, and the last of these is not dumped.
    device->generatedFrames = 119;
    drawFrame(7);
    drawFrame(8);
    drawFrame(9);
    device->setFrameGen(false);
    const std::filesystem::path folder = tmp / "cache" / "frame-dumps";
    const std::string header = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    for (int n : {120, 121}) {
        // Maps a generation back to its picture: 120 - 113 = 7 and 121 - 113 = 8. The -gen and
        // -real files have to match the same picture because the kit generates by copying the back
        // buffer.
        const std::vector<uint8_t> drawn = pictureBytes(n - 113);
        for (const char* kind : {"-gen.ppm", "-real.ppm"}) {
            const std::string name = "fg-" + std::to_string(n) + kind;
            std::ifstream f(folder / name, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
            // Fatal, because the loop below indexes by position. For 96x64 the header has 13 bytes
            // and the pixels 18432, 18445 together; a missing file reads as 0 bytes.
            ASSERT_EQ(bytes.size(), header.size() + size_t(kWidth) * kHeight * 3) << name;
            EXPECT_EQ(bytes.substr(0, header.size()), header) << name;
            bool same = true;
            // `same` ends both loops at the first wrong pixel, so a bad dump gives one message and
            // not thousands.
            for (int r = 0; r < kHeight && same; ++r)
                for (int x = 0; x < kWidth && same; ++x) {
                    // The dump's rows run the other way from the uploaded ones: its row 0 is row
                    // 63 of the picture. The colours change from B, G, R, A to R, G, B, hence the
                    // swapped indices below.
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
    // Reached only if no fatal check returned early. It also tells the parent that the body ran
    // and was not skipped at the top.
    std::printf("dumps checked\n");
}

TEST_F(LiveVkFrameGen, DumpsGoBelowTheCacheFolderForTwoGenerations) {
    // An empty working folder just for the child, so a dump written relative to it would show up
    // in the last check.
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
