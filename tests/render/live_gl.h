#pragma once
// Fixture of the OpenGL device tests: a real window and device on the test X server, GL entry
// points swapped for counting stubs, a window that hides or replaces entry points, and small
// programs and targets to draw with.
#include "render/gpu/gl/gl_device.h"
#include "render/gpu/opengl.h"
#include "tests/platform/live_window.h"
#include "tests/render/device_draws.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

// Puts `replacement` into a slot of the entry point table and restores the old value on exit.
template <typename Fn>
class GlSwap {
public:
    GlSwap(Fn& slot, Fn replacement) : slot_(slot), saved_(slot) { slot_ = replacement; }
    ~GlSwap() { slot_ = saved_; }
    GlSwap(const GlSwap&) = delete;
    GlSwap& operator=(const GlSwap&) = delete;

private:
    Fn& slot_;
    Fn saved_;
};

// A window that forwards everything to a real one, except entry point lookups named in
// `procs`: a null value hides the function, another value replaces it.
class ProcFilterWindow : public platform::Window {
public:
    explicit ProcFilterWindow(platform::Window& inner) : inner_(inner) {}
    std::map<std::string, void*> procs;

    bool open(const platform::WindowDesc& d, std::string* e) override { return inner_.open(d, e); }
    void pollEvents(std::vector<platform::InputEvent>& out) override { inner_.pollEvents(out); }
    void swapBuffers() override { inner_.swapBuffers(); }
    void setTitle(const std::u16string& t) override { inner_.setTitle(t); }
    void setSwapInterval(bool on) override { inner_.setSwapInterval(on); }
    void showCursor(bool s) override { inner_.showCursor(s); }
    void warpMouse(int x, int y) override { inner_.warpMouse(x, y); }
    void confineMouse(bool on) override { inner_.confineMouse(on); }
    int pixelWidth() override { return inner_.pixelWidth(); }
    int pixelHeight() override { return inner_.pixelHeight(); }
    void setFullscreen(bool on, int w, int h) override { inner_.setFullscreen(on, w, h); }
    bool isFullscreen() override { return inner_.isFullscreen(); }
    void desktopSize(int* w, int* h) override { inner_.desktopSize(w, h); }
    int displayScale() override { return inner_.displayScale(); }
    void* glProcAddress(const char* name) override {
        auto found = procs.find(name);
        return found != procs.end() ? found->second : inner_.glProcAddress(name);
    }
    bool makeGlCurrent() override { return inner_.makeGlCurrent(); }
    bool hasInputFocus() override { return inner_.hasInputFocus(); }
    bool isMinimized() override { return inner_.isMinimized(); }
    void position(int* x, int* y, int* w, int* h) override { inner_.position(x, y, w, h); }
    void place(int x, int y, int w, int h) override { inner_.place(x, y, w, h); }
    void raise() override { inner_.raise(); }
    bool ownCaption() override { return inner_.ownCaption(); }
    void captionButtons(float* x, float* y, float* s, float* h) override { inner_.captionButtons(x, y, s, h); }
    float captionHeight() override { return inner_.captionHeight(); }
    int captionHover() override { return inner_.captionHover(); }
    bool isMaximized() override { return inner_.isMaximized(); }
    void reservedHook() override { inner_.reservedHook(); }
    void* nativeHandle() override { return inner_.nativeHandle(); }
    void* reservedHandle() override { return inner_.reservedHandle(); }
    std::vector<const char*> vulkanInstanceExtensions() override { return inner_.vulkanInstanceExtensions(); }
    bool createVulkanSurface(VkInstance i, VkSurfaceKHR* s) override { return inner_.createVulkanSurface(i, s); }
    int pollCount() override { return inner_.pollCount(); }
    void frameHook() override { inner_.frameHook(); }
    platform::VulkanInstanceLookup vulkanProcAddress() override { return inner_.vulkanProcAddress(); }

private:
    platform::Window& inner_;
};


class LiveGl : public LiveWindowTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A device on `window` (or on the fixture's own window); the test fails when it cannot be made.
    static std::unique_ptr<render::gpu::GlDevice> makeDevice(platform::Window& window);

    // Position in attribute 0 (two floats), colour from a uniform "color" (vec4).
    unsigned flatProgram();
    // An RGBA8 texture of the given size and a framebuffer on it.
    void makeTarget(int width, int height, unsigned* texture, unsigned* framebuffer);
    // A layout of the triangles in `xy` (two floats per vertex, clip space).
    unsigned triangleLayout(const std::vector<float>& xy, unsigned* buffer = nullptr);
    Pixels read(unsigned framebuffer, int width, int height);
    // Saves the pixels below the test temporary folder as <name>.png; returns the path.
    static std::string savePng(const Pixels& p, const std::string& name);
    // An entry point outside the device's table, looked up through the window.
    template <typename Fn>
    Fn proc(const char* name) {
        return reinterpret_cast<Fn>(window->glProcAddress(name));
    }
    static GLint integer(GLenum name) {
        GLint v = -1;
        gl::GetIntegerv(name, &v);
        return v;
    }
    // The first GL error raised since the last call (all are cleared).
    static GLenum glError();

    std::unique_ptr<platform::Window> window;
    std::unique_ptr<render::gpu::GlDevice> device;
};

} // namespace vesk::test
