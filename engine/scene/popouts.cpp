// Pop-out views: their windows, placement, the views file, input, orbit cameras and rendering.
#include "engine/scene/popouts.h"

#include "core/env_var.h"
#include "core/folder_below.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/display.h"
#include "engine/gui/control.h"
#include "engine/runtime/host.h"
#include "engine/scene/camera.h"
#include "engine/scene/frame_effects.h"
#include "engine/scene/frame.h"
#include "engine/scene/viewport_scene.h"
#include "platform/window.h"
#include "render/gpu/device.h"
#include "script/binding.h"
#include "script/vm.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace vesk::engine {
namespace {

// Runs extra windows that show the map's scene through orbit cameras of their own. popoutsPump
// opens views, feeds window events to handleEvent and then closes the views that asked for it;
// popoutsRender steers each goal orbit from the held keys, eases the current orbit towards it,
// then draws and presents. Everything shares one PopoutModule, which holds the views, the
// remembered rectangles and the display whose renderer made the targets. popoutsShutdown has to
// run while the graphics device exists for surfaces and targets to be released.
constexpr float kPi = 3.14159265358979f;
constexpr char kViewsFile[] = "popouts.cfg";
// The leading '#' is how parsePopoutViews tells this line from the numbers.
constexpr char kViewsHeader[] =
    "# Velmoor pop-out views: outer left top, client width height, fullscreen (one line per view, View 2 first)";
constexpr uint32_t kEmptyClear = 0x141820;

// Windows virtual-key codes the views react to.
enum Key : int32_t {
    kEnter = 13, kShift = 16, kEscape = 27, kPageUp = 33, kPageDown = 34, kHome = 36, kLeft = 37, kUp = 38,
    kRight = 39, kDown = 40, kA = 65, kD = 68, kE = 69, kF = 70, kQ = 81, kR = 82, kS = 83, kW = 87,
    kNumPlus = 107, kNumMinus = 109, kF7 = 118, kF11 = 122, kPlus = 187, kMinus = 189,
};

struct PopoutView {
    int32_t number = 2;
    std::unique_ptr<platform::Window> window;
    unsigned surface = 0;
    render::RenderTarget target;
    // The sample count asked for, not the one that worked; -1 while there is no usable target.
    int32_t targetSamples = -1;
    // current is what gets drawn, goal is where it is heading. Keys and wheels move only the goal
    // and so glide; drags set both and act at once.
    PopoutOrbit current, goal;
    float fov = 60.0f;
    // False until a map camera was found to copy; until then the view shows only the clear colour.
    bool synced = false;
    // The scene the view was last matched to. Holding a reference keeps its address from being
    // reused, so comparing pointers reliably shows a change of scene.
    script::Ref<script::Object> scene;
    // Cleared together on focus loss.
    std::array<bool, 256> keysDown{};
    bool panning = false;
    bool orbiting = false;
    int32_t lastMouseX = 0, lastMouseY = 0;
    bool closeRequested = false;
    // The last windowed rectangle (outer position, client size): what a full-screen window
    // returns to and what is remembered for it.
    SavedPopout windowed;
};

struct PopoutModule {
    // Held by pointer so that a view stays where it is when the list grows: handleEvent can open
    // another view while it still uses a reference to this one.
    std::vector<std::unique_ptr<PopoutView>> views;  // the first view first
    std::vector<SavedPopout> saved;                  // entry i for view number i + 2
    bool savedRead = false;
    std::vector<platform::InputEvent> injected;      // for the first view's next pump
    std::string screenshot;                          // empty: none asked for
    int pending = -1;                                // start-up views still to open; -1 unread
    std::optional<std::chrono::steady_clock::time_point> lastRender;
    PopoutMonitors monitors;
    Display* owner = nullptr;  // the display the views were opened on
};

PopoutModule& module() {
    static PopoutModule m;
    return m;
}

// A monitor function set through setPopoutMonitors takes the place of the platform's; each one
// left unset falls back on its own.
bool otherWorkArea(const platform::Window* window, int& x, int& y, int& w, int& h) {
    const PopoutMonitors& m = module().monitors;
    return m.otherWorkArea ? m.otherWorkArea(window, x, y, w, h) : platform::otherMonitorWorkArea(window, x, y, w, h);
}

bool onMonitor(int x, int y, int w, int h) {
    const PopoutMonitors& m = module().monitors;
    return m.onSomeMonitor ? m.onSomeMonitor(x, y, w, h) : platform::onSomeMonitor(x, y, w, h);
}

std::filesystem::path viewsPath() {
    const std::filesystem::path& folder = host().userFolder;
    return folder.empty() ? std::filesystem::path() : folder / kViewsFile;
}

// The flag is set before the attempt, so a missing or unreadable file is not tried again on each
// opening.
void readViewsOnce() {
    PopoutModule& m = module();
    if (m.savedRead) return;
    m.savedRead = true;
    const std::filesystem::path path = viewsPath();
    if (path.empty()) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    m.saved = parsePopoutViews(text.str());
}

// Replaced whole through a temporary file, so that a failed write keeps the views saved before.
void writeViews() {
    const std::filesystem::path& folder = host().userFolder;
    PopoutModule& m = module();
    // With nothing remembered, an existing file is left alone and not replaced by a bare header.
    if (folder.empty() || m.saved.empty()) return;
    FolderBelow dir;
    if (!dir.open(folder, kViewsFile)) return;
    replaceFileIn(dir, asBytes(popoutViewsText(m.saved)));
}

// The window's rectangle; a full-screen window answers with its last windowed one.
SavedPopout windowRect(PopoutView& view) {
    // Only a windowed window refreshes the stored rectangle; asking for it in full screen must not
    // overwrite it with the screen's size.
    if (!view.window->isFullscreen()) {
        int left = 0, top = 0, width = 0, height = 0;
        view.window->position(&left, &top, &width, &height);
        view.windowed = {left, top, width, height, false, true};
    }
    return view.windowed;
}

// Updates the list in memory only; closeView writes the file. View 4 goes to entry 2, and the list
// grows with default entries for lower numbers not remembered yet, since a view is known by its
// place alone.
void rememberRect(PopoutView& view) {
    PopoutModule& m = module();
    const size_t slot = static_cast<size_t>(view.number - 2);
    if (m.saved.size() <= slot) m.saved.resize(slot + 1);
    SavedPopout rect = windowRect(view);
    rect.fullscreen = view.window->isFullscreen();
    rect.usable = true;
    m.saved[slot] = rect;
}

void toggleFullscreen(PopoutView& view) {
    // Taken before the switch, while the windowed rectangle can still be read from the window.
    const SavedPopout rect = windowRect(view);
    view.window->setFullscreen(!view.window->isFullscreen(), rect.width, rect.height);
    rememberRect(view);
}

// Points the view at what the map camera shows now. Without a map camera nothing changes, and a
// view never synced stays so.
void syncWithMap(script::VM& vm, PopoutView& view) {
    script::Object* camera = lastMapCamera();
    if (!camera) return;
    render::Vec3 eye, target, up;
    cameraFrame(vm, camera, eye, target, up);
    const render::Vec3 pivot = cameraPivot(vm, camera);
    render::Vec3 dir{target.x - eye.x, target.y - eye.y, target.z - eye.z};
    const float length = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    // With eye and target in one place the direction stays zero, which gives yaw 0 and the lowest
    // pitch instead of a division by zero.
    if (length > 0.0f) dir = {dir.x / length, dir.y / length, dir.z / length};
    const render::Vec3 away{eye.x - pivot.x, eye.y - pivot.y, eye.z - pivot.z};
    PopoutOrbit orbit;
    orbit.pivot = pivot;
    // Yaw 0 looks along +z, and a direction along +x gives pi / 2.
    orbit.yaw = std::atan2(dir.x, dir.z);
    // Looking down is a positive pitch: a y of -0.5 gives 0.52 radians. The clamp catches rounding
    // past 1, where asin has no result.
    orbit.pitch = popoutPitch(std::asin(std::clamp(-dir.y, -1.0f, 1.0f)));
    // Measured from the eye to the pivot, not to the camera's target, because the view orbits the
    // pivot.
    orbit.distance = popoutDistance(std::sqrt(away.x * away.x + away.y * away.y + away.z * away.z));
    // Setting both makes the view jump to the map camera; setting only the goal would make it
    // glide there.
    view.goal = view.current = orbit;

    view.fov = 60.0f;
    {
        const script::Value fov = storedMember(vm, camera, u"fov");
        if (fov.is(script::Tag::Int) || fov.is(script::Tag::Float)) {
            const float degrees = vm.toFloat(fov);
            // A stored field of view is taken only strictly between 5 and 150 degrees; otherwise
            // the 60 from above stays.
            if (degrees > 5.0f && degrees < 150.0f) view.fov = degrees;
        }
    }
    view.synced = true;
}

// Leaves the view in the list; the caller removes it.
void closeView(PopoutView& view) {
    PopoutModule& m = module();
    // The rectangle is read from the window, so this must come before the window is reset below.
    rememberRect(view);
    writeViews();
    if (render::gpu::hasDevice()) {
        // The surface was attached to the window and is detached while that window still exists.
        if (view.surface != 0) render::gpu::dev()->detachPopout(view.surface);
        if (m.owner) m.owner->renderer3d.destroyTarget(view.target);
    }
    view.surface = 0;
    logWrite(LogLevel::Info, formatString("popout: view %d closed", view.number));
    view.scene = {};
    view.window.reset();
}

// The forward and right directions on the ground for a yaw.
void groundAxes(float yaw, render::Vec3& forward, render::Vec3& right) {
    // Yaw 0 gives forward (0, 0, 1) and right (-1, 0, 0). Both stay level, so panning and steering
    // never change the pivot's height.
    forward = {std::sin(yaw), 0.0f, std::cos(yaw)};
    right = {-std::cos(yaw), 0.0f, std::sin(yaw)};
}

// Applies one event to one view. Keys are only noted as held, for steer to act on each frame, and
// a close request is only marked, so the view outlives the event being handled.
void handleEvent(script::VM& vm, PopoutView& view, const platform::InputEvent& e) {
    using platform::InputEvent;
    switch (e.kind) {
    case InputEvent::PointerMoved: {
        const int dx = e.x - view.lastMouseX, dy = e.y - view.lastMouseY;
        view.lastMouseX = e.x;
        view.lastMouseY = e.y;
        // Orbiting wins when a panning button is down too. Yaw and pitch go to current and goal
        // alike, which ends any glide still under way in them.
        if (view.orbiting) {
            view.current.yaw = view.goal.yaw = popoutYaw(view.current.yaw - 0.006f * static_cast<float>(dx));
            view.current.pitch = view.goal.pitch = popoutPitch(view.current.pitch + 0.004f * static_cast<float>(dy));
        } else if (view.panning) {
            // World units per pixel at the pivot's distance, with the field of view taken over the
            // window's height; kPi / 360 turns degrees into half the angle in radians. 60 degrees,
            // distance 100 and 1000 pixels give about 0.115.
            const float k = 2.0f * view.current.distance * std::tan(view.fov * kPi / 360.0f) /
                            static_cast<float>(std::max(view.window->pixelHeight(), 1));
            render::Vec3 f, r;
            groundAxes(view.current.yaw, f, r);
            // The ground looks shortened at a low pitch, so a vertical drag is stretched by 1 /
            // sin(pitch). The floor of 0.25 limits that to four times.
            const float along = static_cast<float>(dy) * k / std::max(std::sin(view.current.pitch), 0.25f);
            const float side = static_cast<float>(dx) * k;
            // The pivot moves against a sideways drag and forward on a downward one, so the ground
            // follows the pointer.
            const render::Vec3 move{along * f.x - side * r.x, 0.0f, along * f.z - side * r.z};
            // The same offset for both keeps a glide under way intact.
            for (PopoutOrbit* o : {&view.current, &view.goal}) {
                o->pivot.x += move.x;
                o->pivot.z += move.z;
            }
        }
        break;
    }
    case InputEvent::ButtonPressed:
        // Without taking the position here, the first movement of a drag would be measured from an
        // old one and jump.
        view.lastMouseX = e.x;
        view.lastMouseY = e.y;
        if (e.button == 0 || e.button == 2) view.panning = true;
        if (e.button == 1) view.orbiting = true;
        break;
    case InputEvent::ButtonReleased:
        if (e.button == 0 || e.button == 2) view.panning = false;
        if (e.button == 1) view.orbiting = false;
        break;
    case InputEvent::Wheel:
        // One step forward divides the distance by 1.2, from 120 to 100; as only the goal changes,
        // the zoom glides.
        view.goal.distance = popoutDistance(view.goal.distance * std::pow(1.2f, -e.wheel));
        break;
    case InputEvent::KeyPressed: {
        const int32_t code = e.keyCode != 0 ? static_cast<int32_t>(e.keyCode) : e.key;
        if (code == kEnter && e.system) {
            // A held key repeats, and without this test the window would flip to and fro.
            if (!e.repeat) toggleFullscreen(view);
            break;
        }
        if (e.system) break;
        // The range test guards the 256-entry table. Repeats are recorded as well, before the test
        // below, so a key still held after the table was cleared counts again.
        if (code >= 0 && code <= 255) view.keysDown[static_cast<size_t>(code)] = true;
        if (e.repeat) break;
        // Escape only leaves full screen; in a windowed view it does nothing.
        if (code == kEscape && view.window->isFullscreen()) toggleFullscreen(view);
        else if (code == kF11) toggleFullscreen(view);
        else if (code == kF7) openPopoutAt(vm, nullptr);
        else if (code == kHome) syncWithMap(vm, view);
        break;
    }
    case InputEvent::KeyReleased: {
        const int32_t code = e.keyCode != 0 ? static_cast<int32_t>(e.keyCode) : e.key;
        if (code >= 0 && code <= 255) view.keysDown[static_cast<size_t>(code)] = false;
        break;
    }
    case InputEvent::FocusLost:
        // The releases may go to another window from here on; a key left marked would go on
        // steering the view.
        view.keysDown.fill(false);
        view.panning = view.orbiting = false;
        break;
    case InputEvent::CloseRequested:
        view.closeRequested = true;
        break;
    case InputEvent::HorizontalWheel:
        // One unit of tilt turns the goal by 11.25 degrees.
        view.goal.yaw = popoutYaw(view.goal.yaw - e.wheel * kPi / 16.0f);
        break;
    // A scale of 1.25 takes the distance from 100 to 80. Scales of 0 or less are skipped, as the
    // distance is divided by them.
    case InputEvent::Pinch:
        // The window layer's only gesture is the pinch: a zoom by its scale.
        if (e.phase == InputEvent::PhaseUpdate && e.scale > 0.0f)
            view.goal.distance = popoutDistance(view.goal.distance / e.scale);
        break;
    case InputEvent::CaptionButton:
        toggleFullscreen(view);
        break;
    default:
        break;
    }
}

// Keyboard steering of the goal for dt seconds.
void steer(PopoutView& view, float dt) {
    const auto held = [&](int32_t code) { return view.keysDown[static_cast<size_t>(code)]; };
    // Shift speeds up movement, turning and zooming by 2.5, but not the pitch.
    const float s = held(kShift) ? 2.5f : 1.0f;
    PopoutOrbit& goal = view.goal;
    // Opposite keys cancel out, while two keys for the same direction add up.
    const float strafe = (held(kA) ? -1.0f : 0.0f) + (held(kLeft) ? -1.0f : 0.0f) + (held(kD) ? 1.0f : 0.0f) +
                         (held(kRight) ? 1.0f : 0.0f);
    const float forward = (held(kW) ? 1.0f : 0.0f) + (held(kUp) ? 1.0f : 0.0f) + (held(kS) ? -1.0f : 0.0f) +
                          (held(kDown) ? -1.0f : 0.0f);
    if (strafe != 0.0f || forward != 0.0f) {
        // Speed grows with the distance, so a far view crosses the map faster: at distance 100,
        // one direction held for 0.1 s moves the pivot 11 units.
        const float length = goal.distance * 1.1f * s * dt;
        render::Vec3 f, r;
        groundAxes(goal.yaw, f, r);
        goal.pivot.x += length * (forward * f.x + strafe * r.x);
        goal.pivot.z += length * (forward * f.z + strafe * r.z);
    }
    if (held(kQ)) goal.yaw = popoutYaw(goal.yaw + 1.4f * s * dt);
    if (held(kE)) goal.yaw = popoutYaw(goal.yaw - 1.4f * s * dt);
    if (held(kR) || held(kPageUp)) goal.pitch = popoutPitch(goal.pitch + 0.8f * dt);
    if (held(kF) || held(kPageDown)) goal.pitch = popoutPitch(goal.pitch - 0.8f * dt);
    // As a power of time the zoom does not depend on the frame rate: one second leaves 0.35 of the
    // distance, in however many steps.
    if (held(kNumPlus) || held(kPlus)) goal.distance = popoutDistance(goal.distance * std::pow(0.35f, dt * s));
    if (held(kNumMinus) || held(kMinus)) goal.distance = popoutDistance(goal.distance * std::pow(2.8f, dt * s));
}

// Moves current by the fraction a of what is left to the goal: 0 stays, 1 arrives.
void smooth(PopoutView& view, float a) {
    PopoutOrbit& c = view.current;
    const PopoutOrbit& g = view.goal;
    c.pivot.x += (g.pivot.x - c.pivot.x) * a;
    c.pivot.y += (g.pivot.y - c.pivot.y) * a;
    c.pivot.z += (g.pivot.z - c.pivot.z) * a;
    // Wrapping the difference takes the short way round: from 3.0 to -3.0 it turns by +0.28, not
    // by -6.
    c.yaw = popoutYaw(c.yaw + popoutYaw(g.yaw - c.yaw) * a);
    c.pitch += (g.pitch - c.pitch) * a;
    // Eased in logarithms so that zooming feels even: halfway from 100 to 400 is 200. The
    // logarithm needs a positive distance, which popoutDistance ensures.
    c.distance = std::exp(std::log(c.distance) + (std::log(g.distance) - std::log(c.distance)) * a);
}

// Makes the view's scene target for w x h at the display's sample count; false when no count
// down to 1 works.
bool ensureTarget(Display& display, PopoutView& view, int w, int h) {
    const int samples = std::max(display.antialiasing, 0);
    if (view.target.framebuffer && view.target.width == w && view.target.height == h && view.targetSamples == samples)
        return true;
    display.renderer3d.destroyTarget(view.target);
    // Steps down by two until a count works: a wish for 8 tries 8, 6, 4, 2 and 0.
    for (int n = samples;; n -= 2) {
        if (display.renderer3d.makeSceneTarget(view.target, w, h, n, false, render::TargetFormat::Rgba8, false)) {
            view.targetSamples = samples;  // kept as asked, so a smaller count that worked is not retried
            return true;
        }
        if (n <= 1) break;
    }
    // No wish is ever -1, so the next frame tries again.
    view.targetSamples = -1;
    return false;
}

// The map viewport's scene seen through the view's camera, into its target.
void drawMapView(Display& display, script::VM& vm, ControlObj* mapViewport, PopoutView& view, int w, int h) {
    ViewOverride override;
    override.eye = popoutEye(view.current);
    override.target = view.current.pivot;
    override.up = {0, 1, 0};
    override.fov = view.fov;
    override.distance = view.current.distance;
    override.renderTarget = &view.target;
    override.width = w;
    override.height = h;
    renderViewportScene(display, vm, mapViewport, &override);
}

std::u16string viewTitle(script::VM& vm, int number) {
    std::u16string word = u"View";
    auto main = vm.globals.find(u"MAIN");
    if (main != vm.globals.end() && main->second.is(script::Tag::Object)) {
        if (const script::Value* slot = main->second.objectPtr()->findVar(u"$language")) {
            const script::Value language = vm.resolve(*slot);
            // Matches by prefix, so longer codes that begin with "de" count too; a missing or
            // non-string setting keeps the English word.
            if (language.is(script::Tag::String) && language.str().rfind(u"de", 0) == 0) word = u"Ansicht";
        }
    }
    return u"Velmoor \u2013 " + word + u" " + utf8ToUtf16(std::to_string(number));
}

// The lowest number from 2 up that no open view has: with 2, 3 and 5 open it is 4. The search
// starts over after each hit, as the list need not be in number order. Reusing numbers lets a
// reopened view find its remembered rectangle.
int freeNumber() {
    int number = 2;
    for (bool taken = true; taken;) {
        taken = false;
        for (const auto& v : module().views) {
            if (v->number == number) {
                taken = true;
                ++number;
                break;
            }
        }
    }
    return number;
}

} // namespace

// The upper limit lies just under pi / 2: looking straight down would make the view direction
// parallel to the up vector (0, 1, 0) used for drawing. The lower one keeps the eye above the
// pivot.
float popoutPitch(float pitch) { return std::clamp(pitch, 0.1f, 1.53f); }
float popoutDistance(float distance) { return std::clamp(distance, 15.0f, 2500.0f); }
// Wraps into -pi to pi, so 4.0 becomes -2.28. A value that is not finite becomes 0 and cannot
// spread into the camera.
float popoutYaw(float yaw) {
    if (!std::isfinite(yaw)) return 0.0f;
    return std::remainder(yaw, 2.0f * kPi);
}

// Steps back from the pivot against the view direction. Yaw 0, pitch 0.5 and distance 100 put the
// eye 47.9 above the pivot and 87.8 behind it along z.
render::Vec3 popoutEye(const PopoutOrbit& o) {
    const float cp = std::cos(o.pitch);
    return {o.pivot.x - o.distance * std::sin(o.yaw) * cp, o.pivot.y + o.distance * std::sin(o.pitch),
            o.pivot.z - o.distance * std::cos(o.yaw) * cp};
}

// Unusable entries are written as well, because a line's position tells which view it belongs to.
std::string popoutViewsText(const std::vector<SavedPopout>& saved) {
    std::string text = std::string(kViewsHeader) + "\n";
    for (const SavedPopout& s : saved)
        text += formatString("%d %d %d %d %d\n", s.left, s.top, s.width, s.height, s.fullscreen ? 1 : 0);
    return text;
}

// Reads five numbers per view until they run out or something else turns up. A record cut short is
// dropped; the whole ones before it are kept.
std::vector<SavedPopout> parsePopoutViews(const std::string& text) {
    std::istringstream in(text);
    if (!text.empty() && text[0] == '#') {
        std::string header;
        std::getline(in, header);
    }
    std::vector<SavedPopout> saved;
    for (;;) {
        // Read wider than stored, so that 3000000000 is clamped to the largest int and does not
        // end the reading.
        long long v[5];
        bool whole = true;
        for (long long& value : v) {
            if (!(in >> value)) {
                whole = false;
                break;
            }
        }
        if (!whole) break;
        auto clampInt = [](long long x) { return static_cast<int32_t>(std::clamp<long long>(x, INT32_MIN, INT32_MAX)); };
        SavedPopout s{clampInt(v[0]), clampInt(v[1]), clampInt(v[2]), clampInt(v[3]), v[4] != 0, false};
        // A rectangle under 160 x 90 is kept but marked unusable, so the entries after it stay
        // with their views.
        s.usable = s.width >= 160 && s.height >= 90;
        saved.push_back(s);
    }
    return saved;
}

// Opens one more view, at the given rectangle, else at the remembered one if it is usable and on
// some monitor, else at a place worked out here. False when there is no display, device or map, or
// when the window or its surface cannot be made.
bool openPopoutAt(script::VM& vm, const SavedPopout* rect) {
    Display* display = engine::display();
    if (!display || !render::gpu::hasDevice()) return false;
    if (!lastMapViewport()) {
        logWrite(LogLevel::Info, "popout: no map shown, nothing to open");
        return false;
    }
    PopoutModule& m = module();
    readViewsOnce();

    auto view = std::make_unique<PopoutView>();
    view->number = freeNumber();

    platform::WindowDesc desc;
    bool restoreFullscreen = false;
    const size_t slot = static_cast<size_t>(view->number - 2);
    if (rect) {
        desc.x = rect->left, desc.y = rect->top, desc.width = rect->width, desc.height = rect->height;
    } else if (slot < m.saved.size() && m.saved[slot].usable &&
               onMonitor(m.saved[slot].left, m.saved[slot].top, m.saved[slot].width, m.saved[slot].height)) {
        const SavedPopout& s = m.saved[slot];
        desc.x = s.left, desc.y = s.top, desc.width = s.width, desc.height = s.height;
        restoreFullscreen = s.fullscreen;
    } else {
        const int n = static_cast<int>(m.views.size());
        int x = 0, y = 0, w = 0, h = 0;
        if (otherWorkArea(display->window.get(), x, y, w, h)) {
            // Three quarters of the area, centred, and 32 pixels further for each view already
            // open: 1920 x 1080 gives 1440 x 810, the first view 240 in and 135 down.
            desc.width = 3 * w / 4;
            desc.height = 3 * h / 4;
            desc.x = x + (w - desc.width) / 2 + 32 * n;
            desc.y = y + (h - desc.height) / 2 + 32 * n;
        } else {
            // Here the area must have been filled in although the answer was false. In 1920 x 1080
            // at 0, 0 the first view is 960 x 540 at 920, 40, near the upper right corner.
            desc.width = std::min(w / 2, 960);
            desc.height = std::min(h / 2, 540);
            desc.x = x + w - desc.width - 32 * n - 40;
            desc.y = y + 32 * n + 40;
        }
    }
    render::gpu::Device* device = render::gpu::dev();
    const bool vulkan = std::string(device->backendName()) == "Vulkan";
    desc.title = viewTitle(vm, view->number);
    desc.fullscreen = false;
    desc.vsync = false;
    desc.visible = true;
    desc.samples = 0;
    // With Vulkan the window is made without GL and shares nothing; otherwise it shares with the
    // main window.
    desc.useGl = !vulkan;
    desc.share = vulkan ? nullptr : display->window.get();
    desc.resizable = true;
    desc.ownCaption = true;

    view->window = platform::createWindow();
    std::string error;
    if (!view->window->open(desc, &error)) {
        logWrite(LogLevel::Error, formatString("popout: the window could not be made: %s", error.c_str()));
        // The view was not listed yet, so leaving here discards it and its number stays free.
        return false;
    }
    view->surface = device->attachPopout(view->window.get());
    if (view->surface == 0) {
        logWrite(LogLevel::Error, "popout: the graphics device cannot show pictures in a second window");
        return false;
    }
    m.owner = display;
    // Called for its side effect: it stores the windowed rectangle before the window may go full
    // screen, so there is one to return to.
    windowRect(*view);
    if (restoreFullscreen) view->window->setFullscreen(true, desc.width, desc.height);
    syncWithMap(vm, *view);
    // Remembering the scene now spares the first frame a second sync.
    if (script::Object* scene = viewportScene(vm, lastMapViewport())) view->scene = script::Ref<script::Object>(scene);

    const bool fullscreen = view->window->isFullscreen();
    logWrite(LogLevel::Info,
             formatString("popout: view %d opened, %dx%d%s (%s)", view->number, view->window->pixelWidth(),
                          view->window->pixelHeight(), fullscreen ? " fullscreen" : "",
                          vulkan ? "own swapchain" : "shared context"));
    m.views.push_back(std::move(view));
    return true;
}

bool popoutOpen(script::VM& vm) { return openPopoutAt(vm, nullptr); }

int popoutCount() { return static_cast<int>(module().views.size()); }

void popoutInject(const platform::InputEvent& event) { module().injected.push_back(event); }

void popoutScreenshot(const std::string& path) { module().screenshot = path; }

void popoutTestMessage(const std::string& text) {
    PopoutModule& m = module();
    if (m.views.empty() || !m.views.front()->window) return;
    platform::Window& window = *m.views.front()->window;
    // m[,w[,x[,y]]], each with C's automatic base; missing parts are 0.
    unsigned long message = 0, wparam = 0;
    long x = 0, y = 0;
    const char* p = text.c_str();
    char* end = nullptr;
    // Base 0 takes the base from the prefix: "0x10" is 16 and "010" is 8. After each part, end
    // rests on the first unread character, and only a comma there means another part follows.
    message = std::strtoul(p, &end, 0);
    if (*end == ',') wparam = std::strtoul(end + 1, &end, 0);
    if (*end == ',') x = std::strtol(end + 1, &end, 0);
    if (*end == ',') y = std::strtol(end + 1, &end, 0);
    (void)wparam;
    window.reservedHook();  // the window layer's hook takes no message in this build
    int left = 0, top = 0, width = 0, height = 0;
    window.position(&left, &top, &width, &height);
    const char* state = window.isFullscreen() ? "fullscreen" : window.isMaximized() ? "maximised" : "windowed";
    logWrite(LogLevel::Info,
             formatString("popout test: message 0x%lx at %ld,%ld: window %dx%d at %d,%d, %s, pointer on %d", message, x,
                          y, window.pixelWidth(), window.pixelHeight(), left, top, state, window.captionHover()));
}

// Start-up views come first, then the main window's F7, then each view's own events, and closing
// last.
void popoutsPump(script::VM& vm, const std::vector<platform::InputEvent>& mainEvents, bool inputBlocked) {
    PopoutModule& m = module();
    // The variable is read only once and held to 0 to 8, so "12" opens eight views; text that is
    // no number counts as 0.
    if (m.pending < 0) {
        const char* count = envVar("VESK_POPOUT");
        m.pending = count ? std::clamp(std::atoi(count), 0, 8) : 0;
    }
    // Waits, over as many calls as it takes, until a map is shown. The count drops before the
    // opening, so a failed view is not tried again.
    while (m.pending > 0 && lastMapViewport()) {
        --m.pending;
        SavedPopout rect;
        const char* text = envVar("VESK_POPOUT_RECT");
        // The rectangle applies only while no view is open, and only when all four numbers can be
        // read.
        if (text && m.views.empty() &&
            std::sscanf(text, "%d,%d,%d,%d", &rect.left, &rect.top, &rect.width, &rect.height) == 4) {
            rect.usable = true;
            openPopoutAt(vm, &rect);
        } else {
            openPopoutAt(vm, nullptr);
        }
    }

    if (!inputBlocked) {
        for (const platform::InputEvent& e : mainEvents) {
            const int32_t code = e.keyCode != 0 ? static_cast<int32_t>(e.keyCode) : e.key;
            if (e.kind == platform::InputEvent::KeyPressed && code == kF7 && !e.repeat && !e.system)
                openPopoutAt(vm, nullptr);
        }
    }

    // By index: views opened while handling events join the loop.
    for (size_t i = 0; i < m.views.size(); ++i) {
        PopoutView* view = m.views[i].get();
        std::vector<platform::InputEvent> events;
        view->window->pollEvents(events);
        if (inputBlocked) {
            // Blocked input still lets a window be closed, resized and switched by its caption
            // button.
            std::erase_if(events, [](const platform::InputEvent& e) {
                return e.kind != platform::InputEvent::CloseRequested && e.kind != platform::InputEvent::Resized &&
                       e.kind != platform::InputEvent::CaptionButton;
            });
        }
        // Added after the filter, so injected events get through even while input is blocked.
        if (i == 0) {
            events.insert(events.end(), m.injected.begin(), m.injected.end());
            m.injected.clear();
        }
        for (const platform::InputEvent& e : events) handleEvent(vm, *m.views[i], e);
    }

    // Closing waits until all events are handled; erasing inside the loop above would shift the
    // indices it counts by.
    for (auto it = m.views.begin(); it != m.views.end();) {
        if ((*it)->closeRequested) {
            closeView(**it);
            it = m.views.erase(it);
        } else {
            ++it;
        }
    }
}

void popoutsRender(Display& display, script::VM& vm) {
    PopoutModule& m = module();
    const auto now = std::chrono::steady_clock::now();
    // The first call has no earlier time and assumes 1/60 s. The limit of 0.1 s below keeps a long
    // stall from flinging the cameras.
    float dt = m.lastRender ? std::chrono::duration<float>(now - *m.lastRender).count() : 1.0f / 60.0f;
    // Updated even with no view open, so that a view opened later does not start with a long gap.
    m.lastRender = now;
    dt = std::clamp(dt, 0.0f, 0.1f);
    // The exponential makes the easing independent of the frame rate: 1/60 s covers about 18 % of
    // the way, and two such steps as much as one of 1/30 s.
    const float a = 1.0f - std::exp(-12.0f * dt);

    if (m.views.empty()) return;
    ControlObj* mapViewport = lastMapViewport();
    script::Object* scene = viewportScene(vm, mapViewport);
    const int gameWidth = display.window ? display.window->pixelWidth() : 0;
    const int gameHeight = display.window ? display.window->pixelHeight() : 0;

    for (size_t i = 0; i < m.views.size(); ++i) {
        PopoutView& view = *m.views[i];
        if (!view.window || view.surface == 0 || view.window->isMinimized()) continue;
        const int w = view.window->pixelWidth(), h = view.window->pixelHeight();
        if (w <= 0 || h <= 0) continue;
        // Matches the view to the map camera again when the map shows another scene, or when no
        // camera was found before.
        if (scene && (!view.synced || view.scene.get() != scene)) {
            syncWithMap(vm, view);
            view.scene = script::Ref<script::Object>(scene);
        }
        steer(view, dt);
        smooth(view, a);
        if (!ensureTarget(display, view, w, h)) continue;

        if (mapViewport && view.synced) {
            drawMapView(display, vm, mapViewport, view, w, h);
        } else {
            display.renderer3d.begin(&view.target, 0, 0, w, h, kEmptyClear, true, 0, gameHeight);
            display.renderer3d.end(gameWidth, gameHeight);
        }
        // Resolved before the caption is drawn, since the buttons go straight into the framebuffer
        // that is saved and presented below.
        display.renderer3d.resolve(view.target);
        if (view.window->ownCaption()) drawPopoutCaption(display, *view.window, view.target, w, h);
        // Only the first view is pictured, buttons included. The request waits while that view is
        // minimised or has no target, and is cleared once served.
        if (!m.screenshot.empty() && i == 0) {
            display.saveTargetPng(view.target, w, h, pathFromUtf8(m.screenshot));
            logWrite(LogLevel::Info, formatString("popout screenshot: %s", m.screenshot.c_str()));
            m.screenshot.clear();
        }
        render::gpu::dev()->presentPopout(view.surface, view.target.framebuffer, w, h);
    }
    display.renderer2d.resume();
}

void popoutsShutdown() {
    PopoutModule& m = module();
    // closeView and the icon release both need the owner, so it is cleared last.
    for (auto& view : m.views) closeView(*view);
    m.views.clear();
    releaseCaptionIcons(m.owner);
    m.owner = nullptr;
}

// For an index out of range it returns false and leaves out untouched. The window pointer is only
// lent and ends with the view.
bool popoutState(int index, PopoutState& out) {
    PopoutModule& m = module();
    if (index < 0 || static_cast<size_t>(index) >= m.views.size()) return false;
    const PopoutView& v = *m.views[static_cast<size_t>(index)];
    out.number = v.number;
    out.current = v.current;
    out.goal = v.goal;
    out.fov = v.fov;
    out.synced = v.synced;
    out.panning = v.panning;
    out.orbiting = v.orbiting;
    out.keysDown = static_cast<int32_t>(std::count(v.keysDown.begin(), v.keysDown.end(), true));
    out.targetSamples = v.targetSamples;
    out.window = v.window.get();
    return true;
}

// Null restores the platform's own monitor functions.
void setPopoutMonitors(const PopoutMonitors* monitors) { module().monitors = monitors ? *monitors : PopoutMonitors{}; }

// Unlike popoutsShutdown it neither remembers rectangles nor writes the file. Surfaces and targets
// go first, because replacing the module drops the views and the owner; the monitor functions are
// carried over.
void popoutsResetForTests() {
    PopoutModule& m = module();
    PopoutMonitors monitors = m.monitors;
    for (auto& view : m.views) {
        if (render::gpu::hasDevice() && view->surface != 0) render::gpu::dev()->detachPopout(view->surface);
        if (render::gpu::hasDevice() && m.owner) m.owner->renderer3d.destroyTarget(view->target);
    }
    m = PopoutModule{};
    m.monitors = monitors;
}

} // namespace vesk::engine
