// The OpenGL device: creation, device-wide queries, fixed state, draws, frames and pop-outs.
#include "render/gpu/gl/gl_device.h"
#include "render/gpu/opengl.h"

#include "platform/window.h"

#include <algorithm>
#include <string_view>

namespace vesk::render::gpu {

namespace {

// Counters of the NVX memory-information extension, in kilobytes.
constexpr GLenum kGpuMemoryTotalAvailable = 0x9048;
constexpr GLenum kGpuMemoryCurrentAvailable = 0x9049;

// `createGlDevice` hands `gl::load` the window's address as the opaque context, so the cast back
// here is valid only for that pairing of callback and pointer.
void* windowLookup(const char* name, void* context) {
    return static_cast<platform::Window*>(context)->glProcAddress(name);
}

template <typename Fn>
Fn windowProc(platform::Window& window, const char* name) {
    return reinterpret_cast<Fn>(window.glProcAddress(name));
}

// `GetString` can return null, and building a `std::string` from null is undefined, so a question
// mark stands in.
std::string glText(GLenum name) {
    const GLubyte* s = gl::GetString(name);
    return s ? reinterpret_cast<const char*>(s) : "?";
}

// The position in this table is the device's blend factor number, so the order must not change: 2
// gives `GL_SRC_ALPHA` and 3 gives `GL_ONE_MINUS_SRC_ALPHA`.
constexpr GLenum kBlendFactors[6] = {GL_ZERO, GL_ONE, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_COLOR,
                                     GL_SRC_COLOR};

GLenum primitiveMode(int primitive) { return drawsLines(primitive) ? GL_LINES : GL_TRIANGLES; }

void enable(GLenum cap, bool on) {
    if (on) gl::Enable(cap);
    else gl::Disable(cap);
}

} // namespace

std::unique_ptr<Device> createGlDevice(platform::Window& window, std::string* error) {
    // The constructor makes no GL call, so the object can exist before the entry points do.
    // `start` does call GL and must come after a successful load; on a failed load the device is
    // dropped and null returned.
    auto device = std::make_unique<GlDevice>(window);
    if (const char* missing = gl::load(windowLookup, &window)) {
        if (error) *error = std::string("OpenGL function missing: ") + missing;
        return nullptr;
    }
    device->start();
    return device;
}

GlDevice::GlDevice(platform::Window& window) : window_(window) {}

// GL objects go with the context; only bookkeeping is freed here.
GlDevice::~GlDevice() = default;

void GlDevice::start() {
    gl::Enable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    makeWhiteTextures();

    bool khr = false, arb = false;
    GLint extensions = 0;
    gl::GetIntegerv(GL_NUM_EXTENSIONS, &extensions);
    // A core profile context has no single extension string, so the names are fetched one at a
    // time by index.
    for (GLint i = 0; i < extensions; ++i) {
        const GLubyte* name = gl::GetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
        if (!name) continue;
        const std::string_view ext(reinterpret_cast<const char*>(name));
        khr = khr || ext == "GL_KHR_parallel_shader_compile";
        arb = arb || ext == "GL_ARB_parallel_shader_compile";
    }
    // The extension must be listed before its function is looked up, since a non-null address
    // alone does not prove support. The KHR name wins when both are listed.
    if (khr || arb) {
        auto maxThreads = windowProc<PFNGLMAXSHADERCOMPILERTHREADSKHRPROC>(
            window_, khr ? "glMaxShaderCompilerThreadsKHR" : "glMaxShaderCompilerThreadsARB");
        if (maxThreads) {
            maxThreads(0xFFFFFFFFu); // the driver chooses the thread count
            parallelCompile_ = true;
        }
    }

    // These are looked up apart from `gl::load`, so a missing one does not stop the device from
    // being created.
    programBinary_ = windowProc<PFNGLPROGRAMBINARYPROC>(window_, "glProgramBinary");
    getProgramBinary_ = windowProc<PFNGLGETPROGRAMBINARYPROC>(window_, "glGetProgramBinary");
    programParameteri_ = windowProc<PFNGLPROGRAMPARAMETERIPROC>(window_, "glProgramParameteri");
    getTexLevelParameteriv_ = windowProc<PFNGLGETTEXLEVELPARAMETERIVPROC>(window_, "glGetTexLevelParameteriv");
}

const char* GlDevice::backendName() { return "OpenGL"; }

std::string GlDevice::capsText() {
    GLint units = 0;
    gl::GetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    std::string text = "OpenGL " + glText(GL_VERSION) + " / " + glText(GL_RENDERER) + " / " +
                       std::to_string(units) + " texture units";
    if (units < 16) text += " (fewer than the 16 the port needs)";
    if (parallelCompile_) text += " / parallel shader compile";
    return text;
}

int GlDevice::maxTextureSize() {
    if (maxTextureSizeCache_ == 0) {
        GLint v = 0;
        gl::GetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
        // If the query leaves zero, the base class's value is cached instead, so zero goes on
        // meaning "not asked yet".
        maxTextureSizeCache_ = v > 0 ? v : Device::maxTextureSize();
    }
    return maxTextureSizeCache_;
}

float GlDevice::maxAnisotropy() {
    if (maxAnisotropyCache_ == 0) {
        GLint v = 1; // an unsupported query leaves it
        gl::GetIntegerv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &v);
        // Stored as at least 1, which keeps zero free as the "not asked yet" mark.
        maxAnisotropyCache_ = v < 2 ? 1 : v;
    }
    return static_cast<float>(maxAnisotropyCache_);
}

int GlDevice::videoMemoryUsedMB() {
    GLint total = 0, current = 0;
    gl::GetIntegerv(kGpuMemoryTotalAvailable, &total);
    gl::GetIntegerv(kGpuMemoryCurrentAvailable, &current);
    // Drivers without the extension raise an error per query; leave none behind.
    for (int i = 0; i < 8 && gl::GetError() != GL_NO_ERROR; ++i) {}
    // An unsupported query leaves `total` at zero, so zero is the answer for unknown. Otherwise
    // kilobytes become megabytes: 8388608 total with 6291456 available gives 2048.
    if (total < 1) return 0;
    return (total - current) / 1024;
}

void GlDevice::finish() { gl::Finish(); }

// Fixed state: straight to GL, nothing cached.

void GlDevice::viewport(int x, int y, int width, int height) { gl::Viewport(x, y, width, height); }
void GlDevice::scissor(int x, int y, int width, int height) { gl::Scissor(x, y, width, height); }

void GlDevice::setScissorTest(bool on) { enable(GL_SCISSOR_TEST, on); }
void GlDevice::setBlend(bool on) { enable(GL_BLEND, on); }
void GlDevice::setDepthTest(bool on) { enable(GL_DEPTH_TEST, on); }
void GlDevice::setCulling(bool on) { enable(GL_CULL_FACE, on); }

// GL applies the scissor test and the write masks to clears too: with the scissor test on only
// that rectangle is cleared, and after `depthMask(false)` the depth buffer keeps its contents.
void GlDevice::clear(bool color, bool depth, float r, float g, float b, float a, float depthValue) {
    GLbitfield mask = 0;
    if (color) {
        gl::ClearColor(r, g, b, a);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (depth) {
        gl::ClearDepth(depthValue);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    gl::Clear(mask);
}

void GlDevice::blendFunc(int src, int dst) {
    gl::BlendFunc(kBlendFactors[normalizedBlendFactor(src)], kBlendFactors[normalizedBlendFactor(dst)]);
}

void GlDevice::depthMask(bool write) { gl::DepthMask(write ? GL_TRUE : GL_FALSE); }
void GlDevice::depthFunc(bool lessEqual) { gl::DepthFunc(lessEqual ? GL_LEQUAL : GL_LESS); }
void GlDevice::cullFace(int face) { gl::CullFace(face == 1 ? GL_FRONT : GL_BACK); }

void GlDevice::polygonOffset(bool on, float factor, float units) {
    enable(GL_POLYGON_OFFSET_FILL, on);
    if (on) gl::PolygonOffset(factor, units);
}

void GlDevice::bindTexture(int unit, unsigned texture, bool cube) {
    // The selected unit is remembered to save a GL call. Code that changes the active unit
    // elsewhere must update `activeUnit_` or reset it to 0xFFFFFFFF, or the next bind could land
    // on the wrong unit.
    if (static_cast<uint32_t>(unit) != activeUnit_) {
        gl::ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        activeUnit_ = static_cast<uint32_t>(unit);
    }
    // Replaced before `noteBound`, so the tracking arrays hold the white texture's real name and
    // not 0.
    if (texture == 0) texture = cube ? whiteCube_ : whiteTexture_;
    gl::BindTexture(cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, texture);
    noteBound(static_cast<uint32_t>(unit), cube, texture);
}

void GlDevice::noteBound(uint32_t unit, bool cube, uint32_t texture) {
    if (unit < kTrackedUnits) (cube ? boundCube_ : bound2d_)[unit] = texture;
}

// The 1 x 1 white 2D and cube textures, bound on every unit the programs use (as the Vulkan
// device reads an unbound unit as white too); filtered without mipmaps so they are complete.
void GlDevice::makeWhiteTextures() {
    // With all four bytes equal, the channel order of the upload makes no difference.
    const uint8_t white[4] = {255, 255, 255, 255};
    const SamplingState sampling;
    whiteTexture_ = createTexture(false, 1);
    textureImage(whiteTexture_, 0, 0, Format::Rgba8, 1, 1, PixelLayout::Bgra8, white, sizeof white);
    textureSampling(whiteTexture_, &sampling);
    whiteCube_ = createTexture(true, 1);
    // A cube texture is complete only when all six faces are defined with the same size and
    // format.
    for (int face = 0; face < 6; ++face)
        textureImage(whiteCube_, face, 0, Format::Rgba8, 1, 1, PixelLayout::Bgra8, white, sizeof white);
    textureSampling(whiteCube_, &sampling);
    GLint units = 0;
    gl::GetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    // Id 0 resolves to the white textures, so both must exist by now. Counting down leaves unit 0
    // active at the end.
    for (int unit = std::min<int>(units, 16) - 1; unit >= 0; --unit) {
        bindTexture(unit, 0, false);
        bindTexture(unit, 0, true);
    }
}

void GlDevice::drawArrays(int primitive, int first, int count) { gl::DrawArrays(primitiveMode(primitive), first, count); }

void GlDevice::drawElements(int primitive, int count, int firstIndex) {
    // GL takes a byte offset into the bound layout's index buffer, and indices are 4 bytes wide:
    // `firstIndex` 6 becomes 24. Widening before the multiplication keeps large indices from
    // overflowing an int.
    const uintptr_t offset = static_cast<uintptr_t>(static_cast<intptr_t>(firstIndex)) * 4u;
    gl::DrawElements(primitiveMode(primitive), count, GL_UNSIGNED_INT, reinterpret_cast<const void*>(offset));
}

// Frames. Each frame's timestamps are read four frames later, when the results are long in.

void GlDevice::beginFrame(int, int) {
    // The four timers form a ring that only `endFrame` advances, so the slot found here was last
    // used four timed frames ago.
    Timer& t = timers_[static_cast<size_t>(timerIndex_)];
    if (t.startQuery == 0) {
        gl::GenQueries(1, &t.startQuery);
        gl::GenQueries(1, &t.endQuery);
    }
    if (t.pending) {
        GLuint64 start = 0, end = 0;
        gl::GetQueryObjectui64v(t.startQuery, GL_QUERY_RESULT, &start);
        gl::GetQueryObjectui64v(t.endQuery, GL_QUERY_RESULT, &end);
        // 16600000 ns gives 16.6 ms. When the end is not later than the start, the previous figure
        // stays; until a first result it is -1.
        if (end > start) gpuMs_ = static_cast<double>(end - start) / 1000000.0; // nanoseconds
        t.pending = false;
    }
    gl::QueryCounter(t.startQuery, GL_TIMESTAMP);
    t.begun = true;
}

void GlDevice::endFrame() {
    Timer& t = timers_[static_cast<size_t>(timerIndex_)];
    // Without a matching `beginFrame` no end stamp is issued and the ring stays put, but the
    // buffers are still swapped.
    if (t.begun) {
        gl::QueryCounter(t.endQuery, GL_TIMESTAMP);
        t.begun = false;
        t.pending = true;
        timerIndex_ = (timerIndex_ + 1) % 4;
    }
    window_.swapBuffers();
}

void GlDevice::setVsync(bool on) {
    // Remembered because `presentPopout` turns the swap interval off and restores it from here.
    vsync_ = on;
    window_.setSwapInterval(on);
}

double GlDevice::gpuFrameMs() { return gpuMs_; }

// Pop-outs share the main window's context; each has its own default framebuffer.

unsigned GlDevice::attachPopout(platform::Window* window) {
    // A handle is the index plus one, which leaves 0 to mean no pop-out. Freed places are reused:
    // with three attached and 2 detached, the next attach returns 2.
    for (size_t i = 0; i < popouts_.size(); ++i) {
        if (!popouts_[i]) {
            popouts_[i] = window;
            return static_cast<unsigned>(i + 1);
        }
    }
    popouts_.push_back(window);
    return static_cast<unsigned>(popouts_.size());
}

void GlDevice::detachPopout(unsigned popout) {
    // The place is nulled, not erased, so the handles of the other pop-outs stay valid.
    if (popout >= 1 && popout <= popouts_.size()) popouts_[popout - 1] = nullptr;
}

void GlDevice::presentPopout(unsigned popout, unsigned framebuffer, int width, int height) {
    if (popout == 0 || popout > popouts_.size() || !popouts_[popout - 1]) return;
    platform::Window& target = *popouts_[popout - 1];
    const int targetWidth = target.pixelWidth(), targetHeight = target.pixelHeight();
    if (targetWidth <= 0 || targetHeight <= 0 || width <= 0 || height <= 0) return;
    // All early returns come before the first state change, so a skipped present leaves scissor
    // and framebuffer bindings as they were.
    if (!target.makeGlCurrent()) return;

    // The scissor test would clip the blit. It stays off afterwards, so later drawing that needs
    // it must switch it on again.
    gl::Disable(GL_SCISSOR_TEST);
    gl::BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    gl::BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Equal sizes are copied pixel for pixel; linear filtering is used only when the image is
    // scaled.
    const bool sameSize = width == targetWidth && height == targetHeight;
    gl::BlitFramebuffer(0, 0, width, height, 0, 0, targetWidth, targetHeight, GL_COLOR_BUFFER_BIT,
                        sameSize ? GL_NEAREST : GL_LINEAR);
    target.setSwapInterval(false); // pop-outs never wait for vertical sync
    target.swapBuffers();

    // Later GL calls expect the main window's default framebuffer, so it is made current again
    // before its swap interval and binding 0 are restored.
    window_.makeGlCurrent();
    window_.setSwapInterval(vsync_);
    gl::BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The remembered program and unit are reset along with GL's state, so neither can go stale.
// Texture bindings and their tracking are left alone.
void GlDevice::resetBindings() {
    gl::UseProgram(0);
    currentProgram_ = 0;
    activeUnit_ = 0xFFFFFFFFu; // the next bindTexture selects its unit again
    gl::BindVertexArray(0);
}

} // namespace vesk::render::gpu
