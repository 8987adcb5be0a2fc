// Graphics pipelines of the Vulkan device: the key a draw's state reduces to, the build of one
// pipeline (dynamic rendering, most state dynamic), and the driver's pipeline cache kept in
// "pipelines.bin" across runs.
#include "render/gpu/vk/vk_device.h"

#include "core/bytes.h"
#include "core/disk_file.h"
#include "core/env_var.h"
#include "core/folder_below.h"
#include "core/log.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace vesk::render::gpu {

namespace {

constexpr uint64_t kPipeHashBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// FNV-1a over the low `width` bytes of a value, lowest first, so the hash does not depend on host
// byte order: bytes(0x0102, 2) feeds 0x02, then 0x01. Higher bits are dropped.
struct Fnv {
    uint64_t h = kPipeHashBasis;
    void bytes(uint64_t value, int width) {
        for (int i = 0; i < width; ++i) {
            h ^= (value >> (8 * i)) & 0xFF;
            h *= kFnvPrime;
        }
    }
};

bool logPipelines() {
    static const bool on = envVar("VESK_VK_LOG_PIPELINES") != nullptr;
    return on;
}

} // namespace

// Compares the same eleven fields that pipelineHash feeds. A new field belongs in both: hashed but
// not compared, it would give equal keys different hashes; missing from both, it would let
// different pipelines share one entry.
bool PipeKey::operator==(const PipeKey& o) const {
    return program == o.program && layout == o.layout && mode == o.mode && blend == o.blend &&
           sourceFactor == o.sourceFactor && destinationFactor == o.destinationFactor &&
           colorFormat == o.colorFormat && depthFormat == o.depthFormat && samples == o.samples &&
           color1Format == o.color1Format && color1Mask == o.color1Mask;
}

// Feeds field by field, 29 bytes in all, rather than the struct's memory, so padding bytes cannot
// make equal keys hash differently.
uint64_t pipelineHash(const PipeKey& k) {
    Fnv f;
    f.bytes(k.program, 4);
    f.bytes(static_cast<uint32_t>(k.layout), 4);
    f.bytes(k.mode, 1);
    f.bytes(k.blend, 1);
    f.bytes(k.sourceFactor, 1);
    f.bytes(k.destinationFactor, 1);
    f.bytes(k.colorFormat, 4);
    f.bytes(k.depthFormat, 4);
    f.bytes(static_cast<uint32_t>(k.samples), 4);
    f.bytes(k.color1Format, 4);
    f.bytes(k.color1Mask, 1);
    return f.h;
}

VkBlendFactor blendFactor(int index) {
    // Index 1 has no case of its own and falls to the default, as does every other value not
    // listed.
    switch (normalizedBlendFactor(index)) {
    case 0: return VK_BLEND_FACTOR_ZERO;
    case 2: return VK_BLEND_FACTOR_SRC_ALPHA;
    case 3: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case 4: return VK_BLEND_FACTOR_DST_COLOR;
    case 5: return VK_BLEND_FACTOR_SRC_COLOR;
    default: return VK_BLEND_FACTOR_ONE;
    }
}

void VkDeviceImpl::blendFunc(int source, int destination) {
    // Kept as the byte the key holds; values beyond a byte, like every index above 5, mean one.
    auto byte = [](int index) { return static_cast<uint8_t>(index < 0 || index > 255 ? 6 : index); };
    // A plain cast would wrap: 256 would become 0, a different factor, where this gives 6.
    drawState.sourceFactor = byte(source);
    drawState.destinationFactor = byte(destination);
}

// Format 0 is VK_FORMAT_UNDEFINED and stands for a missing attachment. A framebuffer index out of
// range counts as one without attachments and yields zeros and one sample.
VkDeviceImpl::TargetFormats VkDeviceImpl::targetFormats() {
    TargetFormats t;
    const Framebuffer fb = boundFramebuffer < framebuffers.size() ? framebuffers[boundFramebuffer] : Framebuffer{};
    const Tex* color = texture(fb.color);
    const Tex* depth = texture(fb.depth);
    // A second colour target counts only beside a first, which agrees with makePipeline using no
    // colour attachments when colorFormat is 0.
    const Tex* color1 = color ? texture(fb.color1) : nullptr;
    t.color = color ? color->vkFormat : 0;
    t.depth = depth ? depth->vkFormat : 0;
    t.color1 = color1 ? color1->vkFormat : 0;
    // The colour target decides the sample count, then depth; 1 is the fallback because zero is
    // not a valid count for a pipeline.
    t.samples = color ? color->samples : depth ? depth->samples : 1;
    return t;
}

// Reduces the current state to what the pipeline depends on, clearing values that have no effect
// so that more draws share a pipeline.
PipeKey VkDeviceImpl::pipeKey(int mode) {
    PipeKey k;
    k.program = currentProgram_;
    k.layout = drawState.layout < layouts.size() ? layouts[drawState.layout].signature : 0;
    k.mode = static_cast<uint8_t>(mode);
    k.blend = drawState.blend;
    // With blending off the factors do nothing: opaque draws set to 2-3 and 4-0 both get 0-0 and
    // the same key.
    k.sourceFactor = drawState.blend ? drawState.sourceFactor : 0;
    k.destinationFactor = drawState.blend ? drawState.destinationFactor : 0;
    const TargetFormats t = targetFormats();
    k.colorFormat = t.color;
    k.depthFormat = t.depth;
    k.samples = t.samples;
    k.color1Format = t.color1;
    const bool hook = currentProgram_ < programs.size() && programs[currentProgram_].hookData;
    // The mask matters only with a second colour target and a program that has hookData; otherwise
    // 0 keeps a leftover mask from splitting keys.
    k.color1Mask = k.color1Format && hook ? drawState.color1Mask : 0;
    return k;
}

// Copies what makePipeline needs out of the program and layout tables, so a worker never reads
// tables that may change meanwhile. Call it while the state that produced `key` is still current:
// the layout, factors and framebuffer come from the device, not from the key.
std::unique_ptr<VkDeviceImpl::PipeBuild> VkDeviceImpl::describePipeline(const PipeKey& key) {
    auto build = std::make_unique<PipeBuild>();
    build->key = key;
    build->framebuffer = boundFramebuffer;
    build->mode = key.mode;
    // These are the raw factors, even where the key holds 0 because blending is off; blendEnable
    // is then false and they are ignored.
    build->sourceFactor = drawState.sourceFactor;
    build->destinationFactor = drawState.destinationFactor;
    // Without a usable program the build goes back with no modules assigned, and makePipeline
    // turns missing modules into a failed result.
    if (key.program == 0 || key.program >= programs.size()) return build;
    const Program& p = programs[key.program];
    build->vertexModule = p.vertexModule;
    build->fragmentModule = p.fragmentModule;
    build->pipelineLayout = p.pipelineLayout;
    // Gives the reference below an object that outlives the statement when the layout index is out
    // of range.
    static const std::vector<VertexAttribute> none;
    const std::vector<VertexAttribute>& attributes =
        drawState.layout < layouts.size() ? layouts[drawState.layout].attributes : none;
    VertexInput input = vertexInputFor(attributes, p.inputs, properties.limits.maxVertexInputAttributeOffset);
    build->bindings = std::move(input.bindings);
    build->attributes = std::move(input.attributes);
    return build;
}

// May run on several workers at once, so it writes only to `build` and leaves the map, counters
// and log to finishPipeline. Sharing pipelineCache is allowed because Vulkan synchronises a cache
// internally unless it was created with a flag saying otherwise, and readPipelineCache sets none.
double VkDeviceImpl::makePipeline(PipeBuild& build) {
    const auto start = std::chrono::steady_clock::now();
    build.pipeline = VK_NULL_HANDLE;
    if (!build.vertexModule || !build.fragmentModule || !build.pipelineLayout) {
        // A program whose modules or layout could not be made has no pipelines.
        build.result = VK_ERROR_INITIALIZATION_FAILED;
        build.ms = 0;
        return 0;
    }
    VkPipelineShaderStageCreateInfo stages[2]{};
    for (int i = 0; i < 2; ++i) {
        stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[i].module = i == 0 ? build.vertexModule : build.fragmentModule;
        stages[i].pName = "main";
    }
    // The create infos below keep pointers into these local arrays, so they must stay alive and
    // unchanged until vkCreateGraphicsPipelines returns.
    std::vector<VkVertexInputBindingDescription> bindings;
    for (const VertexBinding& b : build.bindings)
        bindings.push_back({b.binding, b.stride, static_cast<VkVertexInputRate>(b.inputRate)});
    std::vector<VkVertexInputAttributeDescription> attributes;
    for (const VertexAttributeInput& a : build.attributes)
        attributes.push_back({a.location, a.binding, static_cast<VkFormat>(a.format), a.offset});
    VkPipelineVertexInputStateCreateInfo vertexInput{};
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertexInput.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
    vertexInput.pVertexBindingDescriptions = bindings.data();
    vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
    vertexInput.pVertexAttributeDescriptions = attributes.data();
    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = drawsLines(build.mode) ? VK_PRIMITIVE_TOPOLOGY_LINE_LIST : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo viewport{};
    viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // The counts are still required, but the viewport and scissor pointers stay null because both
    // are dynamic.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // Any other width needs the wideLines feature, and line width is not among the dynamic states.
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(build.key.samples);
    // Left zeroed: depth test, write and compare are set while recording, and stencil and depth
    // bounds stay off.
    VkPipelineDepthStencilStateCreateInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // No first colour format gives 0 attachments, a first alone gives 1, both give 2. The same
    // count must go to the blend state and the rendering info.
    const uint32_t colorCount = build.key.colorFormat == 0 ? 0 : build.key.color1Format ? 2 : 1;
    VkPipelineColorBlendAttachmentState blends[2]{};
    // Both entries are always filled, with equal blending as devices without independent blending
    // require; attachmentCount decides how many are read.
    for (uint32_t i = 0; i < 2; ++i) {
        VkPipelineColorBlendAttachmentState& b = blends[i];
        b.blendEnable = build.key.blend ? VK_TRUE : VK_FALSE;
        b.srcColorBlendFactor = b.srcAlphaBlendFactor = blendFactor(build.sourceFactor);
        b.dstColorBlendFactor = b.dstAlphaBlendFactor = blendFactor(build.destinationFactor);
        b.colorBlendOp = b.alphaBlendOp = VK_BLEND_OP_ADD;
        const VkColorComponentFlags all = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                          VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
        // Without independent blending both attachments must match: the second is then written.
        b.colorWriteMask = i == 0 || build.key.color1Mask || !independentBlend ? all : 0;
    }
    VkPipelineColorBlendStateCreateInfo blend{};
    blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blend.attachmentCount = colorCount;
    blend.pAttachments = blends;
    // A command buffer has to set all nine before drawing with these pipelines, since the pipeline
    // supplies no values for them.
    const VkDynamicState dynamic[] = {
        VK_DYNAMIC_STATE_VIEWPORT,         VK_DYNAMIC_STATE_SCISSOR,           VK_DYNAMIC_STATE_CULL_MODE,
        VK_DYNAMIC_STATE_FRONT_FACE,       VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE, VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,
        VK_DYNAMIC_STATE_DEPTH_COMPARE_OP, VK_DYNAMIC_STATE_DEPTH_BIAS_ENABLE, VK_DYNAMIC_STATE_DEPTH_BIAS};
    VkPipelineDynamicStateCreateInfo dynamicState{};
    dynamicState.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    // Must equal the length of `dynamic`; change both together.
    dynamicState.dynamicStateCount = 9;
    dynamicState.pDynamicStates = dynamic;
    const VkFormat colorFormats[2] = {static_cast<VkFormat>(build.key.colorFormat),
                                      static_cast<VkFormat>(build.key.color1Format)};
    // Takes the place of a render pass: the formats here must match the attachments that rendering
    // begins with, which is why they are part of the key.
    VkPipelineRenderingCreateInfo rendering{};
    rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
    rendering.colorAttachmentCount = colorCount;
    rendering.pColorAttachmentFormats = colorFormats;
    rendering.depthAttachmentFormat = static_cast<VkFormat>(build.key.depthFormat);
    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.pNext = &rendering;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamicState;
    info.layout = build.pipelineLayout;
    info.basePipelineIndex = 0;
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkResult r = vk::vkCreateGraphicsPipelines(device, pipelineCache, 1, &info, nullptr, &pipeline);
    build.result = r;
    build.pipeline = r == VK_SUCCESS ? pipeline : VK_NULL_HANDLE;
    build.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return build.ms;
}

// The publishing half of a build, run after makePipeline has returned and, for pool jobs, once the
// job is done. It touches the shared map, so it is not called from the jobs.
VkPipeline VkDeviceImpl::finishPipeline(PipeBuild& build) {
    if (build.result != VK_SUCCESS)
        logWrite(LogLevel::Error,
                 "vulkan: " + vk::failed("vkCreateGraphicsPipelines", static_cast<VkResult>(build.result)));
    ++pipelineCount;
    if (logPipelines()) {
        const PipeKey& k = build.key;
        char line[300];
        std::snprintf(line, sizeof line,
                      "vulkan: pipeline %d in %.1f ms%s: program %u layout %d prim %d blend %d %d-%d fb %u colour %d "
                      "depth %d samples %d colour1 %d/%d",
                      pipelineCount, build.ms, build.ahead ? " (ahead)" : "", k.program, k.layout, k.mode, k.blend,
                      k.sourceFactor, k.destinationFactor, build.framebuffer, static_cast<int>(k.colorFormat),
                      static_cast<int>(k.depthFormat), k.samples, static_cast<int>(k.color1Format), k.color1Mask);
        logWrite(LogLevel::Info, line);
    }
    // Failures are stored too, as null, so the error above is logged once for a key instead of at
    // every draw.
    pipelines[build.key] = build.pipeline;
    return build.pipeline;
}

// Seeds the driver's cache from the saved file if its header fits this GPU and driver. The header
// holds, little-endian, its size at 0, the version at 4, vendor at 8, device at 12 and the 16-byte
// UUID at 16, 32 bytes in all. A bad or absent file only means starting with an empty cache.
void VkDeviceImpl::readPipelineCache() {
    Bytes data;
    const char* reason = nullptr;
    if (!cacheFolder.empty()) {
        // A link or FIFO planted at the name is refused, never followed or waited on.
        if (!readFileBelow(cacheFolder, "pipelines.bin", data)) data.clear();
        // Must come before the loads below, which read up to byte 31: a file of 20 bytes stops
        // here.
        if (!data.empty() && data.size() < 32) {
            reason = "too short";
        } else if (!data.empty()) {
            const uint32_t headerSize = loadLe32(data.data());
            if (headerSize < 32 || headerSize > data.size() || loadLe32(data.data() + 4) != 1)
                reason = "unknown header";
            else if (loadLe32(data.data() + 8) != properties.vendorID ||
                     loadLe32(data.data() + 12) != properties.deviceID ||
                     std::memcmp(data.data() + 16, properties.pipelineCacheUUID, VK_UUID_SIZE) != 0)
                reason = "another driver or GPU";
        }
        if (reason) data.clear();
    }
    VkPipelineCacheCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    info.initialDataSize = data.size();
    info.pInitialData = data.empty() ? nullptr : data.data();
    if (vk::vkCreatePipelineCache(device, &info, nullptr, &pipelineCache) != VK_SUCCESS) {
        // Once more without the data; without a cache at all pipelines are made uncached.
        reason = "refused by the driver";
        data.clear();
        info.initialDataSize = 0;
        info.pInitialData = nullptr;
        if (vk::vkCreatePipelineCache(device, &info, nullptr, &pipelineCache) != VK_SUCCESS)
            pipelineCache = VK_NULL_HANDLE;
    }
    // The size the cache was seeded with, 0 if the file was rejected. writePipelineCache compares
    // against it, so a rejected file is replaced as soon as the driver reports any data.
    cacheBytes = data.size();
    // Without a folder the cache still serves this run in memory; there is just no file to report
    // on.
    if (cacheFolder.empty()) return;
    char line[200];
    std::snprintf(line, sizeof line, "vulkan: pipeline cache %s (%zu KB)%s%s", data.empty() ? "empty" : "read",
                  data.size() / 1024, reason ? ", the file was not used: " : "", reason ? reason : "");
    logWrite(LogLevel::Info, line);
}

void VkDeviceImpl::writePipelineCache() {
    if (!pipelineCache || cacheFolder.empty()) return;
    size_t size = 0;
    // The first call asks for the size only, the second fills the buffer.
    if (vk::vkGetPipelineCacheData(device, pipelineCache, &size, nullptr) != VK_SUCCESS) return;
    // Growth is the sign of new content: seeded with 500000 bytes and still reporting 500000, the
    // cache is not written again.
    if (size <= cacheBytes) return;
    Bytes data(size);
    // If the cache grew since the size was asked, the driver answers VK_INCOMPLETE, which is not
    // VK_SUCCESS, so no truncated data reaches the disk.
    if (vk::vkGetPipelineCacheData(device, pipelineCache, &size, data.data()) != VK_SUCCESS) return;
    // The driver may return fewer bytes than it announced; `size` now holds the real count.
    data.resize(size);
    // Through a temporary file of its own, renamed over the cache: nothing planted at either name
    // is written through.
    if (replaceFileMakingFolders(cacheFolder, "pipelines.bin", data)) {
        // Lets a later call in the same run return early unless the cache has grown again.
        cacheBytes = data.size();
        char line[200];
        std::snprintf(line, sizeof line,
                      "vulkan: pipeline cache written (%zu KB, %d pipelines made in this run in %.0f ms)",
                      data.size() / 1024, pipelineCount, pipelineMsTotal);
        logWrite(LogLevel::Info, line);
        return;
    }
    logWrite(LogLevel::Warn, "vulkan: the pipeline cache could not be written (cache\\pipelines.bin)");
}

} // namespace vesk::render::gpu
