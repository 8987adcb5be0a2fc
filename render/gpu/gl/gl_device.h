#pragma once
// The OpenGL device's class, shared by its source files and its tests. Nothing outside
// render/gpu/gl/ and its tests includes this header; others reach the device through
// `Device` and `createGlDevice`.
#include "render/gpu/device.h"
#include "render/gpu/gl/gl_entry.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk::render::gpu {

// FNV-1a 64 with the prime 0x100000001b3 from the given offset basis.
uint64_t fnv1a64(const void* data, size_t size, uint64_t basis);
// The cache subfolder of a driver: FNV-1a 64 over "vendor\nrenderer\nversion\n", 16 hex digits.
std::string glDriverHash(const char* vendor, const char* renderer, const char* version);
// The bytes a program's cache key is hashed over: vertex source, 0, fragment source, 0, then
// "<location>=<name>;" per binding.
std::string programKeyText(const std::string& vertexSource, const std::string& fragmentSource,
                           const AttributeBindings& bindings);
// 32 hex digits: FNV-1a 64 of `programKeyText` from the standard basis, then from the basis
// with its halves swapped.
std::string programCacheKey(const std::string& vertexSource, const std::string& fragmentSource,
                            const AttributeBindings& bindings);

class GlDevice final : public Device {
public:
    explicit GlDevice(platform::Window& window);
    ~GlDevice() override;

    // Creation after the entry points are loaded: seamless cubes, parallel compile, optional
    // entry points.
    void start();

    const char* backendName() override;
    std::string capsText() override;
    float maxAnisotropy() override;
    int maxTextureSize() override;
    int videoMemoryUsedMB() override;
    void finish() override;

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

    unsigned createRenderbuffer(Format format, int width, int height, int samples) override;
    void destroyRenderbuffer(unsigned renderbuffer) override;
    unsigned createFramebuffer(unsigned color, unsigned depth) override;
    void destroyFramebuffer(unsigned framebuffer) override;
    void bindFramebuffer(unsigned framebuffer) override;
    void blitFramebuffer(unsigned src, unsigned dst, int sx0, int sy0, int sx1, int sy1, int dx0, int dy0,
                         int dx1, int dy1, bool color, bool depth) override;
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
    unsigned createVertexLayout(const VertexAttribute* attribs, int count, unsigned indexBuffer) override;
    void destroyVertexLayout(unsigned layout) override;
    void bindVertexLayout(unsigned layout) override;

    unsigned buildProgram(const std::string& vertexSource, const std::string& fragmentSource,
                          const AttributeBindings& bindings, std::string* log) override;
    unsigned queueProgram(const std::string& vertexSource, const std::string& fragmentSource,
                          const AttributeBindings& bindings) override;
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
    double gpuFrameMs() override;
    unsigned attachPopout(platform::Window* window) override;
    void detachPopout(unsigned popout) override;
    void presentPopout(unsigned popout, unsigned framebuffer, int width, int height) override;
    void resetBindings() override;

    // The folder cache files go to; empty while the cache is off.
    const std::string& programCacheFolder() const { return programCacheFolder_; }
    bool parallelCompile() const { return parallelCompile_; }

private:
    // One asynchronous read of a texture: a pack buffer and the fence that says it is filled.
    struct ReadbackSlot {
        uint32_t buffer = 0; // 0 until first used
        GLsync fence = nullptr;
        size_t bytes = 0;    // size of the buffer's storage
        uint64_t serial = 0;
    };
    // At most four reads per texture are in flight; a fifth request is dropped.
    using ReadbackSet = std::array<ReadbackSlot, 4>;

    // A program between `queueProgram` and `finishProgram`.
    struct PendingProgram {
        uint32_t vertexShader = 0, fragmentShader = 0; // 0 for a program loaded from the cache
        bool fromBinary = false;                       // loaded from a cache file, not checked yet
        std::string key;                               // empty: the cache was off at queue time
        // Kept only for programs from the cache, so that a rejected binary can be rebuilt.
        std::string vertexSource, fragmentSource;
        std::vector<std::pair<int, std::string>> bindings;
    };

    struct Timer {
        uint32_t startQuery = 0, endQuery = 0; // 0 until created
        bool begun = false, pending = false;
    };

    // Selects unit 0 (when another is remembered) and binds the texture on its own target.
    void bindOnUnit0(unsigned texture);
    void makeWhiteTextures();
    GLenum textureTarget(unsigned texture) const;
    // Compiles both shaders and links without asking for the status, so that a parallel
    // compiler works on in the background; fills `pending` with the shaders and the key.
    unsigned compileProgram(const std::string& vertexSource, const std::string& fragmentSource,
                            const std::vector<std::pair<int, std::string>>& bindings, const std::string& key,
                            PendingProgram& pending);
    // Writes "<key>.bin" through "<key>.bin.tmp"; every failure is silent.
    void writeCacheFile(unsigned program, const std::string& key);
    void attachTarget(GLenum attachment, unsigned handle);

    platform::Window& window_;
    // By handle - 1; null marks a free place. Attaching scans for the first free one: O(n).
    std::vector<platform::Window*> popouts_;
    // Framebuffers with a second colour attachment, each once. Every colour blit searches it:
    // O(n), with n the few multi-target framebuffers of the renderer.
    std::vector<unsigned> multiTargetFramebuffers_;
    bool vsync_ = true;
    std::array<Timer, 4> timers_{};
    int32_t timerIndex_ = 0;
    std::unordered_map<unsigned, ReadbackSet> readbacks_; // by texture handle; read textures only
    uint64_t readSerial_ = 0;                             // the last serial given out
    double gpuMs_ = -1.0;
    // By texture handle, 1 for cube textures; beyond the end: 2D. GL names are small and
    // reused, so the vector stays as long as the most textures alive at once.
    std::vector<uint8_t> cubeFlags_;
    std::unordered_map<unsigned, PendingProgram> pendingPrograms_; // queued, not finished yet
    bool parallelCompile_ = false;
    std::string programCacheFolder_;
    // The folder given to setProgramCache and the driver's subfolder in it: cache files are
    // reached from the root, so a link planted at the subfolder leads nowhere.
    std::filesystem::path programCacheRoot_;
    std::string programCacheDriver_;
    PFNGLPROGRAMBINARYPROC programBinary_ = nullptr;
    PFNGLGETPROGRAMBINARYPROC getProgramBinary_ = nullptr;
    PFNGLPROGRAMPARAMETERIPROC programParameteri_ = nullptr;
    // Level sizes for `readTexture`, which writes no more than the level holds.
    PFNGLGETTEXLEVELPARAMETERIVPROC getTexLevelParameteriv_ = nullptr;
    uint32_t currentProgram_ = 0;
    uint32_t activeUnit_ = 0xFFFFFFFFu; // none remembered
    // What "no texture" (id 0) samples as: opaque white, as on the Vulkan device. GL's own
    // texture 0 is incomplete and samples black. Made in `start`, alive with the context.
    uint32_t whiteTexture_ = 0, whiteCube_ = 0;
    // What each of the first units holds, 2D and cube: a texture deleted while bound is replaced
    // by the white one there (GL would leave its own black texture 0).
    static constexpr int kTrackedUnits = 32;
    uint32_t bound2d_[kTrackedUnits] = {}, boundCube_[kTrackedUnits] = {};
    void noteBound(uint32_t unit, bool cube, uint32_t texture);
    int32_t maxAnisotropyCache_ = 0;    // 0 until first asked
    int32_t maxTextureSizeCache_ = 0;   // 0 until first asked
};

} // namespace vesk::render::gpu
