// Upscaling and frame generation of the Vulkan device: the adapters over the upscaling kit,
// the frame-generation branch of endFrame, the present thread with its pacing, and the frame
// dumps of VESK_FG_DUMP.
#include "core/bytes.h"
#include "core/env_var.h"
#include "core/log.h"
#include "render/gpu/vk/fsr.h"
#include "render/gpu/vk/vk_device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vesk::render::gpu {

namespace {

void logInfo(const std::string& text) { logWrite(LogLevel::Info, text); }

// Covers the first mip level and first layer of the colour aspect, which is all the present thread
// writes in a swapchain image.
void imageBarrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to) {
    recordLayoutBarrier(cb, image, from, to, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1});
}

// VESK_FG_DUMP as a number, -1 when unset; read once.
long dumpNumber() {
    // The static makes the environment lookup happen once, on the first call, so later changes of
    // the variable have no effect. Text that is not a number gives 0, which turns dumps off just
    // as -1 does, because the caller asks for at least 1.
    static const long number = [] {
        const char* value = envVar("VESK_FG_DUMP");
        return value ? std::atol(value) : -1L;
    }();
    return number;
}

} // namespace

// ---- Upscaling ----

bool VkDeviceImpl::fsrUpscale(const FsrRequest& request) {
    if (!fsrReady || !recording) return false;
    auto ref = [&](uint32_t handle) {
        fsr::ImageRef r;
        // The top bit of a handle is masked off before the lookup, so 0x80000005 and 5 name the
        // same texture.
        const Tex* t = texture(handle & 0x7FFFFFFFu);
        // An unknown handle yields an empty reference, which the check further down turns into a
        // refusal.
        if (!t || !t->image) return r;
        r = {t->image, static_cast<VkFormat>(t->vkFormat), t->usage, static_cast<uint32_t>(t->width),
             static_cast<uint32_t>(t->height), t->format == 11};
        return r;
    };
    fsr::UpscaleDesc desc;
    desc.color = ref(request.color);
    desc.depth = ref(request.depth);
    desc.motion = ref(request.motion);
    desc.output = ref(request.output);
    desc.renderWidth = request.renderWidth;
    desc.renderHeight = request.renderHeight;
    desc.displayWidth = request.displayWidth;
    desc.displayHeight = request.displayHeight;
    desc.jitterX = request.jitterX;
    desc.jitterY = request.jitterY;
    desc.cameraNear = request.cameraNear;
    desc.cameraFar = request.cameraFar;
    desc.fovY = request.fovY;
    desc.frameTimeMs = request.frameTimeMs;
    desc.sharpness = request.sharpness;
    desc.reset = request.reset ? 1 : 0;
    // All four images must exist and the output must have storage usage. Testing this before
    // endRenderPass means a refused request leaves the current render pass and the command buffer
    // untouched.
    if (!desc.color.image || !desc.depth.image || !desc.motion.image || !desc.output.image ||
        !(desc.output.usage & VK_IMAGE_USAGE_STORAGE_BIT))
        return false;
    endRenderPass();
    std::string why;
    const bool ok = fsr::upscale(frames[frameIndex].commandBuffer, desc, &why);
    // frameGenerationBranch runs only in a frame where this is true, and it clears the flag when
    // it is done.
    fsrUpscaledThisFrame = ok;
    fullBarrier();
    // Logged for the first failure only, since a lasting error would otherwise add a line every
    // frame.
    if (!ok && !fsrErrorLogged) {
        fsrErrorLogged = true;
        logWrite(LogLevel::Error, "fsr: " + why);
    }
    return ok;
}

void VkDeviceImpl::fsrJitter(unsigned index, unsigned renderWidth, unsigned displayWidth, float* x, float* y) {
    // Local results let either output pointer be null.
    float jx = 0, jy = 0;
    fsr::jitter(index, renderWidth, displayWidth, jx, jy);
    if (x) *x = jx;
    if (y) *y = jy;
}

// ---- Frame generation ----

void VkDeviceImpl::setUpFrameGeneration() {
    VkSemaphoreTypeCreateInfo type{};
    type.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO;
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    // Each generation signals its own number on this timeline, and a timeline value has to
    // increase, so numbering starts above 0.
    type.initialValue = 0;
    VkSemaphoreCreateInfo tci{};
    tci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    tci.pNext = &type;
    // Without the timeline no present thread is started; frameGenActive and frameGenerationBranch
    // both test the handle and then report false.
    if (vk::vkCreateSemaphore(device, &tci, nullptr, &fgTimeline) != VK_SUCCESS) {
        fgTimeline = VK_NULL_HANDLE;
        return;
    }
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // presentSlotImage resets one command buffer at a time, which a pool permits only with this
    // flag.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = queueFamily;
    vk::vkCreateCommandPool(device, &pci, nullptr, &fgCommandPool);
    for (FrameGenSlot& slot : fgSlots) {
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = fgCommandPool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        // Index 0 presents the generated picture and index 1 the real one; the fences and acquire
        // semaphores follow the same numbering.
        ai.commandBufferCount = 2;
        vk::vkAllocateCommandBuffers(device, &ai, slot.commandBuffers.data());
        VkFenceCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        // Created signaled, because presentSlotImage waits on the fence before its first
        // submission has ever happened.
        fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        VkSemaphoreCreateInfo sci{};
        sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        for (int e = 0; e < 2; ++e) {
            vk::vkCreateFence(device, &fci, nullptr, &slot.fences[e]);
            vk::vkCreateSemaphore(device, &sci, nullptr, &slot.acquireSemaphores[e]);
        }
    }
    bool storage = true;
    // The generated picture is a storage image in the back buffer's format, so both formats must
    // support that use with optimal tiling; one that does not is enough to switch the feature off.
    for (VkFormat format : {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT}) {
        VkFormatProperties fp{};
        vk::vkGetPhysicalDeviceFormatProperties(physicalDevice, format, &fp);
        storage = storage && (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT);
    }
    frameGenSupported = storage;
    if (!storage)
        logWrite(LogLevel::Warn, "vulkan: no storage images in the back buffer's formats, no frame generation");
    // A clock that was already set is kept, so the pacing can run on a substitute time source.
    if (!presentClock.now) presentClock.now = [] { return std::chrono::steady_clock::now(); };
    if (!presentClock.sleepUntil)
        presentClock.sleepUntil = [](std::chrono::steady_clock::time_point t) { std::this_thread::sleep_until(t); };
    // Started last, because the loop uses the clock, the command buffers, the fences and the
    // semaphores set up above.
    presentThread = std::thread([this] { presentLoop(); });
}

// Tells whether frame generation can run, not whether it is switched on; frameGenOn plays no part
// here.
bool VkDeviceImpl::frameGenActive() { return fsrReady && fgTimeline ? frameGenSupported : false; }

void VkDeviceImpl::setFrameGen(bool on) {
    if (on == frameGenOn) return;
    frameGenOn = on;
    // Switching off waits for the queued pictures, so the present thread is no longer using the
    // swapchain when this returns.
    if (!on) drainPresentQueue();
    // Makes the next generation start with desc.reset set, so it does not build on pictures from
    // before the switch.
    frameGenRanLastFrame = false;
    logInfo(std::string("vulkan: frame generation ") + (on ? "on" : "off"));
}

void VkDeviceImpl::drainPresentQueue() {
    std::unique_lock<std::mutex> lock(presentMutex);
    // The loop removes a job only after handling it, so an empty queue means that nothing is being
    // presented either. The caller must not hold presentMutex, and a queue that is already empty
    // returns at once.
    presentCv.wait(lock, [this] { return presentQueue.empty(); });
}

void VkDeviceImpl::stopPresentThread() {
    // Makes the call harmless when the thread was never started or has already been joined.
    if (!presentThread.joinable()) return;
    {
        // Set under the lock so that the change cannot fall between the loop's test of its
        // condition and its sleep, where the wake-up would be lost.
        std::lock_guard<std::mutex> lock(presentMutex);
        stopPresent = true;
    }
    presentCv.notify_all();
    presentThread.join();
}

bool VkDeviceImpl::ensureSlotImage(unsigned* id, VkImage* image, bool storage) {
    const Tex& back = textures[backBufferColor];
    Tex* t = *id ? texture(*id) : nullptr;
    // An image whose size and format still equal the back buffer's is reused, so frames of
    // unchanged size allocate nothing. An id of zero means the slot has no texture yet.
    if (t && t->image && t->width == back.width && t->height == back.height && t->format == back.format) {
        *image = t->image;
        return true;
    }
    if (!t) {
        *id = allocTex();
        t = &textures[*id];
    }
    if (!createImage(*t, back.format, back.width, back.height, 1, 1, storage)) return false;
    *image = t->image;
    return true;
}

bool VkDeviceImpl::frameGenerationBranch() {
    // Clears the frame's inputs on every refusal, so an old upscale or source cannot count for the
    // next frame. Returning false is possible only while the frame's command buffer is still open
    // for recording.
    auto notSubmitted = [this] {
        fsrUpscaledThisFrame = false;
        frameGenSource = 0;
        return false;
    };
    bool popoutPending = false;
    // One pop-out with pending work is enough to send the frame down the normal path.
    for (const auto& p : popouts) popoutPending = popoutPending || (p && p->pending);
    const Tex* source = texture(frameGenSource & 0x7FFFFFFFu);
    const Tex* back = backBufferColor ? texture(backBufferColor) : nullptr;
    if (!frameGenOn || popoutPending || !fsrReady || !fgTimeline || !frameGenSupported || !swapchain ||
        !fsrUpscaledThisFrame || !source || !source->image || !back || !back->image ||
        source->width != back->width || source->height != back->height || lost)
        return notSubmitted();

    // The number is only tentative: fgSubmitted advances after a successful submission, so a frame
    // that is refused leaves both number and slot to the next one. Slots alternate by parity, for
    // example generation 5 uses slot 1 and generation 6 uses slot 0.
    const uint64_t gen = fgSubmitted + 1;
    FrameGenSlot& slot = fgSlots[gen % 2];
    {
        // The slot's previous generation (gen - 2) must have been presented: at most two
        // generations, one per slot, are submitted and not yet presented.
        std::unique_lock<std::mutex> lock(presentMutex);
        // Generation 5 waits until presentedGeneration is at least 3, while 1 and 2 pass at once
        // when nothing has been presented. The wait blocks the calling thread, which limits how
        // far rendering can run ahead of presentation.
        presentCv.wait(lock, [&] { return gen <= presentedGeneration + 2; });
    }
    if (!ensureSlotImage(&slot.realTexture, &slot.realImage, false) ||
        !ensureSlotImage(&slot.generatedTexture, &slot.generatedImage, true))
        return notSubmitted();
    back = texture(backBufferColor); // the texture table may have grown
    source = texture(frameGenSource & 0x7FFFFFFFu);
    slot.width = static_cast<uint32_t>(back->width);
    slot.height = static_cast<uint32_t>(back->height);

    VkCommandBuffer cb = frames[frameIndex].commandBuffer;
    fullBarrier(); // after the present thread's earlier reads of the slot's images
    VkImageCopy copy{};
    copy.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.extent = {slot.width, slot.height, 1};
    // The present thread shows the real picture later, when the next frame may already be drawing
    // into the back buffer, so it needs a copy of its own.
    vk::vkCmdCopyImage(cb, back->image, VK_IMAGE_LAYOUT_GENERAL, slot.realImage, VK_IMAGE_LAYOUT_GENERAL, 1, &copy);
    // Makes the copy finish before the generation pass touches the images.
    fullBarrier();

    auto ref = [](const Tex& t) {
        return fsr::ImageRef{t.image, static_cast<VkFormat>(t.vkFormat), t.usage, static_cast<uint32_t>(t.width),
                             static_cast<uint32_t>(t.height), t.format == 11};
    };
    fsr::FrameGenDesc desc;
    desc.backBuffer = ref(*back);
    desc.hudless = ref(*source);
    desc.output = ref(textures[slot.generatedTexture]);
    desc.displayWidth = slot.width;
    desc.displayHeight = slot.height;
    desc.hdr = hdrActive_;
    // Set until a generation has been recorded after frameGenRanLastFrame was last cleared.
    desc.reset = !frameGenRanLastFrame;
    // Counts attempts, including ones that fail below, so it can run ahead of gen, which counts
    // submissions.
    desc.frameIndex = ++generatedFrames;
    std::string why;
    if (!fsr::frameGenerate(cb, desc, &why)) {
        if (!frameGenErrorLogged) {
            frameGenErrorLogged = true;
            logWrite(LogLevel::Error, "fsr: frame generation: " + why);
        }
        return notSubmitted();
    }
    // Makes the generated picture complete before the dump copies and the present thread's blit
    // read it.
    fullBarrier();
    frameGenRanLastFrame = true;

    // Dumps of this generation: both pictures copied into one host-visible buffer.
    const long dump = dumpNumber();
    VkBuffer dumpBuffer = VK_NULL_HANDLE;
    vk::Allocation dumpMemory;
    // Format 6 takes 8 bytes per pixel and the others 4: 1920 x 1080 gives 16588800 or 8294400
    // bytes. Widening the first factor keeps the whole product in 64 bits.
    const uint64_t imageBytes = uint64_t(slot.width) * slot.height * (back->format == 6 ? 8 : 4);
    // Two consecutive generations are dumped; a value of 10 writes those where generatedFrames is
    // 10 and 11.
    if (dump >= 1 && (generatedFrames == uint64_t(dump) || generatedFrames == uint64_t(dump) + 1) &&
        !dumpFolder.empty()) {
        if (makeHostBuffer(imageBytes * 2, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &dumpBuffer, &dumpMemory)) {
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {slot.width, slot.height, 1};
            vk::vkCmdCopyImageToBuffer(cb, slot.generatedImage, VK_IMAGE_LAYOUT_GENERAL, dumpBuffer, 1, &region);
            // The real picture follows directly after the generated one, the layout
            // writeFrameDumps expects.
            region.bufferOffset = imageBytes;
            vk::vkCmdCopyImageToBuffer(cb, slot.realImage, VK_IMAGE_LAYOUT_GENERAL, dumpBuffer, 1, &region);
            fullBarrier();
        }
    }

    // Ends the recording, so from here on the frame cannot fall back to the normal path.
    endFrameRecording(cb);
    // Waits of fences stay for the next normal submission.
    const bool submitted = submit(cb, {}, {semaphoreInfo(fgTimeline, gen)}, frames[frameIndex].fence);
    // Advancing only on success keeps the timeline without gaps; the present submissions wait for
    // exactly this value.
    if (submitted) fgSubmitted = gen;
    if (dumpBuffer) {
        // The mapped bytes may be read only once the GPU has finished the copies, so a dumped
        // frame stalls here while other frames do not.
        if (submitted && waitFrameFence(frames[frameIndex]))
            writeFrameDumps(static_cast<const uint8_t*>(dumpMemory.mapped), imageBytes);
        // A frame that is no longer pending has finished with the buffer, which can then be freed
        // at once; otherwise the release has to be deferred until the GPU is done with it.
        if (!frames[frameIndex].pending) {
            vk::vkDestroyBuffer(device, dumpBuffer, nullptr);
            allocator.release(dumpMemory);
        } else {
            // The deferred function runs after this call has returned, so it takes copies of the
            // handles and a pointer to the allocator, not references to locals.
            VkDevice d = device;
            vk::Allocator* memory = &allocator;
            defer([d, dumpBuffer, dumpMemory, memory]() mutable {
                vk::vkDestroyBuffer(d, dumpBuffer, nullptr);
                memory->release(dumpMemory);
            });
        }
    }
    if (submitted) {
        {
            // A job is queued only for a generation that was submitted; otherwise the present
            // thread's work would wait for a timeline value that nothing signals.
            std::lock_guard<std::mutex> lock(presentMutex);
            presentQueue.push_back({static_cast<int>(gen % 2), gen, realFrameMs, presentClock.now()});
        }
        presentCv.notify_all();
    }
    fsrUpscaledThisFrame = false;
    frameGenSource = 0;
    // True even if the submission failed, because the command buffer has already been ended and
    // cannot be recorded further.
    return true;
}

void VkDeviceImpl::writeFrameDumps(const uint8_t* bytes, uint64_t imageBytes) {
    const uint32_t w = static_cast<uint32_t>(backBufferWidth), h = static_cast<uint32_t>(backBufferHeight);
    const bool half = textures[backBufferColor].format == 6;
    // The error code is not examined: if the folder is missing, opening the file fails and that
    // picture is skipped.
    std::error_code ec;
    std::filesystem::create_directories(dumpFolder, ec);
    // One output row of three bytes per pixel; PPM has no alpha channel.
    std::vector<uint8_t> row(size_t(w) * 3);
    const char* kinds[2] = {"-gen.ppm", "-real.ppm"};
    for (int k = 0; k < 2; ++k) {
        const std::string name = "fg-" + std::to_string(generatedFrames) + kinds[k];
        const std::filesystem::path path = dumpFolder / name;
        std::FILE* file = std::fopen(path.string().c_str(), "wb");
        if (!file) continue;
        std::fprintf(file, "P6\n%d %d\n255\n", static_cast<int>(w), static_cast<int>(h));
        const uint8_t* image = bytes + imageBytes * static_cast<uint64_t>(k);
        // Walks the rows from last to first, so a height of 3 gives 2, 1, 0. The picture is stored
        // bottom row first and PPM wants the top row first; the blit in presentSlotImage flips it
        // for the same reason.
        for (uint32_t y = h; y-- > 0;) {
            for (uint32_t x = 0; x < w; ++x) {
                if (half) {
                    const uint8_t* p = image + (uint64_t(y) * w + x) * 8;
                    for (int c = 0; c < 3; ++c) {
                        uint16_t bits = loadLe16(p + c * 2);
                        // Values above 1 are cut off, so highlights of a half-float picture dump
                        // as plain white. A NaN fails both comparisons inside clamp and comes out
                        // unchanged, which is why it is tested afterwards.
                        float v = std::clamp(halfToFloat(bits), 0.0f, 1.0f);
                        if (!(v == v)) v = 0; // NaN
                        // Rounds to nearest: 0.5 gives 127.5 and is stored as 128.
                        row[x * 3 + c] = static_cast<uint8_t>(std::lround(v * 255.0f));
                    }
                } else {
                    // Bytes in blue, green, red, alpha order.
                    const uint8_t* p = image + (uint64_t(y) * w + x) * 4;
                    // Swaps blue and red, as PPM stores red first.
                    row[x * 3] = p[2];
                    row[x * 3 + 1] = p[1];
                    row[x * 3 + 2] = p[0];
                }
            }
            std::fwrite(row.data(), 1, row.size(), file);
        }
        std::fclose(file);
        logInfo("vulkan: frame generation dump " + name);
    }
}

// ---- The present thread ----

bool VkDeviceImpl::presentSlotImage(FrameGenSlot& slot, int e, uint64_t generation) {
    // Bounded: a lost device must not hang the thread, nor teardown behind it.
    if (vk::vkWaitForFences(device, 1, &slot.fences[e], VK_TRUE, fenceTimeoutNs) != VK_SUCCESS) return false;
    uint32_t image = 0;
    VkResult r = vk::vkAcquireNextImageKHR(device, swapchain, fenceTimeoutNs, slot.acquireSemaphores[e],
                                           VK_NULL_HANDLE, &image);
    // A suboptimal acquire still delivers an image, so this picture is shown and the swapchain is
    // only marked for rebuilding.
    if (r == VK_SUBOPTIMAL_KHR) {
        rebuildSwapchain = true;
    } else if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        // No image was acquired, so there is nothing to submit. The fence has not been reset yet
        // and stays signaled for the next wait.
        rebuildSwapchain = true;
        return true;
    } else if (r != VK_SUCCESS) {
        return r != VK_TIMEOUT;
    }
    // Reset only after an image has been acquired: an earlier return with an unsignaled fence
    // would make the next wait on it run into the timeout.
    vk::vkResetFences(device, 1, &slot.fences[e]);
    VkCommandBuffer cb = slot.commandBuffers[e];
    vk::vkResetCommandBuffer(cb, 0);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vk::vkBeginCommandBuffer(cb, &bi);
    VkImage target = swapchainImages[image];
    // The undefined old layout discards the previous contents, which is fine because the blit
    // covers the whole image.
    imageBarrier(cb, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageBlit blit{};
    blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    blit.srcOffsets[1] = {static_cast<int32_t>(slot.width), static_cast<int32_t>(slot.height), 1};
    blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // The destination corners are swapped vertically, which turns the picture upright: at a height
    // of 1080, source row 0 lands in row 1079. Source and destination sizes may differ, in which
    // case the blit scales.
    blit.dstOffsets[0] = {0, static_cast<int32_t>(swapchainExtent.height), 0};
    blit.dstOffsets[1] = {static_cast<int32_t>(swapchainExtent.width), 0, 1};
    vk::vkCmdBlitImage(cb, e == 0 ? slot.generatedImage : slot.realImage, VK_IMAGE_LAYOUT_GENERAL, target,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
    imageBarrier(cb, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    vk::vkEndCommandBuffer(cb);

    // The timeline wait holds this work back until the frame that made the pictures has finished
    // on the GPU, so the CPU need not wait for it. The other wait covers the acquired image; its
    // value of 0 is ignored for a binary semaphore.
    const VkSemaphoreSubmitInfo waits[2] = {semaphoreInfo(fgTimeline, generation),
                                            semaphoreInfo(slot.acquireSemaphores[e], 0)};
    // Chosen by swapchain image, not by slot: once an image is acquired again, its earlier present
    // no longer needs the semaphore.
    const VkSemaphoreSubmitInfo signal = semaphoreInfo(renderDoneSemaphores[image], 0);
    VkCommandBufferSubmitInfo cbi{};
    cbi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO;
    cbi.commandBuffer = cb;
    VkSubmitInfo2 si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO_2;
    si.waitSemaphoreInfoCount = 2;
    si.pWaitSemaphoreInfos = waits;
    si.commandBufferInfoCount = 1;
    si.pCommandBufferInfos = &cbi;
    si.signalSemaphoreInfoCount = 1;
    si.pSignalSemaphoreInfos = &signal;
    VkPresentInfoKHR pi{};
    pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &renderDoneSemaphores[image];
    pi.swapchainCount = 1;
    pi.pSwapchains = &swapchain;
    pi.pImageIndices = &image;
    // Vulkan requires access to a queue to be synchronised between threads. The lock is taken only
    // now, so the fence wait and the acquire above do not hold up other submissions.
    std::lock_guard<std::mutex> lock(queueMutex);
    if (vk::vkQueueSubmit2(queue, 1, &si, slot.fences[e]) != VK_SUCCESS) return false;
    r = vk::vkQueuePresentKHR(queue, &pi);
    if (r == VK_SUBOPTIMAL_KHR || r == VK_ERROR_OUT_OF_DATE_KHR) rebuildSwapchain = true;
    return true;
}

void VkDeviceImpl::presentLoop() {
    for (;;) {
        PresentJob job;
        {
            std::unique_lock<std::mutex> lock(presentMutex);
            presentCv.wait(lock, [this] { return stopPresent || !presentQueue.empty(); });
            // Stopping takes effect only with an empty queue, so jobs queued before the stop are
            // still worked off.
            if (presentQueue.empty()) return;
            // Copied but left in the queue until it has been handled; removing it here would let
            // drainPresentQueue return during a present.
            job = presentQueue.front();
        }
        // The main thread changes the swapchain only while the queue is empty.
        if (swapchain) {
            FrameGenSlot& slot = fgSlots[static_cast<size_t>(job.slot)];
            // If the generated picture fails, the real one is skipped too, but the job still
            // counts as done below.
            if (presentSlotImage(slot, 0, job.generation)) {
                // Half the interval between real frames after the job was queued, in whole microseconds.
                const auto at = job.queuedAt + std::chrono::microseconds(static_cast<int64_t>(job.realFrameMs * 500));
                // With real frames 16.6 ms apart the real picture is due 8300 microseconds after
                // queuing. If that moment has passed, it is presented without a delay.
                if (presentClock.now() < at) presentClock.sleepUntil(at);
                presentSlotImage(slot, 1, job.generation);
            }
        }
        // Logged before the job counts as presented, so that whoever waits for it finds the line.
        if (job.generation == 1 || job.generation % 1000 == 0) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "vulkan: frame generation: %llu generated frames, real frames %.1f ms apart",
                          static_cast<unsigned long long>(job.generation), job.realFrameMs);
            logInfo(line);
        }
        {
            // Reached even when nothing could be shown, so that a thread waiting for this
            // generation does not block for ever. Both changes happen under one lock, so a waiter
            // sees them together.
            std::lock_guard<std::mutex> lock(presentMutex);
            presentQueue.pop_front();
            presentedGeneration = job.generation;
        }
        // drainPresentQueue and frameGenerationBranch wait on the same variable with different
        // conditions, so all waiters have to be woken.
        presentCv.notify_all();
    }
}

} // namespace vesk::render::gpu
