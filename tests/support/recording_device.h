#pragma once
// A GPU device that draws nothing and remembers everything: the calls in order, the bytes of
// every buffer and texture level, the uniforms of every program by the names its texts declare,
// and each draw with the state it was made in. Tests switch its capabilities, make chosen
// framebuffers, renderbuffers and program builds fail, complete asynchronous texture reads on
// demand and script what `readPixels` and `readTexture` return.
#include "render/gpu/device.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vesk::test {

class RecordingDevice : public render::gpu::Device {
public:
    // What the device claims to support. Change before the code under test asks.
    struct Caps {
        const char* backend = "OpenGL";
        const char* text = "recording device";  // capsText
        float maxAnisotropy = 16.0f;
        int maxTextureSize = 16384;
        int maxSamples = 8;            // renderbuffers with more samples make no framebuffer
        bool multipleTargets = true;
        bool collectPipelines = false;
        bool rayQueries = false;
        bool rayReflections = false;
        bool fsr = false;
        bool frameGen = false;         // needs `fsr` as well
        bool hdr = false;              // HDR output available; active once `setHdr` asks for it
        bool popouts = false;
        int videoMemoryMB = 0;
    };

    struct TextureLevel {
        render::gpu::Format format = render::gpu::Format::Default;
        int width = 0, height = 0;
        render::gpu::PixelLayout layout = render::gpu::PixelLayout::FromFormat;
        std::vector<uint8_t> bytes;  // as handed in (bytes of BGRA, compressed blocks, ...)
    };
    struct Texture {
        bool cube = false;
        int levels = 0;
        std::map<std::pair<int, int>, TextureLevel> images;  // (face, level)
        render::gpu::SamplingState sampling;
        int samplingCalls = 0;
        float anisotropy = 1.0f;
        int subImages = 0;
        std::vector<float> red;  // what `readTexture` and completed async reads return
    };
    struct Renderbuffer {
        render::gpu::Format format = render::gpu::Format::Default;
        int width = 0, height = 0, samples = 0;
    };
    struct Framebuffer {
        unsigned color = 0, depth = 0, second = 0;
        float clearColor[4] = {0, 0, 0, 0};  // the last colour cleared to while bound
    };
    // One uniform element (an array has one per element); ints are kept as floats.
    struct Uniform {
        std::string name;          // "a", "a[2]", "s.member", "lights[3].position"
        std::string type;          // the declared GLSL type of the element
        std::vector<float> value;  // empty until set
        int sets = 0;
    };
    struct Program {
        std::string vertex, fragment;
        render::gpu::AttributeBindings bindings;
        std::vector<std::string> bindingNames;  // copies of the binding names
        std::vector<Uniform> uniforms;          // location = position
        // The value of a uniform by name ("a" means "a[0]" for arrays); null when never set.
        const std::vector<float>* value(const std::string& name) const;
        int location(const std::string& name) const;
    };
    struct BoundTexture {
        int unit = 0;
        unsigned texture = 0;
        bool cube = false;
    };
    struct Draw {
        int primitive = 0;
        int first = 0, count = 0;
        bool indexed = false;
        unsigned program = 0, layout = 0, framebuffer = 0;
        std::vector<BoundTexture> textures;  // units with a texture, ascending
        bool blend = false;
        int blendSrc = 2, blendDst = 3;
        bool depthTest = false, depthWrite = true, depthLessEqual = false;
        bool culling = false;
        int cullFace = 0;
        bool scissorTest = false;
        int scissor[4] = {0, 0, 0, 0};
        int viewport[4] = {0, 0, 0, 0};
        std::map<std::string, std::vector<float>> uniforms;  // the program's set uniforms
        // drawArrays: the drawn vertices of the layout's first buffer (stride x count bytes
        // from the first vertex); drawElements: the drawn 32-bit indices.
        std::vector<uint8_t> vertices;
        std::vector<uint32_t> indices;
    };
    struct Layout {
        std::vector<render::gpu::VertexAttribute> attributes;
        unsigned indexBuffer = 0;
    };
    struct PendingRead {
        uint64_t serial = 0;
        bool done = false;
        std::vector<float> values;
    };

    RecordingDevice();
    ~RecordingDevice() override;

    // --- what tests set ---
    Caps caps;
    // Framebuffers with an attachment of this size fail (0 x 0: none).
    int failFramebufferWidth = 0, failFramebufferHeight = 0;
    // Framebuffers with an attachment of at least this many samples fail (0: none).
    int failFramebufferSamples = 0;
    // Framebuffers that get a second colour target: `attachColorTargets` fails.
    bool failAttachments = false;
    // Program builds whose vertex or fragment text contains `failBuildText` fail with
    // `failBuildLog` (empty `failBuildText`: every build succeeds).
    std::string failBuildText;
    std::string failBuildLog = "0:1(1): error: injected failure";
    // `fsrUpscale` reports failure (with `caps.fsr` on).
    bool failFsr = false;
    // `readPixels` fills `out` through this when set; otherwise with the bound framebuffer's
    // last clear colour.
    std::function<void(unsigned framebuffer, int x, int y, int width, int height, uint8_t* out)> pixels;

    // Completes every pending asynchronous texture read (its fence passes).
    void completeReads();

    // --- what tests read ---
    std::vector<std::string> calls;  // one line per call: the operation name and its arguments
    std::vector<Draw> draws;
    std::map<unsigned, Texture> textures;
    std::map<unsigned, Renderbuffer> renderbuffers;
    std::map<unsigned, Framebuffer> framebuffers;
    std::map<unsigned, std::vector<uint8_t>> buffers;
    std::map<unsigned, bool> dynamicBuffers;
    std::map<unsigned, Layout> layouts;
    std::map<unsigned, Program> programs;
    std::map<unsigned, uint64_t> fences;  // last signalled value
    std::vector<Instance> scene;          // the last `buildScene`
    int frames = 0;
    bool hdrWanted = false;
    bool frameGenOn = false;
    FsrRequest lastFsr;  // the last `fsrUpscale` request

    // Calls whose name (the first word of the line) is `name`.
    int count(const std::string& name) const;
    // Calls since position `from` of `calls` whose name is `name`.
    int countSince(size_t from, const std::string& name) const;
    const Program* program(unsigned handle) const;
    // The current program's uniform, null when it has no such name.
    const std::vector<float>* uniform(const std::string& name) const;
    unsigned boundFramebuffer() const { return framebuffer_; }
    unsigned boundLayout() const { return layout_; }
    bool blendOn() const { return blend_; }
    bool depthTestOn() const { return depthTest_; }
    bool scissorOn() const { return scissorTest_; }
    const int* viewportRect() const { return viewport_; }
    const int* scissorRect() const { return scissor_; }
    unsigned textureAt(int unit) const;
    // The ranges a live bottom-level structure was made of; null once destroyed or never made.
    const std::vector<IndexRange>* blasRanges(unsigned handle) const;

    // Device interface.
    const char* backendName() override;
    std::string capsText() override;
    float maxAnisotropy() override;
    int maxTextureSize() override;
    unsigned createTexture(bool cube, int levels) override;
    void textureImage(unsigned texture, int face, int level, render::gpu::Format format, int width, int height,
                      render::gpu::PixelLayout layout, const void* data, size_t bytes) override;
    void textureSubImage(unsigned texture, int level, int x, int y, int width, int height,
                         render::gpu::PixelLayout layout, const void* data) override;
    void textureSampling(unsigned texture, const render::gpu::SamplingState* state) override;
    void textureAnisotropy(unsigned texture, float factor) override;
    void readTexture(unsigned texture, int width, int height, float* out) override;
    void beginTextureRead(unsigned texture, int width, int height) override;
    bool finishTextureRead(unsigned texture, std::vector<float>* out) override;
    void destroyTexture(unsigned texture) override;
    void reuseTexture(unsigned texture, int levels) override;
    int videoMemoryUsedMB() override;
    unsigned createRenderbuffer(render::gpu::Format format, int width, int height, int samples) override;
    void destroyRenderbuffer(unsigned renderbuffer) override;
    unsigned createFramebuffer(unsigned color, unsigned depth) override;
    void destroyFramebuffer(unsigned framebuffer) override;
    void bindFramebuffer(unsigned framebuffer) override;
    void blitFramebuffer(unsigned src, unsigned dst, int sx0, int sy0, int sx1, int sy1, int dx0, int dy0, int dx1,
                         int dy1, bool color, bool depth) override;
    void readPixels(unsigned framebuffer, int x, int y, int width, int height, void* out) override;
    bool supportsMultipleTargets() override;
    bool attachColorTargets(unsigned framebuffer, unsigned attachment) override;
    void blitAttachment(unsigned src, unsigned dst, int width, int height) override;
    void clearAttachment(unsigned framebuffer) override;
    void attachmentColorMask(bool write) override;
    unsigned createBuffer() override;
    void bufferData(unsigned buffer, size_t size, const void* data, bool dynamic) override;
    void bufferSubData(unsigned buffer, size_t offset, size_t size, const void* data) override;
    void destroyBuffer(unsigned buffer) override;
    unsigned createVertexLayout(const render::gpu::VertexAttribute* attribs, int count, unsigned indexBuffer) override;
    void destroyVertexLayout(unsigned layout) override;
    void bindVertexLayout(unsigned layout) override;
    unsigned buildProgram(const std::string& vertexSource, const std::string& fragmentSource,
                          const render::gpu::AttributeBindings& bindings, std::string* log) override;
    unsigned queueProgram(const std::string& vertexSource, const std::string& fragmentSource,
                          const render::gpu::AttributeBindings& bindings) override;
    unsigned finishProgram(unsigned pending, std::string* log) override;
    void setProgramCache(const std::filesystem::path& folder) override;
    void useProgram(unsigned program) override;
    unsigned currentProgram() override;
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
    void setScissorTest(bool on) override;
    void scissor(int x, int y, int width, int height) override;
    void clear(bool color, bool depth, float r, float g, float b, float a, float depthValue) override;
    void setBlend(bool on) override;
    void blendFunc(int src, int dst) override;
    void setDepthTest(bool on) override;
    void depthMask(bool write) override;
    void depthFunc(bool lessEqual) override;
    void setCulling(bool on) override;
    void cullFace(int face) override;
    void polygonOffset(bool on, float factor, float units) override;
    void bindTexture(int unit, unsigned texture, bool cube) override;
    void drawArrays(int primitive, int first, int count) override;
    void drawElements(int primitive, int count, int firstIndex) override;
    void beginFrame(int width, int height) override;
    void endFrame() override;
    void setVsync(bool on) override;
    unsigned attachPopout(platform::Window* window) override;
    void detachPopout(unsigned popout) override;
    void presentPopout(unsigned popout, unsigned framebuffer, int width, int height) override;
    void signalFence(unsigned fence, uint64_t value) override;
    void waitFence(unsigned fence, uint64_t value) override;
    void destroyFence(unsigned fence) override;
    bool canCollectPipelines() override;
    void beginPipelineCollect() override;
    void endPipelineCollect() override;
    void setAsyncPipelines(bool on) override;
    bool rayQueries() override;
    unsigned createBlas(unsigned vertexBuffer, int vertexStride, int vertexCount, unsigned indexBuffer,
                        const IndexRange* ranges, int rangeCount) override;
    void destroyBlas(unsigned handle) override;
    void buildScene(const Instance* instances, int count) override;
    bool rayReflections() override;
    void setHdr(bool on, float paperWhite, float peak) override;
    bool hdrActive() override;
    bool hdrAvailable() override;
    bool fsrAvailable() override;
    bool fsrUpscale(const FsrRequest& request) override;
    bool frameGenActive() override;
    void setFrameGen(bool on) override;
    void setFrameGenSource(int texture) override;

private:
    void record(std::string line);
    // The bound state a draw is made in.
    Draw drawState(int primitive, int first, int count) const;
    void setUniform(int location, const float* values, int perElement, int elements, const char* what);
    unsigned makeProgram(const std::string& vertex, const std::string& fragment,
                         const render::gpu::AttributeBindings& bindings, std::string* log);
    bool failsFramebuffer(unsigned attachment) const;
    void attachmentSize(unsigned attachment, int* width, int* height, int* samples) const;

    unsigned next_ = 1;  // handles of every kind come from one counter
    unsigned program_ = 0, layout_ = 0, framebuffer_ = 0;
    bool blend_ = false, depthTest_ = false, depthWrite_ = true, depthLessEqual_ = false;
    bool culling_ = false, scissorTest_ = false;
    int blendSrc_ = 1, blendDst_ = 0, cullFace_ = 0;
    int viewport_[4] = {0, 0, 0, 0};
    int scissor_[4] = {0, 0, 0, 0};
    std::map<int, BoundTexture> units_;
    std::map<unsigned, std::vector<PendingRead>> reads_;
    uint64_t readSerial_ = 0;
    struct Queued {
        std::string vertex, fragment;
        render::gpu::AttributeBindings bindings;
        std::vector<std::string> names;
    };
    std::map<unsigned, Queued> queued_;
    std::map<unsigned, std::vector<IndexRange>> blas_;
};

// A new recording device, installed as the process's device (the previous one is destroyed).
RecordingDevice* installRecordingDevice();

// The uniforms that GLSL program texts declare, one entry per element, in declaration order
// (vertex text first; a name declared in both texts once). Structs and arrays are expanded
// the way GL names their members: "s.m", "a[0]", "l[1].position".
std::vector<RecordingDevice::Uniform> declaredUniforms(const std::string& vertex, const std::string& fragment);

} // namespace vesk::test
