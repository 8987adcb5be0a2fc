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
#include "render/gpu/vk/vk_memory.h"

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk::render::gpu {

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
    };
    struct SemaphoreWait {
        VkSemaphore semaphore = VK_NULL_HANDLE;
        uint64_t value = 0;
    };
    struct Framebuffer {
        unsigned color = 0, depth = 0;
    };

    VkDeviceImpl(platform::Window& window, const std::filesystem::path& cacheFolder);
    ~VkDeviceImpl() override;

    // Loader, instance, GPU, device, frames, swapchain, back buffer and default textures; the
    // first failure returns false with its reason.
    bool bringUp(bool vsync, std::string* error);

    const char* backendName() override;
    std::string capsText() override;
    float maxAnisotropy() override;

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

    // Targets, buffers, programs and draws are not built yet: they answer 0 or do nothing.
    unsigned createRenderbuffer(Format, int, int, int) override { return 0; }
    void destroyRenderbuffer(unsigned) override {}
    unsigned createFramebuffer(unsigned, unsigned) override { return 0; }
    void destroyFramebuffer(unsigned) override {}
    void bindFramebuffer(unsigned) override {}
    void blitFramebuffer(unsigned, unsigned, int, int, int, int, int, int, int, int, bool, bool) override {}
    void readPixels(unsigned, int, int, int, int, void*) override {}
    unsigned createBuffer() override { return 0; }
    void bufferData(unsigned, size_t, const void*, bool) override {}
    void bufferSubData(unsigned, size_t, size_t, const void*) override {}
    void destroyBuffer(unsigned) override {}
    unsigned createVertexLayout(const VertexAttribute*, int, unsigned) override { return 0; }
    void destroyVertexLayout(unsigned) override {}
    void bindVertexLayout(unsigned) override {}
    unsigned buildProgram(const std::string&, const std::string&, const AttributeBindings&, std::string*) override {
        return 0;
    }
    void useProgram(unsigned) override {}
    unsigned currentProgram() override { return 0; }
    int uniformLocation(unsigned, const char*) override { return -1; }
    void uniform1i(int, int) override {}
    void uniform1f(int, float) override {}
    void uniform3f(int, float, float, float) override {}
    void uniform4f(int, float, float, float, float) override {}
    void uniform3fv(int, int, const float*) override {}
    void uniform4fv(int, int, const float*) override {}
    void uniformMatrix3fv(int, int, const float*) override {}
    void uniformMatrix4fv(int, int, const float*) override {}
    void viewport(int, int, int, int) override {}
    void setScissorTest(bool) override {}
    void scissor(int, int, int, int) override {}
    void clear(bool, bool, float, float, float, float, float) override {}
    void setBlend(bool) override {}
    void blendFunc(int, int) override {}
    void setDepthTest(bool) override {}
    void depthMask(bool) override {}
    void depthFunc(bool) override {}
    void setCulling(bool) override {}
    void cullFace(int) override {}
    void polygonOffset(bool, float, float) override {}
    void bindTexture(int, unsigned, bool) override {}
    void drawArrays(int, int, int) override {}
    void drawElements(int, int, int) override {}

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

    // Resource layer.
    void fullBarrier();
    void endRenderPass();
    bool createImage(Tex& tex, uint8_t format, int width, int height, int levels, int samples, bool storage);
    void freeImage(Tex& tex);
    void defer(std::function<void()> release);
    bool stagingAlloc(uint64_t length, uint64_t alignment, VkBuffer* buffer, uint64_t* offset, void** host);
    // Stages and copies a rectangle; rectangles beyond the level are clipped, compressed data
    // that does not cover its blocks is refused.
    void uploadImage(Tex& tex, int layer, int level, int x, int y, int width, int height, PixelLayout layout,
                     const void* bytes, size_t count);
    void flushAndWait();

    // Textures.
    unsigned allocTex();
    Tex* texture(unsigned id);
    void releaseTex(unsigned id);
    bool readToStaging(unsigned id, int width, int height, PendingRead* read);
    void harvestReads(Frame& frame);
    VkSampler samplerFor(unsigned texture, bool compare);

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
    // Bounded fence wait; a time-out or error marks the device lost.
    bool waitFrameFence(Frame& frame);
    void markLost(const std::string& why);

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
    bool rayQueries = false;
    uint64_t scratchAlignment = 1;

    // After a failed submission or a fence that never signals nothing more is submitted.
    bool lost = false;
    // Bound of every fence wait.
    uint64_t fenceTimeoutNs = 5'000'000'000ull;
};

// Seam of the device tests: the device on `window` without the factory's wrapping.
std::unique_ptr<VkDeviceImpl> makeVulkanDevice(platform::Window& window, bool vsync, std::string* error,
                                               const std::filesystem::path& cacheFolder);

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
