#pragma once
// Frame effects the display calls around its settings and teardown: HDR output, effect targets
// sized after the window, autostereo output and pop-out windows. Not built yet: each does nothing.
namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;

// Applies the HDR settings to the device.
void hdrSync(Display& display, script::VM& vm);
// Frees every effect target whose size follows the window's.
void resetSizedEffects(Display& display);
// Stops autostereo output.
void leiaSrStop(Display& display, bool keepDetection);
// Closes the pop-out windows.
void popoutsShutdown();

} // namespace vesk::engine
