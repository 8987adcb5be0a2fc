#pragma once
// The one GPU interface the renderer, the display and the tools draw through. Shaped after
// OpenGL: objects are unsigned handles (0 = none or failed), state is set call by call, draws
// use the bound program, vertex layout and textures. Exactly one device is installed per
// process; every call comes from the main thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::platform { class Window; }

namespace vesk::render::gpu {

// Storage format of textures and renderbuffers. Values 12 and above count as `Rgba8`
// (`normalizedFormat`).
enum class Format : uint8_t {
    Default = 0, // same as Rgba8
    Rgba8 = 1,
    Rgb8 = 2,
    Dxt1 = 3,    // BC1 with alpha
    Dxt3 = 4,    // BC2
    Dxt5 = 5,    // BC3
    Rgba16F = 6,
    Rgba32F = 7,
    R8 = 8,
    Rg8 = 9,
    Rg16 = 10,   // unsigned normalised
    Depth24 = 11,
};

// Layout of the bytes handed to `textureImage` and `textureSubImage`.
enum class PixelLayout : uint8_t {
    FromFormat = 0, // see `imageSource`
    Bgra8 = 1,
    Bgr8 = 2,
    Rgba32F = 3,
    R8 = 4,
    Rg8 = 5,
    Rg16 = 6,
    Compressed = 7, // blocks of the texture's format, `bytes` long
};

// Filters: 0 nearest, 1 linear, 2 trilinear, 3 nearest mip of nearest; above 3 linear.
// Wraps: 0 repeat, 1 clamp to edge, 2 clamp to border; `wrapR` applies to cube textures only.
struct SamplingState {
    uint8_t minFilter = 1;
    uint8_t magFilter = 1;
    uint8_t wrapS = 0;
    uint8_t wrapT = 0;
    uint8_t wrapR = 0;
    int32_t maxLevel = -1;    // negative: leave the texture's setting
    uint8_t borderWhite = 0;  // 1: border colour opaque white
    uint8_t depthCompare = 0; // 1: shadow compare, less-or-equal
};

// One attribute of a vertex layout. `kind`: 0 floats, 1 normalised unsigned bytes, other
// values unsigned bytes converted without normalisation.
struct VertexAttribute {
    uint32_t location = 0;
    int32_t components = 4; // 1 to 4
    uint8_t kind = 0;
    uint32_t buffer = 0;
    int32_t stride = 0;
    uint64_t offset = 0;
};

// Pairs of attribute location and name, bound before a program is linked.
using AttributeBindings = std::vector<std::pair<int, const char*>>;

// Renderbuffer handles carry this bit; attachment arguments take either kind of handle.
inline constexpr unsigned kRenderbufferBit = 0x80000000u;
inline constexpr bool isRenderbuffer(unsigned handle) { return (handle & kRenderbufferBit) != 0; }
inline constexpr unsigned handleName(unsigned handle) { return handle & ~kRenderbufferBit; }

// Lenient argument values, read the same way by every device.
inline constexpr Format normalizedFormat(Format f) {
    return static_cast<uint8_t>(f) == 0 || static_cast<uint8_t>(f) > 11 ? Format::Rgba8 : f;
}
// What the bytes of a texture upload hold, once the layout value has been read.
enum class SourcePixels : uint8_t { Bgra8, Bgr8, Rgba16F, Rgba32F, R8, Rg8, Rg16, Depth32, Compressed };
// `textureImage`: layout 0, and values above 7, follow the texture's format.
inline constexpr SourcePixels imageSource(PixelLayout layout, Format format) {
    switch (layout) {
    case PixelLayout::Bgra8: return SourcePixels::Bgra8;
    case PixelLayout::Bgr8: return SourcePixels::Bgr8;
    case PixelLayout::Rgba32F: return SourcePixels::Rgba32F;
    case PixelLayout::R8: return SourcePixels::R8;
    case PixelLayout::Rg8: return SourcePixels::Rg8;
    case PixelLayout::Rg16: return SourcePixels::Rg16;
    case PixelLayout::Compressed: return SourcePixels::Compressed;
    default: break;
    }
    switch (normalizedFormat(format)) {
    case Format::Rgb8: return SourcePixels::Bgr8;
    case Format::Rgba16F: return SourcePixels::Rgba16F;
    case Format::Rgba32F: return SourcePixels::Rgba32F;
    case Format::R8: return SourcePixels::R8;
    case Format::Rg8: return SourcePixels::Rg8;
    case Format::Rg16: return SourcePixels::Rg16;
    case Format::Depth24: return SourcePixels::Depth32;
    default: return SourcePixels::Bgra8;
    }
}
// `textureSubImage`: every layout other than 2 to 6 means BGRA bytes.
inline constexpr SourcePixels subImageSource(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::Bgr8: return SourcePixels::Bgr8;
    case PixelLayout::Rgba32F: return SourcePixels::Rgba32F;
    case PixelLayout::R8: return SourcePixels::R8;
    case PixelLayout::Rg8: return SourcePixels::Rg8;
    case PixelLayout::Rg16: return SourcePixels::Rg16;
    default: return SourcePixels::Bgra8;
    }
}
// Filter values above 3 mean linear.
inline constexpr uint8_t normalizedFilter(uint8_t filter) { return filter > 3 ? 1 : filter; }
// Blend factors: 0 zero, 1 one, 2 source alpha, 3 one minus source alpha, 4 destination
// colour, 5 source colour; above 5 (or negative) one.
inline constexpr int normalizedBlendFactor(int factor) { return factor < 0 || factor > 5 ? 1 : factor; }
namespace blend {
inline constexpr int kZero = 0, kOne = 1, kSrcAlpha = 2, kOneMinusSrcAlpha = 3, kDstColor = 4, kSrcColor = 5;
} // namespace blend
// Primitive kinds: 1 lines, everything else triangles.
inline constexpr bool drawsLines(int primitive) { return primitive == 1; }

class Device {
public:
    // One mesh part of a bottom-level acceleration structure.
    struct IndexRange {
        uint64_t firstIndex = 0;
        int32_t indexCount = 0;  // a multiple of 3
        int32_t textureSlot = 0; // at or beyond the bindless texture count: 0
        int32_t material = 0;    // passed through to the hit record
    };
    // One placed object of a ray-query scene; entries with `blas` 0 are skipped.
    struct Instance {
        float transform[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}; // 3x4 row-major object to world
        uint32_t blas = 0;
    };
    // One upscale. Texture handles ignore bit 31.
    struct FsrRequest {
        uint32_t color = 0, depth = 0, motion = 0, output = 0;
        uint32_t renderWidth = 0, renderHeight = 0, displayWidth = 0, displayHeight = 0;
        float jitterX = 0, jitterY = 0;       // render pixels
        float cameraNear = 0, cameraFar = 0;
        float fovY = 0;                       // vertical, radians
        float frameTimeMs = 0;
        float sharpness = 0;                  // sharpening on above 0
        bool reset = false;                   // discard history this frame
    };

    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    virtual ~Device();

    virtual const char* backendName() = 0; // "OpenGL" or "Vulkan"
    virtual std::string capsText() = 0;
    virtual float maxAnisotropy() = 0;     // at least 1
    virtual int maxTextureSize();          // largest width or height of a 2D texture

    // Textures. `levels` is the mip level count the texture will receive; faces 0 to 5 are
    // +X, -X, +Y, -Y, +Z, -Z.
    virtual unsigned createTexture(bool cube, int levels) = 0;
    // `bytes` is read only for `PixelLayout::Compressed`.
    virtual void textureImage(unsigned texture, int face, int level, Format format, int width, int height,
                              PixelLayout layout, const void* data, size_t bytes) = 0;
    virtual void textureSubImage(unsigned texture, int level, int x, int y, int width, int height,
                                 PixelLayout layout, const void* data) = 0;
    virtual void textureSampling(unsigned texture, const SamplingState* state) = 0;
    virtual void textureAnisotropy(unsigned texture, float factor) = 0;
    // Level 0's first channel as floats, width x height values, read at once.
    virtual void readTexture(unsigned texture, int width, int height, float* out) = 0;
    virtual void beginTextureRead(unsigned texture, int width, int height) = 0;
    // True and `out` filled with the newest completed read; false while none has completed.
    virtual bool finishTextureRead(unsigned texture, std::vector<float>* out) = 0;
    virtual void destroyTexture(unsigned texture) = 0;
    virtual void reuseTexture(unsigned texture, int levels);
    virtual int videoMemoryUsedMB();

    // Render targets. Renderbuffer handles carry `kRenderbufferBit`; framebuffer 0 is the window.
    virtual unsigned createRenderbuffer(Format format, int width, int height, int samples) = 0;
    virtual void destroyRenderbuffer(unsigned renderbuffer) = 0;
    // 0 when the combination is incomplete (nothing is left behind then).
    virtual unsigned createFramebuffer(unsigned color, unsigned depth) = 0;
    virtual void destroyFramebuffer(unsigned framebuffer) = 0;
    virtual void bindFramebuffer(unsigned framebuffer) = 0;
    // Nearest filtering; resolves multisampling.
    virtual void blitFramebuffer(unsigned src, unsigned dst, int sx0, int sy0, int sx1, int sy1,
                                 int dx0, int dy0, int dx1, int dy1, bool color, bool depth) = 0;
    // RGBA bytes, rows bottom-up, tightly packed.
    virtual void readPixels(unsigned framebuffer, int x, int y, int width, int height, void* out) = 0;
    virtual bool supportsMultipleTargets();
    virtual bool attachColorTargets(unsigned framebuffer, unsigned attachment);
    virtual void blitAttachment(unsigned src, unsigned dst, int width, int height);
    virtual void clearAttachment(unsigned framebuffer);
    virtual void attachmentColorMask(bool write);

    // Buffers and vertex layouts. Indices are always 32-bit unsigned.
    virtual unsigned createBuffer() = 0;
    virtual void bufferData(unsigned buffer, size_t size, const void* data, bool dynamic) = 0;
    virtual void bufferSubData(unsigned buffer, size_t offset, size_t size, const void* data) = 0;
    virtual void destroyBuffer(unsigned buffer) = 0;
    // `indexBuffer` 0: none.
    virtual unsigned createVertexLayout(const VertexAttribute* attribs, int count, unsigned indexBuffer) = 0;
    virtual void destroyVertexLayout(unsigned layout) = 0;
    virtual void bindVertexLayout(unsigned layout) = 0;

    // Programs. 0 on failure, with the compiler or linker log in `log` when it is not null.
    virtual unsigned buildProgram(const std::string& vertexSource, const std::string& fragmentSource,
                                  const AttributeBindings& bindings, std::string* log) = 0;
    // A pending ticket for `finishProgram`. Base: builds at once and queues the result.
    virtual unsigned queueProgram(const std::string& vertexSource, const std::string& fragmentSource,
                                  const AttributeBindings& bindings);
    // The program of a ticket, or 0. Base: 0 also for an unknown or already finished ticket.
    virtual unsigned finishProgram(unsigned pending, std::string* log);
    virtual void setProgramCache(const std::filesystem::path& folder); // empty: off
    virtual void useProgram(unsigned program) = 0;
    virtual unsigned currentProgram() = 0;
    virtual int uniformLocation(unsigned program, const char* name) = 0; // -1 when absent
    virtual void uniform1i(int location, int value) = 0;
    virtual void uniform1f(int location, float value) = 0;
    virtual void uniform3f(int location, float x, float y, float z) = 0;
    virtual void uniform4f(int location, float x, float y, float z, float w) = 0;
    virtual void uniform3fv(int location, int count, const float* values) = 0;
    virtual void uniform4fv(int location, int count, const float* values) = 0;
    // Column-major, not transposed.
    virtual void uniformMatrix3fv(int location, int count, const float* values) = 0;
    virtual void uniformMatrix4fv(int location, int count, const float* values) = 0;

    // Fixed state and draws.
    virtual void viewport(int x, int y, int width, int height) = 0;
    virtual void setScissorTest(bool on) = 0;
    virtual void scissor(int x, int y, int width, int height) = 0;
    // The colour is set only when `color`, the depth value only when `depth`.
    virtual void clear(bool color, bool depth, float r, float g, float b, float a, float depthValue) = 0;
    virtual void setBlend(bool on) = 0;
    virtual void blendFunc(int src, int dst) = 0; // see `normalizedBlendFactor`
    virtual void setDepthTest(bool on) = 0;
    virtual void depthMask(bool write) = 0;
    virtual void depthFunc(bool lessEqual) = 0;   // false: less
    virtual void setCulling(bool on) = 0;
    virtual void cullFace(int face) = 0;          // 1 front, other values back
    virtual void polygonOffset(bool on, float factor, float units) = 0;
    virtual void bindTexture(int unit, unsigned texture, bool cube) = 0;
    virtual void drawArrays(int primitive, int first, int count) = 0;        // see `drawsLines`
    virtual void drawElements(int primitive, int count, int firstIndex) = 0; // bound layout's indices

    // Frames. `width` x `height` is the window's framebuffer size in pixels.
    virtual void beginFrame(int width, int height) = 0;
    virtual void endFrame() = 0; // presents
    virtual void setVsync(bool on) = 0;
    virtual double gpuFrameMs(); // -1 while nothing was measured

    // Pop-out windows: 1-based handles, 0 none.
    virtual unsigned attachPopout(platform::Window* window);
    virtual void detachPopout(unsigned popout);
    virtual void presentPopout(unsigned popout, unsigned framebuffer, int width, int height);

    virtual bool frameQueryState(void** out);
    virtual int reservedQueryA();
    virtual void finish(); // waits until the GPU is idle
    virtual int reservedQueryB();
    // Fences: 1-based handles.
    virtual void signalFence(unsigned fence, uint64_t value);
    virtual void waitFence(unsigned fence, uint64_t value);
    virtual void destroyFence(unsigned fence);
    virtual void resetBindings(); // forgets the current program, vertex layout and texture unit

    // Pipelines.
    virtual void savePipelineCache();
    virtual int pipelinesMade();
    virtual double pipelineMs();
    virtual bool canCollectPipelines();
    virtual void beginPipelineCollect();
    virtual void endPipelineCollect();
    virtual void setAsyncPipelines(bool on);

    // Ray queries.
    virtual bool rayQueries();
    virtual unsigned createBlas(unsigned vertexBuffer, int vertexStride, int vertexCount, unsigned indexBuffer,
                                const IndexRange* ranges, int rangeCount);
    virtual void destroyBlas(unsigned handle);
    virtual void buildScene(const Instance* instances, int count);
    virtual bool rayReflections();

    // HDR output, upscaling and frame generation.
    virtual void setHdr(bool on, float paperWhite, float peak);
    virtual bool hdrActive();
    virtual bool hdrAvailable();
    virtual bool fsrAvailable();
    virtual bool fsrUpscale(const FsrRequest& request); // true when the output was written
    virtual bool frameGenActive();
    virtual void setFrameGen(bool on);
    virtual void setFrameGenSource(int texture); // the frame's picture without the GUI
    virtual void fsrJitter(unsigned frameIndex, unsigned renderWidth, unsigned displayWidth, float* x, float* y);

private:
    // Programs built by the base `queueProgram`, waiting for `finishProgram`. Finished entries
    // at the front are dropped; `ticketBase` is the ticket of the first entry minus one.
    struct QueuedProgram {
        uint32_t program = 0;
        std::string log;
        bool taken = false;
    };
    std::vector<QueuedProgram> queue_;
    int ticketBase_ = 0;
};

// The installed device, null when none. A plain read; main thread.
Device* dev();
// Installs `device` (may be null), then destroys the one installed before.
void setDevice(std::unique_ptr<Device> device);
bool hasDevice();

} // namespace vesk::render::gpu
