/*
 * Wires a recording device and a scripted window into an engine display, so tests can change what
 * the window reports and look at what reached the device. DisplayWorld hands both objects over to
 * their owners and keeps raw pointers to them for the test. The device is set before the display
 * is built and taken away after the display is gone. A test either works on `display` directly or
 * calls `installAsCurrent`, after which the display is reached through the process-wide one.
 */
#pragma once
// A display on the recording device and a scripted window, over a VM with the GUI natives, the
// scripts' settings object and a game window object: enough to drive the display's settings,
// textures and upscaled textures without a real window.
#include "engine/display.h"
#include "engine/gui/texture_registry.h"
#include "render/gpu/device.h"
#include "script/heap.h"
#include "tests/engine/gui_world.h"
#include "tests/support/recording_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

// A window whose sizes the test sets; full-screen requests are remembered and take effect.
class ScriptedWindow : public platform::Window {
public:
    int width = 1280, height = 720;
    bool fullscreen = false;
    int desktopWidth = 1920, desktopHeight = 1080;
    int dpi = 96;
    std::vector<std::string> requests;  // "setFullscreen <on> <w>x<h>"

    bool open(const platform::WindowDesc&, std::string*) override { return true; }
    void pollEvents(std::vector<platform::InputEvent>&) override {}
    void swapBuffers() override {}
    void setTitle(const std::u16string&) override {}
    void setSwapInterval(bool) override {}
    void showCursor(bool) override {}
    void warpMouse(int, int) override {}
    void confineMouse(bool) override {}
    int pixelWidth() override { return width; }
    int pixelHeight() override { return height; }
    // Going full screen ignores the requested size and takes the desktop's. With the defaults,
    // `setFullscreen(true, 800, 600)` records "setFullscreen 1 800x600" and leaves the window at
    // 1920x1080, while the same call with false leaves it at 800x600.
    void setFullscreen(bool on, int w, int h) override {
        requests.push_back("setFullscreen " + std::to_string(on) + " " + std::to_string(w) + "x" + std::to_string(h));
        fullscreen = on;
        width = on ? desktopWidth : w;
        height = on ? desktopHeight : h;
    }
    bool isFullscreen() override { return fullscreen; }
    void desktopSize(int* w, int* h) override {
        *w = desktopWidth;
        *h = desktopHeight;
    }
    int displayScale() override { return dpi; }
    void* glProcAddress(const char*) override { return nullptr; }
    bool makeGlCurrent() override { return true; }
    bool hasInputFocus() override { return true; }
    bool isMinimized() override { return false; }
    void position(int* x, int* y, int* w, int* h) override { *x = *y = 0, *w = width, *h = height; }
    void place(int, int, int, int) override {}
    void raise() override {}
    bool ownCaption() override { return false; }
    void captionButtons(float*, float*, float*, float*) override {}
    float captionHeight() override { return 0; }
    int captionHover() override { return 0; }
    bool isMaximized() override { return false; }
    void reservedHook() override {}
    void* nativeHandle() override { return nullptr; }
    void* reservedHandle() override { return nullptr; }
    std::vector<const char*> vulkanInstanceExtensions() override { return {}; }
    bool createVulkanSurface(VkInstance, VkSurfaceKHR*) override { return false; }
    int pollCount() override { return 0; }
    void frameHook() override {}
    platform::VulkanInstanceLookup vulkanProcAddress() override { return nullptr; }
};

struct DisplayWorld {
    // `gui` is declared first because `vm` binds to its VM. Members are destroyed in reverse
    // order, so the script references below are released while `gui` still stands.
    GuiWorld gui;
    script::VM& vm;
    script::Ref<script::Object> main, settings, gameWindow;
    // `device` and `window` do not own what they point to: the device belongs to `render::gpu` and
    // the window to the display. Both pointers are good only as long as those owners keep the
    // objects.
    RecordingDevice* device = nullptr;
    ScriptedWindow* window = nullptr;
    std::unique_ptr<engine::Display> display;
    bool installed = false;

    DisplayWorld() : vm(*gui.vm) {
        auto d = std::make_unique<RecordingDevice>();
        device = d.get();
        // The device is set before the display exists, so whatever the display and its two
        // renderers ask of the current device goes to the recording one.
        render::gpu::setDevice(std::move(d));
        display = std::make_unique<engine::Display>();
        auto w = std::make_unique<ScriptedWindow>();
        window = w.get();
        display->window = std::move(w);
        std::string error;
        EXPECT_TRUE(display->renderer2d.init(&error)) << error;
        EXPECT_TRUE(display->renderer3d.init(&error)) << error;
        main = vm.newObject(nullptr, nullptr);
        settings = vm.newObject(nullptr, nullptr);
        // Scripts reach the settings as the variable `settings` of the global `MAIN`, and
        // `setting` below writes to that same object.
        vm.globals[u"MAIN"] = script::Value::object(main.get());
        main->var(u"settings") = script::Value::object(settings.get());
        gameWindow = vm.newObject(vm.findClass("gsWindow_OGL"), nullptr);
        display->currentWindow = gameWindow;
    }
    ~DisplayWorld() {
        // An installed display is taken down through `installDisplay`, because `display` is empty
        // by then. In both cases the device goes last, so anything the display releases still
        // finds one.
        if (installed) engine::installDisplay(nullptr);
        display.reset();
        render::gpu::setDevice(nullptr);
    }

    // Makes the world's display the process's current one (engine::display()) until the world
    // goes; `display` is empty from then on.
    engine::Display* installAsCurrent() {
        // Only the owning pointer moves. The Display object stays at its address, so `window`
        // remains usable, and `installed` tells the destructor which way to take the display down.
        engine::installDisplay(std::move(display));
        installed = true;
        return engine::display();
    }

    void setting(const std::u16string& key, const script::Value& v) { settings->var(key) = v; }
    script::Value field(const char16_t* name) { return vm.getMember(script::Value::object(gameWindow.get()), name); }
    void setField(const char16_t* name, const script::Value& v) {
        vm.setMember(script::Value::object(gameWindow.get()), name, v);
    }
    // The registered texture object of a DDS file put into the file system first.
    engine::TextureObj* texture(const std::string& name, const std::vector<uint8_t>& file) {
        // The file has to be in place before `getTexture` looks for it. The name is widened one
        // char at a time, so it should be plain ASCII.
        gui.put(name, file);
        script::Ref<engine::TextureObj> t = engine::getTexture(vm, std::u16string(name.begin(), name.end()));
        return t.get();
    }
    // A texture object of any name, outside the registry.
    script::Ref<engine::TextureObj> looseTexture(const std::u16string& name) {
        script::Ref<script::Object> o = vm.newObject(vm.findClass("gsTextureVariant_OGL"), nullptr);
        auto* t = dynamic_cast<engine::TextureObj*>(o.get());
        EXPECT_NE(t, nullptr);
        // The name is set directly on the object, without a lookup, so no file needs to exist
        // under it.
        t->name = name;
        return script::Ref<engine::TextureObj>(t);
    }
};

} // namespace vesk::test
