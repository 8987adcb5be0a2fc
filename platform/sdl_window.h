#pragma once
// The SDL window behind `Window`, shared by its opening code and its event code.
#include "platform/window.h"

#include <SDL.h>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace vesk::platform {

class SdlWindow final : public Window {
public:
    SdlWindow() = default;
    ~SdlWindow() override;

    bool open(const WindowDesc& desc, std::string* error) override;
    void pollEvents(std::vector<InputEvent>& out) override;
    void swapBuffers() override;
    void setTitle(const std::u16string& title) override;
    void setSwapInterval(bool on) override;
    void showCursor(bool show) override;
    void warpMouse(int x, int y) override;
    void confineMouse(bool on) override;
    int pixelWidth() override { return pixelWidth_; }
    int pixelHeight() override { return pixelHeight_; }
    void setFullscreen(bool on, int width, int height) override;
    bool isFullscreen() override;
    void desktopSize(int* width, int* height) override;
    int displayScale() override;
    void* glProcAddress(const char* name) override;
    bool makeGlCurrent() override;
    bool hasInputFocus() override;
    bool isMinimized() override;
    void position(int* x, int* y, int* width, int* height) override;
    void place(int x, int y, int width, int height) override;
    void raise() override;
    bool ownCaption() override { return ownCaption_; }
    void captionButtons(float* x, float* y, float* size, float* height) override;
    float captionHeight() override;
    int captionHover() override { return ownCaption_ ? captionHover_ : 0; }
    bool isMaximized() override;
    void reservedHook() override {}
    void* nativeHandle() override { return window_; }
    void* reservedHandle() override { return nullptr; }
    std::vector<const char*> vulkanInstanceExtensions() override;
    bool createVulkanSurface(VkInstance instance, VkSurfaceKHR* out) override;
    int pollCount() override { return foregroundCount_; }
    void frameHook() override {}
    VulkanInstanceLookup vulkanProcAddress() override;

    // Event handling (window_events.cpp).
    void handleEvent(const SDL_Event& event);
    void addPending(const InputEvent& event) { pending_.push_back(event); }
    void cameToForeground() { ++foregroundCount_; }

    SDL_Window* sdlWindow() const { return window_; }
    // Physical pixels per point; 1 when unknown.
    float density() const;
    // The display's content scale. SDL2 knows no content scale apart from the pixel density
    // of high-density displays, so the density stands in for it.
    float contentScale() const { return density(); }
    bool fullscreenNow() const;
    bool maximizedNow() const;

private:
    void refreshSize();
    // SDL2 cannot wait for the window system to apply a change: handle what it has sent so
    // far and read the size again.
    void settle();
    void resizeClient(int width, int height); // pixels; at least 1 point each
    void deliverPointer(const InputEvent& event, bool fromTouch);
    void handleWindowEvent(const SDL_WindowEvent& event);
    void handleKey(const SDL_KeyboardEvent& event);
    void handleMotion(const SDL_MouseMotionEvent& event);
    void handleButton(const SDL_MouseButtonEvent& event);
    void handleWheel(const SDL_MouseWheelEvent& event);

    SDL_Window* window_ = nullptr;
    SDL_GLContext glContext_ = nullptr; // own context; never the share window's
    SdlWindow* shareWindow_ = nullptr;
    bool useGl_ = true;
    bool resizable_ = false;
    bool ownCaption_ = false;
    bool cursorVisible_ = true;
    bool mouseConfined_ = false;
    int pixelWidth_ = 0, pixelHeight_ = 0;
    int captionHover_ = 0, captionPressed_ = 0;
    std::array<bool, 256> keyDown_{};
    std::vector<InputEvent> pending_;  // ready for the next poll
    std::vector<InputEvent> deferred_; // pointer records handed out one press or release per poll
    int foregroundCount_ = 0;
};

// Open windows by SDL window id, lowest first. Main thread only.
std::map<uint32_t, SdlWindow*>& windowRegistry();

// Moves every pending system event into its window's lists (events of unknown windows are
// dropped) and reports focus changes of the application to every window.
void pumpWindowEvents();

} // namespace vesk::platform
