#pragma once
// The Vulkan device's class, shared by its source files and its tests. Nothing outside
// render/gpu/vk/ and its tests includes this header; others reach the device through `Device`
// and `createVulkanDevice`.
//
// The device emulates the interface's OpenGL-like model: everything is recorded into the
// current frame's command buffer, the picture goes into an off-screen back buffer
// (framebuffer 0) and presenting copies it into a swapchain image. Every image stays in the
// general layout for its whole life; a global barrier orders each transfer.
#include "render/gpu/device.h"
#include "render/gpu/vk/vk_entry.h"
#include "render/gpu/vk/hit_table.h"
#include "render/gpu/vk/vk_memory.h"
#include "render/gpu/vk/spirv.h"
#include "render/gpu/vk/worker_pool.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vesk::render::gpu {

// The key of one graphics pipeline; built zero-filled, compared field by field.
struct PipeKey {
    uint32_t program = 0;
    int32_t layout = 0; // signature number of the vertex layout
    uint8_t mode = 0;   // primitive as passed: 1 lines, other values triangles
    uint8_t blend = 0;
    uint8_t sourceFactor = 0;      // 0 when blending is off
    uint8_t destinationFactor = 0; // 0 when blending is off
    uint32_t colorFormat = 0;
    uint32_t depthFormat = 0;
    int32_t samples = 1;
    uint32_t color1Format = 0;
    uint8_t color1Mask = 0;
    bool operator==(const PipeKey& o) const;
};
// FNV-1a 64 over the fields in order, little-endian in their widths, from its own basis.
uint64_t pipelineHash(const PipeKey& key);
struct PipeKeyHash {
    size_t operator()(const PipeKey& key) const { return static_cast<size_t>(pipelineHash(key)); }
};

// Vertex input of one draw: the layout's attributes the program reads, grouped into bindings.
struct VertexBinding {
    uint32_t binding = 0;
    uint32_t stride = 0;
    uint32_t inputRate = 0; // per vertex
    uint32_t buffer = 0;    // buffer id to bind; 0 for the constant vertex
    uint64_t offset = 0;    // bytes past the buffer's own offset where the binding starts
};
struct VertexAttributeInput {
    uint32_t location = 0;
    uint32_t binding = 0;
    uint32_t format = 0; // VkFormat
    uint32_t offset = 0;
};
struct VertexInput {
    std::vector<VertexBinding> bindings;
    std::vector<VertexAttributeInput> attributes;
};
// Each distinct buffer becomes one binding (stride of its first attribute); program inputs no
// attribute supplies read the constant vertex through one extra binding of stride 0. An
// attribute offset above `maxAttributeOffset` (the device limit) cannot be a Vulkan attribute
// offset: the attribute gets a binding of its own that starts at that offset.
VertexInput vertexInputFor(const std::vector<VertexAttribute>& attributes, const std::vector<int>& inputs,
                           uint64_t maxAttributeOffset);
// The signature text of an attribute list: "location,components,kind,stride,offset,slot;" each.
std::string vertexSignature(const std::vector<VertexAttribute>& attributes);
// The Vulkan blend factor of a blend table index.
VkBlendFactor blendFactor(int index);

class VkDeviceImpl final : public Device {
public:
    struct Tex {
        uint8_t inUse = 1;
        uint8_t cube = 0;
        uint8_t renderbuffer = 0;
        int32_t levelsWanted = 1;
        VkImage image = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        vk::Allocation alloc;
        uint8_t format = 0;
        uint32_t vkFormat = 0;
        int32_t width = 0, height = 0;
        int32_t levels = 1;
        int32_t layers = 1;
        int32_t samples = 1;
        SamplingState sampling;
        float anisotropy = 1.0f;
        VkSampler sampler = VK_NULL_HANDLE; // owned by the sampler cache
        uint32_t usage = 0;
    };
    // One acceleration structure with its storage.
    struct Accel {
        VkAccelerationStructureKHR handle = VK_NULL_HANDLE;
        VkBuffer buffer = VK_NULL_HANDLE;
        vk::Allocation memory;
        uint64_t address = 0;
        uint64_t size = 0;
    };
    struct Blas {
        Accel accel;
        uint32_t hitBase = 0;
        uint32_t hitCount = 0;
    };
    struct PendingRead {
        unsigned texture = 0;
        size_t pixels = 0;
        uint8_t format = 0;
        const uint8_t* host = nullptr; // staging memory, valid until the frame slot begins again
    };
    struct ReadResult {
        std::vector<float> values;
        bool ready = false;
    };
    struct Frame {
        VkCommandPool commandPool = VK_NULL_HANDLE;
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
        std::vector<VkCommandBuffer> commandBuffers;
        size_t bufferIndex = 0;
        VkFence fence = VK_NULL_HANDLE;
        VkSemaphore imageAvailable = VK_NULL_HANDLE;
        std::vector<std::function<void()>> releases; // run once the frame's fence was waited
        vk::StagingArena staging;
        std::vector<PendingRead> reads;
        bool pending = false; // submitted with `fence`, not yet waited
        // Descriptor pools of draws without push descriptors; reset when the slot begins again.
        std::vector<VkDescriptorPool> descriptorPools;
        size_t poolIndex = 0;
        uint32_t poolSets = 0; // sets taken from the current pool
        Accel sceneAccel; // the frame's top-level structure, reused while large enough
        bool sceneBuilt = false;
    };
    struct SemaphoreWait {
        VkSemaphore semaphore = VK_NULL_HANDLE;
        uint64_t value = 0;
    };
    // Attachments are texture-table indices (bit 31 cleared), 0 none.
    struct Framebuffer {
        unsigned color = 0, depth = 0;
        unsigned color1 = 0; // second colour attachment, 0 none
        uint8_t inUse = 1;
    };
    struct Buffer {
        uint8_t inUse = 0;
        uint8_t dynamic = 0;           // the data lives in the frame's staging arena
        VkBuffer buffer = VK_NULL_HANDLE; // own (static) or the staging buffer (dynamic)
        vk::Allocation alloc;          // static buffers only
        uint64_t size = 0;
        uint64_t offset = 0;           // the dynamic region's offset in `buffer`
        void* mapped = nullptr;        // host address of the dynamic region
        uint64_t frameStamp = 0;       // frameCount when the dynamic region was taken
    };
    struct VertexLayout {
        uint8_t inUse = 0;
        std::vector<VertexAttribute> attributes;
        uint32_t indexBuffer = 0;
        int32_t signature = 0;
    };
    struct Program {
        bool inUse = false;
        bool placeholder = false; // made without a compiler; uniform calls ignore it
        VkShaderModule vertexModule = VK_NULL_HANDLE, fragmentModule = VK_NULL_HANDLE;
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
        std::vector<vk::Uniform> uniforms;
        std::vector<int32_t> textureUnits; // one per uniform
        std::vector<uint8_t> blockData;    // CPU image of the uniform block
        int32_t blockBinding = -1;
        std::vector<int32_t> inputs;
        std::unordered_map<std::string, int32_t> nameIndex;
        bool readsBindless = false;
        bool hookData = false;       // writes the second colour target
        int32_t hitTableOffset = -1;
        bool blockChanged = true;
        // Upload state of the block, kept by draw submission.
        VkBuffer uploadBuffer = VK_NULL_HANDLE;
        uint64_t uploadOffset = 0;
        uint64_t uploadFrame = ~0ull;
    };
    struct PendingProgram {
        std::string vertex, fragment;
        std::vector<std::pair<int32_t, std::string>> bindings;
        vk::ProgramSpirv spirv;
        std::string log;
        bool ok = false;
        std::shared_ptr<WorkerPool::Job> job;
    };
    struct PipeBuild {
        PipeKey key;
        uint32_t framebuffer = 0;
        VkShaderModule vertexModule = VK_NULL_HANDLE, fragmentModule = VK_NULL_HANDLE;
        VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
        uint8_t mode = 0;
        uint8_t sourceFactor = 0, destinationFactor = 0;
        std::vector<VertexBinding> bindings;
        std::vector<VertexAttributeInput> attributes;
        VkPipeline pipeline = VK_NULL_HANDLE;
        int32_t result = 0;
        double ms = 0;
        bool ahead = false;
    };
    struct Inflight {
        std::unique_ptr<PipeBuild> build;
        std::shared_ptr<WorkerPool::Job> job;
    };
    // What a draw's pipeline was found for; consecutive equal draws skip the lookup.
    struct DrawPipelineState {
        bool valid = false;
        uint32_t program = 0;
        int32_t layout = 0;
        uint8_t mode = 0, blend = 0, sourceFactor = 0, destinationFactor = 0;
        uint32_t framebuffer = 0;
        uint8_t color1Mask = 0;
        uint64_t targetGeneration = 0;
        bool operator==(const DrawPipelineState& o) const;
    };
    struct TargetFormats {
        uint32_t color = 0, depth = 0, color1 = 0;
        int32_t samples = 1;
        bool operator==(const TargetFormats& o) const {
            return color == o.color && depth == o.depth && color1 == o.color1 && samples == o.samples;
        }
    };
    struct CollectRecord {
        TargetFormats formats;
        uint64_t programs = 0;
    };
    struct TextureUnit {
        uint32_t texture = 0;
        uint8_t cube = 0; // kept; draws use the texture's own kind
    };
    // The OpenGL-like state draws read; a collection saves and restores all of it.
    struct DrawState {
        uint32_t program = 0, layout = 0;
        uint8_t blend = 0;
        uint8_t sourceFactor = 1, destinationFactor = 0;
        uint8_t color1Mask = 0;
        int32_t viewport[4] = {0, 0, 0, 0};
        uint8_t scissorTest = 0;
        int32_t scissor[4] = {0, 0, 0, 0};
        uint8_t depthTest = 0, depthWrite = 1, depthLessEqual = 0;
        uint8_t culling = 0, cullFront = 0;
        uint8_t polygonOffset = 0;
        float offsetFactor = 0, offsetUnits = 0;
        std::array<TextureUnit, 16> units{};
    };
    // One binding's last descriptor on the command buffer.
    struct PushedDescriptor {
        uint32_t type = ~0u; // no descriptor type
        VkBuffer buffer = VK_NULL_HANDLE;
        uint64_t offset = 0, range = 0;
        VkSampler sampler = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkAccelerationStructureKHR accel = VK_NULL_HANDLE;
        bool operator==(const PushedDescriptor& o) const {
            return type == o.type && buffer == o.buffer && offset == o.offset && range == o.range &&
                   sampler == o.sampler && view == o.view && accel == o.accel;
        }
    };
    // What was last sent on the current command buffer; forgotten when a pass begins and when
    // a command buffer begins.
    struct RecordCache {
        VkPipeline pipeline = VK_NULL_HANDLE;
        bool dynamicValid = false;
        float viewport[6] = {};
        int32_t scissor[4] = {};
        uint32_t cullMode = 0;
        bool depthTest = false, depthWrite = false, biasOn = false;
        uint32_t compareOp = 0;
        float biasConstant = 0, biasSlope = 0;
        std::vector<VkBuffer> vertexBuffers;
        std::vector<VkDeviceSize> vertexOffsets;
        VkBuffer indexBuffer = VK_NULL_HANDLE;
        uint64_t indexOffset = 0;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkPipelineLayout bindlessBoundFor = VK_NULL_HANDLE;
        std::vector<PushedDescriptor> pushed;
    };
    // What one draw sent as dynamic state, for tests.
    struct SentState {
        VkRect2D scissor{};
        VkViewport viewport{};
        bool depthTest = false, depthWrite = false;
    };

    // One pop-out window: its own surface and swapchain, presented by the frame's submission.
    struct Popout {
        platform::Window* window = nullptr; // not owned
        VkSurfaceKHR surface = VK_NULL_HANDLE;
        VkSwapchainKHR swapchain = VK_NULL_HANDLE; // null until the first present
        int32_t width = 0, height = 0;
        std::vector<VkImage> images;
        std::vector<VkSemaphore> renderDone; // per image: signalled by the submission, waited by the present
        std::array<VkSemaphore, 2> acquired{}; // per frame in flight
        bool rebuild = false;
        bool pending = false; // an image was filled this frame and waits for endFrame's present
        uint32_t imageIndex = 0;
    };
    // Entry 0 of each pair serves the generated frame, entry 1 the real one.
    struct FrameGenSlot {
        unsigned realTexture = 0, generatedTexture = 0;
        VkImage realImage = VK_NULL_HANDLE, generatedImage = VK_NULL_HANDLE;
        uint32_t width = 0, height = 0;
        std::array<VkCommandBuffer, 2> commandBuffers{};
        std::array<VkFence, 2> fences{};
        std::array<VkSemaphore, 2> acquireSemaphores{};
    };
    struct PresentJob {
        int slot = 0;
        uint64_t generation = 0;
        double realFrameMs = 0;
        std::chrono::steady_clock::time_point queuedAt;
    };
    // The present thread's clock; tests replace it.
    struct PresentClock {
        std::function<std::chrono::steady_clock::time_point()> now;
        std::function<void(std::chrono::steady_clock::time_point)> sleepUntil;
    };

    VkDeviceImpl(platform::Window& window, const std::filesystem::path& cacheFolder);
    ~VkDeviceImpl() override;

    // Loader, instance, GPU, device, frames, swapchain, back buffer and default textures; the
    // first failure returns false with its reason.
    bool bringUp(bool vsync, std::string* error);

    const char* backendName() override;
    std::string capsText() override;
    float maxAnisotropy() override;
    int maxTextureSize() override;

    unsigned createTexture(bool cube, int levels) override;
    void textureImage(unsigned texture, int face, int level, Format format, int width, int height,
                      PixelLayout layout, const void* data, size_t bytes) override;
    void textureSubImage(unsigned texture, int level, int x, int y, int width, int height, PixelLayout layout,
                         const void* data) override;
    void textureSampling(unsigned texture, const SamplingState* state) override;
    void textureAnisotropy(unsigned texture, float factor) override;
    void readTexture(unsigned texture, int width, int height, float* out) override;
    void beginTextureRead(unsigned texture, int width, int height) override;
    bool finishTextureRead(unsigned texture, std::vector<float>* out) override;
    void destroyTexture(unsigned texture) override;
    void reuseTexture(unsigned texture, int levels) override;

    // Render targets.
    unsigned createRenderbuffer(Format format, int width, int height, int samples) override;
    void destroyRenderbuffer(unsigned renderbuffer) override;
    unsigned createFramebuffer(unsigned color, unsigned depth) override;
    void destroyFramebuffer(unsigned framebuffer) override;
    void bindFramebuffer(unsigned framebuffer) override;
    void blitFramebuffer(unsigned src, unsigned dst, int sx0, int sy0, int sx1, int sy1, int dx0, int dy0, int dx1,
                         int dy1, bool color, bool depth) override;
    void readPixels(unsigned framebuffer, int x, int y, int width, int height, void* out) override;
    bool supportsMultipleTargets() override { return true; }
    bool attachColorTargets(unsigned framebuffer, unsigned attachment) override;
    void blitAttachment(unsigned src, unsigned dst, int width, int height) override;
    void clearAttachment(unsigned framebuffer) override;

    // Buffers and vertex layouts.
    unsigned createBuffer() override;
    void bufferData(unsigned buffer, size_t size, const void* data, bool dynamic) override;
    void bufferSubData(unsigned buffer, size_t offset, size_t count, const void* data) override;
    void destroyBuffer(unsigned buffer) override;
    unsigned createVertexLayout(const VertexAttribute* attributes, int count, unsigned indexBuffer) override;
    void destroyVertexLayout(unsigned layout) override;
    void bindVertexLayout(unsigned layout) override;

    // Programs and uniforms.
    unsigned buildProgram(const std::string& vertex, const std::string& fragment, const AttributeBindings& bindings,
                          std::string* log) override;
    unsigned queueProgram(const std::string& vertex, const std::string& fragment,
                          const AttributeBindings& bindings) override;
    unsigned finishProgram(unsigned ticket, std::string* log) override;
    void useProgram(unsigned program) override;
    unsigned currentProgram() override { return currentProgram_; }
    int uniformLocation(unsigned program, const char* name) override;
    void uniform1i(int location, int value) override;
    void uniform1f(int location, float value) override;
    void uniform3f(int location, float x, float y, float z) override;
    void uniform4f(int location, float x, float y, float z, float w) override;
    void uniform3fv(int location, int count, const float* values) override;
    void uniform4fv(int location, int count, const float* values) override;
    void uniformMatrix3fv(int location, int count, const float* values) override;
    void uniformMatrix4fv(int location, int count, const float* values) override;

    void viewport(int x, int y, int width, int height) override;
    void setScissorTest(bool on) override { drawState.scissorTest = on ? 1 : 0; }
    void scissor(int x, int y, int width, int height) override;
    void clear(bool color, bool depth, float r, float g, float b, float a, float depthValue) override;
    void setBlend(bool on) override { drawState.blend = on ? 1 : 0; }
    void blendFunc(int source, int destination) override;
    void setDepthTest(bool on) override { drawState.depthTest = on ? 1 : 0; }
    void depthMask(bool write) override { drawState.depthWrite = write ? 1 : 0; }
    void depthFunc(bool lessEqual) override { drawState.depthLessEqual = lessEqual ? 1 : 0; }
    void setCulling(bool on) override { drawState.culling = on ? 1 : 0; }
    void cullFace(int face) override { drawState.cullFront = face == 1 ? 1 : 0; }
    void polygonOffset(bool on, float factor, float units) override;
    void bindTexture(int unit, unsigned texture, bool cube) override;
    void drawArrays(int primitive, int first, int count) override { draw(primitive, false, count, first); }
    void drawElements(int primitive, int count, int firstIndex) override { draw(primitive, true, count, firstIndex); }
    void attachmentColorMask(bool write) override { drawState.color1Mask = write ? 1 : 0; }

    // Ray queries.
    bool rayQueries() override { return rayQueries_; }
    unsigned createBlas(unsigned vertexBuffer, int vertexStride, int vertexCount, unsigned indexBuffer,
                        const IndexRange* ranges, int rangeCount) override;
    void destroyBlas(unsigned handle) override;
    void buildScene(const Instance* instances, int count) override;
    bool rayReflections() override { return rayQueries_ && bindlessSet != VK_NULL_HANDLE; }

    // Pipelines.
    void savePipelineCache() override { writePipelineCache(); }
    int pipelinesMade() override { return pipelineCount; }
    double pipelineMs() override { return pipelineMsTotal; }
    bool canCollectPipelines() override;
    void beginPipelineCollect() override;
    void endPipelineCollect() override;
    void setAsyncPipelines(bool on) override;

    void beginFrame(int width, int height) override;
    void endFrame() override;
    void setVsync(bool on) override;
    double gpuFrameMs() override;
    bool frameQueryState(void** out) override;
    int reservedQueryA() override { return 0; }
    void finish() override;
    int reservedQueryB() override { return 0; }
    void signalFence(unsigned fence, uint64_t value) override;
    void waitFence(unsigned fence, uint64_t value) override;
    void destroyFence(unsigned fence) override;

    void setHdr(bool on, float paperWhite, float peak) override;
    bool hdrActive() override { return hdrActive_; }
    bool hdrAvailable() override { return hdrAvailable_; }
    bool fsrAvailable() override { return fsrReady; }
    bool fsrUpscale(const FsrRequest& request) override;
    bool frameGenActive() override;
    void setFrameGen(bool on) override;
    void setFrameGenSource(int texture) override { frameGenSource = static_cast<uint32_t>(texture); }
    void fsrJitter(unsigned frameIndex, unsigned renderWidth, unsigned displayWidth, float* x, float* y) override;

    // Pop-out windows.
    unsigned attachPopout(platform::Window* window) override;
    void detachPopout(unsigned popout) override;
    void presentPopout(unsigned popout, unsigned framebuffer, int width, int height) override;
    bool createPopoutSwapchain(Popout& popout);
    void destroyPopoutSwapchain(Popout& popout);
    Popout* popout(unsigned handle); // null for an invalid handle

    // Frame generation.
    void setUpFrameGeneration();
    // Submits the frame through frame generation; false when it did not (the normal present follows).
    bool frameGenerationBranch();
    bool ensureSlotImage(unsigned* texture, VkImage* image, bool storage);
    void presentLoop();
    // Presents entry `entry` of a slot; false when the job must be dropped (a fence that never signals).
    bool presentSlotImage(FrameGenSlot& slot, int entry, uint64_t generation);
    // Waits until the present thread has shown every queued job.
    void drainPresentQueue();
    void stopPresentThread();
    void writeFrameDumps(const uint8_t* bytes, uint64_t imageBytes);

    // Resource layer.
    void fullBarrier();
    void endRenderPass();
    bool createImage(Tex& tex, uint8_t format, int width, int height, int levels, int samples, bool storage);
    void freeImage(Tex& tex);
    void defer(std::function<void()> release);
    // The set, its pool and immutable sampler, filled from the texture table; failures leave
    // reflections off.
    void createBindlessSet();
    // Rewrites the record's slot of the bindless set (a record of `textures`).
    void updateBindlessSlot(const Tex& tex);
    bool stagingAlloc(uint64_t length, uint64_t alignment, VkBuffer* buffer, uint64_t* offset, void** host);
    // Stages and copies a rectangle; rectangles beyond the level are clipped, compressed data
    // that does not cover its blocks is refused.
    void uploadImage(Tex& tex, int layer, int level, int x, int y, int width, int height, PixelLayout layout,
                     const void* bytes, size_t count);
    void flushAndWait();
    // A buffer in mapped host-visible coherent memory; false (nothing kept) when it cannot be made.
    bool makeHostBuffer(uint64_t size, VkBufferUsageFlags usage, VkBuffer* buffer, vk::Allocation* memory);

    // Textures.
    unsigned allocTex();
    Tex* texture(unsigned id);
    void releaseTex(unsigned id);
    bool readToStaging(unsigned id, int width, int height, PendingRead* read);
    void harvestReads(Frame& frame);
    VkSampler samplerFor(unsigned texture, bool compare);

    // Buffers.
    Buffer* buffer(unsigned id); // null for 0, out of range or free ids
    void releaseBufferStorage(Buffer& record);

    // Programs.
    unsigned makeProgram(bool ok, vk::ProgramSpirv& spirv, const std::string& fragment, const std::string& compileLog,
                         std::string* log);
    static void compilePending(PendingProgram& pending);
    void setUniformValues(int location, const float* values, int components, int count, int columns);
    Program* usableProgram(); // the current program unless none or a placeholder

    // Pipelines: the key of a draw, its build, and the cache file.
    TargetFormats targetFormats();
    PipeKey pipeKey(int mode);
    std::unique_ptr<PipeBuild> describePipeline(const PipeKey& key);
    // Creates the build's pipeline; any thread. Returns the milliseconds it took.
    double makePipeline(PipeBuild& build);
    VkPipeline finishPipeline(PipeBuild& build);
    void readPipelineCache();
    void writePipelineCache();
    // Pipeline creation on the worker pool, and the lookups of draws.
    void startInflight(std::unique_ptr<PipeBuild> build);
    void finishInflight(bool wait);
    void collectDraw(const PipeKey& key);
    VkPipeline pipelineFor(const PipeKey& key);
    void forgetRememberedPipeline() { rememberedPipeline.valid = false; }
    void destroyPrograms();

    // Targets and draws.
    const Framebuffer* framebuffer(unsigned id); // null beyond the table or for free entries
    void targetSize(const Framebuffer& fb, int* width, int* height);
    void ensureRenderPass();
    void forgetRecording();
    void copyImageRegion(unsigned source, unsigned destination, bool depth, int sx0, int sy0, int sx1, int sy1,
                         int dx0, int dy0, int dx1, int dy1);
    void draw(int mode, bool indexed, int count, int first);
    DrawPipelineState pipelineState(int mode); // what the remembered pipeline is compared on
    VkDescriptorSet allocDescriptorSet(VkDescriptorSetLayout layout);
    void resetDescriptorPools(Frame& frame);

    // Ray queries.
    bool createAccel(Accel& out, VkAccelerationStructureTypeKHR type, uint64_t size);
    void freeAccel(Accel& accel);
    void ensureHitTable();
    // A device-local buffer usable as build scratch; address rounded up to `scratchAlignment`.
    bool makeScratch(uint64_t size, VkBuffer* buffer, vk::Allocation* memory, uint64_t* address);
    uint64_t bufferAddress(VkBuffer buffer);

    // Swapchain and frames.
    bool createSwapchain(std::string* error);
    bool ensureBackBuffer(int width, int height);
    void destroySwapchain();
    void beginRecording();
    // Opens the frame's current command buffer for one-time submission.
    void beginCommands();
    std::vector<VkSemaphoreSubmitInfo> takePendingWaits();
    // Runs the frame's release list in order, then destroys the callables last first.
    void runReleases(Frame& frame);
    // An image barrier between layouts on the current command buffer, ordering all commands.
    void layoutBarrier(VkImage image, VkImageLayout from, VkImageLayout to, const VkImageSubresourceRange& range);
    void nextFrame();
    // A submission to `queue` under `queueMutex`; a failure marks the device lost (logged once).
    bool submit(VkCommandBuffer commands, const std::vector<VkSemaphoreSubmitInfo>& waits,
                const std::vector<VkSemaphoreSubmitInfo>& signals, VkFence fence);
    // Fence wait without time limit; an error of the wait marks the device lost.
    bool waitFrameFence(Frame& frame);
    void markLost(const std::string& why);
    // Writes the frame's closing timestamp (when timing) and ends the recording of `cb`.
    void endFrameRecording(VkCommandBuffer cb);
    // vkDeviceWaitIdle under `queueMutex`: the idle wait uses the queue, which the present thread
    // may be submitting to.
    void waitIdle();

    platform::Window* window = nullptr;
    std::filesystem::path cacheFolder;
    std::string description;
    float maxAnisotropy_ = 1.0f;
    bool vsync = true;
    std::atomic<bool> rebuildSwapchain{false};
    int surfaceCount = 0;
    bool surfaceLost = false;
    void* loaderLibrary = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    uint64_t uniformAlignment = 256;
    VkFormat depthFormat = VK_FORMAT_D32_SFLOAT;
    vk::Allocator allocator;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkFormat swapchainFormat = VK_FORMAT_UNDEFINED;
    VkExtent2D swapchainExtent{0, 0};
    std::vector<VkImage> swapchainImages;
    std::vector<VkSemaphore> renderDoneSemaphores;
    std::array<Frame, 2> frames;
    uint64_t frameIndex = 0;
    uint64_t frameCount = 0;
    bool recording = false;
    // Texture table: index 0 is never handed out. Allocation scans for the lowest free slot:
    // O(n) per texture.
    std::vector<Tex> textures;
    std::vector<Framebuffer> framebuffers; // entry 0: the window's back buffer
    std::unordered_map<unsigned, ReadResult> readResults;
    std::map<std::string, VkSampler> samplers; // only grows
    int openPass = -1;                         // framebuffer whose rendering is open, -1 none
    uint64_t targetGeneration = 0;
    uint64_t framebufferGeneration = 0;
    VkPhysicalDeviceProperties properties{};
    unsigned backBufferColor = 0, backBufferDepth = 0;
    uint32_t backBufferWidth = 0, backBufferHeight = 0;
    unsigned whiteTexture = 0, whiteCube = 0, depthOneTexture = 0;
    VkBuffer constantVertexBuffer = VK_NULL_HANDLE;
    vk::Allocation constantVertexMemory;
    bool recordAll = false;
    VkQueryPool timestampPool = VK_NULL_HANDLE;
    double timestampPeriod = 1.0;
    double gpuMs = -1;
    std::array<bool, 2> timestampsWritten{false, false};
    bool timelineSemaphores = false;
    bool hdrWanted = false, hdrActive_ = false, hdrAvailable_ = false;
    bool colorspaceExtension = false, hdrMetadataExtension = false;
    bool luidValid = false;
    bool portabilityEnumeration = false, portabilitySubset = false;
    bool validationLayer = false; // the Khronos validation layer is on
    std::vector<VkSemaphore> fences;
    std::vector<SemaphoreWait> pendingWaits;
    uint8_t luid[VK_LUID_SIZE] = {};
    float peakNits = 1000, paperWhiteNits = 200;
    std::mutex queueMutex;
    double realFrameMs = 16.7;
    std::chrono::steady_clock::time_point lastFrameEnd{};
    bool bindless = false;
    uint32_t bindlessSlots = 0;
    bool pushDescriptors = false;
    bool bcTextures = false;
    bool independentBlend = false; // colour attachments may differ in blend state and write mask
    bool rayQueries_ = false;
    uint64_t scratchAlignment = 1;

    // Buffers and vertex layouts: index 0 is never handed out; allocation takes the lowest free
    // entry, O(n) per call.
    std::vector<Buffer> buffers;
    std::vector<VertexLayout> layouts;
    std::map<std::string, int32_t> signatures; // signature text -> number, numbers only grow
    // Programs: entry 0 is never used; entries live until teardown.
    std::vector<Program> programs;
    uint32_t currentProgram_ = 0;
    std::unordered_map<uint32_t, std::unique_ptr<PendingProgram>> pendingPrograms;
    uint32_t lastTicket = 0;
    uint64_t programsMade = 0;
    // Draw state read by pipelines.
    DrawState drawState;
    uint32_t boundFramebuffer = 0;
    DrawPipelineState rememberedPipeline;
    VkPipeline rememberedPipelineHandle = VK_NULL_HANDLE;
    // Pipelines: one per key, a null value records a failed creation. Lookup: one hash.
    std::unordered_map<PipeKey, VkPipeline, PipeKeyHash> pipelines;
    VkPipelineCache pipelineCache = VK_NULL_HANDLE;
    size_t cacheBytes = 0;
    int32_t pipelineCount = 0;
    double pipelineMsTotal = 0;
    // Worker pool and the pipeline policies (main thread, except inside the pool's jobs).
    WorkerPool pool;
    bool asyncPipelines = false;
    std::vector<Inflight> inflight;
    std::unordered_set<PipeKey, PipeKeyHash> pendingKeys;
    bool collecting = false;
    std::vector<std::unique_ptr<PipeBuild>> collected;
    std::unordered_set<PipeKey, PipeKeyHash> collectedKeys;
    DrawPipelineState lastCollected;
    DrawState collectSnapshot;
    std::vector<CollectRecord> collectRecords;
    // The bindless texture set of ray-traced reflections: slot n shows texture n (white when it
    // has no plain 2D image); none without ray queries and descriptor indexing.
    VkDescriptorSetLayout bindlessLayout = VK_NULL_HANDLE;
    VkDescriptorPool bindlessPool = VK_NULL_HANDLE;
    VkDescriptorSet bindlessSet = VK_NULL_HANDLE;
    VkSampler bindlessSampler = VK_NULL_HANDLE;
    // Draw submission.
    RecordCache cache;
    SentState lastSent;
    bool placeholderWarned = false;
    // Ray queries: bottom-level structures by handle (entry 0 unused, a null handle is free),
    // their hit records in one table, and its GPU copy.
    std::vector<Blas> blasTable;
    vk::HitTable hitTable;
    bool hitTableDirty = false;
    VkBuffer hitBuffer = VK_NULL_HANDLE;
    vk::Allocation hitMemory;
    uint64_t hitCapacity = 0;
    uint64_t hitTableAddress = 0;

    // Pop-outs by handle minus one; a null entry is a free handle.
    std::vector<std::unique_ptr<Popout>> popouts;

    // Upscaling and frame generation.
    bool fsrReady = false;
    bool fsrErrorLogged = false;
    bool fsrUpscaledThisFrame = false;
    bool frameGenOn = false;
    bool frameGenRanLastFrame = false;
    bool frameGenSupported = false;
    bool frameGenErrorLogged = false;
    uint32_t frameGenSource = 0;
    uint64_t generatedFrames = 0;
    VkSemaphore fgTimeline = VK_NULL_HANDLE; // reaches n when generation n was made on the GPU
    uint64_t fgSubmitted = 0;
    std::array<FrameGenSlot, 2> fgSlots; // generation n uses slot n % 2
    VkCommandPool fgCommandPool = VK_NULL_HANDLE;
    std::thread presentThread;
    std::mutex presentMutex; // guards presentQueue, presentedGeneration and stopPresent
    std::condition_variable presentCv;
    std::deque<PresentJob> presentQueue; // in generation order, at most two
    uint64_t presentedGeneration = 0;
    bool stopPresent = false;
    PresentClock presentClock;
    std::filesystem::path dumpFolder; // frame-generation dumps; empty: none

    // Milliseconds spent in the parts of `endFrame` since creation, summed: the acquire, the
    // submission, the present call and the wait for the reused frame's fence. Read by the
    // frame-pacing benchmark.
    struct EndFrameSplit {
        double acquireMs = 0, submitMs = 0, presentMs = 0, fenceWaitMs = 0;
        uint64_t frames = 0;
    };
    EndFrameSplit endFrameSplit;

    // After a failed submission or fence wait nothing more is submitted.
    bool lost = false;
    // Bound of the present thread's fence waits and of image acquisition.
    uint64_t fenceTimeoutNs = 5'000'000'000ull;
};

// The lowest entry from 1 upward that is not in use, reset to a fresh record, or a new entry at
// the end; entry 0 is never handed out. O(n) per call.
template <typename Record>
unsigned takeFreeEntry(std::vector<Record>& table) {
    if (table.empty()) table.emplace_back();
    size_t id = 1;
    while (id < table.size() && table[id].inUse) ++id;
    if (id == table.size()) table.emplace_back();
    table[id] = Record{};
    return static_cast<unsigned>(id);
}

// Seam of the device tests: the device on `window` without the factory's wrapping.
std::unique_ptr<VkDeviceImpl> makeVulkanDevice(platform::Window& window, bool vsync, std::string* error,
                                               const std::filesystem::path& cacheFolder);

// A wait or signal of `s` at `value` (0 for a binary semaphore) over all commands.
VkSemaphoreSubmitInfo semaphoreInfo(VkSemaphore s, uint64_t value);
// An image barrier between layouts on `commands`, ordering all commands before and after.
void recordLayoutBarrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                         const VkImageSubresourceRange& range);
// A swapchain whose images are copy destinations, opaque, clipped.
VkSwapchainCreateInfoKHR copyTargetSwapchain(VkSurfaceKHR surface, uint32_t images, VkSurfaceFormatKHR format,
                                             VkExtent2D extent, VkSurfaceTransformFlagBitsKHR transform,
                                             VkPresentModeKHR mode, VkSwapchainKHR old);

// Whether bindless slot `slot` shows its texture's own image rather than the white texture.
bool bindlessSlotShowsOwnImage(size_t slot, bool inUse, bool hasView, bool cube, uint8_t format, int samples);

// Half-precision value of `f`, rounded to nearest even.
uint16_t floatToHalf(float f);
// Float of a half-precision value; subnormals, infinities and NaNs kept.
float halfToFloat(uint16_t h);
// One float per pixel from read-back bytes: the red channel, normalised.
void readbackToFloats(uint8_t format, const uint8_t* bytes, size_t count, float* out);
// The sampler cache's key of a sampling state.
std::string samplerKey(const SamplingState& s, bool compare, float anisotropy);
// The sampler of a key's state (filters and maxLod as the cache builds them).
VkSamplerCreateInfo samplerInfo(const SamplingState& s, bool compare, float anisotropy);

} // namespace vesk::render::gpu
