#pragma once
// A game whose start script opens a real window on the test X server, with the helpers its input
// tests share: SDL events pushed into the window's queue, frames stepped, the window raised until
// it has the keyboard, and a left click at a point of the window.
#include "engine/display.h"
#include "engine/host.h"
#include "render/gpu/device.h"
#include "tests/engine/scripted_game.h"
#include "tests/platform/live_window.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

class LiveScriptWindow : public LiveWindowTest {
protected:
    // Starts the game on `script` (and `files`) with the host's headless flag cleared.
    void startGame(const std::string& script, const std::vector<std::pair<std::string, std::string>>& files = {}) {
        engine::host().headless = false;
        engine::host().quit = false;
        game = std::make_unique<ScriptedGame>(script, files);
    }
    void TearDown() override {
        // The device goes while its window's context still exists, the display before the VM.
        render::gpu::setDevice(nullptr);
        engine::installDisplay(nullptr);
        game.reset();
        engine::host().headless = true;
        engine::host().quit = false;
        engine::host().events.clear();
    }
    SDL_Window* native() { return static_cast<SDL_Window*>(engine::display()->window->nativeHandle()); }
    void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    void frames(int n) {
        for (int i = 0; i < n; ++i) game->engine->frame(1.0f / 60.0f);
    }
    std::string printed() const {
        std::string all;
        for (const std::string& p : game->printed) all += p + "\n";
        return all;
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
    // The pointer moved to (x, y) of the window, one frame, then a left press and release there.
    void click(int x, int y) {
        const Uint32 id = SDL_GetWindowID(native());
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = id;
        e.motion.x = x;
        e.motion.y = y;
        push(e);
        frames(1);  // the window's tick moves the desktop's mouse over the point
        for (bool down : {true, false}) {
            e = SDL_Event{};
            e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            e.button.windowID = id;
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
            e.button.x = x;
            e.button.y = y;
            push(e);
        }
    }

    std::unique_ptr<ScriptedGame> game;
};

} // namespace vesk::test
