#pragma once
// Pop-out views: extra windows that show the shown map in 3D beside the game window, each with
// its own orbit camera, and the caption buttons they paint over their picture. The views are
// opened by a script, by F7 or by VESK_POPOUT; their rectangles are kept in "popouts.cfg" in the
// user folder. `popoutsRender` and `popoutsShutdown` are declared with the display's other frame
// effects (frame_effects.h). Main thread only; the module state has no lock.
#include "engine/gui/neighbours.h"
#include "platform/input_event.h"
#include "render/math.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
}
namespace vesk::platform {
class Window;
}
namespace vesk::render {
struct RenderTarget;
}

namespace vesk::engine {

class Display;

// An orbit camera: eye = pivot + distance x (-sin yaw cos pitch, sin pitch, -cos yaw cos pitch),
// looking at the pivot with up (0, 1, 0). Angles in radians.
struct PopoutOrbit {
    render::Vec3 pivot;
    float yaw = 0.0f;
    float pitch = 0.8f;
    float distance = 300.0f;
};

// The camera's limits: pitch 0.1 to 1.53, distance 15 to 2500, yaw kept in -pi to pi.
float popoutPitch(float pitch);
float popoutDistance(float distance);
float popoutYaw(float yaw);
render::Vec3 popoutEye(const PopoutOrbit& orbit);

// One saved window rectangle: outer position, client size in pixels.
struct SavedPopout {
    int32_t left = 0, top = 0, width = 0, height = 0;
    bool fullscreen = false;
    bool usable = false;  // a client of at least 160 x 90
};

// Opens one view with automatic placement; false when it cannot (logged but for a missing display).
bool popoutOpen(script::VM& vm);
// Opens one view at `rect` (windowed, no monitor check) or, null, placed automatically.
bool openPopoutAt(script::VM& vm, const SavedPopout* rect);
// The number of open views.
int popoutCount();

// Test hooks: an event for the first view's next pump; a message to the first view's window
// that also logs the window's state; a PNG of the first view at its next render.
void popoutInject(const platform::InputEvent& event);
void popoutTestMessage(const std::string& text);
void popoutScreenshot(const std::string& path);

// What a test may read of a view (index in opening order); false when there is none.
struct PopoutState {
    int32_t number = 0;
    PopoutOrbit current, goal;
    float fov = 60.0f;
    bool synced = false;
    bool panning = false, orbiting = false;
    int32_t keysDown = 0;  // how many keys are held
    int32_t targetSamples = -1;
    platform::Window* window = nullptr;
};
bool popoutState(int index, PopoutState& out);

// Where the views look for monitors; tests replace the window system's answers (null restores).
struct PopoutMonitors {
    bool (*otherWorkArea)(const platform::Window* window, int& x, int& y, int& width, int& height) = nullptr;
    bool (*onSomeMonitor)(int x, int y, int width, int height) = nullptr;
};
void setPopoutMonitors(const PopoutMonitors* monitors);
// Closes nothing: forgets the views (their windows destroyed), the saved rectangles, the pending
// start-up count, the injected events and the screenshot request (tests).
void popoutsResetForTests();

// The views file's text for a list of saved rectangles, and its reading (a missing file, or a
// malformed tail, gives fewer entries).
std::string popoutViewsText(const std::vector<SavedPopout>& saved);
std::vector<SavedPopout> parsePopoutViews(const std::string& text);

// The caption buttons (maximise or restore, close) drawn into a view's target of width x height
// from the window's caption geometry and hover code.
void drawPopoutCaption(Display& display, platform::Window& window, const render::RenderTarget& target, int width,
                       int height);
// Glyphs 0 close, 1 maximise, 2 restore; states 0 normal, 1 and 2 highlighted. The icon texture
// of that kind at size n (made on first use; a new size remakes all).
unsigned captionIcon(Display& display, int n, int glyph, int state);
// Destroys the icons when a display and a device exist; forgets the size in any case.
void releaseCaptionIcons(Display* display);
// The icon's n x n pixels, bytes blue, green, red, alpha, the top row first.
std::vector<uint8_t> captionIconPixels(int n, int glyph, int state);

} // namespace vesk::engine
