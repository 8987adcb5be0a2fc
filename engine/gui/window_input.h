#pragma once
// The window's input dispatch: the host's queued input events become the game window's key
// events and calls of its input target (a desktop or another script object). Main thread only.
#include "platform/input_event.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;
class Engine;
class WindowObj;

// Offers an event to the camera input first. True when it took the event: `out` then holds what
// is dispatched in its place (empty swallows it). False: the event is dispatched as it is.
bool cameraInputEvent(script::VM& vm, WindowObj* window, const platform::InputEvent& event,
                      std::vector<platform::InputEvent>* out);

// Dispatches every event of the host's queue to the display's window; the queue is left as it is.
void dispatchInput(Engine& engine);
// One event; `display` may be null.
void dispatchOne(script::VM& vm, WindowObj* window, Display* display, const platform::InputEvent& event);
// One key transition: `name` is "keyDown", "keyUp" or "keyRepeat".
void dispatchKey(script::VM& vm, WindowObj* window, bool eventsEnabled, std::u16string_view name, std::int32_t key);
// The windowed frame's input step of `dt` seconds: polls the display's window into the host
// queue, runs the gamepad, dispatches the queue and empties it. Nothing without a display.
void windowInputFrame(Engine& engine, float dt);

// "onDeactivate" fired on focus loss and no "onActivate" since.
extern bool g_windowDeactivated;

} // namespace vesk::engine
