// When pipelines are made: on the spot (synchronous), ahead of a pass from the keys a drawless
// run of it gathered (collection), or on the worker pool while draws skip (asynchronous).
#include "render/gpu/vk/vk_device.h"

#include "core/env_var.h"
#include "core/log.h"

#include <chrono>
#include <cstdio>

namespace vesk::render::gpu {

// Formats are not compared directly; the framebuffer and targetGeneration stand for them here.
bool VkDeviceImpl::DrawPipelineState::operator==(const DrawPipelineState& o) const {
    return valid == o.valid && program == o.program && layout == o.layout && mode == o.mode && blend == o.blend &&
           sourceFactor == o.sourceFactor && destinationFactor == o.destinationFactor &&
           framebuffer == o.framebuffer && color1Mask == o.color1Mask && targetGeneration == o.targetGeneration;
}

// The build lives on the heap, so the job's raw pointer stays good when `inflight` grows or
// shifts. The key is recorded first, while `build` still owns the object.
void VkDeviceImpl::startInflight(std::unique_ptr<PipeBuild> build) {
    pendingKeys.insert(build->key);
    PipeBuild* target = build.get(); // owned by `inflight` until the job is done
    auto job = pool.submit([this, target] { makePipeline(*target); });
    inflight.push_back({std::move(build), std::move(job)});
}

// Publishes finished builds on the calling thread; with `wait` it blocks until all in flight are
// done.
void VkDeviceImpl::finishInflight(bool wait) {
    bool finished = false;
    for (size_t i = 0; i < inflight.size();) {
        Inflight& entry = inflight[i];
        if (wait)
            pool.wait(entry.job);
        else if (!pool.done(entry.job)) {
            ++i;
            continue;
        }
        entry.build->ahead = true;
        finishPipeline(*entry.build);
        // The key must go before the entry, since `entry` refers into the vector. `i` stays put
        // because the next entry slides into its place.
        pendingKeys.erase(entry.build->key);
        inflight.erase(inflight.begin() + static_cast<std::ptrdiff_t>(i));
        finished = true;
    }
    if (finished) forgetRememberedPipeline();
}

// A failed build is stored as a null handle and found here like any other, so it is not tried
// again on each draw.
VkPipeline VkDeviceImpl::pipelineFor(const PipeKey& key) {
    if (auto it = pipelines.find(key); it != pipelines.end()) return it->second;
    if (!inflight.empty()) {
        // In synchronous mode a key may still be in flight from an earlier asynchronous phase;
        // waiting for it avoids building it twice.
        finishInflight(!asyncPipelines && pendingKeys.count(key) != 0);
        if (auto it = pipelines.find(key); it != pipelines.end()) return it->second;
    }
    if (asyncPipelines) {
        if (!pendingKeys.count(key)) startInflight(describePipeline(key));
        forgetRememberedPipeline();
        return VK_NULL_HANDLE;
    }
    std::unique_ptr<PipeBuild> build = describePipeline(key);
    pipelineMsTotal += makePipeline(*build);
    build->ahead = false;
    return finishPipeline(*build);
}

void VkDeviceImpl::setAsyncPipelines(bool on) {
    static const bool forcedSync = envVar("VESK_VK_SYNC_PIPELINES") != nullptr;
    asyncPipelines = on && !forcedSync;
}

// Another collection pays only if programs were made since the last one for these formats: a
// record of 12 gives false while programsMade is 12 and true at 13.
bool VkDeviceImpl::canCollectPipelines() {
    static const bool serial = envVar("VESK_VK_SERIAL") != nullptr;
    if (serial) return false;
    const TargetFormats formats = targetFormats();
    for (const CollectRecord& r : collectRecords)
        if (r.formats == formats) return r.programs != programsMade;
    return true;
}

// The drawless run changes the draw state, so it is saved for endPipelineCollect to restore; the
// program is kept outside drawState and copied in separately.
void VkDeviceImpl::beginPipelineCollect() {
    collecting = true;
    lastCollected.valid = false;
    collectSnapshot = drawState;
    collectSnapshot.program = currentProgram_;
}

void VkDeviceImpl::collectDraw(const PipeKey& key) {
    const DrawPipelineState now = pipelineState(key.mode);
    if (lastCollected == now) return;
    lastCollected = now;
    if (pipelines.count(key) || collectedKeys.count(key) || pendingKeys.count(key)) return;
    collectedKeys.insert(key);
    // Described at once, because describePipeline reads the layout and blend factors of the
    // current draw, which the next one may change.
    collected.push_back(describePipeline(key));
}

void VkDeviceImpl::endPipelineCollect() {
    collecting = false;
    drawState = collectSnapshot;
    currentProgram_ = collectSnapshot.program;
    const TargetFormats formats = targetFormats();
    bool matched = false;
    for (CollectRecord& r : collectRecords) {
        if (!(r.formats == formats)) continue;
        r.programs = programsMade;
        matched = true;
    }
    if (!matched) collectRecords.push_back({formats, programsMade});
    // The formats are already recorded by now, so a run that found nothing new is not repeated
    // either.
    if (collected.empty()) return;
    if (asyncPipelines) {
        for (auto& build : collected) startInflight(std::move(build));
        collected.clear();
        collectedKeys.clear();
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    if (collected.size() == 1) {
        makePipeline(*collected[0]);
    } else {
        std::vector<std::shared_ptr<WorkerPool::Job>> jobs;
        for (auto& build : collected) {
            PipeBuild* target = build.get();
            jobs.push_back(pool.submit([this, target] { makePipeline(*target); }));
        }
        // The jobs write into builds owned by `collected`, so all must end before any is published
        // or cleared.
        for (auto& job : jobs) pool.wait(job);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Elapsed time of the batch, not the sum of builds: four parallel builds of 10 ms add about
    // 10, not 40.
    pipelineMsTotal += ms;
    for (auto& build : collected) {
        build->ahead = true;
        finishPipeline(*build);
    }
    static const bool logOn = envVar("VESK_VK_LOG_PIPELINES") != nullptr;
    if (logOn) {
        char line[120];
        std::snprintf(line, sizeof line, "vulkan: %zu pipelines made ahead in %.1f ms", collected.size(), ms);
        logWrite(LogLevel::Info, line);
    }
    collected.clear();
    collectedKeys.clear();
    forgetRememberedPipeline();
}

} // namespace vesk::render::gpu
