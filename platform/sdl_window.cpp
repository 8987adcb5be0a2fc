/*
 * Opens and drives an SDL2 window for OpenGL or Vulkan, converting between the pixels its callers
 * use and the points SDL sizes windows in. open() starts SDL video, creates the window, enters it
 * in the registry by SDL id and sets up a GL context or borrows the share window's. pollEvents()
 * pumps system events into the windows' lists, then hands this window's share to the caller. Size
 * changes end in settle(), which reads the pixel size again for the getters and the caption
 * geometry. Two free functions at the end query the monitors and need no open window.
 */
#include "platform/sdl_window.h"

#include "core/text.h"
#include "platform/display_modes_internal.h"
#include "platform/video.h"
#include "platform/window_geometry.h"
#include "platform/window_system_size.h"

#include <SDL_vulkan.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace vesk::platform {

// Entries are plain pointers that own nothing: open() adds one once the SDL window exists and the
// destructor removes it.
std::map<uint32_t, SdlWindow*>& windowRegistry() {
    static std::map<uint32_t, SdlWindow*> registry;
    return registry;
}

Window::~Window() = default;

std::unique_ptr<Window> createWindow() { return std::make_unique<SdlWindow>(); }

namespace {

std::string sdlError() { return SDL_GetError(); }

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// SDL keeps these attributes globally and reads them when a window and its context are created, so
// they must be set before SDL_CreateWindow. The reset clears whatever an earlier window asked for.
void requestGlAttributes() {
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

// Sets both values even for 0 samples, so a retry without multisampling overrides the request of
// the try before it.
void requestSamples(int samples) {
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples > 0 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples > 0 ? samples : 0);
}

// SDL's hint naming the Vulkan loader library to load.
constexpr const char* kVulkanLibraryHint = "SDL_VULKAN_LIBRARY";

// A Vulkan loader shipped inside an application bundle is preferred to the system's.
void preferBundledVulkanLoader() {
    // A loader already named by the program or by the environment wins over the bundled one.
    if (SDL_GetHint(kVulkanLibraryHint)) return;
    char* base = SDL_GetBasePath();
    if (!base) return;
    std::filesystem::path loader = std::filesystem::path(base) / "../Frameworks/libMoltenVK.dylib";
    SDL_free(base);
    // The error_code overload does not throw; a path that cannot be examined counts as absent and
    // the hint stays unset.
    std::error_code ec;
    if (std::filesystem::exists(loader, ec)) SDL_SetHint(kVulkanLibraryHint, loader.string().c_str());
}

SDL_HitTestResult hitTestResult(HitArea area) {
    switch (area) {
    case HitArea::Draggable: return SDL_HITTEST_DRAGGABLE;
    case HitArea::TopLeft: return SDL_HITTEST_RESIZE_TOPLEFT;
    case HitArea::Top: return SDL_HITTEST_RESIZE_TOP;
    case HitArea::TopRight: return SDL_HITTEST_RESIZE_TOPRIGHT;
    case HitArea::Right: return SDL_HITTEST_RESIZE_RIGHT;
    case HitArea::BottomRight: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case HitArea::Bottom: return SDL_HITTEST_RESIZE_BOTTOM;
    case HitArea::BottomLeft: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case HitArea::Left: return SDL_HITTEST_RESIZE_LEFT;
    // Leaves the switch for the common return, which also covers a value outside the enumerators.
    case HitArea::Normal: break;
    }
    return SDL_HITTEST_NORMAL;
}

// SDL reports the point in window points while the caption geometry works in pixels: at density 2
// the point (100, 10) is tested as pixel (200, 20). Size, full screen and maximized state are read
// on each call, so the callback stays registered unchanged when they change.
SDL_HitTestResult SDLCALL captionHitTestCallback(SDL_Window*, const SDL_Point* area, void* data) {
    auto* self = static_cast<SdlWindow*>(data);
    const float d = self->density();
    const HitArea hit = captionHitTest(pointsToPixels(static_cast<float>(area->x), d),
                                       pointsToPixels(static_cast<float>(area->y), d), self->pixelWidth(),
                                       self->pixelHeight(), captionScale(self->contentScale()),
                                       self->fullscreenNow(), self->maximizedNow());
    return hitTestResult(hit);
}

} // namespace

// The order matters: the id can only be asked of a live window, and the context goes before the
// window it was made for. A context borrowed from the share window is left to its owner.
SdlWindow::~SdlWindow() {
    if (window_) windowRegistry().erase(SDL_GetWindowID(window_));
    if (glContext_) SDL_GL_DeleteContext(glContext_);
    if (window_) SDL_DestroyWindow(window_);
}

bool SdlWindow::open(const WindowDesc& desc, std::string* error) {
    std::string reason;
    if (!startVideo(&reason)) {
        setError(error, "SDL video: " + reason);
        return false;
    }
    useGl_ = desc.useGl;
    resizable_ = desc.resizable;
    ownCaption_ = desc.ownCaption;
    // Null when no window is shared, or when the shared one is not an SdlWindow; the window is
    // then set up as an unshared one.
    shareWindow_ = dynamic_cast<SdlWindow*>(desc.share);

    Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI | (useGl_ ? SDL_WINDOW_OPENGL : SDL_WINDOW_VULKAN);
    if (!desc.visible) flags |= SDL_WINDOW_HIDDEN;
    if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
    // A window that draws its own caption has no system frame, and is made resizable even when
    // desc.resizable is false.
    if (desc.ownCaption) flags |= SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE;
    if (desc.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;

    if (!useGl_) preferBundledVulkanLoader();
    // A sharing window sets no GL attributes of its own.
    const bool ownGlSetup = useGl_ && !shareWindow_;
    int samples = desc.samples;
    if (ownGlSetup) {
        requestGlAttributes();
        requestSamples(samples);
    }

    // A failed creation is retried with two samples fewer, down to a try without any.
    const std::string title = utf16ToUtf8(desc.title);
    // With 4 samples requested the tries use 4, 2 and 0; with 5 they use 5, 3, 1 and then -1,
    // which requestSamples treats as none.
    for (;;) {
        window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, desc.width,
                                   desc.height, flags);
        if (window_ || samples <= 0) break;
        samples -= 2;
        if (ownGlSetup) requestSamples(samples);
    }
    if (!window_) {
        setError(error, "SDL_CreateWindow: " + sdlError());
        return false;
    }
    windowRegistry()[SDL_GetWindowID(window_)] = this;

    if (!desc.fullscreen) {
        const float d = density();
        // SDL_CreateWindow took the pixel size as points, and the density is known only now that
        // the window exists. At density 2 a request for 1280x720 pixels becomes 640x360 points.
        // The 1.01 margin ignores rounding in the measured density.
        if (d > 1.01f) SDL_SetWindowSize(window_, pixelsToPoints(desc.width, d), pixelsToPoints(desc.height, d));
        // Both coordinates must be given; if either is left to the system, the system's placement
        // stands.
        if (desc.x != kPlaceBySystem && desc.y != kPlaceBySystem) SDL_SetWindowPosition(window_, desc.x, desc.y);
    }
    if (ownCaption_) SDL_SetWindowHitTest(window_, captionHitTestCallback, this);

    if (useGl_) {
        if (!shareWindow_) {
            glContext_ = SDL_GL_CreateContext(window_);
            if (!glContext_) {
                setError(error, "could not create an OpenGL 3.3 core context: " + sdlError());
                return false;
            }
            SDL_GL_MakeCurrent(window_, glContext_);
            setSwapInterval(desc.vsync);
        } else if (!shareWindow_->glContext_) {
            setError(error, "the shared window has no OpenGL context");
            return false;
        }
    }

    // SDL sends typed text only while text input is on.
    SDL_StartTextInput();
    settle();
    return true;
}

void SdlWindow::pollEvents(std::vector<InputEvent>& out) {
    pumpWindowEvents();
    // Touch-made pointer records reach the caller one press or release per poll, each with
    // the motion that follows it.
    size_t moved = 0;
    // A queue of press, motion, release, motion goes out as press and motion now, release and
    // motion at the next poll. The first record moves whatever its kind, so a queue that isn't
    // empty shrinks with each poll; motion ahead of a press goes out without it.
    for (; moved < deferred_.size(); ++moved) {
        const uint8_t kind = deferred_[moved].kind;
        const bool button = kind == InputEvent::ButtonPressed || kind == InputEvent::ButtonReleased;
        if (button && moved != 0) break;
        pending_.push_back(deferred_[moved]);
    }
    deferred_.erase(deferred_.begin(), deferred_.begin() + static_cast<std::ptrdiff_t>(moved));
    // Appends to the caller's list without clearing it.
    out.insert(out.end(), pending_.begin(), pending_.end());
    pending_.clear();
}

void SdlWindow::swapBuffers() {
    if (useGl_ && window_) SDL_GL_SwapWindow(window_);
}

void SdlWindow::setTitle(const std::u16string& title) {
    SDL_SetWindowTitle(window_, utf16ToUtf8(title).c_str());
}

// Acts on the GL context current on the calling thread, which is why open() makes its context
// current first.
void SdlWindow::setSwapInterval(bool on) {
    if (!useGl_) return;
    if (!on) {
        SDL_GL_SetSwapInterval(0);
        return;
    }
    // Adaptive vsync (late frames are shown at once) where the driver offers it.
    if (SDL_GL_SetSwapInterval(-1) != 0) SDL_GL_SetSwapInterval(1);
}

// SDL's cursor visibility belongs to the whole application, so hiding waits until the pointer is
// over this window. The wish is remembered in either case.
void SdlWindow::showCursor(bool show) {
    cursorVisible_ = show;
    if (show) {
        SDL_ShowCursor(SDL_ENABLE);
    } else if (SDL_GetMouseFocus() == window_) {
        SDL_ShowCursor(SDL_DISABLE);
    }
}

// Takes client pixels. Without input focus the call does nothing, so the pointer is not pulled out
// of another application.
void SdlWindow::warpMouse(int x, int y) {
    if (!hasInputFocus()) return;
    const float d = density();
    SDL_WarpMouseInWindow(window_, pixelsToPoints(x, d), pixelsToPoints(y, d));
}

// The rectangle is in points and is a snapshot of the current size, so a resize needs another call
// to confine to the new area. Asking for confinement without input focus releases an existing one.
void SdlWindow::confineMouse(bool on) {
    if (on && hasInputFocus()) {
        SDL_Rect r{0, 0, 0, 0};
        SDL_GetWindowSize(window_, &r.w, &r.h);
        SDL_SetWindowMouseRect(window_, &r);
        mouseConfined_ = true;
    } else if (mouseConfined_) {
        SDL_SetWindowMouseRect(window_, nullptr);
        mouseConfined_ = false;
    }
}

// The size, in pixels, matters only when leaving full screen; entering takes the desktop's.
void SdlWindow::setFullscreen(bool on, int width, int height) {
    if (on) {
        SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        SDL_SetWindowFullscreen(window_, 0);
        resizeClient(width, height);
    }
    settle();
}

bool SdlWindow::isFullscreen() { return fullscreenNow(); }

void SdlWindow::desktopSize(int* width, int* height) {
    engine::DisplayMode mode = kFallbackDisplayMode;
    SDL_DisplayMode m{};
    // Before the window exists the first display is asked. A negative index or a failed query
    // leaves the fallback mode in place.
    const int display = window_ ? SDL_GetWindowDisplayIndex(window_) : 0;
    // SDL2 gives the desktop mode in pixels already: its density is 1.
    if (display >= 0 && SDL_GetDesktopDisplayMode(display, &m) == 0)
        mode = convertDisplayMode(m.w, m.h, 1.0f, m.format, static_cast<float>(m.refresh_rate));
    if (width) *width = mode.width;
    if (height) *height = mode.height;
}

int SdlWindow::displayScale() { return scaleToDpi(contentScale()); }

void* SdlWindow::glProcAddress(const char* name) { return SDL_GL_GetProcAddress(name); }

// A sharing window binds the other window's context to its own drawable, so the shared window must
// outlive it. False for a Vulkan window, which has no context.
bool SdlWindow::makeGlCurrent() {
    if (glContext_) return SDL_GL_MakeCurrent(window_, glContext_) == 0;
    if (shareWindow_ && shareWindow_->glContext_) return SDL_GL_MakeCurrent(window_, shareWindow_->glContext_) == 0;
    return false;
}

bool SdlWindow::hasInputFocus() { return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0; }
bool SdlWindow::isMinimized() { return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0; }
bool SdlWindow::isMaximized() { return maximizedNow(); }
bool SdlWindow::fullscreenNow() const {
    // SDL_WINDOW_FULLSCREEN_DESKTOP contains this bit, so the test covers desktop full screen too.
    return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
}
bool SdlWindow::maximizedNow() const {
    return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0;
}

// The position is in SDL's screen coordinates, the size in pixels as last read by refreshSize().
void SdlWindow::position(int* x, int* y, int* width, int* height) {
    int px = 0, py = 0;
    if (window_) SDL_GetWindowPosition(window_, &px, &py);
    if (x) *x = px;
    if (y) *y = py;
    if (width) *width = pixelWidth_;
    if (height) *height = pixelHeight_;
}

void SdlWindow::place(int x, int y, int width, int height) {
    // Full screen ends and settles first, so that the size and position below apply to an ordinary
    // window.
    if (fullscreenNow()) {
        SDL_SetWindowFullscreen(window_, 0);
        resizeClient(width, height);
        settle();
    }
    resizeClient(placeWidth(width), placeHeight(height));
    SDL_SetWindowPosition(window_, x, y);
    settle();
}

void SdlWindow::raise() { SDL_RaiseWindow(window_); }

void SdlWindow::captionButtons(float* x, float* y, float* size, float* height) {
    // Uses the same caption scale as the hit test, so button positions and hit areas agree.
    const CaptionGeometry g = captionGeometry(pixelWidth_, captionScale(contentScale()), ownCaption_, fullscreenNow());
    if (x) *x = g.x;
    if (y) *y = g.y;
    if (size) *size = g.size;
    if (height) *height = g.height;
}

float SdlWindow::captionHeight() { return captionBarHeight(captionScale(contentScale())); }

// Asks twice, first for the count and then for the names. An empty list means no window or a
// failed query. The strings are SDL's and must not be freed.
std::vector<const char*> SdlWindow::vulkanInstanceExtensions() {
    unsigned count = 0;
    if (!window_ || !SDL_Vulkan_GetInstanceExtensions(window_, &count, nullptr)) return {};
    std::vector<const char*> names(count);
    if (!SDL_Vulkan_GetInstanceExtensions(window_, &count, names.data())) return {};
    names.resize(count);
    return names;
}

bool SdlWindow::createVulkanSurface(VkInstance instance, VkSurfaceKHR* out) {
    return window_ && out && SDL_Vulkan_CreateSurface(window_, instance, out) == SDL_TRUE;
}

// SDL has the loader's entry point only once the Vulkan library is loaded, which creating a Vulkan
// window does.
VulkanInstanceLookup SdlWindow::vulkanProcAddress() {
    return reinterpret_cast<VulkanInstanceLookup>(SDL_Vulkan_GetVkGetInstanceProcAddr());
}

// 2560 pixels across 1280 points give 2. Without a window or with a zero width it returns 1, so
// callers can divide by it.
float SdlWindow::density() const {
    if (!window_) return 1.0f;
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window_, &w, &h);
    SDL_GetWindowSizeInPixels(window_, &pw, &ph);
    return w > 0 && pw > 0 ? static_cast<float>(pw) / static_cast<float>(w) : 1.0f;
}

void SdlWindow::refreshSize() {
    if (!window_) return;
    SDL_GetWindowSizeInPixels(window_, &pixelWidth_, &pixelHeight_);
    // SDL keeps the size it asked for; the window system has the one the window got. They differ
    // when no window manager honours full screen (the window keeps its old size), and drawing at
    // SDL's size would then fill a corner or rebuild the swapchain every frame.
    int w = 0, h = 0;
    if (windowSystemClientSize(window_, &w, &h)) {
        pixelWidth_ = w;
        pixelHeight_ = h;
    }
}

// Pumping only fills SDL's queue; the events stay there for the next pollEvents().
void SdlWindow::settle() {
    SDL_PumpEvents();
    refreshSize();
}

void SdlWindow::resizeClient(int width, int height) {
    const float d = density();
    // SDL rejects sizes below 1, which a tiny pixel size could become once divided by the density.
    SDL_SetWindowSize(window_, std::max(1, pixelsToPoints(width, d)), std::max(1, pixelsToPoints(height, d)));
}

// The monitors the window system reports, in its order.
namespace {

// A failed query yields an empty entry instead of being skipped, so list positions remain SDL
// display indices.
std::optional<MonitorRect> usableBounds(int display) {
    SDL_Rect r{};
    if (SDL_GetDisplayUsableBounds(display, &r) != 0) return std::nullopt;
    return MonitorRect{r.x, r.y, r.w, r.h};
}

} // namespace

// True only if another monitor was found. Otherwise the area of the window's own monitor is still
// written when known, and the outputs stay untouched when it is not.
bool otherMonitorWorkArea(const Window* window, int& x, int& y, int& width, int& height) {
    if (!startVideo()) return false;
    int own = 0;
    const auto* sdl = dynamic_cast<const SdlWindow*>(window);
    // A failed lookup returns a negative index and counts as display 0, as does a missing window.
    if (sdl && sdl->sdlWindow()) own = std::max(0, SDL_GetWindowDisplayIndex(sdl->sdlWindow()));
    std::vector<std::optional<MonitorRect>> usable;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) usable.push_back(usableBounds(i));
    const int best = largestOtherMonitor(usable, own);
    // The check against count guards the list access when SDL reports no displays.
    std::optional<MonitorRect> area = best >= 0 ? usable[best] : own < count ? usable[own] : std::nullopt;
    if (area) {
        x = area->x;
        y = area->y;
        width = area->width;
        height = area->height;
    }
    return best >= 0;
}

bool onSomeMonitor(int x, int y, int width, int height) {
    if (!startVideo()) return false;
    std::vector<MonitorRect> monitors;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect r{};
        // Full bounds, not the usable area: a window partly under a task bar still counts as on
        // the monitor. Failed displays can be skipped, since the index is not needed here.
        if (SDL_GetDisplayBounds(i, &r) == 0) monitors.push_back({r.x, r.y, r.w, r.h});
    }
    return halfOnSomeMonitor({x, y, width, height}, monitors);
}

} // namespace vesk::platform
