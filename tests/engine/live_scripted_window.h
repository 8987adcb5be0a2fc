#pragma once
// Fixture of the tests that run a scripted game in a real window on the test X server: the
// start script opens the window, the test feeds SDL events and steps frames.
#include "engine/display.h"
#include "engine/runtime/host.h"
#include "render/gpu/device.h"
#include "tests/engine/scripted_game.h"
#include "tests/platform/live_window.h"
#include "tests/support/scene_harness.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

// The start of a start script: a 320 x 240 window "$w" with its mouse captured and a
// full-window desktop "$d" as its input target.
inline const char* kLiveWindowScript =
    "$settings = this;\n"
    "$gameUI = this;\n"
    "$w = new_window(\"game\", this);\n"
    "$w.width = 320;\n"
    "$w.height = 240;\n"
    "$w.init();\n"
    "$w.mouseCapture = true;\n"
    "$d = new_desktop(null);\n"
    "$d.width = 320;\n"
    "$d.height = 240;\n"
    "$d.visible = true;\n"
    "$w.addInputTarget($d);\n";

// A full-window map view $mv of the grid $g on the desktop, with a camera $cam that looks straight
// down from 60 above the map's centre through a 320 x 240 viewport $vp of its own.
inline const char* kTopDownMapViewScript =
    "$mv = new_gridPlayer($d);\n"
    "$mv.setRect(0, 0, 320, 240);\n"
    "$mv.visible = true;\n"
    "$mv.grid = $g;\n"
    "$cam = new_fixedCamera(this);\n"
    "$cam.orientation = quat(-0.70710678, 0, 0, 0.70710678);\n"
    "$cam.offset = vector(0, 0, 60);\n"
    "$vp = new_viewport(null);\n"
    "$vp.width = 320; $vp.height = 240;\n"
    "$mv.camera = $cam;\n$mv.viewport = $vp;\n";

class LiveScriptedWindow : public LiveWindowTest {
protected:
    // Runs the start script (with `files` in the game) with the host allowed to open windows.
    void startGame(const std::string& script, const std::vector<std::pair<std::string, std::string>>& files = {}) {
        engine::host().headless = false;
        engine::host().quit = false;
        game = std::make_unique<ScriptedGame>(script, files);
    }
    void TearDown() override {
        render::gpu::setDevice(nullptr);
        engine::installDisplay(nullptr);
        game.reset();
        engine::host().headless = true;
        engine::host().quit = false;
        engine::host().events.clear();
    }
    // Puts a fresh map object (its indexes rebuilt on first use) with these templates and items in
    // place of the map of the script's grid "$g".
    void replaceGridMap(std::vector<std::string> templateNames, std::vector<engine::GridData::Item> items) {
        auto map = std::make_shared<engine::GridData>(*game->grid()->data);
        map->templateNames = std::move(templateNames);
        map->itemNames.assign(items.size(), "");
        map->items = std::move(items);
        game->grid()->data = map;
    }
    SDL_Window* native() { return static_cast<SDL_Window*>(engine::display()->window->nativeHandle()); }
    void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    // SDL's own pointer motion to (x, y) of the window.
    void pointerTo(int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(native());
        e.motion.x = x;
        e.motion.y = y;
        push(e);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) game->engine->frame(1.0f / 60.0f);
    }
    // One frame with its picture captured before it is presented (RGBA, top row first), saved as
    // <name>.png below the test temporary folder; empty when nothing was drawn.
    Picture picture(const std::string& name) {
        Picture p;
        engine::display()->frameCapture = [&p](const std::uint8_t* rgba, int w, int h) {
            p.width = w;
            p.height = h;
            p.rgba.assign(rgba, rgba + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        };
        frames(1);
        engine::display()->frameCapture = nullptr;
        if (!p.rgba.empty()) savePicture(p, name);
        return p;
    }
    // Everything the scripts printed, a line each.
    std::string printed() const {
        std::string all;
        for (const std::string& p : game->printed) all += p + "\n";
        return all;
    }
    // The pointer moved to (x, y) of the window, one frame, then a left press and release there.
    void click(int x, int y) {
        pointerTo(x, y);
        frames(1);  // the window's tick moves the desktop's mouse over the point
        leftButton(x, y, true);
        leftButton(x, y, false);
    }
    // SDL's own left press (down) or release at (x, y) of the window.
    void leftButton(int x, int y, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = SDL_GetWindowID(native());
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        push(e);
    }
    // SDL's own left Shift going down or up in `window`.
    void shift(Uint32 window, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = window;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = SDLK_LSHIFT;
        e.key.keysym.scancode = SDL_SCANCODE_LSHIFT;
        e.key.keysym.mod = down ? KMOD_LSHIFT : KMOD_NONE;
        push(e);
    }
    // `steps` wheel steps away from the user in `window`, a frame after each.
    void wheel(Uint32 window, int steps) {
        for (int i = 0; i < steps; ++i) {
            SDL_Event e{};
            e.type = SDL_MOUSEWHEEL;
            e.wheel.windowID = window;
            e.wheel.y = 1;
            e.wheel.preciseY = 1.0f;
            e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
            push(e);
            frames(1);
        }
    }
    // Raises the window until the X server gives it the keyboard (warping needs it).
    bool focus() {
        for (int i = 0; i < 1000 && !engine::display()->window->hasInputFocus(); ++i) {
            if (i % 50 == 0) engine::display()->window->raise();
            SDL_Delay(10);
            frames(1);
        }
        return engine::display()->window->hasInputFocus();
    }

    std::unique_ptr<ScriptedGame> game;
};

} // namespace vesk::test
