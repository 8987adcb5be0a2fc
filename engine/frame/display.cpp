/*
 * Owns the one installed display and manages its life: opening a window with a Vulkan or OpenGL
 * device, changing size and UI scale, following the settings, and closing in a fixed order. The
 * device itself is process-wide and is set while a display opens, before the renderers start.
 * Scripts work in pixels divided by the UI scale, so a change of size or scale has to keep the
 * window, the GUI targets and the script window's width and height in step. Settings are polled by
 * syncRenderSettings once per frame, and other code attaches its cleanup through the close hooks.
 */
#include "engine/display.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/gui/control.h"
#include "engine/gui/texture_registry.h"
#include "engine/runtime/host.h"
#include "engine/night/neighbours.h"
#include "engine/scene/frame_effects.h"
#include "engine/runtime/settings.h"
#include "render/gpu/opengl.h"
#include "render/gpu/vulkan.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vesk::engine {

namespace {

// A function-local static, so the slot exists from its first use whatever the order of static
// initialisation. It holds null until a display is installed and after it is closed.
std::unique_ptr<Display>& installed() {
    static std::unique_ptr<Display> d;
    return d;
}

// Pixels over scale, rounded to the nearest integer with halves away from zero.

// The Vulkan pipeline cache's folder: the data folder's "cache", else below the user folder.
std::filesystem::path vulkanCacheFolder() {
    const HostState& h = host();
    if (!h.dataFolder.empty()) return h.dataFolder / "cache";
    if (!h.userFolder.empty()) return h.userFolder / "Velmoor" / "cache";
    return {};
}

} // namespace

Display* display() { return installed().get(); }

// Takes ownership; null closes the current display. The slot receives the new pointer before the
// old display is destroyed, so display() no longer returns the closing one while its hooks run,
// which is why hooks are handed the display as an argument.
void installDisplay(std::unique_ptr<Display> d) {
    static bool atExit = false;
    // The exit handler is registered once, with the first real display, so replacing a display
    // later does not add another.
    if (d && !atExit) {
        atExit = true;
        std::atexit([] { installed().reset(); });
    }
    installed() = std::move(d);
}

void useProgramCache() {
    render::gpu::Device* d = render::gpu::dev();
    const HostState& h = host();
    // Does nothing while the device or the data folder is absent, so it may be called before
    // either is known and again afterwards.
    if (!d || h.dataFolder.empty() || envVar("VESK_NO_PROGRAM_CACHE")) return;
    d->setProgramCache(h.dataFolder / "cache" / "gl");
}

Display::~Display() {
    // Hooks run in the order they were added and before any other teardown, so they can still use
    // the renderers and the window. A hook must not add another hook to this display, since that
    // could invalidate the loop's iterators.
    for (auto& hook : closeHooks) hook(*this);
    closeHooks.clear();
    closeEffects(*this);
    leiaSrStop(*this, false);
    popoutsShutdown();
    // The members go in reverse declaration order: the window object, the GUI state, the
    // renderers and the window, then the texture bookkeeping and the upscale job.
}

// On false the window and the process-wide device may both still be set; the caller has to drop
// the device before this object, and with it the window, is destroyed.
bool Display::open(const platform::WindowDesc& desc, bool tryVulkan, std::string* error) {
    if (tryVulkan) {
        window = platform::createWindow();
        // The Vulkan window is opened from a copy with useGl off. It cannot serve the fallback, so
        // a failure discards it, and the empty window pointer is what leads into the OpenGL path
        // below. The reason for that failure goes to the log, not to error.
        platform::WindowDesc vk = desc;
        vk.useGl = false;
        std::string reason;
        std::unique_ptr<render::gpu::Device> device;
        if (window->open(vk, &reason))
            device = render::gpu::createVulkanDevice(*window, desc.vsync, &reason, vulkanCacheFolder());
        if (device) {
            render::gpu::setDevice(std::move(device));
        } else {
            logWrite(LogLevel::Warn,
                     formatString("display: Vulkan is not available (%s), using OpenGL 3.3", reason.c_str()));
            window.reset();
        }
    }
    if (!window) {
        window = platform::createWindow();
        if (!window->open(desc, error)) return false;
        std::unique_ptr<render::gpu::Device> device = render::gpu::createGlDevice(*window, error);
        if (!device) return false;
        render::gpu::setDevice(std::move(device));
    }
    // Comes before the renderers' init so that the cache folder is already set when they build
    // their programs.
    useProgramCache();
    // The 3D renderer is tried only after the 2D one has started, so started2d tells which of them
    // failed when the message is made.
    const bool started2d = renderer2d.init(error);
    if (!started2d || !renderer3d.init(error)) {
        // A device that fails a program build without a log would leave the caller no reason.
        if (error && error->empty())
            *error = formatString("the %s renderer could not start on the %s device", started2d ? "3D" : "2D",
                                  render::gpu::dev()->backendName());
        return false;
    }
    logWrite(LogLevel::Info, formatString("display: %dx%d, %s", window->pixelWidth(), window->pixelHeight(),
                                          renderer2d.description.c_str()));
    // Zero stands for a process that is not DPI aware. Otherwise 96 dpi counts as 100 %, so 144
    // dpi is logged as 150 %.
    const int dpi = window->displayScale();
    if (dpi != 0)
        logWrite(LogLevel::Info, formatString("display: %d dpi (%d %%), per-monitor DPI aware", dpi, dpi * 100 / 96));
    else
        logWrite(LogLevel::Warn, "display: not DPI aware, Windows may stretch the window");
    return true;
}

// Snaps the setting to 1, 1.5 or 2, then steps down until the scripts' window is at least 1024x720
// or the scale is 1. Asking for 2 at 1920x1080 gives 960x540, which is too small; 1.5 gives
// 1280x720, so 1.5 is returned. Without a setting, heights from 1801 up ask for 2. It changes
// nothing, so applyDisplay can use it to test a size.
float Display::pickUiScale(script::VM& vm, int width, int height) const {
    const float s = settingNumber(vm, u"veskUiScale", height >= 1801 ? 2.0f : 1.0f);
    // Comparisons with NaN are false, so a value that is no number lands on 1.0.
    float scale = s >= 1.75f ? 2.0f : s >= 1.25f ? 1.5f : 1.0f;
    while (scale > 1.0f && (width / scale < 1024.0f || height / scale < 720.0f)) scale -= 0.5f;
    return scale;
}

float Display::chooseUiScale(script::VM& vm, int width, int height) {
    const float scale = pickUiScale(vm, width, height);
    // The fallback of 0 marks an absent setting, so the warning appears only when a value was
    // asked for and another was chosen.
    const float asked = settingNumber(vm, u"veskUiScale", 0.0f);
    if (asked != 0.0f && asked != scale)
        logWrite(LogLevel::Warn, formatString("ui scale %.1f does not fit a %dx%d window, using %.1f", double(asked),
                                              width, height, double(scale)));
    if (const char* filter = envVar("VESK_UI_FILTER")) nearestUiFilter = std::strcmp(filter, "linear") != 0;
    uiScale = scale;
    return scale;
}

// Returns 0 when nothing would change, 1 when the display changed but the scripts' window size did
// not, and 2 when that size differs. Without force, a predicted difference returns 2 before
// anything is touched; with force, the change is made and the GUI laid out anew. For example,
// going from 3840x2160 at scale 2 to 1920x1080 at scale 1 keeps the scripts at 1920x1080, so it
// returns 1.
int32_t Display::applyDisplay(script::VM& vm, bool fullscreen, int width, int height, bool force) {
    const HostState& h = host();
    bool full = false;
    int w = 0, hgt = 0;
    // A forced size wins over the request and also keeps the window out of fullscreen.
    if (h.forcedWidth > 0 && h.forcedHeight > 0) {
        w = h.forcedWidth;
        hgt = h.forcedHeight;
    } else {
        w = std::max(width, 320);
        hgt = std::max(height, 240);
        if (fullscreen) {
            full = true;
            window->desktopSize(&w, &hgt);
        }
    }
    const bool same = window->isFullscreen() == full && window->pixelWidth() == w && window->pixelHeight() == hgt;
    const float newScale = pickUiScale(vm, w, hgt);
    if (same && uiScale == newScale) return 0;

    const script::Value self = script::Value::object(currentWindow.get());
    int32_t oldWidth = 0, oldHeight = 0;
    if (currentWindow) {
        oldWidth = vm.toInt(vm.resolve(vm.getMember(self, u"width")));
        oldHeight = vm.toInt(vm.resolve(vm.getMember(self, u"height")));
    }
    if ((scriptWindowSize(w, newScale) != oldWidth || scriptWindowSize(hgt, newScale) != oldHeight) && !force) return 2;

    const int oldPixelWidth = window->pixelWidth(), oldPixelHeight = window->pixelHeight();
    const float oldScale = uiScale;
    if (!same) window->setFullscreen(full, w, hgt);
    // The size is read back because the window may not have taken exactly what was asked; the
    // scale, the targets and the scripts' size all follow the real one.
    const int pw = window->pixelWidth(), ph = window->pixelHeight();
    chooseUiScale(vm, pw, ph);
    if (uiScale != oldScale) dropGuiTargets();
    if (pw != oldPixelWidth || ph != oldPixelHeight) resetSizedEffects(*this);
    const int32_t sw = scriptWindowSize(pw, uiScale), sh = scriptWindowSize(ph, uiScale);
    logWrite(LogLevel::Info, formatString("display: %s %dx%d, ui scale %.1f (scripts' window %dx%d)",
                                          window->isFullscreen() ? "fullscreen" : "window", pw, ph,
                                          double(uiScale), sw, sh));
    if (sw == oldWidth && sh == oldHeight) return 1;
    if (currentWindow) {
        // The script window gets its new size before the layout runs, so code that reads it during
        // relayoutGui sees the new values. The old size is passed along because the members no
        // longer hold it.
        vm.setMember(self, u"width", script::Value::integer(sw));
        vm.setMember(self, u"height", script::Value::integer(sh));
        const script::Value video = vm.resolve(vm.getMember(self, u"video"));
        script::Object* root = video.is(script::Tag::Object) ? video.objectPtr() : nullptr;
        relayoutGui(vm, root, oldWidth, oldHeight, sw, sh);
    }
    return 2;
}

// Must run before a texture goes away, because dropGuiTargets dereferences every key left in the
// map.
void Display::forgetTexture(TextureObj* texture) {
    const auto found = guiTargets.find(texture);
    if (found == guiTargets.end()) return;
    renderer3d.destroyTarget(found->second);
    guiTargets.erase(found);
}

void Display::dropGuiTargets() {
    for (auto& [tex, target] : guiTargets) {
        // The handle is cleared only if it still names this target's colour image; a texture that
        // has since been given another image keeps it.
        if (tex->deviceTexture == target.color) tex->deviceTexture = 0;
        renderer3d.destroyTarget(target);
    }
    guiTargets.clear();
}

void Display::syncRenderSettings(script::VM& vm) {
    // The current value is the fallback, so an absent setting changes nothing.
    const float wanted = settingNumber(vm, u"antialiasing", float(antialiasing));
    // Truncated; a value out of the int range (or no number) is clamped as well.
    const int32_t samples = std::isnan(wanted) ? 0 : static_cast<int32_t>(std::clamp(wanted, 0.0f, 16.0f));
    if (samples != antialiasing) {
        logWrite(LogLevel::Info, formatString("antialiasing: %d -> %d samples", antialiasing, samples));
        antialiasing = samples;
    }
    if (currentWindow) {
        const bool v = vm.truthy(vm.resolve(vm.getMember(script::Value::object(currentWindow.get()), u"vsync")));
        if (v != vsync) {
            // The first switch is sent to the device without a log line; later ones are logged.
            if (vsyncSent) logWrite(LogLevel::Info, formatString("vsync: %s", v ? "on" : "off"));
            if (render::gpu::Device* d = render::gpu::dev()) d->setVsync(v);
            vsync = v;
            vsyncSent = true;
        }
    }
    hdrSync(*this, vm);
    const float a = settingNumber(vm, u"anisotropy", renderer2d.anisotropy);
    if (a != renderer2d.anisotropy) {
        logWrite(LogLevel::Info,
                 formatString("anisotropic filtering: %.0f -> %.0f", double(renderer2d.anisotropy), double(a)));
        renderer2d.setAnisotropy(a);
    }
    syncTextureUpscale(vm);
}

render::Renderer2D& maskRenderer(Display& display) { return display.renderer2d; }

render::Renderer3D& nightRenderer3D(Display& display) { return display.renderer3d; }

void nightWindowSize(Display& display, int& width, int& height) {
    width = display.window ? display.window->pixelWidth() : 0;
    height = display.window ? display.window->pixelHeight() : 0;
}

void whenThisDisplayCloses(Display& display, std::function<void()> hook) {
    display.closeHooks.push_back([hook = std::move(hook)](Display&) { hook(); });
}

// Without an installed display the hook is dropped and never called. A display still being opened
// is not installed yet, so use whenThisDisplayCloses for that one.
void whenDisplayCloses(std::function<void()> hook) {
    if (Display* d = display()) d->closeHooks.push_back([hook = std::move(hook)](Display&) { hook(); });
}

} // namespace vesk::engine
