#pragma once
// The operating-system window: it owns the native window and, under OpenGL, the GL context;
// it turns the system's events into `InputEvent` records; it answers size, scale, focus and
// monitor questions and gives the Vulkan device what it needs for a surface. Main thread only.
// Sizes are physical pixels unless a comment says points (pixels divided by the density).
#include "platform/input_event.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The Vulkan handles the window deals in, declared as the Vulkan headers declare them on
// 64-bit systems, so that including this header does not pull in Vulkan.
typedef struct VkInstance_T* VkInstance;
typedef struct VkSurfaceKHR_T* VkSurfaceKHR;

namespace vesk::platform {

// The Vulkan loader's `vkGetInstanceProcAddr`.
using VulkanVoidFunction = void (*)();
using VulkanInstanceLookup = VulkanVoidFunction (*)(VkInstance, const char*);

class Window;

// Position value meaning "let the system place the window".
inline constexpr int32_t kPlaceBySystem = -2147483647;

struct WindowDesc {
    int32_t width = 0, height = 0; // client size in pixels
    std::u16string title;
    bool fullscreen = false;
    bool vsync = true;
    bool visible = true;           // false: created hidden
    int32_t samples = 0;           // GL default framebuffer multisampling; 0 or less: none
    bool useGl = true;             // false: a Vulkan window
    bool resizable = false;
    bool ownCaption = false;       // borderless; the program draws its own caption bar
    Window* share = nullptr;       // pop-outs: the window whose GL context is reused
    int32_t x = kPlaceBySystem, y = kPlaceBySystem; // desktop position in points
};

class Window {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window();

    // False with `*error` (when given) on failure; the window is then unusable.
    virtual bool open(const WindowDesc& desc, std::string* error) = 0;
    // Handles every pending system event (for all windows) and appends this window's records.
    virtual void pollEvents(std::vector<InputEvent>& out) = 0;
    virtual void swapBuffers() = 0;
    virtual void setTitle(const std::u16string& title) = 0;
    // GL windows: on tries adaptive vsync, then plain vsync; off turns it off.
    virtual void setSwapInterval(bool on) = 0;
    virtual void showCursor(bool show) = 0;
    virtual void warpMouse(int x, int y) = 0;     // only while the window has input focus
    virtual void confineMouse(bool on) = 0;       // confining needs input focus; off always lifts
    virtual int pixelWidth() = 0;
    virtual int pixelHeight() = 0;
    // On: desktop full screen. Off: windowed with a client of width x height.
    virtual void setFullscreen(bool on, int width, int height) = 0;
    virtual bool isFullscreen() = 0;
    virtual void desktopSize(int* width, int* height) = 0; // 1920 x 1080 when unknown
    virtual int displayScale() = 0;               // dots per inch: 96 at scale 1
    virtual void* glProcAddress(const char* name) = 0;
    virtual bool makeGlCurrent() = 0;             // own context, else the share window's
    virtual bool hasInputFocus() = 0;
    virtual bool isMinimized() = 0;
    virtual void position(int* x, int* y, int* width, int* height) = 0; // position in points
    // Leaves full screen; the client becomes at least 160 x 90.
    virtual void place(int x, int y, int width, int height) = 0;
    virtual void raise() = 0;
    virtual bool ownCaption() = 0;
    virtual void captionButtons(float* x, float* y, float* size, float* height) = 0;
    virtual float captionHeight() = 0;
    // 0 none; 1 close hovered, 2 close pressed; 3 caption bar; 4 second button, 5 it pressed.
    virtual int captionHover() = 0;
    virtual bool isMaximized() = 0;
    virtual void reservedHook() = 0;
    virtual void* nativeHandle() = 0;
    virtual void* reservedHandle() = 0;
    // Instance extensions the window system needs; empty when unavailable.
    virtual std::vector<const char*> vulkanInstanceExtensions() = 0;
    virtual bool createVulkanSurface(VkInstance instance, VkSurfaceKHR* out) = 0;
    virtual int pollCount() = 0;                  // returns to the foreground since opening
    virtual void frameHook() = 0;
    virtual VulkanInstanceLookup vulkanProcAddress() = 0;
};

// A new, unopened SDL window.
std::unique_ptr<Window> createWindow();

// The usable area of the largest monitor other than the window's (null window: the primary
// monitor's). None: false, with the window's own monitor's usable area.
bool otherMonitorWorkArea(const Window* window, int& x, int& y, int& width, int& height);
// True when at least half of the rectangle lies on one monitor.
bool onSomeMonitor(int x, int y, int width, int height);

} // namespace vesk::platform
